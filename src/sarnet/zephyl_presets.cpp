/*
 * Moves presets between a parameter set, the host state and JSON text. Saving copies the
 * parameters behind a prefix into a PresetFile and writes its text by hand, which fixes the
 * layout. Loading parses the bytes, checks the record's shape and then overlays the file's values
 * on a freshly built reference set, so the result holds exactly the ids and keys that set has. The
 * parsed tree keeps no positions, so a second small scanner walks the same text to find duplicate
 * members and to give errors a line and column. It relies on the parser having accepted the text
 * first.
 */
#include "src/sarnet/zephyl_presets.hpp"

#include "framework/files/json_reader.hpp"
#include "framework/files/text.hpp"
#include "framework/params/json_text.hpp"
#include "framework/params/number_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace sarnet::zephyl::zephyl_presets {

namespace files = quillory::framework::files;
using Json = nlohmann::json;

namespace {

// Marks errors about a preset's content with the InvalidData kind; the positioned errors made by
// `at` keep the default kind of Error.
Error invalid_data(std::string text) {
    return Error{std::move(text), ErrorKind::InvalidData};
}

Error invalid_value(std::string_view id) {
    return invalid_data("Invalid value for " + std::string(id) + ".");
}

// ------------------------------------------------------------ writing

void indent(std::string& out, int level) {
    // Starts the line as well as indenting it, so callers write no line breaks themselves: level 2
    // gives a line break and four spaces.
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void key(std::string& out, int level, std::string_view k) {
    indent(out, level);
    out.append(fw::json_string_literal(k));
    out.append(": ");
}

void value_text(std::string& out, const fw::ParamValue& v) {
    if (const float* f = v.if_f32()) {
        // JSON has no text for infinity or NaN, so null keeps the document well formed.
        if (std::isfinite(*f)) {
            fw::append_shortest(out, *f);
        } else {
            out.append("null");
        }
    } else if (const std::int32_t* i = v.if_i32()) {
        out.append(std::to_string(*i));
    } else if (const bool* b = v.if_bool()) {
        out.append(*b ? "true" : "false");
    } else if (const std::string* s = v.if_string()) {
        out.append(fw::json_string_literal(*s));
    }
}

// An object's members, each written by `member` after its key line; "{}"
// when there are none.
template <typename Map, typename Member>
void object(std::string& out, int level, const Map& map, Member member) {
    if (map.empty()) {
        out.append("{}");
        return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out.push_back(',');
        first = false;
        // The map's own order decides the order in the file, so equal maps give equal text.
        key(out, level + 1, k);
        member(v, level + 1);
    }
    indent(out, level);
    out.push_back('}');
}

// ------------------------------------------------------------ reading

// The JSON reader's description of a value of the wrong type.
std::string describe(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    // The tree stores non-negative integers as unsigned and negative ones as signed; each is read
    // back in its own type so that large values keep their digits.
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + j.dump() + "`";
    case Json::value_t::string:
        return "string " + j.dump();
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

// Where the members of a container of a well-formed document are: the
// reader's value tree keeps no positions, and merges a member given twice.
struct Member {
    std::string key;        // empty for an array element
    std::size_t key_at = 0; // offset of the key (of the value in an array)
    std::size_t value_at = 0;
};

struct Members {
    bool object = false;
    std::vector<Member> list;
    std::size_t close_at = 0; // offset of the closing bracket
};

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// Past the string that starts at i.
std::size_t skip_string(std::string_view t, std::size_t i) {
    // Starts behind the opening quote. For the six characters "a\"b" with both outer quotes, the
    // escaped quote at index 3 is stepped over and the result is 6.
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') {
            ++i;
        } else if (t[i] == '"') {
            return i + 1;
        }
    }
    return t.size();
}

// Past the value that starts at i.
std::size_t skip_value(std::string_view t, std::size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return skip_string(t, i);
    if (t[i] == '{' || t[i] == '[') {
        // One counter serves both bracket kinds, because in a well-formed document they close in
        // matching order.
        std::size_t depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                // Strings are passed over whole, so a bracket inside one does not change the
                // depth.
                i = skip_string(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    // A number, true, false or null ends at the first comma, closing bracket or white space.
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' &&
           t[i] != '\t' && t[i] != '\n' && t[i] != '\r') {
        ++i;
    }
    return i;
}

// The members of the container at `at` in a document the reader took.
Members members_at(std::string_view t, std::size_t at) {
    Members out;
    std::size_t i = skip_space(t, at);
    // Anything but an object or array gives an empty list, in which no duplicate can be found.
    if (i >= t.size() || (t[i] != '{' && t[i] != '[')) return out;
    out.object = t[i] == '{';
    const char close = out.object ? '}' : ']';
    i = skip_space(t, i + 1);
    while (i < t.size() && t[i] != close) {
        Member m;
        m.key_at = i;
        if (out.object) {
            const std::size_t end = skip_string(t, i);
            const auto key = Json::parse(t.substr(i, end - i), nullptr, false);
            if (key.is_string()) m.key = key.get<std::string>();
            i = skip_space(t, end);
            if (i < t.size() && t[i] == ':') i = skip_space(t, i + 1);
        }
        m.value_at = i;
        i = skip_space(t, skip_value(t, i));
        out.list.push_back(std::move(m));
        if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
    }
    out.close_at = i;
    return out;
}

// The reader's text with the place it refers to.
Error at(std::string_view t, std::size_t offset, std::string text) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < t.size(); ++i) {
        if (t[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    text.append(" at line ").append(std::to_string(line));
    text.append(", column ").append(std::to_string(column));
    return Error{std::move(text)};
}

// The first member given twice, if any.
const Member* duplicate(const Members& m) {
    // The set looks at the keys in the list without copying them. A failed insert means the key
    // was there before, so the member reported is the later one.
    std::set<std::string_view> seen;
    for (const Member& member : m.list) {
        if (!seen.insert(member.key).second) return &member;
    }
    return nullptr;
}

// No value means the version fits. 4294967296 is one past the largest u32 and is an invalid value,
// as is -1, while 1.0 is a floating point number and so an invalid type.
std::optional<std::string> version_problem(const Json& j) {
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v <= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return "invalid value: integer `" + std::to_string(v) + "`, expected u32";
    }
    if (j.is_number_integer()) {
        return "invalid value: integer `" + std::to_string(j.get<std::int64_t>()) +
               "`, expected u32";
    }
    return "invalid type: " + describe(j) + ", expected u32";
}

// The record of a parsed document (`text` its bytes), or the reader's text
// for a document of another shape.
Result<PresetFile> read_record(const Json& doc, std::string_view text) {
    const Members top = members_at(text, 0);
    const std::size_t start = skip_space(text, 0);
    const Json* format = nullptr;
    const Json* version = nullptr;
    const Json* state = nullptr;
    // Where format, version and state are in the text.
    std::array<std::size_t, 3> places{start, start, start};
    if (doc.is_object()) {
        // Has to look at the text: the tree has already merged members given twice and could not
        // show them.
        if (const Member* twice = duplicate(top)) {
            return at(text, twice->key_at, "duplicate field `" + twice->key + "`");
        }
        const char* names[] = {"format", "version", "state"};
        const Json** slots[] = {&format, &version, &state};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto it = doc.find(names[k]);
            if (it == doc.end()) {
                // A missing member has no place of its own, so the error points at the closing
                // bracket.
                return at(text, top.close_at, "missing field `" + std::string(names[k]) + "`");
            }
            *slots[k] = &*it;
            // Duplicates were ruled out above, so at most one member matches each name.
            for (const Member& m : top.list) {
                if (m.key == names[k]) places[k] = m.value_at;
            }
        }
    } else if (doc.is_array()) {
        // A plain array is accepted as well, with format, version and state in that order.
        if (doc.size() != 3) {
            return at(text, top.close_at,
                      "invalid length " + std::to_string(doc.size()) +
                          ", expected struct PresetFile with 3 elements");
        }
        format = &doc[0];
        version = &doc[1];
        state = &doc[2];
        for (std::size_t k = 0; k < 3 && k < top.list.size(); ++k) places[k] = top.list[k].value_at;
    } else {
        return at(text, start, "invalid type: " + describe(doc) + ", expected struct PresetFile");
    }
    PresetFile file;
    if (!format->is_string()) {
        return at(text, places[0], "invalid type: " + describe(*format) + ", expected a string");
    }
    file.format = format->get<std::string>();
    if (auto problem = version_problem(*version)) return at(text, places[1], std::move(*problem));
    // The check above has bounded the value to 32 bits, so the cast loses nothing.
    file.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
    if (const Member* twice = duplicate(members_at(text, places[2]))) {
        return at(text, twice->key_at, "duplicate field `" + twice->key + "`");
    }
    auto record = fw::PluginState::deserialize(*state);
    if (!record) {
        return at(text, places[2],
                  "invalid value: expected struct PluginState with \"params\" and \"fields\"");
    }
    file.state = std::move(*record);
    return file;
}

struct Bounds {
    float low;
    float high;
};

} // namespace

