// A host that offers its Linux run loop only through the editor's plug
// frame: while the view is attached that run loop drains the instance's
// tasks; once the view is removed the next host call does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "framework/params/float_param.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/view/tests/view_fakes.hpp"
#include "framework/wrapper/tests/one_param.hpp"
#include "framework/wrapper/wrapper.hpp"
#include "framework/wrapper/wrapper_inner.hpp"

namespace quillory::framework {
namespace {

using testing::FakePlugFrame;
using testing::FakeRunLoop;
using testing::HeadlessEditor;
using testing::OneParam;

// Audio part that returns its input unchanged and a normal status, so the latency is the one thing
// the tests vary between process calls.
class PassThrough final : public PluginAudio {
  public:
    void begin_block(float, const Transport&) noexcept override {}
    void event(const TimedEvent&) noexcept override {}
    std::pair<float, float> frame(float l, float r, bool) noexcept override { return {l, r}; }
    ProcessStatus end_block() noexcept override { return ProcessStatus::normal(); }
    void reset() noexcept override {}
};

// A plug-in with an editor without a window and a latency the test sets;
// the process call reports it.
class LatencyPlugin final : public Plugin {
  public:
    Params& params() override { return params_; }
    void filter_state(PluginState&) override {}
    std::shared_ptr<Editor> editor() override { return editor_; }
    // Each build replaces the earlier audio object, so a raw pointer from audio() is good only
    // until the next build or the plug-in's end.
    bool build_audio(const BufferConfig&) override {
        audio_ = std::make_unique<PassThrough>();
        return true;
    }
    PluginAudio* audio() noexcept override { return audio_.get(); }
    std::uint32_t latency() const noexcept override { return latency_.load(); }

    // Stored by the thread in process_with_latency while latency() may be read from another
    // thread; atomic so that this is no data race.
    std::atomic<std::uint32_t> latency_{0};

  private:
    OneParam params_;
    std::shared_ptr<HeadlessEditor> editor_ = std::make_shared<HeadlessEditor>();
    std::unique_ptr<PassThrough> audio_;
};

// The {2, 2} layout must agree with the two-channel buffers in process_with_latency, and the
// factory must make a LatencyPlugin, because plugin() casts to it unchecked.
const PluginClass kClass{{vst3::make_uid(0x51a0e11f, 0x7e57ed17, 0x0c0a7e00, 0x00000002),
                          "Frame run loop test", "Quillory", "0.0.0", "", "", "Fx"},
                         {2, 2},
                         [] { return std::unique_ptr<Plugin>(std::make_unique<LatencyPlugin>()); }};

// Component handler that records restart requests. flags_seen has no lock: the test reads it only
// after the audio thread has been joined, and restarts are expected on the main thread.
class Restarts final : public testing::Counted<vst3::IComponentHandler> {
  public:
    vst3::tresult queryInterface(const char*, void** obj) override {
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::tresult beginEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult performEdit(vst3::ParamID, vst3::ParamValue) override { return vst3::kResultOk; }
    vst3::tresult endEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult restartComponent(vst3::int32 flags) override {
        // Counted instead of asserted here; TearDown then fails whichever test let a restart run
        // off the main thread.
        if (!platform::is_main_thread()) ++off_main;
        flags_seen.push_back(flags);
        return vst3::kResultOk;
    }
    std::vector<vst3::int32> flags_seen;
    int off_main = 0;
};

// A non-null window handle for attached() that points at no object, so it must never be
// dereferenced.
void* const kParent = reinterpret_cast<void*>(0x2a);

class FrameRunLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::reset_main_thread_for_testing();
        inner_ = WrapperInner::create(kClass);
        // The fixture owns this first reference; release() in TearDown drops it and the wrapper
        // deletes itself.
        wrapper_ = new Wrapper(inner_);
        // No host context: the host's run loop comes only with the frame.
        ASSERT_EQ(wrapper_->initialize(nullptr), vst3::kResultOk);
        // Starting without a run loop is what makes host calls the drain until a view is attached.
        ASSERT_FALSE(inner_->has_run_loop());
        ASSERT_EQ(wrapper_->setComponentHandler(&handler_), vst3::kResultOk);
        // 48000 Hz and 256 samples pass the wrapper's checks; the 64-sample blocks sent later fit
        // within that maximum.
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 256, 48000.0};
        ASSERT_EQ(wrapper_->setupProcessing(&setup), vst3::kResultOk);
        ASSERT_EQ(wrapper_->setActive(1), vst3::kResultOk);
        ASSERT_EQ(wrapper_->setProcessing(1), vst3::kResultOk);
    }
    // Undoes SetUp in reverse. inner_ still holds the instance after release(), and since handler_
    // is declared before inner_ it is destroyed after it.
    void TearDown() override {
        wrapper_->setProcessing(0);
        wrapper_->setActive(0);
        wrapper_->setComponentHandler(nullptr);
        wrapper_->terminate();
        wrapper_->release();
        EXPECT_EQ(handler_.off_main, 0);
    }
    LatencyPlugin& plugin() { return static_cast<LatencyPlugin&>(*inner_->plugin); }

