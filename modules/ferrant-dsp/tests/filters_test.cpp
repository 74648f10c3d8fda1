// The slot's filters: the pair's routing and sums, the SVF morph, limits,
// the comb's delay and feedback.

#include "modules/ferrant-dsp/zephyl_filters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferrant {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

FilterSettings settings(FilterMode mode, float cutoff, float resonance, bool enabled) {
    return {cutoff, resonance, mode, enabled};
}

// Dyadic values, so every order of summing gives the same bits.
const std::array<StereoFrame, 3> kOscillators = {
    StereoFrame{0.25f, -0.5f}, StereoFrame{0.125f, 0.375f}, StereoFrame{-0.0625f, 0.75f}};

StereoFrame plain_sum() {
    StereoFrame s{};
    for (const auto& o : kOscillators)
        for (std::size_t ch = 0; ch < 2; ++ch) s[ch] += o[ch];
    return s;
}

TEST(FilterPair, DisabledAndFadedOutGivesTheExactSumForEveryRouting) {
    const FilterSettings on = settings(FilterMode::LowPass, 300.0f, 0.7f, true);
    const FilterSettings off = settings(FilterMode::LowPass, 300.0f, 0.7f, false);
    for (std::uint8_t connection = 0; connection < 3; ++connection)
        for (std::uint8_t ra = 0; ra < 3; ++ra)
            for (std::uint8_t rb = 0; rb < 3; ++rb)
                for (std::uint8_t rc = 0; rc < 3; ++rc) {
                    const std::uint32_t word = routing_word(ra, rb, rc, connection);
                    FilterPair pair(kRate);
                    EXPECT_EQ(pair.process(kOscillators, word, off, off), plain_sum());
                    // After a filter has run and faded out again.
                    for (int n = 0; n < 200; ++n) pair.process(kOscillators, word, on, on);
                    for (int n = 0; n < 960; ++n) pair.process(kOscillators, word, off, off);
                    EXPECT_EQ(pair.process(kOscillators, word, off, off), plain_sum())
                        << int(ra) << int(rb) << int(rc) << " connection " << int(connection);
                }
}

TEST(FilterPair, AToBWithOnlyOscillatorCOnFilterBFiltersItThroughBAlone) {
    FilterPair pair(kRate);
    StereoFilter alone(kRate);
    const FilterSettings a = settings(FilterMode::HighPass, 5000.0f, 0.9f, true);
    const FilterSettings b = settings(FilterMode::LowPass, 400.0f, 0.5f, true);
    const std::uint32_t word = routing_word(0, 0, 2, 1);
    for (int n = 0; n < 4000; ++n) {
        const float x = std::sin(0.05f * static_cast<float>(n));
        const std::array<StereoFrame, 3> in = {StereoFrame{0.25f * x, 0.0f},
                                               StereoFrame{0.0f, 0.5f * x}, StereoFrame{x, -x}};
        const StereoFrame filtered = alone.process(in[2], b);
        const StereoFrame expected = {filtered[0] + 0.25f * x, filtered[1] + 0.5f * x};
        ASSERT_EQ(pair.process(in, word, a, b), expected) << "frame " << n;
    }
}

TEST(StereoFilter, CutoffIsHeldInsideItsLimits) {
    struct Case {
        float rate;
        FilterMode mode;
        float cutoff, expected;
    };
    const Case cases[] = {
        {48000.0f, FilterMode::LowPass, 30000.0f, 21600.0f},
        {48000.0f, FilterMode::Notch, 5.0f, 10.0f},
        {48000.0f, FilterMode::Comb, 5.0f, 20.0f},
        {48000.0f, FilterMode::BandPass, kNaN, 1000.0f},
        {1000.0f, FilterMode::LowPass, 30000.0f, 3600.0f}, // the rate held at 8 kHz
    };
    for (const Case& k : cases) {
        StereoFilter f(k.rate);
        f.process({0.0f, 0.0f}, settings(k.mode, k.cutoff, 0.0f, true));
        EXPECT_EQ(f.cutoff(), k.expected) << k.cutoff << " Hz at " << k.rate;
    }
}

