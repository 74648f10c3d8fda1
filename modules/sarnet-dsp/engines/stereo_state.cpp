#include "modules/sarnet-dsp/engines/stereo_state.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sarnet::dsp {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {
constexpr double scale24 = 8388608.0; // 2^23
constexpr std::array<double, 3> butterworth_divisors{1.035276, 1.414214, 3.863704};
} // namespace

std::int32_t quantize24(double x) noexcept {
    const auto code = num::saturating_cast<std::int64_t>(std::floor(x * scale24 + 0.5));
    return static_cast<std::int32_t>(num::clamp<std::int64_t>(code, -8388608, 8388607));
}

Stereo::Stereo(double rate, double cutoff_ratio) noexcept {
    const double fc = std::min(cutoff_ratio * rate, 18000.0);
    const double w = 2.0 * pi * fc / (2.0 * rate);
    for (std::size_t s = 0; s < 3; ++s) {
        const double alpha = std::sin(w) / butterworth_divisors[s];
        const double a0 = 1.0 + alpha;
        Section sec;
        sec.a1 = -2.0 * std::cos(w) / a0;
        sec.a2 = (1.0 - alpha) / a0;
        sec.b0 = (1.0 - std::cos(w)) / 2.0 / a0;
        sec.b2 = sec.b0;
        sec.b1 = (1.0 - std::cos(w)) / a0;
        left_[s] = sec;
        right_[s] = sec;
    }
    dc_coeff_ = std::exp(-2.0 * pi * 8.0 / rate);
    code_ = {8388608u, 8388608u};
}

Pair Stereo::filter(Pair x) noexcept {
    for (std::size_t s = 0; s < 3; ++s) {
        x.left = left_[s].process(x.left);
        x.right = right_[s].process(x.right);
    }
    return x;
}

Pair Stereo::output(Pair x, double width, double drive, double level, double gain) noexcept {
    const Pair y{x.left - dc_in_.left + dc_coeff_ * dc_out_.left,
                 x.right - dc_in_.right + dc_coeff_ * dc_out_.right};
    dc_in_ = x;
    dc_out_ = y;
    const double mid = (y.left + y.right) / 2.0;
    const double side = (y.left - y.right) / 2.0 * width;
    Pair v{drive * (mid + side), drive * (mid - side)};
    auto shape = [&](double s) {
        s = 0.88 * s / std::sqrt(s * s + 1.0);
        return gain * (level * s);
    };
    v = {shape(v.left), shape(v.right)};
    const std::int32_t cl = quantize24(v.left);
    const std::int32_t cr = quantize24(v.right);
    code_ = {static_cast<std::uint32_t>(cl + 8388608), static_cast<std::uint32_t>(cr + 8388608)};
    const Pair result{cl / scale24, cr / scale24};
    ring_[ring_pos_] = result;
    ring_pos_ = (ring_pos_ + 1) % ring_.size();
    return result;
}

} // namespace sarnet::dsp
