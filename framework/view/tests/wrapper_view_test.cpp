// The editor view and its GUI context against a stand-in instance, editor
// and host: interfaces and reference counts, platform types, host-driven and
// editor-driven sizes, the attach and remove sequence, and the edit gestures.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <thread>

#include "framework/platform/main_thread.hpp"
#include "framework/view/tests/view_fakes.hpp"
#include "framework/view/view_tasks.hpp"
#include "framework/view/wrapper_gui_context.hpp"
#include "framework/view/wrapper_view.hpp"

namespace quillory::framework::testing {
namespace {

using vst3::ViewRect;

// An arbitrary non-null parent handle: the headless editor opens nothing.
void* const kParent = reinterpret_cast<void*>(std::uintptr_t{0x2a00001});

class WrapperViewTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::reset_main_thread_for_testing(); }

    // Replaces editor_ and host_ on each call, so settings such as resizable or system_scale must
    // be made after it. The returned pointer carries one reference, which the caller must give
    // back; most tests leave that to ViewRef.
    WrapperView* make_view(std::uint32_t initial_height = 348) {
        editor_ = std::make_shared<HeadlessEditor>(initial_height);
        host_ = std::make_shared<FakeViewHost>(editor_);
        return WrapperView::create(host_);
    }

    std::shared_ptr<HeadlessEditor> editor_;
    std::shared_ptr<FakeViewHost> host_;
};

// Compares the edges and not just the width and height, so a rectangle of the right size in the
// wrong place does not pass.
bool same_rect(const ViewRect& a, const ViewRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WrapperViewTest, BothInterfacesShareOneCountAndUnknownOnesAreRefused) {
    ViewRef view(make_view());
    ASSERT_NE(view.view, nullptr);
    void* plug_view = nullptr;
    void* scale = nullptr;
    void* unknown = nullptr;
    ASSERT_EQ(view->queryInterface(vst3::IPlugView::iid.data(), &plug_view), vst3::kResultOk);
    ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &scale),
              vst3::kResultOk);
    // The two interfaces are separate base classes at different addresses inside the view. Each
    // returned pointer must therefore be the one the matching cast gives, not simply the address
    // of the object.
    EXPECT_EQ(plug_view, static_cast<vst3::IPlugView*>(view.view));
    EXPECT_EQ(scale, static_cast<vst3::IPlugViewContentScaleSupport*>(view.view));
    // IPlugFrame belongs to the host's side, so it serves here as a valid id that the view does
    // not offer.
    EXPECT_EQ(view->queryInterface(vst3::IPlugFrame::iid.data(), &unknown), vst3::kNoInterface);
    EXPECT_EQ(unknown, nullptr);
    // Released through the other interface: one count for both.
    EXPECT_EQ(static_cast<vst3::IPlugViewContentScaleSupport*>(scale)->release(), 2u);
    EXPECT_EQ(static_cast<vst3::IPlugView*>(plug_view)->release(), 1u);
    EXPECT_EQ(view->addRef(), 2u);
    EXPECT_EQ(view->release(), 1u);
}

