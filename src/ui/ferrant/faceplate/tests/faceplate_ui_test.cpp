// The oscillator faceplate drawn by the slot panel headlessly over a real
// rack with a recording host context: the texts it shows for the modes, the
// parameters each control edits, the blend and toggle rules, the trigger
// button and the circuit reset, drags cut off in every way, and no gesture
// at all without a context.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "modules/rack-modulation/drag.hpp"
#include "src/ferrant/controls.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/rack/module_context.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/embedded_zephyl_panel.hpp"
#include "src/ui/ferrant/faceplate/faceplate_ui.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::zephyl {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;
using Gesture = RecordingContext::Gesture;

// Drives an EmbeddedZephylPanel through scripted mouse input and checks it from both sides: the
// texts a frame logged, and the gestures a RecordingContext received. A test sets parameters,
// clicks, turns the wheel or drags at fixed points, then reads the parameters, the gesture list or
// the display block. All input helpers end in body(), which draws one frame according to `shown`,
// `connected` and whether the panel still exists, so a test can change these in the middle of a
// drag. Members are built in order: the host and the panel both need the rack before them.
struct Bench {
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    std::unique_ptr<EmbeddedZephylPanel> panel =
        std::make_unique<EmbeddedZephylPanel>(rack->ferrant1, rack->ferrant1_display, 0);
    rack_modulation::DragMemory drag;
    std::vector<LoggedText> texts;
    bool connected = true;
    bool shown = true;

    // Oscillator A in Free (the instrument starts it in MIDI).
    Bench() {
        // The panel writes its texts through this pointer, so `texts` has to stay at the same
        // address while the panel draws.
        panel->faceplate_memory().text_log = &texts;
        trigger().set_plain_value(0);
    }

    ::ferrant::Controls& engine() { return *rack->ferrant1->oscillators[0].engine; }
    fw::IntParam& trigger() { return rack->ferrant1->oscillators[0].osc_trigger; }
    ::ferrant::DisplayState& block() { return *rack->ferrant1_display->oscillators[0]; }
    UiState& osc() { return panel->state().oscillators[0]; }

    // One frame has three outcomes: a visible panel is drawn, a hidden one gets quiet() so that it
    // can finish what it had open, and a dropped one leaves an empty window.
    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::Begin("bench", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Cleared in every frame, also when nothing is drawn, so logged() answers for the latest
        // frame alone. A test that changes a value must call frame() before it looks for the new
        // text.
        texts.clear();
        if (shown && panel) {
            Scene scene(SceneTransform{}, {1440, 980}, ImGui::GetWindowDrawList(), nullptr,
                        &imgui.textures(), &drag);
            // The drag memory names module 0 just while its panel draws, and the call after draw()
            // takes the name away again.
            rack_modulation::set_module(drag, 0);
            panel->show();
            // A fresh module context is made around the current `host` each frame. Replacing
            // `host` or clearing `connected` therefore takes effect at the next frame.
            panel->draw(scene, connected ? rack::ModuleContext::create(host, 0) : nullptr);
            rack_modulation::set_module(drag, std::nullopt);
        } else if (panel) {
            panel->quiet();
        }
        ImGui::End();
    }
    // The closure keeps `this`, so it must be used while this Bench lives and is not meant to be
    // stored.
    std::function<void()> run() {
        return [this] { body(); };
    }
    void frame() { imgui.frame(run()); }
    void click(ImVec2 at) {
        imgui.click(at, run());
        imgui.frame(run(), 1.0f); // the next click is no double-click
    }
    // The first frame lets the widget under the mouse become hovered; the wheel then arrives in a
    // frame of its own.
    void wheel_at(ImVec2 at, float lines) {
        imgui.mouse_move(at);
        frame();
        imgui.wheel(lines);
        frame();
    }
    // Press and move up by `points` in steps; the button stays held.
    void start_drag(ImVec2 at, float points, int steps) {
        imgui.mouse_move(at);
        frame();
        imgui.mouse_button(0, true);
        frame();
        // Every step gets its own frame, because a drag is measured from frame to frame. With 60
        // points in 4 steps the mouse stands 15, 30, 45 and 60 points above `at`; smaller y is
        // further up.
        for (int i = 1; i <= steps; ++i) {
            imgui.mouse_move({at.x, at.y - points * i / steps});
            frame();
        }
    }
    void release() {
        imgui.mouse_button(0, false);
        frame();
    }
    // Compares whole strings and ignores positions: a match proves that the text was drawn in the
    // last frame, not which control drew it.
    bool logged(const std::string& text) const {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const LoggedText& t) { return t.text == text; });
    }
    // Keeps the order of the calls and any repeats, so a comparison with a one-element vector also
    // proves that nothing else was sent.
    std::vector<std::string> ids(Call call) const {
        std::vector<std::string> out;
        for (const Gesture& g : host->gestures) {
            if (g.call == call) out.push_back(g.id);
        }
        return out;
    }
};

