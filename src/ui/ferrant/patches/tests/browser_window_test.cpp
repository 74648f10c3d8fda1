// The patch browser with its save form open over a Ferrant slot panel in a
// real editor window on the X display of $DISPLAY (skipped without one):
// the backdrop darkens the panel and the popup's own fill and border show
// at its centre. QUILLORY_ZEPHYL_BROWSER_PNG names a file to keep the
// captured picture in. The same window shows the firmware workspace
// (QUILLORY_ZEPHYL_WORKSPACE_PNG) and the side and bottom panels with the
// modulation rows open (QUILLORY_ZEPHYL_PANELS_PNG).
#include <gtest/gtest.h>

#include "testing/x_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <imgui.h>

#include "framework/platform/window_shell.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/ferrant/panels/bottom_panel.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"
#include "src/ui/fonts.hpp"
#include "src/ui/testing/pixels.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names above.
#include <X11/Xlib.h>

namespace quillory::ui::zephyl {
namespace {

namespace platform = quillory::framework::platform;

class PanelClient final : public platform::ShellClient {
  public:
    explicit PanelClient(std::shared_ptr<rack::Rack> rack)
        : rack_(std::move(rack)), host_(std::make_shared<testing::RecordingContext>(*rack_)),
          panel_(
              std::make_unique<EmbeddedZephylPanel>(rack_->ferrant1, rack_->ferrant1_display, 0)) {}

    void build(ImGuiContext&) override { fonts_.install(ImGui::GetIO()); }

    void frame(const platform::FrameInfo& info) override {
        const ImVec2 size{static_cast<float>(info.size.width),
                          static_cast<float>(info.size.height)};
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("zephyl", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        Scene scene(fit_scene({1440, 980}, {0, 0}, {size.x, size.y}), {1440, 980},
                    ImGui::GetWindowDrawList(), &fonts_, info.textures, &drag_);
        if (before_draw) before_draw();
        if (panel_) {
            panel_->show();
            panel_->draw(scene, rack::ModuleContext::create(host_, 0));
        }
        ImGui::End();
    }

    EmbeddedZephylPanel& panel() { return *panel_; }
    void drop_panel() { panel_.reset(); }
    // Runs in each frame before the panel draws (the ImGui context is
    // current).
    std::function<void()> before_draw;

  private:
    std::shared_ptr<rack::Rack> rack_;
    std::shared_ptr<testing::RecordingContext> host_;
    std::unique_ptr<EmbeddedZephylPanel> panel_;
    rack_modulation::DragMemory drag_;
    EditorFonts fonts_;
};

using testing::pixel;
using testing::Rgb;

// A 1440 × 980 editor window with the slot panel, under a temporary home,
// in an X window of its own; closed in reverse order.
struct PanelWindow {
    Display* x = nullptr;
    Window parent = 0;
    ::quillory::testing::TemporaryHome home;
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    PanelClient client{rack};
    std::unique_ptr<platform::WindowShell> shell;

