#pragma once
// Sines and cosines for the per-sample angles of realms R and T: a
// reduction by quarter turns (pi / 4 in three parts, so the reduced angle
// is exact for the angles the realms use) and two short polynomials, in one
// plain form and one AVX2 form that make the same additions and
// multiplications in the same order (no fused multiply-add), so both give
// the same bits. Against the C library they differ by at most an ulp or
// two; `Sines::Library` keeps the library's own for comparison. Angles
// beyond a million radians, and those that are not finite, go to the
// library in both forms.

#include <cmath>
#include <cstdint>

#include <immintrin.h>

namespace caldris {

// `Fused` is the wide form inside the realms' build with fused
// multiply-adds: the same code, contracted there.
enum class Sines : std::uint8_t { Library, Plain, Wide, Fused };

namespace sines {

inline constexpr double kFourOverPi = 1.27323954473516268615;
inline constexpr double kQuarter1 = 7.85398125648498535156e-1;
inline constexpr double kQuarter2 = 3.77489470793079817668e-8;
inline constexpr double kQuarter3 = 2.69515142907905952645e-15;
inline constexpr double kLimit = 1.0e6;

inline constexpr double kS0 = 1.58962301576546568060e-10;
inline constexpr double kS1 = -2.50507477628578072866e-8;
inline constexpr double kS2 = 2.75573136213857245213e-6;
inline constexpr double kS3 = -1.98412698295895385996e-4;
inline constexpr double kS4 = 8.33333333332211858878e-3;
inline constexpr double kS5 = -1.66666666666666307295e-1;

inline constexpr double kC0 = -1.13585365213876817300e-11;
inline constexpr double kC1 = 2.08757008419747316778e-9;
inline constexpr double kC2 = -2.75573141792967388112e-7;
inline constexpr double kC3 = 2.48015872888517045348e-5;
inline constexpr double kC4 = -1.38888888888730564116e-3;
inline constexpr double kC5 = 4.16666666666665929218e-2;

// A magnitude reduced to z in about -pi/4..pi/4 and its quarter turn q
// (0..3): |x| = z + q pi / 2 modulo a full turn.
struct Reduced {
    double z;
    std::uint32_t q;
};

inline Reduced reduce(double magnitude) noexcept {
    double y = std::floor(magnitude * kFourOverPi);
    const auto j = static_cast<std::uint32_t>(static_cast<std::int32_t>(y));
    const std::uint32_t odd = j & 1u;
    y = y + static_cast<double>(static_cast<std::int32_t>(odd));
    const double z = ((magnitude - y * kQuarter1) - y * kQuarter2) - y * kQuarter3;
    return {z, ((j + odd) >> 1) & 3u};
}

inline double sine_part(double z, double zz) noexcept {
    return z + z * (zz * (((((kS0 * zz + kS1) * zz + kS2) * zz + kS3) * zz + kS4) * zz + kS5));
}

inline double cosine_part(double zz) noexcept {
    return (1.0 - 0.5 * zz) +
           zz * zz * (((((kC0 * zz + kC1) * zz + kC2) * zz + kC3) * zz + kC4) * zz + kC5);
}

inline double sin(double x) noexcept {
    const double magnitude = std::fabs(x);
    if (!(magnitude <= kLimit)) return std::sin(x);
    const Reduced r = reduce(magnitude);
    const double zz = r.z * r.z;
    double v = (r.q & 1u) ? cosine_part(zz) : sine_part(r.z, zz);
    if (r.q & 2u) v = -v;
    return std::signbit(x) ? -v : v;
}

inline void sin_cos(double x, double& s, double& c) noexcept {
    const double magnitude = std::fabs(x);
    if (!(magnitude <= kLimit)) {
        s = std::sin(x);
        c = std::cos(x);
        return;
    }
    const Reduced r = reduce(magnitude);
    const double zz = r.z * r.z;
    const double sp = sine_part(r.z, zz), cp = cosine_part(zz);
    double vs = (r.q & 1u) ? cp : sp;
    double vc = (r.q & 1u) ? sp : cp;
    if (r.q & 2u) vs = -vs;
    if ((r.q + 1u) & 2u) vc = -vc;
    s = std::signbit(x) ? -vs : vs;
    c = vc;
}

inline constexpr double kSineCoefficients[6] = {kS0, kS1, kS2, kS3, kS4, kS5};
inline constexpr double kCosineCoefficients[6] = {kC0, kC1, kC2, kC3, kC4, kC5};

// ((((k0 zz + k1) zz + k2) zz + k3) zz + k4) zz + k5, as the plain form.
__attribute__((target("avx2"))) inline __m256d horner(__m256d zz, const double (&k)[6]) noexcept {
    __m256d acc = _mm256_set1_pd(k[0]);
    for (int i = 1; i < 6; ++i) acc = _mm256_add_pd(_mm256_mul_pd(acc, zz), _mm256_set1_pd(k[i]));
    return acc;
}

// The polynomial part of `sin_cos` on four angles whose magnitudes are all
// within the limit: the sines, and the cosines where asked for.
template <bool WithCosines>
__attribute__((target("avx2"))) inline void sin_cos4_in_range(__m256d x, __m256d& s,
                                                              __m256d& c) noexcept {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d magnitude = _mm256_andnot_pd(sign, x);
    __m256d y = _mm256_floor_pd(_mm256_mul_pd(magnitude, _mm256_set1_pd(kFourOverPi)));
    __m128i j = _mm256_cvttpd_epi32(y);
    const __m128i odd = _mm_and_si128(j, _mm_set1_epi32(1));
    y = _mm256_add_pd(y, _mm256_cvtepi32_pd(odd));
    j = _mm_add_epi32(j, odd);
    const __m256d z = _mm256_sub_pd(
        _mm256_sub_pd(_mm256_sub_pd(magnitude, _mm256_mul_pd(y, _mm256_set1_pd(kQuarter1))),
                      _mm256_mul_pd(y, _mm256_set1_pd(kQuarter2))),
        _mm256_mul_pd(y, _mm256_set1_pd(kQuarter3)));
    const __m256d zz = _mm256_mul_pd(z, z);
    const __m256d ps = horner(zz, kSineCoefficients);
    const __m256d sp = _mm256_add_pd(z, _mm256_mul_pd(z, _mm256_mul_pd(zz, ps)));
    const __m256d pc = horner(zz, kCosineCoefficients);
    const __m256d cp =
        _mm256_add_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(_mm256_set1_pd(0.5), zz)),
                      _mm256_mul_pd(_mm256_mul_pd(zz, zz), pc));
    // q = (j >> 1) & 3 per lane, widened to 64-bit lanes.
    const __m256i q = _mm256_cvtepu32_epi64(_mm_and_si128(_mm_srli_epi32(j, 1), _mm_set1_epi32(3)));
    const __m256d odd_quarter = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(1)));
    const __m256d sine_flip =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(2)), 62));
    const __m256d vs = _mm256_blendv_pd(sp, cp, odd_quarter);
    s = _mm256_xor_pd(_mm256_xor_pd(vs, sine_flip), _mm256_and_pd(x, sign));
    if constexpr (WithCosines) {
        const __m256d cosine_flip = _mm256_castsi256_pd(_mm256_slli_epi64(
            _mm256_and_si256(_mm256_add_epi64(q, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(2)),
            62));
        const __m256d vc = _mm256_blendv_pd(cp, sp, odd_quarter);
        c = _mm256_xor_pd(vc, cosine_flip);
    }
}

