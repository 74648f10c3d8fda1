#pragma once
// `EmbeddedSarnetZephyl`: the audio side of the Sarnet Zephyl slot of the
// rack. It owns the three engine instances A, B and C, each rendered ahead
// of time by a "Sarnet engines" worker, and runs the synth section around
// them: per-oscillator level, pan and routing, four envelopes, four LFOs,
// sixteen modulation routes, cross FM and ring modulation, three phase
// delays, two filters, the master level and the bypass.
//
// Threads: `create` and the destructor on the main thread (the destructor
// stops and joins the workers); everything else on the audio thread, where
// nothing allocates, locks or waits, except that an offline instance waits
// up to one second for its worker's frame.
#include "framework/audio/records.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "modules/sarnet-dsp/engines/frame.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/embedded_sarnet.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/sarnet/zephyl_modulation.hpp"
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sarnet::zephyl {

// The control values of one frame, delayed by the slot latency so that they
// meet the audio the workers rendered ahead of time.
struct ModulationFrame {
    // Positive depth sum, weighted sum, negative gain.
    struct Gain {
        float amount = 0.0f;
        float weighted = 0.0f;
        float negative = 1.0f;
    };
    std::array<float, kEnvelopeCount> envelopes{};
    std::array<float, kLfoCount> lfos{};
    // By destination 0 to 27; 0 stays 0.
    std::array<float, kModDestinations.size()> offsets{};
    // Levels of A, B, C, then the master.
    std::array<Gain, kOscillatorCount + 1> gains{};
};

// A short stereo delay around c + 3 frames that an audio input swings by up
// to c frames (c = 1.5 ms rounded up), read with cubic interpolation.
struct PhaseDelay {
    explicit PhaseDelay(float sample_rate);
    // c for a rate: the product taken in single precision, rounded up.
    static std::uint32_t reach(float sample_rate) noexcept;
    // Writes `in`, returns the frame delayed by centre − clamp(p, −1, 1) × swing.
    dsp::Frame process(dsp::Frame in, float phase) noexcept;
    void clear() noexcept;
    std::vector<dsp::Frame> ring;
    std::size_t write = 0;
    std::uint32_t centre = 0;
    float swing = 0.0f;
};

struct EnvelopeState {
    enum Stage : std::uint8_t { Idle, Attack, Decay, Sustain, Release };
    float level = 0.0f;
    float release_start = 0.0f;
    std::uint8_t stage = Idle;
};

struct LfoState {
    double phase = 0.0;
    std::uint32_t random = 0;
    float held = 0.0f;
};

struct FilterState {
    double a1 = 0.0, a2 = 0.0, a3 = 0.0, k = 2.0;
    std::array<double, 2> s1{}, s2{};
    double sample_rate = 48'000.0;
    float cutoff = -1.0f;
    float resonance = -1.0f;
};

class EmbeddedSarnetZephyl {
  public:
    static constexpr std::size_t kSources = 64;
    // The default step pattern of Kick Foundry.
    static constexpr Steps kDefaultRhythm = kDefaultKickPattern;

    // None when any instance cannot be built: a rate that is not finite or
    // outside 1,000..1,536,000 Hz, a real-time block whose latency would be
    // above 262,144, or a worker thread that cannot start. `hooks` are for
    // tests.
    static std::unique_ptr<EmbeddedSarnetZephyl>
    create(std::shared_ptr<ZephylControls> controls,
           std::array<std::shared_ptr<DisplayState>, kOscillatorCount> displays, bool offline,
           std::uint32_t max_block, float sample_rate, const WorkerHooks& hooks = {});

    EmbeddedSarnetZephyl(const EmbeddedSarnetZephyl&) = delete;
    EmbeddedSarnetZephyl& operator=(const EmbeddedSarnetZephyl&) = delete;

    // Instance latency + c + 3; fixed for the slot's life.
    std::uint32_t latency() const noexcept { return latency_; }
    void reset() noexcept;
    void event(const quillory::framework::TimedEvent& event) noexcept;
    void begin_block(float tempo) noexcept;
    quillory::framework::Stereo
    frame_with_modulation(const rack_modulation::Offsets& offsets) noexcept;
    // Filter A (0) or B (1) of the delayed frame's modulation.
    dsp::Frame filter(std::size_t index, dsp::Frame in, const ModulationFrame& frame) noexcept;
    // By source key: 0..3 envelopes, 4..7 LFOs, 32..34 oscillators, 35 output.
    std::span<const float, kSources> sources() const noexcept { return sources_; }

    EmbeddedSarnet& instance(std::size_t oscillator) noexcept { return *instances_[oscillator]; }
    const ModulationConfig& modulation() const noexcept { return modulation_; }
    float tempo() const noexcept { return tempo_; }
    const EnvelopeState& envelope(std::size_t n) const noexcept { return envelopes_[n]; }
    bool gate() const noexcept { return gate_; }
    const LfoState& lfo(std::size_t n) const noexcept { return lfo_states_[n]; }
    const FilterState& filter_state(std::size_t n) const noexcept { return filters_[n]; }
    const std::array<std::uint32_t, kOscillatorCount>& sent_masks() const noexcept {
        return sent_masks_;
    }

  private:
    struct Mix {
        std::int64_t route = 0;
        float level = 1.0f;
        float pan = 0.0f;
        bool enabled = false;
    };
    struct FilterSetting {
        std::int32_t mode = 0;
        float cutoff = 12'000.0f;
        float resonance = 0.0f;
        bool enabled = false;
    };
    using Notes = std::array<bool, Sarnet::notes>;

    EmbeddedSarnetZephyl(std::shared_ptr<ZephylControls> controls,
                         std::array<std::shared_ptr<DisplayState>, kOscillatorCount> displays,
                         std::array<std::unique_ptr<EmbeddedSarnet>, kOscillatorCount> instances,
                         float sample_rate);
    void copy_controls() noexcept;
    void restore_lfos() noexcept;
    void clear_keyboard(std::size_t oscillator) noexcept;
    void rearm(std::size_t oscillator) noexcept;
    void configure(std::size_t oscillator) noexcept;
    void take_requests(std::size_t oscillator, bool send) noexcept;
    void run_envelopes(bool started, bool gate_was) noexcept;
    std::array<float, kLfoCount> run_lfos(bool started,
                                          const rack_modulation::Offsets& offsets) noexcept;
    void send_parameter_modulation(const ModulationFrame& now,
                                   const rack_modulation::Offsets& offsets) noexcept;
    float source_value(std::uint32_t source, const ModulationFrame& frame) const noexcept;

    std::shared_ptr<ZephylControls> controls_;
    std::array<std::shared_ptr<DisplayState>, kOscillatorCount> displays_;
    std::array<std::unique_ptr<EmbeddedSarnet>, kOscillatorCount> instances_;
    ModulationConfig modulation_{};

    std::array<Notes, 16> held_{};
    std::array<Notes, 16> sustained_{};
    std::array<bool, 16> pedal_{};
    std::array<Notes, kOscillatorCount> keyboard_{};
    std::array<EnvelopeState, kEnvelopeCount> envelopes_{};
    std::array<LfoState, kLfoCount> lfo_states_{};
    std::array<float, kLfoCount> lfo_rate_mod_{};
    bool gate_ = false;
    bool gate_before_ = false;
    bool notes_changed_ = false;
    bool note_started_ = false;
    bool sound_off_ = false;

    std::array<float, kPairCount> fm_depths_{};
    std::array<float, kPairCount> ring_depths_{};
    std::array<Mix, kOscillatorCount> mix_{};
    std::int32_t filter_order_ = 0;
    float master_ = 1.0f;
    std::array<FilterSetting, kFilterCount> filter_settings_{};
    bool bypass_ = false;

    std::vector<PhaseDelay> phase_delays_;
    std::vector<ModulationFrame> delay_line_;
    std::size_t delay_position_ = 0;
    std::uint64_t countdown_ = 0;
    std::uint64_t send_period_ = 64;
    std::array<FilterState, kFilterCount> filters_{};
    std::array<float, kSources> sources_{};
    std::array<float, kOscillatorCount> fm_signals_{};
    std::array<std::uint32_t, kOscillatorCount> sent_masks_{};
    float sample_rate_ = 48'000.0f;
    float tempo_ = 120.0f;
    std::uint32_t latency_ = 0;
    std::array<bool, kOscillatorCount> enabled_before_{};
};

} // namespace sarnet::zephyl
