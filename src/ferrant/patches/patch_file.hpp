#pragma once
// Ferrant patches: one slot's whole state with a name, a category and a
// description, as "ferrant-zephyl-preset" version 1 files, and the
// "pack.json" description of an expansion pack. Every patch, factory or
// file, goes through the same checks; each failure has its fixed text.

#include "framework/files/result.hpp"
#include "framework/params/plugin_state.hpp"
#include "src/ferrant/zephyl_controls.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ferrant {

using quillory::framework::files::Error;
using quillory::framework::files::Result;
using quillory::framework::files::Status;

inline constexpr std::string_view kPatchFormat = "ferrant-zephyl-preset";
inline constexpr std::string_view kPatchKind = "Zephyl preset";
inline constexpr std::string_view kPackFormat = "ferrant-zephyl-expansion";
inline constexpr std::string_view kPackKind = "Zephyl expansion";
inline constexpr std::string_view kPatchExtension = "zephylpreset";
inline constexpr std::string_view kPackFile = "pack.json";
inline constexpr std::size_t kPatchLimit = 262'144;
inline constexpr std::size_t kPackLimit = 16'384;
// The version of the schema's default state record.
inline constexpr std::string_view kSchemaVersion = "0.2.20";

// A file read with at most `limit` bytes and parsed as one JSON value.
Result<nlohmann::json> read_document(const std::filesystem::path& path, std::size_t limit);

// Passes when the document's "format" is `format` and its "version" the
// unsigned integer 1; else "Expected a version 1 " + kind + " file".
Status check_format(const nlohmann::json& document, std::string_view format, std::string_view kind);

// The name rule of patch names, categories and pack names (the caller
// trims first): 1 to 200 bytes of UTF-8, at most 80 characters, no leading
// full stop, no control character and none of " * / : < > ? \ |.
bool valid_name(std::string_view text);

// The bounds of one slot parameter.
struct Bounds {
    enum class Kind : std::uint8_t { Float, Int, Bool };
    Kind kind = Kind::Bool;
    float float_min = 0.0f, float_max = 0.0f;
    std::int32_t int_min = 0, int_max = 0;
};

struct StateSchema {
    quillory::framework::PluginState defaults;
    std::map<std::string, Bounds, std::less<>> bounds;

    // From a fresh slot tree: every listed parameter's default and ends,
    // and the tree's persisted fields.
    static StateSchema from_tree(ZephylControls& tree);

    // A patch's "state" member (null when it has none) as a complete slot
    // state, or the first failure's text.
    Result<quillory::framework::PluginState> decode(const nlohmann::json& state) const;
};

// A patch of the library (not an engine preset).
struct Preset {
    std::string name;
    std::string category;
    std::string description;
    quillory::framework::PluginState state;
    std::optional<std::filesystem::path> path; // absent for factory patches
    std::optional<std::uint32_t> voices;

    // From the texts as found (untrimmed) and a decoded state: trims them
    // and checks the name, category and description rules.
    static Result<Preset> create(std::string_view name, std::string_view category,
                                 std::string_view description,
                                 quillory::framework::PluginState state);

    // The slot state that loading the patch sets: its state with
    // "zephyl_preset_name" holding the patch's name as a JSON string literal.
    quillory::framework::PluginState state_to_load() const;
};

// A patch document, after `check_format`: its name, category, description
// and state checked in that order.
Result<Preset> read_patch(const nlohmann::json& document, const StateSchema& schema);

// A patch file: read (at most 256 KiB), format, fields, state; the path is
// set on success.
Result<Preset> read_patch_file(const std::filesystem::path& path, const StateSchema& schema);

// The document a patch is saved as: members in byte order, the state
// without the "zephyl_preset_name" field; pretty-printed with two spaces,
// refused above 256 KiB ("Zephyl preset exceeds 256 KiB").
nlohmann::json patch_json(const Preset& preset);
Result<std::string> patch_text(const Preset& preset);

struct PackInfo {
    std::string id;
    std::string name; // trimmed
};

// 1 to 64 bytes of a-z, 0-9 and the hyphen.
bool valid_pack_id(std::string_view id);

// The pack folder's "pack.json" (at most 16 KiB), format, name and id.
Result<PackInfo> read_pack(const std::filesystem::path& pack_folder);

} // namespace ferrant
