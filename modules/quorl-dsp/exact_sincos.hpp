#pragma once
// Sine and cosine of four small angles at once on AVX2 with fused
// multiply-add, with the C library's bits. Each lane works its results out
// to well beyond a double's precision and rounds them; a lane whose sine or
// cosine lies too near the middle between two doubles (where the library
// may round either way within its error bound), or whose angle is outside
// the range the series covers, tiny, or not finite, takes `::sincos` itself.
//
// The circuits turn by small angles (a fraction of a sample's slice), so
// the series runs on the angle itself, without any range reduction.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUILLORY_EXACT_SINCOS 1
#else
#define QUILLORY_EXACT_SINCOS 0
#endif

namespace quorl::exact_sincos {

// Angles the series covers: |x| in [2^-26, 1/4] (the turns of a sample
// stay well inside).
inline constexpr double kLargest = 0.25;
inline constexpr double kSmallest = 0x1p-26;
// An angle whose sine and cosine lie far from any midpoint (0.21 and 0.43
// units from their doubles), to fill lanes that are not used.
inline constexpr double kFiller = 0.125;

// How far from a midpoint between two doubles a result must lie to be the
// library's, in units in the last place, for an angle x (z = x^2).
// Measured over 10^9 angles in the range above, binade by binade against
// quadruple precision (tools/sincos_error_scan.cpp), the library's error
// grows with the angle: its sine lies within 0.5 + 0.0067 units below 1/8
// (0.5 + 0.0016 below 1/16, 0.5 + 0.0004 below 1/32) and within 0.5155 from
// 1/8 on, its cosine within 0.501; the series itself within 0.0002 units
// (sine) and 0.0008 (cosine, the most near 1/4). Each margin is at least
// 4.4 times the library's excess over half a unit plus the series' error at
// every angle measured, but for the sine's from 1/8 on: it grows with the
// angle up to its widest, which it keeps from just below 1/8 (1.9 times the
// excess from 1/8 on, which is the same everywhere in that range).
inline constexpr double kSinMarginFloor = 0.002;
inline constexpr double kSinMarginSlope = 2.0;
inline constexpr double kSinMarginWide = 0.03;
inline constexpr double kCosMarginFloor = 0.0015;
inline constexpr double kCosMarginSlope = 0.08;
constexpr double sin_margin(double x) noexcept {
    const double m = kSinMarginFloor + kSinMarginSlope * (x * x);
    return m < kSinMarginWide ? m : kSinMarginWide;
}
constexpr double cos_margin(double x) noexcept {
    return kCosMarginFloor + kCosMarginSlope * (x * x);
}

// The factor g = 1 + 2 m + 5 m^2 of a margin m (see `clear_of_midpoint`),
// and lines in z = x^2 that lie at or above it over the range covered:
// g of `sin_margin` / `cos_margin` is convex in z where the margin grows
// (a line through its ends lies above it between them), and the sine's is
// at its widest from there on. Each end is raised by a part in 10^12,
// more than the roundings of g and of the line. A larger g keeps no lane
// a smaller one turns away (hi + g lo rounds further from hi), so a test
// with these keeps only lanes the margins keep; it turns away at most
// 0.0005 units more on each side of a midpoint.
constexpr double margin_factor(double m) noexcept {
    return 1.0 + 2.0 * m + 5.0 * (m * m);
}
struct FactorLine {
    double at_zero, slope, widest;
};
inline constexpr double kRaised = 1.0 + 1e-12;
inline constexpr FactorLine kSinFactor = [] {
    const double z_widest = (kSinMarginWide - kSinMarginFloor) / kSinMarginSlope;
    const double at_zero = margin_factor(kSinMarginFloor) * kRaised;
    const double widest = margin_factor(kSinMarginWide) * kRaised;
    return FactorLine{at_zero, (widest - at_zero) / z_widest * kRaised, widest};
}();
inline constexpr FactorLine kCosFactor = [] {
    const double z_largest = kLargest * kLargest;
    const double at_zero = margin_factor(kCosMarginFloor) * kRaised;
    const double largest = margin_factor(cos_margin(kLargest)) * kRaised;
    return FactorLine{at_zero, (largest - at_zero) / z_largest * kRaised, largest};
}();

#if QUILLORY_EXACT_SINCOS

namespace detail {

__attribute__((target("avx2,fma"), always_inline)) inline __m256d splat(double v) noexcept {
    return _mm256_set1_pd(v);
}

// Lanes whose rounded value hi, with the rest lo, lies further than half
// a spacing less `margin` units from a midpoint: all bits set there, none
// elsewhere. hi + g lo rounds back to hi exactly when g |lo| lies within
// half the spacing of the doubles on lo's side of hi (below a power of
// two, the half spacing there), that is |lo| within half a spacing less
// margin units for g = 1 / (1 - 2 margin); g = 1 + 2 margin + 5 margin^2
// is above that for every margin up to 0.1, so lanes kept are no closer.
// One fused rounding, so the sum is hi + g lo rounded once.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d
rounds_back(__m256d hi, __m256d lo, __m256d g) noexcept {
    return _mm256_cmp_pd(_mm256_fmadd_pd(lo, g, hi), hi, _CMP_EQ_OQ);
}
__attribute__((target("avx2,fma"), always_inline)) inline __m256d
clear_of_midpoint(__m256d hi, __m256d lo, __m256d margin) noexcept {
    const __m256d g =
        _mm256_fmadd_pd(margin, _mm256_fmadd_pd(margin, splat(5.0), splat(2.0)), splat(1.0));
    return rounds_back(hi, lo, g);
}

// The lanes of `rest` (bit i for lane i) of `sin_out` and `cos_out` taken
// from `::sincos` itself.
__attribute__((target("avx2,fma"), always_inline)) inline void
library_lanes(__m256d x, int rest, __m256d& sin_out, __m256d& cos_out) noexcept {
    alignas(32) double xv[4], sv[4], cv[4];
    _mm256_store_pd(xv, x);
    _mm256_store_pd(sv, sin_out);
    _mm256_store_pd(cv, cos_out);
    for (int i = 0; i < 4; ++i)
        if (rest & (1 << i)) ::sincos(xv[i], &sv[i], &cv[i]);
    sin_out = _mm256_load_pd(sv);
    cos_out = _mm256_load_pd(cv);
}

// Twice the bits of |x| (the bits of x moved up by one) plus `kRangeShift`
// (wrapping) lie below `kRangeEnd`, as signed numbers, exactly when |x|
// lies in [kSmallest, kLargest]: the shift takes twice kSmallest's bits to
// the lowest signed number.
constexpr std::uint64_t twice_bits(double x) noexcept {
    return 2 * std::bit_cast<std::uint64_t>(x);
}
inline constexpr std::int64_t kRangeShift =
    static_cast<std::int64_t>(0x8000000000000000ull - twice_bits(kSmallest));
inline constexpr std::int64_t kRangeEnd = static_cast<std::int64_t>(
    0x8000000000000000ull + (twice_bits(kLargest) - twice_bits(kSmallest)) + 1);

// The sine and cosine of four angles worked out beyond a double: each the
// rounded value (hi) and what is left of the true value (lo), to within
// about 2^-64 of the value (the terms dropped and the roundings of the
// tails). hi is the nearest double to hi + lo unless |lo| lies at half a
// unit or above, which `clear_of_midpoint` turns away as well. Only for
// angles the series covers; others give numbers of no use.
//
// The circuits wait for these results, so the chains are short: the
// leading terms of both series in double-double, their tails in plain
// doubles by powers of z^2 beside them, one exact two-sum at the end.
struct Parts {
    __m256d sh, sl, ch, cl, z;
};
__attribute__((target("avx2,fma"), always_inline)) inline Parts series(__m256d x) noexcept {
    // z = x^2 = zh + zl, x^3 = ph + pl, both exact to 2^-104.
    const __m256d zh = _mm256_mul_pd(x, x);
    const __m256d zl = _mm256_fmsub_pd(x, x, zh);
    const __m256d z2 = _mm256_mul_pd(zh, zh);
    const __m256d ph = _mm256_mul_pd(x, zh);
    const __m256d pl = _mm256_fmadd_pd(x, zl, _mm256_fmsub_pd(x, zh, ph));

    // sin x = x - x^3/6 + x^5 R, R = 1/120 - z/5040 + ... + z^4/13!; the
    // first term left out, x^15/15!, is under 2^-68 of the sine. x^5 R is
    // under 2^-14 of the sine, so R and x^5 R in plain doubles (a few
    // roundings) leave it good to about 2^-64.
    const __m256d r01 = _mm256_fmadd_pd(zh, splat(-1.0 / 5040.0), splat(1.0 / 120.0));
    const __m256d r23 = _mm256_fmadd_pd(zh, splat(-1.0 / 39916800.0), splat(1.0 / 362880.0));
    const __m256d r = _mm256_fmadd_pd(z2, _mm256_fmadd_pd(z2, splat(1.0 / 6227020800.0), r23), r01);
    const __m256d tail = _mm256_mul_pd(_mm256_mul_pd(ph, zh), r);
    // -x^3/6 with -1/6 as a pair: t1h + t1l.
    const __m256d m6h = splat(-0x1.5555555555555p-3), m6l = splat(-0x1.5555555555555p-57);
    const __m256d t1h = _mm256_mul_pd(ph, m6h);
    const __m256d t1l = _mm256_add_pd(_mm256_fmsub_pd(ph, m6h, t1h),
                                      _mm256_fmadd_pd(pl, m6h, _mm256_mul_pd(ph, m6l)));
    // c = -x^3/6 + x^5 R, t1h the larger by far: its error exactly.
    const __m256d c = _mm256_add_pd(t1h, tail);
    const __m256d c_rest = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(t1h, c), tail), t1l);
    // x + c, x the larger: the error of the sum exactly, then the rest.
    const __m256d sh = _mm256_add_pd(x, c);
    const __m256d sl = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(x, sh), c), c_rest);

    // cos x = 1 - z/2 + z^2 B, B = 1/24 - z/720 + ... + z^4/12!; the first
    // term left out, x^14/14!, is under 2^-64. z^2 B is under 2^-12 of the
    // cosine: z^2 with 2 zh zl in it and B in plain doubles leave it good
    // to 2^-63.
    const __m256d b01 = _mm256_fmadd_pd(zh, splat(-1.0 / 720.0), splat(1.0 / 24.0));
    const __m256d b23 = _mm256_fmadd_pd(zh, splat(-1.0 / 3628800.0), splat(1.0 / 40320.0));
    const __m256d b = _mm256_fmadd_pd(z2, _mm256_fmadd_pd(z2, splat(1.0 / 479001600.0), b23), b01);
    const __m256d z2x = _mm256_fmadd_pd(zh, zh, _mm256_mul_pd(zh, _mm256_add_pd(zl, zl)));
    const __m256d q = _mm256_mul_pd(z2x, b);
    // d = -z/2 + q, z/2 the larger: its error exactly, then -zl/2.
    const __m256d nhz = _mm256_mul_pd(zh, splat(-0.5));
    const __m256d d = _mm256_add_pd(nhz, q);
    const __m256d dl = _mm256_fnmadd_pd(zl, splat(0.5), _mm256_add_pd(_mm256_sub_pd(nhz, d), q));
    // 1 + d, 1 the larger.
    const __m256d ch = _mm256_add_pd(splat(1.0), d);
    const __m256d cl = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(splat(1.0), ch), d), dl);
    return {sh, sl, ch, cl, zh};
}

