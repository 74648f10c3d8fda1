#pragma once
// Realm R ("COMPLEX INTERFERENCE"): four prime-length delay lines carry the
// four complex amplitudes of a two-qubit state, mixed every sample by a small
// norm-preserving circuit whose angles follow slow oscillators and the byte
// pattern of the input.

#include "modules/caldris-dsp/fast_sine.hpp"
#include "modules/caldris-dsp/telemetry.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace caldris::c {

inline constexpr int kLines = 4;

// Plain settings, in the order the processor passes them.
struct Settings {
    double wet = 0.5;        // 0..1
    double decay = 3.0;      // 0.3..12 s to -60 dB
    double size = 1.0;       // 0.35..2
    double damping = 6500.0; // 800..16000 Hz
    double motion = 0.7;     // 0.02..30 Hz
    double character = 0.35; // 0..1
    double drive = 0.4;      // 0..1
    double output = 0.45;    // 0..1
    bool cnot = true;
};

struct Amplitude {
    double re = 0.0;
    double im = 0.0;
};

// Smallest prime at or above a start value: starts below 4 begin at 3, and
// the lowest bit is set before the odd divisors are tried.
std::uint32_t prime_at_or_above(std::uint32_t start) noexcept;

class CEngine {
  public:
    void prepare(double sample_rate);
    void set_params(const Settings& settings) noexcept;
    void set_lengths(double size) noexcept;
    void hard_reset() noexcept;
    void update_lfo() noexcept;
    // The circuit over the four amplitudes (after the oscillators' update).
    void scatter(double a, double b, double c) noexcept;

    // Inline, so the caller goes straight to the step it runs.
    Frame tick(Frame in) noexcept {
        return sines_ == Sines::Fused  ? step_fused(in)
               : sines_ == Sines::Wide ? step_wide(in)
                                       : step_plain(in);
    }
    // The fused build's step without the choice, for a caller that has
    // chosen it for a run of frames (only while that build is on).
    Frame tick_fused(Frame in) noexcept { return step_fused(in); }
    // The same step for silence (zero input, every line and amplitude
    // zero): the oscillators, glides and gate move, the audio part is skipped.
    Frame tick_silent(Frame) noexcept {
        if (sines_ == Sines::Fused) {
            silent_fused();
        } else {
            silent_plain();
        }
        return {};
    }

    // How the circuit takes the sines and cosines of its four moving
    // angles (the same bits plain and wide).
    void use_sines(Sines how) noexcept { sines_ = how; }
    Sines sines() const noexcept { return sines_; }

    // Asks for an emptying through the gate ("Clear tail" while running).
    void request_clear() noexcept { pending_clear_ = true; }
    void zero_reset_count() noexcept { reset_count_ = 0; }

    void telemetry(RealmTelemetry& record) const noexcept;

    // Whether every amplitude and filter value and slice `part` of `parts`
    // of every line lies below the level.
    bool quiet(double level, std::size_t part, std::size_t parts) const noexcept;
    // Empties the audio state and leaves the oscillators, glides and gate
    // running, for a realm that has decayed to silence.
    void rest() noexcept;

    bool prepared() const noexcept { return prepared_; }
    // Whether the silent step has found every glide at the value it keeps.
    bool glides_still() const noexcept { return still_; }
    // The slow oscillators' sines and cosines this sample.
    const std::array<double, 4>& lfo_sines() const noexcept { return lfo_sin_; }
    const std::array<double, 4>& lfo_cosines() const noexcept { return lfo_cos_; }
    bool running() const noexcept { return running_; }
    std::uint32_t reset_count() const noexcept { return reset_count_; }
    std::uint32_t length(int line) const noexcept { return length_[line]; }
    std::uint32_t capacity(int line) const noexcept { return capacity_[line]; }
    const std::array<Amplitude, kLines>& amplitudes() const noexcept { return amp_; }
    std::array<Amplitude, kLines>& amplitudes_for_test() noexcept { return amp_; }
    const Settings& targets() const noexcept { return target_; }

