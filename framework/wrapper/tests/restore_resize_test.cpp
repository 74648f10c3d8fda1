// A state load with the editor open: when the load changes the size the
// editor wants (it sizes itself to the modules switched on), the host is
// asked exactly once to resize the view; a load that changes nothing of it
// asks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "framework/params/bool_param.hpp"
#include "framework/platform/main_thread.hpp"
#include "framework/view/tests/view_fakes.hpp"
#include "framework/wrapper/wrapper.hpp"
#include "framework/wrapper/wrapper_inner.hpp"

namespace quillory::framework {
namespace {

using testing::FakePlugFrame;

// Three module switches.
class Modules final : public Params {
  public:
    ParamList param_map() override {
        return {{"m0", ParamPtr(m0), ""}, {"m1", ParamPtr(m1), ""}, {"m2", ParamPtr(m2), ""}};
    }
    int on() const { return int{m0.value()} + int{m1.value()} + int{m2.value()}; }
    BoolParam m0{"M0", true}, m1{"M1", false}, m2{"M2", false};
};

// An editor that, like the rack's, wants a height fitted to the modules
// switched on: 348 with none or one, 786 with three; it asks for it when
// told that the values changed.
class FittingEditor final : public Editor {
  public:
    explicit FittingEditor(const Modules& modules) : modules_(modules) {}

    std::unique_ptr<Handle> spawn(const ParentWindow&, std::shared_ptr<GuiContext>,
                                  std::unique_ptr<platform::FrameDriver>) override {
        return std::make_unique<Handle>();
    }
    LogicalSize size() const override { return current_; }
    bool can_resize() const override { return true; }
    LogicalSize constrain_size(LogicalSize size) const override {
        return {std::clamp(size.width, 720u, 2100u), std::clamp(size.height, 340u, 1800u)};
    }
    bool resize(LogicalSize size) override {
        current_ = size;
        pending_.reset();
        return true;
    }
    LogicalSize requested_size() const override { return pending_.value_or(current_); }
    bool set_scale_factor(float) override { return false; }
    void param_value_changed(std::string_view, float) override {}
    void param_values_changed() override {
        ++values_changed;
        const LogicalSize fitted{1040, modules_.on() >= 3 ? 786u : 348u};
        if (fitted == current_) {
            pending_.reset();
        } else {
            pending_ = fitted;
        }
    }

    int values_changed = 0;

  private:
    const Modules& modules_;
    LogicalSize current_{1040, 348};
    std::optional<LogicalSize> pending_;
};

class ModulesPlugin final : public Plugin {
  public:
    Params& params() override { return modules_; }
    void filter_state(PluginState&) override {}
    std::shared_ptr<Editor> editor() override { return editor_; }
    bool build_audio(const BufferConfig&) override { return false; }
    PluginAudio* audio() noexcept override { return nullptr; }
    std::uint32_t latency() const noexcept override { return 0; }

    Modules modules_;
    std::shared_ptr<FittingEditor> editor_ = std::make_shared<FittingEditor>(modules_);
};

const PluginClass kClass{{vst3::make_uid(0x51a0e11f, 0x7e57ed17, 0x0c0a7e00, 0x00000003),
                          "Restore resize test", "Quillory", "0.0.0", "", "", "Fx"},
                         {2, 2},
                         [] { return std::unique_ptr<Plugin>(std::make_unique<ModulesPlugin>()); }};

void* const kParent = reinterpret_cast<void*>(0x2a);

TEST(RestoreResize, ALoadThatSwitchesModulesOnResizesAnOpenEditorOnce) {
    platform::reset_main_thread_for_testing();
    auto inner = WrapperInner::create(kClass);
    auto& plugin = static_cast<ModulesPlugin&>(*inner->plugin);
    PluginState one_module = inner->get_state();
    PluginState three_modules = one_module;
    three_modules.params.insert_or_assign("m1", ParamValue::boolean(true));
    three_modules.params.insert_or_assign("m2", ParamValue::boolean(true));

    // No view attached: nothing to resize.
    PluginState copy = three_modules;
    ASSERT_TRUE(inner->set_state_inner(copy));
    copy = one_module;
    ASSERT_TRUE(inner->set_state_inner(copy));

    FakePlugFrame frame;
    vst3::IPlugView* view = WrapperView::create(inner);
    ASSERT_NE(view, nullptr);
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    vst3::ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
    ASSERT_EQ(rect.bottom - rect.top, 348);

    const struct {
        const char* name;
        const PluginState& state;
        std::size_t asked; // resize requests so far
        int height;        // the view's height after the load
    } loads[] = {
        {"three modules switched on", three_modules, 1, 786},
        {"the same state again", three_modules, 1, 786},
        {"back to one module", one_module, 2, 348},
        {"one module again", one_module, 2, 348},
    };
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        PluginState state = load.state;
        const int changed_before = plugin.editor_->values_changed;
        ASSERT_TRUE(inner->set_state_inner(state));
        EXPECT_EQ(plugin.editor_->values_changed, changed_before + 1);
        ASSERT_EQ(frame.asked.size(), load.asked);
        EXPECT_EQ(frame.asked.back().bottom - frame.asked.back().top, load.height);
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        EXPECT_EQ(rect.bottom - rect.top, load.height);
        EXPECT_EQ(rect.right - rect.left, 1040);
    }

    // A host that loads on another thread: the resize follows on the main
    // thread's next drain, once.
    std::thread([&] {
        PluginState state = three_modules;
        EXPECT_TRUE(inner->set_state_inner(state));
    }).join();
    EXPECT_EQ(frame.asked.size(), 2u);
    inner->drain();
    ASSERT_EQ(frame.asked.size(), 3u);
    EXPECT_EQ(frame.asked.back().bottom - frame.asked.back().top, 786);
    EXPECT_EQ(frame.off_main_calls, 0);

    view->removed();
    view->setFrame(nullptr);
    view->release();
}

} // namespace
} // namespace quillory::framework
