#include "src/lib/plugin_classes.hpp"

namespace quillory {

QuilloryPlugin::QuilloryPlugin(bool instrument) : rack_(Rack::create(instrument)) {}

void migrate_state(framework::PluginState& state) {
  // The Sarnet, Ferrant and connection migrations run first, once those
  // modules are in the rack.
  state.params.try_emplace("module_order", framework::ParamValue::i32(0));
  state.params.try_emplace("loadcald", framework::ParamValue::boolean(false));
}

void QuilloryPlugin::filter_state(framework::PluginState& state) { migrate_state(state); }

bool QuilloryPlugin::build_audio(const framework::BufferConfig& config) {
  audio_.reset();
  audio_ = RackAudio::create(*rack_, config);
  return audio_.has_value();
}

std::uint32_t QuilloryPlugin::latency() const noexcept {
  if (!audio_) return 0;
  std::uint32_t sum = 0;
  if (rack_->loads.value()) sum += audio_->sarnet_latency();
  if (rack_->loadsv.value()) sum += audio_->selvane_latency();
  if (rack_->loadcald.value()) sum += audio_->caldris_latency().value_or(0);
  return sum;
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
