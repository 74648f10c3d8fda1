#pragma once
// The Quorl colour circuit: one circuit head. Each stereo input sample
// becomes a 24-bit colour; mixed with a feedback colour it sets the angles
// of a simulated two-qubit circuit (four gate steps per circuit period, the
// third a fractional CNOT); two colours read from the state go through the
// head's colour chain and come back as a stereo sample, DC-blocked, mixed
// with the dry input and (when shaped) levelled, faded in and clamped.
//
// Everything is 64-bit floating point inside; nothing allocates after
// construction. One thread at a time.

#include "modules/numeric/numeric.hpp"
#include "modules/quorl-dsp/circuit_gates.hpp"
#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/head_stages.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace quorl {

class HeadPair;
class PairStep;

// The configuration passed with every sample. After `configure`: feedback
// 0..1, rate 2..min(0.125 x sample rate, 4000) Hz, wet 0..1, output 0..0.35.
struct ProcessorParams {
    double feedback = 0.65;
    double rate = 220.0; // Hz; one circuit period is four gate steps
    double wet = 0.5;
    double output = 0.12;
    std::uint8_t input_mode = 0; // 0 Mid, 1 Left, 2 Right, 3 Side
    bool cnot = true;            // whether gate step 2 acts
};

// Display data of a head (also what the SU(3) processor reports).
struct ProcessorSnapshot {
    ColorPair colors{};                 // display colour 1, then colour 2
    std::array<double, 8> amplitudes{}; // a0 re, a0 im ... a3 re, a3 im
    double concurrence = 0.0;           // 0..1
    double peak = 0.0;                  // largest |output| since the last snapshot
    std::uint64_t samples_processed = 0;
    std::uint32_t last_code = kMidCode;
    bool palette_active = false;
};

// The five gate angles (radians) a circuit colour sets.
template <typename T> struct AnglesOf { T theta1, theta2, theta3, theta4, theta5; };
using Angles = AnglesOf<double>;
// The numbers the angles are made of, in the order `angles_of_terms`
// takes them.
inline constexpr std::array<double, 16> kAngleTerms = {
    0.53, 0.07, 0.19, 0.21, 0.57, 0.11, 0.63, 0.18,
    0.17, 0.33, 0.13, 0.19, 0.47, 0.23, 0.29, 6.283185307179586}; // the last: 2 pi
// The angles of channels r, g, b with the numbers `term(i)` gives (of
// `kAngleTerms`, as a `T` or as a double); with vectors of doubles, lane by
// lane (each lane the operations of one colour).
template <typename T, typename Term>
[[gnu::always_inline]] inline AnglesOf<T> angles_of_terms(T r, T g, T b, Term&& term) noexcept {
    const auto two_pi = term(15);
    return {two_pi * (term(0) * b + term(1) + term(2) * g),
            two_pi * (term(3) * r + term(4) * g + term(5)),
            two_pi * (term(6) * r + term(7) + term(8) * b),
            two_pi * (term(9) * b + term(10) - term(11) * g),
            two_pi * (term(12) * r + term(13) + term(14) * b)};
}
template <typename T> AnglesOf<T> angles_of_channels(T r, T g, T b) noexcept {
    return angles_of_terms(r, g, b, [](std::size_t i) { return kAngleTerms[i]; });
}
inline Angles angles_of(const Color& c) noexcept {
    return angles_of_channels(c[0], c[1], c[2]);
}

// The two-qubit circuit state. Amplitude index 2A + B (A the first qubit).
struct CnotTurn {
    double m = -1.0;
    double c = 0.0;
    double s = 0.0;

    // cos and sin of pi `slice`, worked out again only for a new slice.
    void take(double slice) noexcept {
        if (slice == m) return;
        const circuit_gates::CosSin e = circuit_gates::cos_sin(std::numbers::pi * slice);
        *this = {slice, e.c, e.s};
    }
};

