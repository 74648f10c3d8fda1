// Writing and reading the host state record of a large plug-in: 4,000
// parameters of mixed kinds plus a few persisted fields, as a state save or
// restore would handle them.

#include "framework/params/plugin_state.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

using namespace quillory::framework;

namespace {

// Times turning one PluginState into its text record and back. Both benchmarks build the
// 4,000-parameter state before the timed loop, so the loop holds only serialize or
// deserialize_json, and the reader starts from text that serialize itself produced. The fixed seed
// keeps the float values the same from run to run with a given standard library.
PluginState large_state() {
    PluginState state;
    state.version = std::string(kPluginStateVersion);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    char id[32];
    for (int n = 0; n < 4000; ++n) {
        // The full n ends each id, so no two ids are equal and no emplace is dropped as a
        // duplicate; n = 10 gives z1_osc3_param_0010.
        std::snprintf(id, sizeof id, "z%d_osc%d_param_%04d", n % 3, n % 7, n);
        switch (n % 8) {
        case 0:
            state.params.emplace(id, ParamValue::i32(n));
            break;
        case 1:
            state.params.emplace(id, ParamValue::boolean(n % 3 == 0));
            break;
        case 2:
            state.params.emplace(id, ParamValue::string("variant_" + std::to_string(n % 5)));
            break;
        default:
            state.params.emplace(id, ParamValue::f32(value(rng)));
        }
    }
    state.fields.emplace("cald_state", std::string(1224, 'a'));
    state.fields.emplace("z1_zephyl_preset_name", "Init");
    return state;
}

void BM_WriteState(benchmark::State& s) {
    const PluginState state = large_state();
    size_t bytes = 0;
    for (auto _ : s) {
        std::string text = state.serialize();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // Each pass writes the same state, so the size of the last record times the iterations is the
    // total written.
    s.SetBytesProcessed(static_cast<int64_t>(bytes) * s.iterations());
    s.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteState)->Unit(benchmark::kMicrosecond);

void BM_ReadState(benchmark::State& s) {
    const std::string text = large_state().serialize();
    for (auto _ : s) {
        auto state = deserialize_json(text);
        if (!state) s.SkipWithError("record did not read back");
        benchmark::DoNotOptimize(state);
    }
    s.SetBytesProcessed(static_cast<int64_t>(text.size()) * s.iterations());
}
BENCHMARK(BM_ReadState)->Unit(benchmark::kMicrosecond);

} // namespace
