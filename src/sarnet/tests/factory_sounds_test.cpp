// The Sarnet Zephyl factory sounds: their lists checked against the
// engines' parameter lists, and what building and loading them sets.
#include "src/sarnet/zephyl_factory_sounds.hpp"

#include "src/sarnet/zephyl_presets.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sarnet::zephyl::zephyl_presets {
namespace {

using fw::ParamValue;
using fw::PluginState;

// Turns a freshly configured factory sound back into a plain state, so that whole sounds can be
// compared by id and value.
PluginState sound(std::size_t index) {
    return read_controls(*configured_factory(index));
}

// The ids whose values differ between two states of the module.
std::set<std::string> differences(const PluginState& a, const PluginState& b) {
    // Only the ids of a are walked. An id that b lacks makes at() throw, which fails the test, but
    // an id that only b has goes unnoticed. The callers pass two states from read_controls, so
    // both hold the same module's ids.
    std::set<std::string> out;
    for (const auto& [id, v] : a.params) {
        if (b.params.at(id) != v) out.insert(id);
    }
    return out;
}

TEST(FactorySounds, ListsMatchTheEnginesParameterLists) {
    EXPECT_EQ(list_problems(), std::vector<std::string>{});
}

TEST(FactorySounds, TableAndSoundTypesAgree) {
    // The set sorts the categories and drops repeats, so kSoundTypes has to be in ascending order
    // and free of duplicates to match it.
    std::set<std::string_view> categories;
    for (const FactorySound& s : kFactorySounds) categories.insert(s.category);
    EXPECT_EQ(std::vector<std::string_view>(categories.begin(), categories.end()),
              std::vector<std::string_view>(kSoundTypes.begin(), kSoundTypes.end()));
}

TEST(FactorySounds, InitSoundsAreTheDefaults) {
    ZephylControls defaults;
    const PluginState base = read_controls(defaults);
    EXPECT_EQ(sound(0), base);
    EXPECT_EQ(sound(12), base);
    // Indexes 12 and 99 must still give a usable set of controls, because sound() dereferences the
    // result without a check.
    EXPECT_EQ(sound(99), base);
    // Sound 6 is the second starting point: it moves the engine to 0 and leaves the other values
    // on their defaults.
    EXPECT_EQ(differences(sound(6), base), std::set<std::string>{"engine"});
    EXPECT_EQ(sound(6).params.at("engine"), ParamValue::i32(0));
}

TEST(FactorySounds, VoiceEnvelopesDriveEachOscillatorsOutputLevel) {
    for (std::size_t s = 1; s < kFactoryCount; ++s) {
        // The loop starts at 1 and leaves out 6 because those two starting sounds carry no
        // modulation rows of their own.
        if (s == 6) continue;
        const auto c = configured_factory(s);
        for (std::size_t o = 0; o < kOscillatorCount; ++o) {
            // Row o is reserved for oscillator o, with source 1 + o, so any further route of a
            // sound has to start after these rows.
            const ModRoute& row = c->modulation[o];
            const std::uint32_t engine = c->instances[o]->current_engine().index();
            const auto rows = dsp::spec_table(c->instances[o]->current_engine());
            EXPECT_EQ(row.mod_source.value(), static_cast<std::int32_t>(1 + o)) << s;
            EXPECT_EQ(row.mod_target.value(), 0) << s;
            EXPECT_FLOAT_EQ(row.mod_amount.value(), 1.0f) << s;
            const std::int32_t target = row.mod_engine_target.value();
            // 0 means no engine target. This must stop the test, since 0 - 1 cast to unsigned
            // becomes 4294967295 and would give a meaningless row index below.
            ASSERT_GT(target, 0) << s;
            // A target packs three indexes: 1 + o * kOscillatorBlock + engine * kEngineBlock + k.
            // Engine 10 on oscillator 0 with row k is 1 + 10 * kEngineBlock + k, and the division
            // and remainders here take it apart again.
            const auto k = static_cast<std::uint32_t>(target - 1) % kEngineBlock;
            EXPECT_EQ(static_cast<std::uint32_t>(target - 1) / kOscillatorBlock, o);
            EXPECT_EQ(static_cast<std::uint32_t>(target - 1) % kOscillatorBlock / kEngineBlock,
                      engine);
            const bool volume = engine == 10 || engine == 5; // Material Piano, Snowflake
            EXPECT_EQ(rows[k].id, volume ? "volume" : "level") << s << " " << o;
        }
        // A row drives either a destination or an engine parameter.
        for (const ModRoute& row : c->modulation) {
            EXPECT_TRUE(row.mod_target.value() == 0 || row.mod_engine_target.value() == 0) << s;
        }
    }
}

TEST(FactorySounds, BuildTheirListedSettings) {
    const auto felt = configured_factory(1);
    EXPECT_EQ(felt->instances[0]->engine.value(), 10);
    EXPECT_EQ(felt->instances[2]->engine.value(), 3);
    EXPECT_TRUE(felt->oscillators[2].osc_enabled.value());
    EXPECT_NEAR(felt->oscillators[1].osc_pan.value(), 0.19f, 1e-6f);
    EXPECT_NEAR(felt->filters[1].filter_cutoff.value(), 1050.0f, 0.05f);
    EXPECT_EQ(felt->filters[1].filter_kind.value(), 1);
    // Row 3 is the first one after the three envelope rows, so it is free to drive a destination
    // instead of an engine parameter.
    EXPECT_EQ(felt->modulation[3].mod_target.value(), 7); // Filter A Cutoff
    EXPECT_NEAR(felt->modulation[3].mod_amount.value(), 0.39f, 1e-6f);

    for (std::size_t s : {7u, 11u}) {
        const auto mono = configured_factory(s);
        // All instances are checked, because one left with more voices would still play chords.
        for (const auto& instance : mono->instances) EXPECT_EQ(instance->voices.value(), 1) << s;
    }
    EXPECT_EQ(configured_factory(7)->oscillators[1].osc_route.value(), 0);
}

TEST(FactorySounds, LoadingOneReplacesEveryModuleValueAndRecordsItsName) {
    ZephylControls host_tree;
    const PluginState own = read_controls(host_tree);
    // A host that keeps one state and drops the single parameter writes, so the checks below pass
    // only if apply() goes through set_state.
    class Host final : public fw::GuiContext {
      public:
        fw::PluginApi plugin_api() const override { return fw::PluginApi::Vst3; }
        bool request_resize() override { return true; }
        void raw_begin_set_parameter(fw::ParamPtr) override {}
        void raw_set_parameter_normalized(fw::ParamPtr, float) override {}
        void raw_end_set_parameter(fw::ParamPtr) override {}
        PluginState get_state() override { return state; }
        void set_state(PluginState s) override { state = std::move(s); }
        std::optional<float> pending_normalized_value(fw::ParamPtr) const override {
            return std::nullopt;
        }
        PluginState state;
    } host;
    // The host stores the module's keys behind a prefix, so the starting state is copied in under
    // "s1_" before loading.
    for (const auto& [id, v] : own.params) host.state.params.emplace("s1_" + id, v);
    for (const auto& [k, t] : own.fields) host.state.fields.emplace("s1_" + k, t);

    const PluginState velvet = sound(7);
    ASSERT_TRUE(apply(host, "s1_", velvet, kFactorySounds[7].name));
    for (const auto& [id, v] : velvet.params) EXPECT_EQ(host.state.params.at("s1_" + id), v) << id;
    // Fields hold JSON text, hence the quotes inside the value. Reading the field back below
    // yields the bare name.
    EXPECT_EQ(host.state.fields.at("s1_sarnet_zephyl_preset"), "\"Velvet Bass\"");
    host_tree.deserialize_fields(fw::fields_with_prefix(host.state.fields, "s1_"));
    EXPECT_EQ(host_tree.preset_name(), "Velvet Bass");
}

} // namespace
} // namespace sarnet::zephyl::zephyl_presets
