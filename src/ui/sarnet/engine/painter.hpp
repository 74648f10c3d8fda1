#pragma once
// What the engine views draw with: a small painter in panel units. The
// panel paints through the rack scene (`ScenePainter`); the checks record
// what would be painted. Every call takes colours as the draw list takes
// them; none of them fails.
//
// The scene painter skips a primitive whose position or size is not a
// number or is infinite, splits a polyline at such points and holds finite
// coordinates within a wide band around the panel, so that no view number,
// however wild, reaches the toolkit's integer conversions.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "src/ui/fonts.hpp"
#include "src/ui/scene.hpp"

namespace quillory::ui::sarnet {

// One corner of a painted triangle.
struct MeshVertex {
    PanelPoint position;
    ImU32 colour = 0;
};

// The size of every text of the engine plots.
inline constexpr float kPlotTextSize = 11.0f;

class Painter {
  public:
    Painter() = default;
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    virtual ~Painter() = default;

    virtual void fill_rect(const PanelRect& r, ImU32 colour, float radius) = 0;
    // An outline of the given stroke drawn inside r.
    virtual void stroke_rect(const PanelRect& r, ImU32 colour, float width, float radius) = 0;
    virtual void line(PanelPoint a, PanelPoint b, ImU32 colour, float width) = 0;
    // An open path, centred on the points.
    virtual void polyline(std::span<const PanelPoint> points, ImU32 colour, float width) = 0;
    virtual void circle(PanelPoint centre, float radius, ImU32 colour, float width) = 0;
    virtual void dot(PanelPoint centre, float radius, ImU32 colour) = 0;
    // One line of text centred on p.
    virtual void text(PanelPoint p, float size, ImU32 colour, std::string_view text,
                      FontFamily family) = 0;
    // Triangles, three vertices each, with a colour per vertex.
    virtual void mesh(std::span<const MeshVertex> vertices) = 0;
    // Clipping to the intersection of the current clip and r, until pop_clip.
    virtual void push_clip(const PanelRect& r) = 0;
    virtual void pop_clip() = 0;

    // A text's extent.
    virtual PanelPoint text_size(float size, std::string_view text, FontFamily family) const = 0;
    // The pointer lies in r over the panel.
    virtual bool hovered(const PanelRect& r) const = 0;
    // A tooltip with the whole text, wrapped at the toolkit's width.
    virtual void tooltip(std::string_view text) = 0;

    // Monospace text at the plot size.
    void plot_text(PanelPoint p, ImU32 colour, std::string_view s) {
        text(p, kPlotTextSize, colour, s, FontFamily::Monospace);
    }
};

// Clipping for one scope.
class ClipScope {
  public:
    ClipScope(Painter& painter, const PanelRect& r) : painter_(painter) { painter_.push_clip(r); }
    ~ClipScope() { painter_.pop_clip(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

  private:
    Painter& painter_;
};

// The painter over a rack scene's draw list.
class ScenePainter final : public Painter {
  public:
    explicit ScenePainter(const Scene& scene) noexcept : scene_(scene) {}

    void fill_rect(const PanelRect& r, ImU32 colour, float radius) override;
    void stroke_rect(const PanelRect& r, ImU32 colour, float width, float radius) override;
    void line(PanelPoint a, PanelPoint b, ImU32 colour, float width) override;
    void polyline(std::span<const PanelPoint> points, ImU32 colour, float width) override;
    void circle(PanelPoint centre, float radius, ImU32 colour, float width) override;
    void dot(PanelPoint centre, float radius, ImU32 colour) override;
    void text(PanelPoint p, float size, ImU32 colour, std::string_view text,
              FontFamily family) override;
    // Reserves the draw list in runs of whole triangles. With a renderer
    // that takes vertex offsets, a run that would pass the 16-bit index
    // range starts a new draw command; without one, the triangles that would
    // come near the end of that range are left out rather than drawn with
    // wrapped indices.
    void mesh(std::span<const MeshVertex> vertices) override;
    void push_clip(const PanelRect& r) override;
    void pop_clip() override;
    PanelPoint text_size(float size, std::string_view text, FontFamily family) const override;
    bool hovered(const PanelRect& r) const override;
    void tooltip(std::string_view text) override;

  private:
    const Scene& scene_;
    std::vector<ImVec2> points_;
};

} // namespace quillory::ui::sarnet
