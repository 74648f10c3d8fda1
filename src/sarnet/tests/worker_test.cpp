// The engine worker's loop, driven the way an engine instance drives it: a
// paced worker renders exactly what `consumed` allows, so a test that moves
// `consumed` and collects the frames sees every command land at its frame.
// Probe engines put into the worker's engine host show what reached them.

#include "src/sarnet/worker.hpp"

#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sarnet::zephyl {
namespace {

using dsp::Engine;
using namespace std::chrono_literals;

constexpr double kRate = 48'000.0;

// What a probe engine saw; written on the worker thread, read after the join.
struct ProbeLog {
    std::uint64_t patches = 0;
    std::uint64_t actions = 0;
    std::uint64_t note_ons = 0;
    std::uint64_t note_offs = 0;
};

// Left: parameter 0 of the applied patch; right: the actions seen so far.
class ProbeEngine final : public dsp::HostedEngine {
  public:
    explicit ProbeEngine(std::shared_ptr<ProbeLog> log) : log_(std::move(log)) {}
    void apply_patch(const dsp::Patch&) override { ++log_->patches; }
    void action(const dsp::EngineAction& a, const dsp::Patch&) override {
        ++log_->actions;
        if (a.op == dsp::op::note) ++(a.is_note_on() ? log_->note_ons : log_->note_offs);
    }
    dsp::Pair sample(const dsp::Patch& applied) override {
        return {applied.values[0], static_cast<double>(log_->actions)};
    }

  private:
    std::shared_ptr<ProbeLog> log_;
};

WorkerConfig config_for(std::uint64_t engine, double value, bool drone) {
    WorkerConfig c;
    c.engine = engine;
    c.patch = dsp::Patch::for_engine(*Engine::from_index(engine));
    c.patch.values[0] = value;
    c.drone = drone;
    c.drone_trigger = false;
    return c;
}

WorkerCommand configure_at(const WorkerConfig& c, std::uint64_t time) {
    return WorkerCommand{command::Configure{c, time}};
}

// A paced worker with probes at the given engines.
struct PacedWorker {
    explicit PacedWorker(std::vector<std::uint64_t> probes, BoardStore board = {},
                         std::function<void(dsp::Rack&, BoardAudio&)> on_end = {}) {
        for (std::uint64_t e : probes) logs[e] = std::make_shared<ProbeLog>();
        WorkerHooks hooks;
        hooks.on_start = [logs = logs](dsp::Rack& rack) {
            for (std::uint64_t e = 0; e < Engine::count; ++e) {
                if (logs[e])
                    rack.replace_engine(*Engine::from_index(e),
                                        std::make_unique<ProbeEngine>(logs[e]));
            }
        };
        hooks.on_end = std::move(on_end);
        worker = Worker::spawn(std::move(board), true, true, 8192, kRate, std::move(hooks));
    }

    Bus& bus() { return *worker->bus(); }
    void push(const WorkerCommand& c) { ASSERT_TRUE(bus().commands.try_push(c)); }

    // Lets the worker render up to frame `end` (a multiple of 128: a paced
    // worker renders whole pieces only) and collects the frames.
    std::vector<AudioFrame> play_to(std::uint64_t end) {
        bus().consumed.store(end, std::memory_order_release);
        std::vector<AudioFrame> out;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (next < end && std::chrono::steady_clock::now() < deadline) {
            AudioFrame f;
            if (bus().audio.try_pop(f)) {
                EXPECT_EQ(f.index, next);
                next = f.index + 1;
                out.push_back(f);
            } else {
                std::this_thread::sleep_for(50us);
            }
        }
        EXPECT_EQ(next, end);
        return out;
    }

