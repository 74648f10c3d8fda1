/*
 * Converts 24-bit colours to L*a*b* and back, and builds four variants from the result.
 * `rgb_to_lab` goes through `linearize` and a white-scaled XYZ; the way back ends in
 * `rgb_from_xyz`, where each channel is encoded and cut to a byte. The functions keep no state, so
 * a caller may hold on to a Lab and pass it to `variant` again.
 */
#include "modules/quorl-dsp/lab_color.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace quorl::lab_color {
namespace {

// Y needs no constant because its white value is 1.
constexpr double kWhiteX = 0.95047;
constexpr double kWhiteZ = 1.08883;

double forward(double t) noexcept {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

// Truncates instead of rounding: linear 0.5 encodes to about 0.7354, times 255 is 187.5, and the
// byte is 187.
std::uint8_t to_byte(double linear) noexcept {
    if (!(linear > 0.0)) return 0; // negatives and not-a-number
    if (linear > 1.0000000000001) return 255;
    const int v = quillory::numeric::saturating_cast<int>(std::floor(255.0 * encode(linear)));
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Each row is divided by its own sum of weights, so white comes out as about (1, 1, 1) and greys
// get a* and b* near 0.
Xyz linear_xyz(std::uint32_t code) noexcept {
    const RgbBytes c = unpack_code(code);
    const double r = linearize(c[0]), g = linearize(c[1]), b = linearize(c[2]);
    return {(0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX,
            0.2126729 * r + 0.7151522 * g + 0.072175 * b,
            (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / kWhiteZ};
}

} // namespace

// Bytes 0 to 10 take the straight part: 10 / 255 is 0.0392, while 11 / 255 is 0.0431 and goes
// through the power.
double linearize(std::uint8_t byte) noexcept {
    const double v = byte / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Sets no limits: inputs above 1 give results above 1, which `lab_clip::convert` uses to detect an
// overshoot.
double encode(double l) noexcept {
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

Lab rgb_to_lab(std::uint32_t code) noexcept {
    const Xyz n = linear_xyz(code); // already divided by the white point
    const double fx = forward(n.x), fy = forward(n.y), fz = forward(n.z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Dark colours don't come back unchanged: for L* 0, fy is 16 / 116 and its cube about 0.0026, so
// black returns as the byte 8 in each channel.
Xyz lab_to_xyz(const Lab& lab) noexcept {
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = fy + lab.a / 500.0;
    const double fz = fy - lab.b / 200.0;
    return {kWhiteX * fx * fx * fx, fy * fy * fy, kWhiteZ * fz * fz * fz};
}

std::uint32_t rgb_from_xyz(const Xyz& v) noexcept {
    const double r = 3.2404542 * v.x - 1.5371385 * v.y - 0.4985314 * v.z;
    const double g = -0.969266 * v.x + 1.8760108 * v.y + 0.041556 * v.z;
    const double b = 0.0556434 * v.x - 0.2040259 * v.y + 1.0572252 * v.z;
    return pack_code(to_byte(r), to_byte(g), to_byte(b));
}

RgbBytes variant(std::uint32_t code, const Lab& lab, std::uint8_t v) noexcept {
    switch (v) {
    case 0:
        return unpack_code(rgb_from_xyz(lab_to_xyz({lab.l, -lab.a, -lab.b})));
    // Works from `code` alone and ignores `lab`, so a caller may pass one it hasn't filled. The
    // mask keeps the upper eight bits out of the flip: 0x102030 becomes 0xEFDFCF.
    case 1: {
        const Xyz n = linear_xyz((code & kMaxCode) ^ 0xFFFFFFu);
        const double fx = forward(n.x), fy = forward(n.y), fz = forward(n.z);
        return unpack_code(
            rgb_from_xyz({kWhiteX * fx * fx * fx, fy * fy * fy, kWhiteZ * fz * fz * fz}));
    }
    case 2:
        return unpack_code(rgb_from_xyz(lab_to_xyz({lab.l, lab.a - 20.0, lab.b + 20.0})));
    default:
        return unpack_code(rgb_from_xyz(lab_to_xyz({lab.l, lab.a + 20.0, lab.b - 20.0})));
    }
}

RgbBytes variant(std::uint32_t code, std::uint8_t v) noexcept {
    return variant(code, rgb_to_lab(code), v);
}

} // namespace quorl::lab_color
