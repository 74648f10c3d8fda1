// The Sarnet Zephyl slot: its rate and latency rules, the note tables and
// gate, the configurations and editor actions it sends each block, the
// envelopes, LFOs, phase delays, filters and engine-parameter modulation of
// its frame, and what it plays. Where the test reads the workers' command
// queues, the workers are stopped first so that nothing else pops them.

#include "src/sarnet/zephyl_runtime.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace sarnet::zephyl {

namespace testing {
// Hands the test the mutex around the kick pattern, so that it can hold the lock while the slot
// runs a block.
struct ControlsLockProbe {
    static std::shared_mutex& kick(Controls& c) { return c.kick_lock_; }
};
} // namespace testing

namespace {

using quillory::framework::TimedEvent;
using Kind = WorkerCommand::Kind;
using namespace std::chrono_literals;

// The default rate of the fixture; frame counts in tests that give no other rate follow from it.
constexpr float kRate = 48'000.0f;

// Owns a slot with the controls and displays it was built on. The slot is declared last, so it is
// destroyed first, while the fixture still holds the other two.
struct Fixture {
    explicit Fixture(float rate = kRate, bool offline = false, std::uint32_t block = 512) {
        // Creation gives null for a refused rate or block size, which is why the tests assert the
        // slot before using it.
        slot = EmbeddedSarnetZephyl::create(controls, displays, offline, block, rate);
    }
    // Stops every worker, so that the test alone reads the queues.
    void stop_workers() {
        // Sets the flag and then waits for that worker to finish. Without the wait, a worker still
        // in its loop could take commands that a test is about to count.
        for (std::size_t o = 0; o < 3; ++o) {
            EmbeddedSarnet& s = slot->instance(o);
            s.bus()->stop.store(true);
            while (!s.sarnet.worker.finished()) std::this_thread::sleep_for(100us);
        }
    }
    // Empties the queue of oscillator o and returns the commands in the order they were sent.
    // Tests also call it just to discard what came before the step they measure. It needs
    // stop_workers() first, or a worker may take some of the commands.
    std::vector<WorkerCommand> drain(std::size_t o) {
        std::vector<WorkerCommand> out;
        WorkerCommand c;
        while (slot->instance(o).bus()->commands.try_pop(c)) out.push_back(c);
        return out;
    }
    // Runs n frames with the same offsets and discards the sound, for tests that look at the
    // slot's state.
    void frames(std::size_t n, const rack_modulation::Offsets& offsets = {}) {
        for (std::size_t i = 0; i < n; ++i) (void)slot->frame_with_modulation(offsets);
    }
    std::shared_ptr<ZephylControls> controls = std::make_shared<ZephylControls>();
    std::array<std::shared_ptr<DisplayState>, 3> displays{std::make_shared<DisplayState>(),
                                                          std::make_shared<DisplayState>(),
                                                          std::make_shared<DisplayState>()};
    std::unique_ptr<EmbeddedSarnetZephyl> slot;
};

std::size_t count(const std::vector<WorkerCommand>& commands, Kind kind) {
    std::size_t n = 0;
    for (const WorkerCommand& c : commands) n += c.kind() == kind ? 1 : 0;
    return n;
}

// Returns the newest configuration, or null if none was sent. The pointer leads into `commands`,
// so the vector must outlive it: callers that read the configuration keep the drained vector in a
// variable.
const WorkerConfig* last_configure(const std::vector<WorkerCommand>& commands) {
    const WorkerConfig* found = nullptr;
    for (const WorkerCommand& c : commands) {
        if (const auto* p = std::get_if<command::Configure>(&c.payload)) found = &p->config;
    }
    return found;
}

// Channels count from 0, so 15 is the last valid one. The velocity travels in the event's general
// value field.
TimedEvent note(TimedEvent::Kind kind, std::uint8_t n, float velocity, std::uint8_t ch = 0) {
    TimedEvent e;
    e.kind = kind;
    e.note = n;
    e.value = velocity;
    e.channel = ch;
    return e;
}

// A control change uses the note field for the controller number and a value from 0 to 1, so the
// pedal is fully down at 1.
TimedEvent controller(std::uint8_t number, float value, std::uint8_t ch = 0) {
    return note(TimedEvent::Kind::ControlChange, number, value, ch);
}

TEST(ZephylSlotCreation, RatesBlocksAndLatencies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float rate;
        bool offline;
        std::uint32_t block;
        // Empty means that creation must refuse the combination.
        std::optional<std::uint32_t> latency;
    };
    // The three latencies are 1,024 frames plus the phase delay's centre, which is its reach plus
    // 3. At 48 kHz that is 1,024 + 72 + 3 = 1,099, at 44.1 kHz 1,024 + 67 + 3 = 1,094 and at 96
    // kHz 1,024 + 144 + 3 = 1,171. The refused cases are rates just outside the range, a rate that
    // is not a number and an oversized block.
    const Case cases[] = {
        {48'000.0f, false, 512, 1'099},     {44'100.0f, false, 512, 1'094},
        {96'000.0f, true, 512, 1'171},      {48'000.0f, false, 262'000, std::nullopt},
        {999.0f, false, 512, std::nullopt}, {1'536'001.0f, false, 512, std::nullopt},
        {nan, false, 512, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Fixture f(c.rate, c.offline, c.block);
        ASSERT_EQ(f.slot != nullptr, c.latency.has_value());
        if (c.latency) {
            EXPECT_EQ(f.slot->latency(), *c.latency);
        }
    }
    // 1.5 ms in single precision: 72 frames at 48 kHz, where a double gives 73.
    EXPECT_EQ(PhaseDelay::reach(48'000.0f), 72u);
    // 1.5 ms is 66.15 frames here, and the reach is rounded up.
    EXPECT_EQ(PhaseDelay::reach(44'100.0f), 67u);
}

TEST(ZephylSlotPhaseDelay, InputZeroDelaysByTheCentreAndOneByThree) {
    // The centre is the reach of 72 plus the shortest delay of 3, so 75 at phase input 0. Input 1
    // moves the full reach forward and leaves 3.
    for (const auto& [phase, delay] : {std::pair{0.0f, 75}, std::pair{1.0f, 3}}) {
        PhaseDelay d(kRate);
        // Twice the centre delay of 75.
        ASSERT_EQ(d.ring.size(), 150u);
        int found = -1;
        // Sends one impulse and notes the last frame where it comes out at full height. Running
        // past the ring's 150 frames means a second pass of the impulse would overwrite the result
        // and fail the test. An impulse spread over two frames would not be found at all.
        for (int i = 0; i < 200; ++i) {
            const dsp::Frame out = d.process(i == 0 ? dsp::Frame{1.0f, 1.0f} : dsp::Frame{}, phase);
            if (std::abs(out.left - 1.0f) < 1e-4f) found = i;
        }
        EXPECT_EQ(found, delay) << "phase " << phase;
    }
}

TEST(ZephylSlotEvents, PedalSustainsAnd123KeepsThePedal) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    auto& s = *f.slot;
    s.event(controller(64, 1.0f));
    s.event(note(TimedEvent::Kind::NoteOn, 60, 0.8f));
    f.frames(1);
    EXPECT_TRUE(s.gate());
    // A note-on with velocity 0 counts as a release, as MIDI defines it.
    s.event(note(TimedEvent::Kind::NoteOn, 60, 0.0f));
    f.frames(1);
    EXPECT_TRUE(s.gate()) << "a note released under the pedal is sustained";
    s.event(controller(64, 0.0f));
    f.frames(1);
    EXPECT_FALSE(s.gate());

    s.event(controller(64, 1.0f));
    s.event(note(TimedEvent::Kind::NoteOn, 61, 0.8f));
    // Controller 123 ends the held note even with the pedal down. The note pressed and released
    // after it shows that the pedal itself was not reset.
    s.event(controller(123, 0.0f));
    f.frames(1);
    EXPECT_FALSE(s.gate());
    s.event(note(TimedEvent::Kind::NoteOn, 62, 0.8f));
    s.event(note(TimedEvent::Kind::NoteOff, 62, 0.0f));
    f.frames(1);
    EXPECT_TRUE(s.gate()) << "controller 123 leaves the pedal down";

    // Channel 16 and note 128 leave the tables alone.
    s.event(controller(64, 0.0f));
    s.event(note(TimedEvent::Kind::NoteOn, 128, 0.8f));
    s.event(note(TimedEvent::Kind::NoteOn, 10, 0.8f, 16));
    f.frames(1);
    EXPECT_FALSE(s.gate());
}

TEST(ZephylSlotBlocks, TempoFallsBackTo120) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    // A tempo that is not positive or not finite cannot drive the synced LFOs, so the block uses
    // 120 instead.
    for (float t : {0.0f, -10.0f, std::numeric_limits<float>::infinity()}) {
        f.slot->begin_block(t);
        EXPECT_EQ(f.slot->tempo(), 120.0f) << t;
    }
    f.slot->begin_block(90.0f);
    EXPECT_EQ(f.slot->tempo(), 90.0f);
}

TEST(ZephylSlotBlocks, ConfigurationsGoOutOnceAndARefusedOneAgain) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    // From here on the queues keep what the slot sends, which the counts and the full queue below
    // depend on.
    f.stop_workers();
    auto& s = *f.slot;
    s.begin_block(120.0f);
    EXPECT_EQ(count(f.drain(0), Kind::Configure), 1u);
    EXPECT_TRUE(f.drain(1).empty()) << "a switched-off oscillator gets nothing";
    s.begin_block(120.0f);
    EXPECT_EQ(count(f.drain(0), Kind::Configure), 0u) << "unchanged";

    // A full queue refuses the changed configuration; the next block sends it.
    f.controls->instances[0]->voices.set_plain_value(5);
    // Fills the queue until it refuses a command. The voices were changed before this, so the next
    // block has a configuration to send and no room for it.
    while (s.instance(0).push(WorkerCommand{command::AllNotesOff{}})) {
    }
    s.begin_block(120.0f);
    // The drained queue held the filler commands alone. The slot must remember that its
    // configuration was refused, although the controls do not change again.
    EXPECT_EQ(count(f.drain(0), Kind::Configure), 0u);
    s.begin_block(120.0f);
    const auto sent = f.drain(0);
    ASSERT_EQ(count(sent, Kind::Configure), 1u);
    EXPECT_EQ(last_configure(sent)->voices, 5u);
}

TEST(ZephylSlotBlocks, SwitchingOffAndOnSendsAllSoundOffTwiceAndRefills) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    f.stop_workers();
    auto& s = *f.slot;
    s.begin_block(120.0f);
    f.drain(0);
    // Moves the frame counter on, so that the refill point below has to be worked out from the
    // current frame.
    f.frames(100);
    f.controls->oscillators[0].osc_enabled.set_plain_value(false);
    // The block in between is needed: the slot compares the switch from block to block, so off and
    // on again within one block would go unseen.
    s.begin_block(120.0f);
    f.controls->oscillators[0].osc_enabled.set_plain_value(true);
    s.begin_block(120.0f);
    EXPECT_EQ(count(f.drain(0), Kind::AllNotesOff), 2u);
    // Output resumes one full latency after the current frame, giving the worker time to fill the
    // buffer again.
    EXPECT_EQ(s.instance(0).fill_point, s.instance(0).frame_count + s.instance(0).latency);
}

TEST(ZephylSlotBlocks, BusyKickPatternKeepsTheRhythmLastSent) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    f.stop_workers();
    auto& s = *f.slot;
    Controls& a = *f.controls->instances[0];
    a.engine.set_plain_value(1);
    const Steps pattern{1, 1, 0, 2, 1, 1, 0, 2, 1, 1, 0, 2, 1, 1, 0, 2};
    // Set before the first block, so that this pattern is the one sent and remembered.
    a.restore_kick_pattern(pattern);
    s.begin_block(120.0f);
    ASSERT_NE(last_configure(f.drain(0)), nullptr);
    {
        // Held on the same thread that runs the block, so a slot that waited for the lock would
        // hang here. It has to try the lock and go on without it.
        std::unique_lock busy(testing::ControlsLockProbe::kick(a));
        s.begin_block(120.0f);
        EXPECT_EQ(count(f.drain(0), Kind::Configure), 0u) << "no reconfiguration for a busy lock";
        // A change elsewhere forces a configuration while the pattern is still unreadable. It must
        // carry the rhythm last sent, not an empty one.
        a.voices.set_plain_value(3);
        s.begin_block(120.0f);
        const auto sent = f.drain(0);
        ASSERT_NE(last_configure(sent), nullptr);
        EXPECT_EQ(last_configure(sent)->rhythm, pattern);
    }
}

