#pragma once
// Small layout helpers of the side and bottom panels: rows of ImGui items
// placed at panel rectangles through the scene.

#include <string_view>

#include <imgui.h>

#include "src/ui/ferrant/panels/panel_controls.hpp"

namespace quillory::ui::zephyl::zephyl_ui {

// Puts ImGui's cursor at the rectangle's left edge, an item of `height`
// points vertically centred in it.
void row_at(const Scene& scene, const PanelRect& rect, float height);
// Puts ImGui's cursor at the rectangle's top-left corner.
void column_at(const Scene& scene, const PanelRect& rect);
// A horizontal or vertical gap of `points`.
void gap_x(const Scene& scene, float points);
void gap_y(const Scene& scene, float points);
// A selectable label as wide as its text; true when clicked. Logged.
bool tab(const PanelArea& area, const char* label, bool selected);
// A text item, logged under `key` with the text.
void label(const PanelArea& area, std::string_view key, std::string_view text, float size,
           ImU32 colour = kPanelText);

} // namespace quillory::ui::zephyl::zephyl_ui
