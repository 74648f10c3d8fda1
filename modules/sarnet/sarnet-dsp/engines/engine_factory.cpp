/*
 * Picks the hosted engine object for an engine id. MemoryMaterial yields null because the rack
 * runs it inline, so callers must be ready for an empty pointer; the other ids share one
 * RecordingEngine path.
 */
#include "modules/sarnet/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet/sarnet-dsp/engines/recording_engine.hpp"

namespace sarnet::dsp {

std::unique_ptr<HostedEngine> create_engine(Engine engine, double sample_rate) {
    switch (engine.id()) {
    case Engine::MemoryMaterial:
        return nullptr;  // inline in the rack
    // Engines whose sound is still to come record their calls instead.
    case Engine::KickFoundry:
    case Engine::Chain:
    case Engine::Airtrace:
    case Engine::Egress:
    case Engine::Snowflake:
    case Engine::ThermoacousticTube:
    case Engine::ExcitableRing:
    case Engine::SolitonRacetrack:
    case Engine::OmniSynth:
    case Engine::MaterialPiano:
    case Engine::Ember:
    case Engine::LearningOscillator:
    case Engine::Contact:
    case Engine::StateGarden:
    case Engine::PrismAttention:
    case Engine::ColorLoom:
    case Engine::PercolationOscillator:
    case Engine::Ubiquitin:
        break;
    }
    // The switch has no default, so an id without a case would also end up here.
    return std::make_unique<RecordingEngine>(engine, sample_rate);
}

} // namespace sarnet::dsp
