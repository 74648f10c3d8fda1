// Basic VST3 types, result codes and interface ids as they are laid out on
// Linux x86-64 (System V ABI, no COM compatibility).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillory::vst3 {

using int8 = char;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using tresult = int32;
using TBool = uint8;
using TSize = int64;
using TPtrInt = uint64;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using String128 = TChar[128];
using CString = const char8*;
using FIDString = const char8*;
using TUID = char[16];

using UCoord = int32;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using ParamID = uint32;
using ParamValue = double;
using CtrlNumber = int16;
using TQuarterNotes = double;
using TSamples = int64;
using ColorSpec = uint32;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using KnobMode = int32;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;
using AttrID = const char*;

// Result codes of the non-Windows platforms.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// A 16-byte interface or class id. The four 32-bit words are stored one
// after another, each most significant byte first.
struct Uid {
    char bytes[16];

    const char* data() const { return bytes; }
    // Compares with 16 raw bytes as the host passes them; null never matches.
    bool matches(const void* raw) const {
        return raw != nullptr && std::memcmp(bytes, raw, 16) == 0;
    }
    friend bool operator==(const Uid& a, const Uid& b) {
        return std::memcmp(a.bytes, b.bytes, 16) == 0;
    }
};

constexpr Uid make_uid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    Uid uid{};
    const uint32 words[4] = {l1, l2, l3, l4};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            uid.bytes[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xFF);
        }
    }
    return uid;
}

// A class id written as its 16 ASCII characters (no terminator is stored).
constexpr Uid make_uid_from_text(const char (&text)[17]) {
    Uid uid{};
    for (int i = 0; i < 16; ++i) uid.bytes[i] = text[i];
    return uid;
}

// The id of an interface type, e.g. iid_of<IComponent>().
template <typename Interface> constexpr const Uid& iid_of() {
    return Interface::iid;
}

} // namespace quillory::vst3
