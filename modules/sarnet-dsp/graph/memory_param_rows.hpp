#pragma once
// Parameter rows of engine 0, Memory Material. Row k is value k of the
// engine's patch and its parameter list.

#include "modules/sarnet-dsp/engines/param_rows.hpp"

#include <array>
#include <string_view>

namespace sarnet::dsp {

namespace spec_choices {
inline constexpr std::array<std::string_view, 2> off_on{"Off", "On"};
} // namespace spec_choices

inline constexpr std::array<ParamSpec, 8> MEMORY{{
    {"sustain", "Sustain", spec_choices::off_on, 1.0, 0.0, 1.0, false},
    {"rate", "Rate", {}, 180.0, 20.0, 1200.0, true},
    {"drive", "Drive", {}, 0.46, 0.0, 1.0, false},
    {"yield", "Yield", {}, 0.42, 0.0, 1.0, false},
    {"coupling", "Coupling", {}, 0.58, 0.0, 1.0, false},
    {"recovery", "Recovery", {}, 0.0, 0.0, 1.0, false},
    {"loss", "Loss", {}, 0.018, 0.004, 0.12, true},
    {"level", "Level", {}, 0.18, 0.0, 0.4, false},
}};

} // namespace sarnet::dsp