// Control centres, passed unchanged as mouse positions under the default SceneTransform. The knob
// grid has columns 126 apart (77, 203, 329) and rows 136 apart (237, 373, 509, 645); the four
// detented knobs stand 130 apart at y 190. If the layout moves, these must move with it.
const ImVec2 kRate{77, 237}, kFeedback{203, 237}, kThird{329, 237}, kWet{77, 373},
    kOutput{203, 373}, kColour{329, 373}, kTwist{77, 509}, kSu3Input{203, 509}, kSu3{329, 509},
    k8d{77, 645}, k21{203, 645}, kSubhex{329, 645}, kDyn{525, 190}, kLab{655, 190}, kMoth{785, 190},
    kOrder{915, 190}, kTrigger{97, 153}, kReset{224, 728}, kVoices{211, 154}, kInput{100, 728};

// --- What the faceplate shows -----------------------------------------------------------

TEST(ZephylFaceplateTexts, TheRateKnobInEachMode) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    // With octave_down set, the shown rate is half the knob's: 440 becomes 220.0 Hz.
    c.rate.set_plain_value(440.0f);
    c.octave_down.set_plain_value(true);
    b.frame();
    EXPECT_TRUE(b.logged("220.0 Hz")) << "Free, an octave down";
    EXPECT_TRUE(b.logged("RATE: FREE"));
    EXPECT_FALSE(b.logged("VOICES: 16")) << "no voices in Free";

    // No note is active in the display block yet, so MIDI shows the waiting text in place of a
    // rate.
    b.trigger().set_plain_value(1);
    b.frame();
    EXPECT_TRUE(b.logged("WAITING FOR NOTE"));
    EXPECT_TRUE(b.logged("RATE: MIDI"));
    EXPECT_TRUE(b.logged("VOICES: 16"));
    // These stand for what the engine publishes. The low end is deliberately above the high end:
    // the range is written low first as stored, without sorting.
    b.block().active_notes.store(2);
    b.block().rate.store(123.4f);
    b.block().range_low.store(60);
    b.block().range_high.store(0);
    b.frame();
    // octave_down is still on, yet 123.4 is not halved to 61.7, since the published rate is shown
    // as it is.
    EXPECT_TRUE(b.logged("123.4 Hz")) << "the published rate, no octave";
    EXPECT_TRUE(b.logged("C4\u2013C-1 \u00b7 2 VOICES"));

    b.trigger().set_plain_value(2);
    // The two notes and the 123.4 Hz are still in the block; Lock ignores them and goes back to
    // 440 halved.
    b.frame();
    EXPECT_TRUE(b.logged("RATE: LOCK"));
    EXPECT_TRUE(b.logged("220.0 Hz")) << "Lock edits the knob's rate";
}

