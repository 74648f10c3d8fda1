/*
 * Checks how the audio side of the rack sets itself up and keeps time: where it can be created,
 * the latency and tail it reports, and how long MIDI waits for each synth module. Tests set
 * modules and chain order with arrange(), and begin() makes the audio side take them up. Events
 * then go into the module queues, frame() advances the sample counter and delivers what is due,
 * and end_block() gives the status. A layout change therefore shows only after the next begin().
 */
#include "src/rack/tests/rack_test_support.hpp"

#include <cmath>
#include <limits>

namespace quillory::rack {
namespace {

using framework::ProcessMode;
using framework::ProcessStatus;
using namespace testing;

constexpr std::size_t F1 = kFerrant1, F2 = kFerrant2, SA = kSarnet, SV = kSelvane, CA = kCaldris;

TEST(RackAudio, ExistsOnlyWhereTheSarnetAndFerrantSlotsCanRun) {
    struct Case {
        float rate;
        std::uint32_t block;
        ProcessMode mode;
        bool exists;
        bool caldris;
        std::uint32_t sarnet_latency;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // From a block of 2048 up, the realtime Sarnet latency is the block size plus 331: 2379 - 2048
    // = 262219 - 261888 = 331. Offline it stays at 1099 even for a block that realtime refuses.
    // Rates from 8000 to 768000 are accepted with both ends included, and a NaN rate is refused.
    const Case cases[] = {
        {48000.0f, 512, ProcessMode::Realtime, true, true, 1099},
        {48000.0f, 2048, ProcessMode::Realtime, true, true, 2379},
        {48000.0f, 2048, ProcessMode::Offline, true, true, 1099},
        {48000.0f, 261888, ProcessMode::Realtime, true, true, 262219},
        {48000.0f, 261889, ProcessMode::Realtime, false, false, 0},
        {48000.0f, 261889, ProcessMode::Offline, true, true, 1099},
        {8000.0f, 512, ProcessMode::Realtime, true, true, 1039},
        {7999.0f, 512, ProcessMode::Realtime, false, false, 0},
        {384000.0f, 512, ProcessMode::Realtime, true, true, 1603},
        {500000.0f, 512, ProcessMode::Realtime, true, false, 1777},
        {768000.0f, 512, ProcessMode::Realtime, true, false, 2179},
        {768001.0f, 512, ProcessMode::Realtime, false, false, 0},
        {nan, 512, ProcessMode::Realtime, false, false, 0},
    };
    for (const auto& c : cases) {
        const auto rack = Rack::create(false);
        const auto audio = RackAudio::create(*rack, config_at(c.rate, c.block, c.mode));
        ASSERT_EQ(audio != nullptr, c.exists) << c.rate << " " << c.block;
        // A null result is the expected outcome for some rows, and there is nothing further to
        // read from it.
        if (!audio) continue;
        EXPECT_EQ(audio->caldris_present(), c.caldris) << c.rate;
        // The rack's display has to agree with the audio side, which sets it while being created.
        EXPECT_EQ(rack->caldris_display->available(), c.caldris) << c.rate;
        EXPECT_EQ(audio->sarnet_latency(), c.sarnet_latency) << c.rate << " " << c.block;
    }
}

TEST(RackAudio, SelvaneLatencyAndTailFollowTheRate) {
    struct Case {
        float rate;
        std::uint32_t latency;
        std::uint32_t tail;
    };
    // 48 kHz: tape 130 + limiter 144 + 32; 22,050 Hz has no tape model:
    // 24 + 32 + 67, and no tape tail.
    const Case cases[] = {{48000.0f, 306, 144306}, {22050.0f, 123, 123}};
    // At 48 kHz the tail is the latency plus 144000 frames, three seconds of tape: 306 + 144000 =
    // 144306. Without the tape model, tail and latency are equal, which the last check uses to
    // tell whether tape is available.
    for (const auto& c : cases) {
        Bench b(c.rate);
        arrange(*b.rack, {SV});
        b.begin();
        EXPECT_EQ(b.audio->selvane_latency(), c.latency) << c.rate;
        EXPECT_EQ(b.audio->latency(), c.latency) << c.rate;
        EXPECT_EQ(b.audio->end_block(), ProcessStatus::tail(c.tail)) << c.rate;
        EXPECT_EQ(b.rack->selvane_meters->tape_available(), c.tail != c.latency);
    }
}

TEST(RackAudio, MidiDelaysAreTheLatenciesAheadOfEachSynthModule) {
    Bench b;
    arrange(*b.rack, {F1, F2, SA, SV, CA}, {SV, F1, SA, F2, CA});
    b.begin();
    // The Ferrant slots add no latency. F1 and SA wait for Selvane alone, 306; F2 also waits for
    // Sarnet, 306 + 1099 = 1405; Caldris at the end brings the total to 1405 + 144 = 1549.
    const auto& a = *b.audio;
    ASSERT_EQ(a.selvane_latency(), 306u);
    ASSERT_EQ(a.caldris_latency(), 144u);
    ASSERT_EQ(a.sarnet_latency(), 1099u);
    EXPECT_EQ(a.queue(F1).delay(), 306u);
    EXPECT_EQ(a.queue(SA).delay(), 306u);
    EXPECT_EQ(a.queue(F2).delay(), 1405u);
    EXPECT_EQ(a.latency(), 1549u);

    // Source 0 (envelope 1) leaves 0 in the frame a note reaches a Ferrant
    // slot; the Sarnet slot's comes from its modulation delayed by its
    // latency, so it leaves 0 one Sarnet latency later.
    b.audio->event(note_on(60));
    const std::size_t reach[] = {306, 1405, 306 + 1099};
    for (std::size_t frame = 0; frame <= 1405; ++frame) {
        b.audio->frame(0.0f, 0.0f, false);
        for (std::size_t m : {F1, F2, SA}) {
            // Comparing on every frame pins the exact start: a source that moved one frame early
            // or late would fail.
            EXPECT_EQ(a.source_values(m)[0] > 0.0f, frame >= reach[m])
                << "module " << m << " frame " << frame;
        }
    }
}

TEST(RackAudio, MovingASynthModuleRetimesItsQueueNeverBeforeTheCounter) {
    Bench b;
    arrange(*b.rack, {F1, SV}, {SV, F1, F2, SA, CA});
    b.begin();
    b.audio->event(note_on(60));
    for (int i = 0; i < 100; ++i) b.audio->frame(0.0f, 0.0f, false);
    // The note arrived at counter 0 behind Selvane's 306 frames.
    ASSERT_EQ(b.audio->queue(F1).at(0).due, 306u);
    arrange(*b.rack, {F1, SV}, {F1, SV, F2, SA, CA});
    b.begin();
    EXPECT_EQ(b.audio->queue(F1).delay(), 0u);
    // Losing the 306 frames of delay would make the note due at 0, which is already past, so it is
    // held at the counter, 100.
    EXPECT_EQ(b.audio->queue(F1).at(0).due, 100u);
    arrange(*b.rack, {F1, SV}, {SV, F1, F2, SA, CA});
    b.begin();
    // The shift starts from the raised due time, 100 + 306 = 406; the original 306 is not
    // restored.
    EXPECT_EQ(b.audio->queue(F1).at(0).due, 406u);
}

TEST(RackAudio, AFullQueueDeliversItsOldestEventAtOnce) {
    for (const std::size_t extra : {0u, 1u}) {
        Bench b;
        arrange(*b.rack, {F1, SV}, {SV, F1, F2, SA, CA});
        b.begin();
        b.audio->event(note_on(60));
        framework::TimedEvent cc;
        cc.kind = framework::TimedEvent::Kind::ControlChange;
        cc.note = 7;
        // The note is already queued, so this fills the queue exactly when `extra` is 0 and pushes
        // the note out when it is 1.
        for (std::size_t i = 1; i < MidiDelay::kCapacity + extra; ++i) b.audio->event(cc);
        // One frame is far short of the 306 frames of delay, so the envelope can only have started
        // because the note was pushed out.
        b.audio->frame(0.0f, 0.0f, false);
        EXPECT_EQ(b.audio->source_values(F1)[0] > 0.0f, extra != 0); // envelope 1 started
        EXPECT_EQ(b.audio->queue(F1).size(), MidiDelay::kCapacity);
    }
}

TEST(RackAudio, StatusFollowsTheSwitchedOnModules) {
    struct Case {
        std::initializer_list<std::size_t> on;
        ProcessStatus expected;
    };
    const std::uint32_t selvane_tail = 144306;
    // A synth module that is on keeps the rack alive whatever else runs. With effects alone their
    // tails add up, and with nothing on there is no tail to report.
    const Case cases[] = {
        {{SV, CA}, ProcessStatus::tail(selvane_tail + 8640000)},
        {{CA}, ProcessStatus::tail(8640000)},
        {{SV}, ProcessStatus::tail(selvane_tail)},
        {{F1, SV, CA}, ProcessStatus::keep_alive()},
        {{F2}, ProcessStatus::keep_alive()},
        {{SA}, ProcessStatus::keep_alive()},
        {{}, ProcessStatus::normal()},
    };
    for (const auto& c : cases) {
        Bench b;
        arrange(*b.rack, c.on);
        b.begin();
        EXPECT_EQ(b.audio->end_block(), c.expected);
    }
}

TEST(RackAudio, CaldrisAtARateItRefusesAddsNothing) {
    Bench b(500000.0f);
    arrange(*b.rack, {CA});
    b.begin();
    // Caldris is switched on in the rack, but at this rate it doesn't exist on the audio side, so
    // it counts as off for latency and status alike.
    EXPECT_FALSE(b.audio->is_on(CA));
    EXPECT_EQ(b.audio->latency(), 0u);
    EXPECT_EQ(b.audio->end_block(), ProcessStatus::normal());
}

TEST(RackAudio, SwitchingASynthSlotOffDropsItsPendingEvents) {
    Bench b;
    arrange(*b.rack, {F1, SV}, {SV, F1, F2, SA, CA});
    b.begin();
    b.audio->event(note_on(60));
    ASSERT_EQ(b.audio->queue(F1).size(), 1u);
    arrange(*b.rack, {SV}, {SV, F1, F2, SA, CA});
    b.begin();
    EXPECT_TRUE(b.audio->queue(F1).empty());
    // While the slot is off new events are not queued either, so nothing old can sound when it
    // comes back on.
    b.audio->event(note_on(61));
    EXPECT_TRUE(b.audio->queue(F1).empty());
}

TEST(RackAudio, ResetEmptiesQueuesAndCounterButKeepsTheLayout) {
    Bench b;
    arrange(*b.rack, {F1, SV}, {SV, F1, F2, SA, CA});
    b.begin();
    b.audio->event(note_on(60));
    for (int i = 0; i < 10; ++i) b.audio->frame(0.5f, 0.5f, false);
    b.audio->reset();
    EXPECT_EQ(b.audio->sample_counter(), 0u);
    EXPECT_TRUE(b.audio->queue(F1).empty());
    // Delay, latency and switches are read without another begin(), so reset() itself must leave
    // them in place.
    EXPECT_EQ(b.audio->queue(F1).delay(), 306u);
    EXPECT_EQ(b.audio->latency(), 306u);
    EXPECT_TRUE(b.audio->is_on(F1));
}

} // namespace
} // namespace quillory::rack
