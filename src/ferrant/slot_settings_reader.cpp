/*
 * Turns parameter controls into plain settings for filters, modulation routes, envelopes and LFOs,
 * and converts framework events to MIDI events. Envelope and LFO settings share one flat offset
 * layout: modulator_settings builds them in full, or from an unmodulated copy through remodulate,
 * which touches just the fields whose offsets move or have stopped moving. The bit mask remodulate
 * returns is what its next call on the same settings needs as moved.
 */
#include "src/ferrant/slot_settings_reader.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ferrant {
namespace {

namespace num = quillory::numeric;

// A parameter's value moved by a modulation offset in its normalized range.
float modulated(const quillory::framework::FloatParam& p, float offset) noexcept {
    // Zero and non-finite offsets return the plain value directly, without a trip through the
    // normalized range. Otherwise the sum is held to 0..1, so 0.8 plus 0.5 gives the plain value
    // at 1.
    if (offset == 0.0f || !std::isfinite(offset)) return p.value();
    return p.preview_plain(std::min(1.0f, std::max(0.0f, p.normalized_value() + offset)));
}

} // namespace

FilterSettings read_filter_settings(const FilterControls& c, float cutoff_offset,
                                    float resonance_offset) noexcept {
    FilterSettings s;
    // Comb overrides the kind. Clamping before the cast keeps the enum value within 0 to 3, so a 7
    // becomes 3.
    s.mode = c.filter_comb.value()
                 ? FilterMode::Comb
                 : static_cast<FilterMode>(std::clamp<std::int32_t>(c.filter_kind.value(), 0, 3));
    float cutoff = c.filter_cutoff.value();
    const float co = num::finite_or_zero(cutoff_offset);
    // An offset of 1 spans ten octaves: 440 Hz with 0.1 doubles to 880 Hz, and 20 Hz with 1
    // reaches 20480 Hz, which the clamp holds to 20000.
    if (co != 0.0f) cutoff *= std::exp2(10.0f * co);
    s.cutoff = num::clamp(cutoff, 20.0f, 20000.0f);
    // Unlike the cutoff, resonance takes its offset as a plain sum.
    s.resonance =
        num::clamp(c.filter_resonance.value() + num::finite_or_zero(resonance_offset), 0.0f, 1.0f);
    s.enabled = c.filter_enabled.value();
    return s;
}

namespace mod {

std::optional<Route> decode_row(const ModRoute& row) noexcept {
    return decode_row(row.mod_source.value(), row.mod_source_extended.value(),
                      row.mod_target.value(), row.mod_target_extended.value(),
                      row.mod_amount.value());
}

RouteTable read_route_table(const ZephylControls& controls) noexcept {
    RouteTable table;
    // Rows that decode to no route are skipped; the rest are added in row order.
    for (const ModRoute& row : controls.modulation)
        if (const auto r = decode_row(row)) table.add(*r);
    return table;
}

} // namespace mod

// Maps the event kind and copies channel, note, value and voice id without rescaling. A kind with
// no case here yields nullopt, so callers must check the result before using it.
std::optional<quorl::midi::MidiEvent>
note_event(const quillory::framework::TimedEvent& e) noexcept {
    namespace midi = quorl::midi;
    using Kind = quillory::framework::TimedEvent::Kind;
    midi::MidiEvent m;
    m.channel = e.channel;
    m.note = e.note;
    m.value = e.value;
    m.voice_id = e.voice_id;
    switch (e.kind) {
    case Kind::NoteOn:
        m.kind = midi::EventKind::NoteOn;
        break;
    case Kind::NoteOff:
        m.kind = midi::EventKind::NoteOff;
        break;
    case Kind::Choke:
        m.kind = midi::EventKind::Choke;
        break;
    case Kind::PolyPressure:
        m.kind = midi::EventKind::NotePressure;
        break;
    case Kind::PolyVolume:
        m.kind = midi::EventKind::NoteVolume;
        break;
    case Kind::PolyPan:
        m.kind = midi::EventKind::NotePan;
        break;
    case Kind::PolyTuning:
        m.kind = midi::EventKind::NoteTuning;
        break;
    case Kind::PolyExpression:
        m.kind = midi::EventKind::NoteExpression;
        break;
    case Kind::PolyBrightness:
        m.kind = midi::EventKind::NoteBrightness;
        break;
    case Kind::ChannelPressure:
        m.kind = midi::EventKind::ChannelPressure;
        break;
    case Kind::PitchBend:
        m.kind = midi::EventKind::PitchBend;
        break;
    case Kind::ControlChange:
        m.kind = midi::EventKind::ControlChange;
        break;
    default:
        return std::nullopt; // vibrato, program change, kinds 3-5 and above 16
    }
    return m;
}

