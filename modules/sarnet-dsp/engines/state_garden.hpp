#pragma once
// State Garden: two sets of six rotating complex resonators (set A left,
// set B right) with loss, drone regulation and a selection rule, joined by
// chains of energy-preserving exchange rotations and read out as a weighted
// sum mixed with a 24-bit colour code of the same state.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/stereo_state.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace sarnet::dsp::garden {

namespace param {
inline constexpr std::size_t pitch = 0, spread = 1, memory = 2, coupling = 3, select = 4, color = 5,
                             motion = 6, width = 7, detune = 8, phase = 9, level = 10, drone = 11,
                             evolve = 12, mode = 13;
inline constexpr std::size_t count = 14;
} // namespace param

class Instrument final : public HostedEngine {
  public:
    static constexpr std::size_t resonators = 12;
    static constexpr std::size_t per_set = 6;
    static constexpr std::size_t control_period = 16;

    explicit Instrument(double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    // Up to four gardens of a voice bank step side by side on wide vectors,
    // frame by frame, each with its own steps in its own order.
    std::size_t lockstep_width() const noexcept override { return wide_vectors_ ? lockstep : 1; }
    void sample_runs(std::span<HostedEngine* const> group, std::span<const Patch* const> applied,
                     std::span<const std::span<Pair>> out) override;
    static constexpr std::size_t lockstep = 4;
    void view(View& view, const LearningVoice* latest) override;
    double tap(Signal signal) const override;
    void excite(std::size_t index, double left, double right) override;
    std::optional<NoteDriven> note_driven() const override;
    void set_note_driven(const NoteDriven& values) override;

    // The coefficient step; `first` takes the targets without smoothing.
    void coefficients(bool first);
    // The coefficient step (not the first) of `lockstep` gardens at once,
    // garden j in lane j, each with the bits of its own fused step (x86-64
    // only; every garden with fused maths).
    static void coefficients_together(Instrument* const* gardens) noexcept;
    void strike(double strength);
    // One sample of set A (channel 0) or set B (channel 1).
    double readout(std::size_t channel) const;
    std::string text() const;

    double sample_rate;
    std::array<double, param::count> targets{};
    std::array<double, param::count> current{};
    std::array<double, resonators> re{};
    std::array<double, resonators> im{};
    std::array<double, resonators> rot_cos{};
    std::array<double, resonators> rot_sin{};
    std::array<double, per_set> loss{};
    // `loss` repeated for set B, one entry per resonator.
    std::array<double, resonators> loss_lanes{};
    std::array<double, per_set> gains{};
    std::array<double, per_set> exchange_cos{};
    std::array<double, per_set> exchange_sin{};
    // Each exchange sine as the wide build's turns take it, set A's sine
    // and set B's (negated) twice over: both sets' real and imaginary parts.
    std::array<double, 4 * per_set> exchange_sin_lanes{};
    Stereo stereo;
    double motion_phase = 0.0;
    std::uint64_t counter = 0;
    double level = 0.0;
    double level_coeff;
    double tau = 0.0;
    double norm = 0.0;
    double color_cos = 1.0;
    double color_sin = 0.0; // sin / sqrt(3)
    double phase_cos = 1.0;
    double phase_sin = 0.0;
    double gain = 0.0;
    double last_pitch = 110.0;
    std::uint32_t seed = 17;
    bool rearm = false;

    // Steps the resonators on wide vectors where the processor has them
    // (the default; the bits are those of the plain build).
    void use_wide_vectors(bool wide) noexcept;
    bool wide_vectors() const noexcept { return wide_vectors_; }
    // The wide build's sines, cosines and powers of two run on fused
    // multiply-add (where the processor has it), with the library's bits.
    bool fused_math() const noexcept { return fused_math_; }
    // Four voices of a bank stepped together take both resonator sets in
    // eight-lane vectors where the processor has AVX-512 (the default after
    // `use_wide_vectors`; the same bits).
    void use_eight_lanes(bool eight) noexcept;
    bool eight_lanes() const noexcept { return eight_lanes_; }

  private:
    // One host sample; `Wide` is the build for processors with AVX2, which
    // stops before the output stage (`step_wide` runs it).
    template <bool Wide> Pair step();
    Pair step_wide(); // x86-64 only
    // `N` gardens, each run `n` samples long, every phase of a host sample
    // taken for each garden before the next phase (x86-64 only).
    template <std::size_t N>
    static void steps_wide(Instrument* const* group, const std::span<Pair>* out, std::size_t n);
    template <bool Wide> void half_step();
    // The coefficient step with the library's sines, cosines and powers of
    // two (`LibraryMath`), or with the same bits four at a time on AVX2 with
    // fused multiply-add (`FusedMath`, x86-64 only).
    template <class Math> void coefficients_with(bool first);
    void coefficients_fused(bool first);
    bool wide_vectors_ = false;
    bool fused_math_ = false;
    bool eight_lanes_ = false;

    // What depends on the parameters alone is worked out again only when
    // its inputs change (not-a-number: not yet worked out).
    static constexpr double unset = std::numeric_limits<double>::quiet_NaN();
    double glide_ = 0.0;
    double smooth_ = 0.0;
    double spread_in_ = unset;
    double memory_in_ = unset;
    double detune_in_ = unset;
    double width_in_ = unset;
    double shift_a_ = 1.0;
    double shift_b_ = 1.0;
    double phase_in_ = unset;
    double level_in_ = unset;
};

} // namespace sarnet::dsp::garden
