/*
 * Turns shapes given in panel units into ImGui draw-list calls for the scene the painter holds by
 * reference, which must outlive it. The drawing primitives share one path: reject unusable input
 * while it is still in panel units, map it to the screen through the scene, clamp the mapped
 * point, then append to the list. Later calls therefore paint over earlier ones. Clips nest on the
 * list's own stack, so each push needs its pop. Text measuring and hover tests go straight to the
 * scene, and tooltips bypass the list for an ImGui window.
 */
#include "src/ui/sarnet/engine/painter.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

namespace quillory::ui::sarnet {

namespace {

// Screen coordinates stay within this band: far outside any window, well
// inside the range the toolkit converts to integers.
constexpr float kScreenLimit = 1.0e7f;

bool finite(PanelPoint p) noexcept {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool finite(const PanelRect& r) noexcept {
    return finite(r.min) && finite(r.max);
}

// A length fit for the toolkit: finite, not negative, not huge.
bool usable_length(float v) noexcept {
    // Zero passes because a radius of 0 is a plain square corner; the callers that stroke or set
    // text turn away a zero width or size themselves.
    return std::isfinite(v) && v >= 0.0f && v <= kScreenLimit;
}

// Clamping comes after the finite test, not instead of it: a NaN compares false with both limits
// and would pass through std::clamp unchanged.
ImVec2 held(ImVec2 p) noexcept {
    return {std::clamp(p.x, -kScreenLimit, kScreenLimit),
            std::clamp(p.y, -kScreenLimit, kScreenLimit)};
}

} // namespace

void ScenePainter::fill_rect(const PanelRect& r, ImU32 colour, float radius) {
    // An inverted rectangle covers nothing.
    if (!finite(r) || !usable_length(radius) || r.max.x < r.min.x || r.max.y < r.min.y) return;
    scene_.draw_list()->AddRectFilled(held(scene_.screen(r.min)), held(scene_.screen(r.max)),
                                      colour, scene_.screen_length(radius));
}

void ScenePainter::stroke_rect(const PanelRect& r, ImU32 colour, float width, float radius) {
    if (!finite(r) || !usable_length(radius) || !usable_length(width) || width <= 0.0f ||
        r.max.x < r.min.x || r.max.y < r.min.y) {
        return;
    }
    // The toolkit strokes centred on the edge: move the edge in by half.
    const float h = width * 0.5f;
    // With r from 0 to 10 and width 2, h is 1 and the path runs from 1 to 9, so the stroke reaches
    // back out to 0 and 10. The radius shrinks by the same h to keep the outer corner's curve.
    const PanelRect inner{{r.min.x + h, r.min.y + h}, {r.max.x - h, r.max.y - h}};
    scene_.draw_list()->AddRect(held(scene_.screen(inner.min)), held(scene_.screen(inner.max)),
                                colour, scene_.screen_length(std::max(radius - h, 0.0f)), 0,
                                scene_.screen_length(width));
}

void ScenePainter::line(PanelPoint a, PanelPoint b, ImU32 colour, float width) {
    if (!finite(a) || !finite(b) || !usable_length(width) || width <= 0.0f) return;
    scene_.draw_list()->AddLine(held(scene_.screen(a)), held(scene_.screen(b)), colour,
                                scene_.screen_length(width));
}

void ScenePainter::polyline(std::span<const PanelPoint> points, ImU32 colour, float width) {
    if (!usable_length(width) || width <= 0.0f) return;
    const float thickness = scene_.screen_length(width);
    // Runs of usable points; a point that is not finite breaks the path.
    std::size_t i = 0;
    while (i < points.size()) {
        // The member buffer is emptied, not freed, so later runs and calls reuse its capacity.
        points_.clear();
        while (i < points.size() && finite(points[i])) {
            points_.push_back(held(scene_.screen(points[i])));
            ++i;
        }
        // A lone point between two breaks has no segment to draw and is dropped.
        if (points_.size() >= 2) {
            scene_.draw_list()->AddPolyline(points_.data(), static_cast<int>(points_.size()),
                                            colour, ImDrawFlags_None, thickness);
        }
        // Steps over the point that ended the run; without it the outer loop would stay there
        // forever. For A, B, NaN, C, D this gives the runs A-B and C-D.
        ++i;
    }
}

void ScenePainter::circle(PanelPoint centre, float radius, ImU32 colour, float width) {
    if (!finite(centre) || !usable_length(radius) || !usable_length(width) || width <= 0.0f) {
        return;
    }
    // A segment count of 0 lets ImGui choose one from the radius.
    scene_.draw_list()->AddCircle(held(scene_.screen(centre)), scene_.screen_length(radius), colour,
                                  0, scene_.screen_length(width));
}

void ScenePainter::dot(PanelPoint centre, float radius, ImU32 colour) {
    if (!finite(centre) || !usable_length(radius)) return;
    scene_.draw_list()->AddCircleFilled(held(scene_.screen(centre)), scene_.screen_length(radius),
                                        colour);
}

void ScenePainter::text(PanelPoint p, float size, ImU32 colour, std::string_view s,
                        FontFamily family) {
    if (s.empty() || !finite(p) || !usable_length(size) || size <= 0.0f) return;
    const PanelPoint extent = scene_.text_size(size, s, family);
    // An extent of 40 by 12 centred on (100, 50) starts at (80, 44), as AddText takes the top left
    // corner.
    const PanelPoint corner{p.x - extent.x * 0.5f, p.y - extent.y * 0.5f};
    const ImVec2 at = held(scene_.screen(corner));
    scene_.draw_list()->AddText(scene_.font_for(size, family), scene_.screen_length(size), at,
                                colour, s.data(), s.data() + s.size());
}

void ScenePainter::mesh(std::span<const MeshVertex> vertices) {
    ImDrawList* draw = scene_.draw_list();
    const ImVec2 uv = draw->_Data->TexUvWhitePixel;
    const bool offsets = (draw->Flags & ImDrawListFlags_AllowVtxOffset) != 0;
    // Without vertex offsets the whole draw list shares one 16-bit range;
    // the mesh leaves room in it for what the frame draws after it.
    constexpr std::size_t kIndexRange = (std::size_t{1} << (8 * sizeof(ImDrawIdx))) - 4096;
    // Whole triangles per reservation, well inside one command's range.
    constexpr std::size_t kRun = 3 * 4096;
    // Leftover vertices that make no full triangle are ignored: 8 vertices draw 6.
    const std::size_t whole = vertices.size() - vertices.size() % 3;
    std::size_t at = 0;
    while (at < whole) {
        std::size_t run = std::min(kRun, whole - at);
        if (!offsets) {
            // The inner min keeps the unsigned subtraction from wrapping once the list is past the
            // limit. With 16-bit indices the limit is 61440, so at vertex 61430 room is 10 and the
            // run is cut to 9.
            const std::size_t room =
                kIndexRange - std::min<std::size_t>(draw->_VtxCurrentIdx, kIndexRange);
            run = std::min(run, room - room % 3);
            if (run == 0) return;
        }
        draw->PrimReserve(static_cast<int>(run), static_cast<int>(run));
        for (std::size_t k = 0; k < run; k += 3) {
            const MeshVertex* t = &vertices[at + k];
            // A triangle with a corner that is not finite collapses to a
            // point and covers nothing.
            const bool usable =
                finite(t[0].position) && finite(t[1].position) && finite(t[2].position);
            for (int c = 0; c < 3; ++c) {
                // A bad triangle still writes its three vertices, because PrimReserve has already
                // counted them and the reserved space must be filled exactly.
                const ImVec2 p = usable ? held(scene_.screen(t[c].position)) : ImVec2{0, 0};
                // The index goes first: PrimWriteVtx advances _VtxCurrentIdx, so the reverse order
                // would point at the next vertex.
                draw->PrimWriteIdx(static_cast<ImDrawIdx>(draw->_VtxCurrentIdx));
                draw->PrimWriteVtx(p, uv, t[c].colour);
            }
        }
        at += run;
    }
}

void ScenePainter::push_clip(const PanelRect& r) {
    ImVec2 a{0, 0};
    ImVec2 b{0, 0};
    // A rectangle that is not finite leaves both corners at the origin, an empty clip that hides
    // what follows. It is pushed all the same, so that the matching pop_clip stays balanced.
    if (finite(r)) {
        a = held(scene_.screen(r.min));
        b = held(scene_.screen(r.max));
    }
    scene_.draw_list()->PushClipRect(a, b, true);
}

void ScenePainter::pop_clip() {
    scene_.draw_list()->PopClipRect();
}

PanelPoint ScenePainter::text_size(float size, std::string_view s, FontFamily family) const {
    return scene_.text_size(size, s, family);
}

bool ScenePainter::hovered(const PanelRect& r) const {
    return scene_.hovered(r);
}

void ScenePainter::tooltip(std::string_view s) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    // Unformatted output shows a percent sign in the text as it is, and takes the end pointer, so
    // the view needs no terminator.
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

} // namespace quillory::ui::sarnet
