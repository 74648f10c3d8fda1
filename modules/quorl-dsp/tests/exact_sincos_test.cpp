// The four-lane sine and cosine, in both forms (the lean form's test of the
// lanes the library redoes, too), give `::sincos`'s bits for every angle: the
// edges of the range the series covers, angles the library rounds away
// from the nearest double, the neighbourhood of powers of two, angles the
// library must take (zero, tiny, large, not finite), and ten million
// random angles over the covered range.

#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/quorl-dsp/exact_sincos.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if QUILLORY_EXACT_SINCOS

namespace {

namespace es = quorl::exact_sincos;

// The four-lane forms: `sin_cos_n` (each group through `sin_cos`), and
// the same groups through `sin_cos_lean`.
enum class Kernel { checked, lean };
constexpr Kernel kKernels[] = {Kernel::checked, Kernel::lean};

__attribute__((target("avx2,fma"))) void lean_n(const double* x, double* s, double* c,
                                                std::size_t n) {
    for (std::size_t i = 0; i < n; i += 4) {
        alignas(32) double xv[4] = {es::kFiller, es::kFiller, es::kFiller, es::kFiller}, sv[4],
                           cv[4];
        for (std::size_t k = i; k < std::min(n, i + 4); ++k) xv[k - i] = x[k];
        __m256d sl, cl;
        es::sin_cos_lean(_mm256_load_pd(xv), sl, cl);
        _mm256_store_pd(sv, sl);
        _mm256_store_pd(cv, cl);
        for (std::size_t k = i; k < std::min(n, i + 4); ++k) {
            s[k] = sv[k - i];
            c[k] = cv[k - i];
        }
    }
}

// The angles whose sine or cosine differs from the library's, bit for bit
// (NaN results compared by their bits as well).
// (Four at a time, the last group filled up when the count is not a
// multiple of four.)
std::vector<double> mismatches(const std::vector<double>& xs, Kernel kernel = Kernel::checked) {
    std::vector<double> sv(xs.size()), cv(xs.size()), wrong;
    if (kernel == Kernel::checked) {
        es::sin_cos_n(xs.data(), sv.data(), cv.data(), xs.size());
    } else {
        lean_n(xs.data(), sv.data(), cv.data(), xs.size());
    }
    for (std::size_t i = 0; i < xs.size(); ++i) {
        double rs = 0.0, rc = 0.0;
        ::sincos(xs[i], &rs, &rc);
        if (std::bit_cast<std::uint64_t>(rs) != std::bit_cast<std::uint64_t>(sv[i]) ||
            std::bit_cast<std::uint64_t>(rc) != std::bit_cast<std::uint64_t>(cv[i]))
            wrong.push_back(xs[i]);
    }
    return wrong;
}

class ExactSinCos : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quillory::numeric::avx2_fma_available()) GTEST_SKIP() << "no AVX2 with FMA";
    }
};

TEST_F(ExactSinCos, EdgesAndLibraryCasesMatchTheLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> xs{0.0,
                           -0.0,
                           0x1p-1074,
                           0x1p-600,
                           0x1p-27,
                           es::kSmallest,
                           std::nextafter(es::kSmallest, 0.0),
                           std::nextafter(es::kSmallest, 1.0),
                           es::kLargest,
                           std::nextafter(es::kLargest, 1.0),
                           std::nextafter(es::kLargest, 0.0),
                           0.7853981633974483, // pi/4
                           0.7853981633974484,
                           1.0,
                           1.5707963267948966,
                           3.141592653589793,
                           1e6,
                           1e300,
                           inf,
                           -inf,
                           nan,
                           -nan};
    // Angles whose sine or cosine the library rounds away from the nearest
    // double (its error above half a unit): binade by binade from 2^-11
    // on, where that error comes closest to the margin (sine, then
    // cosine; found over 10^9 angles). Only the library gives these bits.
    for (const double x :
         {0x1.caff6235e2a0dp-11, 0x1.e3d89cb086c7cp-11, 0x1.c6b8fd716572ep-10,
          0x1.7965bee3fd959p-10, 0x1.f9b7ae478aa9ep-9, 0x1.8c3ce593c0482p-9, 0x1.ed0c67221e5a3p-8,
          0x1.37d865de265dep-8, 0x1.f37ae2435b642p-7, 0x1.92a4dfb7d7165p-7, 0x1.ecf8bc91a8ff8p-6,
          0x1.cf837b680ec54p-6, 0x1.e71eb1fa2a6e4p-5, 0x1.a5c1ec4a21fbfp-5, 0x1.d19a32ba01eb7p-4,
          0x1.106261bc99aaep-4, 0x1.86f657fd7ec2ep-3, 0x1.082b9515c58a6p-3})
        xs.push_back(x);
    // Around every power of two the series covers, where the spacing of
    // the doubles changes, and a few steps either side.
    for (int e = -26; e <= -1; ++e) {
        double x = std::ldexp(1.0, e);
        for (int k = 0; k < 8; ++k) x = std::nextafter(x, 0.0);
        for (int k = 0; k < 16; ++k, x = std::nextafter(x, 1.0)) xs.push_back(x);
    }
    // Every lane of a group: each value in every lane position, mixed with
    // lanes the library takes.
    const std::size_t n = xs.size();
    for (std::size_t i = 0; i < n; ++i) {
        xs.push_back(xs[i]);
        xs.push_back(-xs[i]);
        xs.push_back(0.25);
    }
    if (xs.size() % 4 == 0) xs.push_back(0.1);
    std::vector<double> negated(xs);
    for (double& x : negated) x = -x;
    for (const Kernel k : kKernels) {
        EXPECT_EQ(mismatches(xs, k), std::vector<double>{});
        EXPECT_EQ(mismatches(negated, k), std::vector<double>{});
    }
    // The lean form's range test, lane by lane as it is worked: the same
    // angles as the range the series covers.
    for (const double x : xs) {
        const std::uint64_t moved = (std::bit_cast<std::uint64_t>(x) << 1) +
                                    static_cast<std::uint64_t>(es::detail::kRangeShift);
        const bool inside = static_cast<std::int64_t>(moved) < es::detail::kRangeEnd;
        EXPECT_EQ(inside, std::fabs(x) >= es::kSmallest && std::fabs(x) <= es::kLargest) << x;
    }
}

