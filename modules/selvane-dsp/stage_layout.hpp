#pragma once
// How the Selvane stage lines up its three paths: the tape processor's
// latency (when the rate has one), the transformer stage's 24 samples and
// the limiter's delay give the alignment delay of every path, the module's
// latency and its tail. Fixed when the audio side is built.

#include <cmath>
#include <cstddef>
#include <optional>

#include "modules/selvane-dsp/transformer.hpp"
#include "modules/selvane-dsp/true_peak.hpp"

namespace quillory::selvane {

struct StageLayout {
    std::size_t tape_latency = 0;      // Lt, 0 without a tape processor
    std::size_t base = 0;              // B = max(Lt, 24)
    std::size_t tape_align = 0;        // B - Lt
    std::size_t transformer_align = 0; // B - 24
    std::size_t clean_align = 0;       // B
    std::size_t limiter_delay = 0;     // D = look-ahead + 32
    std::size_t bypass_align = 0;      // B + D
    std::size_t latency = 0;           // B + D
    std::size_t tail = 0;              // latency, plus 3 s of samples with a tape
    bool has_tape = false;
};

// `tape_latency` is the tape processor's latency, or nothing when the rate
// has no tape processor; `limiter` is the stage's limiter for the rate.
inline StageLayout stage_layout(double rate, std::optional<std::size_t> tape_latency,
                                const TruePeakLimiter& limiter) noexcept {
    StageLayout s;
    s.has_tape = tape_latency.has_value();
    s.tape_latency = tape_latency.value_or(0);
    s.base = s.tape_latency > transformer::kLatency ? s.tape_latency : transformer::kLatency;
    s.tape_align = s.base - s.tape_latency;
    s.transformer_align = s.base - transformer::kLatency;
    s.clean_align = s.base;
    s.limiter_delay = limiter.delay();
    s.bypass_align = s.base + s.limiter_delay;
    s.latency = s.bypass_align;
    s.tail = s.latency;
    if (s.has_tape && std::isfinite(rate) && rate > 0.0)
        s.tail += static_cast<std::size_t>(3.0 * rate);
    return s;
}

} // namespace quillory::selvane
