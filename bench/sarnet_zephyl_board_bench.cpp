// The board store on an engine worker's road: after every board change the
// worker takes a snapshot, a deep copy of the graph, while the store's writer
// may be waiting for the read lock. Measured on a full graph: eight slots in
// four layers and 256 cables. Also the writer's side, a replace with the
// completion and validation it runs before taking the lock.

#include "bench/sarnet_full_graph.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "src/sarnet/board_store.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

namespace {

using namespace sarnet::zephyl;
using sarnet::bench::full_graph;
using sarnet::dsp::graph::GraphPatch;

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
