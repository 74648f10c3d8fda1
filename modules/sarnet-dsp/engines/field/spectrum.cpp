#include "modules/sarnet-dsp/engines/field/spectrum.hpp"

#include <algorithm>
#include <cmath>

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

// One radix-4 butterfly of the forward transform on the quarter-blocks
// `f`, `f + m`, `f + 2m`, `f + 3m`, in KissFFT's order of operations.
inline void butterfly(Complex* f, std::size_t k, std::size_t m, std::size_t stride,
                      const Complex* tw) noexcept {
    const Complex s0 = f[k + m] * tw[k * stride];
    const Complex s1 = f[k + 2 * m] * tw[k * stride * 2];
    const Complex s2 = f[k + 3 * m] * tw[k * stride * 3];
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
    std::size_t out = 0;
    for (std::size_t l = 0; l < levels; ++l) {
        out = (out << 2) | (i & 3u);
        i >>= 2;
    }
    return out;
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
