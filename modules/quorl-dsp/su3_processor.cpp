// The many-voice frame builds the shared vector helpers with AVX and
// AVX-512 lanes inside the builds for those processors, where they are
// inlined: no wide vector crosses a call, so the note about the calling
// convention of wide vectors does not apply to this file.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/quorl-dsp/su3_processor.hpp"

#include "modules/quorl-dsp/exact_sincos.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <type_traits>

// The frame's helpers are inlined into both builds of the frame (plain
// and AVX2) instead of being called.
#define QUORL_SU3_HOT [[gnu::always_inline]] inline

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

// `x < lo ? lo : (hi < x ? hi : x)` for lo below hi, with its bits for
// every x, not-a-number and signed zeros included: the same as
// `t = hi < x ? hi : x` held at `t < lo ? lo : t`. Those two steps are
// what the minimum and maximum instructions do (each picks its first
// operand only where it compares below, or above, the second): on pairs
// of lanes one instruction each, where the compiler would compare and
// blend twice.
template <typename V> [[gnu::always_inline]] inline V held_within(V x, V lo, V hi) noexcept {
    if constexpr (std::is_same_v<V, circuit_gates::Lanes>) {
        return __builtin_ia32_maxpd(lo, __builtin_ia32_minpd(hi, x));
    } else {
        const V t = hi < x ? hi : x;
        return t < lo ? lo : t;
    }
}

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
[[gnu::always_inline]] inline CosSin half_turn(double theta, double m) noexcept {
    return cos_sin(kPi * theta * m);
}

// The two generator angles (turns) gate step `s` turns by: theta1 and
// theta2, theta6 and theta7, theta4 and theta5, theta3 and theta8. A frame
// forms only the angles of the steps it runs.
struct StepAngles {
    double first, second;
};
[[gnu::always_inline]] inline StepAngles step_angles(std::uint8_t s, const Color& u, double mix,
                                                     double twist) noexcept {
    const double r = u[0], g = u[1], b = u[2];
    switch (s) {
    case 0:
        return {0.17 * r + 0.7 * mix + 0.12, 0.23 * g + 0.35 * twist + 0.04};
    case 1:
        return {0.21 * g + 0.63 * mix + 0.19, 0.21 * b - 0.32 * twist - 0.08};
    case 2:
        return {0.19 * b + 0.53 * mix + 0.07, 0.21 * r + 0.29 * twist + 0.12};
    default:
        return {0.16 * (r - g) + 0.63 * twist + 0.2, 0.17 * (b - r) - 0.37 * twist + 0.11};
    }
}

using Amplitudes = std::array<circuit_gates::Amplitude, 3>;

// cos and sin of phi from one library call. Written as cos and sin of a
// negated angle, the compiler turns cos(-x) into cos(x) and calls cos and
// sin apart; glibc's cosine is even and its sine odd bit for bit, and its
// sincos gives the bits of its sin and cos, so the values are the same.
[[gnu::always_inline]] inline CosSin cos_sin_once(double phi) noexcept {
    double s = 0.0, c = 0.0;
    ::sincos(phi, &s, &c);
    return {c, s};
}

// The rotations of gate step `s` over slice m with the step's angles `t`:
// two turns for the pair steps, the three phases of the diagonal step.
struct Turns {
    std::array<CosSin, 3> t;
};
[[gnu::always_inline]] inline Turns step_turns(std::uint8_t s, double m, StepAngles t) noexcept {
    if (s < 3) return {{half_turn(t.first, m), half_turn(t.second, m), CosSin{}}};
    // exp(-i (phi3 lambda3 + phi8 lambda8)), both diagonal.
    const double phi3 = kPi * t.first * m;
    const double phi8 = kPi * t.second * m / std::numbers::sqrt3; // phi8 / sqrt 3
    return {{cos_sin_once(-(phi3 + phi8)), cos_sin_once(-(phi8 - phi3)), cos_sin(2.0 * phi8)}};
}

// `apply_turns` on the state held as one (re, im) vector per amplitude, as
// the gates on `Amplitude`s form them: each rotation the same operations
// in the same order, with the state left in registers.
[[gnu::always_inline]] inline void x_turn(circuit_gates::Lanes& x, circuit_gates::Lanes& y,
                                          CosSin t) noexcept {
    using circuit_gates::splat;
    const circuit_gates::Lanes x0 = x, y0 = y, c = splat(t.c), s = splat(t.s);
    x = c * x0 - s * circuit_gates::times_i(y0);
    y = c * y0 - s * circuit_gates::times_i(x0);
}
[[gnu::always_inline]] inline void y_turn(circuit_gates::Lanes& x, circuit_gates::Lanes& y,
                                          CosSin t) noexcept {
    using circuit_gates::splat;
    const circuit_gates::Lanes x0 = x, y0 = y, c = splat(t.c), s = splat(t.s);
    x = c * x0 - s * y0;
    y = s * x0 + c * y0;
}
[[gnu::always_inline]] inline circuit_gates::Lanes phase_turn(circuit_gates::Lanes v,
                                                              CosSin t) noexcept {
    using circuit_gates::splat;
    return v * splat(t.c) + circuit_gates::times_i(v) * splat(t.s);
}
[[gnu::always_inline]] inline void apply_turns(circuit_gates::Lanes& a0, circuit_gates::Lanes& a1,
                                               circuit_gates::Lanes& a2, std::uint8_t s, CosSin t0,
                                               CosSin t1, CosSin t2) noexcept {
    switch (s) {
    case 0:
        x_turn(a0, a1, t0);
        y_turn(a0, a1, t1);
        break;
    case 1:
        x_turn(a1, a2, t0);
        y_turn(a1, a2, t1);
        break;
    case 2:
        x_turn(a0, a2, t0);
        y_turn(a0, a2, t1);
        break;
    default:
        a0 = phase_turn(a0, t0);
        a1 = phase_turn(a1, t1);
        a2 = phase_turn(a2, t2);
        break;
    }
}

