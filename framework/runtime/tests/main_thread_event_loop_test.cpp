/*
 * Checks how tasks handed to the event loop are queued, refused, merged and run. Tests schedule
 * either on their own thread, where a task runs inside the call, or through a helper thread, where
 * it waits until the test drains the loop. A recording executor keeps what ran and in what order,
 * and a counting waker shows when the loop asked to be woken. Helper threads are joined before
 * results are read, so most tests are deterministic; the last one lets producers race the drain.
 */
#include "framework/runtime/main_thread_event_loop.hpp"

#include "framework/platform/linux/eventfd_waker.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/runtime/tests/recording_executor.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace quillory::framework;
using test_support::RecordingExecutor;
using test_support::value_task;

namespace {

// The real eventfd, with a count of the wake-ups asked for.
class CountingWaker final : public platform::MainLoopWaker {
  public:
    void wake() noexcept override {
        // Counted before the descriptor is written, so whoever sees it readable also finds the
        // wake-up counted.
        wakes.fetch_add(1);
        fd.wake();
    }
    void clear() noexcept override { fd.clear(); }
    bool readable() const {
        // The zero timeout makes this a plain look at the state: it neither blocks nor consumes
        // the wake-up, so a test can ask repeatedly.
        pollfd p{fd.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    platform::EventFdWaker fd;
    std::atomic<int> wakes{0};
};

// Runs `body` on a thread that is not the main thread and waits for it.
void off_main(const std::function<void()>& body) {
    // Joining before returning lets bodies capture the caller's locals by reference and makes
    // their writes visible to the caller without a lock.
    std::thread(body).join();
}

class MainThreadEventLoopTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::reset_main_thread_for_testing(); }

    // Schedules from another thread; returns each schedule_gui result.
    std::vector<bool> schedule_off_main(const std::vector<Task>& tasks) {
        std::vector<bool> results;
        off_main([&] {
            for (const Task& t : tasks) results.push_back(loop.schedule_gui(t, executor));
        });
        return results;
    }

    CountingWaker waker;
    // Declared after the waker it refers to, so it is constructed later and destroyed earlier.
    MainThreadEventLoop loop{waker};
    RecordingExecutor executor;
};

std::uint32_t id_of(const Task& t) {
    // std::get throws for any other kind of task, so callers must rule those out first.
    return std::get<ParamValueChangedTask>(t).param_id;
}

} // namespace

TEST_F(MainThreadEventLoopTest, MainThreadTaskRunsAtOnceAheadOfQueuedOnes) {
    schedule_off_main({value_task(1)});
    EXPECT_TRUE(executor.executed().empty());
    EXPECT_TRUE(loop.schedule_gui(value_task(2), executor));
    ASSERT_EQ(executor.executed().size(), 1u);
    // Counts only the queued task 1; task 2 already ran inside its schedule_gui call.
    EXPECT_EQ(loop.drain(executor), 1u);
    const auto ran = executor.executed();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(id_of(ran[0].task), 2u);
    EXPECT_EQ(id_of(ran[1].task), 1u);
    for (const auto& r : ran) EXPECT_TRUE(r.is_main_thread);
}

TEST_F(MainThreadEventLoopTest, TaskPastCapacityIsRefusedAndTheFirstRunInOrder) {
    std::vector<Task> tasks;
    // The inclusive bound makes one task more than the channel holds, with ids equal to their
    // positions so that order can be checked.
    for (std::uint32_t i = 0; i <= MainThreadEventLoop::kCapacity; ++i)
        tasks.push_back(value_task(i));
    const auto results = schedule_off_main(tasks);
    for (std::size_t i = 0; i < MainThreadEventLoop::kCapacity; ++i) ASSERT_TRUE(results[i]) << i;
    EXPECT_FALSE(results.back()) << "the 4,097th task must be refused";

    loop.drain(executor);
    const auto ran = executor.executed();
    // One more than the capacity although a task was refused: the extra entry is the notice
    // checked below.
    ASSERT_EQ(ran.size(), MainThreadEventLoop::kCapacity + 1);
    for (std::uint32_t i = 0; i < MainThreadEventLoop::kCapacity; ++i) {
        ASSERT_EQ(id_of(ran[i].task), i);
    }
    // The refused notice is not lost to the editor: it hears that all values
    // changed.
    EXPECT_TRUE(std::holds_alternative<ParamValuesChangedTask>(ran.back().task));
}

