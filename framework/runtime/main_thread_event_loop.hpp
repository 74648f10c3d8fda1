#pragma once
// The main-thread task source of one plug-in instance.
//
// schedule_gui runs a task at once when called on the host's main thread.
// From any other thread (the audio thread included) it queues the task
// without waiting and wakes the main loop; the main loop later calls drain,
// which runs the queued tasks in order.
//
// Three kinds never go through the bounded channel, so that a full channel
// cannot lose them:
//   - restart requests are ORed into one atomic flag word;
//   - "parameter values changed" notices are one atomic mark;
//   - "editor calls waiting" notices are one atomic mark (the calls
//     themselves wait in order in the editor's own queue, see
//     framework/view/editor_calls.hpp);
// each runs once per drain, after the queued tasks, with everything gathered
// since the previous drain: the editor's calls first, then the values-changed
// notice, then the restart. A single-value notice that finds the channel full
// is refused, and the editor is told that all values changed instead.
//
// There is at most one pending wake-up: the main loop is woken only by the
// first task after a drain has begun.

#include "framework/platform/main_loop_waker.hpp"
#include "framework/runtime/bounded_queue.hpp"
#include "framework/runtime/task.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillory::framework {

class MainThreadEventLoop {
  public:
    static constexpr std::size_t kCapacity = 4096;

    // `waker` must outlive the loop.
    explicit MainThreadEventLoop(platform::MainLoopWaker& waker);
    MainThreadEventLoop(const MainThreadEventLoop&) = delete;
    MainThreadEventLoop& operator=(const MainThreadEventLoop&) = delete;

    // On the main thread: executes the task through `executor` before it
    // returns (ahead of queued tasks) and returns true. Elsewhere: queues it
    // and wakes the main loop; false when the task was dropped because the
    // channel is full or the loop is closed. Never blocks or allocates.
    bool schedule_gui(const Task& task, MainThreadExecutor& executor) noexcept;

    // Runs, on the main thread, the tasks queued so far in their order, then
    // the gathered editor-calls and values-changed notices and the restart
    // flags. Returns how many
    // tasks ran. Does nothing off the main thread or once closed. May be
    // called again from inside a task.
    std::size_t drain(MainThreadExecutor& executor) noexcept;

    // Refuses every later task and drops the queued ones without running
    // them. Called when the instance goes away.
    void close() noexcept;

    static bool is_main_thread() noexcept;

  private:
    void request_wake() noexcept;

    platform::MainLoopWaker& waker_;
    BoundedQueue<Task> channel_{kCapacity};
    std::atomic<std::uint32_t> restart_flags_{0};
    std::atomic<bool> values_changed_{false};
    std::atomic<bool> editor_calls_{false};
    std::atomic<bool> wake_pending_{false};
    std::atomic<bool> closed_{false};
};

} // namespace quillory::framework
