#pragma once
// Moth ("MOTH: " "OFF", "JI", "ET"): steps through four colour variants per
// circuit period -- the captured colours, red raised to 255, red cleared
// with green and blue inverted, then a fourth step that repeats the second
// (JI) or the first (ET).

#include "modules/quorl-dsp/color_encoding.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quorl::moth_output {

inline constexpr std::array<std::string_view, 3> kModeNames = {"OFF", "JI", "ET"};

struct Step {
    ColorPair colors{};
    SamplePair samples{};
};

struct MothOutput {
    bool captured = false; // the steps hold the colours of the current period
    std::array<Step, 3> steps{};
    bool output_valid = false; // the stage produced output on the last sample
    ColorPair colors{};        // output colours of the last sample, for display
    double phase = 0.0;        // position inside the circuit period
    double fade = 0.0;         // toward 1 while on, toward 0 while off
    double tuning = 0.0;       // toward 1 for ET, toward 0 for JI
    std::uint8_t mode = 0;     // 0 off, 1 JI, 2 ET

    // Modes 1 and 2 are taken, anything else is off. While the stage is
    // idle the tuning blend jumps to a new mode; the mode it has changes
    // nothing.
    void set_mode(std::uint8_t m) noexcept;
    // Forgets the captured colours and phase; fade and tuning jump to their
    // targets.
    void reset() noexcept;
    ColorFrame process(const ColorPair& pair, const SamplePair& samples, double circuit_rate,
                       double sample_rate) noexcept;
    bool running() const noexcept { return mode != 0 || fade != 0.0; }
};

} // namespace quorl::moth_output
