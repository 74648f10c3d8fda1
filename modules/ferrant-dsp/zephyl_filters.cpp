#include "modules/ferrant-dsp/zephyl_filters.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ferrant {
namespace {

namespace num = quillory::numeric;

constexpr float kTiny = 1e-20f;
// A one-pole weight this close to its target is taken as there: the float
// recursion would otherwise stall short of it (near 1) or crawl through
// denormals (near 0), and the comb would never stop.
constexpr float kSettled = 1e-6f;

float flushed(float x) noexcept {
    return (std::isfinite(x) && std::fabs(x) >= kTiny) ? x : 0.0f;
}

// A left and right value.
using ChannelPair = float __attribute__((vector_size(8)));
using ChannelMask = std::int32_t __attribute__((vector_size(8)));

// Both channels, each kept where finite and else 0 (`num::finite_or_zero`).
inline ChannelPair finite_pair(ChannelPair v) noexcept {
    const ChannelMask finite = (v - v) == ChannelPair{};
    return std::bit_cast<ChannelPair>(std::bit_cast<ChannelMask>(v) & finite);
}

// `flushed` of both channels: kept where finite and at least kTiny in
// magnitude, else +0.
inline ChannelPair flushed_pair(ChannelPair v) noexcept {
    const ChannelMask bits = std::bit_cast<ChannelMask>(v);
    const ChannelPair magnitude = std::bit_cast<ChannelPair>(bits & 0x7fffffff);
    const ChannelMask keep = ((v - v) == ChannelPair{}) & (magnitude >= kTiny);
    return std::bit_cast<ChannelPair>(bits & keep);
}

float toward_linear(float v, float target, float step) noexcept {
    if (v < target) return std::min(target, v + step);
    if (v > target) return std::max(target, v - step);
    return v;
}

float toward_smooth(float v, float target, float coefficient) noexcept {
    return v + (target - v) * coefficient;
}

// A mix weight moving toward 0 or 1, settling exactly on it once rounding
// stops the glide or it is within kSettled. A weight on its target stays
// there (the glide would not move it) without the glide's arithmetic.
float toward_weight(float v, float target, float coefficient) noexcept {
    if (v == target) return target;
    const float next = toward_smooth(v, target, coefficient);
    return (next == v || std::fabs(target - next) < kSettled) ? target : next;
}

} // namespace

float filter_rate(float sample_rate) noexcept {
    return num::sanitized_rate(sample_rate, 8000.0f, 768000.0f);
}

StereoFilter::StereoFilter(float sample_rate) {
    sample_rate_ = filter_rate(sample_rate);
    ring_.assign(static_cast<std::size_t>(std::ceil(sample_rate_ / 20.0f)) + 2, StereoFrame{});
    smoothing_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * sample_rate_)));
    fade_step_ = 1.0f / (0.02f * sample_rate_);
}

void StereoFilter::reset() noexcept {
    std::fill(ring_.begin(), ring_.end(), StereoFrame{});
    write_ = 0;
    fill_ = 0;
    comb_delay_ = 0.0f;
    comb_feedback_ = 0.0f;
    s1_ = {};
    s2_ = {};
    mode_weights_ = {};
    comb_weight_ = 0.0f;
    g_ = k_ = g_target_ = k_target_ = 0.0f;
    coefficients_ready_ = false;
    last_cutoff_ = 2.0f;
    last_resonance_ = -1.0f;
    last_mode_ = -1;
    counter_ = 0;
    enable_fade_ = 0.0f;
}

void StereoFilter::update_parameters(const FilterSettings& s) noexcept {
    const bool first = last_mode_ < 0;
    const auto mode = static_cast<int>(std::min(s.mode, FilterMode::Comb));
    const float low = mode == static_cast<int>(FilterMode::Comb) ? 20.0f : 10.0f;
    const float cutoff =
        std::isfinite(s.cutoff) ? num::clamp(s.cutoff, low, 0.45f * sample_rate_) : 1000.0f;
    const float resonance = std::isfinite(s.resonance) ? num::clamp(s.resonance, 0.0f, 1.0f) : 0.0f;
    if (cutoff != last_cutoff_) {
        last_cutoff_ = cutoff;
        g_target_ = static_cast<float>(
            std::tan(std::numbers::pi * static_cast<double>(cutoff) / sample_rate_));
    }
    if (resonance != last_resonance_) {
        last_resonance_ = resonance;
        k_target_ = 1.0f / (19.5f * resonance * resonance + 0.5f);
    }
    last_mode_ = mode;
    if (first) {
        // A fresh filter starts at its coefficients instead of gliding from 0.
        g_ = g_target_;
        k_ = k_target_;
    }
}

