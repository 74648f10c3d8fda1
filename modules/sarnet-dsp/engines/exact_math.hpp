#pragma once
// Sines, cosines and exponentials four at a time on AVX2 with fused
// multiply-add, with the C library's bits, for the engines that spend their
// time in them. Each lane works its result out to well beyond a double's
// precision (an exact range reduction to a table entry, a short series, the
// sum kept as a pair of doubles) and rounds it. A lane whose result lies too
// near the middle between two doubles (where the library may round either
// way within its error bound), falls on a power of two (where the spacing
// of the doubles changes), lies next to a zero of the function, or whose
// argument is outside the covered range, tiny or not finite, is left to the
// library itself. So every result is the library's, by construction.
//
// Angles: the multiple k of pi/32 nearest the angle is taken off exactly (pi
// in three parts), k mod 64 picks a tabled sine and cosine (in two parts
// each) and short series on the rest, under pi/64, finish the sum.
// Exponentials: e^x as 2^m 2^(j/32) e^r with a tabled 2^(j/32); powers of
// two near zero and small exponentials as 1 + t + a series.
//
// The vector functions may only be called from code built for AVX2 with FMA,
// on a processor that has both (numeric::avx2_fma_available); so may the
// scalar ones, which are inlined into such code.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUILLORY_EXACT_MATH 1
#else
#define QUILLORY_EXACT_MATH 0
#endif

namespace sarnet::dsp::exact {

// Angles the lanes cover: |x| in [2^-26, 2^20] (a garden's slowest phase
// needs more than a day at full motion to pass the top).
inline constexpr double smallest_angle = 0x1p-26;
inline constexpr double largest_angle = 0x1p20;
// Sines and cosines smaller than this are the library's: next to the zeros
// of the cosine (the few doubles nearest an odd multiple of pi/2) the
// library's error reaches 0.561 of a unit, while from 2^-36 away it stays
// under the bound below.
inline constexpr double smallest_result = 0x1p-26;
// The exponential covers [-100, 0] (attention scores less their top); the
// power of two |x| up to 1/32; the scalar exponential |x| under 2^-6.
inline constexpr double exp_lowest = -100.0;
inline constexpr double largest_exponent = 0x1p-5;
inline constexpr double small_exp_limit = 0x1p-6;
// Arguments whose results lie far from any midpoint, to fill unused lanes.
inline constexpr double angle_filler = 0.75;
inline constexpr double exp_filler = -0.75;
inline constexpr double exp2_filler = 0.0078125;

// How far from a midpoint between two doubles a result must lie to be the
// library's, in units in the last place. Measured against quadruple
// precision over 10^8 arguments on the covered ranges (and again on the
// ranges the engines take), the library's sine lies within 0.51547 of a
// unit of the true value, its cosine within 0.51545, its exponential within
// 0.5076 (0.511 anywhere) and its exp2 within 0.5085. The pairs here are
// within 0.002 of a unit of the true value (sine and cosine, over the whole
// angle range) and 0.0003 (exp2).
inline constexpr double sin_margin = 0.025;
inline constexpr double cos_margin = 0.025;
inline constexpr double exp_margin = 0.015;
inline constexpr double exp2_margin = 0.02;
// The library's pow(z, 1/4) rounds to within 0.54 of a unit.
inline constexpr double fourth_root_margin = 0.045;

#if QUILLORY_EXACT_MATH

#define QUILLORY_EXACT_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace detail {

using V = __m256d;

// A value held as hi + lo, |lo| well under a unit of hi.
struct Pair {
    V hi, lo;
};

QUILLORY_EXACT_INLINE V splat(double v) noexcept {
    return _mm256_set1_pd(v);
}

QUILLORY_EXACT_INLINE V fma(V a, V b, V c) noexcept {
    return _mm256_fmadd_pd(a, b, c);
}

QUILLORY_EXACT_INLINE V abs(V a) noexcept {
    return _mm256_andnot_pd(splat(-0.0), a);
}

// a + b with its rounding error, for any order of sizes.
QUILLORY_EXACT_INLINE Pair two_sum(V a, V b) noexcept {
    const V s = a + b;
    const V bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b with its rounding error, |a| >= |b| (or a zero).
QUILLORY_EXACT_INLINE Pair fast_two_sum(V a, V b) noexcept {
    const V s = a + b;
    return {s, b - (s - a)};
}

// Lanes whose rounded value hi, with the rest lo, lies further than
// `margin` units from a midpoint: all bits set there, none elsewhere. hi
// must be normal and above 2^-960 in size; a power of two (where the
// spacing below is half) never passes.
QUILLORY_EXACT_INLINE V clear_of_midpoint(Pair v, double margin) noexcept {
    const __m256i bits = _mm256_castpd_si256(v.hi);
    const __m256i exponent = _mm256_and_si256(bits, _mm256_set1_epi64x(0x7ff0000000000000));
    const __m256i mantissa = _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffff));
    const V unit = _mm256_castsi256_pd(_mm256_sub_epi64(exponent, _mm256_set1_epi64x(52ll << 52)));
    const V inside = _mm256_cmp_pd(abs(v.lo), unit * splat(0.5 - margin), _CMP_LT_OQ);
    const V power_of_two =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(mantissa, _mm256_setzero_si256()));
    return _mm256_andnot_pd(power_of_two, inside);
}

