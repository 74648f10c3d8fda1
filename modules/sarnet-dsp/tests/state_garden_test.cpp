/*
 * Checks a twelve-resonator instrument, first by its musical behaviour and then by bit-for-bit
 * comparison between its ways of computing. In the first half a patch sets targets, a coefficient
 * step moves the current values towards them, sampling advances the resonators, and the tests read
 * the public fields directly. In the second half an instrument switched to the plain build is the
 * reference for wide vectors, for gardens stepped in groups and for fused coefficient steps. Those
 * comparisons hold only if both sides get the same patches, actions and number of steps in the
 * same order. No test leaves state behind for another, since each builds its own instruments.
 */
#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/state_garden.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace sarnet::dsp {
namespace {

using garden::Instrument;
namespace param = garden::param;

// Frame counts in the tests on this rate read as time: 4800 frames are 0.1 s and 96000 are 2 s.
constexpr double rate = 48000.0;
// Equality with this value is always false, so tests feed it in and then check what stayed
// unchanged or finite, or ask std::isnan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Each pair is a row index, from garden::param, and the value to put there.
Patch with(std::initializer_list<std::pair<std::size_t, double>> values) {
    return sarnet::dsp::testing::patch_with(Engine::StateGarden, values);
}

using testing::Played;

// The instrument keeps its state between calls, so a first run can serve to let a sound settle or
// die away and a second one to measure what is left.
Played run(Instrument& g, std::size_t frames) {
    return testing::play_samples(g, frames);
}

// Puts the smoothed values on the targets.
void settle(Instrument& g) {
    // apply_patch moves only the targets, so a test that looks at coefficients straight afterwards
    // needs this jump; passing false instead takes one step of the glide.
    g.coefficients(true);
}

TEST(GardenView, DefaultTextAndLayout) {
    Instrument g(rate);
    View v;
    g.view(v, nullptr);
    EXPECT_EQ(v.text, "110.0 Hz · base T60 1.83 s");
    EXPECT_EQ(v.primary.size(), 12u);
    // This has to stop the test on failure, because elements 12 and 14 are read below.
    ASSERT_EQ(v.secondary.size(), 16u);
    // The value is 2 to the power 23, the midpoint of an unsigned 24-bit range.
    EXPECT_EQ(v.secondary[12], 8388608.0); // silence before the first sample
    EXPECT_EQ(v.secondary[14], 110.0);
    EXPECT_EQ(v.segments.size(), 256u);
    EXPECT_FALSE(v.stopped);
}

// The first instrument gets no patch and no note, so what it plays comes from its default state
// alone. The second has both drone and memory at 0, and its first two seconds are thrown away so
// that the peak is taken over the following 0.1 s only.
TEST(GardenStrike, SoundsWithDroneBeforeAnyNoteAndDecaysWithout) {
    Instrument on(rate);
    const Played droning = run(on, 96000);
    EXPECT_TRUE(droning.finite);
    EXPECT_TRUE(droning.on_grid);
    EXPECT_GT(droning.rms, 1e-3);

    Instrument off(rate);
    off.apply_patch(with({{param::drone, 0.0}, {param::memory, 0.0}}));
    run(off, 96000);
    EXPECT_LT(run(off, 4800).peak, 1e-5);
}

// Coupling is 0 so that no exchange between resonators shifts their magnitudes. With select at 1
// the lower bound is 0.46 * 0.28 - 0.02, about 0.109, so a resonator may be pushed down but not
// silenced.
TEST(GardenStrike, DroneDrawsEveryResonatorToItsRegulatedMagnitude) {
    // Without selection every resonator settles at 0.46; with it, at most there.
    for (double select : {0.0, 1.0}) {
        Instrument g(rate);
        g.apply_patch(with({{param::select, select}, {param::coupling, 0.0}}));
        run(g, 48000);
        for (std::size_t i = 0; i < Instrument::resonators; ++i) {
            // A resonator's state is a point in the plane, and its distance from the origin is the
            // magnitude being regulated.
            const double m = std::hypot(g.re[i], g.im[i]);
            if (select == 0.0) {
                EXPECT_NEAR(m, 0.46, 0.01) << i;
            } else {
                EXPECT_LT(m, 0.46) << i;
                EXPECT_GT(m, 0.46 * (1.0 - 0.72) - 0.02) << i;
            }
        }
    }
}

// The reseeds of the two instances alternate, so a sequence shared between instances would hand
// them different seeds and fail here. The seed has to advance inside each instance.
TEST(GardenStrike, SeedSequenceIsTheSameInEveryInstance) {
    Instrument a(rate), b(rate);
    for (int k = 0; k < 3; ++k) {
        a.action(EngineAction::simple(op::reseed), Patch{});
        b.action(EngineAction::simple(op::reseed), Patch{});
    }
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
    for (std::size_t i = 0; i < Instrument::resonators; ++i) {
        // The small excess over 1 leaves room for rounding in the square root.
        EXPECT_LE(std::hypot(a.re[i], a.im[i]), 1.0 + 1e-12);
    }
}

// Motion and detune are 0 as well, since either would move the rotations off exact multiples of
// the first one.
TEST(GardenCoefficients, SpreadZeroIsHarmonicWithOneGain) {
    Instrument g(rate);
    g.apply_patch(with({{param::spread, 0.0}, {param::motion, 0.0}, {param::detune, 0.0}}));
    settle(g);
    // A tolerance of 0 asks for exactly 1, while the other five gains may keep a tiny remainder.
    EXPECT_NEAR(g.gains[0], 1.0, 0.0);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_NEAR(g.gains[i], 0.0, 1e-6) << i;
    // atan2 recovers the angle turned in one step from its sine and cosine. Resonator 2, for
    // example, must turn by 3 * w0. The comparison works while 6 * w0 stays below pi, beyond which
    // atan2 would wrap.
    const double w0 = std::atan2(g.rot_sin[0], g.rot_cos[0]);
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_NEAR(std::atan2(g.rot_sin[i], g.rot_cos[i]), static_cast<double>(i + 1) * w0, 1e-9);
    }
}

