#pragma once
// Per-voice state with which a bank voice plays the rack's shared Learning
// Oscillator model.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sarnet::dsp {

struct LearningVoice {
    double note_freq = 440.0;
    // Without a note the voice plays the model's learned pitch.
    bool has_note = true;
    // One-pole coefficient of the voice's smoothing (8 ms).
    double smoothing = 0.0;
    // Oscillator phases in [0, 1) (left, right).
    double phase_left = 0.0;
    double phase_right = 0.0;
    // Smoothed pitch (Hz), detune (cents), right phase offset and gain.
    double pitch = 440.0;
    double detune = 0.0;
    double right_phase = 0.0;
    double gain = 0.0;
    // The detune (cents) whose frequency ratio `detune_ratio` holds, and the
    // higher side frequency (Hz) whose band level `band` holds.
    double detune_for = 0.0;
    double detune_ratio = 1.0;
    double band_for = std::numeric_limits<double>::quiet_NaN();
    double band = 0.0;
    // The last 24-bit output codes, offset by 2^23.
    std::array<std::uint32_t, 2> code{8388608u, 8388608u};

    static LearningVoice for_note(std::uint8_t note, double sample_rate) noexcept {
        LearningVoice v;
        v.note_freq = 440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0);
        v.pitch = v.note_freq;
        v.smoothing = 1.0 - std::exp(-1.0 / (0.008 * sample_rate));
        return v;
    }
};

} // namespace sarnet::dsp
