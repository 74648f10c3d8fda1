// Behaviours the Quorl colour circuit and the SU(3) processor share, tested
// once for both.

#include "modules/quorl-dsp/tests/circuit_heads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace quorl;
using namespace quorl::test_heads;

// The fixture holds nothing: a test body constructs the heads it needs, so no circuit state leaks
// from one test, or one head type, into the next.
template <typename Head> class CircuitHead : public ::testing::Test {};
using Heads = ::testing::Types<QuorlHead, Su3Head>;
TYPED_TEST_SUITE(CircuitHead, Heads);

TYPED_TEST(CircuitHead, StartsFromItsGroundState) {
    const TypeParam head;
    const ProcessorSnapshot s = head.snapshot();
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.colors[i], TypeParam::kInitialColors[i]) << i;
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(s.amplitudes[i], TypeParam::kInitialAmplitudes[i]) << i;
    EXPECT_EQ(s.last_code, kMidCode);
    EXPECT_EQ(s.samples_processed, 0u);
    EXPECT_EQ(s.concurrence, 0.0);
    EXPECT_FALSE(s.palette_active);
}

TYPED_TEST(CircuitHead, SilenceStillTurnsTheState) {
    TypeParam head;
    // With zero input the code stays at the middle value, yet the amplitudes must leave their
    // starting values. The circuit therefore evolves on its own, and that evolution has to keep
    // the norm at 1.
    for (int n = 0; n < 100; ++n) head.frame(0.0f, 0.0f);
    const ProcessorSnapshot s = head.snapshot();
    EXPECT_EQ(s.last_code, kMidCode);
    EXPECT_NE(s.amplitudes, TypeParam::kInitialAmplitudes);
    EXPECT_NEAR(norm2(s), 1.0, 1e-12);
}

TYPED_TEST(CircuitHead, StateStaysNormalisedOverAMillionRandomSamples) {
    TypeParam head;
    std::mt19937_64 g(16);
    double worst = 0.0;
    for (int n = 0; n < 1000000; ++n) {
        // Restarts from new random settings at n = 0, 4096, 8192 and so on, 245 times in the run,
        // while the state itself carries over. Normalisation is thus checked across abrupt setting
        // changes too.
        if (n % 4096 == 0) head.randomize(g);
        if (n == 500000) configure_every_stage(head.stages()); // loop source feeds back
        const Frame out = head.frame(signal(g), signal(g), n % 3 == 0);
        // ASSERT ends the test at the first bad sample. EXPECT would go on and could print a
        // message for each of the million frames.
        ASSERT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << n;
        const ProcessorSnapshot s = head.snapshot();
        worst = std::max(worst, std::fabs(norm2(s) - 1.0));
        ASSERT_GE(s.concurrence, 0.0) << n;
        ASSERT_LE(s.concurrence, 1.0) << n;
    }
    EXPECT_LE(worst, 1e-9);
}

TYPED_TEST(CircuitHead, ShapedOutputStaysWithinItsLimitForAnyInput) {
    constexpr float kHuge = std::numeric_limits<float>::max();
    // Covers NaN, both infinities, finite values far beyond full scale and one ordinary level. The
    // right channel gets -x, so both signs meet the clamp in one run.
    const float inputs[] = {NAN, INFINITY, -INFINITY, 1e9f, -1e9f, kHuge, 0.5f};
    const float limit = static_cast<float>(TypeParam::kShapedLimit);
    for (const double wet : {0.0, 0.5, 1.0}) {
        for (const float x : inputs) {
            TypeParam head;
            head.set_shape(wet, 1.0); // clamped to the largest level
            configure_every_stage(head.stages());
            for (int n = 0; n < 3000; ++n) {
                const Frame out = head.frame(x, -x);
                ASSERT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << x << " " << wet;
                ASSERT_LE(std::fabs(out[0]), limit) << x << " " << wet;
                ASSERT_LE(std::fabs(out[1]), limit) << x << " " << wet;
                // The unshaped frame only has to be finite, since the limit belongs to the shaped
                // path. It is a real frame as well, so one pass of this loop advances the head by
                // two samples.
                const Frame raw = head.frame(x, -x, true);
                ASSERT_TRUE(std::isfinite(raw[0]) && std::isfinite(raw[1])) << x << " " << wet;
            }
            // NaN fails the magnitude comparison and the infinities fail isfinite, which leaves
            // 1e9, -1e9 and the largest float. These must land exactly on the limit with the sign
            // of the input.
            if (wet == 0.0 && std::fabs(x) >= 1e9f && std::isfinite(x)) {
                // Past the fade-in the dry signal alone drives the clamp.
                const Frame out = head.frame(x, -x);
                EXPECT_EQ(out[0], std::copysign(limit, x));
                EXPECT_EQ(out[1], std::copysign(limit, -x));
            }
        }
    }
}

