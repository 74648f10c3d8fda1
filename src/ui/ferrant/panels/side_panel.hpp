#pragma once
// The right-hand side panel of a Ferrant slot panel, in (1000, 76)-(1440,
// 740) of the slot's 1440 × 980 units: the oscillator row that picks the
// shown oscillator, four tabs (ENVELOPES, LFOS, FILTERS, LAB CLIP) for the
// slot's envelopes, LFOs, filters and the shown oscillator's LAB clip
// offsets, the hint or drag-feedback line, the two input followers as drag
// sources with their readouts, and MASTER with BYPASS.
//
// The tabs and the shown envelope, LFO and filter live in the ImGui
// context's temporary memory (never saved); each new editor window starts
// at ENVELOPES with envelope 1, LFO 1 and filter A shown.

#include <cstddef>
#include <string>

#include <imgui.h>

#include "src/ui/ferrant/mod_drag.hpp"
#include "src/ui/ferrant/panels/panel_controls.hpp"

namespace ferrant {
class ZephylControls;
class ZephylDisplay;
} // namespace ferrant

namespace quillory::ui::zephyl::zephyl_ui {

inline constexpr PanelPoint kHintCentre{1218.0f, 625.0f};

enum class SideTab : unsigned { Envelopes = 0, Lfos = 1, Filters = 2, LabClip = 3 };

// The temporary-memory keys of the side panel's values for a panel id.
ImGuiID side_tab_key(ImGuiID panel_id) noexcept;
ImGuiID shown_envelope_key(ImGuiID panel_id) noexcept;
ImGuiID shown_lfo_key(ImGuiID panel_id) noexcept;
ImGuiID shown_filter_key(ImGuiID panel_id) noexcept;

// The hint of a tab: FILTERS and LAB CLIP have their own, the others share
// one.
const char* side_hint(SideTab tab) noexcept;
// "42%" for 0.42.
std::string input_amplitude_text(float amplitude);
// "110.0 Hz  100% confidence", or "waiting" while no pitch is found.
std::string input_pitch_text(float frequency, float confidence);

// One frame of the side panel; `selected` is the slot's shown oscillator
// (0..2), changed by the oscillator row.
void draw_right(const PanelArea& area, const mod_drag::Routing& routing,
                ::ferrant::ZephylControls& controls, const ::ferrant::ZephylDisplay& display,
                std::size_t& selected, ImGuiID panel_id);

} // namespace quillory::ui::zephyl::zephyl_ui
