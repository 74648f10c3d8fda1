#include "modules/quorl-dsp/su3_processor.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorl::su3 {
namespace {

namespace num = quillory::numeric;
using circuit_gates::cos_sin;
using circuit_gates::CosSin;

constexpr std::uint64_t kRenormalizeEvery = 2048;
constexpr double kMinRate = 2.0;
constexpr double kMaxRate = 2000.0;
constexpr double kShapedLimit = 0.85;
constexpr double kPi = std::numbers::pi;

// The seven smoothed numbers with their ranges.
struct Field {
    double Su3Params::*member;
    double lo;
    double hi;
};
constexpr std::array<Field, 7> kFields = {{
    {&Su3Params::rate, kMinRate, kMaxRate},
    {&Su3Params::mix, 0.0, 1.0},
    {&Su3Params::twist, -1.0, 1.0},
    {&Su3Params::feedback, 0.0, 1.0},
    {&Su3Params::drive, 0.0, 1.0},
    {&Su3Params::wet, 0.0, 1.0},
    {&Su3Params::level, 0.0, 0.3},
}};

Su3Params clamped(const Su3Params& p) noexcept {
    const Su3Params defaults{};
    Su3Params out = p;
    for (const Field& f : kFields) {
        const double v = p.*f.member;
        out.*f.member = std::isfinite(v) ? num::clamp(v, f.lo, f.hi) : defaults.*f.member;
    }
    return out;
}

// The rotation of a generator with angle theta (turns) over slice m.
CosSin half_turn(double theta, double m) noexcept {
    return cos_sin(kPi * theta * m);
}

} // namespace

Angles angles_of(const Color& u, double mix, double twist) noexcept {
    const double r = u[0], g = u[1], b = u[2];
    return {0.17 * r + 0.7 * mix + 0.12,         0.23 * g + 0.35 * twist + 0.04,
            0.21 * g + 0.63 * mix + 0.19,        0.21 * b - 0.32 * twist - 0.08,
            0.19 * b + 0.53 * mix + 0.07,        0.21 * r + 0.29 * twist + 0.12,
            0.16 * (r - g) + 0.63 * twist + 0.2, 0.17 * (b - r) - 0.37 * twist + 0.11};
}

void Qutrit::reset() noexcept {
    amplitudes = {};
    amplitudes[0] = {1.0, 0.0};
    read_a = {1.0, 0.0, 1.0};
    read_b = {1.0, 0.0, 1.0};
    step_phase = 0.0;
    sample_counter = 0;
    step = 0;
}

void Qutrit::read_colors() noexcept {
    using circuit_gates::Lanes;
    using circuit_gates::norm2;
    const auto& a = amplitudes;
    const Lanes half = {2.0, 2.0};
    // read_a in lane 0, read_b in lane 1; i x = (-x.im, x.re).
    const Lanes c0 = norm2(Lanes{a[0].re, a[0].re} + Lanes{a[1].re, -a[1].im},
                           Lanes{a[0].im, a[0].im} + Lanes{a[1].im, a[1].re}) /
                     half;
    const Lanes c1 = norm2(Lanes{a[1].re, a[1].re} + Lanes{a[2].re, -a[2].im},
                           Lanes{a[1].im, a[1].im} + Lanes{a[2].im, a[2].re}) /
                     half;
    const Lanes c2 = norm2(Lanes{a[0].re, a[2].re} + Lanes{a[2].re, -a[0].im},
                           Lanes{a[0].im, a[2].im} + Lanes{a[2].im, a[0].re}) /
                     half;
    circuit_gates::normalized_colors(c0, c1, c2, read_a, read_b);
}

void Qutrit::apply_step(std::uint8_t gate_step, double m, const Angles& t) noexcept {
    auto& a = amplitudes;
    switch (gate_step) {
    case 0:
        circuit_gates::rotate_x(a[0], a[1], half_turn(t.theta1, m));
        circuit_gates::rotate_y(a[0], a[1], half_turn(t.theta2, m));
        break;
    case 1:
        circuit_gates::rotate_x(a[1], a[2], half_turn(t.theta6, m));
        circuit_gates::rotate_y(a[1], a[2], half_turn(t.theta7, m));
        break;
    case 2:
        circuit_gates::rotate_x(a[0], a[2], half_turn(t.theta4, m));
        circuit_gates::rotate_y(a[0], a[2], half_turn(t.theta5, m));
        break;
    default: {
        // exp(-i (phi3 lambda3 + phi8 lambda8)), both diagonal.
        const double phi3 = kPi * t.theta3 * m;
        const double phi8 = kPi * t.theta8 * m / std::numbers::sqrt3; // phi8 / sqrt 3
        const CosSin p0 = cos_sin(-(phi3 + phi8));
        const CosSin p1 = cos_sin(-(phi8 - phi3));
        const CosSin p2 = cos_sin(2.0 * phi8);
        a[0] = circuit_gates::rotate_phase(a[0], p0.c, p0.s);
        a[1] = circuit_gates::rotate_phase(a[1], p1.c, p1.s);
        a[2] = circuit_gates::rotate_phase(a[2], p2.c, p2.s);
        break;
    }
    }
}

void Qutrit::run_gates(const Angles& angles, double k) noexcept {
    circuit_gates::run_gate_cycle(step, step_phase, k,
                                  [&](std::uint8_t s, double m) { apply_step(s, m, angles); });
}

bool Qutrit::count_update() noexcept {
    sample_counter += 1;
    if (sample_counter % kRenormalizeEvery != 0) return true;
    if (circuit_gates::renormalize(amplitudes)) return true;
    reset();
    return false;
}

