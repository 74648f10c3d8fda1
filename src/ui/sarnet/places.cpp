#include "src/ui/sarnet/places.hpp"

namespace quillory::ui::sarnet::places {

void preset_strip(PanelFrame&) {}
bool preset_dialog(PanelFrame&) {
    return false;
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
