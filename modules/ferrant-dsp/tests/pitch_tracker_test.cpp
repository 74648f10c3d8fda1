// The input pitch tracker: its vector builds of the difference sums give the
// plain build's bits, it finds the notes it is played, and its results move only on the
// frames it announces.

#include "modules/ferrant-dsp/pitch_tracker.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ferrant {
namespace {

// A scripted input at `rate`: notes held, a glide, silence, a low hum, a
// high whistle, noise, an octave jump and a chord, about 0.2 s each.
struct Script {
    double rate;
    // Running phases in cycles, one per simultaneous tone; slot 0 is shared by the single-tone
    // parts, so a change of frequency bends the wave without a jump.
    double phase[3] = {};
    std::uint32_t noise = 0x1234567u;

    // Each call advances the phases and the noise, so it must be called once per frame with n
    // counting up.
    float operator()(int n) {
        const double t = static_cast<double>(n) / rate;
        // The nine parts span 1.8 s, so a 2 s run ends by replaying the first: t = 1.9 gives 9 % 9
        // = 0.
        const int part = static_cast<int>(t / 0.2) % 9;
        const auto tone = [&](int k, double hz, double level) {
            phase[k] += hz / rate;
            phase[k] -= std::floor(phase[k]);
            return level * std::sin(2.0 * std::numbers::pi * phase[k]);
        };
        // Stepped on every call, whatever the part, so the noise depends only on how many calls
        // were made. The unsigned product wraps by design.
        noise = noise * 1664525u + 1013904223u;
        const double r = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
        switch (part) {
        case 0:
            return static_cast<float>(tone(0, 220.0, 0.5));
        case 1:
            // The exponent runs from 0 to 0.4 across this part, gliding from 220 Hz to about 290
            // Hz.
            return static_cast<float>(tone(0, 220.0 * std::exp2(2.0 * (t - 0.2)), 0.4));
        case 2:
            return 0.0f;
        case 3:
            return static_cast<float>(tone(0, 60.0, 0.6) + 0.01 * r);
        case 4:
            return static_cast<float>(tone(0, 1800.0, 0.3));
        case 5:
            return static_cast<float>(0.4 * r);
        case 6:
            // The switch counts frames, not seconds: at 48000 the note changes every 50 ms, while
            // at 8000 the part covers frames 9600 to 11199 and stays at 330 Hz.
            return static_cast<float>(tone(0, n % 4800 < 2400 ? 330.0 : 660.0, 0.5));
        case 7:
            return static_cast<float>(tone(0, 261.6, 0.3) + tone(1, 329.6, 0.3) +
                                      tone(2, 392.0, 0.3));
        default:
            return static_cast<float>(1e-5 * r); // below the tracker's floor
        }
    }
};

// Comparing bits tells +0 from -0 and lets identical NaNs match, which == on floats would not.
std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

using Build = PitchTracker::Build;
constexpr Build kBuilds[] = {Build::avx2, Build::avx512};

TEST(PitchTracker, VectorDifferenceSumsAreThePlainOnesBitForBit) {
    // Rows of random values over many scales (some zero, some tiny, some
    // huge) for every count of lags: every sum the analysis reads, in every
    // build the processor has.
    std::uint64_t seed = 0x2545f4914f6cdd1du;
    const auto next = [&] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed;
    };
    for (std::size_t lags = 1; lags <= PitchTracker::kMaxLag; ++lags) {
        PitchTracker::Row row{};
        for (double& v : row) {
            const std::uint64_t r = next();
            // The top 53 bits fill a double's mantissa exactly, giving u in [-0.5, 0.5).
            const double u = static_cast<double>(r >> 11) * 0x1.0p-53 - 0.5;
            // Scales run from 2^-40 to 2^20. Mixing them in one row makes the additions round, so
            // a build that sums in another order is likely to show different bits.
            v = r % 13 == 0 ? 0.0 : std::ldexp(u, static_cast<int>(r % 61) - 40);
        }
        PitchTracker::Sums plain{};
        PitchTracker::difference_sums(row, lags, plain, Build::plain);
        for (const Build build : kBuilds) {
            PitchTracker::Sums wide{};
            PitchTracker::difference_sums(row, lags, wide, build);
            // Lag 0 is not compared; the sums checked are 1 to lags inclusive.
            for (std::size_t tau = 1; tau <= lags; ++tau)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(plain[tau]),
                          std::bit_cast<std::uint64_t>(wide[tau]))
                    << int(build) << " " << lags << " " << tau;
        }
    }
}

