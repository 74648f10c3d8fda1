#pragma once
// The DYN transform: six colour bytes become twelve base-16 digits, stretched
// so that the largest digit is 255, read as four colours T0..T3.

#include <array>
#include <cstdint>

namespace quorl::dyn_color {

using Bytes6 = std::array<std::uint8_t, 6>;   // R1 G1 B1 R2 G2 B2
using Bytes12 = std::array<std::uint8_t, 12>; // T0, T1, T2, T3 as three bytes each

// T0 = (R1hi, R1lo, G1hi), T1 = (G1lo, B1hi, B1lo),
// T2 = (R2hi, R2lo, G2hi), T3 = (G2lo, B2hi, B2lo).
Bytes12 transform(const Bytes6& bytes) noexcept;

} // namespace quorl::dyn_color