// Resonators 0 to 5 form one set and 6 to 11 the other, with i and i + 6 as partners. Detune 9
// with width 0 must still tune partners alike, and so must detune 0 with width 0.7 once the motion
// is off.
TEST(GardenCoefficients, DetuneOrWidthZeroTunesBothSetsAlike) {
    // The motion wobble also differs between the sets unless width is 0.
    struct Case {
        double detune, width, motion;
    };
    for (const Case k : {Case{0.0, 0.7, 0.0}, Case{9.0, 0.0, 0.22}, Case{0.0, 0.0, 0.9}}) {
        Instrument g(rate);
        g.apply_patch(
            with({{param::detune, k.detune}, {param::width, k.width}, {param::motion, k.motion}}));
        settle(g);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(g.rot_sin[i], g.rot_sin[i + 6], 1e-9) << i << " " << k.detune;
    }
    // The counterpart on default rows: the sets must differ there, otherwise the equality above
    // would prove nothing. At these small angles the sine grows with the frequency, so a smaller
    // sine means a lower tuning.
    Instrument g(rate);
    settle(g);
    EXPECT_LT(g.rot_sin[0], g.rot_sin[6]); // set A a little lower than set B
}

// At color 1 the output is 0.15 * plain + 0.85 * code / 8388608, and the test solves this for the
// code. With plain 0.2 and code 1000000 the output is about 0.03 + 0.10133 = 0.13133, and the
// inversion returns 1000000. A result that is not close to a whole number means that the shares or
// the code scale have changed.
TEST(GardenReadout, ColorOneKeepsFifteenPercentOfThePlainSum) {
    Instrument g(rate);
    run(g, 2000);
    for (std::size_t channel : {0u, 1u}) {
        for (double mode : {0.0, 1.0, 2.0, 3.0}) {
            // Writing to current bypasses both the target and the glide, so the next readout sees
            // the row at once. The two readouts are comparable only because no sample is taken
            // between them.
            g.current[param::mode] = mode;
            g.current[param::color] = 0.0;
            const double plain = g.readout(channel);
            g.current[param::color] = 1.0;
            const double mixed = g.readout(channel);
            // What remains beyond 15 % of the sum is 85 % of a 24-bit code.
            const double code = (mixed - 0.15 * plain) / 0.85 * 8388608.0;
            EXPECT_NEAR(code, std::round(code), 1e-4) << channel << " " << mode;
            // Codes run from -8388608 to 8388607; the half code below the lower end absorbs the
            // rounding of the inversion.
            EXPECT_GE(code, -8388608.5);
            EXPECT_LT(code, 8388608.0);
        }
    }
}

TEST(GardenReadout, ModesBeyondGlassReadAsPrism) {
    Instrument g(rate);
    run(g, 3000);
    // The color must be above 0 here, because at 0 only the plain sum is heard and all modes would
    // read alike.
    g.current[param::color] = 0.6;
    auto read = [&](double mode) {
        g.current[param::mode] = mode;
        return std::pair{g.readout(0), g.readout(1)};
    };
    const auto prism = read(0.0);
    // Mode 3 is the last with a sound of its own. Larger, negative and not-a-number values all
    // fall back to mode 0, and a fraction is cut off rather than rounded, so 1.9 reads as 1.
    for (double mode : {7.0, 4.0, 255.5, -2.0, nan}) EXPECT_EQ(read(mode), prism) << mode;
    EXPECT_NE(read(3.0), prism);
    EXPECT_EQ(read(1.9), read(1.0));
}

// A reset does not restrike at once: it raises rearm, the level falls sample by sample, and rearm
// drops when the new strike has been made.
TEST(GardenActions, ResetFadesOutAndRestrikes) {
    Instrument g(rate);
    run(g, 24000);
    const double before = g.level;
    g.action(EngineAction::simple(op::reset), Patch{});
    ASSERT_TRUE(g.rearm);
    std::size_t n = 0;
    double previous = before;
    // The cap of 48000 frames keeps a rearm flag that never drops from hanging the test; the check
    // after the loop then reports it.
    while (g.rearm && n < 48000) {
        g.sample(Patch{});
        EXPECT_LE(g.level, previous);
        previous = g.level;
        ++n;
    }
    EXPECT_FALSE(g.rearm);
    // From about 0.126 to 1e-5 with a 6 ms smoothing: some 57 ms, not a cut.
    EXPECT_GT(n, 2400u);
    // The fall takes ln(0.126 / 1e-5), about 9.44, time constants of 6 ms, which is 56.6 ms or
    // some 2720 frames at 48 kHz. The bounds of 2400 and 3000 frames are 50 ms and 62.5 ms.
    EXPECT_LT(n, 3000u);
    for (std::size_t i = 0; i < Instrument::resonators; ++i) {
        EXPECT_NEAR(std::hypot(g.re[i], g.im[i]), 0.46, 0.05) << i;
    }
    // These 0.2 s are more than 30 time constants of the level, enough for it to climb back to
    // within a thousandth of where it stood.
    run(g, 9600);
    EXPECT_NEAR(g.level, before, 1e-3 * before);
}

