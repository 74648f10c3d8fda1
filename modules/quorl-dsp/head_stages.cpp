#include "modules/quorl-dsp/head_stages.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/quorl-dsp/circuit_gates.hpp"
#include "modules/quorl-dsp/palette21_output.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quorl::head_stages {
namespace {

namespace num = quillory::numeric;
using color_encoding::ColorEncoding;

double toward(double value, double target, double step) noexcept {
    if (value < target) return std::min(target, value + step);
    if (value > target) return std::max(target, value - step);
    return value;
}

SamplePair samples_of_colors(const ColorPair& colors) noexcept {
    return {code_sample(color_code(colors, 0)), code_sample(color_code(colors, 3))};
}

} // namespace

DcBlocker::DcBlocker(double sample_rate) noexcept
    : coefficient(std::exp(-2.0 * std::numbers::pi * 18.0 / sample_rate)) {}

void DcBlocker::clear() noexcept {
    in = {};
    out = {};
}

void HeadStages::set_color_order(std::uint8_t order_index) noexcept {
    order.set_order(order_index);
}

void HeadStages::set_dyn_mode(std::uint8_t mode) noexcept {
    output.set_dyn_mode(mode);
}

void HeadStages::set_lab_mode(std::uint8_t mode) noexcept {
    output.set_lab_mode(mode);
}

void HeadStages::set_lab_clip(const lab_clip::Settings& settings) noexcept {
    clip.configure(settings);
}

void HeadStages::reset_lab_clip(const lab_clip::Settings& settings) noexcept {
    clip.reset_with_config(settings);
}

void HeadStages::set_firmware(const firmware::FirmwareConfig& config) noexcept {
    firmware.set_config(config);
}

void HeadStages::set_moth_mode(std::uint8_t mode) noexcept {
    moth.set_mode(mode);
}

void HeadStages::set_subhex_amount(float amount) noexcept {
    if (std::isfinite(amount)) subhex_target = num::clamp(static_cast<double>(amount), 0.0, 1.0);
}

void HeadStages::set_palette21_amount(float amount) noexcept {
    if (std::isfinite(amount)) palette21_amount = num::clamp(static_cast<double>(amount), 0.0, 1.0);
}

void HeadStages::set_anna_amount(double amount) noexcept {
    output.set_anna_amount(amount);
}

void HeadStages::jump_anna_amount(double amount) noexcept {
    output.set_anna_amount(amount);
    output.anna = output.anna_amount;
}

void HeadStages::advance_moving_ramps(double step) noexcept {
    subhex = toward(subhex, subhex_target, step);
    output.advance_anna(step);
    order.advance(step);
}

SamplePair HeadStages::encode(const ColorPair& read, const firmware::InputPair& input) noexcept {
    return encode({read[0], read[1], read[2]}, {read[3], read[4], read[5]}, input);
}

SamplePair HeadStages::with_palette21(const ColorPair& colors, SamplePair samples) const noexcept {
    if (palette21_amount == 0.0) return samples;
    return with_palette21(
        std::array<std::uint32_t, 2>{color_code(colors, 0), color_code(colors, 3)}, samples);
}

SamplePair HeadStages::process(const ColorPair& read, const firmware::InputPair& input,
                               double circuit_rate, double sample_rate) noexcept {
    if (only_encodes()) return encode(read, input);
    ColorPair colors{};
    SamplePair samples{};
    color_output::ColorOutput& out = output;
    if (out.lab.holding()) {
        // The LAB stage plays variants of the colour it holds: the stages
        // before it stand still.
        colors = out.dyn_colors;
        samples = out.dyn_samples;
    } else {
        colors = order.apply(read);
        const dyn_output::DynOutput& dyn = out.dyn;
        const bool plain = dyn.mode == 0 || (dyn.fade < 1.0 && dyn.previous_mode == 0);
        if (plain) {
            samples = {ColorEncoding::output_sample(icosik, colors, 0, subhex),
                       ColorEncoding::output_sample(icosik, colors, 3, subhex)};
        }
        colors = ColorEncoding::fading_output_colors(icosik, colors, subhex);
        const ColorFrame anna =
            out.anna == 0.0 ? ColorFrame{colors, samples} : out.anna_readout(colors, samples);
        const std::uint8_t lab_mode = out.lab.mode;
        const double dyn_rate = (lab_mode >= 7 && lab_mode <= 10) ? sample_rate / 2.0
                                : lab_mode == 11                  ? sample_rate / 3.0
                                                                  : sample_rate;
        const bool dyn_idle = dyn.mode == 0 && dyn.fade >= 1.0;
        samples = dyn_idle ? anna.samples : out.dyn.process(anna.colors, anna.samples, dyn_rate);
        colors = dyn.mode != 0 ? dyn.colors : anna.colors;
        out.dyn_colors = colors;
        out.dyn_samples = samples;
    }

    if (!(out.lab.mode == 0 && out.lab.fade >= 1.0))
        samples = out.lab.process(colors, samples, sample_rate);
    if (out.lab.mode != 0) colors = out.lab.colors;

    if (clip.running()) {
        const ColorFrame f = clip.process(colors, samples, sample_rate);
        colors = f.colors;
        samples = f.samples;
    }
    if (moth.running()) {
        const ColorFrame f = moth.process(colors, samples, circuit_rate, sample_rate);
        colors = f.colors;
        samples = f.samples;
    }
    if (firmware.factory) {
        firmware.record_bypassed(colors, input);
    } else {
        colors = firmware.process_graph(colors, input);
    }
    if (!firmware.outputs_are_circuits()) samples = samples_of_colors(colors);
    return with_palette21(colors, samples);
}

ColorPair HeadStages::display_colors(const ColorPair& read) const noexcept {
    ColorPair c =
        output.colors(ColorEncoding::fading_output_colors(icosik, order.apply(read), subhex));
    if (clip.active) c = clip.colors;
    if (moth.output_valid) c = moth.colors;
    if (firmware.has_run && !firmware.outputs_are_circuits()) {
        c = join_colors(firmware.previous_out[0], firmware.previous_out[1]);
    }
    const double p = palette21_amount;
    if (p != 0.0) {
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t at = 3 * k;
            const Color snapped =
                bytes_color(unpack_code(palette21_output::nearest(color_bytes(c, at))));
            for (std::size_t i = 0; i < 3; ++i) {
                c[at + i] = p == 1.0 ? snapped[i] : p * snapped[i] + (1.0 - p) * c[at + i];
            }
        }
    }
    return c;
}

void HeadStages::reset() noexcept {
    output.reset();
    clip.reset();
    moth.reset();
    firmware.reset();
}

} // namespace quorl::head_stages
