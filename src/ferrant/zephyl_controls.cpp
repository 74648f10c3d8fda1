/*
 * Builds the parameter list and saved fields of one slot from the bottom up. Each group pairs its
 * row ids with its own parameters through `list_rows`, and the slot's `param_map` then runs every
 * group array through `append_members`, which numbers the ids and names the groups. Saved fields
 * take a similar path: a lane puts the engine prefix in front of a key, the slot puts the lane
 * suffix behind it, and loading removes the suffix before the lane sees the key. The patch name is
 * the only state here with a lock of its own.
 */
#include "src/ferrant/zephyl_controls.hpp"

#include "framework/params/json_text.hpp"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace ferrant {

namespace {

constexpr std::string_view kEnginePrefix = "engine_";

// The rows' ids paired with the group's parameters, which come in row order.
template <std::size_t N>
fw::ParamList list_rows(const ParamRow (&table)[N], std::initializer_list<fw::ParamPtr> params) {
    fw::ParamList out;
    out.reserve(N);
    // `p` moves once per row and is not compared with `params.end()`, so a caller must give at
    // least N parameters. A row added to a table needs its parameter at the same position in the
    // matching `param_map`, or the ids after it shift to the wrong controls.
    auto p = params.begin();
    for (const ParamRow& row : table) out.push_back({std::string(row.id), *p++, {}});
    return out;
}

// A member's entries with "_<n>" after each id and "<word><n>" as the group.
void append_indexed(fw::ParamList& out, fw::Params& member, std::string_view word, std::size_t n) {
    const std::string number = std::to_string(n);
    std::string group(word);
    group.append(number);
    // The list is a temporary that lives as long as the loop, so its ids can be edited in place
    // and moved out. With the word "LFO " and n = 2, the id "lfo_hz" becomes "lfo_hz_2" in the
    // group "LFO 2".
    for (fw::ParamEntry& e : member.param_map()) {
        e.id.append("_").append(number);
        out.push_back({std::move(e.id), e.param, fw::join_group(group, e.group)});
    }
}

template <typename Member, std::size_t N>
void append_members(fw::ParamList& out, std::array<Member, N>& members, std::string_view word) {
    // Numbers start at 1 while the arrays start at 0. A member's position therefore fixes its ids,
    // and reordering an array's members would change which control an id means.
    for (std::size_t i = 0; i < N; ++i) append_indexed(out, members[i], word, i + 1);
}

// The fields whose key ends with the suffix, with the suffix removed.
fw::FieldMap fields_with_suffix(const fw::FieldMap& fields, std::string_view suffix) {
    fw::FieldMap out;
    for (const auto& [key, value] : fields) {
        // The underscore belongs to the suffix, so "_2" does not match a key ending in "_12".
        // Cutting the same ending from different keys leaves them different, so `emplace` drops
        // none.
        if (std::string_view(key).ends_with(suffix)) {
            out.emplace(key.substr(0, key.size() - suffix.size()), value);
        }
    }
    return out;
}

// "_1", "_2", "_3": the suffix of oscillator lane i's ids and keys.
std::string lane_suffix(std::size_t i) {
    std::string s("_");
    s.append(std::to_string(i + 1));
    return s;
}

SlotEngineSetup engine_setup(std::uint8_t profile, bool level_override, float level) {
    const bool instrument = profile != kEffectProfile;
    SlotEngineSetup s;
    s.wet = instrument ? 1.0f : engine_row("wet").def;
    s.gain = level_override ? level : (instrument ? kDefaultEngineLevel : engine_row("gain").def);
    s.legacy_rate_mode = instrument;
    return s;
}

fw::ValueToStringI32 ring_source_text(std::size_t index) {
    static constexpr std::array<std::string_view, 3> kNames = {"Oscillator A", "Oscillator B",
                                                               "Oscillator C"};
    std::array<std::string_view, 2> others{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // Skipping the lane's own name leaves two, so index 1 yields "Oscillator A" and
        // "Oscillator C". The index must be 0 to 2, because any other would put three names into
        // an array of two.
        if (i != index) others[k++] = kNames[i];
    }
    return labels(others);
}

} // namespace

// --- oscillator lane ---

OscillatorControls::OscillatorControls(std::size_t index, std::uint8_t profile, bool level_override,
                                       float level)
    : engine(std::make_shared<Controls>(engine_setup(profile, level_override, level))),
      osc_enabled(bool_param(oscillator_row("osc_enabled"), index == 0)),
      osc_trigger(int_param(oscillator_row("osc_trigger"), std::min<int32_t>(profile, 2))),
      osc_ring_source(int_param(oscillator_row("osc_ring_source"), {}, ring_source_text(index))) {}

fw::ParamList OscillatorControls::param_map() {
    fw::ParamList out;
    // The prefix is added here and the lane number later by `append_indexed`, so an engine id x
    // ends up as "engine_x_2" in the second lane.
    fw::append_nested(out, *engine, kEnginePrefix, "");
    fw::ParamList own =
        list_rows(kOscillatorRows, {osc_enabled, osc_trigger, osc_level, osc_pan, osc_route,
                                    osc_ring_bypass, osc_ring_amount, osc_ring_source});
    std::move(own.begin(), own.end(), std::back_inserter(out));
    return out;
}

fw::FieldMap OscillatorControls::serialize_fields() const {
    fw::FieldMap out;
    fw::append_prefixed_fields(out, engine->serialize_fields(), kEnginePrefix);
    return out;
}

void OscillatorControls::deserialize_fields(const fw::FieldMap& fields) {
    engine->deserialize_fields(fw::fields_with_prefix(fields, kEnginePrefix));
}

