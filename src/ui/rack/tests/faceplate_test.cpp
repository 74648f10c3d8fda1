// The rack faceplate and the module picker, drawn headless over a real rack
// with a recording host context: geometry, texts, the slot bar, the shell
// buttons, the picker and the resize grip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <imgui_internal.h>

#include "modules/rack-modulation/gestures.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/rack/rack_ui.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui {
namespace {

using Call = testing::RecordingContext::Call;
using Gesture = testing::RecordingContext::Gesture;

// A faceplate filling a window of the display's size, as the frame loop
// shows it, over the effect's rack (only ZEPHYL 1 on, chain order 0..4).
class Faceplate {
  public:
    explicit Faceplate(bool with_context = true, ImVec2 display = {1040, 718})
        : imgui(display), display_(display) {
        rack = rack::Rack::create(false);
        host = std::make_shared<testing::RecordingContext>(*rack);
        state.rack = rack;
        if (with_context) state.context = host;
        state.fonts = imgui.fonts();
        state.textures = &imgui.textures();
        for (std::size_t m = 0; m < 5; ++m) {
            state.panels[m] = make_placeholder_panel(panel_kind(m), module_title(m));
        }
        body = [this] { draw(); };
    }

    FaceplateInputs inputs() const {
        FaceplateInputs in;
        in.order = rack->order();
        const LoadedModules loaded = loaded_modules(*rack);
        float rack_height = kMinimumRackHeight;
        for (std::size_t m = 0; m < 5; ++m) {
            if (loaded[m]) rack_height = std::fmax(rack_height, fitted_panel_height(panel_kind(m)));
        }
        in.rack_height = rack_height;
        in.faceplate_middle = rack_height + kFaceplateTopBand;
        in.faceplate_height = std::ceil(in.faceplate_middle + kFaceplateBottomBand);
        in.texture = state.faceplate_texture;
        in.focus = state.focus;
        in.focused_module = in.order[state.focus];
        in.focused_on = loaded[in.focused_module];
        in.focused_fitted_height = fitted_panel_height(panel_kind(in.focused_module));
        return in;
    }

    void draw() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(display_);
        // Without a border, as the frame loop draws it: a border would clip
        // the window's last row and column of points.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("faceplate", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar(2);
        last_inputs = inputs();
        area = AreaRect{};
        faceplate_body(state, last_inputs, area);
        ImGui::End();
    }

    void click(ImVec2 at) { imgui.click(at, body); }
    void drag(ImVec2 from, ImVec2 to) { imgui.drag(from, to, 4, body); }

    testing::HeadlessImGui imgui;
    std::shared_ptr<rack::Rack> rack;
    std::shared_ptr<testing::RecordingContext> host;
    UiState state;
    AreaRect area;
    FaceplateInputs last_inputs;
    std::function<void()> body;

  private:
    ImVec2 display_;
};

// Faceplate points on a 1040-wide window (scale 1, no margin).
const ImVec2 kStrip[5] = {{329, 12}, {477, 12}, {625, 12}, {773, 12}, {921, 12}};
const ImVec2 kPresets{349, 26};
const ImVec2 kConnections{687, 26};
const ImVec2 kEarlier{469, 26};
const ImVec2 kLater{578, 26};
const ImVec2 kFit{779, 26};
const ImVec2 kWindow{839, 26};
const ImVec2 kRemove{911, 26};
// The arrows and the add-module box sit on the module area's middle; with
// a Ferrant module on the area runs from 33 to 702.67.
constexpr float kAreaMiddle = 33.0f + 669.6667f / 2.0f;
const ImVec2 kPrevious{15.5f, kAreaMiddle};
const ImVec2 kNext{1024.5f, kAreaMiddle};
const ImVec2 kAddModule{520, kAreaMiddle};

Gesture begin(std::string id) {
    return {Call::Begin, std::move(id), 0.0f};
}
Gesture set(std::string id, float v) {
    return {Call::Set, std::move(id), v};
}
Gesture end(std::string id) {
    return {Call::End, std::move(id), 0.0f};
}

float order_value(const rack::ChainOrder& order) {
    return static_cast<float>(rack::encode_chain_order(order)) / 119.0f;
}

