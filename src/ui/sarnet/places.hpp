#pragma once
// The panel's places that other parts of the editor fill: the preset strip
// and the preset browser dialog, the engine visual, the engine's action
// buttons, factory starting setups and tools window, the patchboard button
// and window, the right column, the modulation matrix with its
// drag-to-modulate line, and the registration of modulation destinations.
// Each draws into the layout it is called in; until its part is built it
// draws nothing (places.cpp).

#include <cstdint>

#include "src/ui/sarnet/engine_actions.hpp"
#include "src/ui/sarnet/lanes.hpp"

namespace quillory::ui::sarnet::places {

// The engine controls' view of the selected oscillator.
engine_ui::Target target_of(PanelFrame& frame, EngineContext& engine);

// Inside the preset strip region.
void preset_strip(PanelFrame& frame);
// Top-level, after the faceplate; true when a preset was loaded.
bool preset_dialog(PanelFrame& frame);
// Inside the visual region, after the oscillator's display frame is read.
void engine_visual(PanelFrame& frame, EngineContext& engine);
// In the left column under the material row (not for Memory Material).
void engine_factory_presets(PanelFrame& frame, EngineContext& engine, float width);
// The material row of every engine but Memory Material.
void engine_actions(PanelFrame& frame, EngineContext& engine);
// The engine row's patchboard button (with a context only), after the rate
// label in the row's flow (flow_next).
void patchboard_button(PanelFrame& frame, EngineContext& engine);
// Top-level windows, after the faceplate, at the editor's own size: their
// content is laid out in screen points (not through frame.px).
void engine_tools_content(PanelFrame& frame, EngineContext& engine);
void patchboard_content(PanelFrame& frame, EngineContext& engine);
// Every frame after the patchboard's window: a note its keyboard holds is
// let go once the board is not shown or no pointer button is down.
void patchboard_idle(PanelFrame& frame, EngineContext& engine);
// Inside the right column region.
void right_column(PanelFrame& frame);
// The bottom strip's "Modulation" tab.
void modulation_matrix(PanelFrame& frame);
// The bottom tab row's drag-to-modulate housekeeping and message line.
void mod_drag_feedback(PanelFrame& frame);
// Registers the item drawn last as modulation destination `number` (an
// engine destination for knobs).
void destination(PanelFrame& frame, std::uint32_t number, bool knob);

} // namespace quillory::ui::sarnet::places
