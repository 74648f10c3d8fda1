// The deck controls' arithmetic: drag steps, detents, linked trims and the
// knobs' rack targets.
#include <gtest/gtest.h>

#include "src/selvane/selvane_controls.hpp"
#include "src/ui/selvane/deck.hpp"

namespace quillory::ui {
namespace {

// Without the fine flag 240 points cover the whole range, with it 1800. Positive dy points down
// and lowers the value, so the net travel is dx - dy: 30 right and 30 up count as 60 points, or
// 0.25.
TEST(KnobDrag, RightAndUpRaiseShiftIsFineAndTheEndsHold) {
    struct Case {
        float start, dx, dy;
        bool fine;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 120.0f, 0.0f, false, 1.0f}, // half the range in 120 points
        {0.5f, 120.0f, 0.0f, true, 0.5f + 120.0f / 1800.0f},
        {0.5f, 30.0f, -30.0f, false, 0.5f + 60.0f / 240.0f}, // up and right add
        {0.5f, 30.0f, 30.0f, false, 0.5f},                   // down and right cancel
        {0.5f, -240.0f, 0.0f, false, 0.0f},
        {0.9f, 500.0f, 0.0f, false, 1.0f},
        {0.1f, 0.0f, 60.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(knob_drag(c.start, c.dx, c.dy, c.fine), c.expected, 1e-6f)
            << c.start << " " << c.dx << " " << c.dy << " fine " << c.fine;
    }
}

// Five speeds lie 0.25 apart and a position goes to the nearest one: 0.13 is 0.52 of a step and
// rounds up to 0.25, while 0.1 is 0.4 of a step and falls to 0.
TEST(KnobDetents, SpeedSnapsToItsFiveValuesAndFormulationToTwo) {
    selvane::SelvaneControls controls;
    struct Case {
        float position, expected;
    };
    // 30 ips (index 3) at 0.75; 60 points right (0.25) reaches 60 ips; the
    // same move with Shift (60 / 1800) stays at 30 ips.
    const Case speed[] = {{0.75f, 0.75f},
                          {knob_drag(0.75f, 60.0f, 0.0f, false), 1.0f},
                          {knob_drag(0.75f, 60.0f, 0.0f, true), 0.75f},
                          {0.1f, 0.0f},
                          {0.13f, 0.25f},
                          {0.6f, 0.5f}};
    for (const Case& c : speed)
        EXPECT_FLOAT_EQ(snapped_step(controls.speed, c.position), c.expected);
    EXPECT_EQ(controls.speed.normalized_value_to_string(1.0f, true), "60 ips");

    // The midpoint itself belongs to the lower position; only a value above it selects the upper
    // one.
    EXPECT_EQ(two_position(0.5f), 0.0f);
    EXPECT_EQ(two_position(0.51f), 1.0f);
    EXPECT_EQ(two_position(0.0f), 0.0f);
}

// Both trims move by the same amount in opposite directions, and the one with less room limits
// both. With the partner at -8 only 2 dB remain before -10, so a target of 10 moves the first trim
// just to 2. The last case meets the upper end: a partner at 5 can rise only 5, so the other stops
// at -5.
TEST(LinkedTrims, MoveOppositeAndStopAtEitherEnd) {
    struct Case {
        float own, partner, target;
        float own_after, partner_after;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 4.0f, 4.0f, -4.0f},
        {0.0f, -8.0f, 10.0f, 2.0f, -10.0f}, // the partner reaches -10 first
        {3.0f, 1.0f, -2.0f, -2.0f, 6.0f},
        {0.0f, 5.0f, -10.0f, -5.0f, 10.0f},
    };
    for (const Case& c : cases) {
        const TrimPair t = linked_trim_values(c.own, c.partner, c.target);
        EXPECT_NEAR(t.own, c.own_after, 1e-5f) << c.own << " " << c.partner << " " << c.target;
        EXPECT_NEAR(t.partner, c.partner_after, 1e-5f);
    }
}

// Ids count from 1 in the order of this array, so inserting or reordering a knob changes the ids
// after it. 0 is kept for a parameter that is no target, as the unrelated one below shows.
TEST(KnobTargets, ElevenKnobsAreRackTargetsAndNothingElse) {
    selvane::SelvaneControls c;
    const framework::FloatParam* in_order[] = {&c.input, &c.output, &c.mix,   &c.drive,
                                               &c.bias,  &c.temp,   &c.color, &c.xdrive,
                                               &c.xtone, &c.ceil,   &c.rel};
    std::uint32_t id = 1;
    for (const auto* p : in_order) EXPECT_EQ(selvane_target_id(c, *p), id++) << p->name();
    framework::FloatParam other{"Other", 0.0f, framework::FloatRange::linear(0.0f, 1.0f)};
    EXPECT_EQ(selvane_target_id(c, other), 0u);
}

} // namespace
} // namespace quillory::ui
