// The Faceplate mapping tab: captions, mapping a knob, refusing a second
// face on one target and giving a knob back its own parameter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/sarnet/faces.hpp"
#include "src/ui/sarnet/patchboard/tests/board_fixture.hpp"

namespace quillory::ui::sarnet::patchboard {
namespace {

using testkit::Board;

TEST(PatchboardMapping, KnobsAreCaptionedByTheirFaceElseTheirRow) {
    GraphPatch g; // a Memory Material front node
    EXPECT_EQ(face_captions(g),
              (std::vector<std::string>{"Sustain", "Rate", "Drive", "Yield", "Coupling", "Recovery",
                                        "Loss", "Level"}));
    g.faces.push_back(graph::Face{"Bloom", 2, 0.5, {graph::Mapping{0, 3, 0.0, 1.0}}});
    EXPECT_EQ(face_captions(g)[2], "Bloom");
}

struct Mapping : ::testing::Test {
    Board b{5};
    void SetUp() override {
        b.open();
        GraphPatch g = b.stored();
        g.slots.push_back(graph::Slot::make(1, 9));
        ASSERT_FALSE(b.controls->board.replace(g));
        b.state().tab = 2;
        b.frame();
        b.host.gestures.clear();
    }
};

TEST_F(Mapping, ANewFaceStartsAtTheKnobsValueAndOneTargetTakesOneFace) {
    b.controls->engines.floats(::sarnet::dsp::Engine::Snowflake)[1]->set_normalized_value(0.6f);
    const double current = sz::host_face(*b.controls, 5, 1);
    b.state().face_knob = 1;
    b.state().pick_slot = 1;
    b.state().pick_param = 4;
    b.click("Map knob");
    GraphPatch g = b.stored();
    ASSERT_EQ(g.faces.size(), 1u);
    EXPECT_EQ(g.faces[0].index, 1u);
    EXPECT_EQ(g.faces[0].name, face_captions(GraphPatch{b.stored()})[1]);
    EXPECT_DOUBLE_EQ(g.faces[0].value, current);
    EXPECT_EQ(g.faces[0].targets, (std::vector<graph::Mapping>{{1, 4, 0.0, 1.0}}));
    // Knob 2 onto the same target is refused and changes nothing.
    b.state().face_knob = 2;
    b.click("Map knob");
    EXPECT_EQ(b.state().status, "Invalid or duplicated mapping destination.");
    EXPECT_EQ(b.stored(), g);
    // A second target for knob 1 is taken.
    b.state().face_knob = 1;
    b.state().pick_param = 5;
    b.click("Map knob");
    EXPECT_EQ(b.stored().faces[0].targets.size(), 2u);
    EXPECT_TRUE(b.state().status.empty());
    EXPECT_TRUE(b.host.gestures.empty());
}

TEST_F(Mapping, RemovingTheLastMappingGivesTheKnobBack) {
    b.state().face_knob = 1;
    b.state().pick_slot = 1;
    b.state().pick_param = 4;
    b.click("Map knob");
    b.click("Remove mapping 0");
    EXPECT_TRUE(b.stored().faces.empty());
    b.frame();
    EXPECT_EQ(find_drawn(b.state().drawn, "Restore original mapping"), nullptr);
    // "Restore original mapping" removes a face with all its targets.
    b.click("Map knob");
    b.state().pick_param = 6;
    b.click("Map knob");
    ASSERT_EQ(b.stored().faces.at(0).targets.size(), 2u);
    b.click("Restore original mapping");
    EXPECT_TRUE(b.stored().faces.empty());
}

} // namespace
} // namespace quillory::ui::sarnet::patchboard
