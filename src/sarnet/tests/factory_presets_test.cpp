// The compiled-in factory presets: which engines have them, their names and
// the values they hold, checked against the engines' parameter rows.

#include "src/sarnet/engine_param_conventions.hpp"
#include "src/sarnet/factory.hpp"

#include "src/sarnet/tests/lookup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace sarnet::zephyl;
using factory::FactoryPreset;
using sarnet::dsp::Engine;
using sarnet::zephyl::testing::index_of;
using sarnet::zephyl::testing::preset_named;

// One row of the expected menu: an engine's index and the names its presets must have, position by
// position. Engines without a row in kNames are expected to have no presets, so adding presets to
// an engine means adding a row here and updating the totals in the first test.
struct EngineNames {
    unsigned engine;
    std::vector<std::string> names;
};

// Every preset name in menu order, byte for byte.
const EngineNames kNames[] = {
    {1,
     {"Studio Felt", "Deep Rubber", "Tight Punch", "808-ish Air", "Palm on Oak", "Table Knuckle",
      "Bucket Club", "Rubber Bucket", "Glass Weight", "Dark Steel", "Open Industrial"}},
    {6, {"Warm tube", "Upper register", "Slow heat response"}},
    {7, {"Circulating pulse", "Driven source", "Opposing fronts"}},
    {8, {"One pulse", "Overtaking pair", "Head-on pair"}},
    {9, {"Original", "Soft pad", "Reed", "Pluck", "Bass"}},
    {10, {"Clear piano", "Warm felt", "Bright strings", "Glass lattice", "Quantum keys"}},
    {11, {"Hearth", "Wet timber", "Ember drone", "Glassfire", "Coal bass", "Spark harp"}},
    {12,
     {"Newborn \xE2\x80\x94 pure sine", "Velvet springs", "Prism bell", "Hologram", "Glass current",
      "Feral circuit"}},
    {13,
     {"Firm connection", "Loose-contact bass", "Brass arc bells", "Worn connector",
      "Breathing current"}},
    {14,
     {"State Bloom", "Bare Oscillator", "Glass Choir", "Liquid Memory", "Copper Lattice",
      "Prism Current", "Night Garden"}},
    {15,
     {"Prism Memory", "Bare Oscillator", "Glass Library", "Velvet Recall", "Copper Echo",
      "Fractured Mirror", "Night Archive", "Memory Pluck"}},
    {16,
     {"Color Loom", "Simple Thread", "Porcelain", "Woven Glass", "Velvet Tunnel", "Braided Ribbon",
      "Frayed Edges", "Plucked Thread"}},
    {17, {"Inspect burn / 2 Hz", "Fresh forest / 128 Hz", "Repeating forest / 512 Hz"}},
};

// Walks kNames against the real lists, marks the engines it saw, then requires an empty list from
// the rest.
TEST(FactoryPresets, ThirteenEnginesHaveThemUnderTheirNames) {
    std::size_t presets = 0;
    std::size_t pairs = 0;
    std::vector<bool> has(Engine::count, false);
    for (const EngineNames& expected : kNames) {
        const std::vector<FactoryPreset> list = factory::presets(expected.engine);
        // The loop below indexes both lists with one counter, so a length mismatch has to stop the
        // test first.
        ASSERT_EQ(list.size(), expected.names.size()) << "engine " << expected.engine;
        for (std::size_t p = 0; p < list.size(); ++p) {
            EXPECT_EQ(list[p].name, expected.names[p]) << "engine " << expected.engine;
            pairs += list[p].values.size();
        }
        presets += list.size();
        has[expected.engine] = true;
    }
    EXPECT_EQ(presets, 73u);
    // The total over all presets catches a value dropped from or added to a preset that no other
    // test looks at in detail.
    EXPECT_EQ(pairs, 825u);
    for (unsigned e = 0; e < Engine::count; ++e) {
        if (!has[e]) {
            EXPECT_TRUE(factory::presets(e).empty()) << "engine " << e;
        }
    }
    // Indices past the last engine must give an empty list too, including ones too wide for 32
    // bits.
    for (std::uint64_t e : {std::uint64_t{19}, std::uint64_t{255}, std::uint64_t{1} << 40,
                            std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_TRUE(factory::presets(e).empty()) << e;
    }
    // The dash takes three bytes in UTF-8, so 19 characters make 21 bytes. A name converted to
    // another encoding would change the size.
    EXPECT_EQ(
        preset_named(Engine::LearningOscillator, "Newborn \xE2\x80\x94 pure sine").name.size(),
        21u);
}

TEST(FactoryPresets, EveryCallGivesTheSameList) {
    // Runs to 19, past the last engine, so the empty answer for an unknown index is compared as
    // well.
    for (unsigned e = 0; e < 20; ++e) {
        const auto a = factory::presets(e);
        const auto b = factory::presets(e);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t p = 0; p < a.size(); ++p) {
            EXPECT_EQ(a[p].name, b[p].name);
            // Equal pointers, not just equal contents: both calls must refer to the same stored
            // values rather than build new arrays.
            EXPECT_EQ(a[p].values.data(), b[p].values.data());
            EXPECT_EQ(a[p].values.size(), b[p].values.size());
        }
    }
}

