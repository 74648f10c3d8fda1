/*
 * Turns an engine's parameters and firmware into a named JSON preset and back. A preset comes from
 * capture, which reads a live engine, or from parse, which checks a document; load and load_file
 * put text and file reading in front of parse. Nothing here writes to an engine: parameter_changes
 * returns normalized values for the caller to apply. The kEngineKeys table drives checking,
 * filling, capturing and listing, so its kinds must match the types of the engine's parameters.
 * Before save touches the disk, it passes its own text through load.
 */
#include "src/ferrant/patches/engine_preset.hpp"

#include "framework/files/file_io.hpp"
#include "framework/files/json_reader.hpp"
#include "framework/files/text.hpp"
#include "src/ferrant/patches/json_access.hpp"

#include <algorithm>
#include <cmath>

namespace ferrant::presets {

namespace files = quillory::framework::files;
using json_access::integer;
using json_access::member;

namespace {

constexpr std::string_view kNotAPreset = "This is not a version 1 Ferrant preset.";
constexpr std::string_view kBadParameters = "Invalid preset parameters";
constexpr std::string_view kWrongLength = "Firmware array has the wrong length";
constexpr std::string_view kOutOfRange = "Firmware selector is out of range";
constexpr std::string_view kBadKnob = "Invalid knob assignment";
// The literal is split after the en dash because a hex escape takes in every hex digit that
// follows: unsplit, \x93 would swallow the 80 as well.
constexpr std::string_view kBadName = "Use a preset name of 1\xE2\x80\x93"
                                      "80 characters without path separators.";
constexpr std::string_view kTooLarge = "Preset exceeds 128 KiB";

Error error(std::string_view text) {
    return Error{std::string(text)};
}

// The key is appended with no separator, so the text has to bring its own trailing space.
Error error(std::string_view text, std::string_view key) {
    std::string out(text);
    out.append(key);
    return Error{std::move(out)};
}

const EngineKey* find_key(std::string_view key) {
    const auto it = std::find_if(kEngineKeys.begin(), kEngineKeys.end(),
                                 [&](const EngineKey& k) { return k.key == key; });
    return it == kEngineKeys.end() ? nullptr : &*it;
}

bool is_retired(std::string_view key) {
    return std::find(kRetiredEngineKeys.begin(), kRetiredEngineKeys.end(), key) !=
           kRetiredEngineKeys.end();
}

// The engine's parameters by id. Listing reads and changes nothing, so a
// const engine may be listed.
using EngineParams = std::map<std::string, quillory::framework::ParamPtr, std::less<>>;
EngineParams engine_params(const Controls& engine) {
    EngineParams out;
    for (const auto& e : const_cast<Controls&>(engine).param_map()) out.emplace(e.id, e.param);
    return out;
}

// Whether the value is one this key's kind accepts for this parameter.
bool accepts(const EngineKey& key, const Json& value, quillory::framework::ParamPtr param) {
    switch (key.kind) {
    case KeyKind::Number: {
        if (!value.is_number()) return false;
        const double v = value.get<double>();
        const auto* f = param.as_float();
        if (!std::isfinite(v) || f == nullptr) return false;
        // The ends of the range are read through the parameter itself, and min and max below keep
        // the test right for a range that runs downwards.
        const double lo = f->preview_plain(0.0f);
        const double hi = f->preview_plain(1.0f);
        // The margin absorbs the step from float to double. A range end of 0.35f is about
        // 0.349999994 as a double, so a preset holding 0.35 lies some 6e-9 above it and would be
        // refused without the margin.
        return v >= std::min(lo, hi) - 1e-7 && v <= std::max(lo, hi) + 1e-7;
    }
    case KeyKind::Integer: {
        const auto v = integer(value);
        const auto* i = param.as_int();
        if (!v || i == nullptr) return false;
        const std::int64_t a = i->range().unnormalize(0.0f);
        const std::int64_t b = i->range().unnormalize(1.0f);
        return *v >= std::min(a, b) && *v <= std::max(a, b);
    }
    case KeyKind::Boolean:
        return value.is_boolean();
    case KeyKind::VariantIndex:
        // The largest valid index is one less than the number of variants: with four variants, 3
        // passes and 4 does not.
        return json_access::integer_at_most(value, key.variants - 1).has_value();
    }
    return false;
}

Json fill_value(const EngineKey& key) {
    switch (key.kind) {
    case KeyKind::Number:
        return Json(key.fill);
    case KeyKind::Boolean:
        return Json(key.fill != 0.0);
    case KeyKind::Integer:
    case KeyKind::VariantIndex:
        break;
    }
    return Json(static_cast<std::int64_t>(key.fill));
}

Result<quorl::firmware::FirmwareConfig> parse_firmware(const Json* firmware) {
    // Stands in for any missing section, so that it fails in the same check as one of the wrong
    // type: missing nodes read as null, which array refuses with the length error. Being static,
    // it can be bound by reference without copying.
    static const Json null_value;
    const Json& fw = firmware != nullptr ? *firmware : null_value;
    const Json* nodes_value = member(fw, "nodes");
    auto nodes = array(nodes_value != nullptr ? *nodes_value : null_value, 4);
    if (!nodes) return Error{nodes.error()};

    quorl::firmware::FirmwareConfig config;
    // The length check above has fixed the count at four, which keeps the index into
    // config.modules in step with the document. The first bad field ends the parse, so no partly
    // filled config is returned.
    for (std::size_t n = 0; n < nodes->size(); ++n) {
        const Json& node = (*nodes)[n];
        const auto field = [&](std::string_view name, std::uint8_t largest) {
            const Json* v = member(node, name);
            return v != nullptr ? bounded(*v, largest) : Result<std::uint8_t>(error(kOutOfRange));
        };
        const auto op = field("op", quorl::firmware::kMaxOp);
        if (!op) return Error{op.error()};
        const auto a = field("a", quorl::firmware::kMaxSignal);
        if (!a) return Error{a.error()};
        const auto b = field("b", quorl::firmware::kMaxSignal);
        if (!b) return Error{b.error()};
        config.modules[n] = {*op, *a, *b};
    }

    const Json* outputs_value = member(fw, "outputs");
    auto outputs = array(outputs_value != nullptr ? *outputs_value : null_value, 2);
    if (!outputs) return Error{outputs.error()};
    const Json* knobs_value = member(fw, "knobs");
    auto knobs =
        array(knobs_value != nullptr ? *knobs_value : null_value, quorl::firmware::kControlCount);
    if (!knobs) return Error{knobs.error()};

    const auto left = bounded((*outputs)[0], quorl::firmware::kMaxSignal);
    if (!left) return Error{left.error()};
    const auto right = bounded((*outputs)[1], quorl::firmware::kMaxSignal);
    if (!right) return Error{right.error()};
    const Json* loop = member(fw, "feedback");
    const auto loop_source =
        bounded(loop != nullptr ? *loop : null_value, quorl::firmware::kMaxLoopSource);
    if (!loop_source) return Error{loop_source.error()};
    config.output_l = *left;
    config.output_r = *right;
    config.loop_source = *loop_source;

    for (std::size_t k = 0; k < knobs->size(); ++k) {
        // Calls integer_at_most directly instead of going through bounded, so that a bad knob gets
        // its own message and not the one for selectors.
        const auto knob = json_access::integer_at_most((*knobs)[k], quorl::firmware::kMaxKnob);
        if (!knob) return error(kBadKnob);
        config.knobs[k] = static_cast<std::uint8_t>(*knob);
    }
    return config;
}

} // namespace

bool valid_name(std::string_view name) {
    if (files::trim_white_space(name).empty()) return false;
    if (name.size() > 80) return false;
    if (name == "." || name == "..") return false;
    const auto chars = files::decode_utf8(name);
    if (!chars) return false;
    // The test is on code points, not bytes. An en dash is E2 80 93 in UTF-8, and its last two
    // bytes would look like control characters from 0x80 to 0x9F, while the code point U+2013
    // passes. Separators are refused because save uses the name as a file name.
    for (const char32_t c : *chars) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        if (c == '/' || c == ':' || c == '\\') return false;
    }
    return true;
}

