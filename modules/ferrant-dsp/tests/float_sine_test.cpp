// The LFO's float sine against the library's, bit for bit.

#include "modules/ferrant-dsp/float_sine.hpp"
#include "modules/ferrant-dsp/zephyl_modulation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace ferrant {
namespace {

constexpr double kTurn = 2.0 * std::numbers::pi;

std::uint32_t library_bits(double x) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(std::sin(x)));
}
std::uint32_t kernel_bits(double x) {
    return std::bit_cast<std::uint32_t>(float_sine(x));
}

TEST(FloatSine, EdgeArgumentsMatchTheLibrary) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double quarters[] = {0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
    for (const double q : quarters) {
        // The turn's landmarks and their neighbours a few ulps either side,
        // the phases a frame lands on after wrapping and the reduction's
        // worst cases (sine near 0, cosine near 1).
        double up = q * kTurn, down = q * kTurn;
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(kernel_bits(up), library_bits(up)) << std::hexfloat << up;
            EXPECT_EQ(kernel_bits(down), library_bits(down)) << std::hexfloat << down;
            up = std::nextafter(up, kInf);
            down = std::nextafter(down, -kInf);
        }
        for (int e = 1; e < 60; ++e) {
            const double x = kTurn * (q + std::ldexp(1.0, -e));
            EXPECT_EQ(kernel_bits(x), library_bits(x)) << std::hexfloat << x;
        }
    }
    const double others[] = {0x1p-30,
                             0x1.fffffffffffffp-31,
                             1e-300,
                             5e-324,
                             -0.0,
                             -1.0,
                             6.999999,
                             7.0,
                             7.0000001,
                             100.0,
                             kInf,
                             -kInf,
                             std::numeric_limits<double>::quiet_NaN()};
    for (const double x : others) EXPECT_EQ(kernel_bits(x), library_bits(x)) << std::hexfloat << x;
}

TEST(FloatSine, TenMillionRandomTurnsMatchTheLibrary) {
    std::mt19937_64 rng(0x5eed40u);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    std::uniform_int_distribution<int> quarter(0, 4), exponent(1, 52);
    std::size_t mismatches = 0;
    for (int i = 0; i < 10'000'000; ++i) {
        // Every other argument lies close to a quarter turn.
        double p = phase(rng);
        if (i & 1) p = 0.25 * quarter(rng) + std::ldexp(p - 0.5, -exponent(rng));
        const double x = kTurn * p;
        if (kernel_bits(x) != library_bits(x)) {
            if (++mismatches < 10) ADD_FAILURE() << std::hexfloat << x;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Four arguments at once (the LFOs' sines on processors with AVX2): each
// lane gives the library's float whatever its neighbours are, the edge
// arguments in every lane among random turns, then ten million random
// arguments, some out of the estimate's range, four by four.
TEST(FloatSine, FourAtOnceMatchTheLibrary) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::mt19937_64 rng(0x5eed41u);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    std::uniform_int_distribution<int> quarter(0, 4), exponent(1, 52), kind(0, 15);
    std::size_t mismatches = 0;
    const auto check = [&](const std::array<double, kLfoCount>& x) {
        std::array<float, kLfoCount> y{};
        float_sines(x, y);
        for (std::size_t k = 0; k < kLfoCount; ++k) {
            if (std::bit_cast<std::uint32_t>(y[k]) != library_bits(x[k]) && ++mismatches < 10)
                ADD_FAILURE() << "lane " << k << ": " << std::hexfloat << x[k];
        }
    };
    std::vector<double> edges = {0x1p-30, 0x1.fffffffffffffp-31,
                                 1e-300,  5e-324,
                                 -0.0,    0.0,
                                 -1.0,    6.999999,
                                 7.0,     7.0000001,
                                 100.0,   kInf,
                                 -kInf,   std::numeric_limits<double>::quiet_NaN()};
    for (int q = 0; q <= 8; ++q) {
        double up = q * kTurn / 8.0, down = up;
        for (int i = 0; i < 8; ++i) {
            edges.push_back(up);
            edges.push_back(down);
            up = std::nextafter(up, kInf);
            down = std::nextafter(down, -kInf);
        }
    }
    for (const double e : edges) {
        for (std::size_t lane = 0; lane < kLfoCount; ++lane) {
            std::array<double, kLfoCount> x;
            for (double& v : x) v = kTurn * phase(rng);
            x[lane] = e;
            check(x);
        }
    }
    for (int i = 0; i < 10'000'000 / 4; ++i) {
        std::array<double, kLfoCount> x;
        for (double& v : x) {
            double p = phase(rng);
            const int k = kind(rng);
            if (k < 7) p = 0.25 * quarter(rng) + std::ldexp(p - 0.5, -exponent(rng));
            v = kTurn * p;
            if (k == 15) v = std::ldexp(v, -40 + exponent(rng)); // tiny to far out of range
        }
        check(x);
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(FloatSine, SineLfoFollowsTheLibrarySineOfItsPhase) {
    // Random rates, tempi and retriggers at three sample rates: every frame
    // gives the float of the library's sine of the phase it starts from.
    std::mt19937 rng(40u);
    std::uniform_real_distribution<float> rate(0.0f, 120.0f), beats(0.0f, 8.0f);
    const float sample_rates[] = {44100.0f, 48000.0f, 96000.0f};
    for (const float sr : sample_rates) {
        Lfo lfo(kLfoSeeds[1]);
        LfoSettings s;
        for (int frame = 0; frame < 200'000; ++frame) {
            if (frame % 997 == 0) {
                s.rate_hz = rate(rng);
                s.beats = beats(rng);
                s.sync = (rng() & 3) == 0;
                s.retrigger = (rng() & 1) != 0;
            }
            const bool trigger = frame % 4001 == 0;
            const double start = (trigger && s.retrigger) ? 0.0 : lfo.phase;
            const float expected = static_cast<float>(std::sin(kTurn * start));
            const float got = lfo.frame(s, trigger, 2.0 + (frame % 7), sr);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected))
                << "frame " << frame << " at " << sr << " Hz, phase " << start;
        }
    }
}

} // namespace
} // namespace ferrant
