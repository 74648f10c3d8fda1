#include "src/ui/sarnet/places.hpp"

#include "src/rack/modules.hpp"
#include "src/ui/sarnet/engine_actions.hpp"
#include "src/ui/sarnet/engine_panel.hpp"
#include "src/ui/sarnet/presets/dialog.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"

namespace quillory::ui::sarnet::places {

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
void patchboard_button(PanelFrame&, EngineContext&) {}
void engine_tools_content(PanelFrame& frame, EngineContext& engine) {
    engine_ui::Target target = target_of(frame, engine);
    engine_ui::panel_content(target, engine.patch);
}
void patchboard_content(PanelFrame&, EngineContext&) {}
void right_column(PanelFrame&) {}
void modulation_matrix(PanelFrame&) {}
void mod_drag_feedback(PanelFrame&) {}
void destination(PanelFrame&, std::uint32_t, bool) {}

} // namespace quillory::ui::sarnet::places
