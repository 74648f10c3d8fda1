// The Sarnet engine instances as the slot drives them, worker thread and all.
//
// - WorkerThroughput: one offline instance per engine at 48 kHz, played as
//   fast as its worker renders (the audio side waits for each frame), with
//   one note or eight held. The counter `rt` is seconds of audio per second
//   of wall time; at least 4 is the target.
// - PacedInstances: three real-time instances fed blocks on a thread paced
//   to the clock, sixteen notes held; `dropouts` must stay 0.
// - IdleWorkers: three instances that consume nothing; `core_percent` is the
//   CPU time of the whole process over wall time, in percent of one core.

#include "src/sarnet/embedded_sarnet.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace sarnet::zephyl;
using quillory::framework::TimedEvent;
using sarnet::dsp::Engine;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 48'000.0f;

std::optional<EmbeddedSarnet> instance(std::uint64_t engine, bool offline,
                                       std::uint32_t max_block) {
    auto controls = Controls::with_engine(static_cast<std::int32_t>(engine));
    return EmbeddedSarnet::create(controls, std::make_shared<DisplayState>(), offline, max_block,
                                  kRate);
}

// Configures the instance's engine at its defaults and plays `notes` notes.
void start(EmbeddedSarnet& s, int notes, std::uint64_t voices) {
    const Controls& c = *s.sarnet.controls;
    WorkerConfig config;
    config.engine = c.current_engine().index();
    config.patch = c.engines.patch(c.current_engine(), default_seed(c.current_engine()));
    config.voices = voices;
    s.push(WorkerCommand{command::Configure{config, s.frame_count}});
    s.sarnet.last_config = config;
    for (int n = 0; n < notes; ++n) {
        TimedEvent e;
        e.kind = TimedEvent::Kind::NoteOn;
        e.note = static_cast<std::uint8_t>(48 + 3 * n);
        e.value = 0.8f;
        s.sarnet.handle_event(e, true, s.frame_count);
    }
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void WorkerThroughput(benchmark::State& state) {
    const auto engine = static_cast<std::uint64_t>(state.range(0));
    const int notes = static_cast<int>(state.range(1));
    std::optional<EmbeddedSarnet> s = instance(engine, true, 512);
    if (!s) {
        state.SkipWithError("no instance");
        return;
    }
    start(*s, notes, notes > 1 ? 8 : 0);
    // Past the latency, so that every frame taken is rendered.
    for (std::uint32_t k = 0; k < 2 * s->latency; ++k) s->frame();
    constexpr int kFrames = 24'000;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kFrames; ++k) benchmark::DoNotOptimize(s->frame());
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        seconds += dt;
    }
    state.counters["rt"] =
        static_cast<double>(state.iterations()) * kFrames / static_cast<double>(kRate) / seconds;
    state.counters["dropouts"] = static_cast<double>(s->dropouts());
    state.SetLabel(std::string(Engine(*Engine::from_index(engine)).name()));
}

void throughput_args(benchmark::internal::Benchmark* b) {
    for (std::int64_t e = 0; e < Engine::count; ++e) {
        b->Args({e, 1});
        b->Args({e, 8});
    }
}
BENCHMARK(WorkerThroughput)
    ->Apply(throughput_args)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Arguments: the block size and the seconds to run.
void PacedInstances(benchmark::State& state) {
    const auto block = static_cast<std::uint32_t>(state.range(0));
    const auto seconds = static_cast<double>(state.range(1));
    const std::uint64_t engines[] = {Engine::Ember, Engine::Contact, Engine::Chain};
    std::vector<EmbeddedSarnet> all;
    all.reserve(3);
    for (std::uint64_t e : engines) {
        std::optional<EmbeddedSarnet> s = instance(e, false, block);
        if (!s) {
            state.SkipWithError("no instance");
            return;
        }
        start(*s, 16, 16);
        all.push_back(std::move(*s));
    }
    const auto period = std::chrono::duration<double>(block / static_cast<double>(kRate));
    std::uint64_t due = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto blocks = static_cast<std::uint64_t>(seconds * kRate / block);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            for (std::uint32_t k = 0; k < block; ++k) {
                for (EmbeddedSarnet& s : all) benchmark::DoNotOptimize(s.frame());
            }
            std::this_thread::sleep_until(
                t0 + std::chrono::duration_cast<Clock::duration>(period * (b + 1)));
        }
        due += blocks * block;
    }
    std::uint64_t dropouts = 0;
    for (const EmbeddedSarnet& s : all) dropouts += s.dropouts();
    state.counters["dropouts"] = static_cast<double>(dropouts);
    state.counters["frames"] = static_cast<double>(due);
}
BENCHMARK(PacedInstances)
    ->Args({64, 20})
    ->Args({512, 20})
    ->Args({4096, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void IdleWorkers(benchmark::State& state) {
    std::vector<EmbeddedSarnet> all;
    all.reserve(3);
    for (std::uint64_t e : {Engine::Ember, Engine::Contact, Engine::Chain}) {
        std::optional<EmbeddedSarnet> s = instance(e, false, 512);
        if (!s) {
            state.SkipWithError("no instance");
            return;
        }
        all.push_back(std::move(*s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += process_cpu_seconds() - c0;
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["core_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(IdleWorkers)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
