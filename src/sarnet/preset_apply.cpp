/*
 * Works out what applying a factory preset means for an engine, as a plan of parameter writes plus
 * an optional action, and carries it out on plain values or a graph node. The rule for what gets
 * written sits in plan_preset alone: apply_to_node lengthens the node's list, then passes it to
 * apply_to_values, which fetches the plan and stores the values. The action is only returned, so
 * the caller has to send it. The last function works the other way round, from current values to a
 * preset name.
 */
#include "src/sarnet/preset_apply.hpp"

#include <algorithm>

namespace sarnet::zephyl {
namespace {

// The Learning Oscillator's "Freeze timbre" switch, left out of the match.
constexpr std::uint32_t kLearningFreeze = 15;
// The position is a bare number, so this stops the build if the engine's rows are reordered and 15
// no longer means this switch.
static_assert(engine_rows(dsp::Engine::LearningOscillator)[kLearningFreeze].id == "freeze");

bool resets_to_defaults(dsp::Engine engine) noexcept {
    return engine.index() >= 1 && engine.index() < dsp::Engine::OmniSynth;
}

} // namespace

std::optional<dsp::EngineAction> preset_follow_up(dsp::Engine engine) noexcept {
    if (engine == dsp::Engine::MemoryMaterial) return std::nullopt;
    if (resets_to_defaults(engine)) return dsp::EngineAction::simple(dsp::op::reset);
    switch (engine.id()) {
    case dsp::Engine::Ember:
        return dsp::EngineAction::simple(dsp::op::reseed);
    case dsp::Engine::StateGarden:
    case dsp::Engine::PrismAttention:
    case dsp::Engine::ColorLoom:
        return dsp::EngineAction::with_f64(dsp::op::trigger, 1.0);
    default:
        return std::nullopt;
    }
}

PresetPlan plan_preset(dsp::Engine engine, const factory::FactoryPreset& preset) {
    PresetPlan plan;
    plan.action = preset_follow_up(engine);
    const auto rows = engine_rows(engine);
    if (resets_to_defaults(engine)) {
        plan.writes.reserve(rows.size());
        // Writing one entry per row in row order makes writes[k] the entry of parameter k, which
        // lets the loop below overwrite a default directly by the pair's index.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            plan.writes.push_back({static_cast<std::uint32_t>(k), rows[k].default_value});
        }
        for (const factory::PresetValue& pair : preset.values) {
            if (pair.index < rows.size()) plan.writes[pair.index].value = pair.value;
        }
        return plan;
    }
    plan.writes.reserve(preset.values.size());
    for (const factory::PresetValue& pair : preset.values) {
        if (pair.index < rows.size()) plan.writes.push_back({pair.index, pair.value});
    }
    return plan;
}

std::optional<dsp::EngineAction> apply_to_values(std::span<double> values, dsp::Engine engine,
                                                 const factory::FactoryPreset& preset) {
    const PresetPlan plan = plan_preset(engine, preset);
    for (const PresetWrite& w : plan.writes) {
        // The plan is bounded by the engine's rows, not by this list, so a shorter list drops the
        // writes beyond its end.
        if (w.index < values.size()) values[w.index] = w.value;
    }
    return plan.action;
}

std::optional<dsp::EngineAction> apply_to_node(dsp::graph::Slot& node,
                                               const factory::FactoryPreset& preset) {
    const std::optional<dsp::Engine> engine = dsp::Engine::from_index(node.engine);
    if (!engine) return std::nullopt;
    const auto rows = engine_rows(*engine);
    // Starting at the present size keeps the values already there: with 5 values and 23 rows, rows
    // 5 to 22 are appended. This must come before apply_to_values, which would skip the missing
    // positions.
    for (std::size_t k = node.params.size(); k < rows.size(); ++k) {
        node.params.push_back(rows[k].default_value);
    }
    return apply_to_values(node.params, *engine, preset);
}

std::string_view selected_learning_preset(const EngineControls& controls) {
    const auto params = controls.params_of(dsp::Engine::LearningOscillator);
    std::array<double, kMaxEngineParams> current{};
    std::transform(params.begin(), params.end(), current.begin(),
                   [](const fw::FloatParam& p) { return static_cast<double>(p.value()); });
    const auto list = factory::preset_view(dsp::Engine::LearningOscillator);
    const auto match = factory::matching_preset(
        list, std::span<const double>(current.data(), params.size()), kLearningFreeze);
    return match ? list[*match].name : factory::kCustomPresetLabel;
}

} // namespace sarnet::zephyl
