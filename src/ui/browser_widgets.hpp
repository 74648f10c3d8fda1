// Pieces the module preset browsers share: a scope that puts a palette
// over the toolkit's colours, coloured and sized text, and the record of
// the controls a browser drew in its last frame (for checks that click by
// label and for the host's accessibility layer).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace quillory::ui {

// Pushes each slot's colour and a 1 px frame border for its lifetime.
class PaletteScope {
  public:
    PaletteScope(std::span<const ImGuiCol> slots, std::span<const ImU32> colours);
    ~PaletteScope();
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;

  private:
    int count_;
};

// Text in a colour of its own.
void coloured_text(ImU32 colour, std::string_view text);
// Text at a pixel size of its own, as one item.
void sized_text(float size, ImU32 colour, std::string_view text);

struct DrawnControl {
    std::string label;
    ImVec2 min;
    ImVec2 max;
    bool enabled = true;
    ImVec2 centre() const noexcept { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
};

// The drawn control with that label, if any.
const DrawnControl* find_drawn(const std::vector<DrawnControl>& drawn, std::string_view label);
// Records the item drawn last under the label.
void note_drawn(std::vector<DrawnControl>& drawn, std::string_view label, bool enabled = true);

} // namespace quillory::ui
