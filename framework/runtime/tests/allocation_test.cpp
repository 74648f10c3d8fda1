// Scheduling from a thread other than the main thread must not allocate: it
// runs on the audio thread. This binary counts every operator new made on a
// thread while that thread has counting switched on.

#include "framework/platform/linux/eventfd_waker.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/runtime/main_thread_event_loop.hpp"
#include "framework/runtime/tests/recording_executor.hpp"
#include "framework/runtime/worker_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
thread_local bool counting = false;
std::atomic<int> allocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (counting) allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// GCC sees the replaced operator new inline and takes free() here for a
// mismatch; both sides of the pair are ours and use malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace quillory::framework;

namespace {

template <typename Body>
int allocations_during(Body body) {
    int counted = -1;
    std::thread([&] {
        allocations.store(0);
        counting = true;
        body();
        counting = false;
        counted = allocations.load();
    }).join();
    return counted;
}

} // namespace

TEST(Allocation, CountingSeesAnAllocation) {
    // A direct call, which the compiler may not elide as it may a new-expression.
    EXPECT_EQ(allocations_during([] { ::operator delete(::operator new(16)); }), 1);
}

TEST(Allocation, SchedulingOffTheMainThreadAllocatesNothing) {
    platform::reset_main_thread_for_testing();
    platform::EventFdWaker waker;
    MainThreadEventLoop loop(waker);
    auto executor = std::make_shared<test_support::RecordingExecutor>();
    auto worker = WorkerThread::spawn();
    const std::weak_ptr<MainThreadExecutor> weak = executor;

    const int counted = allocations_during([&] {
        const Task kinds[] = {PluginTask{}, ParamValuesChangedTask{},
                              ParamValueChangedTask{7, 0.5f}, RestartTask{8},
                              ResizeRequestTask{}};
        for (const Task& t : kinds) loop.schedule_gui(t, *executor);
        // Up to and past a full channel.
        for (std::size_t i = 0; i <= MainThreadEventLoop::kCapacity; ++i) {
            loop.schedule_gui(ParamValueChangedTask{1, 0.5f}, *executor);
        }
        for (const Task& t : kinds) worker->post(t, weak);
    });
    EXPECT_EQ(counted, 0);
}