// A value that is no array gets the same error as one of the wrong length. On success the caller
// may index up to length without further checks.
Result<std::vector<Json>> array(const Json& value, std::size_t length) {
    if (!value.is_array() || value.size() != length) return error(kWrongLength);
    return std::vector<Json>(value.begin(), value.end());
}

Result<std::uint8_t> bounded(const Json& value, std::uint8_t largest) {
    const auto v = json_access::integer_at_most(value, largest);
    if (!v) return error(kOutOfRange);
    // The cast loses nothing, because the value has been held to a limit that is itself a uint8.
    return static_cast<std::uint8_t>(*v);
}

Json Preset::json() const {
    Json params = Json::object();
    for (const auto& [key, value] : parameters) params[key] = value;

    Json nodes = Json::array();
    for (const auto& node : firmware.modules) {
        // A braced list whose items are all pairs starting with a string becomes a JSON object, as
        // here. The two output numbers further down have no such keys and become an array.
        nodes.push_back({{"op", node.op}, {"a", node.a}, {"b", node.b}});
    }
    Json knobs = Json::array();
    for (const std::uint8_t k : firmware.knobs) knobs.push_back(k);

    Json doc = Json::object();
    doc["format"] = kEngineFormat;
    doc["version"] = 1;
    doc["name"] = name;
    doc["parameters"] = std::move(params);
    doc["firmware"] = {{"nodes", std::move(nodes)},
                       {"outputs", {firmware.output_l, firmware.output_r}},
                       {"feedback", firmware.loop_source},
                       {"knobs", std::move(knobs)}};
    return doc;
}

