// The module's persisted fields: the eleven texts a new tree writes, the
// round trip into a new tree and the strict readers, field by field.

#include "src/sarnet/graph_json/graph_json.hpp"
#include "src/sarnet/zephyl_controls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnet::zephyl {
namespace {

using dsp::graph::GraphPatch;
using dsp::graph::Slot;

// Nineteen groups of four words, all alike except index 17, which is 9,0,0,0. The text has no
// blanks because the tests compare it character for character with what the tree writes.
constexpr const char* kDefaultSeeds =
    "[[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[3248586278,2207319468,424880046,2309737967],"
    "[3248586278,2207319468,424880046,2309737967],[9,0,0,0],"
    "[3248586278,2207319468,424880046,2309737967]]";
// Sixteen steps with 2 at step 0 and 1 at steps 4, 8 and 12. Step 0 is therefore no use for
// telling a pattern of all twos from this one.
constexpr const char* kDefaultKick = "[2,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0]";

// Builds the smallest graph the tests store: one slot holding engine 1. A board that holds it is
// expected to report front_engine() as 2, and an empty board reports 0.
GraphPatch kick_graph() {
    GraphPatch g;
    g.name = "Kick front";
    g.slots = {Slot::make(0, 1)};
    return g;
}

// Compares the whole map, so a missing key, an extra key or a changed text each fails. Instance 0
// writes its three fields without a prefix, instance 1 under osc_b_ and instance 2 under osc_c_.
// The preset name and the state version belong to the tree and appear once.
TEST(PersistedFields, NewTreeWritesExactlyTheElevenKeys) {
    const ZephylControls tree;
    const fw::FieldMap expected = {
        {"engine_seeds", kDefaultSeeds},
        {"kick_pattern", kDefaultKick},
        {"modular_patch_v1", "null"},
        {"osc_b_engine_seeds", kDefaultSeeds},
        {"osc_b_kick_pattern", kDefaultKick},
        {"osc_b_modular_patch_v1", "null"},
        {"osc_c_engine_seeds", kDefaultSeeds},
        {"osc_c_kick_pattern", kDefaultKick},
        {"osc_c_modular_patch_v1", "null"},
        {"sarnet_zephyl_preset", "\"\""},
        {"sz_state_version", "2"},
    };
    EXPECT_EQ(tree.serialize_fields(), expected);
}

// Gives the three instances different contents, so a field written or read under the wrong prefix
// shows up. Instance 0 gets a graph, instance 1 seeds, and instance 2 a larger graph and a kick
// pattern.
TEST(PersistedFields, WritingAndRestoringIntoANewTreeGivesTheSameTexts) {
    ZephylControls tree;
    // A true result from replace means the graph was refused, so the test stops here if the setup
    // fails.
    ASSERT_FALSE(tree.instances[0]->board.replace(kick_graph()));
    GraphPatch two = kick_graph();
    // The umlaut and the quotes make the graph's own name pass through JSON escaping, separately
    // from the preset name below.
    two.name = "Zw\u00f6lf \"quoted\"";
    two.layers = 2;
    // The first arguments run 2, 0, 1, so the slots are deliberately out of sequence when they go
    // through the text.
    two.slots = {Slot::make(2, 9), Slot::make(0, 14), Slot::make(1, 0)};
    ASSERT_FALSE(tree.instances[2]->board.replace(two));
    tree.instances[1]->restore_seeds({default_seed(dsp::Engine::Chain)});
    // Sixteen different bytes are packed into four 32-bit words. If writer and reader disagreed on
    // byte order, the seeds() comparison at the end would fail.
    tree.instances[1]->set_seed(dsp::Engine::Ember,
                                Seed{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255});
    // 255 is the largest step the reader takes; the reader cases below refuse 256.
    tree.instances[2]->restore_kick_pattern({7, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255});
    // Mixes a non-ASCII letter, quotes, a line break and a backslash. The written text keeps the
    // letter as UTF-8 and escapes the other three.
    tree.set_preset_name("Caf\u00e9 \"Nacht\"\n\\");
    tree.set_state_version(7);

    const fw::FieldMap written = tree.serialize_fields();
    ASSERT_EQ(written.size(), 11u);
    EXPECT_EQ(written.at("sarnet_zephyl_preset"), "\"Caf\u00e9 \\\"Nacht\\\"\\n\\\\\"");
    EXPECT_EQ(written.at("sz_state_version"), "7");
    EXPECT_EQ(written.at("osc_c_kick_pattern"), "[7,1,2,0,0,0,0,0,0,0,0,0,0,0,0,255]");
    // The field is the compact JSON of the board's snapshot, that is, of the graph as the board
    // holds it and not of the argument given to replace.
    EXPECT_EQ(written.at("modular_patch_v1"),
              graph_json::to_compact_json(*tree.instances[0]->board.snapshot()));

    ZephylControls back;
    back.deserialize_fields(written);
    // Equal texts show that nothing is lost between two writes. The typed comparisons that follow
    // also show that the values were read back into the right instances.
    EXPECT_EQ(back.serialize_fields(), written);
    EXPECT_EQ(back.preset_name(), "Caf\u00e9 \"Nacht\"\n\\");
    EXPECT_EQ(back.state_version(), 7u);
    EXPECT_EQ(back.instances[1]->seeds(), tree.instances[1]->seeds());
    EXPECT_EQ(back.instances[2]->kick_pattern(), tree.instances[2]->kick_pattern());
    EXPECT_EQ(back.instances[2]->board.snapshot(), tree.instances[2]->board.snapshot());
    // Instance 1 never received a graph, so its field is "null" and must come back as an empty
    // board.
    EXPECT_FALSE(back.instances[1]->board.snapshot());
}

TEST(PersistedFields, AMapWithoutTheModulesKeysChangesNothing) {
    ZephylControls tree;
    ASSERT_FALSE(tree.instances[1]->board.replace(kick_graph()));
    tree.set_preset_name("Kept");
    const fw::FieldMap before = tree.serialize_fields();
    // Storing an equal graph again would leave the texts unchanged, so the text comparison can't
    // detect it. The board's version can, because a store moves it.
    const std::uint64_t version = tree.instances[1]->board.version();
    tree.deserialize_fields({});
    tree.deserialize_fields({{"unrelated", "[]"}, {"osc_d_kick_pattern", kDefaultKick}});
    EXPECT_EQ(tree.serialize_fields(), before);
    EXPECT_EQ(tree.instances[1]->board.version(), version);
}

// One field text restored into a tree whose values all differ from a new
// tree's; the outcome is what the tree writes back afterwards.
struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string key;
    std::string text;
    // The key whose written text changes, and its new text; empty when the
    // field is unreadable and nothing changes.
    std::string changed_key;
    // Holds the text as the tree writes it, which can differ from the input: " 3 " is read and
    // written back as "3". It is ignored when changed_key is empty.
    std::string changed_text;
};

