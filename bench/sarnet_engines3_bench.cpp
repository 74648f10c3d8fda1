// Cost of the field engines (Thermoacoustic Tube, Excitable Ring, Soliton
// Racetrack) and Omni Synth as the engine worker drives them: CPU seconds
// per second of 48 kHz audio ("cpu_per_audio_s") and the real-time factor,
// with one and with eight voices; the one-off work of an Omni wave of 43,185
// points and of one field pitch measurement; and how long a new Omni note
// waits for its wave while every tone row is modulated.

#include "modules/sarnet-dsp/engines/fft.hpp"
#include "modules/sarnet-dsp/engines/field/field.hpp"
#include "modules/sarnet-dsp/engines/field/spectrum.hpp"
#include "modules/sarnet-dsp/engines/omni/wave.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include "testing/omni_tone_scene.hpp"
#include "testing/sarnet_bench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::bench;

// A field engine per voice of the bank, tuned to its note in MIDI mode.
void FieldVoices(benchmark::State& state, Engine engine) {
    play_voices(state, engine, 45, 3, Voices::Bank);
}

void TubeVoices(benchmark::State& state) {
    FieldVoices(state, Engine::ThermoacousticTube);
}
BENCHMARK(TubeVoices)->Arg(1)->Arg(8);

void RingVoices(benchmark::State& state) {
    FieldVoices(state, Engine::ExcitableRing);
}
BENCHMARK(RingVoices)->Arg(1)->Arg(8);

void RacetrackVoices(benchmark::State& state) {
    FieldVoices(state, Engine::SolitonRacetrack);
}
BENCHMARK(RacetrackVoices)->Arg(1)->Arg(8);

// The worst case the speed cap allows: one field at its highest model rate,
// tuned by the highest note over a low natural pitch (override 64).
void FieldAtTheSpeedCap(benchmark::State& state) {
    const auto kind = static_cast<field::Kind>(state.range(0));
    Patch patch =
        Patch::for_engine(*Engine::from_index(6u + static_cast<unsigned>(state.range(0))));
    patch.values[0] = kind == field::Kind::Tube   ? 600.0
                      : kind == field::Kind::Ring ? 2400.0
                                                  : 600.0;
    field::Field f(kind, rate);
    f.prepare(ConfigureContext{patch, 1e9, true, true, nullptr});
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) benchmark::DoNotOptimize(f.sample(patch));
        frames += static_cast<std::int64_t>(block);
    }
    const double audio_s = static_cast<double>(frames) / rate;
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audio_s, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(kind == field::Kind::Tube   ? "tube"
                   : kind == field::Kind::Ring ? "ring"
                                               : "racetrack");
}
BENCHMARK(FieldAtTheSpeedCap)->DenseRange(0, 2);

// One racetrack at the speed cap on each vector width the processor has
// (0 plain, 1 256-bit, 2 512-bit; a width it lacks falls back to the next).
void RacetrackAtTheSpeedCapByWidth(benchmark::State& state) {
    Patch patch = Patch::for_engine(Engine::SolitonRacetrack);
    patch.values[0] = 600.0;
    field::Field f(field::Kind::Racetrack, rate);
    f.use_vectors(static_cast<field::Field::Vectors>(state.range(0)));
    f.prepare(ConfigureContext{patch, 1e9, true, true, nullptr});
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < block; ++i) benchmark::DoNotOptimize(f.sample(patch));
        frames += static_cast<std::int64_t>(block);
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(static_cast<double>(frames) / rate,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RacetrackAtTheSpeedCapByWidth)->DenseRange(0, 2);

// Two racetracks at the speed cap on the widest vectors, in runs of a
// block: one after the other (0) or handed over together (1), which steps
// their lattices side by side where the processor has 512-bit vectors.
void RacetracksAtTheSpeedCapTogether(benchmark::State& state) {
    Patch patch = Patch::for_engine(Engine::SolitonRacetrack);
    patch.values[0] = 600.0;
    field::Field a(field::Kind::Racetrack, rate), b(field::Kind::Racetrack, rate);
    for (field::Field* f : {&a, &b}) f->prepare(ConfigureContext{patch, 1e9, true, true, nullptr});
    // The second voice a little apart from the first.
    b.act(op::trigger, patch, 11.0);
    std::vector<Pair> first(block), second(block);
    HostedEngine* const group[] = {&a, &b};
    const Patch* const patches[] = {&patch, &patch};
    const std::span<Pair> runs[] = {std::span(first), std::span(second)};
    std::int64_t frames = 0;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            a.sample_runs(group, patches, runs);
        } else {
            a.sample_run(patch, runs[0]);
            b.sample_run(patch, runs[1]);
        }
        benchmark::DoNotOptimize(first.data());
        benchmark::DoNotOptimize(second.data());
        frames += static_cast<std::int64_t>(block);
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(static_cast<double>(frames) / rate,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RacetracksAtTheSpeedCapTogether)->DenseRange(0, 1);

