#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "modules/selvane-dsp/tests/signals.hpp"
#include "modules/selvane-dsp/true_peak.hpp"

namespace quillory::selvane {
namespace {

using testing::noise;
using testing::sine;

TEST(TruePeakLimiter, SizesFollowTheRate) {
    struct Case {
        double rate;
        std::size_t lookahead, phases, average;
    };
    const Case cases[] = {{48000, 144, 8, 29},
                          {44100, 133, 8, 27},
                          {96000, 288, 4, 58},
                          {22050, 67, 8, 14},
                          {std::numeric_limits<double>::quiet_NaN(), 144, 8, 29},
                          {1000, 64, 8, 5}}; // clamped up to 8 kHz
    for (const Case& c : cases) {
        const TruePeakLimiter lim(c.rate);
        EXPECT_EQ(lim.lookahead(), c.lookahead) << c.rate;
        EXPECT_EQ(lim.delay(), c.lookahead + 32) << c.rate;
        EXPECT_EQ(lim.phases(), c.phases) << c.rate;
        EXPECT_EQ(lim.average_length(), c.average) << c.rate;
    }
}

TEST(TruePeakLimiter, NotWantedIsAnExactDelay) {
    TruePeakLimiter lim(48000.0);
    const auto in = noise(4000, 3.0f);
    std::vector<float> out;
    for (float x : in) out.push_back(lim.process({x, -x}, -6.0f, 80.0f, false).left);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float expected = i >= 176 ? in[i - 176] : 0.0f;
        ASSERT_EQ(out[i], expected) << i;
    }
    EXPECT_EQ(lim.applied_gain(), 1.0f);
}

// Peak of a signal oversampled (8x unless asked) with a long windowed sinc
// (in doubles).
double oversampled_peak(const std::vector<float>& x, std::size_t from, int factor = 8) {
    constexpr int kHalf = 48;
    std::vector<double> sincs, windows; // worked out once, applied as x * sinc * window
    for (int ph = 0; ph < factor; ++ph) {
        const double frac = static_cast<double>(ph) / factor;
        for (int k = -kHalf + 1; k <= kHalf; ++k) {
            const double t = k - frac;
            sincs.push_back(t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t));
            windows.push_back(0.5 + 0.5 * std::cos(M_PI * t / kHalf));
        }
    }
    double peak = 0.0;
    for (std::size_t n = from + kHalf; n + kHalf < x.size(); ++n) {
        std::size_t tap = 0;
        for (int ph = 0; ph < factor; ++ph) {
            double acc = 0.0;
            for (int k = -kHalf + 1; k <= kHalf; ++k, ++tap) {
                acc += x[n + static_cast<std::size_t>(k)] * sincs[tap] * windows[tap];
            }
            peak = std::max(peak, std::fabs(acc));
        }
    }
    return peak;
}

// One minute of programme: half-second noise bursts of changing level and
// sines whose samples miss their crests, each channel its own.
std::vector<Stereo> programme(double rate) {
    const auto half = static_cast<std::size_t>(rate / 2.0);
    std::vector<Stereo> out;
    out.reserve(120 * half);
    for (std::uint32_t part = 0; part < 120; ++part) {
        const float level = 0.2f + 0.3f * static_cast<float>(part % 9);
        if (part % 2 == 0) {
            const auto l = noise(half, level, 1000u + part);
            const auto r = noise(half, 0.7f * level, 2000u + part);
            for (std::size_t i = 0; i < half; ++i) out.push_back({l[i], r[i]});
        } else {
            const auto l = sine(half, rate * (0.21 + 0.011 * part), rate, level);
            const auto r = sine(half, 997.0 + 31.0 * part, rate, 0.8 * level);
            for (std::size_t i = 0; i < half; ++i) out.push_back({l[i], r[i]});
        }
    }
    return out;
}

using Vectors = TruePeakLimiter::Vectors;
constexpr Vectors kEveryWidth[] = {Vectors::plain, Vectors::avx2, Vectors::avx512};

