/*
 * Checks the Ubiquitin engine from its stored tables up to its audio. The tables are loaded once
 * into a shared model; config picks modes of that model and maps them for a note, voices turn a
 * mode set into oscillators and morph between sets, and the quantiser puts the output on 24-bit
 * steps. The tests follow these stages and compare against fixed values, library functions or a
 * second way to the same result, such as a fresh set against a reused one or plain against vector
 * arithmetic. Many comparisons are exact, so reordering floating-point work in the engine can fail
 * them.
 */
#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/ubiquitin.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace sarnet::dsp {
namespace {

using ubiquitin::Instrument;
using ubiquitin::ModeParams;

constexpr double rate = 48000.0;

// Builds a patch from (row, value) pairs on top of the engine's defaults. The tests below rely on
// these rows: 0 picks the mode count as 64 doubled that many times (3.0 gives 512), 1 the band, 2
// the linear mapping, 3 the floor, 4 the ceiling, 5 the thermal draws, 6 the axis, 7 the level and
// 8 the release.
Patch with(std::initializer_list<std::pair<std::size_t, double>> values) {
    return sarnet::dsp::testing::patch_with(Engine::Ubiquitin, values);
}

// Renders in blocks of 256 with a shorter last one, so 2400 frames become nine full blocks and one
// of 96. The block size matters to the morph tests, which look at a voice's state after a given
// number of frames.
std::vector<Frame> play(Instrument& x, std::size_t n) {
    std::vector<Frame> out(n);
    for (std::size_t start = 0; start < n; start += 256) {
        x.render(std::span<Frame>(out).subspan(start, std::min<std::size_t>(256, n - start)));
    }
    return out;
}

TEST(UbiquitinModel, ConcurrentFirstUseLoadsOnce) {
    // The vector has its full size before the threads start, so the slots stay put and each thread
    // writes its own without a lock. The joins below order those writes before the reads.
    std::vector<const ubiquitin::Model*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        threads.emplace_back([&seen, k] { seen[k] = &ubiquitin::model(); });
    }
    for (std::thread& t : threads) t.join();
    for (const auto* m : seen) EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(ubiquitin::model_loads(), 1u);
}

TEST(UbiquitinModel, StoredTablesHaveTheirSizesAndAnchors) {
    const auto tables = ubiquitin::stored_tables();
    // The sizes fit the counts used in these tests: 3687 frequencies of 8 bytes make 29496, three
    // dipole components per mode 88488, 228 coordinates of 4 bytes 912, 228 shape values per mode
    // 3362544, and 7374 draws of 8 bytes 58992.
    const std::size_t sizes[] = {29496, 88488, 912, 3362544, 58992};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(tables[k].size, sizes[k]) << k;

    const ubiquitin::Model& m = ubiquitin::model();
    ASSERT_EQ(m.frequencies.size(), 3687u);
    EXPECT_EQ(m.frequencies[0], 0.11582029610872269);
    EXPECT_EQ(m.frequencies[437], 4.994844436645508);
    EXPECT_EQ(m.frequencies[438], 5.011102676391602);
    EXPECT_EQ(m.frequencies[3686], 111.33963012695312);
    std::size_t below = 0;
    // Strictly rising frequencies make the 5.0 boundary a single split: index 437 lies just under
    // it and 438 just over, so indices 0 to 437 give the count of 438 checked after the loop.
    for (std::size_t k = 0; k < 3687; ++k) {
        if (k > 0) {
            ASSERT_GT(m.frequencies[k], m.frequencies[k - 1]) << k;
        }
        // The round trip through float must lose nothing: the doubles hold values that were exact
        // in single precision.
        ASSERT_EQ(static_cast<double>(static_cast<float>(m.frequencies[k])), m.frequencies[k]);
        below += m.frequencies[k] <= 5.0 ? 1 : 0;
    }
    EXPECT_EQ(below, 438u);
    for (double d : m.dipoles) ASSERT_EQ(static_cast<double>(static_cast<float>(d)), d);
    EXPECT_EQ(m.dipoles[0], 0.09459546953439713);
    EXPECT_EQ(m.dipoles[1], -0.012353352271020412);
    EXPECT_EQ(m.dipoles[2], -0.07084780186414719);
    EXPECT_EQ(m.thermal_draws[0], -1.509914658698355);
    EXPECT_EQ(m.thermal_draws[1], -0.15102169742209118);
    // The norm is the sum of the squared components, without a square root, which is why the signs
    // of the second and third components do not appear here.
    EXPECT_DOUBLE_EQ(m.dipole_norms[0], 0.09459546953439713 * 0.09459546953439713 +
                                            0.012353352271020412 * 0.012353352271020412 +
                                            0.07084780186414719 * 0.07084780186414719);
}

TEST(UbiquitinModel, StatisticsAreThoseOfTheModel) {
    const ubiquitin::Model& m = ubiquitin::model();
    // Coordinates are interleaved by axis, so k % 3 selects the axis. The 228 values are 76 points
    // of three, and dividing each term by 76 makes the sums the mean position directly.
    std::array<double, 3> centroid{};
    for (std::size_t k = 0; k < 228; ++k) {
        ASSERT_GE(m.coordinates[k], 0.2f);
        ASSERT_LE(m.coordinates[k], 4.4f);
        centroid[k % 3] += m.coordinates[k] / 76.0;
    }
    EXPECT_NEAR(centroid[0], 3.04, 0.01);
    EXPECT_NEAR(centroid[1], 2.90, 0.01);
    EXPECT_NEAR(centroid[2], 1.54, 0.01);
    for (std::size_t mode = 0; mode < 3687; ++mode) {
        double norm = 0.0;
        // The shape of a mode is a run of 228 floats starting at 228 * mode. The sum of their
        // squares must be about the same for each mode, otherwise some modes would be louder
        // through the table's scaling alone.
        for (std::size_t i = 0; i < 228; ++i) {
            const float e = m.shapes[228 * mode + i];
            ASSERT_LE(std::abs(e), 0.14f);
            norm += static_cast<double>(e) * e;
        }
        ASSERT_NEAR(norm, 0.009, 0.0005) << mode;
    }
    double mean = 0.0, square = 0.0;
    for (double d : m.thermal_draws) {
        mean += d;
        square += d * d;
    }
    // There are 7374 draws, two for each of the 3687 modes. The deviation is the root of the mean
    // square less the squared mean. The table is fixed, so these tolerances cannot fail by chance.
    mean /= 7374.0;
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_NEAR(std::sqrt(square / 7374.0 - mean * mean), 1.0, 0.05);
}