TEST(ZephylFaceplateTexts, ModeKnobsInputTwistAndNotes) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    // Each mode gets its own value, so that one frame can check all the texts together.
    c.moth_mode.set_plain_value(1);
    c.color_order.set_plain_value(5);
    c.dyn_mode.set_plain_value(0);
    c.lab_mode.set_plain_value(7);
    c.source.inner().set_plain_value(static_cast<std::int32_t>(::ferrant::InputSource::Side));
    c.su3_twist.set_plain_value(0.25f);
    b.frame();
    for (const char* text : {"JI", "BRG", "OFF", "7", "INPUT  SIDE", "+25.0 %", "COLOR: RGB",
                             "CNOT CONTROL", "TOGGLES", "OUTPUT"}) {
        EXPECT_TRUE(b.logged(text)) << text;
    }
    c.su3_twist.set_plain_value(-0.5f);
    // color_order stays at 5, so icosik alone turns the colour text from RGB to ICOSIK.
    c.icosik.set_plain_value(true);
    b.frame();
    EXPECT_TRUE(b.logged("-50.0 %"));
    EXPECT_TRUE(b.logged("COLOR: ICOSIK"));

    EXPECT_EQ(zephyl_faceplate_ui::note_name(60), "C4");
    EXPECT_EQ(zephyl_faceplate_ui::note_name(0), "C-1");
    // 1000 is cut to 127, and 127 = 10 × 12 + 7: the seventh semitone above C is G, and the octave
    // is 10 − 1 = 9.
    EXPECT_EQ(zephyl_faceplate_ui::note_name(1000), "G9") << "capped at 127";
    // Values outside 0 to 2 take the nearest end: −3 reads as 0 and 9 as 2.
    EXPECT_STREQ(zephyl_faceplate_ui::trigger_text(-3), "RATE: FREE");
    EXPECT_STREQ(zephyl_faceplate_ui::trigger_text(9), "RATE: LOCK");
}

TEST(ZephylFaceplateTexts, TheLiveOutputStandsInForTheLevelWhileItIsFinite) {
    Bench b;
    b.engine().gain.set_plain_value(0.1f);
    b.frame();
    EXPECT_TRUE(b.logged("10.0 %"));
    b.block().live_output.store(0.2f);
    b.frame();
    EXPECT_TRUE(b.logged("20.0 %"));
}

// --- What the controls edit -----------------------------------------------------------------

TEST(ZephylFaceplateControls, MidiWaitingForANoteIgnoresDragsAndTheWheel) {
    Bench b;
    b.trigger().set_plain_value(1);
    // The panel has to draw once in MIDI before the drag begins, so that the press meets the
    // waiting knob.
    b.frame();
    b.start_drag(kRate, 60.0f, 4);
    b.release();
    b.wheel_at(kRate, 1.0f);
    // The whole list must be empty, so even a Begin and End without a value between them would
    // fail.
    EXPECT_TRUE(b.host->gestures.empty());
}

// The same five places are turned under both engines, and the id of the one value set shows which
// parameter the knob edits at that moment.
TEST(ZephylFaceplateControls, TheSu3EngineTakesOverTheCircuitKnobs) {
    Bench b;
    b.engine().engine_mode.inner().set_plain_value(
        static_cast<std::int32_t>(::ferrant::EngineMode::Su3));
    b.frame();
    EXPECT_FALSE(b.logged("CNOT CONTROL"));
    EXPECT_TRUE(b.logged("SU3 MIXING"));
    EXPECT_FALSE(b.logged("CNOT"));
    const std::pair<ImVec2, const char*> knobs[] = {{kRate, "z1_engine_su3_rate_1"},
                                                    {kFeedback, "z1_engine_su3_feedback_1"},
                                                    {kThird, "z1_engine_su3_mix_1"},
                                                    {kWet, "z1_engine_su3_wet_1"},
                                                    {kOutput, "z1_engine_su3_level_1"}};
    // The list is cleared before each knob, so the expected vector holds just this knob's id; a
    // second parameter written along with it would fail the comparison.
    for (const auto& [at, id] : knobs) {
        b.host->gestures.clear();
        b.wheel_at(at, 1.0f);
        EXPECT_EQ(b.ids(Call::Set), std::vector<std::string>{id});
    }
    // No separate frame is needed after the switch back, as wheel_at draws one before it turns the
    // wheel.
    b.engine().engine_mode.inner().set_plain_value(
        static_cast<std::int32_t>(::ferrant::EngineMode::Original));
    // Twist and SU3 input keep their own parameters under this engine too, which is why their su3
    // ids stand among the plain ones.
    const std::pair<ImVec2, const char*> quorl[] = {
        {kRate, "z1_engine_rate_1"},       {kFeedback, "z1_engine_feedback_1"},
        {kWet, "z1_engine_wet_1"},         {kOutput, "z1_engine_gain_1"},
        {kTwist, "z1_engine_su3_twist_1"}, {kSu3Input, "z1_engine_su3_drive_1"}};
    for (const auto& [at, id] : quorl) {
        b.host->gestures.clear();
        b.wheel_at(at, 1.0f);
        EXPECT_EQ(b.ids(Call::Set), std::vector<std::string>{id});
    }
}

