#include "modules/sarnet-dsp/engines/stereo_state.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sarnet::dsp {

using std::numbers::pi;

namespace {
constexpr std::array<double, 3> butterworth_divisors{1.035276, 1.414214, 3.863704};
} // namespace

Stereo::Stereo(double rate, double cutoff_ratio) noexcept {
    const double fc = std::min(cutoff_ratio * rate, 18000.0);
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
    code_ = {8388608u, 8388608u};
}

#if defined(__GNUC__) && defined(__x86_64__)
// quantize24() in doubles: the floor is whole, so the saturating conversion
// and its clamp are a clamp of the floor (not-a-number giving 0, a zero
// always positive), exact in a double as is its conversion back.
__attribute__((target("avx2"))) Pair Stereo::output_wide(Pair x, double width, double drive,
                                                         double level, double gain) noexcept {
    using V2 = double __attribute__((vector_size(16)));
    constexpr double scale24 = 8388608.0; // 2^23
    const V2 in{x.left, x.right};
    const V2 dc_in{dc_in_.left, dc_in_.right};
    const V2 dc_out{dc_out_.left, dc_out_.right};
    const V2 y = in - dc_in + dc_coeff_ * dc_out;
    dc_in_ = x;
    dc_out_ = {y[0], y[1]};
    const double mid = (y[0] + y[1]) / 2.0;
    const double side = (y[0] - y[1]) / 2.0 * width;
    // mid - side is mid + (-side), exactly.
    V2 v = drive * (mid + V2{side, -side});
    v = 0.88 * v / reinterpret_cast<V2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v * v + 1.0)));
    v = gain * (level * v);
    V2 f = reinterpret_cast<V2>(_mm_round_pd(reinterpret_cast<__m128d>(v * scale24 + 0.5),
                                             _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    f = f == f ? f : 0.0;
    f = f > -scale24 ? f : -scale24;
    f = f < scale24 - 1.0 ? f : scale24 - 1.0;
    f = f + 0.0;
    code_ = {static_cast<std::uint32_t>(f[0] + scale24),
             static_cast<std::uint32_t>(f[1] + scale24)};
    const Pair result{f[0] / scale24, f[1] / scale24};
    ring_[ring_pos_] = result;
    ring_pos_ = (ring_pos_ + 1) % ring_.size();
    return result;
}
#endif

} // namespace sarnet::dsp