TEST(UbiquitinModes, DefaultsAtMiddleCFillTheMappedRange) {
    const ModeParams p = ModeParams::from_patch(with({}));
    const ubiquitin::ModeSet set = ubiquitin::config(p, 60, rate);
    ASSERT_EQ(set.modes.size(), 256u);
    for (std::size_t k = 0; k < set.modes.size(); ++k) {
        // The slack of 1e-9 allows for rounding when a mode lands exactly on the floor or the
        // ceiling.
        EXPECT_GE(set.modes[k].frequency, 40.0 - 1e-9);
        EXPECT_LE(set.modes[k].frequency, 14000.0 + 1e-9);
        if (k > 0) {
            // A strictly rising index shows two things at once: the modes are in order and none
            // was picked twice.
            EXPECT_GT(set.modes[k].index, set.modes[k - 1].index);
        }
    }
    EXPECT_GT(set.coverage, 0.0);
    EXPECT_LE(set.coverage, 1.0);
    const View v = ubiquitin::ubiquitin_preview(with({}));
    char expected[64];
    // The preview has to report the coverage of the default set of note 60, to one decimal. The
    // bytes C2 B7 are the middle dot in UTF-8. With a coverage of at most 1 the text takes at most
    // 40 bytes and a terminator, well within the buffer.
    std::snprintf(expected, sizeof expected, "1UBQ \xC2\xB7 256 modes \xC2\xB7 %.1f%% dipole power",
                  set.coverage * 100.0);
    EXPECT_EQ(v.text, expected);
    EXPECT_EQ(v.primary.size(), 464u);
    EXPECT_EQ(v.segments.size(), 256u);
}

TEST(UbiquitinModes, BandsMappingsAndNotes) {
    // With row 1 on, the set is limited to the modes up to 5.0, so the top of the band is the
    // frequency at index 437 and no higher index may appear.
    const ModeParams below = ModeParams::from_patch(with({{1, 1.0}, {0, 0.0}}));
    const ubiquitin::ModeSet b = ubiquitin::config(below, 60, rate);
    EXPECT_EQ(b.low_thz, 0.11582029610872269);
    EXPECT_EQ(b.high_thz, 4.994844436645508);
    EXPECT_EQ(b.modes.size(), 64u);
    for (const auto& m : b.modes) EXPECT_LE(m.index, 437u);

    // Note 72 doubles each frequency of the modes both sets keep.
    const ModeParams full = ModeParams::from_patch(with({{0, 3.0}}));
    const auto at60 = ubiquitin::config(full, 60, rate);
    const auto at72 = ubiquitin::config(full, 72, rate);
    ASSERT_FALSE(at72.modes.empty());
    // At note 72 the ceiling of 14000 would double to 28000, past the limit of 0.49 * 48000 =
    // 23520, so the highest modes drop out and the two sets need not hold the same modes. The
    // doubling is therefore compared by index, for modes found in both.
    for (const auto& m : at72.modes) {
        EXPECT_LT(m.frequency, 0.49 * rate);
        for (const auto& n : at60.modes) {
            if (n.index == m.index) {
                EXPECT_NEAR(m.frequency, 2.0 * n.frequency, 1e-9 * m.frequency);
            }
        }
    }
    // Linear mapping puts the band ends on the floor and the ceiling.
    ModeParams lin = ModeParams::from_patch(with({{2, 1.0}, {0, 3.0}, {1, 1.0}}));
    for (const auto& m : ubiquitin::config(lin, 60, rate).modes) {
        // The frequency's position within the band is scaled by 14000 - 40 = 13960 and added to
        // the floor. The lowest mode thus lands on 40, the highest on 14000, and one halfway
        // between them on 7020.
        const double expected =
            40.0 + (ubiquitin::model().frequencies[m.index] - 0.11582029610872269) /
                       (4.994844436645508 - 0.11582029610872269) * 13960.0;
        EXPECT_NEAR(m.frequency, expected, 1e-9);
    }
    // Every mode at 0.49 of the rate or above: nothing sounds.
    const ModeParams high = ModeParams::from_patch(with({{3, 18000.0}, {4, 22000.0}}));
    EXPECT_TRUE(ubiquitin::config(high, 127, rate).modes.empty());
    EXPECT_EQ(ubiquitin::config(high, 127, rate).coverage, 0.0);
}

TEST(UbiquitinModes, ThermalDrawsAreFixed) {
    const ModeParams p = ModeParams::from_patch(with({{5, 1.0}}));
    const auto a = ubiquitin::config(p, 60, rate);
    const auto b = ubiquitin::config(p, 60, rate);
    ASSERT_EQ(a.modes.size(), b.modes.size());
    // A new random draw per call would make these amplitudes differ and the sound of a note change
    // whenever its set is computed again.
    for (std::size_t k = 0; k < a.modes.size(); ++k) EXPECT_EQ(a.modes[k].x_amp, b.modes[k].x_amp);
}

TEST(UbiquitinVoices, RetriggerAndStealingGoToTails) {
    Instrument x(rate);
    const Patch p = with({});
    // Striking a held note does not add a second voice. The old one moves to the tails, marked as
    // released and with a fade of 0.018, while the new one takes its place among the voices.
    x.action(EngineAction::note_on(60, 1.0), p);
    x.action(EngineAction::note_on(60, 1.0), p);
    ASSERT_EQ(x.voices().size(), 1u);
    ASSERT_EQ(x.tails().size(), 1u);
    EXPECT_EQ(x.tails()[0].fade, 0.018);
    EXPECT_TRUE(x.tails()[0].released);

    // With 62, 64 and 65 added to the held 60, all four voices are in use, so the next new note
    // has to steal one.
    for (std::uint8_t n : {62, 64, 65}) x.action(EngineAction::note_on(n, 1.0), p);
    ASSERT_EQ(x.voices().size(), 4u);
    x.action(EngineAction::note_on(67, 1.0), p); // the oldest, 60, is stolen
    ASSERT_EQ(x.voices().size(), 4u);
    EXPECT_EQ(x.voices()[0].note, 62);
    ASSERT_EQ(x.tails().size(), 2u);
    // These three steal 62, 64 and 65, which would bring the tails to 60, 60, 62, 64, 65. There is
    // room for four, so the older 60 goes and the front is the second one, the voice stolen by 67.
    for (std::uint8_t n : {69, 71, 72}) x.action(EngineAction::note_on(n, 1.0), p);
    ASSERT_EQ(x.tails().size(), 4u);
    EXPECT_EQ(x.tails().front().note, 60); // the first tail is dropped only at the fifth
    // This steals 67 and pushes out the remaining 60, leaving the tails 62, 64, 65, 67.
    x.action(EngineAction::note_on(74, 1.0), p);
    ASSERT_EQ(x.tails().size(), 4u);
    EXPECT_EQ(x.tails().back().note, 67);
}

