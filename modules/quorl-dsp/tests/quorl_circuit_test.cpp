// The Quorl colour circuit: its construction, input codes, rates, gate
// cycle, CNOT step, renormalisation guard, fade-in and snapshot.

#include "modules/quorl-dsp/quorl_circuit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace quorl;
using circuit_gates::Amplitude;

// Non-finite inputs recur in the cases below. Because not-a-number never equals itself, a test
// whose values may still hold one compares bytes or mapped bit patterns instead of using ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A sample rate that is not finite or lies under 16 is replaced by 48000. The default circuit rate
// is 220 or an eighth of the sample rate, whichever is smaller: 1000 / 8 = 125, while 44100 / 8 =
// 5512.5 leaves 220. At 16 the eighth is 2, which is also the lowest rate the circuit is held to,
// so a smaller sample rate would leave no valid range.
TEST(QuorlCircuit, NewProcessorFallsBackTo48kAndLimitsItsDefaultRate) {
    struct Case {
        double given, rate, default_circuit_rate;
    };
    const Case cases[] = {{kNaN, 48000, 220},   {kInf, 48000, 220}, {15.9, 48000, 220},
                          {-44100, 48000, 220}, {16, 16, 2},        {1000, 1000, 125},
                          {44100, 44100, 220}};
    for (const Case& c : cases) {
        const Processor p(c.given);
        EXPECT_EQ(p.sample_rate(), c.rate) << c.given;
        EXPECT_EQ(p.params().rate, c.default_circuit_rate) << c.given;
        EXPECT_EQ(p.params().feedback, 0.65);
        EXPECT_EQ(p.params().wet, 0.5);
        EXPECT_EQ(p.params().output, 0.12);
        EXPECT_TRUE(p.params().cnot);
    }
}

// The cases fix how each input mode forms its mono value: 0 averages both sides, 1 takes the left,
// 2 the right, and 3 half the difference. A value v in -1..1 maps to (v + 1) / 2 of the code
// range, so 0.5 gives 0.75 x 2^24 = 12582912. Finite overshoot clamps to the end codes, but a
// non-finite value becomes the middle code, so -INFINITY does not land on 0.
TEST(QuorlCircuit, InputSampleBecomesTheCodeOfItsMonoValue) {
    struct Case {
        std::uint8_t mode;
        float l, r;
        std::uint32_t code;
    };
    const Case cases[] = {
        {0, 0.0f, 0.0f, kMidCode},      {1, 0.0f, 0.0f, kMidCode},  {2, 0.0f, 0.0f, kMidCode},
        {3, 0.0f, 0.0f, kMidCode},      {1, 1.0f, 0.0f, kMaxCode},  {2, 0.3f, -1.0f, 0},
        {3, 0.3f, 0.3f, kMidCode},      {0, 1.0f, -1.0f, kMidCode}, {0, 4.0f, 4.0f, kMaxCode},
        {1, NAN, 0.5f, kMidCode},       {2, 0.0f, 0.5f, 12582912},  {3, 0.5f, -0.5f, 12582912},
        {1, -INFINITY, 0.0f, kMidCode},
    };
    for (const Case& c : cases) {
        ProcessorParams params;
        params.input_mode = c.mode;
        Processor p = Processor::new_with_params(48000.0, params);
        p.process_sample(params, c.l, c.r);
        EXPECT_EQ(p.peek_snapshot().last_code, c.code) << int(c.mode) << " " << c.l << " " << c.r;
    }
}

