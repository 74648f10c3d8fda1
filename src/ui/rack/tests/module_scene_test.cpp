// The module scene: fitting a panel into its area, keeping it in place from
// frame to frame, handing it a module context and the drag protocol's
// current module, and the default dark style.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <imgui_internal.h>

#include "modules/rack-modulation/drag.hpp"
#include "modules/rack-modulation/drag_imgui.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/rack/rack_ui.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui {
namespace {

// What a panel saw in its last draw.
struct Seen {
    int draws = 0;
    int quiets = 0;
    int shows_before_draw = 0;
    SceneTransform transform;
    std::optional<std::size_t> current_module;
    std::shared_ptr<framework::GuiContext> context;
    ImVec4 text_colour;
    float window_rounding = -1.0f;
};

// A panel of a given kind with one control at (100, 100)-(300, 200): a
// modulation source, a rack target or a plain button that scrolls its
// window when it can.
class ProbePanel final : public ModulePanel {
  public:
    enum class Control { Plain, Source, Target };
    ProbePanel(PanelKind kind, Seen& seen, Control control = Control::Plain)
        : kind_(kind), seen_(seen), control_(control) {}
    PanelKind kind() const noexcept override { return kind_; }
    void show() override { shown_ = true; }
    void quiet() override { ++seen_.quiets; }
    void draw(Scene& scene, const std::shared_ptr<framework::GuiContext>& context) override {
        ++seen_.draws;
        if (shown_) ++seen_.shows_before_draw;
        shown_ = false;
        seen_.transform = scene.transform();
        seen_.current_module = scene.drag()->read(
            [](const rack_modulation::DragRecords& r) { return r.current_module; });
        seen_.context = context;
        seen_.text_colour = ImGui::GetStyle().Colors[ImGuiCol_Text];
        seen_.window_rounding = ImGui::GetStyle().WindowRounding;

        scene.button_area("control", control_rect());
        rack_modulation::imgui::Area area(*scene.drag());
        if (control_ == Control::Source) {
            rack_modulation::source(area, rack_modulation::imgui::last_item(), 7, "Probe");
        } else if (control_ == Control::Target) {
            rack_modulation::destination(area, rack_modulation::imgui::last_item(), 42);
        }
        // Content far beyond the panel, so the window could scroll.
        ImGui::SetCursorScreenPos(scene.screen({0, scene.native_size().y * 3.0f}));
        ImGui::Dummy({10, 10});
    }
    static PanelRect control_rect() { return {{100, 100}, {300, 200}}; }

  private:
    PanelKind kind_;
    Seen& seen_;
    Control control_;
    bool shown_ = false;
};

class SceneFixture {
  public:
    SceneFixture() : imgui({1200, 800}) {
        rack = rack::Rack::create(false);
        host = std::make_shared<testing::RecordingContext>(*rack);
        state.rack = rack;
        state.context = host;
        state.fonts = imgui.fonts();
        state.textures = &imgui.textures();
    }
    // A frame's body: one window at (0, 0) of the display's size, inside
    // drawing in it.
    static std::function<void()> in_window(std::function<void()> inside) {
        return [inside = std::move(inside)] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1200, 800});
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            inside();
            ImGui::End();
        };
    }
    void frame(std::function<void()> inside) { imgui.frame(in_window(std::move(inside))); }

    testing::HeadlessImGui imgui;
    std::shared_ptr<rack::Rack> rack;
    std::shared_ptr<testing::RecordingContext> host;
    UiState state;
};

