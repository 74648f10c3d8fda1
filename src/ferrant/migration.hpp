#pragma once
// Bringing older Ferrant slot states up to date before they are applied:
// parameters added since are inserted with their defaults, retired ones
// dropped, and every entry already present is left as it is, whatever its
// kind or value.

#include "framework/params/plugin_state.hpp"

#include <string_view>

namespace ferrant {

// Inserts each oscillator's transform parameters ("engine_engine_blend_<n>",
// the 8D, 21 Colors and Subhex amounts at 1.0, "engine_transform_knobs_<n>"
// off) that the record lacks under `prefix`: "" for one slot's own state,
// "z1_" or "z2_" for the rack's.
void restore_zephyl_transform_defaults(quillory::framework::PluginState& state,
                                       std::string_view prefix);

// The fifteen retired slot ids: "engine_" + one of "palette_enabled",
// "palette_r", "palette_g", "palette_b", "vision_mode" + "_" + one digit 1..3.
bool is_retired_zephyl_param(std::string_view id) noexcept;

struct FerrantZephyl {
    // Migrates one slot's state (ids and keys without slot prefix): the
    // transform defaults, retired ids removed, later parameters and the
    // "zephyl_preset_name" field (the empty name) added where missing.
    static void filter_state(quillory::framework::PluginState& state);
};

} // namespace ferrant