TEST(UbiquitinVoices, ResetRestartsHeldVoicesAndSilencesTails) {
    Instrument x(rate);
    const Patch p = with({});
    x.action(EngineAction::note_on(60, 1.0), p);
    x.action(EngineAction::note_on(60, 1.0), p);
    // 2400 frames are 50 ms, long enough for the gain to rise above 0.9, so that the zero after
    // the reset is a real change. The retriggered note left a tail as well, which the reset must
    // drop while the held voice stays and starts again from silence.
    play(x, 2400);
    EXPECT_GT(x.voices()[0].gain, 0.9);
    x.action(EngineAction::simple(op::reset), p);
    EXPECT_EQ(x.voices()[0].gain, 0.0);
    EXPECT_TRUE(x.tails().empty());
}

TEST(UbiquitinMorph, ModeChangesMorphWithOnePendingChange) {
    Instrument x(rate);
    x.configure(with({}));
    x.action(EngineAction::note_on(60, 1.0), with({}));
    // Playing first moves the voice's time off zero. At time zero every phase would be zero and
    // the check of the arriving phases below would show nothing.
    play(x, 512);
    x.configure(with({{0, 3.0}})); // 512 modes
    // The reference stays good through the test because no later action adds or removes a voice.
    const ubiquitin::Voice& v = x.voices()[0];
    EXPECT_EQ(v.morph, 0.0);
    EXPECT_GE(v.oscillators.size(), 512u);
    std::size_t arriving = 0;
    for (const auto& o : v.oscillators) {
        // A mode that was not in the old set fades in from four zero amplitudes, which is how the
        // arriving ones are told apart. The set of 512 contains the earlier 256, so 256 remain to
        // arrive.
        if (o.amp_from != std::array<float, 4>{}) continue;
        ++arriving; // starts at the phase it would have had since the note on
        const double phase = 2.0 * 3.141592653589793 * o.freq_to * v.time;
        EXPECT_NEAR(o.re, std::cos(phase), 1e-9);
        EXPECT_NEAR(o.im, std::sin(phase), 1e-9);
    }
    EXPECT_EQ(arriving, 256u);
    // A running morph is not interrupted. A change made meanwhile goes into the single pending
    // slot, and a later one overwrites it, so the set of 64 is never played.
    x.configure(with({{0, 0.0}})); // 64, while the morph runs
    x.configure(with({{0, 1.0}})); // 128 replaces it
    ASSERT_TRUE(v.pending.has_value());
    EXPECT_EQ(v.pending->modes, 128u);
    // Four blocks of 256 are about 21.3 ms, enough to end the first morph and start the pending
    // one. The voice's set is already the new one of 128 at that point, although its oscillators
    // still include those fading out.
    play(x, 1024); // > 20 ms: the second morph has started
    EXPECT_FALSE(v.pending.has_value());
    EXPECT_EQ(v.set.modes.size(), 128u);
    play(x, 1024);
    EXPECT_EQ(v.morph, 0.02);
    // The oscillators of modes that left are dropped when the morph ends, which brings the count
    // down from both sets together to the 128 of the new one.
    EXPECT_EQ(v.oscillators.size(), 128u);

    // Level and release alone leave the voice alone.
    x.configure(with({{0, 1.0}, {7, 0.2}, {8, 2.0}}));
    // Neither row affects which modes sound or how they are tuned, so no morph may begin. Moving
    // the level would otherwise restart the oscillators' fades for nothing.
    EXPECT_EQ(v.morph, 0.02);
    EXPECT_FALSE(v.pending.has_value());
    EXPECT_EQ(x.params().level, 0.2);
}

TEST(UbiquitinOutput, QuantiserGivesTwentyFourBitSteps) {
    struct Case {
        double in, out;
    };
    const double lsb = 1.0 / 8388608.0;
    // Non-finite input becomes silence, even infinity, and is not clipped to full scale. The range
    // is uneven: -1 is reachable, but the top is one step below 1. Halves go to the even step, so
    // 0.5 steps give 0, 1.5 give 2 and -2.5 give -2.
    for (const Case c :
         {Case{std::nan(""), 0.0}, Case{INFINITY, 0.0}, Case{2.0, 1.0 - lsb}, Case{1.0, 1.0 - lsb},
          Case{-1.0, -1.0}, Case{-7.0, -1.0}, Case{0.5 * lsb, 0.0}, Case{1.5 * lsb, 2.0 * lsb},
          Case{-2.5 * lsb, -2.0 * lsb}}) {
        EXPECT_EQ(ubiquitin::quantise(c.in), c.out) << c.in;
    }
}

// The quantiser rounds inline: it gives the bits of rounding half to even
// through the library, zeros keeping their sign, at ties on either side of
// an even and an odd step, next to ties, at the ends of the range and near
// them.
TEST(UbiquitinOutput, QuantiserRoundsAsTheLibraryHalfToEven) {
    const auto reference = [](double x) {
        if (!std::isfinite(x)) return 0.0;
        if (x <= -1.0) return -1.0;
        if (x >= 1.0) return 0.99999988079071044921875;
        // The upper clamp matters for input just under 1: at 1 - 0.25 steps the scaled value
        // 8388607.75 rounds to 8388608, one more than the highest code. The lower bound is a code
        // of its own and needs no such correction.
        const double code = quillory::numeric::clamp(
            quillory::numeric::round_half_even(x * 8388608.0), -8388608.0, 8388607.0);
        return code / 8388608.0;
    };
    const double lsb = 1.0 / 8388608.0;
    std::vector<double> inputs = {0.0,
                                  -0.0,
                                  0.3 * lsb,
                                  -0.3 * lsb,
                                  0.5 * lsb,
                                  -0.5 * lsb,
                                  0.7 * lsb,
                                  -0.7 * lsb,
                                  1.5 * lsb,
                                  -1.5 * lsb,
                                  2.5 * lsb,
                                  -2.5 * lsb,
                                  1e-300,
                                  -1e-300,
                                  4.9e-324,
                                  -4.9e-324,
                                  1.0 - lsb,
                                  1.0 - 0.5 * lsb,
                                  1.0 - 0.25 * lsb,
                                  -1.0 + 0.5 * lsb,
                                  -1.0 + 0.25 * lsb,
                                  -1.0 + lsb,
                                  0.1,
                                  -0.1,
                                  0.999,
                                  -0.999};
    for (const double step : {3.0, 4.0, 1001.0, 8388606.0}) {
        // Around an odd step the half goes up and around an even one down: 3.5 becomes 4 and 4.5
        // also becomes 4. The nextafter values lie one double closer to zero than the tie, so 3.5
        // steps nudged this way must give 3. Scaling by a power of two is exact and keeps the ties
        // true ties.
        for (const double off : {0.5, -0.5, 0.49999999, 0.50000001}) {
            inputs.push_back((step + off) * lsb);
            inputs.push_back(-(step + off) * lsb);
            inputs.push_back(std::nextafter((step + off) * lsb, 0.0));
            inputs.push_back(std::nextafter(-(step + off) * lsb, 0.0));
        }
    }
    for (const double x : inputs) {
        // Comparing bits tells -0.0 from 0.0, which a comparison of values would treat as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ubiquitin::quantise(x)),
                  std::bit_cast<std::uint64_t>(reference(x)))
            << x;
    }
}

