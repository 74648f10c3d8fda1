// Controller values and main-thread tasks of an instance linked into the
// test: the parked words themselves, the hand-off against a processor
// update on another thread, and the task channel when the main thread does
// not drain.
#include <cmath>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include "tests/in_process.hpp"

namespace {

using namespace quillory;
using namespace quillory::framework;
using testing_support::Linked;

constexpr vst3::ParamID kGain = param_hash("out_gain");
constexpr vst3::ParamID kVoices = param_hash("voices");
constexpr vst3::ParamID kFreeze = param_hash("freeze");
constexpr vst3::ParamID kLoadcald = param_hash("loadcald");

class ControllerValues : public testing::Test {
  protected:
    void SetUp() override { platform::reset_main_thread_for_testing(); }
};

TEST_F(ControllerValues, ParkWhileProcessingAndLeaveTheParameterAlone) {
    Linked fx(false);
    fx.instance.start({48000.0, 256, vst3::kRealtime});
    // Parked values are already clamped and snapped: 1.7 becomes 1 and -0.2 becomes 0, the switch
    // turns on just above 0.5 and not at it, and 0.45 moves to the voice step at 0.5.
    const struct {
        vst3::ParamID id;
        double value;
        float parked;
    } cases[] = {
        {kGain, 0.3, 0.3f},   {kGain, 1.7, 1.0f},        {kGain, -0.2, 0.0f},
        {kFreeze, 0.5, 0.0f}, {kFreeze, 0.500001, 1.0f}, {kVoices, 0.45, 0.5f},
    };
    for (const auto& c : cases) {
        WrapperInner& inner = fx.inner();
        const ParamPtr& param = *inner.registry().find(c.id);
        const float before = param.modulated_normalized_value();
        ControllerValue& word = *inner.registry().controller_value(c.id);
        // Taken before the request, since the generation counts requests. The second and third
        // gain rows overwrite a value that is still pending, and they too must raise it by exactly
        // one.
        const std::uint32_t generation =
            ControllerValue::generation(word.before_processor_update());
        ASSERT_EQ(fx.controller().setParamNormalized(c.id, c.value), vst3::kResultOk) << c.value;
        const std::uint64_t w = word.before_processor_update();
        EXPECT_TRUE(ControllerValue::is_pending(w)) << c.value;
        EXPECT_EQ(ControllerValue::generation(w), generation + 1) << c.value;
        EXPECT_FLOAT_EQ(ControllerValue::value_of(w), c.parked) << c.value;
        // The controller reads back the parked value although the parameter itself has not moved;
        // without this, a host would see its own change undone until the next process call.
        EXPECT_EQ(fx.controller().getParamNormalized(c.id),
                  static_cast<double>(ControllerValue::value_of(w)));
        EXPECT_EQ(param.modulated_normalized_value(), before) << c.value;
    }
    // Stopping drops the parked values: the parameters report themselves.
    fx.instance.stop();
    EXPECT_FALSE(fx.inner().registry().controller_value(kGain)->pending());
    EXPECT_FLOAT_EQ(static_cast<float>(fx.controller().getParamNormalized(kGain)),
                    fx.rack().output_gain.normalized_value());
}

TEST_F(ControllerValues, NonFiniteValuesAreRefusedWhetherProcessingOrNot) {
    Linked fx(false);
    for (const bool processing : {false, true}) {
        if (processing) fx.instance.start({});
        // -1e300 is a finite double but lies outside the range of float. It is refused like the
        // others, whereas -0.2 in the test above is clamped.
        for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300}) {
            EXPECT_EQ(fx.controller().setParamNormalized(kGain, bad), vst3::kInvalidArgument)
                << processing << bad;
        }
        EXPECT_FALSE(fx.inner().registry().controller_value(kGain)->pending());
        EXPECT_EQ(fx.rack().output_gain.value(), 0.0f);
    }
    // Unknown ids: ignored while processing, refused otherwise.
    EXPECT_EQ(fx.controller().setParamNormalized(12345, 0.5), vst3::kResultOk);
    // The loop left the instance processing, so the set just above ran in that mode; the same call
    // is now repeated with processing stopped.
    fx.instance.stop();
    EXPECT_EQ(fx.controller().setParamNormalized(12345, 0.5), vst3::kInvalidArgument);
    EXPECT_EQ(fx.controller().getParamNormalized(12345), 0.5);
    // This id was never set here, so the 0.5 is the answer for an id without a parameter and not
    // an echo of the value sent above.
    EXPECT_EQ(fx.controller().getParamNormalized(0x7FFFF7E0), 0.5);
}