// Whether every lane's magnitude is within the limit (false for any lane
// that is not finite).
__attribute__((target("avx2"))) inline bool in_range4(__m256d x) noexcept {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(kLimit), _CMP_LE_OQ)) == 0xF;
}

// Four angles at once, the bits of `sin_cos` for each.
__attribute__((target("avx2"))) inline void sin_cos4(const double* angles, double* s,
                                                     double* c) noexcept {
    const __m256d x = _mm256_loadu_pd(angles);
    if (!in_range4(x)) {
        for (int i = 0; i < 4; ++i) sin_cos(angles[i], s[i], c[i]);
        return;
    }
    __m256d vs, vc;
    sin_cos4_in_range<true>(x, vs, vc);
    _mm256_storeu_pd(s, vs);
    _mm256_storeu_pd(c, vc);
}

// The sines of four angles in a vector, the bits of `sin` for each.
__attribute__((target("avx2"))) inline __m256d sin4(__m256d x) noexcept {
    if (!in_range4(x)) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, x);
        for (double& v : lanes) v = sin(v);
        return _mm256_load_pd(lanes);
    }
    __m256d vs, unused;
    sin_cos4_in_range<false>(x, vs, unused);
    return vs;
}

// `sin4` from and to memory.
__attribute__((target("avx2"))) inline void sines4(const double* angles, double* out) noexcept {
    _mm256_storeu_pd(out, sin4(_mm256_loadu_pd(angles)));
}