// One amplitude read whole as its (re, im) vector, and stored whole from
// it.
[[gnu::always_inline]] inline circuit_gates::Lanes
load_lanes(const circuit_gates::Amplitude& a) noexcept {
    circuit_gates::Lanes v;
    __builtin_memcpy(&v, static_cast<const void*>(&a), sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store_lanes(circuit_gates::Amplitude& a,
                                               circuit_gates::Lanes v) noexcept {
    __builtin_memcpy(static_cast<void*>(&a), &v, sizeof v);
}

// Gate step `s` on `a` with its `turns`.
[[gnu::always_inline]] inline void apply_turns(Amplitudes& a, std::uint8_t s,
                                               const Turns& turns) noexcept {
    circuit_gates::Lanes a0 = load_lanes(a[0]), a1 = load_lanes(a[1]), a2 = load_lanes(a[2]);
    apply_turns(a0, a1, a2, s, turns.t[0], turns.t[1], turns.t[2]);
    store_lanes(a[0], a0);
    store_lanes(a[1], a1);
    store_lanes(a[2], a2);
}

// One frame's slices of the gate cycle, cut as `circuit_gates::run_gate_cycle`
// cuts them (at most two; none for a step size that is not a finite number
// above 1e-12), with the cycle moved on. Written out here so that both
// builds of the frame inline it.
struct Slices {
    std::uint8_t steps[2];
    double slices[2];
    int count;
};
[[gnu::always_inline]] inline Slices cut_cycle(std::uint8_t& step, double& step_phase,
                                               double k) noexcept {
    // Only the first `count` slices are set (and read).
    Slices out;
    out.count = 0;
    if (!(k > circuit_gates::kMinStep && k < circuit_gates::kNoStep)) return out;
    const double left = 1.0 - step_phase;
    if (k < left) {
        // The whole of k in the step: one slice of k, none left over.
        out.steps[0] = step;
        out.slices[0] = k;
        out.count = 1;
        step_phase += k;
        if (step_phase >= circuit_gates::kStepComplete) {
            step = static_cast<std::uint8_t>((step + 1) & 3);
            step_phase = 0.0;
        }
        return out;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const double m = std::min(1.0 - step_phase, k);
        out.steps[pass] = step;
        out.slices[pass] = m;
        out.count = pass + 1;
        step_phase += m;
        if (step_phase >= circuit_gates::kStepComplete) {
            step = static_cast<std::uint8_t>((step + 1) & 3);
            step_phase = 0.0;
        }
        k -= m;
        if (k <= circuit_gates::kMinStep) break;
    }
    return out;
}

// read_a and read_b of the amplitudes `a`.
[[gnu::always_inline]] inline void colors_of(const Amplitudes& a, Color& read_a,
                                             Color& read_b) noexcept {
    using circuit_gates::Lanes;
    using circuit_gates::norm2;
    // x / 2 as x * 0.5: both are x halved and rounded once, the same bits
    // for every x, and a multiply is done long before a division.
    const Lanes half = {0.5, 0.5};
    // read_a in lane 0, read_b in lane 1; i x = (-x.im, x.re).
    const Lanes c0 = norm2(Lanes{a[0].re, a[0].re} + Lanes{a[1].re, -a[1].im},
                           Lanes{a[0].im, a[0].im} + Lanes{a[1].im, a[1].re}) *
                     half;
    const Lanes c1 = norm2(Lanes{a[1].re, a[1].re} + Lanes{a[2].re, -a[2].im},
                           Lanes{a[1].im, a[1].im} + Lanes{a[2].im, a[2].re}) *
                     half;
    const Lanes c2 = norm2(Lanes{a[0].re, a[2].re} + Lanes{a[2].re, -a[0].im},
                           Lanes{a[0].im, a[2].im} + Lanes{a[2].im, a[0].re}) *
                     half;
    circuit_gates::normalized_colors(c0, c1, c2, read_a, read_b);
}

} // namespace

Angles angles_of(const Color& u, double mix, double twist) noexcept {
    const StepAngles s0 = step_angles(0, u, mix, twist), s1 = step_angles(1, u, mix, twist);
    const StepAngles s2 = step_angles(2, u, mix, twist), s3 = step_angles(3, u, mix, twist);
    return {s0.first, s0.second, s1.first, s1.second, s2.first, s2.second, s3.first, s3.second};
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
    colors_of(amplitudes, read_a, read_b);
}

void Qutrit::run_gates(const Angles& t, double k) noexcept {
    const StepAngles steps[4] = {
        {t.theta1, t.theta2}, {t.theta6, t.theta7}, {t.theta4, t.theta5}, {t.theta3, t.theta8}};
    circuit_gates::run_gate_cycle(step, step_phase, k, [&](std::uint8_t s, double m) {
        apply_turns(amplitudes, s, step_turns(s, m, steps[s < 3 ? s : 3]));
    });
}

void Qutrit::update(const Color& u, double mix, double twist, double k) noexcept {
    update_inline<false>(u, mix, twist, k);
}

namespace {

// `count_update` on the state `a0`, `a1`, `a2` as the gates left it, kept
// in registers, then the state stored. False when the qutrit restarted.
[[gnu::always_inline]] inline bool counted_and_stored(Qutrit& q, circuit_gates::Lanes a0,
                                                      circuit_gates::Lanes a1,
                                                      circuit_gates::Lanes a2) noexcept {
    q.sample_counter += 1;
    if (q.sample_counter % kRenormalizeEvery == 0) [[unlikely]] {
        Amplitudes held = {circuit_gates::amplitude(a0), circuit_gates::amplitude(a1),
                           circuit_gates::amplitude(a2)};
        if (!circuit_gates::renormalize(held)) {
            q.reset();
            return false;
        }
        q.amplitudes = held;
        return true;
    }
    // Stored one amplitude at a time: a single wide load of the whole
    // state would wait on the narrower stores before it.
    store_lanes(q.amplitudes[0], a0);
    store_lanes(q.amplitudes[1], a1);
    store_lanes(q.amplitudes[2], a2);
    return true;
}

} // namespace

template <bool Fused>
QUORL_SU3_HOT void Qutrit::update_inline(const Color& u, double mix, double twist,
                                         double k) noexcept {
    const Slices cut = cut_cycle(step, step_phase, k);
    // The state in registers for the whole update.
    circuit_gates::Lanes a0 = load_lanes(amplitudes[0]);
    circuit_gates::Lanes a1 = load_lanes(amplitudes[1]);
    circuit_gates::Lanes a2 = load_lanes(amplitudes[2]);
#if QUILLORY_EXACT_SINCOS
    if constexpr (Fused) {
        // The turns of each slice (the angles `step_turns` forms) in the
        // lanes of one four-lane call, the library's bits.
        using V4 = double __attribute__((vector_size(32)));
        __m256d c[2], s[2];
        for (int i = 0; i < cut.count; ++i) {
            const std::uint8_t at = cut.steps[i];
            const double m = cut.slices[i];
            const StepAngles t = step_angles(at, u, mix, twist);
            V4 angles;
            if (at < 3) {
                angles = V4{kPi * t.first * m, kPi * t.second * m, exact_sincos::kFiller,
                            exact_sincos::kFiller};
            } else {
                const double phi3 = kPi * t.first * m;
                const double phi8 = kPi * t.second * m / std::numbers::sqrt3;
                angles = V4{-(phi3 + phi8), -(phi8 - phi3), 2.0 * phi8, exact_sincos::kFiller};
            }
            exact_sincos::sin_cos(__m256d(angles), s[i], c[i]);
        }
        for (int i = 0; i < cut.count; ++i) {
            const std::uint8_t at = cut.steps[i];
            const V4 cv = V4(c[i]), sv = V4(s[i]);
            apply_turns(a0, a1, a2, at, CosSin{cv[0], sv[0]}, CosSin{cv[1], sv[1]},
                        at < 3 ? CosSin{} : CosSin{cv[2], sv[2]});
        }
    } else
#endif
    {
        for (int i = 0; i < cut.count; ++i) {
            const std::uint8_t at = cut.steps[i];
            const Turns t = step_turns(at, cut.slices[i], step_angles(at, u, mix, twist));
            apply_turns(a0, a1, a2, at, t.t[0], t.t[1], t.t[2]);
        }
    }
    if (counted_and_stored(*this, a0, a1, a2)) colors_of(amplitudes, read_a, read_b);
}

bool Qutrit::count_update() noexcept {
    sample_counter += 1;
    if (sample_counter % kRenormalizeEvery != 0) return true;
    if (circuit_gates::renormalize(amplitudes)) return true;
    reset();
    return false;
}

Processor::Processor(const Su3Params& params, double sample_rate) noexcept
    : wide_(quillory::numeric::avx2_fma_available()), params_(clamped(params)),
      seen_params_(params_), sample_rate_(num::sanitized_rate(sample_rate, 8000.0)),
      ramp_step_(ramp_step(sample_rate_)),
      param_smoothing_(1.0 - std::exp(-1.0 / (0.012 * sample_rate_))), dc_(sample_rate_),
      fade_coefficient_(1.0 - std::exp(-1.0 / (0.008 * sample_rate_))) {}

void Processor::reset(const Su3Params& params) noexcept {
    head_stages::HeadStages kept = stages_;
    const bool wide = wide_;
    *this = Processor(params, sample_rate_);
    stages_ = kept;
    stages_.reset();
    wide_ = wide;
}

void Processor::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && quillory::numeric::avx2_fma_available();
}

void Processor::set_rate(double hz) noexcept {
    if (std::isfinite(hz)) params_.rate = num::clamp(hz, kMinRate, kMaxRate);
    settled_ = kUnsettled;
}

QUORL_SU3_HOT bool Processor::settled_on(const Su3Params& in) const noexcept {
    if (settled_ == kUnsettled || in.input_mode != settled_) return false;
    // The seven fields compared in pairs of lanes: equal as numbers, as the
    // glide sees them (not-a-number never equal).
    using circuit_gates::Lanes;
    const Su3Params& s = seen_params_;
    const auto a = Lanes{in.rate, in.mix} == Lanes{s.rate, s.mix};
    const auto b = Lanes{in.twist, in.feedback} == Lanes{s.twist, s.feedback};
    const auto c = Lanes{in.drive, in.wet} == Lanes{s.drive, s.wet};
    const auto all = a & b & c;
    return (all[0] & all[1]) != 0 && in.level == s.level;
}

