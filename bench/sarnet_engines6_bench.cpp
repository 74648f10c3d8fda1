// Cost of the Learning Oscillator, Percolation Oscillator and Ubiquitin as
// the engine worker drives them: CPU seconds per second of 48 kHz audio
// ("cpu_per_audio_s") and the real-time factor, at one voice and at each
// engine's voice cap. Ubiquitin's heaviest path is four voices and four
// tails of 512 modes each.

#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/ubiquitin.hpp"

#include "testing/sarnet_bench.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::bench;

// The Learning Oscillator alone (the plain sine) and with a traced timbre,
// then in a bank of up to 16 voices sharing its model.
void LearningVoices(benchmark::State& state) {
    Rack rack(rate);
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    Patch p = Patch::for_engine(Engine::LearningOscillator);
    p.values[3] = 0.7; // curiosity: new tables ten times a second
    p.values[4] = 0.5;
    if (voices > 1) {
        rack.set_voice_limit(voices);
        rack.set_midi_mode(true);
    }
    rack.configure(Engine::LearningOscillator, p, true);
    if (voices > 1) {
        for (std::uint64_t v = 0; v < voices; ++v) {
            rack.action(EngineAction::note_on(static_cast<std::uint8_t>(40 + 3 * v), 0.9));
        }
    }
    play(state, rack);
}
BENCHMARK(LearningVoices)->Arg(1)->Arg(16);

// Percolation in Fresh mode (a new forest every cycle) and Repeating mode,
// at one and at three held voices.
void PercolationVoices(benchmark::State& state) {
    Rack rack(rate);
    Patch p = Patch::for_engine(Engine::PercolationOscillator);
    p.values[3] = static_cast<double>(state.range(1));
    p.values[0] = 2000.0; // the Fresh rate limit: the most forests per second
    rack.configure(Engine::PercolationOscillator, p, true);
    for (std::int64_t v = 0; v < state.range(0); ++v) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(48 + 4 * v), 0.9));
    }
    play(state, rack);
}
BENCHMARK(PercolationVoices)->Args({1, 1})->Args({3, 1})->Args({1, 0})->Args({3, 0});

// Ubiquitin with 512 modes per note: one voice, and four voices with four
// tails. Tails fade within about 30 ms, so each round starts from a copy
// of the prepared instrument and renders 16 ms.
void UbiquitinVoices(benchmark::State& state) {
    Patch p = Patch::for_engine(Engine::Ubiquitin);
    p.values[0] = 3.0;
    ubiquitin::Instrument prepared(rate);
    prepared.configure(p);
    const bool full = state.range(0) > 1;
    const std::uint8_t notes[] = {48, 52, 55, 60, 64, 67, 71, 72};
    for (std::size_t k = 0; k < (full ? 8u : 1u); ++k) {
        prepared.action(EngineAction::note_on(notes[k], 1.0), p);
    }
    std::vector<Frame> out(block);
    std::int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ubiquitin::Instrument x = prepared;
        state.ResumeTiming();
        for (int b = 0; b < 6; ++b) {
            x.render(out);
            benchmark::DoNotOptimize(out.data());
        }
        frames += static_cast<std::int64_t>(6 * block);
    }
    state.counters["voices"] = static_cast<double>(prepared.voices().size());
    state.counters["tails"] = static_cast<double>(prepared.tails().size());
    report(state, frames);
}
BENCHMARK(UbiquitinVoices)->Arg(1)->Arg(8);

// Ubiquitin through the rack at its steady state: four held voices.
void UbiquitinHeld(benchmark::State& state) {
    Rack rack(rate);
    Patch p = Patch::for_engine(Engine::Ubiquitin);
    p.values[0] = 3.0;
    rack.configure(Engine::Ubiquitin, p, true);
    for (std::uint8_t n : {48, 55, 60, 64}) rack.action(EngineAction::note_on(n, 1.0));
    play(state, rack);
}
BENCHMARK(UbiquitinHeld);

} // namespace
