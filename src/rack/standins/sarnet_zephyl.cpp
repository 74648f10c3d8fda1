/*
 * Turns held notes into a sine tone with no audio input. `create` checks the rate and derives the
 * latency before anything is built, `begin_block` takes the level for the frames that follow, and
 * each frame renders the voices and refreshes the gate.
 */
#include "src/rack/standins/sarnet_zephyl.hpp"

#include <algorithm>
#include <cmath>

namespace quillory::rack::standins::sarnet {

std::optional<std::uint32_t> EmbeddedSarnetZephyl::latency_for(bool offline,
                                                               std::uint32_t max_block) {
    if (offline) return kMinLatency;
    // The sum is 64-bit because 4,294,967,295 + 256 would wrap to 255 in 32 bits and pass the
    // limit test. A block of 512 wants 768 and gets 1,024, one of 2,048 gets 2,304, and 261,888 is
    // the largest block accepted.
    const std::uint64_t wanted = std::uint64_t{max_block} + 256;
    if (wanted > kMaxLatency) return std::nullopt;
    return std::max(kMinLatency, static_cast<std::uint32_t>(wanted));
}

std::unique_ptr<EmbeddedSarnetZephyl>
EmbeddedSarnetZephyl::create(std::shared_ptr<ZephylControls> controls,
                             std::array<std::shared_ptr<DisplayState>, 3> displays, bool offline,
                             std::uint32_t max_block, float sample_rate) {
    if (!std::isfinite(sample_rate) || sample_rate < 1000.0f || sample_rate > 1536000.0f) {
        return nullptr;
    }
    const auto latency = latency_for(offline, max_block);
    if (!latency) return nullptr;
    return std::make_unique<EmbeddedSarnetZephyl>(std::move(controls), std::move(displays),
                                                  *latency, sample_rate);
}

EmbeddedSarnetZephyl::EmbeddedSarnetZephyl(std::shared_ptr<ZephylControls> controls,
                                           std::array<std::shared_ptr<DisplayState>, 3> displays,
                                           std::uint32_t latency, float sample_rate)
    : controls_(std::move(controls)), displays_(std::move(displays)), latency_(latency),
      voices_(sample_rate) {}

void EmbeddedSarnetZephyl::begin_block(float /*tempo*/) noexcept {
    // Frames use this copy, so a master change waits for the next block. Until the first call the
    // level is 0 and notes are silent.
    level_ = controls_->master.value();
}

Stereo
EmbeddedSarnetZephyl::frame_with_modulation(const rack_modulation::Offsets& /*offsets*/) noexcept {
    const float tone = voices_.next(level_);
    sources_[0] = voices_.held() > 0 ? 1.0f : 0.0f;
    return {tone, tone};
}

void EmbeddedSarnetZephyl::reset() noexcept {
    voices_.reset();
    sources_ = {};
}

} // namespace quillory::rack::standins::sarnet
