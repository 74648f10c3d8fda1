// The Sarnet panel driven headlessly over a rack with a recording host
// context: the panel the editor makes, its textures, which oscillator's
// display is visible and the notes released when one stops being, the
// faceplate without a context, knob gestures on the engine grid and every
// way a drag can be cut off.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;

// The panel at scale 1 in a window over a 1440 × 980 display.
struct Bench {
    testing::HeadlessImGui imgui{{1440, 980}, false};
    // Members are initialised in this order: host and make() both read the rack, so it has to stay
    // above them. Destruction runs in reverse, so the panel goes while the rack and the ImGui
    // context still exist.
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    std::unique_ptr<EmbeddedSarnetZephylPanel> panel = make();
    rack_modulation::DragMemory drag;
    bool connected = true;
    // When false, body() calls quiet() in place of show() and draw(), the way a hidden panel is
    // treated. connected is separate: the panel is still drawn, but with a null context.
    bool shown = true;

    std::unique_ptr<EmbeddedSarnetZephylPanel> make() {
        return std::make_unique<EmbeddedSarnetZephylPanel>(rack->sarnet, rack->sarnet_displays);
    }
    ::sarnet::zephyl::Controls& osc(std::size_t i) { return *rack->sarnet->instances[i]; }
    ::sarnet::zephyl::DisplayState& display(std::size_t i) { return *rack->sarnet_displays[i]; }
    std::array<bool, 3> visible() {
        return {display(0).visible.load(), display(1).visible.load(), display(2).visible.load()};
    }

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        // Begin has already taken the padding, so popping here limits the zero padding to this
        // window. With the window at the origin and scale 1, panel points are also mouse
        // positions.
        ImGui::PopStyleVar();
        if (shown && panel) {
            Scene scene(SceneTransform{}, kPanelSize, ImGui::GetWindowDrawList(), nullptr,
                        &imgui.textures(), &drag);
            panel->show();
            panel->draw(scene, connected ? std::shared_ptr<framework::GuiContext>(host) : nullptr);
        } else if (panel) {
            // A test may have reset the panel, in which case neither branch runs and the window
            // stays empty.
            panel->quiet();
        }
        ImGui::End();
    }
    std::function<void()> frame_body() {
        return [this] { body(); };
    }
    void frame() { imgui.frame(frame_body()); }
    // The long step separates a press from earlier clicks: ImGui's default double-click time is
    // 0.30 s, so a press after 0.5 s starts a new click.
    void pause() { imgui.frame(frame_body(), 0.5f); }
    // The centres come from the last drawn frame, so draw one first; at() throws for a knob that
    // frame didn't have.
    ImVec2 knob(std::size_t k) const {
        const PanelPoint p = panel->state().knob_centres.at(k);
        return {p.x, p.y};
    }
    // Presses knob k and moves the pointer by dx in `steps` frames, keeping
    // the button down.
    void hold_and_move(std::size_t k, float dx, int steps = 3) {
        pause();
        // Read once, so that each step is measured from the press point: with dx 60 and 3 steps
        // the pointer goes to 20, 40 and then 60 points to the right.
        const ImVec2 at = knob(k);
        imgui.mouse_move(at);
        frame();
        // The pointer has already rested on the knob for a frame, so the press arrives on
        // something hovered.
        imgui.mouse_button(0, true);
        frame();
        for (int i = 1; i <= steps; ++i) {
            imgui.mouse_move({at.x + dx * static_cast<float>(i) / steps, at.y});
            frame();
        }
    }
    void release() {
        imgui.mouse_button(0, false);
        frame();
    }
    // Empties the queue as it reads, so a second call returns only actions pushed since the first.
    std::vector<::sarnet::zephyl::QueuedAction> drain(std::size_t i) {
        std::vector<::sarnet::zephyl::QueuedAction> out;
        ::sarnet::zephyl::QueuedAction a;
        while (display(i).actions.try_pop(a)) out.push_back(a);
        return out;
    }
};

