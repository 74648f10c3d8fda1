/*
 * Renders a slot's audio against a span, which is taken from the controls when a block begins and
 * dropped when it ends. While no span is open, frames are silent and closing does nothing. Whether
 * the input is mixed into the output is settled once per span. The last frame is kept so that the
 * rack can read its average as a source.
 */
#include "src/ferrant/runtime/embedded_zephyl.hpp"

#include <cassert>
#include <cmath>

#include "modules/numeric/numeric.hpp"

namespace ferrant {

std::unique_ptr<EmbeddedZephyl> EmbeddedZephyl::create(std::shared_ptr<ZephylControls> controls,
                                                       std::shared_ptr<ZephylDisplay> display,
                                                       float sample_rate) noexcept {
    // The finite test is needed for NaN, which compares false with both limits and would otherwise
    // get through.
    if (!controls || !display || !std::isfinite(sample_rate) || sample_rate < 8000.0f ||
        sample_rate > 768000.0f) {
        return nullptr;
    }
    // Truncated to whole Hz; the range above keeps it within 32 bits.
    const auto whole = static_cast<std::uint32_t>(sample_rate);
    for (const auto& block : display->oscillators) {
        block->sample_rate.store(whole, std::memory_order_relaxed);
    }
    std::unique_ptr<Runtime> runtime = Runtime::create(*controls, sample_rate);
    if (!runtime) return nullptr;
    // The constructor is private, so make_unique cannot reach it. The nothrow form gives null when
    // memory runs out, as this noexcept function must not throw.
    std::unique_ptr<EmbeddedZephyl> slot(new (std::nothrow) EmbeddedZephyl(
        std::move(controls), std::move(display), std::move(runtime)));
    return slot;
}

EmbeddedZephyl::EmbeddedZephyl(std::shared_ptr<ZephylControls> controls,
                               std::shared_ptr<ZephylDisplay> display,
                               std::unique_ptr<Runtime> runtime) noexcept
    : controls_(std::move(controls)), display_(std::move(display)), runtime_(std::move(runtime)) {}

void EmbeddedZephyl::begin_span(float tempo) noexcept {
    span_ = runtime_->begin_span(*controls_, *display_);
    tempo_ = tempo;
    // One enabled oscillator with trigger 0 turns the input mix off for the whole span. With no
    // oscillator enabled it is on.
    bool any_free = false;
    for (const OscillatorControls& o : controls_->oscillators) {
        if (o.osc_enabled.value() && o.osc_trigger.value() == 0) any_free = true;
    }
    pass_through_ = !any_free;
}

void EmbeddedZephyl::event(const quillory::framework::TimedEvent& e) noexcept {
    // Events are also accepted between spans, and the runtime then gets a null span.
    runtime_->handle(e, *controls_, span_ ? &*span_ : nullptr);
}

EmbeddedZephyl::Stereo
EmbeddedZephyl::frame_with_modulation(Stereo in, const rack_modulation::Offsets& offsets) noexcept {
    assert(span_ && "begin_span must be called before rendering");
    if (!span_) {
        // A caller's error in a release build: silence rather than an abort
        // on the audio thread.
        last_out_ = {};
        return last_out_;
    }
    const Frame out =
        runtime_->frame_with_modulation({in.left, in.right}, *controls_, *span_, offsets, tempo_);
    Stereo result{out[0], out[1]};
    if (pass_through_) {
        // With a fade of 0.25, three quarters of the input is added to the output.
        const float keep = 1.0f - runtime_->bypass_fade();
        // Non-finite input reached the runtime as 0; it does here too.
        const float l = quillory::numeric::finite_or_zero(in.left);
        const float r = quillory::numeric::finite_or_zero(in.right);
        result.left += l * keep;
        result.right += r * keep;
    }
    last_out_ = result;
    return result;
}

void EmbeddedZephyl::end_span() noexcept {
    if (!span_) return;
    span_.reset();
    runtime_->publish(*controls_, *display_);
}

// Drops an open span without publishing it, so begin_span must come before the next frame.
void EmbeddedZephyl::reset() noexcept {
    runtime_->reset(*controls_);
    display_->clear_modulated_values();
    span_.reset();
    last_out_ = {};
}

std::array<float, EmbeddedZephyl::kRackValues> EmbeddedZephyl::rack_values() const noexcept {
    std::array<float, kRackValues> v{};
    const auto a = sources_a();
    const auto b = sources_b();
    for (std::size_t i = 0; i < kSourcesA; ++i) v[i] = a[i];
    v[kOutputAverage] = (last_out_.left + last_out_.right) * 0.5f;
    // The second block starts just after the average: i = 0 lands on 36 and i = 27 on 63, the last
    // value.
    for (std::size_t i = 0; i < kSourcesB; ++i) v[kOutputAverage + 1 + i] = b[i];
    return v;
}

} // namespace ferrant
