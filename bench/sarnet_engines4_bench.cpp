// Cost of Material Piano, EMBER and CONTACT as the engine worker drives
// them: per second of 48 kHz audio (reported as a real-time factor, seconds
// of audio per second of CPU) with one voice and with each engine's full
// polyphony.

#include "modules/sarnet-dsp/engines/contact.hpp"
#include "modules/sarnet-dsp/engines/ember.hpp"
#include "modules/sarnet-dsp/engines/material_piano.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"

#include "testing/sarnet_bench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace sarnet::dsp;
using namespace sarnet::dsp::bench;

// Material Piano with `range(0)` held keys, the pedal down so that the 48
// sympathetic strings ring and exchange at the fast rate.
void MaterialPianoKeys(benchmark::State& state) {
    Rack rack(rate);
    rack.configure(Engine::MaterialPiano, Patch::for_engine(Engine::MaterialPiano), true);
    rack.action(EngineAction::simple(op::pedal, 1));
    for (std::int64_t k = 0; k < state.range(0); ++k) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(36 + 5 * k), 0.8));
    }
    play(state, rack, [] {});
}
BENCHMARK(MaterialPianoKeys)->Arg(1)->Arg(static_cast<std::int64_t>(piano::max_voices));

// EMBER is one fire: Evolution 0.4 runs one fire substep per control step,
// Evolution 1 four.
void EmberFire(benchmark::State& state) {
    Rack rack(rate);
    Patch p = Patch::for_engine(Engine::Ember);
    p.values[ember::value::evolution] = state.range(0) == 0 ? 0.4 : 1.0;
    rack.configure(Engine::Ember, p, true);
    rack.action(EngineAction::note_on(48, 1.0));
    play(state, rack, [] {});
}
BENCHMARK(EmberFire)->Arg(0)->Arg(1);

// CONTACT with `range(0)` voices: up to six held, the rest releasing over
// the longest release; released voices are started again between blocks.
void ContactVoices(benchmark::State& state) {
    const auto voices = static_cast<std::size_t>(state.range(0));
    Rack rack(rate);
    Patch p = Patch::for_engine(Engine::Contact);
    p.values[contact::value::release] = 1.0;
    rack.configure(Engine::Contact, p, true);
    const auto& engine =
        dynamic_cast<const contact::Instrument&>(*rack.engine_instance(Engine::Contact));
    for (std::size_t k = 0; k < std::min(voices, contact::max_held); ++k) {
        rack.action(EngineAction::note_on(static_cast<std::uint8_t>(48 + 3 * k), 1.0));
    }
    std::uint8_t next = 80;
    play(state, rack, [&] {
        while (engine.voices.size() < voices) {
            rack.action(EngineAction::note_on(next, 1.0));
            rack.action(EngineAction::note_off(next));
            next = static_cast<std::uint8_t>(next == 90 ? 80 : next + 1);
        }
    });
}
BENCHMARK(ContactVoices)->Arg(1)->Arg(static_cast<std::int64_t>(contact::max_voices));

} // namespace
