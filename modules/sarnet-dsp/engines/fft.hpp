#pragma once
// A complex FFT of any length, in double precision. Lengths whose prime
// factors are all small go straight through KissFFT's mixed-radix transform;
// lengths with a large prime factor (Omni tables are often 401, 3207 or
// 43185 points long) are turned into a power-of-two convolution by
// Bluestein's chirp method, so no length costs O(N x p).

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace sarnet::dsp::fft {

using Complex = std::complex<double>;

// The largest prime factor that the mixed-radix transform handles itself.
inline constexpr std::size_t largest_direct_factor = 31;

// The largest prime factor of n (1 for n <= 1).
std::size_t largest_prime_factor(std::size_t n) noexcept;

// y[k] = sum over j of x[j] e^(s 2 pi i j k / N), with s = -1 forward and
// +1 inverse; no 1/N scaling. `data` is transformed in place.
void transform(std::span<Complex> data, bool inverse);

// Sets up on this thread what a transform of length `n` in direction
// `inverse` needs, so that the first one costs no more than later ones (for
// a builder thread before its first job).
void prepare_plans(std::size_t n, bool inverse);

// The same, returning a new vector.
std::vector<Complex> transformed(std::span<const Complex> data, bool inverse);

} // namespace sarnet::dsp::fft