fw::PluginState read_controls(ZephylControls& controls) {
    fw::PluginState state;
    state.version = std::string(kPresetStateVersion);
    for (const fw::ParamEntry& entry : controls.param_map()) {
        state.params.insert_or_assign(entry.id, fw::saved_value(entry.param));
    }
    state.fields = controls.serialize_fields();
    return state;
}

void set_name(fw::PluginState& preset, std::string_view name) {
    preset.fields.insert_or_assign(std::string(kPresetNameKey), fw::json_string_literal(name));
}

Status apply(fw::GuiContext& context, std::string_view prefix, fw::PluginState preset,
             std::string_view name) {
    fw::PluginState host = context.get_state();
    // The map is ordered, so ids that begin with the prefix lie together, starting at the first id
    // not below it. Looking at that one entry tells whether the host has the module at all.
    const auto first = host.params.lower_bound(std::string(prefix));
    if (first == host.params.end() || !std::string_view(first->first).starts_with(prefix)) {
        return invalid_data(kNoStateToRestore);
    }
    // Recorded in the preset first, so the name takes the same path as the other fields and
    // reaches the host only if the host has that key behind the prefix.
    set_name(preset, name);
    std::string id(prefix);
    for (auto& [own, value] : preset.params) {
        // One string is reused for the lookups: it is cut back to the prefix and the next own id
        // is added.
        id.resize(prefix.size());
        id.append(own);
        if (const auto it = host.params.find(id); it != host.params.end()) {
            it->second = std::move(value);
        }
    }
    for (auto& [own, text] : preset.fields) {
        id.resize(prefix.size());
        id.append(own);
        if (const auto it = host.fields.find(id); it != host.fields.end()) {
            it->second = std::move(text);
        }
    }
    // Hands over the whole state, in which parameters and fields outside the prefix are still as
    // they were read.
    context.set_state(std::move(host));
    return {};
}

