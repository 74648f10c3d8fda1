// The soliton racetrack: a closed Toda lattice of 24 sites, stepped by a
// damped velocity Verlet scheme with as many sub-steps as its energy needs.

#include "modules/numeric/cpu_features.hpp"
#include "modules/sarnet-dsp/engines/field/field_params.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sarnet::dsp::field {

namespace {

constexpr std::size_t n = Toda::sites;
constexpr double harmonic_below = 1e-5;
constexpr unsigned max_substeps = 64;

double force_of(double r, double beta) noexcept {
    return beta < harmonic_below ? -r : std::expm1(-beta * r) / beta;
}

using Sites = std::array<double, n>;

// Steps of a lattice taken in one call: at most `count`, the pickup choice
// read after each and where the pickups go; how many were taken, and
// whether the lattice stayed inside the scheme's range (the last step taken
// is the one that left it where it did not).
struct Steps {
    std::size_t count;
    std::uint64_t pickup;
    Pair* pickups;
    std::size_t taken = 0;
    bool inside = true;
};

// A lattice beyond these (or not a number) has left the scheme's range and
// halts.
constexpr double max_stretch = 12.0;
constexpr double max_momentum = 40.0;

// Every site inside the range (a site that is not a number is not), two
// sites at a time without a branch.
bool bounded(const Toda& t) noexcept {
    using Two = double __attribute__((vector_size(16)));
    using Mask = long long __attribute__((vector_size(16)));
    static_assert(n % 2 == 0);
    constexpr Mask magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    constexpr Two stretch = {max_stretch, max_stretch}, momentum = {max_momentum, max_momentum};
    Mask inside = {-1, -1};
    for (std::size_t i = 0; i < n; i += 2) {
        Mask r, p;
        std::memcpy(&r, &t.r[i], sizeof r);
        std::memcpy(&p, &t.p[i], sizeof p);
        inside &= (reinterpret_cast<Two>(r & magnitude) <= stretch) &
                  (reinterpret_cast<Two>(p & magnitude) <= momentum);
    }
    return (inside[0] & inside[1]) != 0;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The exponentials of four sites at a time. Where the processor has AVX2 and
// fused multiply-add, the C library's expm1 reduces an argument x of
// magnitude 2^-54 and up to x = k ln 2 + r with |r| <= ln 2 / 2 (k = 0 below
// ln 2 / 2, +-1 below 3/2 ln 2, rounded otherwise), takes a rational
// approximation on r and puts the result together by k. Here that sequence
// runs on vectors, operation for operation, for |x| up to 13 (|k| <= 19; a
// lattice's sites stay well inside); a vector with any other argument takes
// the library per lane. `wide_exponentials_agree` checks at start that both
// give the same bits, and the vector form is used only when they do.
//
// The method and its coefficients are fdlibm's expm1, which the C library
// builds on; fdlibm's notice:
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this software is freely
//   granted, provided that this notice is preserved.
struct Expm1Constants {
    __m256d half, minus_half, one, two, minus_two, quarter, three, six, inverse_ln2, ln2_hi, ln2_lo,
        q1, q2, q3, q4, q5;
};

// The rational approximation on the reduced argument r: r^2 / 2 and the
// correction e.
struct Rational {
    __m256d hxs, e;
};

__attribute__((target("avx2,fma"))) inline Rational rational(const Expm1Constants& c,
                                                             __m256d r) noexcept {
    const __m256d hfx = _mm256_mul_pd(r, c.half);
    const __m256d hxs = _mm256_mul_pd(r, hfx);
    const __m256d r2 = _mm256_fmadd_pd(hxs, c.q3, c.q2);
    const __m256d r3 = _mm256_fmadd_pd(hxs, c.q5, c.q4);
    const __m256d h2 = _mm256_mul_pd(hxs, hxs);
    const __m256d r1a = _mm256_fmadd_pd(hxs, c.q1, c.one);
    const __m256d h4 = _mm256_mul_pd(h2, h2);
    const __m256d r1 = _mm256_fmadd_pd(h4, r3, _mm256_fmadd_pd(h2, r2, r1a));
    const __m256d t = _mm256_fnmadd_pd(r1, hfx, c.three);
    // (Worked out first and held, so that t is not needed after t * r,
    // the same product as r * t.)
    __m256d numerator = _mm256_sub_pd(r1, t);
    asm("" : "+x"(numerator));
    return {hxs, _mm256_mul_pd(_mm256_div_pd(numerator, _mm256_fnmadd_pd(t, r, c.six)), hxs)};
}

// Every lane below ln 2 / 2 (k = 0).
__attribute__((target("avx2,fma"))) inline __m256d expm1_small(const Expm1Constants& c,
                                                               __m256d x) noexcept {
    const Rational q = rational(c, x);
    return _mm256_sub_pd(x, _mm256_fmsub_pd(q.e, x, q.hxs));
}

// The edges of the forms' ranges in magnitude: 2^-54 (the lowest argument
// taken on vectors), ln 2 / 2 (k = 0 below), 1.0397 (|k| <= 1 below) and 13
// (the highest), each the upper half of its bits as the reduction tests it.
constexpr double tiny_edge = std::bit_cast<double>(0x3c90000000000000ULL);
constexpr double small_edge = std::bit_cast<double>(0x3fd62e4300000000ULL);
constexpr double near_edge = std::bit_cast<double>(0x3ff0a2b200000000ULL);
constexpr double far_edge = std::bit_cast<double>(0x402a000000000000ULL);

// |v|, and its lanes below `edge` (all ones). On magnitudes, the comparison
// of the numbers orders them as their bits do; one that is not a number is
// below no edge.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d magnitude_of(__m256d v) noexcept {
    return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff)));
}
__attribute__((target("avx2,fma"), always_inline)) inline __m256d below(__m256d magnitude,
                                                                        double edge) noexcept {
    return _mm256_cmp_pd(magnitude, _mm256_set1_pd(edge), _CMP_LT_OQ);
}

// b in the lanes whose sign bit in `sign` is set, a in the others, as the
// blend instruction takes them; written out so that the compiler takes the
// sign bits as they are (it would test a mask's sign again first, where it
// does not know the mask for a comparison's).
__attribute__((target("avx2,fma"), always_inline)) inline __m256d
blend_by_sign(__m256d a, __m256d b, __m256d sign) noexcept {
    __m256d out;
    asm("vblendvpd %3, %2, %1, %0" : "=x"(out) : "x"(a), "x"(b), "x"(sign));
    return out;
}

// The lanes of x below ln 2 / 2 (k = 0), below 1.0397 (|k| <= 1) and below 0.
struct Lanes {
    __m256d near_zero, near_one, negative;
};

__attribute__((target("avx2,fma"))) inline Lanes lanes_of(__m256d x) noexcept {
    const __m256d magnitude = magnitude_of(x);
    return {below(magnitude, small_edge), below(magnitude, near_edge),
            _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ)};
}

// The result on the reduced argument r (x itself where k = 0), with the
// rounding error of its reduction, put together for k = 0 and k = +-1, and
// the term ek the other ks are put together from.
struct Assembly {
    __m256d at_zero, at_minus_one, at_one, ek;
};

__attribute__((target("avx2,fma"))) inline Assembly assembled(const Expm1Constants& c, __m256d r,
                                                              __m256d error) noexcept {
    const Rational q = rational(c, r);
    const __m256d hxs = q.hxs, e = q.e;
    const __m256d at_zero = _mm256_sub_pd(r, _mm256_fmsub_pd(e, r, hxs));
    const __m256d ek = _mm256_sub_pd(_mm256_fmsub_pd(_mm256_sub_pd(e, error), r, error), hxs);
    const __m256d at_minus_one = _mm256_fmadd_pd(c.half, _mm256_sub_pd(r, ek), c.minus_half);
    // r < -1/4 where r + 1/4 is negative: that sum is exact from -1/2 to
    // -1/8 (Sterbenz) and cannot round across zero elsewhere; -1/4 itself
    // gives +0.
    const __m256d at_one =
        blend_by_sign(_mm256_fmadd_pd(_mm256_sub_pd(r, ek), c.two, c.one),
                      _mm256_mul_pd(_mm256_sub_pd(ek, _mm256_add_pd(r, c.half)), c.minus_two),
                      _mm256_add_pd(r, c.quarter));
    return {at_zero, at_minus_one, at_one, ek};
}

