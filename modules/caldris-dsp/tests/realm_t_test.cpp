/*
 * Drives TEngine with repeatable noise or silence and compares its output and the state its
 * accessors report against exact or bounded expectations. Most tests follow one order: build an
 * engine, set its parameters, tick it, then read tanks, angles or particles. The last test differs
 * in that it runs two engines in step through the same events, one by tick_silent and the other by
 * tick, and compares their state after each sample. Many comparisons are exact on purpose, so a
 * change that alters only rounding can fail here.
 */
#include "modules/caldris-dsp/realm_t.hpp"

#include "modules/caldris-dsp/tests/signal_tools.hpp"
#include "modules/caldris-dsp/tests/state_check.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using caldris::Frame;
using caldris::t::Settings;
using caldris::t::soft_clip;
using caldris::t::TEngine;

namespace {

constexpr double kRate = 16000.0;

// Truncates toward zero, so samples(0.2) is 3200 ticks at this rate.
int samples(double seconds) {
    return static_cast<int>(seconds * kRate);
}

// Color must stay nonzero here: the angle test's base has a term proportional to it, which would
// vanish and leave only the even and odd offsets.
Settings lively() {
    Settings s;
    s.heat = 1.0;
    s.cooling = 0.15;
    s.color = 0.8;
    s.colour_mode = 2;
    return s;
}

} // namespace

// Values of 0.8 and below must pass with their exact bits, while large ones approach 0.98. The
// 1e-12 leaves room for rounding at that limit, and the negative cases check that the curve is
// odd.
TEST(RealmT, SoftClipBendsAboveTheKnee) {
    EXPECT_NEAR(soft_clip(1.0), 0.9448, 1e-4);
    EXPECT_NEAR(soft_clip(-1.0), -0.9448, 1e-4);
    EXPECT_EQ(soft_clip(0.8), 0.8);
    EXPECT_EQ(soft_clip(-0.3), -0.3);
    EXPECT_LT(soft_clip(1e6), 0.98 + 1e-12);
    EXPECT_GT(soft_clip(1e6), 0.9799);
}

TEST(RealmT, SizeChangesSwapTanksOnceAndCanReturn) {
    TEngine t(kRate);
    Settings s = lively();
    s.size = 0.2;
    t.set_params(s);
    const auto noise = test::noise(samples(4.0), 17, 0.3);
    std::size_t n = 0;
    // Counts swaps by reading the active tank on both sides of each tick. The position n carries
    // on between calls, so each run continues the noise: 3200 samples to start and 3 times 19200
    // for the steps make 60800, just inside the 64000 available.
    auto run = [&](double seconds) {
        int swaps = 0;
        for (int i = 0; i < samples(seconds); ++i) {
            const int before = t.active_tank();
            t.tick(noise[n++ % noise.size()]);
            swaps += t.active_tank() != before;
        }
        return swaps;
    };
    // Lets the engine run at size 0.2 first; swaps in this stretch are not checked.
    run(0.2);
    const struct { double size; } steps[] = {{0.8}, {0.2}, {0.8}};
    for (const auto& step : steps) {
        s.size = step.size;
        t.set_params(s);
        // Settle 0.12 s, crossfade 0.35 s, then stay a while: exactly one swap.
        EXPECT_EQ(run(1.2), 1) << "to size " << step.size;
        EXPECT_EQ(t.tank(t.active_tank()).size(), step.size);
        // Exactly 1.0 means the fade has finished, so the swap counted above is not followed by
        // another still under way.
        EXPECT_EQ(t.crossfade(), 1.0);
    }
}

