#pragma once
// Small building blocks shared by several engines: a seeded MT19937, a
// windowed-sinc rate converter, a direct Fourier sum, an additive oscillator
// of rotating phasors, a biquad section and a filtered stereo echo.

#include "modules/sarnet-dsp/engines/frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

namespace sarnet::dsp {

// MT19937 with the reference seeding, twist and tempering.
class Mt {
  public:
    explicit Mt(std::uint32_t seed) noexcept;
    // Uniform in [0, 1) with 53 bits, from two tempered words.
    double next() noexcept;
    // Uniform in 0..n-1 by masked rejection; 0 when n is 0 or 1.
    std::uint32_t index(std::uint32_t n) noexcept;
    std::uint32_t next_word() noexcept;

  private:
    void twist() noexcept;
    std::array<std::uint32_t, 624> state_{};
    std::size_t index_ = 624;
};

// Converts an engine's native-rate stream to the host rate with a 64-tap
// windowed sinc at 1024 fractional phases.
//
// Native samples are added, eight at a time, to every host output whose
// window they fall in, so the outputs in flight accumulate side by side
// instead of one 64-term chain per output; every output still sums its taps
// from the oldest to the newest, in the bits of the direct sum.
//
// The phase table depends only on the cut-off the rate pair gives: it is
// designed once per cut-off and shared, read-only, by every converter of
// that pair (a new voice's converter makes no table of its own).
class RateConverter {
  public:
    static constexpr std::size_t phase_count = 1024;
    static constexpr std::size_t taps = 64;
    static constexpr std::size_t ring_size = 128;
    // Native samples taken before they are added to the sums in flight.
    static constexpr std::int64_t pending_batch = 8;

    RateConverter(double native_rate, double host_rate);

    // One host-rate pair; `source()` yields the next native pair.
    template <typename Source> Pair pull(Source&& source) {
        const std::int64_t base = base_index();
        while (produced_ < base + 32) {
            ++produced_;
            ring_[static_cast<std::size_t>(produced_) % ring_size] = source();
            take();
        }
        return wide_ ? emit_wide(base) : emit(base);
    }

    // The same pair summed output by output (the reference the side-by-side
    // sums are checked against); a converter uses one of the two throughout.
    template <typename Source> Pair pull_direct(Source&& source) {
        const std::int64_t base = base_index();
        while (produced_ < base + 32) {
            ++produced_;
            ring_[static_cast<std::size_t>(produced_) % ring_size] = source();
        }
        return interpolate(base);
    }

    // AVX2 registers for the side-by-side sums where the processor has them
    // (the default), or the plain build's; both give the same bits.
    void use_wide_vectors(bool wide) noexcept;
    // Eight outputs at a time on AVX-512 where the processor has it (after
    // `use_wide_vectors`; off unless asked for), with the same bits.
    void use_eight_lanes(bool eight) noexcept;
    // Four outputs at a time in the AVX2 build (the default there), or two
    // (the narrower kept path); both give the same bits.
    void use_four_outputs(bool four) noexcept { four_ = four; }
    // With four outputs at a time, groups with an output that joined within
    // the batch go four at a time too (the default), or two at a time (the
    // kept path); both give the same bits.
    void use_four_late(bool four) noexcept { late_four_ = four; }

    double step() const noexcept { return step_; }
    double cursor() const noexcept { return cursor_; }
    std::span<const double> phase_row(std::size_t row) const noexcept {
        return {phases_->data() + row * taps, taps};
    }

    // The table for `cut` (the cut-off as a share of the native Nyquist
    // rate), designed on the first call for it and shared from then on.
    // Safe to call from several threads; not for the render path.
    static std::shared_ptr<const std::vector<double>> shared_phases(double cut);
    // The same table designed afresh (the reference the shared one is checked against).
    static std::vector<double> design_phases(double cut);

  private:
    using Lane = double __attribute__((vector_size(16))); // left, right