// The lanes (bit i for lane i) whose series results `sin_cos_lean` keeps:
// a test of fewer steps than `sin_cos`'s, which keeps no lane that one
// turns away. The factors of the margins come from the lines `kSinFactor`
// and `kCosFactor`, and the range is one signed compare of the angle's
// bits without the sign, moved so that the range starts at the lowest
// (`kRangeShift`).
__attribute__((target("avx2,fma"), always_inline)) inline int
kept_of_factor_lines(__m256d x, const Parts& p) noexcept {
    const __m256i bits = _mm256_slli_epi64(_mm256_castpd_si256(x), 1);
    const __m256i moved = _mm256_add_epi64(bits, _mm256_set1_epi64x(kRangeShift));
    const __m256d inside =
        _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(kRangeEnd), moved));
    const __m256d g_sin =
        _mm256_min_pd(_mm256_fmadd_pd(p.z, splat(kSinFactor.slope), splat(kSinFactor.at_zero)),
                      splat(kSinFactor.widest));
    const __m256d g_cos = _mm256_fmadd_pd(p.z, splat(kCosFactor.slope), splat(kCosFactor.at_zero));
    const __m256d good = _mm256_and_pd(
        inside, _mm256_and_pd(rounds_back(p.sh, p.sl, g_sin), rounds_back(p.ch, p.cl, g_cos)));
    return _mm256_movemask_pd(good);
}

} // namespace detail

