/*
 * Drives a simulated two-qubit state from audio and turns the colours read from it back into
 * audio. For each sample the processor takes its parameters, encodes the input as a colour code,
 * advances the engine with angles from that code and the previous second colour, then runs the new
 * colours through the stages, the DC blocker and the dry/wet mix. The engine caches its two
 * colours, so they must be read again after the amplitudes change.
 */
#include "modules/quorl-dsp/quorl_circuit.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorl {
namespace {

namespace num = quillory::numeric;
using circuit_gates::Amplitude;
using circuit_gates::cos_sin;
using circuit_gates::CosSin;

// Half-angle rotation parameters of a gate turning by theta over slice m.
CosSin half_turn(double theta, double m) noexcept {
    // Slices of one gate add up while theta stays the same: four with m = 0.25 turn as far as one
    // with m = 1.
    return cos_sin(theta * m / 2.0);
}

} // namespace

// The kept CNOT turn needs no reset, since it depends on the slice alone.
void Engine::reset() noexcept {
    amplitudes = {};
    amplitudes[2] = {1.0, 0.0};
    step_phase = 0.0;
    sample_counter = 0;
    step = 0;
    read_colors();
}

void Engine::read_colors() noexcept {
    read_colors_of(amplitudes);
}

void Engine::read_colors_of(const Amplitudes& a) noexcept {
    using circuit_gates::Lanes;
    using circuit_gates::norm2;
    // Colour 1 in lane 0, colour 2 in lane 1; i a3 = (-a3.im, a3.re).
    const Lanes c0 = norm2(Lanes{a[0].re, a[0].re} + Lanes{a[2].re, -a[3].im},
                           Lanes{a[0].im, a[0].im} + Lanes{a[2].im, a[3].re});
    const Lanes c1 = norm2(Lanes{a[1].re, a[1].re} + Lanes{a[3].re, a[2].re},
                           Lanes{a[1].im, a[1].im} + Lanes{a[3].im, a[2].im});
    // With a2 = 1 alone the lanes are c0 = (1, 0), c1 = (0, 1) and c2 = (0, 0), so colour 1 is red
    // and colour 2 green.
    const Lanes c2 = norm2(Lanes{a[0].re, a[1].re} + Lanes{a[1].re, -a[3].im},
                           Lanes{a[0].im, a[1].im} + Lanes{a[1].im, a[3].re});
    circuit_gates::normalized_colors(c0, c1, c2, read_a, read_b);
    // The nibble reading belonged to the previous colour 2 and must not outlive it.
    read_b_nibbles_known_ = false;
}

// With index 2A + B, the pairs (0, 2) and (1, 3) act on the first qubit, (0, 1) and (2, 3) on the
// second. Both pairs of a gate need the same turn, or it would no longer be a gate on one qubit.
void Engine::apply_step(Amplitudes& a, std::uint8_t gate_step, double m, const Angles& angles,
                        bool cnot, CnotTurn& turn) noexcept {
    switch (gate_step) {
    case 0: {
        const CosSin t = half_turn(angles.theta3, m);
        circuit_gates::rotate_y(a[0], a[2], t);
        circuit_gates::rotate_y(a[1], a[3], t);
        break;
    }
    case 1: {
        const CosSin z = half_turn(angles.theta1, m);
        circuit_gates::rotate_z(a[0], a[2], z);
        circuit_gates::rotate_z(a[1], a[3], z);
        const CosSin y = half_turn(angles.theta2, m);
        circuit_gates::rotate_y(a[0], a[1], y);
        circuit_gates::rotate_y(a[2], a[3], y);
        break;
    }
    case 2: {
        // Without the CNOT this step still takes its share of the period but leaves the state
        // alone.
        if (!cnot) break;
        // Fractional CNOT on (a2, a3): a whole step swaps them.
        turn.take(m);
        // The sum stays fixed and only the difference turns, by pi m. For a2 = 1, a3 = 0 and m =
        // 1, s = 1 and d = 1 turns to -1, which gives a2 = 0 and a3 = 1.
        const Amplitude s = a[2] + a[3];
        const Amplitude d = a[2] - a[3];
        const Amplitude ed = circuit_gates::rotate_phase(d, turn.c, -turn.s);
        a[2] = {(s.re + ed.re) / 2.0, (s.im + ed.im) / 2.0};
        a[3] = {(s.re - ed.re) / 2.0, (s.im - ed.im) / 2.0};
        break;
    }
    default: {
        const CosSin x = half_turn(angles.theta4, m);
        circuit_gates::rotate_x(a[0], a[2], x);
        circuit_gates::rotate_x(a[1], a[3], x);
        const CosSin z = half_turn(angles.theta5, m);
        circuit_gates::rotate_z(a[0], a[1], z);
        circuit_gates::rotate_z(a[2], a[3], z);
        break;
    }
    }
}

