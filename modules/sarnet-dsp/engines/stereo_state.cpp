/*
 * Works out the output stage's filter and DC blocker coefficients once, at construction; each
 * section passes DC at unity gain.
 */
#include "modules/sarnet-dsp/engines/stereo_state.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sarnet::dsp {

using std::numbers::pi;

namespace {
constexpr std::array<double, 3> butterworth_divisors{1.035276, 1.414214, 3.863704};
} // namespace

Stereo::Stereo(double rate, double cutoff_ratio) noexcept {
    const double fc = std::min(cutoff_ratio * rate, 18000.0);
    // The sections run at twice the host rate: 18 kHz at 48 kHz gives w = 0.375 pi.
    const double w = 2.0 * pi * fc / (2.0 * rate);
    for (std::size_t s = 0; s < 3; ++s) {
        const double alpha = std::sin(w) / butterworth_divisors[s];
        const double a0 = 1.0 + alpha;
        Sections& sec = sections_[s];
        sec.a1 = -2.0 * std::cos(w) / a0;
        sec.a2 = (1.0 - alpha) / a0;
        sec.b0 = (1.0 - std::cos(w)) / 2.0 / a0;
        sec.b2 = sec.b0;
        sec.b1 = (1.0 - std::cos(w)) / a0;
    }
    dc_coeff_ = std::exp(-2.0 * pi * 8.0 / rate);
    // Silence in offset binary, as `output` adds 2^23.
    code_ = {8388608u, 8388608u};
}

} // namespace sarnet::dsp