// --- envelopes, LFOs, filters, cross FM ---

fw::ParamList EnvelopeControls::param_map() {
    return list_rows(kEnvelopeRows, {env_attack, env_decay, env_sustain, env_release});
}

fw::ParamList LfoControls::param_map() {
    return list_rows(kLfoRows, {lfo_hz, lfo_shape, lfo_retrigger, lfo_sync, lfo_beats});
}

fw::ParamList FilterControls::param_map() {
    return list_rows(kFilterRows,
                     {filter_enabled, filter_kind, filter_comb, filter_cutoff, filter_resonance});
}

fw::ParamList FmControls::param_map() {
    return list_rows(kFmRows, {fm_depth});
}

// --- modulation rows ---

std::string extended_source_text(int32_t v) {
    if (v == 0) return "Off";
    // Only 0 means "Off" here: a value of -5 is clamped to 1 and reads entry 11, and everything
    // above 24 reads entry 34. The table must therefore hold at least 35 entries.
    return std::string(kModSources[static_cast<std::size_t>(std::clamp(v, 1, 24)) + 10]);
}

std::string extended_destination_text(int32_t v) {
    // Negative values also read as "Off", unlike in the source text, so the index below starts
    // past the direct destinations. Value 1 reads entry 39, and 33 or more reads entry 71.
    if (v <= 0) return "Off";
    return std::string(
        kModDestinations[static_cast<std::size_t>(std::min(v, 33) + kLastDirectDestination)]);
}

ModRoute::ModRoute()
    : mod_source_extended(int_param(mod_route_row("mod_source_extended"), {},
                                    fw::make_value_to_string<int32_t>(extended_source_text))),
      mod_target_extended(int_param(mod_route_row("mod_target_extended"), {},
                                    fw::make_value_to_string<int32_t>(extended_destination_text))) {
}

fw::ParamList ModRoute::param_map() {
    return list_rows(kModRouteRows, {mod_source, mod_source_extended, mod_target,
                                     mod_target_extended, mod_amount});
}

// --- the slot ---

ZephylControls::ZephylControls(std::uint8_t profile, bool slot_bypass, bool level_override)
    : oscillators{{OscillatorControls(0, profile, level_override, kDefaultEngineLevel),
                   OscillatorControls(1, profile, false, 0.0f),
                   OscillatorControls(2, profile, false, 0.0f)}},
      zephyl_bypass(std::string(slot_row("zephyl_bypass").name), false,
                    fw::BoolParamOptions{}.with_flags(slot_bypass ? fw::ParamFlags::Bypass
                                                                  : fw::ParamFlags::None)) {}

std::shared_ptr<ZephylControls> ZephylControls::for_profile(std::uint8_t profile, bool slot_bypass,
                                                            bool level_override) {
    // The constructor is private, which `std::make_shared` could not reach, hence the plain `new`.
    // Of the three lanes only oscillator A receives the override flag; B and C pass a level of 0.0
    // that `engine_setup` ignores while their flag is off.
    return std::shared_ptr<ZephylControls>(
        new ZephylControls(profile, slot_bypass, level_override));
}

std::string ZephylControls::preset_name() const {
    std::shared_lock lock(preset_name_lock_);
    // The returned copy is complete before the lock is released, so a concurrent `set_preset_name`
    // cannot change it halfway.
    return preset_name_;
}

void ZephylControls::set_preset_name(std::string name) {
    std::unique_lock lock(preset_name_lock_);
    // After the swap the old text sits in the parameter, which outlives the lock, so its memory is
    // not freed while readers wait.
    preset_name_.swap(name);
}

fw::ParamList ZephylControls::param_map() {
    fw::ParamList out;
    // The three lanes bring 3 * (62 + 8) = 210 entries and the slot itself 3, which leaves 132 for
    // the groups between. The figure only sizes the allocation, but it should follow any change to
    // the tables.
    out.reserve(345);
    append_members(out, oscillators, "Oscillator ");
    append_members(out, envelopes, "Envelope ");
    append_members(out, lfos, "LFO ");
    append_members(out, filters, "Filter ");
    append_members(out, modulation, "Modulation ");
    append_members(out, cross_fm, "Cross FM ");
    fw::ParamList own = list_rows(kSlotRows, {filter_order, master, zephyl_bypass});
    std::move(own.begin(), own.end(), std::back_inserter(out));
    return out;
}

fw::FieldMap ZephylControls::serialize_fields() const {
    fw::FieldMap out;
    {
        // The lock covers the name alone and is released before the lanes are serialized.
        std::shared_lock lock(preset_name_lock_);
        out.emplace(kPresetNameField, fw::json_string_literal(preset_name_));
    }
    for (std::size_t i = 0; i < oscillators.size(); ++i) {
        for (auto& [key, value] : oscillators[i].serialize_fields()) {
            out.insert_or_assign(key + lane_suffix(i), value);
        }
    }
    return out;
}

void ZephylControls::deserialize_fields(const fw::FieldMap& fields) {
    if (const auto it = fields.find(std::string(kPresetNameField)); it != fields.end()) {
        if (std::optional<std::string> name = fw::parse_json_string_literal(it->second)) {
            // The setter takes the exclusive lock itself, so this method must not already hold it.
            set_preset_name(std::move(*name));
        }
    }
    for (std::size_t i = 0; i < oscillators.size(); ++i) {
        // The lanes are loaded whether or not a name was found, and a lane without matching keys
        // receives an empty map. The name's own key ends in "_name", so it does not reach a lane.
        oscillators[i].deserialize_fields(fields_with_suffix(fields, lane_suffix(i)));
    }
}

} // namespace ferrant
