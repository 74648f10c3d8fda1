#include "src/ui/sarnet/places.hpp"

#include "src/rack/modules.hpp"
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
void patchboard_button(PanelFrame&, EngineContext&) {}
void engine_tools_content(PanelFrame&, EngineContext&) {}
void patchboard_content(PanelFrame&, EngineContext&) {}
void right_column(PanelFrame&) {}
void modulation_matrix(PanelFrame&) {}
void mod_drag_feedback(PanelFrame&) {}
void destination(PanelFrame&, std::uint32_t, bool) {}

} // namespace quillory::ui::sarnet::places
