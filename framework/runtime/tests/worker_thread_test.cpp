#include "framework/runtime/worker_thread.hpp"

#include "framework/runtime/tests/recording_executor.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <string>

using namespace quillory::framework;
using test_support::RecordingExecutor;
using test_support::value_task;
using namespace std::chrono_literals;

namespace {

constexpr WorkerClassKey kEffect{0x51, 0x55, 0x49, 0x4C, 0x01};
constexpr WorkerClassKey kInstrument{0x51, 0x55, 0x49, 0x4C, 0x02};
constexpr auto kPatience = 20s; // bound on every wait; never reached when all is well

std::string comm_of(const std::filesystem::path& task_dir) {
    std::ifstream in(task_dir / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

int bg_worker_threads() {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (comm_of(task.path()) == WorkerThread::kThreadName) ++n;
    }
    return n;
}

bool thread_alive(long tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// An exited thread leaves /proc a moment after its join returns; wait for
// that, within bounds.
template <typename Predicate> bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Records the Linux thread id and name of the thread it runs on and signals
// each task it ran.
class ThreadProbe final : public RecordingExecutor {
  public:
    std::counting_semaphore<> ran{0};
    std::atomic<long> tid{0};
    std::string name;

  protected:
    void on_execute(const Task&) noexcept override {
        tid.store(::syscall(SYS_gettid));
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        ran.release();
    }
};

// Runs one task on the class's worker through a fresh probe; returns the probe.
std::shared_ptr<ThreadProbe> probe(WorkerThread& worker) {
    auto p = std::make_shared<ThreadProbe>();
    EXPECT_TRUE(worker.post(value_task(0), p));
    EXPECT_TRUE(p->ran.try_acquire_for(kPatience));
    return p;
}

} // namespace

TEST(WorkerThread, SharedPerClassAndJoinedWithTheLastInstance) {
    const int before = bg_worker_threads();
    auto effect_a = shared_worker(kEffect);
    auto effect_b = shared_worker(kEffect);
    ASSERT_TRUE(effect_a && effect_b);
    EXPECT_EQ(effect_a, effect_b);
    EXPECT_EQ(bg_worker_threads(), before + 1);

    auto instrument = shared_worker(kInstrument);
    ASSERT_TRUE(instrument);
    EXPECT_NE(instrument, effect_a);
    EXPECT_EQ(bg_worker_threads(), before + 2);

    const auto on_a = probe(*effect_a);
    const auto on_b = probe(*effect_b);
    const auto on_instrument = probe(*instrument);
    EXPECT_EQ(on_a->name, "bg-worker");
    EXPECT_EQ(on_instrument->name, "bg-worker");
    EXPECT_EQ(on_a->tid.load(), on_b->tid.load());
    EXPECT_NE(on_a->tid.load(), on_instrument->tid.load());

    effect_a.reset();
    EXPECT_TRUE(thread_alive(on_a->tid.load())) << "another effect instance still uses it";
    effect_b.reset();
    EXPECT_TRUE(eventually([&] { return !thread_alive(on_b->tid.load()); }));
    EXPECT_TRUE(thread_alive(on_instrument->tid.load()));

    // The next effect instance starts a new worker.
    auto effect_c = shared_worker(kEffect);
    ASSERT_TRUE(effect_c);
    EXPECT_NE(probe(*effect_c)->tid.load(), on_a->tid.load());
    effect_c.reset();
    instrument.reset();
    EXPECT_TRUE(eventually([&] { return bg_worker_threads() == before; }));
}

TEST(WorkerThread, TaskOfAGoneInstanceIsSkippedAndTheWorkerGoesOn) {
    auto worker = WorkerThread::spawn();
    auto gone = std::make_shared<RecordingExecutor>();
    const std::weak_ptr<MainThreadExecutor> gone_ref = gone;
    gone.reset();
    EXPECT_TRUE(worker->post(value_task(1), gone_ref));
    const auto live = probe(*worker);
    ASSERT_EQ(live->executed().size(), 1u);
    EXPECT_FALSE(live->executed()[0].is_main_thread);
}

// The worker is held up in a task while its channel fills; dropping it then
// waits for room for its shutdown request and runs everything queued before.
TEST(WorkerThread, FullChannelRefusesAndStoppingFinishesTheQueue) {
    class GatedExecutor final : public RecordingExecutor {
      public:
        std::binary_semaphore started{0};
        std::binary_semaphore gate{0};

      protected:
        void on_execute(const Task& task) noexcept override {
            if (std::get<ParamValueChangedTask>(task).param_id == 0) {
                started.release();
                gate.acquire();
            }
        }
    };
    auto executor = std::make_shared<GatedExecutor>();
    auto worker = WorkerThread::spawn();
    ASSERT_TRUE(worker->post(value_task(0), executor));
    ASSERT_TRUE(executor->started.try_acquire_for(kPatience));
    for (std::uint32_t i = 1; i <= WorkerThread::kCapacity; ++i) {
        ASSERT_TRUE(worker->post(value_task(i), executor)) << i;
    }
    EXPECT_FALSE(worker->post(value_task(99999), executor));

    executor->gate.release();
    worker.reset();
    const auto ran = executor->executed();
    ASSERT_EQ(ran.size(), WorkerThread::kCapacity + 1);
    for (std::uint32_t i = 0; i < ran.size(); ++i) {
        ASSERT_EQ(std::get<ParamValueChangedTask>(ran[i].task).param_id, i);
        ASSERT_FALSE(ran[i].is_main_thread);
    }
}

// An instance that holds the last reference to its worker can be dropped by
// the worker itself, when a task of that instance is the last thing keeping
// it alive. The worker must then stop without joining itself.
TEST(WorkerThread, LastReferenceDroppedOnTheWorkerItself) {
    struct Instance final : RecordingExecutor {
        std::shared_ptr<WorkerThread> worker;
        std::binary_semaphore gate{0};
        std::atomic<long> tid{0};

      protected:
        void on_execute(const Task&) noexcept override {
            tid.store(::syscall(SYS_gettid));
            gate.acquire();
        }
    };
    auto instance = std::make_shared<Instance>();
    instance->worker = WorkerThread::spawn();
    ASSERT_TRUE(instance->worker->post(value_task(1), instance));
    auto* raw = instance.get();
    ASSERT_TRUE(eventually([&] { return raw->tid.load() != 0; }));
    const long tid = raw->tid.load();
    instance.reset(); // the running task now holds the only reference
    raw->gate.release();
    EXPECT_TRUE(eventually([&] { return !thread_alive(tid); }));
}