TEST(ZephylFaceplateControls, MixKnobsSwitchTheirTransformOnWhenDraggedUp) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    c.transform_knobs.set_plain_value(true);
    b.frame();
    EXPECT_TRUE(b.logged("MIX KNOBS"));
    // A full range is 240 points of travel, so 60 points up from 0 give 60 / 240 = 0.25. The drag
    // also turns `anna` on; the amount alone would leave the transform off.
    b.start_drag(k8d, 60.0f, 3);
    b.release();
    EXPECT_TRUE(c.anna.value());
    EXPECT_NEAR(c.anna_amount.value(), 0.25f, 1e-4f);
    EXPECT_TRUE(b.host->balanced());

    b.host->gestures.clear();
    // The SU(3) blend has no switch of its own: engine_mode plays that part and moves to Su3.
    b.start_drag(kSu3, 60.0f, 3);
    b.release();
    EXPECT_EQ(c.engine_mode.value(), ::ferrant::EngineMode::Su3);
    EXPECT_NEAR(c.engine_blend.value(), 0.25f, 1e-4f);
    const auto begins = b.ids(Call::Begin);
    // The drag has three moves, but the mode may be begun just once; a gesture per move would
    // flood the host with mode changes.
    EXPECT_EQ(std::count(begins.begin(), begins.end(), "z1_engine_engine_mode_1"), 1);
    EXPECT_TRUE(b.host->balanced());
}

TEST(ZephylFaceplateControls, TogglesDisableAnEnabledTransformAndEnableAtFull) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    c.palette21.set_plain_value(true);
    c.palette21_amount.set_plain_value(0.4f);
    b.frame();
    EXPECT_TRUE(b.logged("MIX"));
    // Switching off writes the switch alone. The amount keeps its 0.4, which the check on the
    // single Set confirms.
    b.click(k21);
    EXPECT_FALSE(c.palette21.value());
    EXPECT_FLOAT_EQ(c.palette21_amount.value(), 0.4f);
    EXPECT_EQ(b.ids(Call::Set), std::vector<std::string>{"z1_engine_palette21_1"});
    b.host->gestures.clear();
    b.click(k21);
    EXPECT_TRUE(c.palette21.value());
    EXPECT_FLOAT_EQ(c.palette21_amount.value(), 1.0f);
    // The order matters: the amount goes to 1.0 before the switch turns on, so the transform does
    // not start with the 0.4 left behind.
    EXPECT_EQ(b.ids(Call::Set),
              (std::vector<std::string>{"z1_engine_palette21_amount_1", "z1_engine_palette21_1"}));
    EXPECT_TRUE(b.host->balanced());

    b.host->gestures.clear();
    b.click(kSu3); // off and at 0: to the SU(3) engine at full blend
    EXPECT_EQ(c.engine_mode.value(), ::ferrant::EngineMode::Su3);
    EXPECT_FLOAT_EQ(c.engine_blend.value(), 1.0f);
}

TEST(ZephylFaceplateControls, TheCnotToggleAndTheColourEncoding) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    // As a toggle, the CNOT knob takes a partial value such as 0.5 for on: the first click goes to
    // 0, the second to 1.
    c.cnot_toggle_ui.set_plain_value(true);
    c.cnot.set_plain_value(0.5f);
    b.click(kThird);
    EXPECT_FLOAT_EQ(c.cnot.value(), 0.0f);
    b.click(kThird);
    EXPECT_FLOAT_EQ(c.cnot.value(), 1.0f);
    b.host->gestures.clear();
    b.click(kColour);
    EXPECT_TRUE(c.icosik.value());
    // Begin, Set and End are recorded as separate entries, so three entries are one complete
    // gesture.
    EXPECT_EQ(b.host->gestures.size(), 3u);
}

TEST(ZephylFaceplateControls, DetentedKnobsStepTheirModes) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    // 2 is the last of three positions, so the click wraps to 0. The wheel does not wrap: turning
    // color_order down ends at 0.
    c.moth_mode.set_plain_value(2);
    b.click(kMoth);
    EXPECT_EQ(c.moth_mode.value(), 0);
    b.click(kDyn);
    b.wheel_at(kLab, 1.0f);
    b.wheel_at(kOrder, -1.0f);
    EXPECT_EQ(c.dyn_mode.value(), 1);
    EXPECT_EQ(c.lab_mode.value(), 1);
    EXPECT_EQ(c.color_order.value(), 0);
    EXPECT_TRUE(b.host->balanced());
}

