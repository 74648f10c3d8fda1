/*
 * Turns MIDI events into up to `kVoiceCount` voices and gives a gain, rate, pan, pressure and
 * timbre for each per sample. `handle` changes the channel, zone and voice state and drops the
 * cached shapes and rates. Then `next_voice_frame` for one slot, or `next_voice_frames` for all,
 * moves the gate levels, ends voices that have faded out and shapes the rest. Both paths must give
 * the same results, and each call moves levels and glides by one step, so a voice should go
 * through one of them once per sample.
 */
#include "modules/quorl-dsp/midi.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorl::midi {
namespace {

namespace num = quillory::numeric;

// These are channel indices as well as names for the two zones: `data_entry` compares the channel
// with them.
constexpr std::uint8_t kLowerManager = 0;
constexpr std::uint8_t kUpperManager = 15;

// The controller byte of a 0..1 value (0 when not finite).
std::uint8_t controller_byte(float value) noexcept {
    const float v = num::clamp(num::finite_or_zero(value), 0.0f, 1.0f);
    return num::round_to_int<std::uint8_t>(127.0f * v);
}

// Infinities take the fallback too; they aren't limited to `lo` or `hi`.
float clamped_or(float value, float lo, float hi, float fallback) noexcept {
    return std::isfinite(value) ? num::clamp(value, lo, hi) : fallback;
}

// The note a glide shows after `steps` of its steps.
std::uint8_t step_note(const GlideState& g, std::uint8_t target, std::uint32_t steps) noexcept {
    // Also guards the division below.
    if (g.steps_total == 0) return target;
    const int span = static_cast<int>(target) - static_cast<int>(g.start_note);
    const std::uint64_t distance = static_cast<std::uint64_t>(span < 0 ? -span : span);
    // Going from 60 to 67 in 100 steps, step 50 gives 50 * 7 / 100 = 3 and shows note 63. The
    // division rounds down, so the target appears only at the last step. The product is taken in
    // 64 bits because the step count can fill 32.
    const std::uint64_t done = steps < g.steps_total ? steps : g.steps_total;
    const auto moved = static_cast<int>(done * distance / g.steps_total);
    return static_cast<std::uint8_t>(static_cast<int>(g.start_note) + (span < 0 ? -moved : moved));
}

} // namespace

// Replaces values that aren't finite by defaults and limits the others, so that min_rate <=
// max_rate holds for the clamp in `voice_rate`.
MidiSettings MidiSettings::effective() const noexcept {
    MidiSettings e;
    e.min_rate = std::isfinite(min_rate) ? num::clamp(min_rate, 0.001, 192000.0) : 2.0;
    e.max_rate = std::isfinite(max_rate) ? max_rate : 4000.0;
    // A minimum of 100 with a maximum of 50 gives 100 for both. The ceiling on the next line can't
    // undo this, as the minimum is already at most 192000.
    if (e.max_rate < e.min_rate) e.max_rate = e.min_rate;
    if (e.max_rate > 192000.0) e.max_rate = 192000.0;
    e.bend_range = std::isfinite(bend_range) ? num::clamp(bend_range, 0.0, 128.0) : 2.0;
    e.mpe_bend_range =
        std::isfinite(mpe_bend_range) ? num::clamp(mpe_bend_range, 0.0, 128.0) : 48.0;
    e.mpe = mpe;
    return e;
}

Controller::Controller(double sample_rate) noexcept
    : sample_rate_(num::sanitized_rate(sample_rate, 1.0, 768000.0)) {
    // Equal temperament with note 69 at 440 Hz, so note 81 is 880 Hz.
    for (std::size_t n = 0; n < kNoteCount; ++n)
        note_rates_[n] = 440.0 * std::exp2((static_cast<double>(n) - 69.0) / 12.0);
    // A full attack lasts 5 ms and a full release 30 ms: at 48000 Hz the steps are 1/240 and
    // 1/1440. At very low rates the step is held to 1, the whole range.
    attack_step_ = static_cast<float>(std::min(1.0 / (0.005 * sample_rate_), 1.0));
    release_step_ = static_cast<float>(std::min(1.0 / (0.03 * sample_rate_), 1.0));
}

// Ends all voices but keeps what counts as setup: the bend ranges set by data entry, the zone
// sizes, the voice limit and the glissando time.
void Controller::reset() noexcept {
    for (ChannelState& c : channels_) {
        const std::optional<double> kept = c.bend_range_override;
        c = ChannelState{};
        c.bend_range_override = kept;
    }
    voices_ = {};
    active_count_ = 0;
    levels_ = {};
    glides_ = {};
    glide_source_ = GlideSource::Stale;
    started_count_ = 0;
    rates_known_ = 0;
    shapes_.known = false;
}