    std::array<std::shared_ptr<ProbeLog>, Engine::count> logs{};
    std::optional<Worker> worker;
    std::uint64_t next = 0;
};

TEST(WorkerTiming, TimedCommandsLandExactlyAtTheirFrames) {
    PacedWorker w({Engine::Ember, Engine::Chain});
    ASSERT_TRUE(w.worker);
    w.push(configure_at(config_for(Engine::Ember, 0.25, true), 0));
    // A configuration due at frame 300, two due at 517 (the later one wins),
    // and a note to another engine at 700.
    w.push(configure_at(config_for(Engine::Ember, 0.5, true), 300));
    w.push(configure_at(config_for(Engine::Ember, 0.75, true), 517));
    w.push(configure_at(config_for(Engine::Ember, 1.0, true), 517));
    w.push(
        WorkerCommand{command::ToEngine{Engine::Chain, dsp::EngineAction::note_on(60, 0.5), 700}});
    const std::vector<AudioFrame> frames = w.play_to(1024);
    ASSERT_EQ(frames.size(), 1024u);
    for (const AudioFrame& f : frames) {
        const float expected = f.index < 300 ? 0.25f : f.index < 517 ? 0.5f : 1.0f;
        ASSERT_EQ(f.left, expected) << "frame " << f.index;
        // The note went to Chain: the selected engine saw no action and
        // kept playing.
        ASSERT_EQ(f.right, 0.0f) << "frame " << f.index;
    }

    // A time already past applies before the next frame.
    w.push(configure_at(config_for(Engine::Ember, 0.125, true), 10));
    const std::vector<AudioFrame> later = w.play_to(1152);
    ASSERT_FALSE(later.empty());
    for (const AudioFrame& f : later) EXPECT_EQ(f.left, 0.125f) << "frame " << f.index;

    w.worker.reset();
    EXPECT_EQ(w.logs[Engine::Chain]->note_ons, 1u);
    EXPECT_EQ(w.logs[Engine::Ember]->actions, 0u);
}

WorkerCommand modulation_at(std::uint64_t engine, float offset, std::uint32_t mask,
                            std::uint64_t time) {
    EngineParameterModulation m;
    m.engine = engine;
    m.offsets[0] = offset;
    m.mask = mask;
    return WorkerCommand{command::Modulation{m, time}};
}

TEST(WorkerTiming, ModulationAppliesOnTheStoredConfigurationOfItsEngineOnly) {
    PacedWorker w({Engine::Ember, Engine::Chain});
    ASSERT_TRUE(w.worker);
    const double base = 0.5;
    w.push(configure_at(config_for(Engine::Ember, base, true), 0));
    w.push(modulation_at(Engine::Ember, 0.1f, 1, 128));
    // For another engine: discarded.
    w.push(modulation_at(Engine::Chain, 0.3f, 1, 256));
    const std::vector<AudioFrame> a = w.play_to(384);
    const float modulated = a[200].left;
    EXPECT_EQ(a[100].left, static_cast<float>(base));
    EXPECT_NE(modulated, static_cast<float>(base));
    EXPECT_EQ(a[300].left, modulated);

    // The same configuration again keeps the modulation; one that changes
    // nothing in the result does not reconfigure the engine.
    w.push(configure_at(config_for(Engine::Ember, base, true), 400));
    w.push(modulation_at(Engine::Ember, 0.1f, 1, 450));
    const std::vector<AudioFrame> b = w.play_to(512);
    EXPECT_EQ(b.back().left, modulated);

    // A configuration of another engine drops the modulation.
    w.push(configure_at(config_for(Engine::Chain, base, true), 520));
    w.push(configure_at(config_for(Engine::Ember, base, true), 600));
    const std::vector<AudioFrame> c = w.play_to(768);
    EXPECT_EQ(c.back().left, static_cast<float>(base));
    w.worker.reset();
    // Configured at 0, 128 (modulation), 400, 600: the equal modulation at
    // 450 and the discarded one changed nothing.
    EXPECT_EQ(w.logs[Engine::Ember]->patches, 4u);
}

TEST(WorkerTiming, AllNotesOffReachesEveryEngineAndTheGraphAndCreatesNothing) {
    dsp::graph::GraphPatch graph; // one Memory Material slot in front
    BoardStore board;
    ASSERT_FALSE(board.replace(graph));

    struct Seen {
        std::array<bool, Engine::count> exists{};
        std::uint32_t held = 0;
        std::uint32_t graph_held = 0;
        std::size_t voices = 0;
        std::uint64_t selected = 0;
    };
    // The same notes with and without the all notes off: it must leave the
    // same engines in existence (configuring creates some of its own).
    const auto run = [&](bool all_off, std::array<std::shared_ptr<ProbeLog>, Engine::count>& logs) {
        auto seen = std::make_shared<Seen>();
        PacedWorker w({Engine::Chain, Engine::Ember, Engine::Contact}, board,
                      [seen](dsp::Rack& rack, BoardAudio& b) {
                          for (std::uint64_t e = 0; e < Engine::count; ++e) {
                              seen->exists[e] =
                                  rack.existing_engine(*Engine::from_index(e)) != nullptr;
                              for (std::uint16_t n : rack.gate.held[e]) seen->held += n;
                          }
                          if (b.renderer && b.renderer->nodes[0]) {
                              for (const auto& row : b.renderer->nodes[0]->rack.gate.held) {
                                  for (std::uint16_t n : row) seen->graph_held += n;
                              }
                          }
                          seen->voices = rack.bank ? rack.bank->voices.size() : 0;
                          seen->selected = rack.engine.index();
                      });
        EXPECT_TRUE(w.worker);
        w.push(configure_at(config_for(Engine::Ember, 0.5, false), 0));
        for (std::uint64_t e : {Engine::Chain, Engine::Ember, Engine::Contact}) {
            w.push(WorkerCommand{command::ToEngine{e, dsp::EngineAction::note_on(62, 0.5), 10}});
        }
        w.push(WorkerCommand{command::GraphAction{dsp::EngineAction::note_on(64, 0.5), 10}});
        if (all_off) w.push(WorkerCommand{command::AllNotesOff{200}});
        w.play_to(512);
        w.worker.reset();
        logs = w.logs;
        return *seen;
    };
    std::array<std::shared_ptr<ProbeLog>, Engine::count> held_logs, logs;
    const Seen held = run(false, held_logs);
    const Seen seen = run(true, logs);

    EXPECT_GT(held.held, 0u);
    EXPECT_GT(held.graph_held, 0u);
    for (std::uint64_t e : {Engine::Chain, Engine::Ember, Engine::Contact}) {
        EXPECT_EQ(logs[e]->note_ons, 1u) << e;
        EXPECT_EQ(logs[e]->note_offs, 1u) << e;
    }
    EXPECT_EQ(seen.held, 0u);
    EXPECT_EQ(seen.graph_held, 0u);
    EXPECT_EQ(seen.voices, 0u);
    EXPECT_EQ(seen.selected, Engine::Ember);
    EXPECT_EQ(seen.exists, held.exists);
    EXPECT_FALSE(seen.exists[Engine::OmniSynth]);
}

TEST(WorkerTiming, AllNotesOffWithVoicesCreatesNoVoice) {
    auto voices = std::make_shared<std::size_t>(99);
    PacedWorker w({}, {}, [voices](dsp::Rack& rack, BoardAudio&) {
        *voices = rack.bank ? rack.bank->voices.size() : 99;
    });
    ASSERT_TRUE(w.worker);
    WorkerConfig c = config_for(Engine::Chain, 0.5, false);
    c.voices = 4;
    w.push(configure_at(c, 0));
    w.push(WorkerCommand{command::ToEngine{Engine::Chain, dsp::EngineAction::note_on(60, 0.5), 5}});
    w.push(WorkerCommand{command::AllNotesOff{100}});
    w.play_to(256);
    w.worker.reset();
    EXPECT_EQ(*voices, 0u);
}

// The engine host is lent to the graph while the graph's front engine is the
// selected one, and comes back when the board empties or another engine is
// configured.
TEST(WorkerGraph, EngineHostIsLentToTheGraphOnlyWhileItsEngineIsInFront) {
    struct Case {
        const char* name;
        std::uint64_t front;      // the graph's front engine
        std::uint64_t configured; // the engine configured after the graph
        // Afterwards the board is emptied (0), left (1), or holds a graph
        // with this engine in front (engine + 2).
        std::uint64_t then;
        bool lent;
        bool renderer;
    };
    const Case cases[] = {
        {"front is the selected engine", Engine::Chain, Engine::Chain, 1, true, true},
        {"front is another engine", Engine::Ember, Engine::Chain, 1, false, true},
        {"board emptied", Engine::Chain, Engine::Chain, 0, false, false},
        {"front engine changes", Engine::Chain, Engine::Chain, Engine::Ember + 2, false, true},
        {"front engine comes to the selected one", Engine::Ember, Engine::Chain, Engine::Chain + 2,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardStore board;
        dsp::graph::GraphPatch graph;
        graph.slots = {dsp::graph::Slot::make(0, c.front)};
        ASSERT_FALSE(board.replace(graph));
        auto state = std::make_shared<std::pair<bool, bool>>(false, false);
        PacedWorker w({}, board, [state](dsp::Rack&, BoardAudio& b) {
            *state = {b.swapped, b.renderer != nullptr};
        });
        ASSERT_TRUE(w.worker);
        w.push(configure_at(config_for(c.configured, 0.5, false), 0));
        w.play_to(256);
        if (c.then == 0) {
            ASSERT_FALSE(board.replace(std::nullopt));
        } else if (c.then >= 2) {
            graph.slots = {dsp::graph::Slot::make(0, c.then - 2)};
            ASSERT_FALSE(board.replace(graph));
        }
        w.play_to(512);
        w.worker.reset();
        EXPECT_EQ(state->first, c.lent);
        EXPECT_EQ(state->second, c.renderer);
    }

    // Lent, then another engine is configured: it comes back.
    BoardStore board;
    dsp::graph::GraphPatch graph;
    graph.slots = {dsp::graph::Slot::make(0, Engine::Chain)};
    ASSERT_FALSE(board.replace(graph));
    auto lent = std::make_shared<bool>(true);
    auto selected = std::make_shared<std::uint64_t>(0);
    PacedWorker w({}, board, [lent, selected](dsp::Rack& rack, BoardAudio& b) {
        *lent = b.swapped;
        *selected = rack.engine.index();
    });
    ASSERT_TRUE(w.worker);
    w.push(configure_at(config_for(Engine::Chain, 0.5, false), 0));
    w.push(configure_at(config_for(Engine::Ember, 0.5, false), 300));
    w.play_to(512);
    w.worker.reset();
    EXPECT_FALSE(*lent);
    EXPECT_EQ(*selected, Engine::Ember);
}

TEST(WorkerThreads, PacedWorkerPublishesOnlyWhileVisible) {
    PacedWorker w({});
    ASSERT_TRUE(w.worker);
    const auto published = [&] {
        bool has = false;
        while (!w.bus().memory.try_with(
            [&](const std::optional<dsp::Snapshot>& s) { has = s.has_value(); })) {
        }
        return has;
    };
    // 40 cycles of 128 frames: far beyond the twelfth.
    w.play_to(40 * 128);
    EXPECT_FALSE(published());
    w.bus().visible.store(true);
    w.play_to(80 * 128);
    EXPECT_TRUE(published());
}

TEST(WorkerThreads, UnpacedWorkerPublishesAndSpawnsWithItsFramesQueued) {
    std::optional<Worker> w = Worker::spawn({}, false, true, 1024, kRate);
    ASSERT_TRUE(w);
    EXPECT_GE(w->bus()->audio.size(), 1024u);
    // Take frames so that it renders more cycles; it publishes unasked.
    bool has = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!has && std::chrono::steady_clock::now() < deadline) {
        AudioFrame f;
        while (w->bus()->audio.try_pop(f)) {
        }
        std::this_thread::sleep_for(1ms);
        w->bus()->memory.try_with(
            [&](const std::optional<dsp::Snapshot>& s) { has = s.has_value(); });
    }
    EXPECT_TRUE(has);
}

TEST(WorkerThreads, DropReturnsAfterTheThreadEnded) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        WorkerHooks hooks;
        hooks.on_end = [ended](dsp::Rack&, BoardAudio&) {
            std::this_thread::sleep_for(20ms);
            ended->store(true);
        };
        std::optional<Worker> w = Worker::spawn({}, true, false, 1024, kRate, std::move(hooks));
        ASSERT_TRUE(w);
    }
    EXPECT_TRUE(ended->load());
}

