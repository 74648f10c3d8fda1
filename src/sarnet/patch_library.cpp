/*
 * Keeps patches as .json files in one folder: it turns typed names into paths, lists the stored
 * names, reads files up to a size limit and saves new ones. A save writes its content to a
 * temporary file beside the target and gives it the final name once the data is synced, by rename
 * when replacing and by hard link when an existing file must stay. System failures go through
 * `os_error`, so callers can tell a missing or existing file from other errors by its kind.
 */
#include "src/sarnet/patch_library.hpp"

#include "framework/files/file_io.hpp"
#include "framework/files/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace sarnet::zephyl::patch_library {

namespace files = quillory::framework::files;

// Shared by all threads of the process; together with the process id it gives each save its own
// temporary name.
std::atomic<std::uint64_t> next_temp{0};

namespace {

constexpr std::string_view kReserved = "/\\:*?\"<>|";

bool refused_character(char32_t c) noexcept {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    // The range test must precede the cast: U+012F cut down to one byte would be 0x2F, a slash,
    // and a harmless letter would be refused.
    return c < 0x80 && kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// Writes to a descriptor the save owns.
class FdSink final : public Sink {
  public:
    explicit FdSink(int fd) noexcept : fd_(fd) {}
    Status write(std::string_view bytes) override {
        // `write` may take fewer bytes than offered: if 60 of 100 are taken, the next round offers
        // the other 40.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            // No progress and no error code would repeat forever, so it is reported as an I/O
            // error.
            if (n == 0) return os_error(EIO);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

  private:
    int fd_;
};

// Collects the content for the save that cannot link.
class TextSink final : public Sink {
  public:
    Status write(std::string_view bytes) override {
        text.append(bytes);
        return {};
    }
    std::string text;
};

// Errors of link() that mean the file system has no hard links here.
bool links_refused(int code) noexcept {
    return code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS;
}

// Where links are refused: the target created exclusively with the same
// content, never replacing a file.
Status save_without_link(const std::filesystem::path& folder, const std::filesystem::path& target,
                         const ContentStep& content) {
    TextSink text;
    // This runs the content step a second time, after the temporary file has already been written,
    // so a step must be repeatable and produce the same bytes.
    if (Status s = content(text); !s) return s;
    files::SaveOptions options;
    options.mode = files::SaveMode::KeepExisting;
    options.temp_prefix = ".patch-";
    options.hard_link = false;
    options.permissions = 0666;
    const auto saved = files::save_file(folder, target.filename().string(), text.text, options);
    if (saved) return {};
    const Error& e = saved.error_value();
    // The code is mapped again so that the error has the same text form and kind as elsewhere
    // here, such as AlreadyExists for EEXIST.
    if (e.os_code() != 0) return os_error(e.os_code());
    return e;
}

} // namespace

// Takes the code as an argument because `errno` can change with the next library call; callers
// pass or copy it right after the failure.
Error os_error(int code) {
    std::string text = std::strerror(code);
    text.append(" (os error ").append(std::to_string(code)).append(")");
    const ErrorKind kind = code == ENOENT   ? ErrorKind::NotFound
                           : code == EEXIST ? ErrorKind::AlreadyExists
                                            : ErrorKind::System;
    return Error{std::move(text), kind, code};
}

Result<std::filesystem::path> application_patch_dir(std::string_view library) {
    auto data = files::user_data_folder();
    if (!data) return Error{kNoPatchFolder, ErrorKind::NotFound};
    // The path is only put together here; `save_at` creates the folder when something is saved.
    return *data / std::string(library) / "Patches";
}

Result<std::string> checked_name(std::string_view typed) {
    const Error refused{kBadName, ErrorKind::InvalidInput};
    // Trimming comes first, so the dot tests see the real ends of the name: " .a" is refused like
    // ".a". The length limit counts characters, not bytes.
    std::string name = files::trim_white_space(typed);
    const auto chars = files::decode_utf8(name);
    if (!chars || chars->empty() || chars->size() > kMaxNameChars) return refused;
    if (name.front() == '.' || name.back() == '.') return refused;
    if (std::any_of(chars->begin(), chars->end(), refused_character)) return refused;
    return name;
}

Result<std::filesystem::path> file(const std::filesystem::path& folder, std::string_view typed) {
    auto name = checked_name(typed);
    if (!name) return name.error_value();
    // The extension is appended, never substituted, so "Bass.v2" becomes "Bass.v2.json".
    return folder / (*name + ".json");
}

Result<std::vector<std::string>> list_at(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        // A folder that does not exist yet counts as an empty library, not as a failure.
        if (errno == ENOENT) return std::vector<std::string>{};
        return os_error(errno);
    }
    std::vector<std::string> names;
    for (;;) {
        // `readdir` returns null both at the end and on failure, and only a changed `errno` tells
        // them apart. It is copied before `closedir`, which may alter it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int e = errno;
            ::closedir(dir);
            if (e != 0) return os_error(e);
            break;
        }
        const std::string_view component = entry->d_name;
        const std::size_t dot = component.rfind('.');
        // A leading full stop starts no extension.
        if (dot == std::string_view::npos || dot == 0) continue;
        // The last dot decides and case counts: "Bass.v2.json" yields "Bass.v2", while "Bass.JSON"
        // and a bare ".json" are passed over.
        if (component.substr(dot + 1) != "json") continue;
        const std::string_view stem = component.substr(0, dot);
        if (!files::decode_utf8(stem)) continue;
        names.emplace_back(stem);
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& n : names) keyed.emplace_back(files::lower_case_key(n), std::move(n));
    // Names with equal keys, such as "Bass" and "bass" once lowered, stay in the order the folder
    // returned them.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& [key, name] : keyed) out.push_back(std::move(name));
    return out;
}

