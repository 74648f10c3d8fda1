/*
 * Checks how a display reads engine state that another thread publishes. The tests put snapshots
 * in through publish, which stores a compact 32-bit frame guarded by a sequence counter, or
 * through a linked Bus, whose memory holds a whole snapshot, and take them out with read. A read
 * prefers the bus copy when one exists and can be had at once, and otherwise falls back to the
 * compact frame. Two helper snapshots, one recognisable and one junk, show whether a read wrote,
 * rotated or left alone its target. The last test covers the request bits and the action queue
 * held in the same object.
 */
#include "src/sarnet/display_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace sarnet::zephyl {
namespace {

// A snapshot in which every field holds something recognisable.
dsp::Snapshot distinct_snapshot() {
    dsp::Snapshot s;
    for (std::size_t i = 0; i < s.scope.size(); ++i) s.scope[i] = static_cast<float>(i) + 0.5f;
    for (std::size_t i = 0; i < s.position.size(); ++i) s.position[i] = 1.0 + i;
    for (std::size_t i = 0; i < s.offset.size(); ++i) s.offset[i] = 10.0 + i;
    for (std::size_t i = 0; i < s.hardening.size(); ++i) s.hardening[i] = 20.0 + i;
    s.peak = 30.0;
    s.energy = 31.0;
    s.frames = 123456;
    // A write index other than 0 makes the rotation done by read visible; with 0 the ring and its
    // oldest-first form would be identical.
    s.scope_pos = 5;
    s.coupling = 32.0;
    s.fault = true;
    s.running = true;
    return s;
}

// A snapshot full of values a read should overwrite (or leave alone).
dsp::Snapshot garbage_snapshot() {
    dsp::Snapshot s;
    s.scope.fill(-7.0f);
    s.position.fill(-7.0);
    s.offset.fill(-7.0);
    s.hardening.fill(-7.0);
    s.peak = s.energy = s.coupling = -7.0;
    s.frames = 77;
    s.scope_pos = 77;
    s.fault = s.running = true;
    return s;
}

// Exact comparison with scope_pos included, so a ring and its rotated copy count as different. A
// NaN in any sample would make a snapshot unequal even to itself.
bool same(const dsp::Snapshot& a, const dsp::Snapshot& b) {
    return a.scope == b.scope && a.position == b.position && a.offset == b.offset &&
           a.hardening == b.hardening && a.peak == b.peak && a.energy == b.energy &&
           a.frames == b.frames && a.scope_pos == b.scope_pos && a.coupling == b.coupling &&
           a.fault == b.fault && a.running == b.running;
}

TEST(DisplayState, DefaultHasNoBusNoRequestsUnknownMasterAndReadsAsZero) {
    DisplayState d;
    EXPECT_FALSE(d.bus());
    EXPECT_EQ(d.requests.load(), 0u);
    EXPECT_TRUE(std::isnan(d.master.load()));
    EXPECT_FALSE(d.visible.load());
    EXPECT_EQ(d.sequence.load(), 0u);
    QueuedAction a;
    EXPECT_FALSE(d.actions.try_pop(a));

    dsp::Snapshot out = garbage_snapshot();
    d.read(out);
    EXPECT_TRUE(same(out, dsp::Snapshot{}));
}

TEST(DisplayState, PublishedFrameReadsBackOldestSampleFirst) {
    DisplayState d;
    const dsp::Snapshot s = distinct_snapshot();
    d.publish(s);
    // An even sequence marks a finished publish, an odd one a write in progress.
    EXPECT_EQ(d.sequence.load() % 2, 0u);

    dsp::Snapshot out = garbage_snapshot();
    d.read(out);
    // The ring starts at its write index: scope[0] = ring[5], scope[127] = ring[4].
    EXPECT_EQ(out.scope[0], s.scope[5]);
    EXPECT_EQ(out.scope[127], s.scope[4]);
    for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(out.scope[i], s.scope[(5 + i) % 128]) << i;
    EXPECT_EQ(out.scope_pos, 0u);
    // The doubles set by distinct_snapshot are small whole numbers, so they survive the narrowing
    // to 32 bits and can be compared exactly.
    EXPECT_EQ(out.position, s.position);
    EXPECT_EQ(out.offset, s.offset);
    EXPECT_EQ(out.hardening, s.hardening);
    EXPECT_EQ(out.peak, s.peak);
    EXPECT_EQ(out.energy, s.energy);
    EXPECT_EQ(out.coupling, s.coupling);
    EXPECT_EQ(out.frames, s.frames);
    EXPECT_TRUE(out.fault);
    EXPECT_TRUE(out.running);
}

TEST(DisplayState, ValuesAreNarrowedTo32Bits) {
    DisplayState d;
    dsp::Snapshot s;
    s.position[0] = 0.1;
    s.coupling = 1.0 / 3.0;
    d.publish(s);
    dsp::Snapshot out;
    d.read(out);
    // 0.1 has no exact binary form, so the nearest float, widened again, differs from the double
    // that went in. Equality with it proves the narrowing.
    EXPECT_EQ(out.position[0], static_cast<double>(0.1f));
    EXPECT_EQ(out.coupling, static_cast<double>(static_cast<float>(1.0 / 3.0)));
}

TEST(DisplayState, FlagsCarrySafetyStopAndRunning) {
    struct Case {
        bool fault;
        bool running;
    };
    for (const Case c :
         {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << c.fault << c.running);
        DisplayState d;
        dsp::Snapshot s;
        s.fault = c.fault;
        s.running = c.running;
        d.publish(s);
        dsp::Snapshot out = garbage_snapshot();
        // Start from the opposite flags, so a read that left them untouched fails in all four
        // cases.
        out.fault = !c.fault;
        out.running = !c.running;
        d.read(out);
        EXPECT_EQ(out.fault, c.fault);
        EXPECT_EQ(out.running, c.running);
    }
}

TEST(DisplayState, ReadDuringAPublishLeavesOutUnchanged) {
    DisplayState d;
    d.publish(distinct_snapshot());
    // A writer between its two increments.
    d.sequence.fetch_add(1);
    dsp::Snapshot out = garbage_snapshot();
    d.read(out);
    EXPECT_TRUE(same(out, garbage_snapshot()));

    // The second increment makes the sequence even again, and the stored frame was not altered
    // meanwhile, so this read succeeds.
    d.sequence.fetch_add(1);
    d.read(out);
    EXPECT_EQ(out.frames, distinct_snapshot().frames);
}

TEST(DisplayState, LinkedBusSnapshotWinsUnlessItsMemoryIsBusy) {
    DisplayState d;
    dsp::Snapshot compact = distinct_snapshot();
    compact.frames = 1;
    d.publish(compact);

    auto bus = std::make_shared<Bus>(1024);
    d.link(bus);
    EXPECT_EQ(d.bus(), bus);

    // Linked, but the worker has published nothing yet: the compact frame.
    dsp::Snapshot out = garbage_snapshot();
    d.read(out);
    EXPECT_EQ(out.frames, 1u);

    dsp::Snapshot live = distinct_snapshot();
    live.frames = 2;
    live.scope_pos = 17;
    ASSERT_TRUE(bus->memory.try_with([&](std::optional<dsp::Snapshot>& m) { m = live; }));
    out = garbage_snapshot();
    d.read(out);
    EXPECT_TRUE(same(out, live)); // whole, with its own write index

    // The worker holds its memory: the compact frame stands in.
    std::promise<void> held;
    // The first promise tells the test that the worker is inside try_with, the second keeps it
    // there until the read is over. Without the first wait the read could run before the memory is
    // taken and return the live copy with frames 2.
    std::promise<void> done;
    std::thread worker([&] {
        bus->memory.try_with([&](std::optional<dsp::Snapshot>&) {
            held.set_value();
            done.get_future().wait();
        });
    });
    held.get_future().wait();
    out = garbage_snapshot();
    d.read(out);
    // Release the worker and join it before the checks, since destroying a joinable std::thread
    // ends the program.
    done.set_value();
    worker.join();
    EXPECT_EQ(out.frames, 1u);
    EXPECT_EQ(out.scope_pos, 0u);

    // A later link replaces the earlier one.
    auto next = std::make_shared<Bus>(64);
    d.link(next);
    EXPECT_EQ(d.bus(), next);
    d.read(out);
    EXPECT_EQ(out.frames, 1u);
}

TEST(DisplayState, RequestsAndActionsTravelToTheSlot) {
    DisplayState d;
    d.requests.fetch_or(DisplayState::reset_request);
    // exchange returns the old bits and clears them in one atomic step, so a request set meanwhile
    // is not lost.
    EXPECT_EQ(d.requests.exchange(0), 1u << 7);
    EXPECT_EQ(d.requests.load(), 0u);

    // Fill the queue to its exact capacity. The next push must be refused, and the first pop
    // returns entry 0, whose engine is 0 % 19 = 0.
    for (std::uint64_t i = 0; i < DisplayState::action_slots; ++i) {
        ASSERT_TRUE(d.actions.try_push(QueuedAction{i % 19, dsp::EngineAction::note_on(60, 1.0)}));
    }
    EXPECT_FALSE(d.actions.try_push(QueuedAction{}));
    QueuedAction a;
    ASSERT_TRUE(d.actions.try_pop(a));
    EXPECT_EQ(a.engine, 0u);
    EXPECT_TRUE(a.action.is_note_on());
}

} // namespace
} // namespace sarnet::zephyl
