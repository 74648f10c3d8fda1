// Instances of the plug-in linked into the test program, driven through the
// host library like the real plug-in file, with the instance's inner state
// at hand for what a host cannot see (controller-value words, the audio
// side's call log, the task queue).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "framework/platform/main_thread.hpp"
#include "framework/wrapper/factory.hpp"
#include "framework/wrapper/wrapper.hpp"
#include "src/lib/plugin_classes.hpp"
#include "tools/quillory-host/instance.hpp"

namespace quillory::testing_support {

inline host::ComPtr<vst3::IPluginFactory> linked_factory() {
  return host::ComPtr<vst3::IPluginFactory>::adopt(framework::Factory::create(plugin_classes()));
}

// One instance of a linked class.
struct Linked {
  explicit Linked(bool instrument, bool with_run_loop = true)
      : instance(linked_factory(),
                 instrument ? QuilloryInstrument::kInfo.class_id : QuilloryEffect::kInfo.class_id,
                 with_run_loop) {}

  framework::WrapperInner& inner() const {
    return *static_cast<framework::Wrapper*>(instance.component())->inner();
  }
  QuilloryPlugin& plugin() const { return static_cast<QuilloryPlugin&>(*inner().plugin); }
  Rack& rack() const { return plugin().rack(); }
  vst3::IEditController& controller() const { return *instance.controller(); }

  host::Instance instance;
};

}  // namespace quillory::testing_support