void Engine::run_gates(const Angles& angles, double k, bool cnot) noexcept {
    run_gates_on(amplitudes, angles, k, cnot);
}

void Engine::run_gates_on(Amplitudes& a, const Angles& angles, double k, bool cnot) noexcept {
    // The position in the cycle lives in step and step_phase, so the next sample goes on where
    // this one stopped.
    circuit_gates::run_gate_cycle(step, step_phase, k, [&](std::uint8_t s, double m) {
        apply_step(a, s, m, angles, cnot, cnot_turn_);
    });
}

void Engine::update(const Angles& angles, double k, bool cnot) noexcept {
    run_gates_on(amplitudes, angles, k, cnot);
    // Counting comes before reading, so the colours show the state after any renormalisation or
    // restart.
    count_update();
    read_colors_of(amplitudes);
}

void Engine::count_update() noexcept {
    sample_counter += 1;
    if (sample_counter % kRenormalizeEvery != 0) return;
    if (!circuit_gates::renormalize(amplitudes)) reset();
}

// Zero when the qubits are independent, as after a reset; a0 = a3 = 1/sqrt(2) gives 2 * 0.5 = 1.
// The clamp takes off any excess from rounding.
double Engine::concurrence() const noexcept {
    const auto& a = amplitudes;
    // a0 a3 - a1 a2
    const double re =
        (a[0].re * a[3].re - a[0].im * a[3].im) - (a[1].re * a[2].re - a[1].im * a[2].im);
    const double im =
        (a[0].re * a[3].im + a[0].im * a[3].re) - (a[1].re * a[2].im + a[1].im * a[2].re);
    return num::clamp(2.0 * std::sqrt(re * re + im * im), 0.0, 1.0);
}

// The smoothing has a time constant of 15 ms, 720 samples at 48000 Hz. The initialisers read
// sample_rate_, so it must stay declared before the members they set.
Processor::Processor(double sample_rate) noexcept
    : sample_rate_(num::sanitized_rate(sample_rate, 16.0)),
      smoothing_(1.0 - std::exp(-1.0 / (0.015 * sample_rate_))),
      ramp_step_(ramp_step(sample_rate_)), dc_(sample_rate_) {
    // At 48000 Hz the cap of 4000 applies, at 16000 Hz the limit is 2000. The lowest accepted
    // sample rate, 16 Hz, gives 2, so the range starting at 2 Hz never turns inside out.
    max_rate_ = std::min(0.125 * sample_rate_, 4000.0);
    params_.rate = start_rate();
}

Processor Processor::new_with_params(double sample_rate, const ProcessorParams& params) noexcept {
    Processor p(sample_rate);
    p.configure(params);
    // Without these two lines the levels would glide from their defaults to the configured values.
    p.wet_smoothed_ = p.params_.wet;
    p.output_smoothed_ = p.params_.output;
    return p;
}

void Processor::take_start_rate(double rate) noexcept {
    // Going back to the start rate first makes a non-finite rate end up as it would in a new
    // processor.
    params_.rate = start_rate();
    take_rate(rate);
    configured_.rate = rate;
}

void Processor::configure(const ProcessorParams& p) noexcept {
    const auto take = [](double& stored, double value, double lo, double hi) {
        if (std::isfinite(value)) stored = num::clamp(value, lo, hi);
    };
    take(params_.feedback, p.feedback, 0.0, 1.0);
    take_rate(p.rate);
    take(params_.wet, p.wet, 0.0, 1.0);
    take(params_.output, p.output, 0.0, kMaxOutput);
    params_.input_mode = p.input_mode;
    if (p.cnot != params_.cnot) {
        params_.cnot = p.cnot;
        reset();
    }
    // Kept unclamped, because prepare compares the bits as given; that way even a repeated NaN
    // skips configure.
    configured_ = p;
    has_configured_ = true;
}

