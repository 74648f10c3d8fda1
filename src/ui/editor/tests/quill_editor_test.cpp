// The editor object's sizing as the host side and the window side see it:
// first sizes, size limits, the scale-factor rule, and the fitted-height
// requests that the window's frames make through a host that accepts,
// refuses or applies the size from inside the request.
#include "src/ui/editor/quill_editor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/view/tests/view_fakes.hpp"
#include "framework/view/wrapper_view.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/editor/frame_loop.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui {
namespace {

using fw::LogicalSize;

std::shared_ptr<rack::Rack> rack_with(bool instrument, const std::vector<std::size_t>& on) {
    auto r = rack::Rack::create(instrument);
    for (std::size_t m = 0; m < rack::kModuleCount; ++m) r->load(m).set_plain_value(false);
    for (std::size_t m : on) r->load(m).set_plain_value(true);
    return r;
}

class RecordingWindow final : public WindowControl {
  public:
    void set_inner_size(LogicalSize size) override { sizes.push_back(size); }
    void request_repaint() override { ++repaints; }
    std::vector<LogicalSize> sizes;
    int repaints = 0;
};

// An editor with an open window's state driven frame by frame, headless,
// through a host that answers resize requests as told. A host that applies
// the size does so from inside request_resize, as real hosts may.
struct OpenEditor {
    explicit OpenEditor(const std::vector<std::size_t>& on)
        : rack(rack_with(true, on)), editor(rack),
          context(std::make_shared<testing::RecordingContext>(*rack)), imgui({1040, 718}, false) {
        context->on_request_resize = [this] {
            if (!accept) return false;
            if (apply) editor.resize(editor.constrain_size(editor.requested_size()));
            return true;
        };
        state = make_ui_state(rack, editor.editor_size(), context);
    }
    void frame() {
        imgui.frame([&] { frame_step(*state, &window); });
    }
    void switch_on(const std::vector<std::size_t>& on) {
        for (std::size_t m = 0; m < rack::kModuleCount; ++m) rack->load(m).set_plain_value(false);
        for (std::size_t m : on) rack->load(m).set_plain_value(true);
    }

