// The plug-in factory: the object GetPluginFactory returns.
#pragma once

#include <mutex>
#include <span>
#include <vector>

#include "framework/vst3/funknown.hpp"
#include "framework/wrapper/com.hpp"
#include "framework/wrapper/plugin.hpp"

namespace quillory::framework {

class Factory final : public vst3::IPluginFactory3 {
  public:
    // A new factory with reference count 1, listing the classes in order.
    // Returns null when it cannot be built.
    static vst3::IPluginFactory* create(std::span<const PluginClass> classes) noexcept;

    // FUnknown
    vst3::tresult queryInterface(const char* iid, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override;
    vst3::uint32 release() noexcept override;

    // IPluginFactory
    vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) noexcept override;
    vst3::int32 countClasses() noexcept override;
    vst3::tresult getClassInfo(vst3::int32 index, vst3::PClassInfo* info) noexcept override;
    vst3::tresult createInstance(vst3::FIDString cid, vst3::FIDString iid,
                                 void** obj) noexcept override;

    // IPluginFactory2
    vst3::tresult getClassInfo2(vst3::int32 index, vst3::PClassInfo2* info) noexcept override;

    // IPluginFactory3
    vst3::tresult getClassInfoUnicode(vst3::int32 index, vst3::PClassInfoW* info) noexcept override;
    vst3::tresult setHostContext(vst3::FUnknown* context) noexcept override;

    // Factory::create_instance: builds an instance of the class with that id
    // and answers the asked interface with it.
    vst3::tresult create_instance(const char* cid, const char* iid, void** obj);

  private:
    explicit Factory(std::span<const PluginClass> classes);
    ~Factory();

    // The class at index (taken as unsigned), or null past the end.
    const PluginClass* class_at(vst3::int32 index) const;

    RefCount ref_count_;
    const std::vector<PluginClass> classes_;
    std::mutex host_context_mutex_;
    vst3::FUnknown* host_context_ = nullptr;
};

} // namespace quillory::framework