// sin and cos of the four angles in x, each the bits `::sincos` gives.
__attribute__((target("avx2,fma"))) inline void sin_cos(__m256d x, __m256d& sin_out,
                                                        __m256d& cos_out) noexcept {
    using detail::splat;
    const detail::Parts p = detail::series(x);
    // The results are handed on at once; the test below only decides,
    // on a branch rarely taken, which lanes the library redoes.
    sin_out = p.sh;
    cos_out = p.ch;
    const __m256d ax = _mm256_andnot_pd(splat(-0.0), x);
    // False for NaN as for angles out of range.
    const __m256d covered = _mm256_and_pd(_mm256_cmp_pd(ax, splat(kSmallest), _CMP_GE_OQ),
                                          _mm256_cmp_pd(ax, splat(kLargest), _CMP_LE_OQ));
    // The margins (`sin_margin`, `cos_margin`).
    const __m256d sin_margin =
        _mm256_min_pd(_mm256_fmadd_pd(p.z, splat(kSinMarginSlope), splat(kSinMarginFloor)),
                      splat(kSinMarginWide));
    const __m256d cos_margin = _mm256_fmadd_pd(p.z, splat(kCosMarginSlope), splat(kCosMarginFloor));
    const __m256d good =
        _mm256_and_pd(covered, _mm256_and_pd(detail::clear_of_midpoint(p.sh, p.sl, sin_margin),
                                             detail::clear_of_midpoint(p.ch, p.cl, cos_margin)));
    const int rest = ~_mm256_movemask_pd(good) & 0xf;
    if (rest != 0) [[unlikely]]
        detail::library_lanes(x, rest, sin_out, cos_out);
}

