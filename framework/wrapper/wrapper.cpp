/*
 * Presents one plug-in instance to a VST 3 host as component, edit controller and audio processor
 * in a single object. The methods check the host's arguments, translate between host structures
 * and the framework's types, and leave the actual state and processing to the shared inner_
 * object, which views also hold. Many main-thread calls first drain queued tasks, so that work
 * raised on the audio thread still gets done when no run loop is attached. process() does not
 * drain. Parameter, bus and unit numbering is defined here, and the methods that report it must
 * stay in agreement.
 */
#include "framework/wrapper/wrapper.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "framework/view/wrapper_view.hpp"
#include "framework/wrapper/param_registry.hpp"
#include "framework/wrapper/strings.hpp"

namespace quillory::framework {
namespace {

// Matches getMidiControllerAssignment, which accepts channels 0 to 15.
constexpr vst3::int32 kEventChannels = 16;
constexpr std::string_view kEventBusName = "Note Input";
constexpr std::string_view kMainInputName = "Input";
constexpr std::string_view kMainOutputName = "Output";

// Project time in quarter notes, bar position, cycle, tempo, time signature
// and transport state.
constexpr vst3::uint32 kContextRequirements =
    vst3::IProcessContextRequirements::kNeedProjectTimeMusic |
    vst3::IProcessContextRequirements::kNeedBarPositionMusic |
    vst3::IProcessContextRequirements::kNeedCycleMusic |
    vst3::IProcessContextRequirements::kNeedTempo |
    vst3::IProcessContextRequirements::kNeedTimeSignature |
    vst3::IProcessContextRequirements::kNeedTransportState;

// The note expressions offered on event bus 0.
struct NoteExpressionRow {
    vst3::NoteExpressionTypeID type_id;
    std::string_view title;
    std::string_view units;
};
// A row's position is the index the host passes to getNoteExpressionInfo, and the row count is
// what getNoteExpressionCount returns.
constexpr NoteExpressionRow kNoteExpressions[] = {
    {0, "Volume", "dB"}, {1, "Pan", ""},        {2, "Tuning", "semitones"},
    {3, "Vibrato", ""},  {4, "Expression", ""}, {5, "Brightness", ""},
};

// Both bounds are inclusive: setupProcessing accepts exactly 8000 and exactly 768000.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 768000.0;

// The speaker arrangement of a channel count.
vst3::SpeakerArrangement arrangement_for(vst3::uint32 channels) {
    // Every mask has as many bits set as there are channels (0x37 has five, 0xF7 seven).
    // setBusArrangements counts bits, so it accepts whatever arrangement is reported from here.
    switch (channels) {
    case 1:
        return vst3::speaker_arr::kMono;
    case 2:
        return vst3::speaker_arr::kStereo;
    case 5:
        return 0x37;
    case 6:
        return 0x3F;
    case 7:
        return 0xF7;
    case 8:
        return 0xFF;
    default:
        // Sets the lowest bits, so 3 channels give 0x7. Shifting a 64-bit value by 64 or more is
        // undefined, hence the separate all-ones case.
        return channels >= 64 ? ~0ull : (1ull << channels) - 1;
    }
}

} // namespace

Wrapper::Wrapper(std::shared_ptr<WrapperInner> inner) : inner_(std::move(inner)) {}

vst3::tresult Wrapper::queryInterface(const char* iid, void** obj) noexcept {
    // Several bases derive from FUnknown, so a direct cast to it would be ambiguous. Going through
    // IComponent also gives the same pointer for every FUnknown query, which hosts compare to tell
    // whether two interfaces belong to one object.
    auto* component = static_cast<vst3::IComponent*>(this);
    const InterfaceEntry table[] = {
        {&vst3::FUnknown::iid, component},
        {&vst3::IPluginBase::iid, component},
        {&vst3::IComponent::iid, component},
        {&vst3::IEditController::iid, static_cast<vst3::IEditController*>(this)},
        {&vst3::IAudioProcessor::iid, static_cast<vst3::IAudioProcessor*>(this)},
        {&vst3::IMidiMapping::iid, static_cast<vst3::IMidiMapping*>(this)},
        {&vst3::INoteExpressionController::iid,
         static_cast<vst3::INoteExpressionController*>(this)},
        {&vst3::IProcessContextRequirements::iid,
         static_cast<vst3::IProcessContextRequirements*>(this)},
        {&vst3::IUnitInfo::iid, static_cast<vst3::IUnitInfo*>(this)},
    };
    return query_table(table, ref_count_, iid, obj);
}

vst3::uint32 Wrapper::addRef() noexcept {
    return ref_count_.add();
}

vst3::uint32 Wrapper::release() noexcept {
    // The count is kept in a local because no member may be touched once the object has deleted
    // itself.
    const vst3::uint32 count = ref_count_.release();
    if (count == 0) {
        // A view the host released without removing it holds the instance; the
        // instance ends here all the same.
        inner_->attached_view().set(nullptr);
        delete this;
    }
    return count;
}

// --- IPluginBase ---------------------------------------------------------------

// A context that offers a Linux run loop gets the instance's wake-up
// descriptor, so tasks queued off the main thread run on the host's loop.
vst3::tresult Wrapper::initialize(vst3::FUnknown* context) noexcept {
    // Attaching comes first, so the drain below already knows whether this context brought a loop.
    // A context without one, or null, still succeeds.
    inner_->attach_run_loop(context);
    inner_->drain_without_run_loop();
    return vst3::kResultOk;
}

vst3::tresult Wrapper::terminate() noexcept {
    // Drains before detaching, so this step sees the loop state the instance had while in use.
    // initialize() may be called again afterwards on the same object.
    inner_->drain_without_run_loop();
    inner_->detach_run_loop();
    return vst3::kResultOk;
}

// --- IComponent ------------------------------------------------------------------

// Component and controller are one object: there is no controller class.
vst3::tresult Wrapper::getControllerClassId(char*) noexcept {
    return vst3::kNoInterface;
}

vst3::tresult Wrapper::setIoMode(vst3::IoMode) noexcept {
    return vst3::kResultOk;
}

// Returns 0 for an index other than 0, an unknown direction or a bus the layout lacks. Callers
// read 0 as "no such bus", so this is the one place that decides which audio buses exist.
vst3::uint32 Wrapper::audio_bus_channels(vst3::BusDirection dir, vst3::int32 index) const {
    if (index != 0) return 0;
    const AudioIOLayout& layout = inner_->layout();
    if (dir == vst3::kInput) return layout.main_input_channels;
    if (dir == vst3::kOutput) return layout.main_output_channels;
    return 0;
}

vst3::int32 Wrapper::getBusCount(vst3::MediaType type, vst3::BusDirection dir) noexcept {
    // A layout with 0 inputs and 2 outputs reports no audio input bus and one output bus. The
    // event input below is there whatever the layout.
    if (type == vst3::kAudio) return audio_bus_channels(dir, 0) != 0 ? 1 : 0;
    if (type == vst3::kEvent) return dir == vst3::kInput ? 1 : 0;
    return 0;
}

vst3::tresult Wrapper::getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                  vst3::BusInfo* bus) noexcept {
    // Arguments are checked before anything is written, so a rejected call leaves the host's
    // structure as it was.
    if (bus == nullptr) return vst3::kInvalidArgument;
    if (type == vst3::kEvent) {
        if (dir != vst3::kInput || index != 0) return vst3::kInvalidArgument;
        return guard("getBusInfo", vst3::kInternalError, [&] {
            // Clearing the whole structure first means no field or name tail keeps what the host's
            // memory held before.
            std::memset(bus, 0, sizeof *bus);
            bus->mediaType = vst3::kEvent;
            bus->direction = vst3::kInput;
            bus->channelCount = kEventChannels;
            u16strlcpy(bus->name, kEventBusName);
            bus->busType = vst3::kMain;
            bus->flags = vst3::BusInfo::kDefaultActive;
            return vst3::kResultOk;
        });
    }
    if (type != vst3::kAudio) return vst3::kInvalidArgument;
    // Also covers bad directions and indexes, since both come back as 0 channels.
    const vst3::uint32 channels = audio_bus_channels(dir, index);
    if (channels == 0) return vst3::kInvalidArgument;
    return guard("getBusInfo", vst3::kInternalError, [&] {
        std::memset(bus, 0, sizeof *bus);
        bus->mediaType = vst3::kAudio;
        bus->direction = dir;
        bus->channelCount = static_cast<vst3::int32>(channels);
        u16strlcpy(bus->name, dir == vst3::kInput ? kMainInputName : kMainOutputName);
        bus->busType = vst3::kMain;
        bus->flags = vst3::BusInfo::kDefaultActive;
        return vst3::kResultOk;
    });
}

