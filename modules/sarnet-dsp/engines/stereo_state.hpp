#pragma once
// Stereo output stage: a sixth-order low-pass run at twice the rate, a DC
// blocker, width, soft clip and 24-bit quantisation.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/frame.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sarnet::dsp {

class Stereo {
  public:
    // `cutoff_ratio` times the rate gives the corner (at most 18 kHz).
    Stereo(double rate, double cutoff_ratio) noexcept;

    // Both channels through their three sections (called twice per host
    // sample). Both steps are inline so that an engine's own build for wider
    // instruction sets takes them in too.
    Pair filter(Pair x) noexcept;
    Pair output(Pair x, double width, double drive, double level, double gain) noexcept;

    const std::array<Pair, 256>& ring() const noexcept { return ring_; }
    std::size_t ring_pos() const noexcept { return ring_pos_; }
    const std::array<std::uint32_t, 2>& code() const noexcept { return code_; }

#if defined(__GNUC__) && defined(__x86_64__)
    // The same steps on two-lane vectors, left and right in one (each lane
    // with the steps of `filter` and `output`), for the engines' wide
    // builds; the output stage keeps the 24-bit codes in doubles, runs only
    // on processors with AVX2 and is taken inline into code built for AVX2
    // alone (a pair passed to it out of line went through the stack).
    Pair filter_wide(Pair x) noexcept;
    Pair output_wide(Pair x, double width, double drive, double level, double gain) noexcept;
#endif

  private:
    // Four stages side by side (stereo_lanes.hpp).
    friend class StereoLanes;

    std::array<Pair, 256> ring_{};
    std::size_t ring_pos_ = 0;
    // The three sections: both channels share the coefficients and keep
    // their own state, left and right side by side.
    struct Sections {
        double a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
        alignas(16) std::array<double, 2> z1{};
        alignas(16) std::array<double, 2> z2{};
    };
    std::array<Sections, 3> sections_{};
    Pair dc_in_{};
    Pair dc_out_{};
    double dc_coeff_ = 0.0;
    std::array<std::uint32_t, 2> code_{};
};

// 24-bit code of a sample: clamp(floor(x 2^23 + 0.5), -2^23, 2^23 - 1).
// Not-a-number gives the code of silence, 0.
inline std::int32_t quantize24(double x) noexcept {
    const auto code =
        quillory::numeric::saturating_cast<std::int64_t>(std::floor(x * 8388608.0 + 0.5));
    return static_cast<std::int32_t>(
        quillory::numeric::clamp<std::int64_t>(code, -8388608, 8388607));
}

inline Pair Stereo::filter(Pair x) noexcept {
    std::array<double, 2> v{x.left, x.right};
    for (Sections& s : sections_) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double y = s.b0 * v[c] + s.z1[c];
            s.z1[c] = s.b1 * v[c] - s.a1 * y + s.z2[c];
            s.z2[c] = s.b2 * v[c] - s.a2 * y;
            v[c] = y;
        }
    }
    return {v[0], v[1]};
}

#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::always_inline]] inline Pair Stereo::filter_wide(Pair x) noexcept {
    using V2 = double __attribute__((vector_size(16)));
    V2 v{x.left, x.right};
    for (Sections& s : sections_) {
        V2 z1, z2;
        std::memcpy(&z1, s.z1.data(), sizeof z1);
        std::memcpy(&z2, s.z2.data(), sizeof z2);
        const V2 y = s.b0 * v + z1;
        z1 = s.b1 * v - s.a1 * y + z2;
        z2 = s.b2 * v - s.a2 * y;
        std::memcpy(s.z1.data(), &z1, sizeof z1);
        std::memcpy(s.z2.data(), &z2, sizeof z2);
        v = y;
    }
    return {v[0], v[1]};
}
#endif

inline Pair Stereo::output(Pair x, double width, double drive, double level, double gain) noexcept {
    constexpr double scale24 = 8388608.0; // 2^23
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

#if defined(__GNUC__) && defined(__x86_64__)
// quantize24() in doubles: the floor is whole, so the saturating conversion
// and its clamp are a clamp of the floor (not-a-number giving 0, a zero
// always positive), exact in a double as is its conversion back.
__attribute__((target("avx2"), always_inline)) inline Pair
Stereo::output_wide(Pair x, double width, double drive, double level, double gain) noexcept {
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
