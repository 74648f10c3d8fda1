// Instances of the plug-in linked into the test program around the stand-in
// rack, driven through the host library like the real plug-in file, with the
// instance's inner state at hand for what a host cannot see (controller-value
// words, the audio side's call log, the task queue).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "framework/platform/main_thread.hpp"
#include "framework/wrapper/factory.hpp"
#include "framework/wrapper/wrapper.hpp"
#include "src/lib/plugin_classes.hpp"
#include "src/lib/testing/standin_rack.hpp"
#include "tools/quillory-host/instance.hpp"

namespace quillory::testing_support {

// The plug-in object around the stand-in rack, whose audio side keeps a log
// of every call it is handed.
using StandinPlugin = BasicQuilloryPlugin<Rack, RackAudio>;

template <typename Class> std::unique_ptr<framework::Plugin> create_standin() {
    return std::make_unique<StandinPlugin>(Class::kInstrument);
}

// Both classes with their constants and layouts, around the stand-in.
inline const framework::PluginClass kStandinClasses[] = {
    {QuilloryEffect::kInfo, QuilloryEffect::kLayout, &create_standin<QuilloryEffect>},
    {QuilloryInstrument::kInfo, QuilloryInstrument::kLayout, &create_standin<QuilloryInstrument>},
};

inline host::ComPtr<vst3::IPluginFactory> linked_factory() {
    return host::ComPtr<vst3::IPluginFactory>::adopt(framework::Factory::create(kStandinClasses));
}

// One instance of a linked class around the stand-in rack.
struct Linked {
    explicit Linked(bool instrument, bool with_run_loop = true)
        : instance(linked_factory(),
                   instrument ? QuilloryInstrument::kInfo.class_id : QuilloryEffect::kInfo.class_id,
                   with_run_loop) {}

    framework::WrapperInner& inner() const {
        return *static_cast<framework::Wrapper*>(instance.component())->inner();
    }
    StandinPlugin& plugin() const { return static_cast<StandinPlugin&>(*inner().plugin); }
    Rack& rack() const { return plugin().rack(); }
    vst3::IEditController& controller() const { return *instance.controller(); }

    host::Instance instance;
};

} // namespace quillory::testing_support