TEST_F(ControllerValues, NotProcessingAppliesAtOnceAndTellsTheEditorOnce) {
    Linked fx(false);
    std::vector<Task> seen;
    // Nothing drains the channel in this test, so the observer can only see tasks that are run
    // within the set call itself.
    fx.inner().task_observer = [&](const Task& task, bool) { seen.push_back(task); };
    EXPECT_EQ(fx.controller().setParamNormalized(kVoices, 1.0), vst3::kResultOk);
    EXPECT_EQ(fx.rack().voices.value(), 4);
    EXPECT_EQ(fx.controller().setParamNormalized(kVoices, 1.0), vst3::kResultOk);
    // The second call sets the value the parameter already has and must stay silent, which leaves
    // one notice for two calls.
    ASSERT_EQ(seen.size(), 1u);
    const auto* changed = std::get_if<ParamValueChangedTask>(&seen[0]);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->param_id, kVoices);
    EXPECT_EQ(changed->normalized, 1.0f);
}

// The processor reads the word, the controller parks a newer value, and the
// processor's update must then leave that newer value pending.
TEST_F(ControllerValues, NewerRequestOutlivesAProcessorUpdateThatReadBeforeIt) {
    Linked fx(false);
    fx.instance.start({});
    ControllerValue& word = *fx.inner().registry().controller_value(kGain);
    ASSERT_EQ(fx.controller().setParamNormalized(kGain, 0.25), vst3::kResultOk);
    // The two latches fix the order: the processor reads the word, the controller parks 0.75, and
    // only then does the processor write 0.25 and report back.
    std::latch read(1), requested(1);
    // Starts as true so that the test fails unless processor_updated really returns false.
    bool settled = true;
    std::thread processor([&] {
        const std::uint64_t before = word.before_processor_update();
        read.count_down();
        requested.wait();
        fx.rack().output_gain.set_normalized_value(0.25f);
        // The word has moved on since before was read, so the update must not clear it. Clearing
        // it here would lose 0.75 and leave the parameter at 0.25.
        settled = word.processor_updated(before);
    });
    read.wait();
    ASSERT_EQ(fx.controller().setParamNormalized(kGain, 0.75), vst3::kResultOk);
    requested.count_down();
    processor.join();
    EXPECT_FALSE(settled);
    EXPECT_EQ(word.pending(), 0.75f);
    EXPECT_EQ(fx.controller().getParamNormalized(kGain), 0.75);
}

TEST_F(ControllerValues, AHostChangeInTheProcessCallSettlesTheParkedValue) {
    Linked fx(false);
    fx.instance.start({48000.0, 64, vst3::kRealtime});
    ASSERT_EQ(fx.controller().setParamNormalized(kGain, 0.5), vst3::kResultOk);
    std::vector<float> l(64), r(64);
    float* out[] = {l.data(), r.data()};
    const float* in[] = {l.data(), r.data()};
    // The point repeats the parked value, so the outcome is 0.5 whichever of the two is applied;
    // what counts is that nothing stays pending afterwards.
    const host::ParameterPoint change[] = {{kGain, 0, 0.5}};
    fx.instance.process(in, out, 64, change);
    EXPECT_FALSE(fx.inner().registry().controller_value(kGain)->pending());
    EXPECT_FLOAT_EQ(fx.rack().output_gain.normalized_value(), 0.5f);
}

class Tasks : public testing::Test {
  protected:
    void SetUp() override { platform::reset_main_thread_for_testing(); }
};

