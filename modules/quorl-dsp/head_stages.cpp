/*
 * Turns the two colours a head reads into its two output samples, one call of `process` per
 * sample. While the remembered `only_encodes` flag holds, the short `encode` path does the work;
 * otherwise `process_stages` takes colours and samples together from stage to stage, each stage
 * handing on what the next one reads. Setters, ramp steps and resets change a stage first and call
 * `recheck` last, because the short path trusts the remembered flags without looking at the
 * stages. The short path also leaves the DYN samples and the firmware record pending, so code that
 * reads or replaces them calls `form_record` first.
 */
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

// Moves by at most `step` and lands exactly on the target: 0.98 toward 1.0 by 0.05 gives 1.0, not
// 1.03. The exact landing matters because `checks_ramps_settled` and `checks_only_encodes` compare
// with ==.
double toward(double value, double target, double step) noexcept {
    if (value < target) return std::min(target, value + step);
    if (value > target) return std::max(target, value - step);
    return value;
}

// Offsets 0 and 3 are where colour 1 and colour 2 start in the pair.
SamplePair samples_of_colors(const ColorPair& colors) noexcept {
    return {code_sample(color_code(colors, 0)), code_sample(color_code(colors, 3))};
}

} // namespace

// At 48000 Hz the coefficient is exp(-0.002356), about 0.99765.
DcBlocker::DcBlocker(double sample_rate) noexcept
    : coefficient(std::exp(-2.0 * std::numbers::pi * 18.0 / sample_rate)) {}

// Only the history is cleared; the coefficient stays, so the blocker keeps its sample rate.
void DcBlocker::clear() noexcept {
    in = {};
    out = {};
}

void HeadStages::set_color_order(std::uint8_t order_index) noexcept {
    order_.set_order(order_index);
    recheck();
}

void HeadStages::set_dyn_mode(std::uint8_t mode) noexcept {
    output_.set_dyn_mode(mode);
    recheck();
}

void HeadStages::set_lab_mode(std::uint8_t mode) noexcept {
    output_.set_lab_mode(mode);
    recheck();
}

void HeadStages::set_lab_clip(const lab_clip::Settings& settings) noexcept {
    clip_.configure(settings);
    recheck();
}

void HeadStages::reset_lab_clip(const lab_clip::Settings& settings) noexcept {
    clip_.reset_with_config(settings);
    recheck();
}

void HeadStages::set_firmware(const firmware::FirmwareConfig& config) noexcept {
    // A pending record belongs to the sample already played, so it is written before the new
    // config is in place.
    form_record();
    firmware_.set_config(config);
    recheck();
}

void HeadStages::set_moth_mode(std::uint8_t mode) noexcept {
    moth_.set_mode(mode);
    recheck();
}

void HeadStages::set_subhex_amount(float amount) noexcept {
    if (std::isfinite(amount)) subhex_target_ = num::clamp(static_cast<double>(amount), 0.0, 1.0);
    // A moved target clears `ramps_settled_` here; otherwise `advance_ramps` would keep returning
    // early and the ramp would never start.
    recheck();
}

void HeadStages::set_palette21_amount(float amount) noexcept {
    if (std::isfinite(amount))
        palette21_amount_ = num::clamp(static_cast<double>(amount), 0.0, 1.0);
    recheck();
}

void HeadStages::set_anna_amount(double amount) noexcept {
    output_.set_anna_amount(amount);
    recheck();
}

void HeadStages::jump_anna_amount(double amount) noexcept {
    output_.set_anna_amount(amount);
    // Copies the amount as the output stage stored it, so the two compare equal and the ramp
    // counts as settled.
    output_.anna = output_.anna_amount;
    recheck();
}

void HeadStages::set_icosik(bool on) noexcept {
    icosik_ = on;
    recheck();
}

void HeadStages::complete_color_order_fade() noexcept {
    order_.fade = 1.0;
    recheck();
}

void HeadStages::reset_moth() noexcept {
    moth_.reset();
    recheck();
}

void HeadStages::advance_moving_ramps(double step) noexcept {
    subhex_ = toward(subhex_, subhex_target_, step);
    output_.advance_anna(step);
    order_.advance(step);
    // Once the last ramp lands, this lets `advance_ramps` skip the work, and the short path can
    // return if subhex and anna ended at 0.
    recheck();
}

SamplePair HeadStages::encode(const ColorPair& read, const firmware::InputPair& input) noexcept {
    return encode({read[0], read[1], read[2]}, {read[3], read[4], read[5]}, input);
}

SamplePair HeadStages::with_palette21(const ColorPair& colors, SamplePair samples) const noexcept {
    if (palette21_amount_ == 0.0) return samples;
    return with_palette21(
        std::array<std::uint32_t, 2>{color_code(colors, 0), color_code(colors, 3)}, samples);
}

SamplePair HeadStages::process(const ColorPair& read, const firmware::InputPair& input,
                               double circuit_rate, double sample_rate) noexcept {
    if (only_encodes()) return encode(read, input);
    // The stages' fades, holds and captures move on: check again after.
    const SamplePair out = process_stages(read, input, circuit_rate, sample_rate);
    recheck();
    return out;
}

