#pragma once
// Linear filters of a tape channel: a general symmetric FIR, the half-band
// decimator and interpolator of the 4x path, the windowed-sinc lowpass
// designs of the path above 48 kHz and the playback-loss kernel bank.
//
// Every filter keeps its history in a mirrored ring: a buffer of twice the
// filter length in which each sample is written twice, so the newest
// `length` samples are always contiguous from the position (index 0 is the
// newest). Nothing here allocates after construction.

#include <array>
#include <cstddef>
#include <vector>

namespace brennet::filters {

// Mirrored ring of `n` samples of type T.
template <typename T> class MirroredRing {
  public:
    explicit MirroredRing(std::size_t n = 1) : buf_(2 * (n ? n : 1), T(0)), n_(n ? n : 1) {}
    void push(T x) noexcept {
        pos_ = pos_ == 0 ? n_ - 1 : pos_ - 1;
        buf_[pos_] = x;
        buf_[pos_ + n_] = x;
    }
    // The n newest samples, newest first.
    const T* newest() const noexcept { return buf_.data() + pos_; }
    T operator[](std::size_t k) const noexcept { return buf_[pos_ + k]; }
    std::size_t size() const noexcept { return n_; }
    void clear() noexcept {
        for (auto& v : buf_) v = T(0);
        pos_ = 0;
    }

  private:
    std::vector<T> buf_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// Sum of a[k] * b[k] for k < n, kept in `Lanes` independent partial sums
// that are added at the end: the same sum in a fixed order of its own, short
// dependency chains, and a loop the compiler can vectorize without
// reordering any floating-point addition.
template <typename T, std::size_t Lanes = 8>
requires(Lanes > 0 && (Lanes & (Lanes - 1)) == 0) inline T
    lane_dot(const T* a, const T* b, std::size_t n) noexcept {
    T acc[Lanes] = {};
    std::size_t k = 0;
    for (; k + Lanes <= n; k += Lanes)
        for (std::size_t l = 0; l < Lanes; ++l) acc[l] += a[k + l] * b[k + l];
    for (std::size_t l = 0; k < n; ++k, ++l) acc[l] += a[k] * b[k];
    for (std::size_t width = Lanes / 2; width > 0; width /= 2)
        for (std::size_t l = 0; l < width; ++l) acc[l] += acc[l + width];
    return acc[0];
}

// General FIR in 64-bit floats whose taps the owner fills.
class Fir {
  public:
    explicit Fir(std::size_t n);
    void push(double x) noexcept { hist_.push(x); }
    // Sum over the n newest samples of h[k] * s[k], n at most the length.
    double dot(const double* h, std::size_t n) const noexcept;
    double dot() const noexcept { return dot(taps_.data(), taps_.size()); }
    std::vector<double>& taps() noexcept { return taps_; }
    const std::vector<double>& taps() const noexcept { return taps_; }
    double history(std::size_t k) const noexcept { return hist_[k]; }
    std::size_t size() const noexcept { return taps_.size(); }
    void clear() noexcept { hist_.clear(); }

  private:
    std::vector<double> taps_;
    MirroredRing<double> hist_;
};

// Half-band prototype of n = 4k + 1 taps (Kaiser window, beta 10), centre
// 0.5, taps summing to 1, computed in 64-bit floats.
std::vector<double> halfband_prototype(std::size_t n);

// Half-band decimator by 2 in 32-bit floats.
class Halfband {
  public:
    explicit Halfband(std::size_t n);
    // Takes two input samples, returns one output sample.
    double down(double x0, double x1) noexcept;
    const std::vector<float>& taps() const noexcept { return taps_; }
    const std::vector<float>& compact() const noexcept { return compact_; }
    std::size_t centre() const noexcept { return mid_; }
    void clear() noexcept {
        first_.clear();
        second_.clear();
    }

  private:
    // The inputs arrive in pairs: the first of each pair meets only the
    // centre tap, the second only the odd taps. Each phase keeps its own
    // ring, so the odd-tap sum is one contiguous dot product.
    std::vector<float> taps_;
    std::vector<float> compact_;
    std::vector<float> odd_taps_; // all 2k odd taps, newest sample first
    MirroredRing<float> first_;
    MirroredRing<float> second_;
    std::size_t n_;
    std::size_t mid_;
};

// 2x half-band interpolator in 32-bit floats built from an n-tap prototype.
class Interpolate {
  public:
    struct Pair {
        double y0, y1;
    };
    explicit Interpolate(std::size_t n);
    // y0: the input delayed by the centre delay (even phase); y1: the odd
    // phase, halfway between that sample and the one after it.
    Pair up(double x) noexcept;
    const std::vector<float>& branch() const noexcept { return branch_; }
    std::size_t delay() const noexcept { return c_; }
    void clear() noexcept { hist_.clear(); }

  private:
    std::vector<float> branch_;
    MirroredRing<float> hist_;
    std::size_t m_;
    std::size_t c_;
};

// Blackman-windowed sinc lowpass of n (odd) taps with normalized cutoff fc
// (cycles per sample), scaled so the taps sum to `gain`.
std::vector<double> windowed_sinc(std::size_t n, double fc, double gain);

// Oversampling factor of the path above 48 kHz: g x rate >= 352.8 kHz.
std::size_t oversampling_factor(double rate) noexcept;
// Length of the decimation kernel's half in host samples, A.
std::size_t decimation_half_length(double rate) noexcept;
// Upsampling kernel stored as a table of 65 g entries (the 64 g + 1 taps
// followed by g - 1 zeros); phase i of the output uses table[k g + i].
std::vector<double> upsampling_table(double rate);
// Decimation kernel of 2 g A + 1 taps, unity DC gain.
std::vector<double> decimation_kernel(double rate);

namespace playback_kernels {

inline constexpr std::size_t kTaps = 65;
inline constexpr std::size_t kSpeeds = 5;
inline constexpr std::array<double, kSpeeds> kSpeedsIps{3.75, 7.5, 15.0, 30.0, 60.0};
using Kernel = std::array<double, kTaps>;
using Bank = std::array<Kernel, kSpeeds>;

// Designs the bank for a sample rate (no caching).
Bank design(double rate);
// The process-wide bank for a rate, computed once per distinct rate and
// copied out. Takes a mutex: call it only while an audio side is built.
Bank lookup(double rate);
// How many distinct rates the process-wide map holds.
std::size_t cached_rates();

} // namespace playback_kernels

} // namespace brennet::filters