TEST(ZephylSlotBlocks, RequestsOfASwitchedOffOscillatorAreDropped) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    f.stop_workers();
    auto& s = *f.slot;
    DisplayState& b = *f.displays[1];
    b.requests.fetch_or(DisplayState::reset_request);
    // The action carries its value as the 64 bits of a double, here 1.0.
    ASSERT_TRUE(b.actions.try_push(QueuedAction{
        0, dsp::EngineAction{dsp::op::note, 60, 1, std::bit_cast<std::uint64_t>(1.0)}}));
    s.begin_block(120.0f);
    // Both the request bits and the queued action are consumed although the oscillator is off.
    // Left in place, they would take effect when it is switched on, which the second half checks.
    EXPECT_EQ(b.requests.load(), 0u);
    QueuedAction left;
    EXPECT_FALSE(b.actions.try_pop(left));
    f.controls->oscillators[1].osc_enabled.set_plain_value(true);
    s.begin_block(120.0f);
    EXPECT_EQ(count(f.drain(1), Kind::ToEngine), 0u) << "nothing fires at switch-on";
    f.frames(1);
    EXPECT_FALSE(s.gate());
}

TEST(ZephylSlotBlocks, EngineChangeRaisesGenerationAndClearsKeyboardNotes) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    f.stop_workers();
    auto& s = *f.slot;
    s.begin_block(120.0f);
    // Actions are tagged with the engine they were meant for, so the test reads the index of the
    // one now playing.
    const std::uint64_t engine = f.controls->instances[0]->current_engine().index();
    ASSERT_TRUE(f.displays[0]->actions.try_push(QueuedAction{
        engine, dsp::EngineAction{dsp::op::note, 64, 1, std::bit_cast<std::uint64_t>(1.0)}}));
    s.begin_block(120.0f);
    f.frames(1);
    EXPECT_TRUE(s.gate()) << "an on-screen keyboard note holds the gate";
    f.controls->instances[0]->engine.set_plain_value(1);
    s.begin_block(120.0f);
    // One change gives generation 1; the first block did not count as a change.
    EXPECT_EQ(s.instance(0).sarnet.generation, 1u);
    f.frames(1);
    // The on-screen key belonged to the old engine and no release will follow for it, so the
    // change has to clear it or the gate would stay open.
    EXPECT_FALSE(s.gate());
}

