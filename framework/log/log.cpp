/*
 * Formats one-line records and writes them to standard error or to a file opened for appending.
 * setup_logger() publishes a single Logger through an atomic pointer; until then enabled() is
 * false and write() drops every record. A record that passes the level check is built as a
 * complete string on the calling thread, and the logger's mutex is held only while its bytes go
 * out. Thread names come from a thread-local copy first and from the system otherwise.
 */
#include "framework/log/log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace quillory::log {
namespace {

constexpr Level kMaxLevel = Level::Info;

struct Logger {
    Destination destination;
    Level max_level;
    std::mutex mutex;

    void write_line(std::string_view line) {
        // The lock spans the whole loop, so a line continued after a short write cannot be split
        // by another thread's line.
        std::lock_guard lock(mutex);
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(destination.fd, data, left);
            if (written < 0) {
                // A call interrupted by a signal before it wrote anything is repeated. Any other
                // error silently gives up the rest of the line.
                if (errno == EINTR) continue;
                return;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
};

// Installed once and never removed: the plug-in file stays loaded once it
// has installed it (it is linked with -z nodelete).
std::atomic<Logger*> g_logger{nullptr};

thread_local std::string t_name;
// Tells a thread named through set_thread_name() from one whose name must be asked of the system.
thread_local bool t_named = false;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_main_thread() {
    // On Linux the first thread's id equals the process id.
    return ::gettid() == ::getpid();
}

// The name a thread inherits when nobody names it: the process's name.
std::string process_name() {
    char buf[64] = {};
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // A failed read gives -1 and so an empty name. The kernel ends the text with a line feed,
    // which has to go or the comparison in thread_name() would never match.
    std::string name(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    const long millis = now.tv_nsec / 1000000;
    tm local{};
    if (::localtime_r(&seconds, &local) != nullptr) {
        // tm_gmtoff counts seconds east of UTC. The sign is split off so that division and
        // remainder work on a positive number: -12600 seconds become -210 minutes, then '-' and
        // 210, printed as -03:30.
        const long offset_minutes = local.tm_gmtoff / 60;
        const char sign = offset_minutes < 0 ? '-' : '+';
        const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}",
                           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec, millis, sign, magnitude / 60,
                           magnitude % 60);
    }
    tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

} // namespace

Destination choose_destination(const char* value) {
    Destination destination;
    if (value == nullptr || *value == '\0' || iequals(value, "stderr")) return destination;
    // Existing content is kept and each write lands at the end of the file. O_CLOEXEC stops
    // programs started by the process from inheriting the descriptor.
    const int fd = ::open(value, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Only the reason is filled in; the descriptor stays 2 and unowned. setup_logger() logs
        // the reason once a logger exists to carry it.
        destination.fallback_reason =
            fmt::format("Could not open the log file \"{}\": {}. Logging to standard error.", value,
                        std::strerror(errno));
        return destination;
    }
    destination.fd = fd;
    destination.owns_fd = true;
    return destination;
}

std::string_view level_tag(Level level) {
    switch (level) {
    case Level::Error:
        return " [ERROR] ";
    case Level::Warn:
        return " [WARN] ";
    case Level::Info:
        return " [INFO] ";
    case Level::Debug:
        return " [DEBUG] ";
    case Level::Trace:
        return " [TRACE] ";
    case Level::Off:
        break;
    }
    return " [OFF] ";
}

void set_thread_name(std::string_view name) {
    t_name.assign(name);
    t_named = true;
    // Linux allows 16 bytes with the closing NUL and refuses a longer name outright, so the system
    // gets at most 15. Log lines use the full name from t_name.
    const std::string system_name(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), system_name.c_str());
}

std::string thread_name() {
    // Tested first, so a name given to the main thread never shows in its log lines.
    if (is_main_thread()) return {};
    if (t_named) return t_name;
    char buf[32] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
    // Read once, by the first thread that gets here. A new thread starts with its creator's name,
    // so one that still carries the process name counts as unnamed and is logged by id alone.
    static const std::string inherited = process_name();
    if (buf[0] == '\0' || inherited == buf) return {};
    return buf;
}

std::string thread_label() {
    const std::string name = thread_name();
    const auto id = static_cast<long>(::gettid());
    if (name.empty()) return fmt::format("{}", id);
    return fmt::format("{}, {}", name, id);
}

std::string format_line(Level level, std::string_view module, std::string_view message) {
    std::string line = timestamp();
    line += level_tag(level);
    line += '(';
    line += thread_label();
    line += ") ";
    line += module;
    line += ": ";
    line += message;
    line += '\n';
    return line;
}

bool setup_logger() {
    // A quick exit that avoids opening the log file again; the exchange below is what decides.
    if (g_logger.load(std::memory_order_acquire) != nullptr) return false;
    auto* logger = new Logger{choose_destination(std::getenv(kDestinationVariable)), kMaxLevel, {}};
    Logger* expected = nullptr;
    // Two threads can both pass the first check, but only one exchange succeeds. The loser closes
    // the file it opened and deletes its Logger, which no other thread has seen.
    if (!g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
        if (logger->destination.owns_fd) ::close(logger->destination.fd);
        delete logger;
        return false;
    }
    // Runs after the logger is published, so the terminate handler has somewhere to write, and
    // only in the thread that won.
    install_fatal_hook();
    if (!logger->destination.fallback_reason.empty()) {
        write(Level::Warn, "quillory::log", logger->destination.fallback_reason);
    }
    return true;
}

bool enabled(Level level) {
    const Logger* logger = g_logger.load(std::memory_order_acquire);
    // Higher numbers are more verbose: with a maximum of Info (3), Error (1) passes and Debug (4)
    // does not. Off is 0 and would pass the comparison, so it is excluded by name.
    return logger != nullptr && level != Level::Off &&
           static_cast<int>(level) <= static_cast<int>(logger->max_level);
}

void write(Level level, std::string_view module, std::string_view message) {
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr || !enabled(level)) return;
    logger->write_line(format_line(level, module, message));
}

} // namespace quillory::log