TEST_F(WrapperViewTest, NullArgumentsAreInvalid) {
    ViewRef view(make_view());
    void* obj = nullptr;
    EXPECT_EQ(view->queryInterface(nullptr, &obj), vst3::kInvalidArgument);
    EXPECT_EQ(view->queryInterface(vst3::IPlugView::iid.data(), nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->attached(nullptr, vst3::kPlatformTypeX11EmbedWindowID), vst3::kInvalidArgument);
    EXPECT_EQ(view->attached(kParent, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->getSize(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->onSize(nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), vst3::kInvalidArgument);
    // Neither of the two refused attach calls may have got as far as opening a window.
    EXPECT_EQ(editor_->spawns, 0);
}

TEST_F(WrapperViewTest, OnlyTheX11ParentIsSupportedOnLinux) {
    struct Case {
        const char* type;
        vst3::tresult supported;
        vst3::tresult attached;
    };
    // Three outcomes: the X11 type is accepted, the type names of other platforms are known but
    // answered with kResultFalse, and any other text is an invalid argument to attached(). The
    // comparison is exact, so the lower-case spelling counts as unknown, and bytes that are not
    // valid UTF-8 must be handled as well.
    const Case cases[] = {
        {"X11EmbedWindowID", vst3::kResultOk, vst3::kResultOk},
        {"HWND", vst3::kResultFalse, vst3::kResultFalse},
        {"NSView", vst3::kResultFalse, vst3::kResultFalse},
        {"x11embedwindowid", vst3::kResultFalse, vst3::kInvalidArgument},
        {"WaylandSurfaceID", vst3::kResultFalse, vst3::kInvalidArgument},
        {"", vst3::kResultFalse, vst3::kInvalidArgument},
        {"\xff\xfe", vst3::kResultFalse, vst3::kInvalidArgument},
    };
    for (const Case& c : cases) {
        // A new view and editor for each type, so the spawn count starts at zero every time.
        ViewRef view(make_view());
        EXPECT_EQ(view->isPlatformTypeSupported(c.type), c.supported) << c.type;
        EXPECT_EQ(view->attached(kParent, c.type), c.attached) << c.type;
        EXPECT_EQ(editor_->spawns, c.attached == vst3::kResultOk ? 1 : 0) << c.type;
        EXPECT_EQ(host_->slot.is_set(), c.attached == vst3::kResultOk) << c.type;
        // For the refused types nothing is attached and this call is refused as well, without
        // doing harm.
        view->removed();
    }
}

TEST_F(WrapperViewTest, GetSizeBeforeOnSizeIsTheEditorsClampedInitialSize) {
    struct Case {
        std::uint32_t initial_height;
        vst3::int32 height;
    };
    // Heights are held between 340 and 1800: 339 becomes 340, 1801 becomes 1800, and values at or
    // between the limits stay. UINT32_MAX does not fit a signed 32-bit coordinate, so the limit
    // has to be applied before the conversion.
    for (const Case c : {Case{0, 340}, Case{339, 340}, Case{348, 348}, Case{718, 718},
                         Case{1801, 1800}, Case{UINT32_MAX, 1800}}) {
        ViewRef view(make_view(c.initial_height));
        // Starts with the same odd value in all four edges, so an edge that getSize fails to write
        // is noticed.
        ViewRect rect{5, 5, 5, 5};
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        EXPECT_TRUE(same_rect(rect, ViewRect{0, 0, 1040, c.height})) << c.initial_height;
    }
}

TEST_F(WrapperViewTest, OnSizeOutsideTheLimitsIsRefusedAndRecordsNothing) {
    struct Case {
        ViewRect rect;
        vst3::tresult result;
    };
    // The limits are inclusive: widths from 720 to 2100 and heights from 340 to 1800. Only the
    // differences count, so {100, 50, 1300, 850} is taken as 1200 by 800. The last rows have an
    // empty width, a negative one (100 - 900), and one too large for 32 bits, which must be
    // refused without overflowing.
    const Case cases[] = {
        {{0, 0, 720, 340}, vst3::kResultOk},
        {{0, 0, 2100, 1800}, vst3::kResultOk},
        {{100, 50, 1300, 850}, vst3::kResultOk},
        {{0, 0, 1040, 348}, vst3::kResultOk},
        {{0, 0, 719, 500}, vst3::kResultFalse},
        {{0, 0, 2101, 500}, vst3::kResultFalse},
        {{0, 0, 1000, 339}, vst3::kResultFalse},
        {{0, 0, 1000, 1801}, vst3::kResultFalse},
        {{0, 0, 0, 500}, vst3::kResultFalse},
        {{900, 0, 100, 500}, vst3::kResultFalse},
        {{INT_MIN, 0, INT_MAX, 500}, vst3::kResultFalse},
    };
    for (const Case& c : cases) {
        ViewRef view(make_view());
        // onSize takes a pointer to a rectangle it could change, so it gets a copy and the table
        // stays constant.
        vst3::ViewRect rect = c.rect;
        EXPECT_EQ(view->onSize(&rect), c.result) << c.rect.left << "," << c.rect.right;
        ViewRect reported{};
        ASSERT_EQ(view->getSize(&reported), vst3::kResultOk);
        if (c.result == vst3::kResultOk) {
            // The origin is dropped: a size is reported back from 0, 0 wherever the host's
            // rectangle was.
            EXPECT_TRUE(same_rect(reported, ViewRect{0, 0, c.rect.width(), c.rect.height()}));
            EXPECT_EQ(editor_->size(), (LogicalSize{static_cast<std::uint32_t>(c.rect.width()),
                                                    static_cast<std::uint32_t>(c.rect.height())}));
        } else {
            // After a refusal the editor's own size is still what counts, and no resize was even
            // tried.
            EXPECT_TRUE(same_rect(reported, ViewRect{0, 0, 1040, 348}));
            EXPECT_TRUE(editor_->resizes.empty());
        }
    }
}

TEST_F(WrapperViewTest, OnSizeWithTheEditorsOwnSizeRecordsItWithoutResizing) {
    ViewRef view(make_view(500));
    // 1050 - 10 = 1040 and 520 - 20 = 500, which is the size the editor already has, so there is
    // nothing to resize.
    ViewRect rect{10, 20, 1050, 520};
    EXPECT_EQ(view->onSize(&rect), vst3::kResultOk);
    EXPECT_TRUE(editor_->resizes.empty());
    ViewRect reported{};
    ASSERT_EQ(view->getSize(&reported), vst3::kResultOk);
    EXPECT_TRUE(same_rect(reported, ViewRect{0, 0, 1040, 500}));
}

TEST_F(WrapperViewTest, CheckSizeConstraintRewritesTheRectangleToOneOnSizeAccepts) {
    struct Case {
        ViewRect in;
        ViewRect out;
    };
    // The left and top edges stay and the other two move. In the third row the width of 1000 fits,
    // but the height of 300 is raised to 340, so the bottom becomes 30 + 340 = 370. The last row
    // is within the limits already and must come back unchanged.
    const Case cases[] = {
        {{0, 0, 100, 5000}, {0, 0, 720, 1800}},
        {{0, 0, 3000, 341}, {0, 0, 2100, 341}},
        {{40, 30, 1040, 330}, {40, 30, 1040, 370}},
        {{0, 0, 1200, 700}, {0, 0, 1200, 700}},
    };
    for (const Case& c : cases) {
        ViewRef view(make_view());
        ViewRect rect = c.in;
        // Needs a copy of its own, since the other one is rewritten below and both start from the
        // same input.
        ViewRect refused = c.in;
        const bool inside = same_rect(c.in, c.out);
        // onSize does not correct a size: it takes the rectangle only if the constraint would
        // leave it as it is.
        EXPECT_EQ(view->onSize(&refused), inside ? vst3::kResultOk : vst3::kResultFalse);
        ASSERT_EQ(view->checkSizeConstraint(&rect), vst3::kResultOk);
        EXPECT_TRUE(same_rect(rect, c.out))
            << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
        // The two calls must agree, or a host that follows the constraint would still be refused.
        EXPECT_EQ(view->onSize(&rect), vst3::kResultOk);
    }
}

TEST_F(WrapperViewTest, CheckSizeConstraintLeavesAnUnusableRectangleAlone) {
    struct Case {
        ViewRect rect;
        bool resizable;
    };
    // In the third row the width of 100 would grow to 720, and the left edge plus 720 is more than
    // an int can hold. The call must notice this before it writes anything, because the caller's
    // rectangle has to stay as it was.
    const Case cases[] = {
        {{0, 0, 0, 0}, true},                     // empty
        {{INT_MIN, 0, INT_MAX, 500}, true},       // width overflows
        {{INT_MAX - 100, 0, INT_MAX, 500}, true}, // the fitted right edge would overflow
        {{0, 0, 1200, 700}, false},               // the editor cannot resize
    };
    for (const Case& c : cases) {
        ViewRef view(make_view());
        // Set after make_view(), which has just put a new editor in place.
        editor_->resizable = c.resizable;
        ViewRect rect = c.rect;
        EXPECT_EQ(view->checkSizeConstraint(&rect), vst3::kResultFalse);
        EXPECT_TRUE(same_rect(rect, c.rect));
    }
}

TEST_F(WrapperViewTest, AFixedSizeEditorAcceptsOnlyItsOwnSize) {
    ViewRef view(make_view());
    editor_->resizable = false;
    EXPECT_EQ(view->canResize(), vst3::kResultFalse);
    ViewRect own{0, 0, 1040, 348};
    ViewRect other{0, 0, 1200, 700};
    // A fixed-size editor still says yes to its own size, so a host that merely confirms the
    // current size gets no error.
    EXPECT_EQ(view->onSize(&own), vst3::kResultOk);
    EXPECT_EQ(view->onSize(&other), vst3::kResultFalse);
    EXPECT_TRUE(editor_->resizes.empty());
    // The view asks the editor each time and keeps no answer of its own, so the change shows at
    // once.
    editor_->resizable = true;
    EXPECT_EQ(view->canResize(), vst3::kResultOk);
}

// The host's content scale: sizes go out as editor units × factor, host
// sizes come back divided by it and are constrained in editor units, and the
// editor opens its window at the factor.
TEST_F(WrapperViewTest, TheContentScaleMapsSizesAndReachesTheEditor) {
    struct Case {
        float factor;
        ViewRect reported;    // getSize before any host size
        ViewRect offered;     // onSize, in host pixels
        LogicalSize applied;  // what the editor is resized to
        ViewRect too_small;   // checkSizeConstraint in
        ViewRect constrained; // and out
    };
    // With factor 2 the editor's 1040 by 348 is reported as 2080 by 696, and 1600 by 900 from the
    // host becomes 800 by 450. The too small rectangle is 990 by 380 pixels, or 495 by 190 units;
    // that is raised to 720 by 340 and goes back out as 1440 by 680. With factor 1.5, 1600 / 1.5 =
    // 1066.7 is rounded to 1067 units.
    const Case cases[] = {
        {2.0f,
         {0, 0, 2080, 696},
         {0, 0, 1600, 900},
         {800, 450},
         {10, 20, 1000, 400},
         {10, 20, 10 + 1440, 20 + 680}},
        {1.5f,
         {0, 0, 1560, 522},
         {0, 0, 1600, 900},
         {1067, 600},
         {0, 0, 900, 300},
         {0, 0, 1080, 510}},
        {1.0f,
         {0, 0, 1040, 348},
         {0, 0, 1600, 900},
         {1600, 900},
         {0, 0, 700, 300},
         {0, 0, 720, 340}},
    };
    for (const Case& c : cases) {
        ViewRef view(make_view());
        void* raw = nullptr;
        ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &raw),
                  vst3::kResultOk);
        auto* scale = static_cast<vst3::IPlugViewContentScaleSupport*>(raw);
        EXPECT_EQ(scale->setContentScaleFactor(c.factor), vst3::kResultOk) << c.factor;
        // The query added a reference; the object itself stays alive through ViewRef, so scale is
        // not used after this.
        scale->release();

        ViewRect rect{};
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        EXPECT_TRUE(same_rect(rect, c.reported))
            << c.factor << ": " << rect.right << " x " << rect.bottom;
        ViewRect check = c.too_small;
        ASSERT_EQ(view->checkSizeConstraint(&check), vst3::kResultOk);
        EXPECT_TRUE(same_rect(check, c.constrained))
            << c.factor << ": " << check.right << " x " << check.bottom;
        // A size the limits would change is refused; a size inside them is
        // taken in editor units and reported back as the host gave it.
        ViewRect below = c.too_small;
        EXPECT_EQ(view->onSize(&below), vst3::kResultFalse) << c.factor;
        ViewRect offered = c.offered;
        ASSERT_EQ(view->onSize(&offered), vst3::kResultOk) << c.factor;
        // A single entry also shows that the refused size just before did not reach the editor.
        EXPECT_EQ(editor_->resizes, std::vector<LogicalSize>{c.applied}) << c.factor;
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        // At 1.5 the editor has 1067 units, and 1067 × 1.5 = 1600.5. The host must still read
        // 1600, so its own size is kept and not worked out again from the editor's.
        EXPECT_TRUE(same_rect(rect, c.offered)) << c.factor;

        // The editor opens its window at the factor.
        ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
        ASSERT_FALSE(editor_->scales.empty());
        // The last entry counts, as the editor may have been told a scale more than once.
        EXPECT_EQ(editor_->scales.back(), c.factor);
        view->removed();
        // The host's factor came first: the system's was never needed.
        EXPECT_EQ(editor_->system_scale_reads, 0) << c.factor;
    }
}

// A host that sends no content scale gets the system's (Xft.dpi / 96 on
// X11), read once per view; a factor the host sends later wins. A system
// scale that is no usable factor counts as 1.
TEST_F(WrapperViewTest, WithoutAHostFactorTheSystemScaleMapsSizes) {
    {
        ViewRef view(make_view());
        // Must come before the first call that needs a size, since the view reads the system scale
        // only once and then keeps it.
        editor_->system_scale = 2.0f;
        ViewRect rect{};
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        EXPECT_TRUE(same_rect(rect, ViewRect{0, 0, 2080, 696}))
            << rect.right << " x " << rect.bottom;
        // 1400 by 600 pixels are 700 by 300 units at factor 2. The limits raise them to 720 by
        // 340, which is 1440 by 680 pixels.
        ViewRect check{0, 0, 1400, 600};
        ASSERT_EQ(view->checkSizeConstraint(&check), vst3::kResultOk);
        EXPECT_TRUE(same_rect(check, ViewRect{0, 0, 1440, 680}));
        ViewRect offered{0, 0, 1600, 900};
        ASSERT_EQ(view->onSize(&offered), vst3::kResultOk);
        EXPECT_EQ(editor_->resizes, (std::vector<LogicalSize>{LogicalSize{800, 450}}));
        ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
        EXPECT_EQ(editor_->scales, std::vector<float>{2.0f});
        // The same factor from the host while open is the scale in force.
        void* raw = nullptr;
        ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &raw),
                  vst3::kResultOk);
        auto* scale = static_cast<vst3::IPlugViewContentScaleSupport*>(raw);
        EXPECT_EQ(scale->setContentScaleFactor(2.0f), vst3::kResultOk);
        // A different factor is refused while the window is open, whether the current one came
        // from the host or from the system.
        EXPECT_EQ(scale->setContentScaleFactor(1.0f), vst3::kResultFalse);
        EXPECT_EQ(view->removed(), vst3::kResultOk);
        // getSize, the constraint, onSize and the attach all needed the scale, yet it was read
        // once.
        EXPECT_EQ(editor_->system_scale_reads, 1);
        // Closed, the host's own factor replaces the system's.
        EXPECT_EQ(scale->setContentScaleFactor(1.5f), vst3::kResultOk);
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        // The editor still has the 800 by 450 units set earlier, and at 1.5 that is 1200 by 675.
        // The 1600 by 900 the host gave was forgotten when the view was removed.
        EXPECT_TRUE(same_rect(rect, ViewRect{0, 0, 1200, 675}));
        scale->release();
    }
    // None of these can be used to multiply or divide a size. NaN also fails every comparison, so
    // a check for "not greater than zero" alone is not the same as one for "zero or less".
    for (const float unusable : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()}) {
        ViewRef view(make_view());
        editor_->system_scale = unusable;
        ViewRect rect{};
        ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
        EXPECT_TRUE(same_rect(rect, ViewRect{0, 0, 1040, 348})) << unusable;
        ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
        // The editor is given the replacement value 1, never the unusable one.
        EXPECT_EQ(editor_->scales, std::vector<float>{1.0f}) << unusable;
        view->removed();
    }
}

