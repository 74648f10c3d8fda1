/*
 * Drives a single plug-in object through its VST3 lifecycle. The constructor creates and
 * initializes the component, finds its processor and edit controller, and the destructor undoes
 * this in reverse. Between them, start sets up and activates processing, process runs one block at
 * a time, and stop turns processing off again. The started_ flag guards that order, while
 * settings_ and position_ carry the accepted set-up and the running sample count from one block to
 * the next. Edits the plug-in reports to the component handler can flow back into the following
 * block's parameter changes.
 */
#include "tools/quillory-host/instance.hpp"

#include <cstring>

namespace quillory::host {

vst3::Event note_on(std::int32_t sample_offset, std::int16_t pitch, float velocity,
                    std::int16_t channel, std::int32_t note_id) {
    // Zeroing first gives the fields not set here, such as the bus index, a value of 0. The braces
    // below fill the note struct by position, and the velocity comes at a different place than in
    // a note-off.
    vst3::Event e{};
    e.sampleOffset = sample_offset;
    e.type = vst3::Event::kNoteOnEvent;
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, note_id};
    return e;
}

vst3::Event note_off(std::int32_t sample_offset, std::int16_t pitch, float velocity,
                     std::int16_t channel, std::int32_t note_id) {
    vst3::Event e{};
    e.sampleOffset = sample_offset;
    e.type = vst3::Event::kNoteOffEvent;
    e.noteOff = {channel, pitch, velocity, note_id, 0.0f};
    return e;
}

Instance::Instance(const Module& module, const vst3::Uid& class_id)
    : Instance(module.factory(), class_id) {}

// The host objects are made in the initializer list, before the body runs, because initialize
// already needs the context. A missing component or processor throws, whereas a missing controller
// is tolerated and leaves controller_ null.
Instance::Instance(const ComPtr<vst3::IPluginFactory>& factory, const vst3::Uid& class_id,
                   bool with_run_loop)
    : host_context_(make<HostApplication>(with_run_loop)), handler_(make<ComponentHandler>()),
      input_changes_(make<ParameterChanges>()), output_changes_(make<ParameterChanges>()),
      input_events_(make<EventList>()), output_events_(make<EventList>()) {
    void* obj = nullptr;
    const vst3::tresult created =
        factory->createInstance(class_id.data(), vst3::IComponent::iid.data(), &obj);
    if (created != vst3::kResultOk || obj == nullptr) {
        throw HostError("The plug-in could not create an instance (createInstance returned " +
                        std::to_string(created) + ").");
    }
    // createInstance hands over a reference that the caller owns, so it is adopted without adding
    // another. Adding one here would keep the component alive after the last release.
    component_ = ComPtr<vst3::IComponent>::adopt(static_cast<vst3::IComponent*>(obj));
    if (component_->initialize(host_context_.get()) != vst3::kResultOk) {
        throw HostError("The plug-in's component did not initialize.");
    }
    processor_ = component_.query<vst3::IAudioProcessor>();
    if (!processor_) throw HostError("The plug-in's component has no audio processor.");

    // A component that also answers IEditController is used as its own controller. It has been
    // initialized already, so only a controller created from its own class id goes through
    // initialize below.
    controller_ = component_.query<vst3::IEditController>();
    if (!controller_) {
        vst3::TUID controller_id{};
        if (component_->getControllerClassId(controller_id) == vst3::kResultOk) {
            void* raw = nullptr;
            if (factory->createInstance(controller_id, vst3::IEditController::iid.data(), &raw) ==
                    vst3::kResultOk &&
                raw != nullptr) {
                controller_ =
                    ComPtr<vst3::IEditController>::adopt(static_cast<vst3::IEditController*>(raw));
                // Remembered because a separate controller needs its own terminate in the
                // destructor and its own copy of the component state in set_state. For a combined
                // object both would reach the same object twice.
                separate_controller_ = true;
                controller_->initialize(host_context_.get());
            }
        }
    }
    if (controller_) controller_->setComponentHandler(handler_.get());
}

// The list of automatable parameters is a snapshot taken at this call, so flags that change later
// need another call. The other delivery modes pass an empty list, as does an instance without a
// controller.
void Instance::deliver_edits(ComponentHandler::Delivery delivery) {
    std::vector<vst3::ParamID> automatable;
    if (delivery == ComponentHandler::Delivery::AutomatableOnly) {
        for (const ParameterRecord& p : parameters()) {
            if ((p.flags & vst3::ParameterInfo::kCanAutomate) != 0) automatable.push_back(p.id);
        }
    }
    handler_->set_delivery(delivery, std::move(automatable));
}

