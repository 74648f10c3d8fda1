/*
 * Passes a panel's gestures and state requests on to an inner context, and edits a whole state on
 * its way to being loaded. That edit works on stored entries by id, not on live parameters, so its
 * ids and its generation step must agree with those of Connections.
 */
#include "src/rack/module_context.hpp"

#include "src/rack/connections.hpp"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

namespace quillory::rack {

namespace {

std::string route_id(const char* stem, std::size_t n) {
    std::string id = stem;
    id.append(std::to_string(n));
    return id;
}

// A missing entry or one that is not a 32-bit integer gives false. The sign is checked before the
// cast, which would turn a negative value into a huge index.
bool holds_module(const fw::PluginState& state, const std::string& id, std::size_t module) {
    const auto it = state.params.find(id);
    if (it == state.params.end()) return false;
    const std::int32_t* value = it->second.if_i32();
    return value != nullptr && *value >= 0 && static_cast<std::size_t>(*value) == module;
}

} // namespace

void mark_module_replaced(fw::PluginState& state, std::size_t module) {
    // 1 is the step after the parameter's default of 0, so a state without a usable entry still
    // gets a changed generation.
    std::int32_t generation = 1;
    const std::string key = route_id("link_generation_", module + 1);
    if (const auto it = state.params.find(key); it != state.params.end()) {
        if (const std::int32_t* current = it->second.if_i32()) {
            // A negative entry counts as 0 and gives 1; 16,777,215 wraps to 0.
            generation = Connections::next_generation(std::max(*current, 0));
        }
    }
    state.params.insert_or_assign(key, fw::ParamValue::i32(generation));

    for (std::size_t n = 1; n <= Connections::kRoutes; ++n) {
        if (holds_module(state, route_id("link_source_module_", n), module) ||
            holds_module(state, route_id("link_target_module_", n), module)) {
            // Overwrites a stored switch of whatever value, unlike clear_legacy_state, and adds
            // one where it is absent.
            state.params.insert_or_assign(route_id("link_enabled_", n),
                                          fw::ParamValue::boolean(false));
        }
    }
}

ModuleContext::ModuleContext(std::shared_ptr<fw::GuiContext> inner, std::size_t module)
    : inner_(std::move(inner)), module_(module) {
    assert(inner_ != nullptr);
    assert(module_ < Connections::kModules);
}

std::shared_ptr<ModuleContext> ModuleContext::create(std::shared_ptr<fw::GuiContext> inner,
                                                     std::size_t module) {
    // Returns before the constructor, which only asserts that the inner context exists.
    if (inner == nullptr) return nullptr;
    return std::make_shared<ModuleContext>(std::move(inner), module);
}

fw::PluginApi ModuleContext::plugin_api() const {
    return inner_->plugin_api();
}

bool ModuleContext::request_resize() {
    return inner_->request_resize();
}

void ModuleContext::raw_begin_set_parameter(fw::ParamPtr param) {
    inner_->raw_begin_set_parameter(param);
}

void ModuleContext::raw_set_parameter_normalized(fw::ParamPtr param, float normalized) {
    inner_->raw_set_parameter_normalized(param, normalized);
}

void ModuleContext::raw_end_set_parameter(fw::ParamPtr param) {
    inner_->raw_end_set_parameter(param);
}

fw::PluginState ModuleContext::get_state() {
    return inner_->get_state();
}

void ModuleContext::set_state(fw::PluginState state) {
    // Has to come before the move, after which edits here would no longer reach the state being
    // loaded.
    mark_module_replaced(state, module_);
    inner_->set_state(std::move(state));
}

std::optional<float> ModuleContext::pending_normalized_value(fw::ParamPtr param) const {
    return inner_->pending_normalized_value(param);
}

} // namespace quillory::rack
