/*
 * Converts three kinds of host input into TimedEvents: raw MIDI bytes, points on controller
 * pseudo-parameters and note expressions. The first two conversions depend on their arguments
 * alone. Note expressions need memory: register_note has to see a note-on before translate_event
 * can find the channel and key for its note id. Input that cannot be mapped yields no event rather
 * than an error.
 */
#include "framework/wrapper/midi_events.hpp"

#include "framework/wrapper/param_registry.hpp"

namespace quillory::framework {

std::optional<TimedEvent> midi_message_event(std::uint32_t timing,
                                             std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < 2) return std::nullopt;
    TimedEvent e;
    e.timing = timing;
    // The low four bits are the channel, 0 to 15, and the high four the message type: 0x93 is a
    // note-on for channel 3.
    e.channel = bytes[0] & 0x0F;
    const std::uint8_t status = bytes[0] & 0xF0;
    const bool three = bytes.size() >= 3;
    // Checks type and length before any third byte is read. The second switch relies on this: its
    // default can only be 0xE0, as other types have returned already.
    switch (status) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
        if (!three) return std::nullopt;
        break;
    case 0xC0:
    case 0xD0:
        break;
    default:
        return std::nullopt;
    }
    switch (status) {
    case 0x80:
        e.kind = TimedEvent::Kind::NoteOff;
        e.note = bytes[1];
        e.value = static_cast<float>(bytes[2]) / 127.0f;
        break;
    case 0x90:
        e.kind = bytes[2] > 0 ? TimedEvent::Kind::NoteOn : TimedEvent::Kind::NoteOff;
        e.note = bytes[1];
        e.value = static_cast<float>(bytes[2]) / 127.0f;
        break;
    case 0xA0:
        e.kind = TimedEvent::Kind::PolyPressure;
        e.note = bytes[1];
        e.value = static_cast<float>(bytes[2]) / 127.0f;
        break;
    case 0xB0:
        e.kind = TimedEvent::Kind::ControlChange;
        e.note = bytes[1];
        e.value = static_cast<float>(bytes[2]) / 127.0f;
        break;
    case 0xC0:
        e.kind = TimedEvent::Kind::ProgramChange;
        // The program number travels in the note field, and value keeps its default.
        e.note = bytes[1];
        break;
    case 0xD0:
        e.kind = TimedEvent::Kind::ChannelPressure;
        e.value = static_cast<float>(bytes[1]) / 127.0f;
        break;
    default: // 0xE0
        e.kind = TimedEvent::Kind::PitchBend;
        // The low seven bits come first in the message. Bytes 0 and 64 give 8192 / 16383, about
        // 0.5, which is the centre; 127 and 127 give 16383 / 16383 = 1.
        e.value = static_cast<float>(bytes[2] * 128 + bytes[1]) / 16383.0f;
        break;
    }
    return e;
}

TimedEvent midi_param_event(std::uint32_t timing, std::uint32_t index, float value) noexcept {
    TimedEvent e;
    e.timing = timing;
    // Indices run through all controllers of one channel before the next: kMidiControllers + 7 is
    // controller 7 on channel 1, counted from 0.
    e.channel = static_cast<std::uint8_t>(index / kMidiControllers);
    const std::uint32_t controller = index % kMidiControllers;
    e.value = value;
    if (controller == kMidiChannelPressure) {
        e.kind = TimedEvent::Kind::ChannelPressure;
    } else if (controller == kMidiPitchBend) {
        e.kind = TimedEvent::Kind::PitchBend;
    } else {
        e.kind = TimedEvent::Kind::ControlChange;
        e.note = static_cast<std::uint8_t>(controller);
    }
    return e;
}

void NoteExpressionController::register_note(const vst3::NoteOnEvent& note) noexcept {
    slots_[next_] = {note.noteId, static_cast<std::uint8_t>(note.pitch),
                     static_cast<std::uint8_t>(note.channel)};
    // The slots form a ring, so the 33rd note-on overwrites the first and expressions for that
    // older note id no longer find it.
    next_ = (next_ + 1) % kSlots;
}

std::optional<TimedEvent> NoteExpressionController::translate_event(
    std::uint32_t timing, const vst3::NoteExpressionValueEvent& event) const noexcept {
    const Slot* slot = nullptr;
    for (const Slot& s : slots_) {
        if (s.note_id == event.noteId) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) return std::nullopt;
    const auto v = static_cast<float>(event.value);
    TimedEvent e;
    switch (event.typeId) {
    case 0:
        e.kind = TimedEvent::Kind::PolyVolume;
        // The host's value is normalized: 0.25 becomes gain 1, and 1 becomes gain 4.
        e.value = v * 4.0f;
        break;
    case 1:
        e.kind = TimedEvent::Kind::PolyPan;
        // Maps 0 to 1 onto -1 to 1, with 0.5 as the centre.
        e.value = v * 2.0f - 1.0f;
        break;
    case 2:
        e.kind = TimedEvent::Kind::PolyTuning;
        // The result is in semitones from -120 to 120: 0.5 is no change and 0.55 is about 12, one
        // octave up.
        e.value = (v - 0.5f) * 240.0f;
        break;
    case 3:
        e.kind = TimedEvent::Kind::PolyVibrato;
        e.value = v;
        break;
    case 4:
        e.kind = TimedEvent::Kind::PolyExpression;
        e.value = v;
        break;
    case 5:
        e.kind = TimedEvent::Kind::PolyBrightness;
        e.value = v;
        break;
    default:
        return std::nullopt;
    }
    e.timing = timing;
    e.channel = slot->channel;
    e.note = slot->note;
    e.voice_id = event.noteId;
    return e;
}

} // namespace quillory::framework