// The upper bound is the smaller of 4000 and an eighth of the sample rate: 48000 / 8 = 6000 gives
// 4000, while 16000 / 8 = 2000 gives 2000. An infinite rate is treated like not-a-number and falls
// back to 220 instead of clamping to the top.
TEST(QuorlCircuit, RateIsHeldInsideTwoHertzToAnEighthOfTheSampleRate) {
    struct Case {
        double sample_rate, rate;
        bool octave_down;
        double stored; // the configured rate
    };
    const Case cases[] = {
        {48000, 220, false, 220},   {48000, 10000, false, 4000}, {44100, 5000, false, 4000},
        {16000, 3000, false, 2000}, {8000, 1500, false, 1000},   {48000, 0.5, false, 2},
        {48000, -50, false, 2},     {48000, kNaN, false, 220},   {48000, kInf, false, 220},
        {48000, 1000, true, 1000},  {96000, 12000, true, 4000},
    };
    for (const Case& c : cases) {
        Processor p(c.sample_rate);
        // Octave-down leaves the stored rate alone and halves what the engine runs at, after the
        // limits are applied. With 12000 asked at 96000 the stored rate is 4000 and the engine
        // uses 2000, so one sample moves the phase by 4 x 2000 / 96000 = 0.0833.
        p.stages().set_octave_down(c.octave_down);
        ProcessorParams params;
        params.rate = c.rate;
        p.process_sample(params, 0.25f, 0.0f);
        EXPECT_EQ(p.params().rate, c.stored) << c.sample_rate << " " << c.rate;
        // One sample covers 4 r / sample rate of a gate step (at most half).
        const double r = c.octave_down ? c.stored / 2 : c.stored;
        EXPECT_DOUBLE_EQ(p.engine().step_phase, 4.0 * r / c.sample_rate);
        // Staying at or below half a step means a sample can cross at most one step boundary,
        // which is why two slices per call are enough in run_gates.
        EXPECT_LE(p.engine().step_phase, 0.5);
    }
}

// A slice ends at the step boundary and the second takes what is left: from 0.75, k = 0.5 spends
// 0.25 finishing step 0 and 0.25 in step 1. With k = 10 from 0.5, the slices cover 0.5 and then a
// whole step, stopping at step 2 with phase 0, and the rest is dropped. Negative, non-finite and
// tiny k, up to and including 1e-12, leave step and phase untouched.
TEST(QuorlCircuit, GateCycleRunsAtMostTwoSlicesAndNothingForNonFiniteSteps) {
    struct Case {
        double start_phase, k;
        std::uint8_t step;
        double phase;
    };
    const Case cases[] = {
        {0.0, 0.25, 0, 0.25},
        {0.75, 0.5, 1, 0.25},
        {0.0, 1e-13, 0, 0.0},
        {0.5, kNaN, 0, 0.5},
        {0.5, kInf, 0, 0.5},
        {0.0, -1.0, 0, 0.0},
        {0.0, 10.0, 2, 0.0},
        {0.5, 10.0, 2, 0.0},
        {0.5, -kInf, 0, 0.5},
        {0.5, 1e-12, 0, 0.5},
        {0.5, std::numeric_limits<double>::max(), 2, 0.0},
    };
    const Angles angles = angles_of({0.3, 0.6, 0.9});
    for (const Case& c : cases) {
        Engine e;
        e.step_phase = c.start_phase;
        e.run_gates(angles, c.k, true);
        EXPECT_EQ(e.step, c.step) << c.start_phase << " " << c.k;
        EXPECT_DOUBLE_EQ(e.step_phase, c.phase) << c.start_phase << " " << c.k;
    }
}

TEST(QuorlCircuit, WholeCnotStepSwapsA2AndA3) {
    Engine e;
    // Four different values, so a swap of the wrong pair or a lost sign shows up.
    e.amplitudes = {Amplitude{0.1, 0.2}, Amplitude{-0.3, 0.4}, Amplitude{0.5, -0.1},
                    Amplitude{0.2, 0.6}};
    const auto before = e.amplitudes;
    e.step = 2;
    const Angles angles = angles_of({0.5, 0.5, 0.5});
    // The quarters are exact in binary, so they sum to exactly 1 and the step moves on to 3. The
    // partial turns have to compose to a plain swap with no leftover phase factor. Rounding over
    // four turns is why the swapped pair gets a 1e-15 tolerance, while the first two amplitudes
    // must be untouched to the bit.
    for (int n = 0; n < 4; ++n) e.run_gates(angles, 0.25, true);
    EXPECT_EQ(e.step, 3);
    EXPECT_EQ(e.amplitudes[0], before[0]);
    EXPECT_EQ(e.amplitudes[1], before[1]);
    EXPECT_NEAR(e.amplitudes[2].re, before[3].re, 1e-15);
    EXPECT_NEAR(e.amplitudes[2].im, before[3].im, 1e-15);
    EXPECT_NEAR(e.amplitudes[3].re, before[2].re, 1e-15);
    EXPECT_NEAR(e.amplitudes[3].im, before[2].im, 1e-15);
}

