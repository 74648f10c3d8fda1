#pragma once
// CIE L*a*b* conversion of 24-bit colours and the four LAB variants
// (opposite hue, complement, and two hue shifts) used by the LAB stage.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <cstdint>

namespace quorl::lab_color {

struct Lab {
    double l = 0.0, a = 0.0, b = 0.0;
};
struct Xyz {
    double x = 0.0, y = 0.0, z = 0.0;
};

inline constexpr std::uint8_t kVariantCount = 4;

// sRGB transfer functions.
double linearize(std::uint8_t byte) noexcept;
double encode(double linear) noexcept;

// 24-bit colour to (L*, a*, b*), D65 white.
Lab rgb_to_lab(std::uint32_t code) noexcept;
// Back to XYZ through the cube alone (no linear segment).
Xyz lab_to_xyz(const Lab& lab) noexcept;
// XYZ to a 24-bit colour; channels truncate, negatives give 0.
std::uint32_t rgb_from_xyz(const Xyz& xyz) noexcept;

// Variant v (0..3) of a colour whose L*a*b* is already known:
// 0 opposite hue, 1 the complement through the Lab curve, 2 a* - 20 and
// b* + 20, 3 a* + 20 and b* - 20. Variants above 3 count as 3.
RgbBytes variant(std::uint32_t code, const Lab& lab, std::uint8_t v) noexcept;
RgbBytes variant(std::uint32_t code, std::uint8_t v) noexcept;

} // namespace quorl::lab_color