Result<PresetFile> capture_preset(const fw::PluginState& host, std::string_view prefix,
                                  std::string_view name) {
    PresetFile file;
    file.state.version = std::string(kPresetStateVersion);
    for (const auto& [id, value] : host.params) {
        if (!std::string_view(id).starts_with(prefix)) continue;
        std::string own = id.substr(prefix.size());
        // Refused here because the text would carry null in place of the number, and reading that
        // back could not restore it.
        if (const float* f = value.if_f32(); f != nullptr && !std::isfinite(*f)) {
            return invalid_value(own);
        }
        file.state.params.emplace(std::move(own), value);
    }
    file.state.fields = fw::fields_with_prefix(host.fields, prefix);
    if (file.state.params.empty()) return invalid_data(kNoStateToSave);
    // Has to follow the assignment of the fields above, which replaces the whole map and may bring
    // along the name the host had stored.
    set_name(file.state, files::trim_white_space(name));
    return file;
}

std::string preset_text(const PresetFile& file) {
    std::string out = "{";
    key(out, 1, "format");
    out.append(fw::json_string_literal(file.format));
    out.push_back(',');
    key(out, 1, "version");
    out.append(std::to_string(file.version));
    out.push_back(',');
    key(out, 1, "state");
    out.push_back('{');
    key(out, 2, "version");
    out.append(fw::json_string_literal(file.state.version));
    out.push_back(',');
    key(out, 2, "params");
    // Each parameter becomes an object with one member, its kind's tag, so the reader can tell an
    // integer from a float. The ids stand at level 3, six spaces in, and the tags at level 4,
    // eight spaces in.
    object(out, 2, file.state.params, [&out](const fw::ParamValue& v, int level) {
        out.push_back('{');
        key(out, level + 1, fw::param_value_tag(v.kind()));
        value_text(out, v);
        indent(out, level);
        out.push_back('}');
    });
    out.push_back(',');
    key(out, 2, "fields");
    // A field is already JSON text and is wrapped in a string once more: the name Pad is held as
    // "Pad" with its quotes and appears in the file as "\"Pad\"".
    object(out, 2, file.state.fields,
           [&out](const std::string& text, int) { out.append(fw::json_string_literal(text)); });
    indent(out, 1);
    out.push_back('}');
    indent(out, 0);
    out.push_back('}');
    return out;
}

