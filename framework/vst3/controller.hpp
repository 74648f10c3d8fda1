// The controller side: edit controller, parameters, units, MIDI mapping,
// note expressions and the host's component handler.
#pragma once

#include "framework/vst3/funknown.hpp"
#include "framework/vst3/stream.hpp"

namespace quillory::vst3 {

// Declared only, because createView needs no more than a pointer. Code that calls or releases the
// view must include its full definition.
class IPlugView;

// Filled in by the plug-in and read by the host across the binary boundary, so the order and types
// of the fields are part of the interface and must not change.
struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        // Flags are single bits to be combined with |. The values jump from bit 4 to bit 15, so
        // they cannot be counted through one after another.
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // A count of steps, not of values: n steps give n + 1 values. With 3 the normalized positions
    // are 0, 1/3, 2/3 and 1.
    int32 stepCount; // 0 continuous, 1 toggle, n discrete
    // Normalized to 0..1 even for a discrete parameter, so the default is not the plain value or
    // the step's index.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// Lies above kMaxParamId, so it can never be mistaken for a parameter's real id.
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;
inline constexpr ParamID kMinParamId = 0;
inline constexpr ParamID kMaxParamId = 0x7FFFFFFFu;

// Flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    // Several changes can be reported in one call by combining bits: kParamValuesChanged |
    // kLatencyChanged is 4 | 8, so 12.
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
    kParamIDMappingChanged = 1 << 11,
};

enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// The view type that IEditController::createView is asked for.
inline constexpr const char* kEditorViewType = "editor";

// Implemented by the host and called by the plug-in. A gesture is one beginEdit, any number of
// performEdit calls and one endEdit for the same id, which lets the host record it as a single
// automation move.
class IComponentHandler : public FUnknown {
  public:
    // Both sides find an interface by comparing these 16 bytes. A changed digit compiles, but the
    // interface is then no longer recognized.
    static constexpr Uid iid = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue value_normalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};

// An optional extension: the plug-in asks the host's handler for it through queryInterface and
// must cope with a host that does not have it.
class IComponentHandler2 : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    // Must be balanced by finishGroupEdit. The edits made in between belong together, as when one
    // control moves several parameters.
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
};

// The host calls through the virtual table, so the order of the methods is fixed. Inserting,
// removing or reordering one would make the host call the wrong function.
class IEditController : public IPluginBase {
  public:
    static constexpr Uid iid = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
    // Receives the processor's saved state so that the controller can match its parameter values
    // to it. setState and getState below carry the controller's own data instead.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    // Takes a position from 0 to getParameterCount() - 1. The methods after it take the ParamID
    // found in the info, which need not equal that position.
    virtual tresult getParameterInfo(int32 param_index, ParameterInfo* info) = 0;
    // string points to a 128-unit buffer.
    virtual tresult getParamStringByValue(ParamID id, ParamValue value_normalized,
                                          TChar* string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string,
                                          ParamValue* value_normalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue value_normalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plain_value) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    // Brings the controller up to date with a value the host already knows, so it is not an edit
    // to be reported back through performEdit.
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The returned view carries a reference that the caller must release; null means there is no
    // view of that name.
    virtual IPlugView* createView(FIDString name) = 0;
};

class IEditController2 : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
    virtual tresult setKnobMode(KnobMode mode) = 0;
    // With only_check set, the call just tells whether help is available and opens nothing. The
    // same holds for openAboutBox.
    virtual tresult openHelp(TBool only_check) = 0;
    virtual tresult openAboutBox(TBool only_check) = 0;
};

// --- Units ---------------------------------------------------------------------

inline constexpr UnitID kRootUnitId = 0;
// Zero cannot serve as "no parent", because it is the root unit's id.
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;
inline constexpr int32 kAllProgramInvalid = -1;

struct UnitInfo {
    UnitID id;
    // Links the units into a tree: a unit directly below the root has kRootUnitId here, and the
    // root itself has kNoParentUnitId.
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

class IUnitInfo : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unit_index, UnitInfo* info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 list_index, ProgramListInfo* info) = 0;
    // Programs are addressed by list id and index within that list, whereas getProgramListInfo
    // takes the position of the list itself.
    virtual tresult getProgramName(ProgramListID list_id, int32 program_index, TChar* name) = 0;
    virtual tresult getProgramInfo(ProgramListID list_id, int32 program_index, CString attribute_id,
                                   TChar* attribute_value) = 0;
    // The answer is a tresult, in which success is zero, so it must be compared with a result
    // constant and not tested as a bool.
    virtual tresult hasProgramPitchNames(ProgramListID list_id, int32 program_index) = 0;
    virtual tresult getProgramPitchName(ProgramListID list_id, int32 program_index,
                                        int16 midi_pitch, TChar* name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unit_id) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 bus_index, int32 channel,
                                 UnitID* unit_id) = 0;
    virtual tresult setUnitProgramData(int32 list_or_unit_id, int32 program_index,
                                       IBStream* data) = 0;
};

// --- MIDI mapping ----------------------------------------------------------------