TEST_F(WrapperViewTest, ContentScalesThatCannotBeTakenAreRefusedAndChangeNothing) {
    ViewRef view(make_view());
    void* raw = nullptr;
    ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &raw),
              vst3::kResultOk);
    auto* scale = static_cast<vst3::IPlugViewContentScaleSupport*>(raw);
    for (const float factor : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(scale->setContentScaleFactor(factor), vst3::kResultFalse) << factor;
    }
    ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
    // Still the size at factor 1, so none of the refused factors was kept.
    EXPECT_TRUE(same_rect(rect, ViewRect{0, 0, 1040, 348}));

    // While the window is open its scale stays; the same scale again is fine.
    ASSERT_EQ(scale->setContentScaleFactor(2.0f), vst3::kResultOk);
    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_EQ(scale->setContentScaleFactor(1.0f), vst3::kResultFalse);
    EXPECT_EQ(scale->setContentScaleFactor(2.0f), vst3::kResultOk);
    ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
    // The refused change to 1 left no trace: 1040 × 2 and 348 × 2 are still reported.
    EXPECT_TRUE(same_rect(rect, ViewRect{0, 0, 2080, 696}));
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    // Closed, a new scale is taken again for the next window.
    EXPECT_EQ(scale->setContentScaleFactor(1.5f), vst3::kResultOk);
    ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
    // The new factor works on the editor's units, 1040 × 1.5 and 348 × 1.5, and not on the pixels
    // of the window just closed.
    EXPECT_TRUE(same_rect(rect, ViewRect{0, 0, 1560, 522}));
    scale->release();
}

