// The engine instance: its rate and latency rules, how it plays its worker's
// frames, the offline wait and its drop-outs, the parameter modulation it
// hands on, and its MIDI router. Where the test must own the queues, the
// instance's worker is stopped first, so that nothing else pops or pushes.

#include "src/sarnet/embedded_sarnet.hpp"

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace sarnet::zephyl {
namespace {

using dsp::Engine;
using quillory::framework::TimedEvent;
using namespace std::chrono_literals;

constexpr float kRate = 48'000.0f;

// Each call builds its own Controls and DisplayState, so tests share no state. The result is empty
// when create refuses the rate or block size or cannot start its worker, which is why callers
// assert on it before use.
std::optional<EmbeddedSarnet> make(bool offline = false, std::uint32_t max_block = 512,
                                   float rate = kRate, std::int32_t engine = 3,
                                   WorkerHooks hooks = {}) {
    return EmbeddedSarnet::create(Controls::with_engine(engine), std::make_shared<DisplayState>(),
                                  offline, max_block, rate, std::move(hooks));
}

// Stops the instance's worker so that the test alone uses its queues.
void stop_worker(EmbeddedSarnet& s) {
    // Setting the flag only asks the worker to end; the wait until finished() reports true is what
    // makes the queues the test's own. Returning earlier would let the worker still pop a command
    // or push a frame under the test.
    s.bus()->stop.store(true);
    while (!s.sarnet.worker.finished()) std::this_thread::sleep_for(100us);
}

// Pops until the queue is empty, so a second call returns only what was pushed after the first. It
// takes the worker's place as consumer, hence it is used after stop_worker.
std::vector<WorkerCommand> drain(EmbeddedSarnet& s) {
    std::vector<WorkerCommand> out;
    WorkerCommand c;
    while (s.bus()->commands.try_pop(c)) out.push_back(c);
    return out;
}

TEST(EmbeddedSarnetCreation, RatesAndLatencies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float rate;
        bool offline;
        std::uint32_t max_block;
        std::optional<std::uint32_t> latency;
    };
    // Live latency is the block size plus 256 frames, but at least 1,024: a block of 512 gives 768
    // and is raised to 1,024, while 2,048 gives 2,304. The largest accepted result is 262,144,
    // reached at 261,888; one frame more is refused, and so is 0xFFFF'FFFF, where a 32-bit sum
    // would wrap to a small number. Offline instances ignore the block size and use 1,024. Both
    // ends of the rate range, 1,000 and 1,536,000, are included, and a NaN rate is refused.
    const Case cases[] = {
        {999.0f, false, 512, std::nullopt},    {1'536'001.0f, false, 512, std::nullopt},
        {nan, false, 512, std::nullopt},       {1'000.0f, false, 512, 1'024},
        {1'536'000.0f, false, 512, 1'024},     {kRate, false, 512, 1'024},
        {kRate, false, 2'048, 2'304},          {kRate, false, 261'888, 262'144},
        {kRate, false, 261'889, std::nullopt}, {kRate, false, 0xFFFF'FFFF, std::nullopt},
        {kRate, true, 261'889, 1'024},         {kRate, true, 4'096, 1'024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rate << " Hz, block " << c.max_block << (c.offline ? " offline" : ""));
        std::optional<EmbeddedSarnet> s = make(c.offline, c.max_block, c.rate);
        ASSERT_EQ(s.has_value(), c.latency.has_value());
        if (s) {
            EXPECT_EQ(s->latency, *c.latency);
            // A new instance starts at frame 0, so the frame from which worker output is due
            // equals the latency.
            EXPECT_EQ(s->fill_point, *c.latency);
        }
    }
}

TEST(EmbeddedSarnetCreation, NoInstanceWhenTheWorkerCannotStart) {
    WorkerHooks refuse;
    // The hook makes the thread start fail on purpose, so the failure path runs without exhausting
    // the system's threads.
    refuse.refuse_thread = true;
    EXPECT_FALSE(make(false, 512, kRate, 3, std::move(refuse)));
}

TEST(EmbeddedSarnetPlayback, LatencySilentFramesThenWorkerFramesWithNonFiniteSamplesAsZero) {
    std::optional<EmbeddedSarnet> s = make();
    ASSERT_TRUE(s);
    stop_worker(*s);
    AudioRing& audio = s->bus()->audio;
    // An entry is the frame index, then left and right. The indices start at 0 although playback
    // begins only after the latency, so worker frame 0 is heard at output frame 1,024.
    ASSERT_TRUE(audio.try_push({0, 0.25f, -0.5f}));
    ASSERT_TRUE(audio.try_push({1, std::numeric_limits<float>::quiet_NaN(), 0.5f}));
    for (std::uint32_t k = 0; k < s->latency; ++k) {
        const dsp::Frame f = s->frame();
        ASSERT_EQ(f.left, 0.0f);
        ASSERT_EQ(f.right, 0.0f);
        ASSERT_EQ(s->level, 0.0f);
    }
    // The consumed count moves on during the silent lead-in too, not only when a frame is taken
    // from the ring.
    EXPECT_EQ(s->bus()->consumed.load(), s->latency);
    const dsp::Frame first = s->frame();
    EXPECT_EQ(first.left, 0.25f);
    EXPECT_EQ(first.right, -0.5f);
    // The level follower rises with the 5 ms coefficient ...
    EXPECT_FLOAT_EQ(s->attack, std::exp(-1.0f / (0.005f * kRate)));
    EXPECT_FLOAT_EQ(s->release, std::exp(-1.0f / (0.06f * kRate)));
    // The follower starts at 0 and moves toward the larger magnitude of the two channels, here 0.5
    // from the right one. At 48 kHz the attack is exp(-1/240), about 0.99584, so the first step is
    // 0.5 * 0.00416, about 0.00208.
    EXPECT_FLOAT_EQ(s->level, 0.5f * (1.0f - s->attack));
    const dsp::Frame second = s->frame();
    // Only the NaN sample becomes 0; the finite right sample of the same frame is kept.
    EXPECT_EQ(second.left, 0.0f);
    EXPECT_EQ(second.right, 0.5f);
    const float risen = s->level;
    EXPECT_EQ(s->dropouts(), 0u);
    // Nothing more comes: silence, counted once the frame was due.
    s->frame();
    EXPECT_EQ(s->dropouts(), 1u);
    // ... falls with the 60 ms one, and reads exactly 0 once negligible.
    EXPECT_FLOAT_EQ(s->level, risen * s->release);
    // Set by hand, since decaying to this size at exp(-1/2880) per frame would take many thousands
    // of frames. Snapping to 0 keeps the level from lingering at vanishingly small values.
    s->level = 1e-21f;
    s->frame();
    EXPECT_EQ(s->level, 0.0f);
    EXPECT_FALSE(s->stall); // only offline instances stall
}

// An engine that holds the worker until released: a worker that never answers.
struct Gate {
    // Atomic because the test thread opens it while the worker thread polls it. It is held by
    // shared_ptr, so it stays alive for whichever of the two lets go last.
    std::atomic<bool> open{false};
};
// Blocks inside sample, so the worker is stuck in the middle of producing a frame rather than
// merely slow. Once the gate opens each call returns a constant 0.5 on both channels. The gate
// must be opened before the instance is torn down, or the worker could not leave sample.
class StuckEngine final : public dsp::HostedEngine {
  public:
    explicit StuckEngine(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void apply_patch(const dsp::Patch&) override {}
    void action(const dsp::EngineAction&, const dsp::Patch&) override {}
    dsp::Pair sample(const dsp::Patch&) override {
        while (!gate_->open.load()) std::this_thread::sleep_for(200us);
        return {0.5, 0.5};
    }

  private:
    std::shared_ptr<Gate> gate_;
};

TEST(EmbeddedSarnetOffline, StuckWorkerCostsOneSecondOnceAndWaitingResumesWhenFramesCome) {
    auto gate = std::make_shared<Gate>();
    WorkerHooks hooks;
    // The replacement is made through the start hook, which hands the test the worker's rack; the
    // instance itself offers no such access here.
    hooks.on_start = [gate](dsp::Rack& rack) {
        rack.replace_engine(Engine(Engine::Ember), std::make_unique<StuckEngine>(gate));
    };
    std::optional<EmbeddedSarnet> s = make(true, 512, kRate, Engine::Ember, std::move(hooks));
    ASSERT_TRUE(s);
    WorkerConfig c;
    c.engine = Engine::Ember;
    c.patch = dsp::Patch::for_engine(Engine(Engine::Ember));
    // No note is sent in this test; the configuration asks for a drone instead.
    c.drone = true;
    ASSERT_TRUE(s->push(WorkerCommand{command::ConfigureNow{c}}));

    using Clock = std::chrono::steady_clock;
    // Below the latency nothing is looked for.
    for (std::uint32_t k = 0; k < s->latency; ++k) s->frame();

    // Re-armed: frames below the new fill point never wait.
    s->rearm();
    auto t0 = Clock::now();
    for (std::uint32_t k = 0; k < s->latency; ++k) s->frame();
    EXPECT_LT(Clock::now() - t0, 500ms);
    EXPECT_EQ(s->dropouts(), 0u);
    EXPECT_FALSE(s->stall);

    // The first frame at the fill point waits about a second.
    t0 = Clock::now();
    const dsp::Frame f = s->frame();
    const auto waited = Clock::now() - t0;
    // The bounds are loose on purpose: 900 ms allows for timer granularity around the one-second
    // wait, and 5 s for a loaded machine.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_TRUE(s->stall);
    EXPECT_EQ(s->dropouts(), 1u);

    // Later frames return at once.
    t0 = Clock::now();
    // With the stall flag set, missing frames no longer wait. If each of them did, these 100 calls
    // would take about 100 seconds instead of less than half of one.
    for (int k = 0; k < 100; ++k) s->frame();
    EXPECT_LT(Clock::now() - t0, 500ms);

    // Frames come again: the stall clears, and waiting resumes.
    gate->open.store(true);
    // The deadline turns a stall that never clears into a failed check instead of an endless loop.
    const auto deadline = Clock::now() + 20s;
    while (s->stall && Clock::now() < deadline) {
        s->frame();
        // Gives the worker time to catch up; a tight loop would run the playing position ahead of
        // it.
        std::this_thread::sleep_for(100us);
    }
    EXPECT_FALSE(s->stall);
}

TEST(EmbeddedSarnetModulation, HoldsAndRepeats) {
    std::optional<EmbeddedSarnet> s = make();
    ASSERT_TRUE(s);
    stop_worker(*s);
    std::array<float, 24> offsets{};
    const ModulationSource none{};

    // Nothing to do, and nothing to modulate yet.
    EXPECT_TRUE(s->set_parameter_modulation(offsets, 0, none));
    offsets[3] = 0.1f;
    // With the worker stopped and no configuration recorded there is nothing for the offsets to
    // act on, so the call fails. The empty mask above succeeds in the same state, because it asks
    // for nothing.
    EXPECT_FALSE(s->set_parameter_modulation(offsets, 1u << 3, none));
    EXPECT_TRUE(drain(*s).empty());

    // Kick Foundry at 48 kHz holds for 2,400 frames.
    EXPECT_EQ(EmbeddedSarnet::hold_frames(0.05f, 48'000.0f), 2'400u);
    WorkerConfig kick;
    kick.engine = Engine::KickFoundry;
    // Written directly, as no configuration command passes through this test. It gives the engine
    // whose hold time applies.
    s->sarnet.last_config = kick;
    const std::uint64_t t = 5'000;
    s->frame_count = t;
    ASSERT_TRUE(s->set_parameter_modulation(offsets, 1u << 3, none));
    std::vector<WorkerCommand> sent = drain(*s);
    ASSERT_EQ(sent.size(), 1u);
    const auto* m = std::get_if<command::Modulation>(&sent[0].payload);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->time, t);
    EXPECT_EQ(m->modulation.offsets[3], 0.1f);
    // The hold runs from the frame of the push: 5,000 + 2,400 = 7,400.
    EXPECT_EQ(s->hold_until, t + 2'400);
    EXPECT_EQ(s->bus()->announcement.load(), Bus::announcement_word(Engine::KickFoundry, 1u << 3));

    // 100 frames later a new value gives way to the one sent: no push.
    s->frame_count = t + 100;
    offsets[3] = 0.2f;
    // True here means accepted, not sent. The 0.2 is simply passed over, and the caller has to
    // offer it again later, as the next step does.
    EXPECT_TRUE(s->set_parameter_modulation(offsets, 1u << 3, none));
    EXPECT_TRUE(drain(*s).empty());

    // Once the hold has passed it goes out.
    s->frame_count = t + 2'400;
    EXPECT_TRUE(s->set_parameter_modulation(offsets, 1u << 3, none));
    sent = drain(*s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<command::Modulation>(sent[0].payload).modulation.offsets[3], 0.2f);

    // The same record twice is pushed once.
    s->frame_count = t + 10'000;
    offsets[20] = 0.3f;
    EXPECT_TRUE(s->set_parameter_modulation(offsets, 1u << 20 | 1u << 3, none));
    EXPECT_TRUE(s->set_parameter_modulation(offsets, 1u << 20 | 1u << 3, none));
    EXPECT_EQ(drain(*s).size(), 1u);

    // A full queue: false, and nothing stored.
    while (s->bus()->commands.try_push(WorkerCommand{})) {
    }
    offsets[20] = 0.4f;
    // A held-back call returns true, as at t + 100. False shows that a push was really tried,
    // although the frame count has not moved since 0.3 went out, so with offset 20 in the mask the
    // hold does not swallow the change.
    EXPECT_FALSE(s->set_parameter_modulation(offsets, 1u << 20 | 1u << 3, none));
    // Keeping the old record matters: had 0.4 been stored, the retry would look like a repeat and
    // never be sent.
    EXPECT_EQ(s->last_modulation->offsets[20], 0.3f);
}

// --- The router -------------------------------------------------------------

TimedEvent note_on(std::uint8_t note, float velocity) {
    TimedEvent e;
    e.kind = TimedEvent::Kind::NoteOn;
    e.note = note;
    e.value = velocity;
    return e;
}
TimedEvent note_off(std::uint8_t note) {
    TimedEvent e = note_on(note, 0.0f);
    e.kind = TimedEvent::Kind::NoteOff;
    return e;
}
// A controller event carries its number in the note field and its position, 0 to 1, in value.
TimedEvent controller(std::uint8_t number, float value) {
    TimedEvent e;
    e.kind = TimedEvent::Kind::ControlChange;
    e.note = number;
    e.value = value;
    return e;
}

// A command as (kind, engine, note, on, value) for comparison.
struct Sent {
    WorkerCommand::Kind kind;
    std::uint64_t engine = 0;
    std::uint8_t op = 0;
    std::uint8_t note = 0;
    std::uint8_t on = 0;
    double value = 0.0;
    std::uint64_t time = 0;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// Flattens each queued command and empties the queue on the way, so each step sees only its own
// commands. A command without a time gets the largest 64-bit value, which cannot be mistaken for
// the 7 used in the steps.
std::vector<Sent> sent_by(EmbeddedSarnet& s) {
    std::vector<Sent> out;
    for (const WorkerCommand& c : drain(s)) {
        Sent x{c.kind()};
        x.time = c.time().value_or(~0ull);
        if (const auto* t = std::get_if<command::ToEngine>(&c.payload)) {
            x.engine = t->engine;
            x.op = t->action.op;
            x.note = t->action.note;
            x.on = t->action.on;
            // The value is read only for note actions; for other engine actions it is left at 0,
            // so expected rows need not know it.
            x.value = t->action.op == dsp::op::note ? t->action.value_f64() : 0.0;
        } else if (const auto* g = std::get_if<command::GraphAction>(&c.payload)) {
            x.op = g->action.op;
            x.note = g->action.note;
            x.on = g->action.on;
            x.value = g->action.value_f64();
        } else if (const auto* p = std::get_if<command::Pedal>(&c.payload)) {
            x.on = p->on ? 1 : 0;
        }
        out.push_back(x);
    }
    return out;
}

using K = WorkerCommand::Kind;

// All steps run in order on one instance, and the tables carry over. A note-on sets its engine's
// bit for that note, and the note-off is sent to the engines whose bits are set, not to the engine
// selected now. Moving or removing a step changes what later ones should see.
TEST(Router, RoutesNotesPedalAndAllNotesOff) {
    // The last four members default to 0, so the pedal steps, which name no note, check that the
    // entries of note 0 stay empty.
    struct Step {
        const char* name;
        std::int32_t engine; // the instance's engine parameter now
        bool graph;          // the board holds a graph with that engine in front
        TimedEvent event;
        std::vector<Sent> expected;
        // Checked after the step: note, engine bit set, piano and graph holds.
        std::uint8_t note = 0;
        std::uint32_t mask = 0;
        std::uint16_t piano = 0;
        std::uint16_t graph_holds = 0;
    };
    // The event stores a 32-bit velocity that is widened on its way out, so the expected value
    // must be 0.7f widened, not the double 0.7.
    const double v07 = static_cast<double>(0.7f);
    const std::vector<Step> steps = {
        {"engine 3 note on",
         3,
         false,
         note_on(60, 0.7f),
         {{K::ToEngine, 3, 9, 60, 1, v07, 7}},
         60,
         1u << 3},
        {"engine now 5: the note off still goes to 3",
         5,
         false,
         note_off(60),
         {{K::ToEngine, 3, 9, 60, 0, 0.0, 7}},
         60,
         0},
        {"piano on",
         10,
         false,
         note_on(64, 0.5f),
         {{K::ToEngine, 10, 9, 64, 1, 0.5, 7}},
         64,
         1u << 10,
         1},
        {"piano on again",
         10,
         false,
         note_on(64, 0.5f),
         {{K::ToEngine, 10, 9, 64, 1, 0.5, 7}},
         64,
         1u << 10,
         2},
        {"piano off keeps the bit",
         10,
         false,
         note_off(64),
         {{K::ToEngine, 10, 9, 64, 0, 0.0, 7}},
         64,
         1u << 10,
         1},
        {"piano off clears it",
         10,
         false,
         note_off(64),
         {{K::ToEngine, 10, 9, 64, 0, 0.0, 7}},
         64,
         0,
         0},
        {"engine 4 on before the graph",
         4,
         false,
         note_on(62, 0.5f),
         {{K::ToEngine, 4, 9, 62, 1, 0.5, 7}},
         62,
         1u << 4},
        {"graph on",
         4,
         true,
         note_on(62, 0.5f),
         {{K::GraphAction, 0, 9, 62, 1, 0.5, 7}},
         62,
         1u << 4,
         0,
         1},
        {"graph off releases both",
         4,
         true,
         note_off(62),
         {{K::GraphAction, 0, 9, 62, 0, 0.0, 7}, {K::ToEngine, 4, 9, 62, 0, 0.0, 7}},
         62,
         0,
         0,
         0},
        {"velocity 0 is a note off", 3, false, note_on(61, 0.0f), {}, 61, 0},
        {"infinite velocity is dropped",
         3,
         false,
         note_on(61, std::numeric_limits<float>::infinity()),
         {},
         61,
         0},
        {"NaN velocity is dropped",
         3,
         false,
         note_on(61, std::numeric_limits<float>::quiet_NaN()),
         {},
         61,
         0},
        {"note 128 is ignored", 3, false, note_on(128, 0.5f), {}, 61, 0},
        {"pedal 0.5 is down", 3, false, controller(64, 0.5f), {{K::ToEngine, 3, 11, 1, 0, 0.0, 7}}},
        {"pedal 0.49 is up", 3, false, controller(64, 0.49f), {{K::ToEngine, 3, 11, 0, 0, 0.0, 7}}},
        {"graph pedal down goes to the graph only",
         4,
         true,
         controller(64, 0.9f),
         {{K::Pedal, 0, 0, 0, 1, 0.0, 7}}},
        {"graph pedal up goes to both",
         4,
         true,
         controller(64, 0.1f),
         {{K::Pedal, 0, 0, 0, 0, 0.0, 7}, {K::ToEngine, 4, 11, 0, 0, 0.0, 7}}},
    };
    std::optional<EmbeddedSarnet> s = make(false, 512, kRate, 3);
    ASSERT_TRUE(s);
    stop_worker(*s);
    Controls& controls = *s->sarnet.controls;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        controls.engine.set_plain_value(step.engine);
        // The board is changed only when its state differs from what the step wants; a front
        // engine of 0 means it holds no graph. Two graph steps in a row therefore keep the same
        // graph.
        if (step.graph != (controls.board.front_engine() != 0)) {
            if (step.graph) {
                dsp::graph::GraphPatch g;
                g.slots = {dsp::graph::Slot::make(0, static_cast<std::uint64_t>(step.engine))};
                ASSERT_FALSE(controls.board.replace(g));
            } else {
                ASSERT_FALSE(controls.board.replace(std::nullopt));
            }
        }
        // The true flag makes the router stamp commands with the time passed in, here 7, instead
        // of the event's own timing.
        s->sarnet.handle_event(step.event, true, 7);
        EXPECT_EQ(sent_by(*s), step.expected);
        EXPECT_EQ(s->sarnet.note_engines[step.note], step.mask);
        EXPECT_EQ(s->sarnet.piano_holds[step.note], step.piano);
        EXPECT_EQ(s->sarnet.graph_holds[step.note], step.graph_holds);
    }

    // The event's own timing when asked.
    controls.engine.set_plain_value(3);
    TimedEvent timed = note_on(70, 0.5f);
    timed.timing = 33;
    s->sarnet.handle_event(timed, false, 7);
    EXPECT_EQ(sent_by(*s).at(0).time, 33u);
    EXPECT_EQ(s->sarnet.note_engines[70], 1u << 3);

    // Controller 123 with a full queue: the tables clear, the all notes off
    // stays pending and goes out before anything else.
    while (s->bus()->commands.try_push(WorkerCommand{})) {
    }
    // Nothing fits in the queue, so the message has to be remembered along with its time, 40.
    s->sarnet.handle_event(controller(123, 0.0f), true, 40);
    EXPECT_EQ(s->sarnet.note_engines[70], 0u);
    EXPECT_TRUE(s->sarnet.has_pending_all_notes_off());
    s->sarnet.handle_event(note_on(72, 0.5f), true, 41); // does not fit either
    // The bit is set only for a note that was really queued. A bit without a sent note-on would
    // later cause a note-off for a note the engine never got.
    EXPECT_EQ(s->sarnet.note_engines[72], 0u);
    // Throws away the filler commands so that the pending message finds room.
    drain(*s);
    s->sarnet.handle_event(note_on(72, 0.5f), true, 42);
    const std::vector<Sent> after = sent_by(*s);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].kind, K::AllNotesOff);
    // It keeps the time of the original event, not the 42 of the call that finally sent it, and
    // precedes the new note, which it would otherwise cut off.
    EXPECT_EQ(after[0].time, 40u);
    EXPECT_EQ(after[1].kind, K::ToEngine);
    EXPECT_FALSE(s->sarnet.has_pending_all_notes_off());
    EXPECT_EQ(s->sarnet.note_engines[72], 1u << 3);
}

TEST(Router, HoldCountersSaturate) {
    std::optional<EmbeddedSarnet> s = make(false, 512, kRate, 10);
    ASSERT_TRUE(s);
    stop_worker(*s);
    // One more hold on 0xFFFF would wrap a 16-bit counter to 0, and the note would look released
    // while still held.
    s->sarnet.piano_holds[64] = 0xFFFF;
    s->sarnet.handle_event(note_on(64, 0.5f), true, 0);
    EXPECT_EQ(s->sarnet.piano_holds[64], 0xFFFF);
}

// --- Threads ----------------------------------------------------------------

int engine_threads() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == worker_thread_name) ++n;
        }
        closedir(dir);
    }
    return n;
}