TEST(ModuleNames, ShortNamesTitlesLabelsAndStatusLines) {
    const char* shorts[] = {"ZEPHYL 1", "ZEPHYL 2", "SARNET", "SELVANE", "CALDRIS"};
    const char* titles[] = {"Ferrant Zephyl 1", "Ferrant Zephyl 2", "Sarnet Zephyl", "Selvane",
                            "Caldris"};
    const char* families[] = {"Ferrant Zephyl", "Ferrant Zephyl", "Sarnet Zephyl", "Selvane",
                              "Caldris"};
    for (std::size_t m = 0; m < 5; ++m) {
        EXPECT_STREQ(module_short_name(m), shorts[m]);
        EXPECT_EQ(module_title(m), titles[m]);
        EXPECT_STREQ(module_long_name(m), families[m]);
    }
    EXPECT_STREQ(module_short_name(5), "");
    EXPECT_EQ(module_title(7), "");

    EXPECT_EQ(slot_label(0, 0, true), "1  ZEPHYL 1");
    EXPECT_EQ(slot_label(3, 4, true), "4  CALDRIS");
    EXPECT_EQ(slot_label(1, 1, false), "2  EMPTY");

    struct Case {
        std::size_t position, module;
        bool loaded;
        std::pair<std::size_t, std::size_t> routes;
        const char* text;
    };
    const Case cases[] = {
        {1, 2, true, {0, 0}, "2  Sarnet Zephyl   \u21AA \u2014"},
        {1, 2, true, {1, 2}, "2  Sarnet Zephyl   \u21AA1 \u21A92"},
        {0, 0, true, {3, 0}, "1  Ferrant Zephyl 1   \u21AA3 \u21A90"},
        {2, 3, false, {0, 0}, "3  Empty slot"},
        {4, 4, false, {5, 5}, "5  Empty slot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_line(c.position, c.module, c.loaded, c.routes), c.text);
    }
}

TEST(FaceplateArtwork, DecodesOnceIntoALinearTextureOfItsSize) {
    testing::FakeTextureStore store;
    const auto texture = load_faceplate_texture(&store);
    ASSERT_TRUE(texture.has_value());
    ASSERT_EQ(store.created.size(), 1u);
    EXPECT_EQ(store.created[0].id, *texture);
    EXPECT_EQ(store.created[0].width, 1040u);
    EXPECT_EQ(store.created[0].height, 900u);
    EXPECT_EQ(store.created[0].filter, framework::platform::TextureStore::Filter::LinearMipmapped);
    EXPECT_FALSE(load_faceplate_texture(nullptr).has_value());
    // A store that refuses the size leaves a null texture, not a retry.
    testing::FakeTextureStore small;
    small.set_max_size(512);
    const auto refused = load_faceplate_texture(&small);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, ImTextureID{});
}

TEST(FaceplateGeometry, AWideShortAreaIsHeightLimitedAndCentred) {
    // Twice the faceplate's width at its height: scale 1, 520 points free
    // on either side.
    Faceplate plate(true, {2080, 718});
    plate.state.faceplate_texture = load_faceplate_texture(&plate.imgui.textures());
    plate.imgui.frame(plate.body);
    EXPECT_FLOAT_EQ(plate.area.min.x, 520.0f + 28.0f);
    EXPECT_FLOAT_EQ(plate.area.max.x, 520.0f + 1012.0f);
    EXPECT_FLOAT_EQ(plate.area.min.y, 33.0f);
    EXPECT_NEAR(plate.area.max.y, 33.0f + 669.6667f, 1e-3);

    // The strips' centres: a click there focuses that position.
    for (std::size_t p : {4u, 1u, 3u, 0u, 2u}) {
        plate.click({520.0f + kStrip[p].x, kStrip[p].y});
        EXPECT_EQ(plate.state.focus, p);
    }
    // And their ends: 60 units either side of the centre still hit, 62 not.
    plate.click({520.0f + 625.0f + 60.0f, 12.0f});
    EXPECT_EQ(plate.state.focus, 2u);
    plate.click({520.0f + 329.0f - 62.0f, 12.0f});
    EXPECT_EQ(plate.state.focus, 2u);

    // A tall, narrow area is width-limited instead: scale 0.5 from the top.
    Faceplate narrow(true, {520, 1000});
    narrow.imgui.frame(narrow.body);
    EXPECT_FLOAT_EQ(narrow.area.min.x, 14.0f);
    EXPECT_FLOAT_EQ(narrow.area.max.x, 506.0f);
    EXPECT_FLOAT_EQ(narrow.area.min.y, 16.5f);
}

