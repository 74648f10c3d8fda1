#include "modules/caldris-dsp/realm_r.hpp"

#include "modules/caldris-dsp/tests/signal_tools.hpp"
#include "modules/caldris-dsp/tests/state_check.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using caldris::Frame;
using caldris::c::CEngine;
using caldris::c::prime_at_or_above;
using caldris::c::Settings;

namespace {

bool is_prime(std::uint32_t n) {
    if (n < 2) return false;
    for (std::uint32_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) return false;
    }
    return true;
}

} // namespace

TEST(RealmR, PrimeSearchGivesTheSmallestPrimeAtOrAboveEvenForEvenStarts) {
    // Even starts such as powers of two have no odd divisor: the lowest bit
    // must be set before the divisors are tried.
    const std::uint32_t starts[] = {0,  1,    2,    3,    4,    8,     9,    16,
                                    25, 1024, 2048, 4096, 5184, 65536, 20697};
    for (std::uint32_t start : starts) {
        const std::uint32_t p = prime_at_or_above(start);
        EXPECT_TRUE(is_prime(p)) << start << " gave " << p;
        EXPECT_GE(p, std::max(start, 3u)) << start;
        for (std::uint32_t n = std::max(start, 3u); n < p; ++n) EXPECT_FALSE(is_prime(n)) << start;
    }
}

TEST(RealmR, LengthsArePrimeAndFitTheCapacityUpToSizeTwo) {
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 384000.0}) {
        for (double size : {0.35, 1.0, 1.37, 2.0}) {
            CEngine r;
            Settings s;
            s.size = size;
            r.prepare(rate);
            r.set_params(s);
            for (int j = 0; j < caldris::c::kLines; ++j) {
                EXPECT_TRUE(is_prime(r.length(j))) << rate << " " << size << " " << j;
                EXPECT_TRUE(is_prime(r.capacity(j)));
                EXPECT_GE(r.length(j), 3u);
                EXPECT_LE(r.length(j), r.capacity(j));
                if (size == 2.0) {
                    EXPECT_EQ(r.length(j), r.capacity(j)) << rate << " " << j;
                }
            }
        }
    }
}

TEST(RealmR, CircuitKeepsTheStateNorm) {
    CEngine r;
    r.prepare(48000.0);
    auto noise = test::noise(64, 21, 1.0);
    for (bool cnot : {false, true}) {
        Settings s;
        s.cnot = cnot;
        r.set_params(s);
        for (int trial = 0; trial < 16; ++trial) {
            auto& amp = r.amplitudes_for_test();
            double before = 0.0;
            for (int j = 0; j < 4; ++j) {
                amp[j] = {noise[4 * trial + j].left, noise[4 * trial + j].right};
                before += amp[j].re * amp[j].re + amp[j].im * amp[j].im;
            }
            const Frame abc = noise[trial + 1];
            r.scatter(0.5 + 0.5 * abc.left, 0.5 + 0.5 * abc.right,
                      0.5 * (1.0 + abc.left * abc.right));
            double after = 0.0;
            for (const auto& a : r.amplitudes()) after += a.re * a.re + a.im * a.im;
            EXPECT_NEAR(after, before, 1e-12 * before) << cnot << " " << trial;
        }
    }
}

TEST(RealmR, NonFiniteInputCountsAsZeroAndOutputStaysFinite) {
    CEngine a, b;
    a.prepare(48000.0);
    b.prepare(48000.0);
    Settings s;
    s.wet = 1.0;
    s.output = 1.0;
    s.drive = 1.0;
    a.set_params(s);
    b.set_params(s);
    const auto input = test::noise(9600, 4, 1.0);
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < input.size(); ++i) {
        const bool poison = i % 97 == 0;
        const Frame fa = a.tick(poison ? Frame{bad[i % 3], input[i].right} : input[i]);
        const Frame fb = b.tick(poison ? Frame{0.0, input[i].right} : input[i]);
        ASSERT_EQ(fa, fb) << i;
        ASSERT_TRUE(std::isfinite(fa.left) && std::isfinite(fa.right)) << i;
    }
    EXPECT_EQ(a.reset_count(), 0u);
}

TEST(RealmR, ClearWhileRunningEmptiesThroughTheGate) {
    CEngine r;
    r.prepare(48000.0);
    Settings s;
    s.wet = 1.0;
    r.set_params(s);
    for (const Frame& f : test::noise(4800, 8, 0.5)) r.tick(f);
    r.request_clear();
    for (int i = 0; i < static_cast<int>(0.015 * 48000) + 2; ++i) r.tick({});
    // Emptied: only the output DC blockers' last values may remain, and the
    // lines are all zero, so the energies stay at 0.
    caldris::RealmTelemetry t;
    for (int i = 0; i < 10; ++i) r.tick({});
    r.telemetry(t);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(t.a[j], 0.0f) << j;
}

TEST(RealmR, NoDriveGivesTheBitsOfTheSmallestDrive) {
    // Without drive the circuit skips the input's colour; the smallest drive
    // takes the colour into account and must come to the same angles.
    struct Case {
        double character;
        caldris::Sines sines;
    };
    const Case cases[] = {{0.0, caldris::Sines::Plain},
                          {0.35, caldris::Sines::Plain},
                          {0.0, caldris::Sines::Wide},
                          {1.0, caldris::Sines::Library}};
    const auto input = test::noise(24000, 17, 0.8);
    for (const Case& c : cases) {
        if (c.sines == caldris::Sines::Wide && !caldris::wide_vectors_available()) continue;
        CEngine none, smallest;
        for (CEngine* r : {&none, &smallest}) {
            r->prepare(44100.0);
            r->use_sines(c.sines);
        }
        Settings s;
        s.character = c.character;
        s.motion = 3.0;
        s.drive = 0.0;
        none.set_params(s);
        s.drive = 1e-300;
        smallest.set_params(s);
        for (std::size_t i = 0; i < input.size(); ++i) {
            const Frame in = i % 8000 < 2000 ? Frame{} : input[i];
            const Frame a = none.tick(in), b = smallest.tick(in);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << c.character << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << c.character << " " << i;
        }
    }
}