// With `hold` set, the host records the values but the parameter stays at 0 until deliver().
// Stepping from the parameter would send 1 on every click; the sequence 1, 2, 0 shows that the
// button steps from the mode it last chose.
TEST(ZephylFaceplateControls, TheTriggerButtonCyclesAlsoBeforeTheHostDelivers) {
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "values held by the host" : "values delivered at once");
        Bench b;
        b.host->hold = hold;
        for (const int expected : {1, 2, 0}) {
            b.host->gestures.clear();
            b.click(kTrigger);
            // An ASSERT, because the next two lines index into the list.
            ASSERT_EQ(b.host->gestures.size(), 3u);
            EXPECT_EQ(b.host->gestures[0].id, "z1_osc_trigger_1");
            EXPECT_FLOAT_EQ(b.host->gestures[1].value, b.trigger().preview_normalized(expected));
        }
        if (hold) {
            EXPECT_EQ(b.trigger().value(), 0) << "nothing delivered yet";
            b.host->deliver();
        }
        // Both passes end at 0, since the cycle is complete and the last value sent is the one
        // that remains.
        EXPECT_EQ(b.trigger().value(), 0);
    }
}

TEST(ZephylFaceplateControls, ResetCircuitRestartsTheRibbonAtTheBlendedRate) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    c.engine_mode.inner().set_plain_value(static_cast<std::int32_t>(::ferrant::EngineMode::Su3));
    c.engine_blend.set_plain_value(0.25f);
    c.rate.set_plain_value(400.0f);
    c.su3_rate.set_plain_value(1000.0f);
    b.frame();
    // Both values are put where a reset must visibly change them; otherwise the checks below could
    // pass without one.
    b.osc().ribbon.scroll = 0.5;
    b.osc().ribbon.scroll_rate = 0.0;
    // Goes to imgui.click directly: Bench::click would add a frame of one second before the ribbon
    // is read.
    b.imgui.click(kReset, b.run());
    EXPECT_EQ(b.block().reset_request.load(), 1);
    EXPECT_EQ(b.osc().ribbon.scroll, 0.0);
    // The blend of 0.25 weighs the two rates: 0.25 × 1000 + 0.75 × 400 = 550 Hz, which ribbon_rate
    // turns into the scroll speed.
    EXPECT_DOUBLE_EQ(b.osc().ribbon.scroll_rate, ribbon_rate(0.25 * 1000.0 + 0.75 * 400.0));
    // The reset travels through the display block's request flag, not through a parameter, so the
    // host hears nothing.
    EXPECT_TRUE(b.host->gestures.empty());
}

// The open popup of a combo; null when none.
ImGuiWindow* combo_popup() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
        // ImGui keeps closed windows in its list, so the name is not enough: Active holds just for
        // windows submitted in the current frame.
        if (w->Active && std::string_view(w->Name).starts_with("##Combo_")) return w;
    }
    return nullptr;
}

// Opens the combo at `at` and clicks its item `index`.
void pick(Bench& b, ImVec2 at, int index) {
    b.click(at);
    ImGuiWindow* popup = nullptr;
    // The popup is looked up inside the frame, right after body(), because ImGui clears Active
    // when a new frame starts.
    b.imgui.frame([&] {
        b.body();
        popup = combo_popup();
    });
    // A failed ASSERT leaves pick() but not the calling test, which goes on to its own checks.
    ASSERT_NE(popup, nullptr);
    // A list entry takes the font height plus the vertical spacing. Item 2 is clicked 2.5 such
    // lines below the start of the content, in the middle of the third entry.
    const float line = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 item{popup->DC.CursorStartPos.x + 10.0f,
                      popup->DC.CursorStartPos.y + line * (static_cast<float>(index) + 0.5f)};
    b.click(item);
}

