// The flat engine plots: what each engine draws from short, long and odd
// views, the swatches and their codes, the labels and the wrap rules of the
// phase portraits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/ui/sarnet/engine/engine_visuals.hpp"
#include "src/ui/sarnet/engine/tests/recording_painter.hpp"

namespace quillory::ui::sarnet::engine_visuals {
namespace {

using testing::RecordingPainter;
using Kind = RecordingPainter::Kind;

// 600 wide and 400 high with its corner at (10, 20), so a fraction f of the width lands at 10 +
// 600 f and one of the height at 20 + 400 f. The expected positions below are written that way.
constexpr PanelRect kRect{{10, 20}, {610, 420}};
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Entries 0 and 1 hold the two swatch codes and the samples start at index 18. A size of 1,042
// leaves 1,024 samples, two runs of 512; with 1,041 the last run is one short, and the tests
// expect no waves at all.
dsp::View learning_view(std::size_t size) {
    dsp::View v;
    v.primary.resize(size);
    if (size > 1) {
        v.primary[0] = 0x123456;
        v.primary[1] = 0xABCDEF;
    }
    for (std::size_t i = 18; i < size; ++i)
        v.primary[i] = 0.5 * std::sin(0.05 * static_cast<double>(i));
    if (size > 5) v.primary[5] = 0.25;
    return v;
}

// Five leading entries, the level count L at index 4, then 68 entries per record. The tests pair L
// with L + 1 records, so L = 3 needs four of them, or 5 + 272 = 277 entries.
dsp::View loom_view(double levels, std::size_t records, std::size_t outputs) {
    dsp::View v;
    v.primary.assign(5 + 68 * records, 0.3);
    v.primary[4] = levels;
    v.secondary.assign(outputs, 0.1);
    return v;
}

// The cases fill this by position. The four counts share one type, so swapping two of them would
// still compile; their order is fills, polylines, lines, texts.
struct Expect {
    const char* name;
    int engine;
    dsp::View view;
    bool free_running;
    std::size_t fills, polylines, lines, texts;
};

TEST(EngineVisuals, WhatEachEngineDraws) {
    dsp::View ember_300;
    // 300 entries hold 42 whole groups of seven, above the cap of 32 cells. The 20 entries of the
    // next view hold two groups and a rest of six that draws nothing.
    ember_300.primary.assign(300, 0.5);
    dsp::View ember_20;
    ember_20.primary.assign(20, 0.5);
    dsp::View garden;
    garden.primary.assign(12, 0.2);
    garden.secondary.assign(14, 0.1);
    // Forty segment records give the garden its two stereo traces, while the prism below gets a
    // single record and is expected to draw none.
    garden.segments.assign(40, {0.5, 0.1, 0.0, -0.1});
    dsp::View prism;
    prism.primary.assign(256, 0.1);
    prism.segments.assign(1, {0.5, 0.1, 0.0, -0.1});
    dsp::View contact4;
    contact4.primary = {0.5, 0.5, 0.0, 0.9};
    dsp::View contact5 = contact4;
    // The fifth entry is what turns the sparks on: the two contact views are otherwise equal, and
    // their expected counts differ by two polylines.
    contact5.primary.push_back(1.0);
    dsp::View omni;
    // Three notes but two levels, so the shorter list sets the number of labels. The note 300 is
    // above the range on purpose.
    omni.primary = {60, 300, 64};
    omni.secondary = {0.42, 1.0};
    omni.scope.assign(128, 0.2f);

    const Expect cases[] = {
        // Nothing outside 9 .. 16.
        {"Kick Foundry", 1, learning_view(1042), true, 0, 0, 0, 0},
        {"Soliton Racetrack", 8, learning_view(1042), true, 0, 0, 0, 0},
        {"Percolation", 17, learning_view(1042), true, 0, 0, 0, 0},
        {"Ubiquitin", 18, learning_view(1042), true, 0, 0, 0, 0},
        {"out of range", 99, learning_view(1042), true, 0, 0, 0, 0},
        // Omni: the plot and one label per voice with both numbers.
        {"Omni", 9, omni, false, 0, 1, 0, 2},
        // The piano's 88 keys: a track and a level each, and two labels.
        {"Material Piano empty", 10, dsp::View{}, false, 176, 0, 0, 2},
        // EMBER: cells while seven numbers remain, at most 32; each cell a
        // fill, a bar, three grain lines, the arc; the crack and the glow from
        // u4 = u6 = 0.5.
        {"EMBER 300", 11, ember_300, false, 32 * 3, 32 * 2, 32 * 3, 0},
        {"EMBER 20", 11, ember_20, false, 2 * 3, 2 * 2, 2 * 3, 0},
        // Learning: 1,041 entries show the swatches only.
        {"Learning 1041", 12, learning_view(1041), true, 2, 0, 0, 2},
        {"Learning 1042", 12, learning_view(1042), true, 2 + 12, 2 + 16, 0, 2 + 6},
        // CONTACT: socket, two pins of hole, spring and blade, body, gauge;
        // no spark with four entries, a spark per pin with five.
        {"CONTACT 4", 13, contact4, false, 1 + 6 + 1 + 1, 0, 1, 2},
        {"CONTACT 5", 13, contact5, false, 1 + 6 + 1 + 1, 2, 1, 2},
        // State Garden: swatches, six circles with two phasors each, stereo.
        {"State Garden", 14, garden, true, 2, 2, 12, 2},
        // Prism: swatches and 256 cells; fewer than two records draw no trace.
        {"Prism", 15, prism, true, 2 + 256, 0, 0, 2},
        // Color Loom with L = 7 shows only its swatches.
        {"Color Loom L7", 16, loom_view(7, 8, 512), true, 2, 0, 0, 2},
        {"Color Loom L3", 16, loom_view(3, 4, 512), true, 2 + 4 * 2, 4 * 2 + 2, 3, 2 + 4},
        // A record missing at the end stops the levels.
        {"Color Loom L3 short", 16, loom_view(3, 3, 0), true, 2 + 3 * 2, 3 * 2, 3, 2 + 3},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPainter p;
        // A fresh recorder per case keeps the counts of one engine out of the next. The four kinds
        // are compared apart, so a part drawn by another means fails even when the total is
        // unchanged.
        draw(p, kRect, c.engine, c.view, c.free_running);
        EXPECT_EQ(p.count(Kind::FillRect), c.fills);
        EXPECT_EQ(p.count(Kind::Polyline), c.polylines);
        EXPECT_EQ(p.count(Kind::Line), c.lines);
        EXPECT_EQ(p.count(Kind::Text), c.texts);
        // Clipping is left to the caller here, whereas draw_primary pushes and pops a clip of its
        // own.
        EXPECT_EQ(p.count(Kind::PushClip), 0u) << "draw is not clipped";
        for (const auto& op : p.ops) {
            if (op.kind == Kind::Text) {
                EXPECT_EQ(op.family, FontFamily::Monospace);
                EXPECT_EQ(op.size, 11.0f);
            }
        }
    }
}

// A code packs red, green and blue into 24 bits, so 0x123456 gives a red of 0x12. When the engine
// is not free running the same entries are ignored and both swatches show 800000, the midpoint
// that signed_code gives for 0.
TEST(EngineVisuals, SwatchesReadTheirCodesOnlyWhileFreeRunning) {
    const dsp::View v = learning_view(1042);
    for (const bool free_running : {false, true}) {
        RecordingPainter p;
        draw(p, kRect, 12, v, free_running);
        const auto texts = p.texts();
        ASSERT_GE(texts.size(), 2u);
        if (free_running) {
            EXPECT_EQ(texts[0], "L #123456");
            EXPECT_EQ(texts[1], "R #ABCDEF");
            EXPECT_EQ(p.ops[0].colour, IM_COL32(0x12, 0x34, 0x56, 255));
        } else {
            EXPECT_EQ(texts[0], "L #800000");
            EXPECT_EQ(texts[1], "R #800000");
            EXPECT_EQ(p.ops[0].colour, IM_COL32(128, 0, 0, 255));
        }
    }
    // Codes out of range, not a number and infinite stay in range.
    const struct {
        double value;
        const char* text;
    } codes[] = {{-5.0, "L #000000"},
                 {kNan, "L #000000"},
                 {kInf, "L #000000"},
                 {1e30, "L #FFFFFF"},
                 {0x1FF00FF.8p0, "L #FF00FF"}};
    for (const auto& c : codes) {
        RecordingPainter p;
        const std::vector<double> values{c.value};
        swatches(p, kRect, values, true);
        EXPECT_EQ(p.texts().at(0), c.text) << c.value;
        // Just one value was passed, so the right swatch falls back to the midpoint even while
        // free running.
        EXPECT_EQ(p.texts().at(1), "R #800000");
    }
}

TEST(EngineVisuals, OmniLabelsNameNotesAndLevels) {
    // The octave is the note divided by 12, less one: 57 = 4 x 12 + 9 is an A in octave 3, and 255
    // = 21 x 12 + 3 is an E flat in octave 20.
    EXPECT_EQ(note_name(60), "C4");
    EXPECT_EQ(note_name(57), "A3");
    EXPECT_EQ(note_name(255), "E♭20");
    EXPECT_EQ(note_name(0), "C-1");
    dsp::View v;
    // The note 300 clamps to 255, and the two values that are not finite read as note 0, which is
    // C-1. The fifth note has no level in the other list and gets no label.
    v.primary = {57, 300, kNan, -kInf, 61};
    v.secondary = {0.42, 1.0, 0.5, 0.25};
    RecordingPainter p;
    draw(p, kRect, 9, v, false);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"A3 42%", "E♭20 100%", "C-1 50%", "C-1 25%"}));
    const auto* second = p.first_text("E♭20 100%");
    ASSERT_NE(second, nullptr);
    // The width is split into eight columns even with four voices, and the second label starts at
    // the middle of its column: 10 + 112.5 = 122.5.
    EXPECT_FLOAT_EQ(second->points[0].x, 10.0f + 1.5f / 8.0f * 600.0f);
    EXPECT_FLOAT_EQ(second->points[0].y, 20.0f + 0.84f * 400.0f);
    EXPECT_EQ(second->colour, kAmber);
}

