#include "src/lib/plugin_classes.hpp"

namespace quillory {

void migrate_state(framework::PluginState& state) {
  // The Sarnet, Ferrant and connection migrations run first, once those
  // modules are in the rack.
  state.params.try_emplace("module_order", framework::ParamValue::i32(0));
  state.params.try_emplace("loadcald", framework::ParamValue::boolean(false));
}

namespace {

template <typename Class>
std::unique_ptr<framework::Plugin> create_plugin() {
  return std::make_unique<QuilloryPlugin>(Class::kInstrument);
}

template <typename Class>
constexpr framework::PluginClass describe() {
  return {Class::kInfo, Class::kLayout, &create_plugin<Class>};
}

constexpr framework::PluginClass kClasses[] = {describe<QuilloryEffect>(), describe<QuilloryInstrument>()};

}  // namespace

std::span<const framework::PluginClass> plugin_classes() { return kClasses; }

}  // namespace quillory