TEST(ZephylFaceplateControls, TheVoiceAndInputChoicesWriteOnce) {
    Bench b;
    ::ferrant::Controls& c = b.engine();
    // The voice choice is not shown in Free, so the oscillator must be in MIDI before the combo
    // can be opened.
    b.trigger().set_plain_value(1);
    b.frame();
    pick(b, kVoices, 2);
    // The list starts at one voice, so index 2 stands for a limit of 3.
    EXPECT_EQ(c.voice_limit.value(), 3);
    EXPECT_EQ(b.ids(Call::Set), std::vector<std::string>{"z1_engine_voice_limit_1"});
    b.frame();
    EXPECT_TRUE(b.logged("VOICES: 3"));

    b.host->gestures.clear();
    pick(b, kInput, 2);
    EXPECT_EQ(c.source.value(), ::ferrant::InputSource::Right);
    EXPECT_EQ(b.ids(Call::Set), std::vector<std::string>{"z1_engine_source_1"});
    b.host->gestures.clear();
    pick(b, kInput, 2); // the same choice again
    EXPECT_TRUE(b.host->gestures.empty());
}

// Every value set lies inside a gesture on its own parameter.
bool sets_inside_gestures(const RecordingContext& host) {
    std::vector<std::string> open;
    for (const Gesture& g : host.gestures) {
        if (g.call == Call::Begin) open.push_back(g.id);
        if (g.call == Call::End) std::erase(open, g.id);
        if (g.call == Call::Set && std::find(open.begin(), open.end(), g.id) == open.end()) {
            return false;
        }
    }
    return true;
}

// --- Drags cut off -----------------------------------------------------------------------------

struct CutCase {
    const char* name;
    ImVec2 knob;
    std::function<void(Bench&)> setup;
    std::function<void(Bench&)> cut;
    const char* begun; // the parameter the drag began on
};