    // The floor of the cursor: at once for a cursor from 0 up to 2^62,
    // where it is the cursor without its fraction (the cursor starts at 0
    // and only moves up), and out of line for any other.
    std::int64_t base_index() const noexcept {
        const double c = cursor_;
        if (c >= 0.0 && c < 0x1p62) return static_cast<std::int64_t>(c);
        return base_index_far();
    }
    std::int64_t base_index_far() const noexcept;
    Pair interpolate(std::int64_t base) noexcept;
    // The first native index and the row of the next output not yet in
    // flight, from its cursor.
    void aim_next() noexcept;
    void take() noexcept;
    // The pending native samples added to the outputs in flight from `from`
    // to `to` (ring positions), each from its first tap on.
    void add_pending(std::size_t from, std::size_t to) noexcept;
    void add_pending_wide(std::size_t from, std::size_t to) noexcept;
    void add_pending_eight(std::size_t from, std::size_t to) noexcept;
    void add_pending_four(std::size_t from, std::size_t to) noexcept;
    // The batch of pending samples, each in every lane of a register.
    struct Batch;
    // Four outputs from ring position `n` on, some of which joined within
    // the batch.
    void add_pending_four_late(std::size_t n, const Batch& batch) noexcept;
    // The pending samples added to the one output at ring position `n`;
    // native samples `from` to `last` added to it.
    void add_pending_to(std::size_t n) noexcept;
    void add_samples(std::size_t n, std::int64_t from, std::int64_t last) noexcept;
    void flush() noexcept;
    Pair emit(std::int64_t base) noexcept;
    Pair emit_wide(std::int64_t base) noexcept;

    std::shared_ptr<const std::vector<double>> phases_; // phase_count rows of `taps`
    double step_ = 1.0;
    double cursor_ = 0.0;
    std::int64_t produced_ = -1;
    std::array<Pair, ring_size> ring_{};

    // The outputs in flight, oldest first, in a ring of `flight_base_.size()`:
    // the native index of each one's first tap, where its tap for native
    // sample i sits in `phases_` less i, and its partial sum.
    std::vector<std::int64_t> flight_base_;
    std::vector<std::int64_t> flight_tap_;
    std::vector<Lane> flight_sum_;
    std::size_t flight_head_ = 0;
    std::size_t flight_count_ = 0;
    // The native samples from this index on are not yet in the sums in
    // flight: they are added a few at a time (each output still takes them
    // oldest first), and to an output about to be emitted at once.
    std::int64_t pending_from_ = 0;
    // The cursor of the next output not yet in flight.
    double next_cursor_ = 0.0;
    // Its first native index (the floor of the cursor) and its row, kept
    // as it moves.
    std::int64_t next_base_ = 0;
    std::size_t next_row_ = 0;
    // Set when the outputs in flight would not fit (a cursor that no longer
    // moves): from then on every output is summed directly.
    bool direct_ = false;
    bool wide_ = false;
    bool eight_ = false;
    bool four_ = true;
    bool late_four_ = true;
};

// Entries k = 0..bins of the Fourier sum of `samples` (sine sum with a plus sign).
std::vector<std::complex<double>> dft(std::span<const double> samples, std::size_t bins);

// The turn of partial k per sample at a step of `w` radians, for k from 1 to
// the spans' size less one: the powers of (cos w, sin w), each from the one
// before (so in the bits of a rotation worked out partial by partial).
void partial_turns(double w, std::span<double> re, std::span<double> im) noexcept;

// How many partials from the first have k x `frequency` under `limit`, of
// `partials` (the product grows with k, so they are the first ones).
std::size_t audible_partials(double frequency, double limit, std::size_t partials) noexcept;

// Additive oscillator: partial k (1..n) is a unit phasor rotated by k w per sample.
class FourierOsc {
  public:
    struct Coefficient {
        double a = 0.0; // weight of the real part
        double b = 0.0; // weight of the imaginary part
    };

    FourierOsc(std::size_t partials, double frequency);

