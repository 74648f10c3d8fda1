#pragma once
// The Sarnet Zephyl preset strip and the preset dialog over the editor:
// a title row, the library navigation beside the searchable preset list,
// the details of the selected entry, "Load preset" and "Save current as…",
// the save form and a status line. Everything it shows and changes lives in
// the panel's `Browser`; no system file dialog is involved.

#include <string>
#include <string_view>

#include <imgui.h>

#include "framework/gui/gui_context.hpp"
#include "src/ui/sarnet/presets/browser.hpp"

namespace quillory::ui::sarnet::presets {

// The strip's size on the 1440 × 980 faceplate (from (1040, 30)).
inline constexpr float kStripWidth = 365.0f;
inline constexpr float kStripHeight = 33.0f;
inline constexpr ImU32 kBackdrop = IM_COL32(0, 0, 0, 158);

// The preset name the strip shows: "Current patch" for an empty or blank one.
std::string shown_name(std::string_view preset_name);
// "PRESETS   /   " and the shown name.
std::string strip_text(std::string_view preset_name);
// "Browse and save Sarnet Zephyl presets · " and the shown name.
std::string strip_tooltip(std::string_view preset_name);

// The strip's button at the cursor, `width` wide (at least) and `height`
// high in screen points; enabled only with a host context. A click opens
// the browser on the shown name. True when it was clicked.
bool strip(Browser& browser, std::string_view preset_name, bool connected, float width,
           float height = 24.0f);

// The dialog's sizes for an editor screen area: content width W, list
// height H and navigation width N.
struct DialogGeometry {
    float width;
    float list_height;
    float navigation_width;
};
DialogGeometry dialog_geometry(ImVec2 screen);

// The dialog while `browser.open` is set, centred over the main viewport;
// `preset_name` is the module's current preset name. True when a preset
// was loaded in this frame (the panel then starts its editor state afresh).
bool dialog(Browser& browser, framework::GuiContext* context, std::string_view prefix,
            std::string_view preset_name);

} // namespace quillory::ui::sarnet::presets
