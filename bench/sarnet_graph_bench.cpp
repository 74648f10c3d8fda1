// Cost of the Sarnet graph renderer with eight Memory Material nodes in four
// layers, chained by excitation, audio and modulation cables, at 48 kHz in
// the engine worker's 128-frame calls.

#include "modules/sarnet/sarnet-dsp/graph/graph_renderer.hpp"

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
        s.params[1] = 90.0 + 40.0 * static_cast<double>(id);  // rate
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

void EightMemoryNodes(benchmark::State& state) {
    GraphRenderer renderer(rate);
    if (const auto error = renderer.configure(eight_materials())) {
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
BENCHMARK(EightMemoryNodes);

} // namespace