__attribute__((target("avx2,fma"))) inline __m256d expm1_reduced(const Expm1Constants& c,
                                                                 __m256d x) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const auto [near_zero, near_one, negative] = lanes_of(x);

    // k and the reduced argument hi - lo, with its rounding error c.
    const __m256d rounded =
        _mm256_round_pd(_mm256_add_pd(_mm256_blendv_pd(c.half, c.minus_half, negative),
                                      _mm256_mul_pd(x, c.inverse_ln2)),
                        _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d hi_one =
        _mm256_blendv_pd(_mm256_sub_pd(x, c.ln2_hi), _mm256_add_pd(x, c.ln2_hi), negative);
    const __m256d lo_one = _mm256_blendv_pd(c.ln2_lo, _mm256_sub_pd(zero, c.ln2_lo), negative);
    const __m256d k_one = _mm256_blendv_pd(c.one, _mm256_sub_pd(zero, c.one), negative);
    const __m256d hi = _mm256_blendv_pd(_mm256_fnmadd_pd(rounded, c.ln2_hi, x), hi_one, near_one);
    const __m256d lo = _mm256_blendv_pd(_mm256_mul_pd(rounded, c.ln2_lo), lo_one, near_one);
    const __m256d k = _mm256_blendv_pd(_mm256_blendv_pd(rounded, k_one, near_one), zero, near_zero);
    const __m256d reduced = _mm256_sub_pd(hi, lo);
    const __m256d error = _mm256_sub_pd(_mm256_sub_pd(hi, reduced), lo);
    const __m256d r = _mm256_blendv_pd(reduced, x, near_zero);

    // Put together by k.
    const Assembly a = assembled(c, r, error);
    const __m256d ek = a.ek;
    const __m256i k64 = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
    const __m256i scale = _mm256_slli_epi64(k64, 52);
    // k >= 2: (1 - 2^-k) - (ek - r), scaled by 2^k; k <= -2: 1 - (ek - r), scaled, less 1.
    const __m256d one_less = _mm256_castsi256_pd(
        _mm256_sub_epi64(_mm256_set1_epi64x(0x3ff0000000000000),
                         _mm256_srlv_epi64(_mm256_set1_epi64x(0x0020000000000000), k64)));
    const __m256d at_up = _mm256_castsi256_pd(_mm256_add_epi64(
        _mm256_castpd_si256(_mm256_sub_pd(one_less, _mm256_sub_pd(ek, r))), scale));
    const __m256d at_down =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(
                          _mm256_castpd_si256(_mm256_sub_pd(c.one, _mm256_sub_pd(ek, r))), scale)),
                      c.one);

    __m256d out = _mm256_blendv_pd(at_up, at_down, _mm256_cmp_pd(k, zero, _CMP_LT_OQ));
    out = _mm256_blendv_pd(out, a.at_one, _mm256_cmp_pd(k, c.one, _CMP_EQ_OQ));
    out = _mm256_blendv_pd(out, a.at_minus_one,
                           _mm256_cmp_pd(k, _mm256_sub_pd(zero, c.one), _CMP_EQ_OQ));
    return _mm256_blendv_pd(out, a.at_zero, near_zero);
}

// `expm1_reduced` where every lane is below 1.0397 in magnitude (k is -1, 0
// or 1 in each): the same operations in the same order for each lane,
// without the general reduction and the assembly for |k| >= 2.
__attribute__((target("avx2,fma"))) inline __m256d expm1_near(const Expm1Constants& c,
                                                              __m256d x) noexcept {
    const __m256d magnitude = magnitude_of(x);
    const __m256d near_zero = below(magnitude, small_edge);
    // x -+ ln 2 and the sign of the low part from x's sign bit (x ^ |x|;
    // x - (-a) is x + a, the same bits); past ln 2 / 2, x is not zero, so
    // its sign bit tells the negative lanes, as the blends below read it.
    const __m256d sign = _mm256_xor_pd(x, magnitude);
    const __m256d hi = _mm256_sub_pd(x, _mm256_or_pd(c.ln2_hi, sign));
    const __m256d lo = _mm256_or_pd(c.ln2_lo, sign);
    const __m256d reduced = _mm256_sub_pd(hi, lo);
    const __m256d error = _mm256_sub_pd(_mm256_sub_pd(hi, reduced), lo);
    const __m256d r = blend_by_sign(reduced, x, near_zero);
    const Assembly a = assembled(c, r, error);
    // k is 1 for the positive lanes past ln 2 / 2 and -1 for the negative ones.
    return blend_by_sign(_mm256_blendv_pd(a.at_one, a.at_minus_one, x), a.at_zero, near_zero);
}

__attribute__((target("avx2,fma"))) inline Expm1Constants expm1_constants() noexcept {
    return {_mm256_set1_pd(0.5),
            _mm256_set1_pd(-0.5),
            _mm256_set1_pd(1.0),
            _mm256_set1_pd(2.0),
            _mm256_set1_pd(-2.0),
            _mm256_set1_pd(0.25),
            _mm256_set1_pd(3.0),
            _mm256_set1_pd(6.0),
            _mm256_set1_pd(1.44269504088896338700e+00),
            _mm256_set1_pd(6.93147180369123816490e-01),
            _mm256_set1_pd(1.90821492927058770002e-10),
            _mm256_set1_pd(-3.33333333333331316428e-02),
            _mm256_set1_pd(1.58730158725481460165e-03),
            _mm256_set1_pd(-7.93650757867487942473e-05),
            _mm256_set1_pd(4.00821782732936239552e-06),
            _mm256_set1_pd(-2.01099218183624371326e-07)};
}

// The lanes of v outside the vector form's range of 2^-54 <= |x| <= 13 (or
// not a number): all ones.
__attribute__((target("avx2,fma"))) inline __m256i outside_of(__m256d v) noexcept {
    const __m256d magnitude = magnitude_of(v);
    // Not |v| >= 2^-54, or not |v| <= 13: true for a lane that is not a number.
    return _mm256_castpd_si256(
        _mm256_or_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(tiny_edge), _CMP_NGE_UQ),
                     _mm256_cmp_pd(magnitude, _mm256_set1_pd(far_edge), _CMP_NLE_UQ)));
}

// expm1 of four values inside the vector form's range, by the form the
// largest of them needs.
__attribute__((target("avx2,fma"))) inline __m256d expm1_inside(const Expm1Constants& c,
                                                                __m256d v) noexcept {
    const __m256d magnitude = magnitude_of(v);
    if (_mm256_movemask_pd(below(magnitude, small_edge)) == 0b1111) return expm1_small(c, v);
    return _mm256_movemask_pd(below(magnitude, near_edge)) == 0b1111 ? expm1_near(c, v)
                                                                     : expm1_reduced(c, v);
}

// expm1 of four values on vectors; false (and nothing computed) when one of
// them is outside the vector form's range.
__attribute__((target("avx2,fma"))) inline bool expm1_four(const Expm1Constants& c, __m256d v,
                                                           __m256d& out) noexcept {
    const __m256i outside = outside_of(v);
    if (_mm256_movemask_pd(_mm256_castsi256_pd(outside)) != 0) return false;
    out = expm1_inside(c, v);
    return true;
}

__attribute__((target("avx2,fma"))) void expm1_wide(Sites& x) noexcept {
    const Expm1Constants c = expm1_constants();
    for (std::size_t i = 0; i < n; i += 4) {
        __m256d out;
        if (expm1_four(c, _mm256_loadu_pd(&x[i]), out)) {
            _mm256_storeu_pd(&x[i], out);
        } else {
            for (std::size_t j = 0; j < 4; ++j) x[i + j] = std::expm1(x[i + j]);
        }
    }
}
#endif

// The force at every site, `force_of` on each: the exponentials first, each
// on its own, then the divisions, on vectors where the build has them.
[[gnu::always_inline]] inline void forces(const Sites& r, double beta, Sites& force) noexcept {
    if (beta < harmonic_below) {
        for (std::size_t i = 0; i < n; ++i) force[i] = -r[i];
        return;
    }
    Sites x;
    for (std::size_t i = 0; i < n; ++i) x[i] = -beta * r[i];
    for (std::size_t i = 0; i < n; ++i) x[i] = std::expm1(x[i]);
    for (std::size_t i = 0; i < n; ++i) force[i] = x[i] / beta;
}

// The sub-steps of the damped velocity Verlet scheme. The closed ring's
// neighbours come from the ends written out, not from wrapped indices, so
// the compiler runs the sites on vectors; every site keeps its own order of
// operations, so every width gives the same bits.
[[gnu::always_inline]] inline void verlet_substeps(Toda& t, double beta, double dt,
                                                   double e) noexcept {
    Sites& p = t.p;
    Sites& r = t.r;
    Sites& force = t.force;
    // The last sub-step of the previous step left the forces of these sites.
    if (!(t.force_beta == beta)) forces(r, beta, force);
    for (unsigned s = 0; s < t.substeps; ++s) {
        p[0] = (force[n - 1] - force[0]) * dt / 2.0 + p[0] * e;
        for (std::size_t i = 1; i < n; ++i) p[i] = (force[i - 1] - force[i]) * dt / 2.0 + p[i] * e;
        for (std::size_t i = 0; i + 1 < n; ++i) r[i] += (p[i + 1] - p[i]) * dt;
        r[n - 1] += (p[0] - p[n - 1]) * dt;
        forces(r, beta, force);
        p[0] = (p[0] + (force[n - 1] - force[0]) * dt / 2.0) * e;
        for (std::size_t i = 1; i < n; ++i) {
            p[i] = (p[i] + (force[i - 1] - force[i]) * dt / 2.0) * e;
        }
    }
    t.force_beta = beta;
    t.kick_kept = false;
}

void verlet_plain(Toda& t, double beta, double dt, double e) noexcept {
    verlet_substeps(t, beta, dt, e);
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2,fma"))) void verlet_wide(Toda& t, double beta, double dt,
                                                     double e) noexcept {
    verlet_substeps(t, beta, dt, e);
}

// The sites of a lattice in six vectors of four.
constexpr std::size_t m = n / 4;

// [before3, c0, c1, c2]: each site's neighbour on the left.
__attribute__((target("avx2,fma"))) inline __m256d from_left(__m256d before, __m256d c) noexcept {
    return _mm256_shuffle_pd(_mm256_permute2f128_pd(before, c, 0x21), c, 0b0101);
}

// [c1, c2, c3, after0]: each site's neighbour on the right.
__attribute__((target("avx2,fma"))) inline __m256d from_right(__m256d c, __m256d after) noexcept {
    return _mm256_shuffle_pd(c, _mm256_permute2f128_pd(c, after, 0x21), 0b0101);
}

// The division by beta; where beta is a power of two, the product with its
// reciprocal, which is exact, so that both give the same quotient and the
// same rounding.
struct Divisor {
    __m256d beta, reciprocal;
};

template <bool power_of_two>
__attribute__((target("avx2"), always_inline)) inline __m256d divided(__m256d y,
                                                                      const Divisor& d) noexcept {
    return power_of_two ? _mm256_mul_pd(y, d.reciprocal) : _mm256_div_pd(y, d.beta);
}