TEST(StereoFilter, CombRingCoversTwentyHertz) {
    EXPECT_EQ(StereoFilter(48000.0f).comb_capacity(), 2402u);
    EXPECT_EQ(StereoFilter(kNaN).comb_capacity(), 2402u);
    EXPECT_EQ(StereoFilter(1.0e7f).comb_capacity(), 38402u);
}

TEST(StereoFilter, CombAtOneHundredHertzDelaysFourHundredEightySamples) {
    StereoFilter f(kRate);
    const FilterSettings comb = settings(FilterMode::Comb, 100.0f, 1.0f, true);
    f.process({0.0f, 0.0f}, comb);
    EXPECT_EQ(f.comb_delay(), 480.0f);
    EXPECT_FLOAT_EQ(f.comb_feedback(), 0.95f);
    for (int n = 0; n < 9600; ++n) f.process({0.0f, 0.0f}, comb);
    ASSERT_EQ(f.comb_weight(), 1.0f);
    ASSERT_EQ(f.enable_fade(), 1.0f);
    // An impulse comes back 480 samples later, scaled by the feedback.
    const float first = f.process({1.0f, 1.0f}, comb)[0];
    int peak_at = 0;
    float peak = 0.0f;
    for (int n = 1; n < 1000; ++n) {
        const float y = std::fabs(f.process({0.0f, 0.0f}, comb)[0]);
        if (y > peak) peak = y, peak_at = n;
    }
    EXPECT_EQ(peak_at, 480);
    EXPECT_NEAR(peak, 0.95f * first, 1e-6f);
}

TEST(StereoFilter, ModeChangeMorphsOverFiveMilliseconds) {
    StereoFilter f(kRate);
    for (int n = 0; n < 4800; ++n)
        f.process({0.0f, 0.0f}, settings(FilterMode::LowPass, 1000.0f, 0.0f, true));
    ASSERT_EQ(f.mode_weights()[0], 1.0f);
    const FilterSettings high = settings(FilterMode::HighPass, 1000.0f, 0.0f, true);
    int n = 0;
    while (f.mode_weights()[1] < 1.0f - std::exp(-1.0f) && n < 4800) {
        f.process({0.0f, 0.0f}, high);
        ++n;
    }
    // One time constant of 5 ms (240 frames) after the next 16-frame update.
    EXPECT_GE(n, 240);
    EXPECT_LE(n, 240 + 17);
    for (int k = 0; k < 4800; ++k) f.process({0.0f, 0.0f}, high);
    EXPECT_EQ(f.mode_weights()[1], 1.0f);
    EXPECT_EQ(f.mode_weights()[0], 0.0f);
}

TEST(StereoFilter, EnableFadesOverTwentyMilliseconds) {
    StereoFilter f(kRate);
    const FilterSettings on = settings(FilterMode::LowPass, 500.0f, 0.2f, true);
    int n = 0;
    while (f.enable_fade() < 1.0f && n < 2000) {
        f.process({0.1f, 0.1f}, on);
        ++n;
    }
    EXPECT_NEAR(n, 960, 1);
}

TEST(StereoFilter, OutputStaysFiniteWhateverComesIn) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const FilterMode mode : {FilterMode::LowPass, FilterMode::Notch, FilterMode::Comb}) {
        StereoFilter f(kRate);
        for (int n = 0; n < 3000; ++n) {
            const float x = n % 7 == 0 ? kNaN : (n % 11 == 0 ? inf : 1.0e30f);
            const float cutoff = n % 5 == 0 ? kNaN : 20000.0f;
            const StereoFrame y = f.process({x, -x}, settings(mode, cutoff, kNaN, true));
            ASSERT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1])) << "frame " << n;
        }
    }
}

} // namespace
} // namespace ferrant
