// The Sarnet patch library: names, folders, listings, capped reads and
// atomic saves, each in a temporary home.
#include "src/sarnet/patch_library.hpp"

#include "testing/environment.hpp"
#include "testing/temporary_home.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sarnet::zephyl::patch_library {
namespace {

namespace fs = std::filesystem;
using quillory::testing::DataHome;
using quillory::testing::ScopedEnvironmentVariable;
using quillory::testing::TemporaryHome;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so the comparisons below use contents
// that are not empty.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Directory order is unspecified, so the result is compared only where at most one entry is
// expected.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    return out;
}

// The step owns its bytes, because save_at calls it after this function has returned. It passes on
// the sink's own result, so a failed write reaches the caller.
ContentStep text(std::string bytes) {
    return [bytes = std::move(bytes)](Sink& out) { return out.write(bytes); };
}

TEST(PatchNames, FollowTheNameRule) {
    // 80 characters of two bytes each make 160 bytes. The limit of 80 counts characters, so this
    // name is kept while 81 plain letters are refused.
    const std::string two_byte_80 = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "\u00e9";
        return s;
    }();
    struct Case {
        std::string typed;
        std::optional<std::string> kept;
    };
    // White space is trimmed first, including the no-break space at either end, though one inside
    // the name stays. The trimmed name may not start or end with a dot, nor contain separators or
    // control characters such as U+0085.
    const Case cases[] = {
        {"  Warm Pad \t", "Warm Pad"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {".a", std::nullopt},
        {"a.", std::nullopt},
        {"a.b", "a.b"},
        {two_byte_80, two_byte_80},
        {std::string(81, 'x'), std::nullopt},
        {std::string(80, 'x'), std::string(80, 'x')},
        {"a/b", std::nullopt},
        {"a:b", std::nullopt},
        {"a\tb", std::nullopt},
        {"a\u0085b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a|b", std::nullopt},
        {"a\u00a0b", "a\u00a0b"},
        {"\u00a0ab\u00a0", "ab"},
        {"# 100% \U0001F3B9", "# 100% \U0001F3B9"},
    };
    const fs::path folder = "/patches";
    for (const Case& c : cases) {
        const auto path = file(folder, c.typed);
        if (c.kept) {
            ASSERT_TRUE(path) << c.typed << ": " << path.error();
            // The kept name is used as it is with ".json" added. Nothing is escaped, so a name
            // that is not allowed must be refused and not altered.
            EXPECT_EQ(*path, folder / (*c.kept + ".json"));
        } else {
            ASSERT_FALSE(path) << c.typed;
            EXPECT_EQ(path.error(), kBadName);
            EXPECT_EQ(path.error_kind(), ErrorKind::InvalidInput);
        }
    }
}

TEST(PatchFolder, LivesInTheUserDataFolderOrNowhere) {
    {
        TemporaryHome home;
        const auto dir = application_patch_dir(kPresetLibrary);
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, home.path() / "Sarnet Zephyl" / "Patches");
    }
    {
        TemporaryHome home(DataHome::Unset);
        const auto dir = application_patch_dir(kGraphLibrary);
        ASSERT_TRUE(dir);
        // Without a data folder in the environment the path falls back to .local/share below the
        // home. The two libraries also use different application folders.
        EXPECT_EQ(*dir, home.path() / ".local/share/Sarnet/Patches");
    }
    // An empty or relative HOME never leads to a folder below the working
    // directory.
    for (const char* value : {"", "relative/home"}) {
        // The overrides are declared after the home, so they are destroyed before it.
        TemporaryHome home(DataHome::Unset);
        ScopedEnvironmentVariable bad_home("HOME", std::string(value));
        ScopedEnvironmentVariable bad_data("XDG_DATA_HOME", std::string(value));
        const auto dir = application_patch_dir(kPresetLibrary);
        ASSERT_FALSE(dir) << value;
        EXPECT_EQ(dir.error(), kNoPatchFolder);
        EXPECT_EQ(dir.error_kind(), ErrorKind::NotFound);
    }
}