QUORL_SU3_HOT void Processor::smooth_params(const Su3Params& in) noexcept {
    // Two fields side by side, each lane with the steps of one field; the
    // seventh field's partner is a zero that has always arrived.
    using circuit_gates::Lanes;
    const Lanes s = circuit_gates::splat(param_smoothing_);
    bool arrived = true;
    const auto glide = [&](double& v0, double& v1, Lanes incoming, Lanes lo, Lanes hi) {
        const Lanes value = {v0, v1};
        const auto finite = incoming - incoming == Lanes{0.0, 0.0};
        const Lanes clamped = held_within(incoming, lo, hi);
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
    tail_arrived_ = false; // the wide glide finds out again
    kept_targets_ = false;
}

namespace {

using Quad = double __attribute__((vector_size(32)));
using QuadMask = decltype(Quad{} == Quad{});

// The step of `glide_quad` from its target on.
__attribute__((target("avx2"), always_inline)) inline void
glide_toward(Quad& value, const Quad& target, const Quad& s, QuadMask& there) noexcept {
    const Quad next = value + (target - value) * s;
    // Once rounding no longer lets the glide move, it has arrived.
    const Quad moved = next == value ? target : next;
    there = moved == target;
    value = moved;
}

// One glide step of four fields, each lane with the steps of one field in
// `smooth_params`; `there` marks the lanes that have arrived. `target` is
// what the lanes glide toward: the incoming fields held to their ranges
// where finite (and then the same whatever `value` is), `value` where not.
__attribute__((target("avx2"), always_inline)) inline void
glide_quad(Quad& value, const Quad& incoming, const Quad& lo, const Quad& hi, const Quad& s,
           QuadMask& there, Quad& target, QuadMask& finite) noexcept {
    finite = incoming - incoming == Quad{};
    // `held_within` in single instructions.
    const Quad clamped =
        Quad(_mm256_max_pd(__m256d(lo), _mm256_min_pd(__m256d(hi), __m256d(incoming))));
    target = finite ? clamped : value;
    glide_toward(value, target, s, there);
}

} // namespace

// Inline: the wide builds of the frame take it in place of a call (and of
// the upper-register clearing every return from an AVX function costs).
__attribute__((target("avx2"))) inline void
Processor::smooth_params_wide(const Su3Params& in) noexcept {
    // The first four fields, then the last three and a zero that has
    // always arrived.
    const double c = param_smoothing_;
    const Quad s = {c, c, c, c};
    Su3Params& p = params_;
    // The first four fields read in one load.
    static_assert(offsetof(Su3Params, mix) == offsetof(Su3Params, rate) + 8 &&
                  offsetof(Su3Params, twist) == offsetof(Su3Params, rate) + 16 &&
                  offsetof(Su3Params, feedback) == offsetof(Su3Params, rate) + 24);
    Quad a;
    __builtin_memcpy(&a, &p.rate, sizeof a);
    // The fields compared bit for bit as two vectors: the first four, and
    // the last three from `drive` on with the input mode (the byte after
    // them; the padding past it left out).
    using Bits = std::int64_t __attribute__((vector_size(32)));
    static_assert(offsetof(Su3Params, wet) == offsetof(Su3Params, drive) + 8 &&
                  offsetof(Su3Params, level) == offsetof(Su3Params, drive) + 16 &&
                  offsetof(Su3Params, input_mode) == offsetof(Su3Params, drive) + 24 &&
                  offsetof(Su3Params, drive) + sizeof(Bits) <= sizeof(Su3Params));
    Bits now, then;
    __builtin_memcpy(&now, &in.drive, sizeof now);
    __builtin_memcpy(&then, &seen_params_.drive, sizeof then);
    if (kept_targets_) {
        // The same fields as at the last glide, whose targets were finite
        // and kept, and whose last three had arrived: the first four glide
        // toward the targets kept (what the step would form of the same
        // fields again), the last three are skipped as below, and what the
        // step records of the fields holds already.
        Bits head_now, head_then;
        __builtin_memcpy(&head_now, &in.rate, sizeof head_now);
        __builtin_memcpy(&head_then, &seen_params_.rate, sizeof head_then);
        const Bits fields = {-1, -1, -1, 0xFF};
        if (_mm256_testz_si256(__m256i((now ^ then) | (head_now ^ head_then)), __m256i(fields)) !=
            0) {
            Quad target;
            __builtin_memcpy(&target, glide_targets_.data(), sizeof target);
            QuadMask first{};
            glide_toward(a, target, s, first);
            __builtin_memcpy(&p.rate, &a, sizeof a);
            settled_ = __builtin_ia32_movmskpd256(Quad(first)) == 0xF ? in.input_mode : kUnsettled;
            return;
        }
    }
    QuadMask first{}, finite{};
    Quad target;
    glide_quad(a, Quad{in.rate, in.mix, in.twist, in.feedback}, Quad{kMinRate, 0.0, -1.0, 0.0},
               Quad{kMaxRate, 1.0, 1.0, 1.0}, s, first, target, finite);
    p.rate = a[0];
    p.mix = a[1];
    p.twist = a[2];
    p.feedback = a[3];
    __builtin_memcpy(glide_targets_.data(), &target, sizeof target);
    // A field that has arrived holds its target's bits, and a glide from
    // its own target leaves it as it is: where the last three all arrived
    // at the last glide and come in with the bits they came in with then,
    // their glide is skipped with the same result.
    // The three compared bit for bit in one vector from `drive` on (its
    // fourth lane, the input mode and padding, left out).
    const Bits tail = {-1, -1, -1, 0};
    bool tail_there = tail_arrived_ && _mm256_testz_si256(__m256i(now ^ then), __m256i(tail)) != 0;
    if (!tail_there) {
        Quad b = {p.drive, p.wet, p.level, 0.0};
        QuadMask second{}, unused{};
        Quad unused_target;
        glide_quad(b, Quad{in.drive, in.wet, in.level, 0.0}, Quad{0.0, 0.0, 0.0, 0.0},
                   Quad{1.0, 1.0, 0.3, 0.0}, s, second, unused_target, unused);
        p.drive = b[0];
        p.wet = b[1];
        p.level = b[2];
        // All four lanes set: their signs, read at once.
        tail_there = __builtin_ia32_movmskpd256(Quad(second)) == 0xF;
    }
    tail_arrived_ = tail_there;
    kept_targets_ = tail_there && __builtin_ia32_movmskpd256(Quad(finite)) == 0xF;
    const bool arrived = tail_there && __builtin_ia32_movmskpd256(Quad(first)) == 0xF;
    params_.input_mode = in.input_mode;
    // The whole struct in two wide moves, padding included (copied as
    // bytes, the compiler would move it sixteen bytes at a time).
    static_assert(sizeof(Su3Params) == 2 * sizeof(Quad));
    const auto* from = reinterpret_cast<const double*>(&in);
    auto* to = reinterpret_cast<double*>(&seen_params_);
    _mm256_storeu_pd(to, _mm256_loadu_pd(from));
    _mm256_storeu_pd(to + 4, _mm256_loadu_pd(from + 4));
    settled_ = arrived ? in.input_mode : kUnsettled;
}

namespace {

// 2 x - 1 of every input byte as the circuit reads it (`input_channel`,
// plainly and with `icosik`): the same numbers as formed per frame, one
// load instead of two operations after it.
constexpr std::array<std::array<double, 256>, 2> kBipolarInput = [] {
    std::array<std::array<double, 256>, 2> t{};
    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t b = 0; b < 256; ++b)
            t[k][b] = 2.0 * head_stages::kInputChannel[k][b] - 1.0;
    return t;
}();

// The colour that drives the qutrit: the fed-back colour and the input
// code's bytes, weighted by the feedback and the drive.
// The three channels side by side, each lane with the operations of one
// channel (the fourth lane is dropped).
// The fed-back colour is read_b, read with what follows it in the qutrit
// in one load: that fourth lane is dropped too.
static_assert(std::is_standard_layout_v<Qutrit> &&
              offsetof(Qutrit, read_b) + 4 * sizeof(double) <= sizeof(Qutrit));
using Trio = double __attribute__((vector_size(32)));
using TrioInts = std::int32_t __attribute__((vector_size(16)));

// The input code's bytes as the drive colour reads them (2 x - 1 of
// `input_channel`), the third repeated in the fourth lane.
QUORL_SU3_HOT Trio input_trio(std::uint32_t code, bool icosik) noexcept {
    const RgbBytes in = unpack_code(code);
    const auto& bipolar = kBipolarInput[icosik ? 1 : 0];
    return Trio{bipolar[in[0]], bipolar[in[1]], bipolar[in[2]], bipolar[in[2]]};
}

// The drive colour of the input `code`, or of its `input_trio` where that
// is formed already (`formed` not null), its channels in the first three
// lanes.
QUORL_SU3_HOT Trio drive_trio(const head_stages::HeadStages& stages, const Qutrit& qutrit,
                              std::uint32_t code, const Trio* formed,
                              const Su3Params& params) noexcept {
    const Color& read_b = qutrit.read_b;
    Trio f;
    __builtin_memcpy(&f, reinterpret_cast<const unsigned char*>(&qutrit) + offsetof(Qutrit, read_b),
                     sizeof f);
    if (stages.loop_source() != 0) {
        const Color loop = stages.feedback_color(read_b);
        f = Trio{loop[0], loop[1], loop[2], loop[2]};
    } else if (stages.icosik()) {
        // `feedback_color`: each byte read nibble-decimal, b / 255.
        const TrioInts bytes =
            head_stages::nibble_decimals(head_stages::channel_bytes<TrioInts>(f));
        f = head_stages::int_doubles<Trio>(bytes) / 255.0;
    }
    const Trio input = formed ? *formed : input_trio(code, stages.icosik());
    const double feedback = 1.35 * params.feedback;
    const double drive = params.drive;
    return feedback * (2.0 * f - 1.0) + drive * input;
}

// `drive_trio` as a colour.
QUORL_SU3_HOT Color drive_color(const head_stages::HeadStages& stages, const Qutrit& qutrit,
                                std::uint32_t code, const Trio* formed,
                                const Su3Params& params) noexcept {
    const Trio u = drive_trio(stages, qutrit, code, formed, params);
    return {u[0], u[1], u[2]};
}

// `step_angles` of the drive colour `u` (as `drive_trio` leaves it) in a
// pair of lanes, first then second, each lane with the operations of its
// angle: each angle is k1 x + k2 y + k3, a difference of a product taken
// as the sum with the product's negation (the same number).
QUORL_SU3_HOT circuit_gates::Lanes step_angle_lanes(std::uint8_t s, Trio u, double mix,
                                                    double twist) noexcept {
    using circuit_gates::Lanes;
    switch (s) {
    case 0:
        return Lanes{0.17, 0.23} * __builtin_shufflevector(u, u, 0, 1) +
               Lanes{0.7, 0.35} * Lanes{mix, twist} + Lanes{0.12, 0.04};
    case 1:
        return Lanes{0.21, 0.21} * __builtin_shufflevector(u, u, 1, 2) +
               Lanes{0.63, -0.32} * Lanes{mix, twist} + Lanes{0.19, -0.08};
    case 2:
        return Lanes{0.19, 0.21} * __builtin_shufflevector(u, u, 2, 0) +
               Lanes{0.53, 0.29} * Lanes{mix, twist} + Lanes{0.07, 0.12};
    default:
        return Lanes{0.16, 0.17} *
                   (__builtin_shufflevector(u, u, 0, 2) - __builtin_shufflevector(u, u, 1, 0)) +
               Lanes{0.63, -0.37} * circuit_gates::splat(twist) + Lanes{0.2, 0.11};
    }
}

} // namespace