Processor::Processor(const Su3Params& params, double sample_rate) noexcept
    : params_(clamped(params)), seen_params_(params_),
      sample_rate_(num::sanitized_rate(sample_rate, 8000.0)), ramp_step_(ramp_step(sample_rate_)),
      param_smoothing_(1.0 - std::exp(-1.0 / (0.012 * sample_rate_))), dc_(sample_rate_),
      fade_coefficient_(1.0 - std::exp(-1.0 / (0.008 * sample_rate_))) {}

void Processor::reset(const Su3Params& params) noexcept {
    head_stages::HeadStages kept = stages_;
    *this = Processor(params, sample_rate_);
    stages_ = kept;
    stages_.reset();
}

void Processor::set_rate(double hz) noexcept {
    if (std::isfinite(hz)) params_.rate = num::clamp(hz, kMinRate, kMaxRate);
    settled_ = kUnsettled;
}

void Processor::smooth_params(const Su3Params& in) noexcept {
    if (settled_ != kUnsettled && in.input_mode == settled_) {
        bool same = true;
        for (const Field& f : kFields) same = same && in.*f.member == seen_params_.*f.member;
        if (same) return;
    }
    // Two fields side by side, each lane with the steps of one field; the
    // seventh field's partner is a zero that has always arrived.
    using circuit_gates::Lanes;
    const Lanes s = circuit_gates::splat(param_smoothing_);
    bool arrived = true;
    const auto glide = [&](double& v0, double& v1, Lanes incoming, Lanes lo, Lanes hi) {
        const Lanes value = {v0, v1};
        const auto finite = incoming - incoming == Lanes{0.0, 0.0};
        const Lanes clamped = incoming < lo ? lo : (hi < incoming ? hi : incoming);
        const Lanes target = finite ? clamped : value;
        const Lanes next = value + (target - value) * s;
        // Once rounding no longer lets the glide move, it has arrived.
        const Lanes moved = next == value ? target : next;
        const auto there = moved == target;
        arrived = arrived && there[0] != 0 && there[1] != 0;
        v0 = moved[0];
        v1 = moved[1];
    };
    // Field i of `kFields` with field j, incoming from `in`.
    const auto pair = [&](std::size_t i, std::size_t j) {
        const Field& a = kFields[i];
        const Field& b = kFields[j];
        glide(params_.*a.member, params_.*b.member, Lanes{in.*a.member, in.*b.member},
              Lanes{a.lo, b.lo}, Lanes{a.hi, b.hi});
    };
    pair(0, 1);
    pair(2, 3);
    pair(4, 5);
    const Field& last = kFields[6];
    double none = 0.0;
    glide(params_.*last.member, none, Lanes{in.*last.member, 0.0}, Lanes{last.lo, 0.0},
          Lanes{last.hi, 0.0});
    params_.input_mode = in.input_mode;
    seen_params_ = in;
    settled_ = arrived ? in.input_mode : kUnsettled;
}

void Processor::update_circuit(double rate) noexcept {
    const Color f = stages_.feedback_color(qutrit_.read_b);
    const RgbBytes in = unpack_code(last_code_);
    Color u{};
    for (std::size_t i = 0; i < 3; ++i) {
        u[i] = 1.35 * params_.feedback * (2.0 * f[i] - 1.0) +
               params_.drive * (2.0 * stages_.input_channel(in[i]) - 1.0);
    }
    qutrit_.run_gates(angles_of(u, params_.mix, params_.twist), 4.0 * rate / sample_rate_);
    if (qutrit_.count_update()) qutrit_.read_colors();
}

Frame Processor::frame_inner(const Su3Params& params, bool unshaped, float left, float right,
                             double fm) noexcept {
    smooth_params(params);
    const SamplePair dry = {num::finite_or_zero(static_cast<double>(left)),
                            num::finite_or_zero(static_cast<double>(right))};
    last_code_ = sample_code(head_stages::mono_input(params_.input_mode, dry[0], dry[1]));

    double rate = num::clamp(params_.rate + fm, kMinRate, kMaxRate);
    if (stages_.octave_down) rate *= 0.5;
    if (!stages_.holds_circuit()) update_circuit(rate);

    fade_in_ += (1.0 - fade_in_) * fade_coefficient_;
    samples_processed_ += 1;
    stages_.advance_ramps(ramp_step_);
    const firmware::InputPair input = {static_cast<float>(dry[0]), static_cast<float>(dry[1])};
    const SamplePair wet_in =
        stages_.process_pair(qutrit_.read_a, qutrit_.read_b, input, rate, sample_rate_);

    const SamplePair y = dc_.process(wet_in);
    const double wet = params_.wet;
    Frame out{};
    for (std::size_t k = 0; k < 2; ++k) {
        double v = dry[k] * (1.0 - wet) + y[k] * wet;
        if (!unshaped) v = num::clamp(v * params_.level * fade_in_, -kShapedLimit, kShapedLimit);
        out[k] = head_stages::to_output(v);
    }
    return out;
}

ProcessorSnapshot Processor::snapshot() const noexcept {
    ProcessorSnapshot s;
    s.colors = stages_.display_colors(join_colors(qutrit_.read_a, qutrit_.read_b));
    for (std::size_t i = 0; i < 3; ++i) {
        s.amplitudes[2 * i] = qutrit_.amplitudes[i].re;
        s.amplitudes[2 * i + 1] = qutrit_.amplitudes[i].im;
    }
    s.samples_processed = samples_processed_;
    s.last_code = last_code_;
    s.palette_active = stages_.palette21_amount > 0.0;
    return s;
}

} // namespace quorl::su3
