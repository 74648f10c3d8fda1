/*
 * Drives three output stages and compares their colours and samples with values worked out by hand
 * or by a slower search. The LAB clip and Moth stages hold state between samples: a configuring
 * call sets the goal of a fade, process calls move it step by step, and a reset after or together
 * with the configuration completes it at once. Tests that need the full effect on the first sample
 * therefore reset, while the fade tests do not. The palette21 tests compare free functions with a
 * plain loop over the palette. Rates are picked so that fade and phase steps are binary fractions,
 * which lets exact equality be used.
 */
#include "modules/quorl-dsp/lab_clip.hpp"
#include "modules/quorl-dsp/moth_output.hpp"
#include "modules/quorl-dsp/palette21_output.hpp"
#include "modules/quorl-dsp/tests/test_colors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quorl;
using quorl::test_colors::pair_of;

namespace {
constexpr double kRate = 3200.0; // 20 ms = 64 samples, an exact step
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
} // namespace

// --- LAB clip -------------------------------------------------------------

TEST(LabClip, ZeroOffsetsChangeNothingEvenWhenEnabled) {
    // The pair holds 1.2 and -0.5 on purpose: they must come back unchanged, so with zero offsets
    // the stage may neither clamp the colours nor round them to bytes, even though its fade is
    // already complete.
    lab_clip::Output clip;
    clip.reset_with_config({0.0, 0.0, 0.0, true});
    EXPECT_EQ(clip.fade, 1.0);
    const ColorPair pair = {0.3, 0.7, 0.1, 1.2, -0.5, 0.5};
    const SamplePair samples = {0.25, -0.75};
    const ColorFrame f = clip.process(pair, samples, 48000.0);
    EXPECT_EQ(f.colors, pair);
    EXPECT_EQ(f.samples, samples);
    EXPECT_FALSE(clip.active);
}

TEST(LabClip, LightnessOffsetBrightensGreyInGamut) {
    // Only lightness moves, so the three channels must rise together and stay within one byte step
    // of each other. A mix of 1 means that the shifted colour is used in full.
    const lab_clip::CacheEntry e = lab_clip::convert({128, 128, 128}, 10.0, 0.0, 0.0);
    EXPECT_EQ(e.mix, 1.0);
    const RgbBytes out = test_colors::bytes_of(e.color);
    for (auto b : out) {
        EXPECT_GT(b, 140);
        EXPECT_LT(b, 170);
    }
    EXPECT_LE(std::abs(int{out[0]} - int{out[1]}), 1);
    EXPECT_LE(std::abs(int{out[2]} - int{out[1]}), 1);
    EXPECT_EQ(e.sample, bytes_sample(out));
    // Zero offsets bring a colour back to itself or to within a step.
    const lab_clip::CacheEntry same = lab_clip::convert({200, 40, 90}, 0.0, 0.0, 0.0);
    const RgbBytes back = test_colors::bytes_of(same.color);
    EXPECT_LE(std::abs(int{back[0]} - 200), 1);
    EXPECT_LE(std::abs(int{back[1]} - 40), 1);
    EXPECT_LE(std::abs(int{back[2]} - 90), 1);
}

TEST(LabClip, OutOfGamutMixComesInFifteenths) {
    int out_of_gamut = 0;
    for (int r = 0; r < 256; r += 51) {
        for (int g = 0; g < 256; g += 51) {
            const RgbBytes c = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), 128};
            const lab_clip::CacheEntry e = lab_clip::convert(c, 0.0, 120.0, 0.0);
            const double k = e.mix * 15.0;
            EXPECT_EQ(k, std::floor(k));
            EXPECT_GE(e.mix, 0.0);
            EXPECT_LE(e.mix, 1.0);
            if (e.mix != 1.0) ++out_of_gamut;
        }
    }
    EXPECT_GT(out_of_gamut, 0); // a large a* offset leaves the gamut somewhere
}

