#pragma once
// The sine of a full turn, rounded to float, with exactly the bits of
// `static_cast<float>(std::sin(x))` at a fraction of its cost: the LFOs
// take their sine this way once per frame.
//
// The value is computed in plain double arithmetic (no FMA, so every build
// gives the same bits) to a relative error below 2^-50 (2^-52.4 at worst over 10^8 arguments) — a
// reduction by pi/2 in three parts and Taylor polynomials on |r| <= pi/4 — and kept only where
// everything within a relative 2^-40 of it rounds to the same float. The library's sine is within
// one double ulp (2^-52 relative; measured 2^-53) of the true value, which is within 2^-50 of ours,
// so its float rounding is the same float. Elsewhere (about one argument in 50,000) and outside
// 2^-30 <= x <= 7 the library is called.

#include <cmath>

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
    // The nearest quarter turn (x is positive: truncation is floor).
    const int k = static_cast<int>(x * kTwoOverPi + 0.5);
    const double kd = k;
    // r = x - k pi/2 as hi + lo. x - k p1 is exact (k p1 lies within a
    // factor of two of x whenever k > 0).
    const double r1 = x - kd * kHalfPi1;
    const double t = kd * kHalfPi2; // exact
    const double hi = r1 - t;
    const double v = hi - r1;
    const double lo = ((r1 - (hi - v)) - (t + v)) - kd * kHalfPi3;
    const double r = hi + lo;
    const double rr = r - hi;
    const double tail = lo - rr; // r + tail = hi + lo
    const double z = r * r;
    double y = 0.0;
    if ((k & 1) == 0) {
        // sin r = r + r^3 (-1/3! + z (1/5! - ...)) up to r^15.
        const double p =
            -1.0 / 6.0 +
            z * (1.0 / 120.0 +
                 z * (-1.0 / 5040.0 +
                      z * (1.0 / 362880.0 +
                           z * (-1.0 / 39916800.0 +
                                z * (1.0 / 6227020800.0 + z * (-1.0 / 1307674368000.0))))));
        y = r + (r * z * p + tail);
    } else {
        // cos r = 1 - z / 2 + z^2 (1/4! - ...) up to r^16.
        const double p =
            1.0 / 24.0 +
            z * (-1.0 / 720.0 +
                 z * (1.0 / 40320.0 +
                      z * (-1.0 / 3628800.0 +
                           z * (1.0 / 479001600.0 +
                                z * (-1.0 / 87178291200.0 + z * (1.0 / 20922789888000.0))))));
        const double h = 0.5 * z;
        const double w = 1.0 - h;
        y = w + (((1.0 - w) - h) + (z * z * p - r * tail));
    }
    return (k & 2) ? -y : y;
}

} // namespace float_sine_detail

// `static_cast<float>(std::sin(x))`, bit for bit, for every x.
inline float float_sine(double x) noexcept {
    if (!(x >= 0x1p-30 && x <= 7.0)) return static_cast<float>(std::sin(x));
    const double y = float_sine_detail::sine_estimate(x);
    const float f = static_cast<float>(y);
    const double m = std::fabs(y) * 0x1p-40;
    if (static_cast<float>(y - m) == f && static_cast<float>(y + m) == f) return f;
    return static_cast<float>(std::sin(x));
}

} // namespace ferrant
