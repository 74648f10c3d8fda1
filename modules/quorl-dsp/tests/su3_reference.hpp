/*
 * Each stereo frame runs one fixed chain: glide the parameters, pack the mono input into a code,
 * turn a three-level state by timed gates, then let two colours read from that state steer the
 * stages that process the input. The second colour also feeds the next frame's gate angles, so a
 * rounding difference in one frame can carry into later ones. The order of operations within an
 * expression is therefore part of the result.
 */
#pragma once
// The SU(3) processor written plainly, one operation after another, as it
// was before its frame was fused and its gates batched: the reference the
// fast processor must match bit for bit. Only the tests build it.

#include "modules/numeric/numeric.hpp"
#include "modules/quorl-dsp/su3_processor.hpp"

#include <cmath>
#include <numbers>

namespace quorl::su3_reference {

using su3::Su3Params;
namespace num = quillory::numeric;
namespace cg = circuit_gates;

inline constexpr double kPi = std::numbers::pi;

// At construction there is no earlier value to keep, so one that is not finite takes the default;
// smooth() keeps the value in use instead.
inline Su3Params clamped(const Su3Params& p) noexcept {
    const Su3Params d{};
    Su3Params o = p;
    const auto take = [](double v, double lo, double hi, double fallback) {
        return std::isfinite(v) ? num::clamp(v, lo, hi) : fallback;
    };
    o.rate = take(p.rate, 2.0, 2000.0, d.rate);
    o.mix = take(p.mix, 0.0, 1.0, d.mix);
    o.twist = take(p.twist, -1.0, 1.0, d.twist);
    o.feedback = take(p.feedback, 0.0, 1.0, d.feedback);
    o.drive = take(p.drive, 0.0, 1.0, d.drive);
    o.wet = take(p.wet, 0.0, 1.0, d.wet);
    o.level = take(p.level, 0.0, 0.3, d.level);
    return o;
}

// The results are in units of pi; apply_step() supplies the pi and the fraction of the step. With
// u at zero and mix 0.62 the first is 0.7 * 0.62 + 0.12 = 0.554.
inline su3::Angles angles_of(const Color& u, double mix, double twist) noexcept {
    const double r = u[0], g = u[1], b = u[2];
    return {0.17 * r + 0.7 * mix + 0.12,         0.23 * g + 0.35 * twist + 0.04,
            0.21 * g + 0.63 * mix + 0.19,        0.21 * b - 0.32 * twist - 0.08,
            0.19 * b + 0.53 * mix + 0.07,        0.21 * r + 0.29 * twist + 0.12,
            0.16 * (r - g) + 0.63 * twist + 0.2, 0.17 * (b - r) - 0.37 * twist + 0.11};
}

struct Qutrit {
    std::array<cg::Amplitude, 3> amplitudes{};
    Color read_a{1.0, 0.0, 1.0};
    Color read_b{1.0, 0.0, 1.0};
    double step_phase = 0.0;
    std::uint64_t sample_counter = 0;
    std::uint8_t step = 0;

    Qutrit() noexcept { amplitudes[0] = {1.0, 0.0}; }

    // Each reading is the weight on an equal mix of two levels, in phase for read_a and a quarter
    // turn apart for read_b. Order matters only for the latter: with a[0] = 1 and a[2] = i, the
    // pair (a[2], a[0]) gives 2 but (a[0], a[2]) gives 0.
    void read_colors() noexcept {
        const auto& a = amplitudes;
        const auto sum = [](cg::Amplitude x, cg::Amplitude y) { return cg::norm2(x + y) / 2.0; };
        const auto sum_i = [](cg::Amplitude x, cg::Amplitude y) {
            return cg::norm2(x + cg::times_i(y)) / 2.0;
        };
        read_a = cg::normalized_color({sum(a[0], a[1]), sum(a[1], a[2]), sum(a[0], a[2])});
        read_b = cg::normalized_color({sum_i(a[0], a[1]), sum_i(a[1], a[2]), sum_i(a[2], a[0])});
    }

