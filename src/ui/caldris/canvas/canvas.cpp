/*
 * Turns the faceplate's strokes, glows and texts into a few painter calls: dots, rectangles and
 * tinted textures. Canvas shifts faceplate coordinates by its origin, breaks arcs, lines and
 * curves into rows of slightly displaced dots, and takes the glow sprite and engraved texts from
 * Art, which therefore has to be prepared with a store before they can show. ScenePainter sends
 * the calls to ImGui inside a clip rectangle that lasts as long as the painter, and writes dots
 * straight into the draw list from cached outlines. RecordingPainter stores the same calls in
 * order instead, still in panel coordinates.
 */
#include "src/ui/caldris/canvas/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <imgui_internal.h>

namespace quillory::ui::caldris_canvas {
namespace {

// Radians in one degree, π / 180.
constexpr double kDegree = 0.017453292519943295;

// A channel 0..1 as a byte: clamped, times 255, rounded half away from zero.
std::uint32_t channel_byte(double v) noexcept {
    if (!(v > 0.0)) return 0; // also NaN
    // For example 0.5 gives 127.5, which rounds to 128.
    const double scaled = std::round(std::min(v, 1.0) * 255.0);
    return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 255.0));
}

// A count computed in floating point, truncated to an unsigned 32-bit value:
// negative or not finite → 0, too large → the largest value.
std::uint32_t truncated_count(double v) noexcept {
    // The negated test catches NaN as well. Converting NaN or an out-of-range double to an integer
    // is undefined in C++, so both ends are settled before the cast.
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Canvas drops a whole shape when one of its numbers is infinite or NaN, so such values don't
// reach the painter as coordinates.
bool finite(std::initializer_list<double> values) noexcept {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

// An alpha that rounds to 0 clears the other channels too, so every invisible colour has one
// value. Alpha 0.001 gives 0.255 and so counts as invisible.
ImU32 rgba(const Colour& c) noexcept {
    const std::uint32_t a = channel_byte(c.a);
    if (a == 0) return IM_COL32(0, 0, 0, 0);
    return IM_COL32(channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), a);
}

// --- Painters ------------------------------------------------------------------

ScenePainter::ScenePainter(const Scene& scene, const PanelRect& clip) : scene_(scene) {
    // Without a draw list clipped_ stays false, and the drawing methods then return without doing
    // anything.
    if (ImDrawList* draw = scene_.draw_list(); draw != nullptr) {
        // The last argument intersects the rectangle with the clip already in force, so the
        // painter can't draw outside its surroundings.
        draw->PushClipRect(scene_.screen(clip.min), scene_.screen(clip.max), true);
        clipped_ = true;
    }
}

// Pops only what the constructor pushed. ImGui's clip rectangles form a stack, so painters on one
// list must end in the reverse order of their creation.
ScenePainter::~ScenePainter() {
    if (clipped_) scene_.draw_list()->PopClipRect();
}

// Returns the unit-circle points and fringe directions for this screen radius, computed once per
// step and then reused. ImGui's table has 48 samples, so a circle of 12 segments takes every
// fourth: 48 / 12 = 4.
const ScenePainter::DotOutline& ScenePainter::outline(ImDrawList& draw, float radius) {
    // ImGui's automatic circle: every step-th sample of its arc table. Below
    // 64 pixels ImGui takes the segment count from a table by the radius
    // rounded up, so the step is worked out once per table entry.
    const auto step_of = [&draw](float r) {
        return std::clamp(IM_DRAWLIST_ARCFAST_SAMPLE_MAX / draw._CalcCircleAutoSegmentCount(r), 1,
                          IM_DRAWLIST_ARCFAST_TABLE_SIZE / 4);
    };
    int step = 0;
    // Adding just under 1 and truncating rounds up: radius 2.3 uses entry 3. The bound of 64 also
    // keeps the index inside the table.
    if (const float up = radius + 0.999999f; up < 64.0f) {
        std::uint8_t& known = step_by_radius_[static_cast<std::size_t>(up)];
        // A step is at least 1, so 0 can mark an entry not yet worked out.
        if (known == 0) known = static_cast<std::uint8_t>(step_of(radius));
        step = known;
    } else {
        step = step_of(radius);
    }
    DotOutline& o = outlines_[static_cast<std::size_t>(step)];
    if (o.points != 0) return o;
    // Sampled by ImGui itself at radius 1 around the origin, so that a dot's
    // points (centre + unit × radius) are exactly the ones ImGui computes.
    const int before = draw._Path.Size;
    // This appends to the draw list's own path, which serves as scratch space until its length is
    // put back below.
    draw._PathArcToFastEx({0.0f, 0.0f}, 1.0f, 0, IM_DRAWLIST_ARCFAST_SAMPLE_MAX, step);
    const int n = std::min(draw._Path.Size - before - 1, DotOutline::kMaxPoints); // last = first
    for (int i = 0; i < n; ++i) o.unit[static_cast<std::size_t>(i)] = draw._Path[before + i];
    // Restores the path's length; otherwise the sampled points would become part of the next shape
    // built on this list.
    draw._Path.Size = before;
    // The fringe direction at each point: the mean of the normals of the
    // two edges that meet there, lengthened as ImGui does so the fringe
    // keeps its width around the corner.
    std::array<ImVec2, DotOutline::kMaxPoints> edge{};
    // i0 trails i1 by one and starts at the last point, so the closing edge is covered too. Each
    // entry of edge belongs to the edge that starts at i0.
    for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
        float dx = o.unit[static_cast<std::size_t>(i1)].x - o.unit[static_cast<std::size_t>(i0)].x;
        float dy = o.unit[static_cast<std::size_t>(i1)].y - o.unit[static_cast<std::size_t>(i0)].y;
        const float d2 = dx * dx + dy * dy;
        if (d2 > 0.0f) {
            const float inv = 1.0f / std::sqrt(d2);
            dx *= inv;
            dy *= inv;
        }
        // The points run clockwise on screen, where y grows downwards, so this normal points
        // outwards: an edge heading straight down at the right side gives (1, 0).
        edge[static_cast<std::size_t>(i0)] = {dy, -dx};
    }
    for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
        const ImVec2 a = edge[static_cast<std::size_t>(i0)];
        const ImVec2 b = edge[static_cast<std::size_t>(i1)];
        float mx = (a.x + b.x) * 0.5f;
        float my = (a.y + b.y) * 0.5f;
        const float d2 = mx * mx + my * my;
        if (d2 > 0.000001f) {
            // Dividing by the squared length lengthens the mean. Normals (1, 0) and (0, 1) average
            // to (0.5, 0.5) with squared length 0.5, and the factor 2 gives (1, 1), one unit out
            // from both edges. The cap of 100 limits the spike at very sharp corners.
            const float inv = std::min(1.0f / d2, 100.0f);
            mx *= inv;
            my *= inv;
        }
        o.fringe[static_cast<std::size_t>(i1)] = {mx, my};
    }
    // A non-zero count is what marks the outline as ready for later calls.
    o.points = n;
    return o;
}

