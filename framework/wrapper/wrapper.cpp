#include "framework/wrapper/wrapper.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "framework/wrapper/strings.hpp"

namespace quillory::framework {
namespace {

constexpr vst3::int32 kEventChannels = 16;
constexpr std::string_view kEventBusName = "Note Input";
constexpr std::string_view kMainInputName = "Input";
constexpr std::string_view kMainOutputName = "Output";

// Project time in quarter notes, bar position, cycle, tempo, time signature
// and transport state.
constexpr vst3::uint32 kContextRequirements =
    vst3::IProcessContextRequirements::kNeedProjectTimeMusic | vst3::IProcessContextRequirements::kNeedBarPositionMusic |
    vst3::IProcessContextRequirements::kNeedCycleMusic | vst3::IProcessContextRequirements::kNeedTempo |
    vst3::IProcessContextRequirements::kNeedTimeSignature | vst3::IProcessContextRequirements::kNeedTransportState;

constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 768000.0;

// The speaker arrangement of a channel count.
vst3::SpeakerArrangement arrangement_for(vst3::uint32 channels) {
  switch (channels) {
    case 1: return vst3::speaker_arr::kMono;
    case 2: return vst3::speaker_arr::kStereo;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0xF7;
    case 8: return 0xFF;
    default: return channels >= 64 ? ~0ull : (1ull << channels) - 1;
  }
}

void clear_outputs(vst3::ProcessData& data, vst3::int32 first_bus) {
  for (vst3::int32 bus = first_bus; bus < data.numOutputs; ++bus) {
    vst3::AudioBusBuffers& out = data.outputs[bus];
    if (out.channelBuffers32 == nullptr) continue;
    for (vst3::int32 ch = 0; ch < out.numChannels; ++ch) {
      if (out.channelBuffers32[ch] != nullptr) {
        std::memset(out.channelBuffers32[ch], 0, sizeof(float) * static_cast<std::size_t>(data.numSamples));
      }
    }
    out.silenceFlags = out.numChannels >= 64 ? ~0ull : (1ull << out.numChannels) - 1;
  }
}

}  // namespace

Wrapper::Wrapper(std::shared_ptr<WrapperInner> inner) : inner_(std::move(inner)) {}

vst3::tresult Wrapper::queryInterface(const char* iid, void** obj) noexcept {
  auto* component = static_cast<vst3::IComponent*>(this);
  const InterfaceEntry table[] = {
      {&vst3::FUnknown::iid, component},
      {&vst3::IPluginBase::iid, component},
      {&vst3::IComponent::iid, component},
      {&vst3::IEditController::iid, static_cast<vst3::IEditController*>(this)},
      {&vst3::IAudioProcessor::iid, static_cast<vst3::IAudioProcessor*>(this)},
      {&vst3::IMidiMapping::iid, static_cast<vst3::IMidiMapping*>(this)},
      {&vst3::INoteExpressionController::iid, static_cast<vst3::INoteExpressionController*>(this)},
      {&vst3::IProcessContextRequirements::iid, static_cast<vst3::IProcessContextRequirements*>(this)},
      {&vst3::IUnitInfo::iid, static_cast<vst3::IUnitInfo*>(this)},
  };
  return query_table(table, ref_count_, iid, obj);
}

vst3::uint32 Wrapper::addRef() noexcept { return ref_count_.add(); }

vst3::uint32 Wrapper::release() noexcept {
  const vst3::uint32 count = ref_count_.release();
  if (count == 0) delete this;
  return count;
}

// --- IPluginBase ---------------------------------------------------------------

vst3::tresult Wrapper::initialize(vst3::FUnknown*) noexcept { return vst3::kResultOk; }
vst3::tresult Wrapper::terminate() noexcept { return vst3::kResultOk; }

// --- IComponent ------------------------------------------------------------------

// Component and controller are one object: there is no controller class.
vst3::tresult Wrapper::getControllerClassId(char*) noexcept { return vst3::kNoInterface; }

vst3::tresult Wrapper::setIoMode(vst3::IoMode) noexcept { return vst3::kResultOk; }

vst3::uint32 Wrapper::audio_bus_channels(vst3::BusDirection dir, vst3::int32 index) const {
  if (index != 0) return 0;
  const AudioIOLayout& layout = inner_->layout();
  if (dir == vst3::kInput) return layout.main_input_channels;
  if (dir == vst3::kOutput) return layout.main_output_channels;
  return 0;
}

vst3::int32 Wrapper::getBusCount(vst3::MediaType type, vst3::BusDirection dir) noexcept {
  if (type == vst3::kAudio) return audio_bus_channels(dir, 0) != 0 ? 1 : 0;
  if (type == vst3::kEvent) return dir == vst3::kInput ? 1 : 0;
  return 0;
}

vst3::tresult Wrapper::getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                  vst3::BusInfo* bus) noexcept {
  if (bus == nullptr) return vst3::kInvalidArgument;
  if (type == vst3::kEvent) {
    if (dir != vst3::kInput || index != 0) return vst3::kInvalidArgument;
    return guard("getBusInfo", vst3::kInternalError, [&] {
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

vst3::tresult Wrapper::getRoutingInfo(vst3::RoutingInfo* in_info, vst3::RoutingInfo* out_info) noexcept {
  if (in_info == nullptr || out_info == nullptr) return vst3::kInvalidArgument;
  std::memset(out_info, 0, sizeof *out_info);
  const AudioIOLayout& layout = inner_->layout();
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
  if (type == vst3::kEvent) return dir == vst3::kInput && index == 0 ? vst3::kResultOk : vst3::kInvalidArgument;
  if (type == vst3::kAudio && audio_bus_channels(dir, index) != 0) return vst3::kResultOk;
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::setActive(vst3::TBool state) noexcept {
  if (state != 0 && !inner_->process_setup().has_value()) return vst3::kResultFalse;
  return vst3::kResultOk;
}

vst3::tresult Wrapper::component_set_state(vst3::IBStream* state) noexcept {
  return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::tresult Wrapper::component_get_state(vst3::IBStream* state) noexcept {
  return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

// --- IEditController ---------------------------------------------------------------

vst3::tresult Wrapper::controller_set_state(vst3::IBStream* state) noexcept {
  return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::tresult Wrapper::controller_get_state(vst3::IBStream* state) noexcept {
  return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::tresult Wrapper::setComponentState(vst3::IBStream* state) noexcept {
  return state == nullptr ? vst3::kInvalidArgument : vst3::kResultOk;
}

vst3::int32 Wrapper::getParameterCount() noexcept { return 0; }

vst3::tresult Wrapper::getParameterInfo(vst3::int32, vst3::ParameterInfo*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getParamStringByValue(vst3::ParamID, vst3::ParamValue, vst3::TChar*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getParamValueByString(vst3::ParamID, vst3::TChar*, vst3::ParamValue*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::ParamValue Wrapper::normalizedParamToPlain(vst3::ParamID, vst3::ParamValue value_normalized) noexcept {
  return value_normalized;
}

vst3::ParamValue Wrapper::plainParamToNormalized(vst3::ParamID, vst3::ParamValue plain_value) noexcept {
  return plain_value;
}

vst3::ParamValue Wrapper::getParamNormalized(vst3::ParamID) noexcept { return 0.0; }

vst3::tresult Wrapper::setParamNormalized(vst3::ParamID, vst3::ParamValue) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::setComponentHandler(vst3::IComponentHandler* handler) noexcept {
  inner_->component_handler.set(handler);
  return vst3::kResultOk;
}

vst3::IPlugView* Wrapper::createView(vst3::FIDString) noexcept { return nullptr; }

// --- IAudioProcessor -----------------------------------------------------------------

vst3::tresult Wrapper::setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 num_ins,
                                          vst3::SpeakerArrangement* outputs, vst3::int32 num_outs) noexcept {
  if (num_ins < 0 || num_outs < 0 || (num_ins > 0 && inputs == nullptr) || (num_outs > 0 && outputs == nullptr)) {
    return vst3::kInvalidArgument;
  }
  const AudioIOLayout& layout = inner_->layout();
  if (num_ins != (layout.has_main_input() ? 1 : 0) || num_outs != (layout.has_main_output() ? 1 : 0)) {
    return vst3::kResultFalse;
  }
  if (num_ins == 1 && static_cast<vst3::uint32>(std::popcount(inputs[0])) != layout.main_input_channels) {
    return vst3::kResultFalse;
  }
  if (num_outs == 1 && static_cast<vst3::uint32>(std::popcount(outputs[0])) != layout.main_output_channels) {
    return vst3::kResultFalse;
  }
  return vst3::kResultOk;
}

vst3::tresult Wrapper::getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                         vst3::SpeakerArrangement* arr) noexcept {
  if (arr == nullptr || (dir != vst3::kInput && dir != vst3::kOutput)) return vst3::kInvalidArgument;
  const vst3::uint32 channels = audio_bus_channels(dir, index);
  if (channels == 0) return vst3::kInvalidArgument;
  *arr = arrangement_for(channels);
  return vst3::kResultOk;
}

vst3::tresult Wrapper::canProcessSampleSize(vst3::int32 symbolic_sample_size) noexcept {
  return symbolic_sample_size == vst3::kSample32 ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::uint32 Wrapper::getLatencySamples() noexcept { return inner_->current_latency.load(); }

vst3::tresult Wrapper::setupProcessing(vst3::ProcessSetup* setup) noexcept {
  if (setup == nullptr) return vst3::kInvalidArgument;
  if (setup->symbolicSampleSize != vst3::kSample32 || setup->maxSamplesPerBlock <= 0) return vst3::kResultFalse;
  const double rate = setup->sampleRate;
  const auto rate32 = static_cast<float>(rate);
  if (!std::isfinite(rate) || !std::isfinite(rate32) || rate < kMinSampleRate || rate > kMaxSampleRate) {
    return vst3::kResultFalse;
  }
  inner_->set_process_setup(*setup);
  return vst3::kResultOk;
}

vst3::tresult Wrapper::setProcessing(vst3::TBool state) noexcept {
  inner_->is_processing.store(state != 0);
  return vst3::kResultOk;
}

// Until the rack processes audio, the effect passes its input through and
// the instrument is silent. Touches only the host's buffers.
vst3::tresult Wrapper::process(vst3::ProcessData* data) noexcept {
  if (data == nullptr) return vst3::kInvalidArgument;
  if (data->numSamples <= 0 || data->numOutputs <= 0 || data->outputs == nullptr) return vst3::kResultOk;
  if (data->symbolicSampleSize != vst3::kSample32) return vst3::kResultFalse;
  const auto samples = static_cast<std::size_t>(data->numSamples);
  vst3::AudioBusBuffers& out = data->outputs[0];
  const bool has_input = inner_->layout().has_main_input() && data->numInputs > 0 && data->inputs != nullptr &&
                         data->inputs[0].channelBuffers32 != nullptr;
  if (!has_input || out.channelBuffers32 == nullptr) {
    clear_outputs(*data, 0);
    return vst3::kResultOk;
  }
  const vst3::AudioBusBuffers& in = data->inputs[0];
  out.silenceFlags = 0;
  for (vst3::int32 ch = 0; ch < out.numChannels; ++ch) {
    float* dest = out.channelBuffers32[ch];
    if (dest == nullptr) continue;
    const float* src = ch < in.numChannels ? in.channelBuffers32[ch] : nullptr;
    if (src == nullptr) {
      std::memset(dest, 0, sizeof(float) * samples);
      if (ch < 64) out.silenceFlags |= 1ull << ch;
    } else {
      if (src != dest) std::memmove(dest, src, sizeof(float) * samples);
      if (ch < 64 && ch < in.numChannels && ((in.silenceFlags >> ch) & 1u) != 0) out.silenceFlags |= 1ull << ch;
    }
  }
  clear_outputs(*data, 1);
  return vst3::kResultOk;
}

vst3::uint32 Wrapper::getTailSamples() noexcept { return vst3::kNoTail; }

// --- IMidiMapping ----------------------------------------------------------------------

vst3::tresult Wrapper::getMidiControllerAssignment(vst3::int32, vst3::int16, vst3::CtrlNumber,
                                                   vst3::ParamID* id) noexcept {
  return id == nullptr ? vst3::kInvalidArgument : vst3::kResultFalse;
}

// --- INoteExpressionController ----------------------------------------------------------

vst3::int32 Wrapper::getNoteExpressionCount(vst3::int32, vst3::int16) noexcept { return 0; }

vst3::tresult Wrapper::getNoteExpressionInfo(vst3::int32, vst3::int16, vst3::int32,
                                             vst3::NoteExpressionTypeInfo*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getNoteExpressionStringByValue(vst3::int32, vst3::int16, vst3::NoteExpressionTypeID,
                                                      vst3::NoteExpressionValue, vst3::TChar*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getNoteExpressionValueByString(vst3::int32, vst3::int16, vst3::NoteExpressionTypeID,
                                                      const vst3::TChar*, vst3::NoteExpressionValue*) noexcept {
  return vst3::kInvalidArgument;
}

// --- IProcessContextRequirements -----------------------------------------------------------

vst3::uint32 Wrapper::getProcessContextRequirements() noexcept { return kContextRequirements; }

// --- IUnitInfo ---------------------------------------------------------------------------------

vst3::int32 Wrapper::getUnitCount() noexcept { return 0; }

vst3::tresult Wrapper::getUnitInfo(vst3::int32, vst3::UnitInfo*) noexcept { return vst3::kInvalidArgument; }

vst3::int32 Wrapper::getProgramListCount() noexcept { return 0; }

vst3::tresult Wrapper::getProgramListInfo(vst3::int32, vst3::ProgramListInfo*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getProgramName(vst3::ProgramListID, vst3::int32, vst3::TChar*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getProgramInfo(vst3::ProgramListID, vst3::int32, vst3::CString, vst3::TChar*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::hasProgramPitchNames(vst3::ProgramListID, vst3::int32) noexcept {
  return vst3::kInvalidArgument;
}

vst3::tresult Wrapper::getProgramPitchName(vst3::ProgramListID, vst3::int32, vst3::int16, vst3::TChar*) noexcept {
  return vst3::kInvalidArgument;
}

vst3::UnitID Wrapper::getSelectedUnit() noexcept { return vst3::kRootUnitId; }

vst3::tresult Wrapper::selectUnit(vst3::UnitID) noexcept { return vst3::kResultFalse; }

vst3::tresult Wrapper::getUnitByBus(vst3::MediaType, vst3::BusDirection, vst3::int32, vst3::int32,
                                    vst3::UnitID*) noexcept {
  return vst3::kResultFalse;
}

vst3::tresult Wrapper::setUnitProgramData(vst3::int32, vst3::int32, vst3::IBStream*) noexcept {
  return vst3::kInvalidArgument;
}

}  // namespace quillory::framework
