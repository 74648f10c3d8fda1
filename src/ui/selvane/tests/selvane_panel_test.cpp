// The Selvane panel driven headlessly over a rack, with a recording host
// context: path buttons, switches, knob gestures, linked trims, the stepped
// knobs, value entry, hover texts and the faceplate texture's life.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>

#include "modules/rack-modulation/drag.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/selvane/selvane_panel.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;
using Gesture = RecordingContext::Gesture;

// The panel at scale 1 in a window that fills a 1200 × 900 display, so
// panel points are screen points.
struct Bench {
    testing::HeadlessImGui imgui{{1200, 900}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(false);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    std::unique_ptr<SelvanePanel> panel =
        std::make_unique<SelvanePanel>(rack->selvane, rack->selvane_meters);
    rack_modulation::DragMemory drag;
    bool connected = true;
    bool shown = true;
    // The scene's texture store: the harness's own unless a check gives one
    // that outlives the ImGui context.
    framework::platform::TextureStore* store = nullptr;
    // A host context in place of the recording one.
    std::shared_ptr<framework::GuiContext> host_override;

    selvane::SelvaneControls& controls() { return *rack->selvane; }
    selvane::SelvaneMeters& meters() { return *rack->selvane_meters; }

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 900});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar();
        if (shown) {
            Scene scene(SceneTransform{}, {1200, 900}, ImGui::GetWindowDrawList(), nullptr,
                        store != nullptr ? store : &imgui.textures(), &drag);
            rack_modulation::set_module(drag, 3);
            panel->show();
            std::shared_ptr<framework::GuiContext> context;
            if (connected) context = host_override ? host_override : host;
            panel->draw(scene, context);
            rack_modulation::set_module(drag, std::nullopt);
        } else {
            panel->quiet();
        }
        ImGui::End();
    }
    std::function<void()> frame_body() {
        return [this] { body(); };
    }
    void frame() { imgui.frame(frame_body()); }
    // A frame half a second on, so the next press is no double click.
    void pause() { imgui.frame(frame_body(), 0.5f); }
    void click(ImVec2 at) {
        pause();
        imgui.click(at, frame_body());
    }
    void drag_by(ImVec2 from, ImVec2 by, int steps = 4) {
        pause();
        imgui.drag(from, {from.x + by.x, from.y + by.y}, steps, frame_body());
    }
    void double_click(ImVec2 at) {
        pause();
        imgui.mouse_move(at);
        frame();
        for (int i = 0; i < 2; ++i) {
            imgui.mouse_button(0, true);
            frame();
            imgui.mouse_button(0, false);
            frame();
        }
    }
    void press_keys(std::initializer_list<ImGuiKey> keys) {
        for (ImGuiKey k : keys) imgui.key(k, true);
        frame();
        for (ImGuiKey k : keys) imgui.key(k, false);
        frame();
    }
    float value(const char* id) const { return host->param(id)->unmodulated_normalized_value(); }
    float plain(const char* id) const { return host->param(id)->unmodulated_plain_value(); }
    void set(const char* id, float normalized) {
        host->param(id)->set_normalized_value(normalized);
    }
    std::vector<std::string> ids(Call call) const {
        std::vector<std::string> out;
        for (const Gesture& g : host->gestures) {
            if (g.call == call) out.push_back(g.id);
        }
        return out;
    }
};

const ImVec2 kTape{485, 404}, kTransformer{600, 404}, kClean{715, 404};
const ImVec2 kLimiter{600, 157}, kLink{464, 705}, kBypass{1066, 705};
const ImVec2 kInputTrim{172.5f, 564.1f}, kOutputTrim{1027.5f, 564.1f};
const ImVec2 kDrive{343.5f, 564.1f}, kMix{856.5f, 564.1f}, kColour{685.5f, 564.1f};
const ImVec2 kSpeed{298.8f, 688.5f}, kFormulation{634, 688.5f};
const ImVec2 kMixEntry{856.5f, 643};