// Draws a filled circle by scaling and moving a cached outline, which avoids building an ImGui
// path for each of the many dots in a stroke. The radius is in panel units and is converted to
// pixels first.
void ScenePainter::dot(PanelPoint centre, float radius, ImU32 colour) {
    if (!clipped_ || (colour & IM_COL32_A_MASK) == 0) return;
    ImDrawList& draw = *scene_.draw_list();
    const float r = scene_.screen_length(radius);
    if (!(r > 0.0f)) return; // as ImGui: no circle without a radius
    // The cached outline only reproduces the anti-aliased fill, so the other mode goes through the
    // scene's ordinary circle.
    if ((draw.Flags & ImDrawListFlags_AntiAliasedFill) == 0 || !std::isfinite(r)) {
        scene_.fill_circle(centre, radius, colour);
        return;
    }
    const DotOutline& o = outline(draw, r);
    const int n = o.points;
    if (n < 3) {
        scene_.fill_circle(centre, radius, colour);
        return;
    }
    // The same triangles as ImGui's anti-aliased convex fill: a fan inside,
    // and a fringe from the opaque outline out to a transparent one.
    const ImVec2 c = scene_.screen(centre);
    // The fringe straddles the outline: half of its width lies inside and half outside.
    const float half_fringe = draw._FringeScale * 0.5f;
    // Only the alpha is removed. Keeping the colour channels makes the edge fade out without
    // darkening.
    const ImU32 clear = colour & ~IM_COL32_A_MASK;
    const ImVec2 uv = draw._Data->TexUvWhitePixel;
    // The fan needs n - 2 triangles and the fringe two per edge. For 12 points that is 30 + 72 =
    // 102 indices and 24 vertices. The loops below must write exactly these amounts, because ImGui
    // already counts them in the draw command.
    draw.PrimReserve((n - 2) * 3 + n * 6, n * 2);
    // Read only after reserving: PrimReserve may begin a new vertex offset and restart this index,
    // and may move the buffers behind the write pointers.
    const unsigned int inner = draw._VtxCurrentIdx;
    const unsigned int outer = inner + 1;
    ImDrawIdx* idx = draw._IdxWritePtr;
    // Inner and outer vertices alternate, so the inner ones are at even offsets; the first
    // triangle uses offsets 0, 2 and 4.
    for (int i = 2; i < n; ++i) {
        idx[0] = static_cast<ImDrawIdx>(inner);
        idx[1] = static_cast<ImDrawIdx>(inner + (static_cast<unsigned int>(i - 1) << 1));
        idx[2] = static_cast<ImDrawIdx>(inner + (static_cast<unsigned int>(i) << 1));
        idx += 3;
    }
    ImDrawVert* v = draw._VtxWritePtr;
    for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
        const ImVec2 u = o.unit[static_cast<std::size_t>(i1)];
        const ImVec2 f = o.fringe[static_cast<std::size_t>(i1)];
        const float px = c.x + u.x * r;
        const float py = c.y + u.y * r;
        const float fx = f.x * half_fringe;
        const float fy = f.y * half_fringe;
        v[0].pos = {px - fx, py - fy};
        v[0].uv = uv;
        v[0].col = colour;
        v[1].pos = {px + fx, py + fy};
        v[1].uv = uv;
        v[1].col = clear;
        v += 2;
        const unsigned int a = static_cast<unsigned int>(i1) << 1;
        const unsigned int b = static_cast<unsigned int>(i0) << 1;
        // Two triangles fill the strip between the inner and outer outline along the edge from i0
        // to i1. The first pass joins the last point to point 0, which closes the ring.
        idx[0] = static_cast<ImDrawIdx>(inner + a);
        idx[1] = static_cast<ImDrawIdx>(inner + b);
        idx[2] = static_cast<ImDrawIdx>(outer + b);
        idx[3] = static_cast<ImDrawIdx>(outer + b);
        idx[4] = static_cast<ImDrawIdx>(outer + a);
        idx[5] = static_cast<ImDrawIdx>(inner + a);
        idx += 6;
    }
    draw._VtxWritePtr = v;
    draw._IdxWritePtr = idx;
    // Moves the base index past this dot's vertices; without it the next primitive would refer to
    // them instead of its own.
    draw._VtxCurrentIdx += static_cast<unsigned int>(n * 2);
}

