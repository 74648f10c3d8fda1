// What the framework needs to know of a plug-in class: its class record, its
// bus layout and how to build its plug-in object.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/vst3/funknown.hpp"

namespace quillory::framework {

// The plug-in object of one instance, owned by its WrapperInner behind the
// plug-in lock. The framework calls the program through it; parameters,
// state filtering, the editor, activation and processing join this
// interface as they are built.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// The bus layout of a plug-in class. A channel count of 0 means the bus does
// not exist. The main buses are called "Input" and "Output".
struct AudioIOLayout {
  std::uint32_t main_input_channels = 0;
  std::uint32_t main_output_channels = 0;

  bool has_main_input() const { return main_input_channels != 0; }
  bool has_main_output() const { return main_output_channels != 0; }
};

// The class record the factory lists, and the fields of its VST3 records.
struct PluginInfo {
  vst3::Uid class_id;
  std::string_view name;
  std::string_view vendor;
  std::string_view version;
  std::string_view url;
  std::string_view email;
  std::string_view subcategories;  // several would be joined with "|"

  static constexpr std::string_view kSdkVersion = "VST 3.6.14";
  static constexpr std::uint32_t kClassFlags = vst3::kSimpleModeSupported;

  // Each fills the whole record; the record is zeroed first.
  void create_factory_info(vst3::PFactoryInfo& info) const;
  void create_class_info(vst3::PClassInfo& info) const;
  void create_class_info_2(vst3::PClassInfo2& info) const;
  void create_class_info_unicode(vst3::PClassInfoW& info) const;
};

// One plug-in class as the factory offers it.
struct PluginClass {
  PluginInfo info;
  AudioIOLayout layout;
  // Builds the class's plug-in object; may throw (e.g. std::bad_alloc).
  std::unique_ptr<Plugin> (*create_plugin)();
};

}  // namespace quillory::framework
