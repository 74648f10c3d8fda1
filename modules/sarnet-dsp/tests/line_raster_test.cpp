#include "modules/sarnet-dsp/engines/snowflake/line_raster.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sarnet::dsp::snow {
namespace {

double column_sum(const LineRaster& r, std::size_t column) {
    double sum = 0.0;
    for (std::size_t row = 0; row < r.height(); ++row) sum += r.alpha(column, row) / 255.0;
    return sum;
}

TEST(LineRaster, HorizontalStrokeCoversItsWidthInEveryInteriorColumn) {
    // Centre lines on, between and off the pixel grid.
    for (double y : {256.0, 256.5, 256.25, 256.3, 10.7}) {
        SCOPED_TRACE(y);
        LineRaster r(512, 512);
        r.stroke(100.0, y, 400.0, y, 4.0);
        for (std::size_t c = 110; c < 390; c += 7)
            EXPECT_NEAR(column_sum(r, c), 4.0, 2.5 / 255.0) << c;
        EXPECT_EQ(column_sum(r, 50), 0.0);
    }
}

TEST(LineRaster, DiagonalStrokeCoversItsWidthAlongTheColumn) {
    LineRaster r(512, 512);
    r.stroke(50.0, 50.0, 450.0, 450.0, 4.0);
    for (std::size_t c = 100; c < 400; c += 13)
        EXPECT_NEAR(column_sum(r, c), 4.0 * std::sqrt(2.0), 0.02) << c;
}

TEST(LineRaster, HalfCoveredStrokesCompositeSourceOver) {
    // A 1-pixel stroke along a row boundary half covers the rows beside it.
    LineRaster r(16, 16);
    r.stroke(0.0, 8.0, 16.0, 8.0, 1.0);
    EXPECT_EQ(r.alpha(5, 7), 128);
    EXPECT_EQ(r.alpha(5, 8), 128);
    r.stroke(0.0, 8.0, 16.0, 8.0, 1.0);
    EXPECT_NEAR(r.alpha(5, 7), 192, 1);
    // Full coverage saturates: another opaque stroke cannot add to it.
    r.stroke(0.0, 8.0, 16.0, 8.0, 6.0);
    r.stroke(0.0, 8.0, 16.0, 8.0, 6.0);
    EXPECT_EQ(r.alpha(5, 7), 255);
}

TEST(LineRaster, CompositeIsSourceOverOfOpaqueWhite) {
    struct Case {
        int dst, src, out;
    };
    for (const Case c : {Case{0, 77, 77}, Case{255, 10, 255}, Case{128, 128, 192}, Case{90, 0, 90},
                         Case{200, 255, 255}}) {
        EXPECT_EQ(composite(static_cast<std::uint8_t>(c.dst), static_cast<std::uint8_t>(c.src)),
                  c.out)
            << c.dst << " " << c.src;
    }
}

TEST(LineRaster, CapsAreRoundAndReachHalfTheWidthPastTheEnds) {
    LineRaster r(512, 512);
    r.stroke(100.0, 256.5, 200.0, 256.5, 10.0);
    EXPECT_EQ(r.alpha(203, 256), 255); // 3.5 px past the end, on the axis
    EXPECT_EQ(r.alpha(96, 256), 255);
    EXPECT_EQ(r.alpha(206, 256), 0);   // beyond the cap
    EXPECT_EQ(r.alpha(150, 260), 255); // inside the body, 4 px off the axis
    EXPECT_LT(r.alpha(203, 260), 128); // the cap's corner is cut away
}

TEST(LineRaster, MirroredStrokesGiveMirroredPixels) {
    LineRaster a(512, 512);
    LineRaster b(512, 512);
    a.stroke(100.0, 50.0, 300.0, 400.0, 7.0);
    a.stroke(20.0, 300.0, 250.0, 310.0, 2.5);
    b.stroke(412.0, 50.0, 212.0, 400.0, 7.0);
    b.stroke(492.0, 300.0, 262.0, 310.0, 2.5);
    for (std::size_t row = 0; row < 512; ++row) {
        for (std::size_t c = 0; c < 512; ++c)
            ASSERT_EQ(a.alpha(c, row), b.alpha(511 - c, row)) << c << " " << row;
    }
}

TEST(LineRaster, UnusableStrokesDrawNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    LineRaster r(64, 64);
    r.stroke(nan, 3.0, 40.0, 40.0, 3.0);
    r.stroke(1.0, 3.0, inf, 40.0, 3.0);
    r.stroke(1.0, 3.0, 40.0, 40.0, 0.0);
    r.stroke(1.0, 3.0, 40.0, 40.0, -2.0);
    r.stroke(1.0, 3.0, 40.0, 40.0, nan);
    r.stroke(-500.0, -500.0, -400.0, -300.0, 5.0);
    r.stroke(1e300, 1e300, -1e300, 1e300, 5.0);
    for (std::uint8_t p : r.pixels()) ASSERT_EQ(p, 0);
    // A zero-length stroke is a dot of the stroke's width.
    r.stroke(32.0, 32.0, 32.0, 32.0, 4.0);
    EXPECT_EQ(r.alpha(31, 31), 255);
    EXPECT_EQ(r.alpha(36, 32), 0);
}

// Strokes drawn with AVX2 instructions give the plain build's pixels:
// thin and wide, short and long, at every angle, with their caps, ends on
// and off the plane, overlapping one another.
TEST(LineRaster, WideAndPlainStrokesDrawTheSamePixels) {
    LineRaster wide(96, 80), plain(96, 80);
    plain.use_wide_vectors(false);
    testing::RandomSteps random;
    const auto next = [&] { return random.next(); };
    for (int n = 0; n < 600; ++n) {
        const double x0 = 120.0 * next() - 12.0, y0 = 100.0 * next() - 10.0;
        const double length = n % 7 == 0 ? 0.0 : 40.0 * next();
        const double turn = 6.283185307179586 * next();
        const double width = n % 5 == 0 ? 0.2 + next() : 0.5 + 9.0 * next();
        for (LineRaster* r : {&wide, &plain})
            r->stroke(x0, y0, x0 + length * std::cos(turn), y0 + length * std::sin(turn), width);
        if (n % 100 == 99) {
            ASSERT_TRUE(
                std::equal(wide.pixels().begin(), wide.pixels().end(), plain.pixels().begin()))
                << n;
            wide.clear();
            plain.clear();
        }
    }
}

} // namespace
} // namespace sarnet::dsp::snow

namespace sarnet::dsp::snow {
namespace {

// The alpha of a coverage is lround(coverage x 255) for every coverage,
// the halves and the values just below them included.
TEST(LineRaster, CoverageBytesRoundAsTheLibraryDoes) {
    std::vector<double> coverages{0.0, 1.0, 0.5 / 255.0, 254.5 / 255.0};
    for (int k = 0; k <= 255; ++k) {
        const double half = (static_cast<double>(k) + 0.5) / 255.0;
        coverages.push_back(half);
        coverages.push_back(std::nextafter(half, 0.0));
        coverages.push_back(std::nextafter(half, 1.0));
    }
    for (int k = 0; k <= 1000000; ++k) coverages.push_back(static_cast<double>(k) / 1e6);
    for (const double c : coverages) {
        ASSERT_EQ(coverage_byte(c), static_cast<std::uint8_t>(std::lround(c * 255.0))) << c;
    }
}

} // namespace
} // namespace sarnet::dsp::snow
