/*
 * Connects the panel's layout to the parts that fill it, mostly by picking the right pieces out of
 * the frame and engine contexts and forwarding them. The selected oscillator's index picks both
 * its UI state and its display, so the calls for one engine work on the same pair. Nothing is kept
 * here between frames; lasting state lives in the frame's state.
 */
#include "src/ui/sarnet/places.hpp"

#include <memory>

#include <imgui.h>
#include <imgui_internal.h>

#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/modules.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/ui/sarnet/engine_actions.hpp"
#include "src/ui/sarnet/engine_panel.hpp"
#include "src/ui/sarnet/matrix.hpp"
#include "src/ui/sarnet/mod_drag.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"
#include "src/ui/sarnet/presets/dialog.hpp"
#include "src/ui/sarnet/right_bank.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"

namespace quillory::ui::sarnet::places {

// Built anew for each call from the current frame. The oscillator index must be valid for both
// arrays and their entries non-null, because they are dereferenced unchecked.
engine_ui::Target target_of(PanelFrame& frame, EngineContext& engine) {
    return engine_ui::Target{*frame.state.ui_states[engine.oscillator],
                             *engine.controls,
                             *frame.displays[engine.oscillator],
                             frame.gestures,
                             engine.engine,
                             engine.floats,
                             frame.scene.drag(),
                             engine_ui::preview_bus(*frame.state.ui_states[engine.oscillator]),
                             frame.scene.fonts()};
}

// The result of strip() is dropped: a click has already opened the browser state that
// preset_dialog() reads.
void preset_strip(PanelFrame& frame) {
    presets::strip(frame.state.browser, frame.controls.preset_name(), frame.connected(),
                   frame.px(presets::kStripWidth), frame.px(24.0f));
}
bool preset_dialog(PanelFrame& frame) {
    return presets::dialog(frame.state.browser, frame.gestures.context(),
                           rack::kModulePrefixes[rack::kSarnet], frame.controls.preset_name());
}
void engine_factory_presets(PanelFrame& frame, EngineContext& engine, float width) {
    engine_ui::Target target = target_of(frame, engine);
    const auto current = engine_ui::current_values(target, engine.patch);
    engine_ui::factory_presets(target, width, current);
}
void engine_actions(PanelFrame& frame, EngineContext& engine) {
    engine_ui::Target target = target_of(frame, engine);
    const auto current = engine_ui::current_values(target, engine.patch);
    engine_ui::engine_actions(target, current);
}
void patchboard_button(PanelFrame& frame, EngineContext& engine) {
    UiState& ui = *frame.state.ui_states[engine.oscillator];
    // The close label applies only if the open board holds this engine; a board open on another
    // engine still gets the open label. The width reserved in the flow follows that choice.
    const bool close = patchboard::holds(*engine.controls, engine.engine) && ui.patchboard.open;
    flow_next(button_width(close ? patchboard::kClose : patchboard::kOpen));
    // The local shared pointer keeps the bus alive while the button works with the raw pointer.
    const std::shared_ptr<sz::Bus> live = frame.displays[engine.oscillator]->bus();
    patchboard::header_button(ui, *engine.controls, frame.gestures.context(), live.get());
}
void engine_tools_content(PanelFrame& frame, EngineContext& engine) {
    engine_ui::Target target = target_of(frame, engine);
    engine_ui::panel_content(target, engine.patch);
}
void patchboard_content(PanelFrame& frame, EngineContext& engine) {
    (void)patchboard::show(*frame.state.ui_states[engine.oscillator], *engine.controls,
                           *frame.displays[engine.oscillator], frame.gestures.context());
}
// Nothing happens without a held note. While the board is shown, a pressed pointer button keeps
// the note; once the board is closed or belongs to another engine, the note is released even with
// a button still down.
void patchboard_idle(PanelFrame& frame, EngineContext& engine) {
    UiState& ui = *frame.state.ui_states[engine.oscillator];
    if (!ui.patchboard.board_note) return;
    const bool shown = ui.patchboard.open && patchboard::holds(*engine.controls, engine.engine);
    if (shown && ImGui::IsAnyMouseDown()) return;
    const std::shared_ptr<sz::Bus> live = frame.displays[engine.oscillator]->bus();
    // The release goes to the live bus when connected, otherwise to the preview worker's bus, or
    // to null if there is no worker.
    sz::Bus* bus = frame.connected()   ? live.get()
                   : ui.preview_worker ? ui.preview_worker->bus().get()
                                       : nullptr;
    patchboard::release_note(ui.patchboard, bus);
}
void right_column(PanelFrame& frame) {
    zephyl_right_bank::right_column(frame);
}
void modulation_matrix(PanelFrame& frame) {
    if (ImGui::BeginChild("modulation-scroll", {0.0f, 0.0f}, false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground)) {
        // The qualifier picks the enclosing namespace's function, not this one of the same name.
        sarnet::modulation_matrix(frame);
    }
    // ImGui requires EndChild() even when BeginChild() returned false.
    ImGui::EndChild();
}
void mod_drag_feedback(PanelFrame& frame) {
    mod_drag::feedback_line(frame);
}
// Call this directly after drawing the item and inside the same BeginDisabled() scope: it takes
// ImGui's last item, but reads the disabled flag from the current flag stack.
void destination(PanelFrame& frame, std::uint32_t number, bool knob) {
    // The engine-knob grid's knobs are engine destinations; every slider a
    // module destination.
    const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    mod_drag::Routing(frame).draw_destination(rack_modulation::imgui::last_item(enabled), knob,
                                              number, knob);
}

} // namespace quillory::ui::sarnet::places