// A positive power of two (subnormal ones too), read from the bits: a
// normal number with no fraction bits, or a subnormal one with a single bit.
bool is_power_of_two(double beta) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(beta);
    const std::uint64_t exponent = bits >> 52;
    const std::uint64_t fraction = bits & 0x000fffffffffffffull;
    if (exponent == 0) return fraction != 0 && (fraction & (fraction - 1)) == 0;
    return exponent < 0x7ff && fraction == 0;
}

// Where the arguments of a lattice's six vectors stand against the edges of
// the vector forms, gathered as each vector's are worked out. On
// magnitudes, the integer order of the bits is the order of the numbers (one
// that is not a number above every edge); the edges have no bits in their
// lower halves, so that an argument is below an edge exactly where the
// upper half of its bits is, and the largest and smallest upper halves of
// the lattice tell its range.
struct Reach {
    __m256i highest, lowest;
    // Each vector's lanes below ln 2 / 2, a bit each.
    int small[m];
};

__attribute__((target("avx2,fma"), always_inline)) inline Reach reach_start() noexcept {
    return {_mm256_setzero_si256(), _mm256_set1_epi64x(-1), {}};
}

__attribute__((target("avx2,fma"), always_inline)) inline void note(Reach& reach, std::size_t k,
                                                                    __m256d x) noexcept {
    const __m256i magnitude =
        _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(0x7fffffffffffffff));
    // Below the edge where the difference of the bits is negative.
    const __m256i small =
        _mm256_sub_epi64(magnitude, _mm256_set1_epi64x(std::bit_cast<long long>(small_edge)));
    reach.small[k] = _mm256_movemask_pd(_mm256_castsi256_pd(small));
    reach.highest = _mm256_max_epu32(reach.highest, magnitude);
    reach.lowest = _mm256_min_epu32(reach.lowest, magnitude);
}

// Every argument at or above the vector form's lower end and below `edge`
// (an edge with no bits in the lower half).
__attribute__((target("avx2,fma"), always_inline)) inline bool all_within(const Reach& reach,
                                                                          double edge) noexcept {
    // The sign bit of each lane's upper half: the comparison of those halves.
    const __m256i below_edge =
        _mm256_cmpgt_epi32(_mm256_set1_epi64x(std::bit_cast<long long>(edge)), reach.highest);
    const __m256i below_tiny =
        _mm256_cmpgt_epi32(_mm256_set1_epi64x(std::bit_cast<long long>(tiny_edge)), reach.lowest);
    return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(below_tiny, below_edge))) ==
           0b1111;
}

// `force_of` on every site as `forces` works it out from the arguments
// x = -beta r of the stretches `r` (in memory, each vector's argument
// worked out again where it is needed, instead of being held): their
// exponentials (on vectors by `expm1_four` or by the library per lane), then
// the divisions by beta. `reach`: where the arguments stand. True where
// every argument was at or above 2^-54 in magnitude (the vector forms).
template <bool power_of_two>
__attribute__((target("avx2,fma"), always_inline)) inline bool
forces_of_stretches(const Expm1Constants& c, const double* r, __m256d minus_beta,
                    const Divisor& beta, const Reach& reach, __m256d* force) noexcept {
    const auto argument = [&](std::size_t k) __attribute__((target("avx2,fma"), always_inline)) {
        return _mm256_mul_pd(minus_beta, _mm256_loadu_pd(r + 4 * k));
    };
    // The usual case first: every argument inside the short forms' range;
    // each vector then takes the form `expm1_inside` would choose (the
    // shortest where all its lanes are below ln 2 / 2).
    if (all_within(reach, near_edge)) {
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) {
            const __m256d x = argument(k);
            // (Most vectors take the short form: laid out straight through.)
            const __m256d y = __builtin_expect(reach.small[k] == 0b1111, 1) ? expm1_small(c, x)
                                                                            : expm1_near(c, x);
            force[k] = divided<power_of_two>(y, beta);
        }
        return true;
    }
    // Every argument inside the vector form's range (13 itself taken as
    // outside, with no bits below the upper half to tell it from those
    // above): each vector takes the form `expm1_inside` would choose.
    if (all_within(reach, far_edge)) {
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) {
            const __m256d x = argument(k);
            __m256d y;
            if (reach.small[k] == 0b1111) {
                y = expm1_small(c, x);
            } else if (_mm256_movemask_pd(below(magnitude_of(x), near_edge)) == 0b1111) {
                y = expm1_near(c, x);
            } else {
                y = expm1_reduced(c, x);
            }
            force[k] = divided<power_of_two>(y, beta);
        }
        return true;
    }
    // An argument outside it: the library at every site (whose bits the
    // vector forms give where they are taken).
    alignas(32) double lanes[n];
    for (std::size_t k = 0; k < m; ++k) _mm256_store_pd(&lanes[4 * k], argument(k));
    for (double& lane : lanes) lane = std::expm1(lane);
#pragma GCC unroll 6
    for (std::size_t k = 0; k < m; ++k) {
        force[k] = divided<power_of_two>(_mm256_load_pd(&lanes[4 * k]), beta);
    }
    return false;
}

// (force[i - 1] - force[i]) * dt * 0.5 at every site.
__attribute__((target("avx2,fma"), always_inline)) inline void
kicks(const __m256d* force, __m256d step, __m256d half, __m256d* kick) noexcept {
    for (std::size_t k = 0; k < m; ++k) {
        const __m256d left = from_left(force[(k + m - 1) % m], force[k]);
        kick[k] = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(left, force[k]), step), half);
    }
}

// The same as one product with dt * 0.5 (`half_step`), for forces whose
// differences keep every product (x * dt) * 0.5 a normal number: there
// halving is exact on either side of the rounding, so both give the same
// bits.
__attribute__((target("avx2,fma"), always_inline)) inline void
kicks_by_half_step(const __m256d* force, __m256d half_step, __m256d* kick) noexcept {
    for (std::size_t k = 0; k < m; ++k) {
        const __m256d left = from_left(force[(k + m - 1) % m], force[k]);
        kick[k] = _mm256_mul_pd(_mm256_sub_pd(left, force[k]), half_step);
    }
}

// Forces of arguments all at or above 2^-54 in magnitude are, for beta up
// to 2^60, at least 2^-116 in magnitude, and their differences 0 or at
// least 2^-168: times a dt of 2^-800 or more, far above the subnormals.
bool halves_stay_normal(double beta, double dt) noexcept {
    return beta <= 0x1p60 && dt >= 0x1p-800 && dt <= 0x1p800;
}

// The sub-steps of `verlet_substeps` on vectors, for a beta and dt that
// `halves_stay_normal`, each site's neighbours
// shuffled in from the vectors beside it; every site keeps the order of
// operations of the scheme as written, so the bits are the same. For beta
// at or above `harmonic_below`, with the vector exponentials. Where the
// loss factor e is 1 (no loss), p * e is p exactly, and the products are
// left out.
//
// The lattice's own r and p are where the sub-steps keep them while the
// exponentials run (the registers hold the arguments and the forces then):
// each sub-step reads them back from there once, and nothing is copied out
// at the end. A sub-step's closing half kick and the next one's opening half
// kick come from the same forces, so they are worked out once and used at
// once; only r and p are carried from one sub-step to the next.
//
// The end of a step taken by `verlet_registers_by`: the lattice's bounds
// and its pickup (`read_racetrack`'s; the forces kept are each `force_of`
// its stretch, bit for bit). Whether the steps go on.
__attribute__((target("avx2,fma"), noinline)) bool step_end(const Toda& t, Steps& steps) noexcept {
    // On magnitudes the order of the bits is the order of the numbers (one
    // that is not a number above every bound), and the bounds have no bits
    // in their lower halves: every site is inside where the largest upper
    // half of each kind's magnitudes is below its bound's, and the exact
    // comparison decides where one reaches it.
    static_assert((std::bit_cast<std::uint64_t>(max_stretch) & 0xffffffffu) == 0 &&
                  (std::bit_cast<std::uint64_t>(max_momentum) & 0xffffffffu) == 0);
    const __m256i magnitude = _mm256_set1_epi64x(0x7fffffffffffffff);
    const auto site = [&](const Sites& s, std::size_t k)
        __attribute__((target("avx2,fma"), always_inline)) {
        return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&s[4 * k])),
                                magnitude);
    };
    // (The first vector's magnitudes start the largest.)
    __m256i stretches = site(t.r, 0), momenta = site(t.p, 0);
#pragma GCC unroll 6
    for (std::size_t k = 1; k < m; ++k) {
        stretches = _mm256_max_epu32(stretches, site(t.r, k));
        momenta = _mm256_max_epu32(momenta, site(t.p, k));
    }
    // Each bound's bits less one in the upper half.
    constexpr long long below_stretch = std::bit_cast<long long>(max_stretch) - (1ll << 32);
    constexpr long long below_momentum = std::bit_cast<long long>(max_momentum) - (1ll << 32);
    // The upper halves (the odd 32-bit lanes) at or above a bound's.
    const __m256i reach =
        _mm256_or_si256(_mm256_cmpgt_epi32(stretches, _mm256_set1_epi64x(below_stretch)),
                        _mm256_cmpgt_epi32(momenta, _mm256_set1_epi64x(below_momentum)));
    bool inside = (_mm256_movemask_ps(_mm256_castsi256_ps(reach)) & 0b10101010) == 0;
    if (!inside) inside = bounded(t);
    Pair& pair = steps.pickups[steps.taken];
    switch (steps.pickup) {
    case 1:
        pair = {t.p[2], t.p[9]};
        break;
    case 2:
        pair = {t.force[2], t.force[9]};
        break;
    default:
        pair = {-t.r[2], -t.r[9]};
        break;
    }
    steps.inside = inside;
    return ++steps.taken != steps.count && steps.inside;
}

