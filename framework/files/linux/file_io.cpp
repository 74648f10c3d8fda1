// POSIX file operations behind the preset file functions.
#include "framework/files/file_io.hpp"

#include "framework/files/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillory::framework::files {

namespace {

Error system_error(int code) {
    return Error{std::strerror(code), code == EEXIST ? ErrorKind::AlreadyExists : ErrorKind::System,
                 code};
}

// Closes the descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() noexcept {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes now and tells whether the close succeeded.
    bool reset() noexcept {
        if (fd_ < 0) return true;
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0;
    }

  private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes every byte; 0 or the error code.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO; // a write that takes nothing would loop forever
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes, syncs and closes a freshly created file; 0 or the error code.
int fill(Fd& fd, std::string_view bytes) {
    if (const int e = write_all(fd.get(), bytes); e != 0) return e;
    if (::fsync(fd.get()) != 0) return errno;
    if (!fd.reset()) return errno;
    return 0;
}

// Syncs the folder so that a new name in it survives a crash. A folder that
// cannot be synced is not an error: the file itself is complete.
void sync_folder(const std::filesystem::path& folder) {
    Fd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

// Errors of link() that mean the file system has no hard links here.
bool links_unsupported(int code) {
    return code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS;
}

std::atomic<std::uint64_t> shared_temp_counter{0};

// Attempts at a temporary name before the save gives up.
constexpr int kTempAttempts = 1000;

std::filesystem::path temp_path(const std::filesystem::path& folder, const SaveOptions& options) {
    std::atomic<std::uint64_t>& counter =
        options.temp_counter != nullptr ? *options.temp_counter : shared_temp_counter;
    std::string name = options.temp_prefix;
    name.append(std::to_string(::getpid()));
    name.push_back('-');
    name.append(std::to_string(counter.fetch_add(1)));
    name.append(".tmp");
    return folder / name;
}

// The exclusive create of the final name, where hard links are missing.
Status create_exclusive(const std::filesystem::path& target, std::string_view bytes,
                        unsigned permissions) {
    Fd fd(open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(permissions)));
    if (!fd.valid()) return system_error(errno);
    if (const int e = fill(fd, bytes); e != 0) {
        // The name is ours and its content incomplete: take it away again.
        ::unlink(target.c_str());
        return system_error(e);
    }
    return {};
}

} // namespace

Result<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return system_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return Error{"Not a regular file"};

    const std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
    std::string bytes;
    bytes.resize(std::min<std::size_t>(want, st.st_size > 0 ? std::size_t(st.st_size) + 1 : 4096));
    std::size_t have = 0;
    while (have < want) {
        if (have == bytes.size()) bytes.resize(std::min(want, bytes.size() * 2));
        const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > limit) return Error{std::string(kFileTooLarge)};
    bytes.resize(have);
    return bytes;
}

Result<std::filesystem::path> save_file(const std::filesystem::path& folder,
                                        std::string_view file_name, std::string_view bytes,
                                        const SaveOptions& options) {
    if (!is_safe_file_name(file_name)) return Error{"Invalid file name"};
    const std::filesystem::path target = folder / std::string(file_name);
    std::filesystem::path temp;
    int opened = -1;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = temp_path(folder, options);
        opened = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(options.permissions));
        if (opened >= 0 || errno != EEXIST) break;
    }
    Fd fd(opened);
    if (!fd.valid()) {
        // A temporary name in use is no reason to call the final name taken.
        const int e = errno;
        return Error{std::strerror(e), ErrorKind::System, e};
    }
    if (const int e = fill(fd, bytes); e != 0) {
        ::unlink(temp.c_str());
        return system_error(e);
    }

    if (options.mode == SaveMode::Replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int e = errno;
            ::unlink(temp.c_str());
            return system_error(e);
        }
        sync_folder(folder);
        return target;
    }

    // link() never replaces an existing name.
    int link_error = ENOTSUP;
    if (options.hard_link) link_error = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (link_error != 0) {
        if (!links_unsupported(link_error)) return system_error(link_error);
        if (Status s = create_exclusive(target, bytes, options.permissions); !s) {
            return s.error_value();
        }
    }
    sync_folder(folder);
    return target;
}

Status ensure_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{ec.message()};
    return {};
}

Status remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return system_error(errno);
    return {};
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, EntryType type,
                                     std::vector<std::string>& errors) {
    const auto fail = [&](int code) {
        std::string text = display_path(folder);
        text.append(": ");
        text.append(std::strerror(code));
        errors.push_back(std::move(text));
    };
    std::vector<FolderEntry> out;
    Fd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT) fail(errno);
        return out;
    }
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) {
        fail(errno);
        return out;
    }
    const int dir_fd = fd.release(); // the stream owns it now
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) fail(errno);
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char kind = e->d_type;
        if (kind == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(errno);
                continue;
            }
            kind = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        const bool keep = type == EntryType::RegularFile ? kind == DT_REG : kind == DT_DIR;
        if (keep) out.push_back({std::string(name), folder / std::string(name)});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return out;
}

} // namespace quillory::framework::files