TEST(GardenActions, NotePitchStaysUntilThePatchPitchChanges) {
    Instrument g(rate);
    g.action(EngineAction::note_on(81, 1.0), Patch{});
    // Note 81 is an octave above note 69 at 440 Hz.
    EXPECT_DOUBLE_EQ(g.targets[param::pitch], 880.0);
    // This patch carries the same pitch as before, so the played note stays in force; only a
    // changed patch pitch, as in the 220 Hz patch below, takes over.
    g.apply_patch(with({}));
    EXPECT_DOUBLE_EQ(g.targets[param::pitch], 880.0);
    g.apply_patch(with({{param::pitch, 220.0}}));
    EXPECT_DOUBLE_EQ(g.targets[param::pitch], 220.0);

    struct Case {
        std::uint8_t note;
        std::uint8_t on;
        double pitch;
    };
    // The order of the cases matters. Note 127 would be about 12544 Hz and is held at 2400, and
    // note 0 would be about 8.2 Hz and is held at 25. The last two have an on byte other than 1
    // and must leave that 25 in place, where a played note 69 would give 440.
    for (const Case k :
         {Case{127, 1, 2400.0}, Case{0, 1, 25.0}, Case{69, 0, 25.0}, Case{69, 2, 25.0}}) {
        g.action({op::note, k.note, k.on, 0}, Patch{});
        EXPECT_DOUBLE_EQ(g.targets[param::pitch], k.pitch) << int(k.note);
    }
}

// The first value goes to the resonator named and the second to its partner six places on, each
// held within -2 to 2.
TEST(GardenGraph, ExcitationIsClampedAndTapsResonatorZero) {
    Instrument g(rate);
    g.excite(0, 1e9, -1e9);
    EXPECT_EQ(g.re[0], 2.0);
    EXPECT_EQ(g.re[6], -2.0);
    EXPECT_EQ(g.tap(Signal::State), 2.0);
    const auto before = g.re;
    // Index 6 is past the last pair and must be ignored. Its partner would be element 12, outside
    // the array, and if the index were held at 5 instead, the check on element 11 would show it.
    g.excite(6, 1.0, 1.0);
    // Non-finite input is dropped rather than clamped: an infinity turned into 2 would show up in
    // element 8.
    g.excite(2, nan, inf);
    EXPECT_EQ(g.re[2], before[2]);
    EXPECT_EQ(g.re[8], before[8]);
    EXPECT_EQ(g.re[11], before[11]);
    EXPECT_TRUE(run(g, 4800).finite);
}

// The record holds two pitches: the one the note set, 220 Hz for note 57, and the patch pitch that
// was current then, 110 Hz. Both are needed to restore it, because the patch pitch tells the next
// apply_patch whether the patch has changed and should take over from the note.
TEST(GardenGraph, NoteDrivenPitchRoundTrips) {
    Instrument g(rate);
    g.action(EngineAction::note_on(57, 1.0), Patch{});
    const std::optional<NoteDriven> v = g.note_driven();
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(v->note, 220.0);
    EXPECT_EQ(v->param, 110.0);
    Instrument other(rate);
    other.set_note_driven(*v);
    other.apply_patch(with({})); // the patch pitch is the one it stands beside
    EXPECT_DOUBLE_EQ(other.targets[param::pitch], 220.0);
}

TEST(GardenFaults, NonFinitePatchValuesKeepThePreviousValue) {
    Instrument g(rate);
    // Values away from the defaults make the test tell a kept value from a fall back to the
    // default.
    g.apply_patch(with({{param::pitch, 330.0}, {param::memory, 0.2}}));
    const auto targets = g.targets;
    for (double bad : {nan, inf, -inf}) {
        Patch p;
        p.values.fill(bad);
        g.apply_patch(p);
        EXPECT_EQ(g.targets, targets) << bad;
    }
    const Played r = run(g, 9600);
    EXPECT_TRUE(r.finite);
    EXPECT_GT(r.rms, 1e-3);
}

