/*
 * Turns patch and expansion documents into checked values, and patches back into text. A
 * StateSchema taken from a control tree holds the defaults and the range of each parameter; decode
 * lays a document's state over those defaults, Preset::create checks the texts and works out the
 * voice count, and read_patch joins the two. Library sends factory patches and saves through the
 * same decode and create, so built-in, typed and loaded patches obey one set of rules. Checks stop
 * at the first failure and return its text, so their order decides what the user is told.
 */
#include "src/ferrant/patches/patch_file.hpp"

#include "framework/files/json_reader.hpp"
#include "framework/files/text.hpp"
#include "framework/log/log.hpp"
#include "framework/params/json_text.hpp"
#include "modules/numeric/numeric.hpp"
#include "src/ferrant/migration.hpp"
#include "src/ferrant/patches/json_access.hpp"

#include <cmath>

namespace ferrant {

namespace files = quillory::framework::files;
namespace fw = quillory::framework;
using Json = nlohmann::json;
using json_access::member;

namespace {

// The bytes E2 80 93 are an en dash in UTF-8. The literal is split after them because a hex escape
// takes in the hex digits that follow: joined up, the end would read as \x9380.
constexpr std::string_view kBadName = "Use a preset name of 1\xE2\x80\x93"
                                      "80 characters without path separators.";
constexpr std::string_view kBadCategory = "Use a category of 1\xE2\x80\x93"
                                          "80 characters.";
constexpr std::string_view kBadDescription = "Use a description of at most 400 characters.";
constexpr std::string_view kBadPackId =
    "Use an expansion ID with lowercase ASCII letters, digits, and hyphens";
// Counted in decoded characters and not in bytes, so accented text gets the same room as ASCII.
constexpr std::size_t kMaxDescriptionChars = 400;
// This is 2^128 - 2^103, halfway between the largest float, 2^128 - 2^104, and 2^128. The midpoint
// itself already rounds up, which is why bounded_value compares with >=.
constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0; // rounds to inf

Error error(std::string_view text) {
    return Error{std::string(text)};
}

Error error(std::string_view text, std::string_view what) {
    std::string out(text);
    out.append(what);
    return Error{std::move(out)};
}

// Covers U+0000 to U+001F and U+007F to U+009F. It needs decoded characters: the UTF-8 form of "À"
// ends in byte 0x80, which a test on bytes would take for a control.
bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The value object as a saved value of the bounds' kind, within them.
std::optional<fw::ParamValue> bounded_value(const Bounds& b, const Json& value) {
    // Exactly one member is allowed, so {"f32": 1, "i32": 1} is refused instead of leaving open
    // which kind counts.
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    switch (b.kind) {
    case Bounds::Kind::Float: {
        const Json* v = member(value, "f32");
        // Whole numbers pass too, so {"f32": 1} is as good as {"f32": 1.0}.
        if (v == nullptr || !v->is_number()) return std::nullopt;
        const double d = v->get<double>();
        // Tested before the cast, because converting a double beyond the float range is undefined
        // behaviour.
        if (!std::isfinite(d) || std::fabs(d) >= kFloatOverflow) return std::nullopt;
        // The range is checked after rounding to float. With a lower bound of 0.1f, a document's
        // 0.1 lies just below it as a double but equals it as a float, and so is accepted.
        const float f = static_cast<float>(d);
        if (!std::isfinite(f) || f < b.float_min || f > b.float_max) return std::nullopt;
        return fw::ParamValue::f32(f);
    }
    case Bounds::Kind::Int: {
        const Json* v = member(value, "i32");
        if (v == nullptr) return std::nullopt;
        // A JSON integer is required: 2 passes and 2.0 does not. The range is tested on 64 bits
        // before the cast, so 4294967297 is refused and not wrapped to 1.
        const auto i = json_access::integer(*v);
        if (!i || *i < b.int_min || *i > b.int_max) return std::nullopt;
        return fw::ParamValue::i32(static_cast<std::int32_t>(*i));
    }
    case Bounds::Kind::Bool: {
        const Json* v = member(value, "bool");
        if (v == nullptr || !v->is_boolean()) return std::nullopt;
        return fw::ParamValue::boolean(v->get<bool>());
    }
    }
    return std::nullopt;
}

// Takes the largest voice limit among the enabled oscillators that notes trigger, not the sum:
// limits of 1 and 6 give 6. With no such oscillator the result is empty, which is not the same as
// 0.
std::optional<std::uint32_t> preset_voices(const fw::PluginState& state) {
    const auto param = [&](std::string_view stem, int m) -> const fw::ParamValue* {
        std::string id(stem);
        id.append(std::to_string(m));
        const auto it = state.params.find(id);
        return it == state.params.end() ? nullptr : &it->second;
    };
    std::optional<std::uint32_t> voices;
    for (int m = 1; m <= 3; ++m) {
        const fw::ParamValue* enabled = param("osc_enabled_", m);
        const fw::ParamValue* trigger = param("osc_trigger_", m);
        if (enabled == nullptr || enabled->if_bool() == nullptr || !*enabled->if_bool()) continue;
        if (trigger == nullptr || trigger->if_i32() == nullptr) continue;
        if (*trigger->if_i32() != 1 && *trigger->if_i32() != 2) continue; // MIDI or Lock
        // Stands when the limit is missing, not an integer or negative.
        std::uint32_t limit = 16;
        if (const fw::ParamValue* v = param("engine_voice_limit_", m)) {
            if (const std::int32_t* n = v->if_i32(); n != nullptr && *n >= 0) limit = *n;
        }
        voices = std::max(voices.value_or(0), limit);
    }
    return voices;
}

} // namespace

Result<Json> read_document(const std::filesystem::path& path, std::size_t limit) {
    return files::read_json_file(path, limit);
}

// A wrong format, a missing version and an unsupported version give the same text, with `kind` as
// the readable name of the document.
Status check_format(const Json& document, std::string_view format, std::string_view kind) {
    const Json* f = member(document, "format");
    if (f != nullptr && f->is_string() && *f == format &&
        json_access::is_version_1(member(document, "version"))) {
        return {};
    }
    std::string text = "Expected a version 1 ";
    text.append(kind);
    text.append(" file");
    return Error{std::move(text)};
}

// Serves patch names, categories and pack names. Two limits apply, 200 bytes and 80 characters: 80
// ASCII characters pass, but 80 three-byte characters take 240 bytes and fail. The refused
// characters are those that cannot stand in file names on common systems, since save_user_patch
// builds the file name from the patch name.
bool valid_name(std::string_view text) {
    if (text.empty() || text.size() > 200 || text.front() == '.') return false;
    const auto chars = files::decode_utf8(text);
    if (!chars || chars->size() > 80) return false;
    for (const char32_t c : *chars) {
        if (is_control(c)) return false;
        switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

// Reads each parameter's range by asking for its plain value at 0 and at 1. The value at 0 has to
// be the smaller one, as a reversed range would let no value through.
StateSchema StateSchema::from_tree(ZephylControls& tree) {
    using quillory::numeric::saturating_cast;
    StateSchema schema;
    schema.defaults.version = std::string(kSchemaVersion);
    for (const auto& entry : tree.param_map()) {
        const fw::ParamPtr p = entry.param;
        Bounds b;
        fw::ParamValue def = fw::ParamValue::boolean(false);
        switch (p.kind()) {
        case fw::ParamKind::Float:
            b.kind = Bounds::Kind::Float;
            b.float_min = p.preview_plain(0.0f);
            b.float_max = p.preview_plain(1.0f);
            def = fw::ParamValue::f32(p.unmodulated_plain_value());
            break;
        case fw::ParamKind::Int:
        // Choices share the integer path, so a patch stores them by index under "i32".
        case fw::ParamKind::Enum:
            b.kind = Bounds::Kind::Int;
            b.int_min = saturating_cast<std::int32_t>(p.preview_plain(0.0f));
            b.int_max = saturating_cast<std::int32_t>(p.preview_plain(1.0f));
            def = fw::ParamValue::i32(saturating_cast<std::int32_t>(p.unmodulated_plain_value()));
            break;
        case fw::ParamKind::Bool:
            b.kind = Bounds::Kind::Bool;
            def = fw::ParamValue::boolean(p.unmodulated_plain_value() != 0.0f);
            break;
        }
        schema.defaults.params.insert_or_assign(entry.id, def);
        schema.bounds.insert_or_assign(entry.id, b);
    }
    // Needed for more than the defaults: decode keeps only those persisted fields whose key is
    // present here.
    schema.defaults.fields = tree.serialize_fields();
    require_valid_defaults(schema.defaults.serialize_json());
    return schema;
}

// A failure here lies in the parameter tree and not in a user's file, so it is fatal instead of an
// error in the list.
void require_valid_defaults(const nlohmann::json& defaults) {
    if (!fw::PluginState::deserialize(defaults).has_value()) {
        quillory::log::fatal("Zephyl parameter defaults must form a valid plugin state");
    }
}

// Starts from a copy of the defaults, so a patch that lacks newer parameters still loads, with
// those at their default. An unknown parameter fails the whole patch, while an unknown field is
// skipped.
Result<fw::PluginState> StateSchema::decode(const Json& state) const {
    const Json* params = member(state, "params");
    if (params == nullptr || !params->is_object()) return error("Missing Zephyl patch parameters");

    fw::PluginState out = defaults;
    if (const Json* version = member(state, "version");
        version != nullptr && version->is_string()) {
        out.version = version->get<std::string>();
    }
    for (const auto& [id, value] : params->items()) {
        // Checked before the lookup, since a retired id has no bounds and would otherwise be
        // refused as unknown.
        if (is_retired_zephyl_param(id)) continue;
        const auto b = bounds.find(id);
        if (b == bounds.end()) return error("Unknown Zephyl parameter ", id);
        auto v = bounded_value(b->second, value);
        if (!v) return error("Invalid value for ", id);
        out.params.insert_or_assign(id, *std::move(v));
    }

    const Json* fields = member(state, "fields");
    if (fields == nullptr) return out;
    if (!fields->is_object()) return error("Invalid Zephyl patch fields");
    for (const auto& [key, value] : fields->items()) {
        // Comes before the test for known keys, so a value that is not a string fails the patch
        // even under a key that would be skipped.
        if (!value.is_string()) return error("Invalid persisted Zephyl field");
        if (!defaults.fields.contains(key)) continue;
        const auto& text = value.get_ref<const std::string&>();
        // A field is itself JSON text inside a string. It is parsed just to prove that it can be
        // read, and the original text is what gets stored.
        if (!files::parse_json(text)) return error("Invalid persisted value for ", key);
        out.fields.insert_or_assign(key, text);
    }
    return out;
}

Result<Preset> Preset::create(std::string_view name, std::string_view category,
                              std::string_view description, fw::PluginState state) {
    Preset p;
    // Trimming comes before the checks, so a name of spaces becomes empty and is refused, and the
    // limits apply to the text that is kept.
    p.name = files::trim_white_space(name);
    p.category = files::trim_white_space(category);
    p.description = files::trim_white_space(description);
    if (!valid_name(p.name)) return error(kBadName);
    if (!valid_name(p.category)) return error(kBadCategory);
    const auto chars = files::decode_utf8(p.description);
    // Unlike the name and category, the description may be empty.
    if (!chars || chars->size() > kMaxDescriptionChars) return error(kBadDescription);
    for (const char32_t c : *chars) {
        // Tab and line feed may stand in a description; a carriage return may not, so text with
        // CRLF line ends is refused.
        if (is_control(c) && c != '\t' && c != '\n') return error(kBadDescription);
    }
    // Has to run before the next line moves the state away.
    p.voices = preset_voices(state);
    p.state = std::move(state);
    return p;
}

// Adds the patch name as a persisted field, written as a JSON string literal because fields hold
// JSON text. The copy leaves the stored preset as it was.
fw::PluginState Preset::state_to_load() const {
    fw::PluginState out = state;
    out.fields.insert_or_assign(std::string(kPresetNameField), fw::json_string_literal(name));
    return out;
}

// The name is required; a missing category becomes "Other" and a missing description stays empty,
// but one of the wrong type is an error.
Result<Preset> read_patch(const Json& document, const StateSchema& schema) {
    const Json* name = member(document, "name");
    if (name == nullptr || !name->is_string()) return error("Missing preset name");
    std::string category = "Other";
    if (const Json* c = member(document, "category")) {
        if (!c->is_string()) return error("Invalid preset category");
        category = c->get<std::string>();
    }
    std::string description;
    if (const Json* d = member(document, "description")) {
        if (!d->is_string()) return error("Invalid preset description");
        description = d->get<std::string>();
    }
    // Stands in for a missing state, so decode reports it with the same text as a state without
    // parameters.
    static const Json null_state;
    const Json* state = member(document, "state");
    auto decoded = schema.decode(state != nullptr ? *state : null_state);
    if (!decoded) return Error{decoded.error()};
    return Preset::create(name->get_ref<const std::string&>(), category, description,
                          *std::move(decoded));
}

Result<Preset> read_patch_file(const std::filesystem::path& path, const StateSchema& schema) {
    const auto document = read_document(path, kPatchLimit);
    if (!document) return Error{document.error()};
    if (const Status format = check_format(*document, kPatchFormat, kPatchKind); !format) {
        return Error{format.error()};
    }
    auto preset = read_patch(*document, schema);
    // Set only for patches read from a file. delete_user_patch relies on it to know what to
    // remove.
    if (preset) preset->path = path;
    return preset;
}

Json patch_json(const Preset& preset) {
    fw::PluginState state = preset.state;
    // The name is already a member of the document. Keeping the field too would let an earlier
    // patch's name travel along in the saved state.
    state.fields.erase(std::string(kPresetNameField));
    Json doc = Json::object();
    doc["format"] = kPatchFormat;
    doc["version"] = 1;
    doc["name"] = preset.name;
    doc["category"] = preset.category;
    doc["description"] = preset.description;
    doc["state"] = state.serialize_json();
    return doc;
}

Result<std::string> patch_text(const Preset& preset) {
    // Invalid UTF-8 is replaced instead of making dump throw. The size test uses the limit that
    // read_patch_file applies, so a patch too large to be read back is refused before it is
    // written.
    std::string text = patch_json(preset).dump(2, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kPatchLimit) return error("Zephyl preset exceeds 256 KiB");
    return text;
}

// The id is compared as it stands, with no trimming or change of case, so "My-Pack" and "my pack"
// are both refused and "my-pack" passes.
bool valid_pack_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

Result<PackInfo> read_pack(const std::filesystem::path& pack_folder) {
    const auto document = read_document(pack_folder / std::string(kPackFile), kPackLimit);
    if (!document) return Error{document.error()};
    if (const Status format = check_format(*document, kPackFormat, kPackKind); !format) {
        return Error{format.error()};
    }
    PackInfo pack;
    const Json* name = member(*document, "name");
    // The type is tested before get, which throws on a value that is not a string. The name is
    // trimmed first and then judged by the rules for patch names.
    if (name != nullptr && name->is_string())
        pack.name = files::trim_white_space(name->get<std::string>());
    if (name == nullptr || !name->is_string() || !valid_name(pack.name)) {
        return error("Invalid expansion name");
    }
    const Json* id = member(*document, "id");
    if (id == nullptr || !id->is_string() || !valid_pack_id(id->get_ref<const std::string&>())) {
        return error(kBadPackId);
    }
    pack.id = id->get<std::string>();
    return pack;
}

} // namespace ferrant
