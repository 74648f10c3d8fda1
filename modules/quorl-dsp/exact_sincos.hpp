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
// library's, in units in the last place: measured over 10^8 angles in the
// range above, its sine lies within 0.516 of a unit of the true value, its
// cosine within 0.501; this series is within 0.001.
inline constexpr double kSinMargin = 0.03;
inline constexpr double kCosMargin = 0.015;

#if QUILLORY_EXACT_SINCOS

namespace detail {

// Sum of a (high, low) pair held as high + low with |high| >= |other|.
struct Pair {
    __m256d hi, lo;
};

__attribute__((target("avx2,fma"), always_inline)) inline __m256d splat(double v) noexcept {
    return _mm256_set1_pd(v);
}

// a + p where the constant a (ah + al) outweighs p (ph + pl).
__attribute__((target("avx2,fma"), always_inline)) inline Pair
add_small(double ah, double al, __m256d ph, __m256d pl) noexcept {
    const __m256d a = splat(ah);
    const __m256d h = _mm256_add_pd(a, ph);
    const __m256d l =
        _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(a, h), ph), _mm256_add_pd(pl, splat(al)));
    return {h, l};
}

// (xh + xl) * (yh + yl), low parts to first order.
__attribute__((target("avx2,fma"), always_inline)) inline Pair mul(Pair x, Pair y) noexcept {
    const __m256d h = _mm256_mul_pd(x.hi, y.hi);
    const __m256d e = _mm256_fmsub_pd(x.hi, y.hi, h);
    const __m256d l =
        _mm256_add_pd(e, _mm256_add_pd(_mm256_mul_pd(x.hi, y.lo), _mm256_mul_pd(x.lo, y.hi)));
    return {h, l};
}

// Lanes whose rounded value hi, with the rest lo, lies further than
// `margin` units from a midpoint: all bits set there, none elsewhere.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d
clear_of_midpoint(__m256d hi, __m256d lo, double margin) noexcept {
    const __m256i bits = _mm256_castpd_si256(hi);
    const __m256i exponent = _mm256_and_si256(bits, _mm256_set1_epi64x(0x7ff0000000000000));
    const __m256i mantissa = _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffff));
    // The spacing of the doubles at hi (hi normal and at least 2^-27).
    const __m256d unit =
        _mm256_castsi256_pd(_mm256_sub_epi64(exponent, _mm256_set1_epi64x(52ll << 52)));
    const __m256d abs_lo = _mm256_andnot_pd(splat(-0.0), lo);
    const __m256d inside =
        _mm256_cmp_pd(abs_lo, _mm256_mul_pd(unit, splat(0.5 - margin)), _CMP_LT_OQ);
    // At a power of two the spacing below is half: the library decides.
    const __m256d power_of_two =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(mantissa, _mm256_setzero_si256()));
    return _mm256_andnot_pd(power_of_two, inside);
}

// Renormalised h + l.
__attribute__((target("avx2,fma"), always_inline)) inline Pair settle(__m256d h,
                                                                      __m256d l) noexcept {
    const __m256d s = _mm256_add_pd(h, l);
    return {s, _mm256_sub_pd(l, _mm256_sub_pd(s, h))};
}

} // namespace detail