TEST(RealmT, TankLengthsArePrimesOfAtLeast17) {
    for (double rate : {8000.0, 48000.0, 192000.0}) {
        for (double size : {0.0, 0.5, 1.0}) {
            TEngine t(rate);
            Settings s;
            s.size = size;
            t.set_params(s);
            for (int k = 0; k < caldris::t::kTankLines; ++k) {
                const std::uint32_t n = t.tank(0).length(k);
                EXPECT_GE(n, 17u);
                bool prime = true;
                // Trial division up to the square root: for 17 it tries 2, 3 and 4, as 5 * 5
                // exceeds 17. It would also accept 0 and 1, which the lower bound above rules out.
                for (std::uint32_t d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
                EXPECT_TRUE(prime) << rate << " " << size << " " << k << ": " << n;
            }
        }
    }
}

TEST(RealmT, SilenceStopsTheParticlesAndTheAnglesReturnToTheirBases) {
    TEngine t(kRate);
    const Settings s = lively();
    t.set_params(s);
    for (const Frame& f : test::noise(samples(1.0), 2, 0.5)) t.tick(f);
    double heated = 0.0;
    for (double e : t.particle_energy()) heated += e;
    ASSERT_GT(heated, 0.0);
    // Hot particles lose half their energy every 0.06..0.25 s here.
    for (int i = 0; i < samples(15.0); ++i) t.tick({});
    // At 0.25 s per halving, 15 s gives 60 halvings, which alone would leave about 1e-18 of the
    // energy. Exact zero therefore requires the particles to be stopped outright.
    for (double e : t.particle_energy()) EXPECT_EQ(e, 0.0);
    for (double r : t.routing()) EXPECT_EQ(r, 0.0);
    for (int k = 0; k < caldris::t::kTankLines; ++k) {
        const double base = ((k % 3) - 1) * 0.6 * s.color + (k % 2 == 0 ? 0.31 : -0.23);
        EXPECT_EQ(t.line_angle(k), base) << k;
    }
}

TEST(RealmT, HoldRoutingFreezesTheAnglesWhileParticlesMove) {
    TEngine t(kRate);
    Settings s = lively();
    t.set_params(s);
    const auto noise = test::noise(samples(2.0), 6, 0.5);
    std::size_t n = 0;
    for (; n < noise.size() / 2; ++n) t.tick(noise[n]);
    s.hold_routing = true;
    t.set_params(s);
    for (int i = 0; i < 64; ++i) t.tick(noise[n++]); // the next control update
    // Snapshots are taken only after those 64 ticks, because the hold need not show in the angles
    // before then.
    const auto routing = t.routing();
    const auto position = t.particle_position();
    double angles[caldris::t::kTankLines];
    for (int k = 0; k < caldris::t::kTankLines; ++k) angles[k] = t.line_angle(k);
    for (; n < noise.size(); ++n) t.tick(noise[n]);
    EXPECT_EQ(t.routing(), routing);
    // Shows that the model is still running, so the frozen angles come from the hold and not from
    // particles at rest.
    EXPECT_NE(t.particle_position(), position);
    for (int k = 0; k < caldris::t::kTankLines; ++k) EXPECT_EQ(t.line_angle(k), angles[k]) << k;
}

TEST(RealmT, OnlyTheLow16SeedBitsShapeTheMotion) {
    const auto noise = test::noise(samples(1.0), 8, 0.5);
    auto render = [&](std::uint32_t seed) {
        TEngine t(kRate);
        t.set_params(lively());
        t.set_seed(seed);
        std::vector<Frame> out;
        for (const Frame& f : noise) out.push_back(t.tick(f));
        return out;
    };
    // 1 + 65536 shares its low 16 bits with 1. The unequal pair below keeps this from passing
    // merely because the seed has no effect.
    EXPECT_EQ(render(1), render(1 + (1u << 16)));
    EXPECT_EQ(render(1), render(1));
    EXPECT_NE(render(1), render(2));
}

TEST(RealmT, AnyInputGivesFiniteOutputWithinTheClip) {
    const double inf = std::numeric_limits<double>::infinity();
    // Covers NaN beside a valid channel, both infinities, and finite values whose squares overflow
    // a double.
    const Frame bad[] = {{std::nan(""), 0.5}, {inf, -inf}, {1e300, -1e300}};
    for (int mode = 0; mode < 4; ++mode) {
        TEngine t(kRate);
        Settings s = lively();
        s.colour_mode = mode;
        s.color = 1.0;
        s.input_db = 12.0;
        s.output_db = 0.0;
        s.wet = 1.0;
        s.decay = 24.0;
        t.set_params(s);
        const auto noise = test::noise(samples(1.0), 9, 4.0);
        for (std::size_t i = 0; i < noise.size(); ++i) {
            // Since 101 leaves 2 when divided by 3, successive bad samples pick entries 0, 2, 1
            // and so on, reaching all three.
            const Frame f = t.tick(i % 101 == 0 ? bad[i % 3] : noise[i]);
            ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right)) << mode << " " << i;
            ASSERT_LE(std::fabs(f.left), 0.98) << mode << " " << i;
            ASSERT_LE(std::fabs(f.right), 0.98) << mode << " " << i;
        }
    }
}

