/*
 * Makes the hosted tube engine: a `Field` of kind `Tube` at the given rate.
 */
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/field/field.hpp"

namespace sarnet::dsp {

std::unique_ptr<HostedEngine> make_thermoacoustic_tube(double sample_rate) {
    return std::make_unique<field::Field>(field::Kind::Tube, sample_rate);
}

} // namespace sarnet::dsp
