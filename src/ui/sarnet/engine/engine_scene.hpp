#pragma once
// The small three-dimensional pictures of the engines' physical models: a
// drum with its beater, a chain of nodes, radio stations, a corridor of
// walkers, snowflake branches, a heated tube, rings of oscillators, piano
// keys and strings, fuel cells, a plug and socket, a burning forest and a
// folded protein. A scene is a list of flat-shaded triangles built from
// four solid primitives; `draw` paints it with one oblique projection,
// back to front, as a single mesh.
//
// Scene space: x to the right, z up, y into the picture; the visible window
// is 9.6 units wide. Every number read from the view is 0 when missing or
// not finite.

#include <array>
#include <cstdint>
#include <vector>

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"
#include "src/ui/sarnet/engine/painter.hpp"

namespace quillory::ui::sarnet::engine_scene {

namespace dsp = ::sarnet::dsp;

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kCopper{173, 111, 76};
inline constexpr Rgb kCream{228, 210, 181};
inline constexpr Rgb kLavender{174, 152, 200};
inline constexpr Rgb kTeal{129, 186, 174};
inline constexpr Rgb kGold{239, 183, 91};

// The colour c x b + (1 - c) x a per channel, c held in 0 .. 1 first (not
// finite: 0), each channel held in 0 .. 255 and truncated.
Rgb ramp(Rgb a, Rgb b, double c) noexcept;

struct Triangle {
    std::array<Vec3, 3> p;
    Rgb colour;
};

struct Scene {
    std::vector<Triangle> triangles;

    // A closed octagonal prism from a to b (32 triangles).
    void rod(Vec3 a, Vec3 b, Rgb colour, float radius);
    // A sphere of 6 bands and 12 segments (144 triangles).
    void ball(Vec3 centre, Rgb colour, float radius);
    // A torus around the z axis with an elliptical centre line (480 triangles).
    void ring(Vec3 centre, Rgb colour, float rx, float ry, float tube);
    // An axis-aligned box of the given full size without a bottom face
    // (10 triangles).
    void block(Vec3 centre, Vec3 size, Rgb colour);
};

// The scene of engines 1 .. 11, 13, 17 and 18; empty for every other engine.
Scene scene(int engine, const dsp::View& view);

// A triangle's depth: 0.48 y + 0.88 z summed over its corners; the smaller
// is drawn first.
float depth(const Triangle& t) noexcept;
// The triangles' drawing order: by depth, equal depths in build order.
std::vector<std::uint32_t> drawing_order(const Scene& scene);

// The mesh of a scene in a rectangle: triangles in drawing order, shaded,
// projected into rect shrunk by 10 left and right and 20 top and bottom.
std::vector<MeshVertex> project(const Scene& scene, const PanelRect& rect);

// The Ubiquitin colour swatches: one rectangle and its colour per triple of
// the view's secondary list (none below three entries).
struct Swatch {
    PanelRect rect;
    ImU32 colour = 0;
};
std::vector<Swatch> ubiquitin_swatches(const dsp::View& view, const PanelRect& rect);

// Background bands, the scene and (Ubiquitin) the swatches, clipped to rect.
void draw(Painter& painter, const PanelRect& rect, int engine, const dsp::View& view);

} // namespace quillory::ui::sarnet::engine_scene
