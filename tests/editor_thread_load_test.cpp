// An editor that draws on a thread of its own (hosts without a run loop)
// edits Caldris while the host's main thread loads states and the audio
// thread processes: no update is lost, and after every load the audio side
// reads the values it loaded. Built for the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/platform/main_thread.hpp"
#include "framework/view/wrapper_gui_context.hpp"
#include "framework/wrapper/factory.hpp"
#include "framework/wrapper/wrapper.hpp"
#include "src/lib/plugin_classes.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/modules.hpp"
#include "tools/quillory-host/instance.hpp"

namespace {

using namespace quillory;
using framework::param_hash;
namespace slot = ::caldris::params::slot;

constexpr std::uint32_t kEdited = 12; // Q: Interference, the editor's knob
constexpr std::uint32_t kLoaded = 14; // Q: Wet, which the states set
constexpr std::int32_t kBlock = 128;

// What the Caldris panel hands its changes to: the module's host context.
class ContextSetter final : public quillory::caldris::ParamSetter {
  public:
    explicit ContextSetter(framework::GuiContext& context) : context_(context) {}
    void raw_begin_set_parameter(framework::ParamPtr p) override {
        context_.raw_begin_set_parameter(p);
    }
    void raw_set_parameter_normalized(framework::ParamPtr p, float v) override {
        context_.raw_set_parameter_normalized(p, v);
    }
    void raw_end_set_parameter(framework::ParamPtr p) override {
        context_.raw_end_set_parameter(p);
    }

  private:
    framework::GuiContext& context_;
};

// The editor edits Caldris on its thread and the audio side runs (process
// calls once the host has set up processing, else bare reads of the
// values) while the main thread loads the two states `loads` times.
void edit_while_loading(bool processing, int loads) {
    framework::platform::reset_main_thread_for_testing();
    // A host without a run loop: the editor draws on its own thread.
    host::Instance instance(
        host::ComPtr<vst3::IPluginFactory>::adopt(framework::Factory::create(plugin_classes())),
        QuilloryEffect::kInfo.class_id, false);
    const auto& inner = static_cast<framework::Wrapper*>(instance.component())->inner();
    auto& plugin = static_cast<QuilloryPlugin&>(*inner->plugin);
    quillory::caldris::CaldrisControls& controls = *plugin.rack().caldris;
    ASSERT_EQ(instance.controller()->setParamNormalized(param_hash("loadcald"), 1.0),
              vst3::kResultOk);
    // Two states that differ in the loaded slot.
    const vst3::ParamID loaded_id = param_hash("cald_p14");
    std::vector<std::vector<std::uint8_t>> states;
    for (const double value : {0.25, 0.75}) {
        controls.store(kLoaded, value);
        ASSERT_EQ(instance.controller()->setParamNormalized(loaded_id, value), vst3::kResultOk);
        states.push_back(instance.get_state());
    }
    // Each load then also rebuilds the audio side.
    if (processing) instance.start({48000.0, kBlock, vst3::kRealtime});

    auto context = rack::ModuleContext::create(
        std::make_shared<framework::WrapperGuiContext>(inner), rack::kCaldris);
    ASSERT_NE(context, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> editor_turns{0};
    std::thread editor, audio;
    // Also on a failed assertion: stop and join both threads.
    struct Stop {
        std::atomic<bool>& done;
        std::thread& a;
        std::thread& b;
        ~Stop() {
            done.store(true);
            if (a.joinable()) a.join();
            if (b.joinable()) b.join();
        }
    } stop{done, editor, audio};

    editor = std::thread([&] {
        ContextSetter setter(*context);
        const framework::ParamPtr knob(*controls.param(kEdited));
        const framework::ParamPtr realm(*controls.param(slot::kEnabledFirst));
        int turn = 0;
        while (!done.load()) {
            // A knob drag, a realm switch (a multi-slot edit), and what a frame
            // reads to draw.
            setter.raw_begin_set_parameter(knob);
            controls.set_value(kEdited, setter, (turn % 10) / 10.0);
            setter.raw_end_set_parameter(knob);
            setter.raw_begin_set_parameter(realm);
            controls.set_value(slot::kEnabledFirst, setter, 1.0);
            setter.raw_end_set_parameter(realm);
            (void)controls.current_values();
            (void)controls.value(kLoaded);
            (void)controls.edit_sequence();
            if (turn % 16 == 0) (void)context->get_state();
            ++turn;
            editor_turns.store(turn);
            std::this_thread::yield();
        }
    });

    audio = std::thread([&] {
        std::vector<float> left(kBlock), right(kBlock);
        const float* in[] = {left.data(), right.data()};
        float* out[] = {left.data(), right.data()};
        quillory::caldris::CaldrisControls::Values values{};
        while (!done.load()) {
            if (processing) {
                EXPECT_EQ(instance.process(in, out, kBlock).result, vst3::kResultOk);
            } else {
                (void)controls.try_read_values(values);
                (void)controls.take_pending_commands();
            }
        }
    });

    while (editor_turns.load() < 2) std::this_thread::yield();
    for (int load = 0; load < loads; ++load) {
        const std::size_t which = static_cast<std::size_t>(load % 2);
        ASSERT_EQ(instance.set_state(states[which]), vst3::kResultOk) << "load " << load;
        // The audio side's read at a block start: it may wait for an edit of
        // the editor's to close, never longer.
        quillory::caldris::CaldrisControls::Values values{};
        bool read = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(read = controls.try_read_values(values)) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(read) << "load " << load << ": the audio side never got to read";
        EXPECT_EQ(values[kLoaded], which == 0 ? 0.25 : 0.75) << "load " << load;
        // The editor's gestures reach the host on the main thread.
        instance.controller()->getParamNormalized(loaded_id);
    }
    done.store(true);
    editor.join();
    audio.join();

    EXPECT_EQ(controls.edit_sequence() % 2, 0u) << "every edit closed";
    quillory::caldris::CaldrisControls::Values values{};
    EXPECT_TRUE(controls.try_read_values(values));
    instance.stop();
}

TEST(EditorThreadStateLoads, TwoHundredLoadsWhileTheEditorEditsCaldris) {
    edit_while_loading(false, 200);
}

TEST(EditorThreadStateLoads, LoadsThatRebuildTheAudioSideWhileItProcesses) {
    edit_while_loading(true, 12);
}

} // namespace