TEST(QuorlCircuit, StepTwoActsOnlyWithCnot) {
    for (const bool cnot : {false, true}) {
        ProcessorParams params;
        params.cnot = cnot;
        Processor p = Processor::new_with_params(48000.0, params);
        int inside = 0, changed = 0;
        for (int n = 0; n < 4000; ++n) {
            // This has to be a copy, since the engine is modified in place by process_sample;
            // `after` can be a reference because it is read before the next call.
            const Engine before = p.engine();
            p.process_sample(params, 0.4f * std::sin(0.01f * n), 0.1f);
            const Engine& after = p.engine();
            // A sample that enters or leaves step 2 also runs part of a neighbouring gate, which
            // changes the state with or without CNOT. Counting samples that both start and end in
            // step 2 isolates that step.
            const bool within = before.step == 2 && after.step == 2;
            if (!within || after.sample_counter % 1024 == 0) continue; // skip renormalising
            ++inside;
            if (after.amplitudes != before.amplitudes) ++changed;
        }
        // Guards against an empty comparison. At a rate of 220 a step lasts 48000 / (4 x 220),
        // about 54.5 samples, and 4000 samples pass through step 2 eighteen times, so several
        // hundred samples qualify.
        EXPECT_GT(inside, 100);
        if (cnot) {
            EXPECT_EQ(changed, inside);
        } else {
            EXPECT_EQ(changed, 0); // the step lasts but leaves the state alone
        }
    }
}

// The reset happens in configure itself, before another sample is processed, and in both
// directions of the toggle. It covers the gate position and the processed-sample count as well as
// the amplitudes.
TEST(QuorlCircuit, TogglingCnotResetsTheCircuit) {
    for (const bool start : {false, true}) {
        ProcessorParams params;
        params.cnot = start;
        Processor p = Processor::new_with_params(48000.0, params);
        for (int n = 0; n < 500; ++n) p.process_sample(params, 0.3f, -0.2f);
        // The state must have left its starting value first, or the equality checks after the
        // toggle would pass without any reset.
        ASSERT_NE(p.engine().amplitudes, Engine().amplitudes);
        params.cnot = !start;
        p.configure(params);
        const Engine fresh;
        EXPECT_EQ(p.engine().amplitudes, fresh.amplitudes);
        EXPECT_EQ(p.engine().step, 0);
        EXPECT_EQ(p.engine().step_phase, 0.0);
        EXPECT_EQ(p.engine().sample_counter, 0u);
        EXPECT_EQ(p.peek_snapshot().samples_processed, 0u);
        EXPECT_EQ(p.params().cnot, !start);
    }
}

// The decision rests on the sum of squared magnitudes. Two amplitudes of 1e-5 give 2e-10 and are
// scaled back to 1; a lone 1e-7 gives 1e-14 and restarts. 1e200 is finite, but its square
// overflows to infinity, so that state restarts too.
TEST(QuorlCircuit, RenormalisationRestoresUnitNormOrRestartsALostState) {
    struct Case {
        Amplitude a0, a3;
        bool restarts;
    };
    const Case cases[] = {
        {{3.0, -1.0}, {0.5, 2.0}, false},   {{1e-5, 0.0}, {0.0, 1e-5}, false},
        {{1e-7, 0.0}, {0.0, 0.0}, true},    {{0.0, 0.0}, {0.0, 0.0}, true},
        {{kNaN, 0.0}, {0.5, 0.0}, true},    {{kInf, 0.0}, {0.5, 0.0}, true},
        {{1e200, 0.0}, {1e200, 0.0}, true},
    };
    for (const Case& c : cases) {
        Engine e;
        e.amplitudes = {c.a0, Amplitude{}, Amplitude{}, c.a3};
        // A step other than the starting one makes a restart visible, since rescaling does not
        // touch the step.
        e.step = 3;
        for (int n = 0; n < 1023; ++n) e.count_update();
        // Bytes are compared because the not-a-number case would fail an == check even when
        // nothing changed.
        EXPECT_EQ(std::memcmp(&e.amplitudes[0], &c.a0, sizeof c.a0), 0)
            << "only every 1024th update renormalises";
        e.count_update();
        if (c.restarts) {
            const Engine fresh;
            EXPECT_EQ(e.amplitudes, fresh.amplitudes) << c.a0.re;
            EXPECT_EQ(e.step, 0);
            // A restart also zeroes the counter, so the next renormalisation is a full 1024
            // updates away; after a rescale the counter runs on from 1024.
            EXPECT_EQ(e.sample_counter, 0u);
            EXPECT_EQ(e.read_a, fresh.read_a);
        } else {
            double n2 = 0.0;
            for (const Amplitude& a : e.amplitudes) n2 += circuit_gates::norm2(a);
            EXPECT_NEAR(n2, 1.0, 1e-15) << c.a0.re;
            EXPECT_EQ(e.sample_counter, 1024u);
        }
    }
}

