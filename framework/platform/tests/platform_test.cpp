/*
 * Checks three small Linux helpers against what the kernel reports: the waker's descriptor through
 * poll, the main thread through thread ids, and thread names through /proc. Helper threads are
 * joined at once, so the locals they write can be read afterwards without a lock. The noted
 * run-loop thread is process-wide state, so its test resets it at the start and at the end.
 */
#include "framework/platform/linux/eventfd_waker.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/platform/thread_name.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace platform = quillory::framework::platform;

namespace {

// The zero timeout makes poll report the present state instead of waiting.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Call this while the thread is alive, as its directory goes away with it; a file that cannot be
// opened gives an empty name.
std::string comm_of(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

TEST(EventFdWaker, ReadableExactlyWhileWakeUpsAreUncleared) {
    // Each row: how many wake() calls, whether clear() follows, readable after.
    struct Case {
        int wakes;
        bool clear;
        bool readable;
    };
    // Several wakes merge into one state that a single clear() ends, as in the row with five. The
    // last row clears without a wake, where a blocking read would hang the test.
    const Case cases[] = {{0, false, false}, {1, false, true}, {3, false, true},
                          {1, true, false},  {5, true, false}, {0, true, false}};
    for (const auto& c : cases) {
        platform::EventFdWaker waker;
        for (int i = 0; i < c.wakes; ++i) waker.wake();
        if (c.clear) waker.clear();
        EXPECT_EQ(readable(waker.fd()), c.readable) << c.wakes << " wakes, clear " << c.clear;
    }
}

TEST(EventFdWaker, WakeFromAnotherThreadSurvivesUntilCleared) {
    platform::EventFdWaker waker;
    std::thread([&] { waker.wake(); }).join();
    EXPECT_TRUE(readable(waker.fd()));
    waker.clear();
    EXPECT_FALSE(readable(waker.fd()));
    waker.wake();
    EXPECT_TRUE(readable(waker.fd())) << "a wake after clear must be kept";
}

TEST(MainThread, TheInitialThreadUnlessTheRunLoopCallsOnAnotherOneFirst) {
    platform::reset_main_thread_for_testing();
    ASSERT_EQ(::gettid(), ::getpid()) << "the tests run on the process's initial thread";
    EXPECT_TRUE(platform::is_main_thread());
    // Starts with the wrong answer, so the check fails unless the thread stores a result.
    bool other_is_main = true;
    std::thread([&] { other_is_main = platform::is_main_thread(); }).join();
    EXPECT_FALSE(other_is_main) << "a thread that never ran the run loop";

    // A run loop on a thread of its own: its first call decides, once.
    bool loop_is_main = false;
    std::thread([&] {
        platform::note_run_loop_thread();
        loop_is_main = platform::is_main_thread();
    }).join();
    EXPECT_TRUE(loop_is_main);
    // The loop's thread has ended by now, but its noted id still counts, so the initial thread is
    // not the main one.
    EXPECT_FALSE(platform::is_main_thread());
    platform::note_run_loop_thread();
    EXPECT_FALSE(platform::is_main_thread()) << "decided by the first run-loop call";
    bool later_is_main = true;
    std::thread([&] {
        platform::note_run_loop_thread();
        later_is_main = platform::is_main_thread();
    }).join();
    EXPECT_FALSE(later_is_main);

    // A run loop on the initial thread keeps it the main thread for good.
    platform::reset_main_thread_for_testing();
    platform::note_run_loop_thread();
    std::thread([&] {
        platform::note_run_loop_thread();
        later_is_main = platform::is_main_thread();
    }).join();
    EXPECT_FALSE(later_is_main);
    EXPECT_TRUE(platform::is_main_thread());
    platform::reset_main_thread_for_testing();
}

TEST(ThreadName, ShownInProcAndCutToFifteenBytes) {
    struct Case {
        const char* name;
        const char* shown;
    };
    // Linux keeps 16 bytes for a thread name, the closing zero included, so the 23 characters of
    // the second name are cut to 15.
    const Case cases[] = {{"bg-worker", "bg-worker"},
                          {"a-very-long-thread-name", "a-very-long-thr"}};
    for (const auto& c : cases) {
        std::string shown;
        std::thread([&] {
            platform::set_current_thread_name(c.name);
            shown = comm_of(::syscall(SYS_gettid));
        }).join();
        EXPECT_EQ(shown, c.shown);
    }
}