// sin and cos of the four angles in x, each the bits `::sincos` gives.
__attribute__((target("avx2,fma"))) inline void sin_cos(__m256d x, __m256d& sin_out,
                                                        __m256d& cos_out) noexcept {
    using detail::Pair;
    using detail::splat;
    const __m256d ax = _mm256_andnot_pd(splat(-0.0), x);
    // False for NaN as for angles out of range.
    const __m256d covered = _mm256_and_pd(_mm256_cmp_pd(ax, splat(kSmallest), _CMP_GE_OQ),
                                          _mm256_cmp_pd(ax, splat(kLargest), _CMP_LE_OQ));
    // Out of range lanes run on a harmless angle until the library takes them.
    const __m256d xs = _mm256_blendv_pd(splat(kFiller), x, covered);

    // z = x^2 exactly, as a pair.
    const __m256d zh = _mm256_mul_pd(xs, xs);
    const Pair z{zh, _mm256_fmsub_pd(xs, xs, zh)};

    // The circuits wait for these results, so the series are laid out for
    // a short chain of dependent steps: x z and z^2 beside the series, the
    // series' tails by powers of z^2.
    const __m256d z2 = _mm256_mul_pd(zh, zh);
    const __m256d z4 = _mm256_mul_pd(z2, z2);
    const __m256d xzh = _mm256_mul_pd(xs, zh);
    const Pair xz{xzh, _mm256_fmadd_pd(xs, z.lo, _mm256_fmsub_pd(xs, zh, xzh))};

    // sin x = x + x z (-1/6 + z (1/120 - z T)), T = 1/5040 - z/9! + ...
    // up to x^17 / 17! (the first dropped term under 2^-80 of the sine).
    // With z at most 1/16, 1/120 - z T in one double is good to 2^-53 and
    // its share of the bracket under 2^-8; the bracket's share of the sine
    // is under 2^-6, so the sine is good to about 2^-66 of itself.
    const __m256d t01 = _mm256_fmadd_pd(zh, splat(-1.0 / 362880.0), splat(1.0 / 5040.0));
    const __m256d t23 = _mm256_fmadd_pd(zh, splat(-1.0 / 6227020800.0), splat(1.0 / 39916800.0));
    const __m256d t45 =
        _mm256_fmadd_pd(zh, splat(-1.0 / 355687428096000.0), splat(1.0 / 1307674368000.0));
    const __m256d t = _mm256_fmadd_pd(z4, t45, _mm256_fmadd_pd(z2, t23, t01));
    const __m256d s5 = _mm256_fnmadd_pd(zh, t, splat(1.0 / 120.0));
    // -1/6 with its rounding error.
    const Pair s3 = detail::add_small(-0x1.5555555555555p-3, -0x1.5555555555555p-57,
                                      _mm256_mul_pd(zh, s5), _mm256_setzero_pd());
    const Pair xzs3 = detail::mul(xz, s3);
    const __m256d sh = _mm256_add_pd(xs, xzs3.hi);
    const __m256d sl = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(xs, sh), xzs3.hi), xzs3.lo);
    const Pair sine = detail::settle(sh, sl);

    // cos x = 1 - z/2 + z^2 B, B = 1/24 - z/720 + ... up to x^16 / 16!.
    // z^2 B is under 2^-12 of the cosine, so B and the product in plain
    // doubles leave the cosine good to about 2^-63 of itself.
    const __m256d b01 = _mm256_fmadd_pd(zh, splat(-1.0 / 720.0), splat(1.0 / 24.0));
    const __m256d b23 = _mm256_fmadd_pd(zh, splat(-1.0 / 3628800.0), splat(1.0 / 40320.0));
    const __m256d b45 = _mm256_fmadd_pd(zh, splat(-1.0 / 87178291200.0), splat(1.0 / 479001600.0));
    const __m256d b456 = _mm256_fmadd_pd(z2, splat(1.0 / 20922789888000.0), b45);
    const __m256d b = _mm256_fmadd_pd(z4, b456, _mm256_fmadd_pd(z2, b23, b01));
    const __m256d q = _mm256_mul_pd(z2, b);
    // 1 - z/2, then the rest.
    const __m256d half_zh = _mm256_mul_pd(zh, splat(0.5));
    const __m256d oh = _mm256_sub_pd(splat(1.0), half_zh);
    const __m256d ol = _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(splat(1.0), oh), half_zh),
                                     _mm256_mul_pd(z.lo, splat(0.5)));
    const __m256d ch = _mm256_add_pd(oh, q);
    const __m256d cl = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(oh, ch), q), ol);
    const Pair cosine = detail::settle(ch, cl);

    const __m256d good = _mm256_and_pd(
        covered, _mm256_and_pd(detail::clear_of_midpoint(sine.hi, sine.lo, kSinMargin),
                               detail::clear_of_midpoint(cosine.hi, cosine.lo, kCosMargin)));
    sin_out = sine.hi;
    cos_out = cosine.hi;
    const int rest = ~_mm256_movemask_pd(good) & 0xf;
    if (rest != 0) [[unlikely]] {
        alignas(32) double xv[4], sv[4], cv[4];
        _mm256_store_pd(xv, x);
        _mm256_store_pd(sv, sin_out);
        _mm256_store_pd(cv, cos_out);
        for (int i = 0; i < 4; ++i)
            if (rest & (1 << i)) ::sincos(xv[i], &sv[i], &cv[i]);
        sin_out = _mm256_load_pd(sv);
        cos_out = _mm256_load_pd(cv);
    }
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
