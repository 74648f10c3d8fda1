// The patchboard inside the Sarnet panel: the engine row's button opens the
// "Engine patchboard" window, the column then shows only its note, and a
// note held on the board's keyboard ends when the host changes the engine.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet {
namespace {

// Runs a whole Sarnet panel headlessly, one ImGui frame at a time, and checks what the board shows
// and sends. The bench owns the rack, the recording host and the panel; frame() runs body(), which
// lays the panel over a window of its full size. Drawing leaves a list of controls in the
// patchboard state, and at() looks a label up there to find where to click, so a frame showing a
// control has to run before the mouse can go to it.
struct PanelBench {
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<testing::RecordingContext> host =
        std::make_shared<testing::RecordingContext>(*rack);
    std::unique_ptr<EmbeddedSarnetZephylPanel> panel =
        std::make_unique<EmbeddedSarnetZephylPanel>(rack->sarnet, rack->sarnet_displays);
    rack_modulation::DragMemory drag;

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBackground);
        Scene scene(SceneTransform{}, kPanelSize, ImGui::GetWindowDrawList(), nullptr,
                    &imgui.textures(), &drag);
        panel->show();
        panel->draw(scene, host);
        ImGui::End();
    }
    std::function<void()> frame_body() {
        return [this] { body(); };
    }
    void frame() { imgui.frame(frame_body()); }
    patchboard::State& board() { return panel->state().ui_states[0]->patchboard; }
    ImVec2 at(std::string_view label) {
        const DrawnControl* c = find_drawn(board().drawn, label);
        // A missing label fails the check but does not stop the test, which goes on with the point
        // {0, 0}.
        EXPECT_NE(c, nullptr) << label;
        return c ? c->centre() : ImVec2{};
    }
};

TEST(PatchboardInThePanel, TheButtonOpensTheWindowAndAHostEngineChangeEndsTheNote) {
    PanelBench p;
    auto bus = std::make_shared<::sarnet::zephyl::Bus>(16);
    p.rack->sarnet_displays[0]->link(bus);
    p.frame();
    p.frame();
    p.imgui.click(p.at("header"), p.frame_body());
    EXPECT_TRUE(p.board().open);
    ::sarnet::zephyl::Controls& osc = *p.rack->sarnet->instances[0];
    // The store numbers the front engine one above the engine parameter: a parameter value of 3
    // would stand as 4 here.
    EXPECT_EQ(osc.board.front_engine(), static_cast<std::uint64_t>(osc.engine.value()) + 1);
    p.frame();
    p.frame();
    // The window shows the board; the column only its note.
    ASSERT_NE(find_drawn(p.board().drawn, "Solo instrument"), nullptr);
    EXPECT_TRUE(p.panel->state().knob_centres.empty());
    p.imgui.mouse_move(p.at("key 0"));
    p.frame();
    p.imgui.mouse_button(0, true);
    p.frame();
    // Key 0 on octave 3 is note 12 * (3 + 1) = 48.
    ASSERT_EQ(p.board().board_note, std::optional<std::uint8_t>(48));
    ::sarnet::zephyl::WorkerCommand c;
    // Empties the queue first, so the note-on of the press is not counted with what the engine
    // change sends.
    while (bus->commands.try_pop(c)) {
    }
    // The mouse button is still down here, so the note-off must come from the engine change and
    // not from a release.
    osc.engine.set_plain_value(3);
    p.frame();
    std::vector<int> sent;
    while (bus->commands.try_pop(c)) {
        if (const auto* g = std::get_if<::sarnet::zephyl::command::GraphAction>(&c.payload)) {
            // A note-on is kept as a positive number and a note-off as a negative one, so {-48}
            // below means one note-off and no new note.
            sent.push_back(g->action.on ? g->action.note : -g->action.note);
        }
    }
    EXPECT_EQ(sent, (std::vector<int>{-48}));
    EXPECT_FALSE(p.board().board_note);
    p.imgui.mouse_button(0, false);
    p.frame();
    EXPECT_TRUE(p.host->balanced());
}

} // namespace
} // namespace quillory::ui::sarnet
