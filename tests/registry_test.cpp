// The parameter registry: hashed ids, units from group paths, host flags,
// the pseudo-parameter texts and the start-up check of the id list.
#include <gtest/gtest.h>

#include "framework/params/bool_param.hpp"
#include "framework/wrapper/param_registry.hpp"
#include "src/lib/plugin_classes.hpp"

namespace {

using namespace quillory;
using namespace quillory::framework;

// The numbers fit h = h * 31 + byte, starting from 0, with the top bit cleared at the end:
// "bypass" comes to 0xAE186CE8 and is listed as 0x2E186CE8. VST3 leaves ids from 0x80000000 up to
// the host, so that bit has to stay clear.
TEST(ParamHash, MatchesTheHostIdsOfKnownTextIds) {
    const struct {
        const char* id;
        std::uint32_t hash;
    } cases[] = {{"bypass", 0x2E186CE8u},
                 {"module_order", 0x60060FBBu},
                 {"a", 97u},
                 {"", 0u},
                 {"sfnqezzi", 0x7FFFFAFAu}};
    for (const auto& c : cases) EXPECT_EQ(param_hash(c.id), c.hash) << c.id;
}

// Parameters are automatable (0x1) unless flagged otherwise. Hidden gives 0x12, read-only plus
// hidden, and removes the automation bit by itself, so adding NotAutomatable changes nothing.
// Bypass adds 0x10000 to whatever the other flags give.
TEST(ParamFlagsMapping, FollowsTheHostFlagTable) {
    const struct {
        ParamFlags flags;
        std::int32_t vst3;
    } cases[] = {
        {ParamFlags::None, 0x1},
        {ParamFlags::NotAutomatable, 0x0},
        {ParamFlags::Hidden, 0x12},
        {ParamFlags::Hidden | ParamFlags::NotAutomatable, 0x12},
        {ParamFlags::Bypass, 0x10001},
        {ParamFlags::Bypass | ParamFlags::NotAutomatable, 0x10000},
        {ParamFlags::Bypass | ParamFlags::Hidden, 0x10012},
        {ParamFlags::Bypass | ParamFlags::Hidden | ParamFlags::NotAutomatable, 0x10012},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vst3_param_flags(c.flags), c.vst3) << static_cast<int>(c.flags);
}

// The index splits into channel = index / 130 and controller = index % 130, and the title counts
// channels from 1. Index 130 is therefore channel 2, CC 0, and 2079 = 15 * 130 + 129 is the pitch
// bend of channel 16.
TEST(MidiParamTitle, NamesChannelAndController) {
    const struct {
        std::uint32_t index;
        const char* title;
    } cases[] = {{0, "MIDI Ch. 1 CC 0"},
                 {127, "MIDI Ch. 1 CC 127"},
                 {128, "MIDI Ch. 1 Channel Pressure"},
                 {129, "MIDI Ch. 1 Pitch Bend"},
                 {130, "MIDI Ch. 2 CC 0"},
                 {2079, "MIDI Ch. 16 Pitch Bend"}};
    for (const auto& c : cases) EXPECT_EQ(midi_param_title(c.index), c.title);
}

// Five groups turn into seven units: each prefix of a path becomes a unit of its own, shared by
// the paths below it, and the empty path adds none. Sorting by bytes puts "Rack connections 10"
// before "Rack connections 2".
TEST(ParamUnitsBuild, SortsPathsByteWiseWithTheirParents) {
    const std::pair<std::uint32_t, std::string_view> groups[] = {
        {1, "Cross-module modulation/Rack connections 2"},
        {2, "Cross-module modulation/Rack connections 10"},
        {3, ""},
        {4, "Cross-module modulation/Rack connections 1"},
        {5, "A/B/C"},
    };
    const ParamUnits units = ParamUnits::build(groups);
    // A parent is given by unit id, which is index + 1. "Cross-module modulation" is at index 3,
    // so its children name 4; top-level units name the root, 0.
    const struct {
        const char* name;
        std::int32_t parent;
    } expected[] = {{"A", 0},
                    {"B", 1},
                    {"C", 2},
                    {"Cross-module modulation", 0},
                    {"Rack connections 1", 4},
                    {"Rack connections 10", 4},
                    {"Rack connections 2", 4}};
    // The loop indexes units() by the expected rows, so a different size has to end the test
    // first.
    ASSERT_EQ(units.units().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(units.units()[i].name, expected[i].name) << i;
        EXPECT_EQ(units.units()[i].parent, expected[i].parent) << i;
    }
    // The argument is the parameter hash from the groups, not a unit number. Hash 3 has an empty
    // path and maps to the root, while the unlisted 99 gives no value at all.
    EXPECT_EQ(units.get_vst3_unit_id(1), 7);
    EXPECT_EQ(units.get_vst3_unit_id(2), 6);
    EXPECT_EQ(units.get_vst3_unit_id(3), 0);
    EXPECT_EQ(units.get_vst3_unit_id(5), 3);
    EXPECT_EQ(units.get_vst3_unit_id(99), std::nullopt);
}

// A tree of switches under the given text ids, for the id checks.
class Switches final : public Params {
  public:
    // Makes one switch per text, repeated texts included, so {"gain", "gain"} yields two different
    // parameters under one id.
    explicit Switches(std::vector<std::string> ids) : ids_(std::move(ids)) {
        for (std::size_t i = 0; i < ids_.size(); ++i)
            params_.push_back(std::make_unique<BoolParam>("Switch", false));
    }
    ParamList param_map() override {
        ParamList list;
        // The entries refer to switches this object owns, so the tree must outlive the lists and
        // registries made from it.
        for (std::size_t i = 0; i < ids_.size(); ++i) list.push_back({ids_[i], *params_[i], ""});
        return list;
    }