  private:
    template <bool Wide, bool Fused> Frame step(Frame in) noexcept;
    // The lines rebuilt and emptied once the gate has closed.
    void rebuild() noexcept;
    void step_gate() noexcept;
    void step_phase() noexcept;
    // The oscillators on by one sample (`OutOfLine`: their refreshes called,
    // not inlined).
    template <bool OutOfLine> void advance_lfo() noexcept;
    void make_lfo() noexcept;
    void make_delta(double d) noexcept;
    void refresh_lfo() noexcept;
    void refresh_delta(double d) noexcept;
    void silent_glides() noexcept;
    void silent_step() noexcept;
    void silent_plain() noexcept;
    void silent_fused() noexcept;
    Frame step_wide(Frame in) noexcept;
    Frame step_fused(Frame in) noexcept;
    Frame step_plain(Frame in) noexcept;
    // `Fused` (the fused build only) takes the angles' sines and cosines
    // from `sines::sin_cos4_fused`.
    template <bool Wide, bool Fused> void circuit(double a, double b, double c) noexcept;
    // The gates after the angles' rotations are known, plain and on AVX2.
    void gates(const double* cs, const double* sn, double h) noexcept;
    void gates_wide(const double* cs, const double* sn, double h) noexcept;
    // The sounding step's line reads, norm and line writes on AVX2.
    void read_lines_wide(double k) noexcept;
    double norm_wide() const noexcept;
    void write_lines_wide(double left, double right) noexcept;
    Amplitude* cell(int line) noexcept {
        return reinterpret_cast<Amplitude*>(reinterpret_cast<char*>(cells_.data()) + at_[line]);
    }
    // Every line's cell on by one, back to its start past its cycle.
    void step_cells() noexcept;
    void step_cells_wide() noexcept;
    void update_coefficients() noexcept;
    void empty() noexcept;
    void settle_to_targets() noexcept;

    Settings target_;
    double sr_ = 48000.0;
    double a1_ = 0.0, a20_ = 0.0, dc_pole_ = 0.0, gate_step_ = 0.0, fade_step_ = 0.0;
    double increment_ = 0.0, damp_k_ = 0.0, colour_k_target_ = 0.0, colour_k_ = 0.0;

    double wet_ = 0.5, output_ = 0.45, character_ = 0.35, drive_ = 0.4, cnot_ramp_ = 1.0;

    // The four lines one after another in one buffer, `capacity_` cells each;
    // a line cycles through its first `length_` cells. `at_` is the byte
    // offset of its cell this frame (read, then written), `start_` and
    // `end_` those of its first cell and of the cell past its cycle.
    std::vector<Amplitude> cells_;
    std::array<std::uint32_t, kLines> capacity_{};
    std::array<std::uint32_t, kLines> length_{};
    alignas(16) std::array<std::uint32_t, kLines> start_{};
    alignas(16) std::array<std::uint32_t, kLines> end_{};
    alignas(16) std::array<std::uint32_t, kLines> at_{};
    std::array<double, kLines> gain_{};
    alignas(32) std::array<double, 2 * kLines> gain_lanes_{}; // each line's gain twice (re, im)
    std::array<Amplitude, kLines> lowpass_{};
    std::array<Amplitude, kLines> amp_{};
    std::array<Amplitude, kLines> copy_{};
    std::array<double, kLines> energy_{};

    // Oscillators.
    double phase_ = 0.0, last_phase_ = 0.0, last_delta_ = -1.0;
    std::uint32_t lfo_calls_ = 0;
    std::array<double, 4> lfo_sin_{}, lfo_cos_{};
    std::array<double, 4> delta_sin_{}, delta_cos_{};

    std::array<double, 3> colour_{0.5, 0.5, 0.5};

    Frame in_prev_{}, in_dc_{}, out_prev_{}, out_dc_{};
    double fade_ = 0.0;
    double gate_ = 1.0;
    bool prepared_ = false;
    bool running_ = false;
    bool pending_size_ = false;
    bool pending_clear_ = false;
    bool still_ = false;  // the silent step found every glide at rest
    bool steady_ = false; // ... every glide but the colour
    Sines sines_ = Sines::Plain;
    std::uint32_t reset_count_ = 0;

    // Cached rotations of the two oscillator-free angles.
    double t3_ = std::nan(""), t3_c_ = 1.0, t3_s_ = 0.0;
    double t5_ = std::nan(""), t5_c_ = 1.0, t5_s_ = 0.0;
};

} // namespace caldris::c
