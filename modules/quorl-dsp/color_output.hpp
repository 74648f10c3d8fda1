#pragma once
// The colour-domain output stages that follow the colour encoding: the anna
// readout ("8D Amount"), the DYN stage and the LAB stage. The owner runs
// them in that order each sample and ramps `anna` toward `anna_amount`.

#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/dyn_output.hpp"
#include "modules/quorl-dsp/lab_output.hpp"

#include <cstdint>

namespace quorl::color_output {

struct ColorOutput {
    lab_output::LabOutput lab{};
    dyn_output::DynOutput dyn{};
    double anna_amount = 0.0; // as set by the owner, 0..1
    double anna = 0.0;        // the amount in use, ramped by the owner
    ColorPair dyn_colors{};   // colours after the DYN stage on the last sample
    SamplePair dyn_samples{}; // samples after the DYN stage on the last sample

    // DYN mode min(mode, 7), crossfading from the previous mode; the LAB
    // stage reads the grid table whenever the given mode is not 0.
    void set_dyn_mode(std::uint8_t mode) noexcept;
    // LAB mode min(mode, 11), crossfading from the previous mode.
    void set_lab_mode(std::uint8_t mode) noexcept;
    // Stores a finite amount clamped to 0..1; anything else is ignored.
    void set_anna_amount(double amount) noexcept;
    // Moves `anna` toward `anna_amount` by at most `step`.
    void advance_anna(double step) noexcept;

    // The anna readout at the amount in use: where red, green and blue all
    // differ, the larger of red and blue takes their saturated sum and the
    // smaller what exceeds 255.
    ColorFrame anna_readout(const ColorPair& pair, const SamplePair& samples) const noexcept;
    // The colours for display: the anna readout of the pair, then the DYN
    // colours when DYN is on, then the LAB colours when LAB is on.
    ColorPair colors(const ColorPair& pair) const noexcept;
    // Forgets stage state; modes and anna amounts survive.
    void reset() noexcept;
};

} // namespace quorl::color_output