float StereoFilter::comb(float x, float delayed) const noexcept {
    return flushed((1.0f - comb_feedback_) * x + comb_feedback_ * delayed);
}

StereoFrame StereoFilter::process(const StereoFrame& input, const FilterSettings& s) noexcept {
    const ChannelPair xs = finite_pair(ChannelPair{input[0], input[1]});
    const StereoFrame x = {xs[0], xs[1]};
    if (reads_settings()) update_parameters(s);
    counter_ = static_cast<std::uint8_t>((counter_ + 1) & 15);

    const bool comb_mode = last_mode_ == static_cast<int>(FilterMode::Comb);
    if (!comb_mode)
        for (std::size_t i = 0; i < 4; ++i)
            mode_weights_[i] =
                toward_weight(mode_weights_[i],
                              i == static_cast<std::size_t>(last_mode_) ? 1.0f : 0.0f, smoothing_);
    comb_weight_ = toward_weight(comb_weight_, comb_mode ? 1.0f : 0.0f, smoothing_);
    g_ = toward_smooth(g_, g_target_, smoothing_);
    k_ = toward_smooth(k_, k_target_, smoothing_);
    enable_fade_ = toward_linear(enable_fade_, s.enabled ? 1.0f : 0.0f, fade_step_);

    // At rest (both states +0, the comb neither heard nor holding a tail)
    // and given silence (+0 or -0 in each channel), the filter stays at
    // rest and gives +0 in both channels, whatever its weights and fade:
    // its arithmetic gives exactly that, so it is left out. (The
    // coefficients follow g and k whenever they are next used.)
    std::uint64_t state_bits[2];
    std::memcpy(&state_bits[0], s1_.data(), sizeof state_bits[0]);
    std::memcpy(&state_bits[1], s2_.data(), sizeof state_bits[1]);
    const std::uint64_t input_bits = std::bit_cast<std::uint64_t>(xs) & 0x7fffffff7fffffffull;
    if ((state_bits[0] | state_bits[1] | input_bits) == 0 && comb_weight_ == 0.0f && fill_ == 0)
        return {0.0f, 0.0f};

    // The coefficients follow g and k: made again only when either moved
    // (bit for bit), as they do while they glide.
    if (!coefficients_ready_ ||
        std::bit_cast<std::uint32_t>(g_) != std::bit_cast<std::uint32_t>(coefficients_of_[0]) ||
        std::bit_cast<std::uint32_t>(k_) != std::bit_cast<std::uint32_t>(coefficients_of_[1])) {
        coefficients_ready_ = true;
        coefficients_of_ = {g_, k_};
        const float a1 = 1.0f / (1.0f + g_ * (g_ + k_));
        const float a2 = g_ * a1;
        a_ = {a1, a2, g_ * a2};
    }
    const float a1 = a_[0];
    const float a2 = a_[1];
    const float a3 = a_[2];
    // Both channels side by side: each lane does the one channel's
    // operations in the same order.
    ChannelPair s1;
    ChannelPair s2;
    std::memcpy(&s1, s1_.data(), sizeof s1);
    std::memcpy(&s2, s2_.data(), sizeof s2);
    const ChannelPair t = xs - s2;
    const ChannelPair band = a1 * s1 + a2 * t;
    const ChannelPair low = s2 + a2 * s1 + a3 * t;
    s1 = flushed_pair(2.0f * band - s1);
    s2 = flushed_pair(2.0f * low - s2);
    std::memcpy(s1_.data(), &s1, sizeof s1);
    std::memcpy(s2_.data(), &s2, sizeof s2);
    const ChannelPair high = xs - k_ * band - low;
    const ChannelPair notch = low + high;
    const ChannelPair svf_pair = mode_weights_[0] * low + mode_weights_[1] * high +
                                 mode_weights_[2] * band + mode_weights_[3] * notch;
    const StereoFrame svf = {svf_pair[0], svf_pair[1]};

    StereoFrame comb_out = svf;
    if (comb_weight_ != 0.0f) {
        const float delay_target = sample_rate_ / std::max(last_cutoff_, 20.0f);
        const float feedback_target = 0.35f + 0.6f * last_resonance_;
        if (fill_ == 0) {
            comb_delay_ = delay_target;
            comb_feedback_ = feedback_target;
        } else {
            comb_delay_ = toward_smooth(comb_delay_, delay_target, smoothing_);
            comb_feedback_ = toward_smooth(comb_feedback_, feedback_target, smoothing_);
        }
        const std::size_t n = ring_.size();
        const float whole = std::floor(comb_delay_);
        const auto d = std::clamp<std::size_t>(static_cast<std::size_t>(whole), 1, n - 2);
        const float f = comb_delay_ - whole;
        const StereoFrame& near = ring_[(write_ + n - d) % n];
        const StereoFrame& far = ring_[(write_ + n - d - 1) % n];
        StereoFrame written{};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const float delayed = near[ch] + (far[ch] - near[ch]) * f;
            written[ch] = comb(x[ch], delayed);
        }
        ring_[write_] = written;
        write_ = (write_ + 1) % n;
        fill_ = std::min(fill_ + 1, n);
        comb_out = written;
    } else if (fill_ != 0) {
        std::fill(ring_.begin(), ring_.end(), StereoFrame{});
        write_ = 0;
        fill_ = 0;
    }

    const ChannelPair comb_pair = {comb_out[0], comb_out[1]};
    const ChannelPair y = svf_pair + (comb_pair - svf_pair) * comb_weight_;
    const ChannelPair out = finite_pair(xs + (y - xs) * enable_fade_);
    return {out[0], out[1]};
}

