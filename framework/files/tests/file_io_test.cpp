/*
 * Checks the file functions against a real file system: the tests that touch files build their own
 * temporary folder, fill it with the small helpers below and look at the returned result and, for
 * saves, at what is left on disk. The save tests rest on the entry count, which would reveal a
 * stray temporary file. The expected error texts are the system's own, so they hold for an English
 * or C locale.
 */
#include "framework/files/file_io.hpp"
#include "testing/environment.hpp"
#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>

using namespace quillory::framework::files;
using TempFolder = quillory::testing::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so it is flushed and closed when the statement ends and the next line
// can already read the bytes.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts hidden names too, so a leftover temporary file, whose default name starts with a dot,
// shows up.
std::size_t entry_count(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

using ScopedEnv = quillory::testing::ScopedEnvironmentVariable;

} // namespace

TEST(UserDataFolder, PrefersAnAbsoluteXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> expected;
    };
    // An empty or relative XDG_DATA_HOME does not begin with a slash and counts as unset, so HOME
    // decides; a relative HOME is refused likewise.
    const Case cases[] = {
        {"/data", "/home/u", "/data"},
        {std::nullopt, "/home/u", "/home/u/.local/share"},
        {"relative", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {std::nullopt, "relative", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto folder = user_data_folder();
        if (c.expected) {
            ASSERT_TRUE(folder) << folder.error();
            EXPECT_EQ(*folder, fs::path(*c.expected));
        } else {
            EXPECT_FALSE(folder);
            EXPECT_FALSE(folder.error().empty());
        }
    }
}

TEST(BoundedRead, ReadsUpToTheLimitAndRefusesOneByteMore) {
    TempFolder dir;
    write(dir.path() / "exact", std::string(1000, 'a'));
    write(dir.path() / "over", std::string(1001, 'a'));
    write(dir.path() / "empty", "");
    // With a limit of 1000 the reader asks for up to 1001 bytes: 1000 arrive for the first file
    // and pass, while the 1001st byte of the second is what proves it too large.
    EXPECT_EQ(read_bounded(dir.path() / "exact", 1000)->size(), 1000u);
    EXPECT_EQ(read_bounded(dir.path() / "over", 1000).error(), "File exceeds the allowed size");
    EXPECT_EQ(read_bounded(dir.path() / "empty", 1000)->size(), 0u);
    EXPECT_EQ(read_bounded(dir.path() / "missing", 1000).error(), "No such file or directory");
}

TEST(BoundedRead, NeverFollowsLinksNorBlocksOnSpecialFiles) {
    TempFolder dir;
    write(dir.path() / "target", "{}");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");

    // O_NOFOLLOW makes the open itself fail here. The cases below do open and are refused by the
    // file type check.
    EXPECT_FALSE(read_bounded(dir.path() / "link", 100));
    // A FIFO without a writer would block a plain open or read forever.
    EXPECT_EQ(read_bounded(dir.path() / "fifo", 100).error(), "Not a regular file");
    EXPECT_EQ(read_bounded("/dev/zero", 100).error(), "Not a regular file");
    EXPECT_EQ(read_bounded(dir.path() / "folder", 100).error(), "Not a regular file");
}

TEST(AtomicSave, NeverOverwritesAndLeavesNoTemporaryFile) {
    TempFolder dir;
    // Both routes to the final name: link() reports the taken name, and without it the exclusive
    // create does.
    for (const bool hard_link : {true, false}) {
        const std::string name = hard_link ? "linked.json" : "created.json";
        SaveOptions options;
        options.hard_link = hard_link;
        const auto saved = save_file(dir.path(), name, "first", options);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, dir.path() / name);
        const auto again = save_file(dir.path(), name, "second", options);
        EXPECT_EQ(again.error(), "File exists");
        EXPECT_EQ(contents(dir.path() / name), "first");
    }
    // Just linked.json and created.json; the refused second saves left nothing behind.
    EXPECT_EQ(entry_count(dir.path()), 2u);
}

TEST(AtomicSave, ReplaceModeTakesThePlaceOfTheOldFile) {
    TempFolder dir;
    const SaveOptions replace{.mode = SaveMode::Replace};
    ASSERT_TRUE(save_file(dir.path(), "a.json", "old", replace));
    ASSERT_TRUE(save_file(dir.path(), "a.json", "new", replace));
    EXPECT_EQ(contents(dir.path() / "a.json"), "new");
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(AtomicSave, RefusesNamesOutsideTheFolderAndMissingFolders) {
    TempFolder dir;
    fs::create_directory(dir.path() / "sub");
    // The name is checked before anything is created, so "../x" must not add an entry next to sub,
    // which the count of 1 below confirms.
    for (const char* name : {"", ".", "..", "../x", "sub/x", "a\\b"}) {
        EXPECT_EQ(save_file(dir.path() / "sub", name, "x").error(), "Invalid file name") << name;
    }
    EXPECT_EQ(entry_count(dir.path()), 1u);
    EXPECT_EQ(entry_count(dir.path() / "sub"), 0u);
    EXPECT_EQ(save_file(dir.path() / "missing", "a", "x").error(), "No such file or directory");
}

TEST(FolderListing, KeepsEntriesOfTheirOwnTypeInNameOrder) {
    TempFolder dir;
    write(dir.path() / "b.txt", "");
    write(dir.path() / "A.txt", "");
    write(dir.path() / "a.txt", "");
    fs::create_directory(dir.path() / "pack");
    fs::create_symlink(dir.path() / "a.txt", dir.path() / "c-link.txt");
    fs::create_directory_symlink(dir.path() / "pack", dir.path() / "pack-link");

    std::vector<std::string> errors;
    std::vector<std::string> files, folders;
    for (const auto& e : list_folder(dir.path(), EntryType::RegularFile, errors)) {
        EXPECT_EQ(e.path, dir.path() / e.name);
        files.push_back(e.name);
    }
    for (const auto& e : list_folder(dir.path(), EntryType::Folder, errors)) {
        folders.push_back(e.name);
    }
    // Byte order puts A (0x41) before a (0x61); both links are missing because a link's own type
    // is neither file nor folder.
    EXPECT_EQ(files, (std::vector<std::string>{"A.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"pack"}));
    EXPECT_TRUE(errors.empty());
}

TEST(FolderListing, AMissingFolderIsEmptyAndAFileIsAnError) {
    TempFolder dir;
    write(dir.path() / "file", "");
    std::vector<std::string> errors;
    EXPECT_TRUE(list_folder(dir.path() / "missing", EntryType::Folder, errors).empty());
    EXPECT_TRUE(errors.empty());
    // O_DIRECTORY refuses a plain file with ENOTDIR, which is reported, whereas ENOENT above is
    // passed over in silence.
    EXPECT_TRUE(list_folder(dir.path() / "file", EntryType::RegularFile, errors).empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (dir.path() / "file").string() + ": Not a directory");
}
