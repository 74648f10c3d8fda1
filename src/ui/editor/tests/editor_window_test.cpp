// The editor object opening its window in a real X11 parent on $DISPLAY
// (skipped without one): the open flag and the scale-factor rule around an
// open window, the parents it refuses, and frames drawn with the editor's
// style, fonts and the window's texture store.
#include "src/ui/editor/quill_editor.hpp"

#include <gtest/gtest.h>

#include "testing/x_server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/platform/main_thread.hpp"
#include "framework/platform/window_shell.hpp"
#include "framework/view/tests/view_fakes.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/editor/editor_window.hpp"
#include "src/ui/testing/recording_context.hpp"
// Last: X11 defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillory::ui {
namespace {

// A parent window on an X display, standing in for the host's.
class ParentWindowTest : public ::testing::Test {
  protected:
    // Connects to the display (empty: $DISPLAY) and maps a parent of the
    // given size; false when the display cannot be opened.
    bool open_parent(const char* display, unsigned width, unsigned height) {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        x_ = XOpenDisplay(display);
        if (x_ == nullptr) return false;
        parent_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, width, height, 0, 0,
                                      BlackPixel(x_, DefaultScreen(x_)));
        XMapWindow(x_, parent_);
        XSync(x_, False);
        return true;
    }
    void TearDown() override {
        if (x_ != nullptr) {
            XDestroyWindow(x_, parent_);
            XCloseDisplay(x_);
        }
    }
    fw::ParentWindow parent() const {
        return {fw::ParentKind::X11Window, reinterpret_cast<void*>(parent_)};
    }

    Display* x_ = nullptr;
    Window parent_ = 0;
};

class EditorWindowTest : public ParentWindowTest {
  protected:
    void SetUp() override {
        std::string why;
        if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
        if (!open_parent(nullptr, 1040, 718)) GTEST_SKIP() << "cannot open the display";
    }
};

TEST_F(EditorWindowTest, OpensInTheParentAndRefusesScaleFactorsWhileOpen) {
    auto rack = rack::Rack::create(true);
    // One pixel per unit, whatever the display's Xft.dpi says.
    QuillEditor editor(rack, {}, [] { return 1.0f; });
    auto context = std::make_shared<testing::RecordingContext>(*rack);

    // Parents the window shell cannot embed in are refused.
    EXPECT_EQ(editor.spawn({fw::ParentKind::AppKitView, reinterpret_cast<void*>(parent_)}, context,
                           nullptr),
              nullptr);
    EXPECT_EQ(editor.spawn({fw::ParentKind::X11Window, nullptr}, context, nullptr), nullptr);
    EXPECT_FALSE(editor.is_open());

    auto handle = editor.spawn(parent(), context, fw::platform::make_manual_frame_driver());
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(editor.is_open());
    // One window at a time.
    EXPECT_EQ(editor.spawn(parent(), context, fw::platform::make_manual_frame_driver()), nullptr);
    EXPECT_FALSE(editor.set_scale_factor(2.0f));
    EXPECT_EQ(editor.scale(), 0.0f);

    auto& window = static_cast<QuillEditor::Handle&>(*handle).window();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(window.shell().run_frame());
    fw::platform::Image picture;
    ASSERT_TRUE(window.shell().capture(picture));
    EXPECT_EQ(picture.width, 1040u);
    EXPECT_EQ(picture.height, 718u);
    // The frames had the window's fonts and texture store (the faceplate
    // artwork was asked for), and the store is not kept past a frame.
    EXPECT_TRUE(window.state().faceplate_tried);
    ASSERT_NE(window.state().fonts, nullptr);
    EXPECT_TRUE(window.state().fonts->installed());
    EXPECT_EQ(window.state().textures, nullptr);
    std::size_t backing = 0;
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        backing += picture.rgba[i] == 5 && picture.rgba[i + 1] == 5 && picture.rgba[i + 2] == 5;
    }
    std::size_t black = 0;
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        black += picture.rgba[i] == 0 && picture.rgba[i + 1] == 0 && picture.rgba[i + 2] == 0;
    }
    EXPECT_LT(black, picture.rgba.size() / 8);
    EXPECT_GT(backing, 0u);

    handle.reset();
    EXPECT_FALSE(editor.is_open());
    EXPECT_TRUE(editor.set_scale_factor(2.0f));
    EXPECT_EQ(editor.scale(), 2.0f);
}

