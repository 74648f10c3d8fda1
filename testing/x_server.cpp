/*
 * Runs Xvfb as a child process and makes its display known to the test program. start() forks, and
 * the parent reads the display number from a pipe until a newline, end of file or the last turn of
 * its wait. pid_ links start() to stop(), which signals and reaps the child. display_for_checks()
 * keeps one static server and, once it has a name, sets DISPLAY, so its later calls return at the
 * first test.
 */
#include "testing/x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace quillory::testing {

std::string XServer::start(std::string& why, const std::string& screen) {
    static constexpr const char* kProgram = "/usr/bin/Xvfb";
    if (access(kProgram, X_OK) != 0) {
        why = std::string(kProgram) + " is not installed";
        return {};
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        why = "no pipe for the display number";
        return {};
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The child keeps only the writing end, as descriptor 3.
        dup2(report[1], 3);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl(kProgram, "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
              "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy open, a child that exits early would never cause end of file, and the loop
    // below would use up its turns.
    close(report[1]);
    if (pid_ < 0) {
        close(report[0]);
        why = "fork failed";
        return {};
    }
    std::string number;
    // At most a minute for the server to come up.
    for (int waited = 0; waited < 60 && number.find('\n') == std::string::npos; ++waited) {
        pollfd readable{report[0], POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0) continue;
        char bytes[16];
        const ssize_t got = read(report[0], bytes, sizeof bytes);
        if (got <= 0) break;
        number.append(bytes, static_cast<std::size_t>(got));
    }
    close(report[0]);
    const auto end = number.find('\n');
    if (end == std::string::npos) {
        why = "Xvfb reported no display";
        stop();
        return {};
    }
    // The newline is left out: "99\n" gives end = 2 and the name ":99".
    name_ = std::string(1, ':').append(number.data(), end);
    return name_;
}

void XServer::stop() {
    // kill() takes 0 or -1 as a group of processes, so neither may reach it.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string display_for_checks(std::string& why) {
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        return display;
    }
    static XServer server;
    static std::string reason;
    static const std::string name = server.start(reason);
    if (name.empty()) {
        why = reason;
        return {};
    }
    setenv("DISPLAY", name.c_str(), 1);
    return name;
}

} // namespace quillory::testing
