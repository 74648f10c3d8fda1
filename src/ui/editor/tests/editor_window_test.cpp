// The editor object opening its window in a real X11 parent on $DISPLAY
// (skipped without one): the open flag and the scale-factor rule around an
// open window, the parents it refuses, and frames drawn with the editor's
// style, fonts and the window's texture store.
#include "src/ui/editor/quill_editor.hpp"

#include <gtest/gtest.h>

#include "testing/x_server.hpp"

#include <cstdlib>
#include <memory>

#include "framework/platform/window_shell.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/editor/editor_window.hpp"
#include "src/ui/testing/recording_context.hpp"
// Last: X11 defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xlib.h>

namespace quillory::ui {
namespace {

class EditorWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        x_ = XOpenDisplay(nullptr);
        if (x_ == nullptr) GTEST_SKIP() << "cannot open the display";
        parent_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1040, 718, 0, 0,
                                      BlackPixel(x_, DefaultScreen(x_)));
        XMapWindow(x_, parent_);
        XSync(x_, False);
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

TEST_F(EditorWindowTest, OpensInTheParentAndRefusesScaleFactorsWhileOpen) {
    auto rack = rack::Rack::create(true);
    QuillEditor editor(rack);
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

} // namespace
} // namespace quillory::ui
