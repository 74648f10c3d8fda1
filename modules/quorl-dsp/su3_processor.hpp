#pragma once
// The SU(3) processor: the sibling of the Quorl colour circuit in which the
// simulated circuit is one qutrit turned by the eight Gell-Mann generators.
// Each input sample becomes a colour code that, mixed with a feedback
// colour, drives the qutrit; two colours read from it go through the same
// colour chain as a Quorl head and come back as a stereo sample, DC-blocked,
// mixed with the dry input and (when shaped) levelled, faded in and clamped
// to +-0.85.
//
// 64-bit floating point inside; nothing allocates; one thread at a time.

#include "modules/quorl-dsp/circuit_gates.hpp"
#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/head_stages.hpp"
#include "modules/quorl-dsp/quorl_circuit.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace quorl::su3 {

// The parameters passed with every frame. Ranges: rate 2..2000 Hz, mix
// 0..1, twist -1..1, feedback 0..1, drive 0..1, wet 0..1, level 0..0.3.
struct Su3Params {
    double rate = 160.0;
    double mix = 0.62;
    double twist = 0.22;
    double feedback = 0.42;
    double drive = 0.28;
    double wet = 1.0;
    double level = 0.08;
    std::uint8_t input_mode = 0; // 0 Mid, 1 Left, 2 Right, 3 Side
};

// The eight generator angles (in turns) a drive colour sets.
struct Angles {
    double theta1, theta2, theta6, theta7, theta4, theta5, theta3, theta8;
};
Angles angles_of(const Color& u, double mix, double twist) noexcept;

// The qutrit with its gate cycle and read colours.
struct Qutrit {
    std::array<circuit_gates::Amplitude, 3> amplitudes{};
    Color read_a{};
    Color read_b{};
    double step_phase = 0.0;
    std::uint64_t sample_counter = 0; // circuit updates, for the renormalisation
    std::uint8_t step = 0;

    Qutrit() noexcept { reset(); }
    // a0 = 1, both colours (1, 0, 1), the cycle at its start.
    void reset() noexcept;
    // read_a = (|a0 + a1|^2, |a1 + a2|^2, |a0 + a2|^2) / 2, read_b =
    // (|a0 + i a1|^2, |a1 + i a2|^2, |a2 + i a0|^2) / 2, each scaled to its
    // largest channel.
    void read_colors() noexcept;
    // The gates of one frame covering `k` of a gate step.
    void run_gates(const Angles& angles, double k) noexcept;
    // Counts one update; every 2048th renormalises. Returns false when the
    // norm was not finite or had vanished and the qutrit restarted.
    bool count_update() noexcept;
    // One circuit update: `run_gates` with the angles `angles_of(u, mix,
    // twist)` (only those of the steps that run are formed), then
    // `count_update` and, unless the qutrit restarted, `read_colors`.
    void update(const Color& u, double mix, double twist, double k) noexcept;

  private:
    friend class Processor;
    // `update`; with `Fused` (AVX2 with fused multiply-add builds only) the
    // turns' sines and cosines four at a time, with the same bits.
    template <bool Fused>
    void update_inline(const Color& u, double mix, double twist, double k) noexcept;
};

class Processor;

// What `Processor::frame_inner` takes, for one voice of `frame_inner_many`.
struct FrameArgs {
    Su3Params params{};
    double fm = 0.0;
    float left = 0.0f;
    float right = 0.0f;
    bool unshaped = false;
};

// The vector builds `frame_inner_many` can run: plain (two lanes, one
// voice per vector), AVX2 (four lanes, two voices), AVX-512 (eight lanes,
// four voices).
enum class Vectors : std::uint8_t { plain, avx2, avx512 };
// The widest build this processor has, found once at start-up.
Vectors widest_vectors() noexcept;
// The build the frames take unless told otherwise: AVX2 where the
// processor has it, else plain. The AVX-512 build gives the same bits but
// measured slower: each voice's state is gathered and scattered lane by
// lane whatever the width, and a pass holds too few voices to fill the
// wider vectors.
Vectors preferred_vectors() noexcept;
// `wanted`, or the widest build below it that this processor has.
Vectors available_vectors(Vectors wanted) noexcept;

// One frame of many voices stepped together: for every i,
// `out[i] = processors[i]->frame_inner(args[i].params, args[i].unshaped,
// args[i].left, args[i].right, args[i].fm)` with the same bits and the
// same state afterwards, each voice's operations in its own order. The
// processors are distinct; the three spans have one entry per voice (a
// shorter `args` or `out` limits the count). `vectors` is taken as
// `available_vectors` leaves it.
void frame_inner_many(std::span<Processor* const> processors, std::span<const FrameArgs> args,
                      std::span<Frame> out, Vectors vectors = preferred_vectors()) noexcept;

