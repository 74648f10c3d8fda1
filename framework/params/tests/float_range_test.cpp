/*
 * Checks how float and integer ranges turn a plain value into a position from 0 to 1 and back, how
 * they step and snap, and what they do with input outside their bounds. The constant ranges at the
 * top, one per shape, feed the conversion table, and later tests reuse them or build their own.
 * Exact comparison is used where a result must hit a bound or grid point, and a tolerance where
 * rounding error may remain.
 */
#include "framework/params/float_range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace quillory::framework;

namespace {

const FloatRange kLinear = FloatRange::linear(0.0f, 10.0f);
const FloatRange kReversed = FloatRange::reversed(FloatRange::linear(0.0f, 10.0f));
const FloatRange kSkewed = FloatRange::skewed(20.0f, 20000.0f, 0.25f);
// With factor 2 each half follows a square from the centre: 0.5 squared is 0.25, half of that is
// 0.125, so 0.5 sits at 0.5 + 0.125 = 0.625 and -0.5 mirrors it at 0.375.
const FloatRange kSymmetric = FloatRange::symmetrical_skewed(-1.0f, 1.0f, 2.0f, 0.0f);

} // namespace

TEST(FloatRange, NormalizeAndUnnormalizeEveryKind) {
    struct Case {
        const char* what;
        const FloatRange* range;
        float plain;
        float normalized;
        bool both_ways; // also unnormalize(normalized) == plain
    };
    const Case cases[] = {
        {"linear inside", &kLinear, 2.5f, 0.25f, true},
        {"linear below", &kLinear, -3.0f, 0.0f, false},
        {"linear above", &kLinear, 12.0f, 1.0f, false},
        {"linear top", &kLinear, 10.0f, 1.0f, true},
        {"reversed", &kReversed, 2.0f, 0.8f, true},
        {"skewed bottom", &kSkewed, 20.0f, 0.0f, true},
        {"skewed top", &kSkewed, 20000.0f, 1.0f, true},
        {"symmetric centre", &kSymmetric, 0.0f, 0.5f, true},
        {"symmetric above", &kSymmetric, 0.5f, 0.625f, true},
        {"symmetric below", &kSymmetric, -0.5f, 0.375f, true},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.range->normalize(c.plain), c.normalized, 1e-6f) << c.what;
        // A clamped input cannot come back: -3 goes to position 0, which stands for 0, so such
        // rows check one direction only.
        if (c.both_ways) {
            EXPECT_NEAR(c.range->unnormalize(c.normalized), c.plain, 1e-5f) << c.what;
        }
    }
    EXPECT_EQ(kLinear.unnormalize(1.7f), 10.0f);
    EXPECT_EQ(kLinear.unnormalize(-0.5f), 0.0f);
    // Reversing turns only the direction of the position; the bounds stay in numeric order.
    EXPECT_EQ(kReversed.min(), 0.0f);
    EXPECT_EQ(kReversed.max(), 10.0f);
}

TEST(FloatRange, SkewedRoundTripsAcrossTheRange) {
    // Multiplying spaces the points evenly by ratio, so the low end is covered as densely as the
    // top. The tolerance grows with v for the same reason: 0.0002 at 20.
    for (float v = 20.0f; v <= 20000.0f; v *= 1.37f) {
        EXPECT_NEAR(kSkewed.unnormalize(kSkewed.normalize(v)), v, v * 1e-5f) << v;
    }
}

// A width of zero would make the division 0/0, a NaN, so a range whose bounds meet has to answer
// 0.
TEST(FloatRange, RangeWithoutWidthNormalizesToZero) {
    EXPECT_EQ(FloatRange::linear(3.0f, 3.0f).normalize(3.0f), 0.0f);
    EXPECT_EQ(IntRange::linear(0, 0).normalize(0), 0.0f);
}

