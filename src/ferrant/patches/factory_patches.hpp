/*
 * Holds the built-in sounds as constant tables that Library::with_directory turns into patches at
 * start-up. A table is a list of typed settings, and factory_state in library.cpp writes them as
 * the same JSON shape a saved patch uses, so StateSchema::decode checks ids, kinds and ranges as
 * it would for a file. The compiler does not check them: an unknown id or a value out of range
 * drops that patch from the factory source and leaves a text in factory_errors. A parameter that a
 * table does not name keeps its schema default, so changing a default also changes these sounds.
 */
#pragma once
// The nine factory patches compiled into the plug-in: each is the schema's
// defaults with these settings laid over them (ids without slot prefix).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ferrant::factory {

// The kind picks the JSON key the value is written under, and decode refuses a key that does not
// match the parameter's own kind. The schema treats choice parameters as integers, so they take
// I32.
enum class SettingKind : std::uint8_t { F32, I32, Bool };

struct Setting {
    std::string_view id;
    SettingKind kind;
    // Read for F32 settings and left at 0 for the other two kinds.
    float f = 0.0f;
    // Holds the number of an I32 setting and, as zero or non-zero, the state of a Bool one.
    std::int32_t i = 0;
};

constexpr Setting f32(std::string_view id, float v) {
    return {id, SettingKind::F32, v, 0};
}
constexpr Setting i32(std::string_view id, std::int32_t v) {
    return {id, SettingKind::I32, 0.0f, v};
}
// Stores 1 in `i`, which factory_state turns into true. Switching a parameter off needs a Setting
// written out with `i` at 0.
constexpr Setting on(std::string_view id) {
    return {id, SettingKind::Bool, 0.0f, 1};
}

struct FactoryPatch {
    std::string_view name;
    std::string_view category;
    std::string_view description;
    // Views one of the constant arrays below, which last as long as the program; a span over a
    // temporary would dangle.
    std::span<const Setting> settings;
};

