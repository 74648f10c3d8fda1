#pragma once
// Signals that a graph cable can take from a node, in jack order.

#include <cstdint>

namespace sarnet::dsp {

enum class Signal : std::uint8_t {
    Mix,
    Left,
    Right,
    Envelope,
    Displacement,
    Strain,
    Heat,
    State,
    Attention,
};

} // namespace sarnet::dsp
