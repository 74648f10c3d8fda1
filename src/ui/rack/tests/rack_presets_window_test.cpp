// The "Rack Presets" window body over a temporary home folder: saving
// through the name field and "Save Rack", choosing a row, loading it with
// "Load Rack", and what stays disabled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <imgui_internal.h>

#include "src/rack/rack.hpp"
#include "src/rack/rack_presets.hpp"
#include "src/ui/rack/rack_ui.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui {
namespace {

namespace fs = std::filesystem;

// The user data folder in a temporary folder, by both variables that name it.
class TemporaryHome : public ::quillory::testing::TemporaryHome {
  public:
    fs::path folder() const { return *rack::directory(); }
};

class PresetsWindow {
  public:
    explicit PresetsWindow(bool with_context = true) : imgui({800, 600}) {
        rack = rack::Rack::create(false);
        host = std::make_shared<testing::RecordingContext>(*rack);
        state.rack = rack;
        if (with_context) state.context = host;
        state.fonts = imgui.fonts();
        body = [this] {
            ImGui::SetNextWindowPos({100, 100});
            ImGui::SetNextWindowSize({320, 224});
            ImGui::Begin("Rack Presets", nullptr, ImGuiWindowFlags_NoResize);
            save_id = ImGui::GetID("Save Rack");
            load_id = ImGui::GetID("Load Rack");
            bool loaded = false;
            rack_presets_body(state, loaded);
            if (loaded) ++loads;
            ImGui::End();
        };
        imgui.frame(body);
        imgui.frame(body);
    }

    // Where the pointer hovers the item with that id: searched over the
    // window, one frame per point.
    std::optional<ImVec2> find(const std::function<ImGuiID()>& id) {
        for (float y = 100; y < 324; y += 4) {
            for (float x = 100; x < 420; x += 12) {
                imgui.mouse_move({x, y});
                imgui.frame(body);
                if (ImGui::GetCurrentContext()->HoveredId == id()) return ImVec2{x, y};
            }
        }
        return std::nullopt;
    }

    // The id of a row of the list (inside the list's child window).
    ImGuiID row_id(const std::string& name) const {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (std::string(w->Name).find("rack-preset-list") != std::string::npos) {
                const ImGuiID scope = ImHashStr(name.c_str(), 0, w->ID);
                return ImHashStr(name.c_str(), 0, scope);
            }
        }
        return 0;
    }

    testing::HeadlessImGui imgui;
    std::shared_ptr<rack::Rack> rack;
    std::shared_ptr<testing::RecordingContext> host;
    UiState state;
    std::function<void()> body;
    ImGuiID save_id = 0;
    ImGuiID load_id = 0;
    int loads = 0;
};

TEST(RackPresetsWindow, SavesChoosesAndLoadsThroughItsControls) {
    TemporaryHome home;
    PresetsWindow window;
    window.state.rack_presets.open();
    window.state.rack_presets.typed_name = "  Night Drive ";

    const auto save = window.find([&] { return window.save_id; });
    ASSERT_TRUE(save.has_value());
    window.imgui.click(*save, window.body);
    EXPECT_TRUE(fs::is_regular_file(home.folder() / "Night Drive.qlry-rack.json"));
    const rack::RackPresetPanel& panel = window.state.rack_presets;
    ASSERT_EQ(panel.names, std::vector<std::string>{"Night Drive"});
    EXPECT_EQ(panel.selected, std::optional<std::string>("Night Drive"));
    EXPECT_EQ(panel.message, std::optional<std::string>("Saved Night Drive"));
    EXPECT_TRUE(panel.message_is_success);
    EXPECT_TRUE(panel.typed_name.empty());

    // A blank name leaves "Save Rack" disabled.
    window.state.rack_presets.typed_name = "   ";
    window.imgui.click(*save, window.body);
    EXPECT_EQ(panel.message, std::optional<std::string>("Saved Night Drive"));

    // Loading the chosen row: the state goes to the host once and the body
    // reports the load in that frame.
    const auto load = window.find([&] { return window.load_id; });
    ASSERT_TRUE(load.has_value());
    window.rack->load2.set_plain_value(true);
    window.imgui.click(*load, window.body);
    EXPECT_EQ(window.loads, 1);
    EXPECT_EQ(window.host->state_loads, 1);
    EXPECT_FALSE(window.rack->load2.value());

    // With no row chosen "Load Rack" is disabled; clicking the row chooses it.
    window.state.rack_presets.selected.reset();
    window.imgui.click(*load, window.body);
    EXPECT_EQ(window.loads, 1);
    const auto row = window.find([&] { return window.row_id("Night Drive"); });
    ASSERT_TRUE(row.has_value());
    window.imgui.click(*row, window.body);
    EXPECT_EQ(panel.selected, std::optional<std::string>("Night Drive"));
}

TEST(RackPresetsWindow, WithoutAHostContextNothingIsSavedOrLoaded) {
    TemporaryHome home;
    PresetsWindow with(true);
    with.state.rack_presets.open();
    with.state.rack_presets.typed_name = "Kept";
    const auto save = with.find([&] { return with.save_id; });
    ASSERT_TRUE(save.has_value());

    PresetsWindow without(false);
    without.state.rack_presets.open();
    without.state.rack_presets.typed_name = "Kept";
    without.imgui.click(*save, without.body);
    EXPECT_FALSE(fs::exists(home.folder() / "Kept.qlry-rack.json"));
    EXPECT_FALSE(without.state.rack_presets.message.has_value());
}

} // namespace
} // namespace quillory::ui
