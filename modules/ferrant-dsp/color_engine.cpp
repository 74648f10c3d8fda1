/*
 * Runs a DualEngine and, while a change of the icosik setting fades in over 20 ms, a second one
 * that still has the old setting, so the switch makes no jump. New settings take hold in
 * prepare_changed, which starts or turns round the crossfade and configures the engines;
 * frame_after_prepare then runs and mixes them. Construction and the resets end in rebuild, which
 * drops a running crossfade.
 */
#include "modules/ferrant-dsp/dual_engine.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace ferrant {
namespace {

bool colors_finite(const quorl::ColorPair& c) noexcept {
    return std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

ColorEngine::ColorEngine(const EngineSettings& settings, double sample_rate)
    : active_(settings, sample_rate), second_(active_),
      crossfade_step_(
          static_cast<float>(1.0 / (0.02 * quillory::numeric::sanitized_rate(sample_rate, 16.0)))),
      sample_rate_(sample_rate) {
    rebuild(settings);
}

void ColorEngine::rebuild(const EngineSettings& settings) noexcept {
    // Forces a configure at the next prepare_changed. Clearing serial_ alone would not, as the
    // incoming serial may be 0 too.
    configured_ = false;
    serial_ = 0;
    has_second_ = false;
    modulation_ = {};
    crossfade_ = 1.0f;
    icosik_ = settings.icosik;
    active_.set_icosik(icosik_);
    // Puts the bypass fade at its end, so a voice that starts bypassed does not fade into it.
    active_.set_bypass_fade(settings.bypass ? 1.0f : 0.0f);
}

void ColorEngine::reset_voice(const EngineSettings& settings, double rate_hz) noexcept {
    active_ = DualEngine(settings, sample_rate_, &rate_hz);
    rebuild(settings);
}

void ColorEngine::reset_voice(VoiceStart& start, const EngineSettings& settings,
                              double rate_hz) noexcept {
    // Copies the engine kept in `start`, which is built anew only when the sample rate or a
    // setting that shapes a start differs.
    start.start(active_, settings, sample_rate_, rate_hz);
    rebuild(settings);
}

void ColorEngine::reset(const EngineSettings& settings) noexcept {
    active_.reset(settings);
    rebuild(settings);
}

Frame ColorEngine::frame_prepared(const EngineSettings& settings, const VoiceOverride* voice,
                                  float left, float right) noexcept {
    return frame_prepared(settings, voice, SharedModulation::of(modulation_), left, right);
}

Frame ColorEngine::frame_prepared(const EngineSettings& settings, const VoiceOverride* voice,
                                  const SharedModulation& shared, float left,
                                  float right) noexcept {
    prepare_frame(settings);
    return frame_after_prepare(settings, voice, shared, left, right);
}

bool ColorEngine::prepare_changed(const EngineSettings& settings) noexcept {
    if (settings.icosik != icosik_) {
        if (!has_second_) {
            second_ = active_;
            has_second_ = true;
            crossfade_ = 0.0f;
        } else {
            // A change back in mid-fade swaps the engines and mirrors the weight: at 0.3 the new
            // engine's 0.3 and the old one's 0.7 become 0.7 for the now active engine and 0.3 for
            // the other, so the output stays continuous.
            std::swap(active_, second_);
            crossfade_ = 1.0f - crossfade_;
        }
        icosik_ = settings.icosik;
        active_.set_icosik(icosik_);
    }

    // With valid at 0 the serial is not relied on and every call configures.
    if (settings.valid == 0 || !configured_ || settings.serial != serial_) {
        active_.configure(settings);
        if (has_second_) second_.configure(settings);
        configured_ = true;
        serial_ = settings.serial;
    }
    return !has_second_;
}

Frame ColorEngine::frame_after_prepare(const EngineSettings& settings, const VoiceOverride* voice,
                                       const SharedModulation& shared, float left,
                                       float right) noexcept {
    // The offsets come from `shared`; modulation_ still supplies the unshaped and set_su3_rate
    // flags.
    const Frame now = active_.frame_with_shared(settings, voice, modulation_, shared, left, right);
    if (!has_second_) return now;
    const Frame old = second_.frame_with_shared(settings, voice, modulation_, shared, left, right);
    crossfade_ = std::min(1.0f, crossfade_ + crossfade_step_);
    if (crossfade_ >= 1.0f) {
        has_second_ = false;
        return now;
    }
    return {now[0] * crossfade_ + old[0] * (1.0f - crossfade_),
            now[1] * crossfade_ + old[1] * (1.0f - crossfade_)};
}

quorl::ProcessorSnapshot ColorEngine::snapshot() const noexcept {
    if (active_.su3_active()) return active_.su3().snapshot();
    const quorl::ProcessorSnapshot a = active_.circuit_a().peek_snapshot();
    const quorl::ProcessorSnapshot b = active_.circuit_b().peek_snapshot();
    const double m = active_.cnot_mix();
    // The nearer circuit gives all fields; the colors are then mixed only if both sets are finite,
    // so at m = 0.25 they are 0.25 b + 0.75 a.
    quorl::ProcessorSnapshot s = m < 0.5 ? a : b;
    if (colors_finite(a.colors) && colors_finite(b.colors))
        for (std::size_t i = 0; i < s.colors.size(); ++i)
            s.colors[i] = b.colors[i] * m + a.colors[i] * (1.0 - m);
    return s;
}

} // namespace ferrant