TEST(EmbeddedSarnetThreads, BuildAndDropLeaveNoWorkerThread) {
    {
        std::optional<EmbeddedSarnet> s = make();
        ASSERT_TRUE(s);
        EXPECT_EQ(engine_threads(), 1);
    }
    // Alternates offline and live instances, each destroyed after a single frame, while its worker
    // may still be filling the queue.
    for (int i = 0; i < 200; ++i) {
        std::optional<EmbeddedSarnet> s = make(i % 2 == 0);
        ASSERT_TRUE(s);
        s->frame();
    }
    EXPECT_EQ(engine_threads(), 0);
}

// Renders `frames` offline frames of one engine (or of a graph) with a note,
// pacing the audio side as `pause` says.
std::vector<dsp::Frame> offline_render(std::uint64_t engine, bool graph, int pause_every,
                                       std::size_t frames) {
    auto controls = Controls::with_engine(static_cast<std::int32_t>(engine));
    if (graph) {
        std::vector<dsp::graph::GraphPatch> graphs = dsp::graph::factory_graphs();
        const std::uint64_t front = front_engine_of(&graphs[0]);
        // The board's front engine is one more than the engine index, which leaves 0 free for no
        // graph, so the index is front - 1.
        controls = Controls::with_engine(static_cast<std::int32_t>(front - 1));
        EXPECT_FALSE(controls->board.replace(graphs[0]));
    }
    std::optional<EmbeddedSarnet> s =
        EmbeddedSarnet::create(controls, std::make_shared<DisplayState>(), true, 512, kRate);
    EXPECT_TRUE(s);
    if (!s) return {};
    WorkerConfig c;
    c.engine = controls->current_engine().index();
    c.patch = controls->engines.patch(controls->current_engine(),
                                      default_seed(controls->current_engine()));
    // Both the single-voice path and the voice bank.
    c.voices = engine % 2 == 0 ? 4 : 0;
    std::vector<dsp::Frame> out;
    out.reserve(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        if (k == 0) {
            // The configuration is queued before the first frame is asked for, so it carries time
            // 0 and comes ahead of the notes.
            EXPECT_TRUE(s->push(WorkerCommand{command::Configure{c, s->frame_count}}));
        }
        if (k == 10) s->sarnet.handle_event(note_on(60, 0.8f), true, s->frame_count);
        if (k == 1'500) s->sarnet.handle_event(note_on(67, 0.6f), true, s->frame_count);
        if (k == 2'000) {
            WorkerConfig d = c;
            d.patch.values[1] = c.patch.values[1] * 0.5;
            EXPECT_TRUE(s->push(WorkerCommand{command::Configure{d, s->frame_count}}));
        }
        if (k == 3'000) s->sarnet.handle_event(note_off(60), true, s->frame_count);
        out.push_back(s->frame());
        if (pause_every > 0 && k % pause_every == 0) std::this_thread::sleep_for(150us);
    }
    // A dropped frame would be silence caused by timing, which is just what the comparison must
    // rule out, so none is tolerated.
    EXPECT_EQ(s->dropouts(), 0u);
    return out;
}

// Compares bit patterns because float equality would accept 0.0 against -0.0 and would reject two
// identical NaNs.
bool same_bits(const std::vector<dsp::Frame>& a, const std::vector<dsp::Frame>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i].left) != std::bit_cast<std::uint32_t>(b[i].left) ||
            std::bit_cast<std::uint32_t>(a[i].right) != std::bit_cast<std::uint32_t>(b[i].right)) {
            return false;
        }
    }
    return true;
}