// The lanes set in `rest` (bit i for lane i) of `out` taken from the
// library's f(x) instead; kept out of line, as few lanes need it.
template <double (*Library)(double)>
[[gnu::noinline]] __attribute__((target("avx2"))) inline V mend(V x, V out, int rest) noexcept {
    alignas(32) double xv[4], ov[4];
    _mm256_store_pd(xv, x);
    _mm256_store_pd(ov, out);
    for (int i = 0; i < 4; ++i)
        if ((rest & (1 << i)) != 0) ov[i] = Library(xv[i]);
    return _mm256_load_pd(ov);
}

// (`rest` is read once `out`, which sets it, has been worked out.)
template <double (*Library)(double)>
QUILLORY_EXACT_INLINE V library_where(V x, V out, const int& rest) noexcept {
    return rest == 0 ? out : mend<Library>(x, out, rest);
}

// The lanes not set in `good` as a mask for `mend`.
QUILLORY_EXACT_INLINE int rest_of(V good) noexcept {
    return ~_mm256_movemask_pd(good) & 0xf;
}

inline double library_sin(double x) noexcept {
    return std::sin(x);
}
inline double library_cos(double x) noexcept {
    return std::cos(x);
}
inline double library_exp2(double x) noexcept {
    return std::exp2(x);
}

// The four lanes' table rows of `Width` doubles as offsets into a flat
// table: the row index times the width, worked out on the vector and read
// as unsigned, so that each lane's address is one scaled index.
template <unsigned Width>
QUILLORY_EXACT_INLINE std::array<std::uint32_t, 4> row_offsets(__m128i j) noexcept {
    static_assert(Width == 2 || Width == 4);
    alignas(16) std::array<std::uint32_t, 4> out;
    _mm_store_si128(reinterpret_cast<__m128i*>(out.data()), _mm_slli_epi32(j, Width == 4 ? 2 : 1));
    return out;
}

// sin(j pi/32) for j = 0..16 in two parts: a quarter turn.
inline constexpr double quarter_hi[17] = {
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
    1.0,
};
inline constexpr double quarter_lo[17] = {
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
};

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

// The sine and cosine of j pi/32 for j = 0 to 63 by rows (sin hi, lo, cos
// hi, lo), so that a lane's entries come in one load; a whole turn built
// from the quarter.
constexpr std::array<std::array<double, 4>, 64> make_turn_rows() noexcept {
    std::array<double, 64> hi{}, lo{};
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t m = k % 32;
        const std::size_t j = m <= 16 ? m : 32 - m;
        hi[k] = k < 32 ? quarter_hi[j] : 0.0 - quarter_hi[j];
        lo[k] = k < 32 ? quarter_lo[j] : 0.0 - quarter_lo[j];
    }
    std::array<std::array<double, 4>, 64> rows{};
    for (std::size_t k = 0; k < 64; ++k)
        rows[k] = {hi[k], lo[k], hi[(k + 16) % 64], lo[(k + 16) % 64]};
    return rows;
}
constexpr std::array<std::array<double, 2>, 32> make_exp2_rows() noexcept {
    std::array<std::array<double, 2>, 32> rows{};
    for (std::size_t j = 0; j < 32; ++j) rows[j] = {exp2_hi[j], exp2_lo[j]};
    return rows;
}
alignas(32) inline constexpr std::array<std::array<double, 4>, 64> turn_rows = make_turn_rows();
alignas(16) inline constexpr std::array<std::array<double, 2>, 32> exp2_rows = make_exp2_rows();
// The same rows one after another in flat tables (row j from entry j times
// its width), for the four-lane kernels' loads.
template <std::size_t Rows, std::size_t Width>
constexpr std::array<double, Rows * Width>
flat(const std::array<std::array<double, Width>, Rows>& rows) noexcept {
    std::array<double, Rows * Width> out{};
    for (std::size_t j = 0; j < Rows; ++j)
        for (std::size_t i = 0; i < Width; ++i) out[Width * j + i] = rows[j][i];
    return out;
}
alignas(32) inline constexpr std::array<double, 256> turn_flat = flat(turn_rows);
alignas(16) inline constexpr std::array<double, 64> exp2_flat = flat(exp2_rows);

