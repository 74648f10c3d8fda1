#pragma once
// The LAB output stage: replaces both colours by LAB variants chosen by mode
// (modes 7 to 11 step through two or three variants of one held colour) and
// decodes them into samples, crossfading 20 ms from the previous mode.

#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/lab_color.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace quorl::lab_output {

inline constexpr std::uint8_t kMaxMode = 11;
inline constexpr std::size_t kSlotsPerColor = 8;

using Bytes6 = std::array<std::uint8_t, 6>;

// Number of hold phases of a mode: 2 for modes 7 to 10, 3 for mode 11, else 1.
std::uint8_t phase_count(std::uint8_t mode) noexcept;
// The variants (colour 1, colour 2) a mode plays in a phase.
std::array<std::uint8_t, 2> mode_variants(std::uint8_t mode, std::uint8_t phase) noexcept;

// One remembered colour: its L*a*b* and whichever variants were asked for.
struct CacheEntry {
    std::uint32_t key = 0;
    bool valid = false;
    bool has_lab = false;
    lab_color::Lab lab{};
    std::array<bool, 4> has_variant{};
    std::array<RgbBytes, 4> variants{};
};

struct LabOutput {
    std::array<CacheEntry, 2 * kSlotsPerColor> cache{}; // slots 0..7 colour 1, 8..15 colour 2
    double fade = 1.0;
    std::array<std::optional<std::uint32_t>, 2> grid_entries{};
    ColorPair colors{}; // the LAB colours of the last sample
    Bytes6 bytes{};     // R1 G1 B1 R2 G2 B2 captured on phase 0
    bool use_grid_table = false;
    std::uint8_t mode = 0;
    std::uint8_t previous_mode = 0;
    std::uint8_t phase = 0;
    std::uint8_t previous_phase = 0;

    // Mode min(m, 11); a new mode restarts the phase and the crossfade.
    void set_mode(std::uint8_t m) noexcept;
    SamplePair process(const ColorPair& pair, const SamplePair& samples,
                       double sample_rate) noexcept;
    // The variant bytes a mode plays in a phase, for the captured colours.
    Bytes6 selected(std::uint8_t m, std::uint8_t ph) noexcept;
    // While true the owner holds its circuit and the stages before LAB.
    bool holding() const noexcept { return phase != 0; }
    // Empties the caches; the fade completes; `use_grid_table` is kept.
    void reset() noexcept;

  private:
    RgbBytes variant_of(std::size_t k, std::uint8_t v) noexcept;
};

} // namespace quorl::lab_output