SamplePair HeadStages::process_stages(const ColorPair& read, const firmware::InputPair& input,
                                      double circuit_rate, double sample_rate) noexcept {
    // The stages below read and write the DYN colours and the firmware's
    // record as they were.
    form_record();
    ColorPair colors{};
    SamplePair samples{};
    color_output::ColorOutput& out = output_;
    if (out.lab.holding()) {
        // The LAB stage plays variants of the colour it holds: the stages
        // before it stand still.
        colors = out.dyn_colors;
        samples = out.dyn_samples;
    } else {
        colors = order_.apply(read);
        // The plain samples are needed when DYN is off or still fading from off; otherwise they
        // enter the next steps as zeros.
        const dyn_output::DynOutput& dyn = out.dyn;
        const bool plain = dyn.mode == 0 || (dyn.fade < 1.0 && dyn.previous_mode == 0);
        if (plain) {
            samples = {ColorEncoding::output_sample(icosik_, colors, 0, subhex_),
                       ColorEncoding::output_sample(icosik_, colors, 3, subhex_)};
        }
        // Has to follow the samples above, which are taken from the colours before this encoding.
        colors = ColorEncoding::fading_output_colors(icosik_, colors, subhex_);
        const ColorFrame anna =
            out.anna == 0.0 ? ColorFrame{colors, samples} : out.anna_readout(colors, samples);
        const std::uint8_t lab_mode = out.lab.mode;
        // DYN does not run on samples where LAB holds, and in these LAB modes it is given a lower
        // rate: 48000 Hz becomes 24000 for modes 7 to 10 and 16000 for mode 11.
        const double dyn_rate = (lab_mode >= 7 && lab_mode <= 10) ? sample_rate / 2.0
                                : lab_mode == 11                  ? sample_rate / 3.0
                                                                  : sample_rate;
        const bool dyn_idle = dyn.mode == 0 && dyn.fade >= 1.0;
        // Mode 0 with an unfinished fade still runs DYN so that the fade can end, though the
        // colours already come from anna.
        samples = dyn_idle ? anna.samples : out.dyn.process(anna.colors, anna.samples, dyn_rate);
        colors = dyn.mode != 0 ? dyn.colors : anna.colors;
        // Kept for the samples on which LAB holds, which start from this pair again.
        out.dyn_colors = colors;
        out.dyn_samples = samples;
    }

    if (!(out.lab.mode == 0 && out.lab.fade >= 1.0))
        samples = out.lab.process(colors, samples, sample_rate);
    if (out.lab.mode != 0) colors = out.lab.colors;

    if (clip_.running()) {
        const ColorFrame f = clip_.process(colors, samples, sample_rate);
        colors = f.colors;
        samples = f.samples;
    }
    if (moth_.running()) {
        const ColorFrame f = moth_.process(colors, samples, circuit_rate, sample_rate);
        colors = f.colors;
        samples = f.samples;
    }
    if (firmware_.factory) {
        firmware_.record_bypassed(colors, input);
    } else {
        colors = firmware_.process_graph(colors, input);
    }
    // Unless the outputs are the circuits, the samples made so far are dropped and read afresh
    // from the colours the firmware left.
    if (!firmware_.outputs_are_circuits()) samples = samples_of_colors(colors);
    return with_palette21(colors, samples);
}

ColorPair HeadStages::display_colors(const ColorPair& read) const noexcept {
    form_record();
    // The encoding is worked out anew from `read`, then each later stage that is in use replaces
    // the result with the colours it last kept, so nothing advances.
    ColorPair c =
        output_.colors(ColorEncoding::fading_output_colors(icosik_, order_.apply(read), subhex_));
    if (clip_.active) c = clip_.colors;
    if (moth_.output_valid) c = moth_.colors;
    if (firmware_.has_run && !firmware_.outputs_are_circuits()) {
        c = join_colors(firmware_.previous_out[0], firmware_.previous_out[1]);
    }
    const double p = palette21_amount_;
    if (p != 0.0) {
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t at = 3 * k;
            const Color snapped =
                bytes_color(unpack_code(palette21_output::nearest(color_bytes(c, at))));
            for (std::size_t i = 0; i < 3; ++i) {
                // With p = 0.25, a channel of 0.8 and a snap of 0.4 give 0.1 + 0.6 = 0.7; at p = 1
                // the snap is taken without arithmetic, hence exactly.
                c[at + i] = p == 1.0 ? snapped[i] : p * snapped[i] + (1.0 - p) * c[at + i];
            }
        }
    }
    return c;
}

void HeadStages::reset() noexcept {
    output_.reset();
    clip_.reset();
    moth_.reset();
    firmware_.reset();
    // Dropped, not formed: a later read would otherwise write the old sample's record into the
    // stages just reset.
    record_pending_ = false;
    recheck();
}

} // namespace quorl::head_stages