struct Engine {
    static constexpr std::uint64_t kRenormalizeEvery = 1024; // circuit updates
    std::array<circuit_gates::Amplitude, 4> amplitudes{};
    Color read_a{}; // colour 1 of the head ("Circuit A" colour)
    Color read_b{}; // colour 2 of the head ("Circuit B" colour)
    double step_phase = 0.0;
    std::uint64_t sample_counter = 0; // circuit updates, for the renormalisation
    std::uint8_t step = 0;

    Engine() noexcept { reset(); }
    // a2 = 1, everything else at rest, colours read: red and green.
    void reset() noexcept;
    // Colour 1 = (|a0 + a2|^2, |a1 + a3|^2, |a0 + a1|^2), colour 2 =
    // (|a0 + i a3|^2, |a1 + a2|^2, |a1 + i a3|^2), each scaled to its
    // largest channel.
    void read_colors() noexcept;
    // The gates of one sample covering `k` of a gate step.
    void run_gates(const Angles& angles, double k, bool cnot) noexcept;
    // Counts one update; every 1024th renormalises, and a state whose norm
    // is not finite or has vanished restarts at a2 = 1.
    void count_update() noexcept;
    // One circuit update: `run_gates`, `count_update`, `read_colors`. The
    // amplitudes stay in registers from the gates to the colours.
    void update(const Angles& angles, double k, bool cnot) noexcept;
    // 2 |a0 a3 - a1 a2| in 0..1.
    double concurrence() const noexcept;

  private:
    friend class PairStep; // steps two engines side by side
    using Amplitudes = std::array<circuit_gates::Amplitude, 4>;
    void read_colors_of(const Amplitudes& a) noexcept;
    // The gate cycle on `a`, which the caller may hold apart from `amplitudes`.
    void run_gates_on(Amplitudes& a, const Angles& angles, double k, bool cnot) noexcept;
    static void apply_step(Amplitudes& a, std::uint8_t gate_step, double m, const Angles& angles,
                           bool cnot, CnotTurn& turn) noexcept;
    // cos and sin of pi m for the CNOT step, kept while m repeats (m is the
    // whole per-sample step except where a gate step ends).
    CnotTurn cnot_turn_{};
    // Colour 2 with each channel's byte read nibble-decimal (b / 255 of the
    // reading), as a head with `icosik` feeds it back: kept by a pair's
    // step that worked it out for its encoding, known while `read_b` holds.
    Color read_b_nibbles_{};
    bool read_b_nibbles_known_ = false;
};

class Processor {
  public:
    static constexpr double kShapedLimit = 0.98; // bound of the shaped output
    static constexpr double kMaxOutput = 0.35;   // largest output level
    // A rate that is not finite or below 16 Hz counts as 48000 Hz.
    explicit Processor(double sample_rate) noexcept;
    // `Processor(rate)`, configured, with the smoothed wet and output
    // starting at the configured values.
    static Processor new_with_params(double sample_rate, const ProcessorParams& params) noexcept;
    // A processor that `new_with_params` made and nothing has changed since
    // becomes the one `new_with_params` makes with `rate` in place of the
    // rate it was given (nothing else of a new processor depends on it).
    void take_start_rate(double rate) noexcept;

    // Non-finite numbers keep the stored value, the rest are clamped; a
    // change of `cnot` resets the processor.
    void configure(const ProcessorParams& params) noexcept;
    // The circuit and every stage's state back to the start; settings,
    // colour order, amounts, smoothed wet and output survive.
    void reset() noexcept;

    // One sample, configured with `params` first: levelled by the smoothed
    // output, faded in over 20 ms and clamped to +-0.98.
    Frame process_sample(const ProcessorParams& params, float left, float right) noexcept;
    // The same chain without output level, fade-in and clamp.
    Frame process_sample_unshaped(const ProcessorParams& params, float left, float right) noexcept;

    ProcessorSnapshot peek_snapshot() const noexcept;
    // `peek_snapshot`, then the peak starts again from 0.
    ProcessorSnapshot snapshot() noexcept;

