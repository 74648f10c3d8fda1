#pragma once
// `ZephylControls`: the whole parameter tree of the Sarnet Zephyl module.
// Three engine instances A, B and C (each a `Controls` in its own shared
// pointer, so the audio side's instances hold theirs directly), the synth
// section around them (oscillator mixers, envelopes, LFOs, filters,
// modulation routes, cross FM, ring modulation, filter connection, master,
// bypass), the loaded preset's name and the state version. Also the rack
// targets the module offers, the output-level test of engine parameters
// and the migration of states saved before this parameter set.

#include "framework/params/bool_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/params.hpp"
#include "framework/params/plugin_state.hpp"
#include "src/sarnet/instance_controls.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarnet::zephyl {

inline constexpr std::size_t kOscillatorCount = 3;
inline constexpr std::size_t kEnvelopeCount = 4;
inline constexpr std::size_t kLfoCount = 4;
inline constexpr std::size_t kFilterCount = 2;
inline constexpr std::size_t kModRouteCount = 16;
// The ordered oscillator pairs A → B, A → C, B → A, B → C, C → A, C → B.
inline constexpr std::size_t kPairCount = 6;

// The engine A runs in a new tree; B and C start on Memory Material.
inline constexpr std::int32_t kDefaultEngineA = 12;
// The state layout this tree writes.
inline constexpr std::uint32_t kStateVersion = 2;

// Engine destination values: 1 + oscillator × 2048 + engine × 32 + k.
inline constexpr std::int32_t kEngineTargetMax = 6144;
inline constexpr std::uint32_t kOscillatorBlock = 2048;
inline constexpr std::uint32_t kEngineBlock = 32;
inline constexpr std::uint32_t kEngineParamLimit = 24;
// Rack target ids: engine destination value + 65536; audio phase inputs.
inline constexpr std::uint32_t kEngineTargetBase = 65536;
inline constexpr std::uint32_t kPhaseInputTarget = 0xFF00;

inline constexpr std::array<std::string_view, 9> kModSources{
    "Off",   "Envelope 1", "Envelope 2", "Envelope 3", "Envelope 4",
    "LFO 1", "LFO 2",      "LFO 3",      "LFO 4"};

// Entries 1 to 27 are also the rack targets 1 to 27.
inline constexpr std::array<std::string_view, 28> kModDestinations{
    "Off",
    "Oscillator A Level",
    "Oscillator A Pan",
    "Oscillator B Level",
    "Oscillator B Pan",
    "Oscillator C Level",
    "Oscillator C Pan",
    "Filter A Cutoff",
    "Filter A Resonance",
    "Filter B Cutoff",
    "Filter B Resonance",
    "Master",
    "FM A \u2192 B",
    "FM A \u2192 C",
    "FM B \u2192 A",
    "FM B \u2192 C",
    "FM C \u2192 A",
    "FM C \u2192 B",
    "Ring A \u2192 B",
    "Ring A \u2192 C",
    "Ring B \u2192 A",
    "Ring B \u2192 C",
    "Ring C \u2192 A",
    "Ring C \u2192 B",
    "LFO 1 Rate",
    "LFO 2 Rate",
    "LFO 3 Rate",
    "LFO 4 Rate",
};

inline constexpr std::array<std::string_view, 3> kOscillatorRoutes{"Direct", "Filter A",
                                                                   "Filter B"};
inline constexpr std::array<std::string_view, 5> kLfoShapes{"Sine", "Triangle", "Saw", "Square",
                                                            "Sample and hold"};
inline constexpr std::array<std::string_view, 4> kFilterKinds{"Low pass", "High pass", "Band pass",
                                                              "Notch"};
inline constexpr std::array<std::string_view, 3> kFilterOrders{"Parallel", "A \u2192 B",
                                                               "B \u2192 A"};

// The value rounded to three decimals (halves away from zero), printed with
// exactly three.
fw::ValueToStringF32 three_decimals();

// A float parameter skewed from `min` to `max` with factor 0.25, shown with
// three decimals and the unit; typed text goes through the plain parser.
fw::FloatParam skewed(std::string name, float def, float min, float max, std::string unit = {});

// The text of the list entry at a value clamped to 0 .. count − 1 (a
// negative value shows the first entry, one past the end the last). The
// list must outlive the function: the tables above do.
fw::ValueToStringI32 choice_text(std::span<const std::string_view> texts, std::size_t count);

// An integer parameter 0 .. count − 1, default 0, shown by `choice_text`.
fw::IntParam choices(std::string name, std::span<const std::string_view> texts, std::size_t count);

// A linear float parameter with unit "%", shown as value × 100 with one
// decimal and typed as a percentage ("50%" and "50" both give 0.5).
fw::FloatParam percent(std::string name, float def, float min, float max);

// "Engine destination": 0 .. 6144, default 0, shown by `engine_target_text`.
fw::IntParam engine_target_param();

// "Off" for 0; "A / Kick Foundry / Body" for a value that names a parameter
// of an engine on an oscillator; "Unavailable" for anything else.
std::string engine_target_text(std::int32_t value);

// Whether parameter k of engine e (0 .. 18) is that engine's output level.
bool engine_target_is_output(std::uint32_t engine, std::uint32_t k) noexcept;

class OscillatorControls final : public fw::Params {
  public:
    explicit OscillatorControls(bool enabled);
    fw::BoolParam osc_enabled;
    fw::FloatParam osc_level = percent("Engine level", 1.0f, 0.0f, 1.0f);
    fw::FloatParam osc_pan = percent("Engine pan", 0.0f, -1.0f, 1.0f);
    fw::IntParam osc_route = choices("Engine routing", kOscillatorRoutes, kOscillatorRoutes.size());
    fw::ParamList param_map() override;
};