TEST(SelvanePanelPaths, ButtonsSetThePathOnceAndTheLitButtonDoesNothing) {
    Bench b;
    b.click(kTransformer);
    EXPECT_EQ(b.host->gestures, (std::vector<Gesture>{{Call::Begin, "sv_mode", 0.0f},
                                                      {Call::Set, "sv_mode", 0.5f},
                                                      {Call::End, "sv_mode", 0.0f}}));
    b.host->gestures.clear();
    b.click(kTransformer);
    EXPECT_TRUE(b.host->gestures.empty());
    b.click(kClean);
    b.click(kTape);
    EXPECT_EQ(b.ids(Call::Set), (std::vector<std::string>{"sv_mode", "sv_mode"}));
    EXPECT_EQ(b.controls().mode.inner().index(), 0);
    EXPECT_TRUE(b.host->balanced());
}

TEST(SelvanePanelPaths, WithoutTheTapeModelTapeExplainsItselfAndIgnoresClicks) {
    Bench b;
    b.meters().set_tape_available(false);
    b.set("sv_mode", 1.0f); // Clean
    b.imgui.mouse_move(kTape);
    b.frame();
    b.frame();
    EXPECT_EQ(b.panel->hover_text(), "Tape supports sample rates from 32 to 192 kHz");
    b.click(kTape);
    EXPECT_TRUE(b.host->gestures.empty());
    // The tape rule's controls are display-only (the formulation knob).
    b.drag_by(kFormulation, {100, 0});
    EXPECT_TRUE(b.host->gestures.empty());
}

TEST(SelvanePanelPaths, DriveAndColourFollowThePathAndCleanLocksTheCharacterKnobs) {
    Bench b;
    struct Case {
        float mode;
        ImVec2 knob;
        const char* expected; // nullptr: display-only
    };
    const Case cases[] = {{0.0f, kDrive, "sv_drive"},  {0.5f, kDrive, "sv_xdrive"},
                          {0.0f, kColour, "sv_color"}, {0.5f, kColour, "sv_xtone"},
                          {1.0f, kDrive, nullptr},     {1.0f, kMix, nullptr},
                          {0.5f, kMix, "sv_mix"}};
    for (const Case& c : cases) {
        b.host->gestures.clear();
        b.set("sv_mode", c.mode);
        b.drag_by(c.knob, {-10, 0});
        if (c.expected == nullptr) {
            EXPECT_TRUE(b.host->gestures.empty()) << c.mode;
        } else {
            EXPECT_EQ(b.ids(Call::Begin), std::vector<std::string>{c.expected}) << c.mode;
            EXPECT_TRUE(b.host->balanced());
        }
    }
}

TEST(SelvanePanelSwitches, TogglesFlipTheirParameterAndLimiterGatesItsKnobs) {
    Bench b;
    // Ceiling is display-only while the limiter is off.
    b.drag_by({551, 227}, {0, -20});
    EXPECT_TRUE(b.host->gestures.empty());
    b.click(kLimiter);
    EXPECT_TRUE(b.controls().limit.value());
    b.drag_by({551, 227}, {0, -20});
    EXPECT_EQ(b.ids(Call::Begin), (std::vector<std::string>{"sv_limit", "sv_ceil"}));
    b.click(kLimiter);
    EXPECT_FALSE(b.controls().limit.value());
    EXPECT_TRUE(b.host->balanced());

    // Display-only, a click changes nothing.
    b.connected = false;
    b.host->gestures.clear();
    b.click(kBypass);
    EXPECT_TRUE(b.host->gestures.empty());
    EXPECT_FALSE(b.controls().bypass.value());
}

// Whether the last frame painted a lamp core (in the lamp colour) at a
// switch's lamp position.
bool lamp_lit(const testing::HeadlessImGui& imgui, ImVec2 control) {
    const ImVec2 lamp{control.x - 35.0f, control.y - 1.8f};
    const ImDrawData* data = imgui.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            const float dx = v.pos.x - lamp.x, dy = v.pos.y - lamp.y;
            if (v.col == IM_COL32(255, 68, 44, 255) && dx * dx + dy * dy < 25.0f) return true;
        }
    }
    return false;
}

