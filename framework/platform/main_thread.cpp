#include "framework/platform/main_thread.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace quillory::framework::platform {
namespace {

// The run-loop thread's id; 0 while none was noted, and then the initial
// thread is the main thread.
std::atomic<pid_t> run_loop_thread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

} // namespace

void note_run_loop_thread() noexcept {
    if (run_loop_thread.load(std::memory_order_acquire) != 0) return;
    pid_t none = 0;
    run_loop_thread.compare_exchange_strong(none, ::gettid(), std::memory_order_acq_rel);
}

bool is_main_thread() noexcept {
    const pid_t noted = run_loop_thread.load(std::memory_order_acquire);
    return ::gettid() == (noted != 0 ? noted : ::getpid());
}

void reset_main_thread_for_testing() noexcept {
    run_loop_thread.store(0, std::memory_order_release);
}

} // namespace quillory::framework::platform