FilterPair::FilterPair(float sample_rate) : a_(sample_rate), b_(sample_rate) {}

void FilterPair::reset() noexcept {
    a_.reset();
    b_.reset();
}

StereoFrame FilterPair::process(const std::array<StereoFrame, 3>& oscillators,
                                std::uint32_t routing, const FilterSettings& sa,
                                const FilterSettings& sb) noexcept {
    // Direct, Filter A, Filter B; both channels of a bus side by side.
    std::array<ChannelPair, 3> sums{};
    for (std::size_t o = 0; o < 3; ++o) {
        std::size_t route = (routing >> (8 * o)) & 0xFF;
        assert(route <= 2 && "an oscillator route is 0, 1 or 2");
        if (route > 2) route = 0;
        sums[route] += finite_pair(ChannelPair{oscillators[o][0], oscillators[o][1]});
    }
    std::array<StereoFrame, 3> bus;
    for (std::size_t b = 0; b < 3; ++b) bus[b] = {sums[b][0], sums[b][1]};
    const auto connection = static_cast<FilterConnection>((routing >> 24) & 0xFF);
    const auto plus = [](const StereoFrame& p, const StereoFrame& q) {
        return StereoFrame{p[0] + q[0], p[1] + q[1]};
    };
    StereoFrame wet{};
    switch (connection) {
    case FilterConnection::AToB:
        wet = b_.process(plus(a_.process(bus[1], sa), bus[2]), sb);
        break;
    case FilterConnection::BToA:
        wet = a_.process(plus(b_.process(bus[2], sb), bus[1]), sa);
        break;
    case FilterConnection::Parallel:
    default:
        wet = plus(a_.process(bus[1], sa), b_.process(bus[2], sb));
        break;
    }
    if (a_.enable_fade() == 0.0f && b_.enable_fade() == 0.0f)
        return plus(plus(bus[0], bus[1]), bus[2]);
    return plus(wet, bus[0]);
}

} // namespace ferrant