template <bool Fused> QUORL_SU3_HOT void Processor::update_circuit(double rate) noexcept {
    const Color u = drive_color(stages_, qutrit_, last_code_, nullptr, params_);
    qutrit_.update_inline<Fused>(u, params_.mix, params_.twist, 4.0 * rate / sample_rate_);
}

Frame Processor::frame_inner(const Su3Params& params, bool unshaped, float left, float right,
                             double fm) noexcept {
    return wide_ ? frame_wide(params, unshaped, left, right, fm)
                 : frame_plain(params, unshaped, left, right, fm);
}

template <bool Wide>
QUORL_SU3_HOT Frame Processor::frame_body(const Su3Params& params, bool unshaped, float left,
                                          float right, double fm) noexcept {
    if (!settled_on(params)) {
        if constexpr (Wide) {
            smooth_params_wide(params);
        } else {
            smooth_params(params);
        }
    }
    using circuit_gates::Lanes;
    const double dry_l = num::finite_or_zero(static_cast<double>(left));
    const double dry_r = num::finite_or_zero(static_cast<double>(right));
    last_code_ = finite_sample_code(head_stages::mono_input(params_.input_mode, dry_l, dry_r));

    double rate = num::clamp(params_.rate + fm, kMinRate, kMaxRate);
    if (stages_.octave_down()) rate *= 0.5;
    // The wide build takes its turns' sines and cosines four at a time.
    if (!stages_.holds_circuit()) update_circuit<Wide>(rate);

    fade_in_ += (1.0 - fade_in_) * fade_coefficient_;
    samples_processed_ += 1;
    stages_.advance_ramps(ramp_step_);
    const firmware::InputPair input = {static_cast<float>(dry_l), static_cast<float>(dry_r)};
    const SamplePair wet_in =
        stages_.process_pair(qutrit_.read_a, qutrit_.read_b, input, rate, sample_rate_);

    // The DC blocker and the dry/wet mix, both channels side by side with
    // the operations of `DcBlocker::process` and the one-channel mix.
    const Lanes x = {wet_in[0], wet_in[1]};
    const Lanes x1 = {dc_.in[0], dc_.in[1]};
    const Lanes y1 = {dc_.out[0], dc_.out[1]};
    const Lanes y = x - x1 + circuit_gates::splat(dc_.coefficient) * y1;
    dc_.in = {x[0], x[1]};
    dc_.out = {y[0], y[1]};
    const double wet = params_.wet;
    const Lanes mixed =
        Lanes{dry_l, dry_r} * circuit_gates::splat(1.0 - wet) + y * circuit_gates::splat(wet);
    // Shaping and `head_stages::to_output`, both channels at once.
    const auto clamp = [](Lanes x, double limit) {
        return held_within(x, circuit_gates::splat(-limit), circuit_gates::splat(limit));
    };
    Lanes v = mixed;
    if (!unshaped) {
        v = clamp(v * circuit_gates::splat(params_.level) * circuit_gates::splat(fade_in_),
                  kShapedLimit);
    }
    const Lanes finite = v - v == Lanes{0.0, 0.0} ? v : Lanes{0.0, 0.0};
    const Lanes held = clamp(finite, std::numeric_limits<float>::max());
    return {static_cast<float>(held[0]), static_cast<float>(held[1])};
}

Frame Processor::frame_plain(const Su3Params& params, bool unshaped, float left, float right,
                             double fm) noexcept {
    return frame_body<false>(params, unshaped, left, right, fm);
}

// The same source built for AVX2 with fused multiply-add: the same
// operations in the same order (nothing is contracted), in fewer
// instructions, the turns' sines and cosines four at a time with the
// library's bits.
__attribute__((target("avx2,fma"))) Frame Processor::frame_wide(const Su3Params& params,
                                                                bool unshaped, float left,
                                                                float right, double fm) noexcept {
    return frame_body<true>(params, unshaped, left, right, fm);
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
    s.palette_active = stages_.palette21_amount() > 0.0;
    return s;
}

// ---------------------------------------------------------------------
// Many voices at once. A frame of every voice runs in stages: the head of
// the frame (glide, input code, rate, drive colour, the gate cycle's
// slices and their angles) voice by voice; then every cosine and sine of
// every voice, one library call per value; the gates voice by voice; the
// read-out colours and the samples of their codes of several voices side
// by side in one vector (each voice two lanes, read_a then read_b); the
// ramps and the colour chain voice by voice (a chain that only encodes
// records the samples already formed);
// the DC blocker, mix and shaping of several voices side by side (each
// voice two lanes, left then right). Every lane does the operations of
// `frame_body` in its order, so the bits are those of `frame_inner`.