TYPED_TEST(CircuitHead, UnshapedOutputAtWetZeroIsTheDryInputItself) {
    TypeParam head;
    head.set_shape(0.0, 0.05);
    const std::pair<float, float> inputs[] = {{1.7f, -3.25f}, {0.5f, 0.0f}, {-0.125f, 12.0f}};
    for (int n = 0; n < 200; ++n) {
        const auto [l, r] = inputs[n % 3];
        const Frame out = head.frame(l, r, true);
        ASSERT_EQ(out[0], l) << n; // no level, no fade-in, no clamp
        ASSERT_EQ(out[1], r) << n;
    }
}

TYPED_TEST(CircuitHead, HoldingStagesSlowTheCircuitUpdates) {
    struct Case {
        std::uint8_t lab, dyn;
        std::uint64_t every; // one circuit update per this many samples
    };
    // The ratios follow the stage cycles: lab modes 7 to 10 have two phases, lab mode 11 has three
    // and dyn mode 3 alternates between two. 600 frames divide evenly by 1, 2 and 3, so mode 11
    // must give exactly 200 updates.
    const Case cases[] = {{0, 0, 1}, {4, 0, 1},  {6, 5, 1},  {7, 0, 2}, {8, 0, 2},
                          {9, 0, 2}, {10, 0, 2}, {11, 0, 3}, {0, 3, 2}, {1, 3, 2}};
    for (const Case& c : cases) {
        TypeParam head;
        head.stages().set_lab_mode(c.lab);
        head.stages().set_dyn_mode(c.dyn);
        constexpr std::uint64_t kFrames = 600;
        for (std::uint64_t n = 0; n < kFrames; ++n) head.frame(0.3f, -0.1f);
        EXPECT_EQ(head.updates(), kFrames / c.every) << int(c.lab) << " " << int(c.dyn);
    }
}

TYPED_TEST(CircuitHead, IdenticalInputsGiveIdenticalOutputsAndResetReplaysThem) {
    // Reseeds on each call, so two recordings get the same input and can differ only through the
    // state of the head.
    const auto record = [](TypeParam& head) {
        std::mt19937_64 g(7);
        std::vector<float> out;
        for (int n = 0; n < 6000; ++n) {
            const Frame f = head.frame(signal(g), signal(g));
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    };
    const auto prepared = [&] {
        TypeParam head;
        configure_every_stage(head.stages());
        record(head); // every ramp and fade completes
        head.reset();
        return head;
    };
    TypeParam a = prepared();
    TypeParam b = prepared();
    const std::vector<float> first = record(a);
    const std::vector<float> twin = record(b);
    a.reset();
    const std::vector<float> replay = record(a);
    ASSERT_EQ(first.size(), twin.size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different.
    // The size check comes first because memcmp reads the same length from both buffers.
    EXPECT_EQ(std::memcmp(first.data(), twin.data(), first.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(first.data(), replay.data(), first.size() * sizeof(float)), 0);
}

} // namespace
