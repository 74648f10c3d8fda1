#pragma once
// `Controller`: the MIDI and MPE voice controller of a Quorl oscillator lane.
// It turns MIDI 1.0 channel messages, registered parameters 0 (pitch-bend
// sensitivity) and 6 (MPE configuration) and per-note expressions into at
// most sixteen voices, and once per frame gives each sounding voice the rate
// its circuit runs at (the note's frequency, bent, tuned and glided), its
// gain and its expression values. It knows nothing of audio. A plain value
// of fixed size: no heap memory, no locks, audio thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorl::midi {

inline constexpr std::size_t kChannelCount = 16;
inline constexpr std::size_t kVoiceCount = 16;
inline constexpr std::size_t kNoteCount = 128;

// Passed by value to the calls that need it; every field is made usable by
// the controller (see `effective`).
struct MidiSettings {
    double min_rate = 2.0;        // Hz; not finite: 2, else 0.001..192,000
    double max_rate = 4000.0;     // Hz; not finite: 4,000, else >= min, <= 192,000
    double bend_range = 2.0;      // semitones, ordinary and manager channels; 0..128
    double mpe_bend_range = 48.0; // semitones, MPE member channels; 0..128
    bool mpe = false;             // zones take effect only when on

    // The values the controller works with.
    MidiSettings effective() const noexcept;
};

enum class EventKind : std::uint8_t {
    NoteOn = 0,
    NoteOff = 1,
    Choke = 2,
    PitchBend = 3,       // value 0..1, 0.5 = centre
    ChannelPressure = 4, // value 0..1
    ControlChange = 5,   // `note` holds the controller number, value 0..1
    NoteTuning = 6,      // semitones
    NotePressure = 7,    // 0..1
    NoteVolume = 8,      // gain
    NotePan = 9,         // -1..1
    NoteBrightness = 10, // 0..1
    NoteExpression = 11, // 0..1
};

// One controller input. Fields a kind does not use stay 0. Channel, note and
// controller numbers come from outside and are checked before any use.
struct MidiEvent {
    EventKind kind = EventKind::NoteOn;
    std::uint8_t channel = 0; // 0..15 (MIDI channels 1 to 16)
    std::uint8_t note = 0;    // note or controller number
    float value = 0.0f;       // velocity, bend, pressure, controller value, expression
    std::optional<std::int32_t> voice_id;

    static MidiEvent note_on(std::uint8_t channel, std::uint8_t note, float velocity,
                             std::optional<std::int32_t> id = std::nullopt) noexcept {
        return {EventKind::NoteOn, channel, note, velocity, id};
    }
    static MidiEvent note_off(std::uint8_t channel, std::uint8_t note,
                              std::optional<std::int32_t> id = std::nullopt) noexcept {
        return {EventKind::NoteOff, channel, note, 0.0f, id};
    }
    static MidiEvent choke(std::uint8_t channel, std::uint8_t note,
                           std::optional<std::int32_t> id = std::nullopt) noexcept {
        return {EventKind::Choke, channel, note, 0.0f, id};
    }
    static MidiEvent pitch_bend(std::uint8_t channel, float value) noexcept {
        return {EventKind::PitchBend, channel, 0, value, std::nullopt};
    }
    static MidiEvent channel_pressure(std::uint8_t channel, float value) noexcept {
        return {EventKind::ChannelPressure, channel, 0, value, std::nullopt};
    }
    static MidiEvent control_change(std::uint8_t channel, std::uint8_t controller,
                                    float value) noexcept {
        return {EventKind::ControlChange, channel, controller, value, std::nullopt};
    }
    static MidiEvent per_note(EventKind kind, std::uint8_t channel, std::uint8_t note, float value,
                              std::optional<std::int32_t> id = std::nullopt) noexcept {
        return {kind, channel, note, value, id};
    }
};