namespace {

bool avx512_present() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

// Found while the library starts; anything run before that (zero: plain)
// takes the plain build.
const Vectors kWidest = avx512_present()                      ? Vectors::avx512
                        : quillory::numeric::avx2_available() ? Vectors::avx2
                                                              : Vectors::plain;

// Whether the wide builds can take their turns four at a time.
const bool kFusedTurns = quillory::numeric::avx2_fma_available();

// Voices handled per pass (the stages' scratch lives on the stack).
constexpr std::size_t kPass = 16;
static_assert(6 * kPass <= 255, "a slice's first turn is kept in a byte");

// What the stages of one voice's frame hand on.
struct VoiceWork {
    double dry_l, dry_r, rate;
    double step_size; // of the gate cycle
    int count;        // gate slices
    std::uint8_t steps[2];
    std::uint8_t mode; // with a shared input: the voice's `mode_index`
    bool colors;       // the update read its colours (it ran and did not restart)
    // With `colors`, as the colour encoding reads them: both colours'
    // codes and, with `icosik`, the colours of their nibble-decimal bytes.
    std::array<std::uint32_t, 2> codes;
    bool icosik;
    ColorPair icosik_colors;
    // Where each slice's turns start in the frame's list of angles.
    std::uint8_t first_turn[2];
    // The chain's output; with `colors`, first the samples of the colours'
    // codes.
    SamplePair wet_in;
};

static_assert(sizeof(circuit_gates::Amplitude) == sizeof(circuit_gates::Lanes));

// What the head of a frame forms from its dry samples, W voices side by
// side (one voice per lane): each lane does the operations of
// `frame_body` (`finite_or_zero`, `mono_input`, `finite_sample_code`, the
// rate's clamp and octave, the gate step size) in their order.
template <typename V, typename I> struct Inputs {
    V dry_l, dry_r;
    I code;
};
template <typename V, typename I>
QUORL_SU3_HOT Inputs<V, I> inputs_of(V left, V right, V mode) noexcept {
    const V zero = V{}, half = V{} + 0.5;
    const V l = left - left == zero ? left : zero;
    const V r = right - right == zero ? right : zero;
    const V mono = mode == V{} + 1.0   ? l
                   : mode == V{} + 2.0 ? r
                   : mode == V{} + 3.0 ? (l - r) * half
                                       : (l + r) * half;
    const V lo = V{} - 1.0, hi = V{} + 1.0;
    const V v = held_within(mono, lo, hi);
    // As `finite_sample_code`: the floor of y from its truncation (y lies
    // well inside 32-bit integers), then the code held at its largest.
    const V y = v * 8388608.0 + 0.5;
    const I truncated = __builtin_convertvector(y, I);
    const I rounded_up = __builtin_convertvector(head_stages::int_doubles<V>(truncated) > y, I);
    const I code = truncated + rounded_up + static_cast<std::int32_t>(kMidCode);
    const I max_code = I{} + static_cast<std::int32_t>(kMaxCode);
    return {l, r, code > max_code ? max_code : code};
}
// The circuit rates and gate step sizes, as `frame_body` forms them.
template <typename V> struct Steps { V rate, step_size; };
template <typename V>
QUORL_SU3_HOT Steps<V> steps_of(V rate, V fm, V octave, V sample_rate) noexcept {
    const V min_rate = V{} + kMinRate, max_rate = V{} + kMaxRate;
    const V raw = rate + fm;
    const V clamped = held_within(raw, min_rate, max_rate);
    const V circuit_rate = octave != V{} ? clamped * 0.5 : clamped;
    return {circuit_rate, 4.0 * circuit_rate / sample_rate};
}

// The input modes `mono_input` tells apart (any other reads as the first).
constexpr std::size_t kInputModes = 4;
QUORL_SU3_HOT std::size_t mode_index(std::uint8_t mode) noexcept {
    return mode < kInputModes ? mode : 0;
}

// What the voices of a frame with a `SharedInput` take alike: the dry
// samples, the input code of every input mode, and each mode's
// `input_trio` plainly and with `icosik`, formed when a voice first asks.
struct SharedFrame {
    double dry_l, dry_r;
    firmware::InputPair input;
    double fm;
    bool unshaped;
    std::array<std::uint32_t, kInputModes> codes;
    std::array<Trio, 2 * kInputModes> trios;
    unsigned made = 0; // bit k: trios[k]

    explicit SharedFrame(const SharedInput& in) noexcept : fm(in.fm), unshaped(in.unshaped) {
        using V4 = double __attribute__((vector_size(32)));
        using I4 = std::int32_t __attribute__((vector_size(16)));
        const V4 l = V4{} + static_cast<double>(in.left);
        const V4 r = V4{} + static_cast<double>(in.right);
        // One mode per lane.
        const Inputs<V4, I4> all = inputs_of<V4, I4>(l, r, V4{0.0, 1.0, 2.0, 3.0});
        dry_l = all.dry_l[0];
        dry_r = all.dry_r[0];
        input = {static_cast<float>(dry_l), static_cast<float>(dry_r)};
        for (std::size_t m = 0; m < kInputModes; ++m)
            codes[m] = static_cast<std::uint32_t>(all.code[m]);
    }
    QUORL_SU3_HOT const Trio& trio(std::size_t mode, bool icosik) noexcept {
        const std::size_t k = 2 * mode + (icosik ? 1 : 0);
        if ((made >> k & 1u) == 0) {
            trios[k] = input_trio(codes[mode], icosik);
            made |= 1u << k;
        }
        return trios[k];
    }
};

// The `k`th of the equal parts of `bytes` bytes a vector's lanes make,
// stored at `to` straight from where it lies in the vector (a part in the
// upper half of a wide vector by one extraction to memory; picked out
// into a pair of lanes first, it takes a shuffle more).
template <std::size_t bytes, typename V>
QUORL_SU3_HOT void store_part(void* to, const V& v, std::size_t k) noexcept {
    static_assert(sizeof(V) % bytes == 0);
    __builtin_memcpy(to, reinterpret_cast<const unsigned char*>(&v) + k * bytes, bytes);
}

// Two colours a then b of voice `k` of a vector, as the six doubles of a
// `ColorPair` at `to`, from three vectors of a voice's pairs of lanes,
// (a0, a1), (a2, b0), (b1, b2): one 128-bit store each.
template <typename V>
QUORL_SU3_HOT void store_colors(void* at, const V& first, const V& second, const V& third,
                                std::size_t k) noexcept {
    constexpr std::size_t pair = sizeof(circuit_gates::Lanes);
    auto* to = static_cast<unsigned char*>(at);
    store_part<pair>(to, first, k);
    store_part<pair>(to + pair, second, k);
    store_part<pair>(to + 2 * pair, third, k);
}

// A pair of samples as one vector.
QUORL_SU3_HOT circuit_gates::Lanes pair_of(const SamplePair& v) noexcept {
    circuit_gates::Lanes out;
    __builtin_memcpy(&out, v.data(), sizeof out);
    return out;
}

template <int W> struct VectorOf;
// W lanes of doubles, of 32-bit integers and of floats.
template <> struct VectorOf<2> {
    using type = double __attribute__((vector_size(16)));
    using ints = std::int32_t __attribute__((vector_size(8)));
    using floats = float __attribute__((vector_size(8)));
    using mask = std::int64_t __attribute__((vector_size(16)));
};
template <> struct VectorOf<4> {
    using type = double __attribute__((vector_size(32)));
    using ints = std::int32_t __attribute__((vector_size(16)));
    using floats = float __attribute__((vector_size(16)));
    using mask = std::int64_t __attribute__((vector_size(32)));
};
template <> struct VectorOf<8> {
    using type = double __attribute__((vector_size(64)));
    using ints = std::int32_t __attribute__((vector_size(32)));
    using floats = float __attribute__((vector_size(32)));
    using mask = std::int64_t __attribute__((vector_size(64)));
};

// For each set of the W / 2 voices of a vector that bit k marks, the
// lanes of those voices set (lanes of type T): one load instead of a lane
// pair per voice.
template <typename T, int W>
constexpr std::array<std::array<T, W>, (1u << (W / 2))> kVoiceLanes = [] {
    std::array<std::array<T, W>, (1u << (W / 2))> t{};
    for (unsigned set = 0; set < t.size(); ++set)
        for (int lane = 0; lane < W; ++lane)
            t[set][static_cast<std::size_t>(lane)] = (set >> (lane / 2)) & 1u ? -1 : 0;
    return t;
}();

} // namespace

Vectors widest_vectors() noexcept {
    return kWidest;
}

Vectors preferred_vectors() noexcept {
    return available_vectors(Vectors::avx2);
}

Vectors available_vectors(Vectors wanted) noexcept {
    return static_cast<std::uint8_t>(wanted) < static_cast<std::uint8_t>(kWidest) ? wanted
                                                                                  : kWidest;
}

