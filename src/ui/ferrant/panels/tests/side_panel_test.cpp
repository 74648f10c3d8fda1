// The Ferrant side panel drawn headlessly over a real rack with a recording
// host: tabs and hints, the feedback line, the filter mode with Comb, the
// LAB clip reset and the shown oscillator, the input readouts.
#include <gtest/gtest.h>

#include "src/ui/ferrant/panels/side_panel.hpp"
#include "src/ui/ferrant/panels/tests/panel_bench.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"

namespace quillory::ui::zephyl::zephyl_ui {
namespace {

using testing::Call;

// Fills the bench's draw with the right-hand panel of the first slot. The lambda captures this, so
// a SideBench must stay where it was built. The panel can write to selected, which is how a click
// on an oscillator reaches the tests.
struct SideBench : testing::PanelBench {
    SideBench() {
        draw = [this](const PanelArea& a, const mod_drag::Routing& r) {
            draw_right(a, r, controls(), display(), selected, panel_id());
        };
    }
    // Stands in for a missing line with a text that no test expects, so the comparison fails
    // readably instead of through a null pointer. It also keeps a missing line apart from one
    // drawn empty, as LAB CLIP does. The fallback is static because a reference to it is returned.
    const LoggedText& hint() const {
        static const LoggedText none{"(no hint line)", {}, 0, 0.0f};
        const LoggedText* t = text_at(kHintCentre.x, kHintCentre.y);
        return t != nullptr ? *t : none;
    }
};

TEST(ZephylSidePanel, OpensAtEnvelopeOneWithTheDragHint) {
    SideBench b;
    b.frame();
    EXPECT_EQ(TemporaryMemory::current().value(side_tab_key(b.panel_id()), 9), 0u);
    EXPECT_EQ(TemporaryMemory::current().value(shown_envelope_key(b.panel_id()), 9), 0u);
    ASSERT_NE(b.item("ENVELOPES"), nullptr);
    EXPECT_EQ(b.item("ENVELOPES")->shown, "selected");
    EXPECT_EQ(b.item("ENV 1")->shown, "selected");
    EXPECT_EQ(b.hint().text, "Drag a source onto a highlighted control");
    EXPECT_EQ(b.hint().colour, kPanelHint);
}

TEST(ZephylSidePanel, EachTabHasItsHintAndAFeedbackLineShowsUntilItExpires) {
    SideBench b;
    b.frame();
    ASSERT_TRUE(b.click("FILTERS"));
    b.frame();
    EXPECT_EQ(b.hint().text, "Send any oscillator to either filter below");
    ASSERT_TRUE(b.click("LAB CLIP"));
    b.frame();
    EXPECT_EQ(b.hint().text, "");

    const ImGuiID key = mod_drag::feedback_key(mod_drag::routing_id(b.controls()));
    // Lasts 0.8 s on ImGui's clock, which the bench moves by each frame's delta: after 0.5 s the
    // message is still shown, after 1.0 s it has expired. The key comes from the slot's routing
    // id, so the panel looks it up under the same one.
    TemporaryMemory::current().feedback(key) = Feedback{"LFO 1 moved", ImGui::GetTime() + 0.8};
    b.frame(0.5f);
    EXPECT_EQ(b.hint().text, "LFO 1 moved") << "LAB CLIP still shows a message";
    EXPECT_EQ(b.hint().colour, kPanelText);
    b.frame(0.5f);
    EXPECT_EQ(b.hint().text, "");
    EXPECT_EQ(b.hint().colour, kPanelHint);
    EXPECT_FALSE(TemporaryMemory::current().feedback(key).has_value()) << "dropped once expired";
}

TEST(ZephylSidePanel, CombKeepsTheKindAndAnotherModeTurnsCombOff) {
    SideBench b;
    // Set directly on the parameter, so it leaves no entry in the gesture log.
    b.set_plain("z1_filter_kind_1", 2.0f); // Band-pass
    b.frame();
    ASSERT_TRUE(b.click("FILTERS"));
    b.frame();
    ASSERT_TRUE(b.pick("filter-mode", "Comb"));
    // Comb is a parameter of its own next to the kind. Choosing it writes that one flag and leaves
    // the kind at 2.
    EXPECT_EQ(b.sets(), (std::vector<std::pair<std::string, float>>{{"z1_filter_comb_1", 1.0f}}));
    EXPECT_EQ(b.plain("z1_filter_kind_1"), 2.0f);
    b.frame();
    EXPECT_EQ(b.item("filter-mode")->shown, "Comb");

    b.host->gestures.clear();
    ASSERT_TRUE(b.pick("filter-mode", "Notch"));
    const auto sets = b.sets();
    // Leaving Comb takes two whole gestures, six log entries: first the new kind, then the flag
    // back to 0.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].first, "z1_filter_kind_1");
    EXPECT_EQ(b.plain("z1_filter_kind_1"), 3.0f);
    EXPECT_EQ(sets[1], (std::pair<std::string, float>{"z1_filter_comb_1", 0.0f}));
    EXPECT_TRUE(b.host->balanced());
    EXPECT_EQ(b.host->gestures.size(), 6u);
}

TEST(ZephylSidePanel, ResetOffsetsWritesOnlyTheMovedOffset) {
    SideBench b;
    // Moves one offset off its default of 45; the others stay at theirs and so must not be
    // written.
    b.set_plain("z1_engine_lab_clip_a_1", 10.0f);
    b.frame();
    ASSERT_TRUE(b.click("LAB CLIP"));
    b.frame();
    ASSERT_TRUE(b.click("RESET OFFSETS"));
    const auto sets = b.sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].first, "z1_engine_lab_clip_a_1");
    EXPECT_EQ(b.host->gestures.size(), 3u);
    EXPECT_FLOAT_EQ(b.plain("z1_engine_lab_clip_a_1"), 45.0f);

