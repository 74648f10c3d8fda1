// The functions the plug-in file exports. Linux hosts call ModuleEntry,
// GetPluginFactory and ModuleExit; bundleEntry and bundleExit are the same
// bodies under the names other platforms use.
#include "framework/vst3/funknown.hpp"
#include "framework/wrapper/entry.hpp"
#include "framework/wrapper/factory.hpp"
#include "src/lib/plugin_classes.hpp"

#define QUILLORY_EXPORT extern "C" __attribute__((visibility("default")))

// A new factory per call, with one reference for the caller.
QUILLORY_EXPORT quillory::vst3::IPluginFactory* GetPluginFactory() {
    return quillory::framework::Factory::create(quillory::plugin_classes());
}

QUILLORY_EXPORT bool ModuleEntry(void*) {
    return quillory::framework::module_entry();
}
QUILLORY_EXPORT bool ModuleExit() {
    return quillory::framework::module_exit();
}
QUILLORY_EXPORT bool bundleEntry(void*) {
    return quillory::framework::module_entry();
}
QUILLORY_EXPORT bool bundleExit() {
    return quillory::framework::module_exit();
}
