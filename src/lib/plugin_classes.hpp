// The program's two plug-in classes: the effect "Quillory (Audio)" and the
// instrument "Quillory (Midi)". Both run the same code; they differ in their
// class constants, the rack flag and their bus layout.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "framework/view/placeholder_editor.hpp"
#include "framework/wrapper/plugin.hpp"
#include "generated/version.hpp"
#include "src/rack/rack.hpp"
#include "src/rack/rack_audio.hpp"
#include "src/ui/editor/quill_editor.hpp"

namespace quillory {

// The plug-in object of either class: the rack, its optional audio side and
// the migration of older states. Written against the rack's interface
// (RackT::create(instrument) giving a shared tree with the bypass and load
// switches; AudioT::create(rack, config) giving the audio side or null), so
// the stand-in rack and the real one are interchangeable.
// The stand-in editor's first height: 718 points when any module is
// switched on (the fitted height of a synth panel), else 348.
template <typename RackT> std::uint32_t initial_editor_height(const RackT& rack) {
    bool any = rack.loads.value() || rack.loadsv.value() || rack.loadcald.value();
    if constexpr (requires {
                      rack.load1;
                      rack.load2;
                  }) {
        any = any || rack.load1.value() || rack.load2.value();
    }
    return any ? 718 : 348;
}

// The editor object, built once with the plug-in object: the rack editor
// over the real rack; the framework's checks with the stand-in rack get the
// stand-in editor with the same sizing.
template <typename RackT>
std::shared_ptr<framework::Editor> make_editor(const std::shared_ptr<RackT>& tree) {
    if constexpr (std::is_same_v<RackT, rack::Rack>) {
        return std::make_shared<ui::QuillEditor>(tree);
    } else {
        return std::make_shared<framework::PlaceholderEditor>("Quillory",
                                                              initial_editor_height(*tree));
    }
}

template <typename RackT, typename AudioT>
class BasicQuilloryPlugin final : public framework::Plugin, private framework::PluginAudio {
  public:
    explicit BasicQuilloryPlugin(bool instrument)
        : rack_(RackT::create(instrument)), editor_(make_editor(rack_)) {}
    // The flag the rack is built with: true for the instrument.
    bool instrument() const { return rack_->instrument(); }

    framework::Params& params() override { return *rack_; }
    void filter_state(framework::PluginState& state) override;
    // The same editor object serves every view the host opens.
    std::shared_ptr<framework::Editor> editor() override { return editor_; }
    bool build_audio(const framework::BufferConfig& config) override {
        audio_.reset();
        audio_ = AudioT::create(*rack_, config);
        return audio_ != nullptr;
    }
    framework::PluginAudio* audio() noexcept override { return audio_ ? this : nullptr; }
    // The sum of the switched-on modules' latencies.
    std::uint32_t latency() const noexcept override {
        if (!audio_) return 0;
        std::uint32_t sum = 0;
        if (rack_->loads.value()) sum += audio_->sarnet_latency();
        if (rack_->loadsv.value()) sum += audio_->selvane_latency();
        if (rack_->loadcald.value()) sum += audio_->caldris_latency().value_or(0);
        return sum;
    }

    RackT& rack() { return *rack_; }
    // The audio side itself, for tests; call under the plug-in lock.
    AudioT* rack_audio() { return audio_.get(); }

  private:
    void begin_block(float tempo, const framework::Transport& transport) noexcept override {
        audio_->begin_block(*rack_, tempo, transport);
    }
    void event(const framework::TimedEvent& event) noexcept override { audio_->event(event); }
    std::pair<float, float> frame(float left, float right, bool bypass) noexcept override {
        return audio_->frame(left, right, bypass);
    }
    framework::ProcessStatus end_block() noexcept override { return audio_->end_block(); }
    void reset() noexcept override { audio_->reset(); }

    std::shared_ptr<RackT> rack_;
    std::unique_ptr<AudioT> audio_;
    std::shared_ptr<framework::Editor> editor_;
};

// The plug-in object the classes build, around the rack. (The stand-in rack
// of testing/standin_rack.hpp fits the same template; tests use it.)
using QuilloryPlugin = BasicQuilloryPlugin<rack::Rack, rack::RackAudio>;

// The migration of older saved states, run on every record before it is
// applied: the Ferrant slots gain their transform defaults, a record without
// route switches has every route off, one without "module_order" gets the
// first chain order (integer 0), one without "loadcald" has the Caldris slot
// off. Entries already present stay as they are, whatever their kind.
void migrate_state(framework::PluginState& state);

template <typename RackT, typename AudioT>
void BasicQuilloryPlugin<RackT, AudioT>::filter_state(framework::PluginState& state) {
    migrate_state(state);
}

struct QuilloryEffect {
    static constexpr framework::PluginInfo kInfo{
        .class_id = vst3::make_uid_from_text("OlvnQuilloryFX01"),
        .name = "Quillory (Audio)",
        .vendor = "Olvenmark",
        .version = kVersion,
        .url = "",
        .email = "",
        .subcategories = "Fx",
    };
    static constexpr bool kInstrument = false;
    static constexpr framework::AudioIOLayout kLayout{.main_input_channels = 2,
                                                      .main_output_channels = 2};
};

struct QuilloryInstrument {
    static constexpr framework::PluginInfo kInfo{
        .class_id = vst3::make_uid_from_text("OlvnQuilloryIN01"),
        .name = "Quillory (Midi)",
        .vendor = "Olvenmark",
        .version = kVersion,
        .url = "",
        .email = "",
        .subcategories = "Instrument",
    };
    static constexpr bool kInstrument = true;
    static constexpr framework::AudioIOLayout kLayout{.main_input_channels = 0,
                                                      .main_output_channels = 2};
};

// The classes in the factory's order: effect first, instrument second.
std::span<const framework::PluginClass> plugin_classes();

} // namespace quillory
