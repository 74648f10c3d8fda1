#pragma once
// CONTACT, engine 13: a plug seated in a worn socket. The plug depth, with a
// slow wobble, decides through two spring pins with hysteresis how well each
// voice makes contact; good contact charges the voice and passes a
// soft-clipped contact tone, poor contact heats up until an arc fires. Each
// voice rings two band-passes; the mix is soft-clipped, DC-blocked and
// low-passed at twice the sample rate, decimated, brightness-filtered and
// sent through a cross-fed two-line echo.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace sarnet::dsp::contact {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t depth = 0;
inline constexpr std::size_t pressure = 1;
inline constexpr std::size_t wear = 2;
inline constexpr std::size_t voltage = 3;
inline constexpr std::size_t resonance = 4;
inline constexpr std::size_t motion = 5;
inline constexpr std::size_t rate = 6;
inline constexpr std::size_t tone = 7;
inline constexpr std::size_t release = 8;
inline constexpr std::size_t space = 9;
inline constexpr std::size_t level = 10;
inline constexpr std::size_t material = 11;
inline constexpr std::size_t drone = 12;
} // namespace value

inline constexpr std::size_t max_voices = 8;
inline constexpr std::size_t max_held = 6;
// The key of the drone and trigger voice.
inline constexpr std::int16_t free_key = 128;

// Second resonator ratio, arc factor, contact bias, decay factor.
using MaterialRow = std::array<double, 4>;
inline constexpr std::array<MaterialRow, 3> materials{{
    {2.01, 1.0, 0.025, 1.0},  // Copper
    {2.76, 1.12, 0.09, 1.55}, // Brass
    {1.5, 0.83, 0.18, 0.62},  // Carbon
}};

// A trapezoidal state-variable band-pass.
struct Band {
    double s1 = 0.0, s2 = 0.0;
    double g = 0.0, k = 0.0, h = 0.0;
    // The frequency and rate `g` was last tuned to: a retune to the same
    // pair keeps it.
    double tuned_frequency = std::numeric_limits<double>::quiet_NaN(), tuned_rate = 0.0;

    void tune(double frequency, double damping, double sub_rate) noexcept;
    double process(double x) noexcept;
};

struct ContactVoice {
    Band band_a;
    Band band_b;
    double freq = 0.0, phase = 0.0, env = 0.0, quality = 0.0, quality_target = 0.0;
    double charge = 0.0, heat = 0.0, spark = 0.0, refractory = 0.0, noise_lp = 0.0;
    double pan = 0.0, attack_coeff = 0.0, quality_coeff = 0.0, heat_rate = 0.0;
    // The phase advance of one step at twice the sample rate.
    double phase_step = 0.0;
    std::uint32_t noise = 0;
    std::uint32_t serial = 0;
    std::int16_t key = 0;
    bool pin_a = false, pin_b = false;
    bool gate = false;
    bool quick = false;
};

// Fourth-order Butterworth low-pass of one channel: two sections in series.
struct AntiAlias {
    Section first;
    Section second;

    static AntiAlias make(double sample_rate, double sub_rate) noexcept;
    double process(double x) noexcept { return second.process(first.process(x)); }
};