TEST(ModuleScene, FitsThePanelIntoItsAreaKeepingItsAspect) {
    struct Case {
        const char* name;
        PanelKind kind;
        ImVec2 area;
        float scale;
        double x, y; // the panel's top-left corner, from the area's
    };
    const Case cases[] = {
        {"empty area", PanelKind::FerrantZephyl, {0, 0}, 0.01f, -7.2, -4.9},
        // Twice as wide as tall: height-limited, centred horizontally.
        {"wide area", PanelKind::FerrantZephyl, {980, 490}, 0.5f, (980 - 720) / 2.0, 0},
        {"tall area", PanelKind::Caldris, {520, 700}, 0.5f, 0, (700 - 330) / 2.0},
        {"native size", PanelKind::Selvane, {1200, 900}, 1.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SceneFixture f;
        Seen seen;
        f.state.panels[3] = std::make_unique<ProbePanel>(c.kind, seen);
        ImVec2 origin;
        ImVec2 after;
        f.frame([&] {
            ImGui::SetCursorScreenPos({50, 60});
            origin = ImGui::GetCursorScreenPos();
            module_panel(f.state, 3, c.area);
            after = ImGui::GetCursorScreenPos();
        });
        ASSERT_EQ(seen.draws, 1) << c.name;
        EXPECT_FLOAT_EQ(seen.transform.scale, c.scale) << c.name;
        EXPECT_NEAR(seen.transform.offset.x - origin.x, c.x, 1e-3) << c.name;
        EXPECT_NEAR(seen.transform.offset.y - origin.y, c.y, 1e-3) << c.name;
        // The layout goes on below the area.
        if (c.area.y > 0) {
            EXPECT_GE(after.y, origin.y + c.area.y - 1.0f) << c.name;
        }
    }
}

TEST(ModuleScene, APanelScrolledWhollyOutOfViewIsQuietedNotDrawn) {
    SceneFixture f;
    Seen seen;
    f.state.panels[4] = std::make_unique<ProbePanel>(PanelKind::Caldris, seen);
    // A card far below the window's visible part, as in a scrolled overview.
    f.frame([&] {
        ImGui::SetCursorScreenPos({50, 5000});
        module_panel(f.state, 4, ImVec2{520, 330});
    });
    EXPECT_EQ(seen.draws, 0);
    EXPECT_EQ(seen.quiets, 1);
    // Back in view it draws again.
    f.frame([&] {
        ImGui::SetCursorScreenPos({50, 60});
        module_panel(f.state, 4, ImVec2{520, 330});
    });
    EXPECT_EQ(seen.draws, 1);
    EXPECT_EQ(seen.quiets, 1);
}

TEST(ModuleScene, StaysInPlaceWhateverHappensInsideIt) {
    SceneFixture f;
    Seen seen;
    f.state.panels[2] = std::make_unique<ProbePanel>(PanelKind::SarnetZephyl, seen);
    auto body = [&] {
        ImGui::SetCursorScreenPos({20, 30});
        module_panel(f.state, 2, ImVec2{720, 490});
    };
    f.frame(body);
    const SceneTransform first = seen.transform;
    // A wheel over it, a drag across it, another wheel: the scene keeps its
    // place and scale.
    f.imgui.mouse_move({300, 200});
    f.imgui.wheel(-5.0f);
    f.frame(body);
    f.imgui.drag({300, 200}, {100, 50}, 3, SceneFixture::in_window(body));
    f.imgui.wheel(-5.0f, 3.0f);
    f.frame(body);
    f.frame(body);
    EXPECT_FLOAT_EQ(seen.transform.scale, first.scale);
    EXPECT_DOUBLE_EQ(seen.transform.offset.x, first.offset.x);
    EXPECT_DOUBLE_EQ(seen.transform.offset.y, first.offset.y);
    EXPECT_FLOAT_EQ(first.scale, 0.5f);
}

TEST(ModuleScene, DrawsThroughAModuleContextWithTheModuleCurrentAndTheDefaultStyle) {
    SceneFixture f;
    Seen seen;
    f.state.panels[4] = std::make_unique<ProbePanel>(PanelKind::Caldris, seen);
    // The editor's own style is not the panel's.
    ImGui::SetCurrentContext(f.imgui.context());
    ImGui::GetStyle().Colors[ImGuiCol_Text] = {1, 0, 0, 1};
    ImGui::GetStyle().WindowRounding = 0.0f;
    f.frame([&] { module_panel(f.state, 4, ImVec2{520, 330}); });
    ASSERT_EQ(seen.draws, 1);
    EXPECT_EQ(seen.shows_before_draw, 1);
    EXPECT_EQ(seen.current_module, std::optional<std::size_t>(4));
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    EXPECT_EQ(seen.text_colour.x, dark.Colors[ImGuiCol_Text].x);
    EXPECT_EQ(seen.text_colour.y, dark.Colors[ImGuiCol_Text].y);
    EXPECT_EQ(seen.window_rounding, dark.WindowRounding);
    // After the scene the editor's style and no current module are back.
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].y, 0.0f);
    EXPECT_EQ(ImGui::GetStyle().WindowRounding, 0.0f);
    EXPECT_FALSE(f.state.drag.read([](const auto& r) { return r.current_module; }).has_value());

    // The panel's context is module 4's, and passes gestures to the host.
    auto* module_context = dynamic_cast<rack::ModuleContext*>(seen.context.get());
    ASSERT_NE(module_context, nullptr);
    EXPECT_EQ(module_context->module(), 4u);
    rack::HostGestures gestures(*seen.context);
    rack_modulation::set(gestures, f.rack->loadcald, true);
    EXPECT_EQ(f.host->gestures.size(), 3u);

    // Without a host context the panel gets none.
    f.state.context = nullptr;
    f.frame([&] { module_panel(f.state, 4, ImVec2{520, 330}); });
    EXPECT_EQ(seen.draws, 2);
    EXPECT_EQ(seen.context, nullptr);
}

