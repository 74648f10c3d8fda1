/*
 * Saves the whole rack state as a JSON preset file and brings such a file back. Saving runs from
 * `checked_name` through `encode_rack_preset` to a write that does not replace an existing preset.
 * Loading reads a bounded file, and `merge_rack_preset` lays its values over a copy of the current
 * state, which reaches the host only if every check passes. The panel methods share the typed
 * name, the selection, the list of names and one message, which `fail` and `succeed` set along
 * with its success flag.
 */
#include "src/rack/rack_presets.hpp"

#include "framework/files/file_io.hpp"
#include "framework/files/json_reader.hpp"
#include "framework/files/text.hpp"
#include "framework/params/float_range.hpp"
#include "src/caldris/persisted_state.hpp"
#include "src/ferrant/migration.hpp"
#include "src/rack/connections.hpp"
#include "src/rack/rack.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace quillory::rack {

namespace {

using Json = nlohmann::json;

namespace fs = std::filesystem;

// Counted in UTF-8 bytes, not letters: 60 two-byte letters fit, while 61 make 122 bytes and are
// refused.
constexpr std::size_t kMaxNameBytes = 120;
// Temporary names tried before a save gives up.
constexpr int kTemporaryAttempts = 10000;
constexpr std::string_view kFolder = "Olvenmark/Quillory/Rack Presets";

constexpr std::string_view kNoFolder = "Could not locate your rack presets folder.";
constexpr std::string_view kUnusable =
    "The rack preset name contains characters that cannot be used in a file name.";
constexpr std::string_view kDamaged = "This rack preset is damaged or incomplete.";
constexpr std::string_view kTooLarge = "This rack preset exceeds the size limit.";
constexpr std::string_view kNotAFile = "The rack preset must be a file.";

files::Error error(std::string_view text) {
    return files::Error{std::string(text)};
}

files::Error prefixed(std::string_view prefix, std::string_view text) {
    std::string out(prefix);
    out.append(text);
    return files::Error{std::move(out)};
}

// Covers the control characters 0 to 31 and 127 to 159, plus the punctuation that Windows does not
// allow in file names. The slashes matter on other systems too, as they would turn a name into a
// path.
bool is_forbidden(char32_t c) {
    return c < 32 || (c >= 127 && c <= 159) ||
           std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

// CON, PRN, AUX, NUL, and COM or LPT with one digit 1..9 or a superscript
// 1, 2 or 3, in any ASCII letter case, before the first dot.
bool is_reserved_device(std::string_view name) {
    // Without a dot, `find` gives `npos` and the whole name is the stem. "con.old" gives "CON" and
    // is refused; "com10" leaves "10" after the prefix and is allowed.
    std::string stem = files::trim_white_space(name.substr(0, name.find('.')));
    // trim_white_space also trims the front, which cannot hold white space
    // here: the whole name was trimmed before.
    if (stem.size() < 3) return false;
    std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) return false;
    const std::string_view rest = std::string_view(stem).substr(3);
    if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
    // The superscripts take two bytes each in UTF-8, so they get past the one-byte test above and
    // are compared as strings.
    return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

std::string file_name(std::string_view name) {
    std::string out(name);
    out.append(kRackPresetSuffix);
    return out;
}

// The system's text without the "<folder>: " that list_folder puts first.
std::string without_folder(const std::string& text, const std::filesystem::path& folder) {
    // Text that does not start with the folder is returned as it came.
    std::string lead = files::display_path(folder);
    lead.append(": ");
    return text.compare(0, lead.size(), lead) == 0 ? text.substr(lead.size()) : text;
}

// Whether the preset value may stand for the parameter.
bool fits(fw::ParamPtr param, const fw::ParamValue& value) {
    switch (param.kind()) {
    case fw::ParamKind::Float: {
        const float* v = value.if_f32();
        return v != nullptr && fw::float_range_contains(param.as_float()->range(), *v);
    }
    case fw::ParamKind::Int: {
        const std::int32_t* v = value.if_i32();
        if (v == nullptr) return false;
        const fw::IntRange& range = param.as_int()->range();
        // The two ends are taken from the range's own mapping and then sorted, so the test also
        // holds for a range that runs from high to low.
        const std::int32_t a = range.unnormalize(0.0f), b = range.unnormalize(1.0f);
        return *v >= std::min(a, b) && *v <= std::max(a, b);
    }
    case fw::ParamKind::Bool:
        return value.if_bool() != nullptr;
    case fw::ParamKind::Enum: {
        const fw::EnumParamInner& e = *param.as_enum();
        // An enum value may be an index or a text id. With 4 variants, indexes 0 to 3 pass; a
        // value that is not an integer must be an id the parameter knows.
        if (const std::int32_t* v = value.if_i32()) return *v >= 0 && *v < e.variant_count();
        const std::string* id = value.if_string();
        return id != nullptr && e.has_id(*id);
    }
    }
    return false;
}

// The kind of JSON value a text holds: null, boolean, number, string, array
// or object; nothing when it is not JSON.
std::optional<int> json_kind(std::string_view text) {
    const auto parsed = files::parse_json(text);
    if (!parsed) return std::nullopt;
    // The numbers are only labels to compare for equality, but `field_fits` relies on 0 for null
    // and 5 for an object. All number types share one label, so 1 and 1.5 count as the same kind.
    if (parsed->is_number()) return 2;
    if (parsed->is_null()) return 0;
    if (parsed->is_boolean()) return 1;
    if (parsed->is_string()) return 3;
    if (parsed->is_array()) return 4;
    return 5;
}

bool is_graph_field(std::string_view key) {
    return key == "s1_modular_patch_v1" || key == "s1_osc_b_modular_patch_v1" ||
           key == "s1_osc_c_modular_patch_v1";
}

bool field_fits(const std::string& key, const std::string& text, const std::string& current) {
    // The version must be a whole number that fits in 32 unsigned bits: 7 passes, while -1, 1.5
    // and 4294967296 fail.
    if (key == "s1_sz_state_version") {
        const auto parsed = files::parse_json(text);
        if (!parsed) return false;
        if (parsed->is_number_unsigned()) return parsed->get<std::uint64_t>() <= 4294967295u;
        return parsed->is_number_integer() && parsed->get<std::int64_t>() >= 0;
    }
    if (key == "cald_state") return caldris::decode_persisted_state(text).has_value();
    // A Sarnet graph field is null without a graph and an object with one,
    // whatever the rack holds now; the module's reader judges the patch.
    if (is_graph_field(key)) {
        const auto kind = json_kind(text);
        // Text that is not JSON gives an empty optional, which equals neither number, so it is
        // refused.
        return kind == 0 || kind == 5;
    }
    // A field whose current text is not JSON holds plain text (the module
    // reads any text there), so there is no kind to match.
    const auto current_kind = json_kind(current);
    if (!current_kind) return true;
    // Kinds must match exactly, so a field that is null now would refuse an object. That is why
    // the graph fields are handled before this point.
    return json_kind(text) == current_kind;
}

} // namespace

files::Result<std::string> checked_name(std::string_view candidate) {
    // The later checks and the result use the trimmed text, so callers must go on with the
    // returned name rather than the one they passed in.
    std::string name = files::trim_white_space(candidate);
    if (name.empty()) return error("Enter a name for this rack preset.");
    if (name.size() > kMaxNameBytes) return error("Choose a shorter rack preset name.");
    if (name.back() == '.') return error(kUnusable);
    const auto chars = files::decode_utf8(name);
    if (!chars || std::any_of(chars->begin(), chars->end(), is_forbidden)) return error(kUnusable);
    if (is_reserved_device(name)) return error("Choose a different rack preset name.");
    return name;
}

files::Result<std::filesystem::path> directory() {
    auto root = files::user_data_folder();
    if (!root) return error(kNoFolder);
    // This only forms the path; `save` calls `ensure_folder` before it writes there.
    return *root / std::filesystem::path(std::string(kFolder));
}

files::Result<std::string> encode_rack_preset(const fw::PluginState& state) {
    // JSON has no NaN or infinity, and the library would write null in their place, so such a
    // state is refused before encoding.
    for (const auto& [id, value] : state.params) {
        if (const float* f = value.if_f32(); f != nullptr && !std::isfinite(*f)) {
            return error("The rack has an invalid parameter value.");
        }
    }
    std::string bytes;
    try {
        Json state_json = state.serialize_json();
        // Each float as its exact value, not its shortest text.
        Json& params = state_json["params"];
        // Widening to double keeps the value the float really holds: 0.1f is written as
        // 0.10000000149011612.
        for (const auto& [id, value] : state.params) {
            if (const float* f = value.if_f32()) params[id]["f32"] = static_cast<double>(*f);
        }
        Json doc = Json::object();
        doc["format"] = kRackPresetFormat;
        doc["state"] = std::move(state_json);
        doc["version"] = 1;
        // `dump` throws on a string that is not valid UTF-8; the handler below turns that into a
        // message.
        bytes = doc.dump(2);
    } catch (const std::exception& e) {
        return prefixed("Could not encode the rack preset. ", e.what());
    }
    // The same limit bounds the read in `load`, so a preset that passes here is not too large to
    // load again.
    if (bytes.size() > kRackPresetSizeLimit) {
        return error("The rack state exceeds the preset size limit.");
    }
    return bytes;
}

// Works on its own copy of the state, so a refusal halfway through the loops discards the partial
// merge and the caller's state stays as it was.
files::Result<fw::PluginState> merge_rack_preset(std::string_view bytes, fw::PluginState current,
                                                 Rack& rack) {
    auto parsed = files::parse_json(bytes);
    if (!parsed) return error(kDamaged);
    const Json& doc = *parsed;
    // Gives null both for a missing key and for a document that is not an object, so the checks
    // below need no separate test of the top level.
    const auto member = [&](const char* key) -> const Json* {
        if (!doc.is_object()) return nullptr;
        const auto it = doc.find(key);
        return it == doc.end() ? nullptr : &*it;
    };
    const Json* format = member("format");
    if (format == nullptr || !format->is_string() ||
        format->get_ref<const std::string&>() != kRackPresetFormat) {
        return error("Choose a whole-rack preset made for Quillory.");
    }
    const Json* version = member("version");
    // Only the integer 1 passes; 1.0 and "1" are refused.
    const bool version_one =
        version != nullptr &&
        ((version->is_number_unsigned() && version->get<std::uint64_t>() == 1) ||
         (version->is_number_integer() && version->get<std::int64_t>() == 1));
    if (!version_one) return error("This rack preset format version is unsupported.");
    const Json* state_json = member("state");
    std::optional<fw::PluginState> preset =
        state_json != nullptr ? fw::PluginState::deserialize(*state_json) : std::nullopt;
    if (!preset) return error(kDamaged);
    // The chain order is the one parameter a preset must contain. Others may be absent, and then
    // the current value stays.
    const auto order = preset->params.find("module_order");
    if (order == preset->params.end() || order->second.if_i32() == nullptr) {
        return error("This rack preset is missing its chain order.");
    }

    // These calls change the decoded preset, so they must come before the loops that copy its
    // values into the current state.
    ferrant::restore_zephyl_transform_defaults(*preset, "z1_");
    ferrant::restore_zephyl_transform_defaults(*preset, "z2_");
    Connections::clear_legacy_state(*preset);

    // Walking the rack's own list means that ids the rack does not have are ignored, while one
    // unfit value for a known id rejects the whole preset.
    for (const fw::ParamEntry& entry : rack.param_map()) {
        const auto it = preset->params.find(entry.id);
        if (it == preset->params.end()) continue;
        if (!fits(entry.param, it->second)) {
            return prefixed("This rack preset has an invalid value for ", entry.id);
        }
        current.params.insert_or_assign(entry.id, it->second);
    }
    // Only keys already in the current state are taken over. The text there now also serves as the
    // pattern for the kind check, so it is compared before it is overwritten.
    for (const auto& [key, text] : preset->fields) {
        const auto it = current.fields.find(key);
        if (it == current.fields.end()) continue;
        if (!field_fits(key, text, it->second)) {
            return prefixed("This rack preset has invalid saved data for ", key);
        }
        it->second = text;
    }
    return current;
}

bool RackPresetPanel::can_save() const {
    // Tests only for a blank name; the full naming rules are applied in `save`, which reports what
    // is wrong.
    return !files::trim_white_space(typed_name).empty();
}

void RackPresetPanel::fail(std::string_view text) {
    message = std::string(text);
    message_is_success = false;
}

void RackPresetPanel::succeed(std::string text) {
    message = std::move(text);
    message_is_success = true;
}

void RackPresetPanel::open() {
    is_open = true;
    message.reset();
    const auto folder = directory();
    if (!folder) return fail(folder.error());

    std::vector<std::string> errors;
    const auto entries = files::list_folder(*folder, files::EntryType::RegularFile, errors);
    // Any listing error counts as failure, even if some entries were read. The early return leaves
    // the previous names and selection in place.
    if (!errors.empty()) {
        std::string text = "Could not list rack presets. ";
        text.append(without_folder(errors.front(), *folder));
        return fail(std::move(text));
    }
    std::vector<std::string> found;
    for (const files::FolderEntry& entry : entries) {
        const std::string_view file = entry.name;
        if (!files::decode_utf8(file) || file.size() <= kRackPresetSuffix.size() ||
            !file.ends_with(kRackPresetSuffix)) {
            continue;
        }
        const std::string_view name = file.substr(0, file.size() - kRackPresetSuffix.size());
        const auto checked = checked_name(name);
        // A name is listed only if checking leaves it unchanged. A file named " Lead" would be
        // trimmed to "Lead", and loading it would then look for a different file.
        if (checked && *checked == name) found.emplace_back(name);
    }
    // Names that differ only in case share a key, so the plain comparison settles their order:
    // "Bass" comes before "bass" whatever order the folder gave.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        const std::string ka = files::lower_case_key(a), kb = files::lower_case_key(b);
        return ka != kb ? ka < kb : a < b;
    });
    names = std::move(found);
    if (selected && std::find(names.begin(), names.end(), *selected) == names.end()) {
        selected.reset();
    }
}

