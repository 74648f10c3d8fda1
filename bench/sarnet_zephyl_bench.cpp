// Cost of reading an engine's host parameters into its patch, as the Sarnet
// slot does for each of its three oscillators in every block on the audio
// thread. Kick Foundry has 23 parameters.

#include "src/sarnet/engine_controls.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace sarnet::zephyl;
using sarnet::dsp::Engine;

void KickFoundryPatch(benchmark::State& state) {
    EngineControls controls;
    const Seed seed{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        sarnet::dsp::Patch p = controls.patch(Engine::KickFoundry, seed);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(KickFoundryPatch);

} // namespace