// MIDI controller numbers (CtrlNumber); 0..127 are the MIDI 1.0 numbers.
enum ControllerNumbers : int16 {
    // Controllers 0 to 31 have their low 7 bits at the number plus 32, as here with 32 and for
    // data entry with 6 and 38. A high part of 1 and a low part of 5 make 1 * 128 + 5 = 133.
    kCtrlBankSelectMSB = 0,
    kCtrlModWheel = 1,
    kCtrlBreath = 2,
    kCtrlFoot = 4,
    kCtrlPortaTime = 5,
    kCtrlDataEntryMSB = 6,
    kCtrlVolume = 7,
    kCtrlBalance = 8,
    kCtrlPan = 10,
    kCtrlExpression = 11,
    kCtrlEffect1 = 12,
    kCtrlEffect2 = 13,
    kCtrlGPC1 = 16,
    kCtrlGPC2 = 17,
    kCtrlGPC3 = 18,
    kCtrlGPC4 = 19,
    kCtrlBankSelectLSB = 32,
    kCtrlDataEntryLSB = 38,
    kCtrlSustainOnOff = 64,
    kCtrlPortaOnOff = 65,
    kCtrlSustenutoOnOff = 66,
    kCtrlSoftPedalOnOff = 67,
    kCtrlLegatoFootSwOnOff = 68,
    kCtrlHold2OnOff = 69,
    kCtrlSoundVariation = 70,
    kCtrlFilterCutoff = 71,
    kCtrlReleaseTime = 72,
    kCtrlAttackTime = 73,
    kCtrlFilterResonance = 74,
    kCtrlDecayTime = 75,
    kCtrlVibratoRate = 76,
    kCtrlVibratoDepth = 77,
    kCtrlVibratoDelay = 78,
    kCtrlSoundCtrler10 = 79,
    kCtrlGPC5 = 80,
    kCtrlGPC6 = 81,
    kCtrlGPC7 = 82,
    kCtrlGPC8 = 83,
    kCtrlPortaControl = 84,
    kCtrlEff1Depth = 91,
    kCtrlEff2Depth = 92,
    kCtrlEff3Depth = 93,
    kCtrlEff4Depth = 94,
    kCtrlEff5Depth = 95,
    kCtrlDataIncrement = 96,
    kCtrlDataDecrement = 97,
    kCtrlNRPNSelectLSB = 98,
    kCtrlNRPNSelectMSB = 99,
    kCtrlRPNSelectLSB = 100,
    kCtrlRPNSelectMSB = 101,
    kCtrlAllSoundsOff = 120,
    kCtrlResetAllCtrlers = 121,
    kCtrlLocalCtrlOnOff = 122,
    kCtrlAllNotesOff = 123,
    kCtrlOmniModeOff = 124,
    kCtrlOmniModeOn = 125,
    kCtrlPolyModeOnOff = 126,
    kCtrlPolyModeOn = 127,
    // From here on the numbers exceed MIDI's 7-bit controller range, so they cannot clash with a
    // real controller.
    kAfterTouch = 128, // channel pressure
    kPitchBend = 129,
    // The size for a table indexed by controller number, covering 0 to 129. The next entry has the
    // same value, so one switch cannot have a case for both.
    kCountCtrlNumber = 130,
    kCtrlProgramChange = 130, // legacy MIDI CC output only
    kCtrlPolyPressure = 131,
    kCtrlQuarterFrame = 132,
    kSystemSongSelect = 133,
    kSystemSongPointer = 134,
    kSystemCableSelect = 135,
    kSystemTuneRequest = 136,
    kSystemMidiClockStart = 137,
    kSystemMidiClockContinue = 138,
    kSystemMidiClockStop = 139,
    kSystemActiveSensing = 140,
};

class IMidiMapping : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
    // Asked for each combination of bus, channel and controller. The id is meaningful only when
    // the result reports an assignment.
    virtual tresult getMidiControllerAssignment(int32 bus_index, int16 channel,
                                                CtrlNumber midi_controller_number, ParamID* id) = 0;
};

// --- Note expressions --------------------------------------------------------------

enum NoteExpressionTypeIDs : uint32 {
    kVolumeTypeID = 0,
    kPanTypeID = 1,
    kTuningTypeID = 2,
    kVibratoTypeID = 3,
    kExpressionTypeID = 4,
    kBrightnessTypeID = 5,
    // Text and phoneme expressions carry strings, unlike the numeric types before them.
    kTextTypeID = 6,
    kPhonemeTypeID = 7,
    // Types defined by a plug-in take their ids from this range, which keeps them apart from the
    // predefined ones.
    kCustomStart = 100000,
    kCustomEnd = 200000,
    kInvalidTypeID = 0xFFFFFFFFu,
};

struct NoteExpressionValueDescription {
    NoteExpressionValue defaultValue;
    NoteExpressionValue minimum;
    NoteExpressionValue maximum;
    int32 stepCount;
};

struct NoteExpressionTypeInfo {
    enum NoteExpressionTypeFlags : int32 {
        kIsBipolar = 1 << 0,
        kIsOneShot = 1 << 1,
        kIsAbsolute = 1 << 2,
        kAssociatedParameterIDValid = 1 << 3,
    };
    NoteExpressionTypeID typeId;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 unitId;
    NoteExpressionValueDescription valueDesc;
    // Valid only when flags contains kAssociatedParameterIDValid; otherwise it must be ignored.
    ParamID associatedParameterId;
    int32 flags;
};

class INoteExpressionController : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
    virtual int32 getNoteExpressionCount(int32 bus_index, int16 channel) = 0;
    // Takes an index below the count for the same bus and channel, while the two string
    // conversions below take the typeId found in the info.
    virtual tresult getNoteExpressionInfo(int32 bus_index, int16 channel,
                                          int32 note_expression_index,
                                          NoteExpressionTypeInfo* info) = 0;
    virtual tresult getNoteExpressionStringByValue(int32 bus_index, int16 channel,
                                                   NoteExpressionTypeID id,
                                                   NoteExpressionValue value_normalized,
                                                   TChar* string) = 0;
    virtual tresult getNoteExpressionValueByString(int32 bus_index, int16 channel,
                                                   NoteExpressionTypeID id, const TChar* string,
                                                   NoteExpressionValue* value_normalized) = 0;
};

} // namespace quillory::vst3
