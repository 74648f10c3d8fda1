#pragma once
// A private X server for window checks: /usr/bin/Xvfb on a display number it
// chooses itself and reports through a pipe. Checks skip when it is missing.

#include <sys/types.h>

#include <string>

namespace quillory::testing {

class XServer {
  public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // Starts the server with one screen of the given size and depth: its
    // display name (":N"), or empty with the reason in why. A window can be
    // read back only where it lies on the screen.
    std::string start(std::string& why, const std::string& screen = "1600x1200x24");
    // Ends the server (also for checks of a server that goes away).
    void stop();
    // The display name; empty before start.
    const std::string& name() const noexcept { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// The display window checks draw on: $DISPLAY when it is set, else a private
// server started once for the whole test program (stopped when the program
// ends), whose name then goes into DISPLAY so that child processes find it
// too. Empty, with the reason in why, when neither can be had.
std::string display_for_checks(std::string& why);

} // namespace quillory::testing
