/*
 * Small ImGui helpers for styling and for a by-label record of drawn items: note_drawn fills the
 * list and find_drawn searches it.
 */
#include "src/ui/browser_widgets.hpp"

#include <cfloat>

namespace quillory::ui {

// Spans of unequal length are cut to the shorter one. count_ keeps the number pushed, so the
// destructor pops just as many.
PaletteScope::PaletteScope(std::span<const ImGuiCol> slots, std::span<const ImU32> colours)
    : count_(static_cast<int>(std::min(slots.size(), colours.size()))) {
    for (int i = 0; i < count_; ++i) {
        ImGui::PushStyleColor(slots[static_cast<std::size_t>(i)],
                              colours[static_cast<std::size_t>(i)]);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
}

PaletteScope::~PaletteScope() {
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(count_);
}

void coloured_text(ImU32 colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void sized_text(float size, ImU32 colour, std::string_view text) {
    ImFont* font = ImGui::GetFont();
    const ImVec2 extent =
        font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddText(font, size, at, colour, text.data(),
                                        text.data() + text.size());
    // Text drawn on the draw list takes no room in the layout; the dummy item reserves it.
    ImGui::Dummy(extent);
}

const DrawnControl* find_drawn(const std::vector<DrawnControl>& drawn, std::string_view label) {
    for (const DrawnControl& c : drawn) {
        // The first match wins. The pointer goes stale when the vector grows.
        if (c.label == label) return &c;
    }
    return nullptr;
}

void note_drawn(std::vector<DrawnControl>& drawn, std::string_view label, bool enabled) {
    // Must come right after the item, because ImGui keeps the rectangle of the last one.
    drawn.push_back(
        {std::string(label), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled});
}

} // namespace quillory::ui