std::string Preset::text() const {
    // With the replace handler, invalid UTF-8 in a string comes out as U+FFFD instead of throwing.
    // Other non-ASCII text stays as it is, unescaped.
    return json().dump(2, ' ', false, Json::error_handler_t::replace);
}

// Checks in a fixed order and returns the first error: format and version, name, parameters, then
// firmware. The engine supplies the parameter types and ranges to check against and is not
// changed.
Result<Preset> Preset::parse(const Json& document, const Controls& engine) {
    const Json* format = member(document, "format");
    if (format == nullptr || !format->is_string() || *format != kEngineFormat ||
        !json_access::is_version_1(member(document, "version"))) {
        return error(kNotAPreset);
    }
    const Json* name = member(document, "name");
    if (name == nullptr || !name->is_string() || !valid_name(name->get_ref<const std::string&>())) {
        return error("Invalid preset name");
    }
    const Json* params = member(document, "parameters");
    if (params == nullptr || !params->is_object()) return error(kBadParameters);

    const EngineParams engine_ids = engine_params(engine);
    std::map<std::string, Json> map;
    for (const auto& [key, value] : params->items()) {
        // Retired keys are dropped before the count and the lookup, so an older preset that still
        // has them is not refused for an unknown parameter.
        if (!is_retired(key)) map.emplace(key, value);
    }
    if (map.size() > kEngineKeys.size()) return error(kBadParameters);
    for (const auto& [key, value] : map) {
        const EngineKey* k = find_key(key);
        if (k == nullptr) return error("Unknown preset parameter: ", key);
        const auto param = engine_ids.find(key);
        if (param == engine_ids.end() || !accepts(*k, value, param->second)) {
            return error("Invalid value for ", key);
        }
    }

    auto firmware = parse_firmware(member(document, "firmware"));
    if (!firmware) return Error{firmware.error()};

    for (const EngineKey& k : kEngineKeys) {
        // Runs after the checks, so fill values from the table do not go through accepts. A
        // missing key that is not marked as filled stays missing, and parameter_changes then
        // leaves that parameter out, which lets the engine keep its current value.
        if (k.filled && !map.contains(std::string(k.key))) map.emplace(k.key, fill_value(k));
    }
    return Preset{name->get<std::string>(), std::move(map), *firmware};
}

Result<Preset> Preset::load(std::string_view bytes, const Controls& engine) {
    const auto document = files::parse_json(bytes);
    if (!document) return Error{document.error()};
    return parse(*document, engine);
}

Result<Preset> Preset::capture(std::string_view name, const Controls& engine) {
    if (!valid_name(name)) return error(kBadName);
    Preset preset;
    preset.name = files::trim_white_space(name);
    const EngineParams engine_ids = engine_params(engine);
    for (const EngineKey& k : kEngineKeys) {
        const auto found = engine_ids.find(k.key);
        if (found == engine_ids.end()) continue;
        const auto param = found->second;
        Json value;
        switch (k.kind) {
        case KeyKind::Number: {
            const double v = param.as_float()->value();
            // A value that is not finite leaves the entry null. Such a preset can still be held in
            // memory, where parameter_changes skips the entry, but save refuses it.
            if (std::isfinite(v)) value = v;
            break;
        }
        case KeyKind::Integer:
            value = static_cast<std::int64_t>(param.as_int()->value());
            break;
        case KeyKind::Boolean:
            value = param.as_bool()->value();
            break;
        case KeyKind::VariantIndex: {
            const std::int32_t index = param.as_enum()->index();
            // An index outside the variants is stored as 0, so the preset stays loadable: with
            // four variants, 2 stays 2, while 4 and -1 both become 0.
            value = index >= 1 && index < k.variants ? index : 0;
            break;
        }
        }
        preset.parameters.emplace(k.key, std::move(value));
    }
    preset.firmware = engine.firmware();
    return preset;
}

