// What the framework needs to know of a plug-in class: its class record, its
// bus layout and how to build its plug-in object.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "framework/audio/records.hpp"
#include "framework/audio/transport.hpp"
#include "framework/params/params.hpp"
#include "framework/params/plugin_state.hpp"
#include "framework/view/editor.hpp"
#include "framework/vst3/funknown.hpp"

namespace quillory::framework {

// The audio side of a plug-in object, built at activation. Reached only
// under the plug-in lock; every call runs on the audio thread except reset,
// which also runs at activation, processing start and state restore.
class PluginAudio {
  public:
    virtual ~PluginAudio() = default;
    // Opens one piece of a host block (tempo in BPM).
    virtual void begin_block(float tempo, const Transport& transport) noexcept = 0;
    // One event, timed relative to the piece, handed over before the frame of
    // its sample.
    virtual void event(const TimedEvent& event) noexcept = 0;
    // One stereo frame.
    virtual std::pair<float, float> frame(float left, float right, bool bypass) noexcept = 0;
    // Closes the piece.
    virtual ProcessStatus end_block() noexcept = 0;
    virtual void reset() noexcept = 0;
};

// The plug-in object of one instance, owned by its WrapperInner behind the
// plug-in lock (except params, which the registry reads without it).
class Plugin {
  public:
    virtual ~Plugin() = default;

    // The parameter tree; lives as long as the plug-in object.
    virtual Params& params() = 0;
    // Brings an older saved record up to date before it is applied.
    virtual void filter_state(PluginState& state) = 0;
    // The editor object; null while the plug-in has none.
    virtual std::shared_ptr<Editor> editor() = 0;

    // Replaces the audio side by one built for the set-up; false when none
    // can be built (the plug-in then has no audio side).
    virtual bool build_audio(const BufferConfig& config) = 0;
    // The audio side, or null.
    virtual PluginAudio* audio() noexcept = 0;
    // The latency in samples of the audio side as it stands (0 without one).
    virtual std::uint32_t latency() const noexcept = 0;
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
    std::string_view subcategories; // several would be joined with "|"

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

} // namespace quillory::framework
