// The host-facing object of one plug-in instance: component, edit
// controller, audio processor, MIDI mapping, note expressions, process
// context requirements and units, all on one reference count, around the
// instance's shared WrapperInner.
#pragma once

#include <memory>

#include "framework/vst3/vst3.hpp"
#include "framework/wrapper/com.hpp"
#include "framework/wrapper/wrapper_inner.hpp"

namespace quillory::framework {

// IComponent and IEditController both have setState and getState with the
// same signature but different meanings; these two bases give each pair a
// name of its own.
class ComponentInterface : public vst3::IComponent {
  public:
    // A call made through an IComponent pointer lands here and goes on to component_set_state.
    // Marking it final stops Wrapper from overriding setState itself, which would merge the
    // component's and the controller's meanings again.
    vst3::tresult setState(vst3::IBStream* state) noexcept final {
        return component_set_state(state);
    }
    vst3::tresult getState(vst3::IBStream* state) noexcept final {
        return component_get_state(state);
    }

  protected:
    // The derived class supplies the body under this name. It is protected, so outside callers
    // reach it through getState and setState of the matching interface.
    virtual vst3::tresult component_set_state(vst3::IBStream* state) noexcept = 0;
    virtual vst3::tresult component_get_state(vst3::IBStream* state) noexcept = 0;
};

// The controller's half of the same pattern. If Wrapper inherited the two interfaces directly, a
// single setState override would fill both slots and could not tell which one the host had called.
class ControllerInterface : public vst3::IEditController {
  public:
    vst3::tresult setState(vst3::IBStream* state) noexcept final {
        return controller_set_state(state);
    }
    vst3::tresult getState(vst3::IBStream* state) noexcept final {
        return controller_get_state(state);
    }