// A current pitch that is not finite, or is 0, cannot be glided from, so one ordinary step must
// land exactly on the target instead of approaching it.
TEST(GardenFaults, AStrayGlideRestartsFromItsTarget) {
    Instrument g(rate);
    for (double bad : {nan, 0.0, -inf}) {
        g.current[param::pitch] = bad;
        g.coefficients(false);
        EXPECT_EQ(g.current[param::pitch], g.targets[param::pitch]) << bad;
    }
    // A restored record of two NaNs must not stick: the next patch still sets the pitch, and its 0
    // Hz is raised to the lower limit of 25.
    g.set_note_driven({nan, nan});
    g.apply_patch(with({{param::pitch, 0.0}}));
    EXPECT_EQ(g.targets[param::pitch], 25.0);
    EXPECT_TRUE(run(g, 4800).finite);
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// `ours` gives the bits of `library` at every x (any not-a-number for one).
template <typename Ours, typename Library>
void expect_library_bits(const std::vector<double>& xs, Ours ours, Library library) {
    // Bits are compared because == takes 0.0 and -0.0 for equal. ASSERT_EQ returns from this
    // helper only, not from the calling test, so the first mismatch ends the sweep.
    for (const double x : xs) {
        const double a = ours(x);
        const double b = library(x);
        if (std::isnan(b)) {
            EXPECT_TRUE(std::isnan(a)) << x;
        } else {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << x;
        }
    }
}

// The triangle wave as first written, on the library's remainder.
double tri_by_fmod(double x) {
    // fmod keeps the sign of x, so a negative remainder is moved up by 4. For x = -1 the remainder
    // -1 becomes 3, which is past 2 and gives 3 - 3 = 0. For x = -1e-20 the sum rounds to exactly
    // 4 and gives -1, the same as x = 0.
    double y = std::fmod(x, 4.0);
    if (y < 0.0) y += 4.0;
    if (!(y <= 2.0)) return 3.0 - y;
    return y - 1.0;
}

TEST(ColorHelpers, TheTriangleKeepsTheBitsOfTheLibraryRemainder) {
    const double inf = std::numeric_limits<double>::infinity();
    // The points sit where a faster remainder could go wrong: signed zeros, both sides of the
    // period, subnormals, and sizes past 2 to the power 53, where doubles are 2 apart. There 2^53
    // + 2 leaves remainder 2 and gives 1.
    std::vector<double> xs{0.0,
                           -0.0,
                           4.0,
                           -4.0,
                           2.0,
                           -2.0,
                           1e-310,
                           -1e-310,
                           -1e-20,
                           3.9999999999999996,
                           -3.9999999999999996,
                           0x1p53 + 2.0,
                           -0x1p53 - 2.0,
                           0x1p60,
                           1e300,
                           -1e300,
                           inf,
                           -inf,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()};
    // A fixed start makes the points the same on every run, so a failure can be repeated.
    testing::RandomSteps random{0x9E3779B97F4A7C15ull};
    for (int k = 0; k < 200000; ++k) {
        const double unit = random.next();
        // The scale runs from 2^-10 to 2^59 as k goes through its 70 steps, so small arguments get
        // as much coverage as very large ones.
        xs.push_back((unit - 0.5) * std::exp2(static_cast<double>(k % 70) - 10.0));
        // Any bit pattern, NaNs and infinities included.
        double raw = 0.0;
        std::memcpy(&raw, &random.state, sizeof raw);
        xs.push_back(raw);
    }
    expect_library_bits(xs, color::tri, tri_by_fmod);
}

// The wrap follows fmod, so it keeps the sign of its argument: a quarter turn backwards stays
// negative and is not moved into 0 to one turn. The neighbours of whole turns test the places
// where the number of removed turns changes.
TEST(ColorHelpers, TheTurnWrapKeepsTheBitsOfTheLibraryRemainder) {
    const double turn = 2.0 * std::numbers::pi;
    std::vector<double> xs{0.0,
                           -0.0,
                           turn,
                           -turn,
                           2.0 * turn,
                           4.0 * turn,
                           std::nextafter(turn, 0.0),
                           std::nextafter(2.0 * turn, 0.0),
                           std::nextafter(turn, 10.0),
                           1e-310,
                           -1e-310,
                           1e300,
                           inf,
                           -inf,
                           nan};
    testing::RandomSteps random{0x9E3779B97F4A7C15ull};
    // For a random value from 0 to 1 this covers -0.5 to 4.5 turns.
    for (int k = 0; k < 200000; ++k) xs.push_back((random.next() - 0.1) * 5.0 * turn);
    expect_library_bits(xs, color::wrap_turn, [&](double x) { return std::fmod(x, turn); });
}

// Stepped on wide vectors the resonators have the plain build's bits.
TEST(GardenEngine, WideVectorsGiveThePlainBuildsBits) {
    Instrument wide(48000.0);
    Instrument plain(48000.0);
    // Switching this one instance off makes it the reference; the other keeps whatever the
    // processor offers.
    plain.use_wide_vectors(false);
    Patch p = Patch::for_engine(Engine::StateGarden);
    p.values[param::select] = 0.7;
    p.values[param::color] = 0.4;
    p.values[param::mode] = 2.0;
    for (Instrument* x : {&wide, &plain}) {
        x->apply_patch(p);
        x->action(EngineAction::note_on(52, 0.9), p);
    }
    for (int n = 0; n < 48000; ++n) {
        const Pair a = wide.sample(p);
        const Pair b = plain.sample(p);
        // Stopping at the first difference matters, since the state feeds on itself and every
        // later frame could differ too. This comparison takes 0.0 and -0.0 for equal; the tests
        // below compare bits.
        ASSERT_EQ(a.left, b.left) << n;
        ASSERT_EQ(a.right, b.right) << n;
    }
    EXPECT_EQ(wide.re, plain.re);
    EXPECT_EQ(wide.im, plain.im);
}

// Every row moved each 64 frames, every readout mode, the colour at zero
// first (the plain sum alone), notes, strikes, excitation and a reset, at
// three rates: the wide build (both half-steps read out together) keeps the
// plain build's bits, codes and resonators included.
TEST(GardenEngine, WideVectorsKeepThePlainBitsUnderModulation) {
    // Without AVX2 there would be no wide build to compare, and the check on wide_vectors below
    // would fail.
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    // The rows on 0..1 and how fast each moves; the others are set below.
    const std::pair<std::size_t, double> moved[] = {
        {param::spread, 7.0}, {param::memory, 5.0}, {param::coupling, 3.0}, {param::select, 2.0},
        {param::color, 4.0},  {param::motion, 6.0}, {param::width, 1.5},    {param::phase, 0.7}};
    Patch p = Patch::for_engine(Engine::StateGarden);
    for (const double at : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(at);
        Instrument wide(at);
        Instrument plain(at);
        plain.use_wide_vectors(false);
        ASSERT_TRUE(wide.wide_vectors());
        for (int n = 0; n < 24000; ++n) {
            if (n % 64 == 0) {
                const double t = static_cast<double>(n) / at;
                for (const auto& [row, speed] : moved) {
                    // The sine is shifted into 0 to 1, and using the row index as a phase keeps
                    // the rows from moving in step.
                    p.values[row] = 0.5 + 0.5 * std::sin(speed * t + static_cast<double>(row));
                }
                if (n < 3000) p.values[param::color] = 0.0;
                p.values[param::detune] = 20.0 + 20.0 * std::sin(2.5 * t);
                // The drone flips every 7000 frames, but rows are rewritten only on multiples of
                // 64, so the first change takes effect at frame 7040. Mode 4 in the next line is
                // past the last real mode and checks the fallback on both builds.
                p.values[param::drone] = (n / 7000) % 2 == 0 ? 1.0 : 0.0;
                p.values[param::mode] = static_cast<double>((n / 1000) % 5);
            }
            for (Instrument* x : {&wide, &plain}) {
                if (n % 64 == 0) x->apply_patch(p);
                if (n == 0) settle(*x); // the colour starts at zero
                // The notes start at frames 100, 4100 and so on up to 20100, with numbers 30, 40
                // and up to 80. None of these frames is a multiple of 64, so notes arrive between
                // patch updates.
                if (n % 4000 == 100) {
                    x->action(EngineAction::note_on(static_cast<std::uint8_t>(30 + n / 400), 0.9),
                              p);
                }
                // The index n % 7 also reaches 6, as at frame 1700, which is the index that excite
                // ignores.
                if (n % 3000 == 1700) x->excite(static_cast<std::size_t>(n % 7), 0.8, -0.5);
                if (n == 9000) x->action(EngineAction::simple(op::reseed), p);
                if (n == 15000) x->action(EngineAction::simple(op::reset), p);
            }
            const Pair a = wide.sample(p);
            const Pair b = plain.sample(p);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << n;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << n;
            ASSERT_EQ(wide.stereo.code(), plain.stereo.code()) << n;
        }
        EXPECT_EQ(wide.re, plain.re);
        EXPECT_EQ(wide.im, plain.im);
    }
}

// Sixteen gardens stepped four at a time side by side, each with rows of its
// own moved every run (its own readout mode and colour, some at colour zero,
// the drone on and off), notes, resets, restrikes and excitation, in runs of
// uneven length (one longer than the output ring) at three rates, on
// four-lane vectors and (where the processor has AVX-512) eight-lane ones:
// every sample, code, resonator, level and the output ring keep the bits of
// the same gardens stepped one by one on the plain build. Staggered: the
// last eight gardens start a few samples apart, so that the coefficient
// steps of a group of four fall on different frames (the first eight take
// theirs together).
class GardensTogether : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(GardensTogether, KeepThePlainBits) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    const auto [eight, staggered] = GetParam();
    // A fresh instrument reports whether the processor offers eight lanes, so the check needs no
    // setting beforehand.
    if (eight && !Instrument(rate).eight_lanes()) GTEST_SKIP() << "no AVX-512 on this processor";
    constexpr std::size_t voices = 16, width = Instrument::lockstep;
    const std::pair<std::size_t, double> moved[] = {
        {param::spread, 7.0}, {param::memory, 5.0}, {param::coupling, 3.0}, {param::select, 2.0},
        {param::color, 4.0},  {param::motion, 6.0}, {param::width, 1.5},    {param::phase, 0.7}};
    // The longest run, 300, is also the size of the output buffers below; a longer one needs
    // larger buffers.
    const std::size_t runs[] = {64, 37, 1, 64, 90, 16, 3, 128, 300};
    for (const double at : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(at);
        std::vector<std::unique_ptr<Instrument>> wide, plain;
        std::vector<Patch> patches(voices, Patch::for_engine(Engine::StateGarden));
        for (std::size_t v = 0; v < voices; ++v) {
            wide.push_back(std::make_unique<Instrument>(at));
            wide.back()->use_eight_lanes(eight);
            ASSERT_EQ(wide.back()->eight_lanes(), eight);
            plain.push_back(std::make_unique<Instrument>(at));
            plain.back()->use_wide_vectors(false);
        }
        std::vector<std::vector<Pair>> out(voices, std::vector<Pair>(300));
        for (std::size_t v = 8; v < voices && staggered; ++v) {
            // Voices 8 to 11 start 2, 4, 1 and 6 samples ahead and voices 12 to 15 start 0, 5, 2
            // and 4 ahead, so no two lanes of a group share an offset. The plain twin takes the
            // same samples and stays level with its partner.
            for (std::size_t k = 0; k < v % 3 + 4 * (v % 2); ++k) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(wide[v]->sample(patches[v]).left),
                          std::bit_cast<std::uint64_t>(plain[v]->sample(patches[v]).left));
            }
        }
        std::size_t n = 0;
        for (std::size_t b = 0; n < 12000; ++b) {
            const std::size_t length = runs[b % std::size(runs)];
            const double t = static_cast<double>(n) / at;
            for (std::size_t v = 0; v < voices; ++v) {
                Patch& p = patches[v];
                const double offset = 0.7 * static_cast<double>(v);
                testing::move_rows(p, moved, t, offset);
                // One lane in each group of four stays at color 0 while its neighbours do not, so
                // a group cannot take a shortcut meant for all its lanes. The drone likewise
                // differs between neighbours, and the mode between pairs.
                if (v % 4 == 1 && n < 5000) p.values[param::color] = 0.0;
                p.values[param::detune] = 20.0 + 20.0 * std::sin(2.5 * t + offset);
                p.values[param::drone] = (n / 3000 + v) % 2 == 0 ? 1.0 : 0.0;
                p.values[param::mode] = static_cast<double>((n / 1500 + v / 2) % 5);
                for (auto* g : {wide[v].get(), plain[v].get()}) {
                    g->apply_patch(p);
                    // Voice v gets its note, reset, excitation and reseed all in run v. After that
                    // the different prime periods pull them apart, so they also occur alone and in
                    // other combinations. The order of the four calls must be the same for both
                    // gardens.
                    if (b % 17 == v) {
                        g->action(EngineAction::note_on(
                                      static_cast<std::uint8_t>(30 + (b + v) % 40), 0.8),
                                  p);
                    }
                    if (b % 23 == v) g->action(EngineAction::simple(op::reset), p);
                    if (b % 29 == v) g->excite(v % 7, 0.8, -0.5);
                    if (b % 31 == v) g->action(EngineAction::simple(op::reseed), p);
                }
            }
            testing::step_in_groups(wide, patches, out, length, width);
            for (std::size_t v = 0; v < voices; ++v) {
                // This call also steps the plain garden through the run, so it has to come before
                // the state checks below. It returns length when no sample differs, and otherwise
                // the position of the first that does.
                ASSERT_EQ(testing::first_other_sample(out[v], *plain[v], patches[v], length),
                          length)
                    << "voice " << v << " from sample " << n;
                ASSERT_EQ(wide[v]->stereo.code(), plain[v]->stereo.code()) << v;
                ASSERT_EQ(wide[v]->re, plain[v]->re) << v;
                ASSERT_EQ(wide[v]->im, plain[v]->im) << v;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(wide[v]->level),
                          std::bit_cast<std::uint64_t>(plain[v]->level))
                    << v;
                ASSERT_EQ(wide[v]->stereo.ring_pos(), plain[v]->stereo.ring_pos()) << v;
                const auto &a = wide[v]->stereo.ring(), &b = plain[v]->stereo.ring();
                // sizeof covers the samples only while ring() returns an array that holds them in
                // place; with a container that points to its storage this would compare handles.
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof a)) << v;
            }
            n += length;
        }
    }
}

