/*
 * Holds the transform to a direct sum over its definition, to its own round trip and to exact
 * equality between repeated calls. Seeded random signals go through both the transform and a
 * one-bin sum that costs n terms, so short lengths are compared at every bin and long ones at a
 * few. Neither direction scales its result: the inverse flag turns the sign of the angle, and a
 * forward and inverse pair multiplies the signal by n.
 */
#include "modules/sarnet-dsp/engines/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace sarnet::dsp {
namespace {

using fft::Complex;

std::vector<Complex> random_signal(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Complex> x(n);
    // Braces fix the order of the two draws, real part first, so a seed gives one signal.
    for (Complex& c : x) c = {u(gen), u(gen)};
    return x;
}

// One bin of the transform, summed directly, with the angle reduced exactly.
Complex direct_bin(const std::vector<Complex>& x, std::size_t k, bool inverse) {
    const std::size_t n = x.size();
    const double sign = inverse ? 1.0 : -1.0;
    Complex sum{};
    for (std::size_t j = 0; j < n; ++j) {
        // The factor repeats every n in jk, so the remainder keeps the angle under one turn, where
        // it loses less to rounding: for n = 401 and j = k = 400, 160000 leaves 1. At n = 86370
        // the product passes 32 bits.
        const std::size_t jk = (j * k) % n;
        const double angle =
            sign * 2.0 * std::numbers::pi * static_cast<double>(jk) / static_cast<double>(n);
        sum += x[j] * Complex{std::cos(angle), std::sin(angle)};
    }
    return sum;
}

TEST(Fft, LargestPrimeFactor) {
    struct Case {
        std::size_t n, p;
    };
    // 0 and 1 have no prime factor and give 1; 43185 is 3 * 5 * 2879, and 169 repeats its prime.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{65536, 2}, Case{401, 401},
                         Case{3207, 1069}, Case{43185, 2879}, Case{169, 13}, Case{49, 7}}) {
        EXPECT_EQ(fft::largest_prime_factor(c.n), c.p) << c.n;
    }
}

// Every bin against the direct sum, for lengths that take the mixed-radix
// path (smooth), Bluestein's path (a large prime factor) and the edges.
TEST(Fft, MatchesTheDirectTransformAtEveryBin) {
    for (const std::size_t n : {1u, 2u, 3u, 7u, 16u, 169u, 360u, 401u, 1604u, 3207u}) {
        for (const bool inverse : {false, true}) {
            const std::vector<Complex> x = random_signal(n, static_cast<unsigned>(n));
            const std::vector<Complex> y = fft::transformed(x, inverse);
            ASSERT_EQ(y.size(), n);
            // Bins of a random signal grow as the root of n, and the allowance with them: about
            // 5.7e-8 at 3207.
            const double tolerance = 1e-9 * std::sqrt(static_cast<double>(n));
            for (std::size_t k = 0; k < n; ++k) {
                const Complex d = direct_bin(x, k, inverse);
                ASSERT_NEAR(y[k].real(), d.real(), tolerance) << n << " " << k << " " << inverse;
                ASSERT_NEAR(y[k].imag(), d.imag(), tolerance) << n << " " << k << " " << inverse;
            }
        }
    }
}

TEST(Fft, LongLengthsMatchTheDirectTransformAtSampledBins) {
    for (const std::size_t n : {43185u, 65536u, 86370u}) {
        const std::vector<Complex> x = random_signal(n, 3);
        const std::vector<Complex> y = fft::transformed(x, true);
        for (const std::size_t k :
             {std::size_t{0}, std::size_t{1}, std::size_t{2879}, n / 2, n - 1}) {
            const Complex d = direct_bin(x, k, true);
            EXPECT_NEAR(std::abs(y[k] - d), 0.0, 1e-8) << n << " " << k;
        }
    }
}

TEST(Fft, InverseOfForwardReturnsTheSignalTimesN) {
    const std::vector<Complex> x = random_signal(43185, 11);
    const std::vector<Complex> y = fft::transformed(fft::transformed(x, false), true);
    double worst = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k)
        worst = std::max(worst, std::abs(y[k] / 43185.0 - x[k]));
    EXPECT_LT(worst, 1e-11);
}

// Each thread keeps the set-up of its last length and direction: a transform
// gives the same bits whatever this thread transformed before, and on a
// thread that never transformed anything.
TEST(Fft, PlansKeptBetweenCallsGiveTheSameBitsInAnyOrder) {
    const std::vector<Complex> x = random_signal(3207, 5); // Bluestein
    const std::vector<Complex> z = random_signal(4096, 6); // mixed radix
    std::vector<Complex> fresh_x, fresh_z;
    // The new thread starts with no set-up kept; joining it makes both results ready to read.
    std::thread([&] {
        fresh_x = fft::transformed(x, true);
        fresh_z = fft::transformed(z, false);
    }).join();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(fft::transformed(x, true), fresh_x);
        EXPECT_EQ(fft::transformed(z, false), fresh_z);
        (void)fft::transformed(random_signal(401, 7), false);
        (void)fft::transformed(z, true);
        // The call before had this length but the other direction, so a set-up matched by length
        // alone would fail here.
        EXPECT_EQ(fft::transformed(z, false), fresh_z);
        EXPECT_EQ(fft::transformed(x, true), fresh_x);
    }
}

} // namespace
} // namespace sarnet::dsp
