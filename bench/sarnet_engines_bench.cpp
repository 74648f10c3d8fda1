// Cost of the Sarnet engines as the engine worker drives them: per second of
// 48 kHz audio (reported as a real-time factor, seconds of audio per second
// of CPU) with one and with sixteen voices, and the one-off work that an
// engine does when it is configured, in milliseconds.

#include "modules/sarnet-dsp/engines/chain.hpp"
#include "modules/sarnet-dsp/engines/kick_foundry.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include "testing/sarnet_bench.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::bench;

// Kick Foundry with `range(0)` hits sounding at once in one engine (choke
// off, the longest decay); hits that end are struck again between blocks.
void KickFoundryHits(benchmark::State& state) {
    const auto hits = static_cast<std::size_t>(state.range(0));
    Rack rack(rate);
    Patch p = Patch::for_engine(Engine::KickFoundry);
    p.values[kick::value::decay] = 2.2;
    p.values[kick::value::choke] = 0.0;
    rack.configure(Engine::KickFoundry, p, true);
    const auto& engine =
        dynamic_cast<const kick::Kick&>(*rack.engine_instance(Engine::KickFoundry));
    play(state, rack, [&] {
        while (engine.voices().size() < hits) rack.action(EngineAction::with_f64(op::trigger, 0.9));
    });
}
BENCHMARK(KickFoundryHits)->Arg(1)->Arg(16);

// One hit rendered at the longest decay (271,488 samples at 96 kHz).
void KickFoundryRenderLongest(benchmark::State& state) {
    Patch p = Patch::for_engine(Engine::KickFoundry);
    p.values[kick::value::decay] = 2.2;
    for (auto _ : state) benchmark::DoNotOptimize(kick::render(p).data());
}
BENCHMARK(KickFoundryRenderLongest)->Unit(benchmark::kMillisecond);

// Chain with `range(0)` held notes in the voice bank, each voice running
// its own model and four 48-partial oscillator banks.
void ChainVoices(benchmark::State& state) {
    Rack rack(rate);
    rack.set_voice_limit(16);
    rack.set_midi_mode(true);
    rack.configure(Engine::Chain, Patch::for_engine(Engine::Chain), true);
    for (std::int64_t v = 0; v < state.range(0); ++v) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(36 + 2 * v), 0.9));
    }
    play(state, rack, [] {});
}
BENCHMARK(ChainVoices)->Arg(1)->Arg(16);

// The largest model: 4 levels in a mesh, 4,096 basis states.
void ChainBuildLargest(benchmark::State& state) {
    for (auto _ : state) {
        chain::Model m(0xC1A17E26u, 4, 2);
        benchmark::DoNotOptimize(m.re.data());
    }
}
BENCHMARK(ChainBuildLargest)->Unit(benchmark::kMillisecond);

// One 40 ms tick of the largest model with a table, as the engine does it.
void ChainTickLargest(benchmark::State& state) {
    chain::Model m(0xC1A17E26u, 4, 2);
    for (auto _ : state) {
        m.evolve(0.04 * 3.0, 2.5, 2.5);
        m.stats();
        benchmark::DoNotOptimize(m.spectrum(2, 0.62, 130.81278265, rate, 0.65));
    }
}
BENCHMARK(ChainTickLargest)->Unit(benchmark::kMicrosecond);

} // namespace