TEST(QuorlCircuit, PairRotationsTakeTheBitsOfTheOneNumberForm) {
    // Amplitudes with signed zeros, subnormals, infinities and not-a-number
    // of either sign, turned by the rotations the gates are built from:
    // each lane pair holds the bits of the operations written out one
    // number at a time (i a = (-im, re)), signed zeros included. Any
    // not-a-number stands for any other: the compiler may fold x - (-y)
    // into x + y, which keeps every number but the sign of not-a-number
    // (a lost state restarts before any of it is heard).
    constexpr double kSub = 4.9e-324;
    constexpr double kSubBig = 2.2250738585072004e-308; // a subnormal near the smallest normal
    const double values[] = {0.0, -0.0, kSub, -kSubBig, 1.0, -0.5, kInf, -kInf, kNaN, -kNaN};
    const circuit_gates::CosSin turns[] = {
        {1.0, 0.0}, {0.0, 1.0}, {-0.0, -1.0}, {0.6, 0.8}, {0.6, -0.8}, {-1.0, -0.0}, {kSub, 1.0},
    };
    // Comparing bit patterns tells 0.0 from -0.0, which == would not, while mapping each
    // not-a-number to one pattern lets their signs and payloads differ.
    const auto bits = [](const Amplitude& a) {
        const auto part = [](double x) {
            return std::isnan(x) ? std::uint64_t{0x7ff8000000000000}
                                 : std::bit_cast<std::uint64_t>(x);
        };
        return std::array<std::uint64_t, 2>{part(a.re), part(a.im)};
    };
    // a (c + i s), written out.
    const auto phase = [](const Amplitude& a, double c, double s) {
        return Amplitude{a.re * c + (-a.im) * s, a.im * c + a.re * s};
    };
    std::vector<Amplitude> amps;
    for (double re : values)
        for (double im : values) amps.push_back({re, im});
    for (std::size_t i = 0; i < amps.size(); ++i) {
        const Amplitude x0 = amps[i];
        // There are 10 x 10 = 100 amplitudes, and 7 shares no factor with 100, so each one serves
        // as y exactly once. The index never equals i, because 6i + 3 is odd and cannot be a
        // multiple of 100.
        const Amplitude y0 = amps[(i * 7 + 3) % amps.size()];
        SCOPED_TRACE(::testing::Message()
                     << "x " << x0.re << "," << x0.im << " y " << y0.re << "," << y0.im);
        EXPECT_EQ(bits(circuit_gates::amplitude(circuit_gates::times_i(circuit_gates::lanes(x0)))),
                  bits(circuit_gates::times_i(x0)));
        for (const circuit_gates::CosSin& t : turns) {
            const double c = t.c, s = t.s;
            Amplitude x = x0, y = y0;
            circuit_gates::rotate_x(x, y, t);
            // This is x' = c x - i s y and y' = c y - i s x, both from the original values;
            // feeding the updated x into y would be wrong. With c = 0, s = 1 and y = (1, -0.5), a
            // finite x becomes (-0.5, -1).
            EXPECT_EQ(bits(x), bits(Amplitude{c * x0.re - s * (-y0.im), c * x0.im - s * y0.re}));
            EXPECT_EQ(bits(y), bits(Amplitude{c * y0.re - s * (-x0.im), c * y0.im - s * x0.re}));
            x = x0;
            y = y0;
            circuit_gates::rotate_z(x, y, t);
            // The two amplitudes turn by opposite phases, x by c - i s and y by c + i s.
            EXPECT_EQ(bits(x), bits(phase(x0, c, -s)));
            EXPECT_EQ(bits(y), bits(phase(y0, c, s)));
            EXPECT_EQ(bits(circuit_gates::rotate_phase(x0, c, s)), bits(phase(x0, c, s)));
        }
    }
}

