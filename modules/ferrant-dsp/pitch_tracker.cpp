// The vector helpers of this file are internal and inlined: how a plain
// build would pass their vectors between functions concerns no caller.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/ferrant-dsp/pitch_tracker.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ferrant {
namespace {

namespace num = quillory::numeric;

constexpr std::size_t kWindow = PitchTracker::kWindow;
constexpr std::size_t kMaxLag = PitchTracker::kMaxLag;
constexpr std::size_t kWideLags = PitchTracker::kWideLags;
using Row = PitchTracker::Row;
using Sums = PitchTracker::Sums;

// Eight lags at a time, each summed in its own order, so the vector units
// share the work without changing any sum.
void differences_plain(const Row& x, std::size_t lags, Sums& d) noexcept {
    // After the blocks of eight, the loop below takes the remaining lags one by one. With 219 lags
    // the last full block covers 209 to 216, and 217 to 219 are summed singly.
    constexpr std::size_t kLags = 8;
    std::size_t tau = 1;
    for (; tau + kLags - 1 <= lags; tau += kLags) {
        std::array<double, kLags> sum{};
        for (std::size_t i = 0; i < kWindow; ++i) {
            for (std::size_t j = 0; j < kLags; ++j) {
                const double diff = x[i] - x[i + tau + j];
                sum[j] += diff * diff;
            }
        }
        for (std::size_t j = 0; j < kLags; ++j) d[tau + j] = sum[j];
    }
    for (; tau <= lags; ++tau) {
        double sum = 0.0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            const double diff = x[i] - x[i + tau];
            sum += diff * diff;
        }
        d[tau] = sum;
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Settled once from the CPU that runs the program. `available` measures every requested build
// against it.
const PitchTracker::Build kWidest = num::avx512_available() ? PitchTracker::Build::avx512
                                    : num::avx2_available() ? PitchTracker::Build::avx2
                                                            : PitchTracker::Build::plain;

using V4 = double __attribute__((vector_size(32)));
using V8 = double __attribute__((vector_size(64)));

// The same sums, four vectors `V` of lags at a time: each lane does the
// operations of one lag's sum in the same order. The last group may run
// past `lags`; those sums are not read.
template <typename V>
inline __attribute__((always_inline)) void differences_in_vectors(const Row& x, std::size_t lags,
                                                                  Sums& d) noexcept {
    constexpr std::size_t N = sizeof(V) / sizeof(double);
    static_assert(N == 4 || N == 8);
    static_assert(4 * N <= kWideLags);
    // The last group can start as late as tau = `lags`, and then reads from the row and writes to
    // `d` up to 4 * N - 1 lags further, so both arrays need that much room. With 219 lags and N =
    // 8 the last group starts at 193 and fills `d` up to 224.
    for (std::size_t tau = 1; tau <= lags; tau += 4 * N) {
        V s0{}, s1{}, s2{}, s3{};
        const double* row = x.data() + tau;
        for (std::size_t i = 0; i < kWindow; ++i) {
            const V v = x[i] - V{}; // x[i] in every lane
            V a, b, c, e;
            // Copying through memcpy makes these loads valid at any offset, as `row + i` is rarely
            // aligned to a vector.
            __builtin_memcpy(&a, row + i, sizeof a);
            __builtin_memcpy(&b, row + i + N, sizeof b);
            __builtin_memcpy(&c, row + i + 2 * N, sizeof c);
            __builtin_memcpy(&e, row + i + 3 * N, sizeof e);
            a = v - a;
            b = v - b;
            c = v - c;
            e = v - e;
            s0 += a * a;
            s1 += b * b;
            s2 += c * c;
            s3 += e * e;
        }
        __builtin_memcpy(d.data() + tau, &s0, sizeof s0);
        __builtin_memcpy(d.data() + tau + N, &s1, sizeof s1);
        __builtin_memcpy(d.data() + tau + 2 * N, &s2, sizeof s2);
        __builtin_memcpy(d.data() + tau + 3 * N, &s3, sizeof s3);
    }
}

// The template is forced inline here so that its body is compiled with this function's instruction
// set. It must run only where the CPU has that set, which `difference_sums` checks before the
// call.
__attribute__((target("avx2"))) void differences_avx2(const Row& x, std::size_t lags,
                                                      Sums& d) noexcept {
    differences_in_vectors<V4>(x, lags, d);
}
__attribute__((target("avx512f"))) void differences_avx512(const Row& x, std::size_t lags,
                                                           Sums& d) noexcept {
    differences_in_vectors<V8>(x, lags, d);
}
#else
// With plain as the widest build, `difference_sums` never selects the two functions below; they
// exist so that its switch compiles everywhere.
const PitchTracker::Build kWidest = PitchTracker::Build::plain;
void differences_avx2(const Row& x, std::size_t lags, Sums& d) noexcept {
    differences_plain(x, lags, d);
}
void differences_avx512(const Row& x, std::size_t lags, Sums& d) noexcept {
    differences_plain(x, lags, d);
}
#endif

} // namespace

PitchTracker::PitchTracker(float sample_rate) noexcept {
    // Brings the rate near 12 kHz by a whole factor of at least 1: 48,000 Hz gives 4 and 12,000
    // Hz, 44,100 Hz also gives 4 but 11,025 Hz. The lag count then reaches down to about 55 Hz,
    // for instance ceil(12000 / 55) = 219, unless `kMaxLag` cuts it.
    decimation_ = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::llround(static_cast<double>(sample_rate) / 12000.0)));
    decimated_rate_ = sample_rate / static_cast<float>(decimation_);
    lowpass_ = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 3200.0 / sample_rate));
    lags_ = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(decimated_rate_ / 55.0f)),
                                  kMaxLag);
    build_ = kWidest;
}