Instance::~Instance() {
    // Processing has to end before anything is torn down. The controller then loses its handler
    // and its reference, the processor interface follows, and the component is terminated last
    // because the others may be interfaces of that same object.
    stop();
    if (controller_) controller_->setComponentHandler(nullptr);
    if (separate_controller_) controller_->terminate();
    controller_.reset();
    processor_.reset();
    if (component_) component_->terminate();
}

std::vector<BusRecord> Instance::buses(vst3::MediaType type, vst3::BusDirection dir) const {
    std::vector<BusRecord> list;
    const vst3::int32 count = component_->getBusCount(type, dir);
    for (vst3::int32 i = 0; i < count; ++i) {
        vst3::BusInfo info{};
        // A bus whose info call fails is skipped, so the list can be shorter than the count and a
        // position in it need not equal the plug-in's bus index.
        if (component_->getBusInfo(type, dir, i, &info) != vst3::kResultOk) continue;
        list.push_back({to_utf8(info.name, 128), info.channelCount, info.busType, info.flags});
    }
    return list;
}

std::int32_t Instance::main_channels(vst3::BusDirection dir) const {
    const std::vector<BusRecord> list = buses(vst3::kAudio, dir);
    return list.empty() ? 0 : list.front().channels;
}

std::vector<ParameterRecord> Instance::parameters() const {
    std::vector<ParameterRecord> list;
    if (!controller_) return list;
    const vst3::int32 count = controller_->getParameterCount();
    for (vst3::int32 i = 0; i < count; ++i) {
        vst3::ParameterInfo info{};
        if (controller_->getParameterInfo(i, &info) != vst3::kResultOk) continue;
        list.push_back({info.id, to_utf8(info.title, 128), to_utf8(info.shortTitle, 128),
                        to_utf8(info.units, 128), info.stepCount, info.defaultNormalizedValue,
                        info.unitId, info.flags});
    }
    return list;
}

void Instance::start(const ProcessSettings& settings) {
    // A running instance is deactivated first, so calling start twice is a full restart. On an
    // instance that is not running this does nothing.
    stop();
    std::vector<vst3::SpeakerArrangement> ins, outs;
    for (const BusRecord& bus : buses(vst3::kAudio, vst3::kInput))
        ins.push_back((1ull << bus.channels) - 1);
    for (const BusRecord& bus : buses(vst3::kAudio, vst3::kOutput))
        outs.push_back((1ull << bus.channels) - 1);
    // The result is not looked at, so a plug-in that declines the arrangement still goes on to
    // setupProcessing.
    processor_->setBusArrangements(ins.data(), static_cast<vst3::int32>(ins.size()), outs.data(),
                                   static_cast<vst3::int32>(outs.size()));
    vst3::ProcessSetup setup{settings.process_mode, vst3::kSample32, settings.max_block,
                             settings.sample_rate};
    if (processor_->setupProcessing(&setup) != vst3::kResultOk) {
        throw HostError("The plug-in does not accept processing at " +
                        std::to_string(settings.sample_rate) + " Hz with blocks of " +
                        std::to_string(settings.max_block) + " samples.");
    }
    if (component_->setActive(1) != vst3::kResultOk)
        throw HostError("The plug-in could not be activated.");
    processor_->setProcessing(1);
    // Stored only once the plug-in has accepted the set-up and the activation. When start throws
    // earlier, started_ is still false and process refuses to run.
    settings_ = settings;
    started_ = true;
    position_ = 0;
}

void Instance::change_setup(const ProcessSettings& settings) {
    // Without a running set-up there is nothing to change, so this becomes an ordinary start,
    // including the bus arrangements that the path below leaves alone.
    if (!started_) return start(settings);
    processor_->setProcessing(0);
    vst3::ProcessSetup setup{settings.process_mode, vst3::kSample32, settings.max_block,
                             settings.sample_rate};
    if (processor_->setupProcessing(&setup) != vst3::kResultOk ||
        component_->setActive(1) != vst3::kResultOk) {
        throw HostError("The plug-in refused the new set-up at " +
                        std::to_string(settings.sample_rate) + " Hz.");
    }
    processor_->setProcessing(1);
    settings_ = settings;
    position_ = 0;
}

void Instance::stop() {
    if (!started_) return;
    // The reverse of start: processing ends before the component is deactivated.
    processor_->setProcessing(0);
    component_->setActive(0);
    started_ = false;
}

