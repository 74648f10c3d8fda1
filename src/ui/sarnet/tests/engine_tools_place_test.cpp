// The engine tools and keyboards inside the Sarnet panel: the tools
// window's content, the workspace's keyboard, and what happens to a held
// note or a drag when the window closes or the host changes the engine.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/engine_actions.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet {
namespace {

namespace dsp = ::sarnet::dsp;

// Draws the embedded panel in simulated ImGui frames and checks the actions it queues and the
// gestures it leaves open. Each frame goes through body(), which draws the panel into one
// full-size window and records the items drawn; press() looks an item up in that record to aim the
// pointer, and queued() empties the action queue of slot 0. The tests change an engine parameter
// or a UI flag between frames, so the panel meets the change on the next frame it draws.
struct PanelWithTools {
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<testing::RecordingContext> host =
        std::make_shared<testing::RecordingContext>(*rack);
    EmbeddedSarnetZephylPanel panel{rack->sarnet, rack->sarnet_displays};
    rack_modulation::DragMemory drag;
    engine_ui::Drawn drawn;

    explicit PanelWithTools(int engine) {
        rack->sarnet->instances[0]->engine.set_plain_value(engine);
    }
    // The recorder holds a pointer to drawn, so it is detached before that member is destroyed.
    ~PanelWithTools() { engine_ui::record_into(nullptr); }

    void body() {
        // Emptied for each frame, so a lookup finds what the latest frame drew and not a rectangle
        // left from an earlier one.
        drawn.items.clear();
        engine_ui::record_into(&drawn);
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar();
        Scene scene(SceneTransform{}, kPanelSize, ImGui::GetWindowDrawList(), nullptr,
                    &imgui.textures(), &drag);
        panel.show();
        panel.draw(scene, host);
        ImGui::End();
    }
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) imgui.frame([this] { body(); });
    }
    UiState& ui() { return *panel.state().ui_states[0]; }
    // Popping removes the actions, so each call returns just what was queued since the previous
    // call.
    std::vector<::sarnet::zephyl::QueuedAction> queued() {
        std::vector<::sarnet::zephyl::QueuedAction> out;
        ::sarnet::zephyl::QueuedAction a;
        while (rack->sarnet_displays[0]->actions.try_pop(a)) out.push_back(a);
        return out;
    }
    // Presses the pointer on an item and keeps it down.
    void press(std::string_view label) {
        frames();
        const engine_ui::DrawnItem* item = drawn.find(label);
        // A fatal assertion leaves press() only; the calling test still runs on to its own checks.
        ASSERT_NE(item, nullptr) << label;
        imgui.mouse_move(item->centre());
        // The move gets a frame of its own, so ImGui already has the item hovered when the button
        // goes down.
        imgui.frame([this] { body(); });
        imgui.mouse_button(0, true);
        imgui.frame([this] { body(); });
        imgui.frame([this] { body(); });
    }
};

TEST(SarnetEngineToolsPlace, AHostEngineChangeEndsTheWorkspaceNoteOnceOnTheEngineThatGotIt) {
    PanelWithTools p(9);
    p.press("key C3");
    std::vector<::sarnet::zephyl::QueuedAction> on = p.queued();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_TRUE(on[0].action.is_note_on());
    // The host moves the oscillator to Kick Foundry, which has no keyboard,
    // while the pointer is still down.
    p.rack->sarnet->instances[0]->engine.set_plain_value(1);
    p.frames(2);
    const auto off = p.queued();
    ASSERT_EQ(off.size(), 1u);
    // The release names engine 9, which got the press, although the parameter already reads 1.
    EXPECT_EQ(off[0].engine, 9u);
    EXPECT_EQ(off[0].action.op, dsp::op::note);
    EXPECT_EQ(off[0].action.on, 0);
    EXPECT_EQ(off[0].action.note, 48);
    EXPECT_FALSE(p.ui().held_engine_note.held);
    p.imgui.mouse_button(0, false);
    p.frames();
    // Letting the pointer go after the engine change must not queue a second release.
    EXPECT_TRUE(p.queued().empty());
}

TEST(SarnetEngineToolsPlace, ClosingTheToolsWindowCutsItsContactDragOff) {
    PanelWithTools p(13);
    p.ui().engine_tools_open = true;
    p.frames();
    const engine_ui::DrawnItem* visual = p.drawn.find("visual");
    ASSERT_NE(visual, nullptr);
    const ImVec2 from = visual->centre();
    p.imgui.mouse_move(from);
    p.frames(1);
    p.imgui.mouse_button(0, true);
    p.frames(1);
    p.imgui.mouse_move({from.x + 40.0f, from.y - 30.0f});
    p.frames(1);
    // The drag has recorded its start by now, so what follows cuts off a drag that is really
    // running.
    ASSERT_TRUE(p.ui().contact_drag_start.has_value());
    // The window goes while the drag goes on.
    p.ui().engine_tools_open = false;
    p.imgui.mouse_move({from.x + 80.0f, from.y - 60.0f});
    p.frames(2);
    EXPECT_TRUE(p.host->balanced());
    // The button is still down here, so the gesture has to be ended because the window is gone,
    // not by a release.
    EXPECT_EQ(p.panel.gestures().open_count(), 0u);
    p.imgui.mouse_button(0, false);
    p.ui().engine_tools_open = true;
    p.frames();
    // Reopening the window with the button up must not resume the old drag, so its remembered
    // start has to be gone.
    EXPECT_FALSE(p.ui().contact_drag_start.has_value());
    EXPECT_TRUE(p.host->balanced());
}

} // namespace
} // namespace quillory::ui::sarnet
