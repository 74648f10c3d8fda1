/*
 * Checks the mapping between panel units and screen pixels, and the hit test built on it. Points,
 * lengths and rectangles go through a scale and an offset and must come back exactly, with no
 * tolerance. The later tests send control centres and edges through the same mapping and ask which
 * control is hit, so an error in the mapping would also show up as a missed click.
 */
#include "src/ui/scene_transform.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace quillory::ui {
namespace {

// Mixes scales that are exact in binary with ones that are not, and small, negative and large
// offsets.
const std::vector<SceneTransform> kTransforms = {
    {0.5f, {28.0, 33.0}},    {0.683f, {28.0, 33.0}},     {1.0f, {28.0, 33.0}},
    {0.683f, {0.0, 0.0}},    {0.683f, {-17.25, 412.7}},  {1.3333334f, {101.5, 7.125}},
    {2.0f, {1024.0, 768.0}}, {0.683f, {1777.0, 1211.0}},
};

const std::vector<PanelPoint> kPoints = {
    {0.0f, 0.0f},        {1.0f, 1.0f},        {0.1f, 0.3f},          {12.345f, 678.9f},
    {1439.99f, 979.99f}, {1040.0f, 660.0f},   {-3.75f, -0.001f},     {333.333f, 0.0625f},
    {719.5f, 1.0e-3f},   {1200.0f, 899.999f}, {0.683f, 1.0f / 3.0f},
};

TEST(SceneTransform, PointMapsToTheScreenAndBackExactly) {
    for (const auto& t : kTransforms) {
        for (const auto& p : kPoints) {
            SCOPED_TRACE(testing::Message()
                         << "scale " << t.scale << " point " << p.x << ", " << p.y);
            const ScreenPoint s = t.to_screen(p);
            EXPECT_EQ(t.to_panel(s), p);
        }
    }
}

// The screen position is the point times the scale plus the offset: 100 * 0.5 + 10 = 60. Lengths
// leave the offset out, so 20 becomes 10. A default transform changes nothing.
TEST(SceneTransform, MapsByScaleAndOffset) {
    const SceneTransform t{0.5f, {10.0, 20.0}};
    EXPECT_EQ(t.to_screen(PanelPoint{100.0f, 40.0f}), (ScreenPoint{60.0, 40.0}));
    EXPECT_EQ(t.to_panel(ScreenPoint{60.0, 40.0}), (PanelPoint{100.0f, 40.0f}));
    EXPECT_EQ(t.to_screen(PanelPoint{0.0f, 0.0f}), t.offset);
    EXPECT_EQ(t.length_to_screen(20.0f), 10.0);
    EXPECT_EQ(t.length_to_panel(10.0), 20.0f);
    const SceneTransform identity{};
    EXPECT_EQ(identity.to_screen(PanelPoint{3.5f, -2.0f}), (ScreenPoint{3.5, -2.0}));
}

TEST(SceneTransform, RectanglesMapCornerByCorner) {
    for (const auto& t : kTransforms) {
        SCOPED_TRACE(t.scale);
        const PanelRect r{{40.0f, 60.5f}, {140.25f, 99.0f}};
        const ScreenRect s = t.to_screen(r);
        EXPECT_EQ(s.min, t.to_screen(r.min));
        EXPECT_EQ(s.max, t.to_screen(r.max));
        EXPECT_EQ(t.to_panel(s), r);
        // Subtracting two offset corners can round differently from scaling the width directly,
        // hence the small tolerance here only.
        EXPECT_NEAR(s.max.x - s.min.x, t.length_to_screen(r.max.x - r.min.x), 1e-9);
    }
}

// A panel's controls: a click at a control's transformed centre hits it.
TEST(SceneTransform, ClickAtTransformedCentreHitsTheControl) {
    // The rectangles must not overlap, because each centre is expected to return its own index.
    const std::array<PanelRect, 6> controls = {{
        {{20.0f, 20.0f}, {80.0f, 80.0f}},       // knob
        {{81.0f, 20.0f}, {83.0f, 22.0f}},       // tiny button right beside it
        {{100.0f, 300.0f}, {400.0f, 318.0f}},   // slider
        {{512.5f, 600.25f}, {513.5f, 601.25f}}, // one-unit control
        {{0.0f, 640.0f}, {1040.0f, 660.0f}},    // bottom strip
        {{700.0f, 100.0f}, {760.0f, 160.0f}},   // another knob
    }};
    for (const float scale : {0.5f, 0.683f, 1.0f}) {
        for (const ScreenPoint offset :
             {ScreenPoint{0.0, 0.0}, ScreenPoint{28.0, 33.0}, ScreenPoint{-12.5, 401.3}}) {
            const SceneTransform t{scale, offset};
            for (std::size_t i = 0; i < controls.size(); ++i) {
                SCOPED_TRACE(testing::Message()
                             << "scale " << scale << " offset " << offset.x << " control " << i);
                const ScreenPoint click = t.to_screen(controls[i].centre());
                EXPECT_TRUE(t.hits(controls[i], click));
                EXPECT_EQ(hit_test(t, controls, click), std::optional<std::size_t>(i));
                // The same click as the toolkit's float mouse position.
                const ScreenPoint as_float{static_cast<float>(click.x),
                                           static_cast<float>(click.y)};
                // Rounding to float may move the click slightly. The one-unit control at scale 0.5
                // is the tightest case, with a quarter pixel from centre to edge.
                EXPECT_EQ(hit_test(t, controls, as_float), std::optional<std::size_t>(i));
            }
        }
    }
}

// Where controls overlap the later one in the array wins: (55, 55) lies in both and gives index 1.
TEST(SceneTransform, MissesOutsideAndPrefersTheTopControl) {
    const SceneTransform t{0.683f, {28.0, 33.0}};
    const std::array<PanelRect, 2> controls = {{
        {{0.0f, 0.0f}, {100.0f, 100.0f}},
        {{50.0f, 50.0f}, {60.0f, 60.0f}},
    }};
    EXPECT_EQ(hit_test(t, controls, t.to_screen(PanelPoint{55.0f, 55.0f})),
              std::optional<std::size_t>(1));
    EXPECT_EQ(hit_test(t, controls, t.to_screen(PanelPoint{10.0f, 90.0f})),
              std::optional<std::size_t>(0));
    // x = 100 is the first control's max edge, which counts as outside.
    EXPECT_EQ(hit_test(t, controls, t.to_screen(PanelPoint{100.0f, 50.0f})), std::nullopt);
    EXPECT_EQ(hit_test(t, controls, t.to_screen(PanelPoint{-0.5f, 50.0f})), std::nullopt);
    // The screen origin lies left of and above the offset, so it maps to negative panel
    // coordinates.
    EXPECT_EQ(hit_test(t, controls, ScreenPoint{0.0, 0.0}), std::nullopt);
    EXPECT_EQ(hit_test(t, std::span<const PanelRect>{}, t.offset), std::nullopt);
    // The corners: min included, max excluded.
    EXPECT_TRUE(t.hits(controls[0], t.to_screen(PanelPoint{0.0f, 0.0f})));
    EXPECT_FALSE(t.hits(controls[0], t.to_screen(PanelPoint{100.0f, 99.0f})));
}

} // namespace
} // namespace quillory::ui