void ScenePainter::rect(const PanelRect& r, ImU32 colour) {
    if (!clipped_ || (colour & IM_COL32_A_MASK) == 0) return;
    scene_.fill_rect(r, colour);
}

void ScenePainter::image(ImTextureID texture, const PanelRect& r, ImU32 tint) {
    if (!clipped_ || texture == ImTextureID{} || (tint & IM_COL32_A_MASK) == 0) return;
    scene_.image(texture, r, {0.0f, 0.0f}, {1.0f, 1.0f}, tint);
}

// Drawing needs only the texture; the remaining placement fields serve the recording painter.
void ScenePainter::text_image(const TextPlacement& text, const PanelRect& r, ImU32 tint) {
    image(text.texture, r, tint);
}

// Records every call, including those with an invisible colour, which ScenePainter would skip.
void RecordingPainter::dot(PanelPoint centre, float radius, ImU32 colour) {
    Call call;
    call.kind = Kind::Dot;
    call.centre = centre;
    call.radius = radius;
    call.colour = colour;
    calls.push_back(std::move(call));
}

void RecordingPainter::rect(const PanelRect& r, ImU32 colour) {
    Call call;
    call.kind = Kind::Rect;
    call.rect = r;
    call.colour = colour;
    calls.push_back(std::move(call));
}