  private:
    std::vector<std::string> ids_;
    std::vector<std::unique_ptr<BoolParam>> params_;
};

// The registry collects problems as texts instead of refusing the list, and still counts each
// entry. "Aa" and "BB" collide because 65 * 31 + 97 and 66 * 31 + 66 are both 2112, which is
// 0x840. A repeated text id is reported as a duplicate and not as a collision too.
TEST(ParamRegistryCheck, NamesCollisionsDuplicatesAndPseudoRangeIds) {
    const struct {
        std::vector<std::string> ids;
        std::vector<std::string> problems;
    } cases[] = {
        {{"bypass", "loads"}, {}},
        {{"Aa", "BB"}, {"parameter ids \"Aa\" and \"BB\" both hash to 0x00000840"}},
        {{"gain", "gain"}, {"parameter id \"gain\" is listed twice"}},
        {{"sfnqezzi"},
         {"parameter id \"sfnqezzi\" hashes to 0x7FFFFAFA, inside the MIDI controller range"}},
    };
    for (const auto& c : cases) {
        Switches tree(c.ids);
        const ParamRegistry registry(tree.param_map());
        EXPECT_EQ(registry.id_problems(), c.problems);
        EXPECT_EQ(registry.size(), c.ids.size());
    }
}

// Lookup by hash can return a single parameter, and on a collision that is the later one. The
// earlier entry keeps its place in the list, and its hash is still found by its pointer.
TEST(ParamRegistryCheck, LaterEntryOfACollisionWins) {
    Switches tree({"Aa", "BB"});
    const ParamList list = tree.param_map();
    const ParamRegistry registry(list);
    EXPECT_EQ(registry.hash_at(0), registry.hash_at(1));
    EXPECT_EQ(*registry.find(0x840), list[1].param);
    EXPECT_EQ(*registry.text_id(0x840), "BB");
    EXPECT_EQ(registry.hash_of(list[0].param), 0x840u);
}

// This is what catches a new parameter whose text id collides or falls into the MIDI range, for
// the effect and the instrument alike.
TEST(ParamRegistryCheck, BothClassesListSoundIds) {
    for (const bool instrument : {false, true}) {
        QuilloryPlugin plugin(instrument);
        const ParamRegistry registry(plugin.params().param_map());
        EXPECT_EQ(registry.id_problems(), std::vector<std::string>{}) << instrument;
        // Without this check an empty parameter list would pass, having no problems to report.
        EXPECT_GT(registry.size(), 0u);
        for (std::size_t i = 0; i < registry.size(); ++i)
            EXPECT_FALSE(is_midi_param(registry.hash_at(i)));
    }
}

// The migration goes by whether a key is present, not by its type: a float module_order or a
// string loadcald passes through untouched. Sorting out wrong types is left to the step that
// applies the state.
TEST(StateMigration, AddsChainOrderAndCaldrisSwitchOnlyWhenMissing) {
    using V = ParamValue;
    const struct {
        std::map<std::string, V> before;
        V module_order;
        V loadcald;
    } cases[] = {
        {{}, V::i32(0), V::boolean(false)},
        {{{"module_order", V::i32(37)}}, V::i32(37), V::boolean(false)},
        {{{"module_order", V::f32(2.5f)}}, V::f32(2.5f), V::boolean(false)},
        {{{"loadcald", V::boolean(true)}}, V::i32(0), V::boolean(true)},
        {{{"loadcald", V::string("yes")}, {"module_order", V::i32(3)}},
         V::i32(3),
         V::string("yes")},
    };
    for (const auto& c : cases) {
        PluginState state{"0.5.0", c.before, {{"rack_preset_name", "Old"}}};
        // These entries are there before the migration runs. The checks further down show that it
        // fills the gaps around them, such as link_enabled_1 beside link_enabled_3, without
        // overwriting them.
        state.params.emplace("out_gain", V::f32(-3.0f));
        state.params.emplace("link_enabled_3", V::boolean(true));
        state.params.emplace("z2_engine_engine_blend_1", V::f32(0.25f));
        migrate_state(state);
        EXPECT_EQ(state.params.at("module_order"), c.module_order);
        EXPECT_EQ(state.params.at("loadcald"), c.loadcald);
        // The earlier steps ran: routes off, Ferrant transform defaults added.
        EXPECT_EQ(state.params.at("link_enabled_1"), V::boolean(false));
        EXPECT_EQ(state.params.at("link_enabled_32"), V::boolean(false));
        EXPECT_TRUE(state.params.contains("z1_engine_engine_blend_1"));
        EXPECT_TRUE(state.params.contains("z2_engine_engine_blend_3"));
        // Entries present stay as they were.
        EXPECT_EQ(state.params.at("out_gain"), V::f32(-3.0f));
        EXPECT_EQ(state.params.at("link_enabled_3"), V::boolean(true));
        EXPECT_EQ(state.params.at("z2_engine_engine_blend_1"), V::f32(0.25f));
        // The migration does not stamp a new version on the record.
        EXPECT_EQ(state.version, "0.5.0");
        // A record without a Sarnet version gets the module's defaults and its
        // fields, not the engine choice of A (the record holds none of its keys).
        EXPECT_EQ(state.params.at("s1_sz_master"), V::f32(1.0f));
        EXPECT_EQ(state.params.at("s1_osc_b_engine"), V::i32(0));
        EXPECT_FALSE(state.params.contains("s1_engine"));
        EXPECT_EQ(state.fields.at("rack_preset_name"), "Old");
        EXPECT_EQ(state.fields.at("s1_sz_state_version"), "2");
        EXPECT_EQ(state.fields.at("s1_osc_c_modular_patch_v1"), "null");
        EXPECT_FALSE(state.fields.contains("s1_modular_patch_v1"));
        // One field came with the record, so the migration added eight.
        EXPECT_EQ(state.fields.size(), 9u);
        // A migrated record migrates to itself.
        PluginState again = state;
        migrate_state(again);
        EXPECT_EQ(again, state);
    }
}

// A record that carries a Sarnet version takes another path than one without. Going from "1" to
// "2" adds engine entries such as s1_engine, which the test above finds missing, but does not fill
// in the module's other defaults.
TEST(StateMigration, BringsAnOlderSarnetStateUpToDateFirst) {
    using V = ParamValue;
    PluginState state{"0.5.0", {{"s1_sz_master", V::f32(0.5f)}}, {{"s1_sz_state_version", "1"}}};
    migrate_state(state);
    EXPECT_EQ(state.fields.at("s1_sz_state_version"), "2");
    EXPECT_EQ(state.params.at("s1_engine"), V::i32(0));
    EXPECT_EQ(state.params.at("s1_sz_mod_engine_target_16"), V::i32(0));
    EXPECT_EQ(state.params.at("s1_sz_master"), V::f32(0.5f));
    // Only the engine destinations were missing from that layout.
    EXPECT_FALSE(state.params.contains("s1_sz_osc_enabled_1"));
}

} // namespace