TEST_F(ExactSinCos, TenMillionRandomAnglesMatchTheLibrary) {
    // Half uniform over the covered range, half spread over its binades,
    // for a fixed seed.
    std::mt19937_64 rng(40);
    std::uniform_real_distribution<double> uniform(-es::kLargest, es::kLargest);
    std::uniform_real_distribution<double> binade(-27.0, std::log2(es::kLargest));
    std::vector<double> xs(1 << 20);
    std::size_t wrong = 0;
    for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < xs.size(); ++i)
            xs[i] =
                (i & 1) != 0 ? uniform(rng) : std::copysign(std::exp2(binade(rng)), uniform(rng));
        for (const Kernel k : kKernels) {
            const std::vector<double> w = mismatches(xs, k);
            wrong += w.size();
            if (!w.empty()) ADD_FAILURE() << "first wrong angle " << w.front();
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Where the sine's margin stops growing (from just below 1/8 on it keeps its
// widest): 2.7 million evenly spaced angles around that stretch and 131,000
// over the binade above, where the library's excess is largest.
TEST_F(ExactSinCos, AnglesWhereTheSineMarginIsWidestMatchTheLibrary) {
    std::vector<double> xs;
    for (double x = 0.117; x < 0.127; x += 0x1p-40 * 4099.0) xs.push_back(x);
    for (double x = 0.125; x <= es::kLargest; x += 0x1p-40 * 1048573.0) xs.push_back(-x);
    for (const Kernel k : kKernels) EXPECT_EQ(mismatches(xs, k), std::vector<double>{});
}

// The lean form's factors lie at or above those of the margins at every
// z = x^2 over the range (here 2^20 steps of it and both ends, worked as
// each form works them), so it keeps no lane the margins turn away.
TEST(ExactSinCosLean, FactorsLieAtOrAboveTheMargins) {
    const auto factor = [](double m) { return std::fma(m, std::fma(m, 5.0, 2.0), 1.0); };
    const double top = es::kLargest * es::kLargest;
    for (int i = 0; i <= (1 << 20); ++i) {
        const double z = top * i / (1 << 20);
        const double sin_margin =
            std::min(std::fma(z, es::kSinMarginSlope, es::kSinMarginFloor), es::kSinMarginWide);
        const double cos_margin = std::fma(z, es::kCosMarginSlope, es::kCosMarginFloor);
        const es::FactorLine& s = es::kSinFactor;
        const es::FactorLine& c = es::kCosFactor;
        ASSERT_GE(std::min(std::fma(z, s.slope, s.at_zero), s.widest), factor(sin_margin)) << z;
        ASSERT_GE(std::fma(z, c.slope, c.at_zero), factor(cos_margin)) << z;
    }
}

// Unused lanes hold the filler angle: its sine and cosine lie well clear
// of a midpoint, so filling a group never calls the library.
TEST(ExactSinCosFiller, LiesClearOfEveryMidpoint) {
    const long double x = es::kFiller;
    const double margin = std::max(es::sin_margin(es::kFiller), es::cos_margin(es::kFiller));
    for (const long double v : {sinl(x), cosl(x)}) {
        const double nearest = static_cast<double>(v);
        const double unit = std::nextafter(nearest, 1.0) - nearest;
        const double off = static_cast<double>(std::fabs(v - nearest)) / unit;
        EXPECT_LT(off, 0.5 - 2.0 * margin) << static_cast<double>(v);
    }
    EXPECT_GE(es::kFiller, es::kSmallest);
    EXPECT_LE(es::kFiller, es::kLargest);
}

} // namespace

#endif
