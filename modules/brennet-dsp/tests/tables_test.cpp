// Properties the tape model relies on in its three designed tables.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/brennet-dsp/tables.hpp"

namespace brennet::tables {
namespace {

// The points of one curve lie next to each other, so the returned pointer can be indexed by point
// from 0 to kOrbitPoints - 1.
const double* curve(std::size_t r, std::size_t c) {
    return &ORBIT_VALUES[orbit_index(r, c, 0)];
}

// The tail that continues a curve past its last point rises toward 1 without reaching it. That
// needs room below 1 and an upward slope at the end, and a strict rise before it keeps the curve
// monotonic.
TEST(OrbitValues, EveryCurveStartsAtZeroRisesAndEndsBelowOneWithPositiveSlope) {
    double table_max = 0.0;
    for (std::size_t r = 0; r < kOrbitRows; ++r)
        for (std::size_t c = 0; c < kOrbitColumns; ++c) {
            const double* y = curve(r, c);
            EXPECT_EQ(y[0], 0.0);
            for (std::size_t i = 1; i < kOrbitPoints; ++i)
                ASSERT_GT(y[i], y[i - 1]) << r << "," << c << "," << i;
            EXPECT_GE(1.0 - y[1024], 0.0215);
            // A one-sided second-order derivative at the last point. The 1024 intervals span 0 to
            // 4, so the spacing is 1/256 and the divisor 2h becomes a factor of 128.
            EXPECT_GE((3.0 * y[1024] - 4.0 * y[1023] + y[1022]) * 128.0, 0.0054) << r << "," << c;
            table_max = std::max(table_max, y[1024]);
        }
    // The largest end value leaves a gap of 1 - 0.97844674 = 0.02155, just above the limit of
    // 0.0215 used in the loop.
    EXPECT_NEAR(table_max, 0.97844674, 5e-9);
}

TEST(OrbitValues, TellingPointsOfTheEndColumns) {
    struct Case {
        std::size_t column, point;
        double value;
    };
    // Column 0 is the lowest bias and column 32 the highest. The low-bias curve starts about twice
    // as steep, 0.0128 against 0.0062 at point 1, yet both end near 0.978.
    const Case cases[] = {{0, 1, 0.012807},    {0, 64, 0.633689},   {0, 256, 0.913267},
                          {0, 1024, 0.978447}, {32, 1, 0.006248},   {32, 64, 0.407214},
                          {32, 256, 0.906627}, {32, 1024, 0.978356}};
    for (const Case& c : cases)
        EXPECT_NEAR(curve(0, c.column)[c.point], c.value, 5e-7) << c.column << "," << c.point;
}

TEST(OrbitValues, MaterialRowsStayWithin0p0015OfRowZero) {
    // Row 0 is the reference and is skipped. The small distance limits how far the curve can move
    // when the material value blends one row into another.
    for (std::size_t r = 1; r < kOrbitRows; ++r)
        for (std::size_t c = 0; c < kOrbitColumns; ++c)
            for (std::size_t i = 0; i < kOrbitPoints; ++i)
                ASSERT_LT(std::fabs(curve(r, c)[i] - curve(0, c)[i]), 0.0015)
                    << r << "," << c << "," << i;
}

const double* taps(std::size_t r, std::size_t c) {
    return &CORRECTION_TAPS[correction_index(r, c, 0)];
}

// Gain near 1 keeps the correction from changing the level at DC. Because the taps are not
// mirrored, a sum that folds equal pairs together would be wrong for them, and their order
// matters.
TEST(CorrectionTaps, UnitDcGainAndNeverSymmetric) {
    for (std::size_t r = 0; r < kCorrectionRates; ++r)
        for (std::size_t c = 0; c < kOrbitColumns; ++c) {
            double dc = 0.0;
            bool symmetric = true;
            for (std::size_t k = 0; k < kCorrectionTaps; ++k) {
                dc += taps(r, c)[k];
                // One pair that differs by 1e-12 or more is enough to clear the flag for the whole
                // filter.
                symmetric = symmetric && std::fabs(taps(r, c)[k] - taps(r, c)[20 - k]) < 1e-12;
            }
            EXPECT_GE(dc, 0.996);
            EXPECT_LE(dc, 1.004);
            EXPECT_FALSE(symmetric) << r << "," << c;
        }
}

TEST(CorrectionTaps, SupportAndLargestTapPerRateRow) {
    struct Case {
        std::size_t first_row, last_row, first_tap, last_tap;
        double lo, hi; // range of the tap at index 10
    };
    // Rows 0 to 2 use the full length, while rows 3 and 4 are zero outside taps 6 to 14. In both
    // groups the centre tap dominates.
    const Case cases[] = {{0, 2, 0, 20, 0.955, 0.988}, {3, 4, 6, 14, 0.886, 0.992}};
    for (const Case& cs : cases)
        for (std::size_t r = cs.first_row; r <= cs.last_row; ++r)
            for (std::size_t c = 0; c < kOrbitColumns; ++c) {
                const double* h = taps(r, c);
                for (std::size_t k = 0; k < kCorrectionTaps; ++k) {
                    if (k < cs.first_tap || k > cs.last_tap) {
                        EXPECT_EQ(h[k], 0.0);
                    } else if (k != 10) {
                        EXPECT_LT(std::fabs(h[k]), h[10]);
                    }
                }
                EXPECT_GE(h[10], cs.lo - 1e-9) << r << "," << c;
                EXPECT_LE(h[10], cs.hi + 1e-9) << r << "," << c;
            }
    // Rows 0 to 2: the taps around the centre alternate in sign.
    for (std::size_t k = 11; k < 16; ++k) EXPECT_LT(taps(2, 16)[k] * taps(2, 16)[k + 1], 0.0);
    // Rows 5 and 6 use taps 7..13; at low bias the weight moves to tap 11.
    for (std::size_t r = 5; r <= 6; ++r) {
        for (std::size_t k = 0; k < kCorrectionTaps; ++k) {
            if (k < 7 || k > 13) {
                EXPECT_EQ(taps(r, 0)[k], 0.0);
            }
        }
        const double* h = taps(r, 0);
        // The largest tap sits one sample after the centre at the lowest bias and back on the
        // centre at the highest, so code must not assume that index 10 is the peak in these rows.
        EXPECT_GT(h[11], h[10]);
        EXPECT_NEAR(h[11], 0.49, 0.005);
        const double* high_bias = taps(r, 32);
        EXPECT_GT(high_bias[10], high_bias[11]);
    }
}

// The table is flat, one run of drive columns per bias row: j is the bias row and k the drive
// column.
double gain(std::size_t j, std::size_t k) {
    return GAIN_CORRECTION[j * kGainDriveColumns + k];
}

TEST(GainCorrection, RangeAndEdgeRows) {
    for (std::size_t j = 0; j < kGainBiasRows; ++j)
        for (std::size_t k = 0; k < kGainDriveColumns; ++k) {
            EXPECT_GE(gain(j, k), 0.9768 - 1e-9);
            EXPECT_LE(gain(j, k), 1.1586 + 1e-9);
        }
    // The corners hold both extremes of the table. With rising drive the lowest bias row climbs
    // from 0.9910 to 1.1586, while the highest falls from 0.9914 to 0.9768, so swapping the two
    // indices would be noticed here.
    EXPECT_NEAR(gain(0, 0), 0.9910, 5e-5);
    EXPECT_NEAR(gain(0, 16), 1.1586, 5e-5);
    EXPECT_NEAR(gain(8, 0), 0.9914, 5e-5);
    EXPECT_NEAR(gain(8, 16), 0.9768, 5e-5);
    for (std::size_t k = 1; k < kGainDriveColumns; ++k) {
        EXPECT_GT(gain(0, k), gain(0, k - 1));
        EXPECT_LT(gain(8, k), gain(8, k - 1));
    }
}

} // namespace
} // namespace brennet::tables