TEST(PitchTracker, VectorSumsGiveThePlainBitsAtEveryRate) {
    EXPECT_TRUE(PitchTracker::available(Build::plain));
    for (const Build build : kBuilds) {
        if (!PitchTracker::available(build)) continue;
        for (const float rate :
             {8000.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f, 768000.0f}) {
            PitchTracker plain(rate);
            plain.set_build(Build::plain);
            PitchTracker wide(rate);
            wide.set_build(build);
            // Without this, a build that was not taken up could leave plain compared with itself.
            ASSERT_EQ(wide.build(), build);
            Script script{rate};
            // Counts frames with a found note, since two trackers that both stayed at 0 would also
            // agree bit for bit.
            int voiced = 0;
            const int frames = static_cast<int>(2.0f * rate);
            for (int n = 0; n < frames; ++n) {
                // Drawn once and fed to both trackers; a second call would advance the script and
                // give them different input.
                const float x = script(n);
                plain.frame(x);
                wide.frame(x);
                ASSERT_EQ(bits(plain.frequency()), bits(wide.frequency())) << rate << " " << n;
                ASSERT_EQ(bits(plain.confidence()), bits(wide.confidence())) << rate << " " << n;
                ASSERT_EQ(bits(plain.pitch()), bits(wide.pitch())) << rate << " " << n;
                if (plain.frequency() > 0.0f) ++voiced;
            }
            // Most parts are voiced, some are not.
            EXPECT_GT(voiced, frames / 3) << rate;
            EXPECT_LT(voiced, frames) << rate;
        }
    }
}

TEST(PitchTracker, FindsHeldNotesAndMovesOnlyOnAnnouncedFrames) {
    struct Case {
        float rate;
        double hz;
    };
    for (const Case c : {Case{48000.0f, 110.0}, Case{44100.0f, 440.0}, Case{96000.0f, 987.8},
                         Case{8000.0f, 300.0}}) {
        PitchTracker t(c.rate);
        double phase = 0.0;
        int analyses = 0;
        for (int n = 0; n < static_cast<int>(c.rate); ++n) {
            // Read before the frame goes in: a count of 1 means the coming frame is the one
            // allowed to change the result.
            const bool due = t.frames_to_analysis() == 1;
            const float before = t.frequency();
            phase += c.hz / c.rate;
            t.frame(static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * phase)));
            if (due) {
                ++analyses;
            } else {
                ASSERT_EQ(bits(t.frequency()), bits(before)) << c.rate << " " << n;
            }
        }
        EXPECT_NEAR(t.frequency(), c.hz, c.hz * 0.01) << c.rate;
        EXPECT_GT(t.confidence(), 0.8f) << c.rate;
        // Note number with 440 Hz at 69, so 110 Hz gives 45 and an expected pitch of 45 / 127. The
        // tolerance is a tenth of a semitone, tighter than the 1 % allowed on frequency.
        const double note = 12.0 * std::log2(c.hz / 440.0) + 69.0;
        EXPECT_NEAR(t.pitch(), note / 127.0, 0.1 / 127.0) << c.rate;
        // Shows that announced frames did occur during the second of input.
        EXPECT_GT(analyses, 5) << c.rate;
        t.reset();
        EXPECT_EQ(t.frequency(), 0.0f);
        EXPECT_EQ(t.pitch(), 0.0f);
    }
}

} // namespace
} // namespace ferrant
