// The faceplate widgets drawn headlessly with a recording host context over
// a real rack: the value editors' drags, Shift, clamping, snapping, wheel,
// double-clicks and detents, the toggle and switch texts and clicks, the
// button's text placement and the bend slider's gestures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "src/ferrant/controls.hpp"
#include "src/ferrant/zephyl_controls.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/faceplate/faceplate.hpp"
#include "src/ui/testing/headless.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::zephyl {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;
using Gesture = RecordingContext::Gesture;

// Draws single faceplate widgets, without the panel around them, and records what they log and
// send. A test assigns `widgets`, then every input helper runs body(), which builds a new Scene
// and Faceplate and calls that function. Only `memory` and ImGui's own state carry over from frame
// to frame, so a drag that spans frames depends on both. The tests then read the parameter, the
// logged texts and the recorded gestures.
struct Rig {
    testing::HeadlessImGui imgui{{1440, 980}, false};
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    FaceplateMemory memory;
    std::vector<LoggedText> texts;
    bool connected = true;
    std::function<void(const Faceplate&)> widgets;

    ::ferrant::Controls& engine() { return *rack->ferrant1->oscillators[0].engine; }

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1440, 980});
        ImGui::Begin("rig", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        Scene scene(SceneTransform{}, {1440, 980}, ImGui::GetWindowDrawList(), nullptr,
                    &imgui.textures());
        // begin_frame must come before the widgets and end_undrawn after them, so that the memory
        // can tell which widgets this frame drew.
        memory.begin_frame();
        texts.clear();
        Surface surface;
        surface.log = &texts;
        // `connected` is read every frame; without it the faceplate gets a null context and the
        // widgets must cope.
        const Faceplate face(scene, surface, connected ? host : nullptr, memory);
        // Calling an empty std::function would throw, so a rig without widgets draws an empty
        // window.
        if (widgets) widgets(face);
        memory.end_undrawn();
        ImGui::End();
    }
    std::function<void()> run() {
        return [this] { body(); };
    }
    void frame() { imgui.frame(run()); }
    // No pause follows, unlike the bench for the whole panel: two of these in a row may count as a
    // double-click, which some tests rely on.
    void click(ImVec2 at) { imgui.click(at, run()); }
    void double_click(ImVec2 at) {
        imgui.click(at, run());
        // The second press and its release get a frame each, so the widget sees the double-click
        // and the release separately.
        imgui.mouse_button(0, true);
        frame();
        imgui.mouse_button(0, false);
        frame();
    }
    // A drag by (dx, dy) points in equal steps, the button held throughout.
    void drag(ImVec2 from, float dx, float dy, int steps) {
        imgui.drag(from, {from.x + dx, from.y + dy}, steps, run());
    }
    bool logged(const std::string& text) const {
        for (const LoggedText& t : texts) {
            if (t.text == text) return true;
        }
        return false;
    }
    std::size_t count(Call call) const {
        std::size_t n = 0;
        for (const Gesture& g : host->gestures) n += g.call == call ? 1 : 0;
        return n;
    }
};

const ImVec2 kKnobAt{400.0f, 500.0f};

// --- Float dial ---------------------------------------------------------------------

struct DragCase {
    const char* name;
    float start;
    float dx, dy;
    bool shift;
    float expected;
};