class ThrowingEngine final : public dsp::HostedEngine {
  public:
    void apply_patch(const dsp::Patch&) override {}
    void action(const dsp::EngineAction&, const dsp::Patch&) override {}
    dsp::Pair sample(const dsp::Patch&) override { throw std::runtime_error("engine failed"); }
};

TEST(WorkerThreads, StartFailuresGiveNoWorkerAndAnEndedThreadStopsTheFillWait) {
    WorkerHooks refuse;
    refuse.refuse_thread = true;
    EXPECT_FALSE(Worker::spawn({}, true, false, 1024, kRate, std::move(refuse)));

    WorkerHooks early;
    early.on_start = [](dsp::Rack&) { throw std::runtime_error("no engine host"); };
    EXPECT_FALSE(Worker::spawn({}, false, false, 1024, kRate, std::move(early)));

    // Unpaced: the thread ends on its first frame, so the queue never fills.
    WorkerHooks failing;
    failing.on_start = [](dsp::Rack& rack) {
        rack.replace_engine(Engine(Engine::Ember), std::make_unique<ThrowingEngine>());
        rack.configure(Engine(Engine::Ember), dsp::Patch::for_engine(Engine(Engine::Ember)), true);
    };
    std::optional<Worker> w = Worker::spawn({}, false, false, 1024, kRate, std::move(failing));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->finished());
    EXPECT_LT(w->bus()->audio.size(), 1024u);
    EXPECT_TRUE(w->bus()->stop.load());
}

} // namespace
} // namespace sarnet::zephyl
