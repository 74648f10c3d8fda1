// Real-time factor of the Caldris reverb core: seconds of stereo audio
// processed per CPU second, as the rack runs it (one `process` per frame).

#include "modules/caldris-dsp/processor.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<caldris::Frame> noise(std::size_t frames) {
    std::vector<caldris::Frame> out(frames);
    std::uint32_t x = 12345;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<double>(x) / 2147483648.0 - 1.0;
    };
    for (auto& f : out) f = {0.5 * next(), 0.5 * next()};
    return out;
}

// Which build of the hot loops runs: the default (fused multiply-adds where
// the processor has AVX2 and FMA), the wide one with the plain bits, or the
// plain one a processor without AVX2 runs.
enum class Build { Default, SameBitsWide, Plain };

void run(benchmark::State& state, double rate, bool silent, Build build = Build::Default) {
    auto processor = std::move(caldris::Processor::create(rate)).value();
    if (build != Build::Default) processor->use_wide_vectors(build == Build::SameBitsWide);
    const auto input = silent ? std::vector<caldris::Frame>(8192) : noise(8192);
    // Past the start-up ramps and into a steady tail.
    for (int i = 0; i < static_cast<int>(rate) / 2; ++i)
        processor->process(silent ? caldris::Frame{} : input[i % input.size()]);
    std::size_t frames = 0;
    for (auto _ : state) {
        for (const auto& f : input) benchmark::DoNotOptimize(processor->process(f));
        frames += input.size();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
    // CPU time of one frame, comparable across rates: every rate runs the
    // same steps per frame, only the lines' lengths follow the rate.
    state.counters["frame_s"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Silence after a sounding tail: the reverb runs until it has come to rest.
void BM_CaldrisRestAfterTail48k(benchmark::State& state) {
    const double rate = 48000.0;
    auto processor = std::move(caldris::Processor::create(rate)).value();
    const auto sound = noise(8192);
    for (int i = 0; i < static_cast<int>(rate) / 2; ++i)
        processor->process(sound[i % sound.size()]);
    int waited = 0;
    while (!processor->silent() && waited < 120 * static_cast<int>(rate)) {
        processor->process(caldris::Frame{});
        ++waited;
    }
    state.counters["rested_after_s"] = waited / rate;
    const std::vector<caldris::Frame> input(8192);
    std::size_t frames = 0;
    for (auto _ : state) {
        for (const auto& f : input) benchmark::DoNotOptimize(processor->process(f));
        frames += input.size();
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}

void BM_CaldrisNoise48k(benchmark::State& s) {
    run(s, 48000.0, false);
}
void BM_CaldrisNoise48kSameBitsWide(benchmark::State& s) {
    run(s, 48000.0, false, Build::SameBitsWide);
}
void BM_CaldrisNoise48kPlainVectors(benchmark::State& s) {
    run(s, 48000.0, false, Build::Plain);
}
void BM_CaldrisSilence48k(benchmark::State& s) {
    run(s, 48000.0, true);
}
// At 8 kHz all of the reverb's lines fit in a core's second-level cache;
// against the 48 kHz run it shows what streaming them from the shared cache
// costs per frame.
void BM_CaldrisNoise8k(benchmark::State& s) {
    run(s, 8000.0, false);
}
void BM_CaldrisNoise44k(benchmark::State& s) {
    run(s, 44100.0, false);
}
void BM_CaldrisNoise96k(benchmark::State& s) {
    run(s, 96000.0, false);
}
void BM_CaldrisNoise192k(benchmark::State& s) {
    run(s, 192000.0, false);
}

} // namespace

BENCHMARK(BM_CaldrisNoise48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisNoise48kSameBitsWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisNoise48kPlainVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisSilence48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisRestAfterTail48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisNoise8k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisNoise44k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisNoise96k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaldrisNoise192k)->Unit(benchmark::kMillisecond);