TEST(EngineVisuals, PianoKeysAreMintWhenEmptyAndAmberWhenHeld) {
    RecordingPainter p;
    draw(p, kRect, 10, dsp::View{}, false);
    EXPECT_EQ(p.fills(kMint).size(), 88u);
    EXPECT_EQ(p.fills(kSlate).size(), 88u);
    // A level of 0 still adds a fill, with no height, so the number of fills stays the same
    // whatever the levels are.
    for (const PanelRect& r : p.fills(kMint)) EXPECT_FLOAT_EQ(r.min.y, r.max.y) << "level 0";
    EXPECT_TRUE(p.has_text("A0"));
    EXPECT_TRUE(p.has_text("C8"));

    dsp::View v;
    v.primary.assign(88, 1.0);
    // Forty entries above zero mark the first 40 keys as held. Keys past the end of the list count
    // as released, which leaves 88 - 40 = 48 in mint.
    v.secondary.assign(40, 0.5);
    RecordingPainter held;
    draw(held, kRect, 10, v, false);
    EXPECT_EQ(held.fills(kAmber).size(), 40u);
    EXPECT_EQ(held.fills(kMint).size(), 48u);
}

TEST(EngineVisuals, ContactBladeAndSpark) {
    dsp::View v;
    v.primary = {1.0, 0.5, 0.0, 0.9, 1.0};
    RecordingPainter p;
    draw(p, kRect, 13, v, false);
    const auto blades = p.fills(kAmber);
    ASSERT_EQ(blades.size(), 2u);
    // The first entry moves the blade: 0 puts its right edge at 0.42 of the width, as the empty
    // view below shows, and 1 at 0.88, which is 10 + 528 = 538.
    EXPECT_NEAR(blades[0].max.x, 10.0f + 0.88f * 600.0f, 1e-3f);
    // The spark spans only 0.005 of the width.
    std::size_t sparks = 0;
    for (const auto& op : p.ops) {
        if (op.kind != Kind::Polyline) continue;
        ++sparks;
        ASSERT_EQ(op.points.size(), 9u);
        EXPECT_NEAR(op.points.back().x - op.points.front().x, 0.005f * 600.0f, 1e-2f);
    }
    EXPECT_EQ(sparks, 2u);
    // The gauge from 0.59 over 0.29 x trace[1] of the width.
    EXPECT_EQ(p.fills(kMint).size(), 1u);
    // The second entry is 0.5, so the gauge is 0.29 x 0.5 = 0.145 of the width long and ends at 10
    // + 441 = 451.
    EXPECT_NEAR(p.fills(kMint)[0].max.x, 10.0f + (0.59f + 0.145f) * 600.0f, 1e-3f);

    // An empty view: the plug at 0.42, no gauge length.
    RecordingPainter empty;
    draw(empty, kRect, 13, dsp::View{}, false);
    EXPECT_NEAR(empty.fills(kAmber)[0].max.x, 10.0f + 0.42f * 600.0f, 1e-3f);
    EXPECT_FLOAT_EQ(empty.fills(kMint)[0].max.x, empty.fills(kMint)[0].min.x);
}

