// The program's two plug-in classes: the effect "Quillory (Audio)" and the
// instrument "Quillory (Midi)". Both run the same code; they differ in their
// class constants, the rack flag and their bus layout.
#pragma once

#include <span>

#include "framework/wrapper/plugin.hpp"

namespace quillory {

// The plug-in object of either class.
class QuilloryPlugin final : public framework::Plugin {
 public:
  explicit QuilloryPlugin(bool instrument) : instrument_(instrument) {}
  // The flag the rack is built with: true for the instrument.
  bool instrument() const { return instrument_; }

 private:
  bool instrument_;
};

struct QuilloryEffect {
  static constexpr framework::PluginInfo kInfo{
      .class_id = vst3::make_uid_from_text("OlvnQuilloryFX01"),
      .name = "Quillory (Audio)",
      .vendor = "Olvenmark",
      .version = "0.6.3",
      .url = "",
      .email = "",
      .subcategories = "Fx",
  };
  static constexpr bool kInstrument = false;
  static constexpr framework::AudioIOLayout kLayout{.main_input_channels = 2, .main_output_channels = 2};
};

struct QuilloryInstrument {
  static constexpr framework::PluginInfo kInfo{
      .class_id = vst3::make_uid_from_text("OlvnQuilloryIN01"),
      .name = "Quillory (Midi)",
      .vendor = "Olvenmark",
      .version = "0.6.3",
      .url = "",
      .email = "",
      .subcategories = "Instrument",
  };
  static constexpr bool kInstrument = true;
  static constexpr framework::AudioIOLayout kLayout{.main_input_channels = 0, .main_output_channels = 2};
};

// The classes in the factory's order: effect first, instrument second.
std::span<const framework::PluginClass> plugin_classes();

}  // namespace quillory
