/*
 * Turns normalized control values and raw pointer, scroll, key and text input into indices, new
 * values and labels. The functions keep no state and write nothing back, so a caller has to store
 * what they return. For a tile drop, drop_position gives the target, moved_positions reorders the
 * raw values, and realm_order reads realms from them through realm_of. The seed step and the hover
 * text look up their slot in the parameter table and handle a slot without a row.
 */
#include "src/ui/caldris/interaction.hpp"

#include <algorithm>
#include <cmath>

namespace quillory::ui::caldris_panel {

namespace params = ::caldris::params;

unsigned realm_of(double normalized) noexcept {
    if (std::isnan(normalized)) return 0;
    const double r = std::round(2.0 * normalized); // half away from zero
    // Negative values stop here, before the unsigned cast; the upper bound is tested before the
    // cast too.
    if (!(r > 0.0)) return 0;
    return r >= 2.0 ? 2u : static_cast<unsigned>(r);
}

std::array<unsigned, 3> realm_order(double first, double second, double third) noexcept {
    std::array<bool, 3> used{};
    std::array<unsigned, 3> order{};
    const std::array<double, 3> values{first, second, third};
    for (std::size_t p = 0; p < 3; ++p) {
        unsigned r = realm_of(values[p]);
        // Duplicates are resolved from left to right, so the result is always a permutation. Three
        // values of 0.5 all mean realm 1: the first keeps it, the second takes 0 and the third
        // takes 2.
        if (used[r]) {
            r = 0;
            for (unsigned k = 0; k < 3; ++k) {
                if (!used[k]) {
                    r = k;
                    break;
                }
            }
        }
        used[r] = true;
        order[p] = r;
    }
    return order;
}

std::array<double, 3> moved_positions(std::array<double, 3> positions, unsigned from,
                                      unsigned to) noexcept {
    if (from > 2 || to > 2 || from == to) return positions;
    // Saved first because the shift overwrites it. Moving 0 to 2 turns {a, b, c} into {b, c, a}.
    const double moving = positions[from];
    if (from < to) {
        for (unsigned i = from; i < to; ++i) positions[i] = positions[i + 1];
    } else {
        for (unsigned i = from; i > to; --i) positions[i] = positions[i - 1];
    }
    positions[to] = moving;
    return positions;
}

unsigned drop_position(float pointer_x) noexcept {
    // Places are 150 units wide from x = 554: 710 gives 156 / 150 and so place 1. Pointers outside
    // the row go to the nearest end.
    const float p = std::floor((pointer_x - 554.0f) / 150.0f);
    if (!(p > 0.0f)) return 0;
    return p >= 2.0f ? 2u : static_cast<unsigned>(p);
}

std::optional<std::pair<std::uint32_t, double>>
next_pattern_seed(double engine_value, double q_seed, double t_seed) noexcept {
    // An engine value that is not finite counts as 0 and therefore steps the Q seed.
    const double v = std::isfinite(engine_value) ? std::clamp(engine_value, 0.0, 1.0) : 0.0;
    const double r = std::round(2.0 * v);
    std::uint32_t seed_slot = 0;
    double seed_value = 0.0;
    if (r == 0.0) {
        seed_slot = slot::kQSeed;
        seed_value = q_seed;
    } else if (r == 2.0) {
        seed_slot = slot::kTSeed;
        seed_value = t_seed;
    } else {
        return std::nullopt;
    }
    const params::ParamDef* row = params::row_of(seed_slot);
    if (row == nullptr) return std::nullopt;
    // The seed is stepped as a whole number in plain units; the clamp keeps the cast to 32 bits
    // defined.
    const double plain = std::clamp(row->plain(seed_value), 0.0, 4294967295.0);
    const auto s = static_cast<std::uint32_t>(plain);
    // Unsigned arithmetic wraps modulo 2^32.
    const std::uint32_t next =
        seed_slot == slot::kQSeed ? s + 2654435769u : s * 1664525u + 1013904223u;
    return std::pair{seed_slot, row->normalized(static_cast<double>(next))};
}

double dragged_value(double value, float dy, bool fine) noexcept {
    const double span = fine ? 1000.0 : 200.0;
    // Dragging up means a negative dy and raises the value: from 0.5, -20 points give 0.6, or 0.52
    // with fine.
    return std::clamp(value - static_cast<double>(dy) / span, 0.0, 1.0);
}

double scroll_step(float points, bool fine) noexcept {
    return static_cast<double>(points) / 40.0 * (fine ? 0.001 : 0.01);
}

double key_step(bool up, bool right, bool down, bool left) noexcept {
    if (up || right) return 0.01;
    if (down || left) return -0.01;
    return 0.0;
}

double stepped_value(double current, double step) noexcept {
    return std::clamp(current + step, 0.0, 1.0);
}

unsigned colour_mode_of(double normalized) noexcept {
    if (std::isnan(normalized)) return 0;
    // Halves round away from zero, so 0.5 becomes 1.5 and shows mode 2.
    const double m = std::round(3.0 * normalized);
    if (!(m > 0.0)) return 0;
    return m >= 3.0 ? 3u : static_cast<unsigned>(m);
}

EntryResult read_entry(std::uint32_t slot, std::string_view text) {
    if (const std::optional<double> v = caldris::parse_value(slot, text)) {
        // A number beyond the slot's range is accepted and held at the nearest end; only text that
        // doesn't parse gives the message.
        return {std::clamp(*v, 0.0, 1.0), {}};
    }
    return {std::nullopt, kEntryMessage};
}

namespace {

bool compared(const params::ParamDef& row) noexcept {
    return row.kind != params::ParamKind::Command && row.slot != slot::kLegacyEngine &&
           row.slot != slot::kPreviousEngine && row.slot != slot::kEngine;
}

} // namespace

bool same_preset(const Values& a, const Values& b) noexcept {
    for (const params::ParamDef& row : params::kParamTable) {
        if (!compared(row)) continue;
        const double d = std::fabs(a[row.slot] - b[row.slot]);
        if (!(d <= 1e-6)) return false;
    }
    return true;
}

std::string preset_label_for(const Values& current) {
    // Default is tested first and wins if the values match both sets.
    if (same_preset(current, params::default_values())) return "Default";
    if (same_preset(current, params::original_values())) return "Original";
    return "Session";
}

std::string knob_hover_text(std::uint32_t slot) {
    const params::ParamDef* row = params::row_of(slot);
    std::string text = row != nullptr ? std::string(row->name) : std::string("?");
    // Many X11 window managers take Alt+click for themselves: Ctrl+click
    // resets as well.
    text += " \u2022 Drag vertically \u2022 Shift for fine control \u2022 Double-click to type "
            "\u2022 Option/Alt-click or Ctrl-click to reset";
    return text;
}

} // namespace quillory::ui::caldris_panel