// Takes up to `steps.count` steps of `t.substeps` sub-steps each, one
// after the other as separate calls would (the opening half kick of a step
// is the closing one of the step before, as `Toda::kick` keeps it between
// calls), and reads the pickup after each into `steps.pickups`, as
// `read_racetrack` would; it stops after a step that leaves the lattice
// outside `bounded` (`steps.inside` false then).
template <bool power_of_two, bool lossless>
__attribute__((target("avx2,fma"))) void verlet_registers_by(Toda& t, double beta, double dt,
                                                             double e, Steps& steps) noexcept {
    const Expm1Constants c = expm1_constants();
    const __m256d minus_beta = _mm256_set1_pd(-beta);
    const Divisor divisor{_mm256_set1_pd(beta), _mm256_set1_pd(1.0 / beta)};
    const __m256d step = _mm256_set1_pd(dt);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d loss = _mm256_set1_pd(e);
    const __m256d half_step = _mm256_set1_pd(dt * 0.5);
    // The lattice as read back: hidden from the compiler, so that it reads
    // r and p again where they were stored instead of holding them in
    // registers (and copies of them on the stack) across the exponentials.
    const Toda* home = &t;
    asm("" : "+r"(home));
    const unsigned substeps = t.substeps;
    // The opening half kick as the last step kept it, where it was worked
    // out from the same forces for the same sub-step length.
    const bool kept = t.kick_kept && t.force_beta == beta &&
                      std::bit_cast<std::uint64_t>(t.kick_step) == std::bit_cast<std::uint64_t>(dt);
    __m256d force[m];
    __m256d kick[m];
    // p = kick + p * e: the first sub-step's opening half.
    __m256d q[m];
    const auto open = [&](std::size_t k, __m256d opening)
        __attribute__((target("avx2,fma"), always_inline)) {
        const __m256d p = _mm256_loadu_pd(&t.p[4 * k]);
        q[k] = _mm256_add_pd(opening, lossless ? p : _mm256_mul_pd(p, loss));
    };
    if (kept) {
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) open(k, _mm256_loadu_pd(&t.kick[4 * k]));
    } else {
        if (!(t.force_beta == beta)) {
            Reach reach = reach_start();
#pragma GCC unroll 6
            for (std::size_t k = 0; k < m; ++k) {
                note(reach, k, _mm256_mul_pd(minus_beta, _mm256_loadu_pd(&t.r[4 * k])));
            }
            forces_of_stretches<power_of_two>(c, home->r.data(), minus_beta, divisor, reach, force);
            if (substeps == 0) {
#pragma GCC unroll 6
                for (std::size_t k = 0; k < m; ++k) _mm256_storeu_pd(&t.force[4 * k], force[k]);
                t.kick_kept = false;
            }
        } else {
#pragma GCC unroll 6
            for (std::size_t k = 0; k < m; ++k) force[k] = _mm256_loadu_pd(&t.force[4 * k]);
        }
        // The kick (force[i - 1] - force[i]) * dt / 2 (x / 2 is x * 0.5
        // exactly).
        kicks(force, step, half, kick);
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) open(k, kick[k]);
    }
    if (substeps == 0) {
        // No sub-steps: the step leaves the lattice as it is.
        t.force_beta = beta;
        steps.pickups[steps.taken++] = read_racetrack(t, steps.pickup, beta);
        steps.inside = bounded(t);
        return;
    }
    for (unsigned s = 0;;) {
        // r += (p[i + 1] - p[i]) * dt, and where the arguments -beta r
        // stand.
        Reach reach = reach_start();
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) {
            const __m256d right = from_right(q[k], q[(k + 1) % m]);
            const __m256d r = _mm256_add_pd(_mm256_loadu_pd(&home->r[4 * k]),
                                            _mm256_mul_pd(_mm256_sub_pd(right, q[k]), step));
            _mm256_storeu_pd(&t.r[4 * k], r);
            note(reach, k, _mm256_mul_pd(minus_beta, r));
        }
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) _mm256_storeu_pd(&t.p[4 * k], q[k]);
        const bool by_vectors =
            forces_of_stretches<power_of_two>(c, home->r.data(), minus_beta, divisor, reach, force);
        if (by_vectors) {
            kicks_by_half_step(force, half_step, kick);
        } else {
            kicks(force, step, half, kick);
        }
        // p = (p + kick) * e, and the next sub-step's p = kick + p * e.
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) {
            const __m256d sum = _mm256_add_pd(_mm256_loadu_pd(&home->p[4 * k]), kick[k]);
            q[k] = lossless ? sum : _mm256_mul_pd(sum, loss);
        }
        if (++s == substeps) {
            // The end of a step, as a call would leave the lattice.
            s = 0;
#pragma GCC unroll 6
            for (std::size_t k = 0; k < m; ++k) {
                _mm256_storeu_pd(&t.p[4 * k], q[k]);
                _mm256_storeu_pd(&t.force[4 * k], force[k]);
                _mm256_storeu_pd(&t.kick[4 * k], kick[k]);
            }
            if (!step_end(t, steps)) break;
            // The next step's opening half, from the kick just kept.
            const Toda* end = home;
            asm("" : "+r"(end));
#pragma GCC unroll 6
            for (std::size_t k = 0; k < m; ++k) {
                const __m256d p = _mm256_loadu_pd(&end->p[4 * k]);
                q[k] = _mm256_add_pd(_mm256_loadu_pd(&end->kick[4 * k]),
                                     lossless ? p : _mm256_mul_pd(p, loss));
            }
            continue;
        }
#pragma GCC unroll 6
        for (std::size_t k = 0; k < m; ++k) {
            q[k] = _mm256_add_pd(kick[k], lossless ? q[k] : _mm256_mul_pd(q[k], loss));
        }
    }
    t.kick_step = dt;
    t.kick_kept = true;
    t.force_beta = beta;
}

// `verlet_registers_by` for a beta and dt that `halves_stay_normal`.
__attribute__((target("avx2,fma"))) void verlet_registers_steps(Toda& t, double beta, double dt,
                                                                double e, Steps& steps) noexcept {
    const bool power_of_two = is_power_of_two(beta);
    if (e == 1.0) {
        power_of_two ? verlet_registers_by<true, true>(t, beta, dt, e, steps)
                     : verlet_registers_by<false, true>(t, beta, dt, e, steps);
    } else {
        power_of_two ? verlet_registers_by<true, false>(t, beta, dt, e, steps)
                     : verlet_registers_by<false, false>(t, beta, dt, e, steps);
    }
}

__attribute__((target("avx2,fma"))) bool verlet_registers(Toda& t, double beta, double dt,
                                                          double e) noexcept {
    // (Outside the patch's ranges: the scheme as written, the same bits.)
    if (!halves_stay_normal(beta, dt)) {
        verlet_wide(t, beta, dt, e);
        return bounded(t);
    }
    Pair pickup;
    Steps steps{1, 0, &pickup};
    verlet_registers_steps(t, beta, dt, e, steps);
    return steps.inside;
}

// The same exponentials on eight lanes where the processor has AVX-512:
// every lane runs the operations of the four-lane form in the same order,
// the blends made from masks.
struct WidestExpm1Constants {
    __m512d half, minus_half, one, two, minus_two, quarter, three, six, inverse_ln2, ln2_hi, ln2_lo,
        q1, q2, q3, q4, q5;
};

struct WidestRational {
    __m512d hxs, e;
};

__attribute__((target("avx512f,avx2,fma"))) inline WidestRational
rational(const WidestExpm1Constants& c, __m512d r) noexcept {
    const __m512d hfx = _mm512_mul_pd(r, c.half);
    const __m512d hxs = _mm512_mul_pd(r, hfx);
    const __m512d r2 = _mm512_fmadd_pd(hxs, c.q3, c.q2);
    const __m512d r3 = _mm512_fmadd_pd(hxs, c.q5, c.q4);
    const __m512d h2 = _mm512_mul_pd(hxs, hxs);
    const __m512d r1a = _mm512_fmadd_pd(hxs, c.q1, c.one);
    const __m512d h4 = _mm512_mul_pd(h2, h2);
    const __m512d r1 = _mm512_fmadd_pd(h4, r3, _mm512_fmadd_pd(h2, r2, r1a));
    const __m512d t = _mm512_fnmadd_pd(r1, hfx, c.three);
    return {hxs,
            _mm512_mul_pd(_mm512_div_pd(_mm512_sub_pd(r1, t), _mm512_fnmadd_pd(r, t, c.six)), hxs)};
}

__attribute__((target("avx512f,avx2,fma"))) inline __m512d
expm1_small(const WidestExpm1Constants& c, __m512d x) noexcept {
    const WidestRational q = rational(c, x);
    return _mm512_sub_pd(x, _mm512_fmsub_pd(q.e, x, q.hxs));
}

