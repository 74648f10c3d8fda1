#pragma once
// The host state record: the plug-in's whole state as parameter values by
// id and persisted fields by key, with its compact JSON form and a strict
// reader. The same record travels to the host, through the editor and
// inside preset files.

#include "framework/params/params.hpp"
#include "generated/version.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillory::framework {

// The version text this plug-in writes into its records.
inline constexpr std::string_view kPluginStateVersion = kVersion;

// One saved parameter value: a 32-bit float ("f32"), a 32-bit integer
// ("i32"), a bool ("bool") or a text ("string").
class ParamValue {
  public:
    enum class Kind : uint8_t { F32, I32, Bool, String };

    static ParamValue f32(float v) { return ParamValue(v); }
    static ParamValue i32(int32_t v) { return ParamValue(v); }
    static ParamValue boolean(bool v) { return ParamValue(v); }
    static ParamValue string(std::string v) { return ParamValue(std::move(v)); }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    // The value when it is of that kind, else null.
    const float* if_f32() const noexcept { return std::get_if<float>(&value_); }
    const int32_t* if_i32() const noexcept { return std::get_if<int32_t>(&value_); }
    const bool* if_bool() const noexcept { return std::get_if<bool>(&value_); }
    const std::string* if_string() const noexcept { return std::get_if<std::string>(&value_); }

    bool operator==(const ParamValue&) const = default;

  private:
    template <typename T> explicit ParamValue(T v) : value_(std::move(v)) {}

    std::variant<float, int32_t, bool, std::string> value_;
};

// The kind's tag in the JSON form: "f32", "i32", "bool" or "string".
std::string_view param_value_tag(ParamValue::Kind kind) noexcept;

struct PluginState {
    std::string version;
    std::map<std::string, ParamValue> params; // by parameter id, byte order
    FieldMap fields;                          // by field key, byte order

    // Compact JSON text: {"version":…,"params":{…},"fields":{…}}, keys in
    // byte order, floats as their shortest round-trip text. Writing cannot
    // fail, and what it writes always reads back: a float that is not finite
    // has no JSON number and is left out of the text (the parameter then
    // keeps its current value on restore), and text that is not valid UTF-8
    // has each bad byte replaced by U+FFFD.
    std::string serialize() const;
    // The same record as a JSON value tree, for documents that embed it.
    nlohmann::json serialize_json() const;
    // Reads the record from a value tree inside a larger document, with the
    // rules of deserialize_json (duplicates are already merged by then).
    static std::optional<PluginState> deserialize(const nlohmann::json& value);

    PluginState clone() const { return *this; }
    bool operator==(const PluginState&) const = default;
};

// Reads a record from JSON text: one object (members in any order,
// "version" optional, "params" and "fields" required, other members
// skipped) or an array of exactly version, params and fields, with only
// white space around it. Anything else gives nothing: bad JSON or UTF-8,
// nesting deeper than 128, a duplicate member of the record, a value of the
// wrong shape, kind or range, or trailing characters.
std::optional<PluginState> deserialize_json(std::string_view bytes);

// (text id, handle) pairs of the parameters to save.
using ParamIdList = std::span<const std::pair<std::string, ParamPtr>>;

// The record of the tree's current state: every listed parameter's plain
// value and the tree's persisted fields, with this plug-in's version.
PluginState serialize_object(const Params& tree, ParamIdList params);

// The value a parameter saves: f32, i32, bool, or for an enum its variant's
// id ("string") or, without ids, its index (i32).
ParamValue saved_value(ParamPtr param);

// Sets the parameter from a saved value of a matching kind (an enum takes an
// index or one of its ids) and tells whether the value was taken; values of
// another kind, unknown enum ids and non-finite floats are not.
bool apply_saved_value(ParamPtr param, const ParamValue& value);

} // namespace quillory::framework
