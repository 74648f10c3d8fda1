#pragma once
// The records that pass between the framework's audio side and the rack's
// audio engine: the processing set-up, the result of one processed piece of
// a host block, and the note and MIDI events with their sample positions.
// Free of VST3 types, so the rack and the modules can use them directly.
// The stereo frame and the frame ring every layer shares are defined with the
// numeric helpers, where the DSP cores (which see nothing of the framework)
// reach them too; here they are the same types under the framework's name.

#include "modules/numeric/stereo.hpp"

#include <cstdint>
#include <optional>

namespace quillory::framework {

using Stereo = numeric::Stereo;
using FrameRing = numeric::FrameRing;

enum class ProcessMode : std::uint8_t { Realtime = 0, Buffered = 1, Offline = 2 };

// The host's processMode: 1 buffered, 2 offline, anything else real time.
constexpr ProcessMode process_mode_from_host(std::int32_t mode) noexcept {
    switch (mode) {
    case 1:
        return ProcessMode::Buffered;
    case 2:
        return ProcessMode::Offline;
    default:
        return ProcessMode::Realtime;
    }
}

struct BufferConfig {
    float sample_rate = 0.0f;
    std::optional<std::uint32_t> min_buffer_size; // always absent for VST3
    std::uint32_t max_buffer_size = 0;
    ProcessMode process_mode = ProcessMode::Realtime;
};

// The result of processing one piece of a host block.
struct ProcessStatus {
    enum class Kind : std::uint8_t { Error, Normal, Tail, KeepAlive };
    Kind kind = Kind::Normal;
    std::uint32_t tail_samples = 0; // for Tail
    const char* error = nullptr;    // static text, for Error

    static constexpr ProcessStatus normal() noexcept { return {}; }
    static constexpr ProcessStatus keep_alive() noexcept { return {Kind::KeepAlive, 0, nullptr}; }
    static constexpr ProcessStatus tail(std::uint32_t n) noexcept {
        return {Kind::Tail, n, nullptr};
    }
    static constexpr ProcessStatus failure(const char* text) noexcept {
        return {Kind::Error, 0, text};
    }

    // What the host reads as its tail length: keep-alive is infinite,
    // normal and error are 0.
    constexpr std::uint32_t host_tail_samples() const noexcept {
        switch (kind) {
        case Kind::KeepAlive:
            return 0xFFFFFFFFu;
        case Kind::Tail:
            return tail_samples;
        default:
            return 0;
        }
    }
    friend constexpr bool operator==(const ProcessStatus&, const ProcessStatus&) = default;
};

// One note or MIDI event. `timing` counts samples from the start of the piece
// in which it is delivered. Fields that a kind does not use stay 0.
struct TimedEvent {
    enum class Kind : std::uint8_t {
        NoteOn = 0,
        NoteOff = 1,
        Choke = 2,
        PolyPressure = 6,
        PolyVolume = 7,
        PolyPan = 8,
        PolyTuning = 9,
        PolyVibrato = 10,
        PolyBrightness = 11,
        PolyExpression = 12,
        ChannelPressure = 13,
        PitchBend = 14,
        ControlChange = 15,
        ProgramChange = 16,
    };

    Kind kind = Kind::NoteOn;
    std::uint32_t timing = 0;
    std::optional<std::int32_t> voice_id;
    std::uint8_t channel = 0;
    std::uint8_t note = 0; // also the controller number or the program
    float value = 0.0f;    // velocity, pressure, gain, pan, tuning, value

    // Controller and program numbers share the note field.
    constexpr std::uint8_t controller() const noexcept { return note; }
    constexpr std::uint8_t program() const noexcept { return note; }
    friend constexpr bool operator==(const TimedEvent&, const TimedEvent&) = default;
};

} // namespace quillory::framework
