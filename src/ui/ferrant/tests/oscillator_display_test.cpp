// The oscillator's display state between frames: the colour ribbon's speed
// and blending, the displayed circuit rate, the frame clock after a pause,
// the flash, the smoothed profile the lenses draw, the input colour, and a
// faulty frame from the audio side that must not stay in the smoother.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/ui/ferrant/circuit_display.hpp"
#include "src/ui/ferrant/oscillator_panel.hpp"
#include "src/ui/ferrant/oscillator_state.hpp"

namespace quillory::ui::zephyl {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Two heads with three components each: red in the first place of both halves.
constexpr ColorRecord kRed{1, 0, 0, 1, 0, 0};

// Frames of 1/60 s from `from` for `seconds`; returns the time reached.
double run(UiState& s, float rate, double from, double seconds) {
    // Steps the time before each call, so `from` itself is not drawn again, and returns it so a
    // test can go on with the same clock. 0.1 s makes 6 frames.
    double t = from;
    const int frames = static_cast<int>(std::lround(seconds * 60.0));
    for (int i = 0; i < frames; ++i) {
        t += 1.0 / 60.0;
        advance_display(s, rate, t);
    }
    return t;
}

// Below 2 the speed is 0.06 times the rate, but at least 0.06: 1.5 gives 0.09 and 0.5 stays at
// 0.06. From 4000 up it remains at 3.36, and a rate that is not finite is treated like 2.
TEST(ColorRibbon, ResetSpeedFollowsTheCircuitRate) {
    const struct {
        double rate;
        double speed;
    } cases[] = {{1.0, 0.06},
                 {0.5, 0.06},
                 {2.0, 0.12},
                 {4000.0, 3.36},
                 {1.0e6, 3.36},
                 {kNan, 0.12},
                 {std::numeric_limits<double>::infinity(), 0.12},
                 {1.5, 0.09}};
    for (const auto& c : cases) {
        ColorRibbon ribbon;
        ribbon.reset(kRed, c.rate);
        EXPECT_NEAR(ribbon.scroll_rate, c.speed, 1e-12) << c.rate;
        EXPECT_EQ(ribbon.history.size(), 4u);
        EXPECT_EQ(ribbon.scroll, 0.0);
        // The four records are alike after a reset, so every position must read the same colour
        // whatever the blending does.
        for (double p : {0.0, 0.3, 1.0})
            EXPECT_EQ(ribbon.color_at(p), kRed) << "reads the reset colour";
    }
    // Rising in between: 4^u with u = ln(f / 2) / ln 2000.
    EXPECT_NEAR(ribbon_rate(2.0 * std::sqrt(2000.0)), 0.12 + 3.24 * (2.0 - 1.0) / 3.0, 1e-9);
}

// Fills the records with 0, 0.1, 0.2 and 0.3 so that each result shows which two were blended and
// by how much.
TEST(ColorRibbon, ColourAlongTheRibbonBlendsNeighbouringRecords) {
    ColorRibbon ribbon;
    EXPECT_EQ(ribbon.color_at(0.5), ColorRecord{}) << "empty reads black";
    ribbon.reset({}, 2.0);
    for (std::size_t i = 0; i < 4; ++i) ribbon.history[i].fill(static_cast<double>(i) / 10.0);
    // Position 1 at scroll 0: u = 1.25, records 1 and 2 with f = 0.25.
    const double s = 0.25 * 0.25 * (3.0 - 0.5);
    EXPECT_NEAR(ribbon.color_at(1.0)[0], 0.1 * (1.0 - s) + 0.2 * s, 1e-12);
    EXPECT_NEAR(ribbon.color_at(0.0)[4], 0.0, 1e-12);
    ribbon.scroll = 0.9; // u = 2.15 at position 1: the last pair, f = 0.15
    // Here the weight is 0.0225 × 2.7 = 0.06075, so the value is about 0.2061.
    const double s2 = 0.15 * 0.15 * (3.0 - 0.3);
    EXPECT_NEAR(ribbon.color_at(1.0)[2], 0.2 * (1.0 - s2) + 0.3 * s2, 1e-12);
    EXPECT_NEAR(ribbon.color_at(-5.0)[0], ribbon.color_at(0.0)[0], 1e-12) << "clamped";
    // The history keeps four records, so a push moves the others down by one: the former second
    // record, 0.1, is now the first.
    ribbon.history.push(ColorRecord{9, 9, 9, 9, 9, 9});
    EXPECT_EQ(ribbon.history.size(), 4u) << "the oldest record went";
    EXPECT_EQ(ribbon.history[0][0], 0.1);
    EXPECT_EQ(ribbon.history[3][0], 9.0);
}

TEST(DisplayedRate, FollowsTheKnobsTheBlendTheOctaveAndTheLiveRate) {
    // The inputs in order: the knob's rate, the SU(3) rate, whether SU(3) is on, its blend, octave
    // down, the mode (0 Free, 1 MIDI, 2 Lock) and the live rate. The blend is linear and held
    // between 0 and 1: 100 + 0.25 × 800 = 300. Octave down halves the rate except in MIDI mode,
    // and the live rate counts only there.
    const struct {
        const char* name;
        RateInputs in;
        float expected;
    } cases[] = {
        {"Free", {100.0f, 900.0f, false, 1.0f, false, 0, 440.0f}, 100.0f},
        {"Free, octave down", {100.0f, 900.0f, false, 1.0f, true, 0, 0.0f}, 50.0f},
        {"Lock, octave down", {100.0f, 900.0f, false, 1.0f, true, 2, 0.0f}, 50.0f},
        {"SU(3) blend 0.25", {100.0f, 900.0f, true, 0.25f, false, 0, 0.0f}, 300.0f},
        {"SU(3) blend 1", {100.0f, 900.0f, true, 3.0f, false, 0, 0.0f}, 900.0f},
        {"SU(3) blend below 0", {100.0f, 900.0f, true, -1.0f, false, 0, 0.0f}, 100.0f},
        {"SU(3) blend not finite", {100.0f, 900.0f, true, NAN, false, 0, 0.0f}, 100.0f},
        {"MIDI, live 440", {100.0f, 900.0f, false, 0.0f, true, 1, 440.0f}, 440.0f},
        {"MIDI, no voice: the knob, no octave",
         {100.0f, 900.0f, false, 0.0f, true, 1, 0.0f},
         100.0f},
        {"MIDI, live not finite", {100.0f, 900.0f, false, 0.0f, false, 1, NAN}, 100.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(displayed_rate(c.in), c.expected) << c.name;

    // The ribbon follows it: a first frame resets at the live rate.
    UiState s;
    // Index 7 is the case "MIDI, live 440"; a case inserted before it would shift this.
    advance_display(s, displayed_rate(cases[7].in), 10.0);
    EXPECT_NEAR(s.ribbon.scroll_rate, ribbon_rate(440.0), 1e-12);
}

// Two states start alike; one then waits 5 s and the other 0.1 s. Equal scrolls show that a frame
// never advances the display by more than 0.1 s, so the ribbon does not leap after a pause.
TEST(OscillatorDisplay, TheFirstFrameResetsAndAPauseAdvancesAtMostATenthOfASecond) {
    UiState paused;
    UiState steady;
    advance_display(paused, 4000.0f, 1.0);
    advance_display(steady, 4000.0f, 1.0);
    EXPECT_EQ(paused.ribbon.history.size(), 4u);
    EXPECT_EQ(paused.ribbon.scroll, 0.0) << "dt 0 on the first frame";
    advance_display(paused, 4000.0f, 6.0);
    advance_display(steady, 4000.0f, 1.1);
    EXPECT_DOUBLE_EQ(paused.ribbon.scroll, steady.ribbon.scroll);
    EXPECT_GT(paused.ribbon.scroll, 0.0);
    // The largest step at the top speed is 3.36 × 0.1 = 0.336.
    EXPECT_LT(paused.ribbon.scroll, 0.34);
    // A clock that goes back or is not finite moves nothing.
    const double scroll = paused.ribbon.scroll;
    // Earlier than the 6.0 of the frame before, so the time difference would be negative.
    advance_display(paused, 4000.0f, 2.0);
    advance_display(paused, 4000.0f, kNan);
    EXPECT_DOUBLE_EQ(paused.ribbon.scroll, scroll);
}

// A counter lower than the one last seen means the circuit was restarted. That, or a change of the
// SU(3) view, refills the ribbon with the current heads.
TEST(OscillatorDisplay, ARestartedCircuitOrAnotherViewRestartsTheRibbon) {
    UiState s;
    s.circuit_counter = 1000;
    advance_display(s, 2.0f, 0.0);
    // A marker colour in the oldest record: it stays when the ribbon merely scrolls on and
    // disappears when the ribbon is reset. At speed 0.12 the 0.01 s step moves it just 0.0012 of a
    // record.
    s.ribbon.history[0] = ColorRecord{0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    s.circuit_counter = 2000;
    advance_display(s, 2.0f, 0.01);
    EXPECT_EQ(s.ribbon.history[0][0], 0.5) << "counter moving on";
    s.circuit_counter = 10;
    s.heads = kRed;
    advance_display(s, 2.0f, 0.02);
    EXPECT_EQ(s.ribbon.history[0], kRed) << "counter went back";
    EXPECT_EQ(s.seen_counter, 10u);
    // Black heads differ from the red left by the last reset, and the counter stays at 10, so only
    // the change of view can explain the new colour.
    s.heads = {};
    s.su3_view = true;
    advance_display(s, 2.0f, 0.03);
    EXPECT_EQ(s.ribbon.history[0], ColorRecord{}) << "SU(3) view";
}

// The flash starts when `palette21_on` turns true, and while it lasts each frame overwrites the
// whole ribbon with the heads. The heads change colour before every frame to show which frames did
// so.
TEST(OscillatorDisplay, TheFlashHoldsTheRibbonAtTheHeadsForFiftyMilliseconds) {
    UiState s;
    s.heads = {0, 1, 0, 0, 1, 0};
    advance_display(s, 2.0f, 1.0);
    s.heads = kRed;
    s.palette21_on = true;
    // The same time as the frame before, so nothing scrolls and the end of the flash is exactly
    // 1.0 + 0.05.
    advance_display(s, 2.0f, 1.0);
    ASSERT_TRUE(s.flash_until.has_value());
    EXPECT_DOUBLE_EQ(*s.flash_until, 1.05);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.ribbon.history[i], kRed);
    s.heads = {0, 0, 1, 0, 0, 1};
    advance_display(s, 2.0f, 1.04);
    EXPECT_EQ(s.ribbon.history[0][2], 1.0) << "still held";
    s.heads = kRed;
    // At the very end the frame still fills the ribbon first and clears the flash afterwards.
    advance_display(s, 2.0f, 1.05);
    EXPECT_FALSE(s.flash_until.has_value()) << "over, after this frame's hold";
    EXPECT_EQ(s.ribbon.history[0], kRed);
    s.heads = {0, 0, 1, 0, 0, 1};
    // `palette21_on` is still true, yet no new flash begins: it takes a change from false to true.
    advance_display(s, 2.0f, 1.06);
    EXPECT_EQ(s.ribbon.history[0], kRed) << "no longer held";
    // While on, the far end of the profile shows the current heads.
    run(s, 2.0f, 1.06, 5.0);
    EXPECT_NEAR(s.ribbon.profile[180][6 + 2], 1.0f, 1e-4f);
    EXPECT_LT(s.ribbon.profile[0][6 + 2], 0.5f);
}

// Five seconds, or 300 frames, let the smoothing settle so that exact colours can be compared.
// Every sample has four colours: the middle two at full strength, the first and last with red and
// alpha both at 166.
TEST(OscillatorDisplay, FiveSecondsOfRedHeadsFillHeadAsLens) {
    UiState s;
    s.heads = kRed;
    run(s, 440.0f, 0.0, 5.0);
    LensMesh lens;
    build_lens(s.ribbon, 0, 125.0, 235.0, lens);
    for (std::size_t j = 0; j < LensMesh::kSamples; ++j) {
        EXPECT_EQ(lens.colours[4 * j + 0], IM_COL32(166, 0, 0, 166)) << j;
        EXPECT_EQ(lens.colours[4 * j + 1], IM_COL32(255, 0, 0, 255)) << j;
        EXPECT_EQ(lens.colours[4 * j + 2], IM_COL32(255, 0, 0, 255)) << j;
        EXPECT_EQ(lens.colours[4 * j + 3], IM_COL32(166, 0, 0, 166)) << j;
    }
}

TEST(OscillatorDisplay, ANonFiniteFrameLeavesNothingNonFiniteBehind) {
    UiState s;
    s.heads = kRed;
    double t = run(s, 440.0f, 0.0, 1.0);
    // NaN of both signs and an infinity beside one ordinary value, so a check of a single
    // component would not be enough to keep the record finite.
    s.heads = {kNan, kNan, std::numeric_limits<double>::infinity(), kNan, 0.5, -kNan};
    s.circuit_counter = 0; // the faulty frame restarts the ribbon with it
    t = run(s, 440.0f, t, 0.1);
    // The history is checked straight after the faulty frames, before good ones could push bad
    // records out and hide them.
    for (std::size_t i = 0; i < 4; ++i) {
        for (double v : s.ribbon.history[i]) EXPECT_TRUE(std::isfinite(v));
    }
    s.heads = kRed;
    // Long enough for the profile to come back fully to red, which a NaN kept in the smoother
    // would prevent for good.
    run(s, 440.0f, t, 6.0);
    for (const auto& point : s.ribbon.profile) {
        for (float v : point) ASSERT_TRUE(std::isfinite(v));
    }
    LensMesh lens;
    build_lens(s.ribbon, 0, 125.0, 235.0, lens);
    EXPECT_EQ(lens.colours[1], IM_COL32(255, 0, 0, 255)) << "recovered";
    for (const PanelPoint& p : lens.positions) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

// The top byte 0x19 is read digit by digit as 19 while `icosik` is true, and as the plain number
// 25 when it is false. The first frame takes the colour as it is; later ones ease toward the new
// value.
TEST(OscillatorDisplay, TheInputColourReadsIcosikDigitsAndEasesTowardTheInput) {
    UiState s;
    s.icosik = true;
    s.input_word = 0x190000;
    advance_display(s, 2.0f, 0.0);
    ASSERT_TRUE(s.input_color.has_value());
    EXPECT_EQ((*s.input_color)[0], 19.0);
    s.icosik = false;
    // The clock moves 0.8 s but the frame counts as 0.1 s. With a time constant of 0.8 s that
    // gives 19 + 6 × 0.1175, about 19.705.
    advance_display(s, 2.0f, 0.8);
    // One frame of 0.1 s (clamped) toward 25.
    EXPECT_NEAR((*s.input_color)[0], 19.0 + 6.0 * (1.0 - std::exp(-0.1 / 0.8)), 1e-9);
}

} // namespace
} // namespace quillory::ui::zephyl