namespace {

// Two halves side by side in one vector. Written as a shuffle of the two
// halves, the compiler first clears the upper halves of both (a move each)
// before inserting one over the other; a lower half widened as it is needs
// no such move. Not forced inline: the frame's stages are built for every
// vector width, and only the wide builds of the frame, which inline these,
// have the instructions.
__attribute__((target("avx"))) inline VectorOf<4>::type
joined_halves(circuit_gates::Lanes low, circuit_gates::Lanes high) noexcept {
    return VectorOf<4>::type(
        _mm256_insertf128_pd(_mm256_castpd128_pd256(__m128d(low)), __m128d(high), 1));
}

// `held_within` on four lanes in single instructions; not forced inline,
// as `joined_halves`.
__attribute__((target("avx"))) inline VectorOf<4>::type
held_within_avx(VectorOf<4>::type x, VectorOf<4>::type lo, VectorOf<4>::type hi) noexcept {
    return VectorOf<4>::type(_mm256_max_pd(__m256d(lo), _mm256_min_pd(__m256d(hi), __m256d(x))));
}

} // namespace

#if QUILLORY_EXACT_SINCOS
namespace {
// `exact_sincos::sin_cos_n` for whole groups of four. Built without
// moving the series' constants out of the loop: a frame has a few groups
// only, and held in registers they would be set up and spilled on every
// call, then read back from the stack in the loop all the same.
__attribute__((target("avx2,fma"), optimize("no-move-loop-invariants"), noinline)) void
whole_groups(const double* x, double* sin_out, double* cos_out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; i += 4) {
        __m256d s, c;
        exact_sincos::sin_cos(_mm256_loadu_pd(x + i), s, c);
        _mm256_storeu_pd(sin_out + i, s);
        _mm256_storeu_pd(cos_out + i, c);
    }
}
} // namespace
#endif

struct ManyFrames {
    // G pairs of lanes side by side in one vector of W = 2 G lanes.
    template <int W>
    QUORL_SU3_HOT static typename VectorOf<W>::type
    joined(const circuit_gates::Lanes (&parts)[W / 2]) noexcept {
        if constexpr (W == 2) {
            return parts[0];
        } else if constexpr (W == 4) {
            return joined_halves(parts[0], parts[1]);
        } else {
            return __builtin_shufflevector(joined_halves(parts[0], parts[1]),
                                           joined_halves(parts[2], parts[3]), 0, 1, 2, 3, 4, 5, 6,
                                           7);
        }
    }
    // The W numbers `of(k)` in one vector, built from pairs: set lane by
    // lane, the upper lanes of a wide vector each cost an extraction and an
    // insertion.
    template <int W, typename F>
    QUORL_SU3_HOT static typename VectorOf<W>::type gathered(const F& of) noexcept {
        circuit_gates::Lanes pairs[W / 2];
        for (std::size_t k = 0; k < W / 2; ++k)
            pairs[k] = circuit_gates::Lanes{of(2 * k), of(2 * k + 1)};
        return joined<W>(pairs);
    }
    // Lane `r` of a pair (0, 1: x's re and im; 2, 3: y's) at `pair`.
    template <int W> static constexpr int lane_of(int pair, int r) noexcept {
        return r < 2 ? 2 * pair + r : W + 2 * pair + r - 2;
    }
    // In every pair of lanes, lane P then lane Q of the pair as `lane_of`
    // counts them.
    template <int W, int P, int Q, typename V> QUORL_SU3_HOT static V pick(V x, V y) noexcept {
        if constexpr (W == 2) {
            return __builtin_shufflevector(x, y, lane_of<W>(0, P), lane_of<W>(0, Q));
        } else if constexpr (W == 4) {
            return __builtin_shufflevector(x, y, lane_of<W>(0, P), lane_of<W>(0, Q),
                                           lane_of<W>(1, P), lane_of<W>(1, Q));
        } else {
            return __builtin_shufflevector(x, y, lane_of<W>(0, P), lane_of<W>(0, Q),
                                           lane_of<W>(1, P), lane_of<W>(1, Q), lane_of<W>(2, P),
                                           lane_of<W>(2, Q), lane_of<W>(3, P), lane_of<W>(3, Q));
        }
    }
    // W 32-bit integers as doubles.
    template <int W>
    QUORL_SU3_HOT static typename VectorOf<W>::type doubles(typename VectorOf<W>::ints v) noexcept {
        return head_stages::int_doubles<typename VectorOf<W>::type>(v);
    }
    // The glide of one voice's frame, with the build's vectors.
    template <int W>
    QUORL_SU3_HOT static void glide(Processor& p, const Su3Params& params) noexcept {
        if (p.settled_on(params)) return;
        if constexpr (W > 2) {
            p.smooth_params_wide(params);
        } else {
            p.smooth_params(params);
        }
    }
    template <typename V> QUORL_SU3_HOT static V clamp_of(V v, double limit) noexcept {
        if constexpr (std::is_same_v<V, VectorOf<4>::type>) {
            return held_within_avx(v, V{} + (-limit), V{} + limit);
        } else {
            return held_within(v, V{} + (-limit), V{} + limit);
        }
    }
    // Up to `kPass` voices; `W` lanes of doubles per vector, two per voice.
    // With `Shared`, every voice takes `shared`'s input in place of its
    // args' own.
    template <int W, bool Shared>
    QUORL_SU3_HOT static void pass(Processor* const* procs, const FrameArgs* args,
                                   SharedFrame* shared, Frame* out, std::size_t n) noexcept {
        using V = typename VectorOf<W>::type;
        using I = typename VectorOf<W>::ints;
        constexpr std::size_t G = W / 2; // voices per vector
        VoiceWork work[kPass];
        // Every turn's angle in one list, each slice's turns side by side;
        // their cosines and sines go to lists in the same order.
        double angles[6 * kPass];
        std::size_t turn_count = 0;
        const auto turn = [&](double phi) { angles[turn_count++] = phi; };

        // With a shared input the glide, the input code and the rate of a
        // voice are formed in the head of its frame (its samples and codes
        // are formed already: a rate alone does not pay for gathering
        // voices side by side). Otherwise: the glides, then the dry
        // samples, the input codes, the rates and the gate step sizes of W
        // voices side by side, one voice per lane.
        if constexpr (!Shared) {
            for (std::size_t i = 0; i < n; ++i) glide<W>(*procs[i], args[i].params);
            for (std::size_t g = 0; g < n; g += W) {
                const auto at = [&](std::size_t k) { return g + k < n ? g + k : n - 1; };
                const auto voice = [&](std::size_t k) -> const Processor& { return *procs[at(k)]; };
                const V rate = gathered<W>([&](std::size_t k) { return voice(k).params_.rate; });
                const V fm = gathered<W>([&](std::size_t k) { return args[at(k)].fm; });
                const V octave = gathered<W>([&](std::size_t k) {
                    return static_cast<double>(voice(k).stages_.octave_down());
                });
                const V sample_rate =
                    gathered<W>([&](std::size_t k) { return voice(k).sample_rate_; });
                const Steps<V> steps = steps_of<V>(rate, fm, octave, sample_rate);
                const V left = gathered<W>(
                    [&](std::size_t k) { return static_cast<double>(args[at(k)].left); });
                const V right = gathered<W>(
                    [&](std::size_t k) { return static_cast<double>(args[at(k)].right); });
                const V mode = gathered<W>([&](std::size_t k) {
                    return static_cast<double>(voice(k).params_.input_mode);
                });
                const Inputs<V, I> in = inputs_of<V, I>(left, right, mode);
                for (std::size_t k = 0; k < W && g + k < n; ++k) {
                    Processor& p = *procs[g + k];
                    VoiceWork& w = work[g + k];
                    w.dry_l = in.dry_l[k];
                    w.dry_r = in.dry_r[k];
                    p.last_code_ = static_cast<std::uint32_t>(in.code[k]);
                    w.rate = steps.rate[k];
                    w.step_size = steps.step_size[k];
                }
            }
        }

        // The head of every frame.
        for (std::size_t i = 0; i < n; ++i) {
            Processor& p = *procs[i];
            VoiceWork& w = work[i];
            if constexpr (Shared) {
                glide<W>(p, args[i].params);
                const std::size_t mode = mode_index(p.params_.input_mode);
                w.mode = static_cast<std::uint8_t>(mode);
                p.last_code_ = shared->codes[mode];
                // `steps_of` on one voice: the operations of each lane.
                const Steps<double> steps =
                    steps_of<double>(p.params_.rate, shared->fm,
                                     static_cast<double>(p.stages_.octave_down()), p.sample_rate_);
                w.rate = steps.rate;
                w.step_size = steps.step_size;
            }
            // (A held circuit's slices are not read.)
            w.colors = !p.stages_.holds_circuit();
            if (!w.colors) continue;
            // `update_circuit` up to the gates.
            Trio u;
            if constexpr (Shared) {
                u = drive_trio(p.stages_, p.qutrit_, p.last_code_,
                               &shared->trio(w.mode, p.stages_.icosik()), p.params_);
            } else {
                u = drive_trio(p.stages_, p.qutrit_, p.last_code_, nullptr, p.params_);
            }
            Qutrit& q = p.qutrit_;
            // Slice j (step s over m): its turns' angles in the list.
            const auto slice_turns = [&](int j, std::uint8_t s, double m)
                __attribute__((always_inline)) {
                const circuit_gates::Lanes t =
                    step_angle_lanes(s, u, p.params_.mix, p.params_.twist);
                w.first_turn[j] = static_cast<std::uint8_t>(turn_count);
                // kPi t m of both angles.
                const circuit_gates::Lanes phi =
                    circuit_gates::splat(kPi) * t * circuit_gates::splat(m);
                if (s < 3) {
                    turn(phi[0]);
                    turn(phi[1]);
                } else {
                    // As `step_turns` forms the diagonal step's phases.
                    const double phi3 = phi[0];
                    const double phi8 = phi[1] / std::numbers::sqrt3;
                    turn(-(phi3 + phi8));
                    turn(-(phi8 - phi3));
                    turn(2.0 * phi8);
                }
            };
            const double k = w.step_size;
            // (Below 1 - step phase, inside 0..1, k is below infinity.)
            if (k > circuit_gates::kMinStep && k < 1.0 - q.step_phase) [[likely]] {
                // `cut_cycle` where the whole of k falls in the step: one
                // slice of k, none left over.
                const std::uint8_t s = q.step;
                q.step_phase += k;
                if (q.step_phase >= circuit_gates::kStepComplete) {
                    q.step = static_cast<std::uint8_t>((s + 1) & 3);
                    q.step_phase = 0.0;
                }
                w.count = 1;
                w.steps[0] = s;
                slice_turns(0, s, k);
                continue;
            }
            // The slices kept in registers: stored whole and read back
            // in parts, they would wait for the store.
            const Slices cut = cut_cycle(q.step, q.step_phase, k);
            w.count = cut.count;
            w.steps[0] = cut.steps[0];
            w.steps[1] = cut.steps[1];
            for (int j = 0; j < cut.count; ++j) slice_turns(j, cut.steps[j], cut.slices[j]);
        }

        // Every turn's cosine and sine (the values of `cos_sin_once`); the
        // wide builds take them four at a time, with the same bits.
        double sines[6 * kPass], cosines[6 * kPass];
#if QUILLORY_EXACT_SINCOS
        if (W > 2 && kFusedTurns) {
            // Whole groups of four, the last filled out with an angle the
            // series takes itself (the lists hold whole groups).
            static_assert(6 * kPass % 4 == 0);
            std::size_t whole = turn_count;
            for (; whole % 4 != 0; ++whole) angles[whole] = exact_sincos::kFiller;
            whole_groups(angles, sines, cosines, whole);
        } else
#endif
        {
            for (std::size_t k = 0; k < turn_count; ++k)
                ::sincos(angles[k], &sines[k], &cosines[k]);
        }

        // The gates, the count and the renormalisation.
        std::size_t lit[kPass];
        std::size_t lit_count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            VoiceWork& w = work[i];
            if (!w.colors) continue;
            Qutrit& q = procs[i]->qutrit_;
            // The state read and kept as vectors: copied whole, it would
            // go through the stack.
            circuit_gates::Lanes a0 = load_lanes(q.amplitudes[0]);
            circuit_gates::Lanes a1 = load_lanes(q.amplitudes[1]);
            circuit_gates::Lanes a2 = load_lanes(q.amplitudes[2]);
            const auto slice = [&](int j) __attribute__((always_inline)) {
                const std::uint8_t s = w.steps[j];
                const std::size_t b = w.first_turn[j];
                const CosSin third = s < 3 ? CosSin{} : CosSin{cosines[b + 2], sines[b + 2]};
                apply_turns(a0, a1, a2, s, CosSin{cosines[b], sines[b]},
                            CosSin{cosines[b + 1], sines[b + 1]}, third);
            };
            if (w.count > 0) slice(0);
            if (w.count > 1) [[unlikely]]
                slice(1);
            if (!counted_and_stored(q, a0, a1, a2)) {
                w.colors = false;
                continue;
            }
            lit[lit_count++] = i;
        }

