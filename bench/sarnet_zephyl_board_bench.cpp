// The board store on an engine worker's road: after every board change the
// worker takes a snapshot, a deep copy of the graph, while the store's writer
// may be waiting for the read lock. Measured on a full graph: eight slots in
// four layers and 256 cables. Also the writer's side, a replace with the
// completion and validation it runs before taking the lock.

#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "src/sarnet/board_store.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

namespace {

using namespace sarnet::zephyl;
using sarnet::dsp::Signal;
using sarnet::dsp::graph::GraphPatch;
using sarnet::dsp::graph::Route;
using sarnet::dsp::graph::RouteKind;
using sarnet::dsp::graph::Slot;

GraphPatch full_graph() {
    GraphPatch g;
    g.name = "Eight slots, 256 cables";
    g.layers = 4;
    const std::uint64_t engines[8] = {0, 1, 9, 10, 14, 15, 6, 12};
    g.slots.clear();
    for (std::uint64_t id = 0; id < 8; ++id) {
        Slot s = Slot::make(id, engines[id]);
        s.x = 0.1 * static_cast<double>(id);
        s.y = 0.5;
        g.slots.push_back(s);
    }
    // Modulation cables from each slot to every later one (no cycles), each
    // on a parameter the destination has.
    for (std::uint64_t n = 0; g.routes.size() < sarnet::dsp::graph::max_routes; ++n) {
        const std::uint64_t from = n % 7;
        const std::uint64_t to = from + 1 + (n / 7) % (7 - from);
        const std::uint64_t rows = g.slots[to].params.size();
        g.routes.push_back(Route{from, to, RouteKind::Mod, n % rows, 0.25, Signal::Mix, false});
    }
    return g;
}

void Snapshot(benchmark::State& state) {
    BoardStore store;
    if (store.replace(full_graph())) {
        state.SkipWithError("graph refused");
        return;
    }
    for (auto _ : state) {
        std::optional<GraphPatch> copy = store.snapshot();
        benchmark::DoNotOptimize(copy);
    }
    const std::optional<GraphPatch> stored = store.snapshot();
    state.counters["slots"] = static_cast<double>(stored->slots.size());
    state.counters["cables"] = static_cast<double>(stored->routes.size());
}
BENCHMARK(Snapshot)->Unit(benchmark::kMicrosecond);

void Replace(benchmark::State& state) {
    BoardStore store;
    const GraphPatch g = full_graph();
    for (auto _ : state) {
        GraphPatch next = g;
        benchmark::DoNotOptimize(store.replace(std::move(next)));
    }
}
BENCHMARK(Replace)->Unit(benchmark::kMicrosecond);

} // namespace
