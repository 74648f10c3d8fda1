#include "src/ui/sarnet/places.hpp"

#include <imgui_internal.h>

#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/modules.hpp"
#include "src/ui/sarnet/matrix.hpp"
#include "src/ui/sarnet/mod_drag.hpp"
#include "src/ui/sarnet/presets/dialog.hpp"
#include "src/ui/sarnet/right_bank.hpp"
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
void right_column(PanelFrame& frame) {
    zephyl_right_bank::right_column(frame);
}
void modulation_matrix(PanelFrame& frame) {
    if (ImGui::BeginChild("modulation-scroll", {0.0f, 0.0f}, false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground)) {
        sarnet::modulation_matrix(frame);
    }
    ImGui::EndChild();
}
void mod_drag_feedback(PanelFrame& frame) {
    mod_drag::feedback_line(frame);
}
void destination(PanelFrame& frame, std::uint32_t number, bool knob) {
    // The engine-knob grid's knobs are engine destinations; every slider a
    // module destination.
    const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    mod_drag::Routing(frame).draw_destination(rack_modulation::imgui::last_item(enabled), knob,
                                              number, knob);
}

} // namespace quillory::ui::sarnet::places
