// The shared state of one plug-in instance. The host-facing Wrapper holds
// it, and so will every other holder the instance gets (open views, queued
// main-thread and worker tasks); the instance ends when the last lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "framework/vst3/controller.hpp"
#include "framework/vst3/processor.hpp"
#include "framework/wrapper/plugin.hpp"

namespace quillory::framework {

// The host's component handler: one writer or several readers at a time.
// Holds a reference to the handler it stores.
class ComponentHandlerSlot {
 public:
  ComponentHandlerSlot() = default;
  ComponentHandlerSlot(const ComponentHandlerSlot&) = delete;
  ComponentHandlerSlot& operator=(const ComponentHandlerSlot&) = delete;
  ~ComponentHandlerSlot() { set(nullptr); }

  // Stores handler (adding a reference to it) or none, and releases the
  // handler stored before.
  void set(vst3::IComponentHandler* handler);

  // Calls use(handler) under the reader lock; returns false when there is
  // no handler.
  template <typename Use>
  bool with(Use&& use) const {
    std::shared_lock lock(mutex_);
    if (handler_ == nullptr) return false;
    use(*handler_);
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  vst3::IComponentHandler* handler_ = nullptr;
};

class WrapperInner {
 public:
  // WrapperInner::new: builds the plug-in object of the class and the state
  // around it. May throw; the factory turns that into a failed createInstance.
  static std::shared_ptr<WrapperInner> create(const PluginClass& plugin_class);

  WrapperInner(const WrapperInner&) = delete;
  WrapperInner& operator=(const WrapperInner&) = delete;

  const PluginClass& plugin_class() const { return plugin_class_; }
  const AudioIOLayout& layout() const { return plugin_class_.layout; }

  // The plug-in lock guards the plug-in object (and, later, its audio side).
  std::mutex plugin_lock;
  std::unique_ptr<Plugin> plugin;

  // Taken by a state restore for its whole run; the process call only tries it.
  std::mutex state_mutex;

  std::atomic<bool> is_processing{false};
  std::atomic<std::uint32_t> current_latency{0};

  // The host's last accepted processing set-up, replaced as a whole record.
  std::optional<vst3::ProcessSetup> process_setup() const;
  void set_process_setup(const vst3::ProcessSetup& setup);

  ComponentHandlerSlot component_handler;

 private:
  explicit WrapperInner(const PluginClass& plugin_class);

  const PluginClass plugin_class_;
  mutable std::mutex setup_mutex_;
  std::optional<vst3::ProcessSetup> process_setup_;
};

}  // namespace quillory::framework