// The widths this processor runs, each once.
std::vector<Vectors> available_widths() {
    std::vector<Vectors> out;
    for (Vectors v : kEveryWidth) {
        TruePeakLimiter probe(48000.0);
        probe.use_vectors(v);
        if (probe.vectors() == v) out.push_back(v);
    }
    return out;
}

TEST(TruePeakLimiter, WideVectorsGiveThePlainBitsOnAMinuteOfProgramme) {
    const auto widths = available_widths();
    if (widths.size() < 2) GTEST_SKIP() << "no AVX2 on this processor";
    for (Vectors width : widths) {
        if (width == Vectors::plain) continue;
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            TruePeakLimiter plain(rate), wide(rate);
            plain.use_wide_vectors(false);
            wide.use_vectors(width);
            ASSERT_FALSE(plain.wide_vectors());
            const auto in = programme(rate);
            const auto part = static_cast<std::size_t>(rate / 2.0);
            for (std::size_t i = 0; i < in.size(); ++i) {
                // Not wanted for one part in seven, so the ramps run both ways.
                const bool wanted = (i / part) % 7 != 3;
                const float ceiling = (i / part) % 5 == 0 ? -3.0f : -1.0f;
                const Stereo a = plain.process(in[i], ceiling, 80.0f, wanted);
                const Stereo b = wide.process(in[i], ceiling, 80.0f, wanted);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.left),
                          std::bit_cast<std::uint32_t>(b.left))
                    << static_cast<int>(width) << " " << rate << " " << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.right),
                          std::bit_cast<std::uint32_t>(b.right))
                    << static_cast<int>(width) << " " << rate << " " << i;
                ASSERT_EQ(plain.applied_gain(), wide.applied_gain())
                    << static_cast<int>(width) << " " << rate << " " << i;
            }
        }
    }
}

// The block call works every frame out at once; the frame call holds the
// frames of a limiter that is not wanted back and works them out in runs.
// Both must give the bits of each other, whatever the block lengths, with
// the limiter switched off and on at block edges, on both widths.
TEST(TruePeakLimiter, BlocksAndHeldBackFramesGiveTheFrameByFrameBits) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (Vectors wide : available_widths()) {
            TruePeakLimiter frames(rate), blocks(rate);
            frames.use_vectors(wide);
            blocks.use_vectors(wide);
            const auto in = programme(rate);
            std::vector<Stereo> out(in.size());
            std::size_t at = 0;
            for (std::uint32_t b = 0; at < in.size(); ++b) {
                // Lengths 1..700 in no order, past and short of a run.
                const std::size_t length =
                    std::min<std::size_t>(1 + (b * 263u) % 700, in.size() - at);
                const bool wanted = b % 9 > 2 || b % 4 == 0;
                const float ceiling =
                    b % 5 == 0 ? -3.0f : -1.0f - 0.01f * static_cast<float>(b % 3);
                const float release = b % 7 == 0 ? 5.0f : 80.0f;
                const std::span<const Stereo> part(in.data() + at, length);
                blocks.process_block(part, std::span(out).subspan(at, length), ceiling, release,
                                     wanted);
                for (std::size_t i = 0; i < length; ++i) {
                    const Stereo a = frames.process(part[i], ceiling, release, wanted);
                    const Stereo& o = out[at + i];
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.left),
                              std::bit_cast<std::uint32_t>(o.left))
                        << rate << " " << static_cast<int>(wide) << " " << at + i;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.right),
                              std::bit_cast<std::uint32_t>(o.right))
                        << rate << " " << static_cast<int>(wide) << " " << at + i;
                }
                ASSERT_EQ(frames.applied_gain(), blocks.applied_gain()) << rate << " " << at;
                at += length;
            }
        }
    }
}

