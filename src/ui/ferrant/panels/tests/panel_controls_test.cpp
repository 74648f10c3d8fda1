// The side and bottom panels' controls drawn headlessly over a real rack
// with a recording host: knob drags, resets and scroll steps as gestures,
// the live value and its texts, checks without a host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "src/ferrant/zephyl_controls.hpp"
#include "src/rack/rack.hpp"
#include "src/ui/ferrant/panels/panel_controls.hpp"
#include "src/ui/ferrant/panels/tests/panel_bench.hpp"

namespace quillory::ui::zephyl::zephyl_ui {
namespace {

using RecordingContext = testing::Recording;
using testing::Call;

using Bench = testing::PanelBench;

// A linear 0..1 parameter outside the tree, and one with quarter steps.
struct TestParams {
    // On a 0..1 range the plain and the normalized value are the same number, so the tests can
    // compare normalized_value() with drag distances directly. The start at 0.25 leaves room to
    // move both ways before an end is reached.
    fw::FloatParam linear{"Linear", 0.25f, fw::FloatRange::linear(0.0f, 1.0f)};
    // Snaps to 0, 0.25, 0.5, 0.75 and 1.
    fw::FloatParam stepped{"Stepped", 0.0f, fw::FloatRange::linear(0.0f, 1.0f),
                           fw::FloatParamOptions{}.with_step_size(0.25f)};
};

// Serves both as the knob's place in the scene and as the pointer position. That relies on the
// bench's window at the origin and its default SceneTransform making scene points and screen
// points coincide.
constexpr PanelPoint kCentre{300.0f, 300.0f};

// Drops the ids and keeps the order, so a test can follow one value through a drag.
std::vector<float> set_values(const RecordingContext& host) {
    std::vector<float> out;
    for (const auto& g : host.sets()) out.push_back(g.value);
    return out;
}

// The full range takes 240 points of travel, or 1800 with Shift, and travel to the right and
// upwards adds up: 60 right and 60 up count as 120, and 120 / 240 = 0.5. Each case builds its own
// bench, so no drag memory or gesture carries over.
TEST(ZephylPanelKnob, DragsMoveByTheirSpanAndAreOneGesture) {
    struct Case {
        const char* name;
        float dx, dy;
        bool shift;
        // The expected change of the normalized value from its start at 0.25.
        float moved;
    };
    const Case cases[] = {{"120 right", 120.0f, 0.0f, false, 0.5f},
                          {"120 right with Shift", 120.0f, 0.0f, true, 120.0f / 1800.0f},
                          {"60 right and 60 up", 60.0f, -60.0f, false, 0.5f},
                          {"60 left", -60.0f, 0.0f, false, -0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        TestParams p;
        b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
            knob(a, p.linear, "LINEAR", kCentre, 0.0f, false);
        };
        b.imgui.modifiers(c.shift, false, false);
        b.imgui.drag({kCentre.x, kCentre.y}, {kCentre.x + c.dx, kCentre.y + c.dy}, 6, b.body_fn());
        // At least a Begin, one Set and an End. The number of Sets is left open; the checks below
        // pin down the two ends and their balance.
        ASSERT_GE(b.host->gestures.size(), 3u);
        EXPECT_EQ(b.host->gestures.front().call, Call::Begin);
        EXPECT_EQ(b.host->gestures.back().call, Call::End);
        EXPECT_TRUE(b.host->balanced());
        EXPECT_NEAR(p.linear.normalized_value(), 0.25f + c.moved, 1e-4f);
    }
}

// From 0.25, 400 points to the right would reach 0.25 + 400 / 240 = 1.92, so the value stops at 1.
// The knob must forget that excess: coming back 24 points has to take off 24 / 240 = 0.1 at once.
// To the left the same holds around 0.
TEST(ZephylPanelKnob, PastEitherEndItClampsAndTurnsBackAtOnce) {
    for (const float direction : {1.0f, -1.0f}) {
        Bench b;
        TestParams p;
        b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
            knob(a, p.linear, "LINEAR", kCentre, 0.0f, false);
        };
        b.imgui.mouse_move({kCentre.x, kCentre.y});
        b.frame();
        b.imgui.mouse_button(0, true);
        b.frame();
        b.imgui.mouse_move({kCentre.x + direction * 400.0f, kCentre.y});
        b.frame();
        EXPECT_FLOAT_EQ(p.linear.normalized_value(), direction > 0.0f ? 1.0f : 0.0f);
        // If the value were worked out from the whole distance since the press, 376 points would
        // still mean 1.82 and the knob would seem stuck at its end.
        b.imgui.mouse_move({kCentre.x + direction * 376.0f, kCentre.y});
        b.frame();
        b.imgui.mouse_button(0, false);
        b.frame();
        EXPECT_NEAR(p.linear.normalized_value(), direction > 0.0f ? 0.9f : 0.1f, 1e-4f);
        EXPECT_TRUE(b.host->balanced());
    }
}

TEST(ZephylPanelKnob, AStepsParameterJumpsBetweenSteps) {
    Bench b;
    TestParams p;
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        knob(a, p.stepped, "STEPPED", kCentre, 0.0f, false);
    };
    // Eight moves of 5 points each. Half a step is 0.125, or 30 points, so the first moves snap
    // back to 0 while the full 40 points, 0.167, snap to 0.25. The unsnapped position has to build
    // up across the moves, because a single move of 5 points would not leave 0.
    b.imgui.drag({kCentre.x, kCentre.y}, {kCentre.x + 40.0f, kCentre.y}, 8, b.body_fn());
    const std::vector<float> sets = set_values(*b.host);
    // One Set for each move, including those whose snapped value is the same as before.
    ASSERT_EQ(sets.size(), 8u);
    for (const float v : sets) EXPECT_FLOAT_EQ(std::fmod(v, 0.25f), 0.0f) << v;
    EXPECT_FLOAT_EQ(sets.front(), 0.0f) << "5 points is not yet half a step";
    EXPECT_FLOAT_EQ(sets.back(), 0.25f);
}

