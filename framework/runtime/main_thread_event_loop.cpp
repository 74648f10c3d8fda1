#include "framework/runtime/main_thread_event_loop.hpp"

#include "framework/platform/main_thread.hpp"

namespace quillory::framework {

MainThreadEventLoop::MainThreadEventLoop(platform::MainLoopWaker& waker) : waker_(waker) {}

bool MainThreadEventLoop::is_main_thread() noexcept {
    return platform::is_main_thread();
}

bool MainThreadEventLoop::schedule_gui(const Task& task, MainThreadExecutor& executor) noexcept {
    if (closed_.load()) return false;
    if (is_main_thread()) {
        executor.execute(task, true);
        return true;
    }
    bool queued = true;
    if (const auto* restart = std::get_if<RestartTask>(&task)) {
        restart_flags_.fetch_or(static_cast<std::uint32_t>(restart->flags));
    } else if (std::holds_alternative<ParamValuesChangedTask>(task)) {
        values_changed_.store(true);
    } else if (std::holds_alternative<EditorCallsTask>(task)) {
        editor_calls_.store(true);
    } else if (!channel_.try_push(task)) {
        // The editor still learns that a value changed, through the
        // all-values notice.
        if (std::holds_alternative<ParamValueChangedTask>(task)) values_changed_.store(true);
        queued = false;
    }
    request_wake();
    return queued;
}

void MainThreadEventLoop::request_wake() noexcept {
    // Everything published before this exchange is seen by the drain whose
    // own exchange reads it; a false here means that drain has begun (or none
    // ran yet) and the loop must turn once more.
    if (!wake_pending_.exchange(true)) waker_.wake();
}

std::size_t MainThreadEventLoop::drain(MainThreadExecutor& executor) noexcept {
    if (!is_main_thread()) return 0;
    // Clear the platform's signal before taking the wake-up mark: a producer
    // that finds the mark clear signals again afterwards, and that signal is
    // kept for the next turn.
    waker_.clear();
    wake_pending_.exchange(false);
    if (closed_.load()) {
        channel_.clear();
        return 0;
    }

    std::size_t ran = 0;
    // Bounded by one channel's worth so that a producer that never pauses
    // cannot keep the main thread here; what it adds later has woken the
    // loop again.
    Task task;
    for (std::size_t i = 0; i < kCapacity && channel_.try_pop(task); ++i) {
        executor.execute(task, true);
        ++ran;
    }
    // The gathered notices run last: the editor's calls (which may load a
    // state), then the two that reread current state, so running them after
    // older single-value notices leaves the newest values shown.
    if (editor_calls_.exchange(false)) {
        executor.execute(EditorCallsTask{}, true);
        ++ran;
    }
    if (values_changed_.exchange(false)) {
        executor.execute(ParamValuesChangedTask{}, true);
        ++ran;
    }
    if (const std::uint32_t flags = restart_flags_.exchange(0); flags != 0) {
        executor.execute(RestartTask{static_cast<std::int32_t>(flags)}, true);
        ++ran;
    }
    return ran;
}

void MainThreadEventLoop::close() noexcept {
    closed_.store(true);
    if (is_main_thread()) channel_.clear();
}

} // namespace quillory::framework
