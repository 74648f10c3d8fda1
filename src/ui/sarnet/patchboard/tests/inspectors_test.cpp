// The Engine and Cables tabs: rebuilding a position, the front node's
// commit, actions and their commands, Kick steps, starting settings and the
// connect form.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/sarnet/factory.hpp"
#include "src/ui/sarnet/patchboard/tests/board_fixture.hpp"

namespace quillory::ui::sarnet::patchboard {
namespace {

namespace dsp = ::sarnet::dsp;
using testkit::Board;
using Signal = dsp::Signal;

// A Snowflake front node, an Omni Synth at 1.R and a Kick Foundry at 2.L,
// a cable from each to the front and a face mapped onto 1.R.
struct Inspectors : ::testing::Test {
    Board b{5};
    // Two layers are set before the graph is stored because position 2 lies in the second one. The
    // gestures and commands caused by opening are then thrown away, so each test sees only its
    // own.
    void SetUp() override {
        b.open();
        GraphPatch g = b.stored();
        g.layers = 2;
        graph::Slot omni = graph::Slot::make(1, 9);
        omni.x = 0.25;
        omni.y = 0.75;
        omni.gain = 1.5;
        g.slots.push_back(omni);
        g.slots.push_back(graph::Slot::make(2, 1));
        g.routes.push_back(graph::Route{1, 0, graph::RouteKind::Audio, 0, 0.5, Signal::Mix, false});
        g.routes.push_back(graph::Route{2, 0, graph::RouteKind::Audio, 0, 0.5, Signal::Mix, false});
        // Knob 1 at 0.5 drives parameter 2 of node 1, its only target, so whatever removes that
        // target empties the face.
        g.faces.push_back(graph::Face{"Macro", 1, 0.5, {graph::Mapping{1, 2, 0.0, 1.0}}});
        ASSERT_FALSE(b.controls->board.replace(g));
        b.frame();
        b.host.gestures.clear();
        b.drain();
    }
    // Runs `f` on an edit of the stored graph and commits it as the frame does.
    template <typename F> void edit(F&& f) {
        GraphPatch g = b.stored();
        Edit e{g, b.state(), b.bus.get(), *b.controls, *b.ui, &b.host};
        f(e);
        if (e.changed) {
            ASSERT_FALSE(b.controls->board.replace(g));
        }
    }
    // Writes the choice directly and draws a frame, so the recorded labels belong to the chosen
    // node and tab.
    void select(std::uint64_t id, std::size_t tab = 0) {
        b.state().selected = id;
        b.state().tab = tab;
        b.frame();
    }
    // Opens the "Engine presets" drop-down and lets its popup settle.
    void open_presets() {
        b.click("Engine presets");
        b.frame();
        b.frame();
    }
    // Empties the whole queue: commands of other kinds are discarded, and a second call returns
    // only what was sent since.
    std::vector<sz::command::NodeAction> node_actions() {
        std::vector<sz::command::NodeAction> out;
        for (const auto& c : b.drain()) {
            if (const auto* a = std::get_if<sz::command::NodeAction>(&c.payload)) out.push_back(*a);
        }
        return out;
    }
};

TEST_F(Inspectors, OnlyNodesBehindTheFrontCanBeRemoved) {
    select(0);
    EXPECT_EQ(find_drawn(b.state().drawn, "Remove"), nullptr);
    select(1);
    ASSERT_NE(find_drawn(b.state().drawn, "Remove"), nullptr);
    b.click("Remove");
    const GraphPatch g = b.stored();
    EXPECT_EQ(g.slot(1), nullptr);
    // Only the removed node's own cable goes; the one from node 2 to the front stays.
    EXPECT_EQ(g.routes.size(), 1u);
    // The face lost its only target.
    EXPECT_TRUE(g.faces.empty());
}

// The store, the host parameter and the editor state must all name engine 9 afterwards. If they
// differed, show() would find no graph of the oscillator's engine and draw nothing.
TEST_F(Inspectors, TheFrontEngineChangeClearsFacesAndCablesAndCommitsAtOnce) {
    edit([](Edit& e) { choose_engine(e, 0, 9); });
    const GraphPatch g = b.stored();
    EXPECT_EQ(g.slot(0)->engine, 9u);
    EXPECT_TRUE(g.faces.empty());
    EXPECT_TRUE(g.routes.empty());
    EXPECT_EQ(b.controls->engine.value(), 9);
    EXPECT_EQ(b.ui->current_engine, 9);
    EXPECT_TRUE(b.host.balanced());
}

TEST_F(Inspectors, AnotherNodesEngineChangeKeepsOnlyItsPlace) {
    edit([](Edit& e) { choose_engine(e, 1, 3); });
    const GraphPatch g = b.stored();
    const graph::Slot* s = g.slot(1);
    ASSERT_NE(s, nullptr);
    // A fresh node plus the old x and y is the whole expectation, so the gain of 1.5 from the
    // setup must be gone too.
    graph::Slot fresh = graph::Slot::make(1, 3);
    fresh.x = 0.25;
    fresh.y = 0.75;
    EXPECT_EQ(*s, fresh);
    // The cable from node 1 is dropped with the old engine and the one from node 2 survives; the
    // face goes because it aimed at a parameter of the old engine.
    EXPECT_EQ(g.routes.size(), 1u);
    EXPECT_TRUE(g.faces.empty());
    EXPECT_EQ(b.controls->engine.value(), 5);
    // Only the front node is mirrored in the host, so a change at position 1 writes nothing there.
    EXPECT_TRUE(b.host.gestures.empty());
}

TEST_F(Inspectors, KickStepsCycleRestHitAccent) {
    select(2);
    EXPECT_EQ(b.stored().slot(2)->rhythm[0], 2);
    // The label counts from 1 and the array from 0. The pattern starts on an accent, so the first
    // click wraps 2 to 0.
    for (const std::uint8_t want : {0, 1, 2}) {
        b.click("step 1");
        EXPECT_EQ(b.stored().slot(2)->rhythm[0], want);
    }
}

// Choosing a setup writes the parameters it names. Node 1 keeps its other values and sends
// nothing, while node 2 returns the others to their defaults and also sends a reset to the worker.
TEST_F(Inspectors, StartingSetupsKeepOrResetTheRest) {
    struct Case {
        std::uint64_t id;
        bool resets;
        std::optional<std::uint8_t> op;
    };
    for (const Case c : {Case{1, false, std::nullopt}, Case{2, true, dsp::op::reset}}) {
        SCOPED_TRACE(c.id);
        const std::uint64_t engine = b.stored().slot(c.id)->engine;
        const auto preset = ::sarnet::zephyl::factory::preset_view(engine)[1];
        const auto table = dsp::spec_table(*dsp::Engine::from_index(engine));
        // A parameter the preset does not name, away from its default.
        std::size_t free = 0;
        // Rows with choices are skipped because a point 37% along the range need not be a valid
        // choice. The search has no end of its own, so each tested engine needs a free row without
        // choices.
        while (std::any_of(preset.values.begin(), preset.values.end(),
                           [&](const auto& p) { return p.index == free; }) ||
               !table[free].choices.empty()) {
            ++free;
        }
        // For a range of 0 to 10 this gives 3.7. It has to differ from the default, or keeping and
        // resetting would look the same.
        const double moved = table[free].min + 0.37 * (table[free].max - table[free].min);
        edit([&](Edit& e) {
            slot_at(e.graph, c.id)->params[free] = moved;
            e.changed = true;
        });
        select(c.id);
        open_presets();
        b.imgui.click(b.at("preset " + std::string(preset.name)).centre(), b.frame_body());
        // Held in a variable because slot() returns a pointer into the graph; `s` would dangle if
        // it came from a temporary.
        const GraphPatch after = b.stored();
        const graph::Slot& s = *after.slot(c.id);
        for (const auto& p : preset.values) EXPECT_DOUBLE_EQ(s.params[p.index], p.value);
        EXPECT_DOUBLE_EQ(s.params[free], c.resets ? table[free].default_value : moved);
        const auto sent = node_actions();
        if (c.op) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].node, c.id);
            EXPECT_EQ(sent[0].action.op, *c.op);
            // The action's value is a 64-bit integer that carries the double's bit pattern, so 1.0
            // is not sent as the integer 1.
            EXPECT_EQ(sent[0].action.value, std::bit_cast<std::uint64_t>(1.0));
        } else {
            EXPECT_TRUE(sent.empty());
        }
        // Initial settings bring back every default.
        open_presets();
        b.imgui.click(b.at("Initial settings").centre(), b.frame_body());
        EXPECT_EQ(b.stored().slot(c.id)->params, graph::Slot::make(c.id, engine).params);
    }
}

