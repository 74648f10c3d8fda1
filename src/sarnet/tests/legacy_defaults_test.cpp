// The migration of older states: which versions pass unchanged, what an old
// version and a missing one add, and that a second pass changes nothing.

#include "src/sarnet/zephyl_controls.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sarnet::zephyl {
namespace {

using fw::ParamValue;
using fw::PluginState;

// Besides the module's own keys under "s1_", the state carries a parameter and a field that belong
// to others, and the migration must leave those alone. s.version is separate from the state
// version field that the migration reads.
PluginState with_version(std::string text) {
    PluginState s;
    s.version = "0.5.0";
    s.params = {{"s1_sz_master", ParamValue::f32(0.25f)}, {"z1_other", ParamValue::i32(3)}};
    s.fields = {{"s1_sz_state_version", std::move(text)}, {"cald_state", "abc"}};
    return s;
}

TEST(LegacyDefaults, CurrentVersionsPassUnchanged) {
    // Versions from 2 up to the largest 32-bit number count as current, and a leading plus sign is
    // accepted.
    for (const char* text : {"2", "3", "+7", "4294967295"}) {
        PluginState s = with_version(text);
        const PluginState before = s;
        restore_legacy_defaults(s, "s1_");
        EXPECT_EQ(s.params, before.params) << text;
        EXPECT_EQ(s.fields, before.fields) << text;
    }
}

TEST(LegacyDefaults, AnOldVersionGainsOnlyTheEngineDestinations) {
    // Text that does not parse as an unsigned 32-bit number counts as an old version, not as a
    // missing one: a sign without digits, trailing letters, a leading space, or 4294967296, which
    // is one too large. Such states therefore gain only a few keys and not the full set of
    // defaults.
    for (const char* text : {"1", "0", "-1", "2a", "", "+", "4294967296", " 2"}) {
        PluginState s = with_version(text);
        s.params.emplace("s1_sz_mod_engine_target_3", ParamValue::i32(77));
        restore_legacy_defaults(s, "s1_");

        // Building the expectation with version "2" also checks that the field is rewritten.
        PluginState expected = with_version("2");
        expected.params.emplace("s1_sz_mod_engine_target_3", ParamValue::i32(77));
        for (int n = 1; n <= 16; ++n) {
            // try_emplace leaves target 3 at 77, so only the other fifteen targets are expected as
            // 0.
            expected.params.try_emplace("s1_sz_mod_engine_target_" + std::to_string(n),
                                        ParamValue::i32(0));
        }
        // An engine choice of 0 is added because the state already holds keys of this module.
        expected.params.emplace("s1_engine", ParamValue::i32(0));
        EXPECT_EQ(s.params, expected.params) << '"' << text << '"';
        EXPECT_EQ(s.fields, expected.fields) << '"' << text << '"';
    }
}

TEST(LegacyDefaults, AnOldVersionKeepsAnEngineChoiceThatIsThere) {
    PluginState s = with_version("1");
    s.params.emplace("s1_engine", ParamValue::i32(5));
    restore_legacy_defaults(s, "s1_");
    EXPECT_EQ(s.params.at("s1_engine"), ParamValue::i32(5));
}

TEST(LegacyDefaults, AMissingVersionAddsEverySynthBAndCDefault) {
    PluginState s;
    s.params = {{"s1_sz_master", ParamValue::f32(0.25f)},
                {"s1_kick_body", ParamValue::f32(2.0f)},
                {"z1_other", ParamValue::i32(3)}};
    s.fields = {{"s1_osc_b_kick_pattern", "[1]"}};
    restore_legacy_defaults(s, "s1_");

    ZephylControls fresh;
    std::size_t added = 0;
    for (const fw::ParamEntry& e : fresh.param_map()) {
        const std::string key = "s1_" + e.id;
        // The first oscillator's engine parameters have no prefix of their own, so ids outside
        // these three groups belong to it and get no defaults.
        const bool synth_or_bc =
            e.id.starts_with("sz_") || e.id.starts_with("osc_b_") || e.id.starts_with("osc_c_");
        if (synth_or_bc) {
            ASSERT_TRUE(s.params.contains(key)) << key;
            ++added;
        } else if (e.id != "engine" && e.id != "kick_body") {
            // "engine" is added by the migration and "kick_body" was set above, so both are left
            // out of this check.
            EXPECT_FALSE(s.params.contains(key)) << key;
        }
    }
    // The complete module lists 831 parameters. Without the 232 of the first instance, 599 must
    // have been added.
    EXPECT_EQ(added, 831u - 232u);
    // Values that were there stay; the others are the defaults.
    EXPECT_EQ(s.params.at("s1_sz_master"), ParamValue::f32(0.25f));
    EXPECT_EQ(s.params.at("s1_kick_body"), ParamValue::f32(2.0f));
    EXPECT_EQ(s.params.at("z1_other"), ParamValue::i32(3));
    EXPECT_EQ(s.params.at("s1_engine"), ParamValue::i32(0));
    EXPECT_EQ(s.params.at("s1_sz_osc_enabled_1"), ParamValue::boolean(true));
    EXPECT_EQ(s.params.at("s1_sz_osc_enabled_2"), ParamValue::boolean(false));
    EXPECT_EQ(s.params.at("s1_osc_b_engine"), ParamValue::i32(0));
    EXPECT_EQ(s.params.at("s1_sz_env_sustain_4"), ParamValue::f32(0.7f));
    EXPECT_EQ(s.params.at("s1_sz_mod_engine_target_16"), ParamValue::i32(0));
    EXPECT_EQ(s.params.at("s1_osc_c_voices"), ParamValue::i32(8));

    const fw::FieldMap defaults = fresh.serialize_fields();
    fw::FieldMap expected_fields = {{"s1_osc_b_kick_pattern", "[1]"}};
    for (const auto& [key, text] : defaults) {
        // Only these fields are filled in. Others, such as the modular patch checked below, stay
        // absent, and try_emplace keeps the kick pattern that was already there.
        if (key.starts_with("osc_") || key.starts_with("sz_") || key == "sarnet_zephyl_preset") {
            expected_fields.try_emplace("s1_" + key, text);
        }
    }
    EXPECT_EQ(s.fields, expected_fields);
    EXPECT_EQ(s.fields.at("s1_sz_state_version"), "2");
    EXPECT_EQ(s.fields.at("s1_sarnet_zephyl_preset"), "\"\"");
    EXPECT_FALSE(s.fields.contains("s1_modular_patch_v1"));
}

TEST(LegacyDefaults, AStateWithoutTheModulesKeysGetsNoEngineChoice) {
    PluginState s;
    s.params = {{"z1_other", ParamValue::i32(3)}};
    restore_legacy_defaults(s, "s1_");
    // Whether the module has keys must be decided before the defaults are added; otherwise the new
    // "s1_" keys would themselves bring in an engine choice.
    EXPECT_FALSE(s.params.contains("s1_engine"));
    EXPECT_EQ(s.params.at("s1_sz_osc_enabled_1"), ParamValue::boolean(true));
    EXPECT_EQ(s.fields.at("s1_sz_state_version"), "2");

    // A field of the module alone is enough to count as the module's state.
    PluginState only_field;
    only_field.fields = {{"s1_kick_pattern", "[]"}};
    restore_legacy_defaults(only_field, "s1_");
    EXPECT_EQ(only_field.params.at("s1_engine"), ParamValue::i32(0));
}

TEST(LegacyDefaults, ASecondPassChangesNothing) {
    // One state each without a version, with an old one and with an unreadable one. The first pass
    // writes version 2, so the second finds a current state and returns it unchanged.
    PluginState cases[] = {PluginState{}, with_version("1"), with_version("")};
    cases[0].params = {{"s1_voices", ParamValue::i32(4)}};
    for (PluginState& s : cases) {
        restore_legacy_defaults(s, "s1_");
        const PluginState once = s;
        restore_legacy_defaults(s, "s1_");
        EXPECT_EQ(s.params, once.params);
        EXPECT_EQ(s.fields, once.fields);
    }
}

TEST(LegacyDefaults, OnlyKeysBehindThePrefixAreTouched) {
    PluginState s = with_version("1");
    // Behind "s2_" the state has no version and no keys, so it takes the path of a missing
    // version: synth defaults are added, but no engine. The old version under "s1_" must stay at
    // 1.
    restore_legacy_defaults(s, "s2_");
    EXPECT_EQ(s.params.at("s1_sz_master"), ParamValue::f32(0.25f));
    EXPECT_EQ(s.fields.at("s1_sz_state_version"), "1");
    EXPECT_EQ(s.fields.at("s2_sz_state_version"), "2");
    EXPECT_FALSE(s.params.contains("s2_engine"));
    for (const auto& [key, value] : s.params) {
        EXPECT_TRUE(key.starts_with("s2_") || key == "s1_sz_master" || key == "z1_other") << key;
    }
}

} // namespace
} // namespace sarnet::zephyl