struct ChannelState {
    std::optional<double> bend_range_override; // RPN 0 on this channel, semitones
    float pitch_bend = 0.0f;                   // -1..1
    float pressure = 0.0f;                     // 0..1
    float timbre = 0.5f;                       // controller 74
    float volume = 1.0f;                       // controller 7
    float expression = 1.0f;                   // controller 11
    float pan = 0.0f;                          // controller 10, -1..1
    bool sustain = false;                      // controller 64
    std::uint8_t rpn_msb = 127;                // controller 101
    std::uint8_t rpn_lsb = 127;                // controller 100
    std::uint8_t data_msb = 0;                 // controller 6
    std::uint8_t data_lsb = 0;                 // controller 38
};

struct Voice {
    std::optional<std::int32_t> voice_id;
    std::optional<float> pressure;   // per-note; absent: the channel's
    std::optional<float> brightness; // per-note; absent: the channel's timbre
    std::uint64_t started = 0;       // a larger number is a later note-on
    float velocity = 0.0f;           // at most 1
    float tuning = 0.0f;             // semitones, -128..128
    float volume = 1.0f;             // 0..4
    float expression = 1.0f;         // 0..1
    float pan = 0.0f;                // -1..1
    bool active = false;             // sounding, release included
    bool held = false;               // key down
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
};

// A voice slot's glide: none, pending (planned at the note-on) or rendered
// (with the last rendered rate).
struct GlideState {
    enum class Phase : std::uint8_t { None, Pending, Rendered };
    Phase phase = Phase::None;
    double rate = 0.0; // rendered only
    bool running = false;
    std::uint32_t steps_done = 0;
    std::uint32_t steps_total = 0;
    std::uint8_t start_note = 0;
};

struct VoiceFrame {
    double rate = 0.0; // Hz
    float gain = 0.0f;
    float pressure = 0.0f; // 0..1
    float timbre = 0.5f;   // 0..1
    float pan = 0.0f;      // -1..1
    bool gliding = false;
};

// A gate ramp step: whether the gate is on and the ramp after the step.
struct GateStep {
    bool gate = false;
    float level = 0.0f;
};

class Controller {
  public:
    // A non-finite rate becomes 48,000 Hz, otherwise it is held in
    // 1..768,000 Hz.
    explicit Controller(double sample_rate) noexcept;

    // Controllers back to their initial values (RPN 0 bend ranges stay), all
    // voices inactive, all glides none. Rate, voice limit, glissando and the
    // MPE zones stay.
    void reset() noexcept;

    // The slot that now plays the note for an accepted note on; none for
    // every other event and for a refused or dropped note on.
    std::optional<std::size_t> handle(const MidiEvent& event,
                                      const MidiSettings& settings) noexcept;

    // 0 becomes 1, above 16 becomes 16; a lower limit clears the slots that
    // stealing would pick until the active count fits.
    void set_voice_limit(unsigned count) noexcept;
    // Not finite or not above 0 is off (0); turning it off ends every glide.
    void set_glissando_ms(float ms) noexcept;

    // Once per frame and slot: advances the gate ramp and the glide. None for
    // a slot above 15, an inactive slot, or a release that ends in this call.
    std::optional<VoiceFrame> next_voice_frame(std::size_t slot,
                                               const MidiSettings& settings) noexcept;

    // The slot's rate for this frame (gliding, Hz); advances its glide one
    // step. A slot above 15 gives (false, the effective minimum rate).
    std::pair<bool, double> rendered_rate(std::size_t slot, const MidiSettings& settings) noexcept;

    // A note's rate on a channel with a tuning offset, without glide. A
    // channel above 15 or a note above 127 is held at the last one.
    double voice_rate(std::uint8_t channel, std::uint8_t note, const MidiSettings& settings,
                      float tuning) const noexcept;

    // The current rate of the most recently started active voice.
    std::optional<double> latest_rate(const MidiSettings& settings) const noexcept;
    // The active slot with the largest start number; ties to the higher slot.
    std::optional<std::size_t> latest_voice() const noexcept;
    // Active slots, releasing ones included.
    std::size_t active_notes() const noexcept;
    // The lowest note whose rate reaches the minimum (127 when none) and the
    // highest note whose rate stays within the maximum (0 when none).
    std::pair<std::uint8_t, std::uint8_t>
    keyboard_range(const MidiSettings& settings) const noexcept;