void Processor::reset() noexcept {
    engine_.reset();
    stages_.reset();
    dc_.clear();
    start_ramp_ = 0.0;
    peak_ = 0.0;
    samples_processed_ = 0;
    last_code_ = kMidCode;
}

Frame Processor::process_sample(const ProcessorParams& params, float left, float right) noexcept {
    return process_sample_inner(params, left, right, false);
}

Frame Processor::process_sample_unshaped(const ProcessorParams& params, float left,
                                         float right) noexcept {
    return process_sample_inner(params, left, right, true);
}

void Processor::update_circuit(double rate) noexcept {
    // Four gate steps make a period, so 220 Hz at 48000 Hz advances about 0.0183 of a step per
    // sample. The rate limit keeps this at 0.5 or less.
    engine_.update(angles_of(circuit_color()), 4.0 * rate / sample_rate_, params_.cnot);
}

Frame Processor::process_sample_inner(const ProcessorParams& params, float left, float right,
                                      bool unshaped) noexcept {
    prepare(params);
    const SamplePair dry = {num::finite_or_zero(static_cast<double>(left)),
                            num::finite_or_zero(static_cast<double>(right))};
    // Must be stored before the circuit update, which reads it through circuit_color.
    last_code_ = finite_sample_code(head_stages::mono_input(params_.input_mode, dry[0], dry[1]));

    const double rate = stages_.octave_down() ? params_.rate * 0.5 : params_.rate;
    // While the circuit is held, the stages go on working with the last colours read.
    if (!stages_.holds_circuit()) update_circuit(rate);

    stages_.advance_ramps(ramp_step_);
    const firmware::InputPair input = {static_cast<float>(dry[0]), static_cast<float>(dry[1])};
    const SamplePair wet_in =
        stages_.process_pair(engine_.read_a, engine_.read_b, input, rate, sample_rate_);

    wet_smoothed_ += (params_.wet - wet_smoothed_) * smoothing_;
    output_smoothed_ += (params_.output - output_smoothed_) * smoothing_;
    // The ramp also advances for unshaped samples, though only shaped ones are scaled by it.
    start_ramp_ = std::min(1.0, start_ramp_ + ramp_step_);

    // Only the wet signal is DC-blocked; the dry one goes into the mix unfiltered.
    const SamplePair y = dc_.process(wet_in);
    Frame out{};
    for (std::size_t k = 0; k < 2; ++k) {
        double v = dry[k] * (1.0 - wet_smoothed_) + y[k] * wet_smoothed_;
        if (!unshaped)
            v = num::clamp(v * output_smoothed_ * start_ramp_, -kShapedLimit, kShapedLimit);
        out[k] = head_stages::to_output(v);
        // Taken from the final output, so the peak includes level, fade-in and clamp when the
        // sample is shaped.
        peak_ = std::max(peak_, static_cast<double>(std::fabs(out[k])));
    }
    samples_processed_ += 1;
    return out;
}

ProcessorSnapshot Processor::peek_snapshot() const noexcept {
    ProcessorSnapshot s;
    const ColorPair read = join_colors(engine_.read_a, engine_.read_b);
    // The stages choose what is displayed, while the amplitudes below come straight from the
    // engine.
    s.colors = stages_.display_colors(read);
    for (std::size_t i = 0; i < 4; ++i) {
        s.amplitudes[2 * i] = engine_.amplitudes[i].re;
        s.amplitudes[2 * i + 1] = engine_.amplitudes[i].im;
    }
    s.concurrence = engine_.concurrence();
    s.peak = peak_;
    s.samples_processed = samples_processed_;
    s.last_code = last_code_;
    s.palette_active = stages_.palette21_amount() > 0.0;
    return s;
}

ProcessorSnapshot Processor::snapshot() noexcept {
    const ProcessorSnapshot s = peek_snapshot();
    peak_ = 0.0;
    return s;
}

} // namespace quorl