// What every voice of a frame takes alike: the frequency modulation (Hz),
// the input and whether the output is left unshaped.
struct SharedInput {
    double fm = 0.0;
    float left = 0.0f;
    float right = 0.0f;
    bool unshaped = false;
};

// `frame_inner_many` for voices that all take `shared` in place of their
// args' `fm`, `left`, `right` and `unshaped` (only the args' `params` are
// read): the same bits and state, with the input's codes and dry samples
// formed once for the frame instead of voice by voice.
void frame_inner_many(std::span<Processor* const> processors, std::span<const FrameArgs> args,
                      const SharedInput& shared, std::span<Frame> out,
                      Vectors vectors = preferred_vectors()) noexcept;

class Processor {
  public:
    // A rate that is not finite or below 8000 Hz counts as 48000 Hz; each
    // parameter is clamped to its range, a non-finite one takes its default.
    Processor(const Su3Params& params, double sample_rate) noexcept;

    // One frame: `params` glide in over 12 ms, `fm` (Hz) is added to the
    // circuit rate. Shaped: times the level and the 8 ms fade-in, clamped
    // to +-0.85; unshaped: the mixed output as it is.
    Frame frame_inner(const Su3Params& params, bool unshaped, float left, float right,
                      double fm) noexcept;
    // Display data; no side effect. Amplitudes a0..a2 (re, im) then two
    // zeros; concurrence and peak 0.
    ProcessorSnapshot snapshot() const noexcept;

    // A voice glide: the rate (clamped to 2..2000; not finite: kept) is
    // taken at once instead of gliding.
    void set_rate(double hz) noexcept;
    // A fresh start with `params` as `Processor` builds it, keeping the
    // colour chain's settings, amounts and colour order; the chain's stage
    // state is forgotten as in a Quorl head's reset.
    void reset(const Su3Params& params) noexcept;

    // The colour chain and its settings, changed through its setters.
    head_stages::HeadStages& stages() noexcept { return stages_; }
    const head_stages::HeadStages& stages() const noexcept { return stages_; }

    // The smoothed parameters in use.
    const Su3Params& params() const noexcept { return params_; }
    const Qutrit& qutrit() const noexcept { return qutrit_; }
    double sample_rate() const noexcept { return sample_rate_; }

    // Frames run the AVX2 build where the processor has AVX2 with fused
    // multiply-add (the choice at construction); both builds give the same
    // bits. `use_wide_vectors`
    // turns it off, or back on where available.
    void use_wide_vectors(bool wide) noexcept;
    bool wide_vectors() const noexcept { return wide_; }

  private:
    friend struct ManyFrames;

    Frame frame_plain(const Su3Params& params, bool unshaped, float left, float right,
                      double fm) noexcept;
    Frame frame_wide(const Su3Params& params, bool unshaped, float left, float right,
                     double fm) noexcept;
    template <bool Wide>
    Frame frame_body(const Su3Params& params, bool unshaped, float left, float right,
                     double fm) noexcept;
    // The glide has arrived and `incoming` is what it last took.
    bool settled_on(const Su3Params& incoming) const noexcept;
    void smooth_params(const Su3Params& incoming) noexcept;
    // The same glide four fields at a time (AVX2 build only); the last
    // three are not stepped while they rest on the target they last took,
    // and while all seven come in as they did, the first four glide toward
    // the targets kept from then.
    void smooth_params_wide(const Su3Params& incoming) noexcept;
    template <bool Fused> void update_circuit(double rate) noexcept;

    bool wide_ = false;
    head_stages::HeadStages stages_{};
    Su3Params params_{};
    Su3Params seen_params_{};
    std::uint8_t settled_ = kUnsettled;
    // The wide glide's last three fields arrived at its last step (the
    // plain glide clears it).
    bool tail_arrived_ = false;
    // The wide glide's last step took finite first four fields and left
    // the last three arrived: `glide_targets_` holds the first four's
    // targets (the plain glide clears it; a voice glide moves the rate, not
    // its target).
    bool kept_targets_ = false;
    std::array<double, 4> glide_targets_{};
    Qutrit qutrit_{};
    double sample_rate_ = 48000.0;
    double ramp_step_ = 0.0;
    double param_smoothing_ = 0.0;
    head_stages::DcBlocker dc_{};
    double fade_in_ = 0.0;
    double fade_coefficient_ = 0.0;
    std::uint64_t samples_processed_ = 0;
    std::uint32_t last_code_ = kMidCode;

    static constexpr std::uint8_t kUnsettled = 4;
};

} // namespace quorl::su3