TEST(QuorlCircuit, BothColoursSideBySideNormaliseAsOneAtATime) {
    // Read-out triples at the edges of the normalisation: black, at and
    // beside the smallest lit top, not-a-number and infinite channels,
    // negative zero and ordinary values.
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kMax = std::numeric_limits<double>::max();
    const Color cases[] = {
        {0.0, 0.0, 0.0},
        {1e-12, 0.0, 1e-13},
        {1.1e-12, 5e-13, 0.0},
        {0.3, 0.7, 0.2},
        {kNan, 0.4, 0.1},
        {0.2, kNan, kNan},
        {kNan, kNan, kNan},
        {kInf, 0.5, 0.0},
        {-0.0, 0.25, -0.5},
        {0.6, 0.6, 0.6},
        {1e300, 3e299, 1e-300},
        {4.9e-324, 0.0, 0.0},
        {0.1, 0.2, 0.3000001},
        {-1.0, -2.0, -3.0},
        // Quotients at and just under 1, tops at the ends of the range.
        {0.3, 0.29999999999999993, 0.30000000000000004},
        {kMax, kMax, 1.0},
        {kMax, std::nextafter(kMax, 0.0), 0.5},
        {kInf, kInf, 2.0},
        {1.0000000000000002e-12, 1e-12, 9.999999999999999e-13},
        {1.0, 0.9999999999999999, kNan},
    };
    const auto bits = [](const Color& c) {
        std::array<std::uint64_t, 3> b{};
        std::memcpy(b.data(), c.data(), sizeof b);
        return b;
    };
    // Running every ordered pair puts each case in both lanes and beside every other, so a black,
    // infinite or not-a-number colour in one lane must not affect its neighbour.
    for (const Color& x : cases) {
        for (const Color& y : cases) {
            Color a{}, b{};
            using circuit_gates::Lanes;
            // The arguments are grouped by channel, not by colour: each Lanes holds one channel of
            // x and then of y, and the results come back as whole colours in a and b.
            circuit_gates::normalized_colors(Lanes{x[0], y[0]}, Lanes{x[1], y[1]},
                                             Lanes{x[2], y[2]}, a, b);
            EXPECT_EQ(bits(a), bits(circuit_gates::normalized_color(x)))
                << x[0] << "," << x[1] << "," << x[2];
            EXPECT_EQ(bits(b), bits(circuit_gates::normalized_color(y)))
                << y[0] << "," << y[1] << "," << y[2];
            // Every channel lies inside 0..1, as the encoding of a read-out
            // takes it: its bytes need no clamp.
            for (std::size_t i = 0; i < 3; ++i) {
                // Not-a-number fails both comparisons, so this also requires that odd channels
                // have been turned into ordinary numbers.
                EXPECT_TRUE(a[i] >= 0.0 && a[i] <= 1.0 && b[i] >= 0.0 && b[i] <= 1.0) << i;
                using Bytes = head_stages::PairCodes;
                const Bytes unit = head_stages::unit_channel_bytes<Bytes>(Lanes{a[i], b[i]});
                const Bytes clamped = head_stages::channel_bytes<Bytes>(Lanes{a[i], b[i]});
                EXPECT_TRUE(unit[0] == clamped[0] && unit[1] == clamped[1]) << i;
            }
        }
    }
}

