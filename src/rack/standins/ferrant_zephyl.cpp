/*
 * Adds the held notes' tones and one modulation offset to the input, in spans. `begin_span` fixes
 * the level, `frame_with_modulation` renders with it, and `end_span` hands the held-note count to
 * the display, so frames belong between those two calls.
 */
#include "src/rack/standins/ferrant_zephyl.hpp"

#include <cassert>
#include <cmath>

namespace quillory::rack::standins::ferrant {

std::unique_ptr<EmbeddedZephyl> EmbeddedZephyl::create(std::shared_ptr<ZephylControls> controls,
                                                       std::shared_ptr<ZephylDisplay> display,
                                                       float sample_rate) {
    // NaN would pass both range comparisons, so the finite test has to stand beside them. The rate
    // is later a divisor for each voice's phase step.
    if (!std::isfinite(sample_rate) || sample_rate < 8000.0f || sample_rate > 768000.0f) {
        return nullptr;
    }
    return std::make_unique<EmbeddedZephyl>(std::move(controls), std::move(display), sample_rate);
}

EmbeddedZephyl::EmbeddedZephyl(std::shared_ptr<ZephylControls> controls,
                               std::shared_ptr<ZephylDisplay> display, float sample_rate)
    : controls_(std::move(controls)), display_(std::move(display)), voices_(sample_rate) {
    display_->sample_rate.store(static_cast<std::uint32_t>(sample_rate));
}

void EmbeddedZephyl::begin_span(float tempo) noexcept {
    open_ = true;
    tempo_ = tempo;
    // The master is read once per span, so a change is heard from the next `begin_span`. At a
    // master of 1.0, a full-velocity note peaks at 0.25.
    level_ = 0.25f * controls_->master.value();
}

Stereo EmbeddedZephyl::frame_with_modulation(Stereo in,
                                             const rack_modulation::Offsets& offsets) noexcept {
    assert(open_ && "begin_span must be called before rendering");
    const float tone = voices_.next(level_);
    const float shift = offsets.get(1);
    const float add = tone + shift;
    // An idle slot passes its input on bit for bit (-0 stays -0).
    last_ = add == 0.0f ? in : Stereo{in.left + add, in.right + add};
    sources_a_[0] = voices_.held() > 0 ? 1.0f : 0.0f;
    return last_;
}

void EmbeddedZephyl::end_span() noexcept {
    if (!open_) return;
    open_ = false;
    display_->held_notes.store(static_cast<std::uint32_t>(voices_.held()));
}

// Closes the span without publishing it, hence the direct store of 0 held notes. `begin_span` must
// come again before the next frame; a late `end_span` then does nothing.
void EmbeddedZephyl::reset() noexcept {
    voices_.reset();
    display_->held_notes.store(0);
    open_ = false;
    last_ = {};
    sources_a_ = {};
    sources_b_ = {};
}

} // namespace quillory::rack::standins::ferrant
