// The processor side: component, buses, audio processor and the records of
// the process call.
#pragma once

#include "framework/vst3/events.hpp"
#include "framework/vst3/funknown.hpp"
#include "framework/vst3/stream.hpp"

namespace quillory::vst3 {

// Declares the contract by which a host configures a plug-in's processing half and then runs it
// block by block. The host inspects and activates buses through IComponent, agrees on speaker
// arrangements and sample format through IAudioProcessor, and calls setupProcessing before
// setActive turns the component on. Each process call then receives a ProcessData that points to
// the audio buffers, parameter changes, events and transport state of that block. The enumerations
// have int32 as their underlying type, so they match the 32-bit fields that carry their values.
enum MediaTypes : int32 { kAudio = 0, kEvent = 1, kNumMediaTypes = 2 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

struct BusInfo {
    enum BusFlags : uint32 {
        kDefaultActive = 1 << 0,
        kIsControlVoltage = 1 << 1,
    };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount; // for event buses: the number of MIDI channels
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel; // -1: all channels
};

// Speaker bits and arrangements.
namespace speaker {
inline constexpr Speaker kSpeakerL = 1ull << 0;
inline constexpr Speaker kSpeakerR = 1ull << 1;
inline constexpr Speaker kSpeakerC = 1ull << 2;
inline constexpr Speaker kSpeakerLfe = 1ull << 3;
inline constexpr Speaker kSpeakerLs = 1ull << 4;
inline constexpr Speaker kSpeakerRs = 1ull << 5;
inline constexpr Speaker kSpeakerLc = 1ull << 6;
inline constexpr Speaker kSpeakerRc = 1ull << 7;
inline constexpr Speaker kSpeakerS = 1ull << 8;
// A second name for the same bit, so kSpeakerS | kSpeakerCs still counts as one speaker.
inline constexpr Speaker kSpeakerCs = kSpeakerS;
inline constexpr Speaker kSpeakerSl = 1ull << 9;
inline constexpr Speaker kSpeakerSr = 1ull << 10;
inline constexpr Speaker kSpeakerTc = 1ull << 11;
inline constexpr Speaker kSpeakerTfl = 1ull << 12;
inline constexpr Speaker kSpeakerTfc = 1ull << 13;
inline constexpr Speaker kSpeakerTfr = 1ull << 14;
inline constexpr Speaker kSpeakerTrl = 1ull << 15;
inline constexpr Speaker kSpeakerTrc = 1ull << 16;
inline constexpr Speaker kSpeakerTrr = 1ull << 17;
inline constexpr Speaker kSpeakerLfe2 = 1ull << 18;
inline constexpr Speaker kSpeakerM = 1ull << 19;
} // namespace speaker

namespace speaker_arr {
inline constexpr SpeakerArrangement kEmpty = 0;
// Mono has its own speaker bit, 0x80000, and is not the left speaker alone. An arrangement of just
// kSpeakerL therefore doesn't compare equal to kMono.
inline constexpr SpeakerArrangement kMono = speaker::kSpeakerM;
inline constexpr SpeakerArrangement kStereo = speaker::kSpeakerL | speaker::kSpeakerR;
} // namespace speaker_arr

enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

inline constexpr uint32 kNoTail = 0;
// A marker and not a length: adding even one sample to it wraps to 0, which would read as kNoTail.
// Test for it before doing arithmetic with a tail.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

// One entry per bus. In silenceFlags, 0x3 marks channels 0 and 1 as silent; building the mask
// needs a 64-bit shift, because 1 << n on a plain int fails from channel 32 on.
struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags; // bit n: channel n is silent
    // Both pointers occupy the same bytes. symbolicSampleSize in ProcessData decides which one may
    // be read: channelBuffers32 for kSample32, channelBuffers64 for kSample64.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    uint32 framesPerSecond;
    uint32 flags;
};

struct Chord {
    // The cast is required because 0xF000 is 61440, beyond the int16 maximum of 32767. The stored
    // value is -4096, which keeps the same 16 bits but sign-extends when widened to int.
    enum Masks : int16 { kChordMask = 0x0FFF, kReservedMask = static_cast<int16>(0xF000) };
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

// Most musical and clock fields mean something only if their valid bit is set in state, so test
// the bit before reading. With kTempoValid clear, for example, tempo must not be used.
struct ProcessContext {
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        // Tells whether looping is switched on; whether cycleStartMusic and cycleEndMusic hold
        // usable positions is a separate bit, kCycleValid.
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

class IParameterChanges;
class IEventList;

// inputs and outputs are arrays of numInputs and numOutputs buses. numSamples may differ from
// block to block but stays within the maxSamplesPerBlock given to setupProcessing, and it can be 0
// when a host only delivers parameter changes.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges; // may be null
    IEventList* inputEvents;                   // may be null
    IEventList* outputEvents;                  // may be null
    ProcessContext* processContext;            // may be null
};

// Deriving from IPluginBase puts initialize and terminate in slots 3 and 4, so the methods
// declared here start at slot 5.
class IComponent : public IPluginBase {
  public:
    static constexpr Uid iid = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    virtual tresult getControllerClassId(char* class_id) = 0; // writes 16 bytes
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo* in_info, RoutingInfo* out_info) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};

class IAudioProcessor : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 num_ins,
                                       SpeakerArrangement* outputs, int32 num_outs) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) = 0;
    // Support is reported as kResultOk, which is 0. Compare the result with that constant, since
    // using it as a bool reverses the answer.
    virtual tresult canProcessSampleSize(int32 symbolic_sample_size) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData* data) = 0;
    virtual uint32 getTailSamples() = 0;
};

class IProcessContextRequirements : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
    // These bits are numbered separately from ProcessContext::StatesAndFlags: tempo is bit 6 here
    // but bit 10 there, so the two sets can't be mixed.
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    // The answer is a combination of flags; tempo plus time signature, for instance, is 0x40 |
    // 0x80 = 0xC0.
    virtual uint32 getProcessContextRequirements() = 0;
};

} // namespace quillory::vst3
