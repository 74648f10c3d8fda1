// What the Selvane panel reads off its parameters and meters: the path, the
// enable rules, the display columns, levels, VU readings and lamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/ui/selvane/selvane_readouts.hpp"

namespace quillory::ui {
namespace {

// The argument is a plain int, so values outside 0 to 2 need a defined answer too: 3 and -1 both
// fall back to Tape, the same path as 0.
TEST(SelvanePath, OnlyOneAndTwoLeaveTheTapePath) {
    EXPECT_EQ(selvane_path(0), SelvanePath::Tape);
    EXPECT_EQ(selvane_path(1), SelvanePath::Transformer);
    EXPECT_EQ(selvane_path(2), SelvanePath::Clean);
    EXPECT_EQ(selvane_path(3), SelvanePath::Tape);
    EXPECT_EQ(selvane_path(-1), SelvanePath::Tape);
}

// Every flag needs a connected context. The limiter flag also needs limit, the tape flag needs the
// tape path with the tape model present, and the character flag needs either that or the
// transformer path. The Tape button follows tape availability alone, whatever path is selected.
TEST(SelvaneEnables, FollowThePathTapeAvailabilityAndLimiter) {
    using P = SelvanePath;
    struct Case {
        bool connected;
        P path;
        bool tape_available;
        bool limit;
        SelvaneEnables expected; // tape button, path buttons, always, limiter, tape, character
    };
    const Case cases[] = {
        {true, P::Tape, true, false, {true, true, true, false, true, true}},
        {true, P::Tape, true, true, {true, true, true, true, true, true}},
        {true, P::Transformer, true, false, {true, true, true, false, false, true}},
        {true, P::Clean, true, true, {true, true, true, true, false, false}},
        // Without the tape model the tape path runs clean: nothing of the
        // tape or character rules, and the Tape button is off.
        {true, P::Tape, false, false, {false, true, true, false, false, false}},
        {true, P::Transformer, false, false, {false, true, true, false, false, true}},
        // Display-only: nothing takes the context.
        {false, P::Tape, true, true, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selvane_enables(c.connected, c.path, c.tape_available, c.limit), c.expected)
            << "connected " << c.connected << " path " << int(c.path) << " tape "
            << c.tape_available << " limit " << c.limit;
    }
}

// Bypass wins over the path, and a missing tape model only matters on the tape path: the
// transformer row has tape_available false and still shows drive and tone. Values are rounded for
// display, so 12.34 reads 12.3 dB and 49.6 reads 50 %.
TEST(SelvaneDisplay, RowsByStateFirstMatchWins) {
    DisplayInputs base;
    base.speed_text = "30 ips";
    base.xdrive_db = 12.34f;
    base.xtone_percent = 49.6f;
    base.input_mean_square = 0.01f; // -20 dBFS
    base.output_mean_square = 1.0f; // 0 dBFS

    struct Case {
        const char* what;
        bool bypass;
        SelvanePath path;
        bool tape_available;
        DisplayRows expected;
    };
    const Case cases[] = {
        {"bypass beats every path",
         true,
         SelvanePath::Transformer,
         true,
         {"SIGNAL PATH", "BYPASS", "OUTPUT", "+0.0 dBFS"}},
        {"tape",
         false,
         SelvanePath::Tape,
         true,
         {"DIGITAL TAPE / A", "30 ips", "DIGITAL TAPE / B", "30 ips"}},
        {"transformer",
         false,
         SelvanePath::Transformer,
         false,
         {"TRANSFORMER DRIVE", "12.3 dB", "TRANSFORMER TONE", "50 %"}},
        {"tape unavailable",
         false,
         SelvanePath::Tape,
         false,
         {"TAPE UNAVAILABLE", "32\u2013192 kHz", "CLEAN OUTPUT", "+0.0 dBFS"}},
        {"clean",
         false,
         SelvanePath::Clean,
         true,
         {"CLEAN INPUT", "-20.0 dBFS", "CLEAN OUTPUT", "+0.0 dBFS"}},
    };
    for (const Case& c : cases) {
        DisplayInputs in = base;
        in.bypass = c.bypass;
        in.path = c.path;
        in.tape_available = c.tape_available;
        EXPECT_EQ(display_rows(in), c.expected) << c.what;
    }
}

TEST(SelvaneLevels, SilenceAndNoNumberReadMinusNinety) {
    EXPECT_FLOAT_EQ(level_dbfs(0.0f), -90.0f);
    // By the formula 1e-12 would be -120 dBFS; the floor holds it at -90.
    EXPECT_FLOAT_EQ(level_dbfs(1e-12f), -90.0f);
    EXPECT_FLOAT_EQ(level_dbfs(std::numeric_limits<float>::quiet_NaN()), -90.0f);
    // The argument is a mean square, so the factor is 10 and not 20: 10 * log10(0.5) = -3.0103,
    // while an amplitude of 0.5 would give about -6.02.
    EXPECT_NEAR(level_dbfs(0.5f), -3.0103f, 1e-3f);
    EXPECT_EQ(level_text(-23.44f), "-23.4 dBFS");
    EXPECT_EQ(level_text(0.0f), "+0.0 dBFS");
}

TEST(SelvaneVu, ReadingsAndNeedleTravel) {
    // 0 VU is -18 dBFS; -60 VU is the last reading with a number.
    EXPECT_EQ(vu_text(-18.0f), "+0.0 VU");
    EXPECT_EQ(vu_text(-25.5f), "-7.5 VU");
    EXPECT_EQ(vu_text(-78.0f), "-60.0 VU");
    // nextafter gives the closest float below -78, which pins the limit as inclusive: exactly -60
    // VU still prints a number, the next value down does not.
    EXPECT_EQ(vu_text(std::nextafter(-78.0f, -100.0f)), "\u2212\u221e VU");
    // Silence comes back from level_dbfs as -90 dBFS, which is -72 VU and so under the limit.
    EXPECT_EQ(vu_text(level_dbfs(0.0f)), "\u2212\u221e VU");
    EXPECT_EQ(vu_text(std::numeric_limits<float>::quiet_NaN()), "\u2212\u221e VU");

    // Rest at -20 VU and below, full scale at +3 VU and above; the needle
    // rises monotonically in between.
    EXPECT_FLOAT_EQ(vu_angle_degrees(-38.0f), 140.0f);
    EXPECT_FLOAT_EQ(vu_angle_degrees(-90.0f), 140.0f);
    // -15 dBFS is +3 VU. The angle falls as the level rises, from 140 degrees at rest to 40 at
    // full scale.
    EXPECT_NEAR(vu_angle_degrees(-15.0f), 40.0f, 1e-3f);
    EXPECT_FLOAT_EQ(vu_angle_degrees(20.0f), 40.0f);
    EXPECT_FLOAT_EQ(vu_angle_degrees(std::numeric_limits<float>::quiet_NaN()), 140.0f);
    float previous = vu_deflection(-38.0f);
    // Halves are exact in a float, so the loop does reach -15 itself; the strict comparison also
    // fails on a flat stretch.
    for (float level = -37.5f; level <= -15.0f; level += 0.5f) {
        const float t = vu_deflection(level);
        EXPECT_GT(t, previous) << level;
        previous = t;
    }
}

TEST(SelvaneGainReduction, LampsAndReading) {
    struct Case {
        float db;
        bool limit;
        bool bypass;
        int lamps;
        const char* text;
        ImU32 colour;
    };
    // The lamp counts fit ceil(db * 13 / 18), held between 0 and 13: 0.1 dB gives 0.07 and lights
    // one lamp, while 40 dB would give 29 but stays at 13, with the text keeping the full figure.
    // A negative or NaN reduction reads as none.
    const Case cases[] = {
        {0.0f, true, false, 0, "0.0 dB", kSelvaneDim},
        {0.1f, true, false, 1, "0.1 dB", kSelvaneLamp},
        {9.0f, true, false, 7, "9.0 dB", kSelvaneLamp}, // ceil(6.5)
        {17.9f, true, false, 13, "17.9 dB", kSelvaneLamp},
        {18.0f, true, false, 13, "18.0 dB", kSelvaneLamp},
        {40.0f, true, false, 13, "40.0 dB", kSelvaneLamp},
        {-3.0f, true, false, 0, "0.0 dB", kSelvaneDim},
        // Off or bypassed: dark lamps and a dimmed zero.
        {6.0f, false, false, 0, "0.0 dB", kSelvaneDim},
        {6.0f, true, true, 0, "0.0 dB", kSelvaneDim},
        {std::numeric_limits<float>::quiet_NaN(), true, false, 0, "0.0 dB", kSelvaneDim},
    };
    for (const Case& c : cases) {
        const GainReadout r = gain_readout(c.db, c.limit, c.bypass);
        EXPECT_EQ(r.lamps, c.lamps) << c.db;
        EXPECT_EQ(r.text, c.text) << c.db;
        EXPECT_EQ(r.colour, c.colour) << c.db;
    }
    // The rows above compare with kSelvaneDim itself and would pass whatever its value, so its
    // channels are pinned here.
    EXPECT_EQ(IM_COL32(158, 143, 142, 255), kSelvaneDim);
}

} // namespace
} // namespace quillory::ui
