// State Garden's four-lane sine, cosine and exp2 give the library's bits for
// every argument: the edges of the covered ranges, the points where the
// nearest multiple of pi/32 changes, angles near multiples of pi (tiny
// sines) and of pi/2, powers of two and their neighbours, arguments the
// library must take (zero, tiny, large, not finite), each in every lane,
// and ten million random arguments over the ranges the garden uses.

#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/sarnet-dsp/engines/garden_math.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#if QUILLORY_GARDEN_MATH

namespace {

namespace fused = sarnet::dsp::garden::fused;

// Kept out of line so the compiler calls each library function itself.
[[gnu::noinline]] double library_sin(double x) {
    return std::sin(x);
}
[[gnu::noinline]] double library_cos(double x) {
    return std::cos(x);
}
[[gnu::noinline]] double library_exp2(double x) {
    return std::exp2(x);
}

bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The arguments whose results differ from the library's in any bit, from
// the sine-and-cosine, the sine-only and the exp2 paths. The values run
// through each lane position: once as given, once shifted by one, two and
// three places among fillers and library cases.
enum class Kind { angle, exponent };

std::vector<double> mismatches(const std::vector<double>& xs, Kind kind) {
    std::vector<double> wrong;
    const std::size_t n = xs.size();
    std::vector<double> a(n), b(n);
    if (kind == Kind::angle) {
        fused::sin_cos_n(xs.data(), a.data(), b.data(), n);
        std::vector<double> s(n);
        fused::sin_n(xs.data(), s.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const double rs = library_sin(xs[i]), rc = library_cos(xs[i]);
            if (!same(a[i], rs) || !same(b[i], rc) || !same(s[i], rs)) wrong.push_back(xs[i]);
        }
    } else {
        fused::exp2_n(xs.data(), a.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            if (!same(a[i], library_exp2(xs[i]))) wrong.push_back(xs[i]);
    }
    return wrong;
}

std::vector<double> in_every_lane(const std::vector<double>& xs, double library_case) {
    std::vector<double> out;
    for (std::size_t shift = 0; shift < 4; ++shift) {
        for (std::size_t k = 0; k < shift; ++k) out.push_back(library_case);
        out.insert(out.end(), xs.begin(), xs.end());
    }
    // An odd count: the last group is filled up.
    if (out.size() % 4 == 0) out.push_back(library_case);
    return out;
}

// x and its neighbours, `steps` doubles each way.
void around(std::vector<double>& xs, double x, int steps) {
    double down = x, up = x;
    xs.push_back(x);
    for (int k = 0; k < steps; ++k) {
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        xs.push_back(down);
        xs.push_back(up);
    }
}

class GardenMath : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quillory::numeric::avx2_fma_available()) GTEST_SKIP() << "no AVX2 with FMA";
    }
};

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = std::numbers::pi;

