#pragma once
// `ZephylControls`: the host-parameter tree of one Ferrant slot (three
// oscillator lanes with their engine groups, envelopes, LFOs, filters,
// modulation rows, cross-FM pairs and the slot-wide controls) and the name
// of the loaded patch. The rack holds one per slot behind "z1_" / "z2_".

#include "framework/params/params.hpp"
#include "src/ferrant/controls.hpp"
#include "src/ferrant/rack_targets.hpp"
#include "src/ferrant/slot_tables.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

namespace ferrant {

// Profile numbers: the effect class and the instrument class.
inline constexpr std::uint8_t kEffectProfile = 0;
inline constexpr std::uint8_t kInstrumentProfile = 1;

// The persisted field of the loaded patch's name (a JSON string literal).
inline constexpr std::string_view kPresetNameField = "zephyl_preset_name";

// Output level that the level-override flag gives oscillator A's engine,
// and the instrument profile gives every engine.
inline constexpr float kDefaultEngineLevel = 0.08f;

class OscillatorControls final : public fw::Params {
  public:
    // Lane `index` (0 A, 1 B, 2 C) for a profile. With the level-override
    // flag the engine's "Output level" defaults to `level`.
    OscillatorControls(std::size_t index, std::uint8_t profile, bool level_override, float level);

    std::shared_ptr<Controls> engine;
    fw::BoolParam osc_enabled;
    fw::IntParam osc_trigger;
    fw::FloatParam osc_level = float_param(oscillator_row("osc_level"));
    fw::FloatParam osc_pan = float_param(oscillator_row("osc_pan"));
    fw::IntParam osc_route = int_param(oscillator_row("osc_route"));
    fw::BoolParam osc_ring_bypass = bool_param(oscillator_row("osc_ring_bypass"));
    fw::FloatParam osc_ring_amount = float_param(oscillator_row("osc_ring_amount"));
    fw::IntParam osc_ring_source;

    // The engine's 62 entries as "engine_<id>", then the eight lane entries.
    fw::ParamList param_map() override;
    // The engine's fields under "engine_<key>" (it declares none).
    fw::FieldMap serialize_fields() const override;
    void deserialize_fields(const fw::FieldMap& fields) override;
};

class EnvelopeControls final : public fw::Params {
  public:
    EnvelopeControls() = default;
    fw::FloatParam env_attack = float_param(envelope_row("env_attack"));
    fw::FloatParam env_decay = float_param(envelope_row("env_decay"));
    fw::FloatParam env_sustain = float_param(envelope_row("env_sustain"));
    fw::FloatParam env_release = float_param(envelope_row("env_release"));
    fw::ParamList param_map() override;
};

class LfoControls final : public fw::Params {
  public:
    LfoControls() = default;
    fw::FloatParam lfo_hz = float_param(lfo_row("lfo_hz"));
    fw::IntParam lfo_shape = int_param(lfo_row("lfo_shape"));
    fw::BoolParam lfo_retrigger = bool_param(lfo_row("lfo_retrigger"));
    fw::BoolParam lfo_sync = bool_param(lfo_row("lfo_sync"));
    fw::FloatParam lfo_beats = float_param(lfo_row("lfo_beats"));
    fw::ParamList param_map() override;
};

class FilterControls final : public fw::Params {
  public:
    FilterControls() = default;
    fw::BoolParam filter_enabled = bool_param(filter_row("filter_enabled"));
    fw::IntParam filter_kind = int_param(filter_row("filter_kind"));
    fw::BoolParam filter_comb = bool_param(filter_row("filter_comb"));
    fw::FloatParam filter_cutoff = float_param(filter_row("filter_cutoff"));
    fw::FloatParam filter_resonance = float_param(filter_row("filter_resonance"));
    fw::ParamList param_map() override;
};

class FmControls final : public fw::Params {
  public:
    FmControls() = default;
    fw::FloatParam fm_depth = float_param(fm_row("fm_depth"));
    fw::ParamList param_map() override;
};

// "Extended source": "Off" at 0, else source entry clamp(v, 1, 24) + 10.
std::string extended_source_text(int32_t v);
// "Extended destination": "Off" at 0 or below, else entry min(v, 33) + 38.
std::string extended_destination_text(int32_t v);

class ModRoute final : public fw::Params {
  public:
    ModRoute();
    fw::IntParam mod_source = int_param(mod_route_row("mod_source"));
    fw::IntParam mod_source_extended;
    fw::IntParam mod_target = int_param(mod_route_row("mod_target"));
    fw::IntParam mod_target_extended;
    fw::FloatParam mod_amount = float_param(mod_route_row("mod_amount"));
    fw::ParamList param_map() override;
};

class ZephylControls final : public fw::Params {
  public:
    // The one way to build a slot tree. The rack passes its class's
    // profile, the slot-bypass flag off and the level-override flag on
    // exactly for profile 0; the patch library passes (0, on, off).
    static std::shared_ptr<ZephylControls> for_profile(std::uint8_t profile, bool slot_bypass,
                                                       bool level_override);

    // The 74 targets rack connections may address; the same for every tree.
    static std::span<const RackTarget> rack_targets() noexcept { return kRackTargets; }

    std::array<OscillatorControls, kOscillatorCount> oscillators;
    std::array<EnvelopeControls, kEnvelopeCount> envelopes{};
    std::array<LfoControls, kLfoCount> lfos{};
    std::array<FilterControls, kFilterCount> filters{};
    std::array<ModRoute, kModRouteCount> modulation{};
    // A to B, A to C, B to A, B to C, C to A, C to B.
    std::array<FmControls, kCrossFmCount> cross_fm{};
    fw::IntParam filter_order = int_param(slot_row("filter_order"));
    fw::FloatParam master = float_param(slot_row("master"));
    fw::BoolParam zephyl_bypass;

    // The loaded patch's name, behind its own lock (never the audio thread).
    std::string preset_name() const;
    void set_preset_name(std::string name);

    // 345 entries: every member's entries with "_<n>" after the id and
    // "<Group> <n>" as the group, then the three slot entries ungrouped.
    fw::ParamList param_map() override;
    // "zephyl_preset_name" with the name as a JSON string literal.
    fw::FieldMap serialize_fields() const override;
    // Takes the name from "zephyl_preset_name" when it holds one JSON
    // string literal; otherwise, or without the key, the name stays.
    void deserialize_fields(const fw::FieldMap& fields) override;

  private:
    ZephylControls(std::uint8_t profile, bool slot_bypass, bool level_override);

    mutable std::shared_mutex preset_name_lock_;
    std::string preset_name_;
};

// The tree of one rack slot: the instrument profile when the flag is set,
// else the effect profile; never the bypass flag; the level override
// exactly for the effect profile.
inline std::shared_ptr<ZephylControls> rack_controls_for(bool instrument) {
    const std::uint8_t profile = instrument ? kInstrumentProfile : kEffectProfile;
    return ZephylControls::for_profile(profile, false, profile == kEffectProfile);
}

} // namespace ferrant
