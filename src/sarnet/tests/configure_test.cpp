/*
 * Checks how a worker configuration reaches the engine host, the drone note and the board's graph.
 * The first group calls configure() with the previously applied configuration kept between calls,
 * since what is struck or released depends on the change and not only on the new state. Recording
 * engines stand in the rack and keep the actions they receive, which the tests read back as notes.
 * The second group calls update_controls() directly with an explicit previous configuration, and
 * marks the front node's values beforehand to see which ones were written.
 */
#include "src/sarnet/board_audio.hpp"

#include "modules/sarnet-dsp/engines/polyphony.hpp"
#include "modules/sarnet-dsp/engines/recording_engine.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace sarnet::zephyl {
namespace {

using dsp::Engine;

constexpr double kRate = 48000.0;

struct Note {
    unsigned note;
    bool on;
    double velocity;
    // Lets whole vectors of notes be compared, so a missing, extra or misplaced note fails as
    // surely as a wrong one.
    friend bool operator==(const Note&, const Note&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a Note when a comparison
// fails. It must stay in the namespace of Note.
void PrintTo(const Note& n, std::ostream* os) {
    *os << (n.on ? "on " : "off ") << n.note << " @" << n.velocity;
}

WorkerConfig config_for(Engine engine) {
    WorkerConfig c;
    c.engine = engine.index();
    c.patch = dsp::Patch::for_engine(engine);
    c.running = true;
    return c;
}

WorkerConfig droning(Engine engine, std::uint8_t note, bool trigger) {
    WorkerConfig c = config_for(engine);
    c.drone = true;
    c.drone_trigger = trigger;
    c.drone_note = note;
    return c;
}

// An engine host whose engines record what they are asked, and the
// worker's state around it.
class ConfigureTest : public ::testing::Test {
  protected:
    // Starts at 1 because Memory Material, engine 0, gets no recorder. The raw pointer is taken
    // before the move, as the unique_ptr is null afterwards.
    ConfigureTest() {
        for (unsigned e = 1; e < Engine::count; ++e) {
            const Engine engine = *Engine::from_index(e);
            auto recorder = std::make_unique<dsp::RecordingEngine>(engine, kRate);
            recorders[e] = recorder.get();
            rack.replace_engine(engine, std::move(recorder));
        }
    }

    // configure() updates `applied`, so consecutive calls act as a sequence of changes. Resetting
    // it makes the next call a first configuration.
    void apply(const WorkerConfig& c) { configure(rack, board, applied, c); }

    // The note actions engine `e` took since the last call.
    std::vector<Note> notes(Engine e) {
        dsp::RecordingEngine& r = *recorders[e.index()];
        std::vector<Note> out;
        for (const dsp::EngineAction& a : r.actions) {
            if (a.op == dsp::op::note) out.push_back({a.note, a.on == 1, a.value_f64()});
        }
        // Drops every recorded action, not just notes, so that each call reports only what
        // happened since the one before.
        r.actions.clear();
        return out;
    }

    void forget_notes() {
        for (unsigned e = 1; e < Engine::count; ++e) recorders[e]->actions.clear();
    }

    dsp::Rack rack{kRate};
    BoardAudio board;
    std::optional<WorkerConfig> applied;
    // Borrowed pointers to engines owned by a rack. Entry 0 stays null, so notes() must not be
    // called for Memory Material.
    std::array<dsp::RecordingEngine*, Engine::count> recorders{};
};

TEST_F(ConfigureTest, DroningPercolationHoldsNote48UntilTheDroneEnds) {
    const Engine perc = Engine::PercolationOscillator;
    // Neither the asked note 60 nor the missing trigger matters here: this engine still strikes
    // 48.
    apply(droning(perc, 60, false));
    EXPECT_EQ(notes(perc), (std::vector<Note>{{48, true, 0.8}}));
    EXPECT_FALSE(rack.gate.midi_mode);
    EXPECT_EQ(rack.engine, perc);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(*applied == droning(perc, 60, false));

    // The same drone again, and one with a trigger and note, keep or move
    // only note 48.
    apply(droning(perc, 60, false));
    EXPECT_TRUE(notes(perc).empty());
    // Both the trigger and the asked note change, yet the note held is 48 before and after. It is
    // released and struck again, not left sounding.
    apply(droning(perc, 62, true));
    EXPECT_EQ(notes(perc), (std::vector<Note>{{48, false, 0.0}, {48, true, 0.8}}));
    apply(droning(perc, 62, true));
    EXPECT_TRUE(notes(perc).empty());

    WorkerConfig off = droning(perc, 62, true);
    off.drone = false;
    apply(off);
    EXPECT_EQ(notes(perc), (std::vector<Note>{{48, false, 0.0}}));
    EXPECT_TRUE(rack.gate.midi_mode);
}

TEST_F(ConfigureTest, ChainDroneNoteChangeReleasesTheOldNoteAndStrikesTheNew) {
    const Engine chain = Engine::Chain;
    apply(droning(chain, 60, true));
    EXPECT_EQ(notes(chain), (std::vector<Note>{{60, true, 0.8}}));

    apply(droning(chain, 62, true));
    EXPECT_EQ(notes(chain), (std::vector<Note>{{60, false, 0.0}, {62, true, 0.8}}));

    WorkerConfig same = droning(chain, 62, true);
    // A changed patch value or generation is not a change of drone, so the held note must go on
    // without a new strike.
    same.patch.values[0] += 0.01;
    same.generation = 3;
    apply(same);
    EXPECT_TRUE(notes(chain).empty());

    // The trigger switched off releases the note and strikes none.
    WorkerConfig untriggered = same;
    untriggered.drone_trigger = false;
    apply(untriggered);
    EXPECT_EQ(notes(chain), (std::vector<Note>{{62, false, 0.0}}));
}

TEST_F(ConfigureTest, DroneOfAnotherEngineReleasesTheOldNoteFirst) {
    apply(droning(Engine::Chain, 60, true));
    forget_notes();
    apply(droning(Engine::Snowflake, 64, true));
    EXPECT_EQ(notes(Engine::Chain), (std::vector<Note>{{60, false, 0.0}}));
    EXPECT_EQ(notes(Engine::Snowflake), (std::vector<Note>{{64, true, 0.8}}));
    EXPECT_EQ(rack.engine, Engine::Snowflake);

    // Percolation releases its note 48 whatever its trigger said.
    apply(droning(Engine::PercolationOscillator, 60, false));
    forget_notes();
    // This configuration has no drone at all, so the release can only come from the drone
    // remembered in `applied`.
    apply(config_for(Engine::KickFoundry));
    EXPECT_EQ(notes(Engine::PercolationOscillator), (std::vector<Note>{{48, false, 0.0}}));
    EXPECT_TRUE(notes(Engine::KickFoundry).empty());
}

// Logs what it is asked into a log shared with other probes, so that the
// order of calls across engines shows.
class OrderProbe final : public dsp::HostedEngine {
  public:
    // Keeps a reference to the log, so the log has to outlive the probe.
    OrderProbe(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {}
    void apply_patch(const dsp::Patch&) override { log_.push_back(name_ + " patch"); }
    void action(const dsp::EngineAction& a, const dsp::Patch&) override {
        if (a.op == dsp::op::note) {
            log_.push_back(name_ + (a.on ? " on " : " off ") + std::to_string(a.note));
        }
    }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(Configure, ReleaseOfTheOldDroneComesBeforeTheNewEngineIsConfigured) {
    // Declared before the rack so that it is destroyed after it, while the probes inside the rack
    // refer to it.
    std::vector<std::string> log;
    dsp::Rack rack(kRate);
    rack.replace_engine(Engine::Chain, std::make_unique<OrderProbe>("chain", log));
    rack.replace_engine(Engine::Snowflake, std::make_unique<OrderProbe>("snowflake", log));
    BoardAudio board;
    std::optional<WorkerConfig> applied;

    configure(rack, board, applied, droning(Engine::Chain, 60, true));
    // Leaves only the calls made by the second configuration, whose order is the point of the
    // test.
    log.clear();
    // A patch the engine host has not applied yet, so that Snowflake takes it.
    WorkerConfig snowflake = droning(Engine::Snowflake, 64, true);
    snowflake.patch.values[0] += 0.01;
    configure(rack, board, applied, snowflake);
    EXPECT_EQ(log,
              (std::vector<std::string>{"chain off 60", "snowflake patch", "snowflake on 64"}));
}

TEST_F(ConfigureTest, FirstSnowflakeDroneStrikesOnlyWithItsTrigger) {
    apply(droning(Engine::Snowflake, 67, false));
    EXPECT_TRUE(notes(Engine::Snowflake).empty());
    EXPECT_FALSE(rack.gate.midi_mode);

    // Forgets the untriggered drone, so that the next call is again a first configuration and not
    // a change of trigger.
    ConfigureTest::applied.reset();
    apply(droning(Engine::Snowflake, 67, true));
    EXPECT_EQ(notes(Engine::Snowflake), (std::vector<Note>{{67, true, 0.8}}));
}

TEST_F(ConfigureTest, OnlyTheListedEnginesHoldADroneNote) {
    const std::vector<unsigned> holding{2, 5, 9, 10, 13, 17, 18};
    for (unsigned e = 0; e < Engine::count; ++e) {
        SCOPED_TRACE(e);
        // Without this, each round would count as a change from the previous engine's drone. Every
        // engine is to be seen as if configured first.
        applied.reset();
        forget_notes();
        const Engine engine = *Engine::from_index(e);
        apply(droning(engine, 70, true));
        // The configuration is still applied to engine 0. Only the reading is skipped, because its
        // recorder pointer is null.
        if (e == 0) continue; // Memory Material has no recorder and takes no note
        const bool holds = std::find(holding.begin(), holding.end(), e) != holding.end();
        // Engine 17 plays its fixed note 48 where the others play the asked 70.
        const std::uint8_t note = e == 17 ? 48 : 70;
        const std::vector<Note> expected =
            holds ? std::vector<Note>{{note, true, 0.8}} : std::vector<Note>{};
        EXPECT_EQ(notes(engine), expected);
    }
}

TEST_F(ConfigureTest, WithoutADroneNoNoteIsStruck) {
    for (unsigned e = 1; e < Engine::count; ++e) {
        // The trigger stays on, so the drone switch alone must be what keeps the note from being
        // struck.
        WorkerConfig c = droning(*Engine::from_index(e), 60, true);
        c.drone = false;
        applied.reset();
        apply(c);
        EXPECT_TRUE(notes(*Engine::from_index(e)).empty()) << e;
        EXPECT_TRUE(rack.gate.midi_mode);
    }
}

// A rack without a voice bank counts as 0 voices, so the tests can compare one number whether or
// not a bank exists.
std::size_t voice_limit(const dsp::Rack& rack) {
    return rack.bank ? rack.bank->limit : 0;
}

TEST_F(ConfigureTest, AmplitudeVoiceAmpWithNoVoicesGivesOneVoiceOnRackAndFront) {
    board.renderer = std::make_unique<dsp::graph::GraphRenderer>(kRate);
    board.front_engine = 0; // the default graph: Memory Material in front

    WorkerConfig c = config_for(Engine::Chain);
    c.voices = 0;
    // Amplitude envelopes need a voice to act on, so a request for 0 voices is raised to 1. The
    // gate kind further down leaves it at 0, and an explicit 6 stays 6.
    c.voice_amp.kind = dsp::VoiceAmp::amplitude;
    c.voice_amp.engine = Engine::Chain;
    apply(c);
    EXPECT_EQ(voice_limit(rack), 1u);
    ASSERT_TRUE(board.renderer->nodes[0]);
    EXPECT_EQ(voice_limit(board.renderer->nodes[0]->rack), 1u);
    // The front node is Memory Material while the configuration is for Chain, so the rack is not
    // lent. Both racks must get the limit separately.
    EXPECT_FALSE(board.swapped);

    // Gating envelopes ask for no voice of their own.
    c.voice_amp.kind = dsp::VoiceAmp::gate;
    apply(c);
    EXPECT_EQ(voice_limit(rack), 0u);
    EXPECT_EQ(voice_limit(board.renderer->nodes[0]->rack), 0u);

    c.voices = 6;
    apply(c);
    EXPECT_EQ(voice_limit(rack), 6u);
    EXPECT_EQ(voice_limit(board.renderer->nodes[0]->rack), 6u);
}

TEST_F(ConfigureTest, RackAndMaterialTakeTheConfiguration) {
    WorkerConfig c = config_for(Engine::KickFoundry);
    c.patch.values[0] = 0.37;
    // The first value, 300, arrives as the rate and the last, 0.25, as the level. They are set
    // even though the chosen engine is not Memory Material.
    c.material = {300.0, 0.5, 0.3, 0.7, 0.2, 0.03, 0.25};
    c.sustain = false;
    c.rhythm = {1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1};
    apply(c);
    EXPECT_EQ(rack.engine, Engine::KickFoundry);
    EXPECT_TRUE(rack.running);
    EXPECT_EQ(rack.stored[Engine::KickFoundry].values[0], 0.37);
    EXPECT_EQ(recorders[Engine::KickFoundry]->rhythm, c.rhythm);
    EXPECT_EQ(rack.renderer.target.rate, 300.0);
    EXPECT_EQ(rack.renderer.target.level, 0.25);
    EXPECT_TRUE(rack.renderer.target.running);
    EXPECT_FALSE(rack.renderer.target.sustain);
}

TEST_F(ConfigureTest, EngineIndexBeyondTheLastChangesNothing) {
    WorkerConfig c = config_for(Engine::Chain);
    apply(c);
    WorkerConfig bad = droning(Engine::Chain, 60, true);
    // Engine::count is the first index past the end. The whole configuration is dropped, its drone
    // included, and `applied` keeps the last valid one.
    bad.engine = Engine::count;
    apply(bad);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(*applied == c);
    EXPECT_EQ(rack.engine, Engine::Chain);
    EXPECT_TRUE(rack.gate.midi_mode);
}

// Builds a graph with a single slot, which the tests then reach as nodes[0].
dsp::graph::GraphPatch graph_with_front(std::uint64_t engine) {
    dsp::graph::GraphPatch g;
    g.name = "Front";
    g.slots = {dsp::graph::Slot::make(0, engine)};
    return g;
}

TEST_F(ConfigureTest, RackIsLentToAGraphOfItsEngineAndComesBackOnAnotherEngine) {
    board.renderer = std::make_unique<dsp::graph::GraphRenderer>(kRate);
    ASSERT_FALSE(board.renderer->configure(graph_with_front(Engine::Chain)));
    board.front_engine = Engine::Chain;
    // Taken before the rack is lent. Comparing this address later shows that the same engine
    // object moves to the node and back, with its state, and is not rebuilt.
    dsp::HostedEngine* own = rack.existing_engine(Engine::Chain);

    apply(config_for(Engine::Chain));
    EXPECT_TRUE(board.swapped);
    EXPECT_EQ(board.renderer->nodes[0]->rack.existing_engine(Engine::Chain), own);

    // Configuring the same engine again must leave the loan in place. A second exchange would put
    // the engine back in the rack while the graph still needs it.
    apply(config_for(Engine::Chain));
    EXPECT_TRUE(board.swapped);
    EXPECT_EQ(board.renderer->nodes[0]->rack.existing_engine(Engine::Chain), own);

    apply(config_for(Engine::Snowflake));
    EXPECT_FALSE(board.swapped);
    EXPECT_EQ(rack.existing_engine(Engine::Chain), own);
    EXPECT_EQ(rack.engine, Engine::Snowflake);
}

class UpdateControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board.renderer = std::make_unique<dsp::graph::GraphRenderer>(kRate);
        ASSERT_FALSE(board.renderer->configure(graph_with_front(Engine::Chain)));
        board.front_engine = Engine::Chain;
        // Only this many leading values belong to Chain parameters, so the loops over faces stop
        // here and not at the end of the patch.
        rows = dsp::spec_table(Engine::Chain).size();
    }

    // Looked up on each call and not stored, since one test configures the renderer again with
    // another graph. It needs a renderer with a node 0.
    dsp::Patch& front() { return board.renderer->nodes[0]->target; }

    // Marks every front value so that the faces a call touches show.
    void mark_front() {
        for (double& v : front().values) v = kMark;
    }

    // A Chain configuration with every value a little off its default.
    static WorkerConfig moved() {
        WorkerConfig c = config_for(Engine::Chain);
        for (std::size_t i = 0; i < dsp::spec_table(Engine::Chain).size(); ++i) {
            const dsp::ParamSpec& r = dsp::spec_table(Engine::Chain)[i];
            // A continuous row takes a quarter of its range, so 0 to 4 would give 1. A row with
            // choices takes its minimum, since a point between two choices would not be one of
            // them.
            c.patch.values[i] = r.choices.empty() ? r.min + 0.25 * (r.max - r.min) : r.min;
        }
        return c;
    }

    // Serves as a sign that a value was not written, so it must differ from anything
    // update_controls() can put there.
    static constexpr double kMark = -12345.0;
    BoardAudio board;
    std::size_t rows = 0;
};

TEST_F(UpdateControlsTest, FaceFollowsEachParameterOfTheFrontEngine) {
    mark_front();
    const WorkerConfig c = moved();
    board.update_controls(c, std::nullopt);
    for (std::size_t i = 0; i < rows; ++i) {
        // The small tolerance allows for rounding on the way from the parameter to the face and
        // back.
        EXPECT_NEAR(front().values[i], c.patch.values[i], 1e-9) << i;
    }
    EXPECT_TRUE(board.renderer->running);

    // A previous configuration of another engine counts as none.
    mark_front();
    board.update_controls(c, config_for(Engine::Snowflake));
    for (std::size_t i = 0; i < rows; ++i) EXPECT_NE(front().values[i], kMark) << i;
}

TEST_F(UpdateControlsTest, SecondConfigurationTouchesOnlyTheChangedFaces) {
    const WorkerConfig first = moved();
    board.update_controls(first, std::nullopt);
    mark_front();

    WorkerConfig second = first;
    const dsp::ParamSpec& r2 = dsp::spec_table(Engine::Chain)[2];
    second.patch.values[2] = r2.max;
    // NaN never equals itself, so a comparison with the previous value reports a change. The front
    // must not receive the NaN but the default of that row.
    second.patch.values[5] = std::numeric_limits<double>::quiet_NaN();
    second.generation = 7;
    board.update_controls(second, first);
    for (std::size_t i = 0; i < rows; ++i) {
        SCOPED_TRACE(i);
        if (i == 2) {
            EXPECT_NEAR(front().values[i], r2.max, 1e-9);
        } else if (i == 5) {
            // A NaN counts as a change; the face takes the row's default.
            EXPECT_NEAR(front().values[i], dsp::spec_table(Engine::Chain)[5].default_value, 1e-9);
        } else {
            EXPECT_EQ(front().values[i], kMark);
        }
    }

    // A NaN that stays is still a change.
    mark_front();
    // Both arguments are the same object, so row 5 with its NaN is the only one that differs from
    // itself. Row 2, now at its maximum on both sides, keeps the mark.
    board.update_controls(second, second);
    EXPECT_NE(front().values[5], kMark);
    EXPECT_EQ(front().values[2], kMark);
}

TEST_F(UpdateControlsTest, ConfigurationOfAnotherEngineTouchesNoFace) {
    mark_front();
    WorkerConfig other = config_for(Engine::Snowflake);
    other.voices = 3;
    other.drone = true;
    board.update_controls(other, std::nullopt);
    // Covers the whole patch, beyond the rows Chain uses, because a Snowflake value written by
    // position could land anywhere in it.
    for (std::size_t i = 0; i < dsp::Patch::value_count; ++i)
        EXPECT_EQ(front().values[i], kMark) << i;
    // The graph-wide settings still follow.
    EXPECT_EQ(voice_limit(board.renderer->nodes[0]->rack), 3u);
    EXPECT_FALSE(board.renderer->nodes[0]->rack.gate.midi_mode);
}

TEST_F(UpdateControlsTest, MemoryMaterialFacesAreSustainThenTheMaterial) {
    // Replaces the Chain graph from SetUp. The front engine is set to match, since faces are
    // written only when it equals the configured engine.
    ASSERT_FALSE(board.renderer->configure(graph_with_front(Engine::MemoryMaterial)));
    board.front_engine = 0;
    mark_front();
    WorkerConfig c;
    c.engine = 0;
    c.sustain = false;
    c.material = {300.0, 0.5, 0.3, 0.7, 0.2, 0.03, 0.25};
    board.update_controls(c, std::nullopt);
    EXPECT_EQ(front().values[0], 0.0);
    for (std::size_t i = 0; i < WorkerConfig::material_count; ++i) {
        // Sustain takes value 0 and pushes the material up by one: the rate of 300 is expected in
        // value 1 and the level of 0.25 in value 7. Value 8 is the first past the material and
        // must keep the mark.
        EXPECT_NEAR(front().values[i + 1], c.material[i], 1e-9) << i;
    }
    EXPECT_EQ(front().values[8], kMark);
}

} // namespace
} // namespace sarnet::zephyl
