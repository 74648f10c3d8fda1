#pragma once
// The drag protocol on Dear ImGui: a control's response from ImGui's
// last-item state, and a drag area drawing into ImGui's draw lists. ImGui's
// own storage holds only numbers and pointers, so the records stay in the
// `DragMemory` that the editor keeps beside each window's ImGui context.
//
// Header only, for the editor target: only code that already links ImGui
// includes it.
//
//   rack_modulation::imgui::Area area(memory);        // once per frame
//   ImGui::Button("LFO 1");
//   rack_modulation::source(area, rack_modulation::imgui::last_item(), 3, "LFO 1");

#include "modules/rack-modulation/drag.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace rack_modulation::imgui {

inline Vec2 vec(ImVec2 v) noexcept {
    return {v.x, v.y};
}
inline ImVec2 im(Vec2 v) noexcept {
    return {v.x, v.y};
}
inline ImU32 colour(Rgba c) noexcept {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

// The response of the item ImGui drew last. ImGui's item rectangles are in
// screen coordinates already; a panel drawn in a scaled scene passes the
// scene's transform. A drag starts when the item is pressed. The pointer
// counts as over a target even while the source item holds the pointer
// (the drag in progress).
inline ControlResponse last_item(bool enabled = true,
                                 std::optional<LayerTransform> layer = std::nullopt) {
    ControlResponse r;
    r.rect = {vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())};
    r.layer = layer;
    r.enabled = enabled;
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    r.drag_started = ImGui::IsItemActivated();
    return r;
}

// Outlines go to the panel's draw list (the current window's when none is
// given); the cable and the label to the foreground list above every
// window, the label in the given font (the current one when none).
class Area final : public DragArea {
  public:
    explicit Area(DragMemory& memory, ImDrawList* panel = nullptr, ImFont* font = nullptr)
        : memory_(memory), panel_(panel), font_(font) {}

    DragMemory& memory() override { return memory_; }
    Pointer pointer() const override {
        Pointer p;
        if (ImGui::IsMousePosValid()) p.position = vec(ImGui::GetIO().MousePos);
        p.primary_released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        p.primary_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        return p;
    }
    void outline(const Rect& rect, float rounding, float width, Rgba c) override {
        // ImGui centres a stroke on the rectangle's edge: move the edge out
        // by half the width so the whole stroke lies outside.
        const float h = width * 0.5f;
        ImDrawList* list = panel_ != nullptr ? panel_ : ImGui::GetWindowDrawList();
        list->AddRect({rect.min.x - h, rect.min.y - h}, {rect.max.x + h, rect.max.y + h}, colour(c),
                      rounding + h, ImDrawFlags_None, width);
    }
    void cable(Vec2 from, Vec2 to, float width, Rgba c) override {
        ImGui::GetForegroundDrawList()->AddLine(im(from), im(to), colour(c), width);
    }
    void label(Vec2 at, float size, Rgba c, std::string_view text) override {
        ImFont* font = font_ != nullptr ? font_ : ImGui::GetFont();
        ImGui::GetForegroundDrawList()->AddText(font, size, im(at), colour(c), text.data(),
                                                text.data() + text.size());
    }

  private:
    DragMemory& memory_;
    ImDrawList* panel_;
    ImFont* font_;
};

// A slot's own drop outline, drawn while one of its drags is over the panel:
// a wide soft stroke under a thin one, each in its resting or hovered colour
// and width (scaled by `unit`), a circle for knobs, otherwise a rectangle
// one unit outside the control's.
struct DropOutlineColours {
    ImU32 wide_rest, wide_over, thin_rest, thin_over;
};
inline void drop_outline(ImDrawList* list, const Rect& rect, bool round, bool over, float unit,
                         const DropOutlineColours& colours) {
    const ImU32 wide = over ? colours.wide_over : colours.wide_rest;
    const ImU32 thin = over ? colours.thin_over : colours.thin_rest;
    const float wide_width = (over ? 6.0f : 4.0f) * unit;
    const float thin_width = (over ? 2.0f : 1.2f) * unit;
    const ImVec2 min = im(rect.min);
    const ImVec2 max = im(rect.max);
    if (round) {
        const ImVec2 c{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
        const float radius = std::min(max.x - min.x, max.y - min.y) * 0.5f;
        list->AddCircle(c, radius, wide, 0, wide_width);
        list->AddCircle(c, radius, thin, 0, thin_width);
    } else {
        const ImVec2 a{min.x - unit, min.y - unit};
        const ImVec2 b{max.x + unit, max.y + unit};
        list->AddRect(a, b, wide, 3.0f * unit, 0, wide_width);
        list->AddRect(a, b, thin, 3.0f * unit, 0, thin_width);
    }
}

} // namespace rack_modulation::imgui
