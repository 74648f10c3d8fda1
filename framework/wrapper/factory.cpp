/*
 * Answers the host's factory calls from its own copy of the plug-in class list and builds new
 * instances on request. The information calls find a class by index and let its info record fill
 * the host's struct, while createInstance finds it by class id, builds the inner object, hands it
 * the stored host context and wraps it. An instance gets the context that is current at its
 * creation, so setHostContext has to come first to have an effect on it. The class list is
 * constant after construction; the context pointer can change and is exchanged under a mutex.
 */
#include "framework/wrapper/factory.hpp"

#include "framework/wrapper/wrapper.hpp"
#include "framework/wrapper/wrapper_inner.hpp"

namespace quillory::framework {

Factory::Factory(std::span<const PluginClass> classes) : classes_(classes.begin(), classes.end()) {}

// Copying the class list and allocating the factory can both throw, and guard turns that into
// null. Its result type is spelled out because nullptr alone would not deduce as an interface
// pointer.
vst3::IPluginFactory* Factory::create(std::span<const PluginClass> classes) noexcept {
    // Hosts scan and create factories on any thread: the main thread is not
    // taken from here (framework/platform/main_thread.hpp).
    return guard<vst3::IPluginFactory*>(
        "GetPluginFactory", nullptr,
        [&]() -> vst3::IPluginFactory* { return new Factory(classes); });
}

vst3::tresult Factory::queryInterface(const char* iid, void** obj) noexcept {
    // Each pointer is cast to its interface before it becomes a void*, because the caller uses it
    // as that type with no further adjustment. FUnknown and IPluginFactory share one pointer, so
    // the object keeps a single identity.
    const InterfaceEntry table[] = {
        {&vst3::FUnknown::iid, static_cast<vst3::IPluginFactory*>(this)},
        {&vst3::IPluginFactory::iid, static_cast<vst3::IPluginFactory*>(this)},
        {&vst3::IPluginFactory2::iid, static_cast<vst3::IPluginFactory2*>(this)},
        {&vst3::IPluginFactory3::iid, static_cast<vst3::IPluginFactory3*>(this)},
    };
    return query_table(table, ref_count_, iid, obj);
}

vst3::uint32 Factory::addRef() noexcept {
    return ref_count_.add();
}

vst3::uint32 Factory::release() noexcept {
    const vst3::uint32 count = ref_count_.release();
    if (count == 0) delete this;
    // Returns the local copy, since the member count is gone once the object has deleted itself.
    return count;
}

const PluginClass* Factory::class_at(vst3::int32 index) const {
    // One comparison covers both ends: index -1 becomes 4294967295, which is past any real list,
    // and gives null.
    const auto position = static_cast<vst3::uint32>(index);
    return position < classes_.size() ? &classes_[position] : nullptr;
}

vst3::tresult Factory::getFactoryInfo(vst3::PFactoryInfo* info) noexcept {
    if (info == nullptr || classes_.empty()) return vst3::kInvalidArgument;
    // Factory-wide details come from the first class in the list, which is why an empty list is
    // refused above.
    classes_.front().info.create_factory_info(*info);
    return vst3::kResultOk;
}

vst3::int32 Factory::countClasses() noexcept {
    return static_cast<vst3::int32>(classes_.size());
}

vst3::tresult Factory::getClassInfo(vst3::int32 index, vst3::PClassInfo* info) noexcept {
    const PluginClass* plugin_class = class_at(index);
    if (plugin_class == nullptr || info == nullptr) return vst3::kInvalidArgument;
    plugin_class->info.create_class_info(*info);
    return vst3::kResultOk;
}

vst3::tresult Factory::getClassInfo2(vst3::int32 index, vst3::PClassInfo2* info) noexcept {
    const PluginClass* plugin_class = class_at(index);
    if (plugin_class == nullptr || info == nullptr) return vst3::kInvalidArgument;
    plugin_class->info.create_class_info_2(*info);
    return vst3::kResultOk;
}

vst3::tresult Factory::getClassInfoUnicode(vst3::int32 index, vst3::PClassInfoW* info) noexcept {
    const PluginClass* plugin_class = class_at(index);
    if (plugin_class == nullptr || info == nullptr) return vst3::kInvalidArgument;
    // Any exception while filling the struct, not just a failed allocation, is reported to the
    // host as kOutOfMemory.
    return guard("getClassInfoUnicode", vst3::kOutOfMemory, [&] {
        plugin_class->info.create_class_info_unicode(*info);
        return vst3::kResultOk;
    });
}

// The context is kept (with a reference) for the Linux run loop it may
// offer to instances created later.
vst3::tresult Factory::setHostContext(vst3::FUnknown* context) noexcept {
    // The new context gains its reference before the old one loses its own. If the host passes the
    // same object again, its count therefore cannot drop to zero in between.
    if (context != nullptr) context->addRef();
    vst3::FUnknown* previous = nullptr;
    {
        std::lock_guard lock(host_context_mutex_);
        previous = host_context_;
        host_context_ = context;
    }
    // Released after the lock has ended, because release runs host code, which could destroy the
    // object or call back into this factory.
    if (previous != nullptr) previous->release();
    return vst3::kResultOk;
}

Factory::~Factory() {
    if (host_context_ != nullptr) host_context_->release();
}

vst3::tresult Factory::createInstance(vst3::FIDString cid, vst3::FIDString iid,
                                      void** obj) noexcept {
    return guard("createInstance", vst3::kInternalError,
                 [&] { return create_instance(cid, iid, obj); });
}

vst3::tresult Factory::create_instance(const char* cid, const char* iid, void** obj) {
    if (cid == nullptr || iid == nullptr || obj == nullptr) return vst3::kInvalidArgument;
    const PluginClass* plugin_class = nullptr;
    for (const PluginClass& candidate : classes_) {
        // The search does not stop at a match, so if two classes carry the same id the later one
        // is used.
        if (candidate.info.class_id.matches(cid)) plugin_class = &candidate;
    }
    if (plugin_class == nullptr) return vst3::kInvalidArgument; // out pointer untouched

    *obj = nullptr;
    auto inner = WrapperInner::create(*plugin_class);
    {
        // Holding the lock through the call keeps setHostContext from swapping and releasing the
        // context while the inner object is being given it.
        std::lock_guard lock(host_context_mutex_);
        inner->attach_run_loop(host_context_);
    }
    Wrapper* wrapper = new Wrapper(std::move(inner));
    const vst3::tresult result = wrapper->queryInterface(iid, obj);
    // Gives up the creation reference: back to 1 when the interface was
    // found, otherwise 0, which destroys the new instance.
    wrapper->release();
    if (result != vst3::kResultOk) {
        *obj = nullptr;
        return vst3::kInvalidArgument;
    }
    return vst3::kResultOk;
}

} // namespace quillory::framework