TEST(FaceplateDial, DragsMoveTheRunningPositionByTwoHundredFortyPointsARange) {
    const DragCase cases[] = {
        {"right 240", 0.0f, 240.0f, 0.0f, false, 1.0f},
        {"up 240", 0.0f, 0.0f, -240.0f, false, 1.0f},
        {"left 120", 1.0f, -120.0f, 0.0f, false, 0.5f},
        {"Shift right 240", 0.0f, 240.0f, 0.0f, true, 240.0f / 1800.0f},
        {"past the top", 0.5f, 480.0f, 0.0f, false, 1.0f},
        {"past the bottom", 0.5f, 0.0f, 480.0f, false, 0.0f},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        fw::FloatParam& feedback = rig.engine().feedback;
        feedback.set_normalized_value(c.start);
        rig.widgets = [&](const Faceplate& f) {
            f.continuous("FEEDBACK", feedback, false, kKnobAt.x, kKnobAt.y, 0.0f);
        };
        // Shift is set before the press and held for the whole drag.
        rig.imgui.modifiers(c.shift, false, false);
        rig.drag(kKnobAt, c.dx, c.dy, 8);
        EXPECT_NEAR(feedback.normalized_value(), c.expected, 1e-4f);
        EXPECT_EQ(rig.count(Call::Begin), 1u);
        EXPECT_EQ(rig.count(Call::End), 1u);
        // One Set per step, also at an end: from 0.5, each of the 8 steps of 60 points adds 0.25,
        // so the top is reached at the second and the other six still send.
        EXPECT_EQ(rig.count(Call::Set), 8u);
        EXPECT_TRUE(rig.host->balanced());
        EXPECT_EQ(rig.host->gestures.front().id, "z1_engine_feedback_1");
    }
}

TEST(FaceplateDial, ReversingPastAnEndMovesAtOnce) {
    Rig rig;
    fw::FloatParam& feedback = rig.engine().feedback;
    feedback.set_normalized_value(0.5f);
    rig.widgets = [&](const Faceplate& f) {
        f.continuous("FEEDBACK", feedback, false, kKnobAt.x, kKnobAt.y, 0.0f);
    };
    rig.imgui.mouse_move(kKnobAt);
    rig.frame();
    rig.imgui.mouse_button(0, true);
    rig.frame();
    // From 0.5, 480 points ask for 2.5, which is held at 1.0.
    rig.imgui.mouse_move({kKnobAt.x + 480.0f, kKnobAt.y});
    rig.frame();
    EXPECT_FLOAT_EQ(feedback.normalized_value(), 1.0f);
    // 24 points back are 24 / 240 = 0.1, so the value is 0.9 at once. Had the running position
    // kept 2.5, it would now be 2.4 and the dial would still show the end.
    rig.imgui.mouse_move({kKnobAt.x + 456.0f, kKnobAt.y});
    rig.frame();
    EXPECT_NEAR(feedback.normalized_value(), 0.9f, 1e-5f) << "no dead travel back from the end";
    rig.imgui.mouse_button(0, false);
    rig.frame();
    EXPECT_TRUE(rig.host->balanced());
}

TEST(FaceplateDial, AStepOfTheParameterSnapsTheValueNotTheRunningPosition) {
    Rig rig;
    // A separate parameter, as the test needs a known step: 0.25 on a range of 0 to 1.
    fw::FloatParam stepped{"Stepped", 0.0f, fw::FloatRange::linear(0.0f, 1.0f),
                           fw::FloatParamOptions{}.with_step_size(0.25f)};
    rig.widgets = [&](const Faceplate& f) {
        f.continuous("STEPPED", stepped, false, kKnobAt.x, kKnobAt.y, 0.0f);
    };
    rig.imgui.mouse_move(kKnobAt);
    rig.frame();
    rig.imgui.mouse_button(0, true);
    rig.frame();
    // Each move is 6 points, or 0.025, far below half a step. If the snapped value were fed back
    // as the running position, every move would round to 0 again and the dial could never leave
    // it.
    for (int i = 1; i <= 4; ++i) {
        rig.imgui.mouse_move({kKnobAt.x + 6.0f * i, kKnobAt.y});
        rig.frame();
    }
    // 24 points: running 0.1, shown and set as the step below.
    EXPECT_FLOAT_EQ(stepped.normalized_value(), 0.0f);
    EXPECT_TRUE(rig.logged("0.0 %"));
    // Continues the same drag with the button still held: ten moves make 60 / 240 = 0.25 in total.
    for (int i = 5; i <= 10; ++i) {
        rig.imgui.mouse_move({kKnobAt.x + 6.0f * i, kKnobAt.y});
        rig.frame();
    }
    // 60 points: the small steps added up to the next step.
    EXPECT_FLOAT_EQ(stepped.normalized_value(), 0.25f);
    EXPECT_TRUE(rig.logged("25.0 %"));
    rig.imgui.mouse_button(0, false);
    rig.frame();
    EXPECT_TRUE(rig.host->balanced());
}

