#pragma once
// The sine of a full turn, rounded to float, with exactly the bits of
// `static_cast<float>(std::sin(x))` at a fraction of its cost: the LFOs
// take their sine this way once per frame.
//
// The value is computed in plain double arithmetic (no FMA, so every
// build gives the same bits) to a relative error below 2^-50 (2^-51.9 at
// worst over 10^8 arguments against a binary128 reference): a reduction
// by pi/2 in three parts and Taylor polynomials on |r| <= pi/4. It is kept
// only where everything within 2^12 of its ulps (2^-41 of it) rounds to
// the same float. The library's sine lies within one double ulp of the
// true value (measured: half an ulp), which is within four ulps of ours,
// so its float rounding is the same float. Elsewhere (about one argument
// in 65,000) and outside 2^-30 <= x <= 7 the library is called.

#include <bit>
#include <cmath>
#include <cstdint>

namespace ferrant {

namespace float_sine_detail {

// pi/2 in three parts; the first two end in zero bits, so k times them is
// exact for k <= 4.
inline constexpr double kHalfPi1 = 0x1.921fb54442d18p0;   // 50 bits
inline constexpr double kHalfPi2 = 0x1.1a62633145c00p-54; // the next 50
inline constexpr double kHalfPi3 = 0x1.b839a252049c1p-104;
inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// sin x to a relative error below 2^-50, for 2^-30 <= x <= 7.
inline double sine_estimate(double x) noexcept {
    // The nearest quarter turn: 1.5 x 2^52 added rounds x 2 / pi to an
    // integer, left in the low bits (x lies in 0..7).
    const double shifted = x * kTwoOverPi + 0x1.8p52;
    const double kd = shifted - 0x1.8p52;
    const auto k = static_cast<unsigned>(std::bit_cast<std::uint64_t>(shifted));
    // r = x - k pi/2, to 2^-52 of r: x - k p1 is exact (k p1 lies within a
    // factor of two of x whenever k > 0), k p2 is exact and |r| is at least
    // 6e-17 for k > 0, so the rounding of k (p2 + p3) leaves below 2^-48.
    const double r = (x - kd * kHalfPi1) - (kd * kHalfPi2 + kd * kHalfPi3);
    const double z = r * r;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    // The Taylor polynomials in z, grouped in pairs to shorten the chain
    // of dependent operations.
    if ((k & 1) == 0) {
        // sin r = r + r z (-1/3! + z / 5! - ...), up to r^15.
        const double a = -1.0 / 6.0 + z * (1.0 / 120.0);
        const double b = -1.0 / 5040.0 + z * (1.0 / 362880.0);
        const double c = -1.0 / 39916800.0 + z * (1.0 / 6227020800.0);
        const double d = -1.0 / 1307674368000.0;
        const double p = (a + z2 * b) + z4 * (c + z2 * d);
        const double y = r + (r * z) * p;
        return (k & 2) ? -y : y;
    }
    // cos r = 1 - z / 2 + z^2 (1/4! - z / 6! + ...), up to r^16.
    const double a = 1.0 / 24.0 + z * (-1.0 / 720.0);
    const double b = 1.0 / 40320.0 + z * (-1.0 / 3628800.0);
    const double c = 1.0 / 479001600.0 + z * (-1.0 / 87178291200.0);
    const double d = 1.0 / 20922789888000.0;
    const double p = (a + z2 * b) + z4 * (c + z2 * d);
    const double y = (1.0 - 0.5 * z) + z2 * p;
    return (k & 2) ? -y : y;
}

} // namespace float_sine_detail

// `static_cast<float>(std::sin(x))`, bit for bit, for every x.
inline float float_sine(double x) noexcept {
    if (!(x >= 0x1p-30 && x <= 7.0)) return static_cast<float>(std::sin(x));
    const double y = float_sine_detail::sine_estimate(x);
    // y rounds to a normal float: the 29 bits rounding drops lie more than
    // 2^12 of y's ulps (2^-41 of y) from the midpoint between two floats.
    const std::uint64_t dropped = std::bit_cast<std::uint64_t>(y) & 0x1fffffffu;
    if (dropped - (0x10000000u - 0x1000u) > 0x2000u) return static_cast<float>(y);
    return static_cast<float>(std::sin(x));
}

} // namespace ferrant