TEST(FocusArrows, StepTheFocusAndAreDisabledAtTheEnds) {
    struct Case {
        std::size_t focus;
        ImVec2 arrow;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, kPrevious, 0}, {0, kNext, 1}, {2, kPrevious, 1}, {4, kNext, 4}, {4, kPrevious, 3},
    };
    for (const Case& c : cases) {
        Faceplate plate;
        plate.state.focus = c.focus;
        plate.state.picker_open = true;
        plate.click(c.arrow);
        EXPECT_EQ(plate.state.focus, c.expected) << "from " << c.focus;
        // An enabled arrow closes the picker; a disabled one senses nothing.
        EXPECT_EQ(plate.state.picker_open, c.focus == c.expected) << "from " << c.focus;
        EXPECT_TRUE(plate.host->gestures.empty());
    }
}

TEST(SlotBar, DraggingAStripMovesItsModuleByOneGesture) {
    struct Case {
        const char* name;
        ImVec2 from, to;
        rack::ChainOrder order; // afterwards
        std::size_t focus;      // afterwards
        bool gesture;
    };
    const Case cases[] = {
        {"onto strip 2", kStrip[0], kStrip[2], {1, 2, 0, 3, 4}, 2, true},
        // Onto the grown edge of strip 4, above its top.
        {"onto strip 4's margin", kStrip[0], {921.0f, 3.0f}, {1, 2, 3, 4, 0}, 4, true},
        {"onto itself", {300, 12}, {360, 12}, {0, 1, 2, 3, 4}, 0, false},
        {"outside the bar", kStrip[0], {625, 300}, {0, 1, 2, 3, 4}, 3, false},
    };
    for (const Case& c : cases) {
        Faceplate plate;
        plate.state.focus = 3;
        plate.state.picker_open = true;
        plate.drag(c.from, c.to);
        EXPECT_FALSE(plate.state.dragged_slot.has_value()) << c.name;
        EXPECT_EQ(plate.rack->order(), c.order) << c.name;
        EXPECT_EQ(plate.state.focus, c.focus) << c.name;
        if (c.gesture) {
            const std::vector<Gesture> expected = {begin("module_order"),
                                                   set("module_order", order_value(c.order)),
                                                   end("module_order")};
            EXPECT_EQ(plate.host->gestures, expected) << c.name;
            EXPECT_FALSE(plate.state.picker_open) << c.name;
        } else {
            EXPECT_TRUE(plate.host->gestures.empty()) << c.name;
        }
    }

    // While the strip is held over another, that one is the drop target.
    Faceplate plate;
    plate.imgui.mouse_move(kStrip[0]);
    plate.imgui.frame(plate.body);
    plate.imgui.mouse_button(0, true);
    plate.imgui.frame(plate.body);
    plate.imgui.mouse_move(kStrip[1]);
    plate.imgui.frame(plate.body);
    EXPECT_EQ(plate.state.dragged_slot, std::optional<std::size_t>(0));
    plate.imgui.mouse_button(0, false);
    plate.imgui.frame(plate.body);
    EXPECT_FALSE(plate.state.dragged_slot.has_value());
    EXPECT_EQ(plate.rack->order(), (rack::ChainOrder{1, 0, 2, 3, 4}));

    // An empty slot's strip does not drag.
    Faceplate empty;
    empty.drag(kStrip[1], kStrip[3]);
    EXPECT_TRUE(empty.host->gestures.empty());
    EXPECT_EQ(empty.rack->order(), rack::kDefaultChainOrder);
}