TEST_F(Inspectors, ActionsChangeTheNodeAndSendOnlyWithABus) {
    edit([](Edit& e) { choose_engine(e, 1, 13); }); // CONTACT: "Panic"
    for (const bool with_bus : {true, false}) {
        SCOPED_TRACE(with_bus);
        // A null link leaves the frame without a bus, although the host context is still there.
        b.display.link(with_bus ? b.bus : nullptr);
        edit([](Edit& e) {
            // Set again on each pass, so that the 0.0 expected after Panic can only come from the
            // click.
            slot_at(e.graph, 1)->params[12] = 1.0;
            e.changed = true;
        });
        select(1);
        b.click("Panic");
        // The graph is edited with or without a bus; only the command to the worker depends on
        // one.
        EXPECT_EQ(b.stored().slot(1)->params[12], 0.0);
        const auto sent = node_actions();
        if (with_bus) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].action.op, dsp::op::reset);
            EXPECT_EQ(sent[0].node, 1u);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
    // Color Loom's "One step" freezes it first, then steps.
    edit([](Edit& e) { choose_engine(e, 1, 16); });
    // The loop's last pass left the display unlinked, and the step below must reach the bus.
    b.display.link(b.bus);
    select(1);
    b.click("One step");
    EXPECT_EQ(b.stored().slot(1)->params[17], 1.0);
    const auto sent = node_actions();
    // The freeze is a parameter and travels with the graph, so the step itself is the only
    // command.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action.op, dsp::op::engine_action);
}

