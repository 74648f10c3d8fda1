#pragma once
// The small quantum-state toolkit shared by the two-qubit colour circuit and
// the SU(3) qutrit: complex amplitudes, the pair rotations both circuits are
// built from, the gate cycle that cuts one sample into at most two slices,
// the periodic renormalisation and the colour read-out normalisation.
//
// Rotations are written out by hand (no library complex multiply) so the
// results do not depend on how a library treats infinities.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace quorl::circuit_gates {

inline constexpr double kMinStep = 1e-12;             // step sizes at or below this do nothing
inline constexpr double kStepComplete = 0.9999999999; // a step phase this far counts as done
inline constexpr double kMinNorm = 1e-12;             // a state norm at or below this is lost
inline constexpr double kNoStep = std::numeric_limits<double>::infinity(); // nor at or above this

struct Amplitude {
    double re = 0.0;
    double im = 0.0;
    friend constexpr bool operator==(const Amplitude&, const Amplitude&) = default;
};

constexpr Amplitude operator+(const Amplitude& a, const Amplitude& b) noexcept {
    return {a.re + b.re, a.im + b.im};
}
constexpr Amplitude operator-(const Amplitude& a, const Amplitude& b) noexcept {
    return {a.re - b.re, a.im - b.im};
}
// i * a
constexpr Amplitude times_i(const Amplitude& a) noexcept {
    return {-a.im, a.re};
}
constexpr double norm2(const Amplitude& a) noexcept {
    return a.re * a.re + a.im * a.im;
}
// Two doubles side by side, each lane taking exactly the operations of the
// one-number code, so both give the same bits (nothing is contracted): an
// amplitude's real and imaginary parts, or the same channel of two colours.
using Lanes = double __attribute__((vector_size(16)));

inline Lanes lanes(const Amplitude& a) noexcept {
    return Lanes{a.re, a.im};
}
inline Amplitude amplitude(Lanes v) noexcept {
    return {v[0], v[1]};
}
inline Lanes splat(double x) noexcept {
    return Lanes{x, x};
}
// i a: (-im, re), as one shuffle of -a and a (a negation is exact, so the
// lanes hold the bits of the one-number form, signed zeros and not-a-number
// payloads included). Always inlined: the AVX builds use it inside their
// rotations.
[[gnu::always_inline]] inline Lanes times_i(Lanes a) noexcept {
    return __builtin_shufflevector(-a, a, 1, 2);
}

// a * (c + i s): (re c - im s, im c + re s); x - y is x + (-y).
inline Amplitude rotate_phase(const Amplitude& a, double c, double s) noexcept {
    const Lanes v = lanes(a);
    return amplitude(v * splat(c) + times_i(v) * splat(s));
}

// cos and sin of one angle.
struct CosSin {
    double c;
    double s;
};
inline CosSin cos_sin(double phi) noexcept {
    return {std::cos(phi), std::sin(phi)};
}

// Y rotation of the pair: x' = c x - s y, y' = s x + c y.
inline void rotate_y(Amplitude& x, Amplitude& y, CosSin t) noexcept {
    const Lanes x0 = lanes(x), y0 = lanes(y), c = splat(t.c), s = splat(t.s);
    x = amplitude(c * x0 - s * y0);
    y = amplitude(s * x0 + c * y0);
}

// X rotation of the pair: x' = c x - i s y, y' = c y - i s x.
inline void rotate_x(Amplitude& x, Amplitude& y, CosSin t) noexcept {
    // c x.re + s y.im is c x.re - s (-y.im): the same number.
    const Lanes x0 = lanes(x), y0 = lanes(y), c = splat(t.c), s = splat(t.s);
    x = amplitude(c * x0 - s * times_i(y0));
    y = amplitude(c * y0 - s * times_i(x0));
}

// Z rotation of the pair: x' = x (c - i s), y' = y (c + i s).
inline void rotate_z(Amplitude& x, Amplitude& y, CosSin t) noexcept {
    x = rotate_phase(x, t.c, -t.s);
    y = rotate_phase(y, t.c, t.s);
}

