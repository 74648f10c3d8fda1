#pragma once
// The bottom panel of a Ferrant slot panel, in (0, 740)-(1440, 980) of the
// slot's 1440 × 980 units, in five tabs: the three oscillators' switches,
// trigger modes, routes, levels, pans, voice counts and glissando; the six
// cross-FM depths; the three ring modulators; the sixteen modulation rows;
// the pitch-bend ranges. The tab lives in the ImGui context's temporary
// memory (never saved) and starts at OSCILLATORS & ROUTING.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "src/ui/ferrant/mod_drag.hpp"
#include "src/ui/ferrant/panels/panel_controls.hpp"

namespace ferrant {
class ZephylControls;
class ZephylDisplay;
} // namespace ferrant

namespace quillory::ui::zephyl::zephyl_ui {

enum class BottomTab : unsigned {
    Oscillators = 0,
    CrossModulation = 1,
    RingMod = 2,
    Modulation = 3,
    PitchBend = 4
};

ImGuiID bottom_tab_key(ImGuiID panel_id) noexcept;
// The scroll area of the modulation rows: at most this tall.
inline constexpr float kModulationHeight = 148.0f;

// "1 (Mono)", "3 voices".
std::string voices_text(int voices);
// "+50%", "-25%": the amount × 100 with its sign.
std::string amount_text(float amount);

// The entry a row's source or destination combo shows for its parameters'
// values (out-of-list values clamped to the last entry).
unsigned shown_source(std::int32_t source, std::int32_t extended) noexcept;
unsigned shown_target(std::int32_t target, std::int32_t extended) noexcept;

// What a pick writes, in order: the extended parameter (true) or the basic
// one (false) and its new value.
struct RowWrite {
    bool extended = false;
    std::int32_t value = 0;
    friend bool operator==(const RowWrite&, const RowWrite&) = default;
};
// Picking source entry E: both parameters, extended first.
std::vector<RowWrite> source_pick(unsigned entry);
// Picking destination entry H over the row's current values: only what
// changes, extended first.
std::vector<RowWrite> target_pick(unsigned entry, std::int32_t target, std::int32_t extended);

// One frame of the bottom panel; "EDIT ENGINE" sets `selected`.
void draw_bottom(const PanelArea& area, const mod_drag::Routing& routing,
                 ::ferrant::ZephylControls& controls, const ::ferrant::ZephylDisplay& display,
                 std::size_t& selected, ImGuiID panel_id);

} // namespace quillory::ui::zephyl::zephyl_ui
