#pragma once
// What the host's process context says about its timeline, for one piece of
// a host block: play and record state, tempo, time signature, the position
// in samples, seconds and quarter notes, the start of the current bar and
// the loop range. Every optional field is absent when the host did not
// mark it valid, and all of them (with both flags false) without a process
// context. Free of VST3 types, like the other audio records.

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace quillory::framework {

struct Transport {
    bool playing = false;
    bool recording = false;
    // Hosts do not tell: always unknown.
    std::optional<bool> preroll_active;
    // The processing set-up's rate.
    float sample_rate = 0.0f;
    // Beats per minute, finite and above 0.
    std::optional<double> tempo;
    // Both present or both absent, each above 0.
    std::optional<std::int32_t> time_sig_numerator;
    std::optional<std::int32_t> time_sig_denominator;
    std::optional<std::int64_t> pos_samples;
    std::optional<double> pos_seconds;
    std::optional<double> pos_beats;
    // The bar start the host gave (or the one carried over from the
    // block's first piece); read it through bar_start_pos_beats().
    std::optional<double> bar_start_beats;
    // Loop start and end in quarter notes, while a loop is active.
    std::optional<std::pair<double, double>> loop_range_beats;

    // A bar's length in quarter notes: numerator / denominator × 4.
    std::optional<double> bar_length_beats() const noexcept {
        if (!time_sig_numerator || !time_sig_denominator) return std::nullopt;
        return static_cast<double>(*time_sig_numerator) /
               static_cast<double>(*time_sig_denominator) * 4.0;
    }

    // The position in quarter notes: the host's, else one derived from the
    // seconds or the samples when the tempo is known.
    std::optional<double> beats_position() const noexcept {
        if (pos_beats) return pos_beats;
        if (!tempo) return std::nullopt;
        if (pos_seconds) return *pos_seconds / 60.0 * *tempo;
        if (pos_samples && sample_rate > 0.0f) {
            return static_cast<double>(*pos_samples) / static_cast<double>(sample_rate) / 60.0 *
                   *tempo;
        }
        return std::nullopt;
    }

    // The start of the current bar in quarter notes: the stored one, else
    // floor(position / bar length) × bar length from the time signature and
    // the position; nothing without them.
    std::optional<double> bar_start_pos_beats() const noexcept {
        if (bar_start_beats) return bar_start_beats;
        const std::optional<double> length = bar_length_beats();
        const std::optional<double> position = beats_position();
        if (!length || !position || !(*length > 0.0) || !std::isfinite(*position))
            return std::nullopt;
        return std::floor(*position / *length) * *length;
    }
};

} // namespace quillory::framework
