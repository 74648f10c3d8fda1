/*
 * Builds the module's parameter tree and turns it into lists, saved fields and rack targets. Each
 * synth part lists its own parameters under plain ids; the tree then numbers and groups them, and
 * puts the three engine instances in front behind their prefixes. Saving and loading use those
 * same prefixes to keep the instances apart. One integer names an oscillator, an engine and a
 * parameter together, and the text function takes apart what the rack target list puts together.
 * The preset name and the state version each have their own lock.
 */
#include "src/sarnet/zephyl_controls.hpp"

#include "framework/params/float_range.hpp"
#include "framework/params/formatters.hpp"
#include "framework/params/json_text.hpp"
#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "src/sarnet/field_text.hpp"

#include <algorithm>
#include <mutex>

namespace sarnet::zephyl {

namespace {

constexpr std::string_view kPresetKey = "sarnet_zephyl_preset";
constexpr std::string_view kVersionKey = "sz_state_version";
// Indexed by oscillator. `param_map`, `serialize_fields` and `deserialize_fields` share these
// prefixes, so changing one changes which saved fields are found on loading.
constexpr std::array<std::string_view, kOscillatorCount> kInstancePrefixes{"", "osc_b_", "osc_c_"};
constexpr std::array<std::string_view, kOscillatorCount> kInstanceGroups{"Engine A", "Engine B",
                                                                         "Engine C"};
constexpr std::array<std::string_view, kOscillatorCount> kLetters{"A", "B", "C"};

// The group stays empty here; `append_parts` supplies it together with the number.
fw::ParamList listed(std::initializer_list<std::pair<const char*, fw::ParamPtr>> entries) {
    fw::ParamList out;
    out.reserve(entries.size());
    for (const auto& [id, param] : entries) out.push_back({id, param, {}});
    return out;
}

// The element's entries with "_<n>" after each id and "<word> <n>" in front
// of each group.
template <typename Part, std::size_t N>
void append_parts(fw::ParamList& out, std::array<Part, N>& parts, std::string_view word) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string number = std::to_string(i + 1);
        std::string group(word);
        group.append(" ").append(number);
        // The list is a temporary that belongs to this loop, so its ids can be edited and moved
        // out. The first envelope's "sz_env_attack" becomes "sz_env_attack_1" in "Envelope 1".
        for (fw::ParamEntry& e : parts[i].param_map()) {
            e.id.append("_").append(number);
            out.push_back({std::move(e.id), e.param, fw::join_group(group, e.group)});
        }
    }
}

// An engine's parameter rows: Memory Material's eight for engine 0.
std::span<const dsp::ParamSpec> rows_of(std::uint32_t engine) noexcept {
    // An index that names no engine gives an empty span, so a caller's check of k against the size
    // rejects it as well.
    const auto e = dsp::Engine::from_index(engine);
    if (!e) return {};
    return dsp::spec_table(*e);
}

} // namespace

fw::ValueToStringF32 three_decimals() {
    static const fw::ValueToStringF32 kText = fw::v2s_f32_rounded(3);
    return kText;
}

fw::FloatParam skewed(std::string name, float def, float min, float max, std::string unit) {
    return fw::FloatParam(
        std::move(name), def, fw::FloatRange::skewed(min, max, 0.25f),
        fw::FloatParamOptions{}.with_unit(std::move(unit)).with_value_to_string(three_decimals()));
}

// Captures the span, not the strings. With three texts, value 7 is clamped to 2 and shows the
// third, and -1 shows the first.
fw::ValueToStringI32 choice_text(std::span<const std::string_view> texts, std::size_t count) {
    const std::size_t n = std::min(count, texts.size());
    return fw::make_value_to_string<std::int32_t>([texts, n](std::int32_t v) {
        // Without a text the bare number is shown; the clamp below would otherwise get an upper
        // bound of -1, below its lower bound.
        if (n == 0) return std::to_string(v);
        const auto last = static_cast<std::int32_t>(n) - 1;
        return std::string(texts[static_cast<std::size_t>(std::clamp(v, 0, last))]);
    });
}

fw::IntParam choices(std::string name, std::span<const std::string_view> texts, std::size_t count) {
    // A count of 0 is raised to 1 before the subtraction, so the range becomes 0 to 0 instead of
    // ending at -1.
    const auto last = static_cast<std::int32_t>(std::max<std::size_t>(count, 1)) - 1;
    return fw::IntParam(std::move(name), 0, fw::IntRange::linear(0, last),
                        fw::IntParamOptions{}.with_value_to_string(choice_text(texts, count)));
}