// The silent step against the sounding step on the same silence, in every
// build: particles still hot from the sound before the rest, glides that move
// and come to rest, a new size built in the idle tank and crossfaded to, a
// cleared tail, held and freed routing, and sound resuming. Every value the
// silent step keeps holds the sounding step's bits all along (on the fused
// build both fuse the glides, the control updates and the thermal model), and
// so does the sound after the silence.
TEST(RealmT, SilentStepKeepsTheStateOfTheSoundingStep) {
    struct Case {
        double rate, silence_s;
        caldris::Sines sines;
        bool still; // long enough for every glide to come to rest
    };
    // Only the 30 s silences are expected to end with the glides at rest; the short ones must end
    // with one still moving.
    const Case cases[] = {
        {8000.0, 30.0, caldris::Sines::Fused, true},
        {8000.0, 30.0, caldris::Sines::Plain, true},
        {44100.0, 0.61, caldris::Sines::Fused, false},
        {48000.0, 0.7303, caldris::Sines::Wide, false},
        {48000.0, 1.5, caldris::Sines::Fused, false},
        {96000.0, 0.4, caldris::Sines::Library, false},
        {96000.0, 0.45, caldris::Sines::Fused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << static_cast<int>(c.sines));
        // Skips just this case where the processor lacks the instructions, so the plain and
        // library cases still run.
        if (c.sines == caldris::Sines::Wide && !caldris::wide_vectors_available()) continue;
        if (c.sines == caldris::Sines::Fused && !caldris::fused_multiply_adds_available()) continue;
        TEngine silent(c.rate), sounding(c.rate);
        Settings s = lively();
        s.cooling = 4.0;
        for (TEngine* t : {&silent, &sounding}) {
            t->use_sines(c.sines);
            t->set_params(s);
        }
        const auto sound = test::noise(static_cast<std::size_t>(0.3 * c.rate), 23, 0.7);
        for (const Frame& f : sound) ASSERT_EQ(silent.tick(f), sounding.tick(f));
        // From here the sounding engine must return exact zeros, so both engines have to drop
        // their audio tails before the comparison starts.
        silent.rest();
        sounding.rest();
        const auto quiet = static_cast<std::size_t>(c.silence_s * c.rate);
        // Applies each change to both engines between the same two samples; a change reaching only
        // one would make their states diverge. Settings accumulate in s, so later calls keep the
        // earlier changes.
        const auto both = [&](auto change) {
            change(silent);
            change(sounding);
        };
        for (std::size_t i = 0; i < quiet; ++i) {
            if (i == 1) {
                s.decay = 9.0;
                s.color = 0.7;
                s.predelay_ms = 60.0;
                s.motion_depth = 0.9;
                s.output_db = -3.0;
                s.input_db = 3.0;
                s.stereo = 0.5;
                s.curiosity = 0.8;
                s.tension = 0.7;
                s.momentum = 0.4;
                s.motion_speed = 0.8;
                both([&](TEngine& t) { t.set_params(s); });
            }
            // In the 0.4 s case this falls at 0.05 s. Settling and crossfading take 0.47 s, so
            // sound resumes there before the change is complete.
            if (i == quiet / 8) {
                s.size = 0.8;
                both([&](TEngine& t) { t.set_params(s); });
            }
            if (i == quiet / 4) {
                s.colour_mode = 3;
                s.hold_routing = true;
                both([&](TEngine& t) { t.set_params(s); });
            }
            // Falls while the routing is held: with 240000 samples the hold starts at 60000, the
            // clear comes at 90000 and the release at 120000.
            if (i == quiet * 3 / 8) both([](TEngine& t) { t.request_clear(); });
            if (i == quiet / 2) {
                s.hold_routing = false;
                both([&](TEngine& t) { t.set_params(s); });
            }
            // Both engines must advance exactly once before their states are compared; the
            // sounding one does so inside the assertion.
            silent.tick_silent({});
            ASSERT_EQ(sounding.tick({}), Frame{}) << i;
            ASSERT_EQ(test::first_state_difference(silent, sounding), "") << i;
        }
        EXPECT_EQ(silent.glides_still(), c.still);
        // A result equal to the input's length means that no output sample differed.
        EXPECT_EQ(test::first_output_difference(silent, sounding, sound), sound.size());
    }
}
