#pragma once
// The Sarnet Zephyl panel's right column: the tab row "Envelopes" /
// "LFOs" / "Filters", the two rows of modulation sources with their drag
// handles, and the section of the shown tab with its knobs, choices and
// picture. The right-bank knob (`rotary`, 158 points high over a 124-point
// ceramic face) and the knob pair are also what the sections build on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "modules/rack-modulation/drag.hpp"
#include "src/ui/sarnet/controls.hpp"
#include "src/ui/sarnet/mod_drag.hpp"

namespace quillory::ui::sarnet {

struct PanelFrame;

namespace zephyl_right_bank {

inline constexpr float kKnobHeight = 158.0f;
inline constexpr float kKnobArtwork = 124.0f;
inline constexpr float kKnobInset = 13.115385f;
inline constexpr float kKnobScale = 124.0f / 104.0f;
inline constexpr ImU32 kKnobLabel = IM_COL32(226, 215, 239, 255);
inline constexpr ImU32 kKnobValueHot = IM_COL32(224, 203, 251, 255);
inline constexpr ImU32 kKnobValueCold = IM_COL32(170, 155, 185, 255);
inline constexpr const char* kKnobHover =
    "Drag up or right. Shift for fine control. Double-click to reset.";

// Four source buttons (ids first_id .. first_id + 3) with their handles;
// true when one was clicked (the selected one too).
bool select_source(PanelFrame& frame, std::size_t& selected,
                   const std::array<std::string_view, 4>& names, bool active,
                   const mod_drag::Routing& routing, std::uint64_t first_id);

// One knob over the full available width; the response of its face.
rack_modulation::ControlResponse rotary(PanelFrame& frame, fw::FloatParam& param,
                                        const char* label);
// Two knobs side by side.
std::pair<rack_modulation::ControlResponse, rack_modulation::ControlResponse>
knobs(PanelFrame& frame, const std::pair<fw::FloatParam*, const char*>& first,
      const std::pair<fw::FloatParam*, const char*>& second);

// The whole column, inside its region.
void right_column(PanelFrame& frame);

} // namespace zephyl_right_bank
} // namespace quillory::ui::sarnet
