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

// The fused build's sines, and its sines with cosines, of a list of angles,
// four at a time.
struct Fused {
    std::vector<double> sines, paired_sines, cosines;
};
Fused fused_forms(const std::vector<double>& angles) {
    Fused out{std::vector<double>(angles.size()), std::vector<double>(angles.size()),
              std::vector<double>(angles.size())};
    for (std::size_t i = 0; i + 4 <= angles.size(); i += 4) {
        caldris::sines::sines4_fused(&angles[i], &out.sines[i]);
        caldris::sines::sin_cos4_fused(&angles[i], &out.paired_sines[i], &out.cosines[i]);
    }
    return out;
}

} // namespace

// Within an ulp and a half (of 1) of the C library's sine and cosine
// wherever the realms take them (and beyond), at the turns where the
// reduction changes half turn, near zero and at the limit; angles past the
// limit and those that are not finite get the other forms' values.
TEST(FastSine, FusedSinesAndCosinesStayWithinAnUlpOfTheLibrarys) {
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
    const auto fused = fused_forms(angles);
    double worst = 0.0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double sine_error = std::fabs(fused.sines[i] - std::sin(angles[i]));
        const double cosine_error = std::fabs(fused.cosines[i] - std::cos(angles[i]));
        worst = std::max({worst, sine_error, cosine_error});
        ASSERT_LE(sine_error, 3.4e-16) << angles[i];
        ASSERT_LE(cosine_error, 3.4e-16) << angles[i];
        ASSERT_EQ(fused.paired_sines[i], fused.sines[i]) << angles[i];
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", worst);
    RecordProperty("worst_absolute_error", text);

    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> beyond = {2e5, -3e7, inf, std::nan("")};
    const auto far = fused_forms(beyond);
    for (std::size_t i = 0; i < beyond.size(); ++i) {
        double sine, cosine;
        caldris::sines::sin_cos(beyond[i], sine, cosine);
        if (std::isnan(sine)) {
            EXPECT_TRUE(std::isnan(far.sines[i]) && std::isnan(far.paired_sines[i]) &&
                        std::isnan(far.cosines[i]))
                << beyond[i];
        } else {
            EXPECT_EQ(far.sines[i], sine) << beyond[i];
            EXPECT_EQ(far.paired_sines[i], sine) << beyond[i];
            EXPECT_EQ(far.cosines[i], cosine) << beyond[i];
        }
    }
}
