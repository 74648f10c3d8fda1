#pragma once
// Per-voice state with which a bank voice plays the rack's shared Learning
// Oscillator model.

#include <cmath>
#include <cstdint>

namespace sarnet::dsp {

struct LearningVoice {
    double note_freq = 440.0;
    // One-pole coefficient of the voice's pitch smoothing (8 ms).
    double smoothing = 0.0;

    static LearningVoice for_note(std::uint8_t note, double sample_rate) noexcept {
        LearningVoice v;
        v.note_freq = 440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0);
        v.smoothing = 1.0 - std::exp(-1.0 / (0.008 * sample_rate));
        return v;
    }
};

} // namespace sarnet::dsp