// Omni plays its own eight voices; waves are built inline before timing.
void OmniVoices(benchmark::State& state) {
    Rack rack(rate);
    rack.set_midi_mode(true);
    rack.configure(Engine::OmniSynth, Patch::for_engine(Engine::OmniSynth), true);
    for (std::int64_t v = 0; v < state.range(0); ++v) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(48 + 5 * v), 1.0));
    }
    play(state, rack);
}
BENCHMARK(OmniVoices)->Arg(1)->Arg(8);

// The longest table: note 12 with the sub octave, 43,185 = 3 x 5 x 2879 points.
void OmniLongestWave(benchmark::State& state) {
    omni::Tone tone;
    tone.sub = 1.0;
    for (auto _ : state) {
        omni::Wave wave(12, tone);
        benchmark::DoNotOptimize(wave.samples().data());
    }
}
BENCHMARK(OmniLongestWave)->Unit(benchmark::kMillisecond);

// Note 24 with the sub octave struck while every tone row moves at every
// block, played in real time: the time from its note-on until it sounds
// ("wait_ms", the figure to hold under 50 ms) and the builder's processor
// time in it ("builder_cpu_ms"), the mean and the worst over the runs.
void OmniNoteUnderToneModulation(benchmark::State& state) {
    double wait_sum = 0.0, wait_worst = 0.0, cpu_sum = 0.0, cpu_worst = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const testing::OmniNoteWait r = testing::play_omni_note_under_tone_modulation();
        if (!r.omni || !r.sounded) {
            state.SkipWithError(r.omni ? "the note never sounded" : "no builder thread");
            return;
        }
        const double wait = std::chrono::duration<double, std::milli>(r.waited).count();
        const double cpu = std::chrono::duration<double, std::milli>(r.builder_cpu).count();
        wait_sum += wait;
        cpu_sum += cpu;
        wait_worst = std::max(wait_worst, wait);
        cpu_worst = std::max(cpu_worst, cpu);
        ++runs;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(runs, 1));
    state.counters["wait_ms"] = wait_sum / n;
    state.counters["wait_worst_ms"] = wait_worst;
    state.counters["builder_cpu_ms"] = cpu_sum / n;
    state.counters["builder_cpu_worst_ms"] = cpu_worst;
}
BENCHMARK(OmniNoteUnderToneModulation)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pitch measurement: two seconds of the field at 12 kHz and a
// 65,536-point spectrum.
void FieldPitchMeasurement(benchmark::State& state) {
    const auto kind = static_cast<field::Kind>(state.range(0));
    const Patch patch =
        Patch::for_engine(*Engine::from_index(6u + static_cast<unsigned>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(field::measure_pitch(kind, patch));
    state.SetLabel(kind == field::Kind::Tube   ? "tube"
                   : kind == field::Kind::Ring ? "ring"
                                               : "racetrack");
}
BENCHMARK(FieldPitchMeasurement)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The measurement's 65,536-point spectrum alone, worked in the slices a
// re-measurement takes per sample at 48 kHz (the same work as in one go).
void FieldPitchSpectrum(benchmark::State& state) {
    field::SteppedTransform spectrum;
    const auto slice = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        for (std::size_t i = 0; i < field::SteppedTransform::length; ++i)
            spectrum.data()[i] =
                field::SteppedTransform::Complex(i < 12000 ? 1e-3 * (i % 97) : 0.0);
        spectrum.restart();
        while (!spectrum.advance(slice)) {
        }
        benchmark::DoNotOptimize(spectrum.data().data());
    }
}
BENCHMARK(FieldPitchSpectrum)
    ->Arg(79)
    ->Arg(field::SteppedTransform::butterflies)
    ->Unit(benchmark::kMicrosecond);

// The same transform through the library's, in one go, for comparison.
void FieldPitchSpectrumLibrary(benchmark::State& state) {
    std::vector<fft::Complex> data(field::SteppedTransform::length);
    fft::prepare_plans(data.size(), false);
    for (auto _ : state) {
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = fft::Complex(i < 12000 ? 1e-3 * (i % 97) : 0.0);
        fft::transform(data, false);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(FieldPitchSpectrumLibrary)->Unit(benchmark::kMicrosecond);

} // namespace
