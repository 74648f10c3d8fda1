// The per-sample path of the rack's audio side.

#include "modules/numeric/numeric.hpp"
#include "src/rack/rack_audio.hpp"

#include <cmath>

namespace quillory::rack {

namespace fw = quillory::framework;

using numeric::finite_or_zero;

void RackAudio::deliver_due(std::size_t synth_module) noexcept {
    while (const auto e = queues_[synth_module].pop_due(counter_)) deliver_now(synth_module, *e);
}

void RackAudio::record(std::size_t module, std::span<const float, kSources> values) noexcept {
    auto& out = sources_[module];
    for (std::size_t i = 0; i < kSources; ++i) out[i] = finite_or_zero(values[i]);
}

std::pair<float, float> RackAudio::frame(float left, float right, bool bypass) noexcept {
    const Stereo input{left, right};

    // Every route acts on the sources recorded at the end of the last frame,
    // so each lags by one frame whatever the chain order.
    std::array<rack_modulation::Offsets, kModuleCount> offsets;
    for (std::size_t i = 0; i < route_count_; ++i) {
        const Route& r = routes_[i];
        offsets[r.target_module].add(r.target, sources_[r.source_module][r.source] * r.depth);
    }

    // Sources are recorded as each module runs: the modulation above has
    // already read last frame's, and modules that are off stay at 0.
    Stereo signal = input;
    for (const std::uint8_t m : order_) {
        if (!on_[m]) continue;
        switch (m) {
        case kFerrant1:
        case kFerrant2: {
            FerrantAudio& slot = m == kFerrant1 ? *ferrant1_ : *ferrant2_;
            deliver_due(m);
            signal = slot.frame_with_modulation(signal, offsets[m]);
            auto& out = sources_[m];
            const auto a = slot.sources_a();
            const auto b = slot.sources_b();
            for (std::size_t i = 0; i < a.size(); ++i) out[i] = finite_or_zero(a[i]);
            const Stereo last = slot.last_output();
            out[a.size()] = finite_or_zero((last.left + last.right) * 0.5f);
            for (std::size_t i = 0; i < b.size(); ++i) out[a.size() + 1 + i] = finite_or_zero(b[i]);
            break;
        }
        case kSarnet: {
            deliver_due(m);
            const Stereo dry = sarnet_dry_.push(signal);
            const Stereo out = sarnet_->frame_with_modulation(offsets[m]);
            record(m, sarnet_->sources());
            signal = {out.left + dry.left, out.right + dry.right};
            break;
        }
        case kSelvane:
            signal = selvane_->step(signal, offsets[m]);
            record(m, selvane_->sources());
            break;
        default:
            signal = caldris_->frame(signal, offsets[m]);
            record(m, caldris_->sources());
            break;
        }
    }
    ++counter_;

    Stereo delayed = input;
    const std::size_t length = bypass_delay_.length();
    if (length != 0) {
        if (latency_ != 0) {
            // (length - latency + position) mod length, without a division.
            std::size_t index = bypass_delay_.position() + (length - latency_);
            if (index >= length) index -= length;
            delayed = bypass_delay_.at(index);
        }
        bypass_delay_.write(input);
    }
    const Stereo out = bypass ? delayed : signal;
    // Whatever a module or the host hands in, nothing non-finite leaves.
    return {finite_or_zero(out.left), finite_or_zero(out.right)};
}

} // namespace quillory::rack
