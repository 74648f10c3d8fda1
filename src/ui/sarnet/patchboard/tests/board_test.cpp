// The board: its geometry, the layer buttons, moving nodes and connecting
// them by dragging output jacks, and the cable lanes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/ui/sarnet/patchboard/tests/board_fixture.hpp"

namespace quillory::ui::sarnet::patchboard {
namespace {

namespace dsp = ::sarnet::dsp;
using testkit::Board;

// The expected widths fit a column less 10 points, capped at 150: with 600 points, two layers make
// four columns of 150 and boxes of 140, four layers make eight columns of 75 and boxes of 65,
// while one layer's 300-point columns stop at the cap.
TEST(PatchboardGeometry, BoxesColumnsAndTextFollowTheLayerCount) {
    struct Case {
        std::uint64_t layers;
        float box;
        float text;
    };
    for (const Case c : {Case{1, 150.0f, 13.0f}, Case{2, 140.0f, 13.0f}, Case{3, 90.0f, 10.0f},
                         Case{4, 65.0f, 10.0f}}) {
        const BoardGeometry g = board_geometry({10.0f, 20.0f}, 600.0f, c.layers);
        EXPECT_FLOAT_EQ(g.box, c.box) << c.layers;
        EXPECT_FLOAT_EQ(g.text_size, c.text) << c.layers;
        EXPECT_EQ(g.columns, 2 * c.layers);
    }
    const BoardGeometry one = board_geometry({10.0f, 20.0f}, 600.0f, 1);
    // Two columns of 300 points put the centres 150 and 450 right of the left edge at 10; the
    // height is the middle of the 220-point board, 20 + 110.
    EXPECT_FLOAT_EQ(one.centre(0, nullptr).x, 160.0f);
    EXPECT_FLOAT_EQ(one.centre(1, nullptr).x, 460.0f);
    EXPECT_FLOAT_EQ(one.centre(1, nullptr).y, 130.0f);
    graph::Slot moved = graph::Slot::make(0, 0);
    moved.x = 1.0;
    moved.y = 0.0;
    // A stored place of 0 or 1 keeps the whole box inside the board with 5 points to spare: at the
    // right edge the centre is 610 - 75 - 5 = 530, at the top it is 20 + 27 + 5 = 52.
    EXPECT_FLOAT_EQ(one.centre(0, &moved).x, 10.0f + 600.0f - 75.0f - 5.0f);
    EXPECT_FLOAT_EQ(one.centre(0, &moved).y, 20.0f + 32.0f);
    // Cable 5 runs in cable 0's lane.
    EXPECT_FLOAT_EQ(one.lane(5), one.lane(0));
    EXPECT_FLOAT_EQ(one.lane(0), 20.0f + 35.0f);
    EXPECT_FLOAT_EQ(one.lane(4), 20.0f + 35.0f + 28.0f);
}

// Starts each test with the front node and a second node at position 1. The second one is put
// straight into the store, and the following frame picks it up, since the board takes its working
// copy anew every frame.
struct BoardView : ::testing::Test {
    Board b{5};
    void SetUp() override {
        b.open();
        GraphPatch g = b.stored();
        g.slots.push_back(graph::Slot::make(1, 9));
        // replace() returns an error when the graph does not validate, so a false result means it
        // was stored.
        ASSERT_FALSE(b.controls->board.replace(g));
        b.frame();
    }
    // `to` is worked out by the caller from the previous frame's records, so it must be taken
    // after the last change that moves or resizes the boxes.
    void drag(const std::string& from, ImVec2 to) {
        b.frame();
        b.imgui.drag(b.at(from).centre(), to, 6, b.frame_body());
    }
    ImVec2 centre(const char* label) { return b.at(label).centre(); }
};

TEST_F(BoardView, LayerButtonsKeepOneToFourLayersAndNeverDropANode) {
    b.click("Add layer");
    EXPECT_EQ(b.stored().layers, 2u);
    b.click("Add layer");
    b.click("Add layer");
    b.click("Add layer"); // disabled at four
    EXPECT_EQ(b.stored().layers, 4u);
    // A node in the last layer keeps it.
    GraphPatch g = b.stored();
    // Each layer has two positions, so position 7 belongs to layer index 7 / 2 = 3, the fourth.
    // While it is filled, removing a layer would lose the node.
    g.slots.push_back(graph::Slot::make(7, 3));
    ASSERT_FALSE(b.controls->board.replace(g));
    b.click("Remove empty layer");
    EXPECT_EQ(b.stored().layers, 4u);
    // `g` still carries four layers, so storing it without node 7 leaves the fourth layer empty
    // and removable.
    g.slots.pop_back();
    ASSERT_FALSE(b.controls->board.replace(g));
    b.click("Remove empty layer");
    EXPECT_EQ(b.stored().layers, 3u);
    b.click("Remove empty layer");
    b.click("Remove empty layer");
    b.click("Remove empty layer"); // disabled at one
    EXPECT_EQ(b.stored().layers, 1u);
}

// The pointer is moved by hand, one frame per step, so that the store can be inspected while the
// button is still down.
TEST_F(BoardView, ANodeDroppedFarRightIsStoredAtTheDropOnly) {
    const ImVec2 from = centre("node 0");
    b.frame();
    b.imgui.mouse_move(from);
    b.frame();
    b.imgui.mouse_button(0, true);
    b.frame();
    for (int i = 1; i <= 4; ++i) {
        // The last step lies 1200 points right of the start, beyond the 1020-point window, so the
        // drop must be limited to x = 1.
        b.imgui.mouse_move({from.x + 300.0f * i, from.y});
        b.frame();
    }
    // Not stored while it moves.
    EXPECT_FALSE(b.stored().slots[0].x);
    EXPECT_TRUE(b.state().node_drag);
    b.imgui.mouse_button(0, false);
    b.frame();
    const graph::Slot s = b.stored().slots[0];
    ASSERT_TRUE(s.x);
    EXPECT_DOUBLE_EQ(*s.x, 1.0);
    // The pointer never left its height, so the node stays about halfway down, where an unmoved
    // node sits.
    EXPECT_NEAR(*s.y, 0.5, 0.02);
    EXPECT_FALSE(b.state().node_drag);
    EXPECT_EQ(b.state().selected, 0u);
}

TEST_F(BoardView, AJackDropAddsOneValidatedAudioCable) {
    struct Case {
        const char* what;
        const char* target;
        std::size_t cables;
        const char* status;
    };
    // Targets: the canvas outside any box, an empty cell, the other node
    // (twice), the source node itself.
    b.click("Add layer");
    // Position 2 has a cell in the new second layer but no node, and its centre is recorded all
    // the same. It is read after the layer was added because that narrows the columns and shifts
    // every box.
    const ImVec2 empty = centre("node 2");
    drag("out 0", empty);
    EXPECT_TRUE(b.stored().routes.empty());
    EXPECT_FALSE(b.state().cable_drag);
    drag("out 0", {b.state().canvas.first.x + 4.0f, b.state().canvas.first.y + 4.0f});
    EXPECT_TRUE(b.stored().routes.empty());
    drag("out 0", centre("node 1"));
    // The same drop again must not add a second cable.
    drag("out 0", centre("node 1"));
    const GraphPatch g = b.stored();
    ASSERT_EQ(g.routes.size(), 1u);
    // No amount has been chosen, so a dropped cable gets 1.0.
    EXPECT_EQ(g.routes[0],
              (graph::Route{0, 1, graph::RouteKind::Audio, 0, 1.0, dsp::Signal::Mix, false}));
    // A drop that reaches a node opens the Cables tab with the target picked, while the selection
    // stays on the source.
    EXPECT_EQ(b.state().tab, 1u);
    EXPECT_EQ(b.state().pick_slot, 1u);
    EXPECT_EQ(b.state().selected, 0u);
    // A node wired to itself is the shortest cycle; without the feedback flag the graph refuses it
    // and the reason lands in the status line.
    drag("out 1", centre("node 1"));
    EXPECT_EQ(b.state().status, "A cycle requires a feedback cable (one 64-frame delay).");
    EXPECT_EQ(b.stored().routes.size(), 1u);
    // A click on a node goes back to the Engine tab and clears the message.
    b.click("node 1");
    EXPECT_EQ(b.state().tab, 0u);
    EXPECT_EQ(b.state().selected, 1u);
    EXPECT_TRUE(b.state().status.empty());
}

// Engine comes last because it is the tab a fresh state starts on; after the other three, its
// click has to change something.
TEST_F(BoardView, TheTabsSwitchTheInspector) {
    for (const auto& [label, tab] : std::vector<std::pair<std::string, std::size_t>>{
             {"Cables", 1}, {"Faceplate mapping", 2}, {"Preset library", 3}, {"Engine", 0}}) {
        b.click(label);
        EXPECT_EQ(b.state().tab, tab) << label;
    }
    EXPECT_TRUE(b.host.balanced());
}

} // namespace
} // namespace quillory::ui::sarnet::patchboard