TEST_F(GardenMath, AngleEdgesMatchTheLibrary) {
    std::vector<double> xs{0.0, -0.0, 0x1p-1074, 0x1p-600, 0x1p-27, 1e6, 1e300, inf, -inf, nan};
    around(xs, fused::smallest_angle, 4);
    around(xs, fused::largest_angle, 4);
    around(xs, fused::filler_angle, 2);
    // Where the nearest multiple of pi/32 changes (odd multiples of pi/64)
    // and at the multiples themselves, across several turns and far out.
    for (int m = -140; m <= 140; ++m) {
        around(xs, m * pi / 64.0, 3);
        around(xs, static_cast<double>(m) * 7919.0 * pi / 64.0, 2);
    }
    // Near multiples of pi, where the sine is tiny, up to the top of the
    // range.
    for (double m = 1.0; m * pi < fused::largest_angle; m *= 3.0) around(xs, m * pi, 3);
    // And of pi/2, where the cosine is tiny (next to pi/2 the library's is
    // off by more than half a unit).
    for (double m = 1.0; m * pi < fused::largest_angle; m *= 2.0) {
        around(xs, m * pi / 2.0, 3);
        around(xs, (m + 0.5) * pi, 3);
    }
    // Powers of two, where the spacing of the doubles changes.
    for (int e = -26; e <= 20; ++e) around(xs, std::ldexp(1.0, e), 6);
    const std::size_t n = xs.size();
    for (std::size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
    EXPECT_EQ(mismatches(in_every_lane(xs, 0.0), Kind::angle), std::vector<double>{});
    EXPECT_EQ(mismatches(in_every_lane(xs, nan), Kind::angle), std::vector<double>{});
}

TEST_F(GardenMath, ExponentEdgesMatchTheLibrary) {
    std::vector<double> xs{0x1p-1074, 0x1p-600, 0x1p-60, 0x1p-30, 1.0, 10.0, 1e300, inf, nan};
    around(xs, 0.0, 4);
    around(xs, fused::largest_exponent, 4);
    around(xs, fused::filler_exponent, 2);
    // The shifts at full detune and width, and the detunings' extremes.
    around(xs, 40.0 / 2400.0, 3);
    around(xs, 0.018, 3);
    for (int e = -60; e <= -5; ++e) around(xs, std::ldexp(1.0, e), 4);
    const std::size_t n = xs.size();
    for (std::size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
    EXPECT_EQ(mismatches(in_every_lane(xs, 0.0), Kind::exponent), std::vector<double>{});
    EXPECT_EQ(mismatches(in_every_lane(xs, inf), Kind::exponent), std::vector<double>{});
}

// Ten million random arguments for a fixed seed: the angles over the ranges
// the garden turns by (the resonators' rotations, the exchange angles, the
// readout's and colour turn's angles and the ever-growing motion phases),
// the exponents over the motion's and shifts' range.
TEST_F(GardenMath, TenMillionRandomArgumentsMatchTheLibrary) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto angle = [&](std::size_t i) {
        switch (i % 4) {
        case 0:
            return 1.25 * unit(rng);
        case 1:
            return std::exp2(-26.0 + 24.0 * unit(rng));
        case 2:
            return -32.0 + 64.0 * unit(rng);
        default:
            return std::copysign(std::exp2(20.0 * unit(rng)), unit(rng) - 0.5);
        }
    };
    const auto exponent = [&](std::size_t i) {
        if (i % 2 == 0) return (2.0 * unit(rng) - 1.0) * fused::largest_exponent;
        return std::copysign(std::exp2(-40.0 + 35.0 * unit(rng)), unit(rng) - 0.5);
    };
    std::vector<double> xs(1 << 20);
    std::size_t wrong = 0;
    for (int round = 0; round < 6; ++round) {
        for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = angle(i);
        const std::vector<double> w = mismatches(xs, Kind::angle);
        wrong += w.size();
        if (!w.empty()) ADD_FAILURE() << "first wrong angle " << w.front();
    }
    for (int round = 0; round < 4; ++round) {
        for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = exponent(i);
        const std::vector<double> w = mismatches(xs, Kind::exponent);
        wrong += w.size();
        if (!w.empty()) ADD_FAILURE() << "first wrong exponent " << w.front();
    }
    EXPECT_EQ(wrong, 0u);
}

// The fillers of unused lanes lie well clear of a midpoint, so filling a
// group never calls the library.
TEST(GardenMathFillers, LieClearOfEveryMidpoint) {
    const auto off = [](long double v) {
        const double nearest = static_cast<double>(v);
        const double unit = std::nextafter(nearest, inf) - nearest;
        return static_cast<double>(std::fabs(v - nearest)) / unit;
    };
    const long double a = fused::filler_angle, e = fused::filler_exponent;
    EXPECT_LT(off(sinl(a)), 0.5 - 2.0 * fused::sin_margin);
    EXPECT_LT(off(cosl(a)), 0.5 - 2.0 * fused::cos_margin);
    EXPECT_LT(off(exp2l(e)), 0.5 - 2.0 * fused::exp2_margin);
}

} // namespace

#endif
