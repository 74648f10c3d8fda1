#pragma once
// Realm Q ("QUANTUM WALK"): a complex-valued feedback delay network of 32
// lines in 16 seeded pairs, each line low-passed, decayed and turned by a
// phase rotation, mixed back by eight four-point butterflies.

#include "modules/caldris-dsp/realm_q_tables.hpp"
#include "modules/caldris-dsp/telemetry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace caldris::q {

// Plain settings, in the order the processor passes them.
struct Settings {
    double space = 1.0;         // 0.65..1.8, scales the delay lengths
    double decay = 3.6;         // 0.5..12 s to -60 dB
    double interference = 0.38; // 0..1
    double damping = 6500.0;    // 1000..18000 Hz
    double wet = 0.75;          // 0..1
    double output = 0.4;        // 0..0.8
};

// Two Schroeder allpass stages (gain 0.55) in series for each channel, the
// left and the right stage side by side.
class Diffuser {
  public:
    void prepare(const std::array<double, 2>& left_times, const std::array<double, 2>& right_times,
                 double sample_rate);
    void clear() noexcept;
    // One frame of both channels: (left, right) in, (left, right) out.
    void process(double in_left, double in_right, double& left, double& right) noexcept;
    bool quiet(double level, std::size_t part, std::size_t parts) const noexcept;

  private:
    // Ring 2 s + channel is stage s of that channel, `size_` cells from
    // `start_` on in one buffer; `at_` is its cell this frame.
    std::vector<double> cells_;
    std::array<std::uint32_t, 4> start_{}, size_{}, end_{}, at_{};
};

class QEngine {
  public:
    static constexpr std::uint32_t kStartSeed = 731;

    explicit QEngine(double sample_rate);

    void prepare(double sample_rate);
    void set_params(const Settings& settings) noexcept;
    void set_seed(std::uint32_t seed) noexcept;
    void build_network() noexcept;
    void update_coefficients(const Settings& settings) noexcept;
    // Empties the realm: at once before the first sample, else through the gate.
    void clear() noexcept;
    // The processor's hard reset: current settings jump to their targets, the
    // network is rebuilt and every line and state is emptied.
    void hard_reset() noexcept;

    // Inline, so the caller goes straight to the step it runs.
    Frame tick(Frame in) noexcept {
        return fused_ ? step_fused(in) : wide_ ? step_wide(in) : step_plain(in);
    }
    // The fused build's step without the choice, for a caller that has
    // chosen it for a run of frames (only while that build is on).
    Frame tick_fused(Frame in) noexcept { return step_fused(in); }
    // The same step for silence (zero input, every line and filter empty):
    // the gate, the glides and the counter move, the audio part is skipped.
    // Compiled as the sounding step is (fused on the fused build), so a rest
    // keeps the values a sounding step would hold.
    // Once every glide and the gate are still, the step only counts, here.
    Frame tick_silent(Frame in) noexcept {
        if (still_ && prepared_) {
            running_ = true;
            ++counter_;
            return {};
        }
        return fused_ ? silent_fused(in) : silent_plain(in);
    }

    void telemetry(RealmTelemetry& record) const noexcept;

    // Whether every filter value and slice `part` of `parts` of every line
    // and diffuser lies below the level.
    bool quiet(double level, std::size_t part, std::size_t parts) const noexcept;
    // Empties the audio state (lines, filters, diffusers) and leaves the
    // gate, the glides and the counters running, for a realm that has
    // decayed to silence: from then on its silent step is exact.
    void rest() noexcept;

    // Runs the sounding step on AVX2 vectors without fused multiply-adds
    // when asked and available; either way the output bits are the same.
    void use_wide_vectors(bool wide) noexcept;
    bool wide_vectors() const noexcept { return wide_; }
    // Runs the wide step with fused multiply-adds when asked and the
    // processor has them (the default there): not the plain bits, but
    // within far less than -140 dBFS of them. Off by asking for wide
    // vectors or the plain build.
    void use_fused_multiply_adds(bool fused) noexcept;
    bool fused_multiply_adds() const noexcept { return fused_; }

    bool prepared() const noexcept { return prepared_; }
    bool running() const noexcept { return running_; }
    // Whether the silent step has found every glide and the gate at rest.
    bool glides_still() const noexcept { return still_; }
    std::uint32_t seed() const noexcept { return seed_; }
    std::uint32_t reset_count() const noexcept { return reset_count_; }
    std::uint32_t delay_length(int pair) const noexcept { return length_[pair]; }
    std::size_t line_capacity(int line) const noexcept { return capacity_[line]; }
    double coin(int line) const noexcept { return coin_[line]; }
    double theta(int pair) const noexcept { return theta_[pair]; }
    const Settings& targets() const noexcept { return target_; }