    // The pieces of a voice frame, for a caller that shapes the voice's level
    // itself (the per-voice envelopes of the MIDI engine).
    //
    // The next note on works out its glide source afresh.
    void mark_glide_source_stale() noexcept { glide_source_ = GlideSource::Stale; }
    // Advances the gate ramp of an active slot and stores it; reaching 0
    // does not end the voice. The gate is on while the key is held or the
    // channel's (with MPE, also the manager's) sustain is on. An inactive
    // slot or one above 15 gives {}.
    GateStep step_gate(std::size_t slot, const MidiSettings& settings) noexcept;
    // The frame of an active slot with `level` in place of the gate ramp:
    // gain, pressure, timbre and pan with the MPE manager's terms, and the
    // rendered rate (the glide advances one step).
    VoiceFrame shape_voice(std::size_t slot, float level, const MidiSettings& settings) noexcept;
    // The slot becomes inactive at once.
    void end_voice(std::size_t slot) noexcept;

    // The same steps for all slots at once, bit for bit as the calls above
    // make them slot by slot (the lane's voices step together):
    //
    // `next_voice_frame` for slots 0 to 15 in turn: the frames of the slots
    // that go on sounding, in slot order, and their slot numbers; returns
    // their count.
    std::size_t next_voice_frames(const MidiSettings& settings,
                                  std::array<VoiceFrame, kVoiceCount>& frames,
                                  std::array<std::uint8_t, kVoiceCount>& slots) noexcept;
    // `step_gate` for every active slot: the ramps after the step in `levels`
    // (0 for an inactive slot) and the slots whose gate is on in `gates`;
    // returns the active slots.
    std::uint32_t step_gates(const MidiSettings& settings, std::array<float, kVoiceCount>& levels,
                             std::uint32_t& gates) noexcept;
    // `shape_voice` for the active slots among `slots`, in slot order, each
    // with its entry of `levels`: frames and slot numbers as
    // `next_voice_frames` gives them; returns their count.
    std::size_t shape_voices(std::uint32_t slots, const std::array<float, kVoiceCount>& levels,
                             const MidiSettings& settings,
                             std::array<VoiceFrame, kVoiceCount>& frames,
                             std::array<std::uint8_t, kVoiceCount>& order) noexcept;
    // The slots the last `shape_voices` (or `next_voice_frames`) gave frames
    // for: bit i, slot i.
    std::uint32_t shaped_slots() const noexcept { return shaped_slots_; }

    const Voice& voice(std::size_t slot) const noexcept {
        return voices_[slot < kVoiceCount ? slot : 0];
    }
    // The slot's gate ramp, 0..1 (0 while the slot is inactive).
    float level(std::size_t slot) const noexcept { return levels_[slot < kVoiceCount ? slot : 0]; }
    const ChannelState& channel(std::size_t c) const noexcept {
        return channels_[c < kChannelCount ? c : 0];
    }
    const GlideState& glide(std::size_t slot) const noexcept {
        return glides_[slot < kVoiceCount ? slot : 0];
    }
    double sample_rate() const noexcept { return sample_rate_; }
    double note_rate(std::uint8_t note) const noexcept {
        return note_rates_[note < kNoteCount ? note : kNoteCount - 1];
    }
    unsigned voice_limit() const noexcept { return voice_limit_; }
    float glissando_ms() const noexcept { return glissando_ms_; }
    float attack_step() const noexcept { return attack_step_; }
    float release_step() const noexcept { return release_step_; }
    std::uint8_t lower_zone_members() const noexcept { return lower_zone_members_; }
    std::uint8_t upper_zone_members() const noexcept { return upper_zone_members_; }

    // The manager channel of a member channel (0 for the lower zone, 15 for
    // the upper one); none for an ordinary channel or with MPE off.
    std::optional<std::uint8_t> manager_of(std::uint8_t channel, bool mpe) const noexcept;

  private:
    enum class GlideSource : std::uint8_t { Stale, None, Note };