TEST(ZephylFaceplateCutOff, EveryDragCutOffEndsWhereItBegan) {
    using Engine = ::ferrant::Controls;
    const CutCase cases[] = {
        {"the panel goes unseen", kFeedback, [](Bench&) {}, [](Bench& b) { b.shown = false; },
         "z1_engine_feedback_1"},
        {"the panel is dropped", kFeedback, [](Bench&) {}, [](Bench& b) { b.panel.reset(); },
         "z1_engine_feedback_1"},
        {"the host picks the SU(3) engine", kFeedback, [](Bench&) {},
         [](Bench& b) {
             b.engine().engine_mode.inner().set_plain_value(
                 static_cast<std::int32_t>(::ferrant::EngineMode::Su3));
         },
         "z1_engine_feedback_1"},
        {"the host picks MIDI", kRate, [](Bench&) {},
         [](Bench& b) { b.trigger().set_plain_value(1); }, "z1_engine_rate_1"},
        {"the CNOT knob becomes a toggle", kThird,
         [](Bench& b) { b.engine().cnot_toggle_ui.set_plain_value(false); },
         [](Bench& b) { b.engine().cnot_toggle_ui.set_plain_value(true); }, "z1_engine_cnot_1"},
        {"the blend knobs become toggles", k8d,
         [](Bench& b) {
             Engine& c = b.engine();
             c.transform_knobs.set_plain_value(true);
             // The transform is already on, so the drag begins the amount alone; otherwise it
             // would also begin the switch, and the check for a single Begin would fail.
             c.anna.set_plain_value(true);
         },
         [](Bench& b) { b.engine().transform_knobs.set_plain_value(false); },
         "z1_engine_anna_amount_1"},
        {"another oscillator is shown", kDyn, [](Bench&) {},
         [](Bench& b) { b.panel->state().selected = 1; }, "z1_engine_dyn_mode_1"},
        {"the firmware workspace opens", kOutput, [](Bench&) {},
         [](Bench& b) { b.osc().firmware.workspace_open = true; }, "z1_engine_gain_1"},
        {"the context goes", kWet, [](Bench&) {}, [](Bench& b) { b.connected = false; },
         "z1_engine_wet_1"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        c.setup(b);
        b.start_drag(c.knob, 30.0f, 3);
        ASSERT_EQ(b.ids(Call::Begin), std::vector<std::string>{c.begun});
        ASSERT_TRUE(b.host->open_gestures());
        // What made the drag begin goes with the cut: the end must reach the
        // host through the context the drag began with.
        auto first = b.host;
        // `first` keeps the old host alive. From here on new calls would land in the new recorder,
        // so an End that took the current context would be missing from `first`.
        b.host = std::make_shared<RecordingContext>(*b.rack);
        c.cut(b);
        // The button stays down for two more frames, which gives a drag that wrongly resumes or
        // begins again the chance to show itself.
        b.frame();
        b.frame();
        b.release();
        EXPECT_FALSE(first->open_gestures());
        EXPECT_EQ(first->gestures.back(), (Gesture{Call::End, c.begun, 0.0f}));
        EXPECT_TRUE(sets_inside_gestures(*first));
        // A control may legitimately take over under the held mouse and send to the new host, so
        // its list need not be empty, but what it begins it must also end.
        EXPECT_TRUE(sets_inside_gestures(*b.host));
        EXPECT_TRUE(b.host->balanced());
        EXPECT_EQ(b.ids(Call::End).size(), b.ids(Call::Begin).size());
        // One case destroys the panel, and its memory goes with it.
        if (b.panel) {
            EXPECT_FALSE(b.panel->faceplate_memory().any_open());
        }
    }
}

// --- No context ---------------------------------------------------------------------------------

TEST(ZephylFaceplateNoContext, NoControlSendsAnythingButTheButtonsStillAct) {
    const ImVec2 controls[] = {kRate,      kFeedback,  kThird,    kWet,   kOutput,   kColour,
                               kTwist,     kSu3Input,  kSu3,      k8d,    k21,       kSubhex,
                               kDyn,       kLab,       kMoth,     kOrder, {77, 105}, {161, 105},
                               {245, 105}, {329, 105}, {450, 105}};
    // Both settings are run because the blends and the CNOT control take different paths as knobs
    // and as toggles.
    for (const bool knobs : {false, true}) {
        Bench b;
        b.connected = false;
        b.engine().transform_knobs.set_plain_value(knobs);
        b.engine().cnot_toggle_ui.set_plain_value(knobs);
        for (const ImVec2& at : controls) {
            b.click(at);
            // Without the one-second frame of b.click, these two clicks are close enough to count
            // as a double-click.
            b.imgui.click(at, b.run());
            b.imgui.click(at, b.run()); // a double-click
            b.frame();
            b.start_drag(at, 40.0f, 4);
            b.release();
            b.wheel_at(at, 1.0f);
        }
        pick(b, kInput, 3);
        EXPECT_TRUE(b.host->gestures.empty());
        EXPECT_EQ(b.engine().source.value(), ::ferrant::InputSource::Mid);

        b.imgui.click(kTrigger, b.run());
        // held_trigger belongs to the panel, so it goes from 0 to 1 although no value was sent to
        // the host.
        EXPECT_EQ(b.osc().held_trigger, 1) << "the mode shown still steps";
        b.trigger().set_plain_value(1); // as the panel's copy would stay otherwise
        pick(b, kVoices, 0);
        // The reset needs no context either, as it just raises the flag in the display block.
        b.click(kReset);
        EXPECT_EQ(b.block().reset_request.load(), 1);
        EXPECT_TRUE(b.host->gestures.empty());
    }
}

// --- Pictures ------------------------------------------------------------------------------------

TEST(ZephylFaceplateArt, TheFourPicturesAreUploadedOnceForTwoPanelsAndThreeOscillators) {
    Bench b;
    auto second =
        std::make_unique<EmbeddedZephylPanel>(b.rack->ferrant2, b.rack->ferrant2_display, 1);
    // Two rounds of three oscillators on two panels make twelve drawn frames, all sharing one
    // texture store. An upload per panel, oscillator or frame would add entries to `created`.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t osc : {0u, 1u, 2u}) {
            b.panel->state().selected = osc;
            b.frame();
            // body() draws whatever `panel` holds, so the second panel is swapped in for one frame
            // and then back.
            std::swap(b.panel, second);
            b.panel->state().selected = osc;
            b.frame();
            std::swap(b.panel, second);
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> small;
    for (const auto& t : b.imgui.textures().created) {
        // Wider textures are other pictures and are left out. Sorting makes the result independent
        // of the upload order, and keeping duplicates lets the two pictures of 276 by 168 count
        // separately.
        if (t.width <= 276) small.emplace_back(t.width, t.height);
    }
    std::sort(small.begin(), small.end());
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {232, 232}, {248, 248}, {276, 168}, {276, 168}};
    EXPECT_EQ(small, expected);
}

} // namespace
} // namespace quillory::ui::zephyl