__attribute__((target("avx512f,avx2,fma"))) inline __m512d
expm1_reduced(const WidestExpm1Constants& c, __m512d x) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const __m512i magnitude =
        _mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(0x7fffffffffffffff));
    const __mmask8 near_zero =
        _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(0x3fd62e4300000000), magnitude);
    const __mmask8 near_one =
        _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(0x3ff0a2b200000000), magnitude);
    const __mmask8 negative = _mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ);

    // (The masked forms with every lane taken throughout: the plain ones
    // leave the compiler warning of an undefined source.)
    const __m512d sum = _mm512_add_pd(_mm512_mask_blend_pd(negative, c.half, c.minus_half),
                                      _mm512_mul_pd(x, c.inverse_ln2));
    const __m512d rounded =
        _mm512_mask_roundscale_pd(sum, 0xff, sum, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512d hi_one =
        _mm512_mask_blend_pd(negative, _mm512_sub_pd(x, c.ln2_hi), _mm512_add_pd(x, c.ln2_hi));
    const __m512d lo_one = _mm512_mask_blend_pd(negative, c.ln2_lo, _mm512_sub_pd(zero, c.ln2_lo));
    const __m512d k_one = _mm512_mask_blend_pd(negative, c.one, _mm512_sub_pd(zero, c.one));
    const __m512d hi =
        _mm512_mask_blend_pd(near_one, _mm512_fnmadd_pd(rounded, c.ln2_hi, x), hi_one);
    const __m512d lo = _mm512_mask_blend_pd(near_one, _mm512_mul_pd(rounded, c.ln2_lo), lo_one);
    const __m512d k =
        _mm512_mask_blend_pd(near_zero, _mm512_mask_blend_pd(near_one, rounded, k_one), zero);
    const __m512d reduced = _mm512_sub_pd(hi, lo);
    const __m512d error = _mm512_sub_pd(_mm512_sub_pd(hi, reduced), lo);
    const __m512d r = _mm512_mask_blend_pd(near_zero, reduced, x);

    const WidestRational q = rational(c, r);
    const __m512d hxs = q.hxs, e = q.e;

    const __m512d at_zero = _mm512_sub_pd(r, _mm512_fmsub_pd(e, r, hxs));
    const __m512d ek = _mm512_sub_pd(_mm512_fmsub_pd(_mm512_sub_pd(e, error), r, error), hxs);
    const __m512d at_minus_one = _mm512_fmadd_pd(c.half, _mm512_sub_pd(r, ek), c.minus_half);
    const __m512d at_one = _mm512_mask_blend_pd(
        _mm512_cmp_pd_mask(r, _mm512_sub_pd(zero, c.quarter), _CMP_LT_OQ),
        _mm512_fmadd_pd(_mm512_sub_pd(r, ek), c.two, c.one),
        _mm512_mul_pd(_mm512_sub_pd(ek, _mm512_add_pd(r, c.half)), c.minus_two));
    const __m512i k64 = _mm512_mask_cvtepi32_epi64(
        _mm512_setzero_si512(), 0xff, _mm512_mask_cvtpd_epi32(_mm256_setzero_si256(), 0xff, k));
    const __m512i scale = _mm512_mask_slli_epi64(k64, 0xff, k64, 52);
    const __m512d one_less = _mm512_castsi512_pd(_mm512_sub_epi64(
        _mm512_set1_epi64(0x3ff0000000000000),
        _mm512_mask_srlv_epi64(k64, 0xff, _mm512_set1_epi64(0x0020000000000000), k64)));
    const __m512d at_up = _mm512_castsi512_pd(_mm512_add_epi64(
        _mm512_castpd_si512(_mm512_sub_pd(one_less, _mm512_sub_pd(ek, r))), scale));
    const __m512d at_down =
        _mm512_sub_pd(_mm512_castsi512_pd(_mm512_add_epi64(
                          _mm512_castpd_si512(_mm512_sub_pd(c.one, _mm512_sub_pd(ek, r))), scale)),
                      c.one);

    __m512d out = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(k, zero, _CMP_LT_OQ), at_up, at_down);
    out = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(k, c.one, _CMP_EQ_OQ), out, at_one);
    out = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(k, _mm512_sub_pd(zero, c.one), _CMP_EQ_OQ), out,
                               at_minus_one);
    return _mm512_mask_blend_pd(near_zero, out, at_zero);
}

// The positive `magnitude` with the sign of v, or with the opposite sign.
template <bool opposite = false>
__attribute__((target("avx512f"), always_inline)) inline __m512d with_sign_of(__m512d magnitude,
                                                                              __m512d v) noexcept {
    // magnitude | (v & sign), or magnitude | (~v & sign).
    return _mm512_castsi512_pd(_mm512_ternarylogic_epi64(
        _mm512_castpd_si512(magnitude), _mm512_castpd_si512(v),
        _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL)), opposite ? 0xf2 : 0xf8));
}

// `expm1_reduced` on n vectors of eight arguments x all below 1.0397 in
// magnitude (k is -1, 0 or 1 in every lane): the same operations in the
// same order for each lane, without the general reduction and the assembly
// for |k| >= 2; lanes below ln 2 / 2 take the unreduced form, as in
// `expm1_small`. Each step is written out for every vector before the next,
// so that the processor runs the vectors' chains side by side. x -+ ln 2
// and the sign of the low part come from x's sign bit, not from a
// comparison and a blend (x - (-a) is x + a, the same bits), and the sign
// bit from `signs`, which has x's sign in every lane (or the opposite sign
// where `opposite`), as what x is made from has it before x is ready.
//
// Where `small`, every argument is below ln 2 / 2 and each lane takes the
// unreduced form straight away.
template <std::size_t n, bool opposite = false, bool small = false>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void
expm1_near(const WidestExpm1Constants& c, const __m512d* x, const __m512d* signs,
           __m512d* out) noexcept {
    const __m512d minus_quarter = _mm512_sub_pd(_mm512_setzero_pd(), c.quarter);
    __mmask8 near_zero[n], negative[n];
    __m512d r[n], hfx[n], error[n];
    if constexpr (small) {
        for (std::size_t k = 0; k < n; ++k) {
            r[k] = x[k];
            hfx[k] = _mm512_mul_pd(r[k], c.half);
        }
    }
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n && !small; ++k) {
        const __m512i magnitude =
            _mm512_and_si512(_mm512_castpd_si512(x[k]), _mm512_set1_epi64(0x7fffffffffffffff));
        near_zero[k] = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(0x3fd62e4300000000), magnitude);
        negative[k] = _mm512_cmp_pd_mask(x[k], _mm512_setzero_pd(), _CMP_LT_OQ);
    }
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n && !small; ++k) {
        const __m512d hi = _mm512_sub_pd(x[k], with_sign_of<opposite>(c.ln2_hi, signs[k]));
        const __m512d lo = with_sign_of<opposite>(c.ln2_lo, signs[k]);
        const __m512d reduced = _mm512_sub_pd(hi, lo);
        error[k] = _mm512_sub_pd(_mm512_sub_pd(hi, reduced), lo);
        r[k] = _mm512_mask_blend_pd(near_zero[k], reduced, x[k]);
        hfx[k] = _mm512_mul_pd(r[k], c.half);
    }
    // The rational approximation, as `rational` works it out.
    __m512d hxs[n], h2[n], r1[n], t[n], e[n];
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n; ++k) hxs[k] = _mm512_mul_pd(r[k], hfx[k]);
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n; ++k) h2[k] = _mm512_mul_pd(hxs[k], hxs[k]);
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n; ++k) {
        const __m512d r2 = _mm512_fmadd_pd(hxs[k], c.q3, c.q2);
        const __m512d r3 = _mm512_fmadd_pd(hxs[k], c.q5, c.q4);
        const __m512d r1a = _mm512_fmadd_pd(hxs[k], c.q1, c.one);
        const __m512d h4 = _mm512_mul_pd(h2[k], h2[k]);
        r1[k] = _mm512_fmadd_pd(h4, r3, _mm512_fmadd_pd(h2[k], r2, r1a));
    }
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n; ++k) t[k] = _mm512_fnmadd_pd(r1[k], hfx[k], c.three);
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n; ++k) {
        e[k] = _mm512_div_pd(_mm512_sub_pd(r1[k], t[k]), _mm512_fnmadd_pd(r[k], t[k], c.six));
    }
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n; ++k) e[k] = _mm512_mul_pd(e[k], hxs[k]);
#pragma GCC unroll 3
    for (std::size_t k = 0; k < n; ++k) {
        const __m512d at_zero = _mm512_sub_pd(r[k], _mm512_fmsub_pd(e[k], r[k], hxs[k]));
        if constexpr (small) {
            out[k] = at_zero;
            continue;
        }
        const __m512d ek =
            _mm512_sub_pd(_mm512_fmsub_pd(_mm512_sub_pd(e[k], error[k]), r[k], error[k]), hxs[k]);
        const __m512d r_less_ek = _mm512_sub_pd(r[k], ek);
        const __m512d at_minus_one = _mm512_fmadd_pd(c.half, r_less_ek, c.minus_half);
        const __m512d at_one = _mm512_mask_blend_pd(
            _mm512_cmp_pd_mask(r[k], minus_quarter, _CMP_LT_OQ),
            _mm512_fmadd_pd(r_less_ek, c.two, c.one),
            _mm512_mul_pd(_mm512_sub_pd(ek, _mm512_add_pd(r[k], c.half)), c.minus_two));
        out[k] = _mm512_mask_blend_pd(
            near_zero[k], _mm512_mask_blend_pd(negative[k], at_one, at_minus_one), at_zero);
    }
}

__attribute__((target("avx512f,avx2,fma"))) inline __m512d wide(__m256d x) noexcept {
    return _mm512_set1_pd(_mm256_cvtsd_f64(x));
}

__attribute__((target("avx512f,avx2,fma"))) inline WidestExpm1Constants
widest_expm1_constants() noexcept {
    const Expm1Constants c = expm1_constants();
    return {wide(c.half),        wide(c.minus_half), wide(c.one),    wide(c.two),
            wide(c.minus_two),   wide(c.quarter),    wide(c.three),  wide(c.six),
            wide(c.inverse_ln2), wide(c.ln2_hi),     wide(c.ln2_lo), wide(c.q1),
            wide(c.q2),          wide(c.q3),         wide(c.q4),     wide(c.q5)};
}