class EnvelopeControls final : public fw::Params {
  public:
    EnvelopeControls() = default;
    fw::FloatParam env_attack = skewed("Attack", 0.01f, 0.0f, 20.0f, " s");
    fw::FloatParam env_decay = skewed("Decay", 0.2f, 0.0f, 20.0f, " s");
    fw::FloatParam env_sustain = percent("Sustain", 0.7f, 0.0f, 1.0f);
    fw::FloatParam env_release = skewed("Release", 0.3f, 0.0f, 30.0f, " s");
    fw::ParamList param_map() override;
};

class LfoControls final : public fw::Params {
  public:
    LfoControls() = default;
    fw::FloatParam lfo_hz = skewed("Rate", 1.0f, 0.01f, 40.0f, " Hz");
    fw::IntParam lfo_shape = choices("Shape", kLfoShapes, kLfoShapes.size());
    fw::BoolParam lfo_retrigger{"MIDI retrigger", false};
    fw::BoolParam lfo_sync{"Tempo sync", false};
    fw::FloatParam lfo_beats = skewed("Beats per cycle", 1.0f, 0.0625f, 32.0f);
    fw::ParamList param_map() override;
};

class FilterControls final : public fw::Params {
  public:
    FilterControls() = default;
    fw::BoolParam filter_enabled{"Filter enabled", false};
    fw::IntParam filter_kind = choices("Filter mode", kFilterKinds, kFilterKinds.size());
    fw::FloatParam filter_cutoff = skewed("Cutoff", 12000.0f, 20.0f, 20000.0f, " Hz");
    fw::FloatParam filter_resonance = percent("Resonance", 0.0f, 0.0f, 1.0f);
    fw::ParamList param_map() override;
};

class ModRoute final : public fw::Params {
  public:
    ModRoute() = default;
    fw::IntParam mod_source = choices("Source", kModSources, kModSources.size());
    fw::IntParam mod_target = choices("Destination", kModDestinations, kModDestinations.size());
    fw::IntParam mod_engine_target = engine_target_param();
    fw::FloatParam mod_amount = percent("Depth", 0.0f, -1.0f, 1.0f);
    fw::ParamList param_map() override;
};

class FmControls final : public fw::Params {
  public:
    FmControls() = default;
    fw::FloatParam fm_depth = percent("FM depth", 0.0f, -1.0f, 1.0f);
    fw::ParamList param_map() override;
};

class RingControls final : public fw::Params {
  public:
    RingControls() = default;
    fw::FloatParam ring_depth = percent("Ring modulation depth", 0.0f, 0.0f, 1.0f);
    fw::ParamList param_map() override;
};

// One rack target: its id and its name.
using RackTarget = std::pair<std::uint32_t, std::string>;

class ZephylControls final : public fw::Params {
  public:
    // The default tree: A on Learning Oscillator, B and C on Memory
    // Material, oscillator 1 on and 2 and 3 off, no preset name, version 2.
    ZephylControls();

    // Engine instances A, B and C.
    std::array<std::shared_ptr<Controls>, kOscillatorCount> instances;

    std::array<OscillatorControls, kOscillatorCount> oscillators;
    std::array<EnvelopeControls, kEnvelopeCount> envelopes{};
    std::array<LfoControls, kLfoCount> lfos{};
    std::array<FilterControls, kFilterCount> filters{};
    std::array<ModRoute, kModRouteCount> modulation{};
    std::array<FmControls, kPairCount> cross_fm{};
    std::array<RingControls, kPairCount> ring{};
    fw::IntParam filter_order = choices("Filter connection", kFilterOrders, kFilterOrders.size());
    fw::FloatParam master = percent("Master level", 1.0f, 0.0f, 1.0f);
    fw::BoolParam bypass{"Bypass Sarnet Zephyl", false};

    // The name of the preset last loaded, behind its own lock.
    std::string preset_name() const;
    void set_preset_name(std::string name);
    // The layout version of the state last restored (2 for a new tree).
    std::uint32_t state_version() const;
    void set_state_version(std::uint32_t version);

    // 831 entries: A's as they are in "Engine A", B's and C's behind
    // "osc_b_" / "osc_c_" in "Engine B" / "Engine C", then each synth part's
    // entries with "_<n>" after the id in "<Word> <n>", then the filter
    // connection, the master level and the bypass without a group.
    fw::ParamList param_map() override;
    // The eleven keys: "sarnet_zephyl_preset", "sz_state_version" and the
    // three fields of each instance, B's and C's behind their prefixes.
    fw::FieldMap serialize_fields() const override;
    // Every field that reads strictly is stored; the others stay.
    void deserialize_fields(const fw::FieldMap& fields) override;

    // The destinations 1 .. 27, then per oscillator the parameters of the
    // engine it runs now and its audio phase input. Editor thread; reads
    // the engine choices without locks.
    std::vector<RackTarget> rack_targets() const;

  private:
    mutable std::shared_mutex preset_name_lock_;
    std::string preset_name_;
    mutable std::shared_mutex state_version_lock_;
    std::uint32_t state_version_ = kStateVersion;
};

// Brings a state saved before the current parameter set up to date, before
// any of its values is applied: a state without a version field (behind
// `prefix`) receives every missing synth, B and C default and the missing
// fields; one whose version is unreadable or below 2 receives the engine
// destinations; both then carry version "2". Keys already present stay.
void restore_legacy_defaults(fw::PluginState& state, std::string_view prefix);

} // namespace sarnet::zephyl
