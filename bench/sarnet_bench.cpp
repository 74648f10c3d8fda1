// Cost of the Sarnet engine host playing Memory Material voices, as the
// engine worker drives it: MIDI mode, a voice bank, 128-frame blocks.

#include "modules/sarnet-dsp/engines/rack.hpp"

#include "testing/sarnet_bench.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::bench;

void MemoryMaterialVoices(benchmark::State& state) {
    const auto voices = static_cast<int>(state.range(0));
    Rack rack(rate);
    rack.set_voice_limit(16);
    rack.set_midi_mode(true);
    rack.configure(Engine::MemoryMaterial, Patch::for_engine(Engine::MemoryMaterial), true);
    Params params;
    params.running = true;
    rack.renderer.configure(params);
    for (int v = 0; v < voices; ++v) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(48 + 3 * v), 0.9));
    }
    play(state, rack);
}
BENCHMARK(MemoryMaterialVoices)->Arg(1)->Arg(4)->Arg(16);

// The material alone, one renderer stepped per frame.
void MemoryMaterialRenderer(benchmark::State& state) {
    Renderer renderer(rate);
    Params params;
    params.running = true;
    params.rate = static_cast<double>(state.range(0));
    renderer.configure(params);
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) benchmark::DoNotOptimize(renderer.step());
        frames += static_cast<std::int64_t>(block);
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(MemoryMaterialRenderer)->Arg(180)->Arg(1200);

} // namespace
