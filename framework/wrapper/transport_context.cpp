/*
 * Builds the transport for one piece of a block by copying host values whose flags are set and
 * whose numbers are usable. Tempo and sample rate are settled first, because the sample offset of
 * a later piece is turned into seconds and beats with them. Without a context only the sample rate
 * is filled in.
 */
#include "framework/wrapper/transport_context.hpp"

#include <cmath>
#include <optional>

namespace quillory::framework {
namespace {

std::optional<double> finite(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool has(const vst3::ProcessContext& context, vst3::uint32 flag) {
    return (context.state & flag) != 0;
}

} // namespace

Transport transport_for_piece(const vst3::ProcessContext* context, float sample_rate,
                              std::uint32_t piece_start) noexcept {
    using Flags = vst3::ProcessContext;
    Transport t;
    t.sample_rate = sample_rate;
    if (context == nullptr) return t;
    const vst3::ProcessContext& c = *context;

    t.playing = has(c, Flags::kPlaying);
    t.recording = has(c, Flags::kRecording);
    if (has(c, Flags::kTempoValid) && std::isfinite(c.tempo) && c.tempo > 0.0) t.tempo = c.tempo;
    if (has(c, Flags::kTimeSigValid) && c.timeSigNumerator > 0 && c.timeSigDenominator > 0) {
        t.time_sig_numerator = c.timeSigNumerator;
        t.time_sig_denominator = c.timeSigDenominator;
    }
    t.pos_samples = c.projectTimeSamples + static_cast<std::int64_t>(piece_start);
    if (sample_rate > 0.0f) {
        t.pos_seconds = static_cast<double>(*t.pos_samples) / static_cast<double>(sample_rate);
    }
    // Beats from block start to piece start: 24000 samples at 48000 Hz and 120 BPM give 0.5 s, so
    // 1.0 beat. Without a tempo the offset stays 0.
    const double piece_beats =
        piece_start > 0 && t.tempo && sample_rate > 0.0f
            ? static_cast<double>(piece_start) / static_cast<double>(sample_rate) / 60.0 * *t.tempo
            : 0.0;
    if (has(c, Flags::kProjectTimeMusicValid)) {
        if (const auto beats = finite(c.projectTimeMusic)) t.pos_beats = *beats + piece_beats;
    }
    if (has(c, Flags::kBarPositionValid)) {
        // Later pieces ask t, so its signature and position must already be set; the host's bar
        // start is the fallback.
        if (const auto bar = finite(c.barPositionMusic)) {
            // Later pieces may have crossed into the next bar.
            t.bar_start_beats = piece_start == 0 ? *bar : t.bar_start_pos_beats().value_or(*bar);
        }
    }
    // Both flags and two finite ends are required, so half a loop is never reported.
    if (has(c, Flags::kCycleActive) && has(c, Flags::kCycleValid)) {
        const auto start = finite(c.cycleStartMusic);
        const auto end = finite(c.cycleEndMusic);
        if (start && end) t.loop_range_beats = std::pair{*start, *end};
    }
    return t;
}

} // namespace quillory::framework