// Computes the settings afresh from the controls; shape, retrigger and sync take no offset.
ModulatorSettings
modulator_settings(const ZephylControls& controls,
                   const std::array<float, mod::kModulatorTargetCount>& offsets) noexcept {
    ModulatorSettings out;
    for (std::size_t e = 0; e < kEnvelopeCount; ++e) {
        const EnvelopeControls& c = controls.envelopes[e];
        const float* o = &offsets[4 * e];
        out.envelopes[e] = {modulated(c.env_attack, o[0]), modulated(c.env_decay, o[1]),
                            modulated(c.env_sustain, o[2]), modulated(c.env_release, o[3])};
    }
    // Offsets run four per envelope, then two per LFO. With a base of 16, the beats of LFO 2 sit
    // at 16 + 4 + 1 = 21.
    const std::size_t lfo_base = mod::kLfoTargets - mod::kEnvelopeTargets;
    for (std::size_t l = 0; l < kLfoCount; ++l) {
        const LfoControls& c = controls.lfos[l];
        const float* o = &offsets[lfo_base + 2 * l];
        LfoSettings& s = out.lfos[l];
        s.rate_hz = modulated(c.lfo_hz, o[0]);
        s.beats = modulated(c.lfo_beats, o[1]);
        s.shape = static_cast<LfoShape>(std::clamp<std::int32_t>(c.lfo_shape.value(), 0, 4));
        s.retrigger = c.lfo_retrigger.value();
        s.sync = c.lfo_sync.value();
    }
    return out;
}

ModulatorSettings
modulator_settings(const ZephylControls& controls, const ModulatorSettings& unmodulated,
                   const std::array<float, mod::kModulatorTargetCount>& offsets) noexcept {
    ModulatorSettings out = unmodulated;
    // A moved mask of 0 suits a fresh copy, since no field has a modulated value to undo.
    remodulate(controls, unmodulated, offsets, 0, out);
    return out;
}