    bool matches(const Voice& v, const MidiEvent& e) const noexcept;
    std::optional<std::size_t> steal_candidate() const noexcept;
    std::uint8_t current_note(std::size_t slot) const noexcept;
    bool gate_on(const Voice& v, bool mpe) const noexcept;
    std::optional<std::size_t> note_on(const MidiEvent& e, const MidiSettings& s) noexcept;
    void release_matching(const MidiEvent& e) noexcept;
    void per_note(const MidiEvent& e) noexcept;
    void control_change(const MidiEvent& e, bool mpe) noexcept;
    void data_entry(std::uint8_t channel) noexcept;
    // `voice_rate` of an active slot's note without glide, remembered until
    // an event, a reset, the voice's end or other settings: a held chord
    // keeps its rates bit for bit without working them out every frame.
    double steady_rate(std::size_t slot, const MidiSettings& settings) noexcept;
    // `settings.effective()`, remembered for the settings last seen (every
    // voice of a frame passes the same ones).
    const MidiSettings& effective_of(const MidiSettings& settings) const noexcept;

    // What a frame takes from each slot's voice and channels but its ramp
    // and rate, side by side for all slots: the gain's factors (the MPE
    // manager's two as one product, 1 without a manager), pressure, timbre,
    // pan, the active slots and those whose gate is on. Worked out afresh
    // after any event, a reset or with the other MPE setting; a voice that
    // ends only leaves the masks.
    struct VoiceShapes {
        alignas(32) std::array<float, kVoiceCount> velocity{};
        alignas(32) std::array<float, kVoiceCount> volume{};
        alignas(32) std::array<float, kVoiceCount> expression{};
        alignas(32) std::array<float, kVoiceCount> channel_volume{};
        alignas(32) std::array<float, kVoiceCount> channel_expression{};
        alignas(32) std::array<float, kVoiceCount> manager_gain{};
        std::array<float, kVoiceCount> pressure{};
        std::array<float, kVoiceCount> timbre{};
        std::array<float, kVoiceCount> pan{};
        // The two masks again, a lane's bits all set or all clear.
        alignas(32) std::array<std::uint32_t, kVoiceCount> active_lanes{};
        alignas(32) std::array<std::uint32_t, kVoiceCount> gate_lanes{};
        std::uint32_t active = 0;
        std::uint32_t gate = 0;
        bool known = false;
        bool mpe = false;
    };
    const VoiceShapes& shapes_for(bool mpe) noexcept;
    // The slot's rate for this frame as `rendered_rate` gives it, once
    // `effective_of` has seen the frame's settings.
    std::pair<bool, double> frame_rate(std::size_t slot, const MidiSettings& settings) noexcept;

    std::array<ChannelState, kChannelCount> channels_{};
    std::array<GlideState, kVoiceCount> glides_{};
    std::array<Voice, kVoiceCount> voices_{};
    // The number of active voices, kept with every start and end so that
    // counting them needs no pass over the slots.
    std::size_t active_count_ = 0;
    // The voices' gate ramps side by side, so that all slots step together;
    // an inactive slot's is 0.
    alignas(32) std::array<float, kVoiceCount> levels_{};
    double sample_rate_ = 48000.0;
    std::array<double, kNoteCount> note_rates_{};
    std::uint64_t started_count_ = 0;
    unsigned voice_limit_ = 16;
    float glissando_ms_ = 0.0f;
    float attack_step_ = 0.0f;
    float release_step_ = 0.0f;
    GlideSource glide_source_ = GlideSource::Stale;
    std::uint8_t glide_source_note_ = 0;
    std::uint8_t lower_zone_members_ = 15;
    std::uint8_t upper_zone_members_ = 0;
    mutable MidiSettings seen_settings_{};
    mutable MidiSettings effective_settings_ = MidiSettings{}.effective();
    std::array<double, kVoiceCount> known_rates_{};
    // Slots whose known rate holds; other settings seen clear it.
    mutable std::uint32_t rates_known_ = 0;
    std::uint32_t shaped_slots_ = 0; // see `shaped_slots`
    VoiceShapes shapes_{};
};

} // namespace quorl::midi