TEST(ModuleScene, ADragBetweenTwoScenesCarriesBothModules) {
    SceneFixture f;
    Seen source_seen;
    Seen target_seen;
    f.state.panels[2] = std::make_unique<ProbePanel>(PanelKind::SarnetZephyl, source_seen,
                                                     ProbePanel::Control::Source);
    f.state.panels[4] =
        std::make_unique<ProbePanel>(PanelKind::Caldris, target_seen, ProbePanel::Control::Target);
    rack_modulation::set_generations(f.state.drag, {0, 0, 5, 0, 9});
    std::vector<rack_modulation::ConnectionRequest> requests;
    const auto body = SceneFixture::in_window([&] {
        ImGui::SetCursorScreenPos({0, 0});
        module_panel(f.state, 2, ImVec2{576, 392}); // scale 0.4
        ImGui::SetCursorScreenPos({600, 0});
        module_panel(f.state, 4, ImVec2{520, 330}); // scale 0.5
        rack_modulation::imgui::Area area(f.state.drag);
        for (const auto& r : rack_modulation::finish_frame(area)) requests.push_back(r);
    });
    f.imgui.frame(body);
    Scene source(source_seen.transform, {1440, 980}, nullptr, nullptr, nullptr);
    Scene target(target_seen.transform, {1040, 660}, nullptr, nullptr, nullptr);
    f.imgui.drag(source.screen(ProbePanel::control_rect().centre()),
                 target.screen(ProbePanel::control_rect().centre()), 4, body);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source_module, 2u);
    EXPECT_EQ(requests[0].target_module, 4u);
    EXPECT_EQ(requests[0].source, 7u);
    EXPECT_EQ(requests[0].target, 42u);
    EXPECT_EQ(requests[0].source_generation, 5u);
    EXPECT_EQ(requests[0].target_generation, 9u);
}

TEST(PlaceholderPanel, KeepsItsKindAndDrawsAtAnyScale) {
    SceneFixture f;
    f.state.panels[0] = make_placeholder_panel(PanelKind::FerrantZephyl, "Ferrant Zephyl 1");
    EXPECT_EQ(f.state.panels[0]->kind(), PanelKind::FerrantZephyl);
    for (const ImVec2 area : {ImVec2{984, 670}, ImVec2{0, 0}, ImVec2{200, 100}}) {
        f.frame([&] { module_panel(f.state, 0, area); });
        const ImDrawData* data = f.imgui.draw_data();
        ASSERT_NE(data, nullptr);
        EXPECT_GT(data->TotalVtxCount, 0);
    }
}

} // namespace
} // namespace quillory::ui
