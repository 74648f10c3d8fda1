// The Sarnet Zephyl slot on the audio thread: one frame with 0, 1 and 3
// oscillators on, sixteen live routes, both filters and an LFO on a cutoff;
// and begin_block with and without a changed parameter. The workers render
// on their own threads; in real time the slot never waits for them.
#include "src/sarnet/zephyl_runtime.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace sarnet::zephyl;

std::unique_ptr<EmbeddedSarnetZephyl> loaded_slot(std::shared_ptr<ZephylControls>& controls,
                                                  std::size_t oscillators) {
    controls = std::make_shared<ZephylControls>();
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        controls->oscillators[o].osc_enabled.set_plain_value(o < oscillators);
        controls->oscillators[o].osc_route.set_plain_value(static_cast<std::int32_t>(o % 3));
    }
    for (FilterControls& f : controls->filters) f.filter_enabled.set_plain_value(true);
    for (std::size_t n = 0; n < kModRouteCount; ++n) {
        ModRoute& r = controls->modulation[n];
        r.mod_source.set_plain_value(static_cast<std::int32_t>(1 + n % 8));
        // Route 0 takes LFO 1 to filter A's cutoff; the others spread over the list.
        r.mod_target.set_plain_value(n == 0 ? 7 : static_cast<std::int32_t>(1 + n % 23));
        r.mod_amount.set_plain_value(0.3f);
    }
    controls->modulation[0].mod_source.set_plain_value(5);
    std::array<std::shared_ptr<DisplayState>, kOscillatorCount> displays{
        std::make_shared<DisplayState>(), std::make_shared<DisplayState>(),
        std::make_shared<DisplayState>()};
    auto slot = EmbeddedSarnetZephyl::create(controls, displays, false, 512, 48'000.0f);
    slot->begin_block(120.0f);
    quillory::framework::TimedEvent on;
    on.note = 60;
    on.value = 0.8f;
    slot->event(on);
    return slot;
}

void BM_Frame(benchmark::State& state) {
    std::shared_ptr<ZephylControls> controls;
    auto slot = loaded_slot(controls, static_cast<std::size_t>(state.range(0)));
    const rack_modulation::Offsets offsets;
    for (auto _ : state) {
        benchmark::DoNotOptimize(slot->frame_with_modulation(offsets));
    }
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(3);

void BM_BeginBlock(benchmark::State& state) {
    std::shared_ptr<ZephylControls> controls;
    auto slot = loaded_slot(controls, 3);
    const bool changed = state.range(0) != 0;
    float level = 0.5f;
    for (auto _ : state) {
        if (changed) {
            level = level == 0.5f ? 0.6f : 0.5f;
            controls->instances[0]->level.set_plain_value(level);
        }
        slot->begin_block(120.0f);
        // Keep the workers' queues from filling with configurations.
        for (std::size_t f = 0; f < 64; ++f) {
            benchmark::DoNotOptimize(slot->frame_with_modulation(rack_modulation::Offsets{}));
        }
    }
}
BENCHMARK(BM_BeginBlock)->Arg(0)->Arg(1);

} // namespace

namespace {

// CPU seconds of this process's threads named `name`, from /proc.
double thread_cpu_seconds(const std::string& name) {
    double total = 0.0;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.') continue;
            const std::string base = std::string("/proc/self/task/") + d->d_name;
            std::ifstream comm(base + "/comm");
            std::string comm_name;
            std::getline(comm, comm_name);
            if (comm_name != name) continue;
            std::ifstream stat(base + "/stat");
            std::string line;
            std::getline(stat, line);
            // Fields after the parenthesised name: utime and stime are 14 and 15.
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            std::string field;
            double utime = 0.0, stime = 0.0;
            for (int k = 3; k <= 15 && rest >> field; ++k) {
                if (k == 14) utime = std::stod(field);
                if (k == 15) stime = std::stod(field);
            }
            total += (utime + stime) / static_cast<double>(ticks);
        }
        closedir(dir);
    }
    return total;
}

// All three oscillators on with the default engines, 16 voices and 16 notes
// held.
std::unique_ptr<EmbeddedSarnetZephyl> full_load(bool offline, std::uint32_t max_block) {
    auto controls = std::make_shared<ZephylControls>();
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        controls->oscillators[o].osc_enabled.set_plain_value(true);
        controls->instances[o]->voices.set_plain_value(16);
    }
    std::array<std::shared_ptr<DisplayState>, kOscillatorCount> displays{
        std::make_shared<DisplayState>(), std::make_shared<DisplayState>(),
        std::make_shared<DisplayState>()};
    auto slot = EmbeddedSarnetZephyl::create(controls, displays, offline, max_block, 48'000.0f);
    slot->begin_block(120.0f);
    for (std::uint8_t n = 0; n < 16; ++n) {
        quillory::framework::TimedEvent on;
        on.note = static_cast<std::uint8_t>(48 + n);
        on.value = 0.8f;
        slot->event(on);
    }
    return slot;
}

double own_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// All three oscillators on with the default engines, 16 voices and 16
// notes held, offline at 48 kHz: the share of one core that the audio
// thread and the three workers each take per second of audio.
void BM_FullLoadShares(benchmark::State& state) {
    auto slot = full_load(true, 512);
    constexpr std::size_t kSeconds = 5;
    const double workers_before = thread_cpu_seconds("Sarnet engines");
    const double audio_before = own_cpu_seconds();
    for (auto _ : state) {
        for (std::size_t f = 0; f < kSeconds * 48'000; ++f) {
            if (f % 512 == 0) slot->begin_block(120.0f);
            benchmark::DoNotOptimize(slot->frame_with_modulation(rack_modulation::Offsets{}));
        }
    }
    const double audio_seconds = static_cast<double>(kSeconds) * state.iterations();
    state.counters["audio_share"] = (own_cpu_seconds() - audio_before) / audio_seconds;
    state.counters["workers_share"] =
        (thread_cpu_seconds("Sarnet engines") - workers_before) / audio_seconds;
}
BENCHMARK(BM_FullLoadShares)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The same load in real time: 64-sample blocks paced to the clock for 60 s;
// reports the frames the workers did not deliver in time.
void BM_RealtimeDropouts(benchmark::State& state) {
    auto slot = full_load(false, 64);
    const auto seconds = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t block = 0; block < seconds * 750; ++block) {
            slot->begin_block(120.0f);
            for (std::size_t f = 0; f < 64; ++f) {
                benchmark::DoNotOptimize(slot->frame_with_modulation(rack_modulation::Offsets{}));
            }
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds((block + 1) * 4'000 / 3));
        }
    }
    std::uint64_t dropouts = 0;
    for (std::size_t o = 0; o < kOscillatorCount; ++o) dropouts += slot->instance(o).dropouts();
    state.counters["dropouts"] = static_cast<double>(dropouts);
}
BENCHMARK(BM_RealtimeDropouts)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