TEST(SarnetPanel, TheEditorMakesItForTheSarnetSlotWithBothPictures) {
    Bench b;
    EXPECT_EQ(b.panel->kind(), PanelKind::SarnetZephyl);
    const std::unique_ptr<ModulePanel> made = make_sarnet_panel(b.rack);
    EXPECT_NE(dynamic_cast<EmbeddedSarnetZephylPanel*>(made.get()), nullptr);

    // Two frames, so that a picture created again on each draw would push the count above two.
    b.frame();
    b.frame();
    // The chassis (2880 × 1960) and the knob face (384 × 384), each once.
    ASSERT_EQ(b.imgui.textures().created.size(), 2u);
    EXPECT_EQ(b.imgui.textures().created[0].width, 2880u);
    EXPECT_EQ(b.imgui.textures().created[0].height, 1960u);
    EXPECT_EQ(b.imgui.textures().created[1].width, 384u);
    // Learning Oscillator's sixteen knobs.
    EXPECT_EQ(b.panel->state().knob_centres.size(), 16u);
    // Drawing alone must not touch a parameter.
    EXPECT_TRUE(b.host->gestures.empty());
    b.panel.reset();
    EXPECT_EQ(b.imgui.textures().live(), 1u); // the knob face stays with the context
}

TEST(SarnetPanel, OnlyTheSelectedOscillatorIsVisibleAndLeavingReleasesItsNotes) {
    Bench b;
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<bool, 3>{true, false, false}));
    // A note held on A's engine keyboard and one on its patchboard keyboard.
    auto bus = std::make_shared<::sarnet::zephyl::Bus>(16);
    // Linked before the switch, because the two releases travel separately: the engine's note goes
    // to the display's action queue, the patchboard's to this bus as a graph action.
    b.display(0).link(bus);
    UiState& a = *b.panel->state().ui_states[0];
    // The note records no engine, so its release has to be addressed to the one the oscillator is
    // running.
    a.held_engine_note = {true, 62, HeldNote::kNoEngine};
    a.patchboard.note_held = true;
    a.patchboard.note = 48;
    // Only the index changes here; the visible flags and the releases follow when the next frame
    // is drawn.
    b.panel->state().selected_oscillator = 1; // "Oscillator B"
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<bool, 3>{false, true, false}));
    // One action exactly: the patchboard's release must not turn up in this queue as well.
    const auto actions = b.drain(0);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].engine, 12u); // the engine A runs
    EXPECT_EQ(actions[0].action.op, ::sarnet::dsp::op::note);
    EXPECT_EQ(actions[0].action.note, 62);
    EXPECT_EQ(actions[0].action.on, 0);
    ::sarnet::zephyl::WorkerCommand command;
    ASSERT_TRUE(bus->commands.try_pop(command));
    EXPECT_EQ(command.kind(), ::sarnet::zephyl::WorkerCommand::Kind::GraphAction);
    EXPECT_FALSE(a.held_engine_note.held);
    EXPECT_FALSE(a.patchboard.note_held);
    // Hidden, nothing stays visible; the first frame after sends nothing more.
    b.shown = false;
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<bool, 3>{false, false, false}));
    EXPECT_TRUE(b.drain(1).empty());
    b.shown = true;
    b.frame();
    // The panel was just visible and no frame follows, so its destruction alone has to clear the
    // flags.
    b.panel.reset();
    EXPECT_EQ(b.visible(), (std::array<bool, 3>{false, false, false}));
}

TEST(SarnetPanel, WithoutAContextTheFaceplateDrawsAndSendsNothing) {
    Bench b;
    b.connected = false;
    b.frame();
    // Without a host the column shows the editor state's engine.
    EXPECT_EQ(b.panel->state().knob_centres.size(), 7u);
    // Going from 7 knobs to 16 shows that the column follows this field while there is no host to
    // read from.
    b.panel->state().ui_states[0]->current_engine = 12;
    b.frame();
    EXPECT_EQ(b.panel->state().knob_centres.size(), 16u);
    // With a host this drag would record a gesture. The bench's host still exists but is never
    // passed to the panel, so its list has to stay empty.
    b.hold_and_move(0, 60.0f);
    b.release();
    b.panel->state().bottom_tab = 1;
    b.frame();
    b.panel->state().bottom_tab = 2;
    b.frame();
    EXPECT_TRUE(b.host->gestures.empty());
    EXPECT_GT(b.imgui.draw_data()->TotalVtxCount, 0);
}

