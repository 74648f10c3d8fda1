/*
 * Lets the factory build engines knowing only the HostedEngine interface, which keeps the concrete
 * engine headers out of it. The returned unique_ptr deletes through that base, so its destructor
 * has to be virtual.
 */
#pragma once
// One maker per hosted engine. Each engine's own source file defines its
// maker; an engine whose sound is still to come returns a RecordingEngine.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"

#include <memory>

namespace sarnet::dsp {

// A new engine needs a declaration here and a case in create_engine; without the case its id
// yields null at run time.
std::unique_ptr<HostedEngine> make_kick_foundry(double sample_rate);
std::unique_ptr<HostedEngine> make_chain(double sample_rate);
std::unique_ptr<HostedEngine> make_airtrace(double sample_rate);
std::unique_ptr<HostedEngine> make_egress(double sample_rate);
std::unique_ptr<HostedEngine> make_snowflake(double sample_rate);
std::unique_ptr<HostedEngine> make_thermoacoustic_tube(double sample_rate);
std::unique_ptr<HostedEngine> make_excitable_ring(double sample_rate);
std::unique_ptr<HostedEngine> make_soliton_racetrack(double sample_rate);
std::unique_ptr<HostedEngine> make_omni_synth(double sample_rate);
std::unique_ptr<HostedEngine> make_material_piano(double sample_rate);
// ember::Instrument also takes a seed and 20 parameter values, which this signature doesn't carry,
// so a maker building one must supply them.
std::unique_ptr<HostedEngine> make_ember(double sample_rate);
std::unique_ptr<HostedEngine> make_learning_oscillator(double sample_rate);
std::unique_ptr<HostedEngine> make_contact(double sample_rate);
std::unique_ptr<HostedEngine> make_state_garden(double sample_rate);
std::unique_ptr<HostedEngine> make_prism_attention(double sample_rate);
std::unique_ptr<HostedEngine> make_color_loom(double sample_rate);
std::unique_ptr<HostedEngine> make_percolation_oscillator(double sample_rate);
std::unique_ptr<HostedEngine> make_ubiquitin(double sample_rate);

} // namespace sarnet::dsp
