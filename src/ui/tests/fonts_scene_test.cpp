// The embedded fonts and the scene's mapping of drawing and pointer input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "src/ui/fonts.hpp"
#include "src/ui/scene.hpp"
#include "src/ui/testing/headless.hpp"

namespace quillory::ui {
namespace {

TEST(EditorFonts, EveryFamilyHasTheMarksTheEditorDraws) {
    testing::HeadlessImGui imgui({400, 300});
    const EditorFonts* fonts = imgui.fonts();
    ASSERT_NE(fonts, nullptr);
    ASSERT_EQ(editor_fonts(), fonts);
    for (FontFamily family :
         {FontFamily::Marquen, FontFamily::Proportional, FontFamily::Monospace}) {
        for (float size : {10.0f, 40.0f, 200.0f}) {
            ImFont* font = fonts->font(family, size);
            ASSERT_NE(font, nullptr);
            for (unsigned c :
                 {0x21AAu, 0x21A9u, 0x2725u, 0x2026u, 0x2014u, 0x2013u, 0x2190u, 0x2192u, 0x2212u,
                  0x221Eu, 0x2022u, 0x00B7u, 0x25CFu, 0x266Du, 0x41u, 0x7Au}) {
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "family " << int(family) << " size " << size << " U+" << std::hex << c;
            }
        }
    }
    // The bake is chosen by the size on the screen.
    EXPECT_EQ(fonts->font(FontFamily::Marquen, 9.0f)->FontSize, 10.0f);
    EXPECT_EQ(fonts->font(FontFamily::Marquen, 12.0f)->FontSize, 13.0f);
    EXPECT_EQ(fonts->font(FontFamily::Marquen, 17.0f)->FontSize, 24.0f);
    EXPECT_EQ(fonts->font(FontFamily::Marquen, 500.0f)->FontSize, 64.0f);
    // The atlas stays a size every GPU takes.
    EXPECT_LE(ImGui::GetIO().Fonts->TexWidth, 4096);
    EXPECT_LE(ImGui::GetIO().Fonts->TexHeight, 4096);
    // The raw data is the fonts' own (TrueType files begin 00 01 00 00).
    for (auto data :
         {alegreya_sans_regular_ttf(), ubuntu_light_ttf(), hack_regular_ttf(), dejavu_sans_ttf()}) {
        ASSERT_GT(data.size(), 10000u);
        EXPECT_EQ(data[0], 0);
        EXPECT_EQ(data[1], 1);
    }
}

// On a window of two (or one and a half) pixels per unit the fonts are baked
// for its pixels: the widgets' base fonts at the widget text size in pixels,
// still 14 units tall, and a larger bake for large text; the atlas stays a
// size every GPU takes.
TEST(EditorFonts, AreBakedForTheWindowsPixels) {
    struct Case {
        float pixels_per_unit;
        float base_bake;
        std::size_t bakes;
        float largest;
    };
    for (const Case c :
         {Case{1.0f, 14.0f, 7, 64.0f}, Case{1.5f, 21.0f, 8, 96.0f}, Case{2.0f, 28.0f, 8, 96.0f}}) {
        SCOPED_TRACE(c.pixels_per_unit);
        testing::HeadlessImGui imgui({400, 300}, true, c.pixels_per_unit);
        const EditorFonts* fonts = imgui.fonts();
        ASSERT_NE(fonts, nullptr);
        EXPECT_EQ(fonts->bake_count(), c.bakes);
        EXPECT_EQ(fonts->font(FontFamily::Marquen, 500.0f)->FontSize, c.largest);
        // 42 units of text on this window.
        EXPECT_GE(fonts->font(FontFamily::Marquen, 42.0f * c.pixels_per_unit)->FontSize,
                  std::min(42.0f * c.pixels_per_unit, c.largest));
        for (FontFamily family :
             {FontFamily::Marquen, FontFamily::Proportional, FontFamily::Monospace}) {
            ImFont* base = fonts->base(family);
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(base->FontSize, c.base_bake);
            EXPECT_FLOAT_EQ(base->FontSize * base->Scale, EditorFonts::kWidgetTextSize);
        }
        imgui.frame([&] {
            ImGui::PushFont(fonts->base(FontFamily::Marquen));
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), EditorFonts::kWidgetTextSize);
            const ImVec2 extent = ImGui::CalcTextSize("8 JUNCTIONS");
            EXPECT_GT(extent.x, 40.0f);
            EXPECT_LT(extent.x, 120.0f);
            ImGui::PopFont();
        });
        // 16 MB of RGBA at most.
        EXPECT_LE(ImGui::GetIO().Fonts->TexWidth * ImGui::GetIO().Fonts->TexHeight, 2048 * 2048);
    }
}