TEST_F(Inspectors, CablesListDisconnectAndConnectToTheLastNodeOfAShrunkList) {
    select(2, 1);
    b.click("Disconnect 0");
    // Row 0 was the cable from node 1; the remaining one, from node 2, moves up to index 0.
    EXPECT_EQ(b.stored().routes.size(), 1u);
    EXPECT_EQ(b.stored().routes[0].from, 2u);
    b.state().pick_slot = 9; // beyond the three nodes: the last one, 2.L itself
    // These indexes select a modulation cable to parameter 3 from the second jack, Left, as the
    // expected route shows.
    b.state().pick_kind = 1;
    b.state().pick_param = 3;
    b.state().pick_signal = 1;
    b.state().delayed_feedback = true;
    b.click("Connect");
    const GraphPatch g = b.stored();
    ASSERT_EQ(g.routes.size(), 2u);
    // The amount was never set, so the form supplies 0.5.
    EXPECT_EQ(g.routes[1], (graph::Route{2, 2, graph::RouteKind::Mod, 3, 0.5, Signal::Left, true}));
    EXPECT_TRUE(b.state().status.empty());
    // Without feedback the same cable is a cycle and is refused.
    b.state().delayed_feedback = false;
    b.click("Connect");
    EXPECT_EQ(b.state().status, "A cycle requires a feedback cable (one 64-frame delay).");
    EXPECT_EQ(b.stored().routes.size(), 2u);
}

// The order matters as much as the names, since the connect form keeps its jack as an index. Audio
// cables get three jacks for the same engine.
TEST(PatchboardSignals, MemoryMaterialModulationOffersSixJacks) {
    std::vector<std::string> names;
    for (Signal s : signals(0, true)) names.emplace_back(signal_name(s));
    EXPECT_EQ(names, (std::vector<std::string>{"Stereo / mix", "Left", "Right", "Envelope",
                                               "Displacement", "Strain"}));
    EXPECT_EQ(signals(0, false).size(), 3u);
}

} // namespace
} // namespace quillory::ui::sarnet::patchboard
