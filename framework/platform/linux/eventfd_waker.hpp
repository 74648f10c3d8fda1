#pragma once
// The Linux main-loop wake-up: a nonblocking eventfd.
//
// The wrapper registers fd() with the host's Linux::IRunLoop; the host then
// calls the registered event handler on its main thread whenever the fd is
// readable, that is after any wake() that has not been cleared yet. When the
// host offers no run loop the wrapper drains its task source on main-thread
// host calls instead, and the fd merely counts.

#include "framework/platform/main_loop_waker.hpp"

namespace quillory::framework::platform {

class EventFdWaker final : public MainLoopWaker {
  public:
    // Opens the eventfd (nonblocking, close-on-exec, counting mode: one read
    // takes the whole counter). Throws std::system_error when the system
    // refuses.
    EventFdWaker();
    ~EventFdWaker() override;
    EventFdWaker(const EventFdWaker&) = delete;
    EventFdWaker& operator=(const EventFdWaker&) = delete;

    // Adds one to the counter, making the fd readable.
    void wake() noexcept override;
    // Reads the counter back to zero; the fd is no longer readable.
    void clear() noexcept override;

    // The descriptor to watch for readability.
    int fd() const noexcept { return fd_; }

  private:
    int fd_;
};

} // namespace quillory::framework::platform
