/*
 * Replaces a pair of colours and its samples with a stepped pattern built from one captured input
 * per circuit period. The process method captures when a period starts, derives the steps from the
 * captured bytes, picks one by phase and crossfades it with the live input. A mode change only
 * moves the targets of fade and tuning, which process then ramps toward sample by sample.
 */
#include "modules/quorl-dsp/moth_output.hpp"

#include <algorithm>
#include <cmath>

namespace quorl::moth_output {
namespace {

double toward(double value, double target, double step) noexcept {
    return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

Step step_of(const RgbBytes& a, const RgbBytes& b) noexcept {
    const Color ca = bytes_color(a), cb = bytes_color(b);
    return {{ca[0], ca[1], ca[2], cb[0], cb[1], cb[2]}, {bytes_sample(a), bytes_sample(b)}};
}

Step blend(const Step& a, const Step& b, double x) noexcept {
    // (1 - x) * a + x * b
    Step s{};
    for (std::size_t i = 0; i < 6; ++i) s.colors[i] = (1.0 - x) * a.colors[i] + x * b.colors[i];
    for (std::size_t i = 0; i < 2; ++i) s.samples[i] = (1.0 - x) * a.samples[i] + x * b.samples[i];
    return s;
}

} // namespace

void MothOutput::set_mode(std::uint8_t m) noexcept {
    m = (m == 1 || m == 2) ? m : std::uint8_t{0};
    // The same mode changes nothing, also once an idle stage's tuning
    // stands elsewhere: it is unused until the next change jumps it.
    if (m == mode) return;
    mode = m;
    // While fade is above zero, the ramp in process moves tuning instead.
    if (fade == 0.0) tuning = mode == 2 ? 1.0 : 0.0;
}

void MothOutput::reset() noexcept {
    fade = mode != 0 ? 1.0 : 0.0;
    tuning = mode == 2 ? 1.0 : 0.0;
    captured = false;
    output_valid = false;
    phase = 0.0;
}

ColorFrame MothOutput::process(const ColorPair& pair, const SamplePair& samples,
                               double circuit_rate, double sample_rate) noexcept {
    if (mode == 0 && fade == 0.0) return {pair, samples};
    const double s = (sample_rate > 0.0 && std::isfinite(sample_rate)) ? sample_rate : 48000.0;
    // A full ramp takes 20 ms: at 48000 Hz the step is 1 / 960.
    const double step = 1.0 / (0.02 * s);
    fade = toward(fade, mode != 0 ? 1.0 : 0.0, step);
    // Tuning holds still while the stage fades out, so the fourth step keeps its blend to the end.
    if (mode != 0) tuning = toward(tuning, mode == 2 ? 1.0 : 0.0, step);
    if (fade == 0.0) {
        phase = 0.0;
        captured = false;
        output_valid = false;
        return {pair, samples};
    }

    if (!captured) {
        const RgbBytes a = color_bytes(pair, 0), b = color_bytes(pair, 3);
        steps[0] = step_of(a, b);
        steps[1] = step_of({255, a[1], a[2]}, {255, b[1], b[2]});
        steps[2] = step_of(
            {0, static_cast<std::uint8_t>(255 - a[1]), static_cast<std::uint8_t>(255 - a[2])},
            {0, static_cast<std::uint8_t>(255 - b[1]), static_cast<std::uint8_t>(255 - b[2])});
        captured = true;
    }

    // Phase 0.6 gives floor(2.4) = 2, the inverted step.
    const int quarter = std::clamp(static_cast<int>(std::floor(4.0 * phase)), 0, 3);
    Step out =
        quarter < 3 ? steps[static_cast<std::size_t>(quarter)] : blend(steps[1], steps[0], tuning);
    if (fade < 1.0) {
        const Step input{pair, samples};
        out = blend(input, out, fade);
    }
    output_valid = true;
    colors = out.colors;

    if (circuit_rate > 0.0 && std::isfinite(circuit_rate)) {
        // The cap of a quarter keeps phase below 1.25, so one subtraction brings it back into
        // range.
        phase += std::min(circuit_rate / s, 0.25);
        if (phase >= 1.0) {
            phase -= 1.0;
            captured = false;
        }
    }
    return {out.colors, out.samples};
}

} // namespace quorl::moth_output
