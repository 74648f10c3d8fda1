/*
 * Gathers patches from the program and from disk into one list of sources and keeps that list in
 * step with the folders. with_directory builds the schema and the factory source once, then
 * refresh fills in the User source and the packs, and a successful save or delete ends in another
 * refresh. A refresh replaces everything after the first entry, so pointers and references to
 * those presets must not be kept across it. An unusable file, pack or factory patch becomes a text
 * in the error list and the scan goes on with the next.
 */
#include "src/ferrant/patches/library.hpp"

#include "framework/files/file_io.hpp"
#include "framework/files/json_reader.hpp"
#include "framework/files/text.hpp"
#include "src/ferrant/patches/engine_preset.hpp"
#include "src/ferrant/patches/factory_patches.hpp"

#include <algorithm>
#include <set>

namespace ferrant {

// Handed by address to save_file as its temporary-file counter, so there is one count for the
// process and not one per Library.
std::atomic<std::uint64_t> next_temp_file{0};

namespace files = quillory::framework::files;
namespace fw = quillory::framework;
using Json = nlohmann::json;

namespace {

std::string located(const std::filesystem::path& path, std::string_view text) {
    std::string out = files::display_path(path);
    out.append(": ");
    out.append(text);
    return out;
}

// Builds the state object that decode reads. For example, i32("osc_trigger_1", 1) becomes
// "osc_trigger_1": {"i32": 1} inside "params".
Json factory_state(const factory::FactoryPatch& patch) {
    Json params = Json::object();
    for (const factory::Setting& s : patch.settings) {
        // Assigning through operator[] means that the last setting wins if a table names an id
        // twice.
        Json& value = params[std::string(s.id)];
        switch (s.kind) {
        case factory::SettingKind::F32:
            value = {{"f32", static_cast<double>(s.f)}};
            break;
        case factory::SettingKind::I32:
            value = {{"i32", s.i}};
            break;
        case factory::SettingKind::Bool:
            value = {{"bool", s.i != 0}};
            break;
        }
    }
    return {{"params", std::move(params)}};
}

// The packs of root/"Expansions" that keep their id, in folder order.
std::vector<Expansion> scan_packs(const std::filesystem::path& folder, const StateSchema& schema,
                                  std::vector<std::string>& errors) {
    // Seeded with the ids of the two built-in sources, so a pack cannot pass itself off as one of
    // them.
    std::set<std::string> taken = {"factory", "user"};
    std::vector<Expansion> packs;
    for (const auto& pack_folder : list_entries(folder, true, errors)) {
        // Without a valid pack file the folder gives one error and its patches are not scanned.
        const auto pack = read_pack(pack_folder);
        if (!pack) {
            errors.push_back(located(pack_folder, pack.error()));
            continue;
        }
        // Scanned before the duplicate check, so a pack refused for its id still reports its
        // unusable patch files.
        auto presets = scan_presets(pack_folder, schema, errors);
        // The first folder in listing order keeps the id. The sort by name has to come later, or
        // renaming a pack could change which of two duplicates is kept.
        if (!taken.insert(pack->id).second) {
            std::string text = "Duplicate expansion ID '";
            text.append(pack->id);
            text.append("'");
            errors.push_back(std::move(text));
            continue;
        }
        packs.push_back({pack->id, pack->name, std::move(presets), ExpansionKind::Pack});
    }
    // Lower-cased names are worked out once and an index list is sorted by them. Packs named
    // "beta" and "Alpha" give the order 1, 0, and packs with equal names stay in folder order.
    std::vector<std::string> keys;
    keys.reserve(packs.size());
    for (const auto& p : packs) keys.push_back(files::lower_case_key(p.name));
    std::vector<std::size_t> order(packs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Expansion> sorted;
    sorted.reserve(packs.size());
    for (const std::size_t i : order) sorted.push_back(std::move(packs[i]));
    return sorted;
}

} // namespace

Library Library::with_directory(std::optional<std::filesystem::path> root) {
    Library library;
    const auto tree = ZephylControls::for_profile(kEffectProfile, true, false);
    library.schema = StateSchema::from_tree(*tree);
    std::vector<Preset> factory_list;
    for (const factory::FactoryPatch& patch : factory::kFactoryPatches) {
        // The lambda lets a failed decode and a failed create leave through one Result, so both
        // are reported in the same way below.
        auto preset = [&]() -> Result<Preset> {
            auto state = library.schema.decode(factory_state(patch));
            if (!state) return Error{state.error()};
            return Preset::create(patch.name, patch.category, patch.description, *std::move(state));
        }();
        if (preset) {
            factory_list.push_back(*std::move(preset));
        } else {
            std::string text = "Factory preset '";
            text.append(patch.name);
            text.append("': ");
            text.append(preset.error());
            library.factory_errors.push_back(std::move(text));
        }
    }
    sort_presets(factory_list);
    // Has to be the first entry, and in place before refresh, which keeps exactly one entry and
    // takes it to be the factory source.
    library.expansions.push_back(
        {"factory", "Factory", std::move(factory_list), ExpansionKind::Factory});
    library.root = std::move(root);
    library.refresh();
    return library;
}

// The reason for a failure is dropped: a Library without a root still offers the factory patches,
// and saving then returns its own error.
std::optional<std::filesystem::path> Library::default_root() {
    auto folder = presets::presets_folder();
    if (!folder) return std::nullopt;
    return *std::move(folder);
}

void Library::refresh() {
    expansions.resize(1);
    // Starting again from the factory errors keeps them visible and stops scan errors from piling
    // up over repeated refreshes.
    errors = factory_errors;
    std::vector<Preset> user;
    if (root) user = scan_presets(*root / "User", schema, errors);
    // Added even without a root, so the User source stays at index 1 and the packs start at index
    // 2.
    expansions.push_back({"user", "User", std::move(user), ExpansionKind::User});
    if (!root) return;
    for (auto& pack : scan_packs(*root / "Expansions", schema, errors)) {
        expansions.push_back(std::move(pack));
    }
}

Result<std::filesystem::path> Library::save_user_patch(const fw::PluginState& state,
                                                       std::string_view name,
                                                       std::string_view category,
                                                       std::string_view description) {
    if (!root) return Error{"User preset location is unavailable"};
    // Passing the state through the schema fills in missing parameters, drops retired ones and
    // refuses values that a later scan would refuse.
    auto decoded = schema.decode(state.serialize_json());
    if (!decoded) return Error{decoded.error()};
    auto preset = Preset::create(name, category, description, *std::move(decoded));
    if (!preset) return Error{preset.error()};
    const auto text = patch_text(*preset);
    if (!text) return Error{text.error()};
    // What is written must read back as this patch.
    const auto document = files::parse_json(*text);
    if (!document) return Error{document.error()};
    if (const auto back = read_patch(*document, schema); !back) return Error{back.error()};

    const std::filesystem::path folder = *root / "User";
    if (const Status made = files::ensure_folder(folder); !made) return Error{made.error()};
    // Uses the trimmed name that Preset::create accepted, which rules out path separators and a
    // leading dot. The typed category goes into the document and not into the path.
    std::string file_name = preset->name;
    file_name.push_back('.');
    file_name.append(kPatchExtension);
    files::SaveOptions options;
    options.mode = files::SaveMode::KeepExisting;
    options.temp_prefix = ".zephyl-";
    options.temp_counter = &next_temp_file;
    auto saved = files::save_file(folder, file_name, *text, options);
    // The new patch reaches the list by being read back from disk. After a failed save the list is
    // left as it was.
    if (saved) refresh();
    return saved;
}

// Finds the file through the scanned list. The name is compared exactly, including case, with the
// one inside the document, so two differently named files can match; deletion is then refused
// rather than picking one.
Status Library::delete_user_patch(std::string_view name) {
    const Preset* found = nullptr;
    std::size_t matches = 0;
    for (const Expansion& e : expansions) {
        if (e.kind != ExpansionKind::User) continue;
        for (const Preset& p : e.presets) {
            if (p.path && p.name == name) {
                found = &p;
                ++matches;
            }
        }
    }
    if (matches == 0) return Error{"User preset was not found"};
    if (matches > 1)
        return Error{"More than one User preset has this name. Rename the files first."};
    // `found` points into `expansions`, so its path must be used before refresh replaces those
    // entries.
    if (const Status removed = files::remove_file(*found->path); !removed) {
        std::string text = "Could not delete ";
        text.append(name);
        text.append(": ");
        text.append(removed.error());
        return Error{std::move(text), removed.error_kind()};
    }
    refresh();
    return {};
}

// Only the last dot counts, so a name such as "Lead.v2" may hold dots of its own. A name that is
// nothing but a dot and the extension is refused, and case must match.
bool has_patch_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return file_name.substr(dot + 1) == kPatchExtension;
}

std::vector<std::filesystem::path> list_entries(const std::filesystem::path& folder, bool folders,
                                                std::vector<std::string>& errors) {
    const auto type = folders ? files::EntryType::Folder : files::EntryType::RegularFile;
    std::vector<std::filesystem::path> out;
    for (auto& entry : files::list_folder(folder, type, errors)) {
        // The extension filter applies to files; folders are kept whatever their name.
        if (folders || has_patch_extension(entry.name)) out.push_back(std::move(entry.path));
    }
    return out;
}

std::vector<Preset> scan_presets(const std::filesystem::path& folder, const StateSchema& schema,
                                 std::vector<std::string>& errors) {
    std::vector<Preset> out;
    for (const auto& path : list_entries(folder, false, errors)) {
        auto preset = read_patch_file(path, schema);
        if (preset) {
            out.push_back(*std::move(preset));
        } else {
            errors.push_back(located(path, preset.error()));
        }
    }
    sort_presets(out);
    return out;
}

// Builds the lower-cased keys once per preset, sorts those small records and then moves the
// presets into place. Lead/b, bass/Z, Lead/A come out as bass/Z, Lead/A, Lead/b.
void sort_presets(std::vector<Preset>& presets) {
    struct Keyed {
        std::string category, name;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        keyed.push_back({files::lower_case_key(presets[i].category),
                         files::lower_case_key(presets[i].name), i});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.category != b.category) return a.category < b.category;
        return a.name < b.name;
    });
    std::vector<Preset> sorted;
    sorted.reserve(presets.size());
    // Each index occurs once in `keyed`, so no preset is moved from twice.
    for (const Keyed& k : keyed) sorted.push_back(std::move(presets[k.index]));
    presets = std::move(sorted);
}

} // namespace ferrant
