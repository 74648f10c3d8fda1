#pragma once
// The file layer of the Sarnet module's two user libraries: module presets
// ("Sarnet Zephyl") and patchboard graph patches ("Sarnet"). It finds the
// patch folder, checks a patch name and turns it into a file path, lists the
// stored names, reads a patch file under a size cap and saves one
// atomically. It never looks inside a file: a save is handed the step that
// writes the content, a load parses the bytes it gets back.
//
// Every failure carries a kind (not found, invalid input, invalid data,
// already exists, or a system error whose text ends in " (os error N)").
// Editor thread only; paths are computed anew on every call.

#include "modules/numeric/result.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sarnet::zephyl::patch_library {

using quillory::Error;
using quillory::ErrorKind;
using quillory::Result;
using quillory::Status;

// Library folders inside the user data folder.
inline constexpr std::string_view kPresetLibrary = "Sarnet Zephyl";
inline constexpr std::string_view kGraphLibrary = "Sarnet";

// A patch file holds at most this many bytes.
inline constexpr std::size_t kMaxPatchBytes = 1'000'000;
inline constexpr std::size_t kMaxNameChars = 80;

inline constexpr const char* kNoPatchFolder = "Cannot locate the user patch directory";
inline constexpr const char* kBadName = "Use a patch name of 1\u201380 characters without "
                                        "slashes or reserved filename characters.";
inline constexpr const char* kTooLarge = "Patch file is too large";

// The number the next save's temporary file takes (".patch-<pid>-<n>.tmp"):
// one counter for preset and graph-patch saves of every instance in the
// process, 0 at load. A save takes it only once its folder exists.
extern std::atomic<std::uint64_t> next_temp;

// The error of a failed system call: the system's text, " (os error ",
// the number and ")"; kind not found, already exists or system.
Error os_error(int code);

// An open file that a save's content step writes to.
class Sink {
  public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    virtual ~Sink() = default;
    // Writes every byte, or returns the first failure.
    virtual Status write(std::string_view bytes) = 0;
};

// Writes a patch's content; the save stops at its first error.
using ContentStep = std::function<Status(Sink&)>;

// "<user data>/<library>/Patches", the user data folder being
// $XDG_DATA_HOME, else $HOME/.local/share (each only when absolute). Kind
// not found with "Cannot locate the user patch directory" when neither is.
Result<std::filesystem::path> application_patch_dir(std::string_view library);

// The name as typed with Unicode white space trimmed from both ends, when
// it passes the name rule: 1 to 80 characters, no "." at either end, no
// control character (U+0000–U+001F, U+007F–U+009F) and none of
// / \ : * ? " < > |. Invalid input with kBadName otherwise.
Result<std::string> checked_name(std::string_view typed);

// "<folder>/<checked name>.json".
Result<std::filesystem::path> file(const std::filesystem::path& folder, std::string_view typed);

// The stems of the folder's entries whose extension is exactly "json"
// (folders too) and whose stem is UTF-8, sorted stably by their lower-case
// form. A missing folder lists nothing; an error while listing returns it
// and no names.
Result<std::vector<std::string>> list_at(const std::filesystem::path& folder);

// The file's bytes. The file is opened without blocking and must be a
// regular file, so a FIFO or device fails at once; more than
// kMaxPatchBytes bytes fail with invalid data "Patch file is too large".
Result<std::string> read_capped(const std::filesystem::path& path);

// Saves through a temporary file in the folder: the folder (and its
// parents) made first; then the counter taken; the temporary file created
// exclusively, filled by `content` and synced; then renamed over `target`
// (`replace`) or hard-linked to it, which fails with already exists and
// leaves a file there untouched. The temporary file is always removed; the
// first error is returned.
Status save_at(const std::filesystem::path& folder, const std::filesystem::path& target,
               bool replace, const ContentStep& content);

} // namespace sarnet::zephyl::patch_library
