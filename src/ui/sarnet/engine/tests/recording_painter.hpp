/*
 * Stands in for a real painter so that drawing code can be checked without a window. Each drawing
 * or clip call goes through add, which appends one entry to a shared list, and the call then fills
 * in the fields that its kind uses. The lookup methods scan that list and return matches in
 * drawing order, so index 0 is what was drawn first. A test can also read the list directly, where
 * positions depend on nothing else having been drawn before.
 */
#pragma once
// A painter for the checks: it records every call in order. Text extents
// are 0.6 of the size per byte wide and the size tall.

#include <algorithm>
#include <string>
#include <vector>

#include "src/ui/sarnet/engine/painter.hpp"

namespace quillory::ui::sarnet::testing {

class RecordingPainter final : public Painter {
  public:
    enum class Kind {
        FillRect,
        StrokeRect,
        Line,
        Polyline,
        Circle,
        Dot,
        Text,
        Mesh,
        PushClip,
        PopClip
    };
    // One entry serves all kinds, and fields a kind does not use keep their defaults. The points
    // are the two ends of a line, the centre of a circle or dot, the position of a text or the
    // corners of a mesh.
    struct Op {
        Kind kind = Kind::FillRect;
        PanelRect rect{};
        std::vector<PanelPoint> points;
        ImU32 colour = 0;
        float width = 0.0f;
        float radius = 0.0f;
        float size = 0.0f;
        std::string text;
        FontFamily family = FontFamily::Marquen;
        std::size_t vertices = 0;
    };
    std::vector<Op> ops;
    // Set by the test: it is the answer for whichever rectangle is asked about.
    bool hover = false;
    std::vector<std::string> tooltips;

    void fill_rect(const PanelRect& r, ImU32 colour, float radius) override {
        Op& op = add(Kind::FillRect, colour);
        op.rect = r;
        op.radius = radius;
    }
    void stroke_rect(const PanelRect& r, ImU32 colour, float width, float radius) override {
        Op& op = add(Kind::StrokeRect, colour);
        op.rect = r;
        op.width = width;
        op.radius = radius;
    }
    void line(PanelPoint a, PanelPoint b, ImU32 colour, float width) override {
        Op& op = add(Kind::Line, colour);
        op.points = {a, b};
        op.width = width;
    }
    void polyline(std::span<const PanelPoint> points, ImU32 colour, float width) override {
        Op& op = add(Kind::Polyline, colour);
        // A span does not own its points, so they are copied to outlive the caller's buffer.
        op.points.assign(points.begin(), points.end());
        op.width = width;
    }
    void circle(PanelPoint centre, float radius, ImU32 colour, float width) override {
        Op& op = add(Kind::Circle, colour);
        op.points = {centre};
        op.radius = radius;
        op.width = width;
    }
    void dot(PanelPoint centre, float radius, ImU32 colour) override {
        Op& op = add(Kind::Dot, colour);
        op.points = {centre};
        op.radius = radius;
    }
    void text(PanelPoint p, float size, ImU32 colour, std::string_view s,
              FontFamily family) override {
        Op& op = add(Kind::Text, colour);
        op.points = {p};
        op.size = size;
        op.text = std::string(s);
        op.family = family;
    }
    void mesh(std::span<const MeshVertex> vertices) override {
        Op& op = add(Kind::Mesh, 0);
        op.vertices = vertices.size();
        // Positions are kept, but the colours of the vertices are not; the entry's own colour is
        // 0.
        for (const MeshVertex& v : vertices) op.points.push_back(v.position);
    }
    void push_clip(const PanelRect& r) override { add(Kind::PushClip, 0).rect = r; }
    void pop_clip() override { add(Kind::PopClip, 0); }
    PanelPoint text_size(float size, std::string_view s, FontFamily) const override {
        // Bytes are counted, not characters: the flat sign takes three in UTF-8, so "E♭20" has six
        // and is 0.6 x 11 x 6 = 39.6 wide at size 11.
        return {0.6f * size * static_cast<float>(s.size()), size};
    }
    bool hovered(const PanelRect&) const override { return hover; }
    void tooltip(std::string_view s) override { tooltips.emplace_back(s); }

    std::size_t count(Kind kind) const {
        return static_cast<std::size_t>(
            std::count_if(ops.begin(), ops.end(), [kind](const Op& o) { return o.kind == kind; }));
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Op& o : ops) {
            if (o.kind == Kind::Text) out.push_back(o.text);
        }
        return out;
    }
    bool has_text(std::string_view s) const {
        const auto all = texts();
        return std::find(all.begin(), all.end(), s) != all.end();
    }
    // The pointer leads into the list, so recording another operation or calling clear can leave
    // it dangling. It is null when no text matches exactly.
    const Op* first_text(std::string_view s) const {
        for (const Op& o : ops) {
            if (o.kind == Kind::Text && o.text == s) return &o;
        }
        return nullptr;
    }
    // Fill rectangles in the colour.
    std::vector<PanelRect> fills(ImU32 colour) const {
        std::vector<PanelRect> out;
        for (const Op& o : ops) {
            if (o.kind == Kind::FillRect && o.colour == colour) out.push_back(o.rect);
        }
        return out;
    }
    // The hover answer is kept.
    void clear() {
        ops.clear();
        tooltips.clear();
    }

  private:
    // The reference is good until the next entry is added, since growing the list may move it. The
    // callers finish with it before they return.
    Op& add(Kind kind, ImU32 colour) {
        ops.emplace_back();
        ops.back().kind = kind;
        ops.back().colour = colour;
        return ops.back();
    }
};

} // namespace quillory::ui::sarnet::testing