fw::FloatParam percent(std::string name, float def, float min, float max) {
    static const fw::ValueToStringF32 kText = fw::v2s_f32_percentage(1);
    static const fw::StringToValueF32 kParse = fw::s2v_f32_percentage();
    return fw::FloatParam(
        std::move(name), def, fw::FloatRange::linear(min, max),
        fw::FloatParamOptions{}.with_unit("%").with_value_to_string(kText).with_string_to_value(
            kParse));
}

fw::IntParam engine_target_param() {
    static const fw::ValueToStringI32 kText = fw::make_value_to_string<std::int32_t>(
        [](std::int32_t v) { return engine_target_text(v); });
    return fw::IntParam("Engine destination", 0, fw::IntRange::linear(0, kEngineTargetMax),
                        fw::IntParamOptions{}.with_value_to_string(kText));
}

std::string engine_target_text(std::int32_t value) {
    if (value == 0) return "Off";
    // Widened to 64 bits so that subtracting 1 from the smallest 32-bit value cannot overflow. As
    // an example, 2433 gives b = 2432: oscillator 2432 / 2048 = 1, engine 76 % 64 = 12, parameter
    // 2432 % 32 = 0.
    const std::int64_t b = std::int64_t{value} - 1;
    // Staying below 6144 also keeps the oscillator index at 2 or less, inside `kLetters`.
    if (b < 0 || b >= kEngineTargetMax) return "Unavailable";
    const auto oscillator = static_cast<std::uint32_t>(b / kOscillatorBlock);
    // The 64 is the number of engine blocks in an oscillator block, 2048 / 32, and has to follow
    // those two constants.
    const auto engine = static_cast<std::uint32_t>((b / kEngineBlock) % 64);
    const auto k = static_cast<std::uint32_t>(b % kEngineBlock);
    const auto rows = rows_of(engine);
    // Slots 24 to 31 of a block name no parameter. An unknown engine has no rows and stops here
    // too, which is why `from_index` can be dereferenced below.
    if (k >= kEngineParamLimit || k >= rows.size()) return "Unavailable";
    std::string text(kLetters[oscillator]);
    text.append(" / ").append(dsp::Engine::from_index(engine)->name());
    text.append(" / ").append(rows[k].name);
    return text;
}

bool engine_target_is_output(std::uint32_t engine, std::uint32_t k) noexcept {
    const auto rows = rows_of(engine);
    if (k >= rows.size()) return false;
    const dsp::ParamSpec& row = rows[k];
    if (row.id != "volume" && row.id != "level") return false;
    // With a range that starts at 0 or above, either id qualifies. A range that starts below 0
    // qualifies only as "level" with a top of 0 or less: -60 to 0 passes, -24 to 12 does not.
    if (row.min >= 0.0) return true;
    return row.id == "level" && row.max <= 0.0;
}

OscillatorControls::OscillatorControls(bool enabled) : osc_enabled("Engine enabled", enabled) {}

fw::ParamList OscillatorControls::param_map() {
    return listed({{"sz_osc_enabled", osc_enabled},
                   {"sz_osc_level", osc_level},
                   {"sz_osc_pan", osc_pan},
                   {"sz_osc_route", osc_route}});
}

fw::ParamList EnvelopeControls::param_map() {
    return listed({{"sz_env_attack", env_attack},
                   {"sz_env_decay", env_decay},
                   {"sz_env_sustain", env_sustain},
                   {"sz_env_release", env_release}});
}

fw::ParamList LfoControls::param_map() {
    return listed({{"sz_lfo_hz", lfo_hz},
                   {"sz_lfo_shape", lfo_shape},
                   {"sz_lfo_retrigger", lfo_retrigger},
                   {"sz_lfo_sync", lfo_sync},
                   {"sz_lfo_beats", lfo_beats}});
}

fw::ParamList FilterControls::param_map() {
    return listed({{"sz_filter_enabled", filter_enabled},
                   {"sz_filter_kind", filter_kind},
                   {"sz_filter_cutoff", filter_cutoff},
                   {"sz_filter_resonance", filter_resonance}});
}

fw::ParamList ModRoute::param_map() {
    return listed({{"sz_mod_source", mod_source},
                   {"sz_mod_target", mod_target},
                   {"sz_mod_engine_target", mod_engine_target},
                   {"sz_mod_amount", mod_amount}});
}

fw::ParamList FmControls::param_map() {
    return listed({{"sz_fm_depth", fm_depth}});
}

fw::ParamList RingControls::param_map() {
    return listed({{"sz_ring_depth", ring_depth}});
}

ZephylControls::ZephylControls()
    : instances{Controls::with_engine(kDefaultEngineA), Controls::with_engine(0),
                Controls::with_engine(0)},
      oscillators{OscillatorControls(true), OscillatorControls(false), OscillatorControls(false)} {}

std::string ZephylControls::preset_name() const {
    // The name is copied while the shared lock is held, so the caller's string does not depend on
    // a later change.
    std::shared_lock lock(preset_name_lock_);
    return preset_name_;
}