// Quiet noise with clicks of changing height at uneven spacings, about one
// to three look-ahead windows apart, so the largest peak in the window often
// leaves it while a smaller one is still inside.
std::vector<Stereo> clicks(double rate, std::size_t n) {
    const auto l = noise(n, 0.3f, 11u);
    const auto r = noise(n, 0.2f, 12u);
    std::vector<Stereo> out(n);
    const auto window = static_cast<std::size_t>(rate * 0.003);
    std::size_t next = 40;
    for (std::size_t i = 0, k = 0; i < n; ++i) {
        out[i] = {l[i], r[i]};
        if (i == next) {
            const float height = 1.0f + 0.25f * static_cast<float>((k * 7) % 9);
            out[i] = k % 2 ? Stereo{l[i], height} : Stereo{-height, r[i]};
            next += window / 3 + (k * 37) % (2 * window);
            ++k;
        }
    }
    return out;
}

// Silence first leaves the state of a new limiter (zeros in every line, unit
// gain), only the frame count moves on: the output is the same, later. The
// shifts move every window edge of the look-ahead maximum against the
// signal, so a maximum taken over a wrong span shows as a changed bit.
TEST(TruePeakLimiter, SilenceFirstDelaysTheOutputAndChangesNoBit) {
    for (double rate : {8000.0, 44100.0, 96000.0}) {
        for (Vectors wide : available_widths()) {
            TruePeakLimiter fresh(rate);
            fresh.use_vectors(wide);
            const std::size_t d = fresh.delay();
            const auto in = clicks(rate, static_cast<std::size_t>(rate / 3.0));
            std::vector<Stereo> expected;
            for (const Stereo& y : in) expected.push_back(fresh.process(y, -1.0f, 5.0f, true));
            for (std::size_t shift :
                 {std::size_t{1}, std::size_t{63}, d - 1, d, d + 1, d + 2, 2 * d + 9}) {
                TruePeakLimiter lim(rate);
                lim.use_vectors(wide);
                for (std::size_t i = 0; i < shift; ++i) lim.process({}, -1.0f, 5.0f, true);
                for (std::size_t i = 0; i < in.size(); ++i) {
                    const Stereo y = lim.process(in[i], -1.0f, 5.0f, true);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(y.left),
                              std::bit_cast<std::uint32_t>(expected[i].left))
                        << rate << " " << static_cast<int>(wide) << " " << shift << " " << i;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(y.right),
                              std::bit_cast<std::uint32_t>(expected[i].right))
                        << rate << " " << static_cast<int>(wide) << " " << shift << " " << i;
                }
            }
        }
    }
}