void RecordingPainter::image(ImTextureID texture, const PanelRect& r, ImU32 tint) {
    Call call;
    call.kind = Kind::Image;
    call.rect = r;
    call.colour = tint;
    call.texture = texture;
    calls.push_back(std::move(call));
}

// The texts are copied into strings, so the record doesn't depend on the caller's text or on a
// cache entry that may be evicted.
void RecordingPainter::text_image(const TextPlacement& text, const PanelRect& r, ImU32 tint) {
    Call call;
    call.kind = Kind::Text;
    call.rect = r;
    call.colour = tint;
    call.texture = text.texture;
    call.text = std::string(text.text);
    call.shown = std::string(text.shown);
    call.box_origin = text.box_origin;
    call.box_width = text.box_width;
    call.size = text.size;
    call.centred = text.centred;
    call.monospace = text.monospace;
    call.pixel_width = text.pixel_width;
    call.pixel_height = text.pixel_height;
    calls.push_back(std::move(call));
}

std::size_t RecordingPainter::count(Kind kind) const noexcept {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [kind](const Call& c) { return c.kind == kind; }));
}

// Matches the requested text, not the form that was shown. The pointers lead into calls, so use
// them before anything more is recorded.
std::vector<const RecordingPainter::Call*> RecordingPainter::texts(std::string_view t) const {
    std::vector<const Call*> found;
    for (const Call& c : calls) {
        if (c.kind == Kind::Text && c.text == t) found.push_back(&c);
    }
    return found;
}

// --- Canvas --------------------------------------------------------------------

PanelPoint Canvas::at(double x, double y) const noexcept {
    return {static_cast<float>(x) + origin_.x, static_cast<float>(y) + origin_.y};
}

void Canvas::dot(const Colour& colour, double x, double y, double radius) {
    if (!finite({x, y, radius})) return;
    painter_.dot(at(x, y), static_cast<float>(radius), rgba(colour));
}

// The sprite is stretched over a square of side 2 × half_extent and has faded out by the middle of
// its edges. Nothing is drawn while Art has no sprite.
void Canvas::glow(const Colour& colour, double x, double y, double half_extent) {
    const std::optional<ImTextureID> sprite = art_.glow();
    if (!sprite || !finite({x, y, half_extent})) return;
    painter_.image(*sprite,
                   {at(x - half_extent, y - half_extent), at(x + half_extent, y + half_extent)},
                   rgba(colour));
}

