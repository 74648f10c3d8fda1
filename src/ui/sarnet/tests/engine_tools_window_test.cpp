// The engine tools window over the Sarnet panel in a real editor window on
// the X display of $DISPLAY (skipped without one), for Omni Synth and Kick
// Foundry: the window's visual is painted in its colour, and each engine
// shows its own rows. QUILLORY_SARNET_TOOLS_PNG names a file prefix to keep
// the captured pictures under.
#include <gtest/gtest.h>

#include "testing/x_server.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/rack/rack.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/sarnet/engine_actions.hpp"
#include "src/ui/sarnet/sarnet_panel.hpp"
#include "src/ui/testing/pixels.hpp"
#include "src/ui/testing/recording_context.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names above.
#include <X11/Xlib.h>

namespace quillory::ui::sarnet {
namespace {

namespace platform = quillory::framework::platform;

// Shows the panel through the platform's window shell inside a bare X window, captures what was
// painted and compares pixels with the rectangles recorded while drawing. PanelClient is what the
// shell calls: build() installs the fonts, and frame() empties the record and fills it again by
// drawing the panel. The test sets the engine before the client exists and switches the tools
// window by a flag between frames, so it runs some frames before it looks at the result. At the
// end the panel is dropped first, one frame runs without it, and then the shell closes.
class PanelClient final : public platform::ShellClient {
  public:
    explicit PanelClient(std::shared_ptr<rack::Rack> rack)
        : rack_(std::move(rack)), host_(std::make_shared<testing::RecordingContext>(*rack_)),
          panel_(
              std::make_unique<EmbeddedSarnetZephylPanel>(rack_->sarnet, rack_->sarnet_displays)) {}
    // The recorder points at the member drawn, so it is detached before the members go.
    ~PanelClient() override { engine_ui::record_into(nullptr); }

    void build(ImGuiContext&) override { fonts_.install(ImGui::GetIO()); }

    void frame(const platform::FrameInfo& info) override {
        const ImVec2 size{static_cast<float>(info.size.width),
                          static_cast<float>(info.size.height)};
        drawn.items.clear();
        engine_ui::record_into(&drawn);
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("sarnet", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar();
        // The fit maps panel coordinates to the window. The test compares recorded rectangles with
        // kVisualRect directly, which works only at a window size where this mapping leaves
        // coordinates unchanged.
        Scene scene(fit_scene(kPanelSize, {0, 0}, {size.x, size.y}), kPanelSize,
                    ImGui::GetWindowDrawList(), &fonts_, info.textures, &drag_);
        // Frames can still run after drop_panel(), so the panel may be null here and the window is
        // then drawn empty.
        if (panel_) {
            panel_->show();
            panel_->draw(scene, host_);
        }
        ImGui::End();
    }

    // Destroys the panel while the window stays open. panel() must not be called afterwards, as it
    // dereferences the pointer.
    void drop_panel() { panel_.reset(); }
    EmbeddedSarnetZephylPanel& panel() { return *panel_; }
    testing::RecordingContext& host() { return *host_; }
    engine_ui::Drawn drawn;

  private:
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<testing::RecordingContext> host_;
    std::unique_ptr<EmbeddedSarnetZephylPanel> panel_;
    rack_modulation::DragMemory drag_;
    EditorFonts fonts_;
};

using testing::near;
using testing::pixel;
using testing::Rgb;

TEST(SarnetEngineToolsWindow, OmniSynthAndKickFoundryDrawTheirTools) {
    std::string why;
    // An empty name means that there is no display to use, and why then holds the text for the
    // skip.
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    // The last argument 0 keeps a value that is already set, so the environment can still choose
    // another renderer.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) GTEST_SKIP() << "cannot open DISPLAY";
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1440, 980, 0, 0, 0);
    XMapWindow(x, parent);
    // XSync waits until the server has handled the requests, so the parent exists there before its
    // id is given to the shell.
    XSync(x, False);

