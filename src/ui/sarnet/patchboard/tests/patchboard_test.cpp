// The patchboard's opening rules, its frame and keyboard, the edit path to
// the host and the small operations the tabs share.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/params/param_ptr.hpp"
#include "src/sarnet/faces.hpp"
#include "src/ui/sarnet/patchboard/tests/board_fixture.hpp"

namespace quillory::ui::sarnet::patchboard {
namespace {

namespace dsp = ::sarnet::dsp;
using testkit::Board;
using testkit::notes;
using Signal = dsp::Signal;

// Drives the patchboard through the Board fixture and watches the places its effects reach: the
// graph in the store, the gestures on the host and the commands on the bus. A test opens the
// board, clicks labels or changes the state directly, draws a frame and compares. Clicks find
// their control among those drawn, so the order of act and frame matters. Notes are read as signed
// numbers, positive for on and negative for off, and drain() empties the queue so that each
// comparison sees only what came after the last one.
TEST(PatchboardOpening, AFreshBoardTakesTheHostsValuesSeedAndPattern) {
    struct Case {
        std::int32_t engine;
        const char* name;
    };
    for (const Case c : {Case{5, "Snowflake"}, Case{0, "Memory Material"}, Case{1, "Kick Foundry"},
                         Case{9, "Omni Synth"}}) {
        SCOPED_TRACE(c.name);
        Board b(c.engine);
        const dsp::Engine e = *dsp::Engine::from_index(static_cast<std::uint64_t>(c.engine));
        graph::Seed seed{};
        // Values other than zero at bytes 0 and 15 make the comparison below fail if opening
        // leaves the seed at its default.
        seed[0] = 7;
        seed[15] = 42;
        b.controls->set_seed(e, seed);
        // Step 1 has to be changed before opening, so that the stored rhythm must read 1 there and
        // cannot pass as an untouched pattern.
        b.controls->advance_kick_step(1);
        // Memory Material is read through memory_floats() and the sustain parameter instead, so
        // its list stays empty and the later branch checks it separately.
        const auto floats = e == dsp::Engine::MemoryMaterial ? std::vector<fw::FloatParam*>{}
                                                             : b.controls->engines.floats(e);
        if (!floats.empty()) floats[0]->set_normalized_value(0.83f);
        b.controls->rate.set_normalized_value(0.3f);
        b.controls->sustain.set_normalized_value(0.0f);
        b.open();
        const GraphPatch g = b.stored();
        EXPECT_TRUE(b.state().open);
        EXPECT_EQ(g.name, c.name);
        EXPECT_EQ(g.layers, 1u);
        ASSERT_EQ(g.slots.size(), 1u);
        EXPECT_TRUE(g.routes.empty());
        EXPECT_TRUE(g.faces.empty());
        const graph::Slot& s = g.slots[0];
        EXPECT_EQ(s.engine, static_cast<std::uint64_t>(c.engine));
        EXPECT_EQ(s.seed, seed);
        EXPECT_EQ(s.rhythm, b.controls->kick_pattern());
        EXPECT_EQ(s.rhythm[1], 1);
        const auto table = dsp::spec_table(e);
        ASSERT_EQ(s.params.size(), table.size());
        for (std::size_t k = 0; k < table.size(); ++k) {
            EXPECT_GE(s.params[k], table[k].min);
            EXPECT_LE(s.params[k], table[k].max);
            // A parameter with choices is stored as a whole number, so rounding it again must
            // change nothing.
            if (!table[k].choices.empty()) {
                EXPECT_EQ(s.params[k], std::round(s.params[k]));
            }
        }
        if (e == dsp::Engine::MemoryMaterial) {
            EXPECT_EQ(s.params[0], 0.0); // sustain off
            const auto mm = b.controls->memory_floats();
            // The first parameter is the sustain switch, so the seven floats sit one place further
            // on: mm[0] goes to params[1] and mm[6] to params[7].
            for (std::size_t k = 0; k < 7; ++k) {
                const double v =
                    std::clamp<double>(mm[k]->value(), table[k + 1].min, table[k + 1].max);
                EXPECT_DOUBLE_EQ(s.params[k + 1], v) << k;
            }
        } else {
            const double v = std::clamp<double>(floats[0]->value(), table[0].min, table[0].max);
            // The clamp comes before the rounding. A choice value of 2.6 within its range would be
            // stored as 3.
            EXPECT_DOUBLE_EQ(s.params[0], table[0].choices.empty() ? v : std::round(v));
        }
        EXPECT_EQ(b.state().patch_name, c.name);
        // Opening only reads the host's values, so it must not begin a gesture.
        EXPECT_TRUE(b.host.gestures.empty());
    }
}

TEST(PatchboardOpening, WithoutAHostTheLocalValuesAreTaken) {
    {
        Board b(0);
        b.connected = false;
        const auto table = dsp::spec_table(dsp::Engine::MemoryMaterial);
        // The seven local values fill params[1] to params[7]. The first and fifth lie far outside
        // their ranges and must end at table[1].max and table[5].min, while 0.5 in the second
        // place goes to params[2].
        LocalMemory local{{1.0e9, 0.5, 0.25, 0.125, -1.0e9, 0.01, 0.2}, true, false};
        header_click(*b.ui, *b.controls, nullptr, nullptr, &local);
        const graph::Slot s = b.stored().slots.at(0);
        EXPECT_EQ(s.params[0], 0.0);
        EXPECT_EQ(s.params[1], table[1].max);
        EXPECT_EQ(s.params[5], table[5].min);
        EXPECT_DOUBLE_EQ(s.params[2], std::clamp(0.5, table[2].min, table[2].max));
        EXPECT_TRUE(b.ui->local_free_rate);
    }
    {
        Board b(9);
        b.connected = false;
        const auto table = dsp::spec_table(dsp::Engine::OmniSynth);
        // Four times the maximum is out of range, so opening has to bring it back to table[1].max.
        b.ui->local_engine_values[1] = static_cast<float>(table[1].max) * 4.0f;
        b.ui->local_engine_values[2] = static_cast<float>(table[2].min);
        header_click(*b.ui, *b.controls, nullptr);
        const graph::Slot s = b.stored().slots.at(0);
        EXPECT_EQ(s.params[1], table[1].max);
        // The local value is a float, so the expected number takes the same trip through float:
        // 0.1 would come back as about 0.10000000149.
        EXPECT_DOUBLE_EQ(s.params[2], static_cast<double>(static_cast<float>(table[2].min)));
        EXPECT_TRUE(b.host.gestures.empty());
    }
}

TEST(PatchboardOpening, SoloParksTheGraphAndTheSameEngineResumesIt) {
    struct Case {
        const char* what;
        bool change_engine;
    };
    for (const Case c : {Case{"same engine", false}, Case{"engine changed", true}}) {
        SCOPED_TRACE(c.what);
        Board b(5);
        b.open();
        // Edit the stored graph: a second layer, a node, a cable and a face.
        GraphPatch g = b.stored();
        g.name = "Edited";
        // Each layer holds two slots, so slot 2 belongs to the second layer and needs layers to be
        // 2.
        g.layers = 2;
        g.slots.push_back(graph::Slot::make(2, 9));
        g.routes.push_back(graph::Route{2, 0, graph::RouteKind::Audio, 0, 0.7, Signal::Mix, false});
        g.faces.push_back(graph::Face{"Macro", 1, 0.25, {graph::Mapping{2, 1, 0.0, 1.0}}});
        ASSERT_FALSE(b.controls->board.replace(g));
        // Read back from the store rather than reusing g, so the comparison is with exactly what
        // gets parked.
        const GraphPatch stored = b.stored();
        b.click("Solo instrument");
        EXPECT_FALSE(b.controls->board.snapshot());
        EXPECT_FALSE(b.state().open);
        ASSERT_TRUE(b.state().parked);
        // The parked graph was made for engine 5. With engine 9 chosen, opening must build a new
        // one-node graph instead of bringing the old one back.
        if (c.change_engine) b.controls->engine.set_plain_value(9);
        b.frame();
        b.click("header");
        EXPECT_TRUE(b.state().open);
        const GraphPatch now = b.stored();
        if (c.change_engine) {
            EXPECT_EQ(now.name, "Omni Synth");
            EXPECT_EQ(now.slots.size(), 1u);
            EXPECT_TRUE(now.faces.empty());
        } else {
            EXPECT_EQ(now, stored);
        }
        // The parked graph is gone in both cases, whether it was resumed or replaced by a new one.
        EXPECT_FALSE(b.state().parked);
    }
}

TEST(PatchboardOpening, CloseFaceplateKeepsTheGraphAndReopensIt) {
    Board b(5);
    b.open();
    GraphPatch g = b.stored();
    g.name = "Kept";
    ASSERT_FALSE(b.controls->board.replace(g));
    // Taken after the edit, so an equal version at the end shows that closing and reopening wrote
    // nothing to the store.
    const std::uint64_t version = b.controls->board.version();
    b.frame();
    EXPECT_EQ(find_drawn(b.state().drawn, "header")->label, "header");
    b.click("header"); // "Close faceplate"
    EXPECT_FALSE(b.state().open);
    // Closing hides the board only; the store still holds the graph for engine 5.
    EXPECT_TRUE(holds(*b.controls, dsp::Engine::Snowflake));
    EXPECT_FALSE(b.drawn == false && b.stored().name != "Kept");
    b.click("header"); // "Open patchboard"
    EXPECT_TRUE(b.state().open);
    EXPECT_EQ(b.stored().name, "Kept");
    EXPECT_EQ(b.controls->board.version(), version);
}

TEST(PatchboardFrame, NothingIsDrawnForAnotherEnginesGraph) {
    Board b(5);
    b.frame();
    EXPECT_FALSE(b.drawn);
    b.open();
    EXPECT_TRUE(b.drawn);
    // The stored graph still has engine 5 at its front, so it no longer matches the chosen engine
    // and the frame draws nothing.
    b.controls->engine.set_plain_value(3);
    b.frame();
    EXPECT_FALSE(b.drawn);
}

TEST(PatchboardFrame, ASelectionBeyondTheLayersGoesBackToTheFrontNode) {
    Board b(5);
    b.open();
    GraphPatch g = b.stored();
    g.layers = 2;
    ASSERT_FALSE(b.controls->board.replace(g));
    // Two layers give slots 0 to 3, so 5 is out of range and falls back to 0, while 3 is the last
    // one that may stay selected.
    b.state().selected = 5;
    b.frame();
    EXPECT_EQ(b.state().selected, 0u);
    b.state().selected = 3;
    b.frame();
    EXPECT_EQ(b.state().selected, 3u);
}

TEST(PatchboardFrame, FreeMidiIsOneGestureOnRunning) {
    Board b(5);
    b.open();
    const bool before = b.controls->running.value();
    b.click("Free / MIDI");
    EXPECT_NE(b.controls->running.value(), before);
    // The local flag ends with the same value as the running parameter, so the two agree after the
    // click.
    EXPECT_EQ(b.ui->local_free_rate, !before);
    EXPECT_TRUE(b.host.balanced());
    EXPECT_EQ(b.host.sets().size(), 1u);
}

TEST(PatchboardKeyboard, OctavesStayWithinOneToSix) {
    Board b(5);
    b.open();
    EXPECT_EQ(b.state().board_octave, std::optional<std::uint8_t>(3));
    struct Case {
        std::uint8_t from;
        const char* button;
        std::uint8_t to;
    };
    // The first two cases press against the limits and must stay put; the others move by one. The
    // lower button is labelled with the minus sign U+2212, so a lookup with a plain hyphen would
    // not find it.
    for (const Case c :
         {Case{1, "\u2212", 1}, Case{6, "+", 6}, Case{3, "+", 4}, Case{3, "\u2212", 2}}) {
        b.state().board_octave = c.from;
        b.click(c.button);
        EXPECT_EQ(*b.state().board_octave, c.to) << c.button << int(c.from);
    }
}

TEST(PatchboardKeyboard, ASlideMovesTheNoteAndTheReleaseEndsIt) {
    Board b(5);
    b.open();
    // Clears what opening may have queued, so that the press is the only command in the next
    // drain.
    b.drain();
    b.frame();
    const ImVec2 c = b.at("key 0").centre();
    const ImVec2 d = b.at("key 2").centre();
    // The pointer gets a frame over the key before the button goes down, so the press begins on
    // that key.
    b.imgui.mouse_move(c);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    EXPECT_EQ(b.state().board_note, std::optional<std::uint8_t>(48));
    auto first = b.drain();
    EXPECT_EQ(notes(first), (std::vector<int>{48}));
    ASSERT_EQ(first.size(), 1u);
    const auto& on = std::get<sz::command::GraphAction>(first[0].payload).action;
    EXPECT_DOUBLE_EQ(on.value_f64(), 0.8);
    b.imgui.mouse_move(d);
    b.frame();
    b.frame();
    // The old note ends before the new one starts, and the order in the queue shows it: key 0 is
    // 48, and key 2 is 48 + 2 = 50.
    EXPECT_EQ(notes(b.drain()), (std::vector<int>{-48, 50}));
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_EQ(notes(b.drain()), (std::vector<int>{-50}));
    EXPECT_FALSE(b.state().board_note);
}

// Every way the board stops showing a held note sends its note-off first.
TEST(PatchboardKeyboard, AHeldNoteAlwaysGetsItsNoteOff) {
    struct Case {
        const char* what;
        std::function<void(Board&)> act;
    };
    const std::vector<Case> cases{
        {"engine changed by the host", [](Board& b) { b.controls->engine.set_plain_value(9); }},
        {"state load empties the store", [](Board& b) { (void)b.controls->board.replace({}); }},
        {"solo instrument",
         [](Board& b) {
             (void)b.drain();
             b.imgui.click(b.at("Solo instrument").centre(), b.frame_body());
         }},
        {"window closed", [](Board& b) { b.shown = false; }},
        {"new graph opened",
         [](Board& b) {
             // The header is clicked by a direct call outside a frame, with the key still held, so
             // opening a graph for engine 9 meets a note that belongs to the old one.
             b.controls->engine.set_plain_value(9);
             header_click(*b.ui, *b.controls, b.context(), b.bus.get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(5);
        b.open();
        b.frame();
        b.imgui.mouse_move(b.at("key 4").centre());
        b.frame();
        b.imgui.mouse_button(0, true);
        b.frame();
        ASSERT_EQ(b.state().board_note, std::optional<std::uint8_t>(52));
        // Takes the note-on for 52 out of the queue, so the first note seen after the action has
        // to be its note-off.
        b.drain();
        c.act(b);
        b.frame();
        std::vector<int> sent = notes(b.drain());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), -52);
        // A new graph under a key still held may take the note up again;
        // whatever went on ends once the button is let go.
        b.imgui.mouse_button(0, false);
        b.frame();
        const std::vector<int> after = notes(b.drain());
        sent.insert(sent.end(), after.begin(), after.end());
        // The first note-on was drained earlier but its note-off was not, so there is one more off
        // than on. {-52} gives 0 = 1 - 1, and a note taken up again, {-52, 52, -52}, gives 1 = 2 -
        // 1.
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](int n) { return n > 0; }),
                  std::count_if(sent.begin(), sent.end(), [](int n) { return n < 0; }) - 1);
        EXPECT_FALSE(b.state().board_note);
    }
}