TEST(FactoryPresets, EveryValueFitsItsParameter) {
    for (unsigned e = 1; e < Engine::count; ++e) {
        const Engine engine = *Engine::from_index(e);
        const auto rows = engine_rows(engine);
        for (const FactoryPreset& preset : factory::preset_view(e)) {
            SCOPED_TRACE(std::string(preset.name));
            // Signed and starting at -1 so that index 0 passes the strict comparison as the first
            // pair.
            long long previous = -1;
            for (const factory::PresetValue& pair : preset.values) {
                // Has to stop the test, because rows is indexed with this value just below.
                ASSERT_LT(pair.index, rows.size());
                // In index order, so no index twice.
                EXPECT_GT(static_cast<long long>(pair.index), previous);
                previous = pair.index;
                const auto& row = rows[pair.index];
                EXPECT_GE(pair.value, row.min) << row.id;
                EXPECT_LE(pair.value, row.max) << row.id;
                // A stepped row takes whole values only: 2.5 would lie within a 0 to 4 range and
                // still fail here, since it rounds to 3.
                if (is_stepped(engine, row)) {
                    EXPECT_EQ(pair.value, std::round(pair.value)) << row.id;
                }
            }
        }
    }
}

TEST(FactoryPresets, TheFirstPresetFromOmniSynthToColorLoomHoldsTheDefaults) {
    // Counts through the engine indices, so an engine placed between these two is held to the same
    // rule.
    for (unsigned e = Engine::OmniSynth; e <= Engine::ColorLoom; ++e) {
        const auto rows = engine_rows(*Engine::from_index(e));
        // The reference is used after the returned view is gone, so the presets must live in
        // storage the view does not own. Returning a container by value would leave it dangling.
        const FactoryPreset& first = factory::preset_view(e).front();
        SCOPED_TRACE(std::string(first.name));
        // Without this an empty preset would pass, as the loop below would have nothing to
        // compare.
        EXPECT_FALSE(first.values.empty());
        for (const factory::PresetValue& pair : first.values) {
            EXPECT_EQ(pair.value, rows[pair.index].default_value) << rows[pair.index].id;
        }
    }
}

TEST(FactoryPresets, KickFoundryPresetsAreChangesFromTheDefaults) {
    const Engine kick = Engine::KickFoundry;
    // These presets list only what differs from the defaults, so an empty list is the default
    // sound and not a missing one.
    EXPECT_TRUE(preset_named(Engine::KickFoundry, "Studio Felt").values.empty());
    const FactoryPreset& palm = preset_named(Engine::KickFoundry, "Palm on Oak");
    ASSERT_EQ(palm.values.size(), 11u);
    EXPECT_EQ(palm.values[0].index, index_of(kick, "body"));
    EXPECT_EQ(palm.values[0].value, 1.0); // "Wood / table"
    EXPECT_EQ(palm.values[1].index, index_of(kick, "beater"));
    EXPECT_EQ(palm.values[1].value, 4.0); // "Palm / hand"
    // The 7 is a place in the preset's own list, not a parameter index; the lookup by id ties the
    // two together.
    EXPECT_EQ(palm.values[7].index, index_of(kick, "position"));
    EXPECT_EQ(palm.values[7].value, 0.35);

    const FactoryPreset& open = preset_named(Engine::KickFoundry, "Open Industrial");
    // Pairs are kept in index order, so the last one belongs to the highest row the preset
    // changes.
    EXPECT_EQ(open.values.back().index, index_of(kick, "drive"));
    EXPECT_EQ(open.values.back().value, 0.55);
}

