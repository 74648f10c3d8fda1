/*
 * Designs half-band and windowed-sinc kernels in double precision and runs the streaming filters
 * built on them. Halfband and Interpolate take their taps from one prototype, narrow them to float
 * and split off the odd ones, so each call is a ring push, a centre-tap read and one dot product.
 * The kernels of the oversampled path take length and cutoff from the factor that
 * oversampling_factor picks. Playback-loss kernels are designed per sample rate and kept in a
 * mutex-guarded map shared by the process.
 */
#include "modules/brennet-dsp/filters.hpp"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <unordered_map>

#include "modules/numeric/numeric.hpp"

namespace brennet::filters {

namespace {

constexpr double kPi = std::numbers::pi;

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
    const double a = x * x;
    double sum = 1.0;
    double term = 1.0;
    for (int b = 1; b < 40; ++b) {
        // Each term is the previous one times x^2 / (4 b^2), so no factorial is formed. At x = 10
        // the ratio is 25 / b^2: terms stop growing at b = 5, then shrink until they fall below
        // double precision.
        term *= a / (4.0 * b * b);
        sum += term;
        if (term < 1e-16 * sum) break;
    }
    return sum;
}

} // namespace

Fir::Fir(std::size_t n) : taps_(n, 0.0), hist_(n) {}

double Fir::dot(const double* h, std::size_t n) const noexcept {
    assert(n > 0 && n <= hist_.size());
    // Both halves of h are read: against a reversed second half the pairwise
    // form does not vectorize, and the contiguous form is about twice as fast.
    return lane_dot<double, 4>(h, hist_.newest(), n);
}

std::vector<double> halfband_prototype(std::size_t n) {
    std::vector<double> p(n, 0.0);
    const std::ptrdiff_t mid = static_cast<std::ptrdiff_t>((n - 1) / 2);
    const double i0_beta = bessel_i0(10.0);
    double side_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(i) - mid;
        // At even offsets sin(pi d / 2) is zero; skipping them leaves exact zeros instead of
        // rounding residue. For n = 9 the side taps sit at 1, 3, 5 and 7 around centre 4.
        if (d == 0 || d % 2 == 0) continue;
        const double dd = static_cast<double>(d);
        const double r = dd / static_cast<double>(mid);
        const double w = bessel_i0(10.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        p[i] = std::sin(kPi * dd / 2.0) / (kPi * dd) * w;
        side_sum += p[i];
    }
    // The side taps are scaled to sum to 0.5 before the centre is set, so the centre stays exactly
    // 0.5 and the DC gain is 1.
    for (std::size_t i = 0; i < n; ++i) p[i] *= 0.5 / side_sum;
    p[static_cast<std::size_t>(mid)] = 0.5;
    return p;
}

// With n = 4k + 1, first_ needs k + 1 samples to reach index mid / 2 = k, and second_ needs one
// per odd tap, 2k. For n = 9 that is 3 and 4.
Halfband::Halfband(std::size_t n)
    : first_((n - 1) / 4 + 1), second_((n - 1) / 2), n_(n), mid_((n - 1) / 2) {
    assert(n % 4 == 1);
    const auto p = halfband_prototype(n);
    taps_.assign(p.begin(), p.end());
    const std::size_t k = (n - 1) / 4;
    for (std::size_t j = 0; j < k; ++j) compact_.push_back(taps_[2 * j + 1]);
    assert(mid_ < n_ && compact_.size() <= mid_ / 2);
    // After the first of a pair is pushed, history offset 2j + 1 is the
    // j-th newest second-of-pair sample and offset mid the (mid / 2)-th
    // newest first-of-pair sample.
    for (std::size_t j = 0; j < 2 * k; ++j) odd_taps_.push_back(taps_[2 * j + 1]);
}

double Halfband::down(double x0, double x1) noexcept {
    first_.push(static_cast<float>(x0));
    // This must run before x1 is pushed: tap 1 belongs to the second sample of the previous pair,
    // and x1 is newer than x0, so it first counts in the next output.
    const float side = lane_dot(odd_taps_.data(), second_.newest(), odd_taps_.size());
    const float y = 0.5f * first_[mid_ / 2] + side;
    second_.push(static_cast<float>(x1));
    return static_cast<double>(y);
}

Interpolate::Interpolate(std::size_t n) : hist_((n + 1) / 2), m_((n + 1) / 2), c_((n - 1) / 4) {
    const auto p = halfband_prototype(n);
    branch_.assign(m_, 0.0f);
    for (std::size_t j = 0; j < m_; ++j) {
        // Doubling makes up for the zeros between input samples: the odd taps sum to 0.5, so the
        // branch sums to 1. The last entry has no prototype tap and stays 0.
        if (2 * j + 1 < n) branch_[j] = static_cast<float>(2.0 * p[2 * j + 1]);
    }
}

Interpolate::Pair Interpolate::up(double x) noexcept {
    hist_.push(static_cast<float>(x));
    const float* s = hist_.newest();
    // The even phase would meet only the centre tap, 2 x 0.5 = 1, so it is a plain delayed read.
    // For n = 9, y0 is s[2] and y1 lies midway between s[2] and s[1].
    return {static_cast<double>(s[c_]), static_cast<double>(lane_dot(branch_.data(), s, m_))};
}

