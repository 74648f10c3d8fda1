// The circuit display's readouts, its lens meshes and its constellation,
// also for values from a faulty frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "src/ui/ferrant/circuit_display.hpp"

namespace quillory::ui::zephyl {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(CircuitReadouts, InputCodeAndHeadColours) {
    // Each byte is read as two decimal digits in the ICO form, high nibble times ten plus low
    // nibble: 0x12 gives 012 and 0xFF gives 15 * 10 + 15 = 165. The top byte of the word is
    // ignored in both forms.
    const struct {
        std::uint32_t word;
        bool icosik;
        const char* text;
    } inputs[] = {{0x123456, true, "INPUT ICO  012/034/056"},
                  {0xFFABCDEF, false, "INPUT  #ABCDEF"},
                  {0x000019, false, "INPUT  #000019"},
                  {0x190000, true, "INPUT ICO  019/000/000"},
                  {0xFFFFFFFF, true, "INPUT ICO  165/165/165"}};
    for (const auto& c : inputs) EXPECT_EQ(input_code_text(c.word, c.icosik), c.text);

    // The offset picks the head's three values. Hex cuts fractions off (0.5 * 255 = 127.5 gives
    // 7F) while ICO shows 128. Finite values clamp, but infinity reads as 0, not as full scale.
    const struct {
        ColorRecord heads;
        std::size_t offset;
        bool ico;
        const char* text;
    } heads[] = {
        {{1.0, 0.5, 0.0, 0, 0, 0}, 0, false, "#FF7F00"},
        {{1.0, 0.5, 0.0, 0, 0, 0}, 0, true, "ICO 255/128/000"},
        {{0, 0, 0, 2.0, -1.0, 0.1}, 3, false, "#FF0019"},
        {{kNan, kNan, std::numeric_limits<double>::infinity(), 0, 0, 0}, 0, false, "#000000"},
        {{kNan, -kNan, 0.0, 0, 0, 0}, 0, true, "ICO 000/000/000"}};
    for (const auto& c : heads) EXPECT_EQ(head_text(c.heads, c.offset, c.ico), c.text);

    EXPECT_EQ(swatch_colour(std::nullopt), IM_COL32(128, 0, 0, 255));
    // Swatch values are already on the 0..255 scale: 300 clamps to 255, NaN becomes 0 and 25.5 is
    // cut to 25.
    EXPECT_EQ(swatch_colour(std::array<double, 3>{300.0, kNan, 25.5}), IM_COL32(255, 0, 25, 255));
}

TEST(CircuitReadouts, FieldTitleReadoutAndPointsForBothEngines) {
    // The first eight values are real and imaginary pairs, so R is 0.6 squared, 36%, and G is 0.8
    // squared, 64%. The ninth is the C readout.
    std::array<double, 9> k{0.6, 0.0, 0.0, 0.8, 0.0, 0.0, 0.5, 0.5, 0.12345};
    EXPECT_STREQ(field_title(true), "FIELD / SU(3) QUTRIT");
    EXPECT_STREQ(field_title(false), "FIELD / CNOT");
    EXPECT_EQ(field_readout(k, true), "R 36%   G 64%   B 0%");
    EXPECT_EQ(field_readout(k, false), "C  0.123");
    EXPECT_EQ(constellation_points(k, true).count, 3u);
    const ConstellationPoints four = constellation_points(k, false);
    ASSERT_EQ(four.count, 4u);
    ASSERT_TRUE(four.points[0] && four.points[1] && four.points[3]);
    // The plot is centred on (720, 490) with unit radius 119, and the imaginary axis points up:
    // 0.8 lands at y = 490 - 95.2 = 394.8.
    EXPECT_FLOAT_EQ(four.points[0]->x, 720.0f + 119.0f * 0.6f);
    EXPECT_FLOAT_EQ(four.points[1]->y, 490.0f - 119.0f * 0.8f);

    // A faulty frame: readouts read 0, the point is not drawn.
    std::array<double, 9> bad{kNan, 0.0, 0.3, std::numeric_limits<double>::infinity(), 0.0, 0.0,
                              0.0,  0.0, kNan};
    EXPECT_EQ(field_readout(bad, true), "R 0%   G 0%   B 0%");
    EXPECT_EQ(field_readout(bad, false), "C  0.000");
    const ConstellationPoints points = constellation_points(bad, false);
    EXPECT_FALSE(points.points[0].has_value());
    EXPECT_FALSE(points.points[1].has_value());
    EXPECT_TRUE(points.points[2].has_value());
    // Huge but finite amplitudes give no point off the float range either.
    bad[4] = 1.0e300;
    // 1e300 is finite as a double but beyond the float maximum of about 3.4e38, so a finiteness
    // check before narrowing is not enough.
    EXPECT_FALSE(constellation_points(bad, false).points[2].has_value());
}

// The counts fit 181 samples of four vertices, 181 * 4 = 724, joined by three bands of two
// triangles across 180 gaps, 180 * 3 * 6 = 3240.
TEST(CircuitLens, OneMeshOf724VerticesAnd3240IndicesOnTheArc) {
    static_assert(LensMesh::kVertices == 724);
    static_assert(LensMesh::kIndices == 3240);
    ColorRibbon ribbon;
    LensMesh lens;
    build_lens(ribbon, 3, 55.0, -55.0, lens);
    std::set<std::uint16_t> used(lens.indices.begin(), lens.indices.end());
    EXPECT_EQ(used.size(), 724u) << "every vertex in some triangle";
    EXPECT_LT(*used.rbegin(), 724);
    // Sample 0 sits at the start angle (plus 1.2 % of the sweep), radii
    // 235..305 horizontally and 0.85 of that vertically.
    const double a = (55.0 + 0.012 * -110.0) * 3.14159265358979323846 / 180.0;
    // The angle is 55 - 1.32 = 53.68 degrees, which puts the inner vertex near x = 859.2.
    EXPECT_NEAR(lens.positions[0].x, 720.0 + 235.0 * std::cos(a), 1e-3);
    EXPECT_NEAR(lens.positions[3].y, 490.0 - 259.25 * std::sin(a), 1e-3);
    // Head B's lens lies right of the centre, head A's left.
    for (const PanelPoint& p : lens.positions) EXPECT_GT(p.x, 720.0f);
    // The same mesh object is refilled, so a position left over from the first build would fail
    // the check below.
    build_lens(ribbon, 0, 125.0, 235.0, lens);
    for (const PanelPoint& p : lens.positions) EXPECT_LT(p.x, 720.0f);
    // An empty profile is black, edges at alpha 166.
    EXPECT_EQ(lens.colours[0], IM_COL32(0, 0, 0, 166));
    EXPECT_EQ(lens.colours[1], IM_COL32(0, 0, 0, 255));
}

TEST(CircuitLens, ProfileValuesOutsideTheRangeAreClampedToBytes) {
    ColorRibbon ribbon;
    // Offset 0 takes its colour from columns 6 to 8 of the profile; NaN must end as 0.
    ribbon.profile[0] = {0, 0, 0, 0, 0, 0, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         0, 0, 0};
    // 0.002 * 12.92 * 255 is about 6.6 and rounds to 7; it shows in vertex 5, the second vertex of
    // sample 1.
    ribbon.profile[1][6] = 0.002f; // the linear toe: 12.92 x
    LensMesh lens;
    build_lens(ribbon, 0, 125.0, 235.0, lens);
    EXPECT_EQ(lens.colours[1], IM_COL32(255, 0, 0, 255));
    EXPECT_EQ(lens.colours[5], IM_COL32(7, 0, 0, 255));
}

} // namespace
} // namespace quillory::ui::zephyl