// Lanes the angle kernel covers (not-a-number among those it does not).
QUILLORY_EXACT_INLINE V angle_covered(V x) noexcept {
    const V ax = abs(x);
    return _mm256_and_pd(_mm256_cmp_pd(ax, splat(smallest_angle), _CMP_GE_OQ),
                         _mm256_cmp_pd(ax, splat(largest_angle), _CMP_LE_OQ));
}

// What the sine and the cosine of four angles are summed from: the tabled
// sine S and cosine C of the nearest multiple of pi/32, and the rest r = rh
// + rl (|r| <= pi/64) with z = r^2 (zh + zl), sin r - rh and cos r - 1 + z/2.
struct Angle {
    V sh, sl, ch, cl;
    V rh, zh, zl, sin_rest, cos_rest;
};

QUILLORY_EXACT_INLINE Angle angle_of(V x) noexcept {
    // x = k pi/32 + r. x - k P1 is exact: for |x| up to 2^20 it lies on the
    // coarser grid of x and k P1 and under 2^53 of its steps; the rest of
    // pi/32 (P2 + P3) is taken exactly enough for the tiny r next to a
    // multiple of pi.
    const V k = _mm256_round_pd(x * splat(0x1.45f306dc9c883p+3),
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const V r1 = _mm256_fnmadd_pd(k, splat(0x1.921fb54442d18p-4), x);
    const V t = k * splat(0x1.1a62633145c07p-58);
    const V tl = _mm256_fmsub_pd(k, splat(0x1.1a62633145c07p-58), t);
    const Pair r0 = two_sum(r1, -t);
    Angle a;
    a.rh = r0.hi;
    const V rl = r0.lo - fma(k, splat(-0x1.f1976b7ed8fbcp-114), tl);

    // S and C from the table's rows, one load a lane.
    const std::array<std::uint32_t, 4> j =
        row_offsets<4>(_mm_and_si128(_mm256_cvtpd_epi32(k), _mm_set1_epi32(63)));
    const V a0 = _mm256_load_pd(&turn_flat[j[0]]);
    const V a1 = _mm256_load_pd(&turn_flat[j[1]]);
    const V a2 = _mm256_load_pd(&turn_flat[j[2]]);
    const V a3 = _mm256_load_pd(&turn_flat[j[3]]);
    const V hi01 = _mm256_unpacklo_pd(a0, a1), lo01 = _mm256_unpackhi_pd(a0, a1);
    const V hi23 = _mm256_unpacklo_pd(a2, a3), lo23 = _mm256_unpackhi_pd(a2, a3);
    a.sh = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    a.ch = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    a.sl = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    a.cl = _mm256_permute2f128_pd(lo01, lo23, 0x31);

    // With z under 2^-8.6 the series sin r - r = r z P (to r^11 / 11!) and
    // cos r - 1 = -z/2 + z^2 Q (to r^10 / 10!) leave out terms under 2^-65
    // of the result.
    const V rh = a.rh;
    a.zh = rh * rh;
    a.zl = fma(rh + rh, rl, _mm256_fmsub_pd(rh, rh, a.zh));
    const V zh = a.zh;
    V ps = fma(zh, splat(-1.0 / 39916800.0), splat(1.0 / 362880.0));
    ps = fma(zh, ps, splat(-1.0 / 5040.0));
    ps = fma(zh, ps, splat(1.0 / 120.0));
    ps = fma(zh, ps, splat(-1.0 / 6.0));
    a.sin_rest = fma(rh * zh, ps, rl);
    V qc = fma(zh, splat(-1.0 / 3628800.0), splat(1.0 / 40320.0));
    qc = fma(zh, qc, splat(-1.0 / 720.0));
    qc = fma(zh, qc, splat(1.0 / 24.0));
    a.cos_rest = zh * zh * qc;
    return a;
}

// sin(a + r) = S cos r + C sin r for a table's S (sh + sl) and C (ch + cl):
// S + C rh - S z/2 with their rounding errors, then the small terms. The
// cosine is the same with C for S and -S for C.
QUILLORY_EXACT_INLINE Pair turned(const Angle& a, V sh, V sl, V ch, V cl) noexcept {
    const V p1 = ch * a.rh;
    const V p1l = _mm256_fmsub_pd(ch, a.rh, p1);
    const V half_z = a.zh * splat(-0.5);
    const V p2 = sh * half_z;
    const V p2l = _mm256_fmsub_pd(sh, half_z, p2);
    const Pair s1 = fast_two_sum(sh, p1);
    const Pair s2 = fast_two_sum(s1.hi, p2);
    V lo = fma(sh, a.cos_rest, fma(ch, a.sin_rest, fma(cl, a.rh, sl)));
    lo = fma(sh * splat(-0.5), a.zl, lo) + ((p1l + p2l) + (s1.lo + s2.lo));
    return fast_two_sum(s2.hi, lo);
}

QUILLORY_EXACT_INLINE Pair sine_of(const Angle& a) noexcept {
    return turned(a, a.sh, a.sl, a.ch, a.cl);
}

QUILLORY_EXACT_INLINE Pair cosine_of(const Angle& a) noexcept {
    const V minus = splat(-0.0);
    return turned(a, a.ch, a.cl, _mm256_xor_pd(a.sh, minus), _mm256_xor_pd(a.sl, minus));
}

// Lanes whose sine or cosine y is covered, clear of a midpoint and not
// tiny (next to a zero of the function the library's own reduction
// decides).
QUILLORY_EXACT_INLINE V good_turn(V covered, Pair y, double margin) noexcept {
    const V big = _mm256_cmp_pd(abs(y.hi), splat(smallest_result), _CMP_GE_OQ);
    return _mm256_and_pd(_mm256_and_pd(covered, big), clear_of_midpoint(y, margin));
}

// 2^x of four exponents |x| <= 1/32 as pairs.
QUILLORY_EXACT_INLINE Pair exp2_pair(V xs) noexcept {
    // t = x ln 2 as a pair.
    constexpr double ln2_hi = 0x1.62e42fefa39efp-1, ln2_lo = 0x1.abc9e3b39803fp-56;
    const V th = xs * splat(ln2_hi);
    const V tl = fma(xs, splat(ln2_lo), _mm256_fmsub_pd(xs, splat(ln2_hi), th));
    // e^t = 1 + t + t^2 P(t), P = 1/2 + t/6 + ... + t^7/9! (the first term
    // dropped under 2^-76); t^2 P is under 2^-11.
    V p = fma(th, splat(1.0 / 362880.0), splat(1.0 / 40320.0));
    p = fma(th, p, splat(1.0 / 5040.0));
    p = fma(th, p, splat(1.0 / 720.0));
    p = fma(th, p, splat(1.0 / 120.0));
    p = fma(th, p, splat(1.0 / 24.0));
    p = fma(th, p, splat(1.0 / 6.0));
    p = fma(th, p, splat(0.5));
    const V q = th * th;
    const V ql = fma(th + th, tl, _mm256_fmsub_pd(th, th, q));
    const V rest_t = fma(q, p, fma(ql, splat(0.5), tl));
    const Pair one_t = fast_two_sum(splat(1.0), th);
    return fast_two_sum(one_t.hi, one_t.lo + rest_t);
}

} // namespace detail