TEST(EngineVisuals, PortraitLagsWrapIntoTheWave) {
    const std::vector<double> wave{0.0, 1.0, 2.0, 3.0};
    const struct {
        double place;
        double value;
    } reads[] = {{0.0, 0.0},    {1.5, 1.5}, {3.5, 1.5},  {4.0, 0.0},  {-0.5, 1.5}, {-1e-7, 0.0},
                 {-1e-17, 0.0}, {7.0, 3.0}, {-4.0, 0.0}, {kNan, 0.0}, {kInf, 0.0}, {1e300, 0.0}};
    for (const auto& r : reads) {
        const double got = read_wrapped(wave, r.place);
        EXPECT_TRUE(std::isfinite(got)) << r.place;
        // For places that are not finite or are very large, a finite result is enough; the listed
        // value is not compared.
        if (std::isfinite(r.place) && std::fabs(r.place) < 100) {
            EXPECT_NEAR(got, r.value, 1e-5) << r.place;
        }
    }
    // Lags -0.0000001 and 1.0 read valid samples of a 512-sample wave.
    std::vector<double> left(512), right(512);
    for (std::size_t i = 0; i < 512; ++i) {
        left[i] = std::sin(0.1 * static_cast<double>(i));
        right[i] = std::cos(0.1 * static_cast<double>(i));
    }
    // The lags cover both sides of zero, a whole step, just under a step and many turns of the
    // wave either way.
    for (const double lag : {-0.0000001, 1.0, 0.999999999, 1e9, -1e9}) {
        RecordingPainter p;
        phase_pair(p, kRect, left, right, lag, 0.46, 0.8);
        std::size_t segments = 0;
        for (const auto& op : p.ops) {
            // The width of 1.65 tells the segments of the curve from the grid lines, which are
            // lines as well.
            if (op.kind != Kind::Line || op.width != 1.65f) continue;
            ++segments;
            for (const PanelPoint& q : op.points) {
                EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << lag;
            }
        }
        EXPECT_EQ(segments, 512u) << lag;
    }
    // Fewer than two samples: frame and grid only.
    RecordingPainter one;
    // The left wave has a single sample and the right one 512, so the shorter one decides that no
    // curve is drawn.
    phase_pair(one, kRect, std::vector<double>{1.0}, right, 0.0, 1.0, 1.0);
    EXPECT_EQ(one.count(Kind::Line), 6u);
    EXPECT_EQ(one.texts(), (std::vector<std::string>{"RGB PHASE PORTRAIT"}));
}

