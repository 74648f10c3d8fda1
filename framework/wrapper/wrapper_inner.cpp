#include "framework/wrapper/wrapper_inner.hpp"

namespace quillory::framework {

void ComponentHandlerSlot::set(vst3::IComponentHandler* handler) {
  if (handler != nullptr) handler->addRef();
  vst3::IComponentHandler* previous = nullptr;
  {
    std::unique_lock lock(mutex_);
    previous = handler_;
    handler_ = handler;
  }
  if (previous != nullptr) previous->release();
}

WrapperInner::WrapperInner(const PluginClass& plugin_class) : plugin_class_(plugin_class) {}

std::shared_ptr<WrapperInner> WrapperInner::create(const PluginClass& plugin_class) {
  std::shared_ptr<WrapperInner> inner(new WrapperInner(plugin_class));
  inner->plugin = plugin_class.create_plugin();
  return inner;
}

std::optional<vst3::ProcessSetup> WrapperInner::process_setup() const {
  std::lock_guard lock(setup_mutex_);
  return process_setup_;
}

void WrapperInner::set_process_setup(const vst3::ProcessSetup& setup) {
  std::lock_guard lock(setup_mutex_);
  process_setup_ = setup;
}

}  // namespace quillory::framework
