#pragma once
// The editor window on a UI thread of the shell's own, for hosts that offer
// no run loop (or refuse the editor's): the thread owns the X11Surface,
// pumps its events, draws at the frame interval and answers the calls of
// the shell's thread (a size, a frame, a capture) through one shared record.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/platform/linux/eventfd_waker.hpp"
#include "framework/platform/window_shell.hpp"

namespace quillory::framework::platform::x11 {

class X11FrameThread {
  public:
    explicit X11FrameThread(ShellClient& client) : client_(client) {}
    ~X11FrameThread() { stop(); }
    X11FrameThread(const X11FrameThread&) = delete;
    X11FrameThread& operator=(const X11FrameThread&) = delete;

    // Starts the thread and waits until it has opened the window; false (and
    // no thread) when the window cannot be opened.
    bool start(const ShellOptions& options);
    // Closes the window and joins the thread.
    void stop() noexcept;
    bool running() const noexcept { return thread_.joinable(); }

    bool set_size(ShellSize size) noexcept;
    ShellSize size() const noexcept;
    float scale() const noexcept;
    std::uintptr_t window() const noexcept;
    // One frame drawn on the thread, with the pixels when want_capture is set.
    bool frame(bool want_capture, Image* out) noexcept;

  private:
    void main(ShellOptions options) noexcept;

    ShellClient& client_;
    std::thread thread_;
    std::unique_ptr<EventFdWaker> waker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    struct Shared {
        bool started = false; // the thread finished opening (see opened)
        bool opened = false;
        bool stop = false;
        std::optional<ShellSize> new_size;
        std::uint64_t frames_asked = 0;
        std::uint64_t frames_done = 0;
        bool capture_asked = false;
        bool frame_ok = false;
        bool capture_ok = false;
        Image captured;
        ShellSize size;
        float scale = 1.0f;
        std::uintptr_t window = 0;
    } shared_;
};

} // namespace quillory::framework::platform::x11
