#pragma once
// State Garden's sines, cosines and powers of two, four at a time on AVX2
// with fused multiply-add, with the C library's bits. Each lane works its
// result out to well beyond a double's precision and rounds it; a lane whose
// result lies too near the middle between two doubles (where the library may
// round either way within its error bound), or whose argument lies outside
// the range covered here, is tiny or is not finite, takes the library call
// itself.
//
// Angles: the multiple k of pi/32 nearest the angle is taken off exactly (pi
// in three parts), k mod 64 picks a tabled sine and cosine (in two parts
// each) and short series on the rest, under pi/64, finish the sum. Powers of
// two: e^t with t = x ln 2 as a pair of doubles and the series to t^9.
//
// The functions may only be called from code built for AVX2 with FMA, on a
// processor that has both (numeric::avx2_fma_available).

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUILLORY_GARDEN_MATH 1
#else
#define QUILLORY_GARDEN_MATH 0
#endif

namespace sarnet::dsp::garden::fused {

// Angles the lanes cover: |x| in [2^-26, 2^20] (a garden's slowest phase
// needs more than a day at full motion to pass the top).
inline constexpr double largest_angle = 0x1p20;
inline constexpr double smallest_angle = 0x1p-26;
// Sines and cosines smaller than this are the library's.
inline constexpr double smallest_result = 0x1p-26;
// Exponents the powers of two cover: |x| up to 1/32.
inline constexpr double largest_exponent = 0x1p-5;
// Filler arguments for unused lanes, their results far from any midpoint.
inline constexpr double filler_angle = 0.125;
inline constexpr double filler_exponent = 0.0078125;

// How far from a midpoint between two doubles a result must lie to be the
// library's, in units in the last place. Measured against quadruple
// precision over 10^8 arguments on the covered ranges, the library's sine
// and cosine lie within 0.5155 of a unit of the true value and its exp2
// within 0.5086; these kernels' pairs are within 0.0009 and 0.0003.
inline constexpr double sin_margin = 0.03;
inline constexpr double cos_margin = 0.03;
inline constexpr double exp2_margin = 0.02;

#if QUILLORY_GARDEN_MATH

namespace detail {

#define QUILLORY_GARDEN_FUSED __attribute__((target("avx2,fma"), always_inline)) inline

using V = __m256d;
struct Pair {
    V hi, lo;
};

QUILLORY_GARDEN_FUSED V splat(double v) noexcept {
    return _mm256_set1_pd(v);
}

// a + b exactly as a pair, whatever their sizes.
QUILLORY_GARDEN_FUSED Pair two_sum(V a, V b) noexcept {
    const V s = _mm256_add_pd(a, b);
    const V bb = _mm256_sub_pd(s, a);
    const V e = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
    return {s, e};
}

// a + b exactly as a pair where |a| >= |b|.
QUILLORY_GARDEN_FUSED Pair fast_two_sum(V a, V b) noexcept {
    const V s = _mm256_add_pd(a, b);
    return {s, _mm256_sub_pd(b, _mm256_sub_pd(s, a))};
}

// (ah + al)(bh + bl) as a pair, the low parts to first order.
QUILLORY_GARDEN_FUSED Pair mul(V ah, V al, V bh, V bl) noexcept {
    const V h = _mm256_mul_pd(ah, bh);
    const V l = _mm256_add_pd(_mm256_fmsub_pd(ah, bh, h),
                              _mm256_add_pd(_mm256_mul_pd(ah, bl), _mm256_mul_pd(al, bh)));
    return {h, l};
}

// (t + t_lo) + p + q as a pair, t the largest.
QUILLORY_GARDEN_FUSED Pair sum3(V t, V t_lo, Pair p, Pair q) noexcept {
    const Pair s1 = two_sum(t, p.hi);
    const Pair s2 = two_sum(s1.hi, q.hi);
    const V lo =
        _mm256_add_pd(_mm256_add_pd(s1.lo, s2.lo), _mm256_add_pd(t_lo, _mm256_add_pd(p.lo, q.lo)));
    return fast_two_sum(s2.hi, lo);
}

// Lanes whose rounded value hi, with the rest lo, lies further than
// `margin` units from a midpoint: all bits set there, none elsewhere. hi
// must be normal and above 2^-960 in size; a power of two (where the
// spacing below is half) never passes.
QUILLORY_GARDEN_FUSED V clear_of_midpoint(V hi, V lo, double margin) noexcept {
    const __m256i bits = _mm256_castpd_si256(hi);
    const __m256i exponent = _mm256_and_si256(bits, _mm256_set1_epi64x(0x7ff0000000000000));
    const __m256i mantissa = _mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffff));
    const V unit = _mm256_castsi256_pd(_mm256_sub_epi64(exponent, _mm256_set1_epi64x(52ll << 52)));
    const V abs_lo = _mm256_andnot_pd(splat(-0.0), lo);
    const V inside = _mm256_cmp_pd(abs_lo, _mm256_mul_pd(unit, splat(0.5 - margin)), _CMP_LT_OQ);
    const V power_of_two =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(mantissa, _mm256_setzero_si256()));
    return _mm256_andnot_pd(power_of_two, inside);
}