TEST(SlotBar, TheHandOpensOverADraggableStripAndClosesWhileOneIsCarried) {
    using framework::platform::ExtraCursor;
    Faceplate plate;
    // The frame loop starts every frame from the standard pointer.
    auto frame = [&] {
        plate.state.cursor = ExtraCursor::Standard;
        plate.imgui.frame(plate.body);
        return plate.state.cursor;
    };
    plate.imgui.mouse_move(kStrip[0]);
    frame(); // ImGui finds the hovered window from the frame before
    EXPECT_EQ(frame(), ExtraCursor::Grab);
    plate.imgui.mouse_move(kStrip[1]); // an empty slot
    EXPECT_EQ(frame(), ExtraCursor::Standard);
    plate.imgui.mouse_move(kStrip[0]);
    frame();
    plate.imgui.mouse_button(0, true);
    frame();
    plate.imgui.mouse_move(kStrip[2]);
    EXPECT_EQ(frame(), ExtraCursor::Grabbing);
    plate.imgui.mouse_button(0, false);
    frame();
    // Dropped: the module now sits under the pointer, ready to be taken again.
    EXPECT_EQ(frame(), ExtraCursor::Grab);
    EXPECT_EQ(plate.rack->order(), (rack::ChainOrder{1, 2, 0, 3, 4}));
    plate.imgui.mouse_move(kStrip[4]);
    EXPECT_EQ(frame(), ExtraCursor::Standard);

    // Without a host context nothing can be dragged.
    Faceplate display_only(false);
    display_only.imgui.mouse_move(kStrip[0]);
    display_only.imgui.frame(display_only.body);
    display_only.state.cursor = ExtraCursor::Standard;
    display_only.imgui.frame(display_only.body);
    EXPECT_EQ(display_only.state.cursor, ExtraCursor::Standard);
}

TEST(ShellButtons, RemoveInvalidatesTheModuleThenSwitchesItOff) {
    // Module 2 (Sarnet) at position 2, with a live route from it to module 4.
    auto prepare = [](rack::Rack& rack, testing::RecordingContext& context) {
        rack.loads.set_plain_value(true);
        rack.loadcald.set_plain_value(true);
        rack::HostGestures gestures(context);
        ASSERT_TRUE(rack.connections->connect({2, 4, 1, 2, 0, 0}, gestures));
        context.gestures.clear();
    };
    Faceplate plate;
    prepare(*plate.rack, *plate.host);
    plate.state.focus = 2;

    // What the connections alone send for module 3, on a twin rack.
    auto twin = rack::Rack::create(false);
    testing::RecordingContext twin_host(*twin);
    prepare(*twin, twin_host);
    rack::HostGestures twin_gestures(twin_host);
    twin->connections->invalidate(2, twin_gestures);
    std::vector<Gesture> expected = twin_host.gestures;
    ASSERT_FALSE(expected.empty());
    expected.push_back(begin("loads"));
    expected.push_back(set("loads", 0.0f));
    expected.push_back(end("loads"));

    plate.click(kRemove);
    EXPECT_EQ(plate.host->gestures, expected);
    EXPECT_TRUE(plate.host->balanced());
    EXPECT_FALSE(plate.rack->loads.value());
    EXPECT_EQ(plate.rack->connections->connected(4), (std::pair<std::size_t, std::size_t>{0, 0}));
}

