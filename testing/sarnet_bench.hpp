#pragma once
// What the Sarnet benchmarks share: 128-frame blocks at 48 kHz through the
// engine rack, as the engine worker drives them, reported as the real-time
// factor (seconds of audio per CPU second, "realtime_factor") and its
// inverse ("cpu_per_audio_s").

#include "modules/sarnet-dsp/engines/rack.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace sarnet::dsp::bench {

// The host rate and block size of every Sarnet benchmark.
inline constexpr double rate = 48000.0;
inline constexpr std::size_t block = 128;

// The counters for `frames` frames of audio at `at_rate` rendered in the
// benchmark's loop.
inline void report(benchmark::State& state, std::int64_t frames, double at_rate = rate) {
    const double audio_s = static_cast<double>(frames) / at_rate;
    state.counters["realtime_factor"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audio_s, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Renders blocks for as long as the benchmark runs, calling `before_block`
// ahead of each, and reports.
template <typename BeforeBlock>
void play(benchmark::State& state, Rack& rack, BeforeBlock before_block) {
    std::vector<Frame> out(block);
    std::int64_t frames = 0;
    for (auto _ : state) {
        before_block();
        rack.render(out);
        benchmark::DoNotOptimize(out.data());
        frames += static_cast<std::int64_t>(block);
    }
    report(state, frames);
}

inline void play(benchmark::State& state, Rack& rack) {
    play(state, rack, [] {});
}

// The engine's default patch played by `range(0)` voices, one note each
// from `first_note` on, `step` semitones apart. More than one voice (or any,
// with Voices::Bank) goes through the bank in MIDI mode.
enum class Voices { OwnForOne, Bank };

inline void play_voices(benchmark::State& state, Engine engine, int first_note, int step,
                        Voices voices_kind = Voices::OwnForOne) {
    Rack rack(rate);
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    if (voices > 1 || voices_kind == Voices::Bank) {
        rack.set_voice_limit(voices);
        rack.set_midi_mode(true);
    }
    rack.configure(engine, Patch::for_engine(engine), true);
    for (std::uint64_t v = 0; v < voices; ++v) {
        rack.action(EngineAction::note_on(
            static_cast<std::uint8_t>(first_note + step * static_cast<int>(v)), 0.9));
    }
    play(state, rack);
}

} // namespace sarnet::dsp::bench