    // Twice in quick succession while the host holds the value: the second
    // click sees the reset on its way and writes nothing.
    b.set_plain("z1_engine_lab_clip_a_1", 10.0f);
    b.host->gestures.clear();
    b.host->hold = true;
    ASSERT_TRUE(b.click("RESET OFFSETS"));
    ASSERT_TRUE(b.click("RESET OFFSETS"));
    // A second reset would have made this 6.
    EXPECT_EQ(b.host->gestures.size(), 3u);
}

TEST(ZephylSidePanel, LabClipEditsTheSelectedOscillator) {
    SideBench b;
    b.selected = 2;
    b.frame();
    ASSERT_TRUE(b.click("LAB CLIP"));
    // A spot on the control that the wheel edits. It is given in scene points and has to follow
    // the panel's layout.
    b.imgui.mouse_move({1084, 321});
    b.frame();
    b.imgui.wheel(1.0f);
    b.frame();
    ASSERT_EQ(b.sets().size(), 1u);
    // The ids count oscillators from 1 and selected counts from 0, so 2 becomes the suffix _3.
    EXPECT_EQ(b.sets()[0].first, "z1_engine_lab_clip_l_3");
    ASSERT_TRUE(b.click("OSCILLATOR A"));
    EXPECT_EQ(b.selected, 0u);
    b.host->gestures.clear();
    // The click on OSCILLATOR A took the pointer away, so it has to return before the wheel can
    // reach the control.
    b.imgui.mouse_move({1084, 321});
    b.frame();
    b.imgui.wheel(1.0f);
    b.frame();
    ASSERT_EQ(b.sets().size(), 1u);
    EXPECT_EQ(b.sets()[0].first, "z1_engine_lab_clip_l_1");
}

TEST(ZephylSidePanel, InputReadouts) {
    EXPECT_EQ(input_amplitude_text(0.42f), "42%");
    // A frequency of 0 means no pitch yet, however high the confidence.
    EXPECT_EQ(input_pitch_text(0.0f, 0.9f), "waiting");
    // Hertz are rounded to one decimal and the confidence to a whole percent, so 0.996 reads as
    // 100%.
    EXPECT_EQ(input_pitch_text(110.04f, 0.996f), "110.0 Hz  100% confidence");
    SideBench b;
    b.display().sources[8].store(0.42f);
    b.display().input_frequency.store(110.04f);
    b.display().input_confidence.store(0.996f);
    b.frame();
    EXPECT_EQ(b.item("input-amplitude")->shown, "42%");
    EXPECT_EQ(b.item("input-pitch")->shown, "110.0 Hz  100% confidence");
}

} // namespace
} // namespace quillory::ui::zephyl::zephyl_ui