// `sin_cos` with a test of fewer steps for the lanes the library redoes
// (`detail::kept_of_factor_lines`): the same results, each lane the bits
// `::sincos` gives (a lane goes to the library a little more often, see
// `kSinFactor`).
__attribute__((target("avx2,fma"))) inline void sin_cos_lean(__m256d x, __m256d& sin_out,
                                                             __m256d& cos_out) noexcept {
    const detail::Parts p = detail::series(x);
    sin_out = p.sh;
    cos_out = p.ch;
    if (const int kept = detail::kept_of_factor_lines(x, p); kept != 0xf) [[unlikely]]
        detail::library_lanes(x, ~kept & 0xf, sin_out, cos_out);
}

// sin and cos of n angles, four at a time (the last group filled with an
// angle the series takes itself).
__attribute__((target("avx2,fma"))) inline void sin_cos_n(const double* x, double* sin_out,
                                                          double* cos_out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d s, c;
        sin_cos(_mm256_loadu_pd(x + i), s, c);
        _mm256_storeu_pd(sin_out + i, s);
        _mm256_storeu_pd(cos_out + i, c);
    }
    if (i == n) return;
    alignas(32) double xv[4] = {kFiller, kFiller, kFiller, kFiller}, sv[4], cv[4];
    for (std::size_t k = i; k < n; ++k) xv[k - i] = x[k];
    __m256d s, c;
    sin_cos(_mm256_load_pd(xv), s, c);
    _mm256_store_pd(sv, s);
    _mm256_store_pd(cv, c);
    for (std::size_t k = i; k < n; ++k) {
        sin_out[k] = sv[k - i];
        cos_out[k] = cv[k - i];
    }
}

#endif

} // namespace quorl::exact_sincos
