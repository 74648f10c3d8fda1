/*
 * Finds a factory preset or a parameter row by its text name, so that checks need no fixed
 * indexes, and throws std::runtime_error with the missing name when nothing matches, which makes a
 * renamed entry fail with a readable message.
 */
#pragma once
// Finding factory presets and parameters by name in the checks.

#include "src/sarnet/engine_param_conventions.hpp"
#include "src/sarnet/factory.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace sarnet::zephyl::testing {

inline const factory::FactoryPreset& preset_named(dsp::Engine engine, std::string_view name) {
    for (const factory::FactoryPreset& p : factory::preset_view(engine.index())) {
        if (p.name == name) return p;
    }
    throw std::runtime_error("no preset " + std::string(name));
}

inline std::uint32_t index_of(dsp::Engine engine, std::string_view row_id) {
    const std::optional<std::uint32_t> index = param_index(engine, row_id);
    if (!index) throw std::runtime_error("no row " + std::string(row_id));
    return *index;
}

} // namespace sarnet::zephyl::testing