    // m is the part of the step covered now, so one step may be spread over many frames. The x
    // turn must stay before the y turn, as the two do not commute in general.
    void apply_step(std::uint8_t s, double m, const su3::Angles& t) noexcept {
        auto& a = amplitudes;
        const auto turn = [m](double theta) { return cg::cos_sin(kPi * theta * m); };
        switch (s) {
        case 0:
            cg::rotate_x(a[0], a[1], turn(t.theta1));
            cg::rotate_y(a[0], a[1], turn(t.theta2));
            break;
        case 1:
            cg::rotate_x(a[1], a[2], turn(t.theta6));
            cg::rotate_y(a[1], a[2], turn(t.theta7));
            break;
        case 2:
            cg::rotate_x(a[0], a[2], turn(t.theta4));
            cg::rotate_y(a[0], a[2], turn(t.theta5));
            break;
        default: {
            // The three phases sum to zero, which keeps the determinant at 1: phi3 = 0.3 and phi8
            // = 0.1 give -0.4, 0.2 and 0.2.
            const double phi3 = kPi * t.theta3 * m;
            const double phi8 = kPi * t.theta8 * m / std::numbers::sqrt3;
            const cg::CosSin p0 = cg::cos_sin(-(phi3 + phi8));
            const cg::CosSin p1 = cg::cos_sin(-(phi8 - phi3));
            const cg::CosSin p2 = cg::cos_sin(2.0 * phi8);
            a[0] = cg::rotate_phase(a[0], p0.c, p0.s);
            a[1] = cg::rotate_phase(a[1], p1.c, p1.s);
            a[2] = cg::rotate_phase(a[2], p2.c, p2.s);
            break;
        }
        }
    }

    // Returns false when the qutrit restarted.
    bool count_update() noexcept {
        // Rounding lets the norm drift, so it is restored on every 2048th update. If that fails
        // the whole state starts over, counter and colours included.
        sample_counter += 1;
        if (sample_counter % 2048 != 0) return true;
        if (cg::renormalize(amplitudes)) return true;
        *this = Qutrit();
        return false;
    }
};

class Processor {
  public:
    Processor(const Su3Params& params, double sample_rate) noexcept
        : params_(clamped(params)), seen_(params_),
          sample_rate_(num::sanitized_rate(sample_rate, 8000.0)),
          ramp_step_(ramp_step(sample_rate_)),
          smoothing_(1.0 - std::exp(-1.0 / (0.012 * sample_rate_))), dc_(sample_rate_),
          fade_coefficient_(1.0 - std::exp(-1.0 / (0.008 * sample_rate_))) {}

    // The stages are copied out first because the assignment replaces them too. Parameters jump to
    // the given ones without a glide, and the fade starts again from zero.
    void reset(const Su3Params& params) noexcept {
        head_stages::HeadStages kept = stages_;
        *this = Processor(params, sample_rate_);
        stages_ = kept;
        stages_.reset();
    }

    void set_rate(double hz) noexcept {
        if (std::isfinite(hz)) params_.rate = num::clamp(hz, 2.0, 2000.0);
        // Makes the next smooth() run: with unchanged parameters it could otherwise return early
        // and never glide back to the caller's rate.
        settled_ = false;
    }

    Frame frame_inner(const Su3Params& params, bool unshaped, float left, float right,
                      double fm) noexcept {
        smooth(params);
        const SamplePair dry = {num::finite_or_zero(static_cast<double>(left)),
                                num::finite_or_zero(static_cast<double>(right))};
        last_code_ = sample_code(head_stages::mono_input(params_.input_mode, dry[0], dry[1]));
        // FM is added before the clamp and the halving comes after it, so octave-down can reach 1
        // Hz.
        double rate = num::clamp(params_.rate + fm, 2.0, 2000.0);
        if (stages_.octave_down()) rate *= 0.5;
        // While the circuit is held, the qutrit and its colours stand still, but the fade, the
        // ramps and the output path go on.
        if (!stages_.holds_circuit()) update_circuit(rate);
        fade_in_ += (1.0 - fade_in_) * fade_coefficient_;
        stages_.advance_ramps(ramp_step_);
        const firmware::InputPair input = {static_cast<float>(dry[0]), static_cast<float>(dry[1])};
        const SamplePair y = dc_.process(
            stages_.process_pair(qutrit_.read_a, qutrit_.read_b, input, rate, sample_rate_));
        Frame out{};
        for (std::size_t k = 0; k < 2; ++k) {
            double v = dry[k] * (1.0 - params_.wet) + y[k] * params_.wet;
            // At the top level of 0.3 and a full fade, the limit is met once the mix exceeds about
            // 2.83.
            if (!unshaped) v = num::clamp(v * params_.level * fade_in_, -0.85, 0.85);
            out[k] = head_stages::to_output(v);
        }
        return out;
    }

