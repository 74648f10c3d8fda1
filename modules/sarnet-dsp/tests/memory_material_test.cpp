/*
 * Drives the memory material's renderer and checks exact numbers: output frames, and internal
 * state such as velocities, offsets and hardening, read directly from public fields. Most cases
 * follow one path: build a Renderer at a sample rate, pass Params to configure, optionally strike
 * a mass, then call step once per output frame. The material can also be stepped on its own,
 * without the renderer's fade, glide and output stage. Where two ways of computing must agree, the
 * comparison is exact equality, not a tolerance, so reordering floating-point arithmetic in the
 * engine can fail these tests.
 */
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

namespace sarnet::dsp {
namespace {

// Everything not set here keeps its Params default, so each test shows only the settings it
// depends on.
Params running_params(bool sustain = true) {
    Params p;
    p.running = true;
    p.sustain = sustain;
    return p;
}

TEST(MemoryMaterial, StartsWithTheEquilibriumStiffnessOfTheDefaultCoupling) {
    const Renderer r(48000.0);
    // Seven springs for six masses: one between each pair of neighbours, and one from each end
    // mass to its wall.
    const std::array<double, 7> expected{1.0, 1.02465, 1.4168, 1.1638, 1.4927, 1.0879, 1.06};
    for (std::size_t j = 0; j < 7; ++j)
        EXPECT_NEAR(r.material.stiffness[j], expected[j], 1e-12) << j;
}

TEST(MemoryMaterial, SubStepsFollowTheMaterialRate) {
    // One frame advances the phase by 2*pi*rate/sample_rate. At 180 Hz and 44100 that is about
    // 0.026 rad, which fits one step; at 1200 Hz it is about 0.171 rad, split into four of about
    // 0.043.
    EXPECT_EQ(substep_count(180.0, 44100.0), 1u);
    EXPECT_EQ(substep_count(1200.0, 44100.0), 4u);
    // Here a frame spans about 7.5 rad, so the count has to grow with it; a low cap would leave
    // steps far too long for the integration.
    EXPECT_GE(substep_count(1200.0, 1000.0), 100u);
}

TEST(MemoryMaterial, SilentUntilRunningThenStartsWithAnImpulseAndAFade) {
    Renderer r(48000.0);
    for (int i = 0; i < 100; ++i) {
        const Pair p = r.step();
        ASSERT_EQ(p.left, 0.0);
        ASSERT_EQ(p.right, 0.0);
    }
    r.configure(running_params());
    EXPECT_EQ(r.material.velocity[1], Renderer::start_impulse);
    EXPECT_EQ(r.fade, 0.0);
    // The fade takes 0.025 * 48000 = 1200 frames. After 1199 it must still be short of 1; two more
    // steps, not one, leave room for rounding in the accumulated increments.
    for (int i = 0; i < 1199; ++i) r.step();
    EXPECT_LT(r.fade, 1.0);
    r.step();
    r.step();
    EXPECT_EQ(r.fade, 1.0); // 25 ms at 48 kHz
}

TEST(MemoryMaterial, WithoutSustainOrStrikeItStaysSilent) {
    Renderer r(48000.0);
    // With sustain off, starting adds no impulse and nothing drives the masses, so they stay at
    // equilibrium until a strike.
    r.configure(running_params(false));
    for (int i = 0; i < 2000; ++i) {
        const Pair p = r.step();
        ASSERT_EQ(p.left, 0.0);
    }
}

TEST(MemoryMaterial, StrikeIndexIsClamped) {
    struct Case {
        double value;
        std::size_t hit;
        bool pushes_next;
    };
    // Fractions truncate, so 2.5 hits mass 2, and NaN lands on mass 0. The value has to be limited
    // before it becomes an integer, since converting 1e300 directly is undefined. Mass 5 is the
    // last one and has no next neighbour to push.
    for (const Case c : {Case{7.9, 5, false}, Case{-3.0, 0, true}, Case{std::nan(""), 0, true},
                         Case{2.5, 2, true}, Case{1e300, 5, false}}) {
        Renderer r(48000.0);
        const double drive = r.target.drive;
        r.strike(c.value);
        for (std::size_t i = 0; i < 6; ++i) {
            double expected = 0.0;
            // The constant terms make a strike audible even at zero drive. With a drive of 0.5,
            // the struck mass gets 0.92 and the next one -0.31, in the opposite direction.
            if (i == c.hit) expected = 1.6 * drive + 0.12;
            if (c.pushes_next && i == c.hit + 1) expected = -(0.48 * drive + 0.07);
            EXPECT_DOUBLE_EQ(r.material.velocity[i], expected) << c.value << " mass " << i;
        }
    }
}

TEST(MemoryMaterial, OutputAndPeakStayBelowTheCeiling) {
    Renderer r(48000.0);
    Params p = running_params();
    p.drive = 1.0;
    p.level = 0.4;
    p.loss = 0.004;
    r.configure(p);
    double peak = 0.0;
    for (int i = 0; i < 48000; ++i) {
        // A strike every 50 ms, twenty in the second, walking through masses 0 to 5 and starting
        // again at frame 14400.
        if (i % 2400 == 0) r.strike(static_cast<double>(i / 2400 % 6));
        const Pair out = r.step();
        ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
        ASSERT_LE(std::fabs(out.left), Renderer::output_ceiling);
        ASSERT_LE(std::fabs(out.right), Renderer::output_ceiling);
        peak = std::max(peak, std::fabs(out.left));
    }
    EXPECT_GT(peak, 0.0);
    const Snapshot s = r.snapshot();
    EXPECT_LE(s.peak, Renderer::output_ceiling);
    // Taking a snapshot hands over the peak and clears it, so each snapshot covers only the frames
    // since the one before.
    EXPECT_EQ(r.peak, 0.0);
}

TEST(MemoryMaterial, OnlyResetClearsAFault) {
    Renderer r(48000.0);
    r.configure(running_params());
    r.material.velocity[2] = 100.0; // beyond what the material survives
    const Pair blown = r.step();
    EXPECT_EQ(blown.left, 0.0);
    EXPECT_TRUE(r.fault);
    EXPECT_FALSE(r.target.running);
    // A new running request must not restart a faulted renderer; it stays silent until reset,
    // which also puts the start impulse back without another configure.
    r.configure(running_params());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(r.step().left, 0.0);
    EXPECT_TRUE(r.fault);
    r.reset();
    EXPECT_FALSE(r.fault);
    EXPECT_EQ(r.material.velocity[1], Renderer::start_impulse);
}

TEST(MemoryMaterial, YieldingLeavesABoundedSetThatRecoveryFades) {
    for (double recovery : {0.0, 1.0}) {
        Renderer r(48000.0);
        Params p = running_params(false);
        p.yield = 0.0;
        p.recovery = recovery;
        r.configure(p);
        for (int k = 0; k < 20; ++k) r.strike(0.0);
        double max_offset = 0.0;
        for (int i = 0; i < 2000; ++i) {
            r.step();
            // Checked after every step, because recovery can shrink an offset again before the run
            // ends.
            for (double o : r.material.offset) max_offset = std::max(max_offset, std::fabs(o));
        }
        EXPECT_GT(max_offset, 0.0);
        EXPECT_LE(max_offset, Material::max_offset);
        EXPECT_GT(*std::max_element(r.material.hardening.begin(), r.material.hardening.end()), 0.0);
        // With the material settled (no motion), only recovery moves the set.
        r.settle();
        const double before = r.material.offset[0];
        // A zero dt freezes the motion while the seconds argument still advances recovery. 4800
        // steps make 0.1 s, and full recovery decays at 3 per second, hence exp(-0.3), about 0.74
        // of the set. At zero recovery the value must not change by even a bit.
        for (int i = 0; i < 4800; ++i) r.material.step(0.0, 1.0 / 48000.0, r.current);
        if (recovery == 0.0) {
            EXPECT_EQ(r.material.offset[0], before);
        } else {
            EXPECT_NEAR(r.material.offset[0], before * std::exp(-0.3),
                        1e-9 + 1e-6 * std::fabs(before));
        }
    }
}

// The rates a frame's sub-steps share are worked out once per frame: the
// material moves through the same bits as one that works them out at every
// sub-step, over a modulated, yielding run.
TEST(MemoryMaterial, RatesWorkedOutOncePerFrameGiveTheSameBits) {
    for (double sr : {44100.0, 48000.0, 96000.0}) {
        Renderer r(sr);
        r.configure(running_params(true));
        r.strike(1.0);
        Material plain = r.material;
        Material kept = r.material;
        Params p = running_params(true);
        for (int frame = 0; frame < 6000; ++frame) {
            const double t = static_cast<double>(frame);
            // Sweeps 20 to 1200 Hz, so the number of sub-steps per frame changes during the run.
            p.rate = 610.0 + 590.0 * std::sin(0.0011 * t);
            p.yield = 0.3 + 0.3 * std::sin(0.007 * t);
            p.recovery = 0.5 + 0.5 * std::sin(0.003 * t);
            p.coupling = 0.5 + 0.5 * std::sin(0.002 * t);
            p.loss = 0.06 + 0.05 * std::sin(0.005 * t);
            p.drive = 0.5 + 0.5 * std::sin(0.004 * t);
            const std::uint32_t n = substep_count(p.rate, sr);
            // dt is the phase advance of one sub-step in radians and moves the masses; seconds is
            // the real time it covers. Both are divided by n, so a frame covers the same span
            // however finely it is split.
            const double dt = 2.0 * std::numbers::pi * p.rate / sr / static_cast<double>(n);
            const double seconds = 1.0 / (sr * static_cast<double>(n));
            const Material::Rates rates = Material::rates(dt, seconds, p);
            for (std::uint32_t i = 0; i < n; ++i) {
                plain.step(dt, seconds, p);
                kept.step(rates, p);
            }
            // Equal kicks to both copies keep the material moving hard enough to go on yielding.
            if (frame % 700 == 0) {
                plain.velocity[2] += 0.9;
                kept.velocity[2] += 0.9;
            }
            ASSERT_EQ(kept.position, plain.position) << sr << " " << frame;
            ASSERT_EQ(kept.velocity, plain.velocity) << sr << " " << frame;
            ASSERT_EQ(kept.offset, plain.offset) << sr << " " << frame;
            ASSERT_EQ(kept.hardening, plain.hardening) << sr << " " << frame;
        }
        // Proves that yielding really happened; otherwise the hardening comparison would only
        // match zeros.
        EXPECT_GT(*std::max_element(kept.hardening.begin(), kept.hardening.end()), 0.0) << sr;
    }
}

// Frames stepped with the AVX2 encodings (where the processor has them)
// carry the same bits as the plain build over a modulated, struck run, and
// so do runs of frames stepped in one call, in either build.
TEST(MemoryMaterial, WideAndPlainBuildsGiveTheSameBits) {
    for (double sr : {44100.0, 48000.0, 96000.0}) {
        Renderer wide(sr), plain(sr), wide_runs(sr), plain_runs(sr);
        plain.wide = false;
        plain_runs.wide = false;
        std::array<Pair, 64> runs{};
        std::array<Pair, 64> want{};
        // Without AVX2 the first renderer would take the plain path too, and the comparison would
        // show nothing.
        if (!wide.wide) GTEST_SKIP() << "no AVX2 on this processor";
        Params p = running_params(true);
        for (int block = 0; block < 400; ++block) {
            const double t = static_cast<double>(block);
            p.rate = 610.0 + 590.0 * std::sin(0.021 * t);
            p.yield = 0.5 + 0.5 * std::sin(0.13 * t);
            p.recovery = 0.5 + 0.5 * std::sin(0.07 * t);
            p.coupling = 0.5 + 0.5 * std::sin(0.05 * t);
            p.loss = 0.06 + 0.05 * std::sin(0.11 * t);
            p.drive = 0.5 + 0.5 * std::sin(0.09 * t);
            p.level = 0.2 + 0.2 * std::sin(0.03 * t);
            p.sustain = block % 150 < 120;
            for (Renderer* r : {&wide, &plain, &wide_runs, &plain_runs}) {
                r->configure(p);
                // Strikes fall on blocks 0, 37, 74 and so on, with indices 0 to 10; those above 5
                // clamp to the last mass.
                if (block % 37 == 0) r->strike(t / 37.0);
            }
            for (std::size_t f = 0; f < 64; ++f) {
                const Pair a = wide.step();
                want[f] = plain.step();
                ASSERT_EQ(a.left, want[f].left) << sr << " " << block << " " << f;
                ASSERT_EQ(a.right, want[f].right) << sr << " " << block << " " << f;
            }
            // Two runs that split the block somewhere new each time.
            const std::size_t split = static_cast<std::size_t>(block) % 65;
            for (Renderer* r : {&wide_runs, &plain_runs}) {
                // The split runs from 0 to 64, so either span can be empty: block 0 gives 0 and 64
                // frames, block 64 gives 64 and 0. An empty run must leave the state untouched.
                r->steps(std::span(runs.data(), split));
                r->steps(std::span(runs.data() + split, 64 - split));
                for (std::size_t f = 0; f < 64; ++f) {
                    ASSERT_EQ(runs[f].left, want[f].left) << sr << " " << block << " " << f;
                    ASSERT_EQ(runs[f].right, want[f].right) << sr << " " << block << " " << f;
                }
            }
        }
        EXPECT_EQ(wide.material.hardening, plain.material.hardening);
        EXPECT_EQ(wide.material.offset, plain.material.offset);
        EXPECT_EQ(wide.material.stiffness, plain.material.stiffness);
        EXPECT_EQ(wide.material.position, plain.material.position);
        EXPECT_EQ(wide.material.velocity, plain.material.velocity);
        EXPECT_GT(*std::max_element(wide.material.hardening.begin(), wide.material.hardening.end()),
                  0.0);
        EXPECT_GT(wide.peak, 0.0);
    }
}

TEST(MemoryMaterial, ConfigureMovesAtOnceWhileStoppedAndGlidesWhileRunning) {
    Renderer r(48000.0);
    Params p;
    p.level = 0.3;
    r.configure(p);
    EXPECT_EQ(r.current.level, 0.3);
    p.running = true;
    r.configure(p);
    p.level = 0.1;
    r.configure(p);
    // While running, configure only sets the target; the current value moves in step, which avoids
    // a jump in the output.
    EXPECT_EQ(r.current.level, 0.3);
    r.step();
    EXPECT_GT(r.current.level, 0.1);
    EXPECT_LT(r.current.level, 0.3);
}

TEST(MemoryMaterial, SanitizedParamsFallBackAndClamp) {
    Params p;
    p.rate = std::nan("");
    p.drive = 5.0;
    p.loss = -1.0;
    p.level = HUGE_VAL;
    // Non-finite values take a fallback instead of the nearest limit, so an infinite level becomes
    // 0.18 rather than the maximum. Finite values outside the range are clamped, as drive and loss
    // show.
    const Params s = p.sanitized();
    EXPECT_EQ(s.rate, 180.0);
    EXPECT_EQ(s.drive, 1.0);
    EXPECT_EQ(s.loss, 0.004);
    EXPECT_EQ(s.level, 0.18);
}

TEST(MemoryMaterial, SettleRestsAtEquilibriumWithSustainOff) {
    Renderer r(48000.0);
    r.configure(running_params());
    for (int i = 0; i < 500; ++i) r.step();
    r.settle();
    // Sustain has to go off as well, or the drive would set the rested masses moving again.
    EXPECT_FALSE(r.target.sustain);
    EXPECT_EQ(r.material.position, r.material.rest);
    for (double v : r.material.velocity) EXPECT_EQ(v, 0.0);
    // No hardening and no set: the walls hold every mass at 0.
    for (double x : r.material.rest) EXPECT_NEAR(x, 0.0, 1e-9);
}

TEST(MemoryMaterial, RackFollowsTheHeldNote) {
    Rack rack(48000.0);
    rack.set_midi_mode(true);
    rack.configure(Engine::MemoryMaterial, Patch::for_engine(Engine::MemoryMaterial), true);
    rack.action(EngineAction::note_on(81, 1.0)); // 880 Hz
    std::vector<Frame> out(64);
    rack.render(out);
    EXPECT_DOUBLE_EQ(rack.renderer.target.rate, 880.0);
    EXPECT_TRUE(rack.renderer.target.running);
    // The first note is still held, so the newer one takes over. Note 127 is about 12544 Hz, far
    // above the range, and the rate stops at 1200.
    rack.action(EngineAction::note_on(127, 1.0));
    rack.render(out);
    EXPECT_EQ(rack.renderer.target.rate, 1200.0);
}

TEST(MemoryMaterial, SameSettingsGiveTheSameOutput) {
    std::array<std::vector<double>, 2> runs;
    // A fresh renderer for each run, so equal output also shows that no state carries over between
    // instances.
    for (auto& run : runs) {
        Renderer r(44100.0);
        r.configure(running_params());
        r.strike(1.0);
        for (int i = 0; i < 4000; ++i) run.push_back(r.step().left);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

} // namespace
} // namespace sarnet::dsp
