// The editor's views of a graph: one node, and the whole mix.

#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include <cstdio>

namespace sarnet::dsp::graph {

// Builds display data from the renderer's state without rendering. A node's view comes from its
// rack, and for Memory Material the lists, segments and text are then replaced from a snapshot.
// The mix view gathers slot levels in render order, the scope trace and a stopped flag.
std::optional<View> GraphRenderer::view(std::uint64_t slot) {
    if (slot >= max_slots || !nodes[slot]) return std::nullopt;
    Rack& rack = nodes[slot]->rack;
    View v = rack.view();
    if (rack.engine != Engine::MemoryMaterial) return v;

    // The material of the rack, or of the voice the snapshot shows.
    const Snapshot s = rack.memory_snapshot();
    Material m;
    m.position = s.position;
    m.offset = s.offset;
    m.hardening = s.hardening;
    m.equilibrium(s.coupling);
    v.primary.assign(s.position.begin(), s.position.end());
    v.secondary.assign(s.hardening.begin(), s.hardening.end());
    v.segments.clear();
    for (std::size_t j = 0; j < Material::springs; ++j) {
        // There may be more springs than masses, so a spring past the last mass shows a rest of 0.
        const double rest = j < Material::masses ? m.rest[j] : 0.0;
        v.segments.push_back({static_cast<double>(j), s.offset[j], rest, s.hardening[j]});
    }
    char energy[64];
    std::snprintf(energy, sizeof energy, "%.5f", s.energy);
    v.text = std::string("Six masses · energy ") + energy;
    v.stopped = v.stopped || s.fault;
    return v;
}

View GraphRenderer::mix_view() const {
    View v;
    for (std::uint64_t slot : order) {
        // Slot id and level are pushed together, so equal positions in both lists belong to the
        // same slot.
        v.primary.push_back(static_cast<double>(slot));
        v.secondary.push_back(meters[slot]);
    }
    v.text = patch.name + " · " + std::to_string(patch.slots.size()) + " active slots";
    v.scope.resize(scope_size);
    // scope_pos is the next place to write and so holds the oldest sample; starting there gives
    // the trace in time order.
    for (std::size_t k = 0; k < scope_size; ++k) v.scope[k] = scope[(scope_pos + k) % scope_size];
    for (const std::optional<Node>& node : nodes) {
        if (node && (node->rack.muted || node->rack.renderer.fault)) v.stopped = true;
    }
    return v;
}

} // namespace sarnet::dsp::graph
