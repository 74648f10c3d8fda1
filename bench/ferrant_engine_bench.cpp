// Real-time factor of one Ferrant oscillator engine at 48 kHz with its
// controls at their defaults: a DualEngine alone, and a ColorEngine as the
// lane runs it (configured once per 64-frame block).

#include "modules/ferrant-dsp/dual_engine.hpp"
#include "src/ferrant/engine_settings_reader.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

using namespace ferrant;
// Both the engines' sample rate and the divisor in finish(), so the real-time factor stays in step
// with the rate being run.
constexpr double kRate = 48000.0;
// Must stay a power of two: the loops wrap their index with a mask, so 4095 + 1 = 4096 and 4096 &
// 4095 = 0.
constexpr std::size_t kInput = 4096;
constexpr std::int64_t kBlock = 64;

// The table is filled on the first call only; both benchmarks call this before their timed loop,
// which keeps the sines out of the measurement.
const std::array<Frame, kInput>& input() {
    static const auto table = [] {
        std::array<Frame, kInput> t{};
        for (std::size_t i = 0; i < kInput; ++i) {
            const double x = static_cast<double>(i) / kRate;
            t[i] = {static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * 110.0 * x)),
                    static_cast<float>(0.3 * std::sin(2.0 * 3.14159265358979 * 173.0 * x))};
        }
        return t;
    }();
    return table;
}

// One iteration is one frame, so iterations / kRate is seconds of audio, which kIsRate divides by
// the measured time: 4,800,000 frames in 0.5 s give 100 / 0.5 = 200.
void finish(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / kRate, benchmark::Counter::kIsRate);
}

void BM_DualEngineFrame(benchmark::State& state) {
    const Controls controls;
    const EngineSettings settings = read_engine_settings(controls, 1, 1);
    DualEngine engine(settings, kRate);
    engine.configure(settings);
    const ModulationInput modulation{};
    const auto& in = input();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            engine.frame_with_modulation(settings, nullptr, modulation, in[i][0], in[i][1]));
        i = (i + 1) & (kInput - 1);
    }
    finish(state);
}
BENCHMARK(BM_DualEngineFrame);

void BM_ColorEngineFrame(benchmark::State& state) {
    const Controls controls;
    EngineSettings settings = read_engine_settings(controls, 1, 1);
    ColorEngine engine(settings, kRate);
    const auto& in = input();
    std::size_t i = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        // The pre-increment makes the first change fall on the 64th frame, then on every 64th
        // after it; settings is therefore not const here.
        if (++n % kBlock == 0) settings.serial += 1; // a new block
        benchmark::DoNotOptimize(engine.frame_prepared(settings, nullptr, in[i][0], in[i][1]));
        i = (i + 1) & (kInput - 1);
    }
    finish(state);
}
BENCHMARK(BM_ColorEngineFrame);

} // namespace