// The two flags give four variants, named Four, FourStaggered, Eight and EightStaggered.
INSTANTIATE_TEST_SUITE_P(GardenEngine, GardensTogether,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Eight" : "Four") +
                                    (std::get<1>(info.param) ? "Staggered" : "");
                         });

// Resonators holding what a fault might leave (not-a-number, infinities,
// huge, subnormal and signed-zero parts, magnitudes under the drone's floor,
// where its pull is held at its ceiling) step on wide vectors, alone and in
// groups of one, three and four side by side, with the plain build's bits:
// every sample, code and resonator part, with and without the drone, at two
// rates.
TEST(GardenEngine, StrayResonatorsKeepThePlainBits) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        double re, im;
    };
    const Case cases[] = {{nan, 0.3},        {0.2, -nan},       {inf, 0.0},  {-inf, inf},
                          {1e300, -1e300},   {1e-310, -1e-310}, {-0.0, 0.0}, {0.0, -0.0},
                          {1e-3, -2e-3},     {1e-30, 0.0},      {-0.7, 1.9}, {2.0, 2.0},
                          {-1e-300, 1e-300}, {0.04, 0.0}};
    // Groups of one, three and four gardens stepped together.
    const std::size_t sizes[] = {1, 3, Instrument::lockstep};
    const std::size_t runs[] = {64, 5, 100, 16};
    // The same bits, or both not-a-number (whose sign the builds may leave
    // apart: it never reaches an output).
    const auto same_bits = [](const auto& a, const auto& b) {
        // Comparing the arrays with == would not do: it fails on equal NaNs and overlooks the sign
        // of a zero.
        for (std::size_t i = 0; i < a.size(); ++i) {
            const bool both_nan = std::isnan(a[i]) && std::isnan(b[i]);
            if (!both_nan &&
                std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i]))
                return false;
        }
        return true;
    };
    for (const double at : {44100.0, 96000.0}) {
        for (const double drone : {0.0, 1.0}) {
            for (const std::size_t voices : sizes) {
                SCOPED_TRACE(::testing::Message()
                             << at << " drone " << drone << " voices " << voices);
                const Patch p =
                    with({{param::drone, drone}, {param::select, 0.8}, {param::color, 0.5}});
                std::vector<std::unique_ptr<Instrument>> together, alone, plain;
                const std::vector<Patch> patches(voices, p);
                for (std::size_t v = 0; v < voices; ++v) {
                    for (auto* list : {&together, &alone, &plain}) {
                        list->push_back(std::make_unique<Instrument>(at));
                        Instrument& g = *list->back();
                        if (list == &plain) g.use_wide_vectors(false);
                        g.apply_patch(p);
                        settle(g);
                        // The stray parts go in after the patch and the settling, and alike in all
                        // three lists, so the lists start from one state. The step of 5 gives each
                        // voice its own arrangement: resonator 0 holds case 0 in voice 0 and case
                        // 5 in voice 1, so one group mixes different faults.
                        for (std::size_t i = 0; i < Instrument::resonators; ++i) {
                            const Case& c = cases[(v * 5 + i) % std::size(cases)];
                            g.re[i] = c.re;
                            g.im[i] = c.im;
                        }
                    }
                }
                std::vector<std::vector<Pair>> out(voices, std::vector<Pair>(100));
                for (const std::size_t length : runs) {
                    testing::step_in_groups(together, patches, out, length, voices);
                    for (std::size_t v = 0; v < voices; ++v) {
                        for (std::size_t k = 0; k < length; ++k) {
                            // The plain garden advances once per frame and is compared with both
                            // others: the garden stepped alone and the output already written by
                            // the group.
                            const Pair a = alone[v]->sample(p), b = plain[v]->sample(p);
                            for (const Pair& x : {a, out[v][k]}) {
                                ASSERT_EQ(std::bit_cast<std::uint64_t>(x.left),
                                          std::bit_cast<std::uint64_t>(b.left))
                                    << v << " " << k;
                                ASSERT_EQ(std::bit_cast<std::uint64_t>(x.right),
                                          std::bit_cast<std::uint64_t>(b.right))
                                    << v << " " << k;
                            }
                        }
                        for (const Instrument* x : {together[v].get(), alone[v].get()}) {
                            ASSERT_TRUE(same_bits(x->re, plain[v]->re)) << v;
                            ASSERT_TRUE(same_bits(x->im, plain[v]->im)) << v;
                            ASSERT_EQ(x->stereo.code(), plain[v]->stereo.code()) << v;
                        }
                    }
                }
            }
        }
    }
}