TEST(UbiquitinOutput, PhasorMagnitudeIsTheLibraryHypot) {
    // Phasors a few steps off the unit circle at every angle, lengths of
    // all sizes, and the edges where the inline path hands over.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    // A xorshift generator with a fixed start, so each run tests the same points. The state must
    // not be zero, or it would stay zero. The upper 53 bits times 2^-53 give an exact double from
    // 0 up to but not including 1.
    auto uniform = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (int i = 0; i < 400000; ++i) {
        const double a = 2.0 * std::numbers::pi * uniform();
        // Even rounds stay within 1e-13 of length 1, where a running phasor lives; odd ones spread
        // the length evenly in its exponent, from 2^-40 to 2^40.
        const double m =
            i % 2 == 0 ? 1.0 + 1e-13 * (2.0 * uniform() - 1.0) : std::exp2(80.0 * uniform() - 40.0);
        const double x = m * std::cos(a), y = m * std::sin(a);
        ASSERT_EQ(ubiquitin::magnitude(x, y), std::hypot(x, y)) << x << " " << y;
    }
    const double edges[][2] = {{1.0, 0.0},      {0.0, -1.0},         {1.0, 0x1p-54},
                               {1.0, 0x1p-53},  {0x1p500, 1.0},      {0x1p501, 3.0},
                               {1.0, 0x1p-500}, {1e-310, 2e-310},    {0.0, 0.0},
                               {INFINITY, 1.0}, {std::nan(""), 1.0}, {-3.0, 4.0}};
    for (const auto& e : edges) {
        const double want = std::hypot(e[0], e[1]);
        const double got = ubiquitin::magnitude(e[0], e[1]);
        // Not-a-number is unequal even to itself, so that result needs its own test beside the
        // comparison.
        EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << e[0] << " " << e[1];
    }
}

TEST(UbiquitinOutput, PhasorsAreNormalisedAsOneAtATime) {
    // Groups of four with every lane inside the inline range, and groups
    // where one lane is not (tiny, zero, huge, not finite).
    std::vector<ubiquitin::ModeOsc> oscillators(203);
    const double odd[] = {1e-200, 0.0, 1e300, std::nan(""), INFINITY, 1e-320};
    for (std::size_t j = 0; j < oscillators.size(); ++j) {
        const double a = 0.731 * static_cast<double>(j);
        const double m = 1.0 + 1e-14 * static_cast<double>(j % 17) - 8e-14;
        oscillators[j].re = m * std::cos(a);
        // The odd values sit at 5, 34, 63, 92, 121, 150 and 179. That uses all six of them, the
        // first one twice, and puts one in each of the four lanes at some point, since these
        // positions modulo 4 are 1, 2, 3, 0, 1, 2, 3.
        oscillators[j].im = j % 29 == 5 ? odd[(j / 29) % 6] : m * std::sin(a);
    }
    for (bool wide : {false, true}) {
        if (wide && !quillory::numeric::avx2_available()) continue;
        std::vector<ubiquitin::ModeOsc> got = oscillators;
        // The call works in place, so it gets a copy and the untouched originals serve for the
        // expected values.
        ubiquitin::normalise_phasors(got, wide);
        for (std::size_t j = 0; j < got.size(); ++j) {
            const ubiquitin::ModeOsc& o = oscillators[j];
            // The lower bound keeps a zero length from dividing by zero. The argument order
            // counts: std::max returns its first argument when the comparison is false, so a
            // length that is not a number passes through and both parts become not-a-number. An
            // infinite part gives 0 for the finite one and not-a-number for itself.
            const double mag = std::max(std::hypot(o.re, o.im), 1e-30);
            const double re = o.re / mag, im = o.im / mag;
            EXPECT_TRUE(got[j].re == re || (std::isnan(re) && std::isnan(got[j].re))) << j;
            EXPECT_TRUE(got[j].im == im || (std::isnan(im) && std::isnan(got[j].im))) << j;
        }
    }
}

TEST(UbiquitinOutput, FourFullVoicesAreHalved) {
    const std::uint8_t notes[] = {48, 55, 60, 64};
    Instrument together(rate);
    std::vector<double> sum(512, 0.0);
    for (std::uint8_t n : notes) {
        together.action(EngineAction::note_on(n, 1.0), with({}));
        Instrument alone(rate);
        alone.action(EngineAction::note_on(n, 1.0), with({}));
        // The first 9600 frames, 200 ms, are skipped so that the voices are past their onset; the
        // comparison uses the 512 after them.
        const auto out = play(alone, 9600 + 512);
        for (std::size_t k = 0; k < 512; ++k) sum[k] += out[9600 + k].left;
    }
    const auto out = play(together, 9600 + 512);
    double largest = 0.0;
    for (std::size_t k = 0; k < 512; ++k) {
        // Each lone voice was rounded by up to half a step. Four of them make two steps, halved to
        // one, and the joint output adds its own half step, so a match stays within 1.5 steps and
        // the bound of 4 leaves some room.
        EXPECT_NEAR(out[9600 + k].left, sum[k] / 2.0, 4.0 / 8388608.0) << k;
        largest = std::max(largest, std::abs(sum[k]));
    }
    // Silence would satisfy the comparison above, so the sum must reach a real level.
    EXPECT_GT(largest, 0.01);
    for (const Frame& f : out) {
        ASSERT_GE(f.left, -1.0f);
        ASSERT_LE(f.left, 1.0f - 1.0f / 8388608.0f);
        // A float has 24 significant bits, so multiplying by 2^23 is exact here and a whole number
        // shows that the frame lies on a 24-bit step.
        ASSERT_EQ(std::floor(f.left * 8388608.0f), f.left * 8388608.0f);
    }
}

