#pragma once
// Running a shell command from a test and reading what it printed.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quillory::testing {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs `command` through the shell with standard error joined to standard
// output; the status is the exit code, -1 when the command did not exit.
inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A path in single quotes for the shell (test paths hold no quote).
inline std::string quoted(const std::filesystem::path& p) {
    std::string text(1, '\'');
    text.append(p.string()).push_back('\'');
    return text;
}

} // namespace quillory::testing
