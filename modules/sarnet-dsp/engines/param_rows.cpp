/*
 * Looks up an engine's name and parameter rows by index, from constant tables checked at compile
 * time. Row lookups pass through table_of, which serves MEMORY for engine 0 and the ENGINE_SPECS
 * entry for the others. Since an Engine is in range by construction, these lookups index without a
 * check; only row numbers are tested.
 */
#include "modules/sarnet-dsp/engines/param_rows.hpp"

#include "modules/sarnet-dsp/engines/param_row_tables.hpp"
#include "modules/sarnet-dsp/graph/memory_param_rows.hpp"

namespace sarnet::dsp {
namespace {

// The order must follow Engine::Id, as name() indexes this array with the engine number.
constexpr std::array<std::string_view, Engine::count> engine_names{
    "Memory Material",
    "Kick Foundry",
    "Chain",
    "Airtrace",
    "Egress",
    "Snowflake",
    "Thermoacoustic Tube",
    "Excitable Ring",
    "Soliton Racetrack",
    "Omni Synth",
    "Material Piano",
    "EMBER",
    "Learning Oscillator",
    "CONTACT",
    "State Garden",
    "Prism Attention",
    "Color Loom",
    "Percolation Oscillator",
    "Ubiquitin",
};

constexpr std::span<const ParamSpec> table_of(unsigned index) {
    return index == 0 ? std::span<const ParamSpec>(MEMORY) : ENGINE_SPECS[index];
}

// Every table fits a patch, and every choice row offers one text per whole
// value of its range.
constexpr bool tables_are_consistent() {
    for (unsigned e = 0; e < Engine::count; ++e) {
        const auto rows = table_of(e);
        if (rows.size() > 24) return false;
        for (const ParamSpec& row : rows) {
            // Written as a negation so that a NaN in min, default or max fails the build too.
            if (!(row.min <= row.default_value && row.default_value <= row.max)) return false;
            if (row.log && !(row.min > 0)) return false;
            if (!row.choices.empty() &&
                static_cast<double>(row.choices.size()) != row.max - row.min + 1)
                return false;
        }
    }
    return true;
}
static_assert(tables_are_consistent());

} // namespace

std::string_view Engine::name() const noexcept {
    return engine_names[index_];
}

std::span<const ParamSpec> spec_table(Engine engine) noexcept {
    return table_of(engine.index());
}

const ParamSpec* spec_row(Engine engine, std::uint64_t row) noexcept {
    const auto rows = spec_table(engine);
    return row < rows.size() ? &rows[row] : nullptr;
}

} // namespace sarnet::dsp