TEST(LabClip, SwitchingOnFadesInOverTwentyMilliseconds) {
    lab_clip::Output clip;
    clip.configure({20.0, 0.0, 0.0, true});
    EXPECT_EQ(clip.fade, 0.0);
    const ColorPair pair = pair_of({128, 128, 128}, {128, 128, 128});
    const lab_clip::CacheEntry target = lab_clip::convert({128, 128, 128}, 20.0, 0.0, 0.0);
    // Each call adds 1/64 to the fade, a sum without rounding error. The input samples are 0, so
    // the dry share drops out and sample 16 must be exactly 0.25 * target.sample. The last step
    // must land on the target itself.
    for (int i = 1; i <= 64; ++i) {
        const ColorFrame f = clip.process(pair, {0.0, 0.0}, kRate);
        const double x = i / 64.0;
        EXPECT_EQ(f.samples[0], i < 64 ? x * target.sample : target.sample) << i;
    }
    EXPECT_TRUE(clip.active);
    EXPECT_EQ(clip.colors[0], target.color[0]);
    // Switching off does not cut the effect: the fade runs back down over the same 64 samples, and
    // only at 0 does the stage report that it is no longer running.
    clip.configure({20.0, 0.0, 0.0, false});
    for (int i = 0; i < 64; ++i) clip.process(pair, {0.0, 0.0}, kRate);
    EXPECT_EQ(clip.fade, 0.0);
    EXPECT_FALSE(clip.running());
}

TEST(LabClip, ResetWithConfigAppliesAtOnceAndOffsetsInvalidateTheCache) {
    lab_clip::Output clip;
    // A NaN offset is stored as 0, which is why the expected entry below is converted with an a*
    // offset of 0.
    clip.reset_with_config({-30.0, kNan, 5.0, true});
    EXPECT_EQ(clip.a_offset, 0.0);
    const ColorPair pair = pair_of({90, 180, 40}, {250, 250, 10});
    const ColorFrame f = clip.process(pair, {0.0, 0.0}, kRate);
    const lab_clip::CacheEntry e = lab_clip::convert({90, 180, 40}, -30.0, 0.0, 5.0);
    // The input sample is 0, so a partial mix leaves just e.mix * e.sample, with no share of the
    // input to add.
    EXPECT_EQ(f.samples[0], e.mix == 1.0 ? e.sample : e.mix * e.sample);
    EXPECT_TRUE(clip.entries[0].valid);
    clip.configure({-30.0, 0.0, 5.0, true}); // same values: nothing
    EXPECT_TRUE(clip.entries[0].valid);
    // A changed offset makes the cached conversions stale, so they must be dropped. The fade stays
    // at 1, because a stage that is already on takes new offsets without fading in again.
    clip.configure({-20.0, 0.0, 5.0, true});
    EXPECT_FALSE(clip.entries[0].valid);
    EXPECT_FALSE(clip.active);
    EXPECT_EQ(clip.fade, 1.0);
}

// --- Moth -----------------------------------------------------------------

namespace {
struct MothRun {
    std::vector<ColorPair> colors;
    std::vector<SamplePair> samples;
};

// One 32-sample period (8 per quarter) of a steady colour.
MothRun run_moth(std::uint8_t mode, const ColorPair& pair) {
    moth_output::MothOutput moth;
    // The order matters: reset after set_mode completes the fade, so even the first frame is pure
    // Moth output. Without it that frame would carry just a small share of the effect, as in
    // FadeBlendsWithTheInput.
    moth.set_mode(mode);
    moth.reset();
    MothRun run;
    for (int i = 0; i < 32; ++i) {
        // The phase moves by 1500 / 48000 = 1/32 per call, so quarters begin at exactly calls 0,
        // 8, 16 and 24.
        const ColorFrame f = moth.process(pair, {0.0, 0.0}, 1500.0, 48000.0);
        run.colors.push_back(f.colors);
        run.samples.push_back(f.samples);
    }
    return run;
}
} // namespace

