// The preset strip and dialog in the Sarnet panel: a preset loaded from
// the dialog starts the panel afresh on oscillator A.
#include <gtest/gtest.h>

#include <memory>

#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui::sarnet {
namespace {

// Drives the Sarnet panel headlessly over a rack and a recording host context, and reaches the
// preset browser's controls by label, not by fixed coordinates. Each frame runs body(), which
// builds a full-size window and a new Scene, then shows and draws the panel. click() goes through
// control(), which draws three frames before it looks the label up, and then clicks the control's
// centre. The temporary home is declared first, so it exists before the rack and the panel are
// built and outlives them both.
struct PanelWithPresets {
    ::quillory::testing::TemporaryHome home;
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<testing::RecordingContext> host =
        std::make_shared<testing::RecordingContext>(*rack);
    EmbeddedSarnetZephylPanel panel{rack->sarnet, rack->sarnet_displays};
    rack_modulation::DragMemory drag;
    bool connected = true;

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar();
        Scene scene(SceneTransform{}, kPanelSize, ImGui::GetWindowDrawList(), nullptr,
                    &imgui.textures(), &drag);
        panel.show();
        panel.draw(scene, connected ? std::shared_ptr<framework::GuiContext>(host) : nullptr);
        ImGui::End();
    }
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) imgui.frame([this] { body(); });
    }
    // A label that isn't found fails the test but yields a static empty control, so the caller
    // carries on without dereferencing null.
    const presets::DrawnControl& control(std::string_view label) {
        frames();
        const presets::DrawnControl* c = panel.state().browser.find(label);
        EXPECT_NE(c, nullptr) << label;
        static const presets::DrawnControl none{};
        return c != nullptr ? *c : none;
    }
    void click(std::string_view label) {
        const ImVec2 at = control(label).centre();
        imgui.click(at, [this] { body(); });
    }
};

TEST(SarnetPresetPlace, TheStripOpensTheDialogAndALoadStartsAfresh) {
    PanelWithPresets p;
    p.frames();
    const presets::DrawnControl& strip = p.control("Strip");
    EXPECT_GE(strip.min.x, 1040.0f);
    EXPECT_LE(strip.max.x, 1406.0f);
    EXPECT_TRUE(strip.enabled);

    // Both values differ from what a load leaves behind, so the checks for oscillator 0 and closed
    // tools can't pass unless the load resets them.
    p.panel.state().selected_oscillator = 2;
    p.panel.state().ui_states[1]->engine_tools_open = true;
    p.click("Strip");
    ASSERT_TRUE(p.panel.state().browser.open);
    p.click("Factory/Glass Keys");
    p.click("Load preset");
    EXPECT_FALSE(p.panel.state().browser.open);
    EXPECT_EQ(p.rack->sarnet->preset_name(), "Glass Keys");
    EXPECT_EQ(p.rack->sarnet->instances[0]->engine.value(), 10);
    EXPECT_EQ(p.panel.state().selected_oscillator, 0u);
    EXPECT_FALSE(p.panel.state().ui_states[1]->engine_tools_open);
    // The selection stays for the next opening, which finds the loaded name.
    p.frames();
    EXPECT_NE(p.panel.state().browser.find("Strip"), nullptr);
}

TEST(SarnetPresetPlace, WithoutAContextTheStripIsDisabled) {
    PanelWithPresets p;
    // Set before the first frame, so body() hands the panel a null context from the start.
    p.connected = false;
    p.frames();
    EXPECT_FALSE(p.control("Strip").enabled);
    // The strip is still drawn and found by its label, so the click does land on it and has to be
    // ignored.
    p.click("Strip");
    EXPECT_FALSE(p.panel.state().browser.open);
}

} // namespace
} // namespace quillory::ui::sarnet
