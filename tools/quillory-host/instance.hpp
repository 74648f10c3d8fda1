// One plug-in instance driven the way a host drives it, through the VST3
// interfaces only: create, initialize, set up processing, process blocks
// with parameter changes and events, save and restore state.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "framework/vst3/vst3.hpp"
#include "tools/quillory-host/com_ptr.hpp"
#include "tools/quillory-host/host_objects.hpp"
#include "tools/quillory-host/module.hpp"

namespace quillory::host {

struct BusRecord {
    std::string name;
    std::int32_t channels = 0;
    std::int32_t bus_type = 0;
    std::uint32_t flags = 0;
};

struct ParameterRecord {
    vst3::ParamID id = 0;
    std::string title;
    std::string short_title;
    std::string units;
    std::int32_t step_count = 0;
    double default_normalized = 0.0;
    std::int32_t unit_id = 0;
    std::int32_t flags = 0;
};

struct ProcessSettings {
    double sample_rate = 48000.0;
    std::int32_t max_block = 512;
    std::int32_t process_mode = vst3::kOffline;
};

// A parameter change at a sample of the block.
struct ParameterPoint {
    vst3::ParamID id = 0;
    std::int32_t sample_offset = 0;
    double value = 0.0;
};

// The result of one process call.
struct BlockResult {
    vst3::tresult result = vst3::kResultOk;
    std::uint64_t output_silence_flags = 0;
};

// A note-on or note-off event at a sample of the block.
vst3::Event note_on(std::int32_t sample_offset, std::int16_t pitch, float velocity,
                    std::int16_t channel = 0, std::int32_t note_id = -1);
vst3::Event note_off(std::int32_t sample_offset, std::int16_t pitch, float velocity = 0.0f,
                     std::int16_t channel = 0, std::int32_t note_id = -1);

class Instance {
  public:
    // Creates an instance of the class and initializes it with this host's
    // context and component handler. Throws HostError.
    Instance(const Module& module, const vst3::Uid& class_id);
    // The same from a factory at hand (a plug-in linked into the program), and
    // optionally with a host context that offers no run loop.
    Instance(const ComPtr<vst3::IPluginFactory>& factory, const vst3::Uid& class_id,
             bool with_run_loop = true);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vst3::IComponent* component() const { return component_.get(); }
    vst3::IAudioProcessor* processor() const { return processor_.get(); }
    // The edit controller: the component itself, or a separate object when
    // the plug-in names a controller class.
    vst3::IEditController* controller() const { return controller_.get(); }
    const ComponentHandler& handler() const { return *handler_.get(); }
    // What the host does with performEdit values: by default nothing (the
    // caller delivers values itself). With All or AutomatableOnly, process()
    // delivers each value at the start of the next block, before the block's
    // own changes; AutomatableOnly picks the parameters listed with
    // kCanAutomate and drops the rest.
    void deliver_edits(ComponentHandler::Delivery delivery);
    // The host's run loop; null for a host without one.
    RunLoop* run_loop() const { return host_context_->run_loop(); }

    std::vector<BusRecord> buses(vst3::MediaType type, vst3::BusDirection dir) const;
    // The channel count of the first audio bus in that direction, 0 without one.
    std::int32_t main_channels(vst3::BusDirection dir) const;
    std::vector<ParameterRecord> parameters() const;

    // setupProcessing, setActive(true) and setProcessing(true). Throws
    // HostError when the plug-in refuses the set-up or the activation.
    void start(const ProcessSettings& settings);
    // A new set-up on a running instance the way some hosts do it: processing
    // off, setupProcessing and setActive(true) without a deactivation, then
    // processing on. Throws HostError when refused.
    void change_setup(const ProcessSettings& settings);
    // setProcessing(false) and setActive(false); does nothing when not started.
    void stop();
    bool started() const { return started_; }
    const ProcessSettings& settings() const { return settings_; }

    // Runs one process call on the main buses. inputs and outputs hold one
    // pointer per channel of the plug-in's main input and output; num_samples
    // must not exceed the set-up's maximum block. Without a context of its
    // own the call gets one at 120 BPM whose position advances block by block.
    BlockResult process(std::span<const float* const> inputs, std::span<float* const> outputs,
                        std::int32_t num_samples, std::span<const ParameterPoint> changes = {},
                        std::span<const vst3::Event> events = {},
                        const vst3::ProcessContext* context = nullptr);

    // Called right before and right after the plug-in's process call, for
    // tests that watch what the call itself does (allocations, locks).
    std::function<void()> before_process, after_process;

    // The component's state through a memory stream. Throws HostError.
    std::vector<std::uint8_t> get_state() const;
    // Restores the component's state, then hands it to a separate controller.
    // Returns the component's result.
    vst3::tresult set_state(const std::vector<std::uint8_t>& bytes);

  private:
    ComPtr<HostApplication> host_context_;
    ComPtr<ComponentHandler> handler_;
    ComPtr<vst3::IComponent> component_;
    ComPtr<vst3::IAudioProcessor> processor_;
    ComPtr<vst3::IEditController> controller_;
    bool separate_controller_ = false;

    ProcessSettings settings_;
    bool started_ = false;
    std::int64_t position_ = 0;
    ComPtr<ParameterChanges> input_changes_;
    ComPtr<ParameterChanges> output_changes_;
    ComPtr<EventList> input_events_;
    ComPtr<EventList> output_events_;
    std::vector<const float*> input_pointers_;
};

} // namespace quillory::host