TEST_F(MainThreadEventLoopTest, RestartsAndValuesChangedGetThroughAFullChannel) {
    // Fills the channel exactly, so each task added after these meets a full one.
    std::vector<Task> tasks(MainThreadEventLoop::kCapacity, Task{ResizeRequestTask{}});
    tasks.push_back(RestartTask{8});
    tasks.push_back(ParamValuesChangedTask{});
    tasks.push_back(RestartTask{4});
    tasks.push_back(ParamValuesChangedTask{});
    tasks.push_back(ResizeRequestTask{}); // no room left for this one
    const auto results = schedule_off_main(tasks);
    // The results of the five tasks added after the filler.
    const std::vector<bool> tail(results.end() - 5, results.end());
    EXPECT_EQ(tail, (std::vector<bool>{true, true, true, true, false}));

    loop.drain(executor);
    const auto ran = executor.executed();
    ASSERT_EQ(ran.size(), MainThreadEventLoop::kCapacity + 2);
    // The gathered notices run once each, after the queued tasks, with the
    // restart flags ORed.
    EXPECT_TRUE(std::holds_alternative<ParamValuesChangedTask>(ran[ran.size() - 2].task));
    ASSERT_TRUE(std::holds_alternative<RestartTask>(ran.back().task));
    // 8 | 4 = 12: both restart requests survive in a single task.
    EXPECT_EQ(std::get<RestartTask>(ran.back().task).flags, 12);

    EXPECT_EQ(loop.drain(executor), 0u) << "gathered notices run once";
}

TEST_F(MainThreadEventLoopTest, EditorCallsGetThroughAFullChannelOnceAheadOfTheOtherNotices) {
    std::vector<Task> tasks(MainThreadEventLoop::kCapacity, Task{ResizeRequestTask{}});
    tasks.push_back(EditorCallsTask{});
    tasks.push_back(RestartTask{4});
    tasks.push_back(EditorCallsTask{});
    tasks.push_back(ParamValuesChangedTask{});
    const auto results = schedule_off_main(tasks);
    EXPECT_EQ(std::vector<bool>(results.end() - 4, results.end()),
              (std::vector<bool>{true, true, true, true}));

    loop.drain(executor);
    const auto ran = executor.executed();
    // Four notices were accepted but three ran, because the two editor-call tasks became one.
    ASSERT_EQ(ran.size(), MainThreadEventLoop::kCapacity + 3);
    // The editor's calls first: a state load among them is then followed by
    // the values-changed notice and the restart.
    EXPECT_TRUE(std::holds_alternative<EditorCallsTask>(ran[ran.size() - 3].task));
    EXPECT_TRUE(std::holds_alternative<ParamValuesChangedTask>(ran[ran.size() - 2].task));
    EXPECT_TRUE(std::holds_alternative<RestartTask>(ran.back().task));
    for (const auto& r : ran) EXPECT_TRUE(r.is_main_thread);

    // On the main thread it runs at once; once closed it is refused.
    EXPECT_TRUE(loop.schedule_gui(EditorCallsTask{}, executor));
    // `ran` is a copy taken earlier, so its size is still the count before this call.
    EXPECT_EQ(executor.executed().size(), ran.size() + 1);
    loop.close();
    EXPECT_EQ(schedule_off_main({EditorCallsTask{}}), std::vector<bool>{false});
}

TEST_F(MainThreadEventLoopTest, OneWakeUpPerDrain) {
    schedule_off_main({value_task(1), RestartTask{8}, ParamValuesChangedTask{}, value_task(2)});
    // Four tasks share one wake-up: once one is outstanding, later tasks add none until a drain.
    EXPECT_EQ(waker.wakes.load(), 1);
    EXPECT_TRUE(waker.readable());

    EXPECT_EQ(loop.drain(executor), 4u);
    EXPECT_FALSE(waker.readable());

    schedule_off_main({value_task(3)});
    EXPECT_EQ(waker.wakes.load(), 2);
    EXPECT_TRUE(waker.readable());
}