// The lanes of eight arguments outside the vector form's range, and those
// below 1.0397 (k of -1, 0 or 1).
__attribute__((target("avx512f"), always_inline)) inline void reach_of(__m512d v, __mmask8& outside,
                                                                       __mmask8& near) noexcept {
    const __m512i bits =
        _mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7fffffffffffffff));
    outside = _mm512_cmpgt_epi64_mask(bits, _mm512_set1_epi64(0x402a000000000000)) |
              _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(0x3c90000000000000), bits);
    near = _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(0x3ff0a2b200000000), bits);
}

// expm1 of eight values on vectors; false (and nothing computed) when one of
// them is outside the vector form's range.
__attribute__((target("avx512f,avx2,fma"))) inline bool
expm1_eight(const WidestExpm1Constants& c, __m512d v, __m512d& out) noexcept {
    __mmask8 outside, near;
    reach_of(v, outside, near);
    if (outside != 0) return false;
    if (near == 0xff) {
        expm1_near<1>(c, &v, &v, &out);
    } else {
        out = expm1_reduced(c, v);
    }
    return true;
}

__attribute__((target("avx512f,avx2,fma"))) void expm1_widest(Sites& x) noexcept {
    const WidestExpm1Constants c = widest_expm1_constants();
    for (std::size_t i = 0; i < n; i += 8) {
        __m512d out;
        if (expm1_eight(c, _mm512_loadu_pd(&x[i]), out)) {
            _mm512_storeu_pd(&x[i], out);
        } else {
            for (std::size_t j = 0; j < 8; ++j) x[i + j] = std::expm1(x[i + j]);
        }
    }
}

// The sites of a lattice in three vectors of eight.
constexpr std::size_t w = n / 8;

// [before7, c0, ..., c6] and [c1, ..., c7, after0]: each site's neighbours on
// the left and on the right (the masked forms with every lane taken: the
// plain ones leave the compiler warning of an undefined source).
__attribute__((target("avx512f"))) inline __m512d widest_left(__m512d before, __m512d c) noexcept {
    const __m512i lanes = _mm512_castpd_si512(c);
    return _mm512_castsi512_pd(
        _mm512_mask_alignr_epi64(lanes, 0xff, lanes, _mm512_castpd_si512(before), 7));
}
__attribute__((target("avx512f"))) inline __m512d widest_right(__m512d c, __m512d after) noexcept {
    const __m512i lanes = _mm512_castpd_si512(c);
    return _mm512_castsi512_pd(
        _mm512_mask_alignr_epi64(lanes, 0xff, _mm512_castpd_si512(after), lanes, 1));
}

// The division by beta; where beta is a power of two, the product with its
// reciprocal, which is exact, so that both give the same quotient and the
// same rounding.
struct WidestDivisor {
    __m512d beta, reciprocal;
};

template <bool power_of_two>
__attribute__((target("avx512f"), always_inline)) inline __m512d
divided(__m512d y, const WidestDivisor& d) noexcept {
    return power_of_two ? _mm512_mul_pd(y, d.reciprocal) : _mm512_div_pd(y, d.beta);
}

// `force_of` on every site as `forces` works it out: (-beta r), its
// exponential, then the division by beta; the ranges of all three vectors
// are checked first, so that their chains of operations interleave.
template <bool power_of_two>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void
forces_in_widest(const WidestExpm1Constants& c, const __m512d* r, __m512d minus_beta,
                 const WidestDivisor& beta, bool expect_small, __m512d* force) noexcept {
    __m512d x[w];
    __mmask8 outside = 0, near[w], all_near = 0xff, all_small = 0xff;
#pragma GCC unroll 3
    for (std::size_t k = 0; k < w; ++k) {
        x[k] = _mm512_mul_pd(minus_beta, r[k]);
        __mmask8 o;
        reach_of(x[k], o, near[k]);
        outside |= o;
        all_near &= near[k];
        if (expect_small) {
            all_small &= _mm512_cmpgt_epi64_mask(
                _mm512_set1_epi64(0x3fd62e4300000000),
                _mm512_and_si512(_mm512_castpd_si512(x[k]), _mm512_set1_epi64(0x7fffffffffffffff)));
        }
    }
    // A lattice moving gently (every argument below ln 2 / 2 for a whole
    // step, as expected from its start): the unreduced form throughout.
    if (expect_small && outside == 0 && all_small == 0xff) {
        __m512d y[w];
        expm1_near<w, true, true>(c, x, r, y);
#pragma GCC unroll 3
        for (std::size_t k = 0; k < w; ++k) force[k] = divided<power_of_two>(y[k], beta);
        return;
    }
    if (outside == 0 && all_near == 0xff) {
        // The usual case, without a branch between the vectors.
        __m512d y[w];
        // For beta > 0, x has the opposite sign of r (x is not zero here).
        expm1_near<w, true>(c, x, r, y);
#pragma GCC unroll 3
        for (std::size_t k = 0; k < w; ++k) force[k] = divided<power_of_two>(y[k], beta);
        return;
    }
    if (outside == 0) {
#pragma GCC unroll 3
        for (std::size_t k = 0; k < w; ++k) {
            __m512d y;
            if (near[k] == 0xff) {
                expm1_near<1, true>(c, &x[k], &r[k], &y);
            } else {
                y = expm1_reduced(c, x[k]);
            }
            force[k] = divided<power_of_two>(y, beta);
        }
        return;
    }
    for (std::size_t k = 0; k < w; ++k) {
        __m512d y;
        if (!expm1_eight(c, x[k], y)) {
            alignas(64) double lanes[8];
            _mm512_store_pd(lanes, x[k]);
            for (double& lane : lanes) lane = std::expm1(lane);
            y = _mm512_load_pd(lanes);
        }
        force[k] = divided<power_of_two>(y, beta);
    }
}

__attribute__((target("avx512f"), always_inline)) inline void
widest_kicks(const __m512d* force, __m512d step, __m512d half, __m512d* kick) noexcept {
    for (std::size_t k = 0; k < w; ++k) {
        const __m512d left = widest_left(force[(k + w - 1) % w], force[k]);
        kick[k] = _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(left, force[k]), step), half);
    }
}

// `verlet_registers` on vectors of eight sites: the whole lattice in three
// vectors each of r, p, the forces and the kicks, in registers for every
// sub-step of a step; every site keeps its order of operations.
// Where the loss factor e is 1 (no loss), p * e is p exactly, and the
// products are left out.
template <bool power_of_two, bool lossless>
__attribute__((target("avx512f,avx2,fma"))) bool
verlet_widest_by(Toda& t, double beta, double dt, double e, unsigned substeps) noexcept {
    const WidestExpm1Constants c = widest_expm1_constants();
    __m512d r[w], p[w], force[w];
    for (std::size_t k = 0; k < w; ++k) {
        r[k] = _mm512_loadu_pd(&t.r[8 * k]);
        p[k] = _mm512_loadu_pd(&t.p[8 * k]);
        force[k] = _mm512_loadu_pd(&t.force[8 * k]);
    }
    const __m512d minus_beta = _mm512_set1_pd(-beta);
    const WidestDivisor divisor{_mm512_set1_pd(beta), _mm512_set1_pd(1.0 / beta)};
    // Which form the sub-steps are likely to take: where every site's
    // argument starts below a quarter, the unreduced one is tried first (the
    // choice only orders the checks; each sub-step checks its own arguments).
    // (The masked maximum with every lane taken: the plain one leaves the
    // compiler warning of an undefined source.)
    __m512d largest = _mm512_setzero_pd();
    for (std::size_t k = 0; k < w; ++k) {
        largest = _mm512_mask_max_pd(largest, 0xff, largest,
                                     _mm512_abs_pd(_mm512_mul_pd(minus_beta, r[k])));
    }
    const bool expect_small = _mm512_cmp_pd_mask(largest, _mm512_set1_pd(0.25), _CMP_LT_OQ) == 0xff;
    const __m512d step = _mm512_set1_pd(dt);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d loss = _mm512_set1_pd(e);
    if (!(t.force_beta == beta))
        forces_in_widest<power_of_two>(c, r, minus_beta, divisor, expect_small, force);
    __m512d kick[w];
    if (substeps > 0) widest_kicks(force, step, half, kick);
    for (unsigned s = 0; s < substeps; ++s) {
        for (std::size_t k = 0; k < w; ++k) {
            p[k] = _mm512_add_pd(kick[k], lossless ? p[k] : _mm512_mul_pd(p[k], loss));
        }
        for (std::size_t k = 0; k < w; ++k) {
            const __m512d right = widest_right(p[k], p[(k + 1) % w]);
            r[k] = _mm512_add_pd(r[k], _mm512_mul_pd(_mm512_sub_pd(right, p[k]), step));
        }
        forces_in_widest<power_of_two>(c, r, minus_beta, divisor, expect_small, force);
        widest_kicks(force, step, half, kick);
        for (std::size_t k = 0; k < w; ++k) {
            const __m512d sum = _mm512_add_pd(p[k], kick[k]);
            p[k] = lossless ? sum : _mm512_mul_pd(sum, loss);
        }
    }
    for (std::size_t k = 0; k < w; ++k) {
        _mm512_storeu_pd(&t.r[8 * k], r[k]);
        _mm512_storeu_pd(&t.p[8 * k], p[k]);
        _mm512_storeu_pd(&t.force[8 * k], force[k]);
    }
    t.force_beta = beta;
    t.kick_kept = false;
    // `bounded` on the registers.
    __mmask8 inside = 0xff;
    for (std::size_t k = 0; k < w; ++k) {
        inside &= _mm512_cmp_pd_mask(_mm512_abs_pd(r[k]), _mm512_set1_pd(max_stretch), _CMP_LE_OQ) &
                  _mm512_cmp_pd_mask(_mm512_abs_pd(p[k]), _mm512_set1_pd(max_momentum), _CMP_LE_OQ);
    }
    return inside == 0xff;
}

