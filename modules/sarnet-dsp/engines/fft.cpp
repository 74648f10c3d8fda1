#include "modules/sarnet-dsp/engines/fft.hpp"

#include <kissfft/kissfft.hh>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The thread's last plan of each kind, kept so that transforms of one length
// in a row (the wavetable builder's, a measurement's) set up nothing again.
struct MixedRadixPlan {
    std::size_t n = 0;
    bool inverse = false;
    std::unique_ptr<const kissfft<double>> plan;
    std::vector<Complex> out;

    void prepare(std::size_t length, bool direction) {
        if (plan && n == length && inverse == direction) return;
        plan.reset();
        plan = std::make_unique<const kissfft<double>>(length, direction);
        out.assign(length, Complex{});
        n = length;
        inverse = direction;
    }
};

MixedRadixPlan& thread_local_mixed_radix() {
    thread_local MixedRadixPlan cached;
    return cached;
}

void mixed_radix(std::span<Complex> data, bool inverse) {
    MixedRadixPlan& cached = thread_local_mixed_radix();
    cached.prepare(data.size(), inverse);
    cached.plan->transform(data.data(), cached.out.data());
    std::copy(cached.out.begin(), cached.out.end(), data.begin());
}

// The power-of-two plans Bluestein's method runs on, made once for the
// process and shared: a power-of-two transform uses no scratch, so one plan
// may run on several threads at once.
const kissfft<double>& power_of_two_plan(std::size_t m, bool inverse) {
    static std::mutex mutex;
    static std::array<std::unique_ptr<const kissfft<double>>, 2 * 64> plans;
    const std::size_t slot = 2 * static_cast<std::size_t>(std::countr_zero(m));
    const std::lock_guard lock(mutex);
    auto& forward = plans[slot];
    if (!forward) forward = std::make_unique<const kissfft<double>>(m, false);
    if (!inverse) return *forward;
    auto& backward = plans[slot + 1];
    if (!backward) backward = std::make_unique<const kissfft<double>>(m, true);
    return *backward;
}

// Bluestein: j k = (j^2 + k^2 - (k - j)^2) / 2 turns the transform into a
// convolution with the chirp c_m = e^(s pi i m^2 / N), done by power-of-two
// transforms of length M >= 2N - 1. The chirp and the transform of its
// conjugate depend only on N and the direction.
struct BluesteinPlan {
    std::size_t n = 0;
    bool inverse = false;
    std::vector<Complex> chirp, a, fa, fb;
    const kissfft<double>* forward = nullptr;
    const kissfft<double>* backward = nullptr;

    void prepare(std::size_t length, bool direction) {
        if (forward && n == length && inverse == direction) return;
        forward = backward = nullptr;
        const std::size_t m = std::bit_ceil(2 * length - 1);
        const double sign = direction ? 1.0 : -1.0;
        // m^2 is reduced modulo 2N before the angle is formed, so the chirp
        // keeps full precision at every length.
        chirp.assign(length, Complex{});
        const std::uint64_t period = 2 * static_cast<std::uint64_t>(length);
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint64_t kk = (static_cast<std::uint64_t>(k) * k) % period;
            const double angle =
                sign * std::numbers::pi * static_cast<double>(kk) / static_cast<double>(length);
            chirp[k] = {std::cos(angle), std::sin(angle)};
        }
        a.assign(m, Complex{});
        a[0] = std::conj(chirp[0]);
        for (std::size_t k = 1; k < length; ++k) a[k] = a[m - k] = std::conj(chirp[k]);
        forward = &power_of_two_plan(m, false);
        backward = &power_of_two_plan(m, true);
        fb.assign(m, Complex{});
        forward->transform(a.data(), fb.data());
        fa.assign(m, Complex{});
        n = length;
        inverse = direction;
    }
};

// The thread's last four Bluestein set-ups, most recently used first (an
// Omni voice bank alternates between a few table lengths).
BluesteinPlan& bluestein_plan(std::size_t n, bool inverse) {
    thread_local std::array<BluesteinPlan, 4> plans;
    std::size_t k = 0;
    while (k + 1 < plans.size() &&
           !(plans[k].forward && plans[k].n == n && plans[k].inverse == inverse))
        ++k;
    std::rotate(plans.begin(), plans.begin() + static_cast<std::ptrdiff_t>(k),
                plans.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    plans[0].prepare(n, inverse);
    return plans[0];
}

void bluestein(std::span<Complex> data, bool inverse) {
    BluesteinPlan& plan = bluestein_plan(data.size(), inverse);
    const std::size_t n = data.size();
    const std::size_t m = plan.a.size();
    std::vector<Complex>& a = plan.a;
    std::vector<Complex>& fa = plan.fa;
    const std::vector<Complex>& chirp = plan.chirp;
    for (std::size_t k = 0; k < n; ++k) a[k] = data[k] * chirp[k];
    std::fill(a.begin() + static_cast<std::ptrdiff_t>(n), a.end(), Complex{});

    plan.forward->transform(a.data(), fa.data());
    const double scale = 1.0 / static_cast<double>(m);
    for (std::size_t k = 0; k < m; ++k) fa[k] *= plan.fb[k] * scale;
    plan.backward->transform(fa.data(), a.data());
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

void prepare_plans(std::size_t n, bool inverse) {
    if (n <= 1) return;
    if (largest_prime_factor(n) <= largest_direct_factor) {
        thread_local_mixed_radix().prepare(n, inverse);
    } else {
        (void)bluestein_plan(n, inverse);
    }
}

std::vector<Complex> transformed(std::span<const Complex> data, bool inverse) {
    std::vector<Complex> out(data.begin(), data.end());
    transform(out, inverse);
    return out;
}

} // namespace sarnet::dsp::fft
