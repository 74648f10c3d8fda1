// Cost of the Airtrace, Egress and Snowflake engines as the engine worker
// drives them: CPU seconds per second of 48 kHz audio ("cpu_per_audio_s")
// and the real-time factor, with one and with six voices; and the one-off
// work of a Snowflake shape rebuild in milliseconds.

#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/snowflake.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sarnet::dsp;

constexpr double rate = 48000.0;
constexpr std::size_t block = 128;

void play(benchmark::State& state, Rack& rack) {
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

// Airtrace and Egress play one engine per voice of the bank, in MIDI mode.
void BankVoices(benchmark::State& state, Engine engine) {
    Rack rack(rate);
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    rack.set_voice_limit(voices);
    rack.set_midi_mode(true);
    rack.configure(engine, Patch::for_engine(engine), true);
    for (std::uint64_t v = 0; v < voices; ++v) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(45 + 3 * v), 0.9));
    }
    play(state, rack);
}

void AirtraceVoices(benchmark::State& state) { BankVoices(state, Engine::Airtrace); }
BENCHMARK(AirtraceVoices)->Arg(1)->Arg(6);

void EgressVoices(benchmark::State& state) { BankVoices(state, Engine::Egress); }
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
