/*
 * Builds the data that describes a graph: slots with their engine parameters, faces, and routes
 * between slots. A slot starts from its engine's spec-table defaults and is later turned into a
 * Patch, with gaps filled from the same table. The factory graphs are assembled from these pieces,
 * and their routes and faces refer to slots by id, not by position in the list.
 */
#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <algorithm>
#include <utility>

namespace sarnet::dsp::graph {

Seed seed() noexcept {
    return Patch::for_engine(Engine::MemoryMaterial).seed;
}

// The first four jacks exist for any engine index, even an unknown one; each of the others belongs
// to a single engine.
bool has_jack(std::uint64_t engine, Signal jack) noexcept {
    switch (jack) {
    case Signal::Mix:
    case Signal::Left:
    case Signal::Right:
    case Signal::Envelope:
        return true;
    case Signal::Displacement:
    case Signal::Strain:
        return engine == Engine::MemoryMaterial;
    case Signal::Heat:
        return engine == Engine::Ember;
    case Signal::State:
        return engine == Engine::StateGarden;
    case Signal::Attention:
        return engine == Engine::PrismAttention;
    }
    return false;
}

// An unknown engine index is kept as given, but the slot then has no parameters and keeps its
// initial seed.
Slot Slot::make(std::uint64_t id, std::uint64_t engine) {
    Slot s;
    s.id = id;
    s.engine = engine;
    if (const std::optional<Engine> e = Engine::from_index(engine)) {
        for (const ParamSpec& row : spec_table(*e)) s.params.push_back(row.default_value);
        s.seed = Patch::for_engine(*e).seed;
    }
    return s;
}

// An unknown engine falls back to the MemoryMaterial patch and ignores the slot's parameters, but
// still takes the slot's seed.
Patch Slot::patch() const noexcept {
    const std::optional<Engine> e = Engine::from_index(engine);
    Patch p = Patch::for_engine(e.value_or(Engine::MemoryMaterial));
    if (e) {
        const auto rows = spec_table(*e);
        const std::size_t n = std::min(rows.size(), Patch::value_count);
        for (std::size_t k = 0; k < n; ++k) {
            // A short parameter list is completed with defaults: 8 values for 10 rows leave rows 8
            // and 9 at theirs. Surplus values are ignored.
            p.values[k] = k < params.size() ? params[k] : rows[k].default_value;
        }
    }
    p.seed = seed;
    return p;
}

// Returns the first match, or null. The pointer refers into `slots`, so changes to that vector can
// invalidate it.
const Slot* GraphPatch::slot(std::uint64_t id) const noexcept {
    for (const Slot& s : slots) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

Face face(std::string name, std::uint64_t index, double value, Mapping a, Mapping b) {
    Face f;
    f.name = std::move(name);
    f.index = index;
    f.value = value;
    f.targets = {a, b};
    return f;
}

namespace {

Slot placed(std::uint64_t id, Engine::Id engine, double gain, double pan) {
    Slot s = Slot::make(id, engine);
    s.gain = gain;
    s.pan = pan;
    return s;
}

Route cable(std::uint64_t from, std::uint64_t to, RouteKind kind, Signal source,
            std::uint64_t param, double amount, bool feedback) {
    // Route is filled by position, and its order differs from the arguments here: the source comes
    // after the amount.
    return Route{from, to, kind, param, amount, source, feedback};
}

} // namespace

std::vector<GraphPatch> factory_graphs() {
    std::vector<GraphPatch> graphs;

    GraphPatch duet;
    duet.name = "Glass Duet";
    duet.layers = 1;
    duet.slots = {placed(0, Engine::StateGarden, 0.75, -0.24),
                  placed(1, Engine::MaterialPiano, 0.8, 0.34)};
    // At 0.24 the first target gets 0.24 and the second 0.12 + 0.73 * 0.24 = 0.2952, both still
    // normalized.
    duet.faces = {
        face("Exchange and string coupling", 3, 0.24, {0, 3, 0.0, 1.0}, {1, 2, 0.12, 0.85})};
    graphs.push_back(std::move(duet));

    GraphPatch kiln;
    kiln.name = "Kiln Choir";
    kiln.layers = 2;
    Slot ember = placed(2, Engine::Ember, 1.0, 0.0);
    // Ember's own output is off; its two cables feed slot 0, one from Heat, a jack only this
    // engine has.
    ember.output = false;
    kiln.slots = {placed(0, Engine::StateGarden, 0.75, 0.0), ember};
    kiln.routes = {cable(2, 0, RouteKind::Mod, Signal::Heat, 6, 0.72, false),
                   cable(2, 0, RouteKind::Excite, Signal::Mix, 2, 0.65, false)};
    // Target slot 2 is Ember's id, though it sits second in the list. Its parameter 3 gets 0.15 +
    // 0.85 * 0.38 = 0.473.
    kiln.faces = {face("Color and volatiles", 5, 0.38, {0, 5, 0.0, 1.0}, {2, 3, 0.15, 1.0})};
    graphs.push_back(std::move(kiln));

    GraphPatch lattice;
    lattice.name = "Memory Lattice";
    lattice.layers = 3;
    Slot memory = placed(4, Engine::MemoryMaterial, 0.68, 0.0);
    // Replaces the whole default list, so the values must stay in spec-table row order.
    memory.params = {1.0, 92.0, 0.46, 0.42, 0.58, 0.0, 0.018, 0.18};
    lattice.slots = {placed(0, Engine::ColorLoom, 0.7, -0.1),
                     placed(2, Engine::PrismAttention, 0.75, 0.17), memory};
    // The cables form a ring, 0 to 2 to 4 and back to 0; the one that closes it is marked as
    // feedback.
    lattice.routes = {cable(0, 2, RouteKind::Audio, Signal::Right, 0, 0.28, false),
                      cable(2, 4, RouteKind::Excite, Signal::Mix, 1, 0.74, false),
                      cable(4, 0, RouteKind::Mod, Signal::Displacement, 2, 0.62, true)};
    lattice.faces = {
        face("Reconstruction and recall", 4, 0.6, {0, 4, 0.1, 0.9}, {2, 4, 0.1, 0.85})};
    graphs.push_back(std::move(lattice));

    return graphs;
}

} // namespace sarnet::dsp::graph