namespace {

// Offset k's field of the settings and its parameter: targets 48..63 the
// four envelopes' attack, decay, sustain and release, 64..71 the four
// LFOs' rate and beats.
constexpr std::size_t kLfoOffsets = mod::kLfoTargets - mod::kEnvelopeTargets;
// The field tables and the parameter tables below must keep the same order as the offsets, or a
// field would receive another parameter's value.
constexpr float EnvelopeSettings::*kEnvelopeFields[] = {
    &EnvelopeSettings::attack, &EnvelopeSettings::decay, &EnvelopeSettings::sustain,
    &EnvelopeSettings::release};
constexpr float LfoSettings::*kLfoFields[] = {&LfoSettings::rate_hz, &LfoSettings::beats};
constexpr quillory::framework::FloatParam EnvelopeControls::*kEnvelopeParams[] = {
    &EnvelopeControls::env_attack, &EnvelopeControls::env_decay, &EnvelopeControls::env_sustain,
    &EnvelopeControls::env_release};
constexpr quillory::framework::FloatParam LfoControls::*kLfoParams[] = {&LfoControls::lfo_hz,
                                                                        &LfoControls::lfo_beats};

// Offset 6 gives envelope 1's sustain (6 / 4 and 6 % 4), offset 21 gives LFO 2's beats ((21 - 16)
// / 2 and 21 % 2). The LFO remainder needs no subtraction because the base is even. As a template
// it serves both const and writable settings.
template <typename Settings> auto& modulator_field(Settings& s, std::size_t k) noexcept {
    if (k >= kLfoOffsets) return s.lfos[(k - kLfoOffsets) / 2].*kLfoFields[k % 2];
    return s.envelopes[k / 4].*kEnvelopeFields[k % 4];
}

// Must split k exactly as modulator_field does, since remodulate pairs the two by index.
const quillory::framework::FloatParam& modulator_param(const ZephylControls& c,
                                                       std::size_t k) noexcept {
    if (k >= kLfoOffsets) return c.lfos[(k - kLfoOffsets) / 2].*kLfoParams[k % 2];
    return c.envelopes[k / 4].*kEnvelopeParams[k % 4];
}

// Bit k: offset k is not 0 and finite (x - x is 0 for a finite x only),
// four offsets at a time.
std::uint32_t
moving_offsets(const std::array<float, mod::kModulatorTargetCount>& offsets) noexcept {
    using Floats = float __attribute__((vector_size(16)));
    using Ints = std::int32_t __attribute__((vector_size(16)));
    static_assert(mod::kModulatorTargetCount % 4 == 0);
    std::uint32_t bits = 0;
    for (std::size_t g = 0; g < offsets.size() / 4; ++g) {
        Floats v;
        // Copying the bytes avoids assuming that the array is aligned to 16 bytes.
        std::memcpy(&v, &offsets[4 * g], sizeof v);
        const Floats zero{};
        // A true lane is all ones, so the tests combine with a bitwise and. Infinity minus itself
        // is NaN and fails the second test, and -0.0 equals 0 and fails the first, matching the
        // early return in modulated.
        const Ints moves = (v != zero) & (v - v == zero);
#if defined(__SSE__)
        // Collects the sign bit of each lane, lane 0 lowest; an all-ones lane has it set.
        const auto lanes =
            static_cast<std::uint32_t>(__builtin_ia32_movmskps(__builtin_bit_cast(Floats, moves)));
#else
        std::uint32_t lanes = 0;
        for (std::size_t i = 0; i < 4; ++i) lanes |= (moves[i] != 0 ? 1u : 0u) << i;
#endif
        // Lane 1 of group 1 lands in bit 5, the index of its offset.
        bits |= lanes << (4 * g);
    }
    return bits;
}

} // namespace

// Updates settings in place. Fields outside both masks are left alone, so settings must already
// hold their plain values, and moved must be the mask returned by the previous call on it, or 0
// for a fresh copy of unmodulated. With moved 0b0110 and moving 0b0100, field 1 is restored and
// field 2 recomputed.
std::uint32_t remodulate(const ZephylControls& controls, const ModulatorSettings& unmodulated,
                         const std::array<float, mod::kModulatorTargetCount>& offsets,
                         std::uint32_t moved, ModulatorSettings& settings) noexcept {
    const std::uint32_t moving = moving_offsets(offsets);
    // A field no longer moved takes its plain value back.
    for (std::uint32_t m = moved & ~moving; m != 0; m &= m - 1) {
        // The lowest set bit is the offset's index; m &= m - 1 then clears it, so the loop runs
        // once per set bit.
        const auto k = static_cast<std::size_t>(std::countr_zero(m));
        modulator_field(settings, k) = modulator_field(unmodulated, k);
    }
    for (std::uint32_t m = moving; m != 0; m &= m - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(m));
        // Starts from the parameter, not from the current field, so offsets do not pile up over
        // repeated calls.
        modulator_field(settings, k) = modulated(modulator_param(controls, k), offsets[k]);
    }
    return moving;
}

} // namespace ferrant
