// What a change of engine costs the engine worker when the voice bank holds
// sixteen voices: the bank readies a rack, and the engine in it, for every
// voice the limit allows. Each case switches a bank prepared for Memory
// Material (whose racks hold no engine) to the engine named, and reports the switch in milliseconds
// (the first in the program, which also builds the tables the engine's voices share, and the mean
// of later ones), the memory the switch takes and the allocations it makes. Also: a reset after
// sixteen notes, which makes fresh racks for the voices it drops.
//
// Budget: a switch well inside the worker's lead of 1,024 frames (21 ms at
// 48 kHz).

#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/counting_allocator.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace sarnet::dsp;

constexpr double rate = 48000.0;

Rack bank_rack(Engine e) {
    Rack rack(rate);
    rack.set_omni_realtime(true);
    rack.set_voice_limit(Rack::max_voices);
    rack.set_midi_mode(true);
    rack.configure(e, Patch::for_engine(e), true);
    return rack;
}

double in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

struct Cost {
    double ms = 0.0;
    double bytes = 0.0;
    long allocations = 0;
};

template <class Step> Cost cost_of(Step&& step) {
    Cost c;
    const double before = in_use();
    const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
    const auto start = std::chrono::steady_clock::now();
    step();
    const auto end = std::chrono::steady_clock::now();
    c.allocations = counting.allocations();
    c.bytes = in_use() - before;
    c.ms = std::chrono::duration<double, std::milli>(end - start).count();
    return c;
}

// The first of eight rounds, the mean of the later ones and the last one's
// memory and allocations. `round` sets up a rack and returns the cost of the
// step measured on it.
template <class Round> void run_rounds(benchmark::State& state, Round&& round) {
    Cost first;
    Cost last;
    double later = 0.0;
    for (auto _ : state) {
        for (int r = 0; r < 8; ++r) {
            last = round();
            if (r == 0) {
                first = last;
            } else {
                later += last.ms;
            }
        }
    }
    state.counters["first_ms"] = first.ms;
    state.counters["later_ms"] = later / 7.0;
    state.counters["MB"] = last.bytes / 1e6;
    state.counters["allocations"] = static_cast<double>(last.allocations);
}

void Switch(benchmark::State& state, Engine e) {
    run_rounds(state, [&] {
        Rack rack = bank_rack(Engine::MemoryMaterial);
        return cost_of([&] { rack.configure(e, Patch::for_engine(e), true); });
    });
}

void Reset(benchmark::State& state, Engine e) {
    run_rounds(state, [&] {
        Rack rack = bank_rack(e);
        std::vector<Frame> out(64);
        for (std::uint8_t k = 0; k < Rack::max_voices; ++k) {
            rack.action(EngineAction::note_on(static_cast<std::uint8_t>(40 + 3 * k), 0.9));
            rack.render(out);
        }
        return cost_of([&] { rack.action(EngineAction::simple(op::reset)); });
    });
}

const bool registered = [] {
    for (const Engine e : {Engine(Engine::Airtrace), Engine(Engine::KickFoundry),
                           Engine(Engine::Snowflake), Engine(Engine::MemoryMaterial)}) {
        const std::string name(e.name());
        if (e != Engine::MemoryMaterial) {
            benchmark::RegisterBenchmark(("Switch/" + name).c_str(), Switch, e)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("Reset/" + name).c_str(), Reset, e)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