    std::shared_ptr<rack::Rack> rack;
    QuillEditor editor;
    std::shared_ptr<testing::RecordingContext> context;
    testing::HeadlessImGui imgui;
    std::unique_ptr<UiState> state;
    RecordingWindow window;
    bool accept = true;
    bool apply = true;
};

TEST(QuillEditor, SizesAndLimits) {
    struct FirstSize {
        std::string name;
        bool instrument;
        std::vector<std::size_t> on;
        LogicalSize expected;
    };
    const std::vector<FirstSize> first = {
        {"instrument with only load1 on", true, {rack::kFerrant1}, {1040, 718}},
        {"effect with only load1 on", false, {rack::kFerrant1}, {1040, 718}},
        {"every module off", true, {}, {1040, 348}},
        {"Selvane alone opens at the synth height", false, {rack::kSelvane}, {1040, 718}},
    };
    for (const auto& c : first) {
        SCOPED_TRACE(c.name);
        QuillEditor editor(rack_with(c.instrument, c.on));
        EXPECT_EQ(editor.size(), c.expected);
        EXPECT_EQ(editor.requested_size(), c.expected);
        EXPECT_TRUE(editor.can_resize());
        EXPECT_FALSE(editor.is_open());
        EXPECT_EQ(editor.scale(), 0.0f);
    }

    QuillEditor editor(rack_with(true, {rack::kFerrant1}));
    struct Constrain {
        LogicalSize in, out;
    };
    for (const auto& c : std::vector<Constrain>{{{100, 5000}, {720, 1800}},
                                                {{3000, 341}, {2100, 341}},
                                                {{720, 340}, {720, 340}},
                                                {{719, 339}, {720, 340}},
                                                {{2101, 1801}, {2100, 1800}}}) {
        SCOPED_TRACE(std::to_string(c.in.width) + " x " + std::to_string(c.in.height));
        EXPECT_EQ(editor.constrain_size(c.in), c.out);
    }

    // The host applies a size: it becomes the size, and resize never refuses.
    EXPECT_TRUE(editor.resize({1300, 900}));
    EXPECT_EQ(editor.size(), (LogicalSize{1300, 900}));
    EXPECT_EQ(editor.requested_size(), (LogicalSize{1300, 900}));
    EXPECT_TRUE(editor.editor_size()->changed());
}

TEST(QuillEditor, ScaleFactorsThatAreNotFiniteAndPositiveAreRefused) {
    QuillEditor editor(rack_with(true, {rack::kFerrant1}));
    for (float factor :
         {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(factor);
        EXPECT_FALSE(editor.set_scale_factor(factor));
        EXPECT_EQ(editor.scale(), 0.0f);
    }
    EXPECT_TRUE(editor.set_scale_factor(2.0f));
    EXPECT_EQ(editor.scale(), 2.0f);
    EXPECT_FALSE(editor.set_scale_factor(-1.0f));
    EXPECT_EQ(editor.scale(), 2.0f);
}

// The host's content scale through the view: the editor takes the factor,
// sizes reach the host as editor units × factor, and host sizes come back to
// editor units before the editor's limits apply.
TEST(QuillEditor, TheHostsContentScaleThroughTheView) {
    struct Case {
        float factor;
        vst3::ViewRect offered;   // onSize in host pixels
        LogicalSize applied;      // the editor's size after it
        vst3::ViewRect too_small; // checkSizeConstraint in
        vst3::ViewRect fitted;    // and out
    };
    const Case cases[] = {
        {2.0f, {0, 0, 1600, 900}, {800, 450}, {0, 0, 1400, 600}, {0, 0, 1440, 680}},
        {1.5f, {0, 0, 1600, 900}, {1067, 600}, {0, 0, 1000, 450}, {0, 0, 1080, 510}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        auto editor = std::make_shared<QuillEditor>(rack_with(true, {rack::kFerrant1}));
        const LogicalSize fitted = editor->size();
        auto host = std::make_shared<fw::testing::FakeViewHost>(editor);
        fw::testing::ViewRef view(fw::WrapperView::create(host));
        ASSERT_NE(view.view, nullptr);
        void* raw = nullptr;
        ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &raw),
                  vst3::kResultOk);
        auto* scale = static_cast<vst3::IPlugViewContentScaleSupport*>(raw);
        EXPECT_EQ(scale->setContentScaleFactor(c.factor), vst3::kResultOk);
        scale->release();
        EXPECT_EQ(editor->scale(), c.factor);

        vst3::ViewRect rect{};
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        EXPECT_EQ(rect.right, static_cast<vst3::int32>(std::lround(1040 * c.factor)));
        EXPECT_EQ(rect.bottom, static_cast<vst3::int32>(std::lround(fitted.height * c.factor)));

        vst3::ViewRect offered = c.offered;
        ASSERT_EQ(view->onSize(&offered), vst3::kResultOk);
        EXPECT_EQ(editor->size(), c.applied);
        vst3::ViewRect below = c.too_small;
        EXPECT_EQ(view->onSize(&below), vst3::kResultFalse);
        EXPECT_EQ(editor->size(), c.applied);
        vst3::ViewRect check = c.too_small;
        ASSERT_EQ(view->checkSizeConstraint(&check), vst3::kResultOk);
        EXPECT_EQ(check.right, c.fitted.right);
        EXPECT_EQ(check.bottom, c.fitted.bottom);
    }
}

// A host that sends no factor: the system's scale (here Xft.dpi 192, handed
// in as the system scale source) maps the sizes in its place.
TEST(QuillEditor, WithoutAHostFactorTheSystemScaleThroughTheView) {
    int reads = 0;
    auto editor =
        std::make_shared<QuillEditor>(rack_with(true, {rack::kFerrant1}), std::string{}, [&reads] {
            ++reads;
            return 192.0f / 96.0f;
        });
    EXPECT_EQ(editor->system_scale_factor(), 2.0f);
    const LogicalSize fitted = editor->size();
    auto host = std::make_shared<fw::testing::FakeViewHost>(editor);
    fw::testing::ViewRef view(fw::WrapperView::create(host));
    ASSERT_NE(view.view, nullptr);
    vst3::ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
    EXPECT_EQ(rect.right, 2080);
    EXPECT_EQ(rect.bottom, static_cast<vst3::int32>(2 * fitted.height));
    vst3::ViewRect offered{0, 0, 1600, 900};
    ASSERT_EQ(view->onSize(&offered), vst3::kResultOk);
    EXPECT_EQ(editor->size(), (LogicalSize{800, 450}));
    vst3::ViewRect check{0, 0, 1400, 600};
    ASSERT_EQ(view->checkSizeConstraint(&check), vst3::kResultOk);
    EXPECT_EQ(check.right, 1440);
    EXPECT_EQ(check.bottom, 680);
    EXPECT_EQ(reads, 2);
}

TEST(QuillEditor, WindowAsksForItsFittedHeight) {
    struct Case {
        std::string name;
        std::vector<std::size_t> on;
        std::uint32_t height;
        int requests; // none when the first size is the fitted one already
    };
    const std::vector<Case> cases = {
        {"every module off", {}, 348, 0},
        {"a Ferrant slot", {rack::kFerrant1}, 718, 0},
        {"the Sarnet slot", {rack::kSarnet}, 718, 0},
        {"Selvane", {rack::kSelvane}, 786, 1},
        {"Caldris alone", {rack::kCaldris}, 673, 1},
        {"Caldris beside a Ferrant slot", {rack::kFerrant2, rack::kCaldris}, 718, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenEditor open(c.on);
        open.frame();
        open.frame();
        EXPECT_EQ(open.editor.size(), (LogicalSize{1040, c.height}));
        EXPECT_EQ(open.context->resize_requests, c.requests);
        EXPECT_FALSE(open.editor.editor_size()->pending().has_value());
        // The host applied exactly what the editor asked for by itself.
        EXPECT_FALSE(open.editor.editor_size()->changed());
        // The window takes the applied size once.
        if (c.requests > 0) {
            EXPECT_EQ(open.window.sizes, (std::vector<LogicalSize>{{1040, c.height}}));
        } else {
            EXPECT_TRUE(open.window.sizes.empty());
        }
    }
}

TEST(QuillEditor, NewValuesAskForTheFittedSizeAtOnce) {
    OpenEditor open({rack::kFerrant1});
    open.frame();
    ASSERT_EQ(open.editor.size(), (LogicalSize{1040, 718}));
    open.editor.param_values_changed();
    EXPECT_EQ(open.editor.requested_size(), open.editor.size()) << "nothing changed";

    // A state load switched Selvane, Sarnet and Caldris on.
    open.switch_on({rack::kSarnet, rack::kSelvane, rack::kCaldris});
    open.editor.param_values_changed();
    EXPECT_EQ(open.editor.requested_size(), (LogicalSize{1040, 786}));
    EXPECT_EQ(open.context->resize_requests, 0) << "the framework asks the host";
    // The host applies it; the next frame finds the window fitted.
    open.editor.resize(open.editor.requested_size());
    open.frame();
    EXPECT_EQ(open.context->resize_requests, 0);
    EXPECT_FALSE(open.editor.editor_size()->changed());
    open.editor.param_values_changed();
    EXPECT_EQ(open.editor.requested_size(), open.editor.size());

    // A size chosen by hand stays.
    open.editor.resize({1200, 900});
    open.switch_on({rack::kFerrant1});
    open.editor.param_values_changed();
    EXPECT_EQ(open.editor.requested_size(), (LogicalSize{1200, 900}));
}

TEST(QuillEditor, HostResizeStopsFitRequestsWhileGripRequestsPass) {
    OpenEditor open({rack::kFerrant1});
    open.frame();
    // The user drags the host window's edge.
    open.editor.resize({1200, 900});
    open.frame();
    EXPECT_EQ(open.window.sizes.back(), (LogicalSize{1200, 900}));

    open.switch_on({rack::kSelvane});
    open.frame();
    open.frame();
    EXPECT_EQ(open.context->resize_requests, 0);
    EXPECT_EQ(open.editor.size(), (LogicalSize{1200, 900}));

    // The resize grip still reaches the host.
    open.state->resize->request(1100, 800, true);
    EXPECT_EQ(open.context->resize_requests, 1);
    EXPECT_EQ(open.editor.size(), (LogicalSize{1100, 800}));
    open.frame();
    EXPECT_EQ(open.window.sizes.back(), (LogicalSize{1100, 800}));
}

TEST(QuillEditor, RefusedFitIsNotSentAgainAtTheSameHeight) {
    OpenEditor open({rack::kFerrant1});
    open.accept = false;
    open.switch_on({rack::kSelvane});
    open.frame();
    EXPECT_EQ(open.context->resize_requests, 1);
    EXPECT_FALSE(open.editor.editor_size()->pending().has_value());
    open.frame();
    open.frame();
    EXPECT_EQ(open.context->resize_requests, 1);
    EXPECT_EQ(open.editor.size(), (LogicalSize{1040, 718}));

    // A change of the fitted height asks again; this time the host takes it.
    open.accept = true;
    open.switch_on({rack::kCaldris});
    open.frame();
    EXPECT_EQ(open.context->resize_requests, 2);
    EXPECT_EQ(open.editor.size(), (LogicalSize{1040, 673}));
    EXPECT_EQ(open.window.sizes, (std::vector<LogicalSize>{{1040, 673}}));
}

TEST(QuillEditor, HostThatAcceptsLaterKeepsTheRequestPending) {
    OpenEditor open({rack::kFerrant1});
    open.apply = false;
    open.switch_on({rack::kSelvane});
    open.frame();
    ASSERT_TRUE(open.editor.editor_size()->pending().has_value());
    EXPECT_EQ(open.editor.requested_size(), (LogicalSize{1040, 786}));
    EXPECT_EQ(open.editor.size(), (LogicalSize{1040, 718}));
    // The host applies it later, outside the request.
    open.editor.resize(open.editor.requested_size());
    open.frame();
    EXPECT_EQ(open.window.sizes, (std::vector<LogicalSize>{{1040, 786}}));
    EXPECT_FALSE(open.editor.editor_size()->changed());

    // A new window forgets what the old one asked for and asks afresh.
    open.switch_on({rack::kCaldris});
    open.frame();
    ASSERT_TRUE(open.editor.editor_size()->pending().has_value());
    auto reopened = make_ui_state(open.rack, open.editor.editor_size(), open.context);
    EXPECT_FALSE(open.editor.editor_size()->pending().has_value());
    EXPECT_FALSE(reopened->resize->fitted_height().has_value());
    EXPECT_EQ(reopened->resize->applied_size(), open.editor.size());
}

} // namespace
} // namespace quillory::ui
