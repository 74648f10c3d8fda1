/*
 * Checks the cache that holds the saturation curve in use. A call to select picks and blends a
 * curve from the scaled bias and the material value; value, first and second then evaluate that
 * curve and its two antiderivatives. Anti-aliasing divides differences of these functions, so they
 * must agree with each other and join without a step where the cubic pieces hand over to the tail
 * at 4.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "modules/brennet-dsp/orbit.hpp"

namespace brennet::orbit {
namespace {

TEST(OrbitCache, SelectionEdges) {
    struct Case {
        double bias, e;
        std::size_t column, row;
        double fraction, weight;
    };
    // Biases 0.5 to 1.42 spread over 32 intervals: 1.0 gives 0.5 / 0.92 x 32 = 17.3913, hence
    // column 17 and fraction 0.3913. The upper end is column 31 with fraction 1, which keeps the
    // next column inside the table. Bias 0.2 and material 0.1 clamp to the lower edge.
    const Case cases[] = {{1.42, 0.17, 31, 0, 1.0, 0.0},      {0.5, 0.17, 0, 0, 0.0, 0.0},
                          {1.0, 0.171, 17, 0, 0.391304, 1.0}, {0.5, 0.2, 0, 1, 0.0, 1.0},
                          {0.5, 0.1, 0, 0, 0.0, 0.0},         {0.2, 0.3, 0, 1, 0.0, 1.0}};
    for (const Case& c : cases) {
        OrbitCache cache;
        cache.select(c.bias * 0.3, c.e);
        EXPECT_EQ(cache.column(), c.column) << c.bias;
        EXPECT_EQ(cache.row_index(), c.row) << c.e;
        EXPECT_NEAR(cache.column_fraction(), c.fraction, 1e-5) << c.bias;
        EXPECT_NEAR(cache.row_weight(), c.weight, 1e-9) << c.e;
    }
}

TEST(OrbitCache, KeysWithin1e6KeepTheGeneration) {
    OrbitCache cache;
    EXPECT_TRUE(cache.select(0.3, 0.18));
    const auto g = cache.generation();
    // Both keys move by less than the tolerance, so the curve and its generation stay as they
    // were.
    EXPECT_FALSE(cache.select(0.3 + 9e-7, 0.18 - 9e-7));
    EXPECT_EQ(cache.generation(), g);
    EXPECT_TRUE(cache.select(0.3 + 2e-6, 0.18));
    EXPECT_EQ(cache.generation(), g + 1);
    // Forgetting the keys forces a new selection even though the arguments are the same as before.
    cache.clear_keys();
    EXPECT_TRUE(cache.select(0.3 + 2e-6, 0.18));
}

TEST(OrbitCache, OddCurveEvenF1OddF2) {
    OrbitCache cache;
    cache.select(0.33, 0.185);
    EXPECT_EQ(cache.value(0.0), 0.0);
    // The points lie on both sides of 4, so the symmetry is tested for the cubic part and the
    // tail.
    for (double x : {0.001, 0.3, 1.7, 3.99, 4.0, 6.5}) {
        EXPECT_EQ(cache.value(-x), -cache.value(x));
        EXPECT_EQ(cache.first(-x), cache.first(x));
        EXPECT_EQ(cache.second(-x), -cache.second(x));
    }
}

TEST(OrbitCache, AntiderivativesDifferentiateToTheirIntegrands) {
    OrbitCache cache;
    cache.select(0.27, 0.172);
    // Central differences with this step err by about h squared, far below the 1e-7 allowed, and
    // no test point has 4 between x - h and x + h.
    const double h = 1e-5;
    for (double x : {0.01, 0.2, 0.77, 2.5, 3.9, 5.0, 9.0}) {
        EXPECT_NEAR((cache.first(x + h) - cache.first(x - h)) / (2 * h), cache.value(x), 1e-7) << x;
        EXPECT_NEAR((cache.second(x + h) - cache.second(x - h)) / (2 * h), cache.first(x), 1e-7)
            << x;
    }
}

TEST(OrbitCache, CubicAndTailMeetAtFour) {
    OrbitCache cache;
    for (double bias : {0.5, 0.93, 1.42}) {
        cache.select(bias * 0.3, 0.19);
        const double below = 4.0 - 1e-9;
        EXPECT_NEAR(cache.value(below), cache.value(4.0), 1e-8) << bias;
        EXPECT_NEAR(cache.first(below), cache.tail(1, 4.0), 1e-8) << bias;
        EXPECT_NEAR(cache.second(below), cache.tail(2, 4.0), 1e-8) << bias;
        const double h = 1e-4;
        // Each slope is measured wholly on one side of the joint, so a kink cannot be averaged
        // away.
        const double slope_in = (cache.value(4.0 - h) - cache.value(4.0 - 2 * h)) / h;
        const double slope_out = (cache.value(4.0 + 2 * h) - cache.value(4.0 + h)) / h;
        EXPECT_NEAR(slope_in, slope_out, 1e-4) << bias;
        // The tail rises toward 1 and never reaches it.
        EXPECT_LT(cache.value(1e6), 1.0);
        EXPECT_GT(cache.value(100.0), cache.value(10.0));
    }
}

TEST(OrbitCache, StoredCurveMatchesAnUnblendedSelection) {
    OrbitCache cache;
    cache.select(0.5 * 0.3, 0.17); // column 0, row 0, no blending
    for (double x : {0.1, 1.3, 3.3, 4.5}) EXPECT_NEAR(cache.value(x), row(0, 0, x), 1e-14);
}

} // namespace
} // namespace brennet::orbit