TEST(SelvanePanelSwitches, DisplayOnlySwitchesStayDarkWhileThePathStillShows) {
    Bench b; // Auto Gain is on, the path is Tape
    const ImVec2 auto_gain{155, 705};
    b.frame();
    EXPECT_TRUE(lamp_lit(b.imgui, auto_gain));
    EXPECT_TRUE(lamp_lit(b.imgui, kTape));
    EXPECT_FALSE(lamp_lit(b.imgui, kClean));
    b.connected = false;
    b.frame();
    EXPECT_FALSE(lamp_lit(b.imgui, auto_gain));
    EXPECT_TRUE(lamp_lit(b.imgui, kTape));
    // Without the tape model no path button is lit while Tape is chosen.
    b.meters().set_tape_available(false);
    b.frame();
    for (const ImVec2& button : {kTape, kTransformer, kClean}) {
        EXPECT_FALSE(lamp_lit(b.imgui, button));
    }
}

TEST(SelvanePanelKnobs, DragSpansShiftAndDiagonals) {
    struct Case {
        ImVec2 by;
        bool shift;
        float expected; // from the middle of the range
    };
    const Case cases[] = {{{120, 0}, false, 1.0f},
                          {{120, 0}, true, 0.5f + 120.0f / 1800.0f},
                          {{30, -30}, false, 0.5f + 60.0f / 240.0f},
                          {{30, 30}, false, 0.5f}};
    for (const Case& c : cases) {
        Bench b;
        b.set("sv_mix", 0.5f);
        b.imgui.modifiers(c.shift, false, false);
        b.drag_by(kMix, c.by);
        EXPECT_NEAR(b.value("sv_mix"), c.expected, 1e-5f) << c.by.x << "," << c.by.y;
        // One gesture: begin, a set per moved frame, end.
        EXPECT_EQ(b.ids(Call::Begin), std::vector<std::string>{"sv_mix"});
        EXPECT_EQ(b.ids(Call::End), std::vector<std::string>{"sv_mix"});
        EXPECT_EQ(b.ids(Call::Set).size(), 4u);
    }
}

TEST(SelvanePanelKnobs, DoubleClickSendsTheDefaultAsOneGesture) {
    Bench b;
    b.set("sv_mix", 0.2f);
    b.double_click(kMix);
    EXPECT_EQ(b.host->gestures, (std::vector<Gesture>{{Call::Begin, "sv_mix", 0.0f},
                                                      {Call::Set, "sv_mix", 1.0f},
                                                      {Call::End, "sv_mix", 0.0f}}));
}

TEST(SelvanePanelKnobs, ArrowKeysStepAndOppositeKeysCancel) {
    Bench b;
    b.set("sv_mix", 0.5f);
    b.click(kMix); // focus
    ASSERT_TRUE(b.host->gestures.empty());
    b.press_keys({ImGuiKey_UpArrow, ImGuiKey_DownArrow});
    EXPECT_TRUE(b.host->gestures.empty());
    b.press_keys({ImGuiKey_UpArrow});
    EXPECT_EQ(b.ids(Call::Set).size(), 1u);
    EXPECT_GT(b.value("sv_mix"), 0.5f);
    b.host->gestures.clear();
    b.press_keys({ImGuiKey_LeftArrow});
    EXPECT_EQ(b.ids(Call::Set).size(), 1u);
    EXPECT_NEAR(b.value("sv_mix"), 0.5f, 1e-5f);
    EXPECT_TRUE(b.host->balanced());
}

