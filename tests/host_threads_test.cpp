// Which thread is the host's main thread: hosts create the factory on a
// worker thread and run the plug-in's main-thread work on the process's
// initial thread, or on the thread their run loop calls from.
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "tests/in_process.hpp"

namespace {

using namespace quillory;
using namespace quillory::framework;

constexpr vst3::ParamID kGain = param_hash("out_gain");

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The threads the instance's tasks ran on.
struct TaskThreads {
    void record(bool main) {
        std::lock_guard lock(mutex);
        threads.push_back(::gettid());
        flags.push_back(main);
    }
    std::mutex mutex;
    std::vector<pid_t> threads;
    std::vector<bool> flags;
};

class MainThread : public testing::Test {
  protected:
    void SetUp() override { platform::reset_main_thread_for_testing(); }
    void TearDown() override { platform::reset_main_thread_for_testing(); }
};

TEST_F(MainThread, AFactoryMadeOnAWorkerThreadLeavesTheInitialThreadToDrain) {
    ASSERT_EQ(::gettid(), ::getpid()) << "the test body runs on the process's initial thread";
    for (const bool with_run_loop : {true, false}) {
        host::ComPtr<vst3::IPluginFactory> factory;
        std::thread scanner([&] { factory = testing_support::linked_factory(); });
        scanner.join();
        host::Instance instance(factory, QuilloryEffect::kInfo.class_id, with_run_loop);
        auto& inner = *static_cast<Wrapper*>(instance.component())->inner();
        instance.start({48000.0, 256, vst3::kRealtime});
        TaskThreads ran;
        inner.task_observer = [&](const Task&, bool main) { ran.record(main); };
        const std::size_t restarts = instance.handler().restarts().size();

        // The audio thread changes a parameter in process and raises a restart,
        // as a latency change does.
        pid_t audio = 0;
        std::thread audio_thread([&] {
            audio = ::gettid();
            std::vector<float> left(256), right(256);
            const float* in[] = {left.data(), right.data()};
            float* out[] = {left.data(), right.data()};
            for (int block = 0; block < 4; ++block) {
                const host::ParameterPoint change{kGain, 0, block % 2 == 0 ? 0.25 : 0.75};
                EXPECT_EQ(instance.process(in, out, 256, {&change, 1}).result, vst3::kResultOk);
            }
            EXPECT_TRUE(inner.schedule_gui(RestartTask{8}));
        });
        audio_thread.join();
        EXPECT_TRUE(ran.threads.empty()) << "queued tasks wait for the main thread";
        EXPECT_TRUE(readable(inner.wake_fd()));

        if (with_run_loop) {
            EXPECT_EQ(instance.run_loop()->turn(), 1);
        } else {
            instance.controller()->getParamNormalized(kGain); // any main-thread host call
        }
        EXPECT_FALSE(readable(inner.wake_fd())) << "the drain leaves the descriptor unreadable";
        ASSERT_FALSE(ran.threads.empty());
        for (std::size_t i = 0; i < ran.threads.size(); ++i) {
            EXPECT_EQ(ran.threads[i], ::getpid()) << "task " << i;
            EXPECT_NE(ran.threads[i], audio) << "task " << i;
            EXPECT_TRUE(ran.flags[i]);
        }
        const auto after = instance.handler().restarts();
        ASSERT_EQ(after.size(), restarts + 1);
        EXPECT_EQ(after.back(), 8);
        instance.stop();
        inner.task_observer = nullptr;
    }
}

} // namespace
