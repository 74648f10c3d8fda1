#pragma once
// Finding the rack windows' widgets without knowing their metrics: the
// pointer is moved along a line one frame per sample, and every stretch over
// which one interactive item is hovered becomes a run. Edges are found to a
// hundredth of a point by bisection.

#include <cmath>
#include <functional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "src/ui/testing/headless.hpp"

namespace quillory::ui::probe {

using Body = std::function<void()>;

// The item under the pointer at p (0 for none), after one frame.
inline ImGuiID hovered_at(testing::HeadlessImGui& gui, ImVec2 p, const Body& body) {
    gui.mouse_move(p);
    gui.frame(body);
    return gui.context()->HoveredId;
}

struct Run {
    ImGuiID id = 0;
    ImVec2 first{}; // first and last sample on the item
    ImVec2 last{};
    ImVec2 centre() const { return {(first.x + last.x) * 0.5f, (first.y + last.y) * 0.5f}; }
};

// The interactive items met from a to b, in order, sampled every step points.
inline std::vector<Run> runs_along(testing::HeadlessImGui& gui, ImVec2 a, ImVec2 b, float step,
                                   const Body& body) {
    std::vector<Run> runs;
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    const int samples = static_cast<int>(length / step) + 1;
    for (int i = 0; i < samples; ++i) {
        const float t =
            samples > 1 ? static_cast<float>(i) / static_cast<float>(samples - 1) : 0.0f;
        const ImVec2 p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        const ImGuiID id = hovered_at(gui, p, body);
        if (id == 0) continue;
        if (!runs.empty() && runs.back().id == id) {
            runs.back().last = p;
        } else {
            runs.push_back({id, p, p});
        }
    }
    gui.mouse_leave();
    return runs;
}

// The point between inside (over item id) and outside (not over it) where
// the item ends.
inline ImVec2 edge(testing::HeadlessImGui& gui, ImGuiID id, ImVec2 inside, ImVec2 outside,
                   const Body& body) {
    for (int i = 0; i < 16; ++i) {
        const ImVec2 mid{(inside.x + outside.x) * 0.5f, (inside.y + outside.y) * 0.5f};
        (hovered_at(gui, mid, body) == id ? inside : outside) = mid;
    }
    gui.mouse_leave();
    return {(inside.x + outside.x) * 0.5f, (inside.y + outside.y) * 0.5f};
}

// The rectangle of the item at p: its edges found outward from p within
// reach points.
inline ImRect item_rect(testing::HeadlessImGui& gui, ImVec2 p, float reach, const Body& body) {
    const ImGuiID id = hovered_at(gui, p, body);
    if (id == 0) return {};
    return ImRect(
        edge(gui, id, p, {p.x - reach, p.y}, body).x, edge(gui, id, p, {p.x, p.y - reach}, body).y,
        edge(gui, id, p, {p.x + reach, p.y}, body).x, edge(gui, id, p, {p.x, p.y + reach}, body).y);
}

} // namespace quillory::ui::probe