// Choice values: trigger 0 Free, 1 MIDI, 2 Lock; route 1 Filter A; engine
// mode 1 SU(3); LFO shape 1 Triangle; sources 1 Envelope 1, 5 LFO 1, 9 Input
// amplitude, 10 Input pitch; targets by their destination number.
// clang-format off
inline constexpr Setting kInit[] = {
    i32("osc_trigger_1", 1), i32("engine_voice_limit_1", 8), f32("engine_gain_1", 0.12f),
    f32("engine_wet_1", 1.0f),
};
// Envelope 1 feeds two modulation slots, target 25 for the filter and target 2 for the feedback,
// so changing the envelope times moves both together.
inline constexpr Setting kCopperCoil[] = {
    i32("osc_trigger_1", 1), i32("engine_voice_limit_1", 1), f32("engine_gain_1", 0.23f),
    f32("engine_wet_1", 1.0f), f32("engine_feedback_1", 0.51f), i32("osc_route_1", 1),
    on("filter_enabled_1"), f32("filter_cutoff_1", 370.0f), f32("filter_resonance_1", 0.31f),
    f32("env_attack_1", 0.003f), f32("env_decay_1", 0.13f), f32("env_sustain_1", 0.1f),
    i32("mod_source_1", 1), i32("mod_target_1", 25), f32("mod_amount_1", 0.34f),
    i32("mod_source_2", 1), i32("mod_target_2", 2), f32("mod_amount_2", 0.35f),
};
// Engine mode 1 is why the level, feedback and mix come from the engine_su3 ids here and not from
// engine_gain_1 and engine_wet_1.
inline constexpr Setting kCarbonPulse[] = {
    i32("osc_trigger_1", 1), i32("engine_voice_limit_1", 1), i32("engine_engine_mode_1", 1),
    f32("engine_su3_level_1", 0.24f), f32("engine_su3_feedback_1", 0.64f),
    f32("engine_su3_twist_1", -0.15f), f32("engine_su3_mix_1", 0.78f), i32("osc_route_1", 1),
    on("filter_enabled_1"), f32("filter_cutoff_1", 1950.0f), f32("filter_resonance_1", 0.44f),
    f32("env_attack_1", 0.005f), f32("env_decay_1", 0.22f), f32("env_sustain_1", 0.19f),
    i32("mod_source_1", 1), i32("mod_target_1", 4), f32("mod_amount_1", 0.3f),
};
// The attack of 0.085 is about 28 times Copper Coil's 0.003, which lets the FM grow into the note
// instead of striking at its start.
inline constexpr Setting kPrismWire[] = {
    i32("osc_trigger_1", 1), i32("osc_trigger_2", 1), on("osc_enabled_2"),
    f32("osc_level_2", 0.16f), i32("engine_voice_limit_1", 1), i32("engine_voice_limit_2", 1),
    f32("engine_gain_1", 0.2f), f32("engine_wet_1", 1.0f), on("engine_icosik_1"),
    i32("engine_engine_mode_2", 1), f32("engine_su3_level_2", 0.21f),
    f32("engine_su3_twist_2", 0.49f), f32("fm_depth_3", 180.0f), f32("env_attack_1", 0.085f),
    f32("env_decay_1", 0.26f), f32("env_sustain_1", 0.3f), i32("mod_source_1", 1),
    i32("mod_target_1", 35), f32("mod_amount_1", 0.29f),
};
// With trigger 2 the circuit keeps engine_rate_1, here 174, whatever note is played. Sustain 0
// lets the envelope's bend die away, so a held note settles on that rate.
inline constexpr Setting kLockedBeacon[] = {
    i32("osc_trigger_1", 2), i32("engine_voice_limit_1", 1), f32("engine_rate_1", 174.0f),
    f32("engine_gain_1", 0.22f), f32("engine_wet_1", 1.0f), f32("engine_feedback_1", 0.58f),
    f32("env_attack_1", 0.003f), f32("env_decay_1", 0.18f), f32("env_sustain_1", 0.0f),
    i32("mod_source_1", 1), i32("mod_target_1", 1), f32("mod_amount_1", 0.17f),
};
inline constexpr Setting kGlassKeys[] = {
    i32("osc_trigger_1", 1), i32("engine_voice_limit_1", 8), i32("engine_engine_mode_1", 1),
    f32("engine_su3_level_1", 0.23f), f32("engine_su3_feedback_1", 0.32f),
    f32("engine_su3_mix_1", 0.43f), f32("engine_su3_twist_1", 0.37f),
    f32("env_attack_1", 0.003f), f32("env_decay_1", 0.24f), f32("env_sustain_1", 0.1f),
    i32("mod_source_1", 1), i32("mod_target_1", 3), f32("mod_amount_1", 0.53f),
};
// LFO 1 drives targets 8 and 16 by 0.56 and -0.56, so the two pans move in opposite directions;
// change both amounts together to keep them mirrored. Both oscillators take route 1, so the one
// filter envelope shapes both layers.
inline constexpr Setting kSlowAurora[] = {
    i32("osc_trigger_1", 1), i32("osc_trigger_2", 1), on("osc_enabled_2"),
    i32("engine_voice_limit_1", 6), i32("engine_voice_limit_2", 6), f32("engine_gain_1", 0.13f),
    f32("engine_wet_1", 1.0f), on("engine_icosik_1"), i32("engine_engine_mode_2", 1),
    f32("engine_su3_level_2", 0.14f), f32("engine_su3_mix_2", 0.47f), f32("osc_pan_1", -0.38f),
    f32("osc_pan_2", 0.38f), i32("osc_route_1", 1), i32("osc_route_2", 1),
    on("filter_enabled_1"), f32("filter_cutoff_1", 270.0f), f32("filter_resonance_1", 0.2f),
    f32("env_attack_1", 1.35f), f32("env_decay_1", 1.8f), f32("env_sustain_1", 0.65f),
    f32("env_release_1", 1.2f), i32("mod_source_1", 1), i32("mod_target_1", 25),
    f32("mod_amount_1", 0.45f), f32("lfo_hz_1", 0.28f), i32("mod_source_2", 5),
    i32("mod_target_2", 8), f32("mod_amount_2", 0.56f), i32("mod_source_3", 5),
    i32("mod_target_3", 16), f32("mod_amount_3", -0.56f),
};
// Trigger 0 on both oscillators lets them sound without a note, and preset_voices skips such
// oscillators when it works out the voice count.
inline constexpr Setting kSolarInterference[] = {
    i32("osc_trigger_1", 0), i32("osc_trigger_2", 0), on("osc_enabled_2"),
    f32("engine_rate_1", 62.0f), f32("engine_gain_1", 0.19f), f32("engine_wet_1", 1.0f),
    f32("osc_level_1", 0.43f), i32("engine_engine_mode_2", 1), f32("engine_su3_rate_2", 96.0f),
    f32("engine_su3_level_2", 0.18f), f32("osc_ring_amount_2", 0.5f), i32("lfo_shape_1", 1),
    f32("lfo_hz_1", 0.36f), i32("mod_source_1", 5), i32("mod_target_1", 31),
    f32("mod_amount_1", 0.43f),
};
// No envelope is set up here: sources 9 and 10 follow the incoming audio, so the base feedback of
// 0.48 and cutoff of 340 are the points the modulation starts from.
inline constexpr Setting kInputPrism[] = {
    i32("osc_trigger_1", 0), f32("engine_rate_1", 315.0f), f32("engine_gain_1", 0.24f),
    f32("engine_wet_1", 0.62f), f32("engine_feedback_1", 0.48f), on("engine_icosik_1"),
    i32("osc_route_1", 1), on("filter_enabled_1"), f32("filter_cutoff_1", 340.0f),
    f32("filter_resonance_1", 0.25f), i32("mod_source_1", 9), i32("mod_target_1", 2),
    f32("mod_amount_1", 0.6f), i32("mod_source_2", 10), i32("mod_target_2", 25),
    f32("mod_amount_2", 0.7f),
};