TEST(EmbeddedSarnetThreads, OfflineRendersDoNotDependOnThreadTiming) {
    // The offline latency accounts for the first 1,024 frames, which are silent; the other 4,000
    // hold worker output.
    constexpr std::size_t kFrames = 1'024 + 4'000;
    for (std::uint64_t e = 0; e < Engine::count; ++e) {
        SCOPED_TRACE(::testing::Message() << "engine " << e);
        const std::vector<dsp::Frame> a = offline_render(e, false, 0, kFrames);
        // Pausing at every 97th frame of 5,024 gives 52 sleeps, at frames 0, 97 and so on up to
        // 4,947, so the worker runs ahead at other moments than in the first render.
        const std::vector<dsp::Frame> b = offline_render(e, false, 97, kFrames);
        EXPECT_TRUE(same_bits(a, b));
        double energy = 0.0;
        for (const dsp::Frame& f : a) energy += double(f.left) * f.left + double(f.right) * f.right;
        // A silent render would prove nothing.
        EXPECT_GT(energy, 0.0);
    }
    SCOPED_TRACE("factory graph");
    EXPECT_TRUE(
        same_bits(offline_render(0, true, 0, kFrames), offline_render(0, true, 61, kFrames)));
}

} // namespace
} // namespace sarnet::zephyl