TEST(FactoryPresets, SpotValuesOfTheOtherEngines) {
    // The pairs field is the size of the whole preset, so the check also notices a change to
    // values other than the one named.
    struct Spot {
        unsigned engine;
        const char* preset;
        const char* row;
        double value;
        std::size_t pairs;
    };
    const Spot spots[] = {
        {6, "Slow heat response", "loss", 0.016, 6},
        {7, "Opposing fronts", "pattern", 2, 1},
        {8, "One pulse", "pattern", 0, 1},
        {9, "Bass", "cutoff", 850, 9},
        {10, "Quantum keys", "quantum", 0.85, 8},
        {11, "Spark harp", "drone", 0, 19},
        {12, "Hologram", "pitch", 164.8138, 11},
        {13, "Breathing current", "material", 2, 11},
        {14, "Night Garden", "detune", 18, 12},
        {15, "Memory Pluck", "drone", 0, 19},
        {16, "Plucked Thread", "bottleneck", 5, 18},
        {17, "Repeating forest / 512 Hz", "rate", 512, 2},
    };
    for (const Spot& s : spots) {
        const FactoryPreset& p = preset_named(*Engine::from_index(s.engine), s.preset);
        SCOPED_TRACE(s.preset);
        EXPECT_EQ(p.values.size(), s.pairs);
        const std::uint32_t index = index_of(*Engine::from_index(s.engine), s.row);
        // A preset that lacks the row would skip the comparison silently; the flag turns that into
        // a failure.
        bool found = false;
        for (const auto& pair : p.values) {
            if (pair.index == index) {
                found = true;
                EXPECT_EQ(pair.value, s.value);
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST(FactoryPresets, MatchingTakesTheFirstPresetWithinTheTolerance) {
    const factory::PresetValue a[] = {{0, 100.0}, {1, 0.5}};
    const factory::PresetValue b[] = {{0, 100.0}};
    // B holds A's first pair alone, so whatever matches A also matches B and the order of the list
    // decides. With 0.5 + 2e-6 at index 1, A is out by more than 1e-6 and B, which ignores that
    // index, is taken.
    const FactoryPreset list[] = {{"A", a}, {"B", b}};
    // An offset of 2e-4 at 100 exceeds the 1e-4 allowed there and rules out both presets. NaN
    // fails too, since no comparison with it holds. With a single value given, A's second pair has
    // nothing to compare with, so B is the match.
    const std::pair<std::vector<double>, std::optional<std::size_t>> cases[] = {
        {{100.0, 0.5}, 0},
        {{100.0 + 99e-6, 0.5 + 0.9e-6}, 0}, // 1e-6 x 100 and 1e-6 x 1
        {{100.0, 0.5 + 2e-6}, 1},
        {{100.0 + 2e-4, 0.5}, std::nullopt},
        {{std::nan(""), 0.5}, std::nullopt},
        {{100.0}, 1}, // a pair past the values never matches
    };
    for (const auto& [current, expected] : cases) {
        EXPECT_EQ(factory::matching_preset(list, current), expected);
    }
    const std::vector<double> off{100.0, 0.9};
    // With 1u passed, the 0.9 at index 1 no longer rules out A, which wants 0.5 there. By the
    // plain rule these values would match only B, at position 1.
    EXPECT_EQ(factory::matching_preset(list, off, 1u), 0u);
}

} // namespace