// One sample of a four-step gate cycle. `k` is the fraction of a gate step
// the sample covers; `apply(step, m)` runs the gates of `step` for the slice
// m. At most two slices run, so one step boundary at most falls inside a
// sample; a step size that is not a finite number above 1e-12 runs none.
template <typename Apply>
void run_gate_cycle(std::uint8_t& step, double& step_phase, double k, Apply&& apply) noexcept {
    // Above 1e-12 and below infinity: a finite step that moves.
    if (!(k > kMinStep && k < kNoStep)) return;
    for (int pass = 0; pass < 2; ++pass) {
        const double m = std::min(1.0 - step_phase, k);
        apply(step, m);
        step_phase += m;
        if (step_phase >= kStepComplete) {
            step = static_cast<std::uint8_t>((step + 1) & 3);
            step_phase = 0.0;
        }
        k -= m;
        if (k <= kMinStep) break;
    }
}

// Divides every amplitude by the state's norm. Returns false, leaving the
// state as it was, when the squared norm is not finite or not above 1e-12:
// the owner then restarts its circuit.
inline bool renormalize(std::span<Amplitude> amplitudes) noexcept {
    double n = 0.0;
    for (const Amplitude& a : amplitudes) n += a.re * a.re + a.im * a.im;
    if (!std::isfinite(n) || !(n > kMinNorm)) return false;
    const double root = std::sqrt(n);
    for (Amplitude& a : amplitudes) {
        a.re /= root;
        a.im /= root;
    }
    return true;
}

// A read-out triple divided by its largest element (not-a-number ignored),
// each channel capped at 1 (not a number: 0); black when the largest is not
// above 1e-12.
inline Color normalized_color(const Color& c) noexcept {
    double top = 0.0;
    for (double x : c) {
        if (x > top) top = x;
    }
    if (!(top > kMinNorm)) return {0.0, 0.0, 0.0};
    Color out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double x = c[i] / top;
        out[i] = x > 1.0 ? 1.0 : (x >= 0.0 ? x : 0.0);
    }
    return out;
}

// |re + i im|^2 of both lanes.
inline Lanes norm2(Lanes re, Lanes im) noexcept {
    return re * re + im * im;
}

// `normalized_color` of read-out triples side by side, channel by channel
// in the lanes of `c0`, `c1`, `c2` (any vector of doubles): the same
// channels in `o0`, `o1`, `o2`. No channel needs the cap at 1: the top is
// at least every channel that is a number, so a lit channel's quotient is
// at most 1 (rounding keeps it there; over an infinite top it is 0 or not
// a number), and not a number gives 0 here as there. Always inlined, with
// its channel step: the AVX builds hand it 256- and 512-bit vectors, which
// a call between a function built for AVX and one built without it would
// pass differently on each side.
template <typename V>
[[gnu::always_inline]] inline void normalized_lanes(V c0, V c1, V c2, V& o0, V& o1,
                                                    V& o2) noexcept {
    const V zero = {};
    const V floor = zero + kMinNorm;
    V top = zero;
    top = c0 > top ? c0 : top;
    top = c1 > top ? c1 : top;
    top = c2 > top ? c2 : top;
    const auto lit = top > floor;
    const auto channel = [&](V c) __attribute__((always_inline)) {
        const V x = c / top;
        const V kept = x >= zero ? x : zero;
        return lit ? kept : zero;
    };
    o0 = channel(c0);
    o1 = channel(c1);
    o2 = channel(c2);
}

// `normalized_color` of two read-out triples at once, channel by channel
// in lanes 0 and 1 of `c0`, `c1`, `c2`: the same colours.
inline void normalized_colors(Lanes c0, Lanes c1, Lanes c2, Color& a, Color& b) noexcept {
    Lanes o0, o1, o2;
    normalized_lanes(c0, c1, c2, o0, o1, o2);
    a = {o0[0], o1[0], o2[0]};
    b = {o0[1], o1[1], o2[1]};
}

} // namespace quorl::circuit_gates
