#pragma once
// A full graph for the Sarnet benchmarks: eight slots in four layers and
// 256 modulation cables.

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <cstdint>

namespace sarnet::bench {

inline dsp::graph::GraphPatch full_graph() {
    dsp::graph::GraphPatch g;
    g.name = "Eight slots, 256 cables";
    g.layers = 4;
    const std::uint64_t engines[8] = {0, 1, 9, 10, 14, 15, 6, 12};
    g.slots.clear();
    for (std::uint64_t id = 0; id < 8; ++id) {
        dsp::graph::Slot s = dsp::graph::Slot::make(id, engines[id]);
        s.x = 0.1 * static_cast<double>(id);
        s.y = 0.5;
        g.slots.push_back(s);
    }
    // Modulation cables from each slot to every later one (no cycles), each
    // on a parameter the destination has.
    for (std::uint64_t n = 0; g.routes.size() < dsp::graph::max_routes; ++n) {
        const std::uint64_t from = n % 7;
        const std::uint64_t to = from + 1 + (n / 7) % (7 - from);
        const std::uint64_t rows = g.slots[to].params.size();
        g.routes.push_back(dsp::graph::Route{from, to, dsp::graph::RouteKind::Mod, n % rows, 0.25,
                                             dsp::Signal::Mix, false});
    }
    return g;
}

} // namespace sarnet::bench
