#pragma once
// The patch library: the factory patches, the user's patches in "User" and
// each expansion pack in "Expansions", every source in display order, and
// one error text per unusable file or folder. It belongs to the editor
// thread; `refresh` rescans the folders in place.

#include "src/ferrant/patches/patch_file.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrant {

enum class ExpansionKind : std::uint8_t { Factory, User, Pack };

// One source of patches.
struct Expansion {
    std::string id;   // "factory", "user" or the pack's id
    std::string name; // "Factory", "User" or the pack's trimmed name
    std::vector<Preset> presets;
    ExpansionKind kind = ExpansionKind::Pack;
};

class Library {
  public:
    // Factory patches built, folders scanned; without a root only the
    // factory patches and an empty User source.
    static Library with_directory(std::optional<std::filesystem::path> root);
    // The root the editor uses: "Ferrant Zephyl/Presets" in the user data
    // folder, or none when there is no user data folder.
    static std::optional<std::filesystem::path> default_root();

    // Rescans the User folder and the packs; the factory source, its
    // errors, the schema and the root stay.
    void refresh();

    // Saves the slot's current state as a User patch under the typed name,
    // category and description, never replacing a file, then rescans.
    // "User preset location is unavailable" without a root; otherwise the
    // schema's and the patch's texts, "Zephyl preset exceeds 256 KiB", or
    // the file system's text.
    Result<std::filesystem::path> save_user_patch(const quillory::framework::PluginState& state,
                                                  std::string_view name, std::string_view category,
                                                  std::string_view description);

    std::vector<Expansion> expansions; // factory, User, then the packs
    std::vector<std::string> errors;
    StateSchema schema;
    std::vector<std::string> factory_errors;
    std::optional<std::filesystem::path> root;
};

// The folder's sub-folders (`folders`) or patch files, in path order;
// unreadable folders and entries add "<path>: <system text>" to `errors`.
std::vector<std::filesystem::path> list_entries(const std::filesystem::path& folder, bool folders,
                                                std::vector<std::string>& errors);

// Whether a file name has exactly the patch extension.
bool has_patch_extension(std::string_view file_name);

// The folder's valid patches in display order; each unusable file adds
// "<path>: <reason>" to `errors`.
std::vector<Preset> scan_presets(const std::filesystem::path& folder, const StateSchema& schema,
                                 std::vector<std::string>& errors);

// Display order: category, then name, both lower-cased; ties keep their order.
void sort_presets(std::vector<Preset>& presets);

} // namespace ferrant
