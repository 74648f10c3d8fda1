#pragma once
// `Runtime`: one Ferrant Zephyl instance on the audio thread. Three
// oscillator lanes (a free-running `ColorEngine` and a `MidiEngine` each),
// the held-note and pedal tables gating the four envelopes, four LFOs, the
// input amplitude follower and pitch tracker, the sixteen modulation routes
// with the rack's offsets, cross FM between the lanes, ring modulation,
// level and pan, the filter pair and its routing crossfade, the master level
// and the "Bypass Zephyl" fade. It records the slot's rack sources every
// frame and publishes display data at the end of every block.
//
// Only `create` allocates; everything else runs on the audio thread without
// allocating or locking.

#include "framework/audio/records.hpp"
#include "modules/ferrant-dsp/dual_engine.hpp"
#include "modules/ferrant-dsp/engine_settings.hpp"
#include "modules/ferrant-dsp/midi_engine.hpp"
#include "modules/ferrant-dsp/pitch_tracker.hpp"
#include "modules/ferrant-dsp/zephyl_filters.hpp"
#include "modules/ferrant-dsp/zephyl_modulation.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ferrant {

// What a block reads once: the modulator settings without offsets, each
// lane's engine settings and the decoded routes.
struct Span {
    ModulatorSettings modulators{};
    std::array<EngineSettings, kOscillatorCount> engines{};
    mod::RouteTable routes{};
};

class Runtime {
  public:
    // The rack's blocks: the source block holds values 0..34 of the slot's
    // 64 rack sources, the input block values 36..63; value 35, the output
    // average, is the slot's own (see `EmbeddedZephyl::rack_values`).
    static constexpr std::size_t kSourceBlock = 35;
    static constexpr std::size_t kInputBlock = 28;
    static constexpr std::size_t kHeadValues = 24; // source block 8..31

    // None when the memory for the lanes cannot be had. The rate is the one
    // the slot accepted (8,000..768,000 Hz).
    static std::unique_ptr<Runtime> create(const ZephylControls& controls, float rate) noexcept;
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Takes the lanes' reset requests, reads the block's settings.
    Span begin_span(const ZephylControls& controls, ZephylDisplay& display) noexcept;
    // A note event. Within a block, `span` (the one `begin_span` returned)
    // gives the lanes' settings the block already read, so that a chord
    // does not read the three lanes' parameter trees again for every note;
    // without it they are read now.
    void handle(const quillory::framework::TimedEvent& e, const ZephylControls& controls,
                const Span* span = nullptr) noexcept;
    // One stereo frame: always finite.
    Frame frame_with_modulation(Frame in, const ZephylControls& controls, const Span& span,
                                const rack_modulation::Offsets& offsets, float tempo) noexcept;
    // The same frame by the plain build, whatever the processor offers: the
    // reference the AVX2 build is checked against.
    Frame frame_with_modulation_plain(Frame in, const ZephylControls& controls, const Span& span,
                                      const rack_modulation::Offsets& offsets,
                                      float tempo) noexcept;
    // The end of a block: display values for the editor.
    void publish(const ZephylControls& controls, ZephylDisplay& display) noexcept;
    void reset(const ZephylControls& controls) noexcept;

    const std::array<float, kSourceBlock>& source_block() const noexcept { return source_block_; }
    const std::array<float, kInputBlock>& input_block() const noexcept { return input_block_; }
    const mod::SourceValues& sources() const noexcept { return sources_; }
    float bypass_fade() const noexcept { return bypass_fade_; }
    float sample_rate() const noexcept { return sample_rate_; }
    float input_frequency() const noexcept { return pitch_tracker_.frequency(); }
    float input_confidence() const noexcept { return pitch_tracker_.confidence(); }
    float input_pitch() const noexcept { return pitch_tracker_.pitch(); }
    const PitchTracker& pitch_tracker() const noexcept { return pitch_tracker_; }
    double beats_per_second() const noexcept { return beats_per_second_; }
    float ring_fade(std::size_t osc) const noexcept { return rings_[osc % 3].fade; }
    float midi_fade(std::size_t osc) const noexcept { return lanes_[osc % 3].midi_fade; }
    float routing_fraction() const noexcept { return routing_fraction_; }
    bool routing_transition() const noexcept { return in_transition_; }
    const Envelope& envelope(std::size_t i) const noexcept {
        return envelopes_[i % kEnvelopeCount];
    }
    const MidiEngine& midi_engine(std::size_t osc) const noexcept { return *lanes_[osc % 3].midi; }

  private:
    struct Lane {
        std::unique_ptr<ColorEngine> engine;
        std::unique_ptr<MidiEngine> midi;
        Frame last_out{};
        float midi_fade = 0.0f;
        float enabled_fade = 0.0f;
    };
    struct Ring {
        std::uint8_t source = 0;
        std::uint8_t previous = 0;
        float fade = 1.0f;
        float depth = 0.0f;
    };