    void set_color_order(std::uint8_t order) noexcept { stages_.set_color_order(order); }
    void set_dyn_mode(std::uint8_t mode) noexcept { stages_.set_dyn_mode(mode); }
    void set_lab_mode(std::uint8_t mode) noexcept { stages_.set_lab_mode(mode); }
    void set_lab_clip(const lab_clip::Settings& s) noexcept { stages_.set_lab_clip(s); }
    void reset_lab_clip(const lab_clip::Settings& s) noexcept { stages_.reset_lab_clip(s); }
    void set_firmware(const firmware::FirmwareConfig& c) noexcept { stages_.set_firmware(c); }
    void set_subhex_amount(float amount) noexcept { stages_.set_subhex_amount(amount); }
    void set_palette21_amount(float amount) noexcept { stages_.set_palette21_amount(amount); }

    // The colour chain with its remaining settings (anna amount, Moth mode,
    // `icosik`, `octave_down`), which the owner changes through its setters.
    head_stages::HeadStages& stages() noexcept { return stages_; }
    const head_stages::HeadStages& stages() const noexcept { return stages_; }

    const ProcessorParams& params() const noexcept { return params_; }
    const Engine& engine() const noexcept { return engine_; }
    // The smoothed output level the samples are levelled by.
    double output_level() const noexcept { return output_smoothed_; }
    double sample_rate() const noexcept { return sample_rate_; }

  private:
    friend class HeadPair; // steps two processors side by side
    friend class PairStep;
    // `configure` unless `params` holds the bits configured last.
    void prepare(const ProcessorParams& params) noexcept {
        if (!(has_configured_ && same_bits(params, configured_))) configure(params);
    }
    Frame process_sample_inner(const ProcessorParams& params, float left, float right,
                               bool unshaped) noexcept;
    void update_circuit(double rate) noexcept;
    // The colour of the next circuit update: the input code's channels
    // mixed with the feedback colour.
    Color circuit_color() const noexcept {
        const Color f = stages_.feedback_color(engine_.read_b);
        const RgbBytes in = unpack_code(last_code_);
        const double w = params_.feedback;
        Color c{};
        for (std::size_t i = 0; i < 3; ++i)
            c[i] = stages_.input_channel(in[i]) * (1.0 - w) + f[i] * w;
        return c;
    }
    static bool same_bits(const ProcessorParams& a, const ProcessorParams& b) noexcept {
        const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
        return bits(a.feedback) == bits(b.feedback) && bits(a.rate) == bits(b.rate) &&
               bits(a.wet) == bits(b.wet) && bits(a.output) == bits(b.output) &&
               a.input_mode == b.input_mode && a.cnot == b.cnot;
    }
    double max_rate() const noexcept { return max_rate_; }
    // The rate of a new processor until a finite one is configured.
    double start_rate() const noexcept { return std::min(220.0, max_rate()); }
    // `configure`'s step for the rate: a finite rate is clamped, any other
    // keeps the stored one.
    void take_rate(double rate) noexcept {
        if (std::isfinite(rate)) params_.rate = quillory::numeric::clamp(rate, 2.0, max_rate());
    }

    head_stages::HeadStages stages_{};
    ProcessorParams params_{};
    // The parameters `configure` took last, as given: the same bits again
    // leave the stored ones as they are, so the samples skip `configure`.
    ProcessorParams configured_{};
    bool has_configured_ = false;
    double sample_rate_ = 48000.0;
    // The highest rate, min(sample rate / 8, 4000 Hz), which every
    // `configure` clamps to.
    double max_rate_ = 4000.0;
    Engine engine_{};
    double wet_smoothed_ = 0.5;
    double output_smoothed_ = 0.12;
    double smoothing_ = 0.0;
    double ramp_step_ = 0.0;
    head_stages::DcBlocker dc_{};
    double start_ramp_ = 0.0;
    double peak_ = 0.0;
    std::uint64_t samples_processed_ = 0;
    std::uint32_t last_code_ = kMidCode;
};

} // namespace quorl
