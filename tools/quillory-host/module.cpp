/*
 * Loads a plug-in's shared library, keeps one factory from it for as long as the Module lives, and
 * turns the factory's fixed-size class records into ClassInfo values. The constructor finds the
 * binary, opens it, runs ModuleEntry and asks for the factory; the destructor undoes those steps
 * in reverse. classes() reads the records afresh on each call, and find_class() searches its
 * result. References handed out by new_factory() must be released before the Module is destroyed,
 * because their code lives in the library.
 */
#include "tools/quillory-host/module.hpp"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstring>

#include "framework/text/utf8.hpp"
#include "framework/vst3/funknown.hpp"

namespace quillory::host {
namespace fs = std::filesystem;

std::string to_hex(const vst3::Uid& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (char byte : id.bytes) {
        // Where char is signed, a byte such as 0xA7 is -89, and shifting it would give a negative
        // index into kDigits; as unsigned it yields 10 and 7, so "A7".
        const auto b = static_cast<unsigned char>(byte);
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string to_utf8(const char16_t* text, std::size_t max_units) {
    // The bound is tested before the unit is read, so a field filled to its last unit with no zero
    // is not overrun.
    std::size_t length = 0;
    while (length < max_units && text[length] != 0) ++length;
    std::u16string_view units(text, length);
    std::string out;
    while (!units.empty()) {
        // An unpaired surrogate shows as U+FFFD.
        const framework::text::Sequence sequence = framework::text::utf16_sequence_at(units);
        framework::text::append_utf8(
            out, sequence.length == 0 ? framework::text::kReplacementCharacter : sequence.code);
        // A length of 0 marks a unit that can't be decoded; stepping over that one unit keeps the
        // loop from running forever.
        units.remove_prefix(sequence.length == 0 ? 1 : sequence.length);
    }
    return out;
}

namespace {

template <std::size_t N> std::string field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

} // namespace

fs::path Module::binary_path(const fs::path& bundle) {
    if (bundle.extension() == ".so" && fs::is_regular_file(bundle)) return bundle;
    if (!fs::is_directory(bundle)) {
        throw HostError("\"" + bundle.string() + "\" is not a VST3 bundle folder.");
    }
    utsname machine{};
    ::uname(&machine);
    fs::path name = bundle.filename();
    // A path with a trailing slash has an empty filename, so "/p/Foo.vst3/" takes its name from
    // the parent path and still gives "Foo.so".
    if (name.empty()) name = bundle.parent_path().filename();
    const fs::path binary = bundle / "Contents" / (std::string(machine.machine) + "-linux") /
                            (name.stem().string() + ".so");
    if (!fs::is_regular_file(binary)) {
        throw HostError("The bundle \"" + bundle.string() + "\" has no binary at \"" +
                        binary.string() + "\".");
    }
    return binary;
}

Module::Module(const fs::path& bundle) : binary_(binary_path(bundle)) {
    handle_ = ::dlopen(binary_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw HostError(std::string("Could not load the plug-in: ") + ::dlerror());
    auto entry = reinterpret_cast<vst3::ModuleEntryProc>(::dlsym(handle_, "ModuleEntry"));
    module_exit_ = reinterpret_cast<vst3::ModuleExitProc>(::dlsym(handle_, "ModuleExit"));
    get_factory_ = reinterpret_cast<vst3::GetFactoryProc>(::dlsym(handle_, "GetPluginFactory"));
    // A constructor that throws gets no destructor call, so each failure from here on must close
    // the handle itself. ModuleExit is called only once ModuleEntry has succeeded.
    if (entry == nullptr || module_exit_ == nullptr || get_factory_ == nullptr) {
        ::dlclose(handle_);
        throw HostError(
            "The plug-in does not export ModuleEntry, ModuleExit and GetPluginFactory.");
    }
    if (!entry(handle_)) {
        ::dlclose(handle_);
        throw HostError("The plug-in's ModuleEntry failed.");
    }
    factory_ = ComPtr<vst3::IPluginFactory>::adopt(get_factory_());
    if (!factory_) {
        module_exit_();
        ::dlclose(handle_);
        throw HostError("The plug-in's GetPluginFactory returned no factory.");
    }
}

Module::~Module() {
    // Releasing the factory runs code inside the library, so it must happen before ModuleExit and
    // dlclose; left to the member's own destructor, it would come after both.
    factory_.reset();
    module_exit_();
    ::dlclose(handle_);
}

ComPtr<vst3::IPluginFactory> Module::new_factory() const {
    return ComPtr<vst3::IPluginFactory>::adopt(get_factory_());
}

FactoryInfo Module::factory_info() const {
    vst3::PFactoryInfo raw{};
    if (factory_->getFactoryInfo(&raw) != vst3::kResultOk)
        throw HostError("The plug-in's getFactoryInfo failed.");
    return {field(raw.vendor), field(raw.url), field(raw.email), raw.flags};
}

std::vector<ClassInfo> Module::classes() const {
    const auto factory2 = factory_.query<vst3::IPluginFactory2>();
    const auto factory3 = factory_.query<vst3::IPluginFactory3>();
    vst3::PFactoryInfo factory_raw{};
    factory_->getFactoryInfo(&factory_raw);
    // The wide records need both the third interface and the flag; a factory with the interface
    // but without the flag falls through to getClassInfo2 or getClassInfo.
    const bool unicode = factory3 && (factory_raw.flags & vst3::PFactoryInfo::kUnicode) != 0;

    std::vector<ClassInfo> list;
    const vst3::int32 count = factory_->countClasses();
    for (vst3::int32 i = 0; i < count; ++i) {
        ClassInfo info;
        if (unicode) {
            vst3::PClassInfoW raw{};
            if (factory3->getClassInfoUnicode(i, &raw) != vst3::kResultOk)
                throw HostError("getClassInfoUnicode failed.");
            std::memcpy(info.class_id.bytes, raw.cid, 16);
            info.cardinality = raw.cardinality;
            info.category = field(raw.category);
            info.name = to_utf8(raw.name, 64);
            info.class_flags = raw.classFlags;
            info.subcategories = field(raw.subCategories);
            info.vendor = to_utf8(raw.vendor, 64);
            info.version = to_utf8(raw.version, 64);
            info.sdk_version = to_utf8(raw.sdkVersion, 64);
        } else if (factory2) {
            vst3::PClassInfo2 raw{};
            if (factory2->getClassInfo2(i, &raw) != vst3::kResultOk)
                throw HostError("getClassInfo2 failed.");
            std::memcpy(info.class_id.bytes, raw.cid, 16);
            info.cardinality = raw.cardinality;
            info.category = field(raw.category);
            info.name = field(raw.name);
            info.class_flags = raw.classFlags;
            info.subcategories = field(raw.subCategories);
            info.vendor = field(raw.vendor);
            info.version = field(raw.version);
            info.sdk_version = field(raw.sdkVersion);
        } else {
            // This record has no flags, subcategories, vendor or versions, so those keep
            // ClassInfo's defaults: 0 and empty strings.
            vst3::PClassInfo raw{};
            if (factory_->getClassInfo(i, &raw) != vst3::kResultOk)
                throw HostError("getClassInfo failed.");
            std::memcpy(info.class_id.bytes, raw.cid, 16);
            info.cardinality = raw.cardinality;
            info.category = field(raw.category);
            info.name = field(raw.name);
        }
        list.push_back(std::move(info));
    }
    return list;
}

ClassInfo Module::find_class(const std::string& text) const {
    const std::vector<ClassInfo> all = classes();
    // Exact matches are tried over the whole list before prefixes: with "Fx|Reverb" first and a
    // class named "Fx" second, "Fx" finds the second. The hex comparison needs upper-case digits,
    // and of several matches the first in factory order wins.
    for (const ClassInfo& c : all) {
        if (c.name == text || c.subcategories == text || to_hex(c.class_id) == text) return c;
    }
    for (const ClassInfo& c : all) {
        if (c.subcategories.rfind(text, 0) == 0) return c;
    }
    throw HostError("The plug-in has no class \"" + text + "\".");
}

} // namespace quillory::host