namespace detail {

// The sine (or the cosine) of four angles with the lanes it leaves. A lane
// it does not cover is worked out as it comes (the table's index stays in
// range whatever the angle) and left to the library.
template <bool Cosine> QUILLORY_EXACT_INLINE V turn4(V x, int& rest) noexcept {
    const Angle a = angle_of(x);
    const Pair y = Cosine ? cosine_of(a) : sine_of(a);
    rest = rest_of(good_turn(angle_covered(x), y, Cosine ? cos_margin : sin_margin));
    return y.hi;
}

} // namespace detail

// sin of the four arguments in x, each the bits `std::sin` gives, except
// in the lanes set in `rest` (bit i for lane i), which the caller takes from
// the library.
QUILLORY_EXACT_INLINE __m256d sin4(__m256d x, int& rest) noexcept {
    return detail::turn4<false>(x, rest);
}

// cos of the four arguments, as `sin4` (the bits `std::cos` gives).
QUILLORY_EXACT_INLINE __m256d cos4(__m256d x, int& rest) noexcept {
    return detail::turn4<true>(x, rest);
}

// exp of the four arguments in x, each the bits `std::exp` gives (zero
// gives one), except in the lanes set in `rest`. A lane it does not cover is
// worked out as it comes (the table's index stays in range) and left to the
// library.
QUILLORY_EXACT_INLINE __m256d exp4(__m256d x, int& rest) noexcept {
    using namespace detail;
    const V zero = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const V covered = _mm256_and_pd(_mm256_cmp_pd(x, splat(exp_lowest), _CMP_GE_OQ),
                                    _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ));
    const V xs = x;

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
    const std::array<std::uint32_t, 4> jv = row_offsets<2>(j);
    const V t02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&exp2_flat[jv[0]])),
                                       _mm_load_pd(&exp2_flat[jv[2]]), 1);
    const V t13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&exp2_flat[jv[1]])),
                                       _mm_load_pd(&exp2_flat[jv[3]]), 1);
    const V th = _mm256_unpacklo_pd(t02, t13);
    const V tlo = _mm256_unpackhi_pd(t02, t13);
    const V ph = th * rh;
    const V pl = _mm256_fmsub_pd(th, rh, ph);
    const Pair s = fast_two_sum(th, ph);
    const Pair v = fast_two_sum(s.hi, s.lo + (pl + fma(th, el, fma(tlo, rh, tlo))));
    rest = rest_of(_mm256_or_pd(zero, _mm256_and_pd(covered, clear_of_midpoint(v, exp_margin))));
    const __m256i scale_bits =
        _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_add_epi32(m, _mm_set1_epi32(1023))), 52);
    return _mm256_blendv_pd(v.hi * _mm256_castsi256_pd(scale_bits), splat(1.0), zero);
}

