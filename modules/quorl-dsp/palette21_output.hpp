#pragma once
// "21 COLORS": snaps a colour to the nearest of 21 palette colours.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <array>
#include <cstdint>

namespace quorl::palette21_output {

inline constexpr std::array<RgbBytes, 21> kPalette = {{
    {255, 0, 0},     {255, 0, 128}, {255, 128, 128}, {255, 128, 0}, {0, 255, 128},
    {128, 255, 128}, {0, 255, 0},   {0, 255, 255},   {128, 0, 255}, {255, 128, 255},
    {0, 0, 255},     {0, 128, 255}, {128, 128, 255}, {255, 0, 255}, {128, 255, 0},
    {128, 255, 255}, {255, 255, 0}, {255, 255, 128}, {0, 0, 0},     {255, 255, 255},
    {128, 128, 128},
}};

// The index of the palette colour nearest (squared byte distance) to the
// given bytes; on a tie the earlier one.
std::size_t nearest_index(const RgbBytes& c) noexcept;
// Its 24-bit code.
std::uint32_t nearest(const RgbBytes& c) noexcept;

} // namespace quorl::palette21_output
