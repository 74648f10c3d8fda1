// A VST3 plug-in file loaded the way Linux hosts load one: dlopen,
// ModuleEntry, GetPluginFactory; ModuleExit and dlclose when it goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/vst3/funknown.hpp"
#include "tools/quillory-host/com_ptr.hpp"

namespace quillory::host {

// Every failure of the host library is reported as this, with a text for
// the user.
class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FactoryInfo {
    std::string vendor;
    std::string url;
    std::string email;
    std::int32_t flags = 0;
};

// A class record, from the richest factory interface the plug-in offers.
struct ClassInfo {
    vst3::Uid class_id{};
    std::int32_t cardinality = 0;
    std::string category;
    std::string name;
    std::uint32_t class_flags = 0;
    std::string subcategories;
    std::string vendor;
    std::string version;
    std::string sdk_version;
};

// The 32 upper-case hex digits of an id.
std::string to_hex(const vst3::Uid& id);

// UTF-16 text up to its zero (or the end of the field) as UTF-8.
std::string to_utf8(const char16_t* text, std::size_t max_units);

class Module {
  public:
    // Loads a bundle (NAME.vst3) or the .so inside one. Throws HostError.
    explicit Module(const std::filesystem::path& bundle);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The binary inside a bundle: Contents/<arch>-linux/NAME.so.
    static std::filesystem::path binary_path(const std::filesystem::path& bundle);

    const std::filesystem::path& path() const { return binary_; }
    // The factory that GetPluginFactory returned at load.
    const ComPtr<vst3::IPluginFactory>& factory() const { return factory_; }
    // Calls GetPluginFactory again: a new reference owned by the caller.
    ComPtr<vst3::IPluginFactory> new_factory() const;

    FactoryInfo factory_info() const;
    std::vector<ClassInfo> classes() const;
    // The class whose name, subcategories or hex id is text, or whose
    // subcategories begin with text ("Fx", "Instrument"). Throws HostError.
    ClassInfo find_class(const std::string& text) const;

  private:
    std::filesystem::path binary_;
    void* handle_ = nullptr;
    vst3::ModuleExitProc module_exit_ = nullptr;
    vst3::GetFactoryProc get_factory_ = nullptr;
    ComPtr<vst3::IPluginFactory> factory_;
};

} // namespace quillory::host