TEST(ZephylPanelKnob, DoubleClickResetsInOneGestureEvenWithALiveValue) {
    Bench b;
    fw::FloatParam& cutoff = b.controls().filters[0].filter_cutoff;
    // Written to the parameter directly and not through the host, so the log below holds just what
    // the clicks did.
    cutoff.set_normalized_value(0.3f);
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        knob(a, cutoff, "CUTOFF", kCentre, 1234.56f, true);
    };
    b.imgui.click({kCentre.x, kCentre.y}, b.body_fn());
    b.imgui.click({kCentre.x, kCentre.y}, b.body_fn());
    const std::string id = b.host->id_of(fw::ParamPtr(cutoff));
    // Comparing the whole log shows that the first click leaves no gesture of its own and that the
    // reset writes the parameter's default, whatever live value is drawn.
    EXPECT_EQ(b.host->gestures, (std::vector<RecordingContext::Gesture>{
                                    {Call::Begin, id},
                                    {Call::Set, id, cutoff.default_normalized_value()},
                                    {Call::End, id}}));
}

TEST(ZephylPanelKnob, ScrollStepsOnceAndNotWhileDragging) {
    Bench b;
    TestParams p;
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        knob(a, p.linear, "LINEAR", kCentre, 0.0f, false);
    };
    b.imgui.mouse_move({kCentre.x, kCentre.y});
    b.frame();
    b.imgui.wheel(2.5f); // 100 points up
    // Two frames for one wheel event: the second must not repeat the step, which takes 0.25 to
    // 0.35.
    b.frame();
    b.frame();
    ASSERT_EQ(b.host->gestures.size(), 3u);
    EXPECT_NEAR(b.host->sets().front().value, 0.35f, 1e-5f);

    // Keeps the scroll's own Begin out of the count further down.
    b.host->gestures.clear();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_move({kCentre.x + 24.0f, kCentre.y});
    b.frame();
    // Scrolled with the button still held. The drag's 24 points add 0.1 to 0.35; a scroll step
    // taken as well would end at 0.55 instead of 0.45.
    b.imgui.wheel(2.5f);
    b.frame();
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_TRUE(b.host->balanced());
    int begins = 0;
    for (const auto& g : b.host->gestures) begins += g.call == Call::Begin ? 1 : 0;
    EXPECT_EQ(begins, 1) << "the scroll made no gesture of its own";
    EXPECT_NEAR(p.linear.normalized_value(), 0.45f, 1e-4f);
}

TEST(ZephylPanelKnob, ALiveCutoffShowsItsHertzAndTheHoverNamesTheSavedSetting) {
    Bench b;
    fw::FloatParam& cutoff = b.controls().filters[0].filter_cutoff;
    const fw::ParamPtr p(cutoff);
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        knob(a, cutoff, "CUTOFF", kCentre, 1234.56f, true);
    };
    b.imgui.mouse_move({kCentre.x, kCentre.y});
    b.frame();
    b.frame();
    // The value is logged 70 points below the centre and the label 72 above it. text_at allows
    // less than half a point of difference, so a change to the knob's layout has to be followed
    // here.
    const LoggedText* value = b.text_at(kCentre.x, kCentre.y + 70.0f);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text, "1234.6 Hz");
    const LoggedText* label = b.text_at(kCentre.x, kCentre.y - 72.0f);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, "CUTOFF");
    EXPECT_EQ(b.memory.hover_text,
              "Live value. Saved setting " +
                  p.normalized_value_to_string(p.unmodulated_normalized_value(), true) + ". " +
                  kKnobHelp);
    // Not live: the setting's own text, the help alone.
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        knob(a, cutoff, "CUTOFF", kCentre, NAN, false);
    };
    // The pointer has not moved, so this frame hovers the knob again and the help text is written
    // anew.
    b.frame();
    EXPECT_EQ(b.text_at(kCentre.x, kCentre.y + 70.0f)->text,
              p.normalized_value_to_string(p.unmodulated_normalized_value(), true));
    EXPECT_EQ(b.memory.hover_text, kKnobHelp);
}