TEST(PatchboardKeyboard, WithoutABusOnlyTheNoteChanges) {
    Board b(5);
    // The bus is unlinked before opening, so the keyboard has nowhere to send and only board_note
    // can follow the mouse.
    b.display.link(nullptr);
    b.open();
    b.frame();
    b.imgui.mouse_move(b.at("key 1").centre());
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    EXPECT_EQ(b.state().board_note, std::optional<std::uint8_t>(49));
    b.imgui.mouse_button(0, false);
    b.frame();
    EXPECT_FALSE(b.state().board_note);
    EXPECT_TRUE(b.drain().empty());
}

TEST(PatchboardApply, AGraphTheStoreRefusesChangesNothing) {
    Board b(5);
    b.open();
    GraphPatch g = b.stored();
    g.layers = 2;
    g.slots.push_back(graph::Slot::make(2, 5));
    // This cable and the next join slots 0 and 2 in both directions, which makes the loop that the
    // store refuses.
    g.routes.push_back(graph::Route{0, 2, graph::RouteKind::Audio, 0, 1.0, Signal::Mix, false});
    g.routes.push_back(graph::Route{2, 0, graph::RouteKind::Audio, 0, 1.0, Signal::Mix, false});
    const std::uint64_t version = b.controls->board.version();
    EXPECT_EQ(
        apply(*b.controls, &b.host, *b.ui, g),
        std::optional<std::string>("A cycle requires a feedback cable (one 64-frame delay)."));
    EXPECT_TRUE(b.host.gestures.empty());
    EXPECT_EQ(b.controls->board.version(), version);
}