vst3::tresult Wrapper::getRoutingInfo(vst3::RoutingInfo* in_info,
                                      vst3::RoutingInfo* out_info) noexcept {
    if (in_info == nullptr || out_info == nullptr) return vst3::kInvalidArgument;
    // Cleared before the test below, so the host reads zeros when the answer is kResultFalse. The
    // two arguments must be different objects, as in_info is read after this.
    std::memset(out_info, 0, sizeof *out_info);
    const AudioIOLayout& layout = inner_->layout();
    // Only the main input is routed, and only when there is a main output to carry it; the channel
    // number is passed through unchanged.
    if (in_info->mediaType == vst3::kAudio && in_info->busIndex == 0 && layout.has_main_input() &&
        layout.has_main_output()) {
        out_info->mediaType = vst3::kAudio;
        out_info->busIndex = 0;
        out_info->channel = in_info->channel;
        return vst3::kResultOk;
    }
    return vst3::kResultFalse;
}

vst3::tresult Wrapper::activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                   vst3::TBool) noexcept {
    // Only checks that the bus exists. The on/off argument is ignored and nothing is stored, so a
    // deactivated bus does not change the layout.
    if (type == vst3::kEvent)
        return dir == vst3::kInput && index == 0 ? vst3::kResultOk : vst3::kInvalidArgument;
    if (type == vst3::kAudio && audio_bus_channels(dir, index) != 0) return vst3::kResultOk;
    return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::setActive(vst3::TBool state) noexcept {
    // Tasks queued earlier run before the active state changes, not after it.
    inner_->drain_without_run_loop();
    return inner_->set_active(state != 0);
}

vst3::tresult Wrapper::component_set_state(vst3::IBStream* state) noexcept {
    // The null check precedes the drain, so a rejected call has no side effects.
    if (state == nullptr) return vst3::kInvalidArgument;
    inner_->drain_without_run_loop();
    return inner_->set_state(*state);
}

vst3::tresult Wrapper::component_get_state(vst3::IBStream* state) noexcept {
    if (state == nullptr) return vst3::kInvalidArgument;
    // Draining first lets the saved state include what queued tasks change.
    inner_->drain_without_run_loop();
    return inner_->get_state(*state);
}

// --- IEditController ---------------------------------------------------------------

vst3::tresult Wrapper::controller_set_state(vst3::IBStream* state) noexcept {
    // The stream is accepted but not read. Controller and component share inner_, so there is no
    // separate controller state to restore.
    return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::tresult Wrapper::controller_get_state(vst3::IBStream* state) noexcept {
    // Succeeds without writing anything to the stream; component_get_state is the call that saves
    // the instance.
    return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::tresult Wrapper::setComponentState(vst3::IBStream* state) noexcept {
    // Not read, because state loaded through component_set_state is already visible to the
    // controller methods of this same object.
    return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::int32 Wrapper::getParameterCount() noexcept {
    // The registry's parameters come first and the MIDI controller parameters follow;
    // getParameterInfo splits the index in the same order.
    return static_cast<vst3::int32>(inner_->registry().size() + kMidiParamCount);
}

vst3::tresult Wrapper::getParameterInfo(vst3::int32 param_index,
                                        vst3::ParameterInfo* info) noexcept {
    const ParamRegistry& registry = inner_->registry();
    // The sign is tested before the cast, as a negative index would otherwise turn into a huge
    // unsigned one.
    if (info == nullptr || param_index < 0 ||
        static_cast<std::size_t>(param_index) >= registry.size() + kMidiParamCount) {
        return vst3::kInvalidArgument;
    }
    return guard("getParameterInfo", vst3::kInternalError, [&] {
        std::memset(info, 0, sizeof *info);
        const auto index = static_cast<std::size_t>(param_index);
        if (index < registry.size()) {
            // Index to hash to parameter: the hash is the id the host uses from now on. The
            // dereference relies on the registry finding every hash it lists.
            const std::uint32_t hash = registry.hash_at(index);
            const ParamPtr& param = *registry.find(hash);
            info->id = hash;
            u16strlcpy(info->title, param.name());
            u16strlcpy(info->shortTitle, param.name());
            u16strlcpy(info->units, param.unit());
            // A parameter without steps reports 0, which VST 3 reads as continuous.
            info->stepCount = param.step_count().value_or(0);
            info->defaultNormalizedValue = param.default_normalized_value();
            // Parameters that belong to no unit are placed in the root unit.
            info->unitId = registry.units().get_vst3_unit_id(hash).value_or(vst3::kRootUnitId);
            info->flags = vst3_param_flags(param.flags());
        } else {
            // Offset into the MIDI block: with 10 registered parameters, index 12 gives d = 2 and
            // the id kMidiParamBase + 2, the same id getMidiControllerAssignment hands out for
            // channel 0, controller 2.
            const auto d = static_cast<std::uint32_t>(index - registry.size());
            const std::string title = midi_param_title(d);
            info->id = kMidiParamBase + d;
            u16strlcpy(info->title, title);
            u16strlcpy(info->shortTitle, title);
            info->unitId = vst3::kRootUnitId;
            // These exist so that controllers have a parameter id to map to; the flags keep them
            // out of the host's parameter list and from being edited there.
            info->flags = vst3::ParameterInfo::kIsReadOnly | vst3::ParameterInfo::kIsHidden;
        }
        return vst3::kResultOk;
    });
}

vst3::tresult Wrapper::getParamStringByValue(vst3::ParamID id, vst3::ParamValue value_normalized,
                                             vst3::TChar* string) noexcept {
    // Looks only in the registry, so an id that is not held there is rejected.
    const ParamPtr* param = inner_->registry().find(id);
    if (string == nullptr || param == nullptr) return vst3::kInvalidArgument;
    return guard("getParamStringByValue", vst3::kInternalError, [&] {
        // The host passes a bare pointer without a length; its buffer must have room for 128
        // characters, the size of a VST 3 string.
        u16strlcpy(string, 128,
                   param->normalized_value_to_string(static_cast<float>(value_normalized), false));
        return vst3::kResultOk;
    });
}

vst3::tresult Wrapper::getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                             vst3::ParamValue* value_normalized) noexcept {
    if (string == nullptr || value_normalized == nullptr) return vst3::kInvalidArgument;
    return guard("getParamValueByString", vst3::kInternalError, [&] {
        const std::optional<std::string> text = utf16_to_utf8(string);
        const ParamPtr* param = inner_->registry().find(id);
        // Unreadable text and an unknown id are invalid arguments, while readable text that the
        // parameter cannot parse gives kResultFalse below. In each case the host's value is left
        // untouched.
        if (!text || param == nullptr) return vst3::kInvalidArgument;
        const std::optional<float> value = param->string_to_normalized_value(*text);
        if (!value) return vst3::kResultFalse;
        *value_normalized = *value;
        return vst3::kResultOk;
    });
}

vst3::ParamValue Wrapper::normalizedParamToPlain(vst3::ParamID id,
                                                 vst3::ParamValue value_normalized) noexcept {
    const ParamPtr* param = inner_->registry().find(id);
    // An id outside the registry maps to itself, so normalized and plain are the same there.
    if (param == nullptr) return value_normalized;
    // Parameters work in float, so the host's double loses precision here. This is a conversion
    // only; setParamNormalized is the call that changes a value.
    return param->preview_plain(static_cast<float>(value_normalized));
}

vst3::ParamValue Wrapper::plainParamToNormalized(vst3::ParamID id,
                                                 vst3::ParamValue plain_value) noexcept {
    const ParamPtr* param = inner_->registry().find(id);
    // Mirrors normalizedParamToPlain, so both directions leave unknown ids unchanged.
    if (param == nullptr) return plain_value;
    return param->preview_normalized(static_cast<float>(plain_value));
}

vst3::ParamValue Wrapper::getParamNormalized(vst3::ParamID id) noexcept {
    // Without a run loop, calls like this one are what gets queued tasks executed, so the drain
    // must stay even though this only reads a value.
    inner_->drain_without_run_loop();
    return inner_->get_param_normalized(id);
}

vst3::tresult Wrapper::setParamNormalized(vst3::ParamID id, vst3::ParamValue value) noexcept {
    // Earlier queued work runs first, so it cannot come after the new value and act on it.
    inner_->drain_without_run_loop();
    return inner_->set_param_normalized(id, value);
}

vst3::tresult Wrapper::setComponentHandler(vst3::IComponentHandler* handler) noexcept {
    // The handler is stored before the drain, so restarts still waiting reach the new handler and
    // not the previous one. Null clears it.
    inner_->component_handler.set(handler);
    inner_->drain_without_run_loop();
    return vst3::kResultOk;
}

// The name is not looked at; every call makes a new view (null without an
// editor).
vst3::IPlugView* Wrapper::createView(vst3::FIDString) noexcept {
    inner_->drain_without_run_loop();
    // The view shares ownership of inner_, so it can outlive this wrapper; release() deals with
    // that case.
    return WrapperView::create(inner_);
}

// --- IAudioProcessor -----------------------------------------------------------------

vst3::tresult Wrapper::setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 num_ins,
                                          vst3::SpeakerArrangement* outputs,
                                          vst3::int32 num_outs) noexcept {
    // Must come first: it rejects negative counts and guarantees that inputs[0] and outputs[0]
    // below can be read.
    if (num_ins < 0 || num_outs < 0 || (num_ins > 0 && inputs == nullptr) ||
        (num_outs > 0 && outputs == nullptr)) {
        return vst3::kInvalidArgument;
    }
    const AudioIOLayout& layout = inner_->layout();
    // The bus count must match the fixed layout exactly; a missing bus and an extra one are both
    // refused.
    if (num_ins != (layout.has_main_input() ? 1 : 0) ||
        num_outs != (layout.has_main_output() ? 1 : 0)) {
        return vst3::kResultFalse;
    }
    // Compares the number of speakers only, not which ones. For 2 channels the mask 0x3 has two
    // bits and passes, while 0x1 is refused. Nothing is stored: the layout never adapts to the
    // host.
    if (num_ins == 1 &&
        static_cast<vst3::uint32>(std::popcount(inputs[0])) != layout.main_input_channels) {
        return vst3::kResultFalse;
    }
    if (num_outs == 1 &&
        static_cast<vst3::uint32>(std::popcount(outputs[0])) != layout.main_output_channels) {
        return vst3::kResultFalse;
    }
    return vst3::kResultOk;
}

vst3::tresult Wrapper::getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                         vst3::SpeakerArrangement* arr) noexcept {
    if (arr == nullptr || (dir != vst3::kInput && dir != vst3::kOutput))
        return vst3::kInvalidArgument;
    const vst3::uint32 channels = audio_bus_channels(dir, index);
    // A missing bus stops here, so arrangement_for is not called with 0 channels and arr stays
    // unwritten.
    if (channels == 0) return vst3::kInvalidArgument;
    *arr = arrangement_for(channels);
    return vst3::kResultOk;
}

vst3::tresult Wrapper::canProcessSampleSize(vst3::int32 symbolic_sample_size) noexcept {
    // Only 32-bit samples are supported; setupProcessing enforces the same rule, so change the two
    // together.
    return symbolic_sample_size == vst3::kSample32 ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::uint32 Wrapper::getLatencySamples() noexcept {
    // Runs waiting tasks before the latency is read, so the host gets the value as they leave it.
    inner_->drain_without_run_loop();
    return inner_->current_latency.load();
}

vst3::tresult Wrapper::setupProcessing(vst3::ProcessSetup* setup) noexcept {
    if (setup == nullptr) return vst3::kInvalidArgument;
    // Also protects the cast to unsigned below: a block size of -1 would become over four billion.
    if (setup->symbolicSampleSize != vst3::kSample32 || setup->maxSamplesPerBlock <= 0)
        return vst3::kResultFalse;
    const double rate = setup->sampleRate;
    const auto rate32 = static_cast<float>(rate);
    // The finite test is needed beside the range test, because NaN compares false with both bounds
    // and would pass as in range.
    if (!std::isfinite(rate) || !std::isfinite(rate32) || rate < kMinSampleRate ||
        rate > kMaxSampleRate) {
        return vst3::kResultFalse;
    }
    BufferConfig config;
    config.sample_rate = rate32;
    config.max_buffer_size = static_cast<std::uint32_t>(setup->maxSamplesPerBlock);
    config.process_mode = process_mode_from_host(setup->processMode);
    // Reached only with a fully checked setup; a refused one returns earlier and leaves the
    // previous configuration in place.
    inner_->set_buffer_config(config);
    return vst3::kResultOk;
}

vst3::tresult Wrapper::setProcessing(vst3::TBool state) noexcept {
    // Called before the switch, so tasks left from the previous processing run are handled first.
    inner_->drain_without_run_loop();
    return inner_->set_processing(state != 0);
}

vst3::tresult Wrapper::process(vst3::ProcessData* data) noexcept {
    // No drain here, unlike in the neighbouring calls: this runs on the audio thread, and queued
    // tasks belong on the main thread.
    if (data == nullptr) return vst3::kInvalidArgument;
    return inner_->process(*data);
}

vst3::uint32 Wrapper::getTailSamples() noexcept {
    // Derived from the status of the latest processing, so the answer can change from block to
    // block.
    return inner_->last_status().host_tail_samples();
}

// --- IMidiMapping ----------------------------------------------------------------------

vst3::tresult Wrapper::getMidiControllerAssignment(vst3::int32 bus_index, vst3::int16 channel,
                                                   vst3::CtrlNumber midi_controller_number,
                                                   vst3::ParamID* id) noexcept {
    // The unsigned casts fold the negative check into the upper bound: channel -1 becomes 65535
    // and fails the test against 15.
    const auto ch = static_cast<std::uint16_t>(channel);
    const auto controller = static_cast<std::uint16_t>(midi_controller_number);
    if (ch > 15 || bus_index != 0 || controller >= kMidiControllers) return vst3::kResultFalse;
    // Checked after the range, so an unmapped controller gives kResultFalse even with a null id.
    // Ids run channel by channel: channel 2, controller 7 gives kMidiParamBase + 2 *
    // kMidiControllers + 7. getParameterInfo must number the same block in this order.
    if (id == nullptr) return vst3::kInvalidArgument;
    *id = kMidiParamBase + kMidiControllers * ch + controller;
    return vst3::kResultOk;
}

// --- INoteExpressionController ----------------------------------------------------------

vst3::int32 Wrapper::getNoteExpressionCount(vst3::int32 bus_index, vst3::int16) noexcept {
    // The channel is ignored: every channel of bus 0 offers the same set.
    return bus_index == 0 ? static_cast<vst3::int32>(std::size(kNoteExpressions)) : 0;
}

vst3::tresult Wrapper::getNoteExpressionInfo(vst3::int32 bus_index, vst3::int16,
                                             vst3::int32 note_expression_index,
                                             vst3::NoteExpressionTypeInfo* info) noexcept {
    // A negative index wraps to a large unsigned number and is caught by the size check.
    const auto index = static_cast<std::uint32_t>(note_expression_index);
    if (bus_index != 0 || index >= std::size(kNoteExpressions) || info == nullptr)
        return vst3::kInvalidArgument;
    return guard("getNoteExpressionInfo", vst3::kInternalError, [&] {
        std::memset(info, 0, sizeof *info);
        const NoteExpressionRow& row = kNoteExpressions[index];
        info->typeId = row.type_id;
        u16strlcpy(info->title, row.title);
        u16strlcpy(info->shortTitle, row.title);
        u16strlcpy(info->units, row.units);
        info->unitId = -1;
        // Default 0.5 in a range from 0 to 1 with no steps, the same for every row, whatever its
        // units text says.
        info->valueDesc = {0.5, 0.0, 1.0, 0};
        // The VST 3 value for "no parameter": these expressions are not tied to one, and flags
        // does not claim otherwise.
        info->associatedParameterId = 0xFFFFFFFFu;
        info->flags = vst3::NoteExpressionTypeInfo::kIsAbsolute;
        return vst3::kResultOk;
    });
}

vst3::tresult Wrapper::getNoteExpressionStringByValue(vst3::int32, vst3::int16,
                                                      vst3::NoteExpressionTypeID,
                                                      vst3::NoteExpressionValue,
                                                      vst3::TChar*) noexcept {
    // Declines without writing to the buffer, leaving the host to format the value itself.
    return vst3::kResultFalse;
}

vst3::tresult Wrapper::getNoteExpressionValueByString(vst3::int32, vst3::int16,
                                                      vst3::NoteExpressionTypeID,
                                                      const vst3::TChar*,
                                                      vst3::NoteExpressionValue*) noexcept {
    return vst3::kResultFalse;
}

// --- IProcessContextRequirements -----------------------------------------------------------

vst3::uint32 Wrapper::getProcessContextRequirements() noexcept {
    return kContextRequirements;
}

// --- IUnitInfo ---------------------------------------------------------------------------------

vst3::int32 Wrapper::getUnitCount() noexcept {
    // Counts the registered units only; the root unit is not listed, although parameters and
    // parents may refer to it.
    return static_cast<vst3::int32>(inner_->registry().units().units().size());
}

vst3::tresult Wrapper::getUnitInfo(vst3::int32 unit_index, vst3::UnitInfo* info) noexcept {
    const auto& units = inner_->registry().units().units();
    // As with note expressions, the unsigned cast makes a negative index fail the size check.
    const auto index = static_cast<std::uint32_t>(unit_index);
    if (info == nullptr || index >= units.size()) return vst3::kInvalidArgument;
    return guard("getUnitInfo", vst3::kInternalError, [&] {
        std::memset(info, 0, sizeof *info);
        // Ids start at 1 because 0 is the root unit: the first unit, index 0, gets id 1. The ids
        // that parameters and parents carry must follow the same numbering.
        info->id = static_cast<vst3::UnitID>(index + 1);
        info->parentUnitId = units[index].parent;
        u16strlcpy(info->name, units[index].name);
        info->programListId = vst3::kNoProgramListId;
        return vst3::kResultOk;
    });
}

vst3::int32 Wrapper::getProgramListCount() noexcept {
    // No program lists exist, which agrees with kNoProgramListId in each unit; the program methods
    // below therefore reject every id.
    return 0;
}

vst3::tresult Wrapper::getProgramListInfo(vst3::int32, vst3::ProgramListInfo*) noexcept {
    return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getProgramName(vst3::ProgramListID, vst3::int32, vst3::TChar*) noexcept {
    return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getProgramInfo(vst3::ProgramListID, vst3::int32, vst3::CString,
                                      vst3::TChar*) noexcept {
    return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::hasProgramPitchNames(vst3::ProgramListID, vst3::int32) noexcept {
    return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getProgramPitchName(vst3::ProgramListID, vst3::int32, vst3::int16,
                                           vst3::TChar*) noexcept {
    return vst3::kInvalidArgument;
}

vst3::UnitID Wrapper::getSelectedUnit() noexcept {
    // Selection is not tracked: the root is always reported, and selectUnit refuses each request.
    return vst3::kRootUnitId;
}

vst3::tresult Wrapper::selectUnit(vst3::UnitID) noexcept {
    return vst3::kResultFalse;
}

vst3::tresult Wrapper::getUnitByBus(vst3::MediaType, vst3::BusDirection, vst3::int32, vst3::int32,
                                    vst3::UnitID*) noexcept {
    // No bus or channel is tied to a unit, so the host's output argument is left unwritten.
    return vst3::kResultFalse;
}

vst3::tresult Wrapper::setUnitProgramData(vst3::int32, vst3::int32, vst3::IBStream*) noexcept {
    return vst3::kInvalidArgument;
}

} // namespace quillory::framework