std::optional<std::uint8_t> Controller::manager_of(std::uint8_t channel, bool mpe) const noexcept {
    if (!mpe || channel >= kChannelCount) return std::nullopt;
    // Channel 0 wraps to 255 here, so it is never its own member. With three members, channels 1
    // to 3 belong to the lower zone.
    if (static_cast<std::uint8_t>(channel - 1) < lower_zone_members_) return kLowerManager;
    // With four members this covers channels 11 to 14; channel 15 is the zone's manager.
    if (upper_zone_members_ != 0 && channel != 15 && channel >= 15 - upper_zone_members_)
        return kUpperManager;
    return std::nullopt;
}

// An event with a voice id matches by id alone, so a voice without one is passed over even on the
// same channel and note. An event without an id goes by channel and note, whatever id the voice
// has.
bool Controller::matches(const Voice& v, const MidiEvent& e) const noexcept {
    if (!v.active) return false;
    if (e.voice_id) return v.voice_id && *v.voice_id == *e.voice_id;
    return v.channel == e.channel && v.note == e.note;
}

// Gives none only when no voice is active.
std::optional<std::size_t> Controller::steal_candidate() const noexcept {
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < kVoiceCount; ++i) {
        const Voice& v = voices_[i];
        if (!v.active) continue;
        if (!pick) {
            pick = i;
            continue;
        }
        const Voice& p = voices_[*pick];
        // Released before held, then the oldest; ties keep the lower slot.
        if (v.held != p.held) {
            if (!v.held) pick = i;
        } else if (v.started < p.started) {
            pick = i;
        }
    }
    return pick;
}

std::uint8_t Controller::current_note(std::size_t slot) const noexcept {
    const Voice& v = voices_[slot];
    const GlideState& g = glides_[slot];
    // `rendered_rate` counts a step after rendering it, so the note last heard is the one at
    // `steps_done` - 1. Before the first frame that is the start note.
    if (glissando_ms_ > 0.0f && g.phase != GlideState::Phase::None && g.running)
        return step_note(g, v.note, g.steps_done == 0 ? 0 : g.steps_done - 1);
    return v.note;
}

// In MPE mode the manager's sustain pedal holds the voices of its member channels as well.
bool Controller::gate_on(const Voice& v, bool mpe) const noexcept {
    if (v.held || channels_[v.channel].sustain) return true;
    const auto manager = manager_of(v.channel, mpe);
    return manager && channels_[*manager].sustain;
}