    // Every value a silent step moves or reads (glides, gate, counters and
    // the coefficients that follow them) and every filter and energy, as
    // `visit(name, values, count)`: two engines fed the same silence hold the
    // same bits in each. Only the lines (empty) and their cursors are left
    // out: an empty line reads the same wherever it stands.
    template <class Visit> void visit_silent_state(Visit&& visit) const {
        const double settings[] = {current_.space,   current_.decay, current_.interference,
                                   current_.damping, current_.wet,   current_.output};
        visit("settings", settings, std::size(settings));
        const double counters[] = {gate_, static_cast<double>(counter_),
                                   static_cast<double>(pending_), damp_k_};
        visit("gate, counter, pending, damping", counters, std::size(counters));
        const double cached[] = {cached_damping_, cached_decay_, cached_interference_,
                                 cache_valid_ ? 1.0 : 0.0};
        visit("cached", cached, std::size(cached));
        double lengths[kPairs];
        for (int i = 0; i < kPairs; ++i) lengths[i] = length_[i];
        visit("lengths", lengths, kPairs);
        visit("theta", theta_.data(), kPairs);
        visit("gain", gain_.data(), kPairs);
        visit("cos", cos_.data(), kPairs);
        visit("sin", sin_.data(), kPairs);
        visit("coin", coin_.data(), kLines);
        visit("line gain", line_gain_.data(), kLines);
        visit("line cos", line_cos_.data(), kLines);
        visit("line sin", line_sin_.data(), kLines);
        visit("turn cos", turn_cos_.data(), kLines);
        visit("turn sin", turn_sin_.data(), kLines);
        visit("feed scale", feed_scale_.data(), kLines);
        // Zero on silence in both steps.
        const double filters[] = {dc_prev_.left, dc_prev_.right, dc_out_.left, dc_out_.right};
        visit("dc filters", filters, std::size(filters));
        visit("pair energies", energy_.data(), kPairs);
        visit("line energies", line_energy_.data(), kLines);
        visit("low-pass re", lowpass_re_.data(), kLines);
        visit("low-pass im", lowpass_im_.data(), kLines);
        visit("rotated re", rotated_re_.data(), kLines);
        visit("rotated im", rotated_im_.data(), kLines);
    }

  private:
    struct Cpx {
        double re = 0.0;
        double im = 0.0;
    };

    template <bool WithNetwork, bool Wide = false, bool Fused = false>
    Frame step(Frame in) noexcept;
    // The lines, filters, turns, taps and butterflies of the fused step:
    // fused multiply-adds, the gains folded into the turns, the taps summed
    // in entry order and each line's energy kept on its own.
    void network_fused(double dl, double dr, double& left, double& right) noexcept;
    // Moves the pair energies between the per-pair form of the plain and
    // wide steps and the per-line one of the fused step.
    void carry_energies(bool to_fused) noexcept;
    Frame step_wide(Frame in) noexcept;
    Frame step_fused(Frame in) noexcept;
    Frame step_plain(Frame in) noexcept;
    Frame silent_fused(Frame in) noexcept;
    Frame silent_plain(Frame in) noexcept;
    void empty_lines() noexcept;
    void empty_all() noexcept;

    Settings target_;
    Settings current_;
    std::uint32_t seed_ = kStartSeed;

    double sample_rate_ = 48000.0;
    double a1_ = 0.0, a2_ = 0.0, dc_pole_ = 0.0, gate_step_ = 0.0, damp_k_ = 0.0;

    Diffuser diffuser_;

    std::vector<Cpx> ring_;                    // all 32 lines, the two of each pair interleaved
    std::array<std::size_t, kLines> offset_{}; // of each line's first cell
    std::array<std::size_t, kLines> capacity_{};
    std::array<std::uint32_t, kPairs> length_{};
    std::array<double, kPairs> theta_{};
    std::array<double, kPairs> gain_{};
    std::array<double, kPairs> cos_{};
    std::array<double, kPairs> sin_{};
    std::array<double, kPairs> energy_{};
    std::array<double, kLines> coin_{};

    // The per-sample state is kept in butterfly order: entry j * 8 + g holds
    // the line that feeds input j of butterfly group g, so each group's four
    // sources lie eight entries apart and the groups run side by side. The
    // entry's result goes to that line's partner (line XOR 1).
    // Both lines of a pair move together: their cells at one position lie
    // side by side (line A's first), so the entry reads its line and writes
    // its partner in the pair's 32 bytes at `pair_at_`, a byte offset into the
    // ring that goes back to `pair_base_` when it reaches `pair_end_`.
    static constexpr std::uint32_t kPairStride = 2 * sizeof(Cpx);
    alignas(32) std::array<std::uint32_t, kPairs> pair_base_{};
    alignas(32) std::array<std::uint32_t, kPairs> pair_end_{};
    alignas(32) std::array<std::uint32_t, kPairs> pair_at_{};
    alignas(16) std::array<double, kLines> line_gain_{};
    alignas(16) std::array<double, kLines> line_cos_{};
    alignas(16) std::array<double, kLines> line_sin_{}; // line B turns the other way
    alignas(32) std::array<double, kLines> turn_cos_{}; // gain x cosine
    alignas(32) std::array<double, kLines> turn_sin_{}; // gain x (signed) sine
    // The fused step's energies per line, in units of 1 / 0.0015.
    alignas(32) std::array<double, kLines> line_energy_{};
    alignas(16) std::array<double, kLines> feed_scale_{}; // half the partner's coin
    alignas(32) std::array<double, kLines> lowpass_re_{}, lowpass_im_{};
    alignas(32) std::array<double, kLines> rotated_re_{}, rotated_im_{};

    Frame dc_prev_{};
    Frame dc_out_{};

    bool prepared_ = false;
    bool running_ = false;
    bool wide_ = false;
    bool fused_ = false;
    int pending_ = 0; // 0 none, 1 clear, 2 rebuild
    double gate_ = 1.0;
    std::uint64_t counter_ = 0;
    bool still_ = false; // the silent step found every glide and the gate at rest
    bool cache_valid_ = false;
    double cached_damping_ = 0.0, cached_decay_ = 0.0, cached_interference_ = 0.0;
    std::uint32_t reset_count_ = 0;
};

} // namespace caldris::q
