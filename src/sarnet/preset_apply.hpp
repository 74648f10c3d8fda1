#pragma once
// Applying a factory preset, the same way for the two places the editor
// offers presets: the host parameters of the engine an oscillator runs, and
// a graph node's parameter list on the patchboard.
//
// Below Omni Synth (engines 1 to 8) every parameter first returns to its
// row's default, so such a preset is a change from the defaults; from Omni
// Synth on, parameters the preset does not name keep their values. The
// engine then gets a follow-up action: a reset below Omni Synth, a reseed
// for EMBER, a trigger with the value 1 for State Garden, Prism Attention
// and Color Loom, and none for the others. A preset applied to host
// parameters also marks the module's settings replaced for the rack's
// cross-module modulation.

#include "framework/params/param_ptr.hpp"
#include "modules/rack-modulation/drag.hpp"
#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "src/sarnet/engine_controls.hpp"
#include "src/sarnet/factory.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sarnet::zephyl {

struct PresetWrite {
    std::uint32_t index;
    double value;
};

struct PresetPlan {
    // At most one write per parameter, in index order below Omni Synth
    // (every parameter), in the preset's order from Omni Synth on.
    std::vector<PresetWrite> writes;
    std::optional<dsp::EngineAction> action;
};

// The follow-up action of a preset of the engine.
std::optional<dsp::EngineAction> preset_follow_up(dsp::Engine engine) noexcept;

// The writes and the action of applying the preset to the engine. Engine 0
// has no presets: nothing to write and no action. Pairs whose index lies
// past the engine's parameters are left out.
PresetPlan plan_preset(dsp::Engine engine, const factory::FactoryPreset& preset);

// Sets the engine's host parameters through the context's edit gestures:
// one begin, set (the value's normalized form) and end per write, in plan
// order. `Context` is anything with the three raw gesture calls taking a
// ParamPtr (the rack's `rack_modulation::GestureContext`, the framework's
// GUI context). With `drag`, the module is then reported replaced. Returns
// the action the editor sends the engine.
template <typename Context>
std::optional<dsp::EngineAction>
apply_to_host(Context& context, EngineControls& controls, dsp::Engine engine,
              const factory::FactoryPreset& preset, rack_modulation::DragMemory* drag = nullptr) {
    const PresetPlan plan = plan_preset(engine, preset);
    const std::span<fw::FloatParam> params = controls.params_of(engine);
    for (const PresetWrite& w : plan.writes) {
        fw::FloatParam& param = params[w.index];
        const fw::ParamPtr ptr(param);
        context.raw_begin_set_parameter(ptr);
        context.raw_set_parameter_normalized(ptr,
                                             param.preview_normalized(static_cast<float>(w.value)));
        context.raw_end_set_parameter(ptr);
    }
    if (drag != nullptr) rack_modulation::module_replaced(*drag);
    return plan.action;
}

// Writes the plan into a list of parameter values of the engine: only
// indices inside the list are written, never past its end.
std::optional<dsp::EngineAction> apply_to_values(std::span<double> values, dsp::Engine engine,
                                                 const factory::FactoryPreset& preset);

// Applies the preset to a graph node for the node's own engine. A node's
// list may be shorter than the engine's rows (its missing trailing rows
// play their defaults): it is first completed with those defaults, so the
// whole preset lands. A node naming no engine changes nothing and gets no
// action.
std::optional<dsp::EngineAction> apply_to_node(dsp::graph::Slot& node,
                                               const factory::FactoryPreset& preset);

// The Learning Oscillator preset the engine panel shows as selected: the
// name of the first one matching the current values (`learning_freeze` not
// compared), else "Custom".
std::string_view selected_learning_preset(const EngineControls& controls);

} // namespace sarnet::zephyl
