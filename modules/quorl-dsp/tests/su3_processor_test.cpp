// The SU(3) processor: construction, circuit rate with FM and octave-down,
// the gate loop on non-finite rates, the renormalisation guard, parameter
// glide, voice-glide rate, fade-in and snapshot.

#include "modules/quorl-dsp/su3_processor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace quorl;
using circuit_gates::Amplitude;
using su3::Processor;
using su3::Qutrit;
using su3::Su3Params;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A sample rate that is not finite or is under 8000 Hz becomes 48000, while 8000 itself is kept.
TEST(Su3Processor, NewProcessorClampsItsRateAndParameters) {
    struct Case {
        double given, rate;
    };
    for (const Case c : {Case{kNaN, 48000}, Case{7999, 48000}, Case{-kInf, 48000}, Case{8000, 8000},
                         Case{44100, 44100}}) {
        EXPECT_EQ(Processor(Su3Params{}, c.given).sample_rate(), c.rate) << c.given;
    }
    // The values are positional, with the input mode last. Infinity counts as not finite, so
    // feedback takes its default of 0.42 rather than its upper limit of 1, while finite strays go
    // to the nearest limit.
    Su3Params wild{kNaN, 7.0, -3.0, kInf, -0.5, 2.0, 1.0, 3};
    const Su3Params p = Processor(wild, 48000).params();
    EXPECT_EQ(p.rate, 160.0); // not finite: the default
    EXPECT_EQ(p.mix, 1.0);
    EXPECT_EQ(p.twist, -1.0);
    EXPECT_EQ(p.feedback, 0.42);
    EXPECT_EQ(p.drive, 0.0);
    EXPECT_EQ(p.wet, 1.0);
    EXPECT_EQ(p.level, 0.3);
}

TEST(Su3Processor, CircuitRateIsHeldWithinTwoHertzToTwoKilohertz) {
    struct Case {
        double sample_rate, rate;
        bool octave_down;
        double fm, circuit_rate;
    };
    // The limits apply to rate plus FM, and octave-down halves afterwards: 160 - 5000 is held at 2
    // Hz, then becomes 1 Hz.
    const Case cases[] = {
        {48000, 3000, false, 0, 2000}, {48000, 3000, true, 0, 1000},
        {48000, 160, false, -5000, 2}, {48000, 160, true, -5000, 1},
        {48000, 160, false, 0, 160},   {48000, 1500, false, 1000, 2000},
        {48000, 1, false, 0, 2},       {48000, 160, false, kInf, 2000},
        {48000, 160, false, -kInf, 2}, {8000, 2000, false, 0, 2000},
    };
    for (const Case& c : cases) {
        Su3Params params;
        params.rate = c.rate;
        Processor p(params, c.sample_rate);
        p.stages().set_octave_down(c.octave_down);
        p.frame_inner(params, false, 0.2f, 0.1f, c.fm);
        // One frame covers 4 r / sample rate of a gate step; at 2000 Hz and
        // 8000 Hz a whole step.
        const Qutrit& q = p.qutrit();
        // The sum of step and phase measures the distance turned even when a step completes. At
        // 160 Hz and 48000 Hz it is 1/75.
        EXPECT_DOUBLE_EQ(q.step + q.step_phase, 4.0 * c.circuit_rate / c.sample_rate)
            << c.rate << " " << c.fm;
    }
}

TEST(Su3Processor, NonFiniteFmEndsTheFrameWithoutTurningTheQutrit) {
    Su3Params params;
    Processor p(params, 48000);
    // At 1/75 of a step per frame, 300 frames take the qutrit through about four steps, well away
    // from its start.
    for (int n = 0; n < 300; ++n) p.frame_inner(params, false, 0.3f, -0.3f, 0.0);
    const Qutrit before = p.qutrit();
    const Frame out = p.frame_inner(params, false, 0.3f, -0.3f, kNaN);
    EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));
    EXPECT_EQ(p.qutrit().amplitudes, before.amplitudes);
    EXPECT_EQ(p.qutrit().step, before.step);
    EXPECT_EQ(p.qutrit().step_phase, before.step_phase);
    // The frame still counts, and 301 is far from the 2048th update, so no renormalisation can
    // alter the amplitudes compared above.
    EXPECT_EQ(p.qutrit().sample_counter, before.sample_counter + 1);
    p.frame_inner(params, false, 0.3f, -0.3f, 0.0);
    EXPECT_NE(p.qutrit().amplitudes, before.amplitudes); // runs on afterwards
}

