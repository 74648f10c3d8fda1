/*
 * Pins what a host sees of the rack: the order, ids, groups and flags of its parameters, the
 * gestures sent when a module moves, and the saved text fields. Tests create their own Rack, so
 * nothing carries over between them. List positions are checked by number, so a parameter added
 * ahead of the modules shifts the constants here. The chain order is one integer that ranks the
 * 120 arrangements of five modules, and moves go through a RecordingContext that captures the
 * gestures.
 */
#include "src/rack/rack.hpp"

#include "modules/rack-modulation/testing/recording_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace quillory::rack {
namespace {

using fw::ParamFlags;
using rack_modulation::testing::RecordingContext;

TEST(RackParams, FreshRackLoadsOnlyTheFirstFerrantSlotInDefaultOrder) {
    const auto rack = Rack::create(false);
    EXPECT_FALSE(rack->bypass.value());
    const bool expected[kModuleCount] = {true, false, false, false, false};
    for (std::size_t m = 0; m < kModuleCount; ++m) EXPECT_EQ(rack->load(m).value(), expected[m]);
    EXPECT_EQ(rack->order(), kDefaultChainOrder);
}

TEST(RackParams, ListsConnectionsThenRackSwitchesThenModulesBehindPrefixes) {
    const auto rack = Rack::create(true);
    const fw::ParamList list = rack->param_map();
    // Stops the test before the fixed indexes below could read past the end. 32 routes of 8
    // parameters fill 0 to 255, 5 generations fill 256 to 260 and 7 rack parameters fill 261 to
    // 267, so the modules start at 268.
    ASSERT_GT(list.size(), 268u);
    EXPECT_EQ(list[0].id, "link_enabled_1");
    EXPECT_EQ(list[0].group, "Cross-module modulation/Rack connections 1");
    EXPECT_EQ(list[255].id, "link_target_generation_32");
    EXPECT_EQ(list[256].id, "link_generation_1");
    EXPECT_EQ(list[260].id, "link_generation_5");
    EXPECT_EQ(list[260].group, "Cross-module modulation");
    const char* rack_ids[] = {"bypass", "load1",    "load2",       "loads",
                              "loadsv", "loadcald", "module_order"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(list[261 + i].id, rack_ids[i]);
        EXPECT_EQ(list[261 + i].group, "");
    }
    EXPECT_EQ(list[268].id.substr(0, 3), "z1_");

    // Each module's entries follow in index order, grouped under its name.
    std::map<std::string, std::string> group_of;
    std::size_t last_module = 0;
    for (std::size_t i = 268; i < list.size(); ++i) {
        group_of[list[i].id] = list[i].group;
        // kModuleCount stands for no match, so an id without a known prefix ends the test below.
        // The index may repeat or rise but not fall, which keeps a module's entries together.
        std::size_t module = kModuleCount;
        for (std::size_t m = 0; m < kModuleCount; ++m) {
            if (list[i].id.starts_with(kModulePrefixes[m])) module = m;
        }
        ASSERT_LT(module, kModuleCount) << list[i].id;
        EXPECT_GE(module, last_module) << list[i].id;
        last_module = module;
    }
    // A slot entry with a group of its own, and one without.
    EXPECT_EQ(group_of.at("z1_master"), "Ferrant Zephyl 1");
    EXPECT_EQ(group_of.at("z2_filter_order"), "Ferrant Zephyl 2");
    std::size_t grouped = 0;
    for (const auto& [id, group] : group_of) {
        if (id.starts_with("z1_") && group.starts_with("Ferrant Zephyl 1/")) ++grouped;
    }
    EXPECT_EQ(grouped, 342u);
    EXPECT_EQ(group_of.at("sv_mode"), "Selvane");
    EXPECT_EQ(group_of.at("cald_p10"), "Caldris");
}

TEST(RackParams, EveryIdAndParameterIsListedOnce) {
    const auto rack = Rack::create(false);
    const fw::ParamList list = rack->param_map();
    std::set<std::string> ids;
    // Addresses catch one parameter listed under two ids, which the id set alone would let
    // through.
    std::set<const void*> params;
    for (const auto& e : list) {
        EXPECT_TRUE(ids.insert(e.id).second) << e.id;
        EXPECT_TRUE(params.insert(e.param.address()).second) << e.id;
    }
}

TEST(RackParams, FlagsOfRackAndConnectionParameters) {
    const auto rack = Rack::create(false);
    const ParamFlags internal = ParamFlags::NotAutomatable | ParamFlags::Hidden;
    std::map<std::string, ParamFlags> flags;
    for (const auto& e : rack->param_map()) flags.emplace(e.id, e.param.flags());
    const std::pair<const char*, ParamFlags> cases[] = {
        {"bypass", ParamFlags::Bypass},           {"load1", ParamFlags::NotAutomatable},
        {"loadcald", ParamFlags::NotAutomatable}, {"module_order", ParamFlags::Hidden},
        {"link_enabled_7", ParamFlags::Hidden},   {"link_depth_7", ParamFlags::None},
        {"link_source_module_7", internal},       {"link_source_7", internal},
        {"link_target_module_7", internal},       {"link_target_7", internal},
        {"link_source_generation_7", internal},   {"link_target_generation_7", internal},
        {"link_generation_3", internal},
    };
    // at() throws for a missing id, so a renamed parameter fails here too.
    for (const auto& [id, expected] : cases) EXPECT_EQ(flags.at(id), expected) << id;
}

TEST(RackParams, MovingAModuleSendsOneChainOrderGestureWhenTheCodeChanges) {
    struct Case {
        std::size_t from, to;
        std::optional<std::int32_t> code;
    };
    // The code counts, at each place, the later modules with a smaller index, weighted 24, 6, 2
    // and 1. Moving 0 to 4 gives [1, 2, 3, 4, 0], so 24 + 6 + 2 + 1 = 33. Moving 4 to 0 gives [4,
    // 0, 1, 2, 3], so 4 * 24 = 96. The host is sent the code divided by 119, the highest one.
    const Case cases[] = {{0, 4, 33}, {4, 0, 96}, {2, 2, std::nullopt}};
    for (const auto& c : cases) {
        const auto rack = Rack::create(false);
        RecordingContext ctx;
        rack->move_position(c.from, c.to, ctx);
        if (!c.code) {
            EXPECT_TRUE(ctx.gestures.empty());
            continue;
        }
        ASSERT_EQ(ctx.gestures.size(), 3u);
        EXPECT_EQ(ctx.gestures[0].kind, rack_modulation::testing::Gesture::Kind::Begin);
        EXPECT_EQ(ctx.sets(), (std::vector<std::pair<fw::ParamPtr, float>>{
                                  {rack->module_order, static_cast<float>(*c.code) / 119.0f}}));
        EXPECT_EQ(rack->module_order.value(), *c.code);
    }
}

TEST(RackParams, ASecondMoveBeforeTheHostDeliveredBuildsOnTheFirst) {
    const auto rack = Rack::create(false);
    // Values set through this context wait for deliver_pending(), so the parameter still holds the
    // default order at the second move. Starting from that would give [1, 2, 3, 4, 0] again.
    RecordingContext ctx(/*park_values=*/true);
    rack->move_position(0, 4, ctx); // [1, 2, 3, 4, 0]
    rack->move_position(0, 4, ctx); // [2, 3, 4, 0, 1]
    ctx.deliver_pending();
    EXPECT_EQ(rack->order(), (ChainOrder{2, 3, 4, 0, 1}));
}

TEST(RackParams, FieldsReachTheirModuleWithoutThePrefix) {
    const auto rack = Rack::create(false);
    // Values are JSON text, hence the inner quotes. The prefix picks the module; zz_ belongs to
    // none, so its entry is dropped and does not come back from serialize_fields().
    rack->deserialize_fields({{"z1_zephyl_preset_name", "\"Glass\""},
                              {"z2_zephyl_preset_name", "\"Rust\""},
                              {"zz_zephyl_preset_name", "\"Nobody\""}});
    EXPECT_EQ(rack->ferrant1->preset_name(), "Glass");
    EXPECT_EQ(rack->ferrant2->preset_name(), "Rust");
    const fw::FieldMap fields = rack->serialize_fields();
    EXPECT_EQ(fields.at("z1_zephyl_preset_name"), "\"Glass\"");
    EXPECT_EQ(fields.at("z2_zephyl_preset_name"), "\"Rust\"");
    EXPECT_TRUE(fields.contains("cald_state"));
    EXPECT_EQ(fields.at("s1_sz_state_version"), "2");
    EXPECT_FALSE(fields.contains("zz_zephyl_preset_name"));
}

} // namespace
} // namespace quillory::rack
