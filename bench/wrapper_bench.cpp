// The framework's own cost per host block: a 512-sample block at 48 kHz with
// 16 parameter points through the wrapper's process call, around the
// stand-in rack, against the same rack driven directly. The difference is
// the framework's overhead; "realtime_percent" is a block's time in per cent of
// its real-time duration (10.67 ms).
#include <benchmark/benchmark.h>

#include <random>

#include "framework/platform/main_thread.hpp"
#include "tests/in_process.hpp"
#include "tests/process_call.hpp"

namespace {

using namespace quillory;
using namespace quillory::framework;

constexpr int kBlock = 512;
constexpr double kBlockSeconds = kBlock / 48000.0;

void BM_WrapperBlock16Points(benchmark::State& s) {
    platform::reset_main_thread_for_testing();
    testing_support::Linked fx(false);
    fx.instance.start({48000.0, kBlock, vst3::kRealtime});
    testing_support::ProcessCall call(kBlock, 2, 2, 0.0f);
    std::mt19937 rng(1);
    for (auto& channel : call.in) {
        for (float& x : channel) x = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
    }
    // 16 points over four parameters that leave the latency alone.
    for (const char* id : {"out_gain", "voices", "tape_mode", "conn3_depth"}) {
        std::vector<std::pair<vst3::int32, double>> points;
        for (int k = 0; k < 4; ++k) points.emplace_back(k * 128 + 17, 0.2 + 0.1 * k);
        call.changes->add(param_hash(id), points);
    }
    vst3::IAudioProcessor* processor = fx.instance.processor();
    for (auto _ : s) {
        processor->process(&call.data);
        benchmark::DoNotOptimize(call.out[0].data());
    }
    s.counters["realtime_percent"] =
        benchmark::Counter(static_cast<double>(s.iterations()) * kBlockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WrapperBlock16Points)->Unit(benchmark::kMicrosecond);

void BM_StandinRackAlone(benchmark::State& s) {
    Rack rack(false);
    BufferConfig config{48000.0f, std::nullopt, kBlock, ProcessMode::Realtime};
    auto audio = RackAudio::create(rack, config);
    std::vector<float> l(kBlock, 0.1f), r(kBlock, -0.1f);
    for (auto _ : s) {
        // Five pieces, as 16 points at four positions cut the block.
        for (int piece = 0; piece < 5; ++piece) {
            audio->begin_block(rack, 120.0f);
            const int from = piece == 0 ? 0 : (piece - 1) * 128 + 17;
            const int to = piece == 4 ? kBlock : piece * 128 + 17;
            for (int j = from; j < to; ++j) {
                auto [a, b] = audio->frame(l[j], r[j], false);
                l[j] = a * 0.5f;
                r[j] = b * 0.5f;
            }
            benchmark::DoNotOptimize(audio->end_block());
        }
    }
    s.counters["realtime_percent"] =
        benchmark::Counter(static_cast<double>(s.iterations()) * kBlockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StandinRackAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