TEST(SarnetPanel, AKnobDragIsOneGesture) {
    Bench b;
    b.frame();
    // Float 1 of the engine is the one under knob 1, which the id check on the first gesture
    // confirms.
    fw::FloatParam& tension =
        *b.osc(0).engines.floats(::sarnet::dsp::Engine::LearningOscillator)[1];
    const float before = tension.normalized_value();
    b.hold_and_move(1, 30.0f);
    b.release();
    EXPECT_TRUE(b.host->balanced());
    // Stops the test here if nothing was recorded, since front() on an empty list is undefined.
    ASSERT_FALSE(b.host->sets().empty());
    EXPECT_EQ(b.host->gestures.front().call, Call::Begin);
    EXPECT_EQ(b.host->gestures.front().id, b.host->id_of(fw::ParamPtr(tension)));
    EXPECT_GT(tension.normalized_value(), before);
}

TEST(SarnetPanel, ADoubleClickIsOneTripleAndAWheelStepAnother) {
    Bench b;
    b.frame();
    fw::FloatParam& p = *b.osc(0).engines.floats(::sarnet::dsp::Engine::LearningOscillator)[2];
    const std::string id = b.host->id_of(fw::ParamPtr(p));
    // Written straight to the parameter, so the host records nothing, and away from the default so
    // that the reset has something to change.
    p.set_normalized_value(0.9f);
    b.pause();
    b.imgui.mouse_move(b.knob(2));
    b.frame();
    // Each press and release gets its own frame, so ImGui sees two distinct clicks. The exact
    // comparison below also rules out an extra gesture from the first click.
    for (int i = 0; i < 2; ++i) {
        b.imgui.mouse_button(0, true);
        b.frame();
        b.imgui.mouse_button(0, false);
        b.frame();
    }
    using G = RecordingContext::Gesture;
    EXPECT_EQ(b.host->gestures, (std::vector<G>{{Call::Begin, id, 0.0f},
                                                {Call::Set, id, p.default_normalized_value()},
                                                {Call::End, id, 0.0f}}));
    b.host->gestures.clear();
    p.set_normalized_value(0.5f);
    b.pause();
    // The 40 points move the value by 0.04, from 0.5 to 0.54, which is 0.001 a point.
    b.imgui.wheel(1.0f); // one line, 40 points
    b.frame();
    ASSERT_EQ(b.host->gestures.size(), 3u);
    EXPECT_NEAR(b.host->gestures[1].value, 0.54f, 1e-5f);
    EXPECT_TRUE(b.host->balanced());
}

TEST(SarnetPanel, EveryCutOffDragEndsItsGesture) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> cut;
    };
    // Each cut happens between frames with the button still down. After "window closed" there is
    // no panel left to draw, so the end of the gesture has to come from its destruction.
    const Case cases[] = {
        {"hidden", [](Bench& b) { b.shown = false; }},
        {"engine automated", [](Bench& b) { b.osc(0).engine.set_plain_value(1); }},
        {"oscillator switched", [](Bench& b) { b.panel->state().selected_oscillator = 2; }},
        {"preset loaded", [](Bench& b) { b.panel->reset_editor_state(); }},
        {"window closed", [](Bench& b) { b.panel.reset(); }},
    };
    for (const Case& c : cases) {
        // A new bench for each case, so that no held button or open gesture carries over.
        Bench b;
        b.frame();
        b.hold_and_move(2, 40.0f);
        // Without an open gesture at this point the cut would prove nothing.
        ASSERT_TRUE(b.host->open_gestures()) << c.name;
        c.cut(b);
        b.frame();
        b.frame();
        EXPECT_FALSE(b.host->open_gestures()) << c.name;
        // The button comes up only after the gesture has ended, and this late release must not
        // send a second end.
        b.release();
        b.frame();
        EXPECT_TRUE(b.host->balanced()) << c.name;
    }
}