TEST(SelvanePanelKnobs, ADragCutOffByHidingOrDroppingThePanelEndsItsGesture) {
    for (const bool drop : {false, true}) {
        Bench b;
        b.imgui.mouse_move(kMix);
        b.frame();
        b.imgui.mouse_button(0, true);
        b.frame();
        b.imgui.mouse_move({kMix.x + 20, kMix.y});
        b.frame();
        ASSERT_TRUE(b.panel->gesture_open());
        ASSERT_TRUE(b.host->open_gestures());
        if (drop) {
            b.panel.reset();
        } else {
            b.shown = false;
            b.frame();
            EXPECT_FALSE(b.panel->gesture_open());
            // Back on screen with the button still held: no second end.
            b.shown = true;
            b.frame();
            b.imgui.mouse_button(0, false);
            b.frame();
        }
        EXPECT_TRUE(b.host->balanced()) << "dropped " << drop;
        EXPECT_EQ(b.ids(Call::End), std::vector<std::string>{"sv_mix"});
    }
}

TEST(SelvanePanelKnobs, APathChangeMidDragEndsTheDriveGesture) {
    Bench b;
    b.imgui.mouse_move(kDrive);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_move({kDrive.x + 20, kDrive.y});
    b.frame();
    b.set("sv_mode", 0.5f); // automation switches to Transformer
    b.imgui.mouse_move({kDrive.x + 30, kDrive.y});
    b.frame();
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_TRUE(b.host->balanced());
    EXPECT_FALSE(b.host->open_gestures());
}

// The source strips lie over the knobs' squares: a press anywhere in a
// strip's band starts a source drag and moves no knob; beside the band the
// knobs still take it.
TEST(SelvanePanelSources, StripsTakeThePressOverTheKnobsAroundThem) {
    struct Case {
        ImVec2 at;
        std::uint32_t signal;
    };
    // Ten points across the INPUT strip's band (x 159.4 to 329.4, y 521 to
    // 543), over the input trim, the gap and the drive knob, and three over
    // the mix and output trim under the OUTPUT AUDIO strip. The toolkit
    // floors the pointer to whole pixels.
    const Case cases[] = {{{160, 532}, 36},    {{178, 522}, 36},    {{197, 542}, 36},
                          {{216, 532}, 36},    {{235, 525}, 36},    {{254, 539}, 36},
                          {{273, 532}, 36},    {{292, 521.5f}, 36}, {{311, 542.5f}, 36},
                          {{329.3f, 532}, 36}, {{871, 532}, 35},    {{1020, 540}, 35},
                          {{1040.5f, 523}, 35}};
    for (const Case& c : cases) {
        Bench b;
        b.pause();
        b.imgui.mouse_move(c.at);
        b.frame();
        b.imgui.mouse_button(0, true);
        b.frame();
        b.imgui.mouse_move({c.at.x + 40, c.at.y + 30});
        b.frame();
        const auto drag = b.drag.read([](const rack_modulation::DragRecords& r) { return r.drag; });
        EXPECT_TRUE(drag.has_value()) << c.at.x << "," << c.at.y;
        if (drag) {
            EXPECT_EQ(drag->signal, c.signal) << c.at.x << "," << c.at.y;
            EXPECT_EQ(drag->source_module, 3u);
        }
        b.imgui.mouse_button(0, false);
        b.frame();
        EXPECT_TRUE(b.host->gestures.empty()) << c.at.x << "," << c.at.y;
    }

    // Beside the band, inside the knobs' squares.
    const struct {
        ImVec2 at;
        const char* id;
    } knobs[] = {{{172.5f, 560}, "sv_input"},   {{140, 532}, "sv_input"},
                 {{343.5f, 560}, "sv_drive"},   {{340, 532}, "sv_drive"},
                 {{1027.5f, 560}, "sv_output"}, {{1050, 532}, "sv_output"}};
    for (const auto& k : knobs) {
        Bench b;
        b.set(k.id, 0.5f);
        b.drag_by(k.at, {60, 0});
        EXPECT_GT(b.value(k.id), 0.5f) << k.id << " at " << k.at.x << "," << k.at.y;
        EXPECT_EQ(b.ids(Call::Begin), std::vector<std::string>{k.id});
        EXPECT_FALSE(b.drag.read([](const rack_modulation::DragRecords& r) { return r.drag; }))
            << k.id;
    }
}