TEST_F(WrapperViewTest, KeysWheelAndFocusAreLeftToTheWindow) {
    ViewRef view(make_view());
    // The answer is kNotImplemented and not kResultFalse for all four calls: the view has no
    // handling for these events at all, whatever their values are.
    EXPECT_EQ(view->onWheel(1.0f), vst3::kNotImplemented);
    EXPECT_EQ(view->onKeyDown(u'a', 0, 0), vst3::kNotImplemented);
    EXPECT_EQ(view->onKeyUp(u'a', 0, 0), vst3::kNotImplemented);
    EXPECT_EQ(view->onFocus(1), vst3::kNotImplemented);
}

TEST_F(WrapperViewTest, AttachRemoveSequencesNeverCrashAndKeepTheSlotRight) {
    FakePlugFrame frame;
    ViewRef view(make_view());
    // Before any attach.
    EXPECT_EQ(view->removed(), vst3::kResultFalse);
    // Taken although no window is open. It resizes the editor itself, which explains the size
    // found after the removal further down.
    ViewRect rect{0, 0, 1200, 700};
    EXPECT_EQ(view->onSize(&rect), vst3::kResultOk);
    EXPECT_EQ(view->setFrame(&frame), vst3::kResultOk);
    // The view holds a reference to the frame until another one, or null, is set.
    EXPECT_EQ(frame.refs, 2);

    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_TRUE(view->is_attached());
    EXPECT_EQ(editor_->parents.at(0).kind, ParentKind::X11Window);
    // The handle is passed on unchanged, and only its kind is added.
    EXPECT_EQ(editor_->parents.at(0).handle, kParent);
    ASSERT_NE(editor_->context, nullptr);
    EXPECT_EQ(editor_->context->plugin_api(), PluginApi::Vst3);
    EXPECT_EQ(view->addRef(), 3u); // the host's, the slot's and this one
    view->release();

    // Attached twice: refused, the first window stays.
    EXPECT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultFalse);
    // The second attach must be refused before anything is spawned, or the first window would be
    // left without an owner.
    EXPECT_EQ(editor_->spawns, 1);
    EXPECT_EQ(editor_->open_windows, 1);

    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(editor_->open_windows, 0);
    // Removal also gives back the slot's reference, so from here tasks find no view.
    EXPECT_FALSE(host_->slot.is_set());
    // The host size is forgotten: the editor's own size again.
    ViewRect reported{};
    ASSERT_EQ(view->getSize(&reported), vst3::kResultOk);
    // 1200 by 700 is what the editor was resized to before the attach; it keeps that size across
    // closing.
    EXPECT_TRUE(same_rect(reported, ViewRect{0, 0, 1200, 700}));
    EXPECT_EQ(view->removed(), vst3::kResultFalse);

    // Attached again after removal.
    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    EXPECT_EQ(view->setFrame(nullptr), vst3::kResultOk);
    // Back to the test's own reference after the frame is set to null.
    EXPECT_EQ(frame.refs, 1);
}

