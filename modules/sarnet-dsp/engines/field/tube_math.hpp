#pragma once
// The tube step's exponential and fourth root on fused multiply-add, with the
// C library's bits: each works the result out to well beyond a double's
// precision, rounds it, and hands the few arguments whose result lies too
// near the middle between two doubles (where the library may round either
// way within its error bound) to the library itself.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define QUILLORY_TUBE_FUSED_MATH 1
#else
#define QUILLORY_TUBE_FUSED_MATH 0
#endif

namespace sarnet::dsp::field {

#if QUILLORY_TUBE_FUSED_MATH

// How far from a midpoint between two doubles a result must lie to be
// the library's: its exponential rounds to within 0.511 of a unit in the
// last place, its power to within 0.54.
inline constexpr double exp_rounding_margin = 0.015;
inline constexpr double pow_rounding_margin = 0.045;

// exp(x) for |x| under 2^-6: 1 + x exactly as a pair of doubles, plus
// x^2 times the series' rest up to x^8 (its first dropped term under 2^-73),
// summed with the rounding error kept.
__attribute__((target("avx2,fma"), always_inline)) inline double fused_exp(double x) noexcept {
    if (std::fabs(x) < 0x1p-6) {
        const double x2 = x * x;
        const double x4 = x2 * x2;
        // 1/2 + x/6 + x^2/24 + x^3/120 + x^4/720 + x^5/5040 + x^6/40320
        const double p01 = std::fma(x, 1.0 / 6.0, 0.5);
        const double p23 = std::fma(x, 1.0 / 120.0, 1.0 / 24.0);
        const double p45 = std::fma(x, 1.0 / 5040.0, 1.0 / 720.0);
        const double p456 = std::fma(x2, 1.0 / 40320.0, p45);
        const double rest = std::fma(x4, p456, std::fma(x2, p23, p01));
        const double one_x = 1.0 + x;
        const double one_x_low = x - (one_x - 1.0);
        const double m = std::fma(x2, rest, one_x_low);
        const double hi = one_x + m;
        const double lo = m - (hi - one_x);
        // The spacing of the doubles around hi (both sides alike except at 1).
        const double unit = hi < 1.0 ? 0x1p-53 : 0x1p-52;
        if (hi != 1.0 && std::fabs(lo) < (0.5 - exp_rounding_margin) * unit) return hi;
    }
    return std::exp(x);
}

// pow(z, 0.25) for a finite z above 2^-1000: the square root's square root,
// then z - r^4 exactly enough to tell how far the true root lies from r in
// units of r's last place.
__attribute__((target("avx2,fma"), always_inline)) inline double
fused_fourth_root(double z) noexcept {
    const double r = std::sqrt(std::sqrt(z));
    const double a = r * r;
    const double b = std::fma(r, r, -a);
    const double c = a * a;
    const double d = std::fma(a, a, -c);
    // z - (a + b)^2, with z - c exact as the two lie within a few units.
    const double e = (((z - c) - d) - 2.0 * (a * b)) - b * b;
    std::uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    const std::uint64_t mantissa = bits & 0xfffffffffffffu;
    const std::uint64_t unit_bits = (bits & 0x7ff0000000000000u) - (52ull << 52);
    double unit;
    std::memcpy(&unit, &unit_bits, sizeof unit);
    // The true root lies e / (4 r^3) above r, with 4 r^3 times r's unit
    // worked out beside e.
    const double step = 4.0 * (a * r) * unit;
    const double ae = std::fabs(e);
    // Near a power of two the spacing changes: the library decides.
    if (mantissa > 4 && mantissa < 0xfffffffffffffu - 4 && (bits >> 52) > 60) {
        if (ae < (0.5 - pow_rounding_margin) * step) return r;
        if (ae > (0.5 + pow_rounding_margin) * step && ae < (1.5 - pow_rounding_margin) * step) {
            return e > 0.0 ? r + unit : r - unit;
        }
    }
    return std::pow(z, 0.25);
}

#endif

} // namespace sarnet::dsp::field
