#pragma once
// The 40 parameter keys of an engine preset in the order the reader knows
// them and the toolbar applies them, with each key's kind and, for the
// fifteen keys that older presets lack, the value the reader fills in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrant::presets {

enum class KeyKind : std::uint8_t { Number, Integer, Boolean, VariantIndex };

struct EngineKey {
    std::string_view key;
    KeyKind kind;
    bool filled = false;       // a missing key is filled in with `fill`
    double fill = 0.0;         // integers and booleans as 0/1
    std::uint8_t variants = 0; // VariantIndex: the number of variants
};

namespace keys {
constexpr EngineKey number(std::string_view k) {
    return {k, KeyKind::Number};
}
constexpr EngineKey integer(std::string_view k) {
    return {k, KeyKind::Integer};
}
constexpr EngineKey boolean(std::string_view k) {
    return {k, KeyKind::Boolean};
}
constexpr EngineKey variant(std::string_view k, std::uint8_t n) {
    return {k, KeyKind::VariantIndex, false, 0.0, n};
}
constexpr EngineKey filled(EngineKey k, double v) {
    k.filled = true;
    k.fill = v;
    return k;
}
} // namespace keys

// clang-format off
inline constexpr std::array<EngineKey, 40> kEngineKeys = {{
    keys::number("rate"),
    keys::number("feedback"),
    keys::number("wet"),
    keys::number("gain"),
    keys::number("cnot"),
    keys::variant("source", 4),
    keys::boolean("bypass"),
    keys::boolean("cnot_toggle_ui"),
    keys::variant("engine_mode", 2),
    keys::boolean("icosik"),
    keys::boolean("subhex"),
    keys::integer("dyn_mode"),
    keys::integer("lab_mode"),
    keys::filled(keys::boolean("lab_clip_enabled"), 0.0),
    keys::filled(keys::number("lab_clip_l"), 20.0),
    keys::filled(keys::number("lab_clip_a"), 45.0),
    keys::filled(keys::number("lab_clip_b"), 0.0),
    keys::filled(keys::integer("color_order"), 0.0),
    keys::filled(keys::boolean("palette21"), 0.0),
    keys::filled(keys::boolean("anna"), 0.0),
    keys::filled(keys::integer("moth_mode"), 0.0),
    keys::boolean("midi_trigger"),
    keys::filled(keys::boolean("octave_down"), 0.0),
    keys::integer("voice_limit"),
    keys::filled(keys::number("glissando_ms"), 0.0),
    keys::boolean("mpe"),
    keys::number("bend_range"),
    keys::number("mpe_bend_range"),
    keys::number("su3_rate"),
    keys::number("su3_feedback"),
    keys::number("su3_mix"),
    keys::number("su3_twist"),
    keys::number("su3_drive"),
    keys::number("su3_wet"),
    keys::number("su3_level"),
    keys::filled(keys::number("engine_blend"), 1.0),
    keys::filled(keys::number("anna_amount"), 1.0),
    keys::filled(keys::number("palette21_amount"), 1.0),
    keys::filled(keys::number("subhex_amount"), 1.0),
    keys::filled(keys::boolean("transform_knobs"), 0.0),
}};
// clang-format on

// Keys of engine parameters that no longer exist: read and dropped.
inline constexpr std::array<std::string_view, 5> kRetiredEngineKeys = {
    "palette_enabled", "palette_r", "palette_g", "palette_b", "vision_mode"};

} // namespace ferrant::presets