// Quiet windows skip the estimate. Parts of silence (one with a lone click),
// of noise just under and just over the quiet level and of loud bursts, each
// 20 to 120 ms long so
// windows straddle their edges, at the lowest and highest ceilings, with the
// limiter switched off and on: skipping changes no bit, frame by frame or in
// blocks, on every width.
TEST(TruePeakLimiter, QuietWindowsSkipTheEstimateWithTheSameBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (double rate : {8000.0, 44100.0, 96000.0}) {
        const float quiet = TruePeakLimiter(rate).quiet_level();
        ASSERT_GT(quiet, 0.005f);
        ASSERT_LT(quiet, 0.03f);
        std::vector<Stereo> in;
        const float levels[] = {0.0f,  0.9f * quiet, 2.0f, 1.1f * quiet, 0.0f,
                                quiet, 0.5f,         0.0f, 3.0f * quiet};
        for (std::uint32_t part = 0; part < 40; ++part) {
            const auto n = static_cast<std::size_t>(rate * (0.02 + 0.01 * (part * 7 % 11)));
            const float level = levels[part % std::size(levels)];
            const auto l = noise(n, level, 50u + part);
            const auto r = noise(n, 0.6f * level, 90u + part);
            for (std::size_t i = 0; i < n; ++i) in.push_back({l[i], r[i]});
            // A lone click in silence: even at the window's far edge, where
            // the taps are smallest, it reaches the threshold.
            if (part % std::size(levels) == 4) in[in.size() - n / 2].left = 1e4f;
        }
        for (Vectors width : available_widths()) {
            for (bool blocks : {false, true}) {
                TruePeakLimiter skip(rate), full(rate);
                skip.use_vectors(width);
                full.use_vectors(width);
                full.skip_quiet_windows(false);
                std::vector<Stereo> a(in.size()), b(in.size());
                std::size_t at = 0;
                for (std::uint32_t k = 0; at < in.size(); ++k) {
                    const std::size_t length =
                        std::min<std::size_t>(1 + (k * 389u) % 900, in.size() - at);
                    const bool wanted = k % 6 != 2;
                    const float ceiling = k % 4 == 0   ? -30.0f
                                          : k % 4 == 1 ? 0.0f
                                          : k % 4 == 2 ? nan
                                                       : -12.0f;
                    const std::span<const Stereo> part(in.data() + at, length);
                    if (blocks) {
                        skip.process_block(part, std::span(a).subspan(at, length), ceiling, 20.0f,
                                           wanted);
                        full.process_block(part, std::span(b).subspan(at, length), ceiling, 20.0f,
                                           wanted);
                    } else {
                        for (std::size_t i = 0; i < length; ++i) {
                            a[at + i] = skip.process(part[i], ceiling, 20.0f, wanted);
                            b[at + i] = full.process(part[i], ceiling, 20.0f, wanted);
                        }
                    }
                    ASSERT_EQ(skip.applied_gain(), full.applied_gain()) << rate << " " << at;
                    at += length;
                }
                for (std::size_t i = 0; i < in.size(); ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i].left),
                              std::bit_cast<std::uint32_t>(b[i].left))
                        << rate << " " << static_cast<int>(width) << " " << blocks << " " << i;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i].right),
                              std::bit_cast<std::uint32_t>(b[i].right))
                        << rate << " " << static_cast<int>(width) << " " << blocks << " " << i;
                }
            }
        }
    }
}

// Loud square waves under noise (their edges ring past the samples), a
// square wave near full scale, sines just under and over the ceiling and a
// burst far past full scale, each part a second long.
std::vector<Stereo> squares_and_sines(double rate) {
    const auto n = static_cast<std::size_t>(rate);
    std::vector<Stereo> out;
    for (std::uint32_t part = 0; part < 6; ++part) {
        const auto hiss = noise(n, part == 3 ? 1e31f : 0.75f, 300u + part);
        const auto tone = sine(n, 997.0 + 211.0 * part, rate, 0.85 + 0.03 * part);
        for (std::size_t i = 0; i < n; ++i) {
            const float square = (i / (64 + 16 * part)) % 2 ? 0.6f : -0.6f;
            switch (part % 3) {
            case 0:
                out.push_back({square + hiss[i], -square - hiss[i]});
                break;
            case 1:
                out.push_back({square * 1.58f, tone[i]});
                break;
            default:
                out.push_back({tone[i], 0.5f * hiss[i]});
                break;
            }
        }
    }
    return out;
}

