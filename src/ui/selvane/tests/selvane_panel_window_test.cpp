// The Selvane panel in a real editor window on the X display of $DISPLAY
// (skipped without one): the faceplate picture decodes and fills the panel,
// and what the panel lays over it lands on the picture's sockets and faces.
// QUILLORY_SELVANE_PNG names a file to keep the captured picture in.
#include <gtest/gtest.h>

#include "testing/x_server.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/selvane/selvane_panel.hpp"
#include "src/ui/testing/pixels.hpp"
#include "src/ui/testing/recording_context.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names above.
#include <X11/Xlib.h>

namespace quillory::ui {
namespace {

namespace platform = quillory::framework::platform;

class PanelClient final : public platform::ShellClient {
  public:
    explicit PanelClient(std::shared_ptr<rack::Rack> rack)
        : rack_(std::move(rack)), host_(std::make_shared<testing::RecordingContext>(*rack_)),
          panel_(std::make_unique<SelvanePanel>(rack_->selvane, rack_->selvane_meters)) {}

    void build(ImGuiContext&) override { fonts_.install(ImGui::GetIO()); }

    void frame(const platform::FrameInfo& info) override {
        const ImVec2 size{static_cast<float>(info.size.width),
                          static_cast<float>(info.size.height)};
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("selvane", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        Scene scene(fit_scene({1200, 900}, {0, 0}, {size.x, size.y}), {1200, 900},
                    ImGui::GetWindowDrawList(), &fonts_, info.textures, &drag_);
        if (panel_) panel_->draw(scene, host_);
        ImGui::End();
        has_textures = info.textures != nullptr;
    }

    // Dropped while the window is still open: its texture goes back then.
    void drop_panel() { panel_.reset(); }

    bool has_textures = false;

  private:
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<testing::RecordingContext> host_;
    std::unique_ptr<SelvanePanel> panel_;
    rack_modulation::DragMemory drag_;
    EditorFonts fonts_;
};

using testing::near;
using testing::pixel;
using testing::Rgb;

TEST(SelvanePanelWindow, ThePictureFillsThePanelAndTheLampsLightOnItsSockets) {
    std::string why;
    if (::quillory::testing::display_for_checks(why).empty()) GTEST_SKIP() << why;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) GTEST_SKIP() << "cannot open DISPLAY";
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1200, 900, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);

    auto rack = rack::Rack::create(false);
    rack->selvane->limit.set_plain_value(true);
    rack->selvane->mode.inner().set_plain_value(1);      // Transformer
    rack->selvane_meters->store_gain_reduction_db(9.0f); // 7 of 13 lamps
    rack->selvane_meters->store_levels(0.0158f, 0.001f);
    PanelClient client(rack);
    auto shell = platform::make_window_shell(client);
    platform::ShellOptions options;
    options.parent = parent;
    options.size = {1200, 900};
    ASSERT_TRUE(shell->open(options, platform::make_manual_frame_driver()));
    for (int i = 0; i < 3; ++i) shell->run_frame();
    platform::Image picture;
    ASSERT_TRUE(shell->capture(picture));
    ASSERT_EQ(picture.width, 1200u);
    ASSERT_EQ(picture.height, 900u);
    if (const char* keep = std::getenv("QUILLORY_SELVANE_PNG")) {
        std::string error;
        EXPECT_TRUE(platform::write_png(keep, picture, error)) << error;
    }

    const Rgb lamp{255, 68, 44};
    // Lamps 0..6 lit, 7..12 dark: the picture's sockets show there.
    for (int k = 0; k < 13; ++k) {
        const int lx = static_cast<int>(535.0f + 10.8f * static_cast<float>(k) + 0.5f);
        EXPECT_EQ(near(pixel(picture, lx, 309), lamp, 12), k < 7) << "lamp " << k;
    }
    // The Transformer button's lamp is lit, Tape's is not.
    EXPECT_TRUE(near(pixel(picture, 565, 402), lamp, 12));
    EXPECT_FALSE(near(pixel(picture, 450, 402), lamp, 40));
    const bool has_textures = client.has_textures;
    if (has_textures) {
        // The VU faces are the picture's cream, above the needles' pivots.
        for (int vx : {200, 1000}) {
            const Rgb face = pixel(picture, vx, 380);
            EXPECT_GT(face.r, 190) << vx;
            EXPECT_GT(face.r, face.b + 20) << vx;
        }
    }

    client.drop_panel();
    shell->run_frame();
    shell->close();
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
    if (!has_textures) GTEST_SKIP() << "the window shell hands out no texture store";
}

} // namespace
} // namespace quillory::ui