TEST(UbiquitinOutput, AnyPatchValuesStayFiniteThroughTheRack) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double b : bad) {
        for (std::size_t k = 0; k < 9; ++k) {
            Rack rack(rate);
            Patch p = with({{0, 0.0}});
            // The value is written straight into the patch, one row at a time, and each
            // combination gets a new rack, so a fault in one cannot carry over into the next. The
            // rack must also not have stopped, which finite frames alone would not reveal.
            p.values[k] = b;
            rack.configure(Engine::Ubiquitin, p, true);
            rack.action(EngineAction::note_on(60, 1.0));
            const auto out = testing::render(rack, 512);
            ASSERT_TRUE(testing::all_finite(out)) << k << " " << b;
            EXPECT_FALSE(rack.view().stopped) << k << " " << b;
        }
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// Compares two sets exactly, without tolerance. The size is asserted because the loop indexes both
// sets by the length of the first; a mismatch leaves this helper, while the calling test carries
// on.
void expect_same_set(const ubiquitin::ModeSet& a, const ubiquitin::ModeSet& b) {
    EXPECT_EQ(a.low_thz, b.low_thz);
    EXPECT_EQ(a.high_thz, b.high_thz);
    EXPECT_EQ(a.coverage, b.coverage);
    ASSERT_EQ(a.modes.size(), b.modes.size());
    for (std::size_t k = 0; k < a.modes.size(); ++k) {
        EXPECT_EQ(a.modes[k].index, b.modes[k].index) << k;
        EXPECT_EQ(a.modes[k].frequency, b.modes[k].frequency) << k;
        EXPECT_EQ(a.modes[k].x_amp, b.modes[k].x_amp) << k;
        EXPECT_EQ(a.modes[k].y_amp, b.modes[k].y_amp) << k;
        EXPECT_EQ(a.modes[k].excitation, b.modes[k].excitation) << k;
        EXPECT_EQ(a.modes[k].amplitude, b.modes[k].amplitude) << k;
    }
}

// A set written into a set that held another is the set made anew; the
// strongest modes are kept, ascending by molecular frequency.
TEST(UbiquitinModes, ASetWrittenInPlaceIsTheFreshSet) {
    const ubiquitin::Model& mdl = ubiquitin::model();
    ubiquitin::ModeSet reused;
    reused.modes.reserve(ubiquitin::most_modes);
    std::uint32_t x = 99;
    const auto draw = [&x] {
        // The multiplication wraps modulo 2^32 by the rules of unsigned arithmetic. The upper 24
        // bits scaled by 2^-24 give a value below 1, so the casts below stay in range: shifts of 0
        // to 3, axes 0 to 2 and notes 0 to 127.
        x = x * 1664525u + 1013904223u;
        return static_cast<double>(x >> 8) * 0x1p-24;
    };
    for (int n = 0; n < 40; ++n) {
        ModeParams p;
        p.modes = 64u << static_cast<unsigned>(4.0 * draw());
        p.floor = 10.0 + 2000.0 * draw();
        // Adding at least 1 keeps the ceiling above the floor for every draw.
        p.ceiling = p.floor + 1.0 + 20000.0 * draw();
        p.axis = static_cast<std::uint64_t>(3.0 * draw());
        p.band = draw() < 0.3;
        p.linear = draw() < 0.3;
        p.thermal = draw() < 0.3;
        const auto note = static_cast<std::uint8_t>(128.0 * draw());
        // The target still holds the set of the previous round, often longer or shorter, so an
        // entry or total left over from it would show against the fresh set.
        ubiquitin::config(p, note, rate, reused);
        const ubiquitin::ModeSet fresh = ubiquitin::config(p, note, rate);
        expect_same_set(reused, fresh);
        // The count can fall short of the request, since high notes push modes over the frequency
        // limit.
        EXPECT_LE(reused.modes.size(), p.modes);
        for (std::size_t k = 1; k < reused.modes.size(); ++k) {
            EXPECT_LE(mdl.frequencies[reused.modes[k - 1].index],
                      mdl.frequencies[reused.modes[k].index]);
        }
    }
}

// A smaller set keeps the strongest modes of a larger one: each set of 64,
// 128 and 256 modes lies inside the next larger, full, and no mode it
// leaves out of the larger is stronger than one it keeps (the amplitudes
// compared within the larger set).
TEST(UbiquitinModes, ASmallerSetKeepsTheStrongestOfALargerOne) {
    struct Case {
        double rate;
        std::uint8_t note;
        double floor, ceiling;
        bool band, linear, thermal;
    };
    const Case cases[] = {{48000.0, 60, 40.0, 14000.0, false, false, false},
                          {44100.0, 30, 10.0, 22000.0, false, false, false},
                          {96000.0, 84, 200.0, 9000.0, false, true, false},
                          {48000.0, 72, 25.0, 18000.0, false, false, true}};
    for (const Case& c : cases) {
        ModeParams p;
        p.floor = c.floor;
        p.ceiling = c.ceiling;
        p.band = c.band;
        p.linear = c.linear;
        p.thermal = c.thermal;
        for (const std::uint64_t modes : {64u, 128u, 256u}) {
            p.modes = 2 * modes;
            const ubiquitin::ModeSet larger = ubiquitin::config(p, c.note, c.rate);
            p.modes = modes;
            const ubiquitin::ModeSet smaller = ubiquitin::config(p, c.note, c.rate);
            // Both sets must be full. If the larger one had fewer modes than asked for, the
            // smaller could equal it and there would be nothing left out to compare.
            ASSERT_EQ(larger.modes.size(), 2 * modes) << c.rate << " Hz, note " << +c.note;
            ASSERT_EQ(smaller.modes.size(), modes) << c.rate << " Hz, note " << +c.note;
            // The starting values are neutral for a minimum and a maximum, so the first mode of
            // either kind replaces them. Equal amplitudes on both sides of the cut are allowed by
            // the comparison below.
            float weakest_kept = std::numeric_limits<float>::infinity();
            float strongest_left = 0.0f;
            std::size_t kept = 0;
            for (const ubiquitin::Mode& m : larger.modes) {
                const bool in_smaller =
                    std::any_of(smaller.modes.begin(), smaller.modes.end(),
                                [&](const ubiquitin::Mode& s) { return s.index == m.index; });
                kept += in_smaller ? 1 : 0;
                if (in_smaller) {
                    weakest_kept = std::min(weakest_kept, m.amplitude);
                } else {
                    strongest_left = std::max(strongest_left, m.amplitude);
                }
            }
            EXPECT_EQ(kept, modes) << c.rate << " Hz, note " << +c.note << ", " << modes;
            EXPECT_GE(weakest_kept, strongest_left)
                << c.rate << " Hz, note " << +c.note << ", " << modes;
        }
    }
}

// A thread keeps work of the sets it made before; a set that differs from
// the previous one in any single value is still the set a new thread makes.
TEST(UbiquitinModes, WorkKeptFromEarlierSetsGivesTheSetsOfANewThread) {
    // Each entry begins again from the defaults with 128 modes, so a step in the sequence also
    // undoes the change before it: going from a floor of 90 to a ceiling of 3000 puts the floor
    // back too.
    const auto changed = [](auto change) {
        ModeParams p;
        p.modes = 128;
        change(p);
        return p;
    };
    const std::pair<ModeParams, std::uint8_t> sequence[] = {
        {changed([](ModeParams&) {}), 60},
        {changed([](ModeParams&) {}), 36},
        {changed([](ModeParams& p) { p.floor = 90.0; }), 36},
        {changed([](ModeParams& p) { p.ceiling = 3000.0; }), 36},
        {changed([](ModeParams& p) { p.linear = true; }), 36},
        {changed([](ModeParams& p) { p.band = true; }), 36},
        {changed([](ModeParams& p) { p.axis = 2; }), 36},
        {changed([](ModeParams& p) { p.thermal = true; }), 36},
        {changed([](ModeParams& p) { p.thermal = true, p.axis = 1; }), 36},
        {changed([](ModeParams& p) { p.modes = 512; }), 100},
        {changed([](ModeParams&) {}), 127},
    };
    ubiquitin::ModeSet kept;
    for (const auto& [params, note] : sequence) {
        ubiquitin::config(params, note, rate, kept);
        ubiquitin::ModeSet fresh;
        // A new thread starts without per-thread work from earlier sets, which makes its result
        // the reference. It is joined at once, so the set is complete before it is read and the
        // captured references outlive the thread.
        std::thread([&, &params = params, note = note] {
            fresh = ubiquitin::config(params, note, rate);
        }).join();
        expect_same_set(kept, fresh);
    }
}

// Changes at every block: a voice computes only the newest set when its
// morph ends, and once the changes stop it settles on the set of the final
// values; the view's set of note 60 follows too.
// How many of a voice's oscillators hold a step or glide other than the
// library's cosine and sine of its angle (no glide without a change of
// frequency); `glides` counts those with one.
std::size_t steps_off(const ubiquitin::Voice& v, double r, std::size_t& glides) {
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    std::size_t off = 0;
    glides = 0;
    for (const ubiquitin::ModeOsc& o : v.oscillators) {
        const double w = 2.0 * std::numbers::pi * o.freq_to / r;
        const double df = o.freq_to - o.freq_from;
        // The frequency moves by df over r * morph_time frames, so the angle per frame grows by
        // this much at each frame. With 0.02 s at 48000 that is 960 frames: a move of 96 Hz adds
        // 0.1 Hz per frame, or about 1.3e-5 radians to the step.
        const double glide = 2.0 * std::numbers::pi * df / (r * r * ubiquitin::morph_time);
        glides += df != 0.0 ? 1 : 0;
        // Without a change of frequency the glide must be exactly the turn by zero, 1 and 0, which
        // leaves the step unchanged when multiplied in.
        const bool same = bits(o.cos_step) == bits(std::cos(w)) &&
                          bits(o.sin_step) == bits(std::sin(w)) &&
                          bits(o.glide_cos) == bits(df != 0.0 ? std::cos(glide) : 1.0) &&
                          bits(o.glide_sin) == bits(df != 0.0 ? std::sin(glide) : 0.0);
        off += same ? 0 : 1;
    }
    return off;
}

// Every oscillator's step and glide, as a note starts and as a morph
// starts (the mode count, floor and ceiling moved), are the library's
// cosine and sine of their angles, at several rates and notes.
TEST(UbiquitinMorph, StepsAndGlidesAreTheLibraryCosinesAndSines) {
    struct Case {
        double rate;
        std::uint8_t note;
        double modes, floor, ceiling;
    };
    const Case cases[] = {{44100.0, 40, 3.0, 30.0, 9000.0},
                          {48000.0, 57, 1.0, 200.0, 16000.0},
                          {96000.0, 90, 2.0, 15.0, 21000.0},
                          {48000.0, 100, 0.0, 60.0, 2000.0}};
    for (const Case& c : cases) {
        ubiquitin::Voice v(ModeParams::from_patch(with({})), c.note, 0.8, c.rate);
        std::size_t glides = 0;
        ASSERT_FALSE(v.oscillators.empty()) << c.rate;
        EXPECT_EQ(steps_off(v, c.rate, glides), 0u) << c.rate << " Hz, note " << +c.note;
        v.configure(ModeParams::from_patch(with({{0, c.modes}, {3, c.floor}, {4, c.ceiling}})),
                    c.rate);
        // Without a morph there would be no glide and the checks after this would pass on nothing.
        // The count of glides further down guards the same point, as moving the floor and ceiling
        // retunes the modes.
        ASSERT_LT(v.morph, ubiquitin::morph_time) << c.rate; // a morph began
        EXPECT_EQ(steps_off(v, c.rate, glides), 0u) << c.rate << " Hz, note " << +c.note;
        EXPECT_GT(glides, 0u) << c.rate << " Hz, note " << +c.note;
    }
}

TEST(UbiquitinMorph, ChangesAtEveryBlockSettleOnTheFinalSet) {
    Instrument x(rate);
    x.action(EngineAction::note_on(57, 0.8), with({}));
    std::vector<Frame> out(64);
    Patch p = with({});
    // A block is 64 frames and a morph 960, or 15 blocks, so most changes arrive while one is
    // running and replace the pending one. The last round, 99, leaves 512 modes and a floor of
    // 733.
    for (std::size_t b = 0; b < 100; ++b) {
        p.values[0] = static_cast<double>(b % 4);
        p.values[3] = 40.0 + 7.0 * static_cast<double>(b);
        x.configure(p);
        x.render(out);
    }
    // 4096 frames are about 85 ms, enough for the running morph and the pending one after it, 20
    // ms each.
    play(x, 4096);
    const ubiquitin::Voice& v = x.voices()[0];
    EXPECT_FALSE(v.pending.has_value());
    EXPECT_EQ(v.morph, 0.02);
    const ModeParams final_params = ModeParams::from_patch(p);
    expect_same_set(v.set, ubiquitin::config(final_params, 57, rate));
    expect_same_set(x.default_set(), ubiquitin::config(final_params, 60, rate));
    // These are the frames of the last block rendered while the patch was still moving, not those
    // of the settling time.
    for (const Frame& f : out) {
        EXPECT_TRUE(std::isfinite(f.left));
        EXPECT_TRUE(std::isfinite(f.right));
    }
}

// A morph works each frame's turn out from the previous one; against the
// cosine and sine of every frame's angle the output stays within one
// quantiser step (-138 dBFS) and the phasors kept between blocks have the
// same bits. Moving only "Active modes" glides no frequency: the same bits.
// AVX2 registers and the plain build's give the same bits.
TEST(UbiquitinMorph, RecurrentTurnsFollowTheExactTurns) {
    struct Case {
        double rate;
        bool pitch_moves;
        std::vector<std::size_t> lengths;
        std::size_t blocks = 120;
    };
    // The turns run on across blocks through a whole glide: short blocks, and
    // rates whose glides hold several exact turns, some inside a block.
    const Case cases[] = {
        {48000.0, true, {64}},
        {44100.0, true, {1, 300, 37, 64, 2048, 129}},
        {96000.0, true, {256, 7, 1000}},
        {48000.0, false, {64, 300, 5}},
        {48000.0, true, {16}, 240},
        {192000.0, true, {64, 1, 200, 31}, 160},
        {22050.0, true, {32, 33, 8}, 160},
        // A graph node's blocks: the first frame on its own, then the rest.
        {48000.0, true, {1, 63}, 240},
    };
    for (const Case& c : cases) {
        // The first instrument keeps its defaults. The second computes exact turns and the third
        // recurrent ones, both without wide vectors, so comparing with the second tests the
        // recurrence and with the third the vector width.
        Instrument recurrent(c.rate), exact(c.rate), plain(c.rate);
        exact.set_morph_turns(ubiquitin::MorphTurns::exact);
        exact.use_wide_vectors(false);
        plain.use_wide_vectors(false);
        Patch p = with({});
        for (Instrument* x : {&recurrent, &exact, &plain}) {
            for (std::uint8_t note : {48, 60, 67}) x->action(EngineAction::note_on(note, 0.9), p);
        }
        std::size_t differing = 0;
        for (std::size_t b = 0; b < c.blocks; ++b) {
            // The mode count changes at every third block while floor and ceiling move at each
            // one. The floor stays below 800 and the ceiling above 5000, so the range never turns
            // over.
            p.values[0] = static_cast<double>((b / 3) % 4);
            if (c.pitch_moves) {
                p.values[3] = 40.0 + 30.0 * std::sin(0.37 * static_cast<double>(b)) + 3.0 * b;
                p.values[4] = 9000.0 + 4000.0 * std::sin(0.11 * static_cast<double>(b));
            }
            std::vector<Frame> a(c.lengths[b % c.lengths.size()]), e(a.size()), q(a.size());
            for (auto [x, out] : {std::pair{&recurrent, &a}, {&exact, &e}, {&plain, &q}}) {
                x->configure(p);
                x->render(*out);
            }
            for (std::size_t k = 0; k < a.size(); ++k) {
                ASSERT_EQ(a[k].left, q[k].left) << "wide and plain vectors differ";
                ASSERT_EQ(a[k].right, q[k].right) << "wide and plain vectors differ";
                // The bound is one step of the 24-bit output: a tiny difference before rounding
                // can tip a value near a tie to the neighbouring step.
                EXPECT_LE(std::abs(a[k].left - e[k].left), 0x1.0p-23f) << c.rate << " " << b;
                EXPECT_LE(std::abs(a[k].right - e[k].right), 0x1.0p-23f) << c.rate << " " << b;
                differing += a[k].left != e[k].left || a[k].right != e[k].right ? 1 : 0;
            }
            // Voices and oscillators are paired by position below, so the counts are asserted
            // before indexing.
            ASSERT_EQ(recurrent.voices().size(), exact.voices().size());
            ASSERT_EQ(recurrent.voices().size(), plain.voices().size());
            for (std::size_t v = 0; v < recurrent.voices().size(); ++v) {
                const auto& ro = recurrent.voices()[v].oscillators;
                const auto& eo = exact.voices()[v].oscillators;
                // The wide block turns take their cosines and sines four at
                // a time: the plain build's phasors, bit for bit.
                const auto& po = plain.voices()[v].oscillators;
                ASSERT_EQ(ro.size(), eo.size());
                ASSERT_EQ(ro.size(), po.size());
                for (std::size_t j = 0; j < ro.size(); ++j) {
                    ASSERT_EQ(ro[j].re, eo[j].re) << c.rate << " " << b;
                    ASSERT_EQ(ro[j].im, eo[j].im) << c.rate << " " << b;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(ro[j].re),
                              std::bit_cast<std::uint64_t>(po[j].re))
                        << c.rate << " " << b;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(ro[j].im),
                              std::bit_cast<std::uint64_t>(po[j].im))
                        << c.rate << " " << b;
                }
            }
        }
        if (!c.pitch_moves) {
            EXPECT_EQ(differing, 0u);
        }
    }
}