// The sine of the fused build, four angles at a time: a reduction by half
// turns (pi in the same three parts, each step one fused multiply-add) to
// -pi/2..pi/2 and one odd polynomial there (its fit within 2e-18 of the
// sine), so within about an ulp of the library's in far fewer operations
// than `sin4`. Not the bits of the other forms; angles beyond 1e5 and those
// that are not finite take `sin4`.
struct alignas(32) Lanes4 {
    double v[4];
};
constexpr Lanes4 lanes4(double x) noexcept {
    return {{x, x, x, x}};
}
inline constexpr Lanes4 kFusedLimit = lanes4(1.0e5);
inline constexpr Lanes4 kOverPi = lanes4(0.31830988618379067154);
inline constexpr Lanes4 kHalfTurn[3] = {lanes4(4.0 * kQuarter1), lanes4(4.0 * kQuarter2),
                                        lanes4(4.0 * kQuarter3)};
inline constexpr Lanes4 kParityShift = lanes4(6755399441055744.0); // 1.5 x 2^52
// sin(r) = r + r^3 p(r^2), p's coefficients from the highest power down.
inline constexpr Lanes4 kHalfTurnSine[8] = {
    lanes4(2.7314447669863993424e-15), lanes4(-7.6439702967985720524e-13),
    lanes4(1.6058977312464087621e-10), lanes4(-2.5052107616996182891e-8),
    lanes4(2.7557319219163233416e-6),  lanes4(-1.9841269841254973769e-4),
    lanes4(8.3333333333333158688e-3),  lanes4(-1.6666666666666666633e-1)};

// cos(r) = 1 + r^2 q(r^2), q's coefficients from the highest power down.
inline constexpr Lanes4 kHalfTurnCosine[9] = {
    lanes4(-1.5169166967261124195e-16), lanes4(4.7774048896953542042e-14),
    lanes4(-1.1470694010874979058e-11), lanes4(2.0876756238770224653e-9),
    lanes4(-2.7557319217593044926e-7),  lanes4(2.4801587301556646429e-5),
    lanes4(-1.3888888888888815239e-3),  lanes4(4.1666666666666665985e-2),
    lanes4(-4.9999999999999999999e-1)};

__attribute__((target("avx2"))) inline __m256d load4(const Lanes4& c) noexcept {
    return _mm256_load_pd(c.v);
}

// Whether every lane lies within the fused forms' limit (false for any lane
// that is not finite).
__attribute__((target("avx2"))) inline bool in_fused_range4(__m256d x) noexcept {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, load4(kFusedLimit), _CMP_LE_OQ)) == 0xF;
}

