/*
 * Exercises the Egress engine at three depths: a Crowd stepped by hand with Controls built from a
 * Patch, an Egress sampled frame by frame, and a Rack rendering it as a host would. The crowd
 * tests check motion, exits and the pressure of limits on odd speeds; the output tests check
 * pitch, level, fades and resets through samples. Many cases run two instances side by side and
 * compare exactly, which works because equal patches and equal frame counts must give equal state.
 * Engine state carries over between calls of the play helper, so a test that needs a fresh start
 * builds a new engine or sends a reset.
 */
#include "modules/sarnet-dsp/engines/egress.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace sarnet::dsp::egress {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Patch default_patch() {
    return Patch::for_engine(Engine::Egress);
}

// Continues from wherever the engine stands, so two calls of n frames equal one call of 2n. The
// patch goes in with each sample, which lets a test change values between calls without a separate
// apply step.
std::vector<Pair> play(Egress& e, const Patch& p, std::size_t n) {
    std::vector<Pair> out(n);
    for (Pair& s : out) s = e.sample(p);
    return out;
}

// Equal temperament around note 69 at 440 Hz: note 48 lies 21 semitones lower, so 440 · 2^(-1.75)
// ≈ 130.81 Hz.
double note_hz(double note) {
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

TEST(EgressCrowd, StartsWithTheStandingArchLockedAndNoExits) {
    Egress e(48000.0);
    const Crowd& c = e.crowd();
    ASSERT_EQ(c.chain.size, 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(c.chain[k], k);
    EXPECT_EQ(c.members.size, 4u);
    EXPECT_GT(c.hold, 0.0);
    View v;
    e.view(v, nullptr);
    EXPECT_EQ(v.text, "Arch locked \u00B7 0 exits");
    EXPECT_EQ(v.primary.size(), profile_length);
    // The size must hold before segments[0] is read. Coordinates are fractions of a 260 by 154
    // area, so the first pair is about 0.450 and 0.144.
    ASSERT_EQ(v.segments.size(), agent_count);
    EXPECT_DOUBLE_EQ(v.segments[0][0], 116.905 / 260.0);
    EXPECT_DOUBLE_EQ(v.segments[0][1], 22.1 / 154.0);
}

// One second of frames lets the crowd move away from its starting layout first. The tolerances of
// 1e-12 leave room only for rounding in the mean removal and the scaling.
TEST(EgressCrowd, ProfileHasZeroMeanAndAtMostUnitPeak) {
    Egress e(48000.0);
    play(e, default_patch(), 48000);
    double mean = 0.0;
    for (double v : e.crowd().profile) {
        EXPECT_LE(std::fabs(v), 1.0 + 1e-12);
        mean += v;
    }
    EXPECT_NEAR(mean / profile_length, 0.0, 1e-12);
}

TEST(EgressCrowd, IsTheSameAtEqualNativeTimeForAnyHostRate) {
    Egress reference(48000.0);
    play(reference, default_patch(), 48000);
    for (double rate : {22050.0, 44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Egress e(rate);
        EXPECT_TRUE(e.converts());
        // As many frames as the rate is one second for each host, matching the 48000 reference
        // frames. The comparisons below are exact because the crowd runs on native 48 kHz time,
        // and only the audio is converted.
        play(e, default_patch(), static_cast<std::size_t>(rate));
        ASSERT_EQ(e.crowd().time, reference.crowd().time);
        for (std::size_t a = 0; a < agent_count; ++a) {
            EXPECT_EQ(e.crowd().position[a].x, reference.crowd().position[a].x);
            EXPECT_EQ(e.crowd().position[a].y, reference.crowd().position[a].y);
        }
        EXPECT_EQ(e.crowd().profile, reference.crowd().profile);
    }
    EXPECT_FALSE(reference.converts());
}

TEST(EgressCrowd, PostOnTheArchBreaksItAtOnceAndPostOffLeavesItStanding) {
    // Post centre (130, 25.728): right among the four standing agents.
    for (double post : {0.0, 1.0}) {
        SCOPED_TRACE(post);
        Patch p = default_patch();
        p.values[value::post] = post;
        p.values[value::x] = 0.5;
        p.values[value::y] = 0.0;
        Crowd c;
        // A single step is enough to decide the outcome: with the post on, the arch must be gone
        // and its cooldown started; with it off, all four members stay and the cooldown remains 0.
        c.step(Controls::from(p));
        if (post > 0.5) {
            EXPECT_TRUE(c.members.empty());
            EXPECT_GE(c.cooldown, 0.35);
        } else {
            EXPECT_EQ(c.members.size, 4u);
            EXPECT_EQ(c.cooldown, 0.0);
        }
    }
}

TEST(EgressCrowd, LeavingAgentsAreCountedOnceAndReenterAtTheBackWall) {
    Patch p = default_patch();
    p.values[value::post] = 0.0;
    p.values[value::speed] = 2.5;
    const Controls controls = Controls::from(p);
    Crowd c;
    std::uint64_t seen = 0;
    for (int s = 0; s < 60 * 60 && seen < 5; ++s) {
        c.step(controls);
        // Measuring follows every second step, on odd s.
        if (s % 2 == 1) c.measure(controls.speed);
        if (c.exits == seen) continue;
        std::uint64_t fresh = 0;
        for (std::size_t a = 0; a < agent_count; ++a) {
            // An agent that has just re-entered is recognised by sitting exactly on the back wall,
            // y = 158.6, with zero velocity. This has to be looked at right after the step, before
            // the next one moves it.
            if (c.position[a].y == 158.6 && c.velocity[a].x == 0.0 && c.velocity[a].y == 0.0)
                ++fresh;
        }
        // At least, not exactly: several agents may leave in one step, and another one may already
        // be resting at the wall. If exits rose from 2 to 4, two or more agents must be found
        // there.
        EXPECT_GE(fresh, c.exits - seen);
        seen = c.exits;
    }
    EXPECT_GE(seen, 5u) << "the crowd should flow out of the room";
    for (const Vec& pos : c.position) {
        EXPECT_GE(pos.y, -4.6 - 1e-9);
        EXPECT_LE(pos.y, 158.6);
    }
}

TEST(EgressCrowd, SpeedOutsideItsRangeIsHeldInsideIt) {
    // A negative speed would invert the velocity limit; the crowd walks as
    // at the nearest end of the range instead.
    struct Case {
        double speed;
        double as;
    };
    // The accepted range is 0.25 to 2.5, and infinities go to its ends like other values. NaN has
    // no nearest end and falls back to 1.0.
    for (const Case k : {Case{-1.0, 0.25}, Case{0.0, 0.25}, Case{-inf, 0.25}, Case{inf, 2.5},
                         Case{9.0, 2.5}, Case{nan, 1.0}}) {
        SCOPED_TRACE(k.speed);
        Patch p = default_patch();
        Patch q = p;
        p.values[value::speed] = k.speed;
        q.values[value::speed] = k.as;
        Crowd a;
        Crowd b;
        for (int s = 0; s < 120; ++s) {
            a.step(Controls::from(p));
            b.step(Controls::from(q));
        }
        for (std::size_t i = 0; i < agent_count; ++i) {
            // Exact equality after 120 steps shows that the bad speed was replaced before any
            // arithmetic; even a tiny difference would grow as the agents push each other.
            ASSERT_EQ(a.position[i].x, b.position[i].x);
            ASSERT_EQ(a.position[i].y, b.position[i].y);
            ASSERT_LE(std::fabs(a.velocity[i].x), 55.0 * k.as); // y takes the arch's release kick
        }
    }
}

// The faster cycle sums (four harmonics and four positions side by side,
// unheard harmonics left out) and the side-by-side converter give the bits
// of the plain sums over a run with every row moving at every 64-frame
// block (the pitch over the whole range) and a reset, at 48 kHz and two
// converted rates.
TEST(EgressOutput, FastSumsEqualThePlainSumsBitForBit) {
    const auto rows = spec_table(Engine::Egress);
    for (const double rate : {48000.0, 44100.0, 96000.0}) {
        Egress fast(rate);
        Egress plain(rate);
        plain.use_reference_sums(true);
        Patch p = default_patch();
        testing::RandomSteps random;
        for (std::size_t b = 0; b < 500; ++b) {
            // The bound by rows.size() keeps the index valid if the table ends before the level
            // row.
            for (std::size_t row = 0; row <= value::level && row < rows.size(); ++row) {
                const double lfo =
                    std::sin(0.05 * static_cast<double>(b) + static_cast<double>(row));
                // The sine alone covers 0.1 to 0.9, with a phase offset per row so that the rows
                // don't move together; the random part of up to 0.1 reaches the ends, and the
                // clamp keeps the normalized value within 0 to 1.
                const double x =
                    std::clamp(0.5 + 0.4 * lfo + 0.1 * (2.0 * random.next() - 1.0), 0.0, 1.0);
                p.values[row] = graph::denormalize(Engine(Engine::Egress).index(), row, x);
            }
            // Both engines get the reset at the same block, halfway through, so the second half
            // also compares the restart.
            if (b == 250) {
                fast.action(EngineAction::simple(op::reset), p);
                plain.action(EngineAction::simple(op::reset), p);
            }
            for (std::size_t i = 0; i < 64; ++i) {
                const Pair x = fast.sample(p);
                const Pair y = plain.sample(p);
                ASSERT_TRUE(testing::same_bits(x, y))
                    << rate << " Hz, block " << b << " frame " << i;
            }
        }
    }
}

TEST(EgressOutput, PitchAndLevelRoundHalfAwayFromZero) {
    struct Case {
        double pitch;
        double note;
    };
    // 48.5 separates this rule from rounding half to even, which would give 48; 47.5 gives 48
    // under both. One played frame suffices, since the first block already sets the frequency.
    for (const Case k :
         {Case{48.4, 48}, Case{48.5, 49}, Case{47.5, 48}, Case{36.0, 36}, Case{71.6, 72}}) {
        SCOPED_TRACE(k.pitch);
        Egress e(48000.0);
        Patch p = default_patch();
        p.values[value::pitch] = k.pitch;
        play(e, p, 1);
        ASSERT_TRUE(e.last_frequency());
        EXPECT_DOUBLE_EQ(*e.last_frequency(), note_hz(k.note));
    }
    struct Level {
        double value;
        double rounded;
    };
    // For negative levels, away from zero means downward: -12.5 becomes -13, where rounding half
    // up would give -12. The level can't be read back here, so the sound is compared with that of
    // the whole number.
    for (const Level k : {Level{-12.5, -13.0}, Level{-12.4, -12.0}, Level{-39.6, -40.0}}) {
        SCOPED_TRACE(k.value);
        Egress a(48000.0);
        Egress b(48000.0);
        Patch p = default_patch();
        Patch q = p;
        p.values[value::level] = k.value;
        q.values[value::level] = k.rounded;
        const auto x = play(a, p, 3000);
        const auto y = play(b, q, 3000);
        for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i].left, y[i].left) << i;
    }
}

TEST(EgressOutput, FirstBlockFadesInAtTheTargetPitch) {
    Egress e(48000.0);
    const Patch p = default_patch();
    const auto out = play(e, p, block_length);
    // Level -13 dB as an amplitude, about 0.224. Halfway through the block u is 0.5, so the bound
    // is a quarter of that, about 0.056.
    const double g = std::pow(10.0, -13.0 / 20.0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double u = static_cast<double>(i + 1) / block_length;
        // The gain ramps from 0 and the crossfade from the silent table.
        EXPECT_LE(std::fabs(out[i].left), g * u * u + 1e-6) << i;
    }
    EXPECT_DOUBLE_EQ(*e.last_frequency(), note_hz(48.0));
}

TEST(EgressOutput, IsMonoBoundedAndSinglePrecisionForAnyPatch) {
    std::vector<Patch> patches;
    patches.push_back(default_patch());
    const double odd[] = {nan, inf, -inf, -1e300, 1e300};
    // Six values times five odd inputs, plus the default patch, make 31 patches. Only one value is
    // broken at a time, so a failure isn't hidden by another bad input.
    for (std::size_t k = 0; k < 6; ++k) {
        for (double x : odd) {
            Patch p = default_patch();
            p.values[k] = x;
            patches.push_back(p);
        }
    }
    for (const Patch& p : patches) {
        Rack rack(44100.0);
        rack.configure(Engine::Egress, p, true);
        std::vector<Frame> out(22050);
        rack.render(out);
        // A muted rack would give finite, equal frames too, so this check keeps the ones below
        // from passing on silence.
        EXPECT_FALSE(rack.muted);
        for (const Frame& f : out) {
            ASSERT_TRUE(std::isfinite(f.left));
            ASSERT_EQ(f.left, f.right);
        }
        Egress e(48000.0);
        for (const Pair& s : play(e, p, 24000)) {
            ASSERT_EQ(s.left, s.right);
            ASSERT_LE(std::fabs(s.left), 1.0);
            // The round trip through float changes nothing only if the sample was already a single
            // precision value.
            ASSERT_EQ(s.left, static_cast<double>(static_cast<float>(s.left)));
        }
    }
}

TEST(EgressOutput, ResetRestartsTheSameCrowdFadingInFromSilence) {
    Egress fresh(48000.0);
    Egress used(48000.0);
    const Patch p = default_patch();
    play(used, p, 30000);
    used.action(EngineAction::simple(op::trigger), p); // ignored
    used.action(EngineAction::simple(op::reset), p);
    EXPECT_EQ(used.crowd().exits, 0u);
    // The fresh engine has never played, so equality from the first frame on requires the reset to
    // restore the fade as well as the crowd.
    const auto a = play(fresh, p, 5000);
    const auto b = play(used, p, 5000);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].left, b[i].left) << i;
}

TEST(EgressOutput, MidiNoteSetsThePitchInTheRack) {
    Rack rack(48000.0);
    rack.set_midi_mode(true);
    rack.configure(Engine::Egress, default_patch(), true);
    rack.action(EngineAction::note_on(60, 1.0));
    std::vector<Frame> out(2000);
    rack.render(out);
    // Casting to a reference throws std::bad_cast if the slot holds another engine type, which
    // fails the test instead of reading a wrong object.
    const auto& e = dynamic_cast<const Egress&>(*rack.engine_instance(Engine::Egress));
    ASSERT_TRUE(e.last_frequency());
    EXPECT_DOUBLE_EQ(*e.last_frequency(), note_hz(60.0));
}

} // namespace
} // namespace sarnet::dsp::egress