void PitchTracker::difference_sums(const Row& row, std::size_t lags, Sums& sums,
                                   Build build) noexcept {
    lags = std::min(lags, kMaxLag);
    // A build the CPU lacks would stop on an illegal instruction, so it falls back to the plain
    // sums.
    if (!available(build)) build = Build::plain;
    switch (build) {
    case Build::avx512:
        return differences_avx512(row, lags, sums);
    case Build::avx2:
        return differences_avx2(row, lags, sums);
    default:
        return differences_plain(row, lags, sums);
    }
}

PitchTracker::Build PitchTracker::widest() noexcept {
    return kWidest;
}

bool PitchTracker::available(Build build) noexcept {
    // Compares the enumerators by value, so they must stay ordered from the narrowest build to the
    // widest.
    return static_cast<std::uint8_t>(build) <= static_cast<std::uint8_t>(kWidest);
}

void PitchTracker::set_build(Build build) noexcept {
    build_ = available(build) ? build : Build::plain;
}

// Clears the signal state and results but keeps what the constructor derived from the sample rate,
// and the chosen build. With the fill back at 0, no analysis runs until the ring holds a window
// and the longest lag again.
void PitchTracker::reset() noexcept {
    lp1_ = lp2_ = 0.0f;
    ring_ = {};
    ring_pos_ = ring_fill_ = hop_ = unvoiced_ = decimation_count_ = 0;
    frequency_ = confidence_ = pitch_ = 0.0f;
}

std::uint64_t PitchTracker::frames_to_analysis() const noexcept {
    // Decimated samples to the one that analyses: the hop complete and the
    // ring holding the window and the longest lag.
    const std::uint64_t need = kWindow + lags_;
    // `hop_` goes on counting past `kHop` while the ring is still filling, so the unsigned
    // subtraction is guarded, and at least one push is always due.
    std::uint64_t pushes = std::max<std::uint64_t>(hop_ < kHop ? kHop - hop_ : 1, 1);
    if (ring_fill_ < need) pushes = std::max(pushes, need - ring_fill_);
    // The first push needs only the rest of the current decimation group, each later one a whole
    // group. With a factor of 4, a count of 1 and 3 pushes due, that is 3 + 2 * 4 = 11 frames.
    return (decimation_ - decimation_count_) + (pushes - 1) * decimation_;
}

void PitchTracker::push(float v) noexcept {
    ring_[ring_pos_ % kRing] = v;
    ring_pos_ = (ring_pos_ + 1) % kRing;
    ring_fill_ = std::min<std::uint64_t>(ring_fill_ + 1, kRing);
    ++hop_;
    // `ring_pos_` has already moved on, so `analyse` finds the newest value just behind it.
    if (hop_ > kHop - 1 && ring_fill_ >= lags_ + kWindow) {
        hop_ = 0;
        analyse();
    }
}

// Bridges short dropouts: the first two misses in a row keep the frequency and pitch and halve the
// confidence, and the third clears all three. A voiced analysis sets the count back to 0.
void PitchTracker::unvoiced() noexcept {
    ++unvoiced_;
    confidence_ *= 0.5f;
    if (unvoiced_ > 2) {
        frequency_ = 0.0f;
        confidence_ = 0.0f;
        pitch_ = 0.0f;
    }
}

