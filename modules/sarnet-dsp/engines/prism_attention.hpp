#pragma once
// Prism Attention: a stereo oscillator whose colour readout is bent by four
// attention heads reading a ring of 256 tokens of its own past per channel,
// rendered at twice the host rate through the shared stereo stage.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/stereo_state.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace sarnet::dsp::prism {

namespace param {
inline constexpr std::size_t pitch = 0, context = 1, focus = 2, depth = 3, feedback = 4, color = 5,
                             motion = 6, width = 7, detune = 8, phase = 9, decay = 10, level = 11,
                             head0 = 12, hold = 16, evolve = 17, drone = 18, mode = 19;
inline constexpr std::size_t count = 20;
} // namespace param

inline constexpr std::size_t tokens = 256;
inline constexpr std::size_t features = 7;
inline constexpr std::size_t heads = 4;
inline constexpr std::size_t samples_per_head = 32;
inline constexpr std::size_t block = 32; // host samples per attention block

using Token = std::array<double, features>;
using Triple = std::array<double, 3>;

class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    // Up to four instruments of a voice bank step side by side on wide
    // vectors, frame by frame, each with its own steps in its own order.
    std::size_t lockstep_width() const noexcept override { return wide_vectors_ ? lockstep : 1; }
    void sample_runs(std::span<HostedEngine* const> group, std::span<const Patch* const> applied,
                     std::span<const std::span<Pair>> out) override;
    static constexpr std::size_t lockstep = 4;
    void view(View& view, const LearningVoice* latest) override;
    double tap(Signal signal) const override;
    std::optional<NoteDriven> note_driven() const override;
    void set_note_driven(const NoteDriven& values) override;

    void controls(bool immediate);
    void seed_memory();
    // The attention block, on the build `use_wide_vectors` chose.
    void attention_block();
    // One half-rate sample of channel 0 (left) or 1 (right).
    double readout(std::size_t channel);
    std::string text() const;

    std::array<std::array<Token, tokens>, 2> memory{};
    double sample_rate;
    std::array<double, param::count> current{};
    std::array<double, param::count> target{};
    double last_pitch = 110.0;
    std::size_t write_pos = 0;
    std::array<double, 2> osc_phase{};
    std::array<double, 2> read_phase{};
    std::array<Triple, 2> state{};
    std::array<Triple, 2> attention{};
    std::array<Triple, 2> attention_step{};
    std::array<std::array<std::array<float, samples_per_head>, heads>, 2> attention_map{};
    Stereo stereo;
    double clock = 0.0;
    std::uint64_t block_count = 0;
    std::uint64_t sample_count = 0;
    double gain = 0.0;
    double envelope = 0.0;
    double excite = 1.0;
    double gain_coef;
    double env_coef;
    double glide_;  // the pitch glide's step per attention block
    double smooth_; // the other rows' smoothing step per attention block
    std::size_t window = 8;
    double sharpness = 0.0;
    double excite_decay = 0.0;
    double out_level = 0.0;
    std::array<double, 2> increment{};
    double hue_cos = 1.0;
    double hue_sin = 0.0;
    std::uint32_t seed = 17;
    bool reset_pending = false;

    // Renders on wide vectors where the processor has them (the default;
    // the bits are those of the plain build), the readout's sines and the
    // attention weights' exponentials eight at a time where it also has
    // AVX-512 and `eight_lanes` holds.
    void use_wide_vectors(bool wide, bool eight_lanes = true) noexcept;
    bool wide_vectors() const noexcept { return wide_vectors_; }
    // Whether the wide build takes its readout sines and attention weights'
    // exponentials from the fused kernels with the library's bits (where
    // the processor also has fused multiply-add).
    bool fused_math() const noexcept { return fused_math_; }
    bool eight_lanes() const noexcept { return eight_lanes_; }

  private:
    // The readout phase of channel c: its oscillator plus the right offset.
    double channel_phase(std::size_t c) const noexcept;
    // One host sample on the plain build, and on the build for processors
    // with AVX2.
    Pair step();
    Pair step_wide(); // x86-64 only
    // What every host sample moves first: the block's controls and
    // attention where one starts, the gain, a pending reset, the
    // excitation and the envelope.
    template <bool Wide> void advance();
    // The wide build's host sample in two halves (x86-64 only): up to the
    // four half-rate readouts, then the output stage on them.
    const std::array<double, 4>& readouts_wide();
    Pair output_wide(const std::array<double, 4>& read);
    template <std::size_t N>
    static void steps_wide(Instrument* const* group, const std::span<Pair>* out, std::size_t n);
    // The attention block; `Wide` is the build for processors with AVX2.
    template <bool Wide> void attend();
    void attend_wide(); // x86-64 only
    bool wide_vectors_ = false;
    bool fused_math_ = false;
    bool eight_lanes_ = false;

    // The wide build's readouts of the rest of an attention block, worked
    // out ahead (x86-64 only): per host sample, both half-rate samples of
    // both channels and what the plain halves leave behind them. Each of
    // four holds the left and right of the first half, then of the second.
    struct Ahead {
        std::array<double, 16> lanes; // the attention's three rows, the readout phases
        std::array<double, 4> out;
        std::array<double, 4> n0, n1; // the mode's components behind the outputs
        std::array<double, 2> osc_phase;
    };
    void read_ahead_wide(std::size_t from);
    // The end of `read_ahead_wide` on processors with AVX-512, for samples
    // `first` to the end of the block two to a register: from the turned
    // colours (twelve a sample) the mode's components and the samples (four
    // a sample in `outs`, `n0` and `n1`).
    void finish_pairs8(std::size_t first, const double* colour, const double* sines,
                       const double* braid, std::uint32_t mode, double* outs, double* n0,
                       double* n1) const;
    static constexpr std::uint64_t no_block = ~std::uint64_t{0};
    // The block `ahead_` holds (`no_block`: none; anything that moves a
    // readout's inputs other than its steps clears it).
    std::uint64_t ahead_block_ = no_block;
    alignas(32) std::array<Ahead, block> ahead_{};
    // What the second half of each sample of `ahead_` holds for the next
    // block's queries, left and right.
    alignas(64) std::array<double, 2 * block> held_{};
    // The sample of `ahead_` the wide build has stepped last whose state
    // (attention, phases, components) the instrument has yet to take
    // (`settled`: none). It takes it where something reads it: at the start
    // of an attention block, at a pending reset and at the end of a call.
    static constexpr std::size_t settled = ~std::size_t{0};
    std::size_t unsettled_ = settled;
    void settle() noexcept;

    // Where the attention block samples the window, worked out again only
    // when the window changes: how far back each sampled token lies, its
    // position in the window (0 newest to 1 oldest) and each head's bias
    // for that position (zero past the last sampled token).
    void place_samples() noexcept;
    std::size_t placed_window_ = 0;
    std::array<std::size_t, samples_per_head> back_{};
    std::array<double, samples_per_head> position_{};
    alignas(32) std::array<std::array<double, samples_per_head>, heads> bias_{};

    // The rows the controls last worked from (not-a-number: not yet), and
    // the detune's two factors.
    static constexpr double unset = std::numeric_limits<double>::quiet_NaN();
    double context_in_ = unset;
    double focus_in_ = unset;
    double decay_in_ = unset;
    double level_in_ = unset;
    double cents_in_ = unset;
    std::array<double, 2> shift_{1.0, 1.0};
};

} // namespace sarnet::dsp::prism