std::vector<std::pair<quillory::framework::ParamPtr, float>>
parameter_changes(Controls& engine, const Preset& preset) {
    std::vector<std::pair<quillory::framework::ParamPtr, float>> out;
    const EngineParams engine_ids = engine_params(engine);
    for (const EngineKey& k : kEngineKeys) {
        const auto it = preset.parameters.find(std::string(k.key));
        const auto found = engine_ids.find(k.key);
        if (it == preset.parameters.end() || found == engine_ids.end()) continue;
        const Json& v = it->second;
        const auto param = found->second;
        switch (k.kind) {
        case KeyKind::Number:
            if (v.is_number()) {
                const float plain = static_cast<float>(v.get<double>());
                // Tested after narrowing, because a finite double such as 1e300 does not fit in a
                // float.
                if (std::isfinite(plain)) {
                    out.emplace_back(param, param.as_float()->range().normalize(plain));
                }
            }
            break;
        case KeyKind::Integer:
            if (const auto i = integer(v)) {
                // Clamping comes before the cast to 32 bits: 5000000000 becomes 2147483647, where
                // a bare cast would wrap it to 705032704.
                const auto n = std::clamp<std::int64_t>(*i, INT32_MIN, INT32_MAX);
                out.emplace_back(param, param.as_int()->range().normalize(std::int32_t(n)));
            }
            break;
        case KeyKind::Boolean:
            if (v.is_boolean()) out.emplace_back(param, v.get<bool>() ? 1.0f : 0.0f);
            break;
        case KeyKind::VariantIndex:
            if (const auto i = json_access::integer_at_most(v, k.variants - 1)) {
                const auto& range = param.as_enum()->int_param().range();
                out.emplace_back(param, range.normalize(std::int32_t(*i)));
            }
            break;
        }
    }
    return out;
}

Result<std::filesystem::path> presets_folder() {
    auto data = files::user_data_folder();
    if (!data) return Error{data.error()};
    // Puts the path together without creating the Ferrant folders; save does that when it first
    // needs them.
    return *data / "Ferrant Zephyl" / "Presets";
}

Result<std::filesystem::path> save(const std::filesystem::path& folder, const Preset& preset,
                                   const Controls& engine) {
    // A number that is not finite has no JSON form; written as null it would
    // give a file that no engine loads.
    for (const EngineKey& k : kEngineKeys) {
        const auto it = preset.parameters.find(std::string(k.key));
        if (it == preset.parameters.end() || k.kind != KeyKind::Number) continue;
        // Catches the null that capture leaves for a value that is not finite, and names the
        // parameter in the error. Keys missing from the preset pass.
        if (!it->second.is_number() || !std::isfinite(it->second.get<double>())) {
            std::string text = "Invalid value for ";
            text.append(k.key);
            text.append(": not a finite number");
            return Error{std::move(text)};
        }
    }
    const std::string text = preset.text();
    if (text.size() > kEnginePresetLimit) return error(kTooLarge);
    // The trial load applies the rules of parse to the finished text, including the one that
    // refuses a slash in the name before that name becomes part of a path. It also comes before
    // ensure_folder, so a refused preset leaves no new folder behind.
    if (const auto back = Preset::load(text, engine); !back) return Error{back.error()};

    if (files::Status made = files::ensure_folder(folder); !made) return Error{made.error()};
    std::string file_name = preset.name;
    file_name.append(".json");
    files::SaveOptions options;
    // Saving under a name already in use is meant to overwrite the earlier preset.
    options.mode = files::SaveMode::Replace;
    options.temp_prefix = ".ferrant-preset-";
    return files::save_file(folder, file_name, text, options);
}

Result<Preset> load_file(const std::filesystem::path& path, const Controls& engine) {
    const auto bytes = files::read_bounded(path, kEnginePresetLimit);
    if (!bytes) {
        // The general file error is exchanged for the wording save uses for the same limit; other
        // read errors pass through unchanged.
        if (bytes.error() == files::kFileTooLarge) return error(kTooLarge);
        return Error{bytes.error()};
    }
    return Preset::load(*bytes, engine);
}

} // namespace ferrant::presets
