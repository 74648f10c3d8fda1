/*
 * Checks the patch library against real folder trees and compares the listed names, their order
 * and the collected error texts. A test that needs files makes a temporary home, writes patches
 * and packs below its root and opens the library there. The factory patches are at index 0 of the
 * expansions and the user's at index 1, with packs after them, and the tests index the list by
 * that order. A bad file or pack adds an error line but does not stop the rest from loading.
 */
#include "src/ferrant/patches/library.hpp"

#include "testing/temporary_folder.hpp"
#include "testing/temporary_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace ferrant;
namespace fs = std::filesystem;
namespace fw = quillory::framework;
using TempFolder = quillory::testing::TemporaryFolder;
using Json = nlohmann::json;

namespace {

// The smallest patch that loads: it has no description, and its empty "params" leaves every
// parameter at the schema's default.
std::string patch_text(std::string_view name, std::string_view category = "Pad") {
    return Json{{"format", "ferrant-zephyl-preset"},
                {"version", 1},
                {"name", name},
                {"category", category},
                {"state", {{"params", Json::object()}}}}
        .dump();
}

// Makes the parent folders first, because a stream does not create them. The temporary stream is
// closed by the end of its statement, so the library sees the full text.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Writes only the description of the pack. The folder name is given apart from the id, so the two
// can differ.
void write_pack(const fs::path& folder, std::string_view id, std::string_view name) {
    write(folder / "pack.json",
          Json{{"format", "ferrant-zephyl-expansion"}, {"version", 1}, {"name", name}, {"id", id}}
              .dump());
}

// Keeps order and duplicates, since both are part of what the tests compare.
std::vector<std::string> names(const Expansion& e) {
    std::vector<std::string> out;
    for (const auto& p : e.presets) out.push_back(p.name);
    return out;
}

std::vector<std::string> ids(const Library& library) {
    std::vector<std::string> out;
    for (const auto& e : library.expansions) out.push_back(e.id);
    return out;
}

// Builds an error line as the library words it, the path, a colon and a space, then the reason.
std::string at(const fs::path& path, std::string_view text) {
    std::string out = path.string();
    out.append(": ");
    out.append(text);
    return out;
}

// A temporary home for one test, with XDG_DATA_HOME unset.
class Home {
  public:
    // The path expected without XDG_DATA_HOME, below the home folder. Nothing is created here, so
    // a fresh root does not exist on disk.
    fs::path root() const { return home_.path() / ".local/share/Ferrant Zephyl/Presets"; }

  private:
    // Held as a member so that the temporary home lasts as long as the test's Home object.
    quillory::testing::TemporaryHome home_{quillory::testing::DataHome::Unset};
};

} // namespace

TEST(PatchLibrary, WithoutARootListsTheFactoryInDisplayOrderAndAnEmptyUser) {
    const Library library = Library::with_directory(std::nullopt);
    EXPECT_TRUE(library.errors.empty());
    EXPECT_TRUE(library.factory_errors.empty());
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(ids(library), (std::vector<std::string>{"factory", "user"}));
    EXPECT_EQ(library.expansions[0].name, "Factory");
    EXPECT_EQ(library.expansions[0].kind, ExpansionKind::Factory);
    // The order is not alphabetical by name alone, with "Init" at the very end. The user folder
    // test shows why: the category is compared before the name.
    EXPECT_EQ(names(library.expansions[0]),
              (std::vector<std::string>{"Carbon Pulse", "Copper Coil", "Solar Interference",
                                        "Input Prism", "Glass Keys", "Locked Beacon", "Prism Wire",
                                        "Slow Aurora", "Init"}));
    EXPECT_TRUE(library.expansions[1].presets.empty());
    EXPECT_EQ(library.expansions[1].kind, ExpansionKind::User);
}