TEST_F(WrapperViewTest, AViewReleasedWhileOpenClosesItsWindowWhenTheInstanceLetsGo) {
    FakePlugFrame frame;
    // A plain pointer and not a ViewRef, because the test itself gives the reference back while
    // the view is still open.
    WrapperView* view = make_view();
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_EQ(view->release(), 1u); // the slot still holds it
    EXPECT_EQ(editor_->open_windows, 1);
    // This drops the last reference. The view's destruction has to do what removed() would have
    // done: close the window and give back the frame.
    host_->slot.set(nullptr); // as the instance does when it goes
    EXPECT_EQ(editor_->open_windows, 0);
    EXPECT_EQ(frame.refs, 1);
}

TEST_F(WrapperViewTest, TheRunLoopComesFromThePlugFrameElseTheWindowDrawsOnItsOwn) {
    struct Case {
        const char* name;
        bool frame;
        bool run_loop;
    };
    for (const Case c :
         {Case{"no frame", false, false}, Case{"frame without run loop", true, false},
          Case{"frame with run loop", true, true}}) {
        // Exists in every case, also when the frame does not offer it, so the count can be checked
        // the same way each time.
        FakeRunLoop run_loop;
        FakePlugFrame frame(c.run_loop ? &run_loop : nullptr);
        ViewRef view(make_view());
        if (c.frame) view->setFrame(&frame);
        ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk)
            << c.name;
        // A driver is made only when the frame answers with a run loop; a frame alone is not
        // enough.
        EXPECT_EQ(editor_->had_driver, c.run_loop) << c.name;
        view->removed();
        view->setFrame(nullptr);
        // The driver given to the headless editor is dropped with it: no
        // reference to the run loop is kept.
        EXPECT_EQ(run_loop.refs, 1) << c.name;
    }
}