// While the limiter is not wanted, a frame's estimate is worked out only
// where a gain depends on it. Against a limiter that works out every one:
// programmes switched off and on in runs of 1 to 3000 frames, ceilings and
// releases moving from part to part or every few frames (so the frames a
// limiter holds back, or a block, change settings inside), at rates from
// the shortest look-ahead to the longest, frame by frame and in blocks, on
// every width; every output bit and applied gain the same, so the state is
// the same whenever the limiter is wanted again.
TEST(TruePeakLimiter, UnneededEstimatesSkippedWithTheSameBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ceilings[] = {-1.0f, -3.0f, -0.2f, -12.0f, -30.0f, 0.0f, nan, -0.0f};
    const float releases[] = {80.0f, 5.0f, 500.0f, 2000.0f, 1.0f};
    struct Case {
        double rate;
        bool squares;
        double seconds;        // of the programme; 0: all of it
        std::size_t every = 0; // frames the settings hold for; 0: a whole part
    };
    const Case cases[] = {
        {44100.0, false, 0.0},   {48000.0, false, 0.0},   {96000.0, false, 0.0},
        {48000.0, true, 0.0},    {8000.0, true, 0.0},     {96000.0, true, 0.0},
        {192000.0, true, 2.5},   {768000.0, true, 0.8},   {48000.0, false, 20.0, 3},
        {44100.0, true, 0.0, 1}, {8000.0, true, 0.0, 50}, {768000.0, false, 0.6, 7},
        {88200.0, true, 1.5, 5}, {22050.0, false, 0.0, 2}};
    for (const Case& c : cases) {
        auto in = c.squares ? squares_and_sines(c.rate) : programme(c.rate);
        if (c.seconds > 0.0) in.resize(static_cast<std::size_t>(c.seconds * c.rate));
        // Part k's settings, or those of frame i's stretch.
        const auto ceiling_at = [&](std::size_t k, std::size_t i) {
            const std::size_t step = c.every == 0 ? 0 : i / c.every;
            return ceilings[(k / 3 + step) % std::size(ceilings)];
        };
        const auto release_at = [&](std::size_t k, std::size_t i) {
            const std::size_t step = c.every == 0 ? 0 : i / (2 * c.every);
            return releases[(k / 4 + step) % std::size(releases)];
        };
        TruePeakLimiter full(c.rate);
        full.use_vectors(Vectors::plain);
        full.skip_unneeded_estimates(false);
        std::vector<Stereo> expected(in.size());
        std::vector<float> gains;
        std::vector<std::size_t> ends;
        std::size_t unwanted = 0;
        for (std::uint32_t k = 0, at = 0; at < in.size(); ++k) {
            const std::size_t length = std::min<std::size_t>(1 + (k * 733u) % 3000, in.size() - at);
            const bool wanted = k % 5 == 0 || k % 7 == 3;
            for (std::size_t i = at; i < at + length; ++i)
                expected[i] = full.process(in[i], ceiling_at(k, i), release_at(k, i), wanted);
            unwanted += wanted ? 0 : length;
            gains.push_back(full.applied_gain());
            at += static_cast<std::uint32_t>(length);
            ends.push_back(at);
        }
        for (Vectors width : available_widths()) {
            for (bool blocks : {false, true}) {
                TruePeakLimiter lim(c.rate);
                lim.use_vectors(width);
                std::vector<Stereo> out(in.size());
                for (std::size_t k = 0, at = 0; at < in.size(); ++k) {
                    const bool wanted = k % 5 == 0 || k % 7 == 3;
                    // A block takes one setting: a block call per stretch.
                    for (std::size_t i = at; i < ends[k];) {
                        std::size_t end = i + 1;
                        while (end < ends[k] && ceiling_at(k, end) == ceiling_at(k, i) &&
                               release_at(k, end) == release_at(k, i))
                            ++end;
                        if (c.every == 0) end = ends[k];
                        const float ceiling = ceiling_at(k, i);
                        const float release = release_at(k, i);
                        const std::span<const Stereo> part(in.data() + i, end - i);
                        if (blocks)
                            lim.process_block(part, std::span(out).subspan(i, end - i), ceiling,
                                              release, wanted);
                        else
                            for (std::size_t j = 0; j < part.size(); ++j)
                                out[i + j] = lim.process(part[j], ceiling, release, wanted);
                        i = end;
                    }
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(lim.applied_gain()),
                              std::bit_cast<std::uint32_t>(gains[k]))
                        << c.rate << " " << static_cast<int>(width) << " " << blocks << " " << at;
                    at = ends[k];
                }
                for (std::size_t i = 0; i < in.size(); ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].left),
                              std::bit_cast<std::uint32_t>(expected[i].left))
                        << c.rate << " " << static_cast<int>(width) << " " << blocks << " " << i;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i].right),
                              std::bit_cast<std::uint32_t>(expected[i].right))
                        << c.rate << " " << static_cast<int>(width) << " " << blocks << " " << i;
                }
                // The skip does its work: few frames not wanted need their
                // exact estimate.
                EXPECT_LT(lim.exact_estimates(), unwanted / 10)
                    << c.rate << " " << static_cast<int>(width) << " " << blocks;
            }
        }
    }
}

