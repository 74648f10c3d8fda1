// The Sarnet Zephyl preset dialog in a real editor window on the X display
// of $DISPLAY (skipped without one): the backdrop darkens what lies behind
// it and the dialog shows its own fill. QUILLORY_SARNET_PRESETS_PNG names
// a file to keep the captured picture in.
#include <gtest/gtest.h>

#include "testing/x_server.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/sarnet/presets/dialog.hpp"
#include "src/ui/testing/pixels.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names above.
#include <X11/Xlib.h>

namespace quillory::ui::sarnet::presets {
namespace {

namespace platform = quillory::framework::platform;

// A light faceplate stand-in with the strip, and the dialog over it.
class DialogClient final : public platform::ShellClient {
  public:
    explicit DialogClient(std::shared_ptr<rack::Rack> rack)
        : rack_(std::move(rack)), host_(std::make_shared<testing::RecordingContext>(*rack_)),
          context_(rack::ModuleContext::create(host_, rack::kSarnet)) {}

    void build(ImGuiContext&) override { fonts_.install(ImGui::GetIO()); }

    void frame(const platform::FrameInfo& info) override {
        const ImVec2 size{static_cast<float>(info.size.width),
                          static_cast<float>(info.size.height)};
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(200, 196, 188, 255));
        ImGui::Begin("faceplate", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleColor();
        ImGui::SetCursorScreenPos({1040, 30});
        strip(browser, rack_->sarnet->preset_name(), true, kStripWidth, 24.0f);
        ImGui::End();
        dialog(browser, context_.get(), "s1_", rack_->sarnet->preset_name());
    }

    Browser browser;

  private:
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<testing::RecordingContext> host_;
    std::shared_ptr<rack::ModuleContext> context_;
    EditorFonts fonts_;
};

using testing::pixel;
using testing::Rgb;

TEST(SarnetPresetDialogWindow, DrawsOverADarkenedEditor) {
    std::string why;
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    ::quillory::testing::TemporaryHome home;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1440, 980, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);
    {
        DialogClient client(rack::Rack::create(true));
        std::unique_ptr<platform::WindowShell> shell = platform::make_window_shell(client);
        platform::ShellOptions options;
        options.parent = parent;
        options.size = {1440, 980};
        ASSERT_TRUE(shell->open(options, platform::make_manual_frame_driver()));
        for (int i = 0; i < 3; ++i) shell->run_frame();
        platform::Image before;
        ASSERT_TRUE(shell->capture(before));

        client.browser.open_on("Velvet Bass");
        client.browser.start_save();
        // The backdrop fades in over a sixth of a second.
        for (int i = 0; i < 20; ++i) {
            shell->run_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        platform::Image after;
        ASSERT_TRUE(shell->capture(after));
        if (const char* keep = std::getenv("QUILLORY_SARNET_PRESETS_PNG")) {
            std::string error;
            EXPECT_TRUE(platform::write_png(keep, after, error)) << error;
        }
        ASSERT_EQ(after.width, 1440u);
        ASSERT_NE(client.browser.find("Preset name"), nullptr) << "the save form is drawn";

        // The backdrop: black at 158 of 255 over the editor's corners.
        for (const auto& [px, py] : {std::pair{8, 8}, std::pair{1430, 970}}) {
            const Rgb a = pixel(before, px, py);
            const Rgb b = pixel(after, px, py);
            EXPECT_NEAR(b.r, a.r * 97 / 255, 6) << px << "," << py;
            EXPECT_NEAR(b.g, a.g * 97 / 255, 6) << px << "," << py;
        }
        // The dialog's fill just inside its left edge, beside the title.
        const DrawnControl* close = client.browser.find("Close");
        ASSERT_NE(close, nullptr);
        const int left = static_cast<int>(close->max.x) + 15 - 844 - 15;
        const Rgb fill = pixel(after, left + 5, static_cast<int>(close->max.y) + 4);
        EXPECT_NEAR(fill.r, 36, 3);
        EXPECT_NEAR(fill.g, 29, 3);
        EXPECT_NEAR(fill.b, 48, 3);

        client.browser.open = false;
        shell->run_frame();
        shell->close();
    }
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

} // namespace
} // namespace quillory::ui::sarnet::presets
