// The Ferrant bottom panel drawn headlessly over a real rack with a
// recording host: tabs, trigger modes deciding what is usable, the voice
// count, the modulation rows' picks and "Clear", the ring sources and
// "EDIT ENGINE".
#include <gtest/gtest.h>

#include "src/ui/ferrant/panels/bottom_panel.hpp"
#include "src/ui/ferrant/panels/tests/panel_bench.hpp"
#include "src/ui/ferrant/temporary_memory.hpp"

namespace quillory::ui::zephyl::zephyl_ui {
namespace {

using testing::Call;
using Sets = std::vector<std::pair<std::string, float>>;

// Hands the bench a draw function that captures `this`, so an instance must stay where it was
// built while frames are drawn.
struct BottomBench : testing::PanelBench {
    BottomBench() {
        draw = [this](const PanelArea& a, const mod_drag::Routing& r) {
            draw_bottom(a, r, controls(), display(), selected, panel_id());
        };
    }
    float normalized(std::string_view id, float plain) const {
        const auto p = host->param(id);
        // NaN equals nothing, itself included, so a misspelt parameter id makes the comparison of
        // expected writes fail instead of matching by chance.
        return p ? p->preview_normalized(plain) : NAN;
    }
};

TEST(ZephylBottomPanel, OpensAtOscillatorsAndShowsSixteenRowsInTheModulationTab) {
    BottomBench b;
    b.frame();
    // The 9 passed along differs from the expected 0, so the result must come from the value the
    // panel stored.
    EXPECT_EQ(TemporaryMemory::current().value(bottom_tab_key(b.panel_id()), 9), 0u);
    ASSERT_NE(b.item("OSCILLATORS & ROUTING"), nullptr);
    EXPECT_EQ(b.item("OSCILLATORS & ROUTING")->shown, "selected");
    ASSERT_TRUE(b.click("MODULATION"));
    // The log holds what one frame drew, so the rows appear in it only after a frame with the new
    // tab.
    b.frame();
    for (int r = 1; r <= 16; ++r) {
        char key[16];
        std::snprintf(key, sizeof key, "row %02d", r);
        ASSERT_NE(b.item(key), nullptr) << key;
    }
    const LoggedItem* area = b.item("modulation-area");
    ASSERT_NE(area, nullptr);
    // The small margin allows for rounding in the screen coordinates.
    EXPECT_LE(area->max.y - area->min.y, kModulationHeight + 0.01f);
}

TEST(ZephylBottomPanel, TheTriggerModeDecidesWhatIsUsable) {
    struct Case {
        float trigger;
        bool voices;
        const char* voices_shown;
        bool glissando;
        const char* glissando_hover;
    };
    const char* off = "Glissando is available in MIDI trigger mode.";
    const char* on = "Play overlapping notes to step through semitones. Time is the full interval.";
    // Trigger values 0, 1 and 2 are free running, MIDI and lock. Voices can be used in the last
    // two, glissando in MIDI alone. A null voice text means that text is not checked.
    const Case cases[] = {{0.0f, false, "Free running", false, off},
                          {1.0f, true, nullptr, true, on},
                          {2.0f, true, nullptr, false, off}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        // A new bench for each case keeps the tab, log and parameter values of the previous case
        // out of it.
        BottomBench b;
        b.set_plain("z1_osc_trigger_2", c.trigger);
        b.frame();
        const LoggedItem* voices = b.item("voices B");
        ASSERT_NE(voices, nullptr);
        EXPECT_EQ(voices->enabled, c.voices);
        if (c.voices_shown != nullptr) {
            EXPECT_EQ(voices->shown, c.voices_shown);
        }
        const LoggedItem* glissando = b.item("glissando B");
        ASSERT_NE(glissando, nullptr);
        EXPECT_EQ(glissando->enabled, c.glissando);
        // For this field the log's `shown` carries the hover text, which is how the explanation is
        // checked without hovering.
        EXPECT_EQ(glissando->shown, c.glissando_hover);
    }
}

TEST(ZephylBottomPanel, PickingThreeVoicesWritesOnce) {
    BottomBench b;
    b.set_plain("z1_osc_trigger_2", 1.0f);
    b.frame();
    ASSERT_TRUE(b.pick("voices B", "3 voices"));
    EXPECT_EQ(b.sets(),
              (Sets{{"z1_engine_voice_limit_2", b.normalized("z1_engine_voice_limit_2", 3)}}));
    // One whole gesture is three host calls: begin, set and end.
    EXPECT_EQ(b.host->gestures.size(), 3u);
    b.frame();
    EXPECT_EQ(b.item("voices B")->shown, "3 voices");
    EXPECT_EQ(voices_text(1), "1 (Mono)");
}

TEST(ZephylBottomPanel, RowPicksWriteTheirParametersInOrder) {
    struct Case {
        const char* name;
        bool source;
        unsigned entry;
        std::int32_t basic, extended; // the row's values before the pick
        std::vector<RowWrite> writes;
    };
    // Each write is {extended?, value}. A row stores its pick in a basic or an extended parameter,
    // the other being 0. Source entries above 10 are extended, so entry 17 is 17 - 10 = 7. Target
    // entries above 38 are extended, so 39 is 1 and 71 is 33. The extended half is written first.
    // Source picks write both halves, while target picks leave out a half that is already 0, as
    // the last two cases show.
    const Case cases[] = {
        {"Osc A Head A red", true, 17, 0, 0, {{true, 7}, {false, 0}}},
        {"LFO 2 after it", true, 6, 0, 7, {{true, 0}, {false, 6}}},
        {"Osc C Head B blue", true, 34, 0, 0, {{true, 24}, {false, 0}}},
        {"Off", true, 0, 5, 0, {{true, 0}, {false, 0}}},
        {"A Mixer level over Master", false, 39, 29, 0, {{true, 1}, {false, 0}}},
        {"Master again", false, 29, 0, 1, {{true, 0}, {false, 29}}},
        {"LFO 4 Beats (Sync)", false, 71, 0, 0, {{true, 33}}},
        {"A Rate over nothing", false, 1, 0, 0, {{false, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto writes =
            c.source ? source_pick(c.entry) : target_pick(c.entry, c.basic, c.extended);
        EXPECT_EQ(writes, c.writes);
    }
    // The shown entries, values beyond the lists clamped.
    EXPECT_EQ(shown_source(3, 20), 3u);
    // With a basic value of 0 the extended one decides: 24 + 10 = 34. In the line above, the basic
    // 3 wins over an extended 20.
    EXPECT_EQ(shown_source(0, 24), 34u);
    EXPECT_EQ(shown_source(0, 0), 0u);
    EXPECT_EQ(shown_target(0, 40), 71u);
    // A basic value of 45 is past the last basic target and is shown as entry 38.
    EXPECT_EQ(shown_target(45, 0), 38u);
    EXPECT_EQ(shown_target(0, 1), 39u);
}

TEST(ZephylBottomPanel, PickingASourceInTheRowWritesExtendedThenBasic) {
    BottomBench b;
    b.frame();
    ASSERT_TRUE(b.click("MODULATION"));
    b.frame();
    ASSERT_TRUE(b.pick("source 01", "Osc A Head A red"));
    EXPECT_EQ(b.sets(),
              (Sets{{"z1_mod_source_extended_1", b.normalized("z1_mod_source_extended_1", 7)},
                    {"z1_mod_source_1", b.normalized("z1_mod_source_1", 0)}}));
    // Drops the first pick's calls, so the next check sees the second pick alone.
    b.host->gestures.clear();
    b.frame();
    EXPECT_EQ(b.item("source 01")->shown, "Osc A Head A red");
    ASSERT_TRUE(b.pick("source 01", "LFO 2"));
    // Going back to a basic source has to zero the extended parameter as well, or the row would
    // keep a leftover extended pick.
    EXPECT_EQ(b.sets(),
              (Sets{{"z1_mod_source_extended_1", b.normalized("z1_mod_source_extended_1", 0)},
                    {"z1_mod_source_1", b.normalized("z1_mod_source_1", 6)}}));
    EXPECT_TRUE(b.host->balanced());
}

TEST(ZephylBottomPanel, ClearWritesFiveZerosAndIsOffOnAnEmptyRow) {
    BottomBench b;
    b.set_plain("z1_mod_amount_1", 0.25f);
    b.frame();
    ASSERT_TRUE(b.click("MODULATION"));
    b.frame();
    EXPECT_EQ(b.item("amount 01")->shown, "+25%");
    EXPECT_TRUE(b.item("clear 01")->enabled);
    EXPECT_FALSE(b.item("clear 02")->enabled);
    ASSERT_TRUE(b.click("clear 01"));
    // All five parameters are written, including the four that were already 0; the amount is the
    // one whose zero needs converting to a normalized position.
    EXPECT_EQ(b.sets(), (Sets{{"z1_mod_source_1", 0.0f},
                              {"z1_mod_source_extended_1", 0.0f},
                              {"z1_mod_target_1", 0.0f},
                              {"z1_mod_target_extended_1", 0.0f},
                              {"z1_mod_amount_1", b.normalized("z1_mod_amount_1", 0.0f)}}));
    // Five gestures of three calls each.
    EXPECT_EQ(b.host->gestures.size(), 15u);
    b.frame();
    EXPECT_FALSE(b.item("clear 01")->enabled);

    // Without a host "Clear" is off whatever the row holds.
    b.set_plain("z1_mod_amount_1", 0.25f);
    b.connected = false;
    b.frame();
    EXPECT_FALSE(b.item("clear 01")->enabled);
}

TEST(ZephylBottomPanel, ClearTwiceQuicklyReadsTheValuesWaitingForTheHost) {
    BottomBench b;
    // The host now keeps the panel's writes waiting instead of applying them, so the parameters
    // themselves still hold their old values.
    b.host->hold = true;
    b.set_plain("z1_mod_amount_1", 0.25f);
    b.frame();
    ASSERT_TRUE(b.click("MODULATION"));
    b.frame();
    ASSERT_TRUE(b.click("clear 01"));
    EXPECT_EQ(b.host->gestures.size(), 15u);
    b.frame();
    // The row counts as empty because the pending zeros are read in place of the 0.25 the host
    // still holds.
    EXPECT_FALSE(b.item("clear 01")->enabled) << "the zeros on their way count";
}

TEST(ZephylBottomPanel, ASecondPickOfTheSameModeWhileTheHostHoldsTheFirstWritesNothing) {
    BottomBench b;
    b.host->hold = true;
    b.set_plain("z1_osc_trigger_2", 0.0f);
    b.frame();
    ASSERT_TRUE(b.pick("trigger B", "Lock"));
    b.frame();
    ASSERT_TRUE(b.pick("trigger B", "Lock"));
    // Two picks but one write: the second is compared with the pending mode, not with the free
    // running value the host still has.
    EXPECT_EQ(b.sets(), (Sets{{"z1_osc_trigger_2", b.normalized("z1_osc_trigger_2", 2)}}));
    b.frame();
    EXPECT_EQ(b.item("trigger B")->shown, "Lock") << "the mode on its way is shown";
}

TEST(ZephylBottomPanel, AGlissandoDragIsOneGestureOfTwoUnitsAPoint) {
    BottomBench b;
    b.set_plain("z1_osc_trigger_1", 1.0f); // MIDI
    b.frame();
    const LoggedItem* field = b.item("##glissando");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->enabled);
    const ImVec2 at = field->centre();
    // The pointer travels 50 to the right in 5 steps; at 2 units a point this takes the time from
    // 0 to 100.
    b.imgui.drag(at, {at.x + 50.0f, at.y}, 5, b.body_fn());
    EXPECT_FLOAT_EQ(b.plain("z1_engine_glissando_ms_1"), 100.0f);
    EXPECT_TRUE(b.host->balanced());
    int begins = 0;
    // Counts the begins rather than all calls, since a drag may set the value several times
    // between its one begin and one end.
    for (const auto& g : b.host->gestures) begins += g.call == Call::Begin ? 1 : 0;
    EXPECT_EQ(begins, 1);
}

TEST(ZephylBottomPanel, ATypedGlissandoIsOneGestureAndBadTextKeepsTheValue) {
    BottomBench b;
    b.set_plain("z1_osc_trigger_1", 1.0f);
    b.frame();
    const ImVec2 at = b.item("##glissando")->centre();
    b.imgui.click(at, b.body_fn());
    b.imgui.click(at, b.body_fn()); // a double-click opens the entry
    b.frame();
    ASSERT_NE(b.item("##glissando-entry"), nullptr);
    const fw::ParamPtr p = *b.host->param("z1_engine_glissando_ms_1");
    // The text comes from the parameter's own formatting, so the test does not depend on how the
    // value is written out.
    const std::string typed = p.normalized_value_to_string(p.preview_normalized(250.0f), false);
    b.frame();
    // The text is selected when the entry opens: typing replaces it.
    for (const char ch : typed) b.imgui.type(static_cast<unsigned char>(ch));
    b.frame();
    // Press and release fall in separate frames, so that ImGui sees the key go down before it
    // comes up.
    b.imgui.key(ImGuiKey_Enter, true);
    b.frame();
    b.imgui.key(ImGuiKey_Enter, false);
    b.frame();
    EXPECT_EQ(b.host->gestures.size(), 3u);
    EXPECT_NEAR(b.plain("z1_engine_glissando_ms_1"), 250.0f, 0.5f);
    EXPECT_EQ(b.item("##glissando-entry"), nullptr) << "the entry closes";
    // Text that is not a number gives no value, which is what leaves the parameter untouched.
    EXPECT_FALSE(glissando_value(b.controls().oscillators[0].engine->glissando_ms, "soon"));
}

TEST(ZephylBottomPanel, AmountLabelsCarryTheirSign) {
    EXPECT_EQ(amount_text(0.5f), "+50%");
    EXPECT_EQ(amount_text(-0.25f), "-25%");
}

TEST(ZephylBottomPanel, RingSourcesNameTheOtherOscillators) {
    BottomBench b;
    b.frame();
    ASSERT_TRUE(b.click("RING MOD"));
    b.frame();
    EXPECT_EQ(b.item("ring-source B")->shown, "Oscillator A");
    // The choice skips the oscillator itself: for B, 0 is A and 1 is C.
    b.set_plain("z1_osc_ring_source_2", 1.0f);
    b.frame();
    EXPECT_EQ(b.item("ring-source B")->shown, "Oscillator C");
    ASSERT_TRUE(b.pick("ring-source B", "Oscillator A"));
    EXPECT_EQ(b.sets(), (Sets{{"z1_osc_ring_source_2", 0.0f}}));
}

TEST(ZephylBottomPanel, EditEngineSelectsItsOscillator) {
    BottomBench b;
    b.frame();
    ASSERT_TRUE(b.click("EDIT ENGINE C"));
    // Oscillators are counted from 0, so C is 2. The button changes only what the panel shows,
    // hence no host calls.
    EXPECT_EQ(b.selected, 2u);
    EXPECT_TRUE(b.host->gestures.empty());
}

TEST(ZephylBottomPanel, ABendDragCutOffEndsItsGesture) {
    BottomBench b;
    b.frame();
    ASSERT_TRUE(b.click("PITCH BEND"));
    b.frame();
    const LoggedItem* bend = b.item("BEND A");
    ASSERT_NE(bend, nullptr);
    const ImVec2 at = bend->centre();
    // The pointer gets a frame over the control before the press, so ImGui already sees it as
    // hovered when the button goes down.
    b.imgui.mouse_move(at);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    b.imgui.mouse_move({at.x + 40.0f, at.y});
    b.frame();
    // The button is still held, so the gesture has begun but not ended; the check makes sure there
    // is something for end_all to close.
    ASSERT_TRUE(b.host->open_gestures());
    b.memory.end_all(); // the panel goes off the screen
    EXPECT_FALSE(b.host->open_gestures());
    EXPECT_TRUE(b.host->balanced());
}

} // namespace
} // namespace quillory::ui::zephyl::zephyl_ui
