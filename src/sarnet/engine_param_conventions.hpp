#pragma once
// How the host parameters of engines 1 to 18 follow the engine library's
// parameter rows: the id prefix of each engine, which rows move in whole
// steps, and the skew of the logarithmic rows. Compile-time only, so the
// factory presets can check their data against the same rules.

#include "modules/sarnet-dsp/engines/param_row_tables.hpp"
#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/patch.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sarnet::zephyl {

namespace dsp = sarnet::dsp;

// The skew factor of every logarithmic row.
inline constexpr float kLogSkew = 0.25f;

// Host parameters an engine can have at most (a patch's value count).
inline constexpr std::size_t kMaxEngineParams = dsp::Patch::value_count;

// Engine index -> id prefix; engine 0 has no host parameters here.
inline constexpr std::array<std::string_view, dsp::Engine::count> kEngineIdPrefixes{
    "",          "kick",    "chain", "airtrace",    "egress",    "snow",     "tube",
    "excitable", "soliton", "omni",  "piano",       "ember",     "learning", "contact",
    "garden",    "prism",   "loom",  "percolation", "ubiquitin",
};

constexpr std::string_view id_prefix(dsp::Engine engine) noexcept {
    return kEngineIdPrefixes[engine.index()];
}

// The rows behind an engine's host parameters (none for engine 0, whose
// rows belong to the Memory Material parameters).
constexpr std::span<const dsp::ParamSpec> engine_rows(dsp::Engine engine) noexcept {
    return dsp::ENGINE_SPECS[engine.index()];
}

// The parameter index of the engine's row `row_id`, or nothing.
constexpr std::optional<std::uint32_t> param_index(dsp::Engine engine,
                                                   std::string_view row_id) noexcept {
    const auto rows = engine_rows(engine);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k].id == row_id) return static_cast<std::uint32_t>(k);
    }
    return std::nullopt;
}

// A row moves in whole steps when it lists choices, and so do the two
// integer rows without names for their values.
constexpr bool is_stepped(dsp::Engine engine, const dsp::ParamSpec& row) noexcept {
    if (!row.choices.empty()) return true;
    return (engine == dsp::Engine::Chain && row.id == "dimension") ||
           (engine == dsp::Engine::Egress && row.id == "pitch");
}

static_assert([] {
    for (unsigned e = 1; e < dsp::Engine::count; ++e) {
        if (dsp::ENGINE_SPECS[e].size() > kMaxEngineParams) return false;
    }
    return true;
}());

} // namespace sarnet::zephyl