std::vector<double> windowed_sinc(std::size_t n, double fc, double gain) {
    std::vector<double> h(n, 0.0);
    const double big_m = static_cast<double>(n - 1) / 2.0;
    const double span = static_cast<double>(n > 1 ? n - 1 : 1);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double di = static_cast<double>(i);
        const double w =
            0.42 - 0.5 * std::cos(2.0 * kPi * di / span) + 0.08 * std::cos(4.0 * kPi * di / span);
        const double m = di - big_m;
        // At the centre tap the quotient is 0 / 0, so its limit 2 fc is used.
        const double s = m == 0.0 ? 2.0 * fc : std::sin(2.0 * kPi * fc * m) / (kPi * m);
        h[i] = w * s;
        sum += h[i];
    }
    for (auto& v : h) v *= gain / sum;
    return h;
}

std::size_t oversampling_factor(double rate) noexcept {
    // Rounds up to a multiple of 4: 96 kHz gives ceil(0.92) = 1 and a factor of 4, 48 kHz gives
    // ceil(1.84) = 2 and a factor of 8.
    const double q = std::ceil(352800.0 / (4.0 * rate));
    return 4 * static_cast<std::size_t>(std::max(1.0, q));
}

// Growing with the rate above 48 kHz keeps the kernel's duration constant: 32 at 48 kHz, 64 at 96
// kHz.
std::size_t decimation_half_length(double rate) noexcept {
    return quillory::numeric::saturating_cast<std::size_t>(
        std::ceil(32.0 * std::max(rate / 48000.0, 1.0)));
}

std::vector<double> upsampling_table(double rate) {
    const std::size_t g = oversampling_factor(rate);
    // The gain of g offsets the g - 1 zeros between host samples, leaving each phase near unity
    // gain.
    auto h = windowed_sinc(64 * g + 1, 0.49 / static_cast<double>(g), static_cast<double>(g));
    // Only phase 0 has a 65th tap; the padding lets every phase read 65 entries, up to index 65 g
    // - 1.
    h.resize(65 * g, 0.0);
    return h;
}

std::vector<double> decimation_kernel(double rate) {
    const std::size_t g = oversampling_factor(rate);
    const std::size_t a = decimation_half_length(rate);
    // The cutoff is relative to the oversampled rate. At 96 kHz the 24 kHz limit applies, giving
    // 24000 / 384000 = 0.0625.
    const double fc = std::min(0.49 * rate, 24000.0) / (static_cast<double>(g) * rate);
    return windowed_sinc(2 * g * a + 1, fc, 1.0);
}

namespace playback_kernels {

Bank design(double rate) {
    // Head losses of a reproduce head: spacing 0.2 um, coating 4 um, gap
    // 2 um, sampled on 1025 points from DC to Nyquist and turned into a
    // 65-tap Blackman-windowed linear-phase kernel.
    constexpr std::size_t kPoints = 1025;
    Bank bank{};
    for (std::size_t j = 0; j < kSpeeds; ++j) {
        const double u = kSpeedsIps[j] * 0.0254;
        std::array<double, kPoints> loss{};
        for (std::size_t s = 0; s < kPoints; ++s) {
            const double f = static_cast<double>(s) / 1024.0 * rate / 2.0;
            // Wavenumber on tape in radians per metre, so the same frequency loses more at a lower
            // speed u.
            const double k = 2.0 * kPi * f / u;
            const double x = 4e-6 * k;
            const double lt = x <= 1e-10 ? 1.0 : (1.0 - std::exp(-x)) / x;
            const double y = 1e-6 * k;
            // The gap term keeps its sign past its first null, at 47.6 kHz for 3.75 ips. The 1e-10
            // tests avoid 0 / 0 at DC.
            const double lg = y <= 1e-10 ? 1.0 : std::sin(y) / y;
            loss[s] = std::exp(-2e-7 * k) * lt * lg;
        }
        Kernel& h = bank[j];
        double sum = 0.0;
        for (std::size_t t = 0; t < kTaps; ++t) {
            const double off = static_cast<double>(t) - 32.0;
            double a = 0.0;
            for (std::size_t s = 0; s < kPoints; ++s) {
                // Trapezoidal rule for the inverse transform of a real, even response: DC and
                // Nyquist count half.
                const double w = (s == 0 || s == kPoints - 1) ? 0.5 : 1.0;
                a += w * loss[s] * std::cos(kPi * static_cast<double>(s) * off / 1024.0);
            }
            const double dt = static_cast<double>(t);
            const double win = 0.42 - 0.5 * std::cos(2.0 * kPi * dt / 64.0) +
                               0.08 * std::cos(4.0 * kPi * dt / 64.0);
            h[t] = a / 1024.0 * win;
            sum += h[t];
        }
        // Unity DC gain for every speed, so changing speed alters the treble loss but not the
        // low-frequency level.
        for (auto& v : h) v /= sum;
    }
    return bank;
}

namespace {

struct BankMap {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Bank> banks;
};

BankMap& bank_map() {
    static BankMap map;
    return map;
}

} // namespace

Bank lookup(double rate) {
    auto& map = bank_map();
    // Keyed by bit pattern: rates that differ in the last bit get separate banks.
    const std::uint64_t key = std::bit_cast<std::uint64_t>(rate);
    std::lock_guard lock(map.mutex);
    auto it = map.banks.find(key);
    // The design runs with the mutex held, so concurrent callers for a new rate wait rather than
    // compute it twice; callers for other rates wait too. The returned copy is made before the
    // lock is released.
    if (it == map.banks.end()) it = map.banks.emplace(key, design(rate)).first;
    return it->second;
}

std::size_t cached_rates() {
    auto& map = bank_map();
    std::lock_guard lock(map.mutex);
    return map.banks.size();
}

} // namespace playback_kernels

} // namespace brennet::filters