TEST(FaceplateDial, OneWheelLineAndADoubleClickAreOneGestureEach) {
    Rig rig;
    fw::FloatParam& feedback = rig.engine().feedback;
    feedback.set_normalized_value(0.5f);
    rig.widgets = [&](const Faceplate& f) {
        f.continuous("FEEDBACK", feedback, false, kKnobAt.x, kKnobAt.y, 0.0f);
    };
    rig.imgui.mouse_move(kKnobAt);
    rig.frame();
    rig.imgui.wheel(1.0f);
    rig.frame();
    ASSERT_EQ(rig.host->gestures.size(), 3u);
    EXPECT_EQ(rig.host->gestures[0].call, Call::Begin);
    EXPECT_EQ(rig.host->gestures[1].call, Call::Set);
    // One wheel line adds 0.04 of the range: 0.5 becomes 0.54.
    EXPECT_NEAR(rig.host->gestures[1].value, 0.54f, 1e-5f);
    EXPECT_EQ(rig.host->gestures[2].call, Call::End);

    rig.host->gestures.clear();
    feedback.set_normalized_value(0.2f);
    // The first of the two clicks must send nothing by itself; otherwise more than the three
    // entries of one gesture would be recorded.
    rig.double_click(kKnobAt);
    ASSERT_EQ(rig.host->gestures.size(), 3u) << "a single default gesture";
    EXPECT_FLOAT_EQ(rig.host->gestures[1].value, feedback.default_normalized_value());
    EXPECT_FLOAT_EQ(feedback.normalized_value(), feedback.default_normalized_value());
}

// --- Detented dial ---------------------------------------------------------------------

struct DetentCase {
    const char* name;
    int detents;
    int start;
    enum { Click, DoubleClick, WheelUp, WheelUpBig, WheelDown } input;
    int expected;
    std::size_t gestures; // complete gestures sent
};

// Clicks and the wheel treat the ends differently: with three detents a click at 2 wraps to 0,
// while the wheel up stays at 2. The wheel still sends a complete gesture there, with an unchanged
// value.
TEST(FaceplateDetents, ClicksAdvanceCyclicallyAndTheWheelMovesOneDetentAFrame) {
    const DetentCase cases[] = {
        {"click", 8, 0, DetentCase::Click, 1, 1},
        {"double-click is two clicks", 8, 0, DetentCase::DoubleClick, 2, 2},
        {"3 detents wrap on a click at the last", 3, 2, DetentCase::Click, 0, 1},
        {"wheel up at the last stays", 3, 2, DetentCase::WheelUp, 2, 1},
        {"three lines at once is one detent", 8, 3, DetentCase::WheelUpBig, 4, 1},
        {"wheel down", 8, 3, DetentCase::WheelDown, 2, 1},
        {"wheel down at the first stays", 8, 0, DetentCase::WheelDown, 0, 1},
    };
    for (const DetentCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The parameter has to have as many positions as the dial has detents, so the three-detent
        // cases use moth_mode and the others dyn_mode.
        fw::IntParam& param = c.detents == 3 ? rig.engine().moth_mode : rig.engine().dyn_mode;
        param.set_plain_value(c.start);
        rig.widgets = [&](const Faceplate& f) {
            // The hit area is 116 by 116 around the point. ClickAndDrag is needed because
            // edit_dial handles both from the one response.
            const Response r = f.interaction("DETENTS", Sense::ClickAndDrag, {kKnobAt.x, kKnobAt.y},
                                             {116.0f, 116.0f});
            const fw::ParamPtr p(param);
            f.edit_dial(r, p, c.detents, f.current(p));
        };
        switch (c.input) {
        case DetentCase::Click:
            rig.click(kKnobAt);
            break;
        case DetentCase::DoubleClick:
            rig.double_click(kKnobAt);
            break;
        case DetentCase::WheelUp:
        case DetentCase::WheelUpBig:
        case DetentCase::WheelDown:
            rig.imgui.mouse_move(kKnobAt);
            rig.frame();
            rig.imgui.wheel(c.input == DetentCase::WheelUpBig ? 3.0f
                            : c.input == DetentCase::WheelUp  ? 1.0f
                                                              : -1.0f);
            rig.frame();
            // A second frame without new input shows that three lines at once do not leave further
            // detents to follow: 3 goes to 4 and stays.
            rig.frame();
            break;
        }
        EXPECT_EQ(param.value(), c.expected);
        EXPECT_EQ(rig.count(Call::Begin), c.gestures);
        // Equal counts of Begin and Set mean that each gesture carries exactly one value.
        EXPECT_EQ(rig.count(Call::Set), c.gestures);
        EXPECT_TRUE(rig.host->balanced());
    }
}