Result<std::string> read_capped(const std::filesystem::path& path) {
    auto bytes = files::read_bounded(path, kMaxPatchBytes);
    if (bytes) return std::move(bytes).value();
    const Error& e = bytes.error_value();
    if (e.text() == files::kFileTooLarge) return Error{kTooLarge, ErrorKind::InvalidData};
    if (e.os_code() != 0) return os_error(e.os_code());
    // Not a regular file: a folder, a FIFO or a device under a patch name.
    return Error{std::string(e.text()), ErrorKind::InvalidInput};
}

Status save_at(const std::filesystem::path& folder, const std::filesystem::path& target,
               bool replace, const ContentStep& content) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return os_error(ec.value());

    const std::uint64_t n = next_temp.fetch_add(1);
    // The temporary file lies in the target's folder because neither rename nor link works across
    // file systems.
    const std::filesystem::path temp =
        folder / (".patch-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");

    Status result;
    int fd = -1;
    do {
        // O_EXCL makes the call fail if the name exists, so no other file is written into. The
        // process umask narrows the 0666.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result = os_error(errno);
    } else {
        FdSink sink(fd);
        result = content(sink);
        if (result) {
            int r = 0;
            do {
                // The data is synced before the target name points to it, so a crash is less
                // likely to leave a complete-looking name on partial content.
                r = ::fsync(fd);
            } while (r != 0 && errno == EINTR);
            if (r != 0) result = os_error(errno);
        }
        if (result) {
            // A rename puts the new file in place of the old one in a single step. A link fails
            // with EEXIST if the target exists, with no gap between test and creation; afterwards
            // the file has two names, and the unlink at the end removes the temporary one.
            if (replace) {
                if (::rename(temp.c_str(), target.c_str()) != 0) result = os_error(errno);
            } else if (::link(temp.c_str(), target.c_str()) != 0) {
                const int e = errno;
                result =
                    links_refused(e) ? save_without_link(folder, target, content) : os_error(e);
            }
        }
        // A close error is recorded only if nothing failed earlier, so the first cause is kept.
        if (::close(fd) != 0 && result) result = os_error(errno);
    }
    ::unlink(temp.c_str());
    return result;
}

} // namespace sarnet::zephyl::patch_library