// What a coefficient step leaves, field by field, as bits.
std::vector<std::uint64_t> coefficient_bits(const Instrument& g) {
    // A field that is not listed here is not compared, so a new result of the coefficient step has
    // to be added. The current values and the motion phase belong in it because the next step
    // starts from them.
    std::vector<std::uint64_t> bits;
    const auto put = [&](const auto& values) {
        for (const double x : values) bits.push_back(std::bit_cast<std::uint64_t>(x));
    };
    put(g.current);
    put(g.rot_cos);
    put(g.rot_sin);
    put(g.loss);
    put(g.loss_lanes);
    put(g.gains);
    put(g.exchange_cos);
    put(g.exchange_sin);
    put(g.exchange_sin_lanes);
    put(std::array{g.motion_phase, g.tau, g.norm, g.color_cos, g.color_sin, g.phase_cos,
                   g.phase_sin, g.gain});
    return bits;
}

// Four gardens' coefficient steps taken together keep the bits of each
// garden's own step on the plain build: lanes at rates of their own, rows at
// their extremes, rows moved in some lanes only (so that some lanes work out
// the losses, shifts, right phase, gains or level again and others keep
// theirs), a stray glide, and motion phases past the fused sines' range.
TEST(GardenEngine, CoefficientsTogetherKeepThePlainBits) {
    if (!Instrument(rate).fused_math()) GTEST_SKIP() << "no AVX2 with FMA";
    using Rows = std::vector<std::pair<std::size_t, double>>;
    struct Lane {
        double at;
        Rows rows;
        double phase;
    };
    struct Case {
        std::array<Lane, Instrument::lockstep> lanes;
        // Lanes with the same number move their rows alike.
        std::array<int, Instrument::lockstep> moves{0, 1, 2, 3};
    };
    // These lanes differ in pitch only, so lanes given the same rate, phase and move number have
    // everything but pitch in common.
    const auto pitched = [](double at, double hz, double phase) {
        return Lane{at, {{param::pitch, hz}}, phase};
    };
    const std::vector<Case> cases = {
        {{{{48000.0, {}, 0.0},
           {48000.0, {{param::motion, 1.0}, {param::detune, 40.0}, {param::width, 1.0}}, 0.37},
           {48000.0, {{param::coupling, 0.0}, {param::spread, 0.0}}, 1e3},
           {48000.0,
            {{param::coupling, 1.0}, {param::spread, 1.0}, {param::pitch, 2400.0}},
            1.6e5}}}},
        {{{{44100.0, {{param::detune, 0.0}, {param::phase, 1.0}, {param::memory, 0.0}}, 1e6},
           {96000.0,
            {{param::width, 0.0}, {param::phase, 0.0}, {param::memory, 1.0}, {param::pitch, 25.0}},
            0.0},
           {44100.0, {{param::motion, 0.0}, {param::evolve, 0.0}}, 2.5},
           {96000.0, {{param::color, 1.0}, {param::level, 1.0}, {param::select, 1.0}}, 7.0}}}},
        // Voices of one patch struck together, and two pairs of them.
        {{pitched(48000.0, 110.0, 0.37), pitched(48000.0, 220.0, 0.37),
          pitched(48000.0, 330.0, 0.37), pitched(48000.0, 440.0, 0.37)},
         {0, 0, 0, 0}},
        {{pitched(44100.0, 55.0, 5.0), pitched(44100.0, 1200.0, 5.0), pitched(44100.0, 70.0, 9.0),
          pitched(44100.0, 2400.0, 9.0)},
         {0, 0, 1, 1}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        std::vector<std::unique_ptr<Instrument>> together, plain;
        std::array<Patch, Instrument::lockstep> patches;
        for (std::size_t j = 0; j < Instrument::lockstep; ++j) {
            const Lane& lane = cases[c].lanes[j];
            together.push_back(std::make_unique<Instrument>(lane.at));
            plain.push_back(std::make_unique<Instrument>(lane.at));
            plain.back()->use_wide_vectors(false);
            patches[j] = Patch::for_engine(Engine::StateGarden);
            for (const auto& [row, value] : lane.rows) patches[j].values[row] = value;
            for (Instrument* g : {together.back().get(), plain.back().get()}) {
                g->apply_patch(patches[j]);
                // The phase has to be set before the first coefficient step, which already works
                // from it.
                g->motion_phase = lane.phase;
                g->coefficients(true);
            }
        }
        const std::array<Instrument*, Instrument::lockstep> lanes{
            together[0].get(), together[1].get(), together[2].get(), together[3].get()};
        for (int step = 0; step < 60; ++step) {
            for (std::size_t j = 0; j < Instrument::lockstep; ++j) {
                // Lane j's rows move on steps of its own; the rest glide on.
                Patch& p = patches[j];
                const int id = cases[c].moves[j];
                // Lanes with the same move number get the same time and so the same row values.
                const double t = 0.1 * static_cast<double>(step + 3 * id);
                // Move number 0 acts on steps 0, 3, 6 and number 1 on steps 2, 5, 8, so on most
                // steps some lanes have new values while others keep theirs. The width below moves
                // in all lanes on the same steps.
                if ((step + id) % 3 == 0) {
                    p.values[param::memory] = 0.5 + 0.5 * std::sin(t);
                    p.values[param::detune] = 20.0 + 20.0 * std::sin(1.3 * t);
                }
                if ((step + id) % 4 == 1) {
                    p.values[param::spread] = 0.5 + 0.5 * std::sin(0.7 * t);
                    p.values[param::phase] = 0.5 + 0.5 * std::sin(2.1 * t);
                    p.values[param::level] = 0.5 + 0.5 * std::sin(0.3 * t);
                }
                if (step % 7 == 2) p.values[param::width] = 0.5 + 0.5 * std::sin(t);
                if (step == 20 && j == 1) p.values[param::pitch] = 900.0;
                for (Instrument* g : {together[j].get(), plain[j].get()}) {
                    g->apply_patch(p);
                    // The stray value goes in after apply_patch and in both gardens, so that the
                    // coming step has to recover one lane while the other three glide on.
                    if (step == 30 && j == 2) g->current[param::pitch] = nan;
                }
                plain[j]->coefficients(false);
            }
            // All four lanes must have their patches by now, since this one call does for the
            // whole group what coefficients(false) does for each plain garden.
            Instrument::coefficients_together(lanes.data());
            for (std::size_t j = 0; j < Instrument::lockstep; ++j) {
                ASSERT_EQ(coefficient_bits(*together[j]), coefficient_bits(*plain[j]))
                    << "lane " << j << ", step " << step;
            }
        }
    }
}

// The coefficient step on fused multiply-add gives the library's bits at
// every motion phase (up to a day and more of full motion, past the range
// the fused sines cover) and at the rows' extremes: no motion, no exchange,
// no spread, full detune and width, the right phase at either end.
TEST(GardenEngine, FusedCoefficientsKeepTheLibrarysBits) {
    if (!Instrument(rate).fused_math()) GTEST_SKIP() << "no AVX2 with FMA";
    const std::vector<std::vector<std::pair<std::size_t, double>>> patches = {
        {},
        {{param::motion, 0.0}},
        {{param::motion, 1.0}, {param::detune, 40.0}, {param::width, 1.0}},
        {{param::coupling, 0.0}, {param::spread, 0.0}},
        {{param::coupling, 1.0}, {param::spread, 1.0}, {param::pitch, 2400.0}},
        {{param::detune, 0.0}, {param::phase, 1.0}, {param::memory, 0.0}},
        {{param::width, 0.0}, {param::phase, 0.0}, {param::memory, 1.0}, {param::pitch, 25.0}},
    };
    for (const double at : {44100.0, 96000.0}) {
        for (const double phase : {0.0, 0.37, 1e3, 1.6e5, 1e6}) {
            for (const auto& rows : patches) {
                SCOPED_TRACE(::testing::Message() << at << " Hz, phase " << phase);
                Instrument fused(at), plain(at);
                plain.use_wide_vectors(false);
                Patch p = Patch::for_engine(Engine::StateGarden);
                for (const auto& [row, value] : rows) p.values[row] = value;
                for (Instrument* g : {&fused, &plain}) {
                    g->apply_patch(p);
                    g->motion_phase = phase;
                    g->coefficients(true);
                    // The first step has already put the current values on their targets, so these
                    // 40 steps test the running motion from the given phase rather than a glide.
                    for (int k = 0; k < 40; ++k) g->coefficients(false);
                }
                EXPECT_EQ(fused.rot_cos, plain.rot_cos);
                EXPECT_EQ(fused.rot_sin, plain.rot_sin);
                EXPECT_EQ(fused.exchange_cos, plain.exchange_cos);
                EXPECT_EQ(fused.exchange_sin, plain.exchange_sin);
                EXPECT_EQ(fused.loss, plain.loss);
                EXPECT_EQ(fused.gains, plain.gains);
                // The single values are compared as bits, which also tells the sign of a zero; the
                // array checks above use plain equality.
                for (const auto& [a, b] : {std::pair{fused.color_cos, plain.color_cos},
                                           {fused.color_sin, plain.color_sin},
                                           {fused.phase_cos, plain.phase_cos},
                                           {fused.phase_sin, plain.phase_sin},
                                           {fused.norm, plain.norm},
                                           {fused.motion_phase, plain.motion_phase}}) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
                }
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp
