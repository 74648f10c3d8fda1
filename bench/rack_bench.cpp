// The rack's own cost per frame: all five modules on (their stand-ins do
// next to no work), 32 live modulation routes, 48 kHz, blocks of 512 frames
// with their block set-up and end. Reported as ns per frame and as the
// real-time factor (seconds of audio per CPU second).

#include "src/rack/rack_audio.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

namespace fw = quillory::framework;
namespace rk = quillory::rack;

constexpr std::size_t kBlock = 512;
constexpr float kRate = 48000.0f;

std::vector<rk::Stereo> noise(std::size_t frames) {
    std::vector<rk::Stereo> out(frames);
    std::uint32_t x = 12345;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>(x) / 4294967296.0f - 0.5f;
    };
    for (auto& f : out) f = {next(), next()};
    return out;
}

void run(benchmark::State& state, bool modules_on, std::size_t routes) {
    const auto rack = rk::Rack::create(false);
    for (std::size_t m = 0; m < rk::kModuleCount; ++m) rack->load(m).set_plain_value(modules_on);
    // Each route runs from one module's output source to a target of the
    // next module, so every module both sends and receives.
    for (std::size_t n = 0; n < routes; ++n) {
        rk::Link& l = rack->connections->link(n);
        l.enabled.set_plain_value(true);
        l.source_module.set_plain_value(static_cast<std::int32_t>(n % 5));
        l.source.set_plain_value(35);
        l.target_module.set_plain_value(static_cast<std::int32_t>((n + 1) % 5));
        l.target.set_plain_value(static_cast<std::int32_t>(n + 1));
        l.depth.set_plain_value(0.1f);
    }
    fw::BufferConfig config;
    config.sample_rate = kRate;
    config.max_buffer_size = kBlock;
    auto audio = rk::RackAudio::create(*rack, config);
    const auto input = noise(kBlock);
    std::size_t frames = 0;
    for (auto _ : state) {
        audio->begin_block(*rack, 120.0f);
        for (const auto& f : input) benchmark::DoNotOptimize(audio->frame(f.left, f.right, false));
        benchmark::DoNotOptimize(audio->end_block());
        frames += kBlock;
    }
    if (audio->route_count() != routes && modules_on) state.SkipWithError("routes not live");
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_RackAllModules32Routes(benchmark::State& s) {
    run(s, true, 32);
}
void BM_RackAllModulesNoRoutes(benchmark::State& s) {
    run(s, true, 0);
}
void BM_RackEmpty(benchmark::State& s) {
    run(s, false, 0);
}

} // namespace

BENCHMARK(BM_RackAllModules32Routes);
BENCHMARK(BM_RackAllModulesNoRoutes);
BENCHMARK(BM_RackEmpty);
