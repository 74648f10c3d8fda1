/*
 * Fills the gaps in a stored slot state and removes retired entries. The defaults come from the
 * same rows that describe the live parameters, so changing a row's default also changes what is
 * inserted into old states. The transform entries are a separate step because the rack's state
 * needs them too, under its own prefixes. Running the migration twice changes nothing more, since
 * each insertion first looks for its key.
 */
#include "src/ferrant/migration.hpp"

#include "framework/params/json_text.hpp"
#include "src/ferrant/slot_tables.hpp"
#include "src/ferrant/zephyl_controls.hpp"

#include "src/ferrant/engine_table.hpp"

#include <array>
#include <string>

namespace ferrant {

namespace {

using quillory::framework::ParamValue;
using quillory::framework::PluginState;

// A value migration inserts: the default of the parameter's row.
ParamValue default_of(const ParamRow& row) {
    // The stored type follows the row's kind, with enums kept as an i32 index: engine_blend gives
    // f32 1.0, transform_knobs boolean false and color_order i32 0.
    switch (row.kind) {
    case RowKind::Float:
        return ParamValue::f32(row.def);
    case RowKind::Bool:
        return ParamValue::boolean(row.def != 0.0f);
    case RowKind::Int:
    case RowKind::Enum:
        break;
    }
    return ParamValue::i32(static_cast<int32_t>(row.def));
}

// Engine entries: keys "engine_" + id + "_" + oscillator.
constexpr std::array<const ParamRow*, 5> kTransformEntries = {
    &engine_row("engine_blend"), &engine_row("anna_amount"), &engine_row("palette21_amount"),
    &engine_row("subhex_amount"), &engine_row("transform_knobs")};

constexpr std::array<const ParamRow*, 10> kOscillatorEntries = {
    &engine_row("color_order"),      &engine_row("palette21"),   &engine_row("anna"),
    &engine_row("moth_mode"),        &engine_row("octave_down"), &engine_row("glissando_ms"),
    &engine_row("lab_clip_enabled"), &engine_row("lab_clip_l"),  &engine_row("lab_clip_a"),
    &engine_row("lab_clip_b")};

constexpr std::array<std::string_view, 5> kRetiredStems = {"palette_enabled", "palette_r",
                                                           "palette_g", "palette_b", "vision_mode"};

// Inserts "<head><row id>_<n>" with the row's default when it is absent.
void insert_missing(PluginState& state, std::string_view head, const ParamRow& row, std::size_t n) {
    std::string key(head);
    key.append(row.id).append("_").append(std::to_string(n));
    if (!state.params.contains(key)) state.params.emplace(std::move(key), default_of(row));
}

} // namespace

void restore_zephyl_transform_defaults(PluginState& state, std::string_view prefix) {
    // The prefix goes in front of the whole key: "z1_" and the row engine_blend give
    // "z1_engine_engine_blend_1".
    const std::string head = std::string(prefix) + "engine_";
    for (std::size_t n = 1; n <= kOscillatorCount; ++n) {
        for (const ParamRow* row : kTransformEntries) insert_missing(state, head, *row, n);
    }
}

bool is_retired_zephyl_param(std::string_view id) noexcept {
    constexpr std::string_view kHead = "engine_";
    if (id.size() < kHead.size() || !id.starts_with(kHead)) return false;
    const std::string_view rest = id.substr(kHead.size());
    // The stems contain underscores themselves, so the split is at the last one:
    // engine_palette_r_2 gives the stem palette_r and the number 2.
    const auto last = rest.rfind('_');
    if (last == std::string_view::npos) return false;
    const std::string_view number = rest.substr(last + 1);
    // The size test comes first so that number[0] exists even when the id ends in an underscore.
    // It also refuses 12 and 01.
    if (number.size() != 1 || number[0] < '1' || number[0] > '3') return false;
    const std::string_view stem = rest.substr(0, last);
    for (std::string_view retired : kRetiredStems) {
        if (stem == retired) return true;
    }
    return false;
}

void FerrantZephyl::filter_state(PluginState& state) {
    restore_zephyl_transform_defaults(state, "");
    // None of the rows inserted in this function has a retired stem, so the erase cannot undo an
    // insertion.
    std::erase_if(state.params,
                  [](const auto& entry) { return is_retired_zephyl_param(entry.first); });
    for (std::size_t n = 1; n <= kFilterCount; ++n) {
        insert_missing(state, "", filter_row("filter_comb"), n);
    }
    for (std::size_t n = 1; n <= kOscillatorCount; ++n) {
        for (const ParamRow* row : kOscillatorEntries) insert_missing(state, "engine_", *row, n);
    }
    for (std::size_t r = 1; r <= kModRouteCount; ++r) {
        insert_missing(state, "", mod_route_row("mod_target_extended"), r);
        insert_missing(state, "", mod_route_row("mod_source_extended"), r);
    }
    if (!state.fields.contains(std::string(kPresetNameField))) {
        state.fields.emplace(kPresetNameField, quillory::framework::json_string_literal(""));
    }
}

} // namespace ferrant