TEST(SelvanePanelTrims, LinkedTrimsMoveOppositeAndStopTogether) {
    struct Case {
        float output_start; // dB
        float move;         // points right on the input trim
        float input_after, output_after;
    };
    // 240 points cover 20 dB.
    const Case cases[] = {{0.0f, 48.0f, 4.0f, -4.0f}, {-8.0f, 120.0f, 2.0f, -10.0f}};
    for (const Case& c : cases) {
        Bench b;
        b.controls().link.set_plain_value(true);
        b.controls().output.set_plain_value(c.output_start);
        b.drag_by(kInputTrim, {c.move, 0});
        EXPECT_NEAR(b.plain("sv_input"), c.input_after, 1e-3f);
        EXPECT_NEAR(b.plain("sv_output"), c.output_after, 1e-3f);
        EXPECT_EQ(b.ids(Call::Begin), (std::vector<std::string>{"sv_input", "sv_output"}));
        EXPECT_EQ(b.ids(Call::End), (std::vector<std::string>{"sv_output", "sv_input"}));
        EXPECT_TRUE(b.host->balanced());
    }
}

TEST(SelvanePanelTrims, TheLinkHoldsForTheWholeDrag) {
    Bench b;
    b.controls().link.set_plain_value(true);
    b.imgui.mouse_move(kOutputTrim);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_move({kOutputTrim.x + 24, kOutputTrim.y}); // +2 dB
    b.frame();
    b.controls().link.set_plain_value(false);
    b.imgui.mouse_move({kOutputTrim.x + 48, kOutputTrim.y}); // +4 dB
    b.frame();
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_NEAR(b.plain("sv_output"), 4.0f, 1e-3f);
    EXPECT_NEAR(b.plain("sv_input"), -4.0f, 1e-3f);
    EXPECT_TRUE(b.host->balanced());

    // Unlinked from the start: the partner stays.
    b.host->gestures.clear();
    b.drag_by(kOutputTrim, {-48, 0});
    EXPECT_NEAR(b.plain("sv_output"), 0.0f, 1e-3f);
    EXPECT_NEAR(b.plain("sv_input"), -4.0f, 1e-3f);
    EXPECT_EQ(b.ids(Call::Begin), std::vector<std::string>{"sv_output"});
}

// A host that is processing: values set from the editor are parked and
// reported as pending until the host delivers them, which here it never does.
class ParkingContext final : public framework::GuiContext {
  public:
    framework::PluginApi plugin_api() const override { return framework::PluginApi::Vst3; }
    bool request_resize() override { return true; }
    void raw_begin_set_parameter(framework::ParamPtr) override {}
    void raw_set_parameter_normalized(framework::ParamPtr p, float v) override {
        parked[p.address()] = v;
        ++sets;
    }
    void raw_end_set_parameter(framework::ParamPtr) override {}
    framework::PluginState get_state() override { return {}; }
    void set_state(framework::PluginState) override {}
    std::optional<float> pending_normalized_value(framework::ParamPtr p) const override {
        const auto it = parked.find(p.address());
        return it == parked.end() ? std::nullopt : std::optional<float>(it->second);
    }
    std::map<const void*, float> parked;
    int sets = 0;
};

TEST(SelvanePanelHost, ValuesOnTheirWayToTheHostCountAsCurrent) {
    Bench b;
    auto parking = std::make_shared<ParkingContext>();
    b.host_override = parking;
    auto& c = b.controls();
    c.mix.set_plain_value(50.0f);
    // A second drag before the host delivered the first goes on from where
    // the first left the knob.
    b.drag_by(kMix, {24, 0});
    b.drag_by(kMix, {24, 0});
    EXPECT_NEAR(parking->parked.at(&c.mix), 0.7f, 1e-5f);
    // Two clicks on a switch before the host delivers the first: two flips.
    b.click(kBypass);
    EXPECT_EQ(parking->parked.at(&c.bypass), 1.0f);
    b.click(kBypass);
    EXPECT_EQ(parking->parked.at(&c.bypass), 0.0f);
    EXPECT_FALSE(c.bypass.value()); // the parameter itself never moved
}