TEST_F(WrapperViewTest, EditorDrivenResizeAsksTheHostThroughThePlugFrame) {
    // wanted is the size the editor has pending; answer is what the host returns. apply says
    // whether the host calls onSize while it is being asked, and apply_instead gives it another
    // rectangle for that call. recorded_first is a host size set before the request.
    struct Case {
        const char* name;
        bool frame;
        std::optional<LogicalSize> wanted;
        vst3::tresult answer;
        bool apply;
        std::optional<ViewRect> apply_instead;
        bool result;
        std::size_t host_asked;
        LogicalSize size_after;
        std::optional<ViewRect> recorded_first = std::nullopt;
    };
    // 5000 by 100 is brought to 2100 by 340 before the host sees it. Accepting is not enough: if
    // the host then applies the old size, the request has failed. If it applies nothing yet, the
    // request counts as granted while no host size is known, but as failed when a different one,
    // here 1100 by 600, is on record. With nothing pending the answer is yes without asking, and
    // without a frame it is no.
    const Case cases[] = {
        {"host applies",
         true,
         LogicalSize{1200, 700},
         vst3::kResultOk,
         true,
         std::nullopt,
         true,
         1,
         {1200, 700}},
        {"out of limits, constrained",
         true,
         LogicalSize{5000, 100},
         vst3::kResultOk,
         true,
         std::nullopt,
         true,
         1,
         {2100, 340}},
        {"host refuses",
         true,
         LogicalSize{1200, 700},
         vst3::kResultFalse,
         true,
         std::nullopt,
         false,
         1,
         {1040, 348}},
        {"host accepts, applies the old size",
         true,
         LogicalSize{1200, 700},
         vst3::kResultOk,
         true,
         ViewRect{0, 0, 1040, 348},
         false,
         1,
         {1040, 348}},
        {"host accepts, applies later",
         true,
         LogicalSize{1200, 700},
         vst3::kResultOk,
         false,
         std::nullopt,
         true,
         1,
         {1040, 348}},
        {"host accepts, applies later, a host size recorded",
         true,
         LogicalSize{1200, 700},
         vst3::kResultOk,
         false,
         std::nullopt,
         false,
         1,
         {1100, 600},
         ViewRect{0, 0, 1100, 600}},
        {"the host has that size",
         true,
         std::nullopt,
         vst3::kResultOk,
         true,
         std::nullopt,
         true,
         0,
         {1040, 348}},
        {"no plug frame",
         false,
         LogicalSize{1200, 700},
         vst3::kResultOk,
         true,
         std::nullopt,
         false,
         0,
         {1040, 348}},
    };
    for (const Case& c : cases) {
        FakePlugFrame frame;
        frame.answer = c.answer;
        frame.apply = c.apply;
        frame.apply_instead = c.apply_instead;
        ViewRef view(make_view());
        if (c.frame) view->setFrame(&frame);
        ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
        if (c.recorded_first) {
            ViewRect rect = *c.recorded_first;
            ASSERT_EQ(view->onSize(&rect), vst3::kResultOk);
        }
        // Set after the attach and any recorded size, so neither can clear it or take it for
        // applied.
        editor_->pending = c.wanted;
        // Goes through the context that the editor was given at the attach, the same way an editor
        // would ask.
        EXPECT_EQ(editor_->context->request_resize(), c.result) << c.name;
        EXPECT_EQ(frame.asked.size(), c.host_asked) << c.name;
        EXPECT_EQ(editor_->size(), c.size_after) << c.name;
        view->removed();
        view->setFrame(nullptr);
    }
}