// pi/32 in three parts: the first times any k below 2^24 leaves an angle
// up to 2^20 exactly (the difference is a multiple of 2^-57 under 2^-4).
inline constexpr double pi_32_a = 0x1.921fb54442d18p-4;
inline constexpr double pi_32_b = 0x1.1a62633145c07p-58;
inline constexpr double pi_32_c = -0x1.f1976b7ed8fbcp-114;
inline constexpr double inv_pi_32 = 0x1.45f306dc9c883p+3;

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

// sin(k pi/32) for k = 0..63 in two parts, a whole turn built from the
// quarter (cos(k pi/32) is entry k + 16 modulo 64).
struct Turn {
    double hi[64], lo[64];
};

constexpr Turn whole_turn() noexcept {
    Turn t{};
    for (int k = 0; k < 64; ++k) {
        const int m = k % 32;
        const int j = m <= 16 ? m : 32 - m;
        t.hi[k] = k < 32 ? quarter_hi[j] : 0.0 - quarter_hi[j];
        t.lo[k] = k < 32 ? quarter_lo[j] : 0.0 - quarter_lo[j];
    }
    return t;
}

alignas(64) inline constexpr Turn turn = whole_turn();

// table[index] for four indices (the masked form: the plain one reads an
// unset register).
QUILLORY_GARDEN_FUSED V gather(const double* table, __m128i index) noexcept {
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index,
                                    _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// What the sine and the cosine of four angles are summed from: the tabled
// sine S and cosine C of the nearest multiple k pi/32, sin r and cos r - 1
// of the rest r (|r| <= pi/64), as pairs.
struct Parts {
    V s_hi, s_lo, c_hi, c_lo;
    Pair sin_r, cos_r_1;
};

QUILLORY_GARDEN_FUSED Parts angle_parts(V x) noexcept {
    // The nearest multiple k of pi/32 and the rest r = rh + rl.
    const V k = _mm256_round_pd(_mm256_mul_pd(x, splat(inv_pi_32)),
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const V a = _mm256_fnmadd_pd(k, splat(pi_32_a), x);
    const V bh = _mm256_mul_pd(k, splat(pi_32_b));
    const V bl = _mm256_fmsub_pd(k, splat(pi_32_b), bh);
    const V c = _mm256_mul_pd(k, splat(pi_32_c));
    const Pair d = two_sum(a, _mm256_sub_pd(_mm256_setzero_pd(), bh));
    const Pair r = fast_two_sum(d.hi, _mm256_sub_pd(_mm256_sub_pd(d.lo, bl), c));
    const V rh = r.hi, rl = r.lo;

    Parts p;
    const __m128i ki = _mm256_cvtpd_epi32(k);
    const __m128i mask = _mm_set1_epi32(63);
    const __m128i j = _mm_and_si128(ki, mask);
    const __m128i j_cos = _mm_and_si128(_mm_add_epi32(ki, _mm_set1_epi32(16)), mask);
    p.s_hi = gather(turn.hi, j);
    p.s_lo = gather(turn.lo, j);
    p.c_hi = gather(turn.hi, j_cos);
    p.c_lo = gather(turn.lo, j_cos);

    // z = r^2 as a pair.
    const V z = _mm256_mul_pd(rh, rh);
    const V zl = _mm256_fmadd_pd(_mm256_add_pd(rh, rh), rl, _mm256_fmsub_pd(rh, rh, z));
    // sin r = r + r z (-1/6 + z/120 - ...) up to r^11/11! (the first term
    // dropped under 2^-84 of sin r); the tail is under 2^-11 of sin r.
    const V ts = _mm256_fmadd_pd(z, splat(-1.0 / 39916800.0), splat(1.0 / 362880.0));
    const V ts2 = _mm256_fmadd_pd(z, ts, splat(-1.0 / 5040.0));
    const V ts3 = _mm256_fmadd_pd(z, ts2, splat(1.0 / 120.0));
    const V ts4 = _mm256_fmadd_pd(z, ts3, splat(-1.0 / 6.0));
    const V rz = _mm256_mul_pd(rh, z);
    const V rz_lo = _mm256_fmadd_pd(rh, zl, _mm256_fmsub_pd(rh, z, rz));
    const V tail_s = _mm256_mul_pd(rz, ts4);
    const V tail_s_lo = _mm256_fmadd_pd(rz_lo, ts4, _mm256_fmsub_pd(rz, ts4, tail_s));
    p.sin_r = fast_two_sum(rh, _mm256_add_pd(tail_s, _mm256_add_pd(rl, tail_s_lo)));
    // cos r - 1 = -z/2 + z^2 (1/24 - z/720 + ...) up to r^12/12! (the first
    // term dropped under 2^-90).
    const V tc = _mm256_fmadd_pd(z, splat(1.0 / 479001600.0), splat(-1.0 / 3628800.0));
    const V tc2 = _mm256_fmadd_pd(z, tc, splat(1.0 / 40320.0));
    const V tc3 = _mm256_fmadd_pd(z, tc2, splat(-1.0 / 720.0));
    const V tc4 = _mm256_fmadd_pd(z, tc3, splat(1.0 / 24.0));
    p.cos_r_1 = {_mm256_mul_pd(z, splat(-0.5)),
                 _mm256_fmadd_pd(_mm256_mul_pd(z, z), tc4, _mm256_mul_pd(zl, splat(-0.5)))};
    return p;
}

// sin x = S + S (cos r - 1) + C sin r.
QUILLORY_GARDEN_FUSED Pair sine_of(const Parts& p) noexcept {
    return sum3(p.s_hi, p.s_lo, mul(p.c_hi, p.c_lo, p.sin_r.hi, p.sin_r.lo),
                mul(p.s_hi, p.s_lo, p.cos_r_1.hi, p.cos_r_1.lo));
}

// cos x = C + C (cos r - 1) - S sin r.
QUILLORY_GARDEN_FUSED Pair cosine_of(const Parts& p) noexcept {
    const V minus = splat(-0.0);
    const Pair ss = mul(p.s_hi, p.s_lo, p.sin_r.hi, p.sin_r.lo);
    return sum3(p.c_hi, p.c_lo, Pair{_mm256_xor_pd(ss.hi, minus), _mm256_xor_pd(ss.lo, minus)},
                mul(p.c_hi, p.c_lo, p.cos_r_1.hi, p.cos_r_1.lo));
}

// sin and cos of the four angles as pairs, for angles the lanes cover.
QUILLORY_GARDEN_FUSED void sin_cos_pairs(V x, Pair& sine, Pair& cosine) noexcept {
    const Parts p = angle_parts(x);
    sine = sine_of(p);
    cosine = cosine_of(p);
}

// 2^x of four exponents as pairs, for exponents the lanes cover.
QUILLORY_GARDEN_FUSED Pair exp2_pair(V xs) noexcept {
    // t = x ln 2 as a pair.
    constexpr double ln2_hi = 0x1.62e42fefa39efp-1, ln2_lo = 0x1.abc9e3b39803fp-56;
    const V th = _mm256_mul_pd(xs, splat(ln2_hi));
    const V tl = _mm256_fmadd_pd(xs, splat(ln2_lo), _mm256_fmsub_pd(xs, splat(ln2_hi), th));
    // e^t = 1 + t + t^2 P(t), P = 1/2 + t/6 + ... + t^7/9! (the first term
    // dropped under 2^-76); t^2 P is under 2^-11.
    V p = _mm256_fmadd_pd(th, splat(1.0 / 362880.0), splat(1.0 / 40320.0));
    p = _mm256_fmadd_pd(th, p, splat(1.0 / 5040.0));
    p = _mm256_fmadd_pd(th, p, splat(1.0 / 720.0));
    p = _mm256_fmadd_pd(th, p, splat(1.0 / 120.0));
    p = _mm256_fmadd_pd(th, p, splat(1.0 / 24.0));
    p = _mm256_fmadd_pd(th, p, splat(1.0 / 6.0));
    p = _mm256_fmadd_pd(th, p, splat(0.5));
    const V q = _mm256_mul_pd(th, th);
    const V ql = _mm256_fmadd_pd(_mm256_add_pd(th, th), tl, _mm256_fmsub_pd(th, th, q));
    const V rest_t = _mm256_fmadd_pd(q, p, _mm256_fmadd_pd(ql, splat(0.5), tl));
    const Pair one_t = fast_two_sum(splat(1.0), th);
    return fast_two_sum(one_t.hi, _mm256_add_pd(one_t.lo, rest_t));
}

// Lanes whose sine or cosine y lies clear of a midpoint and is not tiny:
// an angle within 2^-26 of a zero of the function takes the library, whose
// own reduction decides there (next to pi/2 its cosine is off by more than
// half a unit).
QUILLORY_GARDEN_FUSED V clear_turn(Pair y, double margin) noexcept {
    const V size = _mm256_andnot_pd(splat(-0.0), y.hi);
    return _mm256_and_pd(_mm256_cmp_pd(size, splat(smallest_result), _CMP_GE_OQ),
                         clear_of_midpoint(y.hi, y.lo, margin));
}

// Lanes the angle kernel covers (not-a-number among those it does not).
QUILLORY_GARDEN_FUSED V angle_covered(V x) noexcept {
    const V ax = _mm256_andnot_pd(splat(-0.0), x);
    return _mm256_and_pd(_mm256_cmp_pd(ax, splat(smallest_angle), _CMP_GE_OQ),
                         _mm256_cmp_pd(ax, splat(largest_angle), _CMP_LE_OQ));
}

#undef QUILLORY_GARDEN_FUSED

} // namespace detail

namespace detail {

// The lanes not `good` take the library's f(x) in place of `out`.
template <class F>
__attribute__((target("avx2,fma"), always_inline)) inline V library_unless(V good, V x, V out,
                                                                           F f) noexcept {
    const int rest = ~_mm256_movemask_pd(good) & 0xf;
    if (rest != 0) [[unlikely]] {
        alignas(32) double xv[4], ov[4];
        _mm256_store_pd(xv, x);
        _mm256_store_pd(ov, out);
        for (int i = 0; i < 4; ++i)
            if ((rest & (1 << i)) != 0) ov[i] = f(xv[i]);
        out = _mm256_load_pd(ov);
    }
    return out;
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

} // namespace detail

// sin and cos of the four angles in x, each with the library's bits.
__attribute__((target("avx2,fma"))) inline void sin_cos(__m256d x, __m256d& sin_out,
                                                        __m256d& cos_out) noexcept {
    using namespace detail;
    const V covered = angle_covered(x);
    Pair s, c;
    sin_cos_pairs(_mm256_blendv_pd(splat(filler_angle), x, covered), s, c);
    // Each result on its own: a lane near a midpoint in one of the two
    // calls the library for that one only.
    const V good_sin = _mm256_and_pd(covered, clear_turn(s, sin_margin));
    const V good_cos = _mm256_and_pd(covered, clear_turn(c, cos_margin));
    sin_out = library_unless(good_sin, x, s.hi, library_sin);
    cos_out = library_unless(good_cos, x, c.hi, library_cos);
}

// sin of the four angles in x with the library's bits.
__attribute__((target("avx2,fma"))) inline __m256d sin(__m256d x) noexcept {
    using namespace detail;
    const V covered = angle_covered(x);
    const Pair s = sine_of(angle_parts(_mm256_blendv_pd(splat(filler_angle), x, covered)));
    const V good = _mm256_and_pd(covered, clear_turn(s, sin_margin));
    return library_unless(good, x, s.hi, library_sin);
}

// exp2 of the four exponents in x with the library's bits.
__attribute__((target("avx2,fma"))) inline __m256d exp2(__m256d x) noexcept {
    using namespace detail;
    const V ax = _mm256_andnot_pd(splat(-0.0), x);
    const V covered = _mm256_cmp_pd(ax, splat(largest_exponent), _CMP_LE_OQ);
    const Pair y = exp2_pair(_mm256_blendv_pd(splat(filler_exponent), x, covered));
    const V good = _mm256_and_pd(covered, clear_of_midpoint(y.hi, y.lo, exp2_margin));
    return library_unless(good, x, y.hi, library_exp2);
}

// The same on n values, four at a time, the last group filled up with an
// argument whose results lie far from a midpoint.
namespace detail {

template <class Four>
__attribute__((target("avx2,fma"), always_inline)) inline void
each_four(const double* x, double* const* out, std::size_t outs, std::size_t n, double filler,
          Four four) noexcept {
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
    __attribute__((target("avx2,fma"), always_inline)) void operator()(V x, V* y) const noexcept {
        sin_cos(x, y[0], y[1]);
    }
    static void one(double x, double* const* out, std::size_t i) noexcept {
        ::sincos(x, &out[0][i], &out[1][i]);
    }
};
struct SinFour {
    __attribute__((target("avx2,fma"), always_inline)) void operator()(V x, V* y) const noexcept {
        y[0] = fused::sin(x);
    }
    static void one(double x, double* const* out, std::size_t i) noexcept {
        out[0][i] = std::sin(x);
    }
};
struct Exp2Four {
    __attribute__((target("avx2,fma"), always_inline)) void operator()(V x, V* y) const noexcept {
        y[0] = fused::exp2(x);
    }
    static void one(double x, double* const* out, std::size_t i) noexcept {
        out[0][i] = std::exp2(x);
    }
};

} // namespace detail

__attribute__((target("avx2,fma"))) inline void sin_cos_n(const double* x, double* sin_out,
                                                          double* cos_out, std::size_t n) noexcept {
    double* const out[2] = {sin_out, cos_out};
    detail::each_four(x, out, 2, n, filler_angle, detail::SinCosFour{});
}

__attribute__((target("avx2,fma"))) inline void sin_n(const double* x, double* sin_out,
                                                      std::size_t n) noexcept {
    double* const out[1] = {sin_out};
    detail::each_four(x, out, 1, n, filler_angle, detail::SinFour{});
}

__attribute__((target("avx2,fma"))) inline void exp2_n(const double* x, double* exp2_out,
                                                       std::size_t n) noexcept {
    double* const out[1] = {exp2_out};
    detail::each_four(x, out, 1, n, filler_exponent, detail::Exp2Four{});
}

#endif

} // namespace sarnet::dsp::garden::fused
