/*
 * Delays the signal by a latency worked out once, in the constructor, from the sample rate. `step`
 * updates the sources privately, and `publish_meters` copies them to the shared meters; `reset`
 * clears both sides itself, so no publish is needed after it.
 */
#include "src/rack/standins/selvane.hpp"

#include "modules/brennet-dsp/processor.hpp"
#include "src/dsp/stage_layout.hpp"
#include "src/dsp/true_peak.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillory::rack::standins::selvane {

// Pairs each id string with its member. The two differ only for "auto", a C++ keyword, whose
// member is `autogain`. A parameter added to the class needs an entry here too.
fw::ParamList SelvaneControls::param_map() {
    return {
        {"mode", mode, ""},   {"input", input, ""},   {"output", output, ""}, {"mix", mix, ""},
        {"drive", drive, ""}, {"speed", speed, ""},   {"bias", bias, ""},     {"mat", mat, ""},
        {"temp", temp, ""},   {"color", color, ""},   {"auto", autogain, ""}, {"delta", delta, ""},
        {"link", link, ""},   {"bypass", bypass, ""}, {"xdrive", xdrive, ""}, {"xtone", xtone, ""},
        {"limit", limit, ""}, {"ceil", ceil, ""},     {"rel", rel, ""},
    };
}

SelvaneAudio::SelvaneAudio(std::shared_ptr<SelvaneControls> controls,
                           std::shared_ptr<SelvaneMeters> meters, float sample_rate)
    : controls_(std::move(controls)), meters_(std::move(meters)) {
    const double rate = sample_rate;
    const auto tape = brennet::processor::Processor::create(rate);
    const quillory::selvane::TruePeakLimiter limiter(rate);
    // A rate the tape processor refuses does not stop construction: the layout is then computed
    // with no tape latency. The processor and limiter are locals, needed only for this
    // calculation.
    const auto layout = quillory::selvane::stage_layout(
        rate, tape ? std::optional<std::size_t>(tape->latency()) : std::nullopt, limiter);
    latency_ = static_cast<std::uint32_t>(layout.latency);
    tail_ = static_cast<std::uint32_t>(layout.tail);
    // The ring can be sized only now that the layout has given the latency, so it replaces the
    // default-constructed one.
    delay_ = FrameRing(latency_);
    meters_->tape_available.store(layout.has_tape);
}

Stereo SelvaneAudio::step(Stereo in, const rack_modulation::Offsets& /*offsets*/) noexcept {
    const Stereo out = delay_.push(in);
    sources_[35] = std::clamp((out.left + out.right) * 0.5f, -1.0f, 1.0f);
    // Jumps up to a new peak and otherwise decays by 0.1% a frame. It measures the delayed `out`,
    // so it lines up with the audio that leaves the slot, and the cap keeps it at 1.0 for louder
    // signals.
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
