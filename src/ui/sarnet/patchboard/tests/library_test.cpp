// The Preset library tab: saving graph patches (new, taken and replaced
// names, trimmed names, the host's current knob values), loading them back
// and the factory graphs, and what a bad file shows.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "src/sarnet/faces.hpp"
#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/patch_library.hpp"
#include "src/ui/sarnet/patchboard/tests/board_fixture.hpp"
#include "testing/temporary_home.hpp"

namespace quillory::ui::sarnet::patchboard {
namespace {

namespace library = ::sarnet::zephyl::patch_library;
using testkit::Board;

// The temporary home is declared before the board, so it is in place before the board first looks
// for saved patches and is removed only after the board is gone.
struct Library : ::testing::Test {
    quillory::testing::TemporaryHome home;
    Board b{5};
    // Requires that the folder can be located, but not that it exists yet; write() creates it.
    std::filesystem::path folder() {
        return *library::application_patch_dir(library::kGraphLibrary);
    }
    void SetUp() override {
        b.open();
        b.state().tab = 3;
        b.frame();
    }
    // Works only while the button reads "Save patch"; once a name was refused the label changes
    // and the click would fail as not drawn.
    void save_as(const std::string& name) {
        b.state().patch_name = name;
        b.click("Save patch");
    }
    void open_saved() {
        b.click("Saved patches");
        b.frame();
        b.frame();
    }
    // Puts a file there without the board's help, then reads the names anew so that the drop-down
    // can offer it.
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(folder());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the folder is listed.
        std::ofstream(folder() / (name + ".json")) << text;
        ASSERT_FALSE(refresh_saved(b.state()));
    }
};

TEST_F(Library, AnEmptyFolderListsNothing) {
    EXPECT_TRUE(b.state().saved_patches.empty());
    open_saved();
    EXPECT_NE(find_drawn(b.state().drawn, "No saved patches"), nullptr);
}

TEST_F(Library, ANewNameIsSavedAndListedATakenOneAsksToReplace) {
    save_as("  Night Glass  ");
    EXPECT_EQ(b.state().status, "Saved Night Glass");
    EXPECT_EQ(b.state().saved_patches, (std::vector<std::string>{"Night Glass"}));
    EXPECT_FALSE(b.state().replace_saved);
    EXPECT_EQ(b.stored().name, "Night Glass");
    const auto bytes = library::read_capped(folder() / "Night Glass.json");
    ASSERT_TRUE(bytes);
    // Comparing with the stored graph also proves that saving renamed it; the file ends without a
    // newline.
    EXPECT_EQ(*bytes, ::sarnet::graph_json::to_pretty_json(b.stored()));
    EXPECT_NE(bytes->back(), '\n');

    // The same name again: the message, and the button turns to replacing.
    GraphPatch g = b.stored();
    g.slots[0].gain = 0.5;
    // The changed gain tells the two versions apart: 0.5 in the file shows that the replacement
    // was really written.
    ASSERT_FALSE(b.controls->board.replace(g));
    save_as("Night Glass");
    EXPECT_EQ(b.state().status, "This name exists. Choose Replace saved patch to update it.");
    EXPECT_TRUE(b.state().replace_saved);
    b.frame();
    ASSERT_NE(find_drawn(b.state().drawn, "Replace saved patch"), nullptr);
    b.click("Replace saved patch");
    EXPECT_EQ(b.state().status, "Saved Night Glass");
    const auto replaced =
        ::sarnet::graph_json::from_json_bytes(*library::read_capped(folder() / "Night Glass.json"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->slots[0].gain, 0.5);

    // An edit of the name turns the button back.
    save_as("Night Glass");
    ASSERT_TRUE(b.state().replace_saved);
    b.frame();
    // The click gives the field the keyboard, so the typed character counts as an edit. Permission
    // to replace belongs to the refused name and must not carry over to another one.
    b.imgui.click(b.at("Patch name").centre(), b.frame_body());
    b.imgui.type('!');
    b.frame();
    EXPECT_FALSE(b.state().replace_saved);
    EXPECT_NE(find_drawn(b.state().drawn, "Save patch"), nullptr);
}

TEST_F(Library, TheHostsCurrentKnobsAreSaved) {
    GraphPatch g = b.stored();
    g.slots.push_back(graph::Slot::make(1, 9));
    // Knob 2 has a face, while knob 1 has none and so stands for parameter 1 of the front node.
    // The two cases are saved in different places.
    g.faces.push_back(graph::Face{"Macro", 2, 0.1, {graph::Mapping{1, 3, 0.0, 1.0}}});
    ASSERT_FALSE(b.controls->board.replace(g));
    // The host moves knobs 1 and 2 behind the board's back.
    const auto floats = b.controls->engines.floats(::sarnet::dsp::Engine::Snowflake);
    floats[1]->set_normalized_value(0.9f);
    floats[2]->set_normalized_value(0.7f);
    save_as("Moved");
    const auto saved =
        ::sarnet::graph_json::from_json_bytes(*library::read_capped(folder() / "Moved.json"));
    ASSERT_TRUE(saved);
    // The face must hold the host's value, not the 0.1 set above. The comparison reads the host
    // again because 0.7f is about 1.2e-8 away from 0.7, more than the tolerance of 1e-9.
    EXPECT_NEAR(saved->faces[0].value, sz::host_face(*b.controls, 5, 2), 1e-9);
    EXPECT_NEAR(saved->slots[0].params[1],
                graph::denormalize(5, 1, sz::host_face(*b.controls, 5, 1)), 1e-9);
}

TEST_F(Library, ASavedPatchLoadsBackAndABadOneShowsWhy) {
    GraphPatch g = b.stored();
    g.layers = 2;
    g.slots.push_back(graph::Slot::make(2, 9));
    g.routes.push_back(
        graph::Route{2, 0, graph::RouteKind::Audio, 0, 0.3, ::sarnet::dsp::Signal::Mix, false});
    ASSERT_FALSE(b.controls->board.replace(g));
    save_as("Round");
    // Taken after saving, because saving writes the name into the stored graph as well.
    const GraphPatch saved = b.stored();
    // The board moves on, then the file comes back.
    ASSERT_FALSE(b.controls->board.replace(b.stored().clone()));
    GraphPatch other = saved;
    other.routes.clear();
    other.name = "Other";
    // The store now differs from the file in name and cables, so the equality below can only come
    // from loading.
    ASSERT_FALSE(b.controls->board.replace(other));
    open_saved();
    b.imgui.click(b.at("saved Round").centre(), b.frame_body());
    EXPECT_EQ(b.stored(), saved);
    EXPECT_EQ(b.state().patch_name, "Round");
    EXPECT_TRUE(b.state().status.empty());
    EXPECT_TRUE(b.host.balanced());

    struct Case {
        const char* name;
        std::string text;
        const char* status_start;
    };
    GraphPatch no_front = saved;
    no_front.slots.erase(no_front.slots.begin());
    // The cable to the front node has to go as well, so that the missing front slot is the only
    // thing wrong with the graph.
    no_front.routes.clear();
    // "Trailing" has to stay last, since the check after the loop reads the status it leaves
    // behind.
    const std::vector<Case> cases{
        {"No Front", ::sarnet::graph_json::to_pretty_json(no_front),
         "The front-panel slot (0) must exist."},
        {"Trailing", ::sarnet::graph_json::to_pretty_json(saved) + " x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.text);
        // A refused file may change the status line but not the graph on the board.
        const GraphPatch before = b.stored();
        open_saved();
        b.imgui.click(b.at(std::string("saved ") + c.name).centre(), b.frame_body());
        EXPECT_FALSE(b.state().status.empty());
        // rfind with position 0 can match only at the start, so this checks how the message
        // begins.
        EXPECT_EQ(b.state().status.rfind(c.status_start, 0), 0u) << b.state().status;
        EXPECT_EQ(b.stored(), before);
    }
    // The reader names where the trailing text starts.
    EXPECT_NE(b.state().status.find("line"), std::string::npos);
}

// A factory graph can bring another front engine, so loading it has to write the engine and the
// front values to the host in complete gestures and not just fill the store.
TEST_F(Library, AFactoryGraphGoesThroughTheHost) {
    b.click("Factory patches");
    b.frame();
    b.frame();
    const GraphPatch factory = graph::factory_graphs()[0];
    b.imgui.click(b.at("factory " + factory.name).centre(), b.frame_body());
    EXPECT_EQ(b.stored().name, factory.name);
    EXPECT_EQ(b.state().patch_name, factory.name);
    EXPECT_EQ(b.controls->engine.value(), static_cast<std::int32_t>(factory.slots[0].engine));
    EXPECT_TRUE(b.host.balanced());
    EXPECT_FALSE(b.host.sets().empty());
}

} // namespace
} // namespace quillory::ui::sarnet::patchboard