TEST_F(WrapperViewTest, ResizeRequestsNeedAnAttachedViewAndWaitOffTheMainThread) {
    FakePlugFrame frame;
    ViewRef view(make_view());
    view->setFrame(&frame);
    // A second context over the same host finds the view through the host's slot, so it works only
    // while a view is attached.
    WrapperGuiContext context(host_);
    editor_->pending = LogicalSize{1200, 700};
    EXPECT_FALSE(context.request_resize()); // not attached
    EXPECT_FALSE(view->request_resize());
    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    bool elsewhere = false;
    // The thread is joined at once, so elsewhere can be read without a lock, and the request has
    // been made but not carried out.
    std::thread([&] { elsewhere = context.request_resize(); }).join();
    // Waiting for the main thread, which asks the host on its next turn.
    EXPECT_TRUE(elsewhere);
    EXPECT_TRUE(frame.asked.empty());
    // Runs the waiting request on this thread, which is when the host is asked.
    host_->drain();
    EXPECT_EQ(frame.asked.size(), 1u);
    // The host's frame may only be called on the main thread; the fake counts calls from others.
    EXPECT_EQ(frame.off_main_calls.load(), 0);
    frame.asked.clear();
    // A fixed-size editor's request becomes a task for the main loop.
    editor_->resizable = false;
    // If the host cannot take the task, the request has nowhere to wait and must report failure.
    host_->accept_tasks = false;
    EXPECT_FALSE(context.request_resize());
    host_->accept_tasks = true;
    EXPECT_TRUE(context.request_resize());
    ASSERT_EQ(host_->tasks.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ResizeRequestTask>(host_->tasks.back()));
    // The task is only queued here. The host is not asked before somebody drains the queue.
    EXPECT_TRUE(frame.asked.empty());
    view->removed();
    view->setFrame(nullptr);
}

