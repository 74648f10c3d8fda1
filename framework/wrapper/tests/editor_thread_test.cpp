// The instance's shared state with an editor that draws on a thread of its
// own: the editor's gestures and state loads travel through the real
// main-thread task source and reach the host's component handler only when
// the main thread drains, on that thread and in the editor's order, also when
// the task channel is full.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "framework/params/float_param.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/view/wrapper_gui_context.hpp"
#include "framework/wrapper/param_registry.hpp"
#include "framework/wrapper/tests/one_param.hpp"
#include "framework/wrapper/wrapper_inner.hpp"

namespace quillory::framework {
namespace {

using testing::OneParam;

// A plug-in of one parameter, without an editor or an audio side.
class OneParamPlugin final : public Plugin {
  public:
    Params& params() override { return params_; }
    void filter_state(PluginState&) override {}
    std::shared_ptr<Editor> editor() override { return nullptr; }
    bool build_audio(const BufferConfig&) override { return false; }
    PluginAudio* audio() noexcept override { return nullptr; }
    std::uint32_t latency() const noexcept override { return 0; }

  private:
    OneParam params_;
};

const PluginClass kClass{
    {vst3::make_uid(0x51a0e11f, 0x7e57ed17, 0x0c0a7e00, 0x00000001), "Editor thread test",
     "Quillory", "0.0.0", "", "", "Fx"},
    {2, 2},
    [] { return std::unique_ptr<Plugin>(std::make_unique<OneParamPlugin>()); }};

// The host's component handler: what it was told, and whether anything came
// off the main thread.
class RecordingHandler final : public vst3::IComponentHandler {
  public:
    struct Call {
        char kind; // 'b'egin, 'p'erform, 'e'nd, 'r'estart
        std::uint32_t id;
        double value;
        friend bool operator==(const Call&, const Call&) = default;
    };

    vst3::tresult queryInterface(const char*, void** obj) override {
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 addRef() override { return 2; }
    vst3::uint32 release() override { return 1; }
    vst3::tresult beginEdit(vst3::ParamID id) override { return note({'b', id, 0.0}); }
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue value) override {
        return note({'p', id, value});
    }
    vst3::tresult endEdit(vst3::ParamID id) override { return note({'e', id, 0.0}); }
    vst3::tresult restartComponent(vst3::int32 flags) override {
        return note({'r', 0, static_cast<double>(flags)});
    }

    std::vector<Call> calls;
    int off_main = 0;

  private:
    vst3::tresult note(const Call& call) {
        if (!platform::is_main_thread()) ++off_main;
        calls.push_back(call);
        return vst3::kResultOk;
    }
};

class EditorThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::reset_main_thread_for_testing();
        inner_ = WrapperInner::create(kClass);
        inner_->component_handler.set(&handler_);
        context_ = std::make_shared<WrapperGuiContext>(inner_);
        id_ = *inner_->host_id(gain());
    }
    void TearDown() override {
        inner_->component_handler.set(nullptr);
        EXPECT_EQ(handler_.off_main, 0) << "the host was called off its main thread";
    }
    FloatParam& gain() { return *inner_->registry().find(param_hash("gain"))->as_float(); }
    void gesture(float value) {
        context_->raw_begin_set_parameter(gain());
        context_->raw_set_parameter_normalized(gain(), value);
        context_->raw_end_set_parameter(gain());
    }

    RecordingHandler handler_;
    std::shared_ptr<WrapperInner> inner_;
    std::shared_ptr<WrapperGuiContext> context_;
    std::uint32_t id_ = 0;
};

TEST_F(EditorThreadTest, GesturesAndAStateLoadReachTheHandlerOnTheMainThreadInOrder) {
    struct Case {
        const char* name;
        bool fill_channel;
    };
    for (const Case c : {Case{"room in the channel", false}, Case{"channel full", true}}) {
        handler_.calls.clear();
        PluginState state = inner_->get_state();
        state.params.insert_or_assign("gain", ParamValue::f32(0.125f));
        std::thread([&] {
            if (c.fill_channel) {
                while (inner_->schedule_gui(ParamValueChangedTask{id_, 0.5f})) {
                }
            }
            gesture(0.5f);
            gesture(0.75f);
            context_->set_state(state);
        }).join();
        EXPECT_TRUE(handler_.calls.empty()) << c.name << ": nothing before a drain";
        EXPECT_EQ(context_->pending_normalized_value(gain()), 0.75f) << c.name;

        inner_->drain_without_run_loop();
        const std::vector<RecordingHandler::Call> expected{
            {'b', id_, 0.0},  {'p', id_, 0.5}, {'e', id_, 0.0}, {'b', id_, 0.0},
            {'p', id_, 0.75}, {'e', id_, 0.0}, {'r', 0, 4.0}};
        EXPECT_EQ(handler_.calls, expected) << c.name;
        // The state load came last, as the editor made it.
        EXPECT_FLOAT_EQ(gain().normalized_value(), 0.125f) << c.name;
        EXPECT_EQ(context_->pending_normalized_value(gain()), std::nullopt) << c.name;
        inner_->drain();
    }
}

} // namespace
} // namespace quillory::framework
