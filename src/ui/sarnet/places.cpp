#include "src/ui/sarnet/places.hpp"

#include <memory>

#include <imgui.h>

#include "src/rack/modules.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"
#include "src/ui/sarnet/presets/dialog.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"

namespace quillory::ui::sarnet::places {

void preset_strip(PanelFrame& frame) {
    presets::strip(frame.state.browser, frame.controls.preset_name(), frame.connected(),
                   frame.px(presets::kStripWidth), frame.px(24.0f));
}
bool preset_dialog(PanelFrame& frame) {
    return presets::dialog(frame.state.browser, frame.gestures.context(),
                           rack::kModulePrefixes[rack::kSarnet], frame.controls.preset_name());
}
void engine_factory_presets(PanelFrame&, EngineContext&, float) {}
void engine_actions(PanelFrame&, EngineContext&) {}
void patchboard_button(PanelFrame& frame, EngineContext& engine) {
    UiState& ui = *frame.state.ui_states[engine.oscillator];
    const bool close = patchboard::holds(*engine.controls, engine.engine) && ui.patchboard.open;
    flow_next(button_width(close ? patchboard::kClose : patchboard::kOpen));
    const std::shared_ptr<sz::Bus> live = frame.displays[engine.oscillator]->bus();
    patchboard::header_button(ui, *engine.controls, frame.gestures.context(), live.get());
}
void engine_tools_content(PanelFrame&, EngineContext&) {}
void patchboard_content(PanelFrame& frame, EngineContext& engine) {
    (void)patchboard::show(*frame.state.ui_states[engine.oscillator], *engine.controls,
                           *frame.displays[engine.oscillator], frame.gestures.context());
}
void patchboard_idle(PanelFrame& frame, EngineContext& engine) {
    UiState& ui = *frame.state.ui_states[engine.oscillator];
    if (!ui.patchboard.board_note) return;
    const bool shown = ui.patchboard.open && patchboard::holds(*engine.controls, engine.engine);
    if (shown && ImGui::IsAnyMouseDown()) return;
    const std::shared_ptr<sz::Bus> live = frame.displays[engine.oscillator]->bus();
    sz::Bus* bus = frame.connected()   ? live.get()
                   : ui.preview_worker ? ui.preview_worker->bus().get()
                                       : nullptr;
    patchboard::release_note(ui.patchboard, bus);
}
void right_column(PanelFrame&) {}
void modulation_matrix(PanelFrame&) {}
void mod_drag_feedback(PanelFrame&) {}
void destination(PanelFrame&, std::uint32_t, bool) {}

} // namespace quillory::ui::sarnet::places