// Each control clicked with and without a host context: without one only
// navigation, "Fit" and "Window" react.
TEST(ShellButtons, WithoutAContextOnlyNavigationFitAndWindowReact) {
    ::quillory::testing::TemporaryHome home;
    struct Case {
        const char* name;
        std::function<void(Faceplate&)> setup;
        std::function<void(Faceplate&)> act;
        // Checks after the action; the flag tells whether a context exists.
        std::function<void(Faceplate&, bool)> check;
    };
    auto focus_loaded_sarnet = [](Faceplate& p) {
        p.rack->loads.set_plain_value(true);
        p.state.focus = 2;
    };
    const Case cases[] = {
        {"strip click", nullptr, [](Faceplate& p) { p.click(kStrip[3]); },
         [](Faceplate& p, bool) { EXPECT_EQ(p.state.focus, 3u); }},
        {"next arrow", nullptr, [](Faceplate& p) { p.click(kNext); },
         [](Faceplate& p, bool) { EXPECT_EQ(p.state.focus, 1u); }},
        {"Window", nullptr, [](Faceplate& p) { p.click(kWindow); },
         [](Faceplate& p, bool) { EXPECT_TRUE(p.state.overview_open); }},
        {"Fit", [](Faceplate& p) { p.state.overview_open = true; },
         [](Faceplate& p) { p.click(kFit); },
         [](Faceplate& p, bool) { EXPECT_FALSE(p.state.overview_open); }},
        {"Rack Presets", [](Faceplate& p) { p.state.picker_open = true; },
         [](Faceplate& p) { p.click(kPresets); },
         [](Faceplate& p, bool context) {
             EXPECT_EQ(p.state.rack_presets.is_open, context);
             EXPECT_EQ(p.state.picker_open, !context);
         }},
        {"Connections", nullptr, [](Faceplate& p) { p.click(kConnections); },
         [](Faceplate& p, bool context) { EXPECT_EQ(p.state.connections_open, context); }},
        {"Move earlier", focus_loaded_sarnet, [](Faceplate& p) { p.click(kEarlier); },
         [](Faceplate& p, bool context) {
             EXPECT_EQ(p.rack->order(),
                       (context ? rack::ChainOrder{0, 2, 1, 3, 4} : rack::kDefaultChainOrder));
             EXPECT_EQ(p.state.focus, context ? 1u : 2u);
         }},
        {"Move later", focus_loaded_sarnet, [](Faceplate& p) { p.click(kLater); },
         [](Faceplate& p, bool context) {
             EXPECT_EQ(p.rack->order(),
                       (context ? rack::ChainOrder{0, 1, 3, 2, 4} : rack::kDefaultChainOrder));
             EXPECT_EQ(p.state.focus, context ? 3u : 2u);
         }},
        {"Remove", nullptr, [](Faceplate& p) { p.click(kRemove); },
         [](Faceplate& p, bool context) { EXPECT_EQ(p.rack->load1.value(), !context); }},
        {"add module", [](Faceplate& p) { p.state.focus = 1; },
         [](Faceplate& p) { p.click(kAddModule); },
         [](Faceplate& p, bool context) { EXPECT_EQ(p.state.picker_open, context); }},
        {"strip drag", nullptr, [](Faceplate& p) { p.drag(kStrip[0], kStrip[2]); },
         [](Faceplate& p, bool context) {
             EXPECT_EQ(p.rack->order(),
                       (context ? rack::ChainOrder{1, 2, 0, 3, 4} : rack::kDefaultChainOrder));
         }},
    };
    for (const Case& c : cases) {
        for (const bool context : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (context ? " with a context" : " without"));
            Faceplate plate(context);
            if (c.setup) c.setup(plate);
            c.act(plate);
            c.check(plate, context);
            if (!context) {
                EXPECT_TRUE(plate.host->gestures.empty());
            }
            EXPECT_TRUE(plate.host->balanced());
        }
    }
}

// Counts the draws of a module's panel.
class CountingPanel final : public ModulePanel {
  public:
    explicit CountingPanel(int& draws) : draws_(draws) {}
    PanelKind kind() const noexcept override { return PanelKind::FerrantZephyl; }
    void draw(Scene&, const std::shared_ptr<framework::GuiContext>&) override { ++draws_; }

  private:
    int& draws_;
};

TEST(ModuleView, TheFocusedModuleIsFittedOnlyOutsideTheOverviewAndAfterAFocusChange) {
    Faceplate plate;
    int draws = 0;
    plate.state.panels[0] = std::make_unique<CountingPanel>(draws);
    plate.imgui.frame(plate.body);
    EXPECT_EQ(draws, 1);

    // With the overview open the module area shows only the artwork; "Fit"
    // brings the module back.
    plate.state.overview_open = true;
    plate.imgui.frame(plate.body);
    plate.imgui.frame(plate.body);
    EXPECT_EQ(draws, 1);
    plate.click(kFit);
    EXPECT_FALSE(plate.state.overview_open);
    EXPECT_GE(draws, 2);

    // A click that moves the focus away skips the module view in its frame:
    // the pointer's move and press frames draw, the release frame does not.
    const int before = draws;
    plate.click(kStrip[3]);
    EXPECT_EQ(plate.state.focus, 3u);
    EXPECT_EQ(draws, before + 2);
}

