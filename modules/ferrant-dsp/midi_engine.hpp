#pragma once
// `MidiEngine`: the polyphonic side of one oscillator lane. A Quorl voice
// controller turns the slot's note events into up to sixteen voices; each
// voice slot plays through its own `ColorEngine`, and the sounding voices
// are mixed into the lane's stereo output with a polyphony gain, the lane's
// dry/wet and output level, optional per-voice envelopes and the bypass.
//
// In MIDI mode a voice runs its circuits at its note's rate (bent, tuned and
// glided); in Lock mode at the circuit-rate knob, so a key only starts and
// stops a voice, glissando is off and no note is refused for its pitch.
// Everything but `create` runs on the audio thread and allocates nothing.

#include "modules/ferrant-dsp/dual_engine.hpp"
#include "modules/ferrant-dsp/engine_settings.hpp"
#include "modules/ferrant-dsp/zephyl_modulation.hpp"
#include "modules/quorl-dsp/midi.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace ferrant {

inline constexpr std::size_t kVoiceSlots = quorl::midi::kVoiceCount;
static_assert(kVoiceSlots == kEnvelopeLanes && kVoiceSlots <= 32);

// The per-voice envelope block of a frame: the four envelope settings, the
// amounts of the routes from envelopes 1-4 to this oscillator's Output
// target, and the sum of that target's other offsets. The runtime passes
// none when all four amounts are 0.
struct VoiceEnvelopeBlock {
    std::array<EnvelopeSettings, kEnvelopeCount> settings{};
    std::array<float, kEnvelopeCount> amounts{};
    float other_output = 0.0f;
    // The settings made ready at the engine's sample rate, when the caller
    // has them already (else the engine makes them from `settings`).
    const std::array<EnvelopeSteps, kEnvelopeCount>* steps = nullptr;
};

// One voice slot's envelopes, as `MidiEngine::envelopes` shows them (the
// engine keeps them side by side with the other slots').
struct VoiceEnvelopes {
    std::array<Envelope, kEnvelopeCount> envelopes{};
    float level = 0.0f;     // the envelope-shaped output level of the last frame
    bool triggered = false; // the envelopes started for the voice in this slot

    void reset() noexcept { *this = VoiceEnvelopes{}; }
};

// The lane's smoothed dry/wet and output level.
struct LaneMix {
    float wet = 0.0f;
    float output = 0.0f;
};

class MidiEngine {
  public:
    // The engine with its controller and sixteen voice engines at the
    // sample rate (not finite: 48,000 Hz; else held in 1..768,000 Hz). None
    // when the memory cannot be had: the slot then has no audio side.
    static std::unique_ptr<MidiEngine> create(const EngineSettings& settings,
                                              float sample_rate) noexcept;
    ~MidiEngine();
    MidiEngine(const MidiEngine&) = delete;
    MidiEngine& operator=(const MidiEngine&) = delete;

    // The lane reset: voices, channels and envelopes back to the start, every
    // voice engine rebuilt at the knob rate, the mix at the settings' values,
    // polyphony gain 1, bypass fade at the `bypass` state.
    void reset(const EngineSettings& settings) noexcept;

    // The runtime sets it before every call: the lane is in Lock mode.
    void set_lock(bool lock) noexcept { lock_ = lock; }

    // One note event of the slot (`note_event` of the slot's events). An
    // accepted note on rebuilds its slot's voice engine at the note's start
    // rate and restarts its envelopes.
    void handle(const quorl::midi::MidiEvent& event, const EngineSettings& settings) noexcept;

    // One stereo frame of the lane (MIDI and Lock modes), always finite and
    // within +-0.98.
    Frame frame_prepared(const EngineSettings& settings, const ModulationInput& modulation,
                         const VoiceEnvelopeBlock* envelopes, float left, float right) noexcept;

    // The controller's settings for the engine settings (rate range, bend
    // ranges, MPE), as `handle` uses them. It reads `su3_mode`,
    // `engine_blend`, `bend_range`, `mpe_bend_range` and `mpe` only.
    quorl::midi::MidiSettings midi_settings(const EngineSettings& settings) const noexcept;
    // The circuit-rate knob that Lock mode plays at, blended toward the
    // SU(3) rate in "SU(3)" mode.
    static double knob_rate(const EngineSettings& settings) noexcept;