TEST(ZephylSlotFrame, EnvelopeSustainAndLinearRelease) {
    Fixture f;
    ASSERT_TRUE(f.slot);
    EnvelopeControls& env = f.controls->envelopes[0];
    // With no attack and no decay, the envelope stands at its sustain level after the first frame.
    env.env_attack.set_plain_value(0.0f);
    env.env_decay.set_plain_value(0.0f);
    env.env_sustain.set_plain_value(0.7f);
    env.env_release.set_plain_value(0.3f);
    auto& s = *f.slot;
    s.begin_block(120.0f);
    s.event(note(TimedEvent::Kind::NoteOn, 60, 0.8f));
    f.frames(1);
    EXPECT_FLOAT_EQ(s.envelope(0).level, 0.7f);
    s.event(note(TimedEvent::Kind::NoteOff, 60, 0.0f));
    int frames = 0;
    float last = 0.7f;
    // The frame limit ends the loop if the envelope does not reach Idle; the count below then
    // fails.
    while (s.envelope(0).stage != EnvelopeState::Idle && frames < 20'000) {
        f.frames(1);
        ++frames;
        EXPECT_LE(s.envelope(0).level, last);
        last = s.envelope(0).level;
        // Half of the 0.3 s release, which is 14,400 frames at 48 kHz. A linear fall from 0.7 is
        // at 0.35 here, while an exponential one would be elsewhere.
        if (frames == 7'200) {
            EXPECT_NEAR(s.envelope(0).level, 0.35f, 1e-3f);
        }
    }
    EXPECT_NEAR(frames, 14'400, 2);
}

TEST(ZephylSlotFrame, EnvelopesRunAtTheSlotRate) {
    // At 1 kHz a one-second attack takes a thousand frames.
    Fixture f(1'000.0f);
    ASSERT_TRUE(f.slot);
    f.controls->envelopes[0].env_attack.set_plain_value(1.0f);
    f.slot->begin_block(120.0f);
    f.slot->event(note(TimedEvent::Kind::NoteOn, 60, 0.8f));
    f.frames(500);
    EXPECT_NEAR(f.slot->envelope(0).level, 0.5f, 2e-3f);
    // Together 1,001 frames, one past the end of the attack, so the stage has just changed.
    f.frames(501);
    EXPECT_EQ(f.slot->envelope(0).stage, EnvelopeState::Decay);
}

TEST(ZephylSlotFrame, LfoSyncAndRateModulation) {
    struct Case {
        float beats;
        double hz;
    };
    // At 120 beats per minute one beat lasts half a second, which gives 2 Hz, and a sixteenth of a
    // beat gives 32 Hz. After 480 frames, or 0.01 s, the phases are 0.02 and 0.32.
    for (const Case& c : {Case{1.0f, 2.0}, Case{0.0625f, 32.0}}) {
        Fixture f;
        ASSERT_TRUE(f.slot);
        f.controls->lfos[0].lfo_sync.set_plain_value(true);
        f.controls->lfos[0].lfo_beats.set_plain_value(c.beats);
        f.slot->begin_block(120.0f);
        f.frames(480);
        EXPECT_NEAR(f.slot->lfo(0).phase, std::fmod(c.hz * 0.01, 1.0), 1e-9) << c.beats;
    }
    for (const float rate : {48'000.0f, 1'000.0f}) {
        Fixture f(rate);
        ASSERT_TRUE(f.slot);
        ZephylControls& z = *f.controls;
        // Holds the source at 1 from the first frame, so the route acts at full depth.
        z.envelopes[0].env_attack.set_plain_value(0.0f);
        z.envelopes[0].env_decay.set_plain_value(0.0f);
        z.envelopes[0].env_sustain.set_plain_value(1.0f);
        z.lfos[0].lfo_hz.set_plain_value(40.0f);
        z.modulation[0].mod_source.set_plain_value(1);
        // The rate of the first LFO.
        z.modulation[0].mod_target.set_plain_value(24);
        z.modulation[0].mod_amount.set_plain_value(1.0f);
        f.slot->begin_block(120.0f);
        f.slot->event(note(TimedEvent::Kind::NoteOn, 60, 0.8f));
        f.frames(1);
        const double first = f.slot->lfo(0).phase;
        EXPECT_NEAR(first, 40.0 / rate, 1e-9) << "the rate route acts one frame late";
        f.frames(1);
        // Full depth raises 40 Hz by four octaves to 640 Hz, limited to 0.45 of the sample rate.
        // At 48 kHz 640 stands; at 1 kHz the limit gives 450 Hz, a step of 0.45. The phase then is
        // 0.04 + 0.45 = 0.49, so it does not wrap and the difference can be taken directly.
        const double step = std::min(640.0, 0.45 * rate) / rate;
        EXPECT_NEAR(f.slot->lfo(0).phase - first, step, 1e-9) << rate;
    }
}

TEST(ZephylSlotFrame, RackOffsetOnAnEngineParameterAtControlRate) {
    // The period doubles with the rate, so modulation is sent 750 times a second at both.
    for (const auto& [rate, period] : {std::pair{48'000.0f, 64}, std::pair{96'000.0f, 128}}) {
        Fixture f(rate);
        ASSERT_TRUE(f.slot);
        f.stop_workers();
        auto& s = *f.slot;
        s.begin_block(120.0f);
        f.drain(0);
        f.frames(4 * period);
        EXPECT_EQ(count(f.drain(0), Kind::Modulation), 0u) << "nothing routed";

        const std::uint64_t engine = f.controls->instances[0]->current_engine().index();
        // Parameter 1 of the engine that oscillator A plays, numbered as a rack target.
        const auto target = static_cast<std::uint32_t>(kEngineTargetBase + 1 + engine * 32 + 1);
        for (int i = 0; i < 4 * period; ++i) {
            rack_modulation::Offsets offsets;
            // The offset grows with each frame, so there is a new value at every period, yet four
            // periods must give four messages and not one per frame.
            offsets.add(target, 0.001f * static_cast<float>(i + 1));
            (void)s.frame_with_modulation(offsets);
        }
        EXPECT_EQ(count(f.drain(0), Kind::Modulation), 4u) << rate;
        // Bit 1, for parameter 1.
        EXPECT_EQ(s.sent_masks()[0], 2u);
        f.frames(4 * period);
        const auto after = f.drain(0);
        // When the offset ends, one message returns the parameter to its unmodulated value and
        // clears the mask. The other three periods send nothing.
        EXPECT_EQ(count(after, Kind::Modulation), 1u) << "one zero message";
        EXPECT_EQ(s.sent_masks()[0], 0u);
    }
}

TEST(ZephylSlotFrame, FilterLimitAndBypass) {
    // The low rate brings the filter limit below the 20 kHz cutoff: 0.45 * 32,000 = 14,400.
    Fixture f(32'000.0f);
    ASSERT_TRUE(f.slot);
    ZephylControls& z = *f.controls;
    z.filters[0].filter_enabled.set_plain_value(true);
    z.filters[0].filter_cutoff.set_plain_value(20'000.0f);
    z.filters[1].filter_enabled.set_plain_value(true);
    z.filters[1].filter_cutoff.set_plain_value(200.0f);
    f.slot->begin_block(120.0f);
    rack_modulation::Offsets up;
    // Target 9 is the second filter's cutoff; 200 Hz times 2 to the fifth is 6,400 Hz, well under
    // the limit.
    up.add(9, 1.0f);
    f.frames(1, up);
    EXPECT_EQ(f.slot->filter_state(0).cutoff, 14'400.0f);
    EXPECT_EQ(f.slot->filter_state(1).cutoff, 6'400.0f) << "+1 is five octaves up";

    Fixture bypassed;
    ASSERT_TRUE(bypassed.slot);
    bypassed.controls->filters[0].filter_enabled.set_plain_value(true);
    bypassed.controls->bypass.set_plain_value(true);
    bypassed.slot->begin_block(120.0f);
    bypassed.frames(10, up);
    // The cutoff keeps the -1 it has before a filter is first set up.
    EXPECT_EQ(bypassed.slot->filter_state(0).cutoff, -1.0f) << "no filter while bypassed";
}

TEST(ZephylSlotPlayback, OfflineNotePlaysAfterTheLatencyAndStaysFinite) {
    // Offline, and with the workers left running, since the sound has to come from them.
    Fixture f(kRate, true);
    ASSERT_TRUE(f.slot);
    auto& s = *f.slot;
    s.begin_block(120.0f);
    s.event(note(TimedEvent::Kind::NoteOn, 60, 0.8f));
    double before = 0.0;
    double after = 0.0;
    for (std::uint32_t i = 0; i < s.latency() + 4'000; ++i) {
        // A host block is 512 frames, the size the slot was created with.
        if (i % 512 == 0) s.begin_block(120.0f);
        const auto out = s.frame_with_modulation({});
        // Checked on each frame, because one value that is not finite would also spoil the sums
        // below.
        ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
        (i < s.latency() ? before : after) += std::abs(out.left) + std::abs(out.right);
    }
    // Exactly zero: the note was sent before the first frame, so any sound within the latency
    // would be early.
    EXPECT_EQ(before, 0.0);
    EXPECT_GT(after, 0.0);
    // The slot reports its master level, left at the default of 1, to the display.
    EXPECT_FLOAT_EQ(f.displays[0]->master.load(), 1.0f);
}

} // namespace
} // namespace sarnet::zephyl