  protected:
    // The signature is the same as for the component's hook, so the distinct name is the only
    // thing that keeps the two apart inside Wrapper.
    virtual vst3::tresult controller_set_state(vst3::IBStream* state) noexcept = 0;
    virtual vst3::tresult controller_get_state(vst3::IBStream* state) noexcept = 0;
};

// Each interface base brings its own FUnknown, so a plain cast from Wrapper to FUnknown is
// ambiguous and has to go through one chosen base. The pointers to the different bases have
// different addresses, which is why a host must use the pointer that queryInterface gave it for
// that interface and not cast one into another.
class Wrapper final : public ComponentInterface,
                      public ControllerInterface,
                      public vst3::IAudioProcessor,
                      public vst3::IMidiMapping,
                      public vst3::INoteExpressionController,
                      public vst3::IProcessContextRequirements,
                      public vst3::IUnitInfo {
  public:
    // A new wrapper with reference count 1.
    explicit Wrapper(std::shared_ptr<WrapperInner> inner);

    // Returns a reference to the member, valid only as long as the wrapper lives. Copy the
    // shared_ptr to keep the inner object beyond that.
    const std::shared_ptr<WrapperInner>& inner() const { return inner_; }

    // FUnknown (through every interface)
    vst3::tresult queryInterface(const char* iid, void** obj) noexcept override;
    // One override fills the slot of every base, so references taken through different interface
    // pointers add up in the same count.
    vst3::uint32 addRef() noexcept override;
    // The caller must not use its pointer after giving up its reference, even when the returned
    // count is above zero.
    vst3::uint32 release() noexcept override;

    // IPluginBase (the component's and the controller's)
    vst3::tresult initialize(vst3::FUnknown* context) noexcept override;
    // Component and controller both derive from IPluginBase, so a call through either arrives
    // here, and the body cannot tell from the call which of the two was meant.
    vst3::tresult terminate() noexcept override;

    // IComponent
    vst3::tresult getControllerClassId(char* class_id) noexcept override;
    vst3::tresult setIoMode(vst3::IoMode mode) noexcept override;
    vst3::int32 getBusCount(vst3::MediaType type, vst3::BusDirection dir) noexcept override;
    // The index runs from 0 to getBusCount() - 1 for the same media type and direction; each such
    // pair is numbered separately.
    vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                             vst3::BusInfo* bus) noexcept override;
    vst3::tresult getRoutingInfo(vst3::RoutingInfo* in_info,
                                 vst3::RoutingInfo* out_info) noexcept override;
    vst3::tresult activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                              vst3::TBool state) noexcept override;
    // WrapperInner::set_active refuses activation with kResultFalse while there is no buffer
    // configuration, so processing has to be set up first.
    vst3::tresult setActive(vst3::TBool state) noexcept override;

    // IEditController
    vst3::tresult setComponentState(vst3::IBStream* state) noexcept override;
    vst3::int32 getParameterCount() noexcept override;
    // Takes a position from 0 to getParameterCount() - 1, unlike the other parameter calls, which
    // take the ParamID reported in the info.
    vst3::tresult getParameterInfo(vst3::int32 param_index,
                                   vst3::ParameterInfo* info) noexcept override;
    // The host passes a String128, so the text and its terminator must fit into 128 UTF-16 units.
    vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue value_normalized,
                                        vst3::TChar* string) noexcept override;
    vst3::tresult getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                        vst3::ParamValue* value_normalized) noexcept override;
    vst3::ParamValue normalizedParamToPlain(vst3::ParamID id,
                                            vst3::ParamValue value_normalized) noexcept override;
    vst3::ParamValue plainParamToNormalized(vst3::ParamID id,
                                            vst3::ParamValue plain_value) noexcept override;
    // The inner lookup prefers a value still parked for the audio side over the parameter's own,
    // so a host reads back what it has just set. For an unknown id it answers 0.5.
    vst3::ParamValue getParamNormalized(vst3::ParamID id) noexcept override;
    // The inner setter parks the value while processing is on and applies it at once otherwise. It
    // refuses NaN and infinities in both cases.
    vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) noexcept override;
    // The inner handler slot takes its reference on the new handler before it releases the old
    // one, so setting the same handler again cannot destroy it in between. Null empties the slot.
    vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) noexcept override;
    vst3::IPlugView* createView(vst3::FIDString name) noexcept override;

    // IAudioProcessor
    vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 num_ins,
                                     vst3::SpeakerArrangement* outputs,
                                     vst3::int32 num_outs) noexcept override;
    vst3::tresult getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                    vst3::SpeakerArrangement* arr) noexcept override;
    // Must agree with process_locked, which answers kResultFalse to a block with audio whose
    // samples are not 32-bit.
    vst3::tresult canProcessSampleSize(vst3::int32 symbolic_sample_size) noexcept override;
    // The host asks again after a restart with the latency flag, so the new value has to be
    // published before that restart is requested.
    vst3::uint32 getLatencySamples() noexcept override;
    vst3::tresult setupProcessing(vst3::ProcessSetup* setup) noexcept override;
    // May arrive on the audio thread, which is why WrapperInner::set_processing only tries for the
    // plug-in lock when it switches on.
    vst3::tresult setProcessing(vst3::TBool state) noexcept override;
    vst3::tresult process(vst3::ProcessData* data) noexcept override;
    vst3::uint32 getTailSamples() noexcept override;

    // IMidiMapping
    vst3::tresult getMidiControllerAssignment(vst3::int32 bus_index, vst3::int16 channel,
                                              vst3::CtrlNumber midi_controller_number,
                                              vst3::ParamID* id) noexcept override;

    // INoteExpressionController
    vst3::int32 getNoteExpressionCount(vst3::int32 bus_index,
                                       vst3::int16 channel) noexcept override;
    // The expression index is valid from 0 to getNoteExpressionCount() - 1 for the same bus and
    // channel.
    vst3::tresult getNoteExpressionInfo(vst3::int32 bus_index, vst3::int16 channel,
                                        vst3::int32 note_expression_index,
                                        vst3::NoteExpressionTypeInfo* info) noexcept override;
    vst3::tresult getNoteExpressionStringByValue(vst3::int32 bus_index, vst3::int16 channel,
                                                 vst3::NoteExpressionTypeID id,
                                                 vst3::NoteExpressionValue value_normalized,
                                                 vst3::TChar* string) noexcept override;
    vst3::tresult
    getNoteExpressionValueByString(vst3::int32 bus_index, vst3::int16 channel,
                                   vst3::NoteExpressionTypeID id, const vst3::TChar* string,
                                   vst3::NoteExpressionValue* value_normalized) noexcept override;

    // IProcessContextRequirements
    vst3::uint32 getProcessContextRequirements() noexcept override;

    // IUnitInfo
    vst3::int32 getUnitCount() noexcept override;
    vst3::tresult getUnitInfo(vst3::int32 unit_index, vst3::UnitInfo* info) noexcept override;
    vst3::int32 getProgramListCount() noexcept override;
    vst3::tresult getProgramListInfo(vst3::int32 list_index,
                                     vst3::ProgramListInfo* info) noexcept override;
    vst3::tresult getProgramName(vst3::ProgramListID list_id, vst3::int32 program_index,
                                 vst3::TChar* name) noexcept override;
    vst3::tresult getProgramInfo(vst3::ProgramListID list_id, vst3::int32 program_index,
                                 vst3::CString attribute_id,
                                 vst3::TChar* attribute_value) noexcept override;
    vst3::tresult hasProgramPitchNames(vst3::ProgramListID list_id,
                                       vst3::int32 program_index) noexcept override;
    vst3::tresult getProgramPitchName(vst3::ProgramListID list_id, vst3::int32 program_index,
                                      vst3::int16 midi_pitch, vst3::TChar* name) noexcept override;
    vst3::UnitID getSelectedUnit() noexcept override;
    vst3::tresult selectUnit(vst3::UnitID unit_id) noexcept override;
    vst3::tresult getUnitByBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 bus_index,
                               vst3::int32 channel, vst3::UnitID* unit_id) noexcept override;
    vst3::tresult setUnitProgramData(vst3::int32 list_or_unit_id, vst3::int32 program_index,
                                     vst3::IBStream* data) noexcept override;

  protected:
    // IComponent's state calls carry the instance's state.
    vst3::tresult component_set_state(vst3::IBStream* state) noexcept override;
    vst3::tresult component_get_state(vst3::IBStream* state) noexcept override;
    // The controller's own state is empty: component and controller are one object.
    vst3::tresult controller_set_state(vst3::IBStream* state) noexcept override;
    vst3::tresult controller_get_state(vst3::IBStream* state) noexcept override;

  private:
    // Private, so outside code can neither delete a wrapper nor put one on the stack; its life
    // ends through the reference count.
    ~Wrapper() = default;

    // The channel count of an audio bus, 0 when there is none.
    vst3::uint32 audio_bus_channels(vst3::BusDirection dir, vst3::int32 index) const;

    // Starts at 1 for the creator, who has to release that reference or hand it on; otherwise the
    // wrapper never goes away.
    RefCount ref_count_;
    // Shared because run loop handlers and background tasks hold weak references to the inner
    // object. One that has locked its reference keeps the inner object alive until it is done,
    // even if the wrapper goes first; one that comes later finds nothing and does nothing.
    std::shared_ptr<WrapperInner> inner_;
};

} // namespace quillory::framework
