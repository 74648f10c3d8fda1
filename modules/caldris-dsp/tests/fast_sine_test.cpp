#include "modules/caldris-dsp/fast_sine.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

namespace {

// The fused build's sine on a list of angles, four at a time.
std::vector<double> fused_sines(const std::vector<double>& angles) {
    std::vector<double> out(angles.size());
    for (std::size_t i = 0; i + 4 <= angles.size(); i += 4) {
        caldris::sines::sines4_fused(&angles[i], &out[i]);
    }
    return out;
}

} // namespace

// Within about an ulp of the C library's sine wherever the Fold colour can
// take it (and beyond), at the turns where the reduction changes quarter,
// near zero and at the limit; angles past the limit and those that are not
// finite get the other forms' value.
TEST(FastSine, FusedSineStaysWithinAnUlpOfTheLibrarys) {
    if (!caldris::fused_multiply_adds_available()) GTEST_SKIP() << "no AVX2 with FMA here";
    constexpr double pi = std::numbers::pi;
    std::vector<double> angles = {0.0,          -0.0, 1e-300, -1e-30,     1e-8,   pi / 2,
                                  -pi / 2,      pi,   -pi,    3 * pi / 2, 2 * pi, 100 * pi,
                                  -1000.5 * pi, 1e5,  -1e5,   99999.99,   23.0,   -23.0};
    for (int k = -64; k <= 64; ++k) {
        for (const double d : {-1e-12, 0.0, 1e-12}) angles.push_back(k * pi / 2 + d);
    }
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2'000'000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
        // Most within the Fold colour's reach, some out to the limit.
        angles.push_back(i % 8 == 0 ? (2.0 * u - 1.0) * 1e5 : (2.0 * u - 1.0) * 200.0);
    }
    while (angles.size() % 4 != 0) angles.push_back(0.5);
    const auto sines = fused_sines(angles);
    double worst = 0.0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double error = std::fabs(sines[i] - std::sin(angles[i]));
        worst = std::max(worst, error);
        ASSERT_LE(error, 2.5e-16) << angles[i];
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", worst);
    RecordProperty("worst_absolute_error", text);

    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> beyond = {2e5, -3e7, inf, std::nan("")};
    const auto far = fused_sines(beyond);
    for (std::size_t i = 0; i < beyond.size(); ++i) {
        const double expected = caldris::sines::sin(beyond[i]);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(far[i])) << beyond[i];
        } else {
            EXPECT_EQ(far[i], expected) << beyond[i];
        }
    }
}
