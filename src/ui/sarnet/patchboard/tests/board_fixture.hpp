/*
 * Drives the patchboard the way a user does: a control is looked up by label among those recorded
 * in the last frame, its centre is clicked, and the outcome is read from the board store, the
 * editor state or the bus. Every drawn frame passes through body(), which runs the header button,
 * the board and then the note release. Labels of the board exist only once open() has stored a
 * graph, because show() draws nothing without one. Commands stay queued until drain() takes them
 * out, so a test empties the queue before the step it wants to observe.
 */
#pragma once
// A patchboard of one oscillator drawn headlessly in a 1020 × 700 window,
// over its own controls with a recording host context and a fake live bus.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"
#include "src/ui/sarnet/ui_state.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet::patchboard::testkit {

namespace dsp = ::sarnet::dsp;
using quillory::ui::testing::RecordingContext;
using ::sarnet::zephyl::WorkerCommand;

struct Board {
    quillory::ui::testing::HeadlessImGui imgui{{1100, 760}, false};
    // Stays ahead of `host`: members are built in declaration order and the host context is
    // constructed from *controls.
    std::shared_ptr<sz::Controls> controls;
    RecordingContext host;
    sz::DisplayState display;
    std::shared_ptr<sz::Bus> bus = std::make_shared<sz::Bus>(16);
    std::unique_ptr<UiState> ui = std::make_unique<UiState>();
    // False plays an editor without a host: context() turns null, and the header button and
    // release_note get no bus.
    bool connected = true;
    bool shown = true;
    // Drawn inside the window after the board, for checks of the tabs.
    std::function<void()> extra;

    // Both places get the same number because oscillator_engine reads the host's engine with a
    // context and the editor state's without one.
    explicit Board(std::int32_t engine = 5)
        : controls(sz::Controls::with_engine(engine)), host(*controls) {
        display.link(bus);
        ui->current_engine = engine;
    }
    HostContext* context() { return connected ? &host : nullptr; }
    State& state() { return ui->patchboard; }

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1020, 700});
        ImGui::Begin("Engine patchboard", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        header_button(*ui, *controls, context(), connected ? bus.get() : nullptr);
        if (shown) {
            drawn = show(*ui, *controls, display, context());
        } else {
            drawn = false;
        }
        // Covers the frames in which show() is not called, where a held note would otherwise keep
        // sounding.
        if (!drawn || !shown) release_note(state(), connected ? bus.get() : nullptr);
        ImGui::End();
    }
    std::function<void()> frame_body() {
        return [this] { body(); };
    }
    void frame() { imgui.frame(frame_body()); }
    // The reference points into state().drawn, which the next frame may rewrite, so callers take
    // the centre at once. A missing label fails the test but still returns an empty record, so the
    // test runs on.
    const DrawnControl& at(std::string_view label) {
        const DrawnControl* c = find_drawn(state().drawn, label);
        if (!c) {
            ADD_FAILURE() << "not drawn: " << label;
            static DrawnControl none;
            return none;
        }
        return *c;
    }
    // The frame drawn first refreshes the records, so the click lands where the control is after
    // any change to the store or state.
    void click(std::string_view label) {
        frame();
        imgui.click(at(label).centre(), frame_body());
    }
    void open() {
        header_click(*ui, *controls, context());
        frame();
    }
    std::vector<WorkerCommand> drain() {
        std::vector<WorkerCommand> out;
        WorkerCommand c;
        while (bus->commands.try_pop(c)) out.push_back(c);
        return out;
    }
    // A copy, and a default graph when the store is empty; edits to it count only after
    // board.replace().
    GraphPatch stored() const { return controls->board.snapshot().value_or(GraphPatch{}); }
    bool drawn = false;
};

// The note actions among the commands: +n for a note-on, -n for a note-off.
inline std::vector<int> notes(const std::vector<WorkerCommand>& commands) {
    std::vector<int> out;
    for (const WorkerCommand& c : commands) {
        if (const auto* g = std::get_if<sz::command::GraphAction>(&c.payload)) {
            if (g->action.op == dsp::op::note) {
                // Note 60 pressed and released gives 60, -60; note 0 would give 0 for both.
                out.push_back(g->action.on ? g->action.note : -g->action.note);
            }
        }
    }
    return out;
}

} // namespace quillory::ui::sarnet::patchboard::testkit