// The bench calls end_undrawn() after each draw, which is where a knob that holds a gesture but
// was left out of the frame gets its End. The lambda reads drawn by reference, so the test can
// take the knob away between two frames.
TEST(ZephylPanelKnob, ADragCutOffEndsThroughTheContextItBeganWith) {
    Bench b;
    TestParams p;
    bool drawn = true;
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        if (drawn) knob(a, p.linear, "LINEAR", kCentre, 0.0f, false);
    };
    b.imgui.mouse_move({kCentre.x, kCentre.y});
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_move({kCentre.x + 30.0f, kCentre.y});
    b.frame();
    ASSERT_TRUE(b.host->open_gestures());
    drawn = false; // the tab changed under the drag
    b.frame();
    EXPECT_FALSE(b.host->open_gestures());
    EXPECT_TRUE(b.host->balanced());

    // Dropped altogether: the memory ends what is open.
    drawn = true;
    // The release has to come first: a button that stays down makes no new press, and the second
    // gesture needs one.
    b.imgui.mouse_button(0, false);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_move({kCentre.x + 60.0f, kCentre.y});
    b.frame();
    ASSERT_TRUE(b.host->open_gestures());
    b.memory.end_all();
    EXPECT_FALSE(b.host->open_gestures());
    EXPECT_TRUE(b.host->balanced());
}

TEST(ZephylPanelCheck, WithoutAHostAClickFlipsItForOneFrameOnly) {
    Bench b;
    // The bench then hands the panel a null context, so a click has no host to write through.
    b.connected = false;
    fw::BoolParam& bypass = b.controls().zephyl_bypass;
    ASSERT_FALSE(bypass.value());
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        ImGui::SetCursorScreenPos({100, 100});
        check(a, bypass, "BYPASS");
    };
    b.frame();
    const ImVec2 at = b.item("BYPASS")->centre();
    b.imgui.mouse_move({at.x - 20.0f + 10.0f, at.y});
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_EQ(b.item("BYPASS")->shown, "on") << "the click's frame";
    b.frame();
    EXPECT_EQ(b.item("BYPASS")->shown, "off");
    EXPECT_FALSE(bypass.value());
    EXPECT_TRUE(b.host->gestures.empty());

    // The same click with a host again: now it is a whole gesture and the parameter changes.
    b.connected = true;
    b.imgui.click({at.x - 10.0f, at.y}, b.body_fn());
    EXPECT_EQ(b.host->gestures.size(), 3u);
    EXPECT_TRUE(bypass.value());
}

TEST(ZephylPanelCheck, ASecondQuickClickReadsTheValueWaitingForTheHost) {
    Bench b;
    // The host records the Sets but holds the values back, so the parameter still reads off at the
    // second click. A check that read the parameter alone would send 1 twice.
    b.host->hold = true;
    fw::BoolParam& bypass = b.controls().zephyl_bypass;
    b.draw = [&](const PanelArea& a, const mod_drag::Routing&) {
        ImGui::SetCursorScreenPos({100, 100});
        check(a, bypass, "BYPASS");
    };
    b.frame();
    const ImVec2 at = b.item("BYPASS")->centre();
    b.imgui.click({at.x - 10.0f, at.y}, b.body_fn());
    b.imgui.click({at.x - 10.0f, at.y}, b.body_fn());
    const std::vector<float> sets = set_values(*b.host);
    EXPECT_EQ(sets, (std::vector<float>{1.0f, 0.0f})) << "on, then off again";
}

TEST(ZephylPanelGlissando, TextsAreTheParametersOwn) {
    Bench b;
    fw::FloatParam& g = b.controls().oscillators[0].engine->glissando_ms;
    const fw::ParamPtr p(g);
    EXPECT_EQ(glissando_text(g, 120.0f),
              p.normalized_value_to_string(p.preview_normalized(120.0f), true));
    const auto typed =
        glissando_value(g, p.normalized_value_to_string(p.preview_normalized(250.0f), true));
    // The text goes back through the parameter's own parsing, and the result is in plain
    // milliseconds, not normalized. Text that is no number gives no value.
    ASSERT_TRUE(typed.has_value());
    EXPECT_NEAR(*typed, 250.0f, 0.5f);
    EXPECT_FLOAT_EQ(*typed, std::round(*typed)) << "snapped to the step";
    EXPECT_FALSE(glissando_value(g, "fast").has_value());
}

} // namespace
} // namespace quillory::ui::zephyl::zephyl_ui
