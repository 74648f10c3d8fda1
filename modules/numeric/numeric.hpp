#pragma once
// Small numeric helpers shared by every layer: the one place where float to
// integer conversion, rounding and finiteness guards are defined.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace quillory::numeric {

// Float to integer conversion that truncates toward zero, saturates at the
// integer type's bounds and gives 0 for not-a-number.
template <std::integral I, std::floating_point F> constexpr I saturating_cast(F x) noexcept {
    if (x != x) return I{0};
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    // The largest value of I is usually not representable in F; compare
    // against the next power of two instead.
    constexpr F hi_exclusive =
        static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * static_cast<F>(2);
    if (x <= lo) return std::numeric_limits<I>::min();
    if (x >= hi_exclusive) return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3).
template <std::floating_point F> inline F round_half_away(F x) noexcept {
    return std::round(x);
}

// Rounds half away from zero, then converts with saturation (NaN gives 0).
template <std::integral I, std::floating_point F> inline I round_to_int(F x) noexcept {
    return saturating_cast<I>(std::round(x));
}

// Rounds half to even (2.5 -> 2, 3.5 -> 4), independent of the current
// floating-point rounding mode.
template <std::floating_point F> inline F round_half_even(F x) noexcept {
    F r = std::round(x);
    if (std::fabs(x - std::trunc(x)) == F(0.5)) {
        r = F(2) * std::round(x / F(2));
    }
    return r;
}

// x when it is finite, otherwise the fallback.
template <std::floating_point F> constexpr F finite_or(F x, F fallback) noexcept {
    return std::isfinite(x) ? x : fallback;
}

// Clamp with ordered bounds (lo <= hi); not-a-number passes through.
template <typename T> constexpr T clamp(T x, T lo, T hi) noexcept {
    return x < lo ? lo : (hi < x ? hi : x);
}

// Clamp that also accepts inverted bounds: the result lies between the two
// bounds whichever order they come in. Only for the places that ask for it.
template <typename T> constexpr T clamp_either_order(T x, T a, T b) noexcept {
    return a <= b ? clamp(x, a, b) : clamp(x, b, a);
}

// Zero when x is not finite. x - x is 0 exactly for finite x and NaN
// otherwise; unlike isfinite this compiles to a branch-free select that
// vectorizes.
template <std::floating_point F> constexpr F finite_or_zero(F x) noexcept {
    return x - x == F(0) ? x : F(0);
}

// The sample rate a processor falls back to when the one it is given is of
// no use.
inline constexpr double kFallbackSampleRate = 48000.0;

// A sample rate from outside made usable; not finite gives 48 kHz. With a
// lowest rate only, a rate below it also gives 48 kHz (for processors whose
// design does not hold below that rate); with a range, a rate outside it is
// held at the nearer bound.
template <std::floating_point F> constexpr F sanitized_rate(F rate, F lowest) noexcept {
    return (std::isfinite(rate) && rate >= lowest) ? rate : static_cast<F>(kFallbackSampleRate);
}
template <std::floating_point F> constexpr F sanitized_rate(F rate, F lo, F hi) noexcept {
    return std::isfinite(rate) ? clamp(rate, lo, hi) : static_cast<F>(kFallbackSampleRate);
}

} // namespace quillory::numeric
