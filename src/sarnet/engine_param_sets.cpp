/*
 * Turns the rows of an engine's parameter table into host parameters and their list entries.
 * `EngineParamSet` builds its array through `engine_param` and later hands it to
 * `engine_param_map`, which pairs parameter k with row k again, so both passes rely on the same
 * row order.
 */
#include "src/sarnet/engine_param_sets.hpp"

namespace sarnet::zephyl {

fw::FloatRange row_range(const dsp::ParamSpec& row) {
    const auto min = static_cast<float>(row.min);
    const auto max = static_cast<float>(row.max);
    return row.log ? fw::FloatRange::skewed(min, max, kLogSkew) : fw::FloatRange::linear(min, max);
}

fw::FloatParam engine_param(dsp::Engine engine, const dsp::ParamSpec& row) {
    fw::FloatParam::Options options;
    if (is_stepped(engine, row)) options = options.with_step_size(1.0f);
    return fw::FloatParam(std::string(row.name), static_cast<float>(row.default_value),
                          row_range(row), std::move(options));
}

fw::ParamList engine_param_map(dsp::Engine engine, std::span<fw::FloatParam> params) {
    const auto rows = engine_rows(engine);
    const std::string prefix = std::string(id_prefix(engine)) + "_";
    fw::ParamList list;
    list.reserve(params.size());
    for (std::size_t k = 0; k < params.size() && k < rows.size(); ++k) {
        // Row "body" of Kick Foundry gets the id "kick_body".
        list.push_back({prefix + std::string(rows[k].id), fw::ParamPtr(params[k]), {}});
    }
    return list;
}

} // namespace sarnet::zephyl