// Returns a slot only for a note-on that started a voice; the other events give none.
std::optional<std::size_t> Controller::handle(const MidiEvent& e,
                                              const MidiSettings& settings) noexcept {
    // Any event may move a voice's rate (its note, tuning, its channel's or
    // manager's bend, a bend range, the zones): all are worked out afresh.
    rates_known_ = 0;
    shapes_.known = false;
    switch (e.kind) {
    case EventKind::NoteOn:
        return note_on(e, settings);
    case EventKind::NoteOff:
        release_matching(e);
        return std::nullopt;
    case EventKind::Choke:
        // A choke frees the voice at once, without the release that a note-off leaves to run.
        for (std::size_t i = 0; i < kVoiceCount; ++i)
            if (matches(voices_[i], e)) end_voice(i);
        return std::nullopt;
    case EventKind::PitchBend:
        // Maps 0..1 to -1..1 with 0.5 as the centre; a value that isn't finite also centres the
        // bend.
        if (e.channel < kChannelCount)
            channels_[e.channel].pitch_bend =
                std::isfinite(e.value) ? num::clamp(e.value, 0.0f, 1.0f) * 2.0f - 1.0f : 0.0f;
        return std::nullopt;
    case EventKind::ChannelPressure:
        if (e.channel < kChannelCount)
            channels_[e.channel].pressure = clamped_or(e.value, 0.0f, 1.0f, 0.0f);
        return std::nullopt;
    case EventKind::ControlChange:
        control_change(e, settings.mpe);
        return std::nullopt;
    case EventKind::NoteTuning:
    case EventKind::NotePressure:
    case EventKind::NoteVolume:
    case EventKind::NotePan:
    case EventKind::NoteBrightness:
    case EventKind::NoteExpression:
        per_note(e);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::size_t> Controller::note_on(const MidiEvent& e,
                                               const MidiSettings& settings) noexcept {
    // Channel and note index arrays further down, so they are checked before anything is touched.
    if (!std::isfinite(e.value) || e.channel >= kChannelCount || e.note >= kNoteCount)
        return std::nullopt;
    // A note-on with velocity 0 is a note-off by MIDI convention.
    if (e.value <= 0.0f) {
        release_matching(e);
        return std::nullopt;
    }
    const MidiSettings s = settings.effective();
    const double note_rate = note_rates_[e.note];
    // Such notes are refused instead of being moved to the limit. With the default maximum of 4000
    // Hz, note 107 (3951 Hz) plays and note 108 (4186 Hz) doesn't.
    if (note_rate < s.min_rate || note_rate > s.max_rate) return std::nullopt;

    // The source is picked once and kept until the next frame marks it stale, so the notes of a
    // chord that arrive between two frames glide from the same note and not from each other. This
    // has to run before a slot is reused, because the voice being replaced may be the source.
    if (glissando_ms_ > 0.0f && glide_source_ == GlideSource::Stale) {
        std::optional<std::size_t> latest;
        for (std::size_t i = 0; i < kVoiceCount; ++i) {
            const Voice& v = voices_[i];
            if (v.active && v.held && (!latest || v.started >= voices_[*latest].started))
                latest = i;
        }
        // None is remembered as well: without a held voice the whole chord starts without a glide.
        glide_source_ = latest ? GlideSource::Note : GlideSource::None;
        if (latest) glide_source_note_ = current_note(*latest);
    }

    std::optional<std::size_t> slot;
    // A voice that matches the event is restarted in place, so repeating a note doesn't take a
    // second slot.
    for (std::size_t i = 0; i < kVoiceCount && !slot; ++i)
        if (matches(voices_[i], e)) slot = i;
    // The active count is tested first because the limit may be lower than the number of slots.
    if (!slot && active_notes() < voice_limit_) {
        for (std::size_t i = 0; i < kVoiceCount && !slot; ++i)
            if (!voices_[i].active) slot = i;
    }
    if (!slot) slot = steal_candidate();
    if (!slot) return std::nullopt; // a limit of 0 cannot be set; kept for safety

    ++started_count_;
    Voice& v = voices_[*slot];
    // Restarting or stealing an active voice leaves the count as it is.
    if (!v.active) ++active_count_;
    v = Voice{};
    // The attack starts from silence even when the slot was sounding.
    levels_[*slot] = 0.0f;
    v.voice_id = e.voice_id;
    // The growing count gives voices an age, which stealing and the search for the latest voice
    // compare.
    v.started = started_count_;
    v.velocity = std::min(e.value, 1.0f);
    v.active = true;
    v.held = true;
    v.channel = e.channel;
    v.note = e.note;

    if (glissando_ms_ > 0.0f) {
        // `end_voice` leaves the glide state alone, so the slot may still hold an earlier voice's
        // glide; both branches below replace it.
        GlideState& g = glides_[*slot];
        if (glide_source_ != GlideSource::Note || glide_source_note_ == e.note) {
            g = GlideState{};
        } else {
            const int span = static_cast<int>(e.note) - static_cast<int>(glide_source_note_);
            const auto distance = static_cast<std::uint32_t>(span < 0 ? -span : span);
            // The glide time in samples: 100 ms at 48000 Hz is 4800 steps.
            const auto n = num::round_to_int<std::uint32_t>(static_cast<double>(glissando_ms_) *
                                                            sample_rate_ / 1000.0);
            g = GlideState{};
            g.phase = GlideState::Phase::Pending;
            g.running = true;
            g.steps_done = 0;
            g.start_note = glide_source_note_;
            // At least one step per semitone, so no step moves more than one note: an octave with
            // n = 5 still takes 12 steps.
            g.steps_total = std::max(n, distance);
        }
    }
    return slot;
}

// Only the key state changes. The voice sounds on until `gate_on` is false and its level has
// fallen to 0.
void Controller::release_matching(const MidiEvent& e) noexcept {
    for (Voice& v : voices_)
        if (matches(v, e)) v.held = false;
}

// Applies to each voice that matches, released ones included. A value that isn't finite sets the
// neutral value of its field.
void Controller::per_note(const MidiEvent& e) noexcept {
    const float x = e.value;
    for (Voice& v : voices_) {
        if (!matches(v, e)) continue;
        switch (e.kind) {
        case EventKind::NoteTuning:
            v.tuning = clamped_or(x, -128.0f, 128.0f, 0.0f);
            break;
        case EventKind::NotePressure:
            v.pressure = clamped_or(x, 0.0f, 1.0f, 0.0f);
            break;
        case EventKind::NoteVolume:
            v.volume = clamped_or(x, 0.0f, 4.0f, 1.0f);
            break;
        case EventKind::NotePan:
            v.pan = clamped_or(x, -1.0f, 1.0f, 0.0f);
            break;
        case EventKind::NoteBrightness:
            v.brightness = clamped_or(x, 0.0f, 1.0f, 0.5f);
            break;
        case EventKind::NoteExpression:
            v.expression = clamped_or(x, 0.0f, 1.0f, 1.0f);
            break;
        default:
            break;
        }
    }
}

void Controller::control_change(const MidiEvent& e, bool mpe) noexcept {
    // For control changes `e.note` holds the controller number and `e.value` the position as 0..1.
    if (e.channel >= kChannelCount || e.note >= kNoteCount) return;
    ChannelState& c = channels_[e.channel];
    const float v = num::clamp(num::finite_or_zero(e.value), 0.0f, 1.0f);
    const std::uint8_t w = controller_byte(e.value);
    switch (e.note) {
    case 6:
        c.data_msb = w;
        data_entry(e.channel);
        break;
    case 7:
        c.volume = v;
        break;
    case 10:
        c.pan = num::clamp(2.0f * v - 1.0f, -1.0f, 1.0f);
        break;
    case 11:
        c.expression = v;
        break;
    case 38:
        c.data_lsb = w;
        data_entry(e.channel);
        break;
    case 64:
        c.sustain = w > 63;
        break;
    case 74:
        c.timbre = v;
        break;
    case 98:
    case 99:
        // Choosing a non-registered parameter deselects the registered one, so data entry meant
        // for it doesn't alter the bend range or the zones: `data_entry` returns on a high byte
        // other than 0.
        c.rpn_msb = 127;
        c.rpn_lsb = 127;
        break;
    case 100:
        c.rpn_lsb = w;
        // Cleared so that a data byte sent for the previous parameter isn't combined with the
        // first one for this parameter.
        c.data_msb = 0;
        c.data_lsb = 0;
        break;
    case 101:
        c.rpn_msb = w;
        c.data_msb = 0;
        c.data_lsb = 0;
        break;
    case 120:
    case 123:
        for (std::size_t i = 0; i < kVoiceCount; ++i) {
            Voice& voice = voices_[i];
            if (!voice.active) continue;
            // Sent on a manager channel, the message also reaches the voices of its member
            // channels. A voice without a manager compares unequal here.
            if (voice.channel != e.channel && manager_of(voice.channel, mpe) != e.channel) continue;
            // 120 silences at once, while 123 acts like a note-off, so a sustain pedal still holds
            // those voices.
            if (e.note == 120)
                end_voice(i);
            else
                voice.held = false;
        }
        break;
    // Puts the whole channel state back to its defaults, volume, pan and the parameter selection
    // included; only the bend range set by data entry is kept.
    case 121: {
        const std::optional<double> kept = c.bend_range_override;
        c = ChannelState{};
        c.bend_range_override = kept;
        break;
    }
    default:
        break;
    }
}

// Runs after either data byte and applies both stored bytes each time, so a coarse value takes
// effect at once and a fine one sent later refines it.
void Controller::data_entry(std::uint8_t channel) noexcept {
    ChannelState& c = channels_[channel];
    if (c.rpn_msb != 0) return;
    if (c.rpn_lsb == 0) {
        // Semitones plus hundredths: bytes 12 and 50 give 12.5. The limit of 99 keeps the fraction
        // below one semitone.
        c.bend_range_override = static_cast<double>(c.data_msb) +
                                static_cast<double>(std::min<std::uint8_t>(c.data_lsb, 99)) / 100.0;
        return;
    }
    // The zone size is accepted only on the two manager channels.
    if (c.rpn_lsb != 6 || (channel != kLowerManager && channel != kUpperManager)) return;
    const std::uint8_t m = std::min<std::uint8_t>(c.data_msb, 15);
    std::uint8_t& own = channel == kLowerManager ? lower_zone_members_ : upper_zone_members_;
    std::uint8_t& other = channel == kLowerManager ? upper_zone_members_ : lower_zone_members_;
    own = m;
    // The newly set zone wins and the other shrinks, so that both and their managers fit in 16
    // channels. Setting 10 against an existing 7 leaves 4 for the other; 15 takes all the channels
    // that remain.
    if (m == 15)
        other = 0;
    else if (m + other >= 15)
        other = static_cast<std::uint8_t>(14 - m);
}

// A count of 0 becomes 1, so `note_on` can always find a slot to use or steal.
void Controller::set_voice_limit(unsigned count) noexcept {
    const unsigned limit = count == 0 ? 1u : (count > kVoiceCount ? 16u : count);
    if (limit == voice_limit_) return;
    voice_limit_ = limit;
    // Lowering the limit ends the surplus voices at once, in the order in which they would be
    // stolen.
    while (active_notes() > voice_limit_) {
        const auto pick = steal_candidate();
        if (!pick) break;
        end_voice(*pick);
    }
}

// A new time above 0 affects later notes only, since a running glide keeps its step count.
// Switching off clears the glides, so none resumes when a time is set again.
void Controller::set_glissando_ms(float ms) noexcept {
    const float value = (std::isfinite(ms) && ms > 0.0f) ? ms : 0.0f;
    if (value == glissando_ms_) return;
    glissando_ms_ = value;
    if (value == 0.0f) {
        glides_ = {};
        glide_source_ = GlideSource::Stale;
    }
}

// Moves the level of one voice by one sample; calling it twice for a sample would double the speed
// of attack and release.
GateStep Controller::step_gate(std::size_t slot, const MidiSettings& settings) noexcept {
    if (slot >= kVoiceCount || !voices_[slot].active) return {};
    const bool gate = gate_on(voices_[slot], settings.mpe);
    float& level = levels_[slot];
    level = gate ? std::min(level + attack_step_, 1.0f) : std::max(level - release_step_, 0.0f);
    return {gate, level};
}

VoiceFrame Controller::shape_voice(std::size_t slot, float level,
                                   const MidiSettings& settings) noexcept {
    VoiceFrame f;
    if (slot >= kVoiceCount || !voices_[slot].active) return f;
    const Voice& v = voices_[slot];
    const ChannelState& c = channels_[v.channel];
    // `shape_voices` multiplies the same factors in the same order, because the order can change
    // the last bits of a float product.
    f.gain = level * v.velocity * v.volume * v.expression * c.volume * c.expression;
    f.pressure = v.pressure ? *v.pressure : c.pressure;
    f.timbre = v.brightness ? *v.brightness : c.timbre;
    f.pan = num::clamp(c.pan + v.pan, -1.0f, 1.0f);
    if (const auto manager = manager_of(v.channel, settings.mpe)) {
        const ChannelState& m = channels_[*manager];
        f.gain *= m.volume * m.expression;
        f.pressure = std::max(f.pressure, m.pressure);
        // A timbre of 0.5 is neutral, so the manager shifts the voice's value: 0.7 and 0.6 give
        // 0.8.
        f.timbre = num::clamp(m.timbre + f.timbre - 0.5f, 0.0f, 1.0f);
        f.pan = num::clamp(f.pan + m.pan, -1.0f, 1.0f);
    }
    const auto [gliding, rate] = rendered_rate(slot, settings);
    f.gliding = gliding;
    f.rate = rate;
    return f;
}

void Controller::end_voice(std::size_t slot) noexcept {
    if (slot >= kVoiceCount) return;
    // The test keeps the count right when a slot that is already idle is ended again.
    if (voices_[slot].active) --active_count_;
    voices_[slot] = Voice{};
    levels_[slot] = 0.0f;
    const std::uint32_t bit = 1u << slot;
    // The cached masks are corrected in place, so ending a voice doesn't force a rebuild.
    // `next_voice_frames` ends voices between its two uses of the shapes and relies on this.
    rates_known_ &= ~bit;
    shapes_.active &= ~bit;
    shapes_.gate &= ~bit;
    shapes_.active_lanes[slot] = 0;
    shapes_.gate_lanes[slot] = 0;
}

// Collects the inputs that stay constant between events in arrays by slot. They are rebuilt after
// `handle` or `reset` has cleared `known`, or when the MPE setting differs.
const Controller::VoiceShapes& Controller::shapes_for(bool mpe) noexcept {
    VoiceShapes& s = shapes_;
    if (s.known && s.mpe == mpe) return s;
    s = VoiceShapes{};
    s.known = true;
    s.mpe = mpe;
    for (std::size_t i = 0; i < kVoiceCount; ++i) {
        const Voice& v = voices_[i];
        if (!v.active) continue;
        const std::uint32_t bit = 1u << i;
        s.active |= bit;
        // A mask with all bits set, so that `step_gates` can choose a lane's result with bitwise
        // operations.
        s.active_lanes[i] = ~0u;
        if (gate_on(v, mpe)) {
            s.gate |= bit;
            s.gate_lanes[i] = ~0u;
        }
        // As `shape_voice` works them out.
        const ChannelState& c = channels_[v.channel];
        s.velocity[i] = v.velocity;
        s.volume[i] = v.volume;
        s.expression[i] = v.expression;
        s.channel_volume[i] = c.volume;
        s.channel_expression[i] = c.expression;
        s.manager_gain[i] = 1.0f; // x * 1 is x, bit for bit
        float pressure = v.pressure ? *v.pressure : c.pressure;
        float timbre = v.brightness ? *v.brightness : c.timbre;
        float pan = num::clamp(c.pan + v.pan, -1.0f, 1.0f);
        if (const auto manager = manager_of(v.channel, mpe)) {
            const ChannelState& m = channels_[*manager];
            s.manager_gain[i] = m.volume * m.expression;
            pressure = std::max(pressure, m.pressure);
            timbre = num::clamp(m.timbre + timbre - 0.5f, 0.0f, 1.0f);
            pan = num::clamp(pan + m.pan, -1.0f, 1.0f);
        }
        s.pressure[i] = pressure;
        s.timbre[i] = timbre;
        s.pan[i] = pan;
    }
    return s;
}

// Moves all levels by one sample and returns the mask of active voices; `gates` receives those
// whose gate is on. `levels` gets its own copy, which still holds the values after `end_voice` has
// cleared a slot.
std::uint32_t Controller::step_gates(const MidiSettings& settings,
                                     std::array<float, kVoiceCount>& levels,
                                     std::uint32_t& gates) noexcept {
    const VoiceShapes& s = shapes_for(settings.mpe);
    gates = s.gate;
    if (s.active == 0) { // an idle lane
        levels.fill(0.0f);
        return 0;
    }
    const float attack = attack_step_;
    const float release = release_step_;
    // Each lane does what `step_gate` does, std::min and std::max spelt out,
    // the gate chosen by the lane's mask; an inactive lane stays at 0. Four
    // lanes at a time (vectors every x86-64 processor has).
    using Lanes = float __attribute__((vector_size(16)));
    using Masks = std::uint32_t __attribute__((vector_size(16)));
    constexpr std::size_t kWidth = sizeof(Lanes) / sizeof(float);
    static_assert(kVoiceCount % kWidth == 0);
    const Lanes zero{};
    const Lanes one = zero + 1.0f;
    for (std::size_t i = 0; i < kVoiceCount; i += kWidth) {
        Lanes level;
        Masks gate, active;
        // Copying by bytes asks no alignment of the arrays and reads floats and masks without
        // aliasing trouble.
        std::memcpy(&level, levels_.data() + i, sizeof level);
        std::memcpy(&gate, s.gate_lanes.data() + i, sizeof gate);
        std::memcpy(&active, s.active_lanes.data() + i, sizeof active);
        const Lanes up = level + attack;
        const Lanes down = level - release;
        const auto on = std::bit_cast<Masks>(one < up ? one : up);
        const auto off = std::bit_cast<Masks>(down < zero ? zero : down);
        // A lane with its gate on keeps the bits of `on`, otherwise those of `off`. A zero in
        // `active` clears all bits, which is 0.0f.
        const Masks next = ((on & gate) | (off & ~gate)) & active;
        std::memcpy(levels_.data() + i, &next, sizeof next);
    }
    levels = levels_;
    return s.active;
}

// Reads the known rate without comparing settings, so `effective_of` must have run for these
// settings first, as it does in `shape_voices`.
std::pair<bool, double> Controller::frame_rate(std::size_t slot,
                                               const MidiSettings& settings) noexcept {
    if (glissando_ms_ > 0.0f && glides_[slot].phase != GlideState::Phase::None)
        return rendered_rate(slot, settings);
    if ((rates_known_ & (1u << slot)) != 0) return {false, known_rates_[slot]};
    return {false, steady_rate(slot, settings)};
}

// Packs the results without gaps in rising slot order, with `order` naming the slot of each frame:
// slots 2, 5 and 7 fill frames 0 to 2. Entries past the returned count are not written.
std::size_t Controller::shape_voices(std::uint32_t slots,
                                     const std::array<float, kVoiceCount>& levels,
                                     const MidiSettings& settings,
                                     std::array<VoiceFrame, kVoiceCount>& frames,
                                     std::array<std::uint8_t, kVoiceCount>& order) noexcept {
    const VoiceShapes& s = shapes_for(settings.mpe);
    shaped_slots_ = slots & s.active;
    if (shaped_slots_ == 0) return 0;
    // Has to run before `known` is worked out, because changed settings clear the known rates.
    effective_of(settings);
    alignas(32) std::array<float, kVoiceCount> gains;
    for (std::size_t i = 0; i < kVoiceCount; ++i)
        gains[i] = levels[i] * s.velocity[i] * s.volume[i] * s.expression[i] * s.channel_volume[i] *
                   s.channel_expression[i] * s.manager_gain[i];
    const std::uint32_t shaped = slots & s.active;
    // Without glides and with every rate known (a held chord), each rate
    // is the known one, as `frame_rate` gives it.
    const bool known = !(glissando_ms_ > 0.0f) && (rates_known_ & shaped) == shaped;
    std::size_t count = 0;
    const auto shape = [&](std::size_t slot) -> VoiceFrame& {
        VoiceFrame& f = frames[count];
        f.gain = gains[slot];
        f.pressure = s.pressure[slot];
        f.timbre = s.timbre[slot];
        f.pan = s.pan[slot];
        order[count] = static_cast<std::uint8_t>(slot);
        ++count;
        return f;
    };
    if (known) {
        // Takes the lowest set bit and clears it: the mask 1010 in binary yields slot 1 and then
        // slot 3.
        for (std::uint32_t m = shaped; m != 0; m &= m - 1) {
            const auto slot = static_cast<std::size_t>(std::countr_zero(m));
            VoiceFrame& f = shape(slot);
            f.gliding = false;
            f.rate = known_rates_[slot];
        }
        return count;
    }
    for (std::uint32_t m = shaped; m != 0; m &= m - 1) {
        const auto slot = static_cast<std::size_t>(std::countr_zero(m));
        VoiceFrame& f = shape(slot);
        const auto [gliding, rate] = frame_rate(slot, settings);
        f.gliding = gliding;
        f.rate = rate;
    }
    return count;
}

std::size_t Controller::next_voice_frames(const MidiSettings& settings,
                                          std::array<VoiceFrame, kVoiceCount>& frames,
                                          std::array<std::uint8_t, kVoiceCount>& slots) noexcept {
    // Notes that arrive after this frame pick a new glide source.
    glide_source_ = GlideSource::Stale;
    std::array<float, kVoiceCount> levels;
    std::uint32_t gates = 0;
    const std::uint32_t active = step_gates(settings, levels, gates);
    std::uint32_t ended = 0;
    // A voice ends only when its gate is off and its level has reached 0. The ended slots are
    // removed before shaping, so they give no frame.
    for (std::uint32_t m = active & ~gates; m != 0; m &= m - 1) {
        const auto slot = static_cast<std::size_t>(std::countr_zero(m));
        if (levels[slot] <= 0.0f) ended |= 1u << slot;
    }
    for (std::uint32_t m = ended; m != 0; m &= m - 1)
        end_voice(static_cast<std::size_t>(std::countr_zero(m)));
    return shape_voices(active & ~ended, levels, settings, frames, slots);
}

double Controller::steady_rate(std::size_t slot, const MidiSettings& settings) noexcept {
    // Comes before the test of the known bit, since it drops rates computed under other settings.
    effective_of(settings);
    const std::uint32_t bit = 1u << slot;
    if ((rates_known_ & bit) != 0) return known_rates_[slot];
    const Voice& v = voices_[slot];
    const double rate = voice_rate(v.channel, v.note, settings, v.tuning);
    known_rates_[slot] = rate;
    rates_known_ |= bit;
    return rate;
}

// The path for one slot, with the same steps as `next_voice_frames`. It returns none both for an
// idle slot and for a voice that ends on this call.
std::optional<VoiceFrame> Controller::next_voice_frame(std::size_t slot,
                                                       const MidiSettings& settings) noexcept {
    glide_source_ = GlideSource::Stale;
    if (slot >= kVoiceCount || !voices_[slot].active) return std::nullopt;
    const GateStep g = step_gate(slot, settings);
    if (!g.gate && g.level <= 0.0f) {
        end_voice(slot);
        return std::nullopt;
    }
    return shape_voice(slot, g.level, settings);
}

// Moves a running glide by one step per call, so it isn't a plain query; `latest_rate` reads the
// rate without moving it.
std::pair<bool, double> Controller::rendered_rate(std::size_t slot,
                                                  const MidiSettings& settings) noexcept {
    if (slot >= kVoiceCount) return {false, settings.effective().min_rate};
    const Voice& v = voices_[slot];
    GlideState& g = glides_[slot];
    if (glissando_ms_ > 0.0f && g.phase != GlideState::Phase::None) {
        // The last step was rendered by the previous call, so the glide is cleared and the voice
        // goes on at its steady rate.
        if (!g.running) {
            g = GlideState{};
        } else {
            const double rate =
                voice_rate(v.channel, step_note(g, v.note, g.steps_done), settings, v.tuning);
            g.phase = GlideState::Phase::Rendered;
            g.rate = rate;
            // Both ends are rendered: from 60 to 62 in 2 steps the frames show 60, 61 and 62, and
            // the third one stops the glide.
            g.running = g.steps_done != g.steps_total;
            if (g.steps_done < std::numeric_limits<std::uint32_t>::max()) ++g.steps_done;
            return {true, rate};
        }
    }
    return {false, steady_rate(slot, settings)};
}

// Keeps the last settings and their limited form, so the limits are worked out only on a change.
// The returned reference is to a member that a later call with other settings overwrites.
const MidiSettings& Controller::effective_of(const MidiSettings& settings) const noexcept {
    // Compared as bits because a not-a-number is unequal to itself and would otherwise force new
    // work on each call.
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    const MidiSettings& seen = seen_settings_;
    if (bits(settings.min_rate) != bits(seen.min_rate) ||
        bits(settings.max_rate) != bits(seen.max_rate) ||
        bits(settings.bend_range) != bits(seen.bend_range) ||
        bits(settings.mpe_bend_range) != bits(seen.mpe_bend_range) || settings.mpe != seen.mpe) {
        seen_settings_ = settings;
        effective_settings_ = settings.effective();
        rates_known_ = 0;
    }
    return effective_settings_;
}

double Controller::voice_rate(std::uint8_t channel, std::uint8_t note, const MidiSettings& settings,
                              float tuning) const noexcept {
    const MidiSettings& s = effective_of(settings);
    const std::uint8_t ch = channel < kChannelCount ? channel : kChannelCount - 1;
    const ChannelState& c = channels_[ch];
    const auto manager = manager_of(ch, s.mpe);
    // A range set by data entry comes first; without one, a member channel uses the MPE range and
    // other channels the normal one.
    const double range = c.bend_range_override ? *c.bend_range_override
                                               : (manager ? s.mpe_bend_range : s.bend_range);
    double semitones = static_cast<double>(c.pitch_bend) * range +
                       static_cast<double>(num::finite_or_zero(tuning));
    if (manager) {
        const ChannelState& m = channels_[*manager];
        // The manager's bend is added to the member's. With the default ranges, half a bend on the
        // member and a full one on the manager give 0.5 * 48 + 1 * 2 = 26 semitones.
        semitones += static_cast<double>(m.pitch_bend) *
                     (m.bend_range_override ? *m.bend_range_override : s.bend_range);
    }
    double rate = note_rate(note);
    if (semitones != 0.0) rate *= std::exp2(semitones / 12.0);
    // Bends stop at the range limits, whereas `note_on` refuses a note whose unbent rate lies
    // outside them.
    return num::clamp(rate, s.min_rate, s.max_rate);
}

// Counts released voices that still sound, unlike the choice of a glide source, which needs a held
// key.
std::optional<std::size_t> Controller::latest_voice() const noexcept {
    std::optional<std::size_t> latest;
    for (std::size_t i = 0; i < kVoiceCount; ++i)
        if (voices_[i].active && (!latest || voices_[i].started >= voices_[*latest].started))
            latest = i;
    return latest;
}

std::optional<double> Controller::latest_rate(const MidiSettings& settings) const noexcept {
    const auto slot = latest_voice();
    if (!slot) return std::nullopt;
    const Voice& v = voices_[*slot];
    const GlideState& g = glides_[*slot];
    switch (g.phase) {
    case GlideState::Phase::Rendered:
        return g.rate;
    // Nothing has been rendered yet, so this gives the start note, which the first frame will
    // play.
    case GlideState::Phase::Pending:
        return voice_rate(v.channel, g.start_note, settings, v.tuning);
    case GlideState::Phase::None:
        break;
    }
    return voice_rate(v.channel, v.note, settings, v.tuning);
}

std::size_t Controller::active_notes() const noexcept {
    // Kept up to date by `note_on`, `end_voice` and `reset`, so no scan of the voices is needed.
    return active_count_;
}

// Finds the first note at or above the minimum rate and the last at or below the maximum; the
// defaults of 2 and 4000 Hz give 0 and 107. When no note lies between the limits, `low` ends up
// above `high`: 450 to 455 Hz gives 70 and 69.
std::pair<std::uint8_t, std::uint8_t>
Controller::keyboard_range(const MidiSettings& settings) const noexcept {
    const MidiSettings s = settings.effective();
    std::uint8_t low = 127;
    std::uint8_t high = 0;
    for (std::size_t n = 0; n < kNoteCount; ++n)
        if (note_rates_[n] >= s.min_rate) {
            low = static_cast<std::uint8_t>(n);
            break;
        }
    for (std::size_t n = kNoteCount; n-- > 0;)
        if (note_rates_[n] <= s.max_rate) {
            high = static_cast<std::uint8_t>(n);
            break;
        }
    return {low, high};
}

} // namespace quorl::midi