// For beta at or above `harmonic_below`; whether the lattice stays
// `bounded` after `substeps` of its sub-steps.
__attribute__((target("avx512f,avx2,fma"))) bool
verlet_widest(Toda& t, double beta, double dt, double e, unsigned substeps) noexcept {
    const bool power_of_two = is_power_of_two(beta);
    if (e == 1.0) {
        return power_of_two ? verlet_widest_by<true, true>(t, beta, dt, e, substeps)
                            : verlet_widest_by<false, true>(t, beta, dt, e, substeps);
    }
    return power_of_two ? verlet_widest_by<true, false>(t, beta, dt, e, substeps)
                        : verlet_widest_by<false, false>(t, beta, dt, e, substeps);
}

__attribute__((target("avx512f,avx2,fma"))) bool verlet_widest(Toda& t, double beta, double dt,
                                                               double e) noexcept {
    return verlet_widest(t, beta, dt, e, t.substeps);
}

// Two lattices, each with its own beta, sub-step length and loss.
struct Pairing {
    Toda* lattice[2];
    double beta[2], dt[2], e[2];
};

// `forces_in_widest` on each of two lattices, one after the other: the
// processor runs the second's chains while the first's wait. (One
// exponential over all six vectors runs out of registers and is slower.)
template <bool power_of_two>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void
forces_of_pair(const WidestExpm1Constants& c, const __m512d* r, const __m512d* minus_beta,
               const WidestDivisor* beta, bool expect_small, __m512d* force) noexcept {
    for (std::size_t l = 0; l < 2; ++l) {
        forces_in_widest<power_of_two>(c, r + l * w, minus_beta[l], beta[l], expect_small,
                                       force + l * w);
    }
}

// `verlet_widest_by` on two lattices at once for the sub-steps both take,
// each stage of a sub-step written out for both before the next; every
// site of each keeps its own order of operations. (Where only one beta is a
// power of two, or one loss factor is 1, both take the general form, which
// gives the same bits.) Each lattice's `bounded`, in `inside`.
template <bool power_of_two, bool lossless>
__attribute__((target("avx512f,avx2,fma"))) void verlet_pair_by(const Pairing& g, unsigned substeps,
                                                                bool* inside) noexcept {
    constexpr std::size_t v = 2 * w;
    const WidestExpm1Constants c = widest_expm1_constants();
    __m512d r[v], p[v], force[v], minus_beta[2], step[2], loss[2];
    WidestDivisor divisor[2];
    __m512d largest = _mm512_setzero_pd();
    for (std::size_t l = 0; l < 2; ++l) {
        const Toda& t = *g.lattice[l];
        minus_beta[l] = _mm512_set1_pd(-g.beta[l]);
        divisor[l] = {_mm512_set1_pd(g.beta[l]), _mm512_set1_pd(1.0 / g.beta[l])};
        step[l] = _mm512_set1_pd(g.dt[l]);
        loss[l] = _mm512_set1_pd(g.e[l]);
        for (std::size_t k = 0; k < w; ++k) {
            r[l * w + k] = _mm512_loadu_pd(&t.r[8 * k]);
            p[l * w + k] = _mm512_loadu_pd(&t.p[8 * k]);
            force[l * w + k] = _mm512_loadu_pd(&t.force[8 * k]);
            largest = _mm512_mask_max_pd(largest, 0xff, largest,
                                         _mm512_abs_pd(_mm512_mul_pd(minus_beta[l], r[l * w + k])));
        }
    }
    // The choice of form only orders the checks, as in `verlet_widest_by`.
    const bool expect_small = _mm512_cmp_pd_mask(largest, _mm512_set1_pd(0.25), _CMP_LT_OQ) == 0xff;
    const __m512d half = _mm512_set1_pd(0.5);
    for (std::size_t l = 0; l < 2; ++l) {
        if (!(g.lattice[l]->force_beta == g.beta[l])) {
            forces_in_widest<power_of_two>(c, r + l * w, minus_beta[l], divisor[l], expect_small,
                                           force + l * w);
        }
    }
    __m512d kick[v];
    for (std::size_t l = 0; l < 2; ++l) widest_kicks(force + l * w, step[l], half, kick + l * w);
    for (unsigned s = 0; s < substeps; ++s) {
        for (std::size_t k = 0; k < v; ++k) {
            p[k] = _mm512_add_pd(kick[k], lossless ? p[k] : _mm512_mul_pd(p[k], loss[k / w]));
        }
        for (std::size_t k = 0; k < v; ++k) {
            const std::size_t l = k / w;
            const __m512d right = widest_right(p[k], p[l * w + (k + 1) % w]);
            r[k] = _mm512_add_pd(r[k], _mm512_mul_pd(_mm512_sub_pd(right, p[k]), step[l]));
        }
        forces_of_pair<power_of_two>(c, r, minus_beta, divisor, expect_small, force);
        for (std::size_t l = 0; l < 2; ++l)
            widest_kicks(force + l * w, step[l], half, kick + l * w);
        for (std::size_t k = 0; k < v; ++k) {
            const __m512d sum = _mm512_add_pd(p[k], kick[k]);
            p[k] = lossless ? sum : _mm512_mul_pd(sum, loss[k / w]);
        }
    }
    for (std::size_t l = 0; l < 2; ++l) {
        Toda& t = *g.lattice[l];
        __mmask8 in = 0xff;
        for (std::size_t k = 0; k < w; ++k) {
            const std::size_t q = l * w + k;
            _mm512_storeu_pd(&t.r[8 * k], r[q]);
            _mm512_storeu_pd(&t.p[8 * k], p[q]);
            _mm512_storeu_pd(&t.force[8 * k], force[q]);
            in &= _mm512_cmp_pd_mask(_mm512_abs_pd(r[q]), _mm512_set1_pd(max_stretch), _CMP_LE_OQ) &
                  _mm512_cmp_pd_mask(_mm512_abs_pd(p[q]), _mm512_set1_pd(max_momentum), _CMP_LE_OQ);
        }
        t.force_beta = g.beta[l];
        t.kick_kept = false;
        inside[l] = in == 0xff;
    }
}

// `verlet_widest` on two lattices (both betas at or above
// `harmonic_below`): the sub-steps both take side by side, the rest of the
// one that takes more on its own.
__attribute__((target("avx512f,avx2,fma"))) void verlet_widest_pair(const Pairing& g,
                                                                    bool* inside) noexcept {
    const unsigned both = std::min(g.lattice[0]->substeps, g.lattice[1]->substeps);
    const bool power_of_two = is_power_of_two(g.beta[0]) && is_power_of_two(g.beta[1]);
    if (g.e[0] == 1.0 && g.e[1] == 1.0) {
        power_of_two ? verlet_pair_by<true, true>(g, both, inside)
                     : verlet_pair_by<false, true>(g, both, inside);
    } else {
        power_of_two ? verlet_pair_by<true, false>(g, both, inside)
                     : verlet_pair_by<false, false>(g, both, inside);
    }
    for (std::size_t l = 0; l < 2; ++l) {
        Toda& t = *g.lattice[l];
        if (t.substeps > both) {
            inside[l] = verlet_widest(t, g.beta[l], g.dt[l], g.e[l], t.substeps - both);
        }
    }
}

// Arguments across the vector form's range and its edges, both signs, on
// the exponentials of `wide`.
bool exponentials_agree(void (*wide)(Sites&)) noexcept {
    Sites x, y;
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    const auto check = [&]() {
        y = x;
        wide(y);
        for (std::size_t i = 0; i < n; ++i) {
            const double reference = std::expm1(x[i]);
            if (std::memcmp(&reference, &y[i], sizeof reference) != 0) return false;
        }
        return true;
    };
    for (int round = 0; round < 1024; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // Uniform over each range of k, and random bits with exponents
            // from 2^-60 to 8.
            constexpr double spans[] = {0.7, 2.2, 27.0};
            if (round % 4 != 3) {
                x[i] = (static_cast<double>(state >> 11) * 0x1p-53 - 0.5) * spans[round % 4];
            } else {
                const std::uint64_t exponent = 0x3c3 + (state >> 58) % 64;
                const std::uint64_t bits = (state & 0x800fffffffffffffULL) | (exponent << 52);
                std::memcpy(&x[i], &bits, sizeof bits);
            }
        }
        if (!check()) return false;
    }
    // A few values either side of each edge of the reduction, both signs.
    const auto around = [&](double edge) {
        std::uint64_t bits;
        std::memcpy(&bits, &edge, sizeof bits);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t b = (bits + i / 2 - 6) ^ (i % 2 ? 0x8000000000000000ULL : 0);
            std::memcpy(&x[i], &b, sizeof b);
        }
        return check();
    };
    for (const std::uint64_t edge : {0x3c90000000000000ULL, 0x3fd62e4300000000ULL,
                                     0x3ff0a2b200000000ULL, 0x402a000000000000ULL}) {
        double v;
        std::memcpy(&v, &edge, sizeof v);
        if (!around(v)) return false;
    }
    for (int k = 0; k < 20; ++k) {
        if (!around((k + 0.5) * 0.69314718055994530942)) return false;
    }
    return true;
}

