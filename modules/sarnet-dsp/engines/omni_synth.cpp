/*
 * Makes the Omni instrument at the given sample rate, owned by the caller.
 */
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/omni/instrument.hpp"

namespace sarnet::dsp {

std::unique_ptr<HostedEngine> make_omni_synth(double sample_rate) {
    return std::make_unique<omni::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