// exp2 of the four exponents in x, each the bits `std::exp2` gives, except
// in the lanes set in `rest`.
QUILLORY_EXACT_INLINE __m256d exp2_4(__m256d x, int& rest) noexcept {
    using namespace detail;
    const V covered = _mm256_cmp_pd(abs(x), splat(largest_exponent), _CMP_LE_OQ);
    const Pair y = exp2_pair(_mm256_blendv_pd(splat(exp2_filler), x, covered));
    rest = rest_of(_mm256_and_pd(covered, clear_of_midpoint(y, exp2_margin)));
    return y.hi;
}

// The same with the library taking the lanes the kernels leave.
__attribute__((target("avx2,fma"))) inline __m256d sin4(__m256d x) noexcept {
    int rest;
    return detail::library_where<detail::library_sin>(x, sin4(x, rest), rest);
}

__attribute__((target("avx2,fma"))) inline __m256d exp2_4(__m256d x) noexcept {
    int rest;
    return detail::library_where<detail::library_exp2>(x, exp2_4(x, rest), rest);
}

// sin and cos of the four angles in x from one reduction, each with the
// library's bits (a lane near a midpoint in one of the two calls the
// library for that one only).
__attribute__((target("avx2,fma"))) inline void sin_cos4(__m256d x, __m256d& sin_out,
                                                         __m256d& cos_out) noexcept {
    using namespace detail;
    const V covered = angle_covered(x);
    const Angle a = angle_of(_mm256_blendv_pd(splat(angle_filler), x, covered));
    const Pair s = sine_of(a), c = cosine_of(a);
    sin_out = library_where<library_sin>(x, s.hi, rest_of(good_turn(covered, s, sin_margin)));
    cos_out = library_where<library_cos>(x, c.hi, rest_of(good_turn(covered, c, cos_margin)));
}

// The same on n values, four at a time, the last group filled up with an
// argument whose results lie far from a midpoint.
namespace detail {

template <class Four>
QUILLORY_EXACT_INLINE void each_four(const double* x, double* const* out, std::size_t outs,
                                     std::size_t n, double filler, Four four) noexcept {
    std::size_t i = 0;
    V y[2];
    for (; i + 4 <= n; i += 4) {
        four(_mm256_loadu_pd(x + i), y);
        for (std::size_t k = 0; k < outs; ++k) _mm256_storeu_pd(out[k] + i, y[k]);
    }
    if (i == n) return;
    // One value left: the library call costs less than a group.
    if (n - i == 1) {
        four.one(x[i], out, i);
        return;
    }
    alignas(32) double xv[4] = {filler, filler, filler, filler}, yv[4];
    for (std::size_t j = i; j < n; ++j) xv[j - i] = x[j];
    four(_mm256_load_pd(xv), y);
    for (std::size_t k = 0; k < outs; ++k) {
        _mm256_store_pd(yv, y[k]);
        for (std::size_t j = i; j < n; ++j) out[k][j] = yv[j - i];
    }
}

struct SinCosFour {
    QUILLORY_EXACT_INLINE void operator()(V x, V* y) const noexcept { sin_cos4(x, y[0], y[1]); }
    static void one(double x, double* const* out, std::size_t i) noexcept {
        ::sincos(x, &out[0][i], &out[1][i]);
    }
};
struct SinFour {
    QUILLORY_EXACT_INLINE void operator()(V x, V* y) const noexcept { y[0] = sin4(x); }
    static void one(double x, double* const* out, std::size_t i) noexcept {
        out[0][i] = std::sin(x);
    }
};
struct Exp2Four {
    QUILLORY_EXACT_INLINE void operator()(V x, V* y) const noexcept { y[0] = exp2_4(x); }
    static void one(double x, double* const* out, std::size_t i) noexcept {
        out[0][i] = std::exp2(x);
    }
};

} // namespace detail