// Angles are in degrees and start must be below end; a reversed or empty arc draws nothing. A
// quarter turn at radius 100 is 157.08 long, which at 2.1 per step gives 74 steps and 75 dots.
void Canvas::arc(const Colour& colour, double cx, double cy, double radius, double start,
                 double end, double weight) {
    if (!(radius > 0.0) || !(start < end) || !finite({cx, cy, radius, start, end, weight})) return;
    const std::uint32_t n = truncated_count((end - start) * kDegree * radius / 2.1);
    // At least two steps, so even the shortest arc gets both ends and a middle dot.
    const std::uint32_t steps = n >= 3 ? n : 2;
    const double jitter = std::min(weight, 0.9);
    // The floor keeps thin strokes visible: weight 1 would give 0.32 and is raised to 0.33, while
    // weight 2 gives 0.64.
    const double dot_size = std::max(weight * 0.32, 0.33);
    const ImU32 fill = rgba(colour);
    // The dots sit at equal angle steps: each direction is the previous one
    // turned by one step, which spares a sine and cosine per dot. The turn
    // is restarted from the exact angle every 64 dots, so the directions
    // stay within a few units in the 14th digit of the exact ones.
    const double step_angle = (end - start) / static_cast<double>(steps) * kDegree;
    const double turn_cos = std::cos(step_angle);
    const double turn_sin = std::sin(step_angle);
    double dir_cos = 1.0;
    double dir_sin = 0.0;
    for (std::uint32_t i = 0; i <= steps; ++i) {
        // This also holds for i = 0, so the first direction comes from the start angle, not from
        // the initial values above.
        if (i % 64u == 0) {
            const double angle =
                (start + static_cast<double>(i) * (end - start) / static_cast<double>(steps)) *
                kDegree;
            dir_cos = std::cos(angle);
            dir_sin = std::sin(angle);
        }
        // The seed depends only on the step count and the index, not on time or position, and
        // unsigned overflow simply wraps. The next seed, s + 1, varies the dot's size separately
        // from its radius.
        const std::uint32_t s = steps * 99u + i * 53u;
        const double r = radius + (jitter_unit(s) - 0.5) * jitter;
        painter_.dot(at(cx + r * dir_cos, cy + r * dir_sin),
                     static_cast<float>((jitter_unit(s + 1) * 0.55 + 0.7) * dot_size), fill);
        // If steps is the largest 32-bit value, the loop condition can't become false and ++i
        // would wrap to 0, so the loop ends here.
        if (i == std::numeric_limits<std::uint32_t>::max()) break;
        // Held back in a temporary because the sine on the next line still needs the old cosine.
        const double next_cos = dir_cos * turn_cos - dir_sin * turn_sin;
        dir_sin = dir_sin * turn_cos + dir_cos * turn_sin;
        dir_cos = next_cos;
    }
}

// A line of length 10 gives 10 / 2.35 = 4.26, truncated to 4 and raised to 5 steps, so six dots
// lie 2 apart. A line of zero length still gets three dots around its point.
void Canvas::line(const Colour& colour, double x0, double y0, double x1, double y1, double weight) {
    if (!finite({x0, y0, x1, y1, weight})) return;
    const double length = std::hypot(x1 - x0, y1 - y0);
    const std::uint32_t n = truncated_count(length / 2.35) + 1u;
    const std::uint32_t steps = n >= 3 ? n : 2;
    const double w = std::max(weight * 0.35, 0.3);
    const ImU32 fill = rgba(colour);
    for (std::uint32_t i = 0; i <= steps; ++i) {
        // Three seeds in a row shift x, shift y and vary the size, so the three don't move
        // together.
        const std::uint32_t s = steps * 31u + i * 71u;
        const double t = static_cast<double>(i) / static_cast<double>(steps);
        const double x = x0 + t * (x1 - x0) + (jitter_unit(s) - 0.5) * 0.75;
        const double y = y0 + t * (y1 - y0) + (jitter_unit(s + 1) - 0.5) * 0.75;
        painter_.dot(at(x, y), static_cast<float>((jitter_unit(s + 2) * 0.45 + 0.8) * w), fill);
        if (i == std::numeric_limits<std::uint32_t>::max()) break;
    }
}