TEST(Moth, QuartersPlayCapturedRaisedAndInvertedColours) {
    const ColorPair pair = pair_of({10, 100, 200}, {50, 0, 255});
    const MothRun run = run_moth(2, pair);
    EXPECT_EQ(run.colors[0], pair);
    EXPECT_EQ(run.samples[0],
              (SamplePair{bytes_sample({10, 100, 200}), bytes_sample({50, 0, 255})}));
    // The second quarter sets red to 255 and keeps green and blue. The third inverts that raised
    // colour, not the captured one: red becomes 255 - 255 = 0 rather than 255 - 10 = 245, while
    // green becomes 255 - 100 = 155.
    EXPECT_EQ(run.colors[8], pair_of({255, 100, 200}, {255, 0, 255}));
    EXPECT_EQ(run.colors[16], pair_of({0, 155, 55}, {0, 255, 0}));
    EXPECT_EQ(run.samples[16], (SamplePair{bytes_sample({0, 155, 55}), bytes_sample({0, 255, 0})}));
}

TEST(Moth, FourthQuarterRepeatsFirstForEtAndSecondForJi) {
    const ColorPair pair = pair_of({10, 100, 200}, {50, 0, 255});
    struct Case {
        std::uint8_t mode;
        const char* name;
        int repeated_quarter;
    };
    const Case cases[] = {{2, "ET", 0}, {1, "JI", 1}};
    for (const auto& c : cases) {
        const MothRun run = run_moth(c.mode, pair);
        EXPECT_EQ(moth_output::kModeNames[c.mode], c.name);
        // Calls 24 to 31 form the fourth quarter. They are compared with calls 0 to 7 for mode 2
        // and with calls 8 to 15 for mode 1.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(run.colors[24 + i], run.colors[8 * c.repeated_quarter + i])
                << c.name << " " << i;
            EXPECT_EQ(run.samples[24 + i], run.samples[8 * c.repeated_quarter + i])
                << c.name << " " << i;
        }
    }
}

TEST(Moth, AdvancesAtMostAQuarterPeriodPerSample) {
    moth_output::MothOutput moth;
    moth.set_mode(2);
    moth.reset();
    for (int i = 0; i < 8; ++i) {
        // The rate asks for about 20.8 periods per sample, but the step is held to 0.25, so the
        // phase goes 0.25, 0.5, 0.75, 0 and no quarter is skipped.
        moth.process(pair_of({1, 2, 3}, {4, 5, 6}), {0.0, 0.0}, 1.0e6, 48000.0);
        EXPECT_EQ(moth.phase, 0.25 * ((i + 1) % 4)) << i;
    }
}

TEST(Moth, NewPeriodCapturesNewColours) {
    moth_output::MothOutput moth;
    moth.set_mode(1);
    moth.reset();
    for (int i = 0; i < 4; ++i)
        moth.process(pair_of({1, 2, 3}, {4, 5, 6}), {0.0, 0.0}, 12000.0, 48000.0);
    // At 12000 / 48000 = 0.25 per call, the four calls above fill one period. The fifth starts the
    // next one and must capture its own input rather than replay the old colours.
    const ColorPair next = pair_of({7, 8, 9}, {10, 11, 12});
    EXPECT_EQ(moth.process(next, {0.0, 0.0}, 12000.0, 48000.0).colors, next);
}

TEST(Moth, IdleStagePassesThroughAndSwitchingTakesTuningAtOnce) {
    moth_output::MothOutput moth;
    const ColorPair pair = pair_of({1, 2, 3}, {4, 5, 6});
    const ColorFrame f = moth.process(pair, {0.5, 0.5}, 100.0, 48000.0);
    EXPECT_EQ(f.colors, pair);
    EXPECT_EQ(f.samples, (SamplePair{0.5, 0.5}));
    EXPECT_FALSE(moth.output_valid);
    moth.set_mode(2);
    EXPECT_EQ(moth.tuning, 1.0); // idle: jumps
    // One call lifts the fade above 0, which makes the stage count as running, so the next change
    // of mode must not make the tuning jump.
    moth.process(pair, {0.0, 0.0}, 100.0, kRate);
    EXPECT_GT(moth.fade, 0.0);
    moth.set_mode(1);
    EXPECT_EQ(moth.tuning, 1.0); // running: glides
    // A mode outside the known range is taken as 0, which is off, and starts the fade out.
    moth.set_mode(9);
    EXPECT_EQ(moth.mode, 0);
    // Fading out returns to idle with the phase cleared.
    for (int i = 0; i < 64; ++i) moth.process(pair, {0.0, 0.0}, 100.0, kRate);
    EXPECT_EQ(moth.fade, 0.0);
    EXPECT_EQ(moth.phase, 0.0);
    EXPECT_FALSE(moth.captured);
    EXPECT_FALSE(moth.running());
}

