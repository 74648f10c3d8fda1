// The four-lane sine and cosine give `::sincos`'s bits for every angle: the
// edges of the range the series covers, angles near the rounding midpoints'
// neighbourhood of powers of two, angles the library must take (zero, tiny,
// large, not finite), and ten million random angles over the covered range.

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

// The angles whose sine or cosine differs from the library's, bit for bit
// (NaN results compared by their bits as well).
// (Four at a time, the last group filled up when the count is not a
// multiple of four.)
std::vector<double> mismatches(const std::vector<double>& xs) {
    std::vector<double> sv(xs.size()), cv(xs.size()), wrong;
    es::sin_cos_n(xs.data(), sv.data(), cv.data(), xs.size());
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
    EXPECT_EQ(mismatches(xs), std::vector<double>{});
    EXPECT_EQ(mismatches(negated), std::vector<double>{});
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
        const std::vector<double> w = mismatches(xs);
        wrong += w.size();
        if (!w.empty()) ADD_FAILURE() << "first wrong angle " << w.front();
    }
    EXPECT_EQ(wrong, 0u);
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
