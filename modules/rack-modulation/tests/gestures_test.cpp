/*
 * Checks that set wraps each change in a begin, set and end gesture, and that reported prefers a
 * value still waiting for the host over the parameter's own. RecordingContext stands in for the
 * host, applying values at once or parking them until deliver_pending.
 */
#include "modules/rack-modulation/gestures.hpp"
#include "modules/rack-modulation/testing/recording_context.hpp"

#include <gtest/gtest.h>

namespace rack_modulation {
namespace {

using testing::Gesture;
using testing::RecordingContext;

TEST(Gestures, OneGestureSendsTheRangeNormalizedValue) {
    fw::IntParam count{"Count", 0, fw::IntRange::linear(0, 119)};
    fw::FloatParam depth{"Depth", 0.0f, fw::FloatRange::linear(-1.0f, 1.0f)};
    RecordingContext ctx;
    set(ctx, count, 33);
    set(ctx, depth, 0.5f);
    // Count sends 33 of 119 steps; depth sends (0.5 + 1) / 2 = 0.75.
    const std::vector<Gesture> expected = {
        {Gesture::Kind::Begin, count},      {Gesture::Kind::Set, count, 33.0f / 119.0f},
        {Gesture::Kind::End, count},        {Gesture::Kind::Begin, depth},
        {Gesture::Kind::Set, depth, 0.75f}, {Gesture::Kind::End, depth},
    };
    EXPECT_EQ(ctx.gestures, expected);
}

TEST(Gestures, ReportedValueIsTheParkedOneUntilDelivered) {
    fw::IntParam gen{"Generation", 0, fw::IntRange::linear(0, 2147483647)};
    fw::BoolParam on{"On", false};
    RecordingContext ctx(/*park_values=*/true);
    set(ctx, gen, 12345);
    set(ctx, on, true);
    EXPECT_EQ(gen.value(), 0);
    EXPECT_FALSE(on.value());
    EXPECT_EQ(reported(ctx, gen), 12345);
    EXPECT_TRUE(reported(ctx, on));
    ctx.deliver_pending();
    EXPECT_EQ(gen.value(), 12345);
    // Delivery emptied the parked values, so this reads the parameter itself.
    EXPECT_EQ(reported(ctx, gen), 12345);
}

TEST(Gestures, ReportedValueWithNothingParkedIsThePlainValueExactly) {
    // A loaded state may hold a value whose normalized form is not exact.
    fw::IntParam gen{"Generation", 0, fw::IntRange::linear(0, 2147483647)};
    // Just below 1 floats are about 128 steps of this range apart, so this value normalizes to 1.0
    // and would come back as 2147483647.
    gen.set_plain_value(2147483601);
    const RecordingContext ctx(true);
    EXPECT_EQ(reported(ctx, gen), 2147483601);
}

} // namespace
} // namespace rack_modulation
