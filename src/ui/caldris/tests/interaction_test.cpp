// The Caldris panel's interaction rules, checked without drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/ui/caldris/interaction.hpp"

namespace quillory::ui::caldris_panel {
namespace {

namespace params = ::caldris::params;

TEST(RealmOrder, RepeatedOrUnreadablePositionsTakeTheFirstUnusedRealm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b, c;
        std::array<unsigned, 3> order;
    };
    const Case cases[] = {
        {0.0, 0.5, 1.0, {0, 1, 2}}, {1.0, 0.0, 0.5, {2, 0, 1}},
        {0.0, 0.0, 0.5, {0, 1, 2}},                                // Q, Q, R: R moves on to T
        {1.0, 1.0, 1.0, {2, 0, 1}}, {0.25, 0.74, 0.76, {1, 0, 2}}, // round half away from zero
        {nan, nan, nan, {0, 1, 2}}, {-3.0, 7.0, 0.5, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(realm_order(c.a, c.b, c.c), c.order) << c.a << " " << c.b << " " << c.c;
    }
}

// The expected arrays are compared exactly, which works because a move only reorders the three
// values and computes no new ones. Moving entry 0 to 2 takes a out, lets b and c slide down one
// place and puts a last.
TEST(TileDrop, MovesOneEntryAndShiftsTheOthersTowardItsStart) {
    const std::array<double, 3> abc{0.0, 0.5, 1.0};
    struct Case {
        unsigned from, to;
        std::array<double, 3> result;
    };
    const Case cases[] = {
        {0, 2, {0.5, 1.0, 0.0}},                          // (b, c, a)
        {2, 0, {1.0, 0.0, 0.5}},                          // (c, a, b)
        {0, 1, {0.5, 0.0, 1.0}},                          // swap
        {1, 1, {0.0, 0.5, 1.0}}, {3, 0, {0.0, 0.5, 1.0}}, // out of range: unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moved_positions(abc, c.from, c.to), c.result) << c.from << " -> " << c.to;
    }
    // Where a pointer lands: left of the first tile is position 0, right of
    // the last is 2.
    EXPECT_EQ(drop_position(10.0f), 0u);
    EXPECT_EQ(drop_position(703.9f), 0u);
    // The border belongs to the tile on its right: 703.9 is still position 0 and 704.0 is already
    // 1. A NaN pointer falls back to 0, so the result can be used as an index.
    EXPECT_EQ(drop_position(704.0f), 1u);
    EXPECT_EQ(drop_position(1030.0f), 2u);
    EXPECT_EQ(drop_position(std::numeric_limits<float>::quiet_NaN()), 0u);
}

// Each engine with a pattern has its own step: Q adds 2654435769, T multiplies by 1664525 and adds
// 1013904223, both keeping the low 32 bits. Q seed 4294967295 thus becomes 2654435768. The result
// pairs the slot to write with the normalized value for it.
TEST(NewPattern, AdvancesTheShownRealmsSeedModuloTwoToThe32) {
    const params::ParamDef* q = params::row_of(slot::kQSeed);
    const params::ParamDef* t = params::row_of(slot::kTSeed);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(t, nullptr);
    // The cast truncates, so the seed has to survive the trip through the normalized value
    // exactly; a plain value a hair below the integer would read as one less and fail.
    const auto seed_of = [](const params::ParamDef* row, double v) {
        return static_cast<std::uint64_t>(row->plain(v));
    };
    struct Case {
        double engine;
        std::uint32_t slot;
        std::uint64_t q_seed, t_seed, expected;
    };
    // The 64-bit literals keep the whole product, about 6.7e15 for seed 4000000000, until the
    // modulo is taken. An unreadable engine value counts as Q.
    const Case cases[] = {
        {0.0, slot::kQSeed, 12345, 0, 12345u + 2654435769u},
        {0.0, slot::kQSeed, 4294967295u, 0, (4294967295ull + 2654435769ull) % 4294967296ull},
        {1.0, slot::kTSeed, 0, 7, 7ull * 1664525ull + 1013904223ull},
        {1.0, slot::kTSeed, 0, 4000000000u,
         (4000000000ull * 1664525ull + 1013904223ull) % 4294967296ull},
        {std::numeric_limits<double>::quiet_NaN(), slot::kQSeed, 1, 0, 1u + 2654435769u},
    };
    for (const Case& c : cases) {
        const auto next = next_pattern_seed(c.engine, q->normalized(static_cast<double>(c.q_seed)),
                                            t->normalized(static_cast<double>(c.t_seed)));
        // Asserted rather than expected, because the next lines dereference the result.
        ASSERT_TRUE(next.has_value()) << c.engine;
        EXPECT_EQ(next->first, c.slot);
        EXPECT_EQ(seed_of(c.slot == slot::kQSeed ? q : t, next->second), c.expected);
    }
    // R has no pattern.
    EXPECT_FALSE(next_pattern_seed(0.5, 0.0, 0.0).has_value());
}

// The steps are pure functions of a value and an input, so no knob has to be drawn. Dragging up
// 100 points from 0.25 adds 100/200 and gives 0.75; with Shift it adds 100/1000 and gives 0.35.
TEST(KnobMaths, DragsScrollsAndKeysMoveByTheirRates) {
    // Drags: 200 points for the full range, 1000 with Shift; up is negative dy.
    struct Drag {
        double from;
        float dy;
        bool fine;
        double to;
    };
    const Drag drags[] = {
        {0.25, -100.0f, false, 0.75}, {0.25, -100.0f, true, 0.35}, {0.75, -300.0f, false, 1.0},
        {1.0, 20.0f, false, 0.9},     {0.1, 100.0f, false, 0.0},   {0.5, 0.0f, false, 0.5},
    };
    for (const Drag& d : drags) {
        EXPECT_NEAR(dragged_value(d.from, d.dy, d.fine), d.to, 1e-12) << d.from << " " << d.dy;
    }
    // A drag that overshoots an end turns back at once: the value is kept
    // within 0..1 rather than the pointer's way.
    double v = dragged_value(0.75, -300.0f, false);
    // The first drag would reach 2.25 but stops at 1.0, so 10 points down give 0.95 at once. Were
    // the excess kept, the knob would stay at 1.0 until the pointer had come all the way back.
    v = dragged_value(v, 10.0f, false);
    EXPECT_NEAR(v, 0.95, 1e-12);

    // Scrolling moves 0.00025 per unit, a tenth of that with the fine flag.
    EXPECT_NEAR(scroll_step(20.0f, false), 0.005, 1e-12);
    EXPECT_NEAR(scroll_step(20.0f, true), 0.0005, 1e-12);
    EXPECT_NEAR(scroll_step(-40.0f, false), -0.01, 1e-12);

    struct Keys {
        bool up, right, down, left;
        double step;
    };
    // Up or Right beats Down or Left, and two keys of the same direction do not add up: Down with
    // Left is still -0.01.
    const Keys keys[] = {
        {true, false, true, false, 0.01}, // Up and Down together: Up wins
        {false, true, false, true, 0.01},   {false, false, true, true, -0.01},
        {false, false, false, true, -0.01}, {false, false, false, false, 0.0},
    };
    for (const Keys& k : keys) EXPECT_EQ(key_step(k.up, k.right, k.down, k.left), k.step);
    EXPECT_EQ(stepped_value(0.995, 0.01), 1.0);
    EXPECT_EQ(stepped_value(0.004, -0.01), 0.0);
}

TEST(ValueEntry, ReadsTheDisplayedUnitAndNamesWhatItWants) {
    struct Case {
        std::uint32_t slot;
        const char* text;
        std::optional<double> value;
    };
    const params::ParamDef* decay = params::row_of(11);
    ASSERT_NE(decay, nullptr);
    // Surrounding blanks and the unit are optional, and a choice can be typed as text, in lower
    // case too. A number beyond the range is accepted and clamped, while empty or unreadable text
    // yields no value.
    const Case cases[] = {
        {11, "3.60 s", decay->normalized(3.6)},
        {11, "  12 s ", 1.0},
        {11, "100", 1.0}, // clamped to the range
        {76, "Braid", 1.0},
        {3, "t", 1.0},
        {11, "", std::nullopt},
        {11, "fast", std::nullopt},
    };
    for (const Case& c : cases) {
        const EntryResult r = read_entry(c.slot, c.text);
        // Value and message exclude each other: a read value leaves the message empty, and a
        // failed read gives the one fixed message.
        if (c.value) {
            ASSERT_TRUE(r.value.has_value()) << c.text;
            EXPECT_NEAR(*r.value, *c.value, 1e-6) << c.text;
            EXPECT_TRUE(r.message.empty());
        } else {
            EXPECT_FALSE(r.value.has_value()) << c.text;
            EXPECT_EQ(r.message, "Enter a value in the displayed unit.");
        }
    }
}

// The mode is three times the value, rounded: 1/6 gives 0.5 and becomes 1, 0.84 gives 2.52 and
// becomes 3. NaN becomes 0, which keeps the index into the name table in range.
TEST(ColourMode, RoundsHalfAwayFromZero) {
    struct Case {
        double v;
        unsigned mode;
    };
    const Case cases[] = {{0.0, 0},
                          {1.0 / 6.0, 1},
                          {0.5, 2},
                          {0.6, 2},
                          {0.84, 3},
                          {1.0, 3},
                          {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case& c : cases) EXPECT_EQ(colour_mode_of(c.v), c.mode) << c.v;
    EXPECT_STREQ(kColourModeNames[colour_mode_of(0.5)], "Fold");
}

TEST(PresetLabel, IgnoresCommandsAndEngineSelections) {
    Values v = params::default_values();
    EXPECT_EQ(preset_label_for(v), "Default");
    v[slot::kEngine] = 1.0;
    v[slot::kLegacyEngine] = 0.5;
    v[slot::kPreviousEngine] = 1.0;
    v[slot::kTestBurst] = 1.0;
    EXPECT_EQ(preset_label_for(v), "Default");
    EXPECT_EQ(preset_label_for(params::original_values()), "Original");
    // The four slots changed above still hold their new values, so only this shift can turn the
    // label. It shows that the comparison tolerates less than 2e-6.
    v[11] += 2e-6;
    EXPECT_EQ(preset_label_for(v), "Session");
    v = params::default_values();
    // NaN compares false with everything, so a test for "differs by more than the tolerance" would
    // miss it and still say Default.
    v[14] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(preset_label_for(v), "Session");
}

TEST(KnobHoverText, NamesTheParameterAndBothResetClicks) {
    const std::string text = knob_hover_text(10);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(text.rfind("Q: Space \u2022 Drag vertically", 0), 0u) << text;
    EXPECT_NE(text.find("Alt-click"), std::string::npos);
    EXPECT_NE(text.find("Ctrl-click"), std::string::npos);
}

} // namespace
} // namespace quillory::ui::caldris_panel