__attribute__((target("avx2,fma"))) inline void sin_cos_n(const double* x, double* sin_out,
                                                          double* cos_out, std::size_t n) noexcept {
    double* const out[2] = {sin_out, cos_out};
    detail::each_four(x, out, 2, n, angle_filler, detail::SinCosFour{});
}

__attribute__((target("avx2,fma"))) inline void sin_n(const double* x, double* sin_out,
                                                      std::size_t n) noexcept {
    double* const out[1] = {sin_out};
    detail::each_four(x, out, 1, n, angle_filler, detail::SinFour{});
}

__attribute__((target("avx2,fma"))) inline void exp2_n(const double* x, double* exp2_out,
                                                       std::size_t n) noexcept {
    double* const out[1] = {exp2_out};
    detail::each_four(x, out, 1, n, exp2_filler, detail::Exp2Four{});
}

// exp(x) of one argument, for |x| under 2^-6 without the library: 1 + x
// exactly as a pair of doubles, plus x^2 times the series' rest up to x^8
// (its first dropped term under 2^-73), summed with the rounding error kept.
QUILLORY_EXACT_INLINE double small_exp(double x) noexcept {
    if (std::fabs(x) < small_exp_limit) {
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
        if (hi != 1.0 && std::fabs(lo) < (0.5 - exp_margin) * unit) return hi;
    }
    return std::exp(x);
}

// pow(z, 0.25) for a finite z above 2^-1000: the square root's square root,
// then z - r^4 exactly enough to tell how far the true root lies from r in
// units of r's last place.
QUILLORY_EXACT_INLINE double fourth_root(double z) noexcept {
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
        if (ae < (0.5 - fourth_root_margin) * step) return r;
        if (ae > (0.5 + fourth_root_margin) * step && ae < (1.5 - fourth_root_margin) * step) {
            return e > 0.0 ? r + unit : r - unit;
        }
    }
    return std::pow(z, 0.25);
}

// Eight sines or exponentials at once on AVX-512 (numeric::avx512_available), for code
// built for AVX-512 foundation with AVX2 and FMA: each lane does the
// operations of `sin4` (`exp4`) in the same order, so every lane has its
// bits and the same lanes are left to the library. (The zero-masked forms of the
// rounding, conversions, shift and insertion only keep the compiler from warning
// about their undefined inputs.)
#define QUILLORY_EXACT_INLINE8 __attribute__((target("avx512f,avx2,fma"), always_inline)) inline

