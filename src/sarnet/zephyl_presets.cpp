#include "src/sarnet/zephyl_presets.hpp"

#include "framework/files/json_reader.hpp"
#include "framework/files/text.hpp"
#include "framework/params/json_text.hpp"
#include "framework/params/number_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace sarnet::zephyl::zephyl_presets {

namespace files = quillory::framework::files;
using Json = nlohmann::json;

namespace {

Error invalid_data(std::string text) {
    return Error{std::move(text), ErrorKind::InvalidData};
}

Error invalid_value(std::string_view id) {
    return invalid_data("Invalid value for " + std::string(id) + ".");
}

// ------------------------------------------------------------ writing

void indent(std::string& out, int level) {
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

// Finds a member given twice in the document's top object or in its state
// object, which the value tree would silently merge.
class DuplicateFinder final : public nlohmann::json_sax<Json> {
  public:
    std::string duplicate;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        Level& top = levels_.back();
        if (top.checked && !top.keys.insert(k).second) {
            duplicate = k;
            return false;
        }
        top.key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Level {
        bool object = false;
        bool checked = false;
        std::set<std::string> keys;
        std::string key;
        std::size_t index = 0;
    };

    // Whether the container that opens now holds the state record.
    bool is_state() const {
        if (levels_.size() != 1) return false;
        const Level& top = levels_.front();
        return top.object ? top.key == "state" : top.index == 2;
    }
    bool value() {
        if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
        return true;
    }
    bool open(bool is_object) {
        const bool checked = levels_.empty() || is_state();
        value();
        levels_.push_back(Level{is_object, checked && is_object, {}, {}, 0});
        return true;
    }
    bool close() {
        levels_.pop_back();
        return true;
    }

    std::vector<Level> levels_;
};

Result<std::uint32_t> read_version(const Json& j) {
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
        return Error{"invalid value: integer `" + std::to_string(v) + "`, expected u32"};
    }
    if (j.is_number_integer()) {
        return Error{"invalid value: integer `" + std::to_string(j.get<std::int64_t>()) +
                     "`, expected u32"};
    }
    return Error{"invalid type: " + describe(j) + ", expected u32"};
}

// The record of a parsed document, or the reader's text for a document of
// another shape.
Result<PresetFile> read_record(const Json& doc) {
    const Json* format = nullptr;
    const Json* version = nullptr;
    const Json* state = nullptr;
    if (doc.is_object()) {
        const auto member = [&](const char* name) -> const Json* {
            const auto it = doc.find(name);
            return it == doc.end() ? nullptr : &*it;
        };
        format = member("format");
        version = member("version");
        state = member("state");
        if (format == nullptr) return Error{"missing field `format`"};
        if (version == nullptr) return Error{"missing field `version`"};
        if (state == nullptr) return Error{"missing field `state`"};
    } else if (doc.is_array()) {
        if (doc.size() != 3) {
            return Error{"invalid length " + std::to_string(doc.size()) +
                         ", expected struct PresetFile with 3 elements"};
        }
        format = &doc[0];
        version = &doc[1];
        state = &doc[2];
    } else {
        return Error{"invalid type: " + describe(doc) + ", expected struct PresetFile"};
    }
    PresetFile file;
    if (!format->is_string()) {
        return Error{"invalid type: " + describe(*format) + ", expected a string"};
    }
    file.format = format->get<std::string>();
    auto v = read_version(*version);
    if (!v) return v.error_value();
    file.version = *v;
    auto record = fw::PluginState::deserialize(*state);
    if (!record) {
        return Error{"invalid value for field `state`: expected struct PluginState with "
                     "\"params\" and \"fields\""};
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
    const auto first = host.params.lower_bound(std::string(prefix));
    if (first == host.params.end() || !std::string_view(first->first).starts_with(prefix)) {
        return invalid_data(kNoStateToRestore);
    }
    set_name(preset, name);
    std::string id(prefix);
    for (auto& [own, value] : preset.params) {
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
        if (const float* f = value.if_f32(); f != nullptr && !std::isfinite(*f)) {
            return invalid_value(own);
        }
        file.state.params.emplace(std::move(own), value);
    }
    file.state.fields = fw::fields_with_prefix(host.fields, prefix);
    if (file.state.params.empty()) return invalid_data(kNoStateToSave);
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
    object(out, 2, file.state.params, [&out](const fw::ParamValue& v, int level) {
        out.push_back('{');
        key(out, level + 1, fw::param_value_tag(v.kind()));
        value_text(out, v);
        indent(out, level);
        out.push_back('}');
    });
    out.push_back(',');
    key(out, 2, "fields");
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

Result<fw::PluginState> read_preset(std::string_view bytes) {
    auto doc = files::parse_json(bytes);
    if (!doc) return Error{std::string(doc.error())};
    {
        DuplicateFinder finder;
        Json::sax_parse(bytes.begin(), bytes.end(), &finder, Json::input_format_t::json, true,
                        false);
        if (!finder.duplicate.empty()) return Error{"duplicate field `" + finder.duplicate + "`"};
    }
    auto read = read_record(*doc);
    if (!read) return read.error_value();
    PresetFile& file = *read;
    if (file.format != kFileFormat || file.version != kFileVersion || file.state.params.empty()) {
        return invalid_data(kUnsupportedFile);
    }

    ZephylControls reference;
    {
        const fw::ParamPtr engine(reference.instances[0]->engine);
        engine.set_normalized_value(engine.preview_normalized(0.0f));
    }
    fw::PluginState result = read_controls(reference);
    std::map<std::string, Bounds, std::less<>> bounds;
    for (const fw::ParamEntry& entry : reference.param_map()) {
        const float at0 = entry.param.preview_plain(0.0f);
        const float at1 = entry.param.preview_plain(1.0f);
        bounds.emplace(entry.id, Bounds{std::min(at0, at1), std::max(at0, at1)});
    }

    for (auto& [id, value] : file.state.params) {
        const auto known = result.params.find(id);
        if (known == result.params.end()) continue;
        if (value.kind() != known->second.kind()) return invalid_value(id);
        const Bounds& b = bounds.find(id)->second;
        if (const float* f = value.if_f32()) {
            if (!std::isfinite(*f) || *f < b.low || *f > b.high) return invalid_value(id);
        } else if (const std::int32_t* i = value.if_i32()) {
            const auto as_float = static_cast<float>(*i);
            if (as_float < b.low || as_float > b.high) return invalid_value(id);
        }
        known->second = std::move(value);
    }
    for (auto& [k, text] : file.state.fields) {
        const auto known = result.fields.find(k);
        if (known == result.fields.end()) continue;
        if (!files::parse_json(text)) return invalid_data("Invalid saved field " + k + ".");
        known->second = std::move(text);
    }
    return result;
}

} // namespace sarnet::zephyl::zephyl_presets
