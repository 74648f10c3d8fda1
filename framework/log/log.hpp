// Process-wide logging of the plug-in file.
//
// A line reads
//   2025-03-01T14:02:11.042+01:00 [INFO] (bg-worker, 4242) quillory::wrapper: message
// with a local time stamp (UTC, marked "Z", when the local offset is
// unknown), the level tag, the calling thread's name and id (the id alone for
// the main thread and unnamed threads), the module path and the message.
// The destination is standard error, or the file named by QUILLORY_LOG
// ("stderr" in any letter case also means standard error); a file that cannot
// be opened falls back to standard error.
//
// Nothing is written before setup_logger() has run. Logging takes a lock and
// writes to a file: never log on the audio thread.
#pragma once

#include <fmt/format.h>

#include <source_location>
#include <string>
#include <string_view>

namespace quillory::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The environment variable that names the log file.
inline constexpr const char* kDestinationVariable = "QUILLORY_LOG";

// Where the records go, as chosen from the variable's value.
struct Destination {
    int fd = 2;                  // 2 for standard error
    bool owns_fd = false;        // a file opened for the logger
    std::string fallback_reason; // set when a named file could not be opened
};

// value may be null (variable not set).
Destination choose_destination(const char* value);

// The level tag with its blanks, e.g. " [INFO] ".
std::string_view level_tag(Level level);

// The calling thread as it appears between the parentheses.
std::string thread_label();

// Names the calling thread for log lines (and for the system, cut to 15
// bytes there).
void set_thread_name(std::string_view name);

// The calling thread's name, or empty for the main thread and unnamed threads.
std::string thread_name();

// One whole line, with its line feed, stamped with the current time.
std::string format_line(Level level, std::string_view module, std::string_view message);

// Builds the process-wide logger (maximum level Info, destination from
// QUILLORY_LOG) and installs it together with the fatal-error hook. Returns
// false and installs nothing when a logger already exists.
bool setup_logger();

// True when a logger is installed and lets records of this level through.
bool enabled(Level level);

// Writes one record when enabled(level).
void write(Level level, std::string_view module, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level)) return;
    write(level, module, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, module, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, module, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, module, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, module, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view module, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Trace, module, format, std::forward<Args>(args)...);
}

// --- Fatal programming errors ------------------------------------------------

// The multi-line backtrace of the calling thread, one frame a line, skipping
// the given number of innermost frames.
std::string capture_backtrace(int skip_frames = 0);

// The record of a fatal error:
//   thread 'NAME' panicked at 'MESSAGE': FILE:LINE
//   <backtrace>
std::string fatal_message(std::string_view thread, std::string_view message, std::string_view file,
                          unsigned line, std::string_view backtrace);

// Logs a fatal programming error once (target "panic", level Error) and
// aborts the process.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Installs the handler that std::terminate runs (an uncaught exception, a
// throw out of a noexcept function): it logs the error once with a
// backtrace and aborts. setup_logger() calls it.
void install_fatal_hook();

} // namespace quillory::log