BlockResult Instance::process(std::span<const float* const> inputs, std::span<float* const> outputs,
                              std::int32_t num_samples, std::span<const ParameterPoint> changes,
                              std::span<const vst3::Event> events,
                              const vst3::ProcessContext* context) {
    if (!started_) throw HostError("process called before start.");
    // The limit itself is allowed: with max_block 512, blocks of 0 to 512 samples pass and 513
    // throws.
    if (num_samples < 0 || num_samples > settings_.max_block)
        throw HostError("Block larger than the set-up allows.");

    input_changes_->clear();
    output_changes_->clear();
    // Pending edits go in at sample 0 ahead of the caller's changes, so for the same parameter the
    // caller's points are added after them. Taking them empties the handler's list, which means
    // each edit is delivered once.
    for (const ComponentHandler::Delivered& edit : handler_->take_deliveries()) {
        vst3::int32 index = 0;
        if (vst3::IParamValueQueue* queue = input_changes_->addParameterData(&edit.id, &index)) {
            queue->addPoint(0, edit.value, &index);
        }
    }
    for (const ParameterPoint& point : changes) {
        vst3::int32 index = 0;
        if (vst3::IParamValueQueue* queue = input_changes_->addParameterData(&point.id, &index)) {
            queue->addPoint(point.sample_offset, point.value, &index);
        }
    }
    input_events_->clear();
    output_events_->clear();
    for (const vst3::Event& e : events) {
        // addEvent takes a pointer to a mutable event, while the caller's events are const, hence
        // the copy.
        vst3::Event copy = e;
        input_events_->addEvent(&copy);
    }

    // The channel pointers are copied into a member so that its storage is reused from block to
    // block. The channel count given to the plug-in is the size of the caller's span, not what the
    // bus reports.
    input_pointers_.assign(inputs.begin(), inputs.end());
    vst3::AudioBusBuffers in{};
    in.numChannels = static_cast<vst3::int32>(input_pointers_.size());
    in.channelBuffers32 = const_cast<float**>(input_pointers_.data());
    vst3::AudioBusBuffers out{};
    out.numChannels = static_cast<vst3::int32>(outputs.size());
    out.channelBuffers32 = const_cast<float**>(outputs.data());

    vst3::ProcessContext own_context{};
    if (context == nullptr) {
        own_context.state =
            vst3::ProcessContext::kTempoValid | vst3::ProcessContext::kTimeSigValid |
            vst3::ProcessContext::kProjectTimeMusicValid | vst3::ProcessContext::kPlaying;
        own_context.sampleRate = settings_.sample_rate;
        own_context.projectTimeSamples = position_;
        own_context.tempo = 120.0;
        own_context.timeSigNumerator = 4;
        own_context.timeSigDenominator = 4;
        // At 120 BPM two quarter notes pass per second, hence the factor 2. For example, position
        // 24000 at 48000 Hz is 0.5 seconds, or 1.0 quarter notes. A change of the tempo above must
        // change this factor too.
        own_context.projectTimeMusic = static_cast<double>(position_) / settings_.sample_rate * 2.0;
        context = &own_context;
    }

    vst3::ProcessData data{};
    data.processMode = settings_.process_mode;
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = num_samples;
    // An instrument without audio inputs gets no input bus at all, even if the caller passed input
    // pointers.
    data.numInputs = main_channels(vst3::kInput) > 0 ? 1 : 0;
    data.numOutputs = 1;
    data.inputs = data.numInputs > 0 ? &in : nullptr;
    data.outputs = &out;
    data.inputParameterChanges = input_changes_.get();
    data.outputParameterChanges = output_changes_.get();
    data.inputEvents = input_events_.get();
    data.outputEvents = output_events_.get();
    data.processContext = const_cast<vst3::ProcessContext*>(context);

    BlockResult result;
    // The hooks enclose nothing but the plug-in's call. The host's own allocations for this block,
    // such as the bus list built by main_channels, are already done at this point.
    if (before_process) before_process();
    result.result = processor_->process(&data);
    if (after_process) after_process();
    result.output_silence_flags = out.silenceFlags;
    // Advances whatever the call returned and also when the caller supplied a context, so a later
    // block without one continues from the total number of samples run.
    position_ += num_samples;
    return result;
}

std::vector<std::uint8_t> Instance::get_state() const {
    auto stream = make<MemoryStream>();
    if (component_->getState(stream.get()) != vst3::kResultOk)
        throw HostError("The plug-in could not save its state.");
    return stream->bytes();
}

vst3::tresult Instance::set_state(const std::vector<std::uint8_t>& bytes) {
    auto stream = make<MemoryStream>(bytes);
    const vst3::tresult result = component_->setState(stream.get());
    if (result == vst3::kResultOk && separate_controller_) {
        // The component's reading has moved the stream position, so without this the controller
        // would start where the component stopped. A controller that is the component itself has
        // the state already.
        stream->rewind();
        controller_->setComponentState(stream.get());
    }
    return result;
}

} // namespace quillory::host