    // One process call on an audio thread, after the rack's latency became
    // `latency`.
    void process_with_latency(std::uint32_t latency) {
        std::thread audio([&] {
            plugin().latency_.store(latency);
            std::vector<float> left(64), right(64);
            float* channels[] = {left.data(), right.data()};
            vst3::AudioBusBuffers in{}, out{};
            in.numChannels = out.numChannels = 2;
            // Input and output share the same two buffers, so the block is processed in place.
            in.channelBuffers32 = out.channelBuffers32 = channels;
            vst3::ProcessData data{};
            data.symbolicSampleSize = vst3::kSample32;
            data.numSamples = 64;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &in;
            data.outputs = &out;
            EXPECT_EQ(wrapper_->process(&data), vst3::kResultOk);
        });
        // The join keeps everything the lambda captured by reference alive while it runs, and
        // orders the audio thread's work before the checks that follow.
        audio.join();
    }
    // Counts calls whose flags equal 8, the VST 3 latency-changed flag. A call that combined this
    // bit with others, such as 10, would not be counted.
    std::size_t latency_restarts() const {
        return static_cast<std::size_t>(
            std::count(handler_.flags_seen.begin(), handler_.flags_seen.end(), vst3::int32{8}));
    }

    Restarts handler_;
    std::shared_ptr<WrapperInner> inner_;
    Wrapper* wrapper_ = nullptr;
    FakeRunLoop loop_;
};

TEST_F(FrameRunLoop, RestartsRaisedInProcessRunOnTheFramesLoopWhileAttached) {
    FakePlugFrame frame(&loop_);
    vst3::IPlugView* view = wrapper_->createView("editor");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->setFrame(&frame), vst3::kResultOk);
    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_TRUE(inner_->has_run_loop());
    ASSERT_EQ(loop_.events.size(), 1u)
        << "the wake-up descriptor is registered with the frame's loop";

    // Taken as a baseline because restarts may already have been recorded during setup; the checks
    // below compare differences only.
    const std::size_t before = latency_restarts();
    process_with_latency(128);
    EXPECT_EQ(latency_restarts(), before) << "nothing runs on the audio thread";
    loop_.turn();
    EXPECT_EQ(latency_restarts(), before + 1) << "one turn of the frame's loop";

    // Raised while attached, not yet seen by the loop when the view goes:
    // the next host call runs it.
    process_with_latency(256);
    // removed() must unregister from the frame's loop without running the pending task itself, so
    // the count stays at before + 1 here.
    ASSERT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_TRUE(loop_.events.empty());
    EXPECT_FALSE(inner_->has_run_loop());
    EXPECT_EQ(latency_restarts(), before + 1);
    // The returned value does not matter; the call is made because it drains the queue before
    // looking up the parameter.
    wrapper_->getParamNormalized(0);
    EXPECT_EQ(latency_restarts(), before + 2) << "the next host call after removed";

    // After removal host calls keep draining.
    process_with_latency(64);
    loop_.turn();
    EXPECT_EQ(latency_restarts(), before + 2) << "the frame's loop no longer runs our tasks";
    wrapper_->getParamNormalized(0);
    EXPECT_EQ(latency_restarts(), before + 3);

    // The frame is a local object, so the view lets go of it and is released before the test
    // returns.
    view->setFrame(nullptr);
    view->release();
}

TEST_F(FrameRunLoop, FiftyAttachAndRemoveCyclesLeaveNoHandlerRegistered) {
    FakePlugFrame frame(&loop_);
    vst3::IPlugView* view = wrapper_->createView("editor");
    ASSERT_NE(view, nullptr);
    view->setFrame(&frame);
    // Read after setFrame but before the first attach, so references the frame itself brings are
    // part of the baseline and only those left by the cycles would show.
    const int loop_refs = loop_.refs;
    std::size_t expected = latency_restarts();
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
        ASSERT_EQ(loop_.events.size(), 1u) << "cycle " << cycle;
        // Alternating 32 and 96, starting from a latency of 0, gives every cycle a changed value
        // and therefore one restart to account for.
        process_with_latency(static_cast<std::uint32_t>(cycle % 2 == 0 ? 32 : 96));
        ++expected;
        // In cycles 0, 3, 6 up to 48 the loop runs the task while attached; in the other 33 it is
        // still pending at removal and the host call below must run it. Either way each cycle adds
        // exactly one.
        if (cycle % 3 == 0) loop_.turn();
        ASSERT_EQ(view->removed(), vst3::kResultOk);
        wrapper_->getParamNormalized(0);
        ASSERT_EQ(latency_restarts(), expected) << "cycle " << cycle << ": no restart lost";
    }
    EXPECT_TRUE(loop_.events.empty());
    EXPECT_TRUE(loop_.timers.empty());
    EXPECT_EQ(loop_.refs, loop_refs) << "no reference to the run loop kept";
    view->setFrame(nullptr);
    view->release();
}

TEST_F(FrameRunLoop, AHostContextLoopKeepsDrainingAndTheFramesIsNotUsed) {
    FakeRunLoop context_loop;
    // SetUp initialized without a context, so the instance is terminated and initialized again
    // with one that offers a loop.
    wrapper_->terminate();
    ASSERT_EQ(wrapper_->initialize(&context_loop), vst3::kResultOk);
    ASSERT_TRUE(inner_->has_run_loop());
    FakePlugFrame frame(&loop_);
    vst3::IPlugView* view = wrapper_->createView("editor");
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_TRUE(loop_.events.empty());
    EXPECT_EQ(context_loop.events.size(), 1u);
    ASSERT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_TRUE(inner_->has_run_loop());
    EXPECT_EQ(context_loop.events.size(), 1u);
    view->setFrame(nullptr);
    view->release();
    // Must come before context_loop goes out of scope, as the instance is registered with it.
    // TearDown calls terminate() a second time, which has to be harmless.
    wrapper_->terminate();
    EXPECT_TRUE(context_loop.events.empty());
}

} // namespace
} // namespace quillory::framework
