#pragma once
// One row of a Ferrant parameter table: everything needed to build the
// parameter object, as constexpr data. The tables themselves live in
// engine_table.hpp and slot_tables.hpp; builders.hpp turns rows into
// parameters.

#include "framework/params/param_flags.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace ferrant {

enum class RowKind : std::uint8_t { Int, Float, Bool, Enum };

// How a value is shown and parsed beyond the framework's defaults.
enum class RowText : std::uint8_t {
    Number,     // the framework's number text (unit after it)
    Labels,     // labelled integer: the label at the clamped value
    Glissando,  // "Off" at 0, else "<n> ms"; parses "off" and "<n> ms"
    Percentage, // value × 100 with one decimal, parsed back from "<n> %"
    Rounded3,   // three decimals, no parsing of its own (logarithmic controls)
};

struct ParamRow {
    std::string_view id;
    std::string_view name;
    RowKind kind;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    bool skewed = false; // skewed range with factor 0.25
    float step = 0.0f;   // no step when 0
    std::string_view unit{};
    RowText text = RowText::Number;
    std::span<const std::string_view> labels{}; // label texts or enum variants
    quillory::framework::ParamFlags flags = quillory::framework::ParamFlags::None;
};

inline constexpr float kSkewFactor = 0.25f;

namespace rows {

using quillory::framework::ParamFlags;
using Labels = std::span<const std::string_view>;

constexpr ParamRow integer(std::string_view id, std::string_view name, int min, int max, int def) {
    return {id, name, RowKind::Int, float(min), float(max), float(def)};
}

constexpr ParamRow labelled(std::string_view id, std::string_view name, int min, int max, int def,
                            Labels labels) {
    ParamRow r = integer(id, name, min, max, def);
    r.text = RowText::Labels;
    r.labels = labels;
    return r;
}

constexpr ParamRow number(std::string_view id, std::string_view name, float min, float max,
                          float def, std::string_view unit = {}) {
    ParamRow r{id, name, RowKind::Float, min, max, def};
    r.unit = unit;
    return r;
}

constexpr ParamRow stepped(std::string_view id, std::string_view name, float min, float max,
                           float def, float step, RowText text = RowText::Number) {
    ParamRow r = number(id, name, min, max, def);
    r.step = step;
    r.text = text;
    return r;
}

constexpr ParamRow skewed(std::string_view id, std::string_view name, float min, float max,
                          float def, std::string_view unit) {
    ParamRow r = number(id, name, min, max, def, unit);
    r.skewed = true;
    return r;
}

// A control built by `logarithmic`: skewed, three decimals, no parsing.
constexpr ParamRow log(std::string_view id, std::string_view name, float min, float max, float def,
                       std::string_view unit = {}) {
    ParamRow r = skewed(id, name, min, max, def, unit);
    r.text = RowText::Rounded3;
    return r;
}

constexpr ParamRow percentage(std::string_view id, std::string_view name, float min, float max,
                              float def) {
    ParamRow r = number(id, name, min, max, def, "%");
    r.text = RowText::Percentage;
    return r;
}

// A control built by `transform_amount`: 0..1, default 1, shown in percent.
constexpr ParamRow transform(std::string_view id, std::string_view name) {
    return percentage(id, name, 0.0f, 1.0f, 1.0f);
}

constexpr ParamRow toggle(std::string_view id, std::string_view name, bool def,
                          ParamFlags flags = ParamFlags::None) {
    ParamRow r{id, name, RowKind::Bool, 0.0f, 1.0f, def ? 1.0f : 0.0f};
    r.flags = flags;
    return r;
}

// An enum without text ids: stored by index, shown by variant name.
constexpr ParamRow choice(std::string_view id, std::string_view name, int def, Labels variants) {
    ParamRow r{id, name, RowKind::Enum, 0.0f, float(variants.size() - 1), float(def)};
    r.labels = variants;
    return r;
}

} // namespace rows

// The row with this id; a missing id does not compile.
template <std::size_t N>
consteval const ParamRow& find_row(const ParamRow (&table)[N], std::string_view id) {
    for (const ParamRow& r : table) {
        if (r.id == id) return r;
    }
    throw "no parameter row with this id";
}

} // namespace ferrant