TEST(PatchboardApply, TheFrontNodeGoesToTheHostOrTheLocalValues) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        Board b(5);
        b.connected = connected;
        // The graph is applied without opening the board first. Its front node is engine 9 while
        // the controls are on 5, so apply must switch the engine as well as carry the values.
        GraphPatch g;
        g.name = "Omni";
        g.slots = {graph::Slot::make(0, 9)};
        const auto table = dsp::spec_table(dsp::Engine::OmniSynth);
        // A quarter of the way up the range: with limits 0 and 8 this would be 2.
        g.slots[0].params[1] = table[1].min + 0.25 * (table[1].max - table[1].min);
        g.faces.push_back(graph::Face{"Macro", 2, 0.75, {graph::Mapping{0, 3, 0.0, 1.0}}});
        EXPECT_FALSE(apply(*b.controls, b.context(), *b.ui, g));
        EXPECT_EQ(b.ui->current_engine, 9);
        EXPECT_EQ(b.stored().name, "Omni");
        if (connected) {
            EXPECT_TRUE(b.host.balanced());
            EXPECT_EQ(b.controls->engine.value(), 9);
            // One gesture per front value and one on the engine.
            EXPECT_EQ(b.host.sets().size(), table.size() + 1);
            // Knob 2 has a face, so the host gets the face's 0.75 for it. The tolerance leaves
            // room for the float the parameter holds.
            EXPECT_NEAR(sz::host_face(*b.controls, 9, 2), 0.75, 1e-4);
        } else {
            EXPECT_TRUE(b.host.gestures.empty());
            ASSERT_TRUE(b.ui->local_engine_values[2]);
            // Local values are kept in plain units, so the face's 0.75 is turned back into the
            // parameter's own range before comparing.
            EXPECT_NEAR(*b.ui->local_engine_values[2], graph::denormalize(9, 2, 0.75), 1e-4);
            EXPECT_NEAR(*b.ui->local_engine_values[1], g.slots[0].params[1], 1e-4);
        }
    }
}

