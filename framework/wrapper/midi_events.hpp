// Turning what the host sends into the process call into TimedEvents: raw
// MIDI messages of data events, MIDI controller pseudo-parameter points and
// note expressions for notes the host has started.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "framework/audio/records.hpp"
#include "framework/vst3/events.hpp"

namespace quillory::framework {

// One MIDI channel message: note off/on (velocity 0 is a note off), poly
// pressure, control change, program change, channel pressure, pitch bend.
// Shorter messages than their status needs, system messages and anything
// else give nothing.
std::optional<TimedEvent> midi_message_event(std::uint32_t timing,
                                             std::span<const std::uint8_t> bytes) noexcept;

// The event of a point on MIDI controller pseudo-parameter n (0..2079).
TimedEvent midi_param_event(std::uint32_t timing, std::uint32_t index, float value) noexcept;

// Remembers the last 32 host note-ons so note expressions (which name only
// the host's note id) reach the right channel and note.
class NoteExpressionController {
  public:
    static constexpr std::size_t kSlots = 32;

    void register_note(const vst3::NoteOnEvent& note) noexcept;
    std::optional<TimedEvent>
    translate_event(std::uint32_t timing,
                    const vst3::NoteExpressionValueEvent& event) const noexcept;

  private:
    struct Slot {
        std::int32_t note_id = 0;
        std::uint8_t note = 0;
        std::uint8_t channel = 0;
    };
    std::array<Slot, kSlots> slots_{};
    std::size_t next_ = 0;
};

} // namespace quillory::framework