TEST(FaceplateDetents, TwoQuickClicksStepTwiceBeforeTheHostDelivers) {
    Rig rig;
    // The host now keeps the values back, so the parameter reads 0 during both clicks. The second
    // click must step on from the 1 just sent; reading the parameter would send 1 twice.
    rig.host->hold = true;
    fw::IntParam& dyn = rig.engine().dyn_mode;
    rig.widgets = [&](const Faceplate& f) {
        const Response r =
            f.interaction("DYN", Sense::ClickAndDrag, {kKnobAt.x, kKnobAt.y}, {116.0f, 116.0f});
        const fw::ParamPtr p(dyn);
        f.edit_dial(r, p, 8, f.current(p));
    };
    rig.click(kKnobAt);
    rig.imgui.frame(rig.run(), 1.0f); // no double-click
    rig.click(kKnobAt);
    const auto sets = rig.host->sets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_FLOAT_EQ(sets[0].value, dyn.range().normalize(1));
    EXPECT_FLOAT_EQ(sets[1].value, dyn.range().normalize(2));
    EXPECT_EQ(dyn.value(), 0) << "not yet delivered";
    // Delivery applies the values in order, so the last one, 2, remains.
    rig.host->deliver();
    EXPECT_EQ(dyn.value(), 2);
}

// --- Toggles, switches and buttons ----------------------------------------------------

TEST(FaceplateToggle, ShowsOffOnOrMix) {
    const std::pair<float, const char*> cases[] = {
        {0.0f, "OFF"}, {1.0f, "ON"}, {0.5f, "MIX"}, {1.5f, "MIX"}, {0.001f, "MIX"}};
    for (const auto& [value, text] : cases) {
        Rig rig;
        rig.widgets = [&](const Faceplate& f) {
            f.round_toggle("TOGGLE", {400.0f, 500.0f}, value);
        };
        rig.frame();
        EXPECT_TRUE(rig.logged(text)) << value;
        EXPECT_TRUE(rig.logged("TOGGLE"));
    }
}