TEST(EngineVisuals, PortraitColoursSaturate) {
    EXPECT_EQ(signed_code(0.0, 1.0), 8388608u);
    EXPECT_EQ(signed_code(1.0, 1.0), 16777215u);
    EXPECT_EQ(signed_code(-1.0, 1.0), 0u);
    EXPECT_EQ(signed_code(-5.0, 1.0), 0u);
    // A value or a scale that is not finite gives the midpoint 8,388,608, the code of silence, not
    // 0 as a raw swatch code does.
    EXPECT_EQ(signed_code(kNan, 1.0), 8388608u);
    EXPECT_EQ(signed_code(kInf, 1.0), 8388608u);
    EXPECT_EQ(signed_code(0.5, kNan), 8388608u);
    // Alpha is scaled along with the colours, and halves round up: 127.5 becomes 128. Each channel
    // saturates by itself, so a factor of 9 turns amber white.
    EXPECT_EQ(scaled(kAmber, 0.5), IM_COL32(121, 98, 62, 128));
    EXPECT_EQ(scaled(kAmber, kNan), IM_COL32(0, 0, 0, 0));
    EXPECT_EQ(scaled(kAmber, 9.0), IM_COL32(255, 255, 255, 255));
}

TEST(EngineVisuals, PrimaryVisualsTitlesAndParts) {
    const struct {
        const char* name;
        int engine;
        dsp::View view;
        std::vector<std::string> texts;
        std::size_t polylines;
    } cases[] = {
        // Learning with 1,041 entries: frames, grids and gauges, no waves.
        {"Learning 1041",
         12,
         learning_view(1041),
         {"STEREO WAVEFORM", "LEFT", "RIGHT", "RGB PHASE PORTRAIT", "Pitch", "Pull", "Mass",
          "Goals", "RGB", "Echo"},
         0},
        {"Learning 1042",
         12,
         learning_view(1042),
         {"STEREO WAVEFORM", "LEFT", "RIGHT", "RGB PHASE PORTRAIT", "Pitch", "Pull", "Mass",
          "Goals", "RGB", "Echo"},
         2},
        {"State Garden",
         14,
         dsp::View{},
         {"COMPLEX STATES", "STEREO WAVEFORM", "LEFT", "RIGHT", "RGB PHASE PORTRAIT"},
         0},
        {"Prism",
         15,
         dsp::View{},
         {"ATTENTION WEIGHTS", "STEREO WAVEFORM", "LEFT", "RIGHT", "RGB PHASE PORTRAIT"},
         0},
        // Color Loom with L = 7: frame, waves and portrait only.
        {"Color Loom L7",
         16,
         loom_view(7, 8, 512),
         {"ENCODE / RECONSTRUCT", "STEREO WAVEFORM", "LEFT", "RIGHT", "RGB PHASE PORTRAIT"},
         2},
        {"Color Loom L4",
         16,
         loom_view(4, 5, 512),
         {"ENCODE / RECONSTRUCT", "STEREO WAVEFORM", "LEFT", "RIGHT", "RGB PHASE PORTRAIT"},
         2 + 5 * 2},
        {"other", 3, dsp::View{}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPainter p;
        draw_primary(p, kRect, c.engine, c.view);
        // The whole list is compared, so the order in which the parts are drawn counts as well as
        // their titles.
        EXPECT_EQ(p.texts(), c.texts);
        EXPECT_EQ(p.count(Kind::Polyline), c.polylines);
        ASSERT_FALSE(p.ops.empty());
        // These checks also hold for an engine without a plot: it still draws its background
        // between the clip pair.
        EXPECT_EQ(p.ops.front().kind, Kind::PushClip);
        EXPECT_EQ(p.ops.front().rect, kRect);
        EXPECT_EQ(p.ops.back().kind, Kind::PopClip);
        EXPECT_EQ(p.ops[1].colour, IM_COL32(28, 25, 36, 255));
    }
    // Learning's gauges in light blue, clamped to the track.
    dsp::View v = learning_view(1042);
    // Entries 6 and 7 feed the first two gauges. The value 5 fills the track to its end and -1
    // leaves a gauge of no length.
    v.primary[6] = 5.0;
    v.primary[7] = -1.0;
    RecordingPainter p;
    draw_primary(p, kRect, 12, v);
    const auto gauges = p.fills(kLightBlue);
    ASSERT_EQ(gauges.size(), 6u);
    const auto tracks = p.fills(kSlate);
    EXPECT_FLOAT_EQ(gauges[0].max.x, tracks[0].max.x);
    EXPECT_FLOAT_EQ(gauges[1].max.x, gauges[1].min.x);
}

TEST(EngineVisuals, SignalFrameLaysOutItsPlotAndGrid) {
    RecordingPainter p;
    const PanelRect plot_rect = signal_frame(p, {{0, 0}, {200, 100}}, "T");
    // The insets are 7 at the sides, 18 at the top for the title and 10 at the bottom, which
    // leaves a plot of 186 by 72.
    EXPECT_FLOAT_EQ(plot_rect.min.x, 7.0f);
    EXPECT_FLOAT_EQ(plot_rect.min.y, 18.0f);
    EXPECT_FLOAT_EQ(plot_rect.max.x, 193.0f);
    EXPECT_FLOAT_EQ(plot_rect.max.y, 90.0f);
    ASSERT_EQ(p.count(Kind::Line), 6u);
    // Vertical at a quarter first, then horizontal at a quarter.
    EXPECT_FLOAT_EQ(p.ops[3].points[0].x, 7.0f + 0.25f * 186.0f);
    EXPECT_FLOAT_EQ(p.ops[4].points[0].y, 18.0f + 0.25f * 72.0f);
    EXPECT_EQ(p.ops[3].colour, IM_COL32(24, 32, 33, 115));
    EXPECT_EQ(p.first_text("T")->points[0].y, 7.0f);
    // Fewer than two samples plot nothing; two make a line corner to corner.
    RecordingPainter q;
    plot(q, {{0, 0}, {100, 10}}, std::vector<double>{1.0}, kMint, 1.0);
    EXPECT_TRUE(q.ops.empty());
    plot(q, {{0, 0}, {100, 10}}, std::vector<double>{0.5, -0.5}, kMint, 1.0);
    ASSERT_EQ(q.ops.size(), 1u);
    // At a scale of 1 the height covers values from -0.5 to 0.5 with positive values up: 5 - 0.5 x
    // 10 = 0 and 5 + 0.5 x 10 = 10.
    EXPECT_FLOAT_EQ(q.ops[0].points[0].y, 0.0f);
    EXPECT_FLOAT_EQ(q.ops[0].points[1].x, 100.0f);
    EXPECT_FLOAT_EQ(q.ops[0].points[1].y, 10.0f);
}

} // namespace
} // namespace quillory::ui::sarnet::engine_visuals