TEST(PatchLibrary, FactoryPatchesCarryTheirSettingsAndVoiceCounts) {
    const Library library = Library::with_directory(std::nullopt);
    std::map<std::string, const Preset*> by_name;
    // The map holds pointers into the library's own list, so the library must outlive it and must
    // not be refreshed meanwhile.
    for (const auto& p : library.expansions[0].presets) by_name[p.name] = &p;
    const std::map<std::string, std::optional<std::uint32_t>> voices = {
        {"Init", 8},
        {"Copper Coil", 1},
        {"Slow Aurora", 6},
        {"Glass Keys", 8},
        {"Prism Wire", 1},
        {"Locked Beacon", 1},
        {"Carbon Pulse", 1},
        {"Solar Interference", std::nullopt},
        {"Input Prism", std::nullopt}};
    for (const auto& [name, count] : voices) EXPECT_EQ(by_name.at(name)->voices, count) << name;

    const auto& aurora = by_name.at("Slow Aurora")->state;
    // The expected values are built with their kind, so a float stored as an integer would fail
    // too.
    EXPECT_EQ(aurora.params.at("mod_amount_3"), fw::ParamValue::f32(-0.56f));
    EXPECT_EQ(aurora.params.at("osc_enabled_2"), fw::ParamValue::boolean(true));
    EXPECT_EQ(aurora.params.at("mod_source_2"), fw::ParamValue::i32(5));
    // Unlisted parameters keep the library tree's defaults.
    EXPECT_EQ(aurora.params.at("osc_enabled_3"),
              library.schema.defaults.params.at("osc_enabled_3"));
    // The patch's state is complete: it holds all the slot's parameters, not just the ones it
    // sets.
    EXPECT_EQ(aurora.params.size(), 345u);
    EXPECT_EQ(aurora.fields, library.schema.defaults.fields);
    EXPECT_FALSE(by_name.at("Init")->path);
    // The quotation marks belong to the field, whose text is a JSON string literal.
    EXPECT_EQ(by_name.at("Init")->state_to_load().fields.at("zephyl_preset_name"), "\"Init\"");
    EXPECT_EQ(by_name.at("Init")->description,
              "One Original circuit with no modulation, ready for MIDI notes.");
}

