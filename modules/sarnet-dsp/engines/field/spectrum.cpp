// The twiddles, the radix-4 butterfly and the order of its operations are
// KissFFT's (the transform the rest of the tree links), whose notice follows:
//   Copyright (c) 2003-2022, Mark Borgerding. All rights reserved.
//   Redistribution and use in source and binary forms, with or without
//   modification, are permitted provided that the following conditions are met:
//   1. Redistributions of source code must retain the above copyright notice,
//      this list of conditions and the following disclaimer.
//   2. Redistributions in binary form must reproduce the above copyright
//      notice, this list of conditions and the following disclaimer in the
//      documentation and/or other materials provided with the distribution.
//   3. Neither the name of the copyright holder nor the names of its
//      contributors may be used to endorse or promote products derived from
//      this software without specific prior written permission.
//   THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS"
//   AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
//   IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
//   ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
//   LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
//   CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
//   SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
//   INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
//   CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
//   ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
//   POSSIBILITY OF SUCH DAMAGE.

#include "modules/sarnet-dsp/engines/field/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sarnet::dsp::field {

namespace {

using Complex = SteppedTransform::Complex;

// e^(-2 pi i j / N), worked out as KissFFT works out its forward twiddles.
const std::vector<Complex>& twiddles() {
    static const std::vector<Complex> table = [] {
        std::vector<Complex> t(SteppedTransform::length);
        const double step = -2 * std::acos(-1.0) / static_cast<double>(SteppedTransform::length);
        for (std::size_t j = 0; j < t.size(); ++j)
            t[j] = std::exp(Complex(0, static_cast<double>(j) * step));
        return t;
    }();
    return table;
}

// a * b as the compiler's complex product works it out for finite values
// (a.re b.re - a.im b.im, a.re b.im + a.im b.re), without its check for a
// result that is not a number, so that the butterflies can run on vectors.
inline Complex times(const Complex& a, const Complex& b) noexcept {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// One radix-4 butterfly of the forward transform on the quarter-blocks
// `f`, `f + m`, `f + 2m`, `f + 3m`, in KissFFT's order of operations.
inline void butterfly(Complex* f, std::size_t k, std::size_t m, std::size_t stride,
                      const Complex* tw) noexcept {
    const Complex s0 = times(f[k + m], tw[k * stride]);
    const Complex s1 = times(f[k + 2 * m], tw[k * stride * 2]);
    const Complex s2 = times(f[k + 3 * m], tw[k * stride * 3]);
    const Complex s5 = f[k] - s1;
    f[k] += s1;
    const Complex s3 = s0 + s2;
    const Complex d = s0 - s2;
    const Complex s4(d.imag(), -d.real());
    f[k + 2 * m] = f[k] - s3;
    f[k] += s3;
    f[k + m] = s5 + s4;
    f[k + 3 * m] = s5 - s4;
}

// A block's butterflies k0 .. k_end - 1, one at a time.
inline void butterflies_plain(Complex* block, std::size_t k0, std::size_t k_end, std::size_t m,
                              std::size_t stride, const Complex* tw) noexcept {
    for (std::size_t k = k0; k < k_end; ++k) butterfly(block, k, m, stride, tw);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Two complex values (k and k + 1) per 256-bit vector.
__attribute__((target("avx2"))) inline __m256d load_pair(const Complex* at) noexcept {
    return _mm256_loadu_pd(reinterpret_cast<const double*>(at));
}

__attribute__((target("avx2"))) inline void store_pair(Complex* at, __m256d x) noexcept {
    _mm256_storeu_pd(reinterpret_cast<double*>(at), x);
}

// `times` on both lanes: the real parts a.re b.re - a.im b.im, the
// imaginary ones a.im b.re + a.re b.im (the same sum, so the same bits).
__attribute__((target("avx2"))) inline __m256d times_pair(__m256d a, __m256d b) noexcept {
    const __m256d b_re = _mm256_movedup_pd(b);
    const __m256d b_im = _mm256_permute_pd(b, 0xF);
    const __m256d a_swapped = _mm256_permute_pd(a, 0x5);
    return _mm256_addsub_pd(_mm256_mul_pd(a, b_re), _mm256_mul_pd(a_swapped, b_im));
}

// The twiddles of k and k + 1, `step` apart in the table.
__attribute__((target("avx2"))) inline __m256d twiddle_pair(const Complex* tw, std::size_t at,
                                                            std::size_t step) noexcept {
    const __m128d low = _mm_loadu_pd(reinterpret_cast<const double*>(tw + at));
    const __m128d high = _mm_loadu_pd(reinterpret_cast<const double*>(tw + at + step));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

// `butterfly` for k and k + 1 together, operation for operation.
__attribute__((target("avx2"))) void butterflies_wide(Complex* f, std::size_t k0, std::size_t k_end,
                                                      std::size_t m, std::size_t stride,
                                                      const Complex* tw) noexcept {
    const __m256d odd_sign = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    std::size_t k = k0;
    for (; k + 1 < k_end; k += 2) {
        const __m256d s0 = times_pair(load_pair(f + k + m), twiddle_pair(tw, k * stride, stride));
        const __m256d s1 =
            times_pair(load_pair(f + k + 2 * m), twiddle_pair(tw, k * stride * 2, stride * 2));
        const __m256d s2 =
            times_pair(load_pair(f + k + 3 * m), twiddle_pair(tw, k * stride * 3, stride * 3));
        const __m256d f0 = load_pair(f + k);
        const __m256d s5 = _mm256_sub_pd(f0, s1);
        const __m256d f1 = _mm256_add_pd(f0, s1);
        const __m256d s3 = _mm256_add_pd(s0, s2);
        const __m256d d = _mm256_sub_pd(s0, s2);
        // (d.im, -d.re)
        const __m256d s4 = _mm256_xor_pd(_mm256_permute_pd(d, 0x5), odd_sign);
        store_pair(f + k + 2 * m, _mm256_sub_pd(f1, s3));
        store_pair(f + k, _mm256_add_pd(f1, s3));
        store_pair(f + k + m, _mm256_add_pd(s5, s4));
        store_pair(f + k + 3 * m, _mm256_sub_pd(s5, s4));
    }
    butterflies_plain(f, k, k_end, m, stride, tw);
}
#else
void butterflies_wide(Complex* f, std::size_t k0, std::size_t k_end, std::size_t m,
                      std::size_t stride, const Complex* tw) noexcept {
    butterflies_plain(f, k0, k_end, m, stride, tw);
}
#endif

} // namespace

SteppedTransform::SteppedTransform() : data_(length) {
    (void)twiddles();
    use_wide_vectors(true);
}

void SteppedTransform::use_wide_vectors(bool wide) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init(); // a no-op once done; needed when asked during static start-up
    wide_vectors_ = wide && __builtin_cpu_supports("avx2");
#else
    (void)wide;
    wide_vectors_ = false;
#endif
}

std::size_t SteppedTransform::position(std::size_t i) noexcept {
    // The bits reversed, then each pair of bits put back in order.
    std::uint32_t x = static_cast<std::uint32_t>(i) & (length - 1);
    x = ((x & 0x00FFu) << 8) | ((x >> 8) & 0x00FFu);
    x = ((x & 0x0F0Fu) << 4) | ((x >> 4) & 0x0F0Fu);
    x = ((x & 0x3333u) << 2) | ((x >> 2) & 0x3333u);
    return x;
}

bool SteppedTransform::advance(std::size_t count) noexcept {
    const Complex* tw = twiddles().data();
    Complex* f = data_.data();
    const std::size_t end = std::min(butterflies, next_ + count);
    while (next_ < end) {
        // Level l combines blocks of 4^(l+1) points, from the smallest up.
        const std::size_t level = next_ / butterflies_per_level;
        const std::size_t shift = 2 * level;
        const std::size_t m = std::size_t{1} << shift;
        const std::size_t stride = length >> (shift + 2);
        const std::size_t level_end = std::min(end, (level + 1) * butterflies_per_level);
        std::size_t t = next_ - level * butterflies_per_level;
        const std::size_t t_end = level_end - level * butterflies_per_level;
        while (t < t_end) {
            const std::size_t k0 = t & (m - 1);
            Complex* block = f + ((t >> shift) << (shift + 2));
            const std::size_t k_end = std::min(m, k0 + (t_end - t));
            if (wide_vectors_ && m > 1) {
                butterflies_wide(block, k0, k_end, m, stride, tw);
            } else {
                butterflies_plain(block, k0, k_end, m, stride, tw);
            }
            t += k_end - k0;
        }
        next_ = level_end;
    }
    return done();
}

} // namespace sarnet::dsp::field