// A quadratic Bézier curve: it runs from the first point to the third and is pulled towards the
// second without generally touching it.
void Canvas::curve(const Colour& colour, double x0, double y0, double x1, double y1, double x2,
                   double y2, double weight) {
    if (!finite({x0, y0, x1, y1, x2, y2, weight})) return;
    // The path through the control point is never shorter than the curve, so it serves as a cheap
    // upper estimate. Points (0, 0), (10, 0) and (10, 10) give 20 / 2.4, so 8 steps.
    const double length = std::hypot(x1 - x0, y1 - y0) + std::hypot(x2 - x1, y2 - y1);
    const std::uint32_t n = truncated_count(length / 2.4);
    const std::uint32_t steps = n >= 4 ? n : 3;
    const double w = std::max(weight * 0.35, 0.31);
    const ImU32 fill = rgba(colour);
    for (std::uint32_t i = 0; i <= steps; ++i) {
        const std::uint32_t s = steps * 33u + i * 131u;
        // Dots are spaced evenly in t, not in distance. For the points above, t = 0.5 lands on
        // (7.5, 2.5).
        const double t = static_cast<double>(i) / static_cast<double>(steps);
        const double u = 1.0 - t;
        const double bx = u * u * x0 + 2.0 * u * t * x1 + t * t * x2;
        const double by = u * u * y0 + 2.0 * u * t * y1 + t * t * y2;
        painter_.dot(at(bx + (jitter_unit(s) - 0.5) * 0.85, by + (jitter_unit(s + 1) - 0.5) * 0.85),
                     static_cast<float>((jitter_unit(s + 2) * 0.45 + 0.8) * w), fill);
        if (i == std::numeric_limits<std::uint32_t>::max()) break;
    }
}

void Canvas::star(const Colour& colour, double x, double y, double size) {
    if (!finite({x, y, size})) return;
    painter_.dot(at(x, y), static_cast<float>(size), rgba(colour));
    // Larger stars also get two thin crossed bars. At size 2 each is 8 long and 0.5 thick, with a
    // little over half of the dot's alpha.
    if (size > 1.6) {
        const ImU32 cross = rgba(colour.at(colour.a * 0.55));
        painter_.rect({at(x - 2.0 * size, y - 0.25), at(x + 2.0 * size, y + 0.25)}, cross);
        painter_.rect({at(x - 0.25, y - 2.0 * size), at(x + 0.25, y + 2.0 * size)}, cross);
    }
}

void Canvas::cluster(const Colour& colour, double x, double y, double radius) {
    if (!finite({x, y, radius})) return;
    // Drawn first so that the faint halo lies under the dots.
    glow(colour.at(0.036), x, y, 2.1 * radius);
    const ImU32 fill = rgba(colour);
    for (int k = 0; k < 30; ++k) {
        const double angle = k * 2.3999632297;
        // Each dot turns about 137.5 degrees from the last, and the square root gives every dot
        // the same share of the disc's area, so the centre isn't crowded. Distances run from 0.129
        // to 0.992 of the radius.
        const double distance = radius * std::sqrt((k + 0.5) / 30.0);
        painter_.dot(at(x + distance * std::cos(angle), y + distance * std::sin(angle)),
                     static_cast<float>((k % 5) * 0.13 + 0.4), fill);
    }
    // The bright centre has its own fixed colour and size and comes last, on top of the spiral.
    painter_.dot(at(x, y), 1.6f, rgba(Colour{0.8, 0.94, 1.0, 1.0}));
}

void Canvas::text(std::string_view text, const Colour& colour, bool centred, bool monospace,
                  double x, double y, double box_width, double size) {
    if (text.empty() || !finite({x, y})) return;
    // The entry is used up before this method returns, since another text request could evict it.
    const Art::TextEntry* entry = art_.text(text, box_width, size, centred, monospace);
    if (entry == nullptr) return;
    // Texts are engraved at two pixels per panel unit. A centred texture 300 pixels wide thus
    // covers 150 units, and in a box of 200 it starts 25 units in.
    const double w = entry->width / 2.0;
    const double h = entry->height / 2.0;
    const double offset = centred ? (box_width - w) / 2.0 : 0.0;
    TextPlacement placement;
    placement.text = text;
    placement.shown = entry->shown;
    placement.box_origin = at(x, y);
    placement.box_width = box_width;
    placement.size = size;
    placement.centred = centred;
    placement.monospace = monospace;
    placement.texture = entry->texture;
    placement.pixel_width = entry->width;
    placement.pixel_height = entry->height;
    painter_.text_image(placement, {at(x + offset, y), at(x + offset + w, y + h)}, rgba(colour));
}

} // namespace quillory::ui::caldris_canvas
