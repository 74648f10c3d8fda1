// Cost of the Sarnet graph renderer with eight Memory Material nodes in four
// layers, chained by excitation, audio and modulation cables, at 48 kHz in
// the engine worker's 128-frame calls; and the same graph at the cable bound.

#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::graph;

constexpr double rate = 48000.0;
constexpr std::size_t block = 128;

GraphPatch eight_materials() {
    GraphPatch g;
    g.name = "Eight materials";
    g.layers = 4;
    g.slots.clear();
    for (std::uint64_t id = 0; id < 8; ++id) {
        Slot s = Slot::make(id, Engine::MemoryMaterial);
        s.params[1] = 90.0 + 40.0 * static_cast<double>(id); // rate
        s.gain = 0.4;
        s.pan = -0.7 + 0.2 * static_cast<double>(id);
        g.slots.push_back(s);
    }
    for (std::uint64_t id = 1; id < 8; ++id) {
        g.routes.push_back({id, id - 1, RouteKind::Excite, id % 6, 0.5, Signal::Mix, false});
        g.routes.push_back({id, id - 1, RouteKind::Mod, 4, 0.3, Signal::Displacement, false});
    }
    g.routes.push_back({0, 7, RouteKind::Audio, 0, 0.2, Signal::Left, true});
    g.routes.push_back({0, 4, RouteKind::Mod, 2, 0.4, Signal::Envelope, true});
    return g;
}

// The same graph filled up to the cable bound with feedback cables of every
// kind: the most a graph file can ask of a block.
GraphPatch eight_materials_at_the_cable_bound() {
    GraphPatch g = eight_materials();
    for (std::uint64_t k = 0; g.routes.size() < max_routes; ++k) {
        const auto kind = static_cast<RouteKind>(k % 3);
        const std::uint64_t param = kind == RouteKind::Mod ? k % 8 : k % 6;
        g.routes.push_back({k % 8, (k / 8) % 8, kind, param, 0.01, Signal::Mix, true});
    }
    return g;
}

void run(benchmark::State& state, const GraphPatch& graph) {
    GraphRenderer renderer(rate);
    if (const auto error = renderer.configure(graph)) {
        state.SkipWithError(error->c_str());
        return;
    }
    renderer.set_running(true);
    renderer.broadcast(EngineAction::with_f64(op::trigger, 1.0));
    std::vector<Frame> out(block);
    std::int64_t frames = 0;
    for (auto _ : state) {
        renderer.render(out);
        benchmark::DoNotOptimize(out.data());
        frames += static_cast<std::int64_t>(block);
    }
    // Seconds of audio rendered per second of CPU time.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}

void EightMemoryNodes(benchmark::State& state) {
    run(state, eight_materials());
}
BENCHMARK(EightMemoryNodes);

void EightMemoryNodesAtTheCableBound(benchmark::State& state) {
    run(state, eight_materials_at_the_cable_bound());
}
BENCHMARK(EightMemoryNodesAtTheCableBound);

} // namespace
