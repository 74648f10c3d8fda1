// Real-time factors of the Selvane stage's DSP: the Brennet tape processor
// (48, 96 and 192 kHz), the transformer stage, the clean path, the true-peak
// limiter on and off, and the cost of building the audio side at a new rate.
// The counter "realtime_x" is seconds of stereo audio per CPU second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "modules/brennet-dsp/processor.hpp"
#include "modules/numeric/stereo.hpp"
#include "modules/selvane-dsp/transformer.hpp"
#include "modules/selvane-dsp/true_peak.hpp"

namespace {

using quillory::numeric::FrameRing;
using quillory::numeric::Stereo;
using quillory::selvane::TransformerStage;
using quillory::selvane::TruePeakLimiter;

std::vector<float> programme(std::size_t n) {
    std::vector<float> v(n);
    std::uint32_t s = 2024u;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        const float noise = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
        v[i] = 0.25f * noise + 0.4f * static_cast<float>((i / 64) % 2 ? 1 : -1) * 0.5f;
    }
    return v;
}

void set_realtime(benchmark::State& state, double rate, std::size_t frames_per_iteration) {
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(frames_per_iteration) / rate,
        benchmark::Counter::kIsRate);
}

void BM_TapeProcessor(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    auto p = brennet::processor::Processor::create(rate);
    const auto in = programme(4096);
    for (auto _ : state) {
        double acc = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double x[2] = {in[i], in[(i + 7) % in.size()]};
            const auto y = p->process_frame(x, 2);
            acc += y.first + y.second;
        }
        benchmark::DoNotOptimize(acc);
    }
    set_realtime(state, rate, in.size());
}
BENCHMARK(BM_TapeProcessor)->Arg(48000)->Arg(96000)->Arg(192000);

void BM_TransformerStage(benchmark::State& state) {
    TransformerStage stage(48000.0);
    const auto in = programme(4096);
    for (auto _ : state) {
        float acc = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i)
            acc += stage.process({in[i], -in[i]}, 12.0f, 0.5f).left;
        benchmark::DoNotOptimize(acc);
    }
    set_realtime(state, 48000.0, in.size());
}
BENCHMARK(BM_TransformerStage);

// The clean path: both trims and the alignment delay.
void BM_CleanPath(benchmark::State& state) {
    FrameRing align(130);
    const auto in = programme(4096);
    const float in_gain = 1.12f, out_gain = 0.89f;
    for (auto _ : state) {
        float acc = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const Stereo c = align.push({in[i], -in[i]});
            acc += c.left * in_gain * out_gain + c.right * in_gain * out_gain;
        }
        benchmark::DoNotOptimize(acc);
    }
    set_realtime(state, 48000.0, in.size());
}
BENCHMARK(BM_CleanPath);

// The peak estimate's vectors for a benchmark argument: 0 the plain loop,
// 1 the widest the processor has, 2 at most AVX2 (the same bits on all).
TruePeakLimiter::Vectors limiter_vectors(std::int64_t arg) {
    using V = TruePeakLimiter::Vectors;
    return arg == 0 ? V::plain : arg == 2 ? V::avx2 : V::avx512;
}

// The frame call on the programme at a gain. Arguments: wanted, and the
// peak estimate's vectors as above.
void limiter_frames(benchmark::State& state, float gain) {
    const bool wanted = state.range(0) != 0;
    TruePeakLimiter lim(48000.0);
    lim.use_vectors(limiter_vectors(state.range(1)));
    const auto in = programme(4096);
    for (auto _ : state) {
        float acc = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i)
            acc += lim.process({gain * in[i], -gain * in[i]}, -1.0f, 80.0f, wanted).left;
        benchmark::DoNotOptimize(acc);
    }
    set_realtime(state, 48000.0, in.size());
}

void BM_TruePeakLimiter(benchmark::State& state) {
    limiter_frames(state, 3.0f);
}
BENCHMARK(BM_TruePeakLimiter)->Args({1, 1})->Args({0, 1})->Args({1, 0})->Args({1, 2})->Args({0, 2});

// A quiet programme (peaks about -41 dBFS), where the estimate is skipped.
void BM_TruePeakLimiterQuiet(benchmark::State& state) {
    limiter_frames(state, 0.02f);
}
BENCHMARK(BM_TruePeakLimiterQuiet)->Args({1, 1})->Args({0, 1});

// The same through the block call, 512 frames at a time (the peers' block);
// arguments as above.
void BM_TruePeakLimiterBlock(benchmark::State& state) {
    const bool wanted = state.range(0) != 0;
    TruePeakLimiter lim(48000.0);
    lim.use_vectors(limiter_vectors(state.range(1)));
    const auto mono = programme(4096);
    std::vector<Stereo> in(mono.size()), out(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) in[i] = {3.0f * mono[i], -3.0f * mono[i]};
    constexpr std::size_t kBlock = 512;
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); i += kBlock) {
            lim.process_block(std::span(in).subspan(i, kBlock), std::span(out).subspan(i, kBlock),
                              -1.0f, 80.0f, wanted);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_realtime(state, 48000.0, in.size());
}
BENCHMARK(BM_TruePeakLimiterBlock)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 2})
    ->Args({0, 2});

// One audio-side build of the stage's DSP at a rate the process has not
// seen: the playback kernel bank is designed, both tape channels are built
// and warmed, plus the transformer and the limiter.
void BM_AudioSideBuildAtNewRate(benchmark::State& state) {
    double rate = 47000.0;
    for (auto _ : state) {
        rate += 1.0;
        auto p = brennet::processor::Processor::create(rate);
        TransformerStage stage(rate);
        TruePeakLimiter lim(rate);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(lim);
    }
    state.SetLabel("seconds per build");
}
BENCHMARK(BM_AudioSideBuildAtNewRate)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