TEST(FaceplateSwitch, AClickFlipsItsParameterOnlyWithAContext) {
    Rig rig;
    fw::BoolParam& mpe = rig.engine().mpe;
    mpe.set_plain_value(true);
    rig.widgets = [&](const Faceplate& f) {
        f.switch_("MPE", mpe, "OFF", 77.0f, "ON", "Enable per-note pitch bend, pressure and CC74.");
    };
    // First without a context: the click must neither send a gesture nor change the parameter
    // behind the host's back.
    rig.connected = false;
    rig.click({77.0f, 105.0f});
    EXPECT_TRUE(rig.host->gestures.empty());
    EXPECT_TRUE(mpe.value());
    EXPECT_TRUE(rig.logged("ON"));

    rig.connected = true;
    rig.click({77.0f, 105.0f});
    // The whole list is compared, values included: the switch was on, so the Set carries 0.0, the
    // normalized form of false.
    const std::vector<Gesture> expected{{Call::Begin, "z1_engine_mpe_1", 0.0f},
                                        {Call::Set, "z1_engine_mpe_1", 0.0f},
                                        {Call::End, "z1_engine_mpe_1", 0.0f}};
    EXPECT_EQ(rig.host->gestures, expected);
    // Draws once more, so that the text is checked in a frame that began with the new value.
    rig.frame();
    EXPECT_TRUE(rig.logged("OFF"));
    EXPECT_TRUE(rig.logged("MPE"));
}

TEST(FaceplateSwitch, TwoQuickClicksFlipTwiceBeforeTheHostDelivers) {
    Rig rig;
    rig.host->hold = true;
    fw::BoolParam& mpe = rig.engine().mpe;
    mpe.set_plain_value(true);
    rig.widgets = [&](const Faceplate& f) { f.switch_("MPE", mpe, "OFF", 77.0f, "ON", ""); };
    rig.click({77.0f, 105.0f});
    // Follows the first click without a pause. Both must count although ImGui may see a
    // double-click, and the second flips the value already sent: 0 first, then 1, while the
    // parameter itself still reads true.
    rig.click({77.0f, 105.0f});
    const auto sets = rig.host->sets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].value, 0.0f);
    EXPECT_EQ(sets[1].value, 1.0f);
}

TEST(FaceplateButton, CentresItsTextInItsRectangle) {
    Rig rig;
    bool clicked = false;
    // `clicked` is true in a single frame, and one click runs several, so the results are gathered
    // with an OR.
    rig.widgets = [&](const Faceplate& f) {
        clicked |=
            button(f.scene(), f.surface(), "RATE: FREE", 43.0f, 141.0f, 108.0f, false).clicked;
    };
    rig.frame();
    ASSERT_EQ(rig.texts.size(), 1u);
    // The rectangle starts at x 43 and is 108 wide, so its centre is 43 + 54 = 97. The centre at
    // 153.5 with the top at 141 means a height of 25.
    EXPECT_FLOAT_EQ(rig.texts[0].centre.x, 97.0f);
    EXPECT_FLOAT_EQ(rig.texts[0].centre.y, 153.5f);
    EXPECT_EQ(rig.texts[0].colour, kFaceGrey);
    rig.click({60.0f, 150.0f});
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(rig.host->gestures.empty()) << "the caller acts on the click";
}

TEST(FaceplateSurface, MapsUnitsThroughOriginAndScale) {
    // Units are scaled first and then moved by the origin: x is 10 + 3 × 2 = 16 and y is 20 + 4 ×
    // 2 = 28.
    Surface s{{10.0f, 20.0f}, 2.0f};
    const PanelPoint p = s.map(3.0f, 4.0f);
    EXPECT_FLOAT_EQ(p.x, 16.0f);
    EXPECT_FLOAT_EQ(p.y, 28.0f);
    // The size is given in units around the centre: 10 by 6 becomes 20 by 12 points, so the left
    // edge is 16 − 10 = 6 and the bottom 28 + 6 = 34.
    const PanelRect r = s.around({3.0f, 4.0f}, {10.0f, 6.0f});
    EXPECT_FLOAT_EQ(r.min.x, 6.0f);
    EXPECT_FLOAT_EQ(r.max.y, 34.0f);
    // A length is scaled but not shifted by the origin.
    EXPECT_FLOAT_EQ(s.length(1.5f), 3.0f);
}

// --- Bend slider ---------------------------------------------------------------------------