    explicit Runtime(float rate);
    // `frame_with_modulation`'s work, and the same built for AVX2.
    inline Frame frame_body(Frame in, const ZephylControls& controls, const Span& span,
                            const rack_modulation::Offsets& offsets, float tempo) noexcept;
    Frame frame_avx2(Frame in, const ZephylControls& controls, const Span& span,
                     const rack_modulation::Offsets& offsets, float tempo) noexcept;
    void reset_lane(std::size_t osc, const ZephylControls& controls) noexcept;
    void reset_state(const ZephylControls& controls) noexcept;
    void head_snapshot(const ZephylControls& controls) noexcept;
    // The envelope settings made ready at the slot's rate, for the slot's
    // envelopes and every lane's voices.
    const std::array<EnvelopeSteps, kEnvelopeCount>&
    ready_envelopes(const std::array<EnvelopeSettings, kEnvelopeCount>& settings) noexcept;
    static std::uint8_t ring_source(std::size_t osc, std::int32_t choice) noexcept;

    std::array<Lane, kOscillatorCount> lanes_{};

    std::array<std::array<bool, 128>, 16> held_{};
    std::array<std::array<bool, 128>, 16> sustained_{};
    std::array<bool, 16> pedal_{};

    std::array<Envelope, kEnvelopeCount> envelopes_{};
    std::array<Lfo, kLfoCount> lfos_{Lfo(kLfoSeeds[0]), Lfo(kLfoSeeds[1]), Lfo(kLfoSeeds[2]),
                                     Lfo(kLfoSeeds[3])};
    LfoSteps lfo_steps_{};
    bool lfo_steps_ready_ = false;
    // The span whose settings the LFO steps were last checked against (0: a
    // frame's own settings that offsets moved, or none).
    std::uint64_t lfo_steps_span_ = 0;

    float sample_rate_ = 48000.0f;

    PitchTracker pitch_tracker_;
    float smoothed_pitch_ = 0.0f;
    float pitch_smoothing_ = 0.0f;

    float rate_ = 48000.0f;

    float follower_ = 0.0f, follower_attack_ = 0.0f, follower_release_ = 0.0f;

    bool previous_any_ = false, any_note_ = false, notes_dirty_ = false, note_on_ = false,
         all_sound_off_ = false;

    FilterPair filters_;
    FilterPair previous_filters_;
    float routing_fraction_ = 1.0f;
    float routing_step_ = 0.0f;
    bool in_transition_ = false;
    bool routing_initialised_ = false;
    std::uint32_t previous_routing_ = 0;
    std::uint32_t routing_ = 0;
    // The filters' settings as last read (cutoff, resonance and mode only
    // on the frames the filters take them).
    FilterSettings applied_a_{}, applied_b_{};
    // Per lane: the pan of the last frame (its bits) and its channel gains.
    std::array<std::uint32_t, kOscillatorCount> pan_bits_{};
    std::array<std::array<float, 2>, kOscillatorCount> pan_gains_{};
    bool pan_ready_ = false;

    std::uint64_t span_counter_ = 0;
    // Per lane: the settings of the span that last configured its engines
    // and that span's serial (0: none yet).
    std::array<EngineSettings, kOscillatorCount> configured_settings_{};
    std::array<std::uint64_t, kOscillatorCount> configured_serials_{};

    std::array<Frame, kOscillatorCount> ring_out_{};
    // The smoothed cross FM depths (two lanes beyond the six, always 0).
    alignas(32) std::array<float, 8> fm_depths_{};
    std::array<Ring, kOscillatorCount> rings_{};

    float step_ = 0.0f;
    float fm_coefficient_ = 0.0f;
    float master_coefficient_ = 0.0f;
    float master_ = 0.0f;
    float bypass_fade_ = 0.0f;
    double beats_per_second_ = 2.0;

    std::array<float, kOscillatorCount> peaks_{};
    std::array<float, kOscillatorCount> output_offsets_{};
    mod::SourceValues sources_{};
    std::array<float, kSourceBlock> source_block_{};
    std::array<float, kInputBlock> input_block_{};
    std::uint32_t snapshot_counter_ = 0;
    bool heads_moved_ = false; // a snapshot wrote source block 8..31
    std::array<float, mod::kModulatorTargetCount> saved_targets_{};
    mod::TargetOffsets targets_{}; // the frame's summed offsets
    bool per_frame_modulators_ = false;
    // A frame's own modulator settings, kept from frame to frame: the span's
    // (number `frame_modulators_span_`, 0: none) but for the fields whose
    // bits are set in `frame_moved_`.
    ModulatorSettings frame_modulators_{};
    std::uint64_t frame_modulators_span_ = 0;
    std::uint32_t frame_moved_ = 0;
    std::array<EnvelopeSettings, kEnvelopeCount> steps_made_from_{};
    std::array<EnvelopeSteps, kEnvelopeCount> envelope_steps_{};
    bool steps_ready_ = false;
    // The span whose envelope settings the steps were made from (0: a
    // frame's own settings that offsets moved, or none).
    std::uint64_t steps_span_ = 0;
};

} // namespace ferrant