// The engine's state is open for the views and the tests; only the engine
// itself writes it.
class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    // One output frame: two model substeps, decimated, filtered and echoed.
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    // Up to four instances of a voice bank step side by side, frame by
    // frame, with the tone sines of all their voices in full vectors: each
    // keeps the bits it has stepped alone (the wide build on vector math).
    std::size_t lockstep_width() const noexcept override {
        return wide_ && vector_math_ ? lockstep : 1;
    }
    void sample_runs(std::span<HostedEngine* const> group, std::span<const Patch* const> applied,
                     std::span<const std::span<Pair>> out) override;
    static constexpr std::size_t lockstep = 4;
    void view(View& view, const LearningVoice* latest) override;

    // Starts a voice for `key` playing `note`.
    void on(std::int16_t key, std::uint8_t note);
    // The control step; `smoothing` glides the live values and the wobble.
    void control(bool smoothing);
    // One step of the voice model at twice the sample rate.
    Pair substep();
    std::size_t held_count() const noexcept;

    // Whether the sample step runs in the AVX2 build of its code (where the
    // processor has it); both builds give the same bits.
    void set_wide(bool wide) noexcept;
    bool wide() const noexcept { return wide_; }
    // The wide build's tone sines from the library's vector math, four at
    // a time over the voices and both steps of a frame (the default; within
    // -120 dBFS of the plain build), or from the library's scalar calls
    // (the plain build's bits).
    void set_vector_math(bool vector_math) noexcept { vector_math_ = vector_math; }
    bool vector_math() const noexcept { return vector_math_; }
    // Whether the control step takes its sines and exponentials from the
    // exact kernels (where the processor has AVX2 with FMA) or from the
    // library's calls; both give the same bits.
    void set_exact_control(bool exact) noexcept;
    bool exact_control() const noexcept { return exact_control_; }

    std::vector<ContactVoice> voices;
    std::vector<float> echo_left;
    std::vector<float> echo_right;
    std::array<std::size_t, 2> echo_pos{};
    std::array<bool, 128> latched{};
    double sample_rate;
    double sub_rate;
    std::array<double, 12> params{};
    std::array<double, 12> last_patch{};
    std::uint64_t substeps = 0;
    double lfo_phase = 0.0;
    double wobble = 0.0;
    double depth = 0.72;
    double contact = 0.0;
    double charge = 0.0;
    double flash = 0.0;
    double gain = 1.0;
    double gain_target = 1.0;
    std::uint64_t reset_countdown = 0;

    double smooth_coeff, dc_coeff, fade_coeff, flash_decay, noise_coeff, damp_coeff, quick_mult;
    Pair dc_in, dc_out;
    AntiAlias aa_left, aa_right;
    Pair echo_lp, tone_state;

    MaterialRow material_row = materials[0];
    double insertion = 0.0, seat = 0.0, release_mult = 0.0, spark_decay = 0.0, tone_coeff = 0.0;
    double drive = 0.0, arc_threshold = 0.0;
    // Terms of the contact tone and the voice mix that follow the control
    // values: 1 - seat, the drive and offset of the clipper, its output at
    // rest, the weights of the clean and clipped tone, the arc's gain and
    // the dry share of the mix.
    double tone_seat = 1.0, tone_drive = 0.0, tone_offset = 0.0, tone_rest = 0.0;
    double seated_mix = 0.0, clipped_mix = 0.0, arc_gain = 0.0, dry_mix = 0.0;

    std::uint32_t serial = 0;
    bool drone = false;
    bool latch = false;
    std::uint8_t last_note = 48;

  private:
    friend Pair frame_plain(Instrument& c) noexcept;
    friend Pair frame_wide(Instrument& c) noexcept;
    // The voices and the master stage of one step.
    Pair step() noexcept;
    // One voice's state for a step up to its tone's phase (false: silent),
    // and the rest of its step from its tone, added to `out`.
    bool voice_state(ContactVoice& v, double volt) noexcept;
    struct VoiceMoment {
        double quality, charge, spark, env;
        static VoiceMoment of(const ContactVoice& v) noexcept {
            return {v.quality, v.charge, v.spark, v.env};
        }
    };
    void voice_tail(ContactVoice& v, const VoiceMoment& m, double tone, double res,
                    Pair& out) noexcept;
    // The soft clip, DC block and anti-alias filter of one step's sum.
    Pair master_stage(Pair out) noexcept;
    // Two steps, decimated, filtered and echoed.
    Pair frame() noexcept;
    // `frame` with the tone sines on the library's vector math (AVX2 only).
    Pair frame_vector() noexcept;
    // The phases of `frame_vector`: the voice states of the frame into lanes
    // from `slot`, the sines of all lanes, then the tails and output.
    struct ToneLanes;
    void tone_states(ToneLanes& lanes, std::size_t slot) noexcept;
    static void tone_sines(ToneLanes& lanes) noexcept;
    Pair tone_tails(const ToneLanes& lanes, std::size_t slot) noexcept;
    // The voices (the k-th voice of every instance in one row of lanes),
    // master stages and echo of the instances of a group, one instance per
    // lane, each lane doing its instance's scalar steps.
    struct GroupLanes;
    // `N` instances, each run `n` frames long, stepped a frame at a time.
    template <std::size_t N>
    static void frames_together(Instrument* const* group, const std::span<Pair>* out,
                                std::size_t n) noexcept;
    // The reset fade's end and the sweep of silent voices after a frame.
    void after_frame() noexcept;
    // The tone filter, echo and level of a frame's second step.
    Pair frame_out(Pair s) noexcept;
    void release_key(std::int16_t key) noexcept;
    void clear() noexcept;

    bool wide_ = false;
    bool vector_math_ = true;
    bool exact_control_ = false;
};

} // namespace sarnet::dsp::contact