// x = r + k pi with r in about -pi/2..pi/2; `odd` holds the sign bit where k
// is odd (k's lowest bit, in the lowest bit of k + 1.5 x 2^52, shifted up):
// an odd number of half turns flips both the sine and the cosine.
__attribute__((target("avx2,fma"))) inline void reduce_half_turns(__m256d x, __m256d& r,
                                                                  __m256d& odd) noexcept {
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, load4(kOverPi)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    r = _mm256_fnmadd_pd(k, load4(kHalfTurn[0]), x);
    r = _mm256_fnmadd_pd(k, load4(kHalfTurn[1]), r);
    r = _mm256_fnmadd_pd(k, load4(kHalfTurn[2]), r);
    odd = _mm256_castsi256_pd(
        _mm256_slli_epi64(_mm256_castpd_si256(_mm256_add_pd(k, load4(kParityShift))), 63));
}

// The polynomial of `kHalfTurnSine` or `kHalfTurnCosine` at rr.
template <int N>
__attribute__((target("avx2,fma"))) inline __m256d half_turn_poly(const Lanes4 (&k)[N],
                                                                  __m256d rr) noexcept {
    __m256d p = load4(k[0]);
    for (int i = 1; i < N; ++i) p = _mm256_fmadd_pd(p, rr, load4(k[i]));
    return p;
}

__attribute__((target("avx2,fma"))) inline __m256d sin4_fused(__m256d x) noexcept {
    if (!in_fused_range4(x)) return sin4(x);
    __m256d r, odd;
    reduce_half_turns(x, r, odd);
    const __m256d rr = _mm256_mul_pd(r, r);
    const __m256d s = _mm256_fmadd_pd(_mm256_mul_pd(r, rr), half_turn_poly(kHalfTurnSine, rr), r);
    return _mm256_xor_pd(s, odd);
}

// Sines and cosines of four angles from and to memory.
__attribute__((target("avx2,fma"))) inline void sin_cos4_fused(const double* angles, double* s,
                                                               double* c) noexcept {
    const __m256d x = _mm256_loadu_pd(angles);
    if (!in_fused_range4(x)) {
        sin_cos4(angles, s, c);
        return;
    }
    __m256d r, odd;
    reduce_half_turns(x, r, odd);
    const __m256d rr = _mm256_mul_pd(r, r);
    const __m256d sine =
        _mm256_fmadd_pd(_mm256_mul_pd(r, rr), half_turn_poly(kHalfTurnSine, rr), r);
    const __m256d cosine =
        _mm256_fmadd_pd(rr, half_turn_poly(kHalfTurnCosine, rr), _mm256_set1_pd(1.0));
    _mm256_storeu_pd(s, _mm256_xor_pd(sine, odd));
    _mm256_storeu_pd(c, _mm256_xor_pd(cosine, odd));
}

// `sin4_fused` from and to memory.
__attribute__((target("avx2,fma"))) inline void sines4_fused(const double* angles,
                                                             double* out) noexcept {
    _mm256_storeu_pd(out, sin4_fused(_mm256_loadu_pd(angles)));
}

// Sines of four angles (a multiple of four with `Sines::Wide`).
inline void sines_of(Sines how, const double* angles, double* out, int count) noexcept {
    switch (how) {
    case Sines::Library:
        for (int i = 0; i < count; ++i) out[i] = std::sin(angles[i]);
        break;
    case Sines::Plain:
        for (int i = 0; i < count; ++i) out[i] = sin(angles[i]);
        break;
    case Sines::Wide:
    case Sines::Fused:
        for (int i = 0; i < count; i += 4) sines4(angles + i, out + i);
        break;
    }
}

// Sines and cosines of four angles.
inline void sines_and_cosines4(Sines how, const double* angles, double* s, double* c) noexcept {
    switch (how) {
    case Sines::Library:
        for (int i = 0; i < 4; ++i) {
            s[i] = std::sin(angles[i]);
            c[i] = std::cos(angles[i]);
        }
        break;
    case Sines::Plain:
        for (int i = 0; i < 4; ++i) sin_cos(angles[i], s[i], c[i]);
        break;
    case Sines::Wide:
    case Sines::Fused:
        sin_cos4(angles, s, c);
        break;
    }
}

} // namespace sines
} // namespace caldris
