// The slot's audio side: the rates it accepts, the pass-through of a slot
// whose oscillators are all note-driven, the 64 rack values and a frame
// outside a span.

#include "src/ferrant/runtime/embedded_zephyl.hpp"

#include "framework/audio/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferrant {
namespace {

using Stereo = EmbeddedZephyl::Stereo;

// A slot with the controls and display it shares with the test. Passing false for `build` leaves
// `audio` null, so that a test can set the controls first and have `make` start the slot from
// them.
struct Slot {
    std::shared_ptr<ZephylControls> controls = rack_controls_for(false);
    std::shared_ptr<ZephylDisplay> display = std::make_shared<ZephylDisplay>();
    std::unique_ptr<EmbeddedZephyl> audio;

    explicit Slot(float rate = 48000.0f, bool build = true) {
        if (build) make(rate);
    }
    void make(float rate) { audio = EmbeddedZephyl::create(controls, display, rate); }
    OscillatorControls& osc(std::size_t i) { return controls->oscillators[i]; }
};

TEST(EmbeddedZephyl, SampleRatesOutsideTheSlotRangeLeaveItUnavailable) {
    const float inf = std::numeric_limits<float>::infinity();
    // Both limits belong to the range, so each is tried exactly and just outside. As a float
    // 768000.1 becomes 768000.125, still above the limit. NaN fails every ordered comparison, so a
    // check that only looks for "too low" or "too high" would let it through.
    const struct {
        float rate;
        bool available;
    } cases[] = {{7999.9f, false}, {768000.1f, false},
                 {inf, false},     {std::numeric_limits<float>::quiet_NaN(), false},
                 {8000.0f, true},  {768000.0f, true},
                 {44100.0f, true}};
    for (const auto& c : cases) {
        Slot s(c.rate);
        EXPECT_EQ(s.audio != nullptr, c.available) << c.rate;
    }
}

TEST(EmbeddedZephyl, TheDisplayGetsTheRateInWholeHertz) {
    // The fraction is cut off, not rounded: 44100.7 shows as 44100, where rounding would give
    // 44101.
    Slot s(44100.7f);
    ASSERT_TRUE(s.audio);
    for (const auto& block : s.display->oscillators) EXPECT_EQ(block->sample_rate.load(), 44100u);
}

// One enabled Free oscillator is enough to end the pass-through, even beside a MIDI one. Disabled
// oscillators have no say, and both MIDI and Lock count as note-driven.
TEST(EmbeddedZephyl, PassThroughHoldsExactlyWhileNoEnabledOscillatorRunsFree) {
    struct Case {
        const char* name;
        std::int32_t a, b; // osc_trigger; B enabled when b >= 0
        bool pass_through;
    };
    const Case cases[] = {{"A MIDI alone", 1, -1, true},
                          {"A Lock alone", 2, -1, true},
                          {"A MIDI, B Free", 1, 0, false},
                          {"A Free alone", 0, -1, false}};
    for (const auto& c : cases) {
        Slot s(48000.0f, false);
        s.osc(0).osc_enabled.set_plain_value(true);
        s.osc(0).osc_trigger.set_plain_value(c.a);
        s.osc(1).osc_enabled.set_plain_value(c.b >= 0);
        if (c.b >= 0) s.osc(1).osc_trigger.set_plain_value(c.b);
        s.osc(2).osc_enabled.set_plain_value(false);
        // With the master at 0 the runtime adds nothing of its own, so the output can be compared
        // with the input for exact equality instead of within a tolerance.
        s.controls->master.set_plain_value(0.0f); // a silent runtime
        s.make(48000.0f);
        ASSERT_TRUE(s.audio);
        s.audio->begin_span(120.0f);
        EXPECT_EQ(s.audio->pass_through(), c.pass_through) << c.name;
        // For a slot with a Free oscillator only the flag is checked, as its output need not equal
        // the input.
        if (!c.pass_through) continue;
        // 2000 frames at 48 kHz are about 42 ms, so the equality is also checked well past the 960
        // frames that a 20 ms fade takes.
        for (int i = 0; i < 2000; ++i) {
            const Stereo in{std::sin(0.01f * i) * 0.7f, 0.25f - 0.0001f * i};
            const Stereo out = s.audio->frame_with_modulation(in, {});
            ASSERT_EQ(out.left, in.left) << c.name << " " << i;
            ASSERT_EQ(out.right, in.right) << c.name << " " << i;
        }
    }
}

TEST(EmbeddedZephyl, RackValuesAreSixtyFourWithTheOutputAverageAtThirtyFive) {
    Slot s;
    ASSERT_TRUE(s.audio);
    s.audio->begin_span(120.0f);
    for (int i = 0; i < 500; ++i) {
        const Stereo in{0.3f * std::sin(0.05f * i), -0.2f};
        const Stereo out = s.audio->frame_with_modulation(in, {});
        const auto v = s.audio->rack_values();
        static_assert(std::tuple_size_v<decltype(v)> == 64);
        // The average is that of the frame just returned, not of the one before, so the values
        // must be read after the frame call.
        ASSERT_EQ(v[35], (out.left + out.right) * 0.5f) << i;
        const auto a = s.audio->sources_a();
        const auto b = s.audio->sources_b();
        // The slot's own value at 35 splits the array: the source block fills 0 to 34 and the
        // input block starts at 36, hence the offset below.
        for (std::size_t k = 0; k < a.size(); ++k) ASSERT_EQ(v[k], a[k]);
        for (std::size_t k = 0; k < b.size(); ++k) ASSERT_EQ(v[36 + k], b[k]);
        // Of the input block only its first two values, 36 and 37, may be other than zero here.
        for (std::size_t k = 38; k < 64; ++k) ASSERT_EQ(v[k], 0.0f) << k;
        for (float x : v) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(EmbeddedZephyl, EndSpanWithoutASpanLeavesTheDisplayAlone) {
    Slot s;
    ASSERT_TRUE(s.audio);
    // A marker value that would be overwritten if `end_span` published without a block having
    // begun.
    s.display->sources[0].store(7.0f);
    s.audio->end_span();
    EXPECT_EQ(s.display->sources[0].load(), 7.0f);
}

TEST(EmbeddedZephyl, ResetClearsTheTenModulatedDisplayValues) {
    Slot s;
    ASSERT_TRUE(s.audio);
    // These values start as NaN, so without finite numbers stored first the test would pass even
    // if `reset` did nothing.
    for (auto& v : s.display->filter_values) v.store(1.0f);
    for (auto& v : s.display->fm_values) v.store(2.0f);
    s.audio->reset();
    for (auto& v : s.display->filter_values) EXPECT_TRUE(std::isnan(v.load()));
    for (auto& v : s.display->fm_values) EXPECT_TRUE(std::isnan(v.load()));
}

// Plays one whole block in the order the slot needs: begin, frames, end. The display is updated by
// the last step, so tests read it only after this returns.
void play_block(Slot& s, int frames) {
    s.audio->begin_span(120.0f);
    for (int i = 0; i < frames; ++i)
        s.audio->frame_with_modulation({0.3f * std::sin(0.05f * i), 0.1f}, {});
    s.audio->end_span();
}

TEST(ZephylDisplayPublish, HiddenBlocksKeepTheirColoursWhileSourcesUpdate) {
    Slot s;
    ASSERT_TRUE(s.audio);
    DisplayState& a = *s.display->oscillators[0];
    // Colours lie in 0 to 1, so -5 cannot be mistaken for a published one and shows whether the
    // block was written.
    a.colors[0].store(-5.0);
    s.display->sources[4].store(-5.0f); // LFO 1
    play_block(s, 256);
    EXPECT_EQ(a.colors[0].load(), -5.0) << "hidden";
    // The counter at 0 shows that no write was even started on the hidden block. After the visible
    // block it stands at 2, one step for the start and one for the end of a single write.
    EXPECT_EQ(a.sequence.load(), 0u);
    EXPECT_NE(s.display->sources[4].load(), -5.0f);
    a.visible.store(1);
    play_block(s, 256);
    EXPECT_EQ(a.sequence.load(), 2u);
    DisplayFrame f;
    ASSERT_TRUE(a.read_frame(f));
    for (double c : f.colors) EXPECT_TRUE(c >= 0.0 && c <= 1.0) << c;
    EXPECT_GT(a.take_peak(), 0.0f);
}

// A route whose amount is 0 counts as no route: the cutoff stays NaN instead of showing its
// unmodulated value. With an amount of 0.1 it is a frequency between 20 and 20,000 Hz.
TEST(ZephylDisplayPublish, OnlyARouteWithAnAmountShowsItsFilterValue) {
    for (const float amount : {0.0f, 0.1f}) {
        Slot s(48000.0f, false);
        ModRoute& row = s.controls->modulation[0];
        row.mod_source.set_plain_value(5);  // LFO 1
        row.mod_target.set_plain_value(25); // Filter A Cutoff
        row.mod_amount.set_plain_value(amount);
        s.make(48000.0f);
        ASSERT_TRUE(s.audio);
        play_block(s, 64);
        const float cutoff = s.display->filter_values[0].load();
        if (amount == 0.0f) {
            EXPECT_TRUE(std::isnan(cutoff));
        } else {
            EXPECT_TRUE(cutoff >= 20.0f && cutoff <= 20000.0f) << cutoff;
        }
        // Only the routed value appears; another filter value and the cross FM values stay unset.
        EXPECT_TRUE(std::isnan(s.display->filter_values[2].load()));
        for (const auto& v : s.display->fm_values) EXPECT_TRUE(std::isnan(v.load()));
    }
}

TEST(ZephylDisplayPublish, TheLiveOutputLevelShowsWhileTheOutputIsModulated) {
    // LFO 1 (source 5) onto Osc A Output (target 7) when routed.
    struct Case {
        const char* name;
        std::int32_t trigger; // 0 Free, 1 MIDI, 2 Lock
        bool enabled, routed, note;
        bool shown;
    };
    // The level shows when the oscillator is enabled and its output is routed, in all three
    // trigger modes. A sounding voice is neither needed (the fifth case) nor enough (the fourth).
    const Case cases[] = {
        {"Free, unmodulated", 0, true, false, false, false},
        {"Free, modulated", 0, true, true, false, true},
        {"Free, modulated, switched off", 0, false, true, false, false},
        {"MIDI, unmodulated, a voice sounds", 1, true, false, true, false},
        {"MIDI, modulated, no voice", 1, true, true, false, true},
        {"MIDI, modulated, a voice sounds", 1, true, true, true, true},
        {"Lock, modulated, a voice sounds", 2, true, true, true, true},
    };
    for (const Case& c : cases) {
        Slot s(48000.0f, false);
        s.osc(0).osc_enabled.set_plain_value(c.enabled);
        s.osc(0).osc_trigger.set_plain_value(c.trigger);
        if (c.routed) {
            ModRoute& row = s.controls->modulation[0];
            row.mod_source.set_plain_value(5);
            row.mod_target.set_plain_value(7);
            row.mod_amount.set_plain_value(0.5f);
        }
        s.make(48000.0f);
        ASSERT_TRUE(s.audio);
        DisplayState& a = *s.display->oscillators[0];
        a.visible.store(1);
        s.audio->begin_span(120.0f);
        if (c.note) {
            quillory::framework::TimedEvent on;
            on.kind = quillory::framework::TimedEvent::Kind::NoteOn;
            on.note = 60;
            on.value = 0.8f;
            // The note goes in after the block has begun and before its first frame, so the voice
            // sounds through the whole block.
            s.audio->event(on);
        }
        // 2048 frames are about 43 ms, longer than the 20 ms switch fades.
        for (int i = 0; i < 2048; ++i)
            s.audio->frame_with_modulation({0.3f * std::sin(0.05f * i), 0.1f}, {});
        s.audio->end_span();
        const float live = a.live_output.load();
        if (c.shown) {
            EXPECT_TRUE(std::isfinite(live)) << c.name;
            EXPECT_GE(live, 0.0f) << c.name;
            EXPECT_LE(live, 1.0f) << c.name;
        } else {
            // An unshown level must be NaN, because 0 is a valid level within the range accepted
            // above.
            EXPECT_TRUE(std::isnan(live)) << c.name << " " << live;
        }
    }
}

TEST(ZephylDisplayPublish, AResetRequestIsTakenByTheNextBlock) {
    Slot s;
    ASSERT_TRUE(s.audio);
    s.display->oscillators[1]->reset_request.store(1);
    s.audio->begin_span(120.0f);
    // The request is cleared by `begin_span` itself, before any frame or the end of the block, so
    // one request causes one reset.
    EXPECT_EQ(s.display->oscillators[1]->reset_request.load(), 0);
    s.audio->end_span();
}

#ifdef NDEBUG
// Which of these two tests is built depends on `NDEBUG`, the macro that also turns off the
// standard `assert`. In a release build the stray frame gives silence, not its input of 0.5.
TEST(EmbeddedZephyl, AFrameOutsideASpanIsSilentInReleaseBuilds) {
    Slot s;
    ASSERT_TRUE(s.audio);
    const Stereo out = s.audio->frame_with_modulation({0.5f, 0.5f}, {});
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside them would split the macro's argument.
    EXPECT_EQ(out, (Stereo{0.0f, 0.0f}));
}
#else
TEST(EmbeddedZephyl, AFrameOutsideASpanStopsDebugBuilds) {
    Slot s;
    ASSERT_TRUE(s.audio);
    // The statement runs in a child process, which must die with "begin_span" in its error output;
    // dying for another reason fails the test.
    EXPECT_DEATH(s.audio->frame_with_modulation({0.5f, 0.5f}, {}), "begin_span");
}
#endif

} // namespace
} // namespace ferrant
