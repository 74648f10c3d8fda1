// The Sarnet Zephyl module's share of every save and load: writing and
// reading its persisted fields with a full graph (eight slots, 256 cables)
// on each of the three engine instances, and the migration of a state saved
// before the module's version field. Times in milliseconds.

#include "bench/sarnet_full_graph.hpp"
#include "src/sarnet/zephyl_controls.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace sarnet::zephyl;
namespace fw = quillory::framework;

bool fill(ZephylControls& tree) {
    for (const auto& instance : tree.instances) {
        if (instance->board.replace(sarnet::bench::full_graph())) return false;
    }
    return true;
}

void SerializeFields(benchmark::State& state) {
    ZephylControls tree;
    if (!fill(tree)) {
        state.SkipWithError("graph refused");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        fw::FieldMap fields = tree.serialize_fields();
        bytes = 0;
        for (const auto& [key, text] : fields) bytes += text.size();
        benchmark::DoNotOptimize(fields);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(SerializeFields)->Unit(benchmark::kMillisecond);

void DeserializeFields(benchmark::State& state) {
    ZephylControls source;
    if (!fill(source)) {
        state.SkipWithError("graph refused");
        return;
    }
    const fw::FieldMap fields = source.serialize_fields();
    ZephylControls tree;
    for (auto _ : state) {
        tree.deserialize_fields(fields);
        benchmark::ClobberMemory();
    }
    if (!tree.instances[2]->board.snapshot()) state.SkipWithError("graph not restored");
}
BENCHMARK(DeserializeFields)->Unit(benchmark::kMillisecond);

// A state of an older layout: A's parameters and fields only, no version.
fw::PluginState older_state() {
    ZephylControls tree;
    fw::PluginState s;
    s.version = "0.4.0";
    for (const fw::ParamEntry& e : tree.param_map()) {
        if (e.id.starts_with("sz_") || e.id.starts_with("osc_")) continue;
        s.params.emplace("s1_" + e.id, fw::ParamValue::f32(e.param.unmodulated_plain_value()));
    }
    s.fields.emplace("s1_kick_pattern", "[2,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0]");
    return s;
}

void MigrateOlderState(benchmark::State& state) {
    const fw::PluginState older = older_state();
    std::size_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fw::PluginState s = older;
        state.ResumeTiming();
        restore_legacy_defaults(s, "s1_");
        added = s.params.size() - older.params.size();
        benchmark::DoNotOptimize(s);
    }
    state.counters["params_added"] = static_cast<double>(added);
}
BENCHMARK(MigrateOlderState)->Unit(benchmark::kMillisecond);

} // namespace
