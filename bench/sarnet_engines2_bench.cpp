// Cost of the Airtrace, Egress and Snowflake engines as the engine worker
// drives them: CPU seconds per second of 48 kHz audio ("cpu_per_audio_s")
// and the real-time factor, with one and with six voices; and the one-off
// work of a Snowflake shape rebuild in milliseconds.

#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/snowflake.hpp"

#include "testing/sarnet_bench.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::bench;

// Airtrace and Egress play one engine per voice of the bank, in MIDI mode.
void BankVoices(benchmark::State& state, Engine engine) {
    play_voices(state, engine, 45, 3, Voices::Bank);
}

void AirtraceVoices(benchmark::State& state) {
    BankVoices(state, Engine::Airtrace);
}
BENCHMARK(AirtraceVoices)->Arg(1)->Arg(6);

void EgressVoices(benchmark::State& state) {
    BankVoices(state, Engine::Egress);
}
BENCHMARK(EgressVoices)->Arg(1)->Arg(6);

// Airtrace at a host rate of 48 kHz runs its rate converter; at 44.1 kHz
// it does not. Carriers is the costliest readout (16 partials per sample).
void AirtraceCarriersAtNativeRate(benchmark::State& state) {
    Rack rack(44100.0);
    Patch p = Patch::for_engine(Engine::Airtrace);
    p.values[7] = 1.0;
    rack.configure(Engine::Airtrace, p, true);
    play(state, rack);
}
BENCHMARK(AirtraceCarriersAtNativeRate);

// Snowflake plays its own voices: one, or six held notes.
void SnowflakeVoices(benchmark::State& state) {
    Rack rack(rate);
    rack.configure(Engine::Snowflake, Patch::for_engine(Engine::Snowflake), true);
    for (std::int64_t v = 0; v < state.range(0); ++v) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(48 + 4 * v), 0.9));
    }
    play(state, rack);
}
BENCHMARK(SnowflakeVoices)->Arg(1)->Arg(6);

// One full rebuild (new seed: growth, drawing, analysis and melt), and a
// re-projection alone (new scan angle), as the configure step runs them.
void SnowflakeRebuild(benchmark::State& state) {
    const bool regrow = state.range(0) != 0;
    snow::Snow s(rate);
    Patch p = Patch::for_engine(Engine::Snowflake);
    std::uint32_t n = 0;
    for (auto _ : state) {
        ++n;
        if (regrow) {
            p.set_seed_words({0x9E3779B9u * n, n, 0x85EBCA6Bu, 0xC2B2AE35u ^ n});
        } else {
            p.values[snow::value::angle] = static_cast<double>(n % 31);
        }
        s.apply_patch(p);
        benchmark::DoNotOptimize(s.wave().data());
    }
}
BENCHMARK(SnowflakeRebuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
