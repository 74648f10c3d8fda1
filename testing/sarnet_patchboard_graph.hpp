#pragma once
// A busy patchboard for window checks and benchmarks: eight nodes in four
// layers, placed by hand, and 32 audio and modulation cables (one of them
// fed back) that the graph rules accept.

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <cstdint>

namespace quillory::testing {

inline sarnet::dsp::graph::GraphPatch patchboard_graph(std::uint64_t front_engine) {
    namespace graph = sarnet::dsp::graph;
    graph::GraphPatch g;
    g.name = "Eight nodes, 32 cables";
    g.layers = 4;
    const std::uint64_t engines[8] = {front_engine, 1, 9, 10, 14, 15, 6, 11};
    g.slots.clear();
    for (std::uint64_t id = 0; id < 8; ++id) {
        graph::Slot s = graph::Slot::make(id, engines[id]);
        if (id % 3 == 1) {
            s.x = 0.12 * static_cast<double>(id);
            s.y = 0.3 + 0.05 * static_cast<double>(id % 4);
        }
        g.slots.push_back(s);
    }
    // Each cable runs from a node to a later one, so only the last one, which
    // is marked as feedback, closes a loop.
    for (std::uint64_t n = 0; g.routes.size() < 31; ++n) {
        const std::uint64_t from = n % 7;
        const std::uint64_t to = from + 1 + (n / 7) % (7 - from);
        const bool audio = n % 3 == 0;
        const std::uint64_t rows = g.slots[to].params.size();
        g.routes.push_back(
            graph::Route{from, to, audio ? graph::RouteKind::Audio : graph::RouteKind::Mod,
                         audio ? 0 : n % rows, 0.25, sarnet::dsp::Signal::Mix, false});
    }
    g.routes.push_back(
        graph::Route{7, 0, graph::RouteKind::Mod, 1, 0.1, sarnet::dsp::Signal::Envelope, true});
    return g;
}

} // namespace quillory::testing
