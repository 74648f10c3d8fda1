/*
 * Pins the engine catalogue and the default patches built from it. Several tests walk every engine
 * index through engine_at, fetch that engine's rows with spec_table and check counts, ids or
 * ranges. The patch tests then check that Patch::for_engine puts each row's default_value in the
 * value slot of the same position, so the order of rows is part of what a patch means. Adding or
 * moving an engine or a row means updating the literal counts and indices here.
 */
#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace sarnet::dsp {
namespace {

// Dereferences the optional unchecked, so i must be below Engine::count.
Engine engine_at(unsigned i) {
    return *Engine::from_index(i);
}

TEST(EngineIndex, TablesHaveTheDocumentedRowCounts) {
    // Position is the engine index. Too many numbers fail to compile, but a missing one becomes 0
    // and shows up as a count mismatch for the last engine.
    constexpr unsigned rows[Engine::count] = {8, 23, 13, 8,  6,  7,  9,  9, 8, 10,
                                              8, 20, 16, 13, 14, 20, 19, 8, 9};
    // Summed over all engines, so a log flag that moves from one row to another goes unnoticed
    // here.
    unsigned log_rows = 0;
    for (unsigned e = 0; e < Engine::count; ++e) {
        const auto table = spec_table(engine_at(e));
        EXPECT_EQ(table.size(), rows[e]) << "engine " << e;
        for (const ParamSpec& row : table) log_rows += row.log ? 1 : 0;
    }
    EXPECT_EQ(log_rows, 25u);
}

TEST(EngineIndex, IdsAreUniqueWithinEachEngine) {
    for (unsigned e = 0; e < Engine::count; ++e) {
        std::set<std::string_view> ids;
        for (const ParamSpec& row : spec_table(engine_at(e))) {
            EXPECT_TRUE(ids.insert(row.id).second) << "engine " << e << " id " << row.id;
        }
    }
}

TEST(EngineIndex, NamesKeepTheirCase) {
    EXPECT_EQ(engine_at(0).name(), "Memory Material");
    EXPECT_EQ(engine_at(11).name(), "EMBER");
    EXPECT_EQ(engine_at(13).name(), "CONTACT");
    EXPECT_EQ(engine_at(18).name(), "Ubiquitin");
}

TEST(EngineIndex, NumbersBeyondTheLastEngineAreAbsent) {
    EXPECT_FALSE(Engine::from_index(19).has_value());
    EXPECT_FALSE(Engine::from_index(~0ull).has_value());
    // A cast id past the end is clamped to the last engine, 18, whereas from_index reports it as
    // absent.
    EXPECT_EQ(Engine(static_cast<Engine::Id>(200)).index(), 18u);
}

TEST(EngineIndex, RowLookupChecksTheRowCount) {
    EXPECT_NE(spec_row(Engine::MemoryMaterial, 7), nullptr);
    EXPECT_EQ(spec_row(Engine::MemoryMaterial, 8), nullptr);
    EXPECT_EQ(spec_row(Engine::KickFoundry, ~0ull), nullptr);
    EXPECT_EQ(spec_row(Engine::KickFoundry, 19)->id, "level");
}

TEST(EngineIndex, LoomBottleneckIsTheOnlyChoiceRowNotStartingAtZero) {
    unsigned offset_rows = 0;
    for (unsigned e = 0; e < Engine::count; ++e) {
        for (const ParamSpec& row : spec_table(engine_at(e))) {
            if (!row.choices.empty() && row.min != 0) {
                ++offset_rows;
                EXPECT_EQ(row.id, "bottleneck");
                EXPECT_EQ(row.min, 3.0);
            }
        }
    }
    // Without this count the checks inside the loop would pass when no row matched at all.
    EXPECT_EQ(offset_rows, 1u);
}

TEST(PatchDefaults, EngineZeroIsAllZerosWithTheDefaultSeed) {
    const Patch p = Patch::for_engine(Engine::MemoryMaterial);
    for (double v : p.values) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(p.seed_word(0), 0xC1A17E26u);
    EXPECT_EQ(p.seed_word(1), 0x839105ACu);
    EXPECT_EQ(p.seed_word(2), 0x195327AEu);
    EXPECT_EQ(p.seed_word(3), 0x89ABCDEFu);
    EXPECT_EQ(p.seed[0], 0x26); // little-endian words
}

TEST(PatchDefaults, ValuesFollowTheTableAndUnusedSlotsAreZero) {
    // Engine 0 is left out because the test above checks its values as plain zeros, not against
    // its table.
    for (unsigned e = 1; e < Engine::count; ++e) {
        const Engine engine = engine_at(e);
        const Patch p = Patch::for_engine(engine);
        const auto rows = spec_table(engine);
        for (std::size_t k = 0; k < Patch::value_count; ++k) {
            const double expected = k < rows.size() ? rows[k].default_value : 0.0;
            EXPECT_EQ(p.values[k], expected) << "engine " << e << " value " << k;
        }
        const std::uint32_t w0 = e == 17 ? 9u : 0xC1A17E26u;
        EXPECT_EQ(p.seed_word(0), w0) << "engine " << e;
        if (e == 17) {
            EXPECT_EQ(p.seed_word(1), 0u);
            EXPECT_EQ(p.seed_word(2), 0u);
            EXPECT_EQ(p.seed_word(3), 0u);
        }
    }
}

TEST(PatchDefaults, ComparisonTreatsNaNAsChanged) {
    Patch a = Patch::for_engine(Engine::Chain);
    Patch b = a;
    EXPECT_FALSE(patch_differs(a, b));
    // NaN never equals itself, so identical NaN slots still count as a difference.
    a.values[3] = std::nan("");
    b.values[3] = std::nan("");
    EXPECT_TRUE(patch_differs(a, b));
    Patch c = Patch::for_engine(Engine::Chain);
    // One flipped bit in the top byte of seed word 3, with all values equal, must be enough.
    c.seed[15] ^= 1;
    EXPECT_TRUE(patch_differs(c, Patch::for_engine(Engine::Chain)));
}

} // namespace
} // namespace sarnet::dsp