TEST(TruePeakLimiter, ProgrammeStaysUnderTheCeilingAtFourTimesOversampling) {
    for (bool wide : {false, true}) {
        TruePeakLimiter lim(48000.0);
        lim.use_wide_vectors(wide);
        const auto in = programme(48000.0);
        std::vector<float> left, right;
        // The first ten seconds: bursts and sines from 0.2 to 2.6.
        for (std::size_t i = 0; i < 10 * 48000; ++i) {
            const Stereo y = lim.process(in[i], -1.0f, 80.0f, true);
            left.push_back(y.left);
            right.push_back(y.right);
        }
        const double ceiling = std::pow(10.0, -1.0 / 20.0);
        EXPECT_LE(oversampled_peak(left, 0, 4), ceiling) << wide;
        EXPECT_LE(oversampled_peak(right, 0, 4), ceiling) << wide;
    }
}

// A ceiling that moves takes hold: every part, once settled, stays under its
// own ceiling (a NaN ceiling means -1 dBTP), whatever the part before it.
TEST(TruePeakLimiter, EachCeilingHoldsAfterTheCeilingMoves) {
    const double rate = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ceilings[] = {-1.0f, -6.0f, nan, -6.0f, -2.5f, -2.5f, -12.0f, -1.0f};
    const std::size_t part = 12000;
    const auto in = sine(part * std::size(ceilings), 11025.0 * 0.77, rate, 1.5);
    for (Vectors width : available_widths()) {
        TruePeakLimiter lim(rate);
        lim.use_vectors(width);
        std::vector<float> out;
        for (std::size_t i = 0; i < in.size(); ++i)
            out.push_back(lim.process({in[i], -in[i]}, ceilings[i / part], 80.0f, true).left);
        for (std::size_t p = 0; p < std::size(ceilings); ++p) {
            const float db = std::isnan(ceilings[p]) ? -1.0f : ceilings[p];
            // The second half of each part, past the delay and the release.
            const std::vector<float> settled(out.begin() + static_cast<std::ptrdiff_t>(p * part),
                                             out.begin() +
                                                 static_cast<std::ptrdiff_t>((p + 1) * part));
            EXPECT_LE(oversampled_peak(settled, part / 2, 4), std::pow(10.0, db / 20.0))
                << static_cast<int>(width) << " part " << p;
        }
    }
}

TEST(TruePeakLimiter, FullScaleSineSettlesUnderTheCeiling) {
    const double rate = 48000.0;
    // A sine whose samples miss its crests, so the true peak is above the
    // sample peak.
    const auto in = sine(24000, 11025.0 * 0.77, rate, 1.0);
    TruePeakLimiter lim(rate);
    std::vector<float> out;
    for (float x : in) out.push_back(lim.process({x, x}, -1.0f, 80.0f, true).left);
    const double ceiling = std::pow(10.0, -1.0 / 20.0);
    EXPECT_LE(oversampled_peak(out, 0), ceiling);
    // Settled: the last 4000 samples peak at the threshold 0.45 dB below.
    const double settled = oversampled_peak(out, out.size() - 4000);
    EXPECT_NEAR(settled, std::pow(10.0, -1.45 / 20.0), 0.004);
}

TEST(TruePeakLimiter, SlowSineSettlesAtThreshold) {
    const auto in = sine(48000, 997.0, 48000.0, 1.0);
    TruePeakLimiter lim(48000.0);
    float peak = 0.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float y = lim.process({in[i], in[i]}, -1.0f, 80.0f, true).left;
        if (i > 24000) peak = std::max(peak, std::fabs(y));
    }
    EXPECT_NEAR(peak, 0.846, 0.002);
}