Status write_preset(const PresetFile& file, patch_library::Sink& out) {
    return out.write(preset_text(file));
}

// Any single bad value rejects the whole file; the caller gets either a complete state or an
// error, not a partial preset. Unknown ids and keys are skipped and missing ones keep the
// reference value.
Result<fw::PluginState> read_preset(std::string_view bytes) {
    auto doc = files::parse_json(bytes);
    if (!doc) return Error{std::string(doc.error())};
    auto read = read_record(*doc, bytes);
    if (!read) return read.error_value();
    PresetFile& file = *read;
    if (file.format != kFileFormat || file.version != kFileVersion || file.state.params.empty()) {
        return invalid_data(kUnsupportedFile);
    }

    ZephylControls reference;
    {
        const fw::ParamPtr engine(reference.instances[0]->engine);
        // Must happen before the reference is read out, since the values read below become the
        // result for whatever the file leaves out.
        engine.set_normalized_value(engine.preview_normalized(0.0f));
    }
    fw::PluginState result = read_controls(reference);
    std::map<std::string, Bounds, std::less<>> bounds;
    for (const fw::ParamEntry& entry : reference.param_map()) {
        // The bounds come from the two ends of the parameter's own mapping. Taking the smaller and
        // the larger allows for a mapping that falls from 0 to 1.
        const float at0 = entry.param.preview_plain(0.0f);
        const float at1 = entry.param.preview_plain(1.0f);
        bounds.emplace(entry.id, Bounds{std::min(at0, at1), std::max(at0, at1)});
    }

    for (auto& [id, value] : file.state.params) {
        const auto known = result.params.find(id);
        if (known == result.params.end()) continue;
        if (value.kind() != known->second.kind()) return invalid_value(id);
        // The lookup cannot miss: the bounds and the result were both filled from the reference's
        // parameter map, and the id was just found in the result.
        const Bounds& b = bounds.find(id)->second;
        if (const float* f = value.if_f32()) {
            if (!std::isfinite(*f) || *f < b.low || *f > b.high) return invalid_value(id);
        } else if (const std::int32_t* i = value.if_i32()) {
            // Integers share the float bounds. Bools and strings have no range and pass on their
            // kind alone.
            const auto as_float = static_cast<float>(*i);
            if (as_float < b.low || as_float > b.high) return invalid_value(id);
        }
        known->second = std::move(value);
    }
    for (auto& [k, text] : file.state.fields) {
        const auto known = result.fields.find(k);
        if (known == result.fields.end()) continue;
        // The parse only tests that the text is one JSON document; the text itself is stored
        // unchanged.
        if (!files::parse_json(text)) return invalid_data("Invalid saved field " + k + ".");
        known->second = std::move(text);
    }
    return result;
}

} // namespace sarnet::zephyl::zephyl_presets