        // The read-out colours, G voices per vector.
        for (std::size_t g = 0; g < lit_count; g += G) {
            // Each amplitude of G voices side by side, a voice's (re, im)
            // in its two lanes, as the gates stored them.
            using circuit_gates::Lanes;
            Lanes amplitudes[3][G];
            for (std::size_t k = 0; k < G; ++k) {
                const std::size_t at = lit[g + k < lit_count ? g + k : lit_count - 1];
                const Amplitudes& a = procs[at]->qutrit_.amplitudes;
                for (std::size_t j = 0; j < 3; ++j) amplitudes[j][k] = circuit_gates::lanes(a[j]);
            }
            const V a0 = joined<W>(amplitudes[0]), a1 = joined<W>(amplitudes[1]);
            const V a2 = joined<W>(amplitudes[2]);
            // The sums `colors_of` forms, read_a in a voice's first lane
            // and read_b in its second; i x = (-x.im, x.re).
            const V s0 = pick<W, 0, 0>(a0, a0) + pick<W, 0, 3>(a1, -a1);
            const V t0 = pick<W, 1, 1>(a0, a0) + pick<W, 1, 0>(a1, a1);
            const V s1 = pick<W, 0, 0>(a1, a1) + pick<W, 0, 3>(a2, -a2);
            const V t1 = pick<W, 1, 1>(a1, a1) + pick<W, 1, 0>(a2, a2);
            const V s2 = pick<W, 0, 2>(a0, a2) + pick<W, 0, 3>(a2, -a0);
            const V t2 = pick<W, 1, 3>(a0, a2) + pick<W, 1, 2>(a2, a0);
            const V half = V{} + 0.5; // as in `colors_of`
            const V c0 = (s0 * s0 + t0 * t0) * half;
            const V c1 = (s1 * s1 + t1 * t1) * half;
            const V c2 = (s2 * s2 + t2 * t2) * half;
            V o0, o1, o2;
            circuit_gates::normalized_lanes(c0, c1, c2, o0, o1, o2);
            // The bytes and codes of both colours and their samples, as
            // `HeadStages::encode` forms them (bytes read nibble-decimal in
            // the lanes of a voice with `icosik`), for the voices whose
            // chain only encodes them.
            // (Normalised read-outs: inside 0..1 already.)
            I bytes[3] = {head_stages::unit_channel_bytes<I>(o0),
                          head_stages::unit_channel_bytes<I>(o1),
                          head_stages::unit_channel_bytes<I>(o2)};
            unsigned icosik_voices = 0; // bit k: voice k of the vector
            for (std::size_t k = 0; k < G; ++k) {
                const std::size_t at = lit[g + k < lit_count ? g + k : lit_count - 1];
                icosik_voices |= (procs[at]->stages_.icosik() ? 1u : 0u) << k;
            }
            I icosik;
            __builtin_memcpy(&icosik, kVoiceLanes<std::int32_t, W>[icosik_voices].data(),
                             sizeof icosik);
            V read[3] = {};
            if (icosik_voices != 0) {
                for (std::size_t i = 0; i < 3; ++i) {
                    bytes[i] = head_stages::nibble_decimals_where(bytes[i], icosik);
                    read[i] = doubles<W>(bytes[i]) / 255.0;
                }
            }
            const I codes = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
            const V samples = (doubles<W>(codes) - 8388608.0) * (1.0 / 8388608.0);
            // Both colours of a voice in the order the qutrit keeps them
            // (read_a then read_b), as three pairs of lanes:
            // (a0, a1), (a2, b0), (b1, b2).
            static_assert(offsetof(Qutrit, read_b) == offsetof(Qutrit, read_a) + sizeof(Color) &&
                          sizeof(Color) == 3 * sizeof(double));
            const V first = pick<W, 0, 2>(o0, o1), second = pick<W, 0, 3>(o2, o0);
            const V third = pick<W, 1, 3>(o1, o2);
            for (std::size_t k = 0; k < G && g + k < lit_count; ++k) {
                VoiceWork& w = work[lit[g + k]];
                Qutrit& q = procs[lit[g + k]]->qutrit_;
                const std::size_t x = 2 * k;
                store_colors(reinterpret_cast<unsigned char*>(&q) + offsetof(Qutrit, read_a), first,
                             second, third, k);
                static_assert(sizeof w.wet_in == sizeof(Lanes) && sizeof w.codes == sizeof(I) / G);
                store_part<sizeof w.wet_in>(w.wet_in.data(), samples, k);
                store_part<sizeof w.codes>(w.codes.data(), codes, k);
                w.icosik = icosik[x] != 0;
                if (w.icosik)
                    store_colors(w.icosik_colors.data(), pick<W, 0, 2>(read[0], read[1]),
                                 pick<W, 0, 3>(read[2], read[0]), pick<W, 1, 3>(read[1], read[2]),
                                 k);
            }
        }