TEST(Su3Processor, RenormalisationRestoresUnitNormOrRestartsALostState) {
    struct Case {
        Amplitude a1, a2;
        bool restarts;
    };
    // Squared norms of 14.25 and 2e-10 can be scaled back to 1, while 1e-14, zero and values that
    // are not finite lead to a restart.
    const Case cases[] = {
        {{3.0, -1.0}, {0.5, 2.0}, false}, {{1e-5, 0.0}, {0.0, 1e-5}, false},
        {{1e-7, 0.0}, {0.0, 0.0}, true},  {{0.0, 0.0}, {0.0, 0.0}, true},
        {{kNaN, 0.0}, {0.5, 0.0}, true},  {{0.0, -kInf}, {0.5, 0.0}, true},
    };
    for (const Case& c : cases) {
        Qutrit q;
        q.amplitudes = {Amplitude{}, c.a1, c.a2};
        q.step = 2;
        q.read_a = {0.2, 0.2, 0.2};
        for (int n = 0; n < 2047; ++n) ASSERT_TRUE(q.count_update());
        // The first 2047 updates must leave the amplitudes alone. They are compared as bytes
        // because NaN is unequal to itself.
        EXPECT_EQ(std::memcmp(&q.amplitudes[1], &c.a1, sizeof c.a1), 0);
        EXPECT_EQ(q.count_update(), !c.restarts);
        // A restart brings back the whole initial state, step and counter included, whereas a
        // repaired state goes on counting.
        if (c.restarts) {
            EXPECT_EQ(q.amplitudes, Qutrit().amplitudes);
            EXPECT_EQ(q.read_a, (Color{1.0, 0.0, 1.0}));
            EXPECT_EQ(q.read_b, (Color{1.0, 0.0, 1.0}));
            EXPECT_EQ(q.step, 0);
            EXPECT_EQ(q.sample_counter, 0u);
        } else {
            double n2 = 0.0;
            for (const Amplitude& a : q.amplitudes) n2 += circuit_gates::norm2(a);
            EXPECT_NEAR(n2, 1.0, 1e-15);
            EXPECT_EQ(q.sample_counter, 2048u);
        }
    }
}

TEST(Su3Processor, ShapedOutputFadesInWithAnEightMillisecondOnePole) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        Su3Params params;
        params.wet = 0.0; // the output is the dry input, levelled and faded
        params.level = 0.2;
        Processor p(params, rate);
        // The fade advances before it is applied, so n starts at 1. At 48000 Hz the time constant
        // is 384 frames, where the left output reaches about 0.0632.
        for (long n = 1; n <= std::lround(0.05 * rate); ++n) {
            const Frame out = p.frame_inner(params, false, 0.5f, -0.5f, 0.0);
            const double fade = 1.0 - std::exp(-static_cast<double>(n) / (0.008 * rate));
            ASSERT_NEAR(out[0], 0.1 * fade, 1e-7) << rate << " " << n;
            ASSERT_NEAR(out[1], -0.1 * fade, 1e-7) << rate << " " << n;
        }
    }
}

