#include "modules/sarnet-dsp/engines/fft.hpp"

#include <kissfft/kissfft.hh>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sarnet::dsp::fft {

std::size_t largest_prime_factor(std::size_t n) noexcept {
    if (n <= 1) return 1;
    std::size_t largest = 1;
    for (std::size_t p = 2; p * p <= n; p += (p == 2 ? 1 : 2)) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? n : largest;
}

namespace {

void mixed_radix(std::span<Complex> data, bool inverse) {
    const kissfft<double> plan(data.size(), inverse);
    std::vector<Complex> out(data.size());
    plan.transform(data.data(), out.data());
    std::copy(out.begin(), out.end(), data.begin());
}

// Bluestein: j k = (j^2 + k^2 - (k - j)^2) / 2 turns the transform into a
// convolution with the chirp c_m = e^(s pi i m^2 / N), done by power-of-two
// transforms of length M >= 2N - 1.
void bluestein(std::span<Complex> data, bool inverse) {
    const std::size_t n = data.size();
    const std::size_t m = std::bit_ceil(2 * n - 1);
    const double sign = inverse ? 1.0 : -1.0;
    // m^2 is reduced modulo 2N before the angle is formed, so the chirp
    // keeps full precision at every length.
    std::vector<Complex> chirp(n);
    const std::uint64_t period = 2 * static_cast<std::uint64_t>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t kk = (static_cast<std::uint64_t>(k) * k) % period;
        const double angle = sign * std::numbers::pi * static_cast<double>(kk) / static_cast<double>(n);
        chirp[k] = {std::cos(angle), std::sin(angle)};
    }
    std::vector<Complex> a(m), b(m);
    for (std::size_t k = 0; k < n; ++k) a[k] = data[k] * chirp[k];
    b[0] = std::conj(chirp[0]);
    for (std::size_t k = 1; k < n; ++k) b[k] = b[m - k] = std::conj(chirp[k]);

    const kissfft<double> forward(m, false);
    const kissfft<double> backward(m, true);
    std::vector<Complex> fa(m), fb(m);
    forward.transform(a.data(), fa.data());
    forward.transform(b.data(), fb.data());
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < m; ++k) fa[k] *= fb[k] * scale;
    backward.transform(fa.data(), a.data());
    for (std::size_t k = 0; k < n; ++k) data[k] = a[k] * chirp[k];
}

} // namespace

void transform(std::span<Complex> data, bool inverse) {
    if (data.size() <= 1) return;
    if (largest_prime_factor(data.size()) <= largest_direct_factor) {
        mixed_radix(data, inverse);
    } else {
        bluestein(data, inverse);
    }
}

std::vector<Complex> transformed(std::span<const Complex> data, bool inverse) {
    std::vector<Complex> out(data.begin(), data.end());
    transform(out, inverse);
    return out;
}

} // namespace sarnet::dsp::fft
