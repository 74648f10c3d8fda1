#pragma once
// Waking the host's main loop from any thread.
//
// The main-thread task source queues work from other threads and then asks
// the host's main loop to turn. How the loop is reached depends on the
// platform: on Linux an eventfd that the host's run loop watches
// (`EventFdWaker`, linux/eventfd_waker.hpp).

namespace quillory::framework::platform {

class MainLoopWaker {
  public:
    virtual ~MainLoopWaker() = default;

    // Asks the main loop to turn soon. Callable from any thread, including the
    // audio thread: it never blocks and never allocates.
    virtual void wake() noexcept = 0;

    // Consumes the wake-ups signalled so far, so that the main loop does not
    // turn again for them. Called on the main thread just before the queued
    // work is taken; a wake() after this call is kept for the next turn.
    virtual void clear() noexcept = 0;
};

} // namespace quillory::framework::platform