    // The rack, the client and the shell are built anew for each engine, so nothing carries over
    // from 9 to 1.
    for (const int engine : {9, 1}) {
        SCOPED_TRACE(engine);
        auto rack = rack::Rack::create(false);
        rack->sarnet->instances[0]->engine.set_plain_value(engine);
        PanelClient client(rack);
        client.panel().state().ui_states[0]->engine_tools_open = true;
        auto shell = platform::make_window_shell(client);
        platform::ShellOptions options;
        options.parent = parent;
        options.size = {1440, 980};
        ASSERT_TRUE(shell->open(options, platform::make_manual_frame_driver()));
        // The frame driver is manual, so the test runs the frames itself and lets the layout
        // settle before the capture.
        for (int i = 0; i < 4; ++i) shell->run_frame();
        platform::Image picture;
        ASSERT_TRUE(shell->capture(picture));
        ASSERT_EQ(picture.width, 1440u);
        // The prefix and the number are joined without a separator: "out/tools-" gives
        // out/tools-9.png and out/tools-1.png.
        if (const char* keep = std::getenv("QUILLORY_SARNET_TOOLS_PNG")) {
            std::string error;
            EXPECT_TRUE(platform::write_png(std::string(keep) + std::to_string(engine) + ".png",
                                            picture, error))
                << error;
        }
        const engine_ui::DrawnItem* visual = client.drawn.find("visual");
        ASSERT_NE(visual, nullptr);
        EXPECT_NEAR(visual->max.y - visual->min.y, 220.0f, 0.5f);
        EXPECT_GT(visual->max.x - visual->min.x, 600.0f) << "the window's width";
        // Most of the visual is its fill.
        int filled = 0, total = 0;
        // Samples every fourth pixel in both directions and stays 12 pixels inside the edges, so
        // the border does not count. A height of 220 leaves 196, which is about 49 sampled rows.
        for (int y = static_cast<int>(visual->min.y) + 12; y < visual->max.y - 12; y += 4) {
            for (int px = static_cast<int>(visual->min.x) + 12; px < visual->max.x - 12; px += 4) {
                ++total;
                if (near(pixel(picture, px, y), {25, 30, 42}, 6)) ++filled;
            }
        }
        EXPECT_GT(filled, total / 2);
        // Comparing "was it drawn" with "is it this engine" checks both directions: Panic and the
        // keys must be there for 9 and must be missing for 1, and the steps the other way round.
        EXPECT_EQ(client.drawn.find("Panic") != nullptr, engine == 9);
        EXPECT_EQ(client.drawn.find("key C3") != nullptr, engine == 9);
        EXPECT_EQ(client.drawn.find("step 16") != nullptr, engine == 1);
        EXPECT_EQ(client.drawn.find("Factory starting setups") != nullptr, true);
        // A key is painted over the window, not in the visual's fill.
        if (const engine_ui::DrawnItem* key = client.drawn.find("key C3")) {
            EXPECT_FALSE(near(
                pixel(picture, static_cast<int>(key->centre().x), static_cast<int>(key->min.y) + 3),
                {25, 30, 42}, 6));
        }
        EXPECT_TRUE(client.host().balanced());
        // With the window closed the workspace's keyboard is the one drawn,
        // inside the visual region.
        client.panel().state().ui_states[0]->engine_tools_open = false;
        for (int i = 0; i < 2; ++i) shell->run_frame();
        EXPECT_EQ(client.drawn.find("visual"), nullptr);
        if (engine == 9) {
            const engine_ui::DrawnItem* low = client.drawn.find("key C3");
            const engine_ui::DrawnItem* high = client.drawn.find("key C4");
            ASSERT_NE(low, nullptr);
            ASSERT_NE(high, nullptr);
            EXPECT_GE(low->min.x, kVisualRect.min.x);
            EXPECT_LE(high->max.x, kVisualRect.max.x);
            EXPECT_LE(high->max.y, kVisualRect.max.y);
            // This name has no engine number, since only engine 9 gets here. The picture is
            // captured again because the earlier one still shows the tools window.
            if (const char* keep = std::getenv("QUILLORY_SARNET_TOOLS_PNG")) {
                ASSERT_TRUE(shell->capture(picture));
                std::string error;
                EXPECT_TRUE(
                    platform::write_png(std::string(keep) + "workspace.png", picture, error))
                    << error;
            }
        }
        // The panel is destroyed with the window still open, and the frame after it checks that
        // drawing goes on without the panel.
        client.drop_panel();
        shell->run_frame();
        shell->close();
    }
    // The parent goes last, after the shells are closed, because destroying an X window destroys
    // its children too.
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

} // namespace
} // namespace quillory::ui::sarnet
