// Events and parameter changes as the host passes them into the process call.
#pragma once

#include "framework/vst3/funknown.hpp"

namespace quillory::vst3 {

// Describes what happens within one audio block, in records whose field order is part of the
// binary interface. An Event carries the shared header, and its type tells which union member
// holds the payload. IEventList hands events over by copy, while IParameterChanges gives out one
// IParamValueQueue per parameter, whose points are then read by index. ProcessData in
// processor.hpp carries pointers to both kinds of list.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

// The fields are not in NoteOnEvent's order: tuning comes last here, at offset 12, but sits at
// offset 4 there, so the two records can't be read through each other.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };
    uint32 size;
    uint32 type;
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct NoteExpressionValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    NoteExpressionValue value;
};

struct NoteExpressionIntValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint64 value;
};

// text is only pointed to, so copying the event copies the pointer and not the characters.
struct NoteExpressionTextEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

struct Event {
    enum EventFlags : uint16 {
        kIsLive = 1 << 0,
        kUserReserved1 = 1 << 14,
        kUserReserved2 = 1 << 15,
    };
    // The numbers don't follow the order of the union: the integer expression value is 8, after
    // chord and scale. Pick the member by name, not by position.
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kNoteExpressionIntValueEvent = 8,
        kLegacyMIDICCOutEvent = 65535,
    };

    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    // Starts at offset 24, since the pointers and doubles inside need 8-byte alignment and type
    // ends at 20. The largest member, noteExpressionText, takes 24 bytes and brings Event to 48.
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionIntValueEvent noteExpressionIntValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

// Note ids in this range are never used by hosts.
inline constexpr int32 kNoteIDUserRangeLowerBound = -10000;
inline constexpr int32 kNoteIDUserRangeUpperBound = -1000;

class IEventList : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
    virtual int32 getEventCount() = 0;
    // Copies one event into *e.
    virtual tresult getEvent(int32 index, Event* e) = 0;
    // Copies *e into the list.
    virtual tresult addEvent(Event* e) = 0;
};

class IParamValueQueue : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    // sample_offset counts from the start of the block, and value is normalized to 0..1.
    virtual tresult getPoint(int32 index, int32* sample_offset, ParamValue* value) = 0;
    virtual tresult addPoint(int32 sample_offset, ParamValue value, int32* index) = 0;
};

class IParameterChanges : public FUnknown {
  public:
    static constexpr Uid iid = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
    virtual int32 getParameterCount() = 0;
    // Both return a queue owned by the list, without an added reference.
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // The id is passed by pointer.
    virtual IParamValueQueue* addParameterData(const ParamID* id, int32* index) = 0;
};

} // namespace quillory::vst3