TEST(UbiquitinMorph, EveryVectorWidthPlaysThePlainBuildsBits) {
    struct Case {
        double rate;
        std::vector<std::size_t> lengths;
    };
    // Sixteen notes over four voices (so steals, tails and releases), every
    // row moved at every block, mode counts whose groups of eight leave
    // groups of four and fewer; a graph node's blocks are one frame, then 63.
    const Case cases[] = {
        {44100.0, {64}},
        {48000.0, {1, 63}},
        {96000.0, {1, 300, 37, 128}},
        {44100.0, {1, 63}},
        {96000.0, {1, 63, 5, 1, 200}},
    };
    for (const Case& c : cases) {
        // The plain instrument uses no wide vectors, the second gives up just the widest, and the
        // third keeps its defaults.
        Instrument plain(c.rate), wide(c.rate), widest(c.rate);
        plain.use_wide_vectors(false);
        wide.use_widest_vectors(false);
        Patch p = with({});
        std::uint32_t random = 12345;
        const auto next = [&random] {
            // Drawn while the patch is filled, before the loop over the engines, so the three of
            // them get the same values.
            random = random * 1664525u + 1013904223u;
            return static_cast<double>(random >> 8) / 16777216.0;
        };
        std::size_t struck = 0;
        for (std::size_t b = 0; b < 360; ++b) {
            const double t = 0.013 * static_cast<double>(b);
            p.values[0] = static_cast<double>((b / 40) % 4);
            p.values[1] = static_cast<double>((b / 90) % 2);
            p.values[2] = static_cast<double>((b / 130) % 2);
            p.values[3] = 40.0 + 100.0 * (1.0 + std::sin(t)) + 50.0 * next();
            p.values[4] = 8000.0 + 6000.0 * std::sin(0.7 * t) + 1000.0 * next();
            p.values[5] = static_cast<double>((b / 70) % 2);
            p.values[6] = static_cast<double>((b / 55) % 3);
            p.values[7] = 0.3 + 0.5 * next();
            p.values[8] = 0.05 + 0.5 * next();
            const std::size_t n = c.lengths[b % c.lengths.size()];
            std::vector<Frame> q(n), w(n), x(n);
            for (auto [engine, out] : {std::pair{&plain, &q}, {&wide, &w}, {&widest, &x}}) {
                engine->configure(p);
                // A note is struck at every ninth block, from block 0 to block 135, which gives
                // notes 36 to 81 in steps of three. The counter advances after the loop over the
                // engines; advancing it inside would give each engine a different note.
                if (b % 9 == 0 && struck < 16) {
                    const auto note = static_cast<std::uint8_t>(36 + 3 * struck);
                    engine->action(EngineAction::note_on(note, 0.5 + 0.03 * struck), p);
                }
                // Releases the note before the newest. At block 30 four notes have been struck, 36
                // to 45, and the one released is 36 + 3 * 2 = 42.
                if (b % 13 == 4 && struck > 2) {
                    const auto note = static_cast<std::uint8_t>(36 + 3 * (struck - 2));
                    engine->action(EngineAction::note_off(note), p);
                }
                engine->render(*out);
            }
            if (b % 9 == 0 && struck < 16) ++struck;
            for (const std::vector<Frame>* other : {&w, &x}) {
                for (std::size_t k = 0; k < n; ++k) {
                    const Frame& f = (*other)[k];
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(q[k].left),
                              std::bit_cast<std::uint32_t>(f.left))
                        << c.rate << " " << b;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(q[k].right),
                              std::bit_cast<std::uint32_t>(f.right))
                        << c.rate << " " << b;
                }
            }
            ASSERT_EQ(plain.voices().size(), widest.voices().size());
            for (std::size_t v = 0; v < plain.voices().size(); ++v) {
                const auto& po = plain.voices()[v].oscillators;
                const auto& xo = widest.voices()[v].oscillators;
                ASSERT_EQ(po.size(), xo.size());
                for (std::size_t j = 0; j < po.size(); ++j) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(po[j].re),
                              std::bit_cast<std::uint64_t>(xo[j].re));
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(po[j].im),
                              std::bit_cast<std::uint64_t>(xo[j].im));
                }
            }
        }
        EXPECT_EQ(struck, 16u);
    }
}