    head_stages::HeadStages& stages() noexcept { return stages_; }
    const Su3Params& params() const noexcept { return params_; }
    const Qutrit& qutrit() const noexcept { return qutrit_; }
    std::uint32_t last_code() const noexcept { return last_code_; }

  private:
    void smooth(const Su3Params& in) noexcept {
        const auto fields = [](Su3Params& p) {
            return std::array<double*, 7>{&p.rate,  &p.mix, &p.twist, &p.feedback,
                                          &p.drive, &p.wet, &p.level};
        };
        Su3Params incoming = in;
        const auto now = fields(params_);
        const auto seen = fields(seen_);
        const auto given = fields(incoming);
        if (settled_ && in.input_mode == seen_.input_mode) {
            bool same = true;
            for (std::size_t i = 0; i < 7; ++i) same = same && *given[i] == *seen[i];
            if (same) return;
        }
        static constexpr double lo[7] = {2.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0};
        static constexpr double hi[7] = {2000.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.3};
        bool arrived = true;
        for (std::size_t i = 0; i < 7; ++i) {
            const double v = *now[i];
            const double x = *given[i];
            const double target =
                std::isfinite(x) ? (x < lo[i] ? lo[i] : (hi[i] < x ? hi[i] : x)) : v;
            const double next = v + (target - v) * smoothing_;
            // Near the target a step can be too small to change v; jumping there makes the arrival
            // exact and lets settled_ become true.
            const double moved = next == v ? target : next;
            arrived = arrived && moved == target;
            *now[i] = moved;
        }
        params_.input_mode = in.input_mode;
        // Kept as given, not clamped, because the next frame compares it with raw input.
        seen_ = in;
        settled_ = arrived;
    }

    void update_circuit(double rate) noexcept {
        // read_b still holds the colour left by the last circuit update, which closes the feedback
        // loop with a delay of one update.
        const Color f = stages_.feedback_color(qutrit_.read_b);
        const RgbBytes in = unpack_code(last_code_);
        Color u{};
        for (std::size_t i = 0; i < 3; ++i) {
            // 2x - 1 centres a channel of 0 to 1 on zero: with feedback 0.42, a full one adds
            // 0.567 and an empty one subtracts as much.
            u[i] = 1.35 * params_.feedback * (2.0 * f[i] - 1.0) +
                   params_.drive * (2.0 * stages_.input_channel(in[i]) - 1.0);
        }
        const su3::Angles angles = angles_of(u, params_.mix, params_.twist);
        // Four steps make a cycle, hence the factor 4. The angles stay fixed for all gates of the
        // frame.
        cg::run_gate_cycle(qutrit_.step, qutrit_.step_phase, 4.0 * rate / sample_rate_,
                           [&](std::uint8_t s, double m) { qutrit_.apply_step(s, m, angles); });
        if (qutrit_.count_update()) qutrit_.read_colors();
    }

    head_stages::HeadStages stages_{};
    Su3Params params_{};
    Su3Params seen_{};
    bool settled_ = false;
    Qutrit qutrit_{};
    // Declared ahead of the coefficients because their initialisers read it, and members are
    // initialised in declaration order.
    double sample_rate_ = 48000.0;
    double ramp_step_ = 0.0;
    double smoothing_ = 0.0;
    head_stages::DcBlocker dc_{};
    double fade_in_ = 0.0;
    double fade_coefficient_ = 0.0;
    std::uint32_t last_code_ = kMidCode;
};

} // namespace quorl::su3_reference