TEST(RealmR, WideGatesGiveThePlainBits) {
    if (!caldris::wide_vectors_available()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        double rate, drive, character;
        bool cnot;
    };
    const Case cases[] = {{48000.0, 0.0, 0.35, true},
                          {44100.0, 1.0, 0.7, true},
                          {96000.0, 0.4, 0.0, false},
                          {8000.0, 0.8, 1.0, true}};
    for (const Case& c : cases) {
        CEngine plain, wide;
        Settings s;
        s.drive = c.drive;
        s.character = c.character;
        s.cnot = c.cnot;
        s.motion = 5.0;
        for (CEngine* r : {&plain, &wide}) {
            r->prepare(c.rate);
            r->set_params(s);
        }
        plain.use_sines(caldris::Sines::Plain);
        wide.use_sines(caldris::Sines::Wide);
        const auto input = test::noise(static_cast<std::size_t>(0.4 * c.rate), 23, 1.2);
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (i == input.size() / 2) {
                // The controlled NOT ramps the other way.
                s.cnot = !c.cnot;
                plain.set_params(s);
                wide.set_params(s);
            }
            const Frame a = plain.tick(input[i]), b = wide.tick(input[i]);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << c.rate << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << c.rate << " " << i;
        }
        caldris::RealmTelemetry tp, tw;
        plain.telemetry(tp);
        wide.telemetry(tw);
        EXPECT_EQ(tp.a, tw.a); // energies
        EXPECT_EQ(tp.b, tw.b);
        EXPECT_EQ(tp.c, tw.c);
        for (int j = 0; j < caldris::c::kLines; ++j) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(plain.amplitudes()[j].re),
                      std::bit_cast<std::uint64_t>(wide.amplitudes()[j].re));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(plain.amplitudes()[j].im),
                      std::bit_cast<std::uint64_t>(wide.amplitudes()[j].im));
        }
    }
}

// The silent step against the sounding step on the same silence, in every
// build: glides that move and come to rest (the colour reaches its last
// denormal value only after about twenty seconds) and one that moves again
// after that, a rebuild through the gate,
// a new rate for the oscillators, and sound resuming at points spread over
// their 256-sample refresh. The oscillators hold the same bits all along (on
// the fused build their rotations are fused in both), and so does the sound
// after the silence.
TEST(RealmR, SilentStepKeepsTheStateOfTheSoundingStep) {
    struct Case {
        double rate, silence_s;
        caldris::Sines sines;
        bool still; // long enough for every glide to come to rest
    };
    const Case cases[] = {
        {8000.0, 30.0, caldris::Sines::Plain, true},
        {8000.0, 30.0, caldris::Sines::Fused, true},
        {8000.0, 29.9871, caldris::Sines::Wide, true},
        {44100.0, 0.61, caldris::Sines::Plain, false},
        {48000.0, 0.7303, caldris::Sines::Fused, false},
        {96000.0, 0.4, caldris::Sines::Library, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << static_cast<int>(c.sines));
        if (c.sines == caldris::Sines::Wide && !caldris::wide_vectors_available()) continue;
        if (c.sines == caldris::Sines::Fused && !caldris::fused_multiply_adds_available()) continue;
        CEngine silent, sounding;
        Settings s;
        for (CEngine* r : {&silent, &sounding}) {
            r->prepare(c.rate);
            r->set_params(s);
            r->use_sines(c.sines);
        }
        // New targets for every glide, then a new size, then a new motion.
        s.wet = 0.8;
        s.output = 0.6;
        s.character = 0.9;
        s.drive = 0.7;
        s.cnot = false;
        const auto quiet = static_cast<std::size_t>(c.silence_s * c.rate);
        for (std::size_t i = 0; i < quiet; ++i) {
            if (i == 1) {
                silent.set_params(s);
                sounding.set_params(s);
            }
            if (i == quiet / 8) {
                s.size = 1.6;
                silent.set_params(s);
                sounding.set_params(s);
            }
            if (i == quiet / 4) {
                s.motion = 11.0;
                silent.set_params(s);
                sounding.set_params(s);
            }
            if (i == quiet * 7 / 8) {
                // After the colour has come to rest where the silence is long.
                s.wet = 0.3;
                silent.set_params(s);
                sounding.set_params(s);
            }
            silent.tick_silent({});
            ASSERT_EQ(sounding.tick({}), Frame{}) << i;
            // Each build's own rounding of the oscillators' rotations.
            ASSERT_EQ(silent.lfo_sines(), sounding.lfo_sines()) << i;
            ASSERT_EQ(silent.lfo_cosines(), sounding.lfo_cosines()) << i;
        }
        EXPECT_EQ(silent.glides_still(), c.still);
        const auto input = test::noise(static_cast<std::size_t>(0.2 * c.rate), 31, 0.9);
        EXPECT_EQ(test::first_output_difference(silent, sounding, input), input.size());
    }
}
