/*
 * Checks how a saved slot state is brought up to date: retired engine ids are dropped, missing
 * later parameters and the preset name are filled in at fixed defaults, and other entries stay as
 * they were. The SlotMigration tests pass a PluginState through migrated and compare the result
 * with the input, a table or a fresh ZephylControls tree. The last test calls
 * restore_zephyl_transform_defaults directly, which fills in a smaller set under a given id
 * prefix.
 */
#include "src/ferrant/migration.hpp"
#include "src/ferrant/zephyl_controls.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace ferrant;
namespace fw = quillory::framework;
using fw::ParamValue;
using fw::PluginState;

namespace {

std::map<std::string, fw::ParamPtr> tree_params(ZephylControls& tree) {
    std::map<std::string, fw::ParamPtr> out;
    // emplace keeps the first of two entries that share an id, so a repeated id would go unnoticed
    // here.
    for (const auto& e : tree.param_map()) out.emplace(e.id, e.param);
    return out;
}

// filter_state edits its argument in place. Taking the state by value leaves the caller's copy as
// it was, so a test can compare before and after.
PluginState migrated(PluginState s) {
    FerrantZephyl::filter_state(s);
    return s;
}

} // namespace

TEST(SlotMigration, EmptyStateGainsEveryLaterParameterAtItsDefault) {
    const PluginState s = migrated({});
    EXPECT_EQ(s.params.size(), 79u);
    ASSERT_EQ(s.fields.size(), 1u);
    EXPECT_EQ(s.fields.at("zephyl_preset_name"), "\"\"");

    // Each inserted entry is a parameter of the slot, of its kind, at its default.
    auto tree = ZephylControls::for_profile(0, true, false);
    const auto params = tree_params(*tree);
    // The loop runs from the state to the tree, so it catches an inserted id the slot lacks or a
    // wrong value. A parameter missing from the state passes here; the count of 79 above is what
    // would show it.
    for (const auto& [id, value] : s.params) {
        ASSERT_TRUE(params.contains(id)) << id;
        EXPECT_EQ(value, fw::saved_value(params.at(id))) << id;
    }
}

TEST(SlotMigration, InsertedValues) {
    const PluginState s = migrated({});
    const std::pair<const char*, ParamValue> cases[] = {
        {"engine_engine_blend_1", ParamValue::f32(1.0f)},
        {"engine_anna_amount_2", ParamValue::f32(1.0f)},
        {"engine_palette21_amount_3", ParamValue::f32(1.0f)},
        {"engine_subhex_amount_1", ParamValue::f32(1.0f)},
        {"engine_transform_knobs_3", ParamValue::boolean(false)},
        {"filter_comb_2", ParamValue::boolean(false)},
        {"engine_color_order_1", ParamValue::i32(0)},
        {"engine_moth_mode_3", ParamValue::i32(0)},
        {"engine_glissando_ms_2", ParamValue::f32(0.0f)},
        {"engine_lab_clip_l_1", ParamValue::f32(20.0f)},
        {"engine_lab_clip_a_2", ParamValue::f32(45.0f)},
        {"engine_lab_clip_b_3", ParamValue::f32(0.0f)},
        {"mod_target_extended_16", ParamValue::i32(0)},
        {"mod_source_extended_1", ParamValue::i32(0)},
    };
    for (const auto& [id, value] : cases) {
        ASSERT_TRUE(s.params.contains(id)) << id;
        EXPECT_EQ(s.params.at(id), value) << id;
    }
}

TEST(SlotMigration, RunningTwiceChangesNothing) {
    PluginState s;
    s.params.emplace("engine_rate_1", ParamValue::f32(300.0f));
    s.params.emplace("engine_palette_r_1", ParamValue::f32(0.5f));
    s.fields.emplace("zephyl_preset_name", "\"Glass Keys\"");
    const PluginState once = migrated(s);
    EXPECT_EQ(migrated(once), once);
    EXPECT_EQ(once.fields.at("zephyl_preset_name"), "\"Glass Keys\"");
    EXPECT_EQ(once.params.at("engine_rate_1"), ParamValue::f32(300.0f));
}