        // The ramps and the colour chain.
        for (std::size_t i = 0; i < n; ++i) {
            Processor& p = *procs[i];
            VoiceWork& w = work[i];
            p.fade_in_ += (1.0 - p.fade_in_) * p.fade_coefficient_;
            p.samples_processed_ += 1;
            p.stages_.advance_ramps(p.ramp_step_);
            // The shared input read where it is (a copy would go through the
            // stack), or the voice's own.
            firmware::InputPair own{};
            if constexpr (!Shared) own = {static_cast<float>(w.dry_l), static_cast<float>(w.dry_r)};
            const firmware::InputPair& input = Shared ? shared->input : own;
            head_stages::HeadStages& stages = p.stages_;
            if (w.colors && stages.only_encodes()) {
                // What `encode` makes of the colours: their codes' samples,
                // recorded as the stages keep them, then palette21.
                stages.record_encoded(w.icosik ? w.icosik_colors
                                               : join_colors(p.qutrit_.read_a, p.qutrit_.read_b),
                                      input);
                if (stages.palette21_amount() != 0.0)
                    w.wet_in = stages.with_palette21(w.codes, w.wet_in);
            } else {
                w.wet_in = stages.process_pair(p.qutrit_.read_a, p.qutrit_.read_b, input, w.rate,
                                               p.sample_rate_);
            }
        }

        // The DC blocker, the mix and the shaping, G voices per vector.
        for (std::size_t g = 0; g < n; g += G) {
            // Each voice's pairs read whole, then joined.
            using circuit_gates::Lanes;
            using circuit_gates::splat;
            Lanes parts[8][G];
            unsigned unshaped_voices = 0; // bit k: voice k of the vector
            for (std::size_t k = 0; k < G; ++k) {
                const std::size_t at = g + k < n ? g + k : n - 1;
                const Processor& p = *procs[at];
                const VoiceWork& w = work[at];
                const double wet_share = p.params_.wet;
                parts[0][k] = pair_of(w.wet_in);
                parts[1][k] = pair_of(p.dc_.in);
                parts[2][k] = pair_of(p.dc_.out);
                parts[3][k] = splat(p.dc_.coefficient);
                if constexpr (!Shared) parts[4][k] = Lanes{w.dry_l, w.dry_r};
                parts[5][k] = splat(wet_share);
                parts[6][k] = splat(p.params_.level);
                parts[7][k] = splat(p.fade_in_);
                if constexpr (!Shared) unshaped_voices |= (args[at].unshaped ? 1u : 0u) << k;
            }
            if constexpr (Shared) unshaped_voices = shared->unshaped ? (1u << G) - 1 : 0u;
            const V x = joined<W>(parts[0]), x1 = joined<W>(parts[1]), y1 = joined<W>(parts[2]);
            const V coefficient = joined<W>(parts[3]);
            V dry;
            if constexpr (Shared) {
                const Lanes d = {shared->dry_l, shared->dry_r};
                Lanes ds[G];
                for (std::size_t k = 0; k < G; ++k) ds[k] = d;
                dry = joined<W>(ds);
            } else {
                dry = joined<W>(parts[4]);
            }
            // 1 - wet in every lane, as each voice forms it.
            const V wet = joined<W>(parts[5]), dry_share = 1.0 - wet;
            const V level = joined<W>(parts[6]), fade = joined<W>(parts[7]);
            typename VectorOf<W>::mask unshaped;
            __builtin_memcpy(&unshaped, kVoiceLanes<std::int64_t, W>[unshaped_voices].data(),
                             sizeof unshaped);
            const V y = x - x1 + coefficient * y1;
            const V mixed = dry * dry_share + y * wet;
            const V shaped = clamp_of(V(mixed * level * fade), kShapedLimit);
            const V v = unshaped != 0 ? mixed : shaped;
            const V finite = v - v == V{} ? v : V{};
            const V held = clamp_of(finite, std::numeric_limits<float>::max());
            // Every lane's float as `static_cast` rounds it.
            using Floats = typename VectorOf<W>::floats;
            const Floats frames = __builtin_convertvector(held, Floats);
            for (std::size_t k = 0; k < G && g + k < n; ++k) {
                Processor& p = *procs[g + k];
                store_part<sizeof p.dc_.in>(p.dc_.in.data(), x, k);
                store_part<sizeof p.dc_.out>(p.dc_.out.data(), y, k);
                store_part<sizeof(Frame)>(out[g + k].data(), frames, k);
            }
        }
    }

    template <int W>
    QUORL_SU3_HOT static void all(std::span<Processor* const> procs, const FrameArgs* args,
                                  const SharedInput* shared, Frame* out, std::size_t n) noexcept {
        if (shared) {
            SharedFrame frame(*shared);
            for (std::size_t at = 0; at < n; at += kPass)
                pass<W, true>(procs.data() + at, args + at, &frame, out + at,
                              std::min(kPass, n - at));
        } else {
            for (std::size_t at = 0; at < n; at += kPass)
                pass<W, false>(procs.data() + at, args + at, nullptr, out + at,
                               std::min(kPass, n - at));
        }
    }
};

namespace {

void many_plain(std::span<Processor* const> procs, const FrameArgs* args, const SharedInput* shared,
                Frame* out, std::size_t n) noexcept {
    ManyFrames::all<2>(procs, args, shared, out, n);
}

__attribute__((target("avx2"))) void many_avx2(std::span<Processor* const> procs,
                                               const FrameArgs* args, const SharedInput* shared,
                                               Frame* out, std::size_t n) noexcept {
    ManyFrames::all<4>(procs, args, shared, out, n);
}

__attribute__((target("avx512f"))) void many_avx512(std::span<Processor* const> procs,
                                                    const FrameArgs* args,
                                                    const SharedInput* shared, Frame* out,
                                                    std::size_t n) noexcept {
    ManyFrames::all<8>(procs, args, shared, out, n);
}

void many(std::span<Processor* const> processors, std::span<const FrameArgs> args,
          const SharedInput* shared, std::span<Frame> out, Vectors vectors) noexcept {
    const std::size_t n = std::min({processors.size(), args.size(), out.size()});
    switch (available_vectors(vectors)) {
    case Vectors::avx512:
        many_avx512(processors, args.data(), shared, out.data(), n);
        break;
    case Vectors::avx2:
        many_avx2(processors, args.data(), shared, out.data(), n);
        break;
    default:
        many_plain(processors, args.data(), shared, out.data(), n);
        break;
    }
}

} // namespace

void frame_inner_many(std::span<Processor* const> processors, std::span<const FrameArgs> args,
                      std::span<Frame> out, Vectors vectors) noexcept {
    many(processors, args, nullptr, out, vectors);
}

void frame_inner_many(std::span<Processor* const> processors, std::span<const FrameArgs> args,
                      const SharedInput& shared, std::span<Frame> out, Vectors vectors) noexcept {
    many(processors, args, &shared, out, vectors);
}

} // namespace quorl::su3