TEST(ShellButtons, MovesAtTheChainsEndsAreDisabled) {
    struct Case {
        std::size_t focus;
        ImVec2 button;
    };
    for (const Case& c : {Case{0, kEarlier}, Case{4, kLater}}) {
        Faceplate plate;
        plate.rack->loadcald.set_plain_value(true);
        plate.state.focus = c.focus;
        plate.click(c.button);
        EXPECT_TRUE(plate.host->gestures.empty()) << c.focus;
        EXPECT_EQ(plate.state.focus, c.focus);
    }
}

// The picker in its own window at the top left; its group buttons are
// 35 points tall, one below the other.
class Picker : public Faceplate {
  public:
    explicit Picker(bool with_context = true) : Faceplate(with_context) {
        body = [this] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({272, 200});
            ImGui::Begin("Add to slot", nullptr, ImGuiWindowFlags_NoTitleBar);
            if (probe_label != nullptr) probe_id = ImGui::GetID(probe_label);
            picker_body(state);
            ImGui::End();
        };
    }
    static ImVec2 position(int i) {
        const ImGuiStyle& style = ImGui::GetStyle();
        return {130.0f, style.WindowPadding.y + 17.5f +
                            static_cast<float>(i) * (35.0f + style.ItemSpacing.y)};
    }
    // The centre of group button i, checked to be that button.
    ImVec2 button(int i, const char* label) {
        probe_label = label;
        imgui.mouse_move(position(i));
        imgui.frame(body);
        imgui.frame(body);
        EXPECT_EQ(ImGui::GetCurrentContext()->HoveredId, probe_id) << label;
        probe_label = nullptr;
        return position(i);
    }

    const char* probe_label = nullptr;
    ImGuiID probe_id = 0;
};

TEST(ModulePicker, AddsTheGroupsFirstFreeModuleIntoTheFocusedPosition) {
    // ZEPHYL 1 is on; position 2 (Sarnet, off) is focused. The free Ferrant
    // slot, module 1, takes position 2: the order first, then its switch.
    Picker picker;
    picker.state.focus = 2;
    picker.state.picker_open = true;
    picker.click(picker.button(0, "Ferrant Zephyl"));
    const rack::ChainOrder order{0, 2, 1, 3, 4};
    const std::vector<Gesture> expected = {
        begin("module_order"), set("module_order", order_value(order)),
        end("module_order"),   begin("load2"),
        set("load2", 1.0f),    end("load2")};
    EXPECT_EQ(picker.host->gestures, expected);
    EXPECT_EQ(picker.rack->order(), order);
    EXPECT_TRUE(picker.rack->load2.value());
    EXPECT_FALSE(picker.state.picker_open);

    // With both Ferrant slots on the group's button is disabled.
    picker.host->gestures.clear();
    picker.state.picker_open = true;
    picker.click(Picker::position(0));
    EXPECT_TRUE(picker.host->gestures.empty());
    EXPECT_TRUE(picker.state.picker_open);

    // A module already in the focused position only needs its switch.
    Picker caldris;
    caldris.state.focus = 4;
    caldris.click(caldris.button(3, "Caldris"));
    const std::vector<Gesture> only_load = {begin("loadcald"), set("loadcald", 1.0f),
                                            end("loadcald")};
    EXPECT_EQ(caldris.host->gestures, only_load);

    // Without a host context nothing can be picked.
    Picker display_only(false);
    display_only.state.focus = 2;
    display_only.state.picker_open = true;
    display_only.click(Picker::position(0));
    EXPECT_FALSE(display_only.rack->load2.value());
    EXPECT_TRUE(display_only.state.picker_open);
}