// The order here is not the display order, since sort_presets puts the list in order of category
// and then name: Init stands first here but comes last on display, as Utility sorts after Pad.
inline constexpr std::array<FactoryPatch, 9> kFactoryPatches = {{
    {"Init", "Utility", "One Original circuit with no modulation, ready for MIDI notes.", kInit},
    {"Copper Coil", "Bass",
     "Mono Original bass. Envelope 1 opens the low-pass filter and raises feedback on the attack.",
     kCopperCoil},
    {"Carbon Pulse", "Bass",
     "Mono SU(3) with a short pulse of phase twist and resonant filtering.", kCarbonPulse},
    {"Prism Wire", "Lead",
     "Mono Original lead with SU(3) cross-modulation. The envelope pushes FM forward over the "
     "note.",
     kPrismWire},
    {"Locked Beacon", "Lead",
     "MIDI gates a fixed 174 Hz circuit. Envelope 1 bends the circuit rate as the note settles.",
     kLockedBeacon},
    {"Glass Keys", "Keys",
     "Eight-voice SU(3) keys. A short envelope changes the mixing control on each stroke.",
     kGlassKeys},
    {"Slow Aurora", "Pad",
     "Six-voice Original and SU(3) layers. A slow filter envelope and opposing pan modulation "
     "move held chords.",
     kSlowAurora},
    {"Solar Interference", "Drone",
     "Two free-running circuits. A slow triangle LFO varies how much of A multiplies B. Sounds "
     "as soon as it loads.",
     kSolarInterference},
    {"Input Prism", "FX",
     "Audio input drives the color circuit. Input amplitude boosts feedback and tracked pitch "
     "moves the filter.",
     kInputPrism},
}};
// clang-format on

} // namespace ferrant::factory