void RackPresetPanel::save(fw::GuiContext& context) {
    const std::string typed = files::trim_white_space(typed_name);
    const fw::PluginState state = context.get_state();
    const auto folder = directory();
    if (!folder) return fail(folder.error());
    const auto name = checked_name(typed);
    if (!name) return fail(name.error());
    // Encoding comes before the folder is made, so a state that cannot be saved leaves nothing on
    // disk.
    const auto bytes = encode_rack_preset(state);
    if (!bytes) return fail(bytes.error());

    constexpr std::string_view kCouldNotSave = "Could not save the rack preset. ";
    if (const files::Status made = files::ensure_folder(*folder); !made) {
        return fail(prefixed(kCouldNotSave, made.error()).text());
    }
    files::SaveOptions options;
    options.mode = files::SaveMode::KeepExisting;
    options.temp_prefix = ".rack-preset-";
    const std::string target = file_name(*name);
    for (int attempt = 0;; ++attempt) {
        const auto saved = files::save_file(*folder, target, *bytes, options);
        if (saved) break;
        // Errors arrive as text, so this case is recognised by comparing with the system's wording
        // for `EEXIST`. It works only while `save_file` passes that wording on unchanged.
        if (saved.error() != std::strerror(EEXIST)) {
            return fail(prefixed(kCouldNotSave, saved.error()).text());
        }
        // "Exists" is either the preset's name, which a save never
        // replaces, or a temporary name left by an earlier process: then
        // the next save takes the next temporary name.
        std::error_code ec;
        // The link itself is examined, so a link with no target still counts as taken. If the
        // lookup fails, the type is not `not_found` either, and the name is treated as taken.
        const bool taken =
            fs::symlink_status(*folder / target, ec).type() != fs::file_type::not_found;
        if (taken || attempt == kTemporaryAttempts) {
            return fail("A rack preset already uses that name.");
        }
    }
    // `open` clears the message and drops a selection that is not in the list, so the new
    // selection and the success text must be set after it.
    open();
    selected = *name;
    typed_name.clear();
    std::string text = "Saved ";
    text.append(*name);
    succeed(std::move(text));
}

