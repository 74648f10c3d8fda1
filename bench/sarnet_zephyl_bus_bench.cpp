// Costs on the Sarnet worker's road: one command through the worker bus (the
// audio thread pushes several per block), one audio frame through its ring,
// and one changed configuration applied to the engine host, per engine.

#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "src/sarnet/board_audio.hpp"
#include "src/sarnet/bus.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <optional>

namespace {

using namespace sarnet::zephyl;
using sarnet::dsp::Engine;

constexpr double rate = 48000.0;

void CommandPushPop(benchmark::State& state) {
    Bus bus(1024);
    WorkerConfig config;
    config.engine = 2;
    WorkerCommand in{command::Configure{config, 0}};
    WorkerCommand out;
    std::uint64_t t = 0;
    for (auto _ : state) {
        std::get<command::Configure>(in.payload).time = ++t;
        benchmark::DoNotOptimize(bus.commands.try_push(in));
        benchmark::DoNotOptimize(bus.commands.try_pop(out));
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(sizeof(WorkerCommand));
}
BENCHMARK(CommandPushPop);

// Half a queue's worth pushed, then popped, as a block's worth of notes.
void CommandBurst(benchmark::State& state) {
    Bus bus(1024);
    WorkerCommand note{command::ToEngine{2, sarnet::dsp::EngineAction::note_on(60, 0.7), 0}};
    WorkerCommand out;
    constexpr int burst = 128;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) benchmark::DoNotOptimize(bus.commands.try_push(note));
        for (int i = 0; i < burst; ++i) benchmark::DoNotOptimize(bus.commands.try_pop(out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(CommandBurst);

void AudioFramePushPop(benchmark::State& state) {
    Bus bus(1024);
    AudioFrame out;
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bus.audio.try_push({i++, 0.25f, -0.25f}));
        benchmark::DoNotOptimize(bus.audio.try_pop(out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(AudioFramePushPop);

// Two configurations of one engine that differ in their first value (for
// Memory Material: its rate), or in every value, applied in turn.
std::array<WorkerConfig, 2> changing_pair(Engine engine, bool every_value) {
    std::array<WorkerConfig, 2> pair;
    for (std::size_t k = 0; k < 2; ++k) {
        WorkerConfig& c = pair[k];
        c.engine = engine.index();
        c.patch = sarnet::dsp::Patch::for_engine(engine);
        c.running = true;
        const double position = k == 0 ? 0.4 : 0.6;
        EngineValues v = c.engine_values();
        for (std::size_t i = 0; i < (every_value ? v.count : 1); ++i) {
            // Memory Material's first value is its sustain switch; its rate follows.
            const std::size_t row = engine == Engine::MemoryMaterial && !every_value ? 1 : i;
            v.values[row] = sarnet::dsp::graph::denormalize(engine.index(), row, position);
        }
        c.set_engine_values(v);
    }
    return pair;
}

void configure_in_turn(benchmark::State& state, bool every_value) {
    const Engine engine = *Engine::from_index(static_cast<std::uint64_t>(state.range(0)));
    state.SetLabel(std::string(engine.name()));
    sarnet::dsp::Rack rack(rate);
    BoardAudio board;
    std::optional<WorkerConfig> applied;
    const std::array<WorkerConfig, 2> pair = changing_pair(engine, every_value);
    configure(rack, board, applied, pair[1]);
    std::size_t k = 0;
    for (auto _ : state) {
        configure(rack, board, applied, pair[k]);
        k ^= 1;
        benchmark::ClobberMemory();
    }
}

void ConfigureChanged(benchmark::State& state) {
    configure_in_turn(state, false);
}
BENCHMARK(ConfigureChanged)->DenseRange(0, Engine::count - 1)->Unit(benchmark::kMicrosecond);

void ConfigureChangedEveryValue(benchmark::State& state) {
    configure_in_turn(state, true);
}
BENCHMARK(ConfigureChangedEveryValue)
    ->DenseRange(0, Engine::count - 1)
    ->Unit(benchmark::kMicrosecond);

} // namespace