// A 2× screen: a private server whose Xft.dpi is 192, so that what the
// machine's own display says does not count.
class ScaledEditorWindowTest : public ParentWindowTest {
  protected:
    void SetUp() override {
        std::string why;
        if (server_.start(why).empty()) GTEST_SKIP() << why;
        fw::platform::reset_main_thread_for_testing();
        if (!open_parent(server_.name().c_str(), 2080, 1436)) {
            GTEST_SKIP() << "cannot open the display";
        }
        const char* resources = "Xft.dpi:\t192\n";
        XChangeProperty(x_, DefaultRootWindow(x_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                        static_cast<int>(std::strlen(resources)));
        XSync(x_, False);
    }

    ::quillory::testing::XServer server_;
};

// No factor from the host: the view reads the server's Xft.dpi through the
// editor, reports the physical size and opens the window at scale 2.
TEST_F(ScaledEditorWindowTest, TheViewOpensTheWindowAtTheSystemScale) {
    auto rack = rack::Rack::create(true);
    auto editor = std::make_shared<QuillEditor>(rack, server_.name());
    const fw::LogicalSize logical = editor->size();
    auto host = std::make_shared<fw::testing::FakeViewHost>(editor);
    fw::testing::ViewRef view(fw::WrapperView::create(host));
    ASSERT_NE(view.view, nullptr);
    vst3::ViewRect rect{};
    ASSERT_EQ(view->getSize(&rect), vst3::kResultOk);
    EXPECT_EQ(rect.right, static_cast<vst3::int32>(2 * logical.width));
    EXPECT_EQ(rect.bottom, static_cast<vst3::int32>(2 * logical.height));

    fw::testing::FakeRunLoop run_loop;
    fw::testing::FakePlugFrame frame(&run_loop);
    ASSERT_EQ(view->setFrame(&frame), vst3::kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent_), vst3::kPlatformTypeX11EmbedWindowID),
              vst3::kResultOk);
    EXPECT_EQ(editor->scale(), 2.0f);
    for (int i = 0; i < 3; ++i) run_loop.turn();
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    ASSERT_NE(XQueryTree(x_, parent_, &root, &up, &children, &count), 0);
    ASSERT_EQ(count, 1u);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(x_, children[0], &attributes), 0);
    XFree(children);
    EXPECT_EQ(attributes.width, static_cast<int>(2 * logical.width));
    EXPECT_EQ(attributes.height, static_cast<int>(2 * logical.height));
    EXPECT_EQ(view->removed(), vst3::kResultOk);
    view->setFrame(nullptr);
}

// A window at scale 2: twice the pixels, fonts baked for them, and a press
// at a control's place in pixels reaches the control at its place in units.
TEST_F(ScaledEditorWindowTest, FontsAndInputFollowTheScale) {
    auto rack = rack::Rack::create(true);
    QuillEditor editor(rack, server_.name());
    ASSERT_TRUE(editor.set_scale_factor(2.0f));
    auto context = std::make_shared<testing::RecordingContext>(*rack);
    auto handle = editor.spawn(parent(), context, fw::platform::make_manual_frame_driver());
    ASSERT_NE(handle, nullptr);
    auto& window = static_cast<QuillEditor::Handle&>(*handle).window();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(window.shell().run_frame());
    const fw::LogicalSize logical = editor.size();
    EXPECT_EQ(window.shell().size(), (fw::platform::ShellSize{logical.width, logical.height}));
    EXPECT_EQ(window.shell().content_scale(), 2.0f);
    fw::platform::Image picture;
    ASSERT_TRUE(window.shell().capture(picture));
    EXPECT_EQ(picture.width, 2 * logical.width);
    EXPECT_EQ(picture.height, 2 * logical.height);

    const EditorFonts* fonts = window.state().fonts;
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->base(FontFamily::Marquen)->FontSize, 28.0f);
    EXPECT_EQ(fonts->font(FontFamily::Marquen, 84.0f)->FontSize, 96.0f);

    // The faceplate's "Window" button sits at (839, 26) units: (1678, 52) pixels.
    EXPECT_FALSE(window.state().overview_open);
    const auto child = static_cast<Window>(window.shell().native_handle());
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = child;
    event.xbutton.root = DefaultRootWindow(x_);
    event.xbutton.x = 1678;
    event.xbutton.y = 52;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(x_, child, False, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;
    event.xbutton.state = Button1Mask;
    XSendEvent(x_, child, False, ButtonReleaseMask, &event);
    XSync(x_, False);
    // Bounded: the server hands the events on to the editor's connection.
    for (int i = 0; i < 500 && !window.state().overview_open; ++i) {
        ASSERT_TRUE(window.shell().run_frame());
        usleep(1000);
    }
    EXPECT_TRUE(window.state().overview_open);
    handle.reset();
}

} // namespace
} // namespace quillory::ui