TEST(TruePeakLimiter, GainFallsBeforeASingleSampleLeavesTheDelay) {
    TruePeakLimiter lim(48000.0);
    const std::size_t at = 1000;
    float out_at_peak = 0.0f;
    for (std::size_t i = 0; i < at + 400; ++i) {
        const float x = i == at ? 1.0f : 0.0f;
        const Stereo y = lim.process({x, 0.0f}, -1.0f, 80.0f, true);
        if (i == at + lim.delay()) out_at_peak = y.left;
    }
    EXPECT_LE(out_at_peak, std::pow(10.0f, -1.45f / 20.0f) * 1.0001f);
    EXPECT_GT(out_at_peak, 0.5f);
}

std::vector<float> run_with_release(float release) {
    TruePeakLimiter lim(48000.0);
    const auto in = noise(6000, 2.0f, 7u);
    std::vector<float> out;
    for (float x : in) out.push_back(lim.process({x, x}, -3.0f, release, true).left);
    return out;
}

TEST(TruePeakLimiter, ReleaseIsClampedTo1To2000Ms) {
    EXPECT_EQ(run_with_release(2000.0f), run_with_release(5000.0f));
    EXPECT_EQ(run_with_release(0.0f), run_with_release(1.0f));
    EXPECT_EQ(run_with_release(std::numeric_limits<float>::quiet_NaN()), run_with_release(50.0f));
}

TEST(TruePeakLimiter, ResetStartsOver) {
    TruePeakLimiter lim(48000.0);
    const auto in = noise(3000, 2.0f, 3u);
    std::vector<float> first, second;
    for (float x : in) first.push_back(lim.process({x, x}, -2.0f, 30.0f, true).left);
    lim.reset();
    for (float x : in) second.push_back(lim.process({x, x}, -2.0f, 30.0f, true).left);
    EXPECT_EQ(first, second);
}

// The frame call takes a sample that is not finite as silence, as the block
// call does: hostile samples among a programme, wanted and not, give the
// same bits either way.
TEST(TruePeakLimiter, HostileSamplesGiveTheBlockCallsBitsFrameByFrame) {
    const auto bad = testing::hostile_samples();
    for (double rate : {44100.0, 96000.0}) {
        for (Vectors width : available_widths()) {
            auto in = squares_and_sines(rate);
            in.resize(static_cast<std::size_t>(rate / 2.0));
            for (std::size_t i = 0; i < in.size(); i += 7)
                in[i] = {bad[i % bad.size()], bad[(i / 7 + 3) % bad.size()]};
            TruePeakLimiter frames(rate), blocks(rate);
            frames.use_vectors(width);
            blocks.use_vectors(width);
            std::vector<Stereo> out(in.size());
            for (std::size_t at = 0, k = 0; at < in.size(); ++k) {
                const std::size_t length =
                    std::min<std::size_t>(1 + (k * 389u) % 2000, in.size() - at);
                const bool wanted = k % 3 != 1;
                const std::span<const Stereo> part(in.data() + at, length);
                blocks.process_block(part, std::span(out).subspan(at, length), -1.0f, 50.0f,
                                     wanted);
                for (std::size_t i = 0; i < length; ++i) {
                    const Stereo a = frames.process(part[i], -1.0f, 50.0f, wanted);
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(a),
                              std::bit_cast<std::uint64_t>(out[at + i]))
                        << rate << " " << static_cast<int>(width) << " " << at + i;
                }
                at += length;
            }
        }
    }
}

TEST(TruePeakLimiter, HostileInputGivesFiniteOutput) {
    const auto bad = testing::hostile_samples();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (double rate : testing::kHostileRates) {
        TruePeakLimiter lim(rate);
        for (int rep = 0; rep < 100; ++rep) {
            for (std::size_t i = 0; i < bad.size(); ++i) {
                const float ceiling = rep % 3 == 0 ? nan : -1.0f;
                const Stereo y = lim.process({bad[i], bad[(i + 5) % bad.size()]}, ceiling,
                                             rep % 2 ? nan : 1e30f, rep % 4 != 0);
                ASSERT_TRUE(std::isfinite(y.left) && std::isfinite(y.right)) << rate;
                ASSERT_TRUE(std::isfinite(lim.applied_gain()));
            }
        }
    }
}

} // namespace
} // namespace quillory::selvane