TEST(FitScene, KeepsTheAspectRatioCentredAndNeverBelowOnePercent) {
    // A wide, short area: height-limited, centred horizontally.
    SceneTransform t = fit_scene({1440, 980}, {0, 0}, {2000, 490});
    EXPECT_FLOAT_EQ(t.scale, 0.5f);
    EXPECT_DOUBLE_EQ(t.offset.x, (2000.0 - 720.0) / 2.0);
    EXPECT_DOUBLE_EQ(t.offset.y, 0.0);
    EXPECT_FLOAT_EQ(fit_scene({1440, 980}, {5, 5}, {5, 5}).scale, 0.01f);
    EXPECT_FLOAT_EQ(fit_scene({1440, 980}, {0, 0}, {NAN, 100}).scale, 100.0f / 980.0f);
    EXPECT_FLOAT_EQ(fit_scene({1440, 980}, {0, 0}, {NAN, NAN}).scale, 0.01f);
}

TEST(Scene, AClickAtAControlsTransformedCentreHitsItAtEveryScale) {
    testing::HeadlessImGui imgui({1200, 900});
    const PanelRect control{{300, 200}, {340, 230}};
    for (float scale : {0.5f, 0.683f, 1.0f}) {
        SceneTransform t;
        t.scale = scale;
        t.offset = {17.25, 33.5};
        int clicks = 0;
        ImVec2 centre;
        auto body = [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1200, 900});
            ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration);
            Scene scene(t, {1040, 660}, ImGui::GetWindowDrawList(), imgui.fonts(),
                        &imgui.textures());
            centre = scene.screen(control.centre());
            if (scene.button_area("control", control)) ++clicks;
            ImGui::End();
        };
        imgui.frame(body);
        imgui.click(centre, body);
        EXPECT_EQ(clicks, 1) << "scale " << scale;
        // And the pointer maps back into the control.
        Scene scene(t, {1040, 660}, nullptr, nullptr, nullptr);
        EXPECT_TRUE(control.contains(scene.panel(centre)));
    }
}

} // namespace
} // namespace quillory::ui

namespace quillory::ui {
namespace {

TEST(Scene, TextIsDrawnFromTheBakeThatSuitsItsSizeInPixels) {
    testing::HeadlessImGui imgui({400, 300});
    SceneTransform t;
    t.scale = 1.0f;
    Scene scene(t, {400, 300}, nullptr, imgui.fonts(), nullptr);
    // 12 units at one pixel per unit, then on a window of two pixels per unit.
    EXPECT_EQ(scene.font_for(12.0f, FontFamily::Marquen)->FontSize, 13.0f);
    ImGui::GetIO().DisplayFramebufferScale = {2.0f, 2.0f};
    EXPECT_EQ(scene.font_for(12.0f, FontFamily::Marquen)->FontSize, 24.0f);
    // The scene's own scale counts the same way.
    t.scale = 3.0f;
    Scene large(t, {400, 300}, nullptr, imgui.fonts(), nullptr);
    EXPECT_EQ(large.font_for(12.0f, FontFamily::Marquen)->FontSize, 64.0f);
}

} // namespace
} // namespace quillory::ui