TEST(FloatRange, StepsMoveByTravelOrStep) {
    const FloatRange r = FloatRange::linear(0.0f, 100.0f);
    const FloatRange rev = FloatRange::reversed(r);
    struct Case {
        const char* what;
        const FloatRange* range;
        float from;
        std::optional<float> step;
        bool finer;
        bool next;
        float expected;
    };
    // Over 0 to 100 a coarse move travels 2 and a finer one 0.5, but a larger step size wins:
    // finer with step 1 goes from 50 to 51, not 50.5. A move past a bound stops there.
    const Case cases[] = {
        {"step 1 coarse", &r, 50.0f, 1.0f, false, true, 52.0f},
        {"step 1 finer keeps the step", &r, 50.0f, 1.0f, true, true, 51.0f},
        {"no step coarse", &r, 50.0f, std::nullopt, false, true, 52.0f},
        {"no step finer", &r, 50.0f, std::nullopt, true, true, 50.5f},
        {"clamped at the top", &r, 99.5f, 1.0f, false, true, 100.0f},
        {"previous coarse", &r, 50.0f, 1.0f, false, false, 48.0f},
        {"previous clamped", &r, 0.5f, 1.0f, true, false, 0.0f},
        {"reversed swaps direction", &rev, 50.0f, 1.0f, false, true, 48.0f},
    };
    for (const auto& c : cases) {
        const float got = c.next ? c.range->next_step(c.from, c.step, c.finer)
                                 : c.range->previous_step(c.from, c.step, c.finer);
        EXPECT_NEAR(got, c.expected, 1e-4f) << c.what;
    }
}

TEST(FloatRange, SnapToStepRoundsHalfAwayAndClamps) {
    const FloatRange r = FloatRange::reversed(FloatRange::linear(-1.0f, 1.0f));
    // 0.25 / 0.5 is half a step and rounds away from zero to a whole one; ties to even would give
    // 0 for both signs.
    EXPECT_EQ(r.snap_to_step(0.25f, 0.5f), 0.5f);
    EXPECT_EQ(r.snap_to_step(-0.25f, 0.5f), -0.5f);
    EXPECT_EQ(r.snap_to_step(7.0f, 0.5f), 1.0f);
    EXPECT_EQ(r.snap_to_step(0.3f, 0.0f), 0.3f); // no grid: only clamped
}

TEST(FloatRange, ContainsUsesTheReversedRangeAndRefusesNan) {
    struct Case {
        float v;
        bool in;
    };
    // Both ends count as inside. NaN compares false with everything, so a check for being below or
    // above the bounds would let it through.
    const Case cases[] = {{0.0f, true},
                          {10.0f, true},
                          {5.0f, true},
                          {-0.001f, false},
                          {10.001f, false},
                          {std::nanf(""), false},
                          {std::numeric_limits<float>::infinity(), false}};
    for (const auto& c : cases) {
        EXPECT_EQ(float_range_contains(kLinear, c.v), c.in) << c.v;
        EXPECT_EQ(float_range_contains(kReversed, c.v), c.in) << c.v;
    }
}

TEST(IntRange, NormalizeUnnormalizeAndSteps) {
    const IntRange r = IntRange::linear(0, 4);
    const IntRange rev = IntRange::reversed(r);
    struct Case {
        float x;
        int32_t plain;
    };
    // 0.6 * 4 is 2.4 and gives 2, while 0.63 * 4 is 2.52 and gives 3. NaN has no integer form and
    // gives the minimum.
    const Case un[] = {{0.5f, 2}, {0.6f, 2}, {0.63f, 3}, {-1.0f, 0}, {2.0f, 4}, {std::nanf(""), 0}};
    for (const auto& c : un) EXPECT_EQ(r.unnormalize(c.x), c.plain) << c.x;
    EXPECT_EQ(r.normalize(1), 0.25f);
    EXPECT_EQ(r.normalize(9), 1.0f);
    EXPECT_EQ(rev.normalize(1), 0.75f);
    EXPECT_EQ(rev.unnormalize(0.75f), 1);
    EXPECT_EQ(r.next_step(4), 4);
    EXPECT_EQ(r.previous_step(0), 0);
    EXPECT_EQ(r.next_step(2), 3);
    EXPECT_EQ(rev.next_step(2), 1);
    EXPECT_EQ(rev.previous_step(2), 3);
    EXPECT_EQ(IntRange::reversed(rev).next_step(2), 3);
    EXPECT_EQ(rev.step_count(), 4);
    const IntRange wide =
        IntRange::linear(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    // Adding one to the largest int32_t would overflow, which is undefined for signed integers, so
    // the step must stop before it adds.
    EXPECT_EQ(wide.next_step(std::numeric_limits<int32_t>::max()),
              std::numeric_limits<int32_t>::max());
}
