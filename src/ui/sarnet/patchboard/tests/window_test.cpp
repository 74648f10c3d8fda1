// The patchboard in a real editor window on the X display of $DISPLAY
// (skipped without one), over an eight-node graph with 32 cables: the board
// paints its background, its nodes and cables of both kinds.
// QUILLORY_SARNET_PATCHBOARD_PNG names a file to keep the captured picture in.
#include <gtest/gtest.h>

#include "testing/x_server.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"
#include "src/ui/sarnet/ui_state.hpp"
#include "src/ui/testing/pixels.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/sarnet_patchboard_graph.hpp"
#include "testing/temporary_home.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names above.
#include <X11/Xlib.h>

namespace quillory::ui::sarnet::patchboard {
namespace {

namespace platform = quillory::framework::platform;

// Draws the patchboard in a window of the platform shell and judges it by the pixels read back.
// BoardClient owns the rack, the recording host and the module context; the shell calls it to
// install the fonts and to draw each frame, where show() paints the board over the whole window
// and its result is kept in drawn. The test stores a graph and marks the board open before the
// shell starts, runs a few frames, captures the picture and counts colours inside the canvas that
// the board reported.
class BoardClient final : public platform::ShellClient {
  public:
    explicit BoardClient(std::shared_ptr<rack::Rack> rack)
        : rack_(std::move(rack)), host_(std::make_shared<testing::RecordingContext>(*rack_)),
          context_(rack::ModuleContext::create(host_, rack::kSarnet)) {}

    void build(ImGuiContext&) override { fonts_.install(ImGui::GetIO()); }

    void frame(const platform::FrameInfo& info) override {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(
            {static_cast<float>(info.size.width), static_cast<float>(info.size.height)});
        ImGui::Begin("Engine patchboard", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        drawn = show(ui, controls(), *rack_->sarnet_displays[0], context_.get());
        ImGui::End();
    }
    sz::Controls& controls() { return *rack_->sarnet->instances[0]; }

    UiState ui;
    bool drawn = false;

  private:
    // The order of these members matters: they are built in the order declared, host_ needs *rack_
    // and context_ needs host_. Moving one up would make the constructor read a member that does
    // not exist yet.
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<testing::RecordingContext> host_;
    std::shared_ptr<rack::ModuleContext> context_;
    EditorFonts fonts_;
};

using testing::near;
using testing::pixel;
using testing::Rgb;

TEST(SarnetPatchboardWindow, DrawsEightNodesAnd32Cables) {
    std::string why;
    // An empty display name means there is nothing to draw on, and why then holds the reason shown
    // for the skip.
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    // The final 0 keeps a value already set in the environment. It has to be set before the shell
    // opens its window, since Mesa reads it when it loads a driver.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    ::quillory::testing::TemporaryHome home;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1020, 700, 0, 0, 0);
    XMapWindow(x, parent);
    // Waits until the X server has created and mapped the parent, because its id is handed to the
    // shell below.
    XSync(x, False);
    {
        // The inner block makes the shell and the client go before the parent window and the
        // display connection are closed. The shell is declared after the client it refers to, so
        // it is destroyed first.
        BoardClient client(rack::Rack::create(true));
        // The graph is made for the engine now chosen, because the board draws nothing when the
        // front node's engine is a different one.
        const std::uint64_t engine = client.controls().current_engine().index();
        const GraphPatch graph = ::quillory::testing::patchboard_graph(engine);
        ASSERT_FALSE(graph.validate()) << *graph.validate();
        ASSERT_FALSE(client.controls().board.replace(graph));
        client.ui.patchboard.open = true;
        std::unique_ptr<platform::WindowShell> shell = platform::make_window_shell(client);
        platform::ShellOptions options;
        options.parent = parent;
        options.size = {1020, 700};
        ASSERT_TRUE(shell->open(options, platform::make_manual_frame_driver()));
        for (int i = 0; i < 4; ++i) shell->run_frame();
        platform::Image image;
        ASSERT_TRUE(shell->capture(image));
        if (const char* keep = std::getenv("QUILLORY_SARNET_PATCHBOARD_PNG")) {
            std::string error;
            EXPECT_TRUE(platform::write_png(keep, image, error)) << error;
        }
        ASSERT_TRUE(client.drawn);
        EXPECT_EQ(client.controls().board.snapshot()->routes.size(), 32u);
        // The canvas corners serve directly as pixel positions in the image, which works because
        // the ImGui window starts at {0, 0}.
        const auto [min, max] = client.ui.patchboard.canvas;
        ASSERT_GT(max.x, min.x);
        // Just inside the canvas, past its rounded corner: the background.
        EXPECT_TRUE(near(pixel(image, static_cast<int>(min.x) + 12, static_cast<int>(max.y) - 4),
                         {45, 34, 55}, 6));
        // The colours of nodes and of both cable kinds cover the canvas.
        int node = 0, audio = 0, mod = 0;
        for (int py = static_cast<int>(min.y); py < static_cast<int>(max.y); ++py) {
            for (int px = static_cast<int>(min.x); px < static_cast<int>(max.x); ++px) {
                const Rgb c = pixel(image, px, py);
                // Each match adds one. The three colours lie much further apart than the tolerance
                // of 6, so no pixel counts for two of them.
                node += near(c, {221, 204, 187}, 6);
                audio += near(c, {130, 192, 172}, 6);
                mod += near(c, {182, 158, 201}, 6);
            }
        }
        // This asks for 8 * 65 * 40 = 20800 pixels, on average a patch of 65 by 40 for each of the
        // eight nodes.
        EXPECT_GT(node, 8 * 65 * 40);
        EXPECT_GT(audio, 200);
        EXPECT_GT(mod, 400);
        // The shell's window sits inside parent, so it is closed before parent is destroyed.
        shell->close();
    }
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

} // namespace
} // namespace quillory::ui::sarnet::patchboard