class Reader : public ::testing::TestWithParam<ReadCase> {};

// Takes the tree's texts before the read, patches the one entry expected to change and compares
// the whole map afterwards. For version_three the entry goes from "5" to "3" and the other ten
// stay. For version_null all eleven stay, which shows that a refused text does not fall back to a
// default.
TEST_P(Reader, StoresReadableTextsAndKeepsTheRest) {
    const ReadCase& c = GetParam();
    ZephylControls tree;
    // All instances start from the same values, so a field that lands in the wrong one changes an
    // entry the case does not expect.
    for (const auto& instance : tree.instances) {
        instance->restore_seeds({Seed{1}, Seed{2}});
        instance->restore_kick_pattern({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    }
    tree.set_preset_name("Before");
    tree.set_state_version(5);
    fw::FieldMap expected = tree.serialize_fields();

    tree.deserialize_fields({{c.key, c.text}});
    // Without the check, an empty changed_key would add an entry under "" and the comparison would
    // fail for each refused text.
    if (!c.changed_key.empty()) expected[c.changed_key] = c.changed_text;
    EXPECT_EQ(tree.serialize_fields(), expected);
}

const std::string kBefore = "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";

// The cases sit on the edges of each reader. A seed word may be 4294967295 but not 4294967296, and
// a seed needs exactly four words, though the list may be empty. A kick pattern needs exactly
// sixteen steps. Numbers must be plain integers, so 1.0, 1e0 and +2 are refused, while surrounding
// blanks are accepted. Unlike in the graph fields, null is refused here.
INSTANTIATE_TEST_SUITE_P(
    Fields, Reader,
    ::testing::Values(
        ReadCase{"seeds_empty", "engine_seeds", "[]", "engine_seeds", "[]"},
        ReadCase{"seeds_one", "engine_seeds", " [[1,2,3,4]]\n", "engine_seeds", "[[1,2,3,4]]"},
        ReadCase{"seeds_max", "engine_seeds", "[[4294967295,0,0,0]]", "engine_seeds",
                 "[[4294967295,0,0,0]]"},
        ReadCase{"seeds_three_words", "engine_seeds", "[[1,2,3]]", "", ""},
        ReadCase{"seeds_five_words", "engine_seeds", "[[1,2,3,4,5]]", "", ""},
        ReadCase{"seeds_too_large", "engine_seeds", "[[4294967296,0,0,0]]", "", ""},
        ReadCase{"seeds_fraction", "engine_seeds", "[[1.0,2,3,4]]", "", ""},
        ReadCase{"seeds_null", "engine_seeds", "null", "", ""},
        ReadCase{"seeds_deeper", "engine_seeds", "[[[1],2,3,4]]", "", ""},
        ReadCase{"kick_seven", "kick_pattern", "[7,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "kick_pattern",
                 "[7,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"},
        ReadCase{"kick_fifteen", "kick_pattern", "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "", ""},
        ReadCase{"kick_256", "kick_pattern", "[256,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "", ""},
        ReadCase{"kick_negative", "kick_pattern", "[-1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "", ""},
        ReadCase{"kick_exponent", "kick_pattern", "[1e0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "", ""},
        ReadCase{"kick_trailing", "kick_pattern", "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]x", "", ""},
        ReadCase{"kick_null", "kick_pattern", "null", "", ""},
        ReadCase{"version_three", "sz_state_version", "3", "sz_state_version", "3"},
        ReadCase{"version_blanks", "sz_state_version", " 3 ", "sz_state_version", "3"},
        ReadCase{"version_below_two", "sz_state_version", "0", "sz_state_version", "0"},
        ReadCase{"version_float", "sz_state_version", "2.0", "", ""},
        ReadCase{"version_plus", "sz_state_version", "+2", "", ""},
        ReadCase{"version_quoted", "sz_state_version", "\"2\"", "", ""},
        ReadCase{"version_too_large", "sz_state_version", "4294967296", "", ""},
        ReadCase{"version_empty", "sz_state_version", "", "", ""},
        ReadCase{"version_null", "sz_state_version", "null", "", ""},
        ReadCase{"preset_quoted", "sarnet_zephyl_preset", "\"Glass \\u00e9\"",
                 "sarnet_zephyl_preset", "\"Glass \u00e9\""},
        ReadCase{"preset_bare", "sarnet_zephyl_preset", "Glass", "", ""},
        ReadCase{"preset_null", "sarnet_zephyl_preset", "null", "", ""},
        ReadCase{"b_kick_reaches_b", "osc_b_kick_pattern", "[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]",
                 "osc_b_kick_pattern", "[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]"},
        ReadCase{"c_seeds_reach_c", "osc_c_engine_seeds", "[]", "osc_c_engine_seeds", "[]"},
        ReadCase{"other_prefix", "osc_d_kick_pattern", "[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]", "", ""},
        ReadCase{"prefix_alone", "osc_b_", "[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]", "", ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(PersistedFields, KickPatternUnderNoPrefixReachesOnlyA) {
    ZephylControls tree;
    tree.deserialize_fields({{"kick_pattern", "[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]"}});
    // Step 1 is checked because it is 0 in the default pattern; step 0 is already 2 there and
    // would prove nothing.
    EXPECT_EQ(tree.instances[0]->kick_pattern()[1], 2);
    EXPECT_EQ(tree.instances[1]->kick_pattern(), kDefaultKickPattern);
    EXPECT_EQ(tree.instances[2]->kick_pattern(), kDefaultKickPattern);
}

// Separates three outcomes. A null empties the board, an unreadable text leaves it alone, and a
// patch that can be read but that the board refuses also empties it.
TEST(PersistedFields, GraphFieldReadsNullOrAPatchAndEmptiesOnARefusal) {
    GraphPatch five = kick_graph();
    // Five layers still make well-formed JSON, so this text gets past the reader and is turned
    // down by the board.
    five.layers = 5;
    const struct {
        const char* name;
        std::string text;
        // True when the field reached the board, even if the board ends up empty.
        bool version_moves;
        bool holds_after;
    } cases[] = {
        {"null empties", "null", true, false},
        {"null with blanks", " null\n", true, false},
        {"empty text", "", false, true},
        {"object without slots", R"({"version":1,"name":"x","layers":1})", false, true},
        {"malformed", "{", false, true},
        {"a number", "7", false, true},
        {"five layers", graph_json::to_compact_json(five), true, false},
    };
    for (const auto& c : cases) {
        ZephylControls tree;
        BoardStore& board = tree.instances[2]->board;
        ASSERT_FALSE(board.replace(kick_graph()));
        // Read after the setup's replace, so the expected step of 0 or 1 counts only what the
        // field does.
        const std::uint64_t version = board.version();
        tree.deserialize_fields({{"osc_c_modular_patch_v1", c.text}});
        EXPECT_EQ(board.snapshot().has_value(), c.holds_after) << c.name;
        EXPECT_EQ(board.version(), version + (c.version_moves ? 1 : 0)) << c.name;
        EXPECT_EQ(board.front_engine(), c.holds_after ? 2u : 0u) << c.name;
    }

    // A patch is completed and stored; the other instances are untouched.
    ZephylControls tree;
    tree.deserialize_fields(
        {{"osc_b_modular_patch_v1", graph_json::to_compact_json(kick_graph())}});
    const auto stored = tree.instances[1]->board.snapshot();
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Kick front");
    // The stored slot has one value for each row of the engine's table.
    EXPECT_EQ(stored->slots[0].params.size(), dsp::spec_table(dsp::Engine::KickFoundry).size());
    EXPECT_FALSE(tree.instances[0]->board.snapshot());
    EXPECT_FALSE(tree.instances[2]->board.snapshot());
}

} // namespace
} // namespace sarnet::zephyl