struct BendRig : Rig {
    fw::FloatParam bend{"Bend", 2.0f, fw::FloatRange::linear(0.0f, 48.0f),
                        fw::FloatParamOptions{}.with_unit(" st")};
    BendRig() {
        widgets = [this](const Faceplate& f) {
            Scene::WidgetScope scope(f.scene());
            scope.at({600.0f, 800.0f});
            scope.width(300.0f);
            bend_slider(f.scene(), bend, "BEND", f.context(), f.memory());
        };
    }
};

TEST(FaceplateBendSlider, AClickIsOneGestureAndADragIsOneGestureOfManySets) {
    BendRig rig;
    // 750 is the middle of the slider, well above the starting 2 semitones, so the click is sure
    // to raise the value.
    rig.click({750.0f, 808.0f});
    ASSERT_EQ(rig.host->gestures.size(), 3u);
    EXPECT_EQ(rig.host->gestures[0].call, Call::Begin);
    EXPECT_EQ(rig.host->gestures[1].call, Call::Set);
    EXPECT_EQ(rig.host->gestures[2].call, Call::End);
    EXPECT_GT(rig.bend.value(), 2.0f);

    rig.host->gestures.clear();
    rig.drag({650.0f, 808.0f}, 200.0f, 0.0f, 10);
    EXPECT_EQ(rig.count(Call::Begin), 1u);
    EXPECT_EQ(rig.count(Call::End), 1u);
    EXPECT_GE(rig.count(Call::Set), 5u);
    // At most one Set for the press and one for each of the ten moves. The lower bound leaves room
    // for moves that send nothing.
    EXPECT_LE(rig.count(Call::Set), 11u);
    EXPECT_TRUE(rig.host->balanced());
    for (const Gesture& g : rig.host->sets()) {
        // The host receives normalized values, so they are turned back into semitones first: on
        // this range 0.5 is 24.
        const float st = rig.bend.preview_plain(g.value);
        EXPECT_FLOAT_EQ(st, std::round(st)) << "whole semitones only";
    }
}

TEST(FaceplateBendSlider, WithoutAContextOnlyTheSliderMoves) {
    BendRig rig;
    rig.connected = false;
    rig.click({750.0f, 808.0f});
    rig.drag({650.0f, 808.0f}, 200.0f, 0.0f, 10);
    EXPECT_TRUE(rig.host->gestures.empty());
    // The slider may follow the mouse on screen, but the parameter must keep its 2 semitones,
    // since nobody but the host may change it.
    EXPECT_FLOAT_EQ(rig.bend.value(), 2.0f);
}

// --- Pictures ---------------------------------------------------------------------------------

TEST(FaceplateArt, EachPictureDecodesAtItsSize) {
    for (const ControlArt art :
         {ControlArt::Wooden, ControlArt::Stepped, ControlArt::SwitchOn, ControlArt::SwitchOff}) {
        const ControlArtInfo info = control_art_info(art);
        SCOPED_TRACE(info.name);
        framework::platform::Image image;
        std::string error;
        // An ASSERT with the decoder's message, since the pixel checks below index into the
        // decoded data.
        ASSERT_TRUE(decode_control_art(art, image, error)) << error;
        EXPECT_EQ(image.width, info.width);
        EXPECT_EQ(image.height, info.height);
        EXPECT_EQ(image.rgba.size(), std::size_t{info.width} * info.height * 4);
        // Transparent corners, an opaque middle.
        EXPECT_EQ(image.rgba[3], 0);
        // Rows are stored one after another with four bytes a pixel, alpha last. For a picture of
        // 276 by 168 the middle pixel starts at (84 × 276 + 138) × 4 = 93288.
        const std::size_t mid = (std::size_t{info.height / 2} * info.width + info.width / 2) * 4;
        EXPECT_EQ(image.rgba[mid + 3], 255);
    }
}

} // namespace
} // namespace quillory::ui::zephyl