TEST(ResizeGrip, RequestsRoundedSizesWithinTheLimitsOnce) {
    struct Case {
        const char* name;
        std::vector<ImVec2> moves; // pointer offsets from the press
        std::vector<fw::LogicalSize> requests;
    };
    const Case cases[] = {
        {"far beyond the largest size",
         {{400, 300}, {4000, 4000}, {9000, 9000}},
         {{1440, 1018}, {2100, 1800}}},
        {"far beyond the smallest size", {{-100, -100}, {-4000, -4000}}, {{940, 618}, {720, 340}}},
        // ImGui holds the pointer in whole points: frames with the pointer
        // still give the same size again.
        {"the same size in several frames",
         {{10, 0}, {10, 0}, {10, 0}, {11, 0}, {11, 0}},
         {{1050, 718}, {1051, 718}}},
    };
    for (const Case& c : cases) {
        Faceplate plate;
        auto size = std::make_shared<EditorSize>(fw::LogicalSize{1040, 718});
        plate.state.resize = std::make_unique<ResizeUi>(size, plate.host);
        // The host refuses, so the editor size stays and no wish is kept:
        // only the grip's own memory keeps it from asking twice.
        std::vector<fw::LogicalSize> asked;
        plate.host->on_request_resize = [&] {
            asked.push_back(size->requested_size());
            return false;
        };
        const ImVec2 press{1040 - 12, 718 - 12};
        plate.imgui.mouse_move(press);
        plate.imgui.frame(plate.body);
        plate.imgui.mouse_button(0, true);
        plate.imgui.frame(plate.body);
        for (const ImVec2 move : c.moves) {
            plate.imgui.mouse_move({press.x + move.x, press.y + move.y});
            plate.imgui.frame(plate.body);
        }
        plate.imgui.mouse_button(0, false);
        plate.imgui.frame(plate.body);
        // After the release the pointer moves on without resizing.
        plate.imgui.mouse_move({press.x - 300, press.y - 200});
        plate.imgui.frame(plate.body);
        EXPECT_EQ(asked, c.requests) << c.name;
        EXPECT_TRUE(plate.host->gestures.empty());
    }
}

// On a narrow window the fitted module's view reaches into the corner; a
// press anywhere in the grip's square still starts a resize.
TEST(ResizeGrip, APressAnywhereInItsSquareResizesAtEveryWidth) {
    for (const float width : {720.0f, 800.0f, 900.0f}) {
        // The window at the faceplate's own proportions for that width.
        const ImVec2 window{width, std::round(718.0f * width / 1040.0f)};
        // The square's corners, its middle and the column and row next to
        // the module's view.
        const ImVec2 corners[] = {{window.x - 24, window.y - 24}, {window.x - 12, window.y - 12},
                                  {window.x - 1, window.y - 1},   {window.x - 24, window.y - 1},
                                  {window.x - 1, window.y - 24},  {window.x - 23, window.y - 12},
                                  {window.x - 24, window.y - 18}};
        for (const ImVec2 press : corners) {
            Faceplate plate(true, window);
            const fw::LogicalSize start{static_cast<std::uint32_t>(window.x),
                                        static_cast<std::uint32_t>(window.y)};
            auto size = std::make_shared<EditorSize>(start);
            plate.state.resize = std::make_unique<ResizeUi>(size, plate.host);
            std::vector<fw::LogicalSize> asked;
            plate.host->on_request_resize = [&] {
                asked.push_back(size->requested_size());
                return false;
            };
            plate.imgui.frame(plate.body); // the module's view is fitted
            plate.imgui.mouse_move(press);
            plate.imgui.frame(plate.body);
            plate.imgui.mouse_button(0, true);
            plate.imgui.frame(plate.body);
            plate.imgui.mouse_move({press.x + 40, press.y + 30});
            plate.imgui.frame(plate.body);
            plate.imgui.mouse_button(0, false);
            plate.imgui.frame(plate.body);
            const fw::LogicalSize expected{start.width + 40, start.height + 30};
            EXPECT_EQ(asked, std::vector<fw::LogicalSize>{expected})
                << width << " wide, press at " << press.x << "," << press.y;
            EXPECT_TRUE(plate.host->gestures.empty());
        }
    }
}

} // namespace
} // namespace quillory::ui

namespace quillory::ui::testing {
void PrintTo(const RecordingContext::Gesture& g, std::ostream* out) {
    const char* calls[] = {"begin", "set", "end"};
    *out << calls[static_cast<int>(g.call)] << " " << g.id;
    if (g.call == RecordingContext::Call::Set) *out << " " << g.value;
}
} // namespace quillory::ui::testing

namespace quillory::framework {
void PrintTo(const LogicalSize& s, std::ostream* out) {
    *out << s.width << " x " << s.height;
}
} // namespace quillory::framework