void RackPresetPanel::load(fw::GuiContext& context, Rack& rack, bool& loaded) {
    const auto folder = directory();
    if (!folder) return fail(folder.error());
    // With nothing selected, the empty string is refused here. A selected name is checked again
    // before it becomes part of a path.
    const auto name = checked_name(selected.value_or(std::string()));
    if (!name) return fail(name.error());

    // Opened without following a link, checked on the open descriptor.
    const auto bytes = files::read_bounded(*folder / file_name(*name), kRackPresetSizeLimit);
    if (!bytes) {
        const std::string_view e = bytes.error();
        if (e == files::kFileTooLarge) return fail(kTooLarge);
        // `ELOOP` is what the system reports when an open that must not follow links meets one, so
        // a link gets the same message as a folder.
        if (e == "Not a regular file" || e == std::strerror(ELOOP)) {
            return fail(kNotAFile);
        }
        return fail(prefixed("Could not read the rack preset. ", e).text());
    }
    auto merged = merge_rack_preset(*bytes, context.get_state(), rack);
    if (!merged) return fail(merged.error());
    context.set_state(std::move(*merged));
    std::string text = "Loaded ";
    text.append(*name);
    succeed(std::move(text));
    // Set only on success and left alone on every failure, so the caller must start it at false to
    // tell the two apart.
    loaded = true;
}

} // namespace quillory::rack
