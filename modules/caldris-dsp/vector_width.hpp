#pragma once
// Whether the hot per-sample loops may run on 256-bit AVX2 vectors. The wide
// builds use the same additions and multiplications in the same order per
// lane (no fused multiply-add), so both widths give the same bits; the wide
// one only moves four doubles per instruction instead of two.

#include "modules/caldris-dsp/telemetry.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace caldris {

// True when the processor has AVX2 and the system saves its registers.
inline bool wide_vectors_available() noexcept {
    return quillory::numeric::avx2_available();
}

// True when the processor also has fused multiply-add.
inline bool fused_multiply_adds_available() noexcept {
    return quillory::numeric::avx2_fma_available();
}

// The wide build with fused multiply-adds: AVX2 and FMA, every helper
// inlined, and each product that feeds an addition fused with it into one
// rounding. Shorter chains in the realms' feedback loops; the output differs
// from the plain build's only in the last bits (far below -140 dBFS).
#define CALDRIS_FUSED_BUILD                                                                        \
    __attribute__((target("avx2,fma"), flatten, optimize("fp-contract=fast")))

// Both lanes clamped to -limit..limit (neither is not-a-number).
inline __m128d clamped(__m128d x, double limit) noexcept {
    return _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-limit)), _mm_set1_pd(limit));
}

// Both channels of a frame at once, each made zero when it is not finite
// (`finite_or_zero`, with the same results): x - x is zero exactly for a
// finite x.
inline __m128d finite_or_zero(Frame in) noexcept {
    const __m128d x = _mm_setr_pd(in.left, in.right);
    return _mm_and_pd(x, _mm_cmpeq_pd(_mm_sub_pd(x, x), _mm_setzero_pd()));
}

// `finite_or_zero`, then each channel clamped to -limit..limit.
inline __m128d finite_clamped(Frame in, double limit) noexcept {
    return clamped(finite_or_zero(in), limit);
}

// The two lanes as doubles.
inline double low_lane(__m128d x) noexcept {
    return _mm_cvtsd_f64(x);
}
inline double high_lane(__m128d x) noexcept {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
}

// Sums the four lanes of a vector.
__attribute__((target("avx2"))) inline double lane_sum(__m256d v) noexcept {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// Schroeder allpass stages in series for both channels at once, left and
// right in the two lanes of a vector. Ring 2 s + channel is stage s of that
// channel: `at` is its cell this frame in `cells`, and it cycles from `start`
// up to `end`. Each stage passes w = cell - gain x in on and keeps
// in + gain x w; every ring then moves on by one cell.
template <std::size_t Rings>
inline __m128d stereo_allpasses(double* cells, std::array<std::uint32_t, Rings>& at,
                                const std::array<std::uint32_t, Rings>& start,
                                const std::array<std::uint32_t, Rings>& end, double gain,
                                __m128d in) noexcept {
    static_assert(Rings % 2 == 0, "a left and a right ring for every stage");
    const __m128d g = _mm_set1_pd(gain);
    for (std::size_t s = 0; s < Rings; s += 2) {
        double* const left = cells + at[s];
        double* const right = cells + at[s + 1];
        const __m128d cell = _mm_loadh_pd(_mm_load_sd(left), right);
        const __m128d out = _mm_sub_pd(cell, _mm_mul_pd(g, in));
        const __m128d stored = _mm_add_pd(in, _mm_mul_pd(g, out));
        _mm_storel_pd(left, stored);
        _mm_storeh_pd(right, stored);
        in = out;
    }
    for (std::size_t n = 0; n < Rings; ++n) {
        const std::uint32_t next = at[n] + 1;
        at[n] = next == end[n] ? start[n] : next;
    }
    return in;
}

} // namespace caldris