TEST(QuorlCircuit, SideBySideNormalisationMatchesOneAtATimeOverRandomReadOuts) {
    // Squared sums of random amplitudes, as the read-out forms them, over
    // many magnitudes: the quotients that land on and next to 1.
    std::mt19937_64 g(0x51ec7u);
    // The engine's sequence for a fixed seed is set by the standard, but the distributions'
    // algorithms are not, so the drawn values can differ between standard libraries.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> e(-40, 40);
    const auto channel = [&] {
        // One scale serves both parts, so a channel's magnitude spans roughly 2^-80 to 2^80 once
        // squared, and channels of one colour can lie far apart.
        const double scale = std::ldexp(1.0, e(g));
        const double re = u(g) * scale, im = u(g) * scale;
        return re * re + im * im;
    };
    for (int n = 0; n < 200000; ++n) {
        Color x = {channel(), channel(), channel()};
        // The index alternates between 0 and 1 and is never 2. The copy ties for the top when x[2]
        // is at least as large as the remaining channel.
        if (n % 3 == 0) x[n % 2] = x[2]; // a tie for the top
        Color a{}, b{};
        using circuit_gates::Lanes;
        // The second lane holds the same colour with its channels rotated, (x[1], x[2], x[0]), so
        // the top sits in different positions in the two lanes.
        circuit_gates::normalized_colors(Lanes{x[0], x[1]}, Lanes{x[1], x[2]}, Lanes{x[2], x[0]}, a,
                                         b);
        const Color ra = circuit_gates::normalized_color(x);
        const Color rb = circuit_gates::normalized_color({x[1], x[2], x[0]});
        // ASSERT stops at the first mismatch instead of reporting up to 200000 of them.
        ASSERT_EQ(std::memcmp(a.data(), ra.data(), sizeof a), 0) << n;
        ASSERT_EQ(std::memcmp(b.data(), rb.data(), sizeof b), 0) << n;
    }
}

TEST(QuorlCircuit, ShapedOutputFadesInLinearlyOver20Milliseconds) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        ProcessorParams params;
        params.wet = 0.0; // the output is the dry input, levelled and faded
        params.output = 0.2;
        Processor p = Processor::new_with_params(rate, params);
        const long length = std::lround(0.02 * rate);
        for (int round = 0; round < 2; ++round) {
            // Counting starts at 1 because the first sample already carries 1 / length of the
            // level, not silence. At 48000 the length is 960, so sample 480 comes out at 0.1 x 0.5
            // = 0.05. The ten extra samples check that the ramp holds at 1.
            for (long n = 1; n <= length + 10; ++n) {
                const Frame out = p.process_sample(params, 0.5f, -0.5f);
                const double ramp = std::min(1.0, static_cast<double>(n) / length);
                ASSERT_NEAR(out[0], 0.1 * ramp, 1e-7) << rate << " " << n;
                ASSERT_NEAR(out[1], -0.1 * ramp, 1e-7) << rate << " " << n;
            }
            p.reset(); // fades in again
        }
    }
}

TEST(QuorlCircuit, SnapshotClearsThePeakButPeekKeepsIt) {
    ProcessorParams params;
    params.wet = 0.0;
    params.output = 0.35;
    Processor p = Processor::new_with_params(48000.0, params);
    // The loud sample comes after the 960-sample fade-in, so it reaches the clamp at full level,
    // and 499 quieter samples follow to show the peak is held. The right input is not-a-number
    // throughout and must not disturb the peak.
    for (int n = 0; n < 2000; ++n) p.process_sample(params, n == 1500 ? 5.0f : 0.1f, NAN);
    const float top = 0.98f; // 5 x 0.35 is clamped
    EXPECT_EQ(p.peek_snapshot().peak, top);
    EXPECT_EQ(p.peek_snapshot().peak, top);
    // snapshot returns the peak before clearing it, so the order of these calls matters: both
    // peeks have to come first.
    EXPECT_EQ(p.snapshot().peak, top);
    EXPECT_EQ(p.peek_snapshot().peak, 0.0);
    p.process_sample(params, 0.1f, 0.0f);
    // The expected value multiplies in double and rounds to float once, as an exact match needs;
    // 0.1f * 0.35f could differ in the last bit.
    EXPECT_EQ(p.snapshot().peak, static_cast<float>(static_cast<double>(0.1f) * 0.35));
    // Taking a snapshot clears the peak but not the sample count, which runs on from 2000.
    EXPECT_EQ(p.peek_snapshot().samples_processed, 2001u);
}

} // namespace
