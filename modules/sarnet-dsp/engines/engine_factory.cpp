/*
 * Turns an engine id into a running engine by calling the matching maker, so callers can hold any
 * hosted engine without naming its concrete type. The sample rate goes to the maker unchanged, and
 * ownership of the new engine passes to the caller.
 */
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

namespace sarnet::dsp {

// The result may be null, so test it before use. Each call that reaches a maker asks for a new
// engine; nothing is cached here.
std::unique_ptr<HostedEngine> create_engine(Engine engine, double sample_rate) {
    switch (engine.id()) {
    case Engine::MemoryMaterial:
        return nullptr; // inline in the rack
    case Engine::KickFoundry:
        return make_kick_foundry(sample_rate);
    case Engine::Chain:
        return make_chain(sample_rate);
    case Engine::Airtrace:
        return make_airtrace(sample_rate);
    case Engine::Egress:
        return make_egress(sample_rate);
    case Engine::Snowflake:
        return make_snowflake(sample_rate);
    case Engine::ThermoacousticTube:
        return make_thermoacoustic_tube(sample_rate);
    case Engine::ExcitableRing:
        return make_excitable_ring(sample_rate);
    case Engine::SolitonRacetrack:
        return make_soliton_racetrack(sample_rate);
    case Engine::OmniSynth:
        return make_omni_synth(sample_rate);
    case Engine::MaterialPiano:
        return make_material_piano(sample_rate);
    case Engine::Ember:
        return make_ember(sample_rate);
    case Engine::LearningOscillator:
        return make_learning_oscillator(sample_rate);
    case Engine::Contact:
        return make_contact(sample_rate);
    case Engine::StateGarden:
        return make_state_garden(sample_rate);
    case Engine::PrismAttention:
        return make_prism_attention(sample_rate);
    case Engine::ColorLoom:
        return make_color_loom(sample_rate);
    case Engine::PercolationOscillator:
        return make_percolation_oscillator(sample_rate);
    case Engine::Ubiquitin:
        return make_ubiquitin(sample_rate);
    }
    // An id with no case ends up here, giving the same null as MemoryMaterial, so the pointer
    // alone can't tell the two apart.
    return nullptr;
}

} // namespace sarnet::dsp