TEST_F(Tasks, AFullChannelRefusesValueTasksAndKeepsTheOrder) {
    Linked fx(false);
    std::vector<Task> seen;
    fx.inner().task_observer = [&](const Task& task, bool main) {
        EXPECT_TRUE(main);
        seen.push_back(task);
    };
    std::vector<bool> accepted;
    // Tasks are scheduled from a second thread so that they pile up in the channel. The ids are
    // plain counters, used below to check the order.
    std::thread producer([&] {
        for (std::uint32_t i = 0; i <= MainThreadEventLoop::kCapacity; ++i) {
            accepted.push_back(fx.inner().schedule_gui(ParamValueChangedTask{i, 0.0f}));
        }
    });
    producer.join();
    ASSERT_EQ(accepted.size(), MainThreadEventLoop::kCapacity + 1);
    EXPECT_EQ(std::count(accepted.begin(), accepted.end(), true),
              static_cast<long>(MainThreadEventLoop::kCapacity));
    EXPECT_FALSE(accepted.back());
    // One more than the channel holds: the accepted tasks plus a single notice that stands in for
    // the refused one.
    EXPECT_EQ(fx.inner().drain(), MainThreadEventLoop::kCapacity + 1);
    ASSERT_EQ(seen.size(), MainThreadEventLoop::kCapacity + 1);
    for (std::uint32_t i = 0; i < MainThreadEventLoop::kCapacity; ++i) {
        ASSERT_EQ(std::get<ParamValueChangedTask>(seen[i]).param_id, i);
    }
    // The refused notice still reaches the editor as "all values changed".
    EXPECT_TRUE(std::holds_alternative<ParamValuesChangedTask>(seen.back()));
}

TEST_F(Tasks, ALatencyRestartIsNeverLost) {
    Linked fx(false);
    fx.instance.start({48000.0, 256, vst3::kRealtime});
    const std::size_t restarts = fx.instance.handler().restarts().size();
    std::thread other([&] {
        // Overfills the channel first, so the restart request below arrives when there is no room
        // left for a value task.
        for (std::uint32_t i = 0; i < MainThreadEventLoop::kCapacity + 10; ++i) {
            fx.inner().schedule_gui(ParamValueChangedTask{i, 0.0f});
        }
        // Switching Caldris off changes the latency at the next activation.
        fx.instance.processor()->setProcessing(0);
        fx.controller().setParamNormalized(kLoadcald, 0.0);
        fx.instance.component()->setActive(1);
    });
    other.join();
    // Nothing may reach the host's handler from the other thread; the restart waits until the run
    // loop turns on this one.
    EXPECT_EQ(fx.instance.handler().restarts().size(), restarts);
    ASSERT_EQ(fx.instance.run_loop()->turn(), 1);
    const auto after = fx.instance.handler().restarts();
    ASSERT_EQ(after.size(), restarts + 1);
    EXPECT_EQ(after.back(), 8);
}

TEST_F(Tasks, WithoutARunLoopMainThreadHostCallsDrain) {
    // The second argument leaves the instance without a run loop, so nothing turns by itself to
    // deliver what other threads have queued.
    Linked fx(false, false);
    EXPECT_FALSE(fx.inner().has_run_loop());
    fx.instance.start({48000.0, 256, vst3::kRealtime});
    const std::size_t restarts = fx.instance.handler().restarts().size();
    std::thread other([&] {
        fx.instance.processor()->setProcessing(0);
        fx.controller().setParamNormalized(kLoadcald, 0.0);
        fx.instance.component()->setActive(1);
    });
    other.join();
    EXPECT_EQ(fx.instance.handler().restarts().size(), restarts);
    // Called for its side effect: a host call on the main thread drains the channel, and that
    // delivers the waiting restart.
    fx.instance.processor()->getLatencySamples();
    EXPECT_EQ(fx.instance.handler().restarts().size(), restarts + 1);
}

TEST_F(Tasks, BackgroundTasksOfAGoneInstanceAreSkipped) {
    auto first = std::make_unique<Linked>(false);
    Linked second(false);
    // The test depends on both instances sharing one worker; with separate ones, the first
    // instance's task could not stand in front of the second's.
    ASSERT_EQ(first->inner().worker(), second.inner().worker());
    std::latch ran(1);
    second.inner().task_observer = [&](const Task&, bool main) {
        EXPECT_FALSE(main);
        ran.count_down();
    };
    // Queued behind a task whose instance is dropped before it runs.
    first->inner().schedule_background(PluginTask{});
    first.reset();
    EXPECT_TRUE(second.inner().schedule_background(PluginTask{}));
    // Returns only after the worker has got past the first instance's task and run the second's.
    // The latch also has to outlive that task, which counts it down by reference.
    ran.wait();
}

} // namespace
