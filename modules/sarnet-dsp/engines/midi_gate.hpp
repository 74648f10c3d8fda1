#pragma once
// Per-engine note state of a rack and the per-frame gain it yields: a
// 5 ms / 25 ms gate ramp, or four ADSR envelopes installed by the voice
// amplitude setting.

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/voice_amp.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sarnet::dsp {

struct GateEnvelope {
    enum Stage : std::uint8_t { Idle = 0, Attack, Decay, Sustain, Release };

    VoiceAmp setting;
    std::array<float, 4> level{};
    std::array<float, 4> release_from{};
    std::array<std::uint8_t, 4> stage{};
    double voice_gain = 0.0;
    double amplitude = 0.0;
    double held_gain = 0.0;
    double hold = 0.0;
    bool key = false;
    bool key_prev = false;

    bool belongs_to(Engine e) const noexcept { return setting.engine == e.index(); }
    // Back to levels 0, stages idle, gains 0, hold 0 and the key up.
    void restart() noexcept;
};

class MidiGate {
  public:
    static constexpr std::size_t notes = 128;

    MidiGate() noexcept;

    // The gain for one frame of engine `e`; advances the gate and envelopes.
    double gain(Engine e, double rate) noexcept { return gain(e, rate, key_down(e)); }
    // The same with `key` = key_down(e), which a caller stepping many frames
    // with no note, pedal or reset between them takes once for all of them.
    double gain(Engine e, double rate, bool key) noexcept;
    // The gains of `out.size()` frames in a row, each the one gain(e, rate,
    // key) would give at that frame: the ramp's step is worked out once, and
    // a gain that holds still (open, or closed) is written without stepping.
    // Returns the first frame from which every gain is the same.
    std::size_t gains(Engine e, double rate, bool key, std::span<double> out) noexcept;

    // Some note of `e` is held, or the pedal holds the last note-on.
    bool key_down(Engine e) const noexcept;
    // Every engine's notes, gates, velocities, pedals back to the start; an
    // envelope installed by the voice amplitude keeps its settings with a
    // fresh running state and its key up, any other is removed.
    void reset_notes() noexcept;
    // Sets `setting` as the envelope. A gate without one, or with one of
    // another engine, starts it fresh; otherwise only the settings change.
    void install_envelope(const VoiceAmp& setting, bool key) noexcept;
    bool has_envelope_for(Engine e) const noexcept {
        return envelope.has_value() && envelope->belongs_to(e);
    }

    std::optional<GateEnvelope> envelope;
    std::array<std::array<std::uint16_t, notes>, Engine::count> held{};
    std::array<double, Engine::count> gate_level{};
    std::array<double, Engine::count> velocity{};
    bool midi_mode = false;
    std::array<std::uint8_t, Engine::count> pedal{};
    std::array<bool, Engine::count> note_on{};
    std::array<std::uint8_t, Engine::count> note{};
    bool owns_envelope = false;

  private:
    void clear_note_state() noexcept;
    static void advance(GateEnvelope& env, std::size_t k, float rate) noexcept;
};

// Engines whose notes become triggers; their gate gain carries the velocity.
constexpr bool notes_trigger(Engine e) noexcept {
    const unsigned i = e.index();
    return i == 0 || i == 3 || i == 4 || i == 6 || i == 7 || i == 8;
}

} // namespace sarnet::dsp
