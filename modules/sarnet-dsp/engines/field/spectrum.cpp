#include "modules/sarnet-dsp/engines/field/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

} // namespace

SteppedTransform::SteppedTransform() : data_(length) {
    (void)twiddles();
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
            for (std::size_t k = k0; k < k_end; ++k) butterfly(block, k, m, stride, tw);
            t += k_end - k0;
        }
        next_ = level_end;
    }
    return done();
}

} // namespace sarnet::dsp::field