TEST(Moth, FadeBlendsWithTheInput) {
    moth_output::MothOutput moth;
    moth.set_mode(2);
    const ColorPair pair = pair_of({10, 100, 200}, {50, 0, 255});
    // There was no reset, so this first call stands at a fade of 1/64: the output is 63/64 of the
    // input sample plus 1/64 of the sample for the captured colour.
    const ColorFrame f = moth.process(pair, {0.5, -0.5}, 100.0, kRate);
    const double x = 1.0 / 64.0;
    EXPECT_EQ(f.samples[0], (1.0 - x) * 0.5 + x * bytes_sample({10, 100, 200}));
}

// --- palette21 ------------------------------------------------------------

namespace {

// The palette entry nearest to (r, g, b) by the plain search: the smallest
// squared byte distance, ties to the earlier entry.
std::size_t plain_nearest(int r, int g, int b) {
    const auto& palette = palette21_output::kPalette;
    std::size_t nearest = 0;
    int best = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
        const int d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the earlier entry on a tie. The largest possible distance, 3
        // * 255^2 = 195075, fits easily in an int.
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    return nearest;
}

} // namespace

TEST(Palette21, SnapsToTheNearestAndTiesToTheEarlier) {
    struct Case {
        RgbBytes in;
        RgbBytes out;
    };
    // For (100, 100, 100), grey is at 3 * 28^2 = 2352 and black at 3 * 100^2 = 30000. In the tie
    // of (255, 64, 0), both candidates are 64^2 = 4096 away, so palette order decides.
    const Case cases[] = {
        {{100, 100, 100}, {128, 128, 128}}, {{60, 60, 60}, {0, 0, 0}}, // 3 * 60^2 against 3 * 68^2
        {{255, 255, 255}, {255, 255, 255}}, {{0, 0, 0}, {0, 0, 0}},
        {{255, 64, 0}, {255, 0, 0}}, // tie with (255, 128, 0): the earlier entry
        {{64, 64, 64}, {0, 0, 0}},   // tie with grey: black comes first
        {{250, 10, 5}, {255, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unpack_code(palette21_output::nearest(c.in)), c.out)
            << int{c.in[0]} << "," << int{c.in[1]} << "," << int{c.in[2]};
    }
    // An entry is at distance 0 from itself, so it must return its own index. A duplicate in the
    // palette would fail here, as the earlier copy would win.
    for (std::size_t i = 0; i < palette21_output::kPalette.size(); ++i) {
        EXPECT_EQ(palette21_output::nearest_index(palette21_output::kPalette[i]), i);
    }
}

TEST(Palette21, NearestIsTheSmallestSquaredDistanceForEveryColour) {
    // Every one of the 2^24 colours against the plain search.
    std::size_t wrong = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const RgbBytes c = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(b)};
                // The count goes up only on a mismatch, since && skips wrong++ otherwise, and only
                // the first wrong colour is reported, so a broken search cannot flood the log.
                if (palette21_output::nearest_index(c) != plain_nearest(r, g, b) && wrong++ == 0)
                    ADD_FAILURE() << "first wrong colour " << r << "," << g << "," << b;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Palette21, NearestIsTheSmallestSquaredDistanceAroundEveryBoundary) {
    // Channel values at and beside the points where the nearest level of
    // a channel changes (0 | 128 at 64, 128 | 255 between 191 and 192).
    const int values[] = {0, 1, 63, 64, 65, 127, 128, 129, 191, 192, 193, 254, 255};
    // All 13^3 = 2197 triples are tried. A value of 64 is equally far from 0 and 128, so it tests
    // the tie rule, whereas 191 is 63 from 128 and 64 from 255, so no tie arises there.
    for (const int r : values) {
        for (const int g : values) {
            for (const int b : values) {
                const RgbBytes c = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(b)};
                ASSERT_EQ(palette21_output::nearest_index(c), plain_nearest(r, g, b))
                    << r << "," << g << "," << b;
            }
        }
    }
}
