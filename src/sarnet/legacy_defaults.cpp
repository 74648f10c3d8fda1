// The migration of states saved before the current Sarnet Zephyl parameter
// set: which defaults an older state stands for.

#include "src/sarnet/zephyl_controls.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace sarnet::zephyl {

namespace {

using fw::ParamValue;

// Ids and field keys that begin with one of these are the ones filled in for a state without a
// version.
constexpr std::array<std::string_view, 3> kAddedHeads{"sz_", "osc_b_", "osc_c_"};

bool has_added_head(std::string_view key) noexcept {
    return std::any_of(kAddedHeads.begin(), kAddedHeads.end(),
                       [key](std::string_view head) { return key.starts_with(head); });
}

// An optional "+" and decimal digits only, within 32 bits.
std::optional<std::uint32_t> version_number(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The limit is tested after every digit, so the 64-bit value never exceeds 4294967295
        // before it is multiplied and cannot overflow. A text of 4294967296 is rejected at its
        // last digit.
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

template <typename Map> bool any_key_with(const Map& map, std::string_view prefix) {
    // In a sorted map the first key not less than the prefix is the only one to test: if it does
    // not start with the prefix, no key does. An empty prefix matches in any map that has entries.
    const auto it = map.lower_bound(std::string(prefix));
    return it != map.end() && std::string_view(it->first).starts_with(prefix);
}

ParamValue plain_value_of(const fw::ParamPtr& param) {
    switch (param.kind()) {
    case fw::ParamKind::Float:
        return ParamValue::f32(param.as_float()->unmodulated_plain_value());
    case fw::ParamKind::Bool:
        return ParamValue::boolean(param.as_bool()->unmodulated_plain_value());
    case fw::ParamKind::Int:
        return ParamValue::i32(param.as_int()->unmodulated_plain_value());
    case fw::ParamKind::Enum:
        break;
    }
    // Enum parameters arrive here through the `break` and are stored as their integer value.
    return ParamValue::i32(static_cast<std::int32_t>(param.unmodulated_plain_value()));
}

} // namespace

// There are three outcomes. A version above 1 leaves the state alone, any other version text adds
// the route targets and renews the version, and a missing version adds defaults for the newer
// parameters and fields. Saved values win, because entries are added with `try_emplace`; the
// version text is the one entry overwritten.
void restore_legacy_defaults(fw::PluginState& state, std::string_view prefix) {
    const std::string head(prefix);
    const std::string version_key = head + "sz_state_version";
    const auto version = state.fields.find(version_key);
    const bool missing = version == state.fields.end();
    if (!missing) {
        const auto number = version_number(version->second);
        if (number && *number > 1) return;
    }

    // This has to run before the insertions below, whose keys carry the same prefix and would make
    // the test true for a state that held nothing.
    if (any_key_with(state.params, prefix) || any_key_with(state.fields, prefix)) {
        state.params.try_emplace(head + "engine", ParamValue::i32(0));
    }

    if (!missing) {
        // Route numbers in the keys start at 1, so the last one equals `kModRouteCount`.
        for (std::size_t n = 1; n <= kModRouteCount; ++n) {
            state.params.try_emplace(head + "sz_mod_engine_target_" + std::to_string(n),
                                     ParamValue::i32(0));
        }
        state.fields.insert_or_assign(version_key, std::to_string(kStateVersion));
        return;
    }

    // Defaults are read from a freshly built control set instead of a separate table, so they
    // follow the current parameter definitions.
    ZephylControls defaults;
    for (const fw::ParamEntry& entry : defaults.param_map()) {
        // Other ids are not filled in, so their absence from the state remains visible.
        if (!has_added_head(entry.id)) continue;
        state.params.try_emplace(head + entry.id, plain_value_of(entry.param));
    }
    for (auto& [key, text] : defaults.serialize_fields()) {
        if (!has_added_head(key) && key != "sarnet_zephyl_preset") continue;
        // The text is moved out of the temporary map that the loop keeps alive, which leaves the
        // default controls untouched.
        state.fields.try_emplace(head + key, std::move(text));
    }
}

} // namespace sarnet::zephyl
