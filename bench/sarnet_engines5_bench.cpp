// Cost of State Garden, Prism Attention and Color Loom as the engine worker
// drives them: CPU seconds per second of 48 kHz audio ("cpu_per_audio_s")
// and the real-time factor, with one voice and with sixteen voices of the
// bank; and the one-off work of a Color Loom rebuild at its largest size
// (six encoder levels, both sides, two band-limited banks).

#include "modules/sarnet-dsp/engines/color_loom.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include "testing/sarnet_bench.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::bench;

// One voice plays the engine on its own; more voices go through the bank
// in MIDI mode, one note each.
void EngineVoices(benchmark::State& state, Engine engine) {
    play_voices(state, engine, 40, 2);
}

void GardenVoices(benchmark::State& state) {
    EngineVoices(state, Engine::StateGarden);
}
BENCHMARK(GardenVoices)->Arg(1)->Arg(16);

void PrismVoices(benchmark::State& state) {
    EngineVoices(state, Engine::PrismAttention);
}
BENCHMARK(PrismVoices)->Arg(1)->Arg(16);

void LoomVoices(benchmark::State& state) {
    EngineVoices(state, Engine::ColorLoom);
}
BENCHMARK(LoomVoices)->Arg(1)->Arg(16);

// One rebuild with the bottleneck at 8 points (six levels) and full detail.
void LoomLargestRebuild(benchmark::State& state) {
    loom::Instrument loom(rate);
    Patch patch = Patch::for_engine(Engine::ColorLoom);
    patch.values[loom::param::bottleneck] = 6.0;
    patch.values[loom::param::detail] = 1.0;
    loom.apply_patch(patch);
    for (auto _ : state) {
        loom.rebuild(0.02);
        benchmark::DoNotOptimize(loom.tables.data());
    }
}
BENCHMARK(LoomLargestRebuild)->Unit(benchmark::kMicrosecond);

} // namespace
