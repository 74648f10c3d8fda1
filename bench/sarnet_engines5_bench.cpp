// Cost of State Garden, Prism Attention and Color Loom as the engine worker
// drives them: CPU seconds per second of 48 kHz audio ("cpu_per_audio_s")
// and the real-time factor, with one voice and with sixteen voices of the
// bank; and the one-off work of a Color Loom rebuild at its largest size
// (six encoder levels, both sides, two band-limited banks).

#include "modules/sarnet-dsp/engines/color_loom.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;

constexpr double rate = 48000.0;
constexpr std::size_t block = 128;

// One voice plays the engine on its own; more voices go through the bank
// in MIDI mode, one note each.
void Voices(benchmark::State& state, Engine engine) {
    Rack rack(rate);
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    if (voices > 1) {
        rack.set_voice_limit(voices);
        rack.set_midi_mode(true);
    }
    rack.configure(engine, Patch::for_engine(engine), true);
    for (std::uint64_t v = 0; v < voices; ++v) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(40 + 2 * v), 0.9));
    }
    std::vector<Frame> out(block);
    std::int64_t frames = 0;
    for (auto _ : state) {
        rack.render(out);
        benchmark::DoNotOptimize(out.data());
        frames += static_cast<std::int64_t>(block);
    }
    const double audio_s = static_cast<double>(frames) / rate;
    state.counters["realtime_factor"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audio_s, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void GardenVoices(benchmark::State& state) { Voices(state, Engine::StateGarden); }
BENCHMARK(GardenVoices)->Arg(1)->Arg(16);

void PrismVoices(benchmark::State& state) { Voices(state, Engine::PrismAttention); }
BENCHMARK(PrismVoices)->Arg(1)->Arg(16);

void LoomVoices(benchmark::State& state) { Voices(state, Engine::ColorLoom); }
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
