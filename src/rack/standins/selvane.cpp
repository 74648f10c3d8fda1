#include "src/rack/standins/selvane.hpp"

#include <algorithm>
#include <cmath>

namespace quillory::rack::standins::selvane {

fw::ParamList SelvaneControls::param_map() {
    return {
        {"mode", mode, ""},     {"input", input, ""},   {"output", output, ""},
        {"mix", mix, ""},       {"drive", drive, ""},   {"speed", speed, ""},
        {"bias", bias, ""},     {"mat", mat, ""},       {"temp", temp, ""},
        {"color", color, ""},   {"auto", autogain, ""}, {"delta", delta, ""},
        {"link", link, ""},     {"bypass", bypass, ""}, {"xdrive", xdrive, ""},
        {"xtone", xtone, ""},   {"limit", limit, ""},   {"ceil", ceil, ""},
        {"rel", rel, ""},
    };
}

std::optional<std::uint32_t> SelvaneAudio::tape_latency(float sample_rate) noexcept {
    if (!std::isfinite(sample_rate) || sample_rate < 32000.0f || sample_rate > 192000.0f) {
        return std::nullopt;
    }
    const double r = sample_rate;
    const double d = std::ceil(0.0002 * r) + (r <= 48000.0 ? 4.0 : 0.0) - 10.0;
    const double l = std::ceil(32.0 * std::max(r / 48000.0, 1.0)) + d + (r <= 48000.0 ? 94.0 : 74.0);
    return static_cast<std::uint32_t>(l);
}

SelvaneAudio::SelvaneAudio(std::shared_ptr<SelvaneControls> controls,
                           std::shared_ptr<SelvaneMeters> meters, float sample_rate)
    : controls_(std::move(controls)), meters_(std::move(meters)) {
    const auto tape = tape_latency(sample_rate);
    const double limiter_rate =
        std::isfinite(sample_rate) ? std::clamp<double>(sample_rate, 8000.0, 768000.0) : 48000.0;
    const auto lookahead =
        std::max<std::uint32_t>(64, static_cast<std::uint32_t>(std::ceil(3.0 * limiter_rate / 1000.0)));
    latency_ = std::max<std::uint32_t>(tape.value_or(0), 24) + lookahead + 32;
    tail_ = latency_ + (tape ? static_cast<std::uint32_t>(3.0 * static_cast<double>(sample_rate)) : 0);
    delay_ = FrameRing(latency_);
    meters_->tape_available.store(tape.has_value());
}

Stereo SelvaneAudio::step(Stereo in, const rack_modulation::Offsets& /*offsets*/) noexcept {
    const Stereo out = delay_.push(in);
    sources_[35] = std::clamp((out.left + out.right) * 0.5f, -1.0f, 1.0f);
    sources_[36] = std::max(sources_[36] * 0.999f,
                            std::min(std::max(std::fabs(out.left), std::fabs(out.right)), 1.0f));
    return out;
}

void SelvaneAudio::publish_meters() noexcept {
    for (std::size_t i = 0; i < kSources; ++i) meters_->sources[i].store(sources_[i]);
}

void SelvaneAudio::reset() noexcept {
    delay_.clear();
    sources_ = {};
    for (auto& s : meters_->sources) s.store(0.0f);
    meters_->input_level.store(0.0f);
    meters_->output_level.store(0.0f);
    meters_->gain_reduction.store(0.0f);
}

} // namespace quillory::rack::standins::selvane