TEST(SarnetPanel, EngineToolsNeverForMemoryMaterialOrAnActivePatchboard) {
    const auto tools_shown = [](Bench& b, const char* engine) {
        // Set again on every call, so the later calls show that the request itself is refused, not
        // merely that the tools were closed.
        b.panel->state().ui_states[0]->engine_tools_open = true;
        b.frame();
        b.frame();
        const std::string title = std::string(engine) + " \u2014 engine tools";
        const ImGuiWindow* window = ImGui::FindWindowByName(title.c_str());
        // ImGui keeps a window's record after it stops being drawn, so finding it isn't enough.
        // WasActive describes the frame before the latest, hence the two frames above.
        return window != nullptr && window->WasActive;
    };
    {
        Bench b;
        EXPECT_TRUE(tools_shown(b, "Learning Oscillator"));
        EXPECT_EQ(b.panel->state().knob_centres.size(), 16u);
        // The patchboard takes over: no tools, no knobs.
        ::sarnet::dsp::graph::GraphPatch graph;
        graph.slots = {::sarnet::dsp::graph::Slot::make(0, 12)};
        // A result that tests true stops the test, since the checks below need the graph in place.
        ASSERT_FALSE(b.osc(0).board.replace(graph));
        EXPECT_FALSE(tools_shown(b, "Learning Oscillator"));
        EXPECT_TRUE(b.panel->state().knob_centres.empty());
    }
    {
        Bench b;
        b.osc(0).engine.set_plain_value(0);
        EXPECT_FALSE(tools_shown(b, "Memory Material"));
        EXPECT_EQ(b.panel->state().knob_centres.size(), 7u);
    }
}

TEST(SarnetPanel, APresetLoadStartsAfreshOnOscillatorA) {
    Bench b;
    b.panel->state().selected_oscillator = 2;
    b.frame();
    // Set on B while C is selected, so the reset has to reach the states of oscillators that
    // aren't on show.
    b.panel->state().ui_states[1]->engine_tools_open = true;
    b.panel->reset_editor_state();
    EXPECT_EQ(b.panel->state().selected_oscillator, 0u);
    EXPECT_FALSE(b.panel->state().ui_states[1]->engine_tools_open);
    // The state is reset at once, but the visible flags move back to A only when the panel is next
    // drawn.
    b.frame();
    EXPECT_EQ(b.visible(), (std::array<bool, 3>{true, false, false}));
}

TEST(SarnetPanel, TheVisualRegionShowsTheSelectedEnginesView) {
    Bench b;
    UiState& a = *b.panel->state().ui_states[0];
    b.osc(0).engine.set_plain_value(18);
    b.frame();
    // Ubiquitin's preview at once, without an audio side; the whole scene
    // mesh is drawn.
    EXPECT_EQ(a.view_engine, 18);
    EXPECT_FALSE(a.view.primary.empty());
    EXPECT_GT(b.imgui.draw_data()->TotalVtxCount, 60000);

    // A live view of the engine replaces it.
    auto bus = std::make_shared<::sarnet::zephyl::Bus>(64);
    b.display(0).link(bus);
    ::sarnet::dsp::View live;
    live.primary = {1.0};
    live.text = "live";
    // The slot pairs an engine number with a view; 18 is the engine running, so the next frame
    // takes this view over the preview.
    bus->view.try_with([&](auto& slot) { slot = {18, live}; });
    b.frame();
    EXPECT_EQ(a.view.text, "live");

    // Another engine: an empty view and the knob grid's drag records zeroed.
    a.knob_drags[3] = {0.7f, 0.2f};
    // Nothing for engine 10 was put on the bus, so the view must come up empty and not keep the
    // text of engine 18.
    b.osc(0).engine.set_plain_value(10);
    b.frame();
    EXPECT_EQ(a.view_engine, 10);
    EXPECT_TRUE(a.view.primary.empty());
    EXPECT_EQ(a.knob_drags[3].value, 0.0f);
    EXPECT_EQ(a.knob_drags[3].aux, 0.0f);
}

} // namespace
} // namespace quillory::ui::sarnet