TEST(UbiquitinMorph, EveryVectorWidthSumsAVoiceAsThePlainBuild) {
    // A voice's sums before the envelope and the 24-bit output, where the
    // order of every addition shows: one voice per width, each note's modes
    // changed at every block so it morphs all the time.
    struct Case {
        double rate;
        std::uint8_t note;
        std::vector<std::size_t> lengths;
        ubiquitin::MorphTurns turns = ubiquitin::MorphTurns::recurrent;
    };
    // With exact turns every morph frame's cosine and sine is worked out.
    const Case cases[] = {
        {44100.0, 40, {64}},
        {48000.0, 60, {1, 63}},
        {96000.0, 83, {1, 300, 37, 128}},
        {48000.0, 52, {1, 63}, ubiquitin::MorphTurns::exact},
        {96000.0, 71, {64, 5, 200}, ubiquitin::MorphTurns::exact},
    };
    for (const Case& c : cases) {
        std::vector<ubiquitin::Voice> voices;
        ModeParams params = ModeParams::from_patch(with({}));
        // Index 0 is the plain voice, 1 the wide and 2 the widest. They start from the same
        // parameters and see the same changes, so a difference can come from the arithmetic alone.
        for (int width = 0; width < 3; ++width) voices.emplace_back(params, c.note, 0.8, c.rate);
        const bool widest = quillory::numeric::avx512_available();
        const bool wide = quillory::numeric::avx2_available();
        for (std::size_t b = 0; b < 300; ++b) {
            const double t = 0.05 * static_cast<double>(b);
            params.modes = 64u << ((b / 20) % 4);
            params.floor = 40.0 + 100.0 * (1.0 + std::sin(t));
            params.ceiling = 9000.0 + 5000.0 * std::sin(0.3 * t);
            params.axis = (b / 30) % 3;
            const std::size_t n = c.lengths[b % c.lengths.size()];
            std::vector<double> out[3][2];
            for (int width = 0; width < 3; ++width) {
                ubiquitin::Voice& v = voices[static_cast<std::size_t>(width)];
                v.configure(params, c.rate);
                // The frame count reaches synthesise through the buffers alone, so they must have
                // their length before the call.
                out[width][0].assign(n, 0.0);
                out[width][1].assign(n, 0.0);
                v.synthesise(out[width][0], out[width][1], c.rate, c.turns, width > 0 && wide,
                             width > 1 && widest);
                // The voice is driven without an instrument, so the test keeps its morph clock
                // itself. The block's duration is added after synthesis; once the time is reached,
                // the old morph is ended first and the pending change taken after it. At 44100
                // with blocks of 64 that is after 14 blocks, about 20.3 ms.
                if (v.morph < ubiquitin::morph_time) {
                    v.morph += static_cast<double>(n) / c.rate;
                    if (v.morph >= ubiquitin::morph_time) {
                        v.end_morph();
                        v.take_pending(c.rate);
                    }
                }
            }
            for (int width = 1; width < 3; ++width) {
                for (std::size_t side = 0; side < 2; ++side) {
                    for (std::size_t k = 0; k < n; ++k) {
                        // The sums are doubles that have not been rounded to 24 bits, so even the
                        // last bit of a differently ordered addition shows up here.
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[0][side][k]),
                                  std::bit_cast<std::uint64_t>(out[width][side][k]))
                            << c.rate << " block " << b << " width " << width;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp
