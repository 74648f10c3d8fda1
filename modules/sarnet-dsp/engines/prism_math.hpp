#pragma once
// Prism Attention's sines, cosines and exponentials, four at a time on AVX2
// with fused multiply-add, with the C library's bits. Each lane works its
// result out to well beyond a double's precision (an exact range reduction
// to a table entry, a short series, the sum kept as a pair of doubles) and
// rounds it; a lane whose result lies too near the middle between two
// doubles (where the library may round either way within its error bound),
// falls on a power of two, lies next to a zero, or whose argument is outside
// the covered range, tiny, or not finite, is left to the library.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUILLORY_PRISM_FUSED_MATH 1
#else
#define QUILLORY_PRISM_FUSED_MATH 0
#endif

namespace sarnet::dsp::prism::fused {

// Arguments the sine covers: |x| in [2^-26, 48] (the readout's phases and
// offsets stay inside). The exponential covers [-100, 0] (the attention's
// scores less their top).
inline constexpr double sin_largest = 48.0;
inline constexpr double sin_smallest = 0x1p-26;
inline constexpr double exp_lowest = -100.0;
// Arguments whose results lie far from any midpoint, to fill unused lanes.
inline constexpr double sin_filler = 0.75;
inline constexpr double exp_filler = -0.75;

// How far from a midpoint between two doubles a result must lie to be the
// library's, in units in the last place: measured over 10^8 arguments in
// each range above (and again in the ranges the engine takes) against
// quadruple precision, the library's sine lies within 0.5155 of a unit of
// the true value, its cosine within 0.5154, its exponential within 0.5077;
// the series here are good to about 0.001 of a unit.
inline constexpr double sin_margin = 0.025;
inline constexpr double cos_margin = 0.025;
inline constexpr double exp_margin = 0.015;
// Next to the zeros of the cosine (the few doubles nearest an odd multiple
// of pi/2) the library's error reaches 0.561 of a unit, while from 2^-36
// away it stays under 0.5: sines and cosines under this are left to it.
inline constexpr double sin_least_result = 0x1p-30;

#if QUILLORY_PRISM_FUSED_MATH

namespace detail {

#define QUILLORY_PRISM_FUSED __attribute__((target("avx2,fma"), always_inline)) inline

using V = __m256d;

// A value held as hi + lo, |lo| well under a unit of hi.
struct Pair {
    V hi, lo;
};

QUILLORY_PRISM_FUSED V splat(double v) noexcept {
    return _mm256_set1_pd(v);
}

QUILLORY_PRISM_FUSED V fma(V a, V b, V c) noexcept {
    return _mm256_fmadd_pd(a, b, c);
}

// a + b with its rounding error, for any order of sizes.
QUILLORY_PRISM_FUSED Pair two_sum(V a, V b) noexcept {
    const V s = a + b;
    const V bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b with its rounding error, |a| >= |b|.
QUILLORY_PRISM_FUSED Pair fast_two_sum(V a, V b) noexcept {
    const V s = a + b;
    return {s, b - (s - a)};
}

// x * y for pairs, the low parts to first order.
QUILLORY_PRISM_FUSED Pair mul(Pair x, Pair y) noexcept {
    const V h = x.hi * y.hi;
    const V e = _mm256_fmsub_pd(x.hi, y.hi, h);
    return {h, e + (x.hi * y.lo + x.lo * y.hi)};
}

// c + z u for a pair constant c that outweighs z u.
QUILLORY_PRISM_FUSED Pair add_product(double ch, double cl, Pair z, Pair u) noexcept {
    const Pair m = mul(z, u);
    const Pair s = fast_two_sum(splat(ch), m.hi);
    return {s.hi, s.lo + (m.lo + splat(cl))};
}

// Lanes whose rounded value hi, with the rest lo, lies further than
// `margin` units from a midpoint and off a power of two (where the spacing
// below is half): all bits set there, none elsewhere. hi is normal.
QUILLORY_PRISM_FUSED V clear_of_midpoint(Pair v, double margin) noexcept {
    const __m256i bits = _mm256_castpd_si256(v.hi);
    const __m256i exponent = _mm256_and_si256(bits, _mm256_set1_epi64x(0x7ff0000000000000));
    const __m256i mantissa = _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffff));
    const V unit = _mm256_castsi256_pd(_mm256_sub_epi64(exponent, _mm256_set1_epi64x(52ll << 52)));
    const V abs_lo = _mm256_andnot_pd(splat(-0.0), v.lo);
    const V inside = _mm256_cmp_pd(abs_lo, unit * splat(0.5 - margin), _CMP_LT_OQ);
    const V power_of_two =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(mantissa, _mm256_setzero_si256()));
    return _mm256_andnot_pd(power_of_two, inside);
}

// `result` with the lanes set in `rest` taken from the library instead.
template <double (*Library)(double)>
__attribute__((target("avx2"), noinline)) inline __m256d mend(__m256d x, __m256d result,
                                                              int rest) noexcept {
    alignas(32) double xv[4], rv[4];
    _mm256_store_pd(xv, x);
    _mm256_store_pd(rv, result);
    for (int i = 0; i < 4; ++i)
        if (rest & (1 << i)) rv[i] = Library(xv[i]);
    return _mm256_load_pd(rv);
}

inline double library_sin(double x) noexcept {
    return std::sin(x);
}
inline double library_cos(double x) noexcept {
    return std::cos(x);
}
inline double library_exp(double x) noexcept {
    return std::exp(x);
}

// 2^(j/32) for j = 0 to 31 as hi + lo.
alignas(32) inline constexpr double exp2_hi[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0};
alignas(32) inline constexpr double exp2_lo[32] = {0.0,
                                                   0x1.d73e2a475b465p-55,
                                                   0x1.8a62e4adc610bp-54,
                                                   -0x1.6c51039449b3ap-54,
                                                   -0x1.19041b9d78a76p-55,
                                                   0x1.e016e00a2643cp-54,
                                                   0x1.9b07eb6c70573p-54,
                                                   0x1.612e8afad1255p-55,
                                                   0x1.6f46ad23182e4p-55,
                                                   -0x1.63aeabf42eae2p-54,
                                                   0x1.ada0911f09ebcp-55,
                                                   0x1.89b7a04ef80d0p-59,
                                                   0x1.d4397afec42e2p-56,
                                                   -0x1.07abe1db13cadp-55,
                                                   0x1.6324c054647adp-54,
                                                   -0x1.383c17e40b497p-54,
                                                   -0x1.bdd3413b26456p-54,
                                                   -0x1.16e4786887a99p-55,
                                                   -0x1.41577ee04992fp-55,
                                                   -0x1.d4c1dd41532d8p-54,
                                                   0x1.6e9f156864b27p-54,
                                                   -0x1.75fc781b57ebcp-57,
                                                   0x1.c7c46b071f2bep-56,
                                                   -0x1.d2f6edb8d41e1p-54,
                                                   0x1.7a1cd345dcc81p-54,
                                                   -0x1.5584f7e54ac3bp-56,
                                                   0x1.11065895048ddp-55,
                                                   0x1.503cbd1e949dbp-56,
                                                   0x1.2ed02d75b3707p-55,
                                                   -0x1.1a5cd4f184b5cp-54,
                                                   -0x1.e9c23179c2893p-54,
                                                   0x1.9d3e12dd8a18bp-54};

// sin(j pi/32) for j = 0 to 63 as hi + lo (zero at 0 and pi).
alignas(32) inline constexpr double sin_hi[64] = {
    0.0,
    0x1.917a6bc29b42cp-4,
    0x1.8f8b83c69a60bp-3,
    0x1.294062ed59f06p-2,
    0x1.87de2a6aea963p-2,
    0x1.e2b5d3806f63bp-2,
    0x1.1c73b39ae68c8p-1,
    0x1.44cf325091dd6p-1,
    0x1.6a09e667f3bcdp-1,
    0x1.8bc806b151741p-1,
    0x1.a9b66290ea1a3p-1,
    0x1.c38b2f180bdb1p-1,
    0x1.d906bcf328d46p-1,
    0x1.e9f4156c62ddap-1,
    0x1.f6297cff75cb0p-1,
    0x1.fd88da3d12526p-1,
    0x1.0000000000000p+0,
    0x1.fd88da3d12526p-1,
    0x1.f6297cff75cb0p-1,
    0x1.e9f4156c62ddap-1,
    0x1.d906bcf328d46p-1,
    0x1.c38b2f180bdb1p-1,
    0x1.a9b66290ea1a3p-1,
    0x1.8bc806b151741p-1,
    0x1.6a09e667f3bcdp-1,
    0x1.44cf325091dd6p-1,
    0x1.1c73b39ae68c8p-1,
    0x1.e2b5d3806f63bp-2,
    0x1.87de2a6aea963p-2,
    0x1.294062ed59f06p-2,
    0x1.8f8b83c69a60bp-3,
    0x1.917a6bc29b42cp-4,
    0.0,
    -0x1.917a6bc29b42cp-4,
    -0x1.8f8b83c69a60bp-3,
    -0x1.294062ed59f06p-2,
    -0x1.87de2a6aea963p-2,
    -0x1.e2b5d3806f63bp-2,
    -0x1.1c73b39ae68c8p-1,
    -0x1.44cf325091dd6p-1,
    -0x1.6a09e667f3bcdp-1,
    -0x1.8bc806b151741p-1,
    -0x1.a9b66290ea1a3p-1,
    -0x1.c38b2f180bdb1p-1,
    -0x1.d906bcf328d46p-1,
    -0x1.e9f4156c62ddap-1,
    -0x1.f6297cff75cb0p-1,
    -0x1.fd88da3d12526p-1,
    -0x1.0000000000000p+0,
    -0x1.fd88da3d12526p-1,
    -0x1.f6297cff75cb0p-1,
    -0x1.e9f4156c62ddap-1,
    -0x1.d906bcf328d46p-1,
    -0x1.c38b2f180bdb1p-1,
    -0x1.a9b66290ea1a3p-1,
    -0x1.8bc806b151741p-1,
    -0x1.6a09e667f3bcdp-1,
    -0x1.44cf325091dd6p-1,
    -0x1.1c73b39ae68c8p-1,
    -0x1.e2b5d3806f63bp-2,
    -0x1.87de2a6aea963p-2,
    -0x1.294062ed59f06p-2,
    -0x1.8f8b83c69a60bp-3,
    -0x1.917a6bc29b42cp-4,
};
alignas(32) inline constexpr double sin_lo[64] = {
    0.0,
    -0x1.e2718d26ed688p-60,
    -0x1.26d19b9ff8d82p-57,
    -0x1.5d28da2c4612dp-56,
    -0x1.72cedd3d5a610p-57,
    0x1.e0d891d3c6841p-58,
    0x1.b25dd267f6600p-55,
    0x1.8076a2cfdc6b3p-57,
    -0x1.bdd3413b26456p-55,
    -0x1.2c5e12ed1336dp-55,
    0x1.9f630e8b6dac8p-60,
    -0x1.6e0b1757c8d07p-56,
    0x1.457e610231ac2p-56,
    0x1.760b1e2e3f81ep-55,
    0x1.562172a361fd3p-56,
    -0x1.87df6378811c7p-55,
    0.0,
    -0x1.87df6378811c7p-55,
    0x1.562172a361fd3p-56,
    0x1.760b1e2e3f81ep-55,
    0x1.457e610231ac2p-56,
    -0x1.6e0b1757c8d07p-56,
    0x1.9f630e8b6dac8p-60,
    -0x1.2c5e12ed1336dp-55,
    -0x1.bdd3413b26456p-55,
    0x1.8076a2cfdc6b3p-57,
    0x1.b25dd267f6600p-55,
    0x1.e0d891d3c6841p-58,
    -0x1.72cedd3d5a610p-57,
    -0x1.5d28da2c4612dp-56,
    -0x1.26d19b9ff8d82p-57,
    -0x1.e2718d26ed688p-60,
    0.0,
    0x1.e2718d26ed688p-60,
    0x1.26d19b9ff8d82p-57,
    0x1.5d28da2c4612dp-56,
    0x1.72cedd3d5a610p-57,
    -0x1.e0d891d3c6841p-58,
    -0x1.b25dd267f6600p-55,
    -0x1.8076a2cfdc6b3p-57,
    0x1.bdd3413b26456p-55,
    0x1.2c5e12ed1336dp-55,
    -0x1.9f630e8b6dac8p-60,
    0x1.6e0b1757c8d07p-56,
    -0x1.457e610231ac2p-56,
    -0x1.760b1e2e3f81ep-55,
    -0x1.562172a361fd3p-56,
    0x1.87df6378811c7p-55,
    0.0,
    0x1.87df6378811c7p-55,
    -0x1.562172a361fd3p-56,
    -0x1.760b1e2e3f81ep-55,
    -0x1.457e610231ac2p-56,
    0x1.6e0b1757c8d07p-56,
    -0x1.9f630e8b6dac8p-60,
    0x1.2c5e12ed1336dp-55,
    0x1.bdd3413b26456p-55,
    -0x1.8076a2cfdc6b3p-57,
    -0x1.b25dd267f6600p-55,
    -0x1.e0d891d3c6841p-58,
    0x1.72cedd3d5a610p-57,
    0x1.5d28da2c4612dp-56,
    0x1.26d19b9ff8d82p-57,
    0x1.e2718d26ed688p-60,
};

// The tables by rows, so that a lane's entries come in one load: sin and
// cos of j pi/32 (each hi, lo), and 2^(j/32) (hi, lo).
constexpr std::array<std::array<double, 4>, 64> make_sin_rows() noexcept {
    std::array<std::array<double, 4>, 64> rows{};
    for (std::size_t j = 0; j < 64; ++j) {
        rows[j] = {sin_hi[j], sin_lo[j], sin_hi[(j + 16) % 64], sin_lo[(j + 16) % 64]};
    }
    return rows;
}
constexpr std::array<std::array<double, 2>, 32> make_exp2_rows() noexcept {
    std::array<std::array<double, 2>, 32> rows{};
    for (std::size_t j = 0; j < 32; ++j) rows[j] = {exp2_hi[j], exp2_lo[j]};
    return rows;
}
alignas(32) inline constexpr std::array<std::array<double, 4>, 64> sin_rows = make_sin_rows();
alignas(16) inline constexpr std::array<std::array<double, 2>, 32> exp2_rows = make_exp2_rows();

// The four lanes' indices j.
QUILLORY_PRISM_FUSED std::array<int, 4> indices(__m128i j) noexcept {
    alignas(16) std::array<int, 4> out;
    _mm_store_si128(reinterpret_cast<__m128i*>(out.data()), j);
    return out;
}

} // namespace detail

namespace detail {

// sin(x + Shift pi/32) of the four arguments in x, each the bits the
// library's sine (Shift 0) or cosine (Shift 16) gives, except in the lanes
// set in `rest` (bit i for lane i), which the caller takes from the library.
template <int Shift>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d sin_shifted4(__m256d x,
                                                                               int& rest) noexcept {
    using detail::fma;
    using detail::Pair;
    using detail::splat;
    using detail::V;
    const V ax = _mm256_andnot_pd(splat(-0.0), x);
    // False for not-a-number as for arguments out of range.
    const V covered = _mm256_and_pd(_mm256_cmp_pd(ax, splat(sin_smallest), _CMP_GE_OQ),
                                    _mm256_cmp_pd(ax, splat(sin_largest), _CMP_LE_OQ));
    const V xs = _mm256_blendv_pd(splat(sin_filler), x, covered);

    // x = k pi/32 + r, |r| <= pi/64. x - k P1 is exact: for |x| under 64
    // it lies on the coarser grid of x and k P1 and under 2^53 of its steps;
    // the rest of pi/32 (P2 + P3) is taken exactly enough for the tiny r
    // next to a multiple of pi.
    const V k = _mm256_round_pd(xs * splat(0x1.45f306dc9c883p+3),
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const V r1 = _mm256_fnmadd_pd(k, splat(0x1.921fb54442d18p-4), xs);
    const V t = k * splat(0x1.1a62633145c07p-58);
    const V tl = _mm256_fmsub_pd(k, splat(0x1.1a62633145c07p-58), t);
    const Pair r0 = detail::two_sum(r1, -t);
    const V rh = r0.hi;
    const V rl = r0.lo - fma(k, splat(-0x1.f1976b7ed8fbcp-114), tl);

    // sin(a + r) = S cos r + C sin r with S = sin a, C = cos a from the
    // table's rows, one load a lane, turned into S, C and their low parts.
    const std::array<int, 4> j = indices(_mm_and_si128(
        _mm_add_epi32(_mm256_cvtpd_epi32(k), _mm_set1_epi32(Shift)), _mm_set1_epi32(63)));
    const V a0 = _mm256_load_pd(sin_rows[j[0]].data());
    const V a1 = _mm256_load_pd(sin_rows[j[1]].data());
    const V a2 = _mm256_load_pd(sin_rows[j[2]].data());
    const V a3 = _mm256_load_pd(sin_rows[j[3]].data());
    const V hi01 = _mm256_unpacklo_pd(a0, a1), lo01 = _mm256_unpackhi_pd(a0, a1);
    const V hi23 = _mm256_unpacklo_pd(a2, a3), lo23 = _mm256_unpackhi_pd(a2, a3);
    const V sh = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    const V ch = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    const V sl = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    const V cl = _mm256_permute2f128_pd(lo01, lo23, 0x31);

    // z = r^2 (its low part from rl too); with z under 2^-8.6 the series
    // sin r - r = r z P (to r^11 / 11!) and cos r - 1 = -z/2 + z^2 Q (to
    // r^10 / 10!) leave out terms under 2^-65 of the result.
    const V zh = rh * rh;
    const V zl = fma(rh + rh, rl, _mm256_fmsub_pd(rh, rh, zh));
    V ps = fma(zh, splat(-1.0 / 39916800.0), splat(1.0 / 362880.0));
    ps = fma(zh, ps, splat(-1.0 / 5040.0));
    ps = fma(zh, ps, splat(1.0 / 120.0));
    ps = fma(zh, ps, splat(-1.0 / 6.0));
    const V sin_rest = fma(rh * zh, ps, rl); // sin r - rh
    V qc = fma(zh, splat(-1.0 / 3628800.0), splat(1.0 / 40320.0));
    qc = fma(zh, qc, splat(-1.0 / 720.0));
    qc = fma(zh, qc, splat(1.0 / 24.0));
    const V cos_rest = zh * zh * qc; // cos r - 1 + z/2

    // S + C rh - S z/2 with their rounding errors, then the small terms.
    const V p1 = ch * rh;
    const V p1l = _mm256_fmsub_pd(ch, rh, p1);
    const V half_z = zh * splat(-0.5);
    const V p2 = sh * half_z;
    const V p2l = _mm256_fmsub_pd(sh, half_z, p2);
    const Pair s1 = detail::fast_two_sum(sh, p1);
    const Pair s2 = detail::fast_two_sum(s1.hi, p2);
    V lo = fma(sh, cos_rest, fma(ch, sin_rest, fma(cl, rh, sl)));
    lo = fma(sh * splat(-0.5), zl, lo) + ((p1l + p2l) + (s1.lo + s2.lo));
    const Pair result = detail::fast_two_sum(s2.hi, lo);
    // Results next to a zero (from the doubles nearest a multiple of pi, or
    // of pi/2 for the cosine) go to the library, whose error grows there.
    const V big = _mm256_cmp_pd(_mm256_andnot_pd(splat(-0.0), result.hi), splat(sin_least_result),
                                _CMP_GE_OQ);
    const V good =
        _mm256_and_pd(_mm256_and_pd(covered, big),
                      detail::clear_of_midpoint(result, Shift == 0 ? sin_margin : cos_margin));
    rest = ~_mm256_movemask_pd(good) & 0xf;
    return result.hi;
}

} // namespace detail

// sin of the four arguments in x, each the bits `std::sin` gives, except
// in the lanes set in `rest` (bit i for lane i), which the caller takes from
// the library.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d sin4(__m256d x,
                                                                       int& rest) noexcept {
    return detail::sin_shifted4<0>(x, rest);
}

// cos of the four arguments, as `sin4` (the bits `std::cos` gives).
__attribute__((target("avx2,fma"), always_inline)) inline __m256d cos4(__m256d x,
                                                                       int& rest) noexcept {
    return detail::sin_shifted4<16>(x, rest);
}

// exp of the four arguments in x, each the bits `std::exp` gives (zero
// gives one), except in the lanes set in `rest`.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d exp4(__m256d x,
                                                                       int& rest) noexcept {
    using detail::fma;
    using detail::Pair;
    using detail::splat;
    using detail::V;
    const V zero = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const V covered = _mm256_and_pd(_mm256_cmp_pd(x, splat(exp_lowest), _CMP_GE_OQ),
                                    _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ));
    const V xs = _mm256_blendv_pd(splat(exp_filler), x, covered);

    // x = (32 m + j) ln2/32 + r, |r| <= ln2/64. x - k L1 is exact (both on
    // a grid of 2^-58 or x's own, the difference under 2^53 of its steps);
    // k L2 is under 2^-48, its rounding error and the rest of ln2/32 under
    // 2^-100.
    const V k = _mm256_round_pd(xs * splat(0x1.71547652b82fep+5),
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const V r1 = _mm256_fnmadd_pd(k, splat(0x1.62e42fefa39efp-6), xs);
    const V t = k * splat(0x1.abc9e3b39803fp-61);
    const V rh = r1 - t;
    const V rl = (r1 - rh) - t;

    // exp(r) - 1 = rh + rl (1 + rh) + rh^2 P, P = 1/2 + rh/3! + ... + rh^5/7!
    // (the first dropped term under 2^-67); rh^2 P is under 2^-13.
    V p = fma(rh, splat(1.0 / 5040.0), splat(1.0 / 720.0));
    p = fma(rh, p, splat(1.0 / 120.0));
    p = fma(rh, p, splat(1.0 / 24.0));
    p = fma(rh, p, splat(1.0 / 6.0));
    p = fma(rh, p, splat(0.5));
    const V el = fma(rh * rh, p, fma(rh, rl, rl));

    // 2^(j/32) (1 + e), then 2^m.
    const __m128i ki = _mm256_cvtpd_epi32(k);
    const __m128i j = _mm_and_si128(ki, _mm_set1_epi32(31));
    const __m128i m = _mm_srai_epi32(ki, 5);
    const std::array<int, 4> jv = detail::indices(j);
    const V t02 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(detail::exp2_rows[jv[0]].data())),
                             _mm_load_pd(detail::exp2_rows[jv[2]].data()), 1);
    const V t13 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(detail::exp2_rows[jv[1]].data())),
                             _mm_load_pd(detail::exp2_rows[jv[3]].data()), 1);
    const V th = _mm256_unpacklo_pd(t02, t13);
    const V tlo = _mm256_unpackhi_pd(t02, t13);
    const V ph = th * rh;
    const V pl = _mm256_fmsub_pd(th, rh, ph);
    const Pair s = detail::fast_two_sum(th, ph);
    const Pair v = detail::fast_two_sum(s.hi, s.lo + (pl + fma(th, el, fma(tlo, rh, tlo))));
    const V good =
        _mm256_or_pd(zero, _mm256_and_pd(covered, detail::clear_of_midpoint(v, exp_margin)));
    rest = ~_mm256_movemask_pd(good) & 0xf;
    const __m256i scale_bits =
        _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_add_epi32(m, _mm_set1_epi32(1023))), 52);
    return _mm256_blendv_pd(v.hi * _mm256_castsi256_pd(scale_bits), splat(1.0), zero);
}

// sin and exp with the library taking the lanes the kernels leave.
__attribute__((target("avx2,fma"))) inline __m256d sin4(__m256d x) noexcept {
    int rest;
    const __m256d y = sin4(x, rest);
    return rest == 0 ? y : detail::mend<detail::library_sin>(x, y, rest);
}

__attribute__((target("avx2,fma"))) inline __m256d cos4(__m256d x) noexcept {
    int rest;
    const __m256d y = cos4(x, rest);
    return rest == 0 ? y : detail::mend<detail::library_cos>(x, y, rest);
}

__attribute__((target("avx2,fma"))) inline __m256d exp4(__m256d x) noexcept {
    int rest;
    const __m256d y = exp4(x, rest);
    return rest == 0 ? y : detail::mend<detail::library_exp>(x, y, rest);
}

#undef QUILLORY_PRISM_FUSED

#endif

} // namespace sarnet::dsp::prism::fused