TEST(PatchListing, KeepsLowerCaseJsonStemsInCaseFreeOrder) {
    TemporaryHome home;
    const fs::path folder = home.path() / "Patches";
    {
        // A folder that does not exist yet gives an empty list, not an error, as it will before
        // the first save.
        const auto none = list_at(folder);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
    fs::create_directories(folder);
    // Only names that end in lower-case ".json" with something before it should remain, so ".json"
    // itself, the temporary file and the backup drop out.
    for (const char* name : {"c.json", "B.json", "a.json", "A.JSON", "d.Json", ".json",
                             ".patch-1-0.tmp", "notes.txt", "e.json.bak"}) {
        write_file(folder / name, "{}");
    }
    // The listing goes by name alone, so a folder called x.json is listed as well.
    fs::create_directory(folder / "x.json");
    const auto listed = list_at(folder);
    ASSERT_TRUE(listed);
    // Plain byte order would put "B" before "a", so this order shows that case is ignored.
    EXPECT_EQ(*listed, (std::vector<std::string>{"a", "B", "c", "x"}));
}

TEST(PatchListing, NamesEqualButForCaseKeepTheFolderOrder) {
    TemporaryHome home;
    const fs::path folder = home.path();
    for (const char* name : {"pad.json", "PAD.json", "Pad.json"}) write_file(folder / name, "{}");
    // The folder's order differs between file systems, so the expected list is read straight from
    // readdir. The three names compare as equal, which means that the sort has to be stable to
    // keep this order.
    std::vector<std::string> enumerated;
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n.ends_with(".json")) enumerated.push_back(n.substr(0, n.size() - 5));
    }
    ::closedir(dir);
    const auto listed = list_at(folder);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, enumerated);
}

TEST(PatchRead, CapsTheSizeAndNeverWaitsOnAFifo) {
    TemporaryHome home;
    const fs::path folder = home.path();
    // Exactly kMaxPatchBytes is still accepted and one byte more is refused, which fixes the limit
    // as inclusive.
    write_file(folder / "full.json", std::string(kMaxPatchBytes, ' '));
    write_file(folder / "over.json", std::string(kMaxPatchBytes + 1, ' '));
    const auto full = read_capped(folder / "full.json");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->size(), kMaxPatchBytes);
    const auto over = read_capped(folder / "over.json");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kTooLarge);
    EXPECT_EQ(over.error_kind(), ErrorKind::InvalidData);

    // No writer ever opens the FIFO: a blocking read would hang here.
    ASSERT_EQ(::mkfifo((folder / "x.json").c_str(), 0600), 0);
    EXPECT_FALSE(read_capped(folder / "x.json"));

    const auto missing = read_capped(folder / "gone.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_kind(), ErrorKind::NotFound);
    // 2 is the system's number for a missing file, and the message must end with it.
    EXPECT_TRUE(std::string(missing.error()).ends_with(" (os error 2)")) << missing.error();
}

TEST(PatchSave, WritesNewNamesAndReplacesOnlyWhenAsked) {
    TemporaryHome home;
    const fs::path folder = home.path() / "Sarnet Zephyl" / "Patches";
    const fs::path target = folder / "Pad.json";

    // Neither folder level exists yet, so this also checks that save_at creates the whole path.
    ASSERT_TRUE(save_at(folder, target, false, text("first")));
    EXPECT_EQ(read_file(target), "first");

    const Status taken = save_at(folder, target, false, text("second"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error_kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(read_file(target), "first");
    // A refused save must clean up after itself: the target is the only entry and no temporary
    // file remains.
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"Pad.json"});

    ASSERT_TRUE(save_at(folder, target, true, text("third")));
    EXPECT_EQ(read_file(target), "third");
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"Pad.json"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // A link count of 1 shows that the saved file has no second name left over, as it would if a
    // temporary link had not been removed.
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST(PatchSave, TakesTheCounterOnlyOnceTheFolderExists) {
    TemporaryHome home;
    // A plain file in the place of a parent folder makes creating the folder fail regardless of
    // the user's permissions.
    write_file(home.path() / "plain", "a file, not a folder");
    const fs::path folder = home.path() / "plain" / "Patches";
    // The counter is shared by all saves in the process, so the test compares it with its earlier
    // value and not with a fixed number.
    const std::uint64_t before = next_temp.load();
    const Status s = save_at(folder, folder / "a.json", false, text("x"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error_kind(), ErrorKind::System);
    EXPECT_NE(std::string(s.error()).find(" (os error "), std::string::npos);
    EXPECT_EQ(next_temp.load(), before);

    // A content step that fails still took a number, and leaves nothing.
    const fs::path good = home.path() / "Patches";
    // The step's own message must come through unchanged. The folder was created before the step
    // ran, so it exists afterwards but is empty.
    const Status failed =
        save_at(good, good / "a.json", false, [](Sink&) { return Status(Error{"disk full"}); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disk full");
    EXPECT_EQ(next_temp.load(), before + 1);
    EXPECT_TRUE(folder_names(good).empty());
}

} // namespace
} // namespace sarnet::zephyl::patch_library
