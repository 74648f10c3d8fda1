#pragma once
// The file system as preset libraries use it: the user data folder, reads
// that never block or follow links and never take more than their limit,
// saves that never leave a half-written file under the final name, and
// folder listings that skip symbolic links.
//
// Error texts are the system's own ("No such file or directory") unless
// stated otherwise; callers put the path or their prefix in front.

#include "framework/files/result.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::framework::files {

// The folder that stands in for "Library/Application Support" in the home
// folder: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share
// when HOME is absolute. An error when neither is usable. The folder need
// not exist.
Result<std::filesystem::path> user_data_folder();

inline constexpr std::string_view kFileTooLarge = "File exceeds the allowed size";

// The whole file, at most `limit` bytes. The file is opened without
// following a symbolic link and without blocking, and must be a regular
// file ("Not a regular file" otherwise, so a FIFO or a device is never
// read). More than `limit` bytes give "File exceeds the allowed size"; at
// most limit + 1 bytes are ever read.
Result<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit);

enum class SaveMode {
    // The final name must be new: an existing file is never replaced
    // ("File exists").
    KeepExisting,
    // The new file takes the place of any file of that name.
    Replace,
};

struct SaveOptions {
    SaveMode mode = SaveMode::KeepExisting;
    // Start of the temporary file's name; the process id, "-", a counter
    // and ".tmp" follow (".preset-4711-0.tmp"). A temporary name that is
    // already taken moves on to the counter's next value.
    std::string temp_prefix = ".preset-";
    // The counter the temporary names take their numbers from; null for the
    // one all saves share.
    std::atomic<std::uint64_t>* temp_counter = nullptr;
    // KeepExisting moves the synced temporary file into place with a hard
    // link. Where the file system has none the save falls back to creating
    // the final name exclusively and writing it there; false goes straight
    // to that fallback.
    bool hard_link = true;
    // Permission bits of the new file, before the process's umask.
    unsigned permissions = 0644;
};

// Saves `bytes` as `folder`/`file_name`. The name must pass
// `is_safe_file_name` ("Invalid file name"); the folder must exist. The
// bytes go to a temporary file in the folder, are written in full and
// synced, then the file is hard-linked (or, with Replace, renamed) into
// place and the folder synced; the temporary file never stays behind.
// Returns the final path. Errors of the operating system carry
// ErrorKind::System, a taken final name ErrorKind::AlreadyExists.
Result<std::filesystem::path> save_file(const std::filesystem::path& folder,
                                        std::string_view file_name, std::string_view bytes,
                                        const SaveOptions& options = {});

// Creates the folder and its parents when missing.
Status ensure_folder(const std::filesystem::path& folder);

// Removes one file (never a folder).
Status remove_file(const std::filesystem::path& path);

enum class EntryType { RegularFile, Folder };

struct FolderEntry {
    std::string name;
    std::filesystem::path path;
};

// The folder's entries of that type, by the entry's own type (a symbolic
// link is neither), sorted by name in byte order. A missing folder lists
// nothing without an error; any other failure to open the folder, and each
// entry whose type cannot be read, appends the folder's path, ": " and the
// system's text to `errors`.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, EntryType type,
                                     std::vector<std::string>& errors);

} // namespace quillory::framework::files