void PitchTracker::analyse() noexcept {
    const std::size_t k = lags_;
    // x[i]: the i-th newest value, i = 0 the newest, laid out in a row; 0
    // past the samples the sums read.
    Row x;
    // Adding `kRing` before subtracting keeps the unsigned index from wrapping below zero: at
    // position 0 the newest value is at `kRing` - 1.
    for (std::size_t i = 0; i < kWindow + k; ++i) x[i] = ring_[(ring_pos_ + kRing - 1 - i) % kRing];
    // The vector builds read beyond the longest lag, and `x` starts uninitialised, so the tail
    // needs defined values.
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(kWindow + k), x.end(), 0.0);
    double energy = 0.0;
    for (std::size_t i = 0; i < kWindow; ++i) energy += x[i] * x[i];
    // A mean square under 1e-8, an RMS of 0.0001, counts as silence.
    if (energy / kWindow < 1e-8) {
        unvoiced();
        return;
    }
    // d(tau) over the 256 newest samples, then the cumulative mean
    // normalised difference d'(tau) in `work`.
    Sums d{};
    difference_sums(x, k, d, build_);
    std::array<float, kMaxLag + 2> work{};
    work[0] = 1.0f;
    double running = 0.0;
    for (std::size_t tau = 1; tau <= k; ++tau) {
        running += d[tau];
        // Divides d(tau) by the mean of d(1) to d(tau), so a dip is judged relative to the shorter
        // lags and not by loudness. A running sum near zero gives 1, which is no dip, and avoids
        // dividing by zero.
        work[tau] = running <= 1e-20 ? 1.0f : static_cast<float>(d[tau] * tau / running);
    }
    // The shortest lag stands for 2000 Hz, which is 6 at 12,000 Hz. It is never below 2, so `e` =
    // 0 can mean that nothing was found.
    const std::size_t tau0 =
        std::max<std::size_t>(2, static_cast<std::size_t>(decimated_rate_ / 2000.0f));
    std::size_t e = 0;
    for (std::size_t tau = tau0; tau + 1 <= k; ++tau) {
        // Takes the first dip below 0.18 and follows it down to its local minimum. A periodic
        // signal dips again at multiples of its period, so taking the deepest dip could land an
        // octave or more too low.
        if (work[tau] < 0.18f) {
            e = tau;
            while (e + 1 < k && work[e + 1] < work[e]) ++e;
            break;
        }
    }
    // Without a clear dip, the lowest value of the whole range is tried, and accepted up to 0.3.
    if (e == 0) {
        e = tau0;
        for (std::size_t tau = tau0; tau + 1 <= k; ++tau) {
            if (work[tau] < work[e]) e = tau;
        }
    }
    // `e` reaches `k` only when the rate is so low that `tau0` is already past the searched lags.
    if (e >= k || work[e] > 0.3f) {
        unvoiced();
        return;
    }
    double lag = static_cast<double>(e);
    if (e > 1 && e < k) {
        // Refines the lag between whole samples by fitting a cosine of period `e` through the
        // three raw sums around the dip. Sums of 3, 1 and 2 at `e` = 100 give n = 1 and q = 3, a
        // shift of about 0.167 and a lag of 100.167. A nearly flat q leaves the lag whole.
        const double n = d[e - 1] - d[e + 1];
        const double q = d[e - 1] - 2.0 * d[e] + d[e + 1];
        if (std::abs(q) > 1e-12) {
            const double w = 2.0 * std::numbers::pi / static_cast<double>(e);
            const double shift =
                std::atan(std::tan(std::numbers::pi / static_cast<double>(e)) * n / q) / w;
            lag += std::clamp(shift, -0.5, 0.5);
        }
    }
    double f = decimated_rate_ / lag;
    // Written as a negated range so that a NaN is rejected too. The shift can push a border lag
    // outside: 5.5 at 12,000 Hz is about 2182 Hz.
    if (!(f >= 53.0 && f <= 2100.0)) {
        unvoiced();
        return;
    }
    unvoiced_ = 0;
    confidence_ = num::clamp(1.0f - work[e], 0.0f, 1.0f);
    // Smooths in log frequency, so equal intervals up and down are treated alike: from 220 Hz, a
    // reading of 440 Hz gives about 322 Hz. With no earlier frequency the reading is taken as it
    // is, which also avoids log(0).
    if (frequency_ > 0.0f)
        f = std::exp(0.55 * std::log(f) + 0.45 * std::log(static_cast<double>(frequency_)));
    frequency_ = static_cast<float>(f);
    // The MIDI note number, fractions included, over 127: 440 Hz is note 69, about 0.543.
    pitch_ = static_cast<float>(std::clamp((12.0 * std::log2(f / 440.0) + 69.0) / 127.0, 0.0, 1.0));
}

} // namespace ferrant