TEST_F(WrapperViewTest, EditorTasksReachTheEditorOnlyWhileAViewIsAttached) {
    FakePlugFrame frame;
    ViewRef view(make_view(500));
    view->setFrame(&frame);
    editor_->pending = LogicalSize{1200, 700};
    const Task view_tasks[] = {ParamValueChangedTask{FakeViewHost::kGainId, 0.5f},
                               ParamValuesChangedTask{}, ResizeRequestTask{}};
    // True means that this kind of task is the view's to handle, not that anything happened. With
    // no view attached the tasks are used up and the checks below find no effect.
    for (const Task& task : view_tasks) EXPECT_TRUE(execute_view_task(*host_, task));
    EXPECT_TRUE(editor_->changes.empty());
    EXPECT_EQ(editor_->all_changed, 0);
    EXPECT_TRUE(frame.asked.empty());
    // The editor has a size, but none is visible without an attached view.
    EXPECT_EQ(visible_editor_size(*host_), std::nullopt);

    ASSERT_EQ(view->attached(kParent, vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultOk);
    EXPECT_EQ(visible_editor_size(*host_), (LogicalSize{1040, 500}));
    for (const Task& task : view_tasks) EXPECT_TRUE(execute_view_task(*host_, task));
    EXPECT_TRUE(execute_view_task(*host_, ParamValueChangedTask{0x77, 0.5f})); // not registered
    // The numeric id is turned into the parameter's text id for the editor. Only one change is
    // expected, so the unregistered id was dropped without a trace.
    const std::vector<std::pair<std::string, float>> expected{{"gain", 0.5f}};
    EXPECT_EQ(editor_->changes, expected);
    EXPECT_EQ(editor_->all_changed, 1);
    EXPECT_EQ(frame.asked.size(), 1u);
    // The resize task made the host apply the pending size, so the editor went from 1040 by 500 to
    // 1200 by 700.
    EXPECT_EQ(visible_editor_size(*host_), (LogicalSize{1200, 700}));
    // Not the view's business.
    EXPECT_FALSE(execute_view_task(*host_, RestartTask{4}));
    EXPECT_FALSE(execute_view_task(*host_, PluginTask{}));
    view->removed();
    view->setFrame(nullptr);
}

// --- the GUI context's gestures and state -------------------------------------------------

class GuiContextTest : public WrapperViewTest {
  protected:
    // The order matters: the context takes host_, which is null until make_view() has filled it.
    void SetUp() override {
        WrapperViewTest::SetUp();
        view_ = make_view();
        context_ = std::make_unique<WrapperGuiContext>(host_);
    }
    void TearDown() override {
        // No test here attaches the view, so the slot holds no reference and this release is the
        // last one.
        if (view_ != nullptr) view_->release();
    }
    // One complete gesture: a host needs the begin and the end around the value to treat it as a
    // single edit.
    void edit(ParamPtr param, float value) {
        context_->raw_begin_set_parameter(param);
        context_->raw_set_parameter_normalized(param, value);
        context_->raw_end_set_parameter(param);
    }

    WrapperView* view_ = nullptr;
    std::unique_ptr<WrapperGuiContext> context_;
};

TEST_F(GuiContextTest, WhileProcessingAnEditReachesTheHostAndLeavesTheParameterAlone) {
    // While audio is running, the parameter is not written from here; the new value is parked and
    // handed to the host.
    host_->processing = true;
    edit(host_->gain, 0.75f);
    // Begin and end carry no value and are recorded as 0. A value of 0.75 has an exact binary
    // form, so it can be compared with plain equality after going from float to double.
    const std::vector<Gesture> expected{{Gesture::Begin, FakeViewHost::kGainId, 0.0},
                                        {Gesture::Perform, FakeViewHost::kGainId, 0.75},
                                        {Gesture::End, FakeViewHost::kGainId, 0.0}};
    EXPECT_EQ(host_->gestures, expected);
    // 0.25 is the value the parameter starts with. The editor reads the new value from the pending
    // one, which is checked next.
    EXPECT_FLOAT_EQ(host_->gain.normalized_value(), 0.25f);
    EXPECT_EQ(context_->pending_normalized_value(host_->gain), 0.75f);
    // Parked before performEdit, so a host reading back sees the new value.
    EXPECT_EQ(host_->value_seen_in_perform, 0.75f);
}

TEST_F(GuiContextTest, NotProcessingAnEditSetsTheParameterBeforeTheHostHearsOfIt) {
    edit(host_->gain, 0.5f);
    // The first edit ran without a rate and the second has one, so both forms are seen in the list
    // below.
    host_->rate = 48000.0f;
    edit(host_->gain, 0.75f);
    // The smoother follows at the current set-up's rate, when there is one.
    EXPECT_EQ(host_->rates_given, (std::vector<std::optional<float>>{std::nullopt, 48000.0f}));
    // Each edit leaves three gestures. Dropping the first three leaves only those of the second
    // edit for the checks that follow.
    host_->gestures.erase(host_->gestures.begin(), host_->gestures.begin() + 3);
    EXPECT_FLOAT_EQ(host_->gain.normalized_value(), 0.75f);
    // Nothing needs to be parked when the value goes straight into the parameter.
    EXPECT_TRUE(host_->parked.empty());
    // The fake reads the parameter from inside the host's call, so 0.75 here shows that the value
    // was set before the host was told.
    EXPECT_EQ(host_->value_seen_in_perform, 0.75f);
    EXPECT_EQ(host_->gestures.size(), 3u);
}

TEST_F(GuiContextTest,
       WithoutAHandlerOrARegistrationNothingHappensNorOffTheMainThreadBeforeADrain) {
    // Never registered with the host, so the context finds no id for it.
    FloatParam stray{"Stray", 0.5f, FloatRange::linear(0.0f, 1.0f)};
    host_->handler = false;
    edit(host_->gain, 0.75f);
    host_->handler = true;
    edit(stray, 0.75f);
    // From another thread the edit has to wait for the main one. Nothing drains the queue in this
    // test, so neither the host nor the parameter may have changed yet.
    std::thread([&] { edit(host_->gain, 0.75f); }).join();
    EXPECT_TRUE(host_->gestures.empty());
    EXPECT_FLOAT_EQ(host_->gain.normalized_value(), 0.25f);
    EXPECT_FLOAT_EQ(stray.normalized_value(), 0.5f);
    EXPECT_TRUE(host_->parked.empty());
    EXPECT_EQ(context_->pending_normalized_value(stray), std::nullopt);
}

TEST_F(GuiContextTest, AWholeStateLoadAsksTheHostToRereadEveryValue) {
    PluginState record;
    record.version = "0.6.3";
    record.fields["k"] = "\"v\"";
    // A state the host does not take must not lead to a restart request, as there is nothing new
    // to read.
    host_->accept_state = false;
    context_->set_state(record);
    EXPECT_TRUE(host_->tasks.empty());
    host_->accept_state = true;
    context_->set_state(record);
    EXPECT_EQ(host_->state, record);
    // Only the accepted load has left a task; the refused one before it added none.
    ASSERT_EQ(host_->tasks.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<RestartTask>(host_->tasks[0]));
    EXPECT_EQ(std::get<RestartTask>(host_->tasks[0]).flags, 4);
    // Read back through the context, the state is the whole record, with its version and fields.
    EXPECT_EQ(context_->get_state(), record);
}

} // namespace
} // namespace quillory::framework::testing
