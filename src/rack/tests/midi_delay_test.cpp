/*
 * Checks the queue that holds MIDI events back by a delay. push() gives an event a due time of
 * arrival plus delay, retime() shifts the entries already waiting, and pop_due() releases them in
 * arrival order once that time is reached.
 */
#include "src/rack/midi_delay.hpp"

#include <gtest/gtest.h>

namespace quillory::rack {
namespace {

using framework::TimedEvent;

TimedEvent note(std::uint8_t n) {
    TimedEvent e;
    e.note = n;
    e.value = 1.0f;
    return e;
}

TEST(MidiDelay, RetimingMovesDueTimesByTheChangeButNeverBeforeNow) {
    struct Case {
        std::uint64_t first_delay, new_delay, now;
        std::uint64_t expected_first, expected_second; // entries queued at 10 and 20
    };
    // A first delay of 100 makes the entries due at 110 and 120, and a change to 300 adds 200. In
    // the third row 310 and 320 would fall to 10 and 20, so both are raised to now, 200.
    const Case cases[] = {
        {100, 300, 50, 310, 320}, // later by 200
        {300, 100, 50, 110, 120}, // earlier by 200
        {300, 0, 200, 200, 200},  // would fall before now
        {0, 0, 50, 10, 20},       // unchanged: nothing moves
    };
    for (const auto& c : cases) {
        MidiDelay q;
        q.retime(0, c.first_delay);
        q.push(10, note(1));
        q.push(20, note(2));
        q.retime(c.now, c.new_delay);
        EXPECT_EQ(q.delay(), c.new_delay);
        EXPECT_EQ(q.at(0).due, c.expected_first);
        EXPECT_EQ(q.at(1).due, c.expected_second);
    }
}

TEST(MidiDelay, DeliversInArrivalOrderWhenDue) {
    MidiDelay q;
    q.retime(0, 5);
    q.push(0, note(1));
    q.push(0, note(2));
    // Both events are due at 0 + 5, and the due time itself already counts as reached.
    EXPECT_FALSE(q.pop_due(4));
    EXPECT_EQ(q.pop_due(5)->note, 1);
    EXPECT_EQ(q.pop_due(5)->note, 2);
    EXPECT_FALSE(q.pop_due(5));
}

TEST(MidiDelay, AFullQueueHandsBackItsOldestEntry) {
    MidiDelay q;
    q.retime(0, 1000);
    for (std::size_t i = 0; i < MidiDelay::kCapacity; ++i) {
        EXPECT_FALSE(q.push(0, note(static_cast<std::uint8_t>(i % 128))));
    }
    const auto dropped = q.push(0, note(99));
    ASSERT_TRUE(dropped);
    // Note 0 was pushed first, so the caller gets it back and note 1 moves to the front.
    EXPECT_EQ(dropped->note, 0);
    EXPECT_EQ(q.size(), MidiDelay::kCapacity);
    EXPECT_EQ(q.at(MidiDelay::kCapacity - 1).event.note, 99);
    EXPECT_EQ(q.at(0).event.note, 1);
}

} // namespace
} // namespace quillory::rack