TEST(Su3Processor, ChangedParametersGlideIn12MillisecondsAndArrive) {
    Su3Params params;
    Processor p(params, 48000);
    Su3Params next = params;
    next.mix = 0.1;
    next.level = 5.0;   // held at 0.3
    next.twist = kNaN;  // keeps the value in use
    next.drive = -kInf; // as well
    // 576 frames are one time constant at 48000 Hz, so 1/e of each distance remains: mix, from
    // 0.62, is near 0.291 and level, from 0.08, near 0.219.
    for (int n = 0; n < 576; ++n) p.frame_inner(next, false, 0.1f, 0.1f, 0.0);
    EXPECT_NEAR(p.params().mix, 0.1 + 0.52 * std::exp(-1.0), 1e-9);
    EXPECT_NEAR(p.params().level, 0.3 - 0.22 * std::exp(-1.0), 1e-9);
    EXPECT_EQ(p.params().twist, params.twist);
    EXPECT_EQ(p.params().rate, params.rate);
    // Over 83 more time constants the steps become too small to change the value, and the glide is
    // then set exactly on its target.
    for (int n = 0; n < 48000; ++n) p.frame_inner(next, false, 0.1f, 0.1f, 0.0);
    EXPECT_EQ(p.params().mix, 0.1);
    EXPECT_EQ(p.params().level, 0.3);
    EXPECT_EQ(p.params().twist, params.twist);
    EXPECT_EQ(p.params().drive, params.drive);
    // Every field glides at once, each to its own range.
    next = {-50.0, 4.0, -3.0, 0.9, 0.05, -1.0, 0.2};
    for (int n = 0; n < 48000; ++n) p.frame_inner(next, false, 0.1f, 0.1f, 0.0);
    const Su3Params& q = p.params();
    EXPECT_EQ(q.rate, 2.0);
    EXPECT_EQ(q.mix, 1.0);
    EXPECT_EQ(q.twist, -1.0);
    EXPECT_EQ(q.feedback, 0.9);
    EXPECT_EQ(q.drive, 0.05);
    EXPECT_GE(q.wet, 0.0); // a glide toward zero arrives only in the denormals
    EXPECT_LT(q.wet, 1e-30);
    EXPECT_EQ(q.level, 0.2);
}

TEST(Su3Processor, VoiceGlideTakesTheRateAtOnce) {
    Su3Params params;
    Processor p(params, 48000);
    p.set_rate(900.0);
    EXPECT_EQ(p.params().rate, 900.0);
    // The frame is given the same 900 Hz, since with the old rate it would start gliding back.
    params.rate = 900.0;
    p.frame_inner(params, false, 0.0f, 0.0f, 0.0);
    EXPECT_EQ(p.params().rate, 900.0);
    p.set_rate(kNaN);
    EXPECT_EQ(p.params().rate, 900.0);
    p.set_rate(1e6);
    EXPECT_EQ(p.params().rate, 2000.0);
}

TEST(Su3Processor, SnapshotCarriesTheQutritWithoutConcurrenceOrPeak) {
    Su3Params params;
    params.level = 0.3;
    Processor p(params, 48000);
    for (int n = 0; n < 1000; ++n) p.frame_inner(params, false, 0.9f, -0.7f, 0.0);
    const ProcessorSnapshot s = p.snapshot();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.amplitudes[2 * i], p.qutrit().amplitudes[i].re);
        EXPECT_EQ(s.amplitudes[2 * i + 1], p.qutrit().amplitudes[i].im);
    }
    // The snapshot holds pairs of real and imaginary parts. A qutrit fills three pairs, so the
    // fourth stays zero.
    EXPECT_EQ(s.amplitudes[6], 0.0);
    EXPECT_EQ(s.amplitudes[7], 0.0);
    EXPECT_EQ(s.concurrence, 0.0);
    EXPECT_EQ(s.peak, 0.0);
    EXPECT_EQ(s.samples_processed, 1000u);
    // The code comes from the mean of both channels, about 0.1 here, before level and fade. Both
    // are widened before the sum, since adding them as floats could round differently.
    EXPECT_EQ(s.last_code,
              sample_code((static_cast<double>(0.9f) + static_cast<double>(-0.7f)) * 0.5));
}

} // namespace