    // Empty when there is a display (the shell is then open, or null when
    // it failed to open); else why the check cannot run.
    std::string open() {
        std::string why;
        if (::quillory::testing::display_for_checks(why).empty()) return why;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        x = XOpenDisplay(nullptr);
        if (x == nullptr) return "cannot open DISPLAY";
        parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1440, 980, 0, 0, 0);
        XMapWindow(x, parent);
        XSync(x, False);
        shell = platform::make_window_shell(client);
        platform::ShellOptions options;
        options.parent = parent;
        options.size = {1440, 980};
        // A shell that does not open is a failure, not a skip: no shell.
        if (!shell->open(options, platform::make_manual_frame_driver())) shell.reset();
        return {};
    }
    ~PanelWindow() {
        client.drop_panel();
        if (shell) {
            shell->run_frame();
            shell->close();
        }
        if (x != nullptr) {
            XDestroyWindow(x, parent);
            XCloseDisplay(x);
        }
    }
};

TEST(ZephylBrowserWindow, TheBrowserAndItsSaveFormDrawOverADarkenedPanel) {
    PanelWindow window;
    if (const std::string why = window.open(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(window.shell);
    PanelClient& client = window.client;
    platform::WindowShell* shell = window.shell.get();
    shell->run_frame();
    for (const UiState& o : client.panel().state().oscillators) {
        if (o.artwork) o.artwork->wait();
    }
    for (int i = 0; i < 3; ++i) shell->run_frame();
    platform::Image before;
    ASSERT_TRUE(shell->capture(before));

    Browser& browser = client.panel().state().browser;
    browser.open = true;
    browser.open_save_form();
    // The backdrop fades in over a sixth of a second.
    for (int i = 0; i < 20; ++i) {
        shell->run_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    platform::Image after;
    ASSERT_TRUE(shell->capture(after));
    ASSERT_EQ(after.width, 1440u);
    ASSERT_EQ(after.height, 980u);
    if (const char* keep = std::getenv("QUILLORY_ZEPHYL_BROWSER_PNG")) {
        std::string error;
        EXPECT_TRUE(platform::write_png(keep, after, error)) << error;
    }
    EXPECT_TRUE(browser.open);
    ASSERT_TRUE(browser.save_draft.has_value());
    ASSERT_NE(browser.find("save-name"), nullptr) << "the form is drawn";
    ASSERT_NE(browser.find("Save to User"), nullptr);

    // The backdrop: black at 162 of 255 over the corner of the panel.
    for (const auto& [px, py] : {std::pair{8, 8}, std::pair{1430, 970}}) {
        const Rgb a = pixel(before, px, py);
        const Rgb b = pixel(after, px, py);
        EXPECT_LE(b.r, a.r * 0.40 + 4) << px << "," << py;
        EXPECT_LE(b.g, a.g * 0.40 + 4) << px << "," << py;
    }
    // The popup's fill, just inside its left edge, halfway down: #1B1A18.
    const DrawnControl* close = browser.find("Close");
    ASSERT_NE(close, nullptr);
    const int right_edge = static_cast<int>(close->max.x) + 20;
    const int left_edge = right_edge - 930;
    const Rgb fill = pixel(after, left_edge + 10, 490);
    EXPECT_NEAR(fill.r, 0x1B, 3);
    EXPECT_NEAR(fill.g, 0x1A, 3);
    EXPECT_NEAR(fill.b, 0x18, 3);
}

TEST(ZephylWorkspaceWindow, TheFirmwareWorkspaceDrawsItsCardsPortsAndCables) {
    PanelWindow window;
    if (const std::string why = window.open(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(window.shell);
    PanelClient& client = window.client;
    platform::WindowShell* shell = window.shell.get();
    firmware_ui::State& fw = client.panel().state().oscillators[0].firmware;
    fw.workspace_open = true;
    for (int i = 0; i < 4; ++i) shell->run_frame();
    platform::Image image;
    ASSERT_TRUE(shell->capture(image));
    ASSERT_EQ(image.width, 1440u);
    ASSERT_EQ(fw.cables.size(), 10u);
    const ImVec2 o = fw.ports.origin;
    const auto at = [&](float px, float py) {
        return pixel(image, static_cast<int>(o.x + px), static_cast<int>(o.y + py));
    };
    // A card's fill below the signal rows, and the panel's dark fill beside it.
    const Rgb card = at(40, 370);
    EXPECT_NEAR(card.r, 34, 3);
    EXPECT_NEAR(card.g, 43, 3);
    EXPECT_NEAR(card.b, 47, 3);
    const Rgb dark = at(190, 800);
    EXPECT_NEAR(dark.r, 18, 3);
    EXPECT_NEAR(dark.g, 23, 3);
    // The Circuit A port: teal.
    const ImVec2 port = fw.ports.sources[0];
    const Rgb teal = pixel(image, static_cast<int>(port.x), static_cast<int>(port.y));
    EXPECT_NEAR(teal.r, 91, 6);
    EXPECT_NEAR(teal.g, 193, 6);
    EXPECT_NEAR(teal.b, 180, 6);
    // Its cable runs right from the port, over the dark gap between cards.
    int greenest = 0;
    for (int dy = -1; dy <= 1; ++dy)
        greenest = std::max(
            greenest, pixel(image, static_cast<int>(port.x + 10), static_cast<int>(port.y) + dy).g);
    EXPECT_GT(greenest, 23 + 20);
    if (const char* keep = std::getenv("QUILLORY_ZEPHYL_WORKSPACE_PNG")) {
        std::string error;
        EXPECT_TRUE(platform::write_png(keep, image, error)) << error;
    }
}

TEST(ZephylPanelsWindow, TheModulationRowsShowInTheirScrollAreaBesideTheSidePanel) {
    PanelWindow window;
    if (const std::string why = window.open(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(window.shell);
    PanelClient& client = window.client;
    platform::WindowShell* shell = window.shell.get();
    zephyl_ui::PanelLog log;
    client.panel().set_panel_log(&log);
    // The window's last frames run after the log is gone.
    struct Unhook {
        PanelClient& client;
        ~Unhook() {
            client.before_draw = nullptr;
            client.panel().set_panel_log(nullptr);
        }
    } unhook{client};
    shell->run_frame();
    for (const UiState& o : client.panel().state().oscillators) {
        if (o.artwork) o.artwork->wait();
    }
    client.before_draw = [&client, &log] {
        log.clear();
        TemporaryMemory::current().set_value(
            zephyl_ui::bottom_tab_key(client.panel().panel_id()),
            static_cast<unsigned>(zephyl_ui::BottomTab::Modulation));
    };
    for (int i = 0; i < 4; ++i) shell->run_frame();
    platform::Image image;
    ASSERT_TRUE(shell->capture(image));
    ASSERT_EQ(image.width, 1440u);
    ASSERT_EQ(image.height, 980u);
    if (const char* keep = std::getenv("QUILLORY_ZEPHYL_PANELS_PNG")) {
        std::string error;
        EXPECT_TRUE(platform::write_png(keep, image, error)) << error;
    }
    const auto find = [&log](std::string_view label) -> const zephyl_ui::LoggedItem* {
        for (const auto& i : log.items) {
            if (i.label == label) return &i;
        }
        return nullptr;
    };
    for (int r = 1; r <= 16; ++r) {
        char key[16];
        std::snprintf(key, sizeof key, "row %02d", r);
        EXPECT_NE(find(key), nullptr) << key;
    }
    const zephyl_ui::LoggedItem* area = find("modulation-area");
    ASSERT_NE(area, nullptr);
    EXPECT_LE(area->max.y - area->min.y, zephyl_ui::kModulationHeight + 0.5f);
    EXPECT_GE(area->min.y, 790.0f);
    // The open tabs of both panels carry the selection fill #59421F.
    for (const char* tab : {"MODULATION", "ENVELOPES"}) {
        const zephyl_ui::LoggedItem* t = find(tab);
        ASSERT_NE(t, nullptr) << tab;
        const Rgb fill =
            pixel(image, static_cast<int>(t->min.x) + 1, static_cast<int>(t->centre().y));
        EXPECT_NEAR(fill.r, 0x59, 6) << tab;
        EXPECT_NEAR(fill.g, 0x42, 6) << tab;
        EXPECT_NEAR(fill.b, 0x1F, 6) << tab;
    }
    // The side panel's ATTACK knob shows the wooden picture under its
    // pointer: warm, red above blue.
    const Rgb wood = pixel(image, 1118 - 30, 321 + 25);
    EXPECT_GT(wood.r, wood.b + 20);
}

} // namespace
} // namespace quillory::ui::zephyl
