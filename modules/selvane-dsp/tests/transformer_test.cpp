/*
 * Feeds TransformerStage impulses, noise, sines, constant and non-finite input frame by frame and
 * checks its delay, its decay to silence, the effect of tone and that the output stays finite.
 * Each run starts from a new stage, because the stage carries state from frame to frame and
 * earlier input would change the result. The last test also checks the coefficients for unusable
 * rates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/selvane-dsp/tests/signals.hpp"
#include "modules/selvane-dsp/transformer.hpp"

namespace quillory::selvane {
namespace {

using testing::noise;
using testing::sine;

TEST(TransformerStage, ImpulseComesOut24SamplesLate) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        TransformerStage stage(rate);
        std::size_t peak_at = 0;
        float peak = 0.0f;
        for (std::size_t i = 0; i < 200; ++i) {
            const float x = i == 0 ? 0.01f : 0.0f;
            const Stereo y = stage.process({x, x}, 12.0f, 0.5f);
            if (std::fabs(y.left) > peak) {
                peak = std::fabs(y.left);
                peak_at = i;
            }
            // Both channels get the same input, so their outputs must match exactly.
            EXPECT_EQ(y.left, y.right);
        }
        EXPECT_EQ(peak_at, TransformerStage::latency()) << rate;
        // More than half the impulse height, so a faint remainder cannot pass for the peak.
        EXPECT_GT(peak, 0.005f);
    }
}

TEST(TransformerStage, SilenceAfterSignalFlushesToExactZero) {
    const double rate = 48000.0;
    TransformerStage stage(rate);
    const auto in = noise(24000, 0.8f);
    for (float x : in) stage.process({x, -x}, 24.0f, 0.2f);
    // Starts non-zero, so the zero checks below can only pass on values the stage returned.
    Stereo y{1.0f, 1.0f};
    for (int i = 0; i < 3 * 48000; ++i) y = stage.process({0.0f, 0.0f}, 24.0f, 0.2f);
    EXPECT_EQ(y.left, 0.0f);
    EXPECT_EQ(y.right, 0.0f);
    // And it stays exactly zero.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(stage.process({0.0f, 0.0f}, 24.0f, 0.2f), Stereo{});
}

TEST(TransformerStage, DcInputDecaysAway) {
    TransformerStage stage(48000.0);
    Stereo y{};
    for (int i = 0; i < 2 * 48000; ++i) y = stage.process({0.5f, 0.5f}, 12.0f, 0.5f);
    // After two seconds a constant 0.5 must have fallen below 0.001: a steady offset may not pass
    // through.
    EXPECT_LT(std::fabs(y.left), 1e-3f);
}

TEST(TransformerStage, NonFiniteInputIsSilenceNotAStep) {
    // A fresh stage fed only non-finite samples must stay exactly silent: a
    // substitute of anything but 0 would be a DC click.
    const float inf = std::numeric_limits<float>::infinity();
    TransformerStage stage(48000.0);
    for (int i = 0; i < 2000; ++i) {
        const float x = i % 2 ? std::numeric_limits<float>::quiet_NaN() : inf;
        EXPECT_EQ(stage.process({x, -x}, 12.0f, 0.5f), Stereo{}) << i;
    }
}

double band_energy_out(float tone, double freq) {
    TransformerStage stage(48000.0);
    const auto in = sine(9600, freq, 48000.0, 0.1);
    double e = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const Stereo y = stage.process({in[i], in[i]}, 6.0f, tone);
        // Leaves out samples 0 to 4800, the first 0.1 s, so the stage's start-up does not count
        // towards the energy.
        if (i > 4800) e += static_cast<double>(y.left) * y.left;
    }
    return e;
}

TEST(TransformerStage, ToneTiltsTheHighBand) {
    // Tone +1 adds 0.35 of the band above 3.7 kHz, tone -1 takes it away.
    const double dark = band_energy_out(0.0f, 9000.0);
    const double neutral = band_energy_out(0.5f, 9000.0);
    const double bright = band_energy_out(1.0f, 9000.0);
    EXPECT_LT(dark, neutral);
    EXPECT_LT(neutral, bright);
}

TEST(TransformerStage, HostileInputAndSettingsGiveFiniteOutput) {
    const auto bad = testing::hostile_samples();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float settings[][2] = {{12.0f, 0.5f}, {nan, nan}, {1e30f, -1e30f}, {-1e30f, 1e30f}};
    for (double rate : testing::kHostileRates) {
        for (const auto& s : settings) {
            TransformerStage stage(rate);
            for (int rep = 0; rep < 50; ++rep) {
                for (std::size_t i = 0; i < bad.size(); ++i) {
                    // The offset of three pairs two different samples in a frame: i = 0 gives NaN
                    // left and 1e30 right, i = 7 gives 0.5 and NaN.
                    const Stereo y = stage.process({bad[i], bad[(i + 3) % bad.size()]}, s[0], s[1]);
                    ASSERT_TRUE(std::isfinite(y.left) && std::isfinite(y.right)) << rate;
                }
            }
        }
    }
    for (double rate : {std::numeric_limits<double>::quiet_NaN(), 0.0, 1e12}) {
        const auto c = transformer::Coefficients::for_rate(rate);
        // A NaN in k2 or k3 fails too, since comparing it with 1 is false.
        EXPECT_TRUE(std::isfinite(c.k0) && c.k0 > 0.0f && c.k3 < 1.0f && c.k2 < 1.0f);
    }
}

} // namespace
} // namespace quillory::selvane