// A task queued from another thread while the main thread is in the middle
// of a drain must wake the loop again, or it would wait for an unrelated
// wake-up.
TEST_F(MainThreadEventLoopTest, TaskQueuedDuringADrainWakesTheLoopAgain) {
    class SchedulingExecutor final : public RecordingExecutor {
      public:
        MainThreadEventLoop* loop = nullptr;

      protected:
        void on_execute(const Task& task) noexcept override {
            if (id_of(task) == 1) {
                // Runs inside drain() on the main thread and joins the helper, so task 2 is
                // certainly queued before the drain goes on. Only id 1 triggers it, or every task
                // would queue another.
                off_main([this] { loop->schedule_gui(value_task(2), *this); });
            }
        }
    } scheduling;
    scheduling.loop = &loop;
    off_main([&] { loop.schedule_gui(value_task(1), scheduling); });

    loop.drain(scheduling);
    EXPECT_TRUE(waker.readable());
    // One wake-up for task 1 and a second for task 2. The checks below hold whichever of the two
    // drains runs task 2.
    EXPECT_EQ(waker.wakes.load(), 2);
    loop.drain(scheduling);
    const auto ran = scheduling.executed();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(id_of(ran[1].task), 2u);
}

TEST_F(MainThreadEventLoopTest, DrainRunsNothingOffTheMainThread) {
    schedule_off_main({value_task(1)});
    // Starts at 1 so that the check for 0 proves drain() returned it.
    std::size_t ran_off_main = 1;
    off_main([&] { ran_off_main = loop.drain(executor); });
    EXPECT_EQ(ran_off_main, 0u);
    // The refused drain left the task in place for the main thread.
    EXPECT_EQ(loop.drain(executor), 1u);
}

TEST_F(MainThreadEventLoopTest, ClosedLoopRefusesEverythingAndDropsWhatWasQueued) {
    schedule_off_main({value_task(1), RestartTask{8}});
    loop.close();
    const auto results =
        schedule_off_main({value_task(2), RestartTask{8}, ParamValuesChangedTask{}});
    EXPECT_EQ(results, (std::vector<bool>{false, false, false}));
    // Closing also ends immediate execution on the main thread; the empty record below confirms
    // it.
    EXPECT_FALSE(loop.schedule_gui(value_task(3), executor));
    EXPECT_EQ(loop.drain(executor), 0u);
    EXPECT_TRUE(executor.executed().empty());
}

// Several producers against a draining main thread: every task is either
// refused or run exactly once, each producer's tasks in its own order.
TEST_F(MainThreadEventLoopTest, ConcurrentProducersKeepTheirOrder) {
    constexpr std::uint32_t kProducers = 4;
    constexpr std::uint32_t kPerProducer = 3000;
    std::atomic<std::uint32_t> refused{0};
    std::atomic<std::uint32_t> running{kProducers};
    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (std::uint32_t i = 0; i < kPerProducer; ++i) {
                // The producer goes in the upper 16 bits and its item number in the lower:
                // producer 2, item 5 gives 131077. Item numbers must stay below 65536 to keep the
                // two apart.
                if (!loop.schedule_gui(value_task(p << 16 | i), executor)) refused.fetch_add(1);
            }
            // Comes after the producer's last schedule_gui, so at zero nothing more will be
            // queued.
            running.fetch_sub(1);
        });
    }
    while (running.load() != 0) {
        loop.drain(executor);
        std::this_thread::yield();
    }
    for (auto& t : producers) t.join();
    // Picks up tasks queued after the loop's last drain but before the count reached zero.
    loop.drain(executor);

    // Starts at -1 so that item 0 counts as an advance.
    std::vector<std::int64_t> last(kProducers, -1);
    std::uint32_t values = 0;
    std::uint32_t all_values_notices = 0;
    for (const auto& r : executor.executed()) {
        if (std::holds_alternative<ParamValuesChangedTask>(r.task)) {
            ++all_values_notices;
            continue;
        }
        const std::uint32_t id = id_of(r.task);
        const std::uint32_t p = id >> 16;
        ASSERT_LT(p, kProducers);
        // Strictly greater catches both a repeated and a reordered task, while allowing the gaps
        // refused ones leave.
        EXPECT_GT(static_cast<std::int64_t>(id & 0xFFFF), last[p]);
        last[p] = id & 0xFFFF;
        ++values;
    }
    // Every one of the 12,000 tasks is accounted for, as run or as refused.
    EXPECT_EQ(values + refused.load(), kProducers * kPerProducer);
    // Compares presence, not number, since several refusals may share one notice.
    EXPECT_EQ(all_values_notices > 0, refused.load() > 0);
}