    const quorl::midi::Controller& controller() const noexcept { return controller_; }
    // A voice slot's envelopes, as they stand after the last frame.
    VoiceEnvelopes envelopes(std::size_t slot) const noexcept;
    // The modulation input a voice slot's engine rendered the last frame
    // with: the lane's input to all its voices, with the voice's own glide
    // flag (`set_su3_rate`, 0 for a slot that did not sound).
    ModulationInput voice_modulation(std::size_t slot) const noexcept;
    const ColorEngine& voice_engine(std::size_t slot) const noexcept {
        return engines_[slot < kVoiceSlots ? slot : 0];
    }
    float sample_rate() const noexcept { return sample_rate_; }
    float voice_gain() const noexcept { return voice_gain_; }
    LaneMix mix() const noexcept { return mix_; }
    float bypass_fade() const noexcept { return bypass_fade_; }
    bool lock() const noexcept { return lock_; }
    bool envelopes_active() const noexcept { return envelopes_active_; }
    bool output_modulated() const noexcept { return output_modulated_; }

  private:
    // What a frame derives from the settings alone (and the lock): the
    // base dry/wet, output and ceiling, the controller's settings before
    // their offsets, the Lock-mode rate.
    struct SettingsTerms {
        float wet = 0.0f;
        float output = 0.0f;
        float ceiling = 0.0f;
        quorl::midi::MidiSettings midi{};
        double knob = 0.0;
    };
    // The terms of the settings: worked out once per span (settings with a
    // span number), every frame for settings outside one, and again after a
    // note event; with them the controller takes the voice limit and the
    // glissando.
    const SettingsTerms& terms_of(const EngineSettings& settings) noexcept;

    MidiEngine(const EngineSettings& settings, float sample_rate, ColorEngine* engines) noexcept;
    void apply_voice_settings(const EngineSettings& settings) noexcept;

    quorl::midi::Controller controller_;
    void reset_envelopes() noexcept;
    void reset_envelopes(std::size_t slot) noexcept;

    // The voices' envelopes side by side: envelope j of slot i is lane i of
    // `voice_envelopes_[j]`.
    std::array<EnvelopeLanes, kEnvelopeCount> voice_envelopes_{};
    std::array<float, kVoiceSlots> voice_levels_{};
    std::uint32_t triggered_ = 0; // bit i: the envelopes started for slot i's voice
    // Per slot: the bits of the last pan (of +0 at first) and its two
    // channel gains side by side, sqrt(1 - pan) and sqrt(1 + pan).
    std::array<std::uint32_t, kVoiceSlots> pan_bits_{};
    std::array<std::array<float, 2>, kVoiceSlots> pan_gains_{};
    // The envelope settings made ready here, when the caller has none.
    std::array<EnvelopeSteps, kEnvelopeCount> own_steps_{};
    ColorEngine* engines_ = nullptr; // kVoiceSlots engines in one block
    VoiceStart voice_start_;         // what a voice engine starts from
    quorl::HeadBank bank_{};         // steps the voices' head pairs together
    // A frame's sounding voices between their stages.
    std::array<quorl::midi::VoiceFrame, kVoiceSlots> voice_frames_{};
    std::array<EngineFrame, kVoiceSlots> staged_{};
    StagedBase staged_base_{}; // what staged_ and su3_args_ keep between frames
    std::array<VoiceOverride, kVoiceSlots> voice_overrides_{};
    std::array<DualEngine*, kVoiceSlots> banked_engines_{}; // the engine each place's job points at
    // The slots (bit i, slot i) whose voices the first places' jobs point
    // at, one place a slot in slot order, as the controller orders its
    // voices; ~0 when the places are not known to hold such a run.
    std::uint32_t placed_slots_ = ~0u;
    std::array<Frame, kVoiceSlots> banked_outputs_{};
    std::array<quorl::su3::Processor*, kVoiceSlots> su3_processors_{};
    std::array<quorl::su3::FrameArgs, kVoiceSlots> su3_args_{};
    std::array<Frame, kVoiceSlots> su3_outputs_{};
    std::array<quorl::PairJob, kVoiceSlots> jobs_{};
    std::array<Frame, kVoiceSlots> voice_outputs_{};
    SettingsTerms terms_{};
    std::uint64_t terms_span_ = 0; // the span terms_ belong to (0: none)
    bool terms_lock_ = false;      // the lock they were worked out with
    float sample_rate_ = 48000.0f;
    float voice_gain_ = 1.0f;
    LaneMix mix_{};
    ModulationInput voice_modulation_{}; // the frame's input to every voice engine
    std::uint32_t voice_glides_ = 0;     // bit i: slot i's voice glided in the last frame
    // Bit i: slot i's engine prepared for `prepared_serial_` and
    // `prepared_icosik_` with no encoding switch running.
    std::uint32_t prepared_ = 0;
    std::uint64_t prepared_serial_ = 0;
    bool prepared_icosik_ = false;
    float bypass_fade_ = 0.0f;
    float step_ = 0.0f;      // 20 ms linear ramps
    float smoothing_ = 0.0f; // 15 ms one-pole
    bool lock_ = false;
    bool envelopes_active_ = false;
    bool output_modulated_ = false;
};

} // namespace ferrant