void ZephylControls::set_preset_name(std::string name) {
    std::unique_lock lock(preset_name_lock_);
    // The swap leaves the old text in `name`, which is destroyed after the unlock, so readers do
    // not wait for its memory to be freed.
    preset_name_.swap(name);
    lock.unlock();
}

std::uint32_t ZephylControls::state_version() const {
    std::shared_lock lock(state_version_lock_);
    return state_version_;
}

void ZephylControls::set_state_version(std::uint32_t version) {
    std::unique_lock lock(state_version_lock_);
    state_version_ = version;
}

fw::ParamList ZephylControls::param_map() {
    fw::ParamList list;
    // The synth section adds 12 + 16 + 20 + 8 + 64 + 6 + 6 + 3 = 135 entries and the instances the
    // rest. The figure is a capacity, so a wrong one would cost memory or a reallocation but no
    // entries.
    list.reserve(831);
    for (std::size_t i = 0; i < kOscillatorCount; ++i) {
        fw::append_nested(list, *instances[i], kInstancePrefixes[i], kInstanceGroups[i]);
    }
    append_parts(list, oscillators, "Oscillator");
    append_parts(list, envelopes, "Envelope");
    append_parts(list, lfos, "LFO");
    append_parts(list, filters, "Filter");
    append_parts(list, modulation, "Modulation");
    append_parts(list, cross_fm, "Cross FM");
    append_parts(list, ring, "Ring");
    list.push_back({"sz_filter_order", filter_order, {}});
    list.push_back({"sz_master", master, {}});
    list.push_back({"sz_bypass", bypass, {}});
    return list;
}

fw::FieldMap ZephylControls::serialize_fields() const {
    fw::FieldMap out;
    // The name is written as a JSON string literal and the version as bare digits;
    // `deserialize_fields` reads each in the same form.
    out.emplace(kPresetKey, fw::json_string_literal(preset_name()));
    out.emplace(kVersionKey, std::to_string(state_version()));
    for (std::size_t i = 0; i < kOscillatorCount; ++i) {
        fw::append_prefixed_fields(out, instances[i]->serialize_fields(), kInstancePrefixes[i]);
    }
    return out;
}

void ZephylControls::deserialize_fields(const fw::FieldMap& fields) {
    // A missing or unreadable field leaves the current value as it is, here and for the name
    // below.
    if (const auto it = fields.find(std::string(kVersionKey)); it != fields.end()) {
        if (const auto version = field_text::read_u32(it->second)) set_state_version(*version);
    }
    if (const auto it = fields.find(std::string(kPresetKey)); it != fields.end()) {
        if (auto name = fw::parse_json_string_literal(it->second)) {
            set_preset_name(std::move(*name));
        }
    }
    // A's fields carry no prefix, so it is handed the whole map; B and C get the part selected by
    // theirs.
    instances[0]->deserialize_fields(fields);
    for (std::size_t i = 1; i < kOscillatorCount; ++i) {
        instances[i]->deserialize_fields(fw::fields_with_prefix(fields, kInstancePrefixes[i]));
    }
}

std::vector<RackTarget> ZephylControls::rack_targets() const {
    std::vector<RackTarget> out;
    // Room for the longest possible list: 28 + 3 × 25 = 103, one more than needed because "Off" is
    // left out.
    out.reserve(kModDestinations.size() + kOscillatorCount * (kEngineParamLimit + 1));
    for (std::uint32_t d = 1; d < kModDestinations.size(); ++d) {
        out.emplace_back(d, std::string(kModDestinations[d]));
    }
    for (std::uint32_t o = 0; o < kOscillatorCount; ++o) {
        const dsp::Engine engine = instances[o]->current_engine();
        const auto rows = dsp::spec_table(engine);
        std::string head("Oscillator ");
        head.append(kLetters[o]).append(" / ").append(engine.name()).append(" / ");
        // For oscillator B on engine 12 this is 65536 + 1 + 2048 + 384 = 67969, which is engine
        // destination 2433 moved up by 65536. The limit of 24 in the loop keeps k inside the
        // engine's block of 32.
        const std::uint32_t base =
            kEngineTargetBase + 1 + o * kOscillatorBlock + engine.index() * kEngineBlock;
        for (std::uint32_t k = 0; k < rows.size() && k < kEngineParamLimit; ++k) {
            out.emplace_back(base + k, head + std::string(rows[k].name));
        }
        std::string phase("Oscillator ");
        phase.append(kLetters[o]).append(" / Audio phase input");
        // These ids are 65280 to 65282, above the module destinations and below the first engine
        // id, so the three ranges do not overlap.
        out.emplace_back(kPhaseInputTarget + o, std::move(phase));
    }
    return out;
}

} // namespace sarnet::zephyl