TEST(SlotMigration, CurrentStateOfATreeComesOutUnchanged) {
    auto tree = ZephylControls::for_profile(1, false, false);
    tree->set_preset_name("Slow Aurora");
    std::vector<std::pair<std::string, fw::ParamPtr>> ids;
    for (const auto& e : tree->param_map()) ids.emplace_back(e.id, e.param);
    const PluginState saved = fw::serialize_object(*tree, ids);
    // Equality needs two things at once: the saved tree already holds each id the migration would
    // add, and holds none that it would drop. A default inserted under a misspelt id would fail
    // here.
    EXPECT_EQ(migrated(saved), saved);
}

TEST(SlotMigration, RetiredIds) {
    // A retired id is engine_, one of the old names, then a single oscillator number from 1 to 3,
    // with nothing before or after. So engine_palette_g_1 goes, while _0, _4, _10, a bare name and
    // a z1_ prefix do not match.
    const std::pair<const char*, bool> cases[] = {
        {"engine_palette_enabled_2", true},
        {"engine_palette_r_3", true},
        {"engine_palette_g_1", true},
        {"engine_palette_b_2", true},
        {"engine_vision_mode_3", true},
        {"engine_palette_g_4", false},
        {"engine_palette_g_10", false},
        {"engine_palette_g", false},
        {"engine_palette_g_", false},
        {"engine_vision_mode_0", false},
        {"z1_engine_palette_g_1", false},
        {"engine_palette_x_1", false},
        {"engine_", false},
        {"engine_1", false},
        {"palette_g_1", false},
        {"engine_rate_1", false},
    };
    PluginState s;
    for (const auto& [id, retired] : cases) {
        EXPECT_EQ(is_retired_zephyl_param(id), retired) << id;
        s.params.emplace(id, ParamValue::f32(0.25f));
    }
    const PluginState out = migrated(s);
    // The filter has to agree with the predicate row by row. Ids that fit no parameter at all,
    // such as engine_1, stay in the state, since being unknown is no ground for removal.
    for (const auto& [id, retired] : cases) EXPECT_EQ(out.params.contains(id), !retired) << id;
}

TEST(SlotMigration, EntriesOfAnotherKindAreKept) {
    PluginState s;
    s.params.emplace("filter_comb_1", ParamValue::i32(7));
    s.params.emplace("engine_engine_blend_2", ParamValue::string("x"));
    s.fields.emplace("zephyl_preset_name", "42");
    // Presence of the key alone decides whether a default is inserted. An entry of the wrong kind
    // is neither converted nor replaced, and a preset name that is no string literal is carried
    // along too.
    const PluginState out = migrated(s);
    EXPECT_EQ(out.params.at("filter_comb_1"), ParamValue::i32(7));
    EXPECT_EQ(out.params.at("engine_engine_blend_2"), ParamValue::string("x"));
    EXPECT_EQ(out.fields.at("zephyl_preset_name"), "42");
}

TEST(TransformDefaults, AddsOnlyTheMissingEntriesUnderThePrefix) {
    PluginState s;
    s.params.emplace("z1_engine_engine_blend_2", ParamValue::f32(0.3f));
    s.params.emplace("z2_engine_engine_blend_1", ParamValue::f32(0.6f));
    // The prefix selects one slot of a rack state: five parameters for each of three oscillators,
    // 15 in all, of which 14 are new here. The z2_ entry must neither change nor bring in its own
    // siblings.
    restore_zephyl_transform_defaults(s, "z1_");
    EXPECT_EQ(s.params.at("z1_engine_engine_blend_1"), ParamValue::f32(1.0f));
    EXPECT_EQ(s.params.at("z1_engine_engine_blend_2"), ParamValue::f32(0.3f));
    EXPECT_EQ(s.params.at("z1_engine_engine_blend_3"), ParamValue::f32(1.0f));
    EXPECT_EQ(s.params.at("z1_engine_transform_knobs_2"), ParamValue::boolean(false));
    EXPECT_EQ(s.params.at("z2_engine_engine_blend_1"), ParamValue::f32(0.6f));
    // 15 under z1_ (one of them given) and the z2_ entry; nothing of the
    // slot migration's second table.
    EXPECT_EQ(s.params.size(), 15u + 1u);
    EXPECT_FALSE(s.params.contains("z1_filter_comb_1"));
    EXPECT_FALSE(s.params.contains("z2_engine_engine_blend_2"));
    EXPECT_TRUE(s.fields.empty());

    const PluginState once = s;
    restore_zephyl_transform_defaults(s, "z1_");
    EXPECT_EQ(s, once);
}