    // `coefficients[k]` weighs partial k (entry 0 unused; missing entries
    // count as 0). Partials at or above `limit` Hz are silent but rotate.
    double sample(std::span<const Coefficient> coefficients, double rate, double frequency,
                  double limit) noexcept;
    // The same with partial k weighed by `weight(k)` for k below `weighed`
    // (each weight worked out as the sum reads it). Inlined: a caller built
    // for AVX2 runs it on AVX2 registers, with the same bits.
    template <class Weight>
    [[gnu::always_inline]] inline double sample_weighed(Weight&& weight, std::size_t weighed,
                                                        double rate, double frequency,
                                                        double limit) noexcept {
        const double w = 2.0 * std::numbers::pi * frequency / rate;
        if (!(frequency == step_frequency_ && rate == step_rate_ && limit == step_limit_))
            prepare_steps(w, rate, frequency, limit);
        double out = 0.0;
        // The partials that sound and are weighed.
        const std::size_t end = std::min(audible_ + 1, weighed);
        for (std::size_t k = 1; k < end; ++k) {
            const Coefficient c = weight(k);
            out += c.a * re_[k] + c.b * im_[k];
        }
        double* re = re_.data();
        double* im = im_.data();
        const double* cr = step_re_.data();
        const double* sr = step_im_.data();
        const std::size_t n = partials();
        for (std::size_t k = 1; k <= n; ++k) {
            const double r = re[k] * cr[k] - im[k] * sr[k];
            const double i = im[k] * cr[k] + re[k] * sr[k];
            re[k] = r;
            im[k] = i;
        }
        advance_phase(w, frequency);
        return out;
    }

    // AVX2 registers where the processor has them (the default), or the
    // plain build's; both give the same bits.
    void use_wide_vectors(bool wide) noexcept;

    // For a caller that works out several samples at one frequency side by
    // side with the operations of `sample_weighed`: the partials' phasors
    // (which it turns as those samples would) and their rotations per
    // sample, prepared as a sample at `frequency` prepares them.
    struct Turning {
        double* re;
        double* im;
        const double* step_re;
        const double* step_im;
        // Partials 1..audible sound.
        std::size_t audible;
    };
    Turning turning(double rate, double frequency, double limit) noexcept;
    // The phase moved on as a sample at `frequency` moves it, `w` its turn
    // per sample (2 pi frequency / rate).
    void advance(double w, double frequency) noexcept { advance_phase(w, frequency); }
    // The same in line: a phase under two turns loses one turn by a
    // subtraction, which is exact, as the library's remainder is, so both
    // give the same bits; any other phase goes to the library.
    void advance_in_line(double w, double frequency) noexcept {
        constexpr double turn = 2.0 * std::numbers::pi;
        const double x = phase_ + w;
        if (x >= 0.0 && x < turn) {
            phase_ = x;
        } else if (x >= turn && x < 2.0 * turn) {
            phase_ = x - turn;
        } else {
            phase_ = std::fmod(x, turn);
        }
        frequency_ = frequency;
    }

    std::size_t partials() const noexcept { return re_.size() - 1; }
    double phase() const noexcept { return phase_; }
    double frequency() const noexcept { return frequency_; }

  private:
    std::vector<double> re_;
    std::vector<double> im_;
    double phase_ = 0.0;
    double frequency_ = 0.0;
    // Each partial's rotation per sample and whether it sounds, for the
    // frequency, rate and limit they were worked out for (a held note
    // keeps them from sample to sample).
    std::vector<double> step_re_;
    std::vector<double> step_im_;
    // Partials 1..audible_ sound.
    std::size_t audible_ = 0;
    double step_frequency_ = std::numeric_limits<double>::quiet_NaN();
    double step_rate_ = 0.0;
    double step_limit_ = 0.0;
    bool wide_ = false;

    // The rotations and the sounding partials for a new frequency, rate or limit.
    void prepare_steps(double w, double rate, double frequency, double limit) noexcept;
    void advance_phase(double w, double frequency) noexcept;
    double sample_body(std::span<const Coefficient> coefficients, double rate, double frequency,
                       double limit) noexcept;
    double sample_wide(std::span<const Coefficient> coefficients, double rate, double frequency,
                       double limit) noexcept;
};

// A second-order section in transposed direct form II.
struct Section {
    double a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x) noexcept {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Stereo feedback delay with a filter in its loop. The owning engine sets
// the buffer length, the sections and the feedback.
struct Echo {
    std::vector<Pair> buffer;
    std::size_t write_pos = 0;
    Section left;
    Section right;
    double feedback = 0.0;

    Pair sample(Pair x, bool filtered) noexcept;
    // The left side of `sample({x, x}, filtered)`, for an echo read only on
    // its left: the right side is left as it is.
    double sample_left(double x, bool filtered) noexcept;
};

} // namespace sarnet::dsp
