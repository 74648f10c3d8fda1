/*
 * Swaps two colours for their LAB variants and crossfades the samples when the mode changes.
 * `process` captures the input bytes on phase 0, gets the variants of the current mode and, during
 * a fade, of the previous one through `selected`, and then moves both phases on. `variant_of`
 * takes a variant from the grid table when the colour has an entry there and otherwise from a
 * small cache that is filled on demand.
 */
#include "modules/quorl-dsp/lab_output.hpp"

#include "modules/quorl-dsp/lab_grid.hpp"
#include "modules/quorl-dsp/lab_grid_table.hpp"

#include <algorithm>

namespace quorl::lab_output {
namespace {

// Variants per mode and phase (colour 1, colour 2); phases past a mode's
// count are never used.
constexpr std::array<std::array<std::array<std::uint8_t, 2>, 3>, 12> kVariants = {{
    {{{0, 0}, {0, 0}, {0, 0}}}, // 0 off
    {{{0, 0}, {0, 0}, {0, 0}}}, // 1
    {{{1, 1}, {1, 1}, {1, 1}}}, // 2
    {{{2, 2}, {2, 2}, {2, 2}}}, // 3
    {{{3, 3}, {3, 3}, {3, 3}}}, // 4
    {{{1, 0}, {1, 0}, {1, 0}}}, // 5
    {{{0, 1}, {0, 1}, {0, 1}}}, // 6
    {{{2, 2}, {3, 3}, {3, 3}}}, // 7
    {{{1, 1}, {0, 0}, {0, 0}}}, // 8
    {{{1, 1}, {2, 2}, {2, 2}}}, // 9
    {{{1, 1}, {3, 3}, {3, 3}}}, // 10
    {{{2, 2}, {3, 3}, {1, 1}}}, // 11
}};

// The product wraps at 32 bits and its top three bits pick the slot, which matches
// `kSlotsPerColor`: code 1 lands in slot 4 and code 2 in slot 1.
std::size_t slot_of(std::uint32_t code) noexcept {
    return static_cast<std::size_t>((code * 2654435761u) >> 29); // eight buckets
}

SamplePair samples_of(const Bytes6& b) noexcept {
    return {bytes_sample({b[0], b[1], b[2]}), bytes_sample({b[3], b[4], b[5]})};
}

// Mode 11 runs 0, 1, 2, 0; a mode with one phase stays at 0, so `holding` is false for it.
std::uint8_t next_phase(std::uint8_t mode, std::uint8_t phase) noexcept {
    const std::uint8_t n = phase_count(mode);
    return static_cast<std::uint8_t>((phase + 1) % n);
}

} // namespace

std::uint8_t phase_count(std::uint8_t mode) noexcept {
    if (mode >= 7 && mode <= 10) return 2;
    if (mode == 11) return 3;
    return 1;
}

std::array<std::uint8_t, 2> mode_variants(std::uint8_t mode, std::uint8_t phase) noexcept {
    return kVariants[std::min(mode, kMaxMode)][std::min<std::uint8_t>(phase, 2)];
}

// The old mode and phase are saved before they are overwritten, so the outgoing mode goes on from
// its own phase. A change during a crossfade starts a new one from the mode that was coming in.
void LabOutput::set_mode(std::uint8_t m) noexcept {
    m = std::min(m, kMaxMode);
    if (m == mode) return;
    previous_mode = mode;
    previous_phase = phase;
    mode = m;
    phase = 0;
    fade = 0.0;
}

// Each colour has eight slots of its own. Two codes that share a slot replace each other, and the
// whole entry is cleared then so that no flag of the old colour survives.
RgbBytes LabOutput::variant_of(std::size_t k, std::uint8_t v) noexcept {
    if (grid_entries[k]) return lab_grid::table_variant(*grid_entries[k], v);
    const std::uint32_t code = pack_code(bytes[3 * k], bytes[3 * k + 1], bytes[3 * k + 2]);
    CacheEntry& e = cache[k * kSlotsPerColor + slot_of(code)];
    if (!e.valid || e.key != code) {
        e = CacheEntry{};
        e.key = code;
        e.valid = true;
    }
    if (!e.has_variant[v]) {
        // Variant 1 is computed from the code alone, so it doesn't need the L*a*b* value.
        if (v != 1 && !e.has_lab) {
            e.lab = lab_color::rgb_to_lab(code);
            e.has_lab = true;
        }
        e.variants[v] = lab_color::variant(code, e.lab, v);
        e.has_variant[v] = true;
    }
    return e.variants[v];
}

Bytes6 LabOutput::selected(std::uint8_t m, std::uint8_t ph) noexcept {
    if (m == 0) return bytes;
    const auto v = mode_variants(m, ph);
    const RgbBytes a = variant_of(0, v[0]);
    const RgbBytes b = variant_of(1, v[1]);
    return {a[0], a[1], a[2], b[0], b[1], b[2]};
}

SamplePair LabOutput::process(const ColorPair& pair, const SamplePair& samples,
                              double sample_rate) noexcept {
    if (mode == 0 && fade >= 1.0) return samples;

    // The later phases reuse these bytes and ignore `pair`, so the variants of one cycle belong to
    // one held colour.
    if (phase == 0) {
        for (std::size_t i = 0; i < 6; ++i) bytes[i] = channel_byte(pair[i]);
        for (std::size_t k = 0; k < 2; ++k) {
            grid_entries[k] =
                use_grid_table
                    ? lab_grid::index_of({bytes[3 * k], bytes[3 * k + 1], bytes[3 * k + 2]})
                    : std::nullopt;
        }
    }

    SamplePair fresh = samples;
    if (mode != 0) {
        const Bytes6 sel = selected(mode, phase);
        for (std::size_t i = 0; i < 6; ++i) colors[i] = sel[i] / 255.0;
        fresh = samples_of(sel);
    }
    SamplePair old = samples;
    // When the previous mode is 0, `old` stays the live input sample instead of a decoded byte.
    if (previous_mode != 0 && fade < 1.0) old = samples_of(selected(previous_mode, previous_phase));

    // Moved only after both selections have read their phases.
    phase = next_phase(mode, phase);
    previous_phase = next_phase(previous_mode, previous_phase);

    // The fade moves before mixing, so the first sample of a new mode already holds one step of
    // it. At 0.25 the output is a quarter `fresh` and three quarters `old`.
    fade = std::min(1.0, fade + ramp_step(sample_rate));
    if (fade >= 1.0) return fresh;
    return {fade * fresh[0] + (1.0 - fade) * old[0], fade * fresh[1] + (1.0 - fade) * old[1]};
}

// Phase 0 makes the next `process` that isn't bypassed capture its bytes anew, so clearing them
// here is harmless.
void LabOutput::reset() noexcept {
    cache = {};
    fade = 1.0;
    grid_entries = {};
    colors = {};
    bytes = {};
    previous_mode = mode;
    phase = 0;
    previous_phase = 0;
}

} // namespace quorl::lab_output
