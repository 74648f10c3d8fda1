// Cost of the graph patch JSON: writing and reading an eight-slot graph with
// 256 cables (every state save and load pays it), and reading a patch file
// of a million bytes, the largest the patchboard loads.

#include "src/sarnet/graph_json/graph_json.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::graph;
using sarnet::graph_json::Status;

// Eight slots of different engines in four layers, 256 cables of every kind
// and four faces, as a patchboard would save it.
GraphPatch full_graph() {
    GraphPatch g;
    g.name = "Eight engines, every cable";
    g.layers = 4;
    g.slots.clear();
    const std::uint64_t engines[] = {0, 3, 7, 10, 12, 14, 15, 18};
    for (std::uint64_t id = 0; id < 8; ++id) {
        Slot s = Slot::make(id, engines[id]);
        for (double& v : s.params) v = v * 0.93 + 0.001 * static_cast<double>(id);
        s.gain = 0.4 + 0.05 * static_cast<double>(id);
        s.pan = -0.7 + 0.2 * static_cast<double>(id);
        s.x = 120.0 * static_cast<double>(id % 2);
        s.y = 80.5 * static_cast<double>(id / 2);
        g.slots.push_back(s);
    }
    for (std::uint64_t n = 0; g.routes.size() < max_routes; ++n) {
        g.routes.push_back({n % 8, (n / 8) % 8, static_cast<RouteKind>(n % 3), n % 20,
                            0.1 + 0.0037 * static_cast<double>(n), static_cast<Signal>(n % 4),
                            n % 5 == 0});
    }
    for (std::uint64_t f = 0; f < 4; ++f) {
        g.faces.push_back(face("Face " + std::to_string(f), f, 0.25 * static_cast<double>(f),
                               {0, f, 0.1, 0.9}, {f + 1, f + 2, 0.0, 1.0}));
    }
    return g;
}

// The pretty text of `full_graph` with its slots' parameter lists grown
// until the text holds a million bytes.
std::string megabyte_file() {
    GraphPatch g = full_graph();
    std::string text = sarnet::graph_json::to_pretty_json(g);
    for (std::size_t n = 0; text.size() < 1'000'000; ++n) {
        for (Slot& s : g.slots) {
            for (int k = 0; k < 64; ++k)
                s.params.push_back(0.001 * static_cast<double>(n * 64 + k) + 1.0 / 3.0);
        }
        text = sarnet::graph_json::to_pretty_json(g);
    }
    return text;
}

void BM_WriteCompact(benchmark::State& state) {
    const GraphPatch g = full_graph();
    for (auto _ : state) benchmark::DoNotOptimize(sarnet::graph_json::to_compact_json(g));
    state.counters["bytes"] = static_cast<double>(sarnet::graph_json::to_compact_json(g).size());
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMicrosecond);

void BM_WritePretty(benchmark::State& state) {
    const GraphPatch g = full_graph();
    std::string out;
    const sarnet::graph_json::PieceWriter append = [&out](std::string_view piece) {
        out += piece;
        return Status{};
    };
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(sarnet::graph_json::write_pretty_json(g, append));
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMicrosecond);

void BM_ReadCompact(benchmark::State& state) {
    const std::string text = sarnet::graph_json::to_compact_json(full_graph());
    for (auto _ : state) benchmark::DoNotOptimize(sarnet::graph_json::from_json_text(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadCompact)->Unit(benchmark::kMicrosecond);

void BM_ReadPretty(benchmark::State& state) {
    const std::string text = sarnet::graph_json::to_pretty_json(full_graph());
    for (auto _ : state) benchmark::DoNotOptimize(sarnet::graph_json::from_json_bytes(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadPretty)->Unit(benchmark::kMicrosecond);

void BM_ReadMegabyteFile(benchmark::State& state) {
    const std::string text = megabyte_file();
    if (!sarnet::graph_json::from_json_bytes(text)) state.SkipWithError("the file does not read");
    for (auto _ : state) benchmark::DoNotOptimize(sarnet::graph_json::from_json_bytes(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadMegabyteFile)->Unit(benchmark::kMillisecond);

} // namespace