TEST(SelvanePanelDetents, SpeedStepsByDragAndFormulationByKeys) {
    struct Case {
        bool shift;
        const char* expected;
    };
    for (const Case& c : {Case{false, "60 ips"}, Case{true, "30 ips"}}) {
        Bench b;
        b.imgui.modifiers(c.shift, false, false);
        b.drag_by(kSpeed, {60, 0});
        const auto speed = *b.host->param("sv_speed");
        EXPECT_EQ(speed.normalized_value_to_string(speed.unmodulated_normalized_value(), true),
                  c.expected);
        EXPECT_TRUE(b.host->balanced());
        // Every value sent is one of the five speeds.
        for (const Gesture& g : b.host->sets()) {
            EXPECT_FLOAT_EQ(g.value * 4.0f, std::round(g.value * 4.0f));
        }
    }

    Bench b;
    b.click(kFormulation);
    b.press_keys({ImGuiKey_RightArrow});
    EXPECT_TRUE(b.controls().mat.value());
    b.double_click(kFormulation);
    EXPECT_FALSE(b.controls().mat.value());
    EXPECT_EQ(b.ids(Call::Set).size(), 2u);
}

TEST(SelvanePanelEntry, SetStaysDisabledForTextThatDoesNotParse) {
    Bench b;
    b.click(kMixEntry);
    EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    b.frame(); // the field takes the keyboard
    // Replace the offered text with one that does not parse.
    b.press_keys({ImGuiKey_End});
    for (int i = 0; i < 8; ++i) b.press_keys({ImGuiKey_Backspace});
    for (char ch : std::string("loud")) {
        b.imgui.type(static_cast<unsigned>(ch));
        b.frame();
    }
    b.press_keys({ImGuiKey_Enter});
    EXPECT_TRUE(b.host->gestures.empty());
    EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    // A click on the disabled "Set" does nothing either: find it in the
    // popup, below the field.
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
    }
    ASSERT_NE(popup, nullptr);
    b.click({popup->Pos.x + 20, popup->Pos.y + popup->Size.y - 14});
    EXPECT_TRUE(b.host->gestures.empty());

    // A text the parameter reads, then Enter: applied and closed. The
    // click on "Set" took the keyboard from the field; give it back.
    b.click({popup->Pos.x + 40, popup->Pos.y + 34});
    for (int i = 0; i < 8; ++i) b.press_keys({ImGuiKey_Backspace});
    for (char ch : std::string("25")) {
        b.imgui.type(static_cast<unsigned>(ch));
        b.frame();
    }
    b.press_keys({ImGuiKey_Enter});
    EXPECT_NEAR(b.plain("sv_mix"), 25.0f, 1e-3f);
    EXPECT_EQ(b.ids(Call::Set).size(), 1u);
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

TEST(SelvanePanelArtwork, OneTextureGivenBackWhenThePanelGoesButNotAfterItsWindow) {
    {
        Bench b;
        b.frame();
        b.frame();
        ASSERT_EQ(b.imgui.textures().created.size(), 1u);
        EXPECT_EQ(b.imgui.textures().created[0].width, 1200u);
        EXPECT_EQ(b.imgui.textures().created[0].height, 900u);
        EXPECT_EQ(b.imgui.textures().created[0].filter,
                  framework::platform::TextureStore::Filter::LinearMipmapped);
        b.panel.reset();
        EXPECT_EQ(b.imgui.textures().live(), 0u);
    }
    // The window's context goes first: the panel, dropped later, must not
    // reach the store that went with it.
    testing::FakeTextureStore store;
    std::unique_ptr<SelvanePanel> survivor;
    {
        Bench b;
        b.store = &store;
        b.frame();
        survivor = std::move(b.panel);
        b.panel = std::make_unique<SelvanePanel>(b.rack->selvane, b.rack->selvane_meters);
    }
    ASSERT_EQ(store.created.size(), 1u);
    survivor.reset();
    EXPECT_TRUE(store.released.empty());
}

} // namespace
} // namespace quillory::ui