bool exponentials_agree() noexcept {
    return quillory::numeric::avx2_fma_available() && exponentials_agree(expm1_wide);
}
bool widest_exponentials_check() noexcept {
    return quillory::numeric::avx512_available() && exponentials_agree(expm1_widest);
}
#else
struct Pairing {
    Toda* lattice[2];
    double beta[2], dt[2], e[2];
};
void verlet_widest_pair(const Pairing& g, bool* inside) noexcept {
    for (std::size_t l = 0; l < 2; ++l) {
        verlet_substeps(*g.lattice[l], g.beta[l], g.dt[l], g.e[l]);
        inside[l] = bounded(*g.lattice[l]);
    }
}
void verlet_wide(Toda& t, double beta, double dt, double e) noexcept {
    verlet_substeps(t, beta, dt, e);
}
bool verlet_registers(Toda& t, double beta, double dt, double e) noexcept {
    verlet_substeps(t, beta, dt, e);
    return bounded(t);
}
bool verlet_widest(Toda& t, double beta, double dt, double e) noexcept {
    verlet_substeps(t, beta, dt, e);
    return bounded(t);
}
bool exponentials_agree() noexcept {
    return false;
}
bool widest_exponentials_check() noexcept {
    return false;
}
#endif

} // namespace

bool wide_exponentials_agree() noexcept {
    static const bool agree = exponentials_agree();
    return agree;
}

bool widest_exponentials_agree() noexcept {
    static const bool agree = widest_exponentials_check();
    return agree;
}

std::size_t wide_exponentials_differ(std::span<const double> x) noexcept {
    std::size_t differ = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (!quillory::numeric::avx2_fma_available()) return 0;
    for (std::size_t i = 0; i < x.size(); i += n) {
        const std::size_t count = std::min(n, x.size() - i);
        Sites y{};
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(i), count, y.begin());
        expm1_wide(y);
        for (std::size_t j = 0; j < count; ++j) {
            const double reference = std::expm1(x[i + j]);
            differ += std::memcmp(&reference, &y[j], sizeof reference) != 0;
        }
    }
#else
    (void)x;
#endif
    return differ;
}

namespace {

// `Toda::energy`, its exponentials on vectors where they give the library's
// bits (`wide`), the sum in the same order.
double energy_of(const Toda& t, double beta, bool wide) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide && beta >= harmonic_below) {
        Sites x;
        for (std::size_t i = 0; i < n; ++i) x[i] = -beta * t.r[i];
        expm1_wide(x);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = (beta * t.r[i] + x[i]) / (beta * beta);
            sum += t.p[i] * t.p[i] / 2.0 + v;
        }
        return sum;
    }
#endif
    (void)wide;
    return t.energy(beta);
}

} // namespace

double Toda::energy(double beta) const noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = beta < harmonic_below
                             ? r[i] * r[i] / 2.0
                             : (beta * r[i] + std::expm1(-beta * r[i])) / (beta * beta);
        sum += p[i] * p[i] / 2.0 + v;
    }
    return sum;
}

void Toda::pulse(double kappa, double x0, double direction, double beta) noexcept {
    const double sigma = std::sinh(kappa);
    std::array<double, n> dr{}, dp{};
    double mean_r = 0.0, mean_p = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int l = -1; l <= 1; ++l) {
            const double o = kappa * (static_cast<double>(i) - x0 + 24.0 * l);
            const double c = std::cosh(o);
            dr[i] -= std::log1p(sigma * sigma / (c * c));
            dp[i] += direction * sigma * (std::tanh(o) - std::tanh(o - kappa));
        }
        mean_r += dr[i];
        mean_p += dp[i];
    }
    mean_r /= static_cast<double>(n);
    mean_p /= static_cast<double>(n);
    const double b = beta < harmonic_below ? 1.0 : std::max(beta, 0.25);
    const double momentum_scale = std::exp(mean_r / 2.0) / b;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] += (dr[i] - mean_r) / b;
        p[i] += (dp[i] - mean_p) * momentum_scale;
    }
    recompute = true;
    force_beta = std::numeric_limits<double>::quiet_NaN();
    kick_kept = false;
}

void Toda::clear() noexcept {
    r = {};
    p = {};
    recompute = true;
    force_beta = std::numeric_limits<double>::quiet_NaN();
    kick_kept = false;
}

void restart_racetrack(Toda& t, const Patch& patch) noexcept {
    t.clear();
    const double height = racetrack::height(patch);
    const double beta = racetrack::beta(patch);
    t.pulse(height, 3.0, 1.0, beta);
    const std::uint64_t pattern = choice(patch.values[racetrack::value::pattern]);
    if (pattern != 0) t.pulse(0.62 * height, 14.0, pattern == 2 ? -1.0 : 1.0, beta);
}

Pair read_racetrack(const Toda& t, std::uint64_t pickup, double beta) noexcept {
    switch (pickup) {
    case 1:
        return {t.p[2], t.p[9]};
    case 2:
        return {force_of(t.r[2], beta), force_of(t.r[9], beta)};
    default:
        return {-t.r[2], -t.r[9]};
    }
}

Pair read_racetrack(const Toda& t, const Patch& patch) noexcept {
    return read_racetrack(t, choice(patch.values[racetrack::value::pickup]),
                          racetrack::beta(patch));
}

bool Field::racetrack_terms(const RunTerms& run, double& dt, double& e) {
    Toda& t = lattice_;
    const double rate = run.rate;
    const double beta = run.beta;
    const double h = rate * 24.0 / 12000.0;
    if (t.recompute || rate != t.last_rate || beta != t.last_beta) {
        const double s =
            beta < harmonic_below
                ? 1.0
                : std::sqrt(2.0 * (1.0 + beta * beta * energy_of(t, beta, wide_exponentials_)));
        t.substeps =
            std::max(1u, quillory::numeric::saturating_cast<unsigned>(std::ceil(s * h / 0.14)));
        // Energy that is not a number needs more sub-steps than any lattice.
        if (std::isnan(s)) t.substeps = max_substeps + 1;
        t.last_rate = rate;
        t.last_beta = beta;
        t.recompute = false;
    }
    if (t.substeps > max_substeps) {
        halted_ = true;
        return false;
    }
    dt = h / static_cast<double>(t.substeps);
    const double loss = run.loss;
    if (loss != t.decay_loss || t.substeps != t.decay_substeps) {
        t.decay = std::exp(-loss / (static_cast<double>(t.substeps) * 24000.0));
        t.decay_loss = loss;
        t.decay_substeps = t.substeps;
    }
    e = t.decay;
    return true;
}

bool Field::pairs_racetrack_steps(const RunTerms& run) const noexcept {
    return vectors_ == Vectors::avx512 && run.beta >= harmonic_below;
}

bool Field::batches_racetrack_steps(const RunTerms& run) const noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    return vectors_ != Vectors::avx512 && wide_exponentials_ && run.beta >= harmonic_below;
#else
    (void)run;
    return false;
#endif
}

void Field::verlet_racetrack(const RunTerms& run, double dt, double e) {
    Toda& t = lattice_;
    const double beta = run.beta;
    bool inside;
    if (vectors_ == Vectors::avx512 && beta >= harmonic_below) {
        inside = verlet_widest(t, beta, dt, e);
    } else if (wide_exponentials_ && beta >= harmonic_below) {
        inside = verlet_registers(t, beta, dt, e);
    } else {
        if (wide_vectors_) {
            verlet_wide(t, beta, dt, e);
        } else {
            verlet_plain(t, beta, dt, e);
        }
        inside = bounded(t);
    }
    if (!inside) halted_ = true;
}

void Field::step_racetrack(const RunTerms& run) {
    double dt, e;
    if (racetrack_terms(run, dt, e)) verlet_racetrack(run, dt, e);
    current_ = read_racetrack(lattice_, run.pickup, run.beta);
}

std::size_t Field::racetrack_steps(const RunTerms& run, std::size_t count, Pair* pickups) {
    Toda& t = lattice_;
    std::size_t done = 0;
    while (done < count) {
        double dt, e;
        if (!racetrack_terms(run, dt, e)) {
            pickups[done++] = read_racetrack(t, run.pickup, run.beta);
            return done;
        }
        // Where the lattice's kept terms are now the run's, the steps after
        // this one find them as they are (not where one is not a number).
        const bool held =
            run.rate == t.last_rate && run.beta == t.last_beta && run.loss == t.decay_loss;
        const std::size_t n = held ? count - done : 1;
#if defined(__GNUC__) && defined(__x86_64__)
        if (batches_racetrack_steps(run) && halves_stay_normal(run.beta, dt)) {
            Steps steps{n, run.pickup, pickups + done};
            verlet_registers_steps(t, run.beta, dt, e, steps);
            done += steps.taken;
            if (!steps.inside) {
                halted_ = true;
                return done;
            }
            continue;
        }
#endif
        for (std::size_t j = 0; j < n; ++j) {
            verlet_racetrack(run, dt, e);
            pickups[done++] = read_racetrack(t, run.pickup, run.beta);
            if (halted_) return done;
        }
    }
    return done;
}

void Field::step_racetracks(Field& a, const RunTerms& run_a, Field& b, const RunTerms& run_b) {
    Pairing g{{&a.lattice_, &b.lattice_}, {run_a.beta, run_b.beta}, {}, {}};
    const bool go_a = a.racetrack_terms(run_a, g.dt[0], g.e[0]);
    const bool go_b = b.racetrack_terms(run_b, g.dt[1], g.e[1]);
    if (go_a && go_b && a.pairs_racetrack_steps(run_a) && b.pairs_racetrack_steps(run_b)) {
        bool inside[2];
        verlet_widest_pair(g, inside);
        if (!inside[0]) a.halted_ = true;
        if (!inside[1]) b.halted_ = true;
    } else {
        if (go_a) a.verlet_racetrack(run_a, g.dt[0], g.e[0]);
        if (go_b) b.verlet_racetrack(run_b, g.dt[1], g.e[1]);
    }
    a.current_ = read_racetrack(a.lattice_, run_a.pickup, run_a.beta);
    b.current_ = read_racetrack(b.lattice_, run_b.pickup, run_b.beta);
}

} // namespace sarnet::dsp::field