TEST(PatchboardSharedOperations, SignalsSelectorAndLabels) {
    EXPECT_EQ(signals(11, true), (std::vector<Signal>{Signal::Mix, Signal::Left, Signal::Right,
                                                      Signal::Envelope, Signal::Heat}));
    // Without the flag only the three audio signals remain; with it, engine 11 adds Envelope and
    // Heat after them.
    EXPECT_EQ(signals(11, false), (std::vector<Signal>{Signal::Mix, Signal::Left, Signal::Right}));
    EXPECT_EQ(signals(0, true).size(), 6u);
    EXPECT_EQ(signals(14, true).back(), Signal::State);
    EXPECT_EQ(signals(15, true).back(), Signal::Attention);
    EXPECT_EQ(signals(3, true).size(), 4u);

    graph::Slot a = graph::Slot::make(0, 0);
    graph::Slot b = graph::Slot::make(3, 1);
    // The number is the layer and the letter the side: slot 0 gives 1.L, and slot 3 gives 3 / 2 +
    // 1 = 2 with an odd index, so 2.R.
    EXPECT_EQ(node_labels(std::vector<graph::Slot>{a, b}),
              (std::vector<std::string>{"1.L Memory Material", "2.R Kick Foundry"}));

    quillory::ui::testing::HeadlessImGui imgui({400, 300}, false);
    // An index past the end is pulled to the last label, here 7 to 1, and is not reported as a
    // change. With no labels there is no valid index, so 4 is left alone.
    std::size_t index = 7;
    const std::vector<std::string> labels{"a", "b"};
    std::size_t none = 4;
    imgui.frame([&] {
        ImGui::Begin("w");
        EXPECT_FALSE(selector("pick", index, labels));
        EXPECT_FALSE(selector("empty", none, {}));
        ImGui::End();
    });
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(none, 4u);
}

TEST(PatchboardSharedOperations, FaceValueFollowsTheHostOrTheGraph) {
    Board b(9);
    GraphPatch g;
    g.slots = {graph::Slot::make(0, 9)};
    g.faces.push_back(graph::Face{"Macro", 2, 0.75, {graph::Mapping{0, 3, 0.0, 1.0}}});
    // With no host the graph decides: knob 2 has a face and reads its 0.75, while knob 1 has none
    // and reads the front node's own value, normalized.
    EXPECT_DOUBLE_EQ(face_value(g, *b.controls, nullptr, 2), 0.75);
    EXPECT_DOUBLE_EQ(face_value(g, *b.controls, nullptr, 1),
                     graph::normalize(9, 1, g.slots[0].params[1]));
    b.controls->engines.floats(dsp::Engine::OmniSynth)[2]->set_normalized_value(0.5f);
    // With a host, its parameter wins over the 0.75 still written in the graph's face.
    EXPECT_NEAR(face_value(g, *b.controls, &b.host, 2), sz::host_face(*b.controls, 9, 2), 1e-12);
}

} // namespace
} // namespace quillory::ui::sarnet::patchboard