TEST(PatchLibrary, DefaultRootIsInTheUserDataFolder) {
    Home home;
    EXPECT_EQ(Library::default_root(), home.root());
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(Library::default_root(), fs::path("/data/Ferrant Zephyl/Presets"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "relative", 1);
    // A relative HOME gives no root at all, rather than a folder that would depend on the current
    // directory.
    EXPECT_EQ(Library::default_root(), std::nullopt);
}

TEST(PatchLibrary, MissingFoldersAreNoErrorAndAFileForAFolderIsOne) {
    Home home;
    // Neither the root nor its subfolders exist at this point, the state of a first start, and
    // that counts as an empty library.
    const Library empty = Library::with_directory(home.root());
    EXPECT_TRUE(empty.errors.empty());
    EXPECT_EQ(ids(empty), (std::vector<std::string>{"factory", "user"}));

    // A regular file in the place of the folder is reported, unlike a missing one, and the user
    // expansion is still listed, without patches.
    write(home.root() / "User", "not a folder");
    const Library library = Library::with_directory(home.root());
    EXPECT_EQ(library.errors,
              (std::vector<std::string>{at(home.root() / "User", "Not a directory")}));
    EXPECT_TRUE(library.expansions[1].presets.empty());
}

TEST(PatchLibrary, UserFolderKeepsGoodFilesReportsBadOnesAndIgnoresTheRest) {
    Home home;
    const fs::path user = home.root() / "User";
    write(user / "b.zephylpreset", patch_text("b", "pad"));
    write(user / "a.zephylpreset", patch_text("A", "Pad"));
    write(user / "twin-2.zephylpreset", patch_text("Twin", "Keys"));
    write(user / "twin-1.zephylpreset", patch_text("Twin", "Keys"));
    // A leading full stop does not hide a patch, so this one is listed.
    write(user / ".hidden.zephylpreset", patch_text("Hidden", "Pad"));
    // A name that is only a full stop and letters has no extension for std::filesystem, so it does
    // not match.
    write(user / ".zephylpreset", "ignored: no extension");
    write(user / "notes.txt", "ignored");
    write(user / "upper.ZEPHYLPRESET", "ignored");
    write(user / "bad-format.zephylpreset", R"({"format": "x", "version": 1})");
    write(user / "not-json.zephylpreset", "{");
    // A folder with the right extension and a symbolic link to a good patch are both passed over
    // without an error.
    fs::create_directories(user / "folder.zephylpreset");
    fs::create_symlink(user / "a.zephylpreset", user / "link.zephylpreset");
    write(home.root() / "Engine.json", "{}"); // engine presets are not looked at

    Library library = Library::with_directory(home.root());
    const Expansion& listed = library.expansions[1];
    // Sorted by category, then name, both without regard to case. "Keys" comes before "Pad"; "pad"
    // counts as "Pad", or "b" would come last; and "b" precedes "Hidden", although a capital H is
    // lower in byte order.
    EXPECT_EQ(names(listed), (std::vector<std::string>{"Twin", "Twin", "A", "b", "Hidden"}));
    // Equal category and name leave the path to decide, so the order does not depend on how the
    // files were written or enumerated.
    EXPECT_EQ(listed.presets[0].path, user / "twin-1.zephylpreset");
    EXPECT_EQ(listed.presets[1].path, user / "twin-2.zephylpreset");
    ASSERT_EQ(library.errors.size(), 2u);
    EXPECT_EQ(library.errors[0],
              at(user / "bad-format.zephylpreset", "Expected a version 1 Zephyl preset file"));
    // Only the start is compared, since the JSON library adds its own details after it.
    EXPECT_TRUE(library.errors[1].starts_with(at(user / "not-json.zephylpreset", "parse error")))
        << library.errors[1];

    write(user / "bad-format.zephylpreset", patch_text("Fixed"));
    fs::remove(user / "not-json.zephylpreset");
    // A refresh rebuilds the errors as well as the lists: both errors go, and the repaired file
    // makes six patches. The list is reached through the library again, as a refresh may
    // invalidate the earlier reference.
    library.refresh();
    EXPECT_TRUE(library.errors.empty());
    EXPECT_EQ(library.expansions[1].presets.size(), 6u);
    EXPECT_EQ(library.expansions[0].presets.size(), 9u);
}

TEST(PatchLibrary, PacksListByNameAndRefuseTakenIds) {
    Home home;
    const fs::path expansions = home.root() / "Expansions";
    // The numbers in the folder names fix the order in which packs are read, which decides who
    // gets an id first. The listing goes by pack name instead.
    write_pack(expansions / "1-beta", "beta", "beta");
    write(expansions / "1-beta/Wave.zephylpreset", patch_text("Wave"));
    write(expansions / "1-beta/broken.zephylpreset", patch_text(""));
    // Only files directly in the pack folder count, so this one is neither listed nor reported.
    write(expansions / "1-beta/deeper/Hidden.zephylpreset", patch_text("Deeper"));
    write_pack(expansions / "2-alpha", "alpha", " Alpha ");
    write(expansions / "2-alpha/Glow.zephylpreset", patch_text("Glow"));
    write(expansions / "3-empty/Orphan.zephylpreset", patch_text("Orphan"));
    // The ids of the built-in expansions are taken from the start, so a pack cannot claim "user".
    write_pack(expansions / "4-user", "user", "Mine");
    write(expansions / "4-user/Stolen.zephylpreset", patch_text("Stolen"));
    write_pack(expansions / "5-again", "beta", "Again");
    // The bad file is reported even though its pack is then refused, which shows that the patches
    // are read before the id is compared.
    write(expansions / "5-again/bad.zephylpreset", "[]");
    write(expansions / "5-again/Repeat.zephylpreset", patch_text("Repeat"));
    write(expansions / "Loose.zephylpreset", patch_text("Loose"));

    const Library library = Library::with_directory(home.root());
    // "Alpha" precedes "beta" although its folder is read later. The pack without "pack.json" and
    // the two with taken ids are absent.
    ASSERT_EQ(ids(library), (std::vector<std::string>{"factory", "user", "alpha", "beta"}));
    EXPECT_EQ(library.expansions[2].name, "Alpha");
    EXPECT_EQ(library.expansions[2].kind, ExpansionKind::Pack);
    EXPECT_EQ(names(library.expansions[2]), (std::vector<std::string>{"Glow"}));
    EXPECT_EQ(names(library.expansions[3]), (std::vector<std::string>{"Wave"}));
    const std::string bad_name = "Use a preset name of 1\xE2\x80\x93"
                                 "80 characters without path separators.";
    // Errors follow the order of the folders, and within "5-again" the file's error stands before
    // the duplicate id. The loose file beside the packs causes none.
    EXPECT_EQ(library.errors, (std::vector<std::string>{
                                  at(expansions / "1-beta/broken.zephylpreset", bad_name),
                                  at(expansions / "3-empty", "No such file or directory"),
                                  "Duplicate expansion ID 'user'",
                                  at(expansions / "5-again/bad.zephylpreset",
                                     "Expected a version 1 Zephyl preset file"),
                                  "Duplicate expansion ID 'beta'",
                              }));
}

TEST(PatchLibrary, SavesUserPatchesThatListAndNeverReplaceAFile) {
    Home home;
    Library library = Library::with_directory(home.root());
    fw::PluginState state = library.schema.defaults;
    state.params.insert_or_assign("engine_rate_1", fw::ParamValue::f32(330.0f));
    // Stands for the name left over from a patch loaded earlier, which must not travel into the
    // new file.
    state.fields["zephyl_preset_name"] = "\"Old name\"";

    const auto saved = library.save_user_patch(state, " Night ", "Pad", "Slow.");
    ASSERT_TRUE(saved) << saved.error();
    // The trimmed name is also the file name, which is why path separators in it are refused.
    EXPECT_EQ(*saved, home.root() / "User" / "Night.zephylpreset");
    // Saving updates the library itself; the test makes no refresh call.
    ASSERT_EQ(library.expansions[1].presets.size(), 1u);
    const Preset& listed = library.expansions[1].presets[0];
    EXPECT_EQ(listed.name, "Night");
    EXPECT_EQ(listed.state.params.at("engine_rate_1"), fw::ParamValue::f32(330.0f));
    // The loaded-name field is not saved; reading gives the schema's default.
    EXPECT_EQ(listed.state.fields, library.schema.defaults.fields);

    // Saving a user patch under a taken name fails, whereas an engine preset replaces its
    // namesake.
    EXPECT_EQ(library.save_user_patch(state, "Night", "Pad", "").error(), "File exists");
    EXPECT_EQ(library.save_user_patch(state, "../Night", "Pad", "").error(),
              "Use a preset name of 1\xE2\x80\x93"
              "80 characters without path separators.");
    // The state is checked on saving too: the rate is out of bounds, and no file may result.
    state.params.insert_or_assign("engine_rate_1", fw::ParamValue::f32(1e9f));
    EXPECT_EQ(library.save_user_patch(state, "Fast", "Pad", "").error(),
              "Invalid value for engine_rate_1");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.root() / "User")) ++files;
    // Only the first save left a file, so the three refused ones wrote nothing to the folder.
    EXPECT_EQ(files, 1u);

    Library rootless = Library::with_directory(std::nullopt);
    // The state still holds the rate refused above, yet the missing location is reported, so that
    // check comes first.
    EXPECT_EQ(rootless.save_user_patch(state, "Night", "Pad", "").error(),
              "User preset location is unavailable");
}
