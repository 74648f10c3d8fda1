#pragma once
// Graph patches: up to eight engine slots in one to four layers of two,
// cables between them and front-panel controls ("faces") that drive
// parameters of several slots at once.
//
// A graph patch comes from a file or a saved state, so every number in it is
// untrusted until `GraphPatch::validate` has accepted it. Validation never
// repairs anything: it reports the first rule that fails.

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/graph/signal.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sarnet::dsp::graph {

inline constexpr std::size_t max_slots = 8;
inline constexpr std::size_t max_layers = 4;
// Cables a graph may hold. Eight slots with 24 parameter rows each offer
// 192 modulation destinations, and a patch that means something uses far
// fewer; the bound keeps a hostile file from making every block slow.
inline constexpr std::size_t max_routes = 256;

using Steps = std::array<std::uint8_t, 16>;
using Seed = std::array<std::uint8_t, 16>;

inline constexpr Steps default_rhythm{2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// The default seed: that of engine 0's default patch.
Seed seed() noexcept;

// Whether the source jack exists on engine `engine` (index, may be any
// number).
bool has_jack(std::uint64_t engine, Signal jack) noexcept;

struct Slot {
    std::uint64_t id = 0;
    std::uint64_t engine = 0;
    // Values of the engine's spec rows in row order; missing trailing rows
    // take their defaults.
    std::vector<double> params;
    Seed seed = graph::seed();
    Steps rhythm = default_rhythm;
    double gain = 1.0;
    double pan = 0.0;
    // The slot is heard in the graph's output.
    bool output = true;
    // Patchboard position.
    std::optional<double> x;
    std::optional<double> y;

    // A slot playing `engine` with the engine's default parameters and seed.
    static Slot make(std::uint64_t id, std::uint64_t engine);
    // The engine patch the slot plays.
    Patch patch() const noexcept;

    friend bool operator==(const Slot&, const Slot&) = default;
};

enum class RouteKind : std::uint8_t { Audio, Mod, Excite };

struct Route {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    RouteKind kind = RouteKind::Audio;
    // Destination parameter row (mod) or mass / resonator index (excite).
    std::uint64_t param = 0;
    double amount = 1.0;
    Signal source = Signal::Mix;
    // Reads the source's previous 64-frame block and leaves the render
    // order free.
    bool feedback = false;

    friend bool operator==(const Route&, const Route&) = default;
};

struct Mapping {
    std::uint64_t slot = 0;
    std::uint64_t param = 0;
    // Normalised positions at face values 0 and 1.
    double min = 0.0;
    double max = 1.0;

    friend bool operator==(const Mapping&, const Mapping&) = default;
};

struct Face {
    std::string name;
    // The front engine's parameter row whose control the face takes over.
    std::uint64_t index = 0;
    double value = 0.0;
    std::vector<Mapping> targets;

    friend bool operator==(const Face&, const Face&) = default;
};

// The slot ids in render order, or the text of the first failing rule.
struct RenderOrder {
    std::vector<std::uint64_t> slots;
    std::optional<std::string> error;
};

// A default-constructed graph is the default graph: one Memory Material
// slot with its defaults, no cables, no faces.
struct GraphPatch {
    std::uint32_t version = 1;
    std::string name = "Memory Material";
    std::uint64_t layers = 1;
    std::vector<Slot> slots{Slot::make(0, 0)};
    std::vector<Route> routes;
    std::vector<Face> faces;

    // An independent copy: the patch owns its name and lists (and each slot
    // and face its own), so changing the copy never changes this patch.
    GraphPatch clone() const { return *this; }

    RenderOrder render_order() const;
    // No text when the graph is valid.
    std::optional<std::string> validate() const;

    // The slot with this id, or none.
    const Slot* slot(std::uint64_t id) const noexcept;

    friend bool operator==(const GraphPatch&, const GraphPatch&) = default;
};

// The 0..1 position of value `v` of row `row`; 0 for an unknown engine or row.
double normalize(std::uint64_t engine, std::uint64_t row, double v) noexcept;
// The value at position `p` of row `row`; 0 for an unknown engine or row.
double denormalize(std::uint64_t engine, std::uint64_t row, double p) noexcept;

// A face with exactly the two given mappings.
Face face(std::string name, std::uint64_t index, double value, Mapping a, Mapping b);

// "Glass Duet", "Kiln Choir", "Memory Lattice".
std::vector<GraphPatch> factory_graphs();

} // namespace sarnet::dsp::graph
