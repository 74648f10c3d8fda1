/*
 * Applies the red-blue readout to the encoded colours and samples, and passes mode settings on to
 * the two stages after it. The readout amount is set as a target and approached in steps, so the
 * mix changes gradually. For display, the colours of the last stage that is on win.
 */
#include "modules/quorl-dsp/color_output.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace quorl::color_output {

void ColorOutput::set_dyn_mode(std::uint8_t mode) noexcept {
    dyn.set_mode(mode);
    lab.use_grid_table = mode != 0;
}

void ColorOutput::set_lab_mode(std::uint8_t mode) noexcept {
    lab.set_mode(mode);
}

void ColorOutput::set_anna_amount(double amount) noexcept {
    if (std::isfinite(amount)) anna_amount = quillory::numeric::clamp(amount, 0.0, 1.0);
}

void ColorOutput::advance_anna(double step) noexcept {
    // Stopping exactly on the target keeps the ramp from swinging around it, and lets `anna`
    // return to exactly 0, where the readout passes its input through.
    if (anna < anna_amount) {
        anna = std::min(anna_amount, anna + step);
    } else if (anna > anna_amount) {
        anna = std::max(anna_amount, anna - step);
    }
}

ColorFrame ColorOutput::anna_readout(const ColorPair& pair,
                                     const SamplePair& samples) const noexcept {
    ColorFrame out{pair, samples};
    if (anna == 0.0) return out;
    const double a = anna;
    for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t at = 3 * k;
        const RgbBytes c = color_bytes(pair, at);
        const int r = c[0], g = c[1], b = c[2];
        if (r == g || g == b || r == b) continue;
        // Red and blue keep their sum: bytes (200, 50, 100) give s = 300, so red becomes 255 and
        // blue 45, with green still 50.
        const int s = r + b;
        int r2 = 0, b2 = 0;
        if (r < b) {
            r2 = std::max(0, s - 255);
            b2 = std::min(255, s);
        } else {
            r2 = std::min(255, s);
            b2 = std::max(0, s - 255);
        }
        // Red stays the same only where the smaller of the two is 0 or the larger is 255, and then
        // blue stays the same too.
        if (r2 == r) continue;
        const double sample = code_sample(
            pack_code(static_cast<std::uint8_t>(r2), c[1], static_cast<std::uint8_t>(b2)));
        out.samples[k] = a * sample + (1.0 - a) * out.samples[k];
        out.colors[at] = a * (r2 / 255.0) + (1.0 - a) * out.colors[at];
        out.colors[at + 2] = a * (b2 / 255.0) + (1.0 - a) * out.colors[at + 2];
    }
    return out;
}

ColorPair ColorOutput::colors(const ColorPair& pair) const noexcept {
    // Zero samples will do here, as the colours do not depend on them.
    ColorPair out = anna_readout(pair, {0.0, 0.0}).colors;
    if (dyn.mode != 0) out = dyn.colors;
    if (lab.mode != 0) out = lab.colors;
    return out;
}

void ColorOutput::reset() noexcept {
    dyn.reset();
    lab.reset();
    dyn_colors = {};
    dyn_samples = {};
}

} // namespace quorl::color_output
