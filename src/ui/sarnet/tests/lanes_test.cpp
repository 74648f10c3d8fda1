// The rules behind the Sarnet panel's oscillator sections, without drawing:
// the knob grid's geometry, value texts, live values and destinations, the
// header and row texts, which rows show, the voice picker's entries and the
// steps of an engine change.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "src/rack/rack.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/lanes.hpp"
#include "src/ui/sarnet/workspace_tools.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet {
namespace {

using testing::RecordingContext;
using Call = RecordingContext::Call;
using Gesture = RecordingContext::Gesture;
using E = dsp::Engine;

// Calls the rule functions of the oscillator sections directly and compares the results with
// worked values. A rack supplies real parameters, and the context given to Gestures::begin_frame()
// decides whether a call has a host: with one the engine parameter counts, with null the editor
// state does. The engine change tests share the EngineChange fixture and read the outcome from
// several places: the UI state, the queues that carry notes to the engine, and the gestures the
// recording host has noted.
TEST(SarnetKnobGrid, ColumnsRowsAndKnobSizeFollowTheCountAndTheSpace) {
    struct Case {
        std::size_t n;
        float width, height;
        int columns, rows;
        float knob;
    };
    // The expected knob fits the smallest of three limits. By width, 400 over 4 columns is 100,
    // less 10 gives 90, and 5 columns give 70. By height, 400 over 3 rows leaves (400 - 6) / 3 =
    // 131.3 for a row, less 28 gives 103.3, which is below the 123.3 the width would allow. Where
    // both leave more, the knob stops at 116.
    const Case cases[] = {
        {9, 400, 400, 3, 3, (400.0f - 6.0f) / 3.0f - 28.0f},
        {10, 400, 480, 4, 3, 90.0f}, // the cell width limits it
        {17, 400, 600, 5, 4, 70.0f},
        {23, 400, 600, 5, 5, 70.0f},
        {7, 1200, 2000, 3, 3, 116.0f},                     // a wide, tall column caps the knob
        {7, 400, 200, 3, 3, 200.0f / 3.0f - 2.0f - 28.0f}, // a low one shrinks it
    };
    for (const Case& c : cases) {
        const GridGeometry g = grid_geometry(c.n, c.width, c.height);
        // The expected columns are the square root of the count rounded up, and the rows are the
        // count over the columns rounded up: 17 knobs take 5 columns and 4 rows, 7 knobs take 3
        // and 3.
        EXPECT_EQ(g.columns, c.columns) << c.n;
        EXPECT_EQ(g.rows, c.rows) << c.n;
        EXPECT_NEAR(g.knob, c.knob, 1e-3f) << c.n << " " << c.height;
        // A cell is 28 higher than its knob, whichever limit has set the knob's size.
        EXPECT_FLOAT_EQ(g.cell_height, g.knob + 28.0f);
    }
}

TEST(SarnetKnobGrid, MemoryMaterialHasSevenKnobsForItsParametersOneToSeven) {
    auto rack = rack::Rack::create(true);
    const auto host = std::make_shared<RecordingContext>(*rack);
    Gestures gestures;
    gestures.begin_frame(host);
    UiState ui;
    ::sarnet::zephyl::Controls& b = *rack->sarnet->instances[1];
    // Instance 1 keeps the engine it was created with, and the checks below depend on that being
    // Memory Material.
    const EngineContext e = engine_context(1, b, ui, gestures);
    ASSERT_TRUE(e.memory());
    ASSERT_EQ(e.floats.size(), 7u);
    // The context refers to the instance's own parameters, so its first entry has the very address
    // of rate.
    EXPECT_EQ(e.floats.front(), &b.rate);
    EXPECT_EQ(e.specs.front()->name, "Rate");
    EXPECT_EQ(e.specs.back()->name, "Level");
    for (std::size_t k = 0; k < 7; ++k) {
        // Destinations count from 1 and each oscillator spans 2048 of them. Memory Material's
        // parameters start at 1 within that span, so knob 0 of oscillator 1 is 1 + 2048 + 0 + 1 =
        // 2050.
        EXPECT_EQ(knob_destination(1, E::MemoryMaterial, k), 1u + 2048u + k + 1) << k;
    }
    // One past the last knob gives no destination, where plain arithmetic would give a number that
    // no knob stands for.
    EXPECT_FALSE(knob_destination(1, E::MemoryMaterial, 7));
    // Kick Foundry: 23 parameters, 0 .. 22.
    EXPECT_EQ(knob_destination(2, E::KickFoundry, 22), 1u + 2 * 2048u + 32u + 22u);
    EXPECT_FALSE(knob_destination(2, E::KickFoundry, 23));
    const EngineContext a = engine_context(0, *rack->sarnet->instances[0], ui, gestures);
    EXPECT_EQ(a.engine, E::LearningOscillator);
    EXPECT_EQ(a.floats.size(), 16u);
    // Without a host the editor state's own engine counts (values outside
    // 1..18 as Memory Material).
    Gestures offline;
    offline.begin_frame(nullptr);
    ui.current_engine = 1;
    EXPECT_EQ(engine_context(0, *rack->sarnet->instances[0], ui, offline).floats.size(), 23u);
    ui.current_engine = 40;
    EXPECT_TRUE(engine_context(0, *rack->sarnet->instances[0], ui, offline).memory());
}

TEST(SarnetKnobGrid, ValueTextsLiveValuesAndChoiceNames) {
    auto rack = rack::Rack::create(true);
    ::sarnet::zephyl::Controls& c = *rack->sarnet->instances[0];
    const auto memory = [&](std::size_t k, float plain) {
        fw::FloatParam& p = *c.memory_floats()[k];
        // The text function takes a normalized value, so the parameter converts the plain one
        // first.
        return knob_value_text(true, k, nullptr, p, p.preview_normalized(plain));
    };
    EXPECT_EQ(memory(0, 180.0f), "180 / s");
    // Zero on this knob is worded as a state of its own, not as a half-time of some length.
    EXPECT_EQ(memory(4, 0.0f), "Hold memory");
    EXPECT_EQ(memory(4, 0.5f), "0.9 s half-time");

    // A parameter with value names shows the name, or "—" past the list.
    const std::vector<fw::FloatParam*> floats = c.engines.floats(E::LearningOscillator);
    const auto table = dsp::spec_table(E::LearningOscillator);
    for (std::size_t k = 0; k < floats.size(); ++k) {
        // Parameters without value names are skipped here; Output dB further down is the example
        // for those.
        if (table[k].choices.empty()) continue;
        const fw::FloatParam& p = *floats[k];
        EXPECT_EQ(knob_value_text(false, k, &table[k], p, 0.0f), table[k].choices.front());
        // The copy's list is cut to one name, so the top value 1.0 selects an entry past its end
        // and must give the dash, not read beyond the list.
        dsp::ParamSpec shorter = table[k];
        shorter.choices = shorter.choices.first(1);
        EXPECT_EQ(knob_value_text(false, k, &shorter, p, 1.0f), "\u2014");
    }

    // A plain parameter shows its own text with the sign.
    const std::size_t output = 12; // "Output dB", default -18
    // Pins index 12 to its parameter, so a reordered table fails here and not with a puzzling text
    // below.
    ASSERT_EQ(table[output].name, "Output dB");
    EXPECT_EQ(knob_value_text(false, output, &table[output], *floats[output],
                              floats[output]->normalized_value()),
              "-18");

    // Live values: only for the announced engine, a modulated parameter and
    // a running worker.
    ::sarnet::zephyl::Bus bus(16);
    fw::FloatParam& rate = c.rate;
    // The word names engine index 0, Memory Material, and a mask of modulated parameters. Since
    // that engine's parameters count from 1, knob 0 belongs to bit 1 and to readouts[1]; knob 1
    // would need bit 2, which is not set.
    bus.announcement.store(::sarnet::zephyl::Bus::announcement_word(0, 1u << 1));
    bus.readouts[1].store(::sarnet::zephyl::Bus::readout_word(0, 600.0f));
    const std::optional<float> live = live_knob_value(&bus, E::MemoryMaterial, 0, rate);
    ASSERT_TRUE(live);
    // The readout holds a plain rate of 600, while the result is normalized, ready for the knob's
    // scale.
    EXPECT_NEAR(*live, rate.preview_normalized(600.0f), 1e-6f);
    EXPECT_FALSE(live_knob_value(&bus, E::KickFoundry, 1, rate));    // another engine
    EXPECT_FALSE(live_knob_value(&bus, E::MemoryMaterial, 1, rate)); // not modulated
    bus.readouts[1].store(
        ::sarnet::zephyl::Bus::readout_word(0, std::numeric_limits<float>::quiet_NaN()));
    // A readout that is not a number gives no live value, so it cannot reach the knob's drawing.
    EXPECT_FALSE(live_knob_value(&bus, E::MemoryMaterial, 0, rate));
    // A good readout is put back first, so that the stop flag alone is what hides the value.
    bus.readouts[1].store(::sarnet::zephyl::Bus::readout_word(0, 600.0f));
    bus.stop.store(true);
    EXPECT_FALSE(live_knob_value(&bus, E::MemoryMaterial, 0, rate));
    EXPECT_FALSE(live_knob_value(nullptr, E::MemoryMaterial, 0, rate));
}

TEST(SarnetHeaderTexts, ButtonsAppliedGainAndRows) {
    EXPECT_EQ(oscillator_button_text(0, E::LearningOscillator),
              "Oscillator A  \u2022  Learning Oscillator");
    EXPECT_EQ(oscillator_button_text(2, E::MemoryMaterial),
              "Oscillator C  \u2022  Memory Material");
    // 0.504 is 50.4 percent and is shown as a whole number, 50.
    EXPECT_EQ(applied_text(0.504f), "Applied 50%");
    EXPECT_EQ(applied_text(1.0f), "Applied 100%");
    EXPECT_FALSE(applied_text(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(applied_text(std::numeric_limits<float>::infinity()));

    for (unsigned e = 0; e < dsp::Engine::count; ++e) {
        const dsp::Engine engine = *dsp::Engine::from_index(e);
        // Just these six indices show the free note, and only with the second argument true. The
        // engine tools go the other way: every engine but index 0 shows them, and only with the
        // flag false.
        const bool named = e == 2 || e == 5 || e == 9 || e == 10 || e == 13 || e == 18;
        EXPECT_EQ(shows_free_note(engine, true), named) << e;
        EXPECT_FALSE(shows_free_note(engine, false)) << e;
        EXPECT_EQ(shows_engine_tools(engine, false), e != 0) << e;
        EXPECT_FALSE(shows_engine_tools(engine, true)) << e;
    }
    // Index 18 is the last valid one. A number beyond either end falls back to Memory Material and
    // does not fail.
    EXPECT_EQ(engine_of(19), E::MemoryMaterial);
    EXPECT_EQ(engine_of(-1), E::MemoryMaterial);
    EXPECT_EQ(engine_of(18), E::Ubiquitin);
}

TEST(SarnetVoices, EntriesFollowTheEngineAndAStoredCountAboveTheLimitStays) {
    const auto percolation = workspace::voice_choices(E::PercolationOscillator);
    // The list holds "Native voices" and then one entry for each count up to the engine's limit,
    // so a limit of 3 makes 4 entries and position 3 reads "3 voices".
    ASSERT_EQ(percolation.size(), 4u);
    EXPECT_EQ(percolation[0].second, "Native voices");
    EXPECT_EQ(percolation[1].second, "1 (Mono)");
    EXPECT_EQ(percolation[3].second, "3 voices");
    EXPECT_EQ(workspace::voice_choices(E::Ubiquitin).size(), 5u);
    EXPECT_EQ(workspace::voice_choices(E::Chain).size(), 17u);
    // Only the number shown is brought down to the limit: a stored 16 reads as 3 on this engine.
    EXPECT_EQ(workspace::shown_voices(16, E::PercolationOscillator), 3);
    EXPECT_EQ(workspace::voice_text(workspace::shown_voices(16, E::PercolationOscillator)),
              "3 voices");
    // 6 over 40 would be a factor of 0.15, but the factor stops at 0.65, which gives about 7.5.
    // With room to spare the size stays at 11.5 and does not grow.
    EXPECT_FLOAT_EQ(workspace::centered_label_size(40.0f, 6.0f), 0.65f * 11.5f);
    EXPECT_FLOAT_EQ(workspace::centered_label_size(40.0f, 100.0f), 11.5f);
}

// An oscillator on Kick Foundry with a held engine note.
struct EngineChange {
    std::shared_ptr<rack::Rack> rack = rack::Rack::create(true);
    std::shared_ptr<RecordingContext> host = std::make_shared<RecordingContext>(*rack);
    Gestures gestures;
    UiState ui;
    ::sarnet::zephyl::Controls& controls() { return *rack->sarnet->instances[0]; }
    ::sarnet::zephyl::DisplayState& display() { return *rack->sarnet_displays[0]; }
    EngineChange() {
        // change_engine() does nothing without a host context, so the frame has to begin with one.
        gestures.begin_frame(host);
        // Set on the parameter directly and not through a gesture, so the host's record later
        // holds the tested change alone.
        controls().engine.set_plain_value(1);
    }
    // Takes the actions out in the order they were queued, which the check of note before sustain
    // relies on.
    std::vector<::sarnet::zephyl::QueuedAction> drain() {
        std::vector<::sarnet::zephyl::QueuedAction> out;
        ::sarnet::zephyl::QueuedAction a;
        while (display().actions.try_pop(a)) out.push_back(a);
        return out;
    }
};

TEST(SarnetEngineChange, StepsInOrder) {
    struct Case {
        bool held;
        std::uint8_t recorded;
        bool hold;
        E to;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> actions; // engine, op
    };
    // A recorded engine gets the release of the held note even if it is not the engine being left:
    // 11 in the first case. Without one, the release goes to the engine being left, 1. A hold that
    // is on adds a sustain action after the note, and with neither nothing is queued.
    const Case cases[] = {
        {true, 11, false, E::Chain, {{11, dsp::op::note}}},
        {true,
         HeldNote::kNoEngine,
         true,
         E::Snowflake,
         {{1, dsp::op::note}, {1, dsp::op::sustain}}},
        {false, HeldNote::kNoEngine, true, E::MemoryMaterial, {{1, dsp::op::sustain}}},
        {false, HeldNote::kNoEngine, false, E::Ubiquitin, {}},
    };
    for (const Case& c : cases) {
        EngineChange f;
        f.ui.held_engine_note = {c.held, 64, c.recorded};
        f.ui.hold = c.hold;
        // The state tied to the old engine gets values other than its defaults, so that the checks
        // below can tell a reset from a value that was never set.
        f.ui.local_engine_values[3] = 0.5f;
        f.ui.seed_text_engine = 4;
        f.ui.contact_drag_start = std::pair{0.1f, 0.2f};
        f.ui.patchboard.open = true;
        // A false result means that the patch was accepted. The board then has a patch for the
        // engine change to remove.
        ASSERT_FALSE(f.controls().board.replace(dsp::graph::GraphPatch{}));
        change_engine(f.ui, f.controls(), f.display(), f.gestures, E::KickFoundry, c.to);

        const auto actions = f.drain();
        ASSERT_EQ(actions.size(), c.actions.size());
        for (std::size_t i = 0; i < actions.size(); ++i) {
            EXPECT_EQ(actions[i].engine, c.actions[i].first);
            EXPECT_EQ(actions[i].action.op, c.actions[i].second);
            if (actions[i].action.op == dsp::op::note) {
                EXPECT_EQ(actions[i].action.note, 64);
                EXPECT_EQ(actions[i].action.on, 0);
            } else {
                // A sustain action belongs to no key, so its note stays 0.
                EXPECT_EQ(actions[i].action.note, 0);
            }
        }
        EXPECT_FALSE(f.ui.held_engine_note.held);
        EXPECT_EQ(f.ui.held_engine_note.engine, HeldNote::kNoEngine);
        // Hold ends up on for Chain, although that case starts with it off, and off for the other
        // engines, even where it was on.
        EXPECT_EQ(f.ui.hold, c.to == E::Chain);
        EXPECT_FALSE(f.controls().board.snapshot());
        EXPECT_FALSE(f.ui.patchboard.open);
        EXPECT_FALSE(f.ui.local_engine_values[3]);
        EXPECT_EQ(f.ui.seed_text_engine, -1);
        EXPECT_FALSE(f.ui.contact_drag_start);
        EXPECT_EQ(f.ui.current_engine, static_cast<int>(c.to.index()));
        // The host sees the engine parameter behind the slot's prefix.
        const std::string id = f.host->id_of(fw::ParamPtr(f.controls().engine));
        EXPECT_EQ(id, "s1_engine");
        // The host takes normalized values, so the engine's index goes through the parameter's
        // range first.
        const float value = f.controls().engine.range().normalize(c.to.index());
        // One gesture with a single set inside it; begin and end carry no value and are noted with
        // 0.
        EXPECT_EQ(f.host->gestures,
                  (std::vector<Gesture>{
                      {Call::Begin, id, 0.0f}, {Call::Set, id, value}, {Call::End, id, 0.0f}}));
    }
}

TEST(SarnetEngineChange, TheShownEngineOrNoContextDoesNothing) {
    EngineChange f;
    // A held note is planted so that a release sent by mistake would show up in the queue.
    f.ui.held_engine_note = {true, 60, 1};
    change_engine(f.ui, f.controls(), f.display(), f.gestures, E::KickFoundry, E::KickFoundry);
    // This change does name another engine, but the frame has no host. It must be refused as a
    // whole: no release, no gesture, and the note stays held.
    Gestures offline;
    offline.begin_frame(nullptr);
    change_engine(f.ui, f.controls(), f.display(), offline, E::KickFoundry, E::Chain);
    EXPECT_TRUE(f.drain().empty());
    EXPECT_TRUE(f.host->gestures.empty());
    EXPECT_TRUE(f.ui.held_engine_note.held);
}

TEST(SarnetEngineChange, APatchboardNoteGoesToTheLiveGraph) {
    EngineChange f;
    auto bus = std::make_shared<::sarnet::zephyl::Bus>(16);
    // The patchboard's release is expected among the bus's commands and not in the display's own
    // actions, so the bus has to be linked before the change.
    f.display().link(bus);
    f.ui.patchboard.note_held = true;
    f.ui.patchboard.note = 50;
    change_engine(f.ui, f.controls(), f.display(), f.gestures, E::KickFoundry, E::Chain);
    ::sarnet::zephyl::WorkerCommand command;
    ASSERT_TRUE(bus->commands.try_pop(command));
    // The payload is a variant, and get_if gives null if the command is of another kind.
    const auto* graph = std::get_if<::sarnet::zephyl::command::GraphAction>(&command.payload);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->action.op, dsp::op::note);
    EXPECT_EQ(graph->action.note, 50);
    EXPECT_EQ(graph->action.on, 0);
    EXPECT_FALSE(f.ui.patchboard.note_held);
}

} // namespace
} // namespace quillory::ui::sarnet