namespace wide8 {

using W = __m512d;

struct Pair {
    W hi, lo;
};

QUILLORY_EXACT_INLINE8 W splat(double v) noexcept {
    return _mm512_set1_pd(v);
}

QUILLORY_EXACT_INLINE8 W fma(W a, W b, W c) noexcept {
    return _mm512_fmadd_pd(a, b, c);
}

QUILLORY_EXACT_INLINE8 Pair two_sum(W a, W b) noexcept {
    const W s = a + b;
    const W bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

QUILLORY_EXACT_INLINE8 Pair fast_two_sum(W a, W b) noexcept {
    const W s = a + b;
    return {s, b - (s - a)};
}

// detail::clear_of_midpoint on eight lanes, as a mask.
QUILLORY_EXACT_INLINE8 __mmask8 clear_of_midpoint(Pair v, double margin) noexcept {
    const __m512i bits = _mm512_castpd_si512(v.hi);
    const __m512i exponent = _mm512_and_si512(bits, _mm512_set1_epi64(0x7ff0000000000000));
    const __m512i mantissa = _mm512_and_si512(bits, _mm512_set1_epi64(0x000fffffffffffff));
    const W unit = _mm512_castsi512_pd(_mm512_sub_epi64(exponent, _mm512_set1_epi64(52ll << 52)));
    const __mmask8 inside =
        _mm512_cmp_pd_mask(_mm512_abs_pd(v.lo), unit * splat(0.5 - margin), _CMP_LT_OQ);
    const __mmask8 power_of_two = _mm512_cmpeq_epi64_mask(mantissa, _mm512_setzero_si512());
    return static_cast<__mmask8>(inside & ~power_of_two);
}

// The tabled rows of four lanes' indices, as detail::angle_of reads them:
// sine hi, lo, cosine hi, lo.
struct Rows {
    __m256d sh, sl, ch, cl;
};

QUILLORY_EXACT_INLINE8 Rows rows_of(const int* j) noexcept {
    const __m256d a0 = _mm256_load_pd(detail::turn_rows[j[0]].data());
    const __m256d a1 = _mm256_load_pd(detail::turn_rows[j[1]].data());
    const __m256d a2 = _mm256_load_pd(detail::turn_rows[j[2]].data());
    const __m256d a3 = _mm256_load_pd(detail::turn_rows[j[3]].data());
    const __m256d hi01 = _mm256_unpacklo_pd(a0, a1), lo01 = _mm256_unpackhi_pd(a0, a1);
    const __m256d hi23 = _mm256_unpacklo_pd(a2, a3), lo23 = _mm256_unpackhi_pd(a2, a3);
    return {_mm256_permute2f128_pd(hi01, hi23, 0x20), _mm256_permute2f128_pd(lo01, lo23, 0x20),
            _mm256_permute2f128_pd(hi01, hi23, 0x31), _mm256_permute2f128_pd(lo01, lo23, 0x31)};
}

QUILLORY_EXACT_INLINE8 W join(__m256d low, __m256d high) noexcept {
    const W wide = _mm512_castpd256_pd512(low);
    return _mm512_mask_insertf64x4(wide, 0xff, wide, high, 1);
}

} // namespace wide8

// sin of the eight arguments in x, each the bits `std::sin` gives, except
// in the lanes set in `rest` (bit i for lane i), which the caller takes from
// the library: detail::turn4<false> lane for lane.
QUILLORY_EXACT_INLINE8 __m512d sin8(__m512d x, int& rest) noexcept {
    using namespace wide8;
    const W ax = _mm512_abs_pd(x);
    const __mmask8 covered =
        static_cast<__mmask8>(_mm512_cmp_pd_mask(ax, splat(smallest_angle), _CMP_GE_OQ) &
                              _mm512_cmp_pd_mask(ax, splat(largest_angle), _CMP_LE_OQ));
    const W xs = _mm512_mask_blend_pd(covered, splat(angle_filler), x);

    // The reduction of detail::angle_of.
    const W k = _mm512_maskz_roundscale_pd(0xff, xs * splat(0x1.45f306dc9c883p+3),
                                           _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const W r1 = _mm512_fnmadd_pd(k, splat(0x1.921fb54442d18p-4), xs);
    const W t = k * splat(0x1.1a62633145c07p-58);
    const W tl = _mm512_fmsub_pd(k, splat(0x1.1a62633145c07p-58), t);
    const Pair r0 = two_sum(r1, -t);
    const W rh = r0.hi;
    const W rl = r0.lo - fma(k, splat(-0x1.f1976b7ed8fbcp-114), tl);
    alignas(32) int j[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(j),
                       _mm256_and_si256(_mm512_maskz_cvtpd_epi32(0xff, k), _mm256_set1_epi32(63)));
    const Rows low = rows_of(j), high = rows_of(j + 4);
    const W sh = join(low.sh, high.sh), sl = join(low.sl, high.sl);
    const W ch = join(low.ch, high.ch), cl = join(low.cl, high.cl);
    const W zh = rh * rh;
    const W zl = fma(rh + rh, rl, _mm512_fmsub_pd(rh, rh, zh));
    W ps = fma(zh, splat(-1.0 / 39916800.0), splat(1.0 / 362880.0));
    ps = fma(zh, ps, splat(-1.0 / 5040.0));
    ps = fma(zh, ps, splat(1.0 / 120.0));
    ps = fma(zh, ps, splat(-1.0 / 6.0));
    const W sin_rest = fma(rh * zh, ps, rl);
    W qc = fma(zh, splat(-1.0 / 3628800.0), splat(1.0 / 40320.0));
    qc = fma(zh, qc, splat(-1.0 / 720.0));
    qc = fma(zh, qc, splat(1.0 / 24.0));
    const W cos_rest = zh * zh * qc;

    // detail::turned with the sine's rows.
    const W p1 = ch * rh;
    const W p1l = _mm512_fmsub_pd(ch, rh, p1);
    const W half_z = zh * splat(-0.5);
    const W p2 = sh * half_z;
    const W p2l = _mm512_fmsub_pd(sh, half_z, p2);
    const Pair s1 = fast_two_sum(sh, p1);
    const Pair s2 = fast_two_sum(s1.hi, p2);
    W lo = fma(sh, cos_rest, fma(ch, sin_rest, fma(cl, rh, sl)));
    lo = fma(sh * splat(-0.5), zl, lo) + ((p1l + p2l) + (s1.lo + s2.lo));
    const Pair y = fast_two_sum(s2.hi, lo);

    // detail::good_turn.
    const __mmask8 big =
        _mm512_cmp_pd_mask(_mm512_abs_pd(y.hi), splat(smallest_result), _CMP_GE_OQ);
    const auto good = static_cast<__mmask8>(covered & big & clear_of_midpoint(y, sin_margin));
    rest = ~static_cast<int>(good) & 0xff;
    return y.hi;
}

// exp of the eight arguments in x, each the bits `std::exp` gives (zero
// gives one), except in the lanes set in `rest`: `exp4` lane for lane.
QUILLORY_EXACT_INLINE8 __m512d exp8(__m512d x, int& rest) noexcept {
    using namespace wide8;
    const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ);
    const __mmask8 covered =
        static_cast<__mmask8>(_mm512_cmp_pd_mask(x, splat(exp_lowest), _CMP_GE_OQ) &
                              _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LT_OQ));
    const W xs = _mm512_mask_blend_pd(covered, splat(exp_filler), x);
    const W k = _mm512_maskz_roundscale_pd(0xff, xs * splat(0x1.71547652b82fep+5),
                                           _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const W r1 = _mm512_fnmadd_pd(k, splat(0x1.62e42fefa39efp-6), xs);
    const W t = k * splat(0x1.abc9e3b39803fp-61);
    const W rh = r1 - t;
    const W rl = (r1 - rh) - t;
    W p = fma(rh, splat(1.0 / 5040.0), splat(1.0 / 720.0));
    p = fma(rh, p, splat(1.0 / 120.0));
    p = fma(rh, p, splat(1.0 / 24.0));
    p = fma(rh, p, splat(1.0 / 6.0));
    p = fma(rh, p, splat(0.5));
    const W el = fma(rh * rh, p, fma(rh, rl, rl));

    const __m256i ki = _mm512_maskz_cvtpd_epi32(0xff, k);
    const __m256i m = _mm256_srai_epi32(ki, 5);
    alignas(32) int j[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(j), _mm256_and_si256(ki, _mm256_set1_epi32(31)));
    __m256d th4[2], tlo4[2];
    for (int h = 0; h < 2; ++h) {
        const int* jv = j + 4 * h;
        const __m256d t02 = _mm256_insertf128_pd(
            _mm256_castpd128_pd256(_mm_load_pd(detail::exp2_rows[jv[0]].data())),
            _mm_load_pd(detail::exp2_rows[jv[2]].data()), 1);
        const __m256d t13 = _mm256_insertf128_pd(
            _mm256_castpd128_pd256(_mm_load_pd(detail::exp2_rows[jv[1]].data())),
            _mm_load_pd(detail::exp2_rows[jv[3]].data()), 1);
        th4[h] = _mm256_unpacklo_pd(t02, t13);
        tlo4[h] = _mm256_unpackhi_pd(t02, t13);
    }
    const W th = join(th4[0], th4[1]);
    const W tlo = join(tlo4[0], tlo4[1]);
    const W ph = th * rh;
    const W pl = _mm512_fmsub_pd(th, rh, ph);
    const Pair s = fast_two_sum(th, ph);
    const Pair v = fast_two_sum(s.hi, s.lo + (pl + fma(th, el, fma(tlo, rh, tlo))));
    const auto good = static_cast<__mmask8>(zero | (covered & clear_of_midpoint(v, exp_margin)));
    rest = ~static_cast<int>(good) & 0xff;
    const __m512i scale_bits = _mm512_maskz_slli_epi64(
        0xff, _mm512_maskz_cvtepi32_epi64(0xff, _mm256_add_epi32(m, _mm256_set1_epi32(1023))), 52);
    return _mm512_mask_blend_pd(zero, v.hi * _mm512_castsi512_pd(scale_bits), splat(1.0));
}

#undef QUILLORY_EXACT_INLINE8

#undef QUILLORY_EXACT_INLINE

#endif

} // namespace sarnet::dsp::exact
