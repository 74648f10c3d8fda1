/*
 * Delays the signal by the latency that a Caldris processor reports for the rate, and updates two
 * output sources with each frame. `create` decides whether an object exists at all; after that the
 * display sees new sources only when `end_block` or `reset` stores them.
 */
#include "src/rack/standins/caldris.hpp"

#include "modules/caldris-dsp/processor.hpp"

#include <algorithm>
#include <cmath>

namespace quillory::rack::standins::caldris {

std::unique_ptr<CaldrisAudio> CaldrisAudio::create(float sample_rate,
                                                   std::shared_ptr<CaldrisControls> controls,
                                                   std::shared_ptr<CaldrisDisplay> display) {
    // Only the latency is taken from this processor, which is not kept. The display learns the
    // outcome even when no object is made.
    const auto processor = ::caldris::Processor::create(static_cast<double>(sample_rate));
    display->set_available(processor.has_value());
    if (!processor) return nullptr;
    return std::make_unique<CaldrisAudio>(sample_rate, processor.value()->latency(),
                                          std::move(controls), std::move(display));
}

CaldrisAudio::CaldrisAudio(double rate, std::uint32_t latency,
                           std::shared_ptr<CaldrisControls> controls,
                           std::shared_ptr<CaldrisDisplay> display)
    : rate_(rate), latency_(latency), controls_(std::move(controls)), display_(std::move(display)),
      delay_(latency) {}

void CaldrisAudio::reset() noexcept {
    delay_.clear();
    sources_ = {};
    end_block();
}

Stereo CaldrisAudio::frame(Stereo in, const rack_modulation::Offsets& /*offsets*/) noexcept {
    const Stereo out = delay_.push(in);
    sources_[35] = std::clamp((out.left + out.right) * 0.5f, -1.0f, 1.0f);
    // Rises at once with the input and falls by 0.1% a frame: 1,000 silent frames after a peak of
    // 1.0 leave about 0.37. It follows `in`, not the delayed `out`, so it runs ahead of the audio
    // by the latency.
    sources_[36] = std::max(sources_[36] * 0.999f,
                            std::min(std::max(std::fabs(in.left), std::fabs(in.right)), 1.0f));
    return out;
}

void CaldrisAudio::end_block() noexcept {
    display_->store_sources(sources_);
}

} // namespace quillory::rack::standins::caldris
