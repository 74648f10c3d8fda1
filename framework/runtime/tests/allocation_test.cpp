// Scheduling from a thread other than the main thread must not allocate: it
// runs on the audio thread. This binary counts every operator new made on a
// thread while that thread has counting switched on.

#include "framework/platform/linux/eventfd_waker.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/runtime/main_thread_event_loop.hpp"
#include "framework/runtime/tests/recording_executor.hpp"
#include "framework/runtime/worker_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/counting_allocator.hpp"

using namespace quillory::framework;

namespace {

template <typename Body> int allocations_during(Body body) {
    int counted = -1;
    std::thread([&] {
        const quillory::testing::CountingScope counting;
        body();
        counted = static_cast<int>(counting.allocations());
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
                              ParamValueChangedTask{7, 0.5f}, RestartTask{8}, ResizeRequestTask{}};
        for (const Task& t : kinds) loop.schedule_gui(t, *executor);
        // Up to and past a full channel.
        for (std::size_t i = 0; i <= MainThreadEventLoop::kCapacity; ++i) {
            loop.schedule_gui(ParamValueChangedTask{1, 0.5f}, *executor);
        }
        for (const Task& t : kinds) worker->post(t, weak);
    });
    EXPECT_EQ(counted, 0);
}
