/*
 * Turns panel rectangles and lengths in points into ImGui cursor moves and spacer items through
 * the scene, so the next items land on the artwork; the two text helpers also log what they drew.
 */
#include "src/ui/ferrant/panels/panel_layout.hpp"

#include <string>

namespace quillory::ui::zephyl::zephyl_ui {

void row_at(const Scene& scene, const PanelRect& rect, float height) {
    const ImVec2 min = scene.screen(rect.min);
    const ImVec2 max = scene.screen(rect.max);
    const float h = scene.screen_length(height);
    // With a scale of 1 and no offset, a row from y 195 to 223 and a height of 14 starts at (195 +
    // 223 - 14) / 2 = 202.
    ImGui::SetCursorScreenPos({min.x, (min.y + max.y - h) * 0.5f});
}

void column_at(const Scene& scene, const PanelRect& rect) {
    ImGui::SetCursorScreenPos(scene.screen(rect.min));
}

void gap_x(const Scene& scene, float points) {
    // Zero spacing on both sides keeps the style's item spacing out of the gap.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy({scene.screen_length(points), 1.0f});
    ImGui::SameLine(0.0f, 0.0f);
}

void gap_y(const Scene& scene, float points) {
    ImGui::Dummy({1.0f, scene.screen_length(points)});
}

bool tab(const PanelArea& area, const char* label, bool selected) {
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    const bool clicked = ImGui::Selectable(label, selected, 0, size);
    area.item(label, selected ? "selected" : "");
    return clicked;
}

void label(const PanelArea& area, std::string_view key, std::string_view text, float size,
           ImU32 colour) {
    const TextSize scope(area.scene, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // The end pointer is needed because a string_view need not end in a zero.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    area.item(key, text);
}

} // namespace quillory::ui::zephyl::zephyl_ui
