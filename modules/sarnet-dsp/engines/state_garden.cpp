#include "modules/sarnet-dsp/engines/state_garden.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/color_lanes.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/exact_math.hpp"
#include "modules/sarnet-dsp/engines/stereo_lanes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sarnet::dsp {

namespace garden {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

constexpr std::array<double, 6> inharmonic{1.0, 1.414214, 2.093, 2.756, 3.598, 5.173};
constexpr double ln_1000 = 6.907755278982137;
constexpr double sqrt3 = 1.7320508075688772;

double soft(double u) noexcept {
    return u / std::sqrt(u * u + 1.0);
}

const ParamSpec& spec(std::size_t k) noexcept {
    return spec_table(Engine::StateGarden)[k];
}

} // namespace

Instrument::Instrument(double rate)
    : sample_rate(rate), stereo(rate, 0.37), level_coeff(1.0 - std::exp(-1.0 / (0.006 * rate))) {
    const double dt = static_cast<double>(control_period) / sample_rate;
    glide_ = 1.0 - std::exp(-dt / 0.025);
    smooth_ = 1.0 - std::exp(-dt / 0.07);
    for (std::size_t k = 0; k < param::count; ++k) targets[k] = spec(k).default_value;
    current = targets;
    coefficients(true);
    strike(1.0);
    use_wide_vectors(true);
}

namespace {

// The arguments of the coefficient step's sines: the motion's detuning of
// each resonator past the first (set A's, then set B's), the exchange
// angles' modulation and the colour turn's; for one garden, or one garden
// per lane.
template <class T, std::size_t N>
[[gnu::always_inline]] inline void sine_arguments(std::array<T, N>& sin_in, const T& big_theta,
                                                  const T& width) noexcept {
    constexpr std::size_t per_set = Instrument::per_set, detunings = 2 * (per_set - 1);
    static_assert(N == detunings + per_set + 1);
    for (std::size_t i = 1; i < per_set; ++i) {
        const double n = static_cast<double>(i);
        sin_in[2 * (i - 1)] = 1.2 * n + 0.61 * big_theta - width;
        sin_in[2 * (i - 1) + 1] = 1.2 * n + 0.61 * big_theta + width;
    }
    for (std::size_t i = 0; i < per_set; ++i) {
        sin_in[detunings + i] = static_cast<double>(i) + big_theta;
    }
    sin_in[detunings + per_set] = 0.37 * big_theta;
}

// The library's sines, cosines and powers of two, value by value: the plain
// build's (and the reference for the fused one).
struct LibraryMath {
    static void sin_n(const double* x, double* out, std::size_t n) noexcept {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::sin(x[i]);
    }
    static void sin_cos_n(const double* x, double* sin_out, double* cos_out,
                          std::size_t n) noexcept {
        for (std::size_t i = 0; i < n; ++i) {
            sin_out[i] = std::sin(x[i]);
            cos_out[i] = std::cos(x[i]);
        }
    }
    static void exp2_n(const double* x, double* out, std::size_t n) noexcept {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::exp2(x[i]);
    }
    static double exp(double x) noexcept { return std::exp(x); }
};

#if QUILLORY_EXACT_MATH
// The same bits four at a time on AVX2 with fused multiply-add.
struct FusedMath {
    __attribute__((target("avx2,fma"))) static void sin_n(const double* x, double* out,
                                                          std::size_t n) noexcept {
        exact::sin_n(x, out, n);
    }
    __attribute__((target("avx2,fma"))) static void
    sin_cos_n(const double* x, double* sin_out, double* cos_out, std::size_t n) noexcept {
        exact::sin_cos_n(x, sin_out, cos_out, n);
    }
    __attribute__((target("avx2,fma"))) static void exp2_n(const double* x, double* out,
                                                           std::size_t n) noexcept {
        exact::exp2_n(x, out, n);
    }
    // The losses' exponents lie under 2^-6 in size, where the tube's
    // exponential keeps the library's bits.
    __attribute__((target("avx2,fma"))) static double exp(double x) noexcept {
        return exact::small_exp(x);
    }
    // `exp` of n values (a whole number of groups of four), four at a time:
    // each lane with the steps of the scalar form, a lane it leaves taken by
    // the library.
    __attribute__((target("avx2,fma"))) static void exp_n(const double* x, double* out,
                                                          std::size_t n) noexcept {
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d sign = _mm256_set1_pd(-0.0);
        for (std::size_t i = 0; i < n; i += 4) {
            const __m256d v = _mm256_loadu_pd(x + i);
            const __m256d covered = _mm256_cmp_pd(
                _mm256_andnot_pd(sign, v), _mm256_set1_pd(exact::small_exp_limit), _CMP_LT_OQ);
            const __m256d x2 = _mm256_mul_pd(v, v);
            const __m256d x4 = _mm256_mul_pd(x2, x2);
            const __m256d p01 = _mm256_fmadd_pd(v, _mm256_set1_pd(1.0 / 6.0), _mm256_set1_pd(0.5));
            const __m256d p23 =
                _mm256_fmadd_pd(v, _mm256_set1_pd(1.0 / 120.0), _mm256_set1_pd(1.0 / 24.0));
            const __m256d p45 =
                _mm256_fmadd_pd(v, _mm256_set1_pd(1.0 / 5040.0), _mm256_set1_pd(1.0 / 720.0));
            const __m256d p456 = _mm256_fmadd_pd(x2, _mm256_set1_pd(1.0 / 40320.0), p45);
            const __m256d rest = _mm256_fmadd_pd(x4, p456, _mm256_fmadd_pd(x2, p23, p01));
            const __m256d one_x = _mm256_add_pd(one, v);
            const __m256d one_x_low = _mm256_sub_pd(v, _mm256_sub_pd(one_x, one));
            const __m256d m = _mm256_fmadd_pd(x2, rest, one_x_low);
            const __m256d hi = _mm256_add_pd(one_x, m);
            const __m256d lo = _mm256_sub_pd(m, _mm256_sub_pd(hi, one_x));
            const __m256d unit = _mm256_blendv_pd(_mm256_set1_pd(0x1p-52), _mm256_set1_pd(0x1p-53),
                                                  _mm256_cmp_pd(hi, one, _CMP_LT_OQ));
            const __m256d near = _mm256_cmp_pd(
                _mm256_andnot_pd(sign, lo),
                _mm256_mul_pd(_mm256_set1_pd(0.5 - exact::exp_margin), unit), _CMP_LT_OQ);
            const __m256d good =
                _mm256_and_pd(_mm256_and_pd(covered, near), _mm256_cmp_pd(hi, one, _CMP_NEQ_OQ));
            _mm256_storeu_pd(out + i, hi);
            const int rest_lanes = ~_mm256_movemask_pd(good) & 0xf;
            for (int k = 0; k < 4; ++k) {
                if ((rest_lanes & (1 << k)) != 0) out[i + k] = std::exp(x[i + k]);
            }
        }
    }
};
#endif

} // namespace

void Instrument::coefficients(bool first) {
#if QUILLORY_EXACT_MATH
    if (fused_math_) {
        coefficients_fused(first);
        return;
    }
#endif
    coefficients_with<LibraryMath>(first);
}

#if QUILLORY_EXACT_MATH
__attribute__((target("avx2,fma"))) void Instrument::coefficients_fused(bool first) {
    coefficients_with<FusedMath>(first);
}
#endif

template <class Math> [[gnu::always_inline]] inline void Instrument::coefficients_with(bool first) {
    const double dt = static_cast<double>(control_period) / sample_rate;
    // A glide that has gone astray restarts from where it is heading.
    if (!(std::isfinite(current[param::pitch]) && current[param::pitch] > 0.0)) {
        current[param::pitch] = targets[param::pitch];
    }
    if (first) {
        current = targets;
    } else {
        const double glide = glide_;
        const double smooth = smooth_;
        current[param::pitch] += (targets[param::pitch] - current[param::pitch]) * glide;
        for (std::size_t k = param::spread; k <= param::drone; ++k) {
            current[k] += (targets[k] - current[k]) * smooth;
        }
        current[param::evolve] = targets[param::evolve];
        current[param::mode] = targets[param::mode];
    }

    const double pitch = current[param::pitch];
    const double spread = current[param::spread];
    const double motion = current[param::motion];
    const double width = current[param::width];
    const double detune = current[param::detune];

    if (current[param::evolve] != 0.0) motion_phase += dt * (1.5 * motion * motion + 0.025);
    const double big_theta = 2.0 * pi * motion_phase;

    const bool new_memory = !(current[param::memory] == memory_in_);
    if (new_memory) {
        memory_in_ = current[param::memory];
        tau = 0.07 * std::pow(230.0, current[param::memory]);
    }

    if (!(spread == spread_in_)) {
        spread_in_ = spread;
        double sum = 0.0;
        for (std::size_t i = 0; i < per_set; ++i) {
            const double n = static_cast<double>(i);
            gains[i] = i == 0 ? 1.0 : 0.85 * std::sqrt(spread) / (0.23 * n + 1.0);
            sum += gains[i] * gains[i];
        }
        norm = 0.95 / std::sqrt(sum);
    }

    // The sines of the step, taken together.
    constexpr std::size_t detunings = 2 * (per_set - 1);
    std::array<double, detunings + per_set + 1> sin_in, sin_out;
    sine_arguments(sin_in, big_theta, width);
    Math::sin_n(sin_in.data(), sin_out.data(), sin_in.size());

    // The powers of two: the detunings, then both sets' shifts when the
    // detune or the width has moved.
    const bool new_shift = !(detune == detune_in_ && width == width_in_);
    std::array<double, detunings + 2> exp_in, exp_out;
    for (std::size_t k = 0; k < detunings; ++k) exp_in[k] = 0.018 * motion * sin_out[k];
    if (new_shift) {
        exp_in[detunings] = -detune * width / 2400.0;
        exp_in[detunings + 1] = detune * width / 2400.0;
    }
    Math::exp2_n(exp_in.data(), exp_out.data(), new_shift ? detunings + 2 : detunings);
    if (new_shift) {
        detune_in_ = detune;
        width_in_ = width;
        shift_a_ = exp_out[detunings];
        shift_b_ = exp_out[detunings + 1];
    }

    // The turns: each resonator's rotation (set A's, then set B's), the
    // exchange angles, the colour turn and, when it has moved, the right
    // phase.
    constexpr std::size_t exchanges = resonators, color_turn = exchanges + per_set,
                          right_phase = color_turn + 1;
    std::array<double, right_phase + 1> turn_in, turn_sin, turn_cos;
    const double limit = 0.38 * sample_rate;
    const double shift_a = shift_a_;
    const double shift_b = shift_b_;
    for (std::size_t i = 0; i < per_set; ++i) {
        const double n = static_cast<double>(i);
        const double ratio = i == 0 ? 1.0 : (n + 1.0) * (1.0 - spread) + inharmonic[i] * spread;
        double fa = pitch * ratio * shift_a;
        double fb = pitch * ratio * shift_b;
        if (i >= 1) {
            fa *= exp_out[2 * (i - 1)];
            fb *= exp_out[2 * (i - 1) + 1];
        }
        fa = std::isnan(fa) ? limit : std::min(fa, limit);
        fb = std::isnan(fb) ? limit : std::min(fb, limit);
        turn_in[i] = 2.0 * pi * fa / (2.0 * sample_rate);
        turn_in[i + per_set] = 2.0 * pi * fb / (2.0 * sample_rate);
        if (new_memory) {
            loss[i] = 1.0 - Math::exp(-ln_1000 * (1.0 + 0.12 * n) / (tau * 2.0 * sample_rate));
            loss_lanes[i] = loss[i];
            loss_lanes[i + per_set] = loss[i];
        }

        const double coupling = current[param::coupling];
        double angle = (1.0 + 0.28 * motion * sin_out[detunings + i]) * (0.65 * pitch + 25.0) *
                       coupling * coupling * 2.0 * pi / (2.0 * sample_rate);
        if (i == 0) angle *= 0.24;
        turn_in[exchanges + i] = angle;
    }
    turn_in[color_turn] = 3.8 * current[param::color] + 0.8 * motion * sin_out[detunings + per_set];
    const bool new_phase = !(current[param::phase] == phase_in_);
    if (new_phase) turn_in[right_phase] = 2.0 * pi * current[param::phase];
    Math::sin_cos_n(turn_in.data(), turn_sin.data(), turn_cos.data(),
                    new_phase ? right_phase + 1 : right_phase);
    for (std::size_t i = 0; i < resonators; ++i) {
        rot_cos[i] = turn_cos[i];
        rot_sin[i] = turn_sin[i];
    }
    for (std::size_t i = 0; i < per_set; ++i) {
        exchange_cos[i] = turn_cos[exchanges + i];
        exchange_sin[i] = turn_sin[exchanges + i];
        const double a = 1.0 * exchange_sin[i], b = -1.0 * exchange_sin[i];
        exchange_sin_lanes[4 * i] = a;
        exchange_sin_lanes[4 * i + 1] = b;
        exchange_sin_lanes[4 * i + 2] = a;
        exchange_sin_lanes[4 * i + 3] = b;
    }
    color_cos = turn_cos[color_turn];
    color_sin = turn_sin[color_turn] / sqrt3;
    if (new_phase) {
        phase_in_ = current[param::phase];
        phase_cos = turn_cos[right_phase];
        phase_sin = turn_sin[right_phase];
    }
    if (!(current[param::level] == level_in_)) {
        level_in_ = current[param::level];
        gain = std::pow(10.0, current[param::level] / 20.0);
    }
}

void Instrument::strike(double strength) {
    const double a = static_cast<double>(seed) * 0.001;
    for (std::size_t i = 0; i < per_set; ++i) {
        const double n = static_cast<double>(i);
        const double angle = 1.7 * std::sin(a + n) + 1.713 * n;
        const double r = 0.46 * strength;
        re[i] += r * std::cos(angle);
        im[i] += r * std::sin(angle);
        re[i + per_set] += r * std::cos(angle + 0.49);
        im[i + per_set] += r * std::sin(angle + 0.49);
    }
    for (std::size_t i = 0; i < resonators; ++i) {
        const double m = std::sqrt(re[i] * re[i] + im[i] * im[i]);
        if (m > 1.0) {
            re[i] /= m;
            im[i] /= m;
        }
    }
}

void Instrument::apply_patch(const Patch& applied) {
    const std::span<const ParamSpec> specs = spec_table(Engine::StateGarden);
    const double pitch = applied.values[param::pitch];
    if (!(pitch == last_pitch)) {
        targets[param::pitch] =
            color::read_param(specs[param::pitch], pitch, targets[param::pitch]);
        last_pitch = pitch;
    }
    for (std::size_t k = param::spread; k < param::mode; ++k) {
        targets[k] = color::read_param(specs[k], applied.values[k], targets[k]);
    }
    targets[param::mode] = color::read_choice(applied.values[param::mode], targets[param::mode]);
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    switch (a.op) {
    case op::reset:
    case op::rearm:
        rearm = true;
        break;
    case op::reseed:
        seed = seed * 1664525u + 1013904223u;
        strike(0.55);
        break;
    case op::note:
        if (a.on != 1) break;
        targets[param::pitch] = color::note_frequency(a.note, 2400.0);
        strike(1.0);
        break;
    case op::trigger:
        strike(1.0);
        break;
    default:
        break;
    }
}

namespace {

// The resonators' rotation, selection rule and drone regulation: every
// resonator on its own, so that wide vectors take several at once with the
// arithmetic (and the bits) of one.
using Lanes = std::array<double, Instrument::resonators>;

void regulate_plain(Lanes& re, Lanes& im, const Lanes& rot_cos, const Lanes& rot_sin,
                    const Lanes& loss, double select, double drone) noexcept {
    for (std::size_t i = 0; i < Instrument::resonators; ++i) {
        const double zr = re[i] * rot_cos[i] - im[i] * rot_sin[i];
        const double zi = re[i] * rot_sin[i] + im[i] * rot_cos[i];
        const double u = 2.8 * (zr + zi);
        const double s = 0.5 + 0.5 * (u / std::sqrt(u * u + 1.0));
        const double b = num::clamp((4.0 * select * s + 1.0) * loss[i], 0.0, 0.95);
        const double mag = std::max(std::sqrt(zr * zr + zi * zi + 1e-24), 0.04);
        const double k = std::min((1.0 - 0.72 * select * s) * 0.46 * drone / mag, 4.0);
        const double factor = k * b + 1.0 - b;
        re[i] = zr * factor;
        im[i] = zi * factor;
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Resonators 0-3 and 6-9 (each set's first four), then 4, 5, 10 and 11:
// the groups the exchange step reads and writes, so that each load takes
// exactly what one store left.
__attribute__((target("avx2"), always_inline)) inline __m256d load(const Lanes& x,
                                                                   std::size_t group) noexcept {
    constexpr std::size_t per_set = Instrument::per_set;
    if (group < 2) return _mm256_loadu_pd(&x[group * per_set]);
    return _mm256_set_m128d(_mm_loadu_pd(&x[per_set + 4]), _mm_loadu_pd(&x[4]));
}

__attribute__((target("avx2"), always_inline)) inline void store(Lanes& x, std::size_t group,
                                                                 __m256d v) noexcept {
    constexpr std::size_t per_set = Instrument::per_set;
    if (group < 2) {
        _mm256_storeu_pd(&x[group * per_set], v);
        return;
    }
    _mm_storeu_pd(&x[4], _mm256_castpd256_pd128(v));
    _mm_storeu_pd(&x[per_set + 4], _mm256_extractf128_pd(v, 1));
}

// The same steps on several resonators at a time, in two halves around
// the two square roots (which the caller takes on its own instruction set):
// plain vector operations only, so that they go inline into any wide build.
// The selections keep the plain comparisons: std::max(x, c) is
// c > x ? c : x, std::min(x, c) is c < x ? c : x, and clamp(x, 0, c) is
// the first of the clamp of the second, not-a-number passing through as it
// does there. The products 4 select and 0.72 select are formed once, as the
// plain expression forms them first.
// One exchange turn of resonators p and q on any lane count (each lane
// with the plain turn's arithmetic).
template <class V>
[[gnu::always_inline]] inline void exchange_turn(V& pr, V& qr, V& pi_, V& qi, const V& c,
                                                 const V& s) noexcept {
    const V a = pr, b = qr, x = pi_, y = qi;
    pr = c * a - s * b;
    qr = s * a + c * b;
    pi_ = c * x - s * y;
    qi = s * x + c * y;
}

template <class V> struct Regulated { V zr, zi, u, u_root_in, energy; };

template <class V>
[[gnu::always_inline]] inline void regulate_turn(Regulated<V>& t, const V& re, const V& im,
                                                 const V& c, const V& sn) noexcept {
    t.zr = re * c - im * sn;
    t.zi = re * sn + im * c;
    t.u = 2.8 * (t.zr + t.zi);
    t.u_root_in = t.u * t.u + 1.0;
    t.energy = t.zr * t.zr + t.zi * t.zi + 1e-24;
}

// c < x ? c : x and c > x ? c : x: on four lanes the minimum and maximum
// instructions, which give their second operand wherever the first does not
// compare below (or above) it, not-a-number and zeros of either sign
// included, as the selections do.
template <class V>
__attribute__((target("avx2"), always_inline)) inline V lesser(double c, const V& x) noexcept {
    if constexpr (sizeof(V) == 32) {
        return reinterpret_cast<V>(_mm256_min_pd(_mm256_set1_pd(c), reinterpret_cast<__m256d>(x)));
    } else {
        return c < x ? c : x;
    }
}
template <class V>
__attribute__((target("avx2"), always_inline)) inline V greater(double c, const V& x) noexcept {
    if constexpr (sizeof(V) == 32) {
        return reinterpret_cast<V>(_mm256_max_pd(_mm256_set1_pd(c), reinterpret_cast<__m256d>(x)));
    } else {
        return c > x ? c : x;
    }
}

template <class V>
__attribute__((target("avx2"), always_inline)) inline void
regulate_pull(const Regulated<V>& t, const V& u_root, const V& energy_root, const V& loss,
              const V& four_select, const V& pull_select, const V& drone, V& re, V& im) noexcept {
    const V s = 0.5 + 0.5 * (t.u / u_root);
    const V raw_b = (four_select * s + 1.0) * loss;
    const V low = lesser(0.95, raw_b);
    const V b = greater(0.0, low);
    const V mag = greater(0.04, energy_root);
    const V pull = (1.0 - pull_select * s) * 0.46 * drone;
    const V q = pull / mag;
    const V k = lesser(4.0, q);
    const V factor = k * b + 1.0 - b;
    re = t.zr * factor;
    im = t.zi * factor;
}

__attribute__((target("avx2"), always_inline)) inline void
regulate_vector(__m256d& re, __m256d& im, __m256d c, __m256d sn, __m256d loss, __m256d four_select,
                __m256d pull_select, __m256d drone) noexcept {
    using V = double __attribute__((vector_size(32)));
    V r = reinterpret_cast<V>(re), m = reinterpret_cast<V>(im);
    Regulated<V> t;
    regulate_turn(t, r, m, reinterpret_cast<V>(c), reinterpret_cast<V>(sn));
    const V u_root = reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(t.u_root_in)));
    const V e_root = reinterpret_cast<V>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(t.energy)));
    regulate_pull(t, u_root, e_root, reinterpret_cast<V>(loss), reinterpret_cast<V>(four_select),
                  reinterpret_cast<V>(pull_select), reinterpret_cast<V>(drone), r, m);
    re = reinterpret_cast<__m256d>(r);
    im = reinterpret_cast<__m256d>(m);
}

__attribute__((target("avx2"))) inline void regulate_wide(Lanes& re, Lanes& im,
                                                          const Lanes& rot_cos,
                                                          const Lanes& rot_sin, const Lanes& loss,
                                                          double select, double drone) noexcept {
    const __m256d four_select = _mm256_set1_pd(4.0 * select);
    const __m256d pull_select = _mm256_set1_pd(0.72 * select);
    const __m256d wide_drone = _mm256_set1_pd(drone);
    for (std::size_t i = 0; i < 3; ++i) {
        __m256d r = load(re, i);
        __m256d m = load(im, i);
        regulate_vector(r, m, load(rot_cos, i), load(rot_sin, i), load(loss, i), four_select,
                        pull_select, wide_drone);
        store(re, i, r);
        store(im, i, m);
    }
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
// The exchange rotations of both sets at once: resonator i of either set,
// real and imaginary part, in one vector (A re, B re, A im, B im), so that
// each turn takes all four with the plain turn's arithmetic; set B turns
// the other way (its sine negated, as the plain step forms it).
__attribute__((target("avx2"), always_inline)) inline void
exchange_turn(__m256d& p, __m256d& q, __m256d c, __m256d s) noexcept {
    const __m256d P = p, Q = q;
    p = _mm256_sub_pd(_mm256_mul_pd(c, P), _mm256_mul_pd(s, Q));
    q = _mm256_add_pd(_mm256_mul_pd(s, P), _mm256_mul_pd(c, Q));
}

__attribute__((target("avx2"))) inline void
exchange_wide(Lanes& re, Lanes& im, const std::array<double, 6>& cosines,
              const std::array<double, 4 * Instrument::per_set>& sines) noexcept {
    constexpr std::size_t per_set = Instrument::per_set;
    // Resonators 0 to 3 of both sets by a four-by-four transpose of whole
    // vectors, 4 and 5 by pairs (moves only: no value changes).
    __m256d x[per_set];
    const __m256d ra = _mm256_loadu_pd(&re[0]), rb = _mm256_loadu_pd(&re[per_set]);
    const __m256d ia = _mm256_loadu_pd(&im[0]), ib = _mm256_loadu_pd(&im[per_set]);
    const __m256d r_low = _mm256_unpacklo_pd(ra, rb);  // A0 B0 A2 B2
    const __m256d r_high = _mm256_unpackhi_pd(ra, rb); // A1 B1 A3 B3
    const __m256d i_low = _mm256_unpacklo_pd(ia, ib);
    const __m256d i_high = _mm256_unpackhi_pd(ia, ib);
    x[0] = _mm256_permute2f128_pd(r_low, i_low, 0x20);
    x[1] = _mm256_permute2f128_pd(r_high, i_high, 0x20);
    x[2] = _mm256_permute2f128_pd(r_low, i_low, 0x31);
    x[3] = _mm256_permute2f128_pd(r_high, i_high, 0x31);
    const __m128d ra4 = _mm_loadu_pd(&re[4]), rb4 = _mm_loadu_pd(&re[per_set + 4]);
    const __m128d ia4 = _mm_loadu_pd(&im[4]), ib4 = _mm_loadu_pd(&im[per_set + 4]);
    x[4] = _mm256_set_m128d(_mm_unpacklo_pd(ia4, ib4), _mm_unpacklo_pd(ra4, rb4));
    x[5] = _mm256_set_m128d(_mm_unpackhi_pd(ia4, ib4), _mm_unpackhi_pd(ra4, rb4));

    for (std::size_t k = 0; k < per_set; ++k) {
        exchange_turn(x[k], x[k == 5 ? 1 : k + 1], _mm256_set1_pd(cosines[k]),
                      _mm256_loadu_pd(&sines[4 * k]));
    }

    // And back: the transpose is its own inverse.
    const __m256d lo02 = _mm256_permute2f128_pd(x[0], x[2], 0x20); // A0 B0 A2 B2
    const __m256d lo13 = _mm256_permute2f128_pd(x[1], x[3], 0x20);
    const __m256d hi02 = _mm256_permute2f128_pd(x[0], x[2], 0x31); // im
    const __m256d hi13 = _mm256_permute2f128_pd(x[1], x[3], 0x31);
    _mm256_storeu_pd(&re[0], _mm256_unpacklo_pd(lo02, lo13));
    _mm256_storeu_pd(&re[per_set], _mm256_unpackhi_pd(lo02, lo13));
    _mm256_storeu_pd(&im[0], _mm256_unpacklo_pd(hi02, hi13));
    _mm256_storeu_pd(&im[per_set], _mm256_unpackhi_pd(hi02, hi13));
    const __m128d r4 = _mm256_castpd256_pd128(x[4]), r5 = _mm256_castpd256_pd128(x[5]);
    const __m128d i4 = _mm256_extractf128_pd(x[4], 1), i5 = _mm256_extractf128_pd(x[5], 1);
    _mm_storeu_pd(&re[4], _mm_unpacklo_pd(r4, r5));
    _mm_storeu_pd(&re[per_set + 4], _mm_unpackhi_pd(r4, r5));
    _mm_storeu_pd(&im[4], _mm_unpacklo_pd(i4, i5));
    _mm_storeu_pd(&im[per_set + 4], _mm_unpackhi_pd(i4, i5));
}
#endif

// One readout of set A (channel 0) or set B (channel 1), inlined into each
// build of the sample step.
[[gnu::always_inline]] inline double read(const Instrument& g, std::size_t channel) noexcept {
    constexpr std::size_t per_set = Instrument::per_set;
    std::array<double, per_set> h{};
    for (std::size_t i = 0; i < per_set; ++i) {
        if (channel == 0) {
            h[i] = g.re[i];
        } else {
            h[i] = g.re[i + per_set] * g.phase_cos - g.im[i + per_set] * g.phase_sin;
        }
    }
    double out = 0.0;
    for (std::size_t i = 0; i < per_set; ++i) out += g.gains[i] * h[i];
    out *= g.norm;

    const double color = g.current[param::color];
    if (color < 1e-6) return out;

    const double P = soft(1.65 * (h[0] + h[3]));
    const double Q = soft(1.65 * (h[1] + h[4]));
    const double S = soft(1.65 * (h[2] + h[5]));
    const color::Rgb turned =
        color::rotate_grey({P, Q, S}, g.color_cos, channel == 0 ? g.color_sin : -g.color_sin);
    const double Pr = turned[0], Qr = turned[1], Sr = turned[2];

    double high = 0.0, middle = 0.0, low = 0.0;
    switch (num::saturating_cast<std::uint32_t>(g.current[param::mode])) {
    case 1:
        high = std::sin(1.4 * Q + (5.0 * color + 1.0) * Pr);
        middle = std::sin(1.4 * S + (4.0 * color + 1.0) * Qr);
        low = std::sin(1.4 * P + (3.0 * color + 1.0) * Sr);
        break;
    case 2:
        high = color::tri(Qr + 2.0 * color * P * Sr + 1.0);
        middle = color::tri(Sr - 2.0 * color * Q * P + 1.0);
        low = color::tri(P + 2.0 * color * Q * S + 1.0);
        break;
    case 3:
        high = color::tri(2.6 * (Pr * Pr - Qr * Qr) + Sr + 1.0);
        middle = color::tri(2.0 * high * Qr + P + 1.0);
        low = color::tri(2.0 * middle * Sr - Q + 1.0);
        break;
    default:
        high = color::tri(Pr + 1.0);
        middle = color::tri(Qr + 1.0);
        low = color::tri(Sr + 1.0);
        break;
    }
    const double value = color::packed_sample(high, middle, low);
    return out * (1.0 - 0.85 * color) + value * 0.85 * color;
}

#if defined(__GNUC__) && defined(__x86_64__)
namespace lanes = color::lanes;
using lanes::V2;
using lanes::V4;
using Heights = std::array<V2, Instrument::per_set>;

// What both readouts of a half-step read: resonator i's height in each set,
// set A's in lane 0 and set B's (turned by the right phase) in lane 1. Set B
// turns four and two resonators at a time (the loads those the resonator
// steps stored).
__attribute__((target("avx2"))) inline Heights heights_wide(const Instrument& g) noexcept {
    constexpr std::size_t per_set = Instrument::per_set;
    V4 re_b, im_b, re_a;
    V2 re_b4, im_b4, re_a4;
    std::memcpy(&re_b, &g.re[per_set], sizeof re_b);
    std::memcpy(&im_b, &g.im[per_set], sizeof im_b);
    std::memcpy(&re_a, &g.re[0], sizeof re_a);
    std::memcpy(&re_b4, &g.re[per_set + 4], sizeof re_b4);
    std::memcpy(&im_b4, &g.im[per_set + 4], sizeof im_b4);
    std::memcpy(&re_a4, &g.re[4], sizeof re_a4);
    const V4 b = re_b * g.phase_cos - im_b * g.phase_sin;
    const V2 b4 = re_b4 * g.phase_cos - im_b4 * g.phase_sin;
    return {V2{re_a[0], b[0]}, V2{re_a[1], b[1]},   V2{re_a[2], b[2]},
            V2{re_a[3], b[3]}, V2{re_a4[0], b4[0]}, V2{re_a4[1], b4[1]}};
}

// The library's sines of four lanes, on fused multiply-add (kept out of
// line: the callers are built for AVX2 alone).
[[gnu::noinline]] __attribute__((target("avx2,fma"))) V4 fused_sin(V4 x) noexcept {
    return reinterpret_cast<V4>(exact::sin4(reinterpret_cast<__m256d>(x)));
}

__attribute__((target("avx2"), always_inline)) inline lanes::V8 fused_sin(lanes::V8 x) noexcept {
    return lanes::join(fused_sin(lanes::low(x)), fused_sin(lanes::high(x)));
}

__attribute__((target("avx2"), always_inline)) inline V4 splat(double x) noexcept {
    return V4{x, x, x, x};
}

// What a readout takes from its garden, one garden (or one copy of the
// same garden) per lane; on eight lanes, lanes j and j + 4 read the same
// garden.
template <class V> struct ReadersOf {
    std::array<V, Instrument::per_set> gains;
    V norm, color, color_cos, color_sin;
    std::array<std::uint32_t, 4> mode;
    bool one_mode; // every lane reads out in mode[0]
};
using Readers = ReadersOf<V4>;

// Whether every lane is below the colour's threshold.
__attribute__((target("avx2"), always_inline)) inline bool all_plain(V4 color) noexcept {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(color < 1e-6)) == 0xF;
}
__attribute__((target("avx2"), always_inline)) inline bool all_plain(lanes::V8 color) noexcept {
    return all_plain(lanes::low(color)) && all_plain(lanes::high(color));
}

// The colour code of `read` in readout mode `mode`, lane by lane.
template <class V>
__attribute__((target("avx2"), always_inline)) inline V color_code(std::uint32_t mode, V P, V Q,
                                                                   V S, const lanes::Rgb<V>& turned,
                                                                   V color, bool fused) noexcept {
    const V Pr = turned.r, Qr = turned.g, Sr = turned.b;
    V high, middle, low;
    switch (mode) {
    case 1:
        if (fused) {
            high = fused_sin(1.4 * Q + (5.0 * color + 1.0) * Pr);
            middle = fused_sin(1.4 * S + (4.0 * color + 1.0) * Qr);
            low = fused_sin(1.4 * P + (3.0 * color + 1.0) * Sr);
        } else {
            high = lanes::sin(1.4 * Q + (5.0 * color + 1.0) * Pr);
            middle = lanes::sin(1.4 * S + (4.0 * color + 1.0) * Qr);
            low = lanes::sin(1.4 * P + (3.0 * color + 1.0) * Sr);
        }
        break;
    case 2:
        high = lanes::tri(Qr + 2.0 * color * P * Sr + 1.0);
        middle = lanes::tri(Sr - 2.0 * color * Q * P + 1.0);
        low = lanes::tri(P + 2.0 * color * Q * S + 1.0);
        break;
    case 3:
        high = lanes::tri(2.6 * (Pr * Pr - Qr * Qr) + Sr + 1.0);
        middle = lanes::tri(2.0 * high * Qr + P + 1.0);
        low = lanes::tri(2.0 * middle * Sr - Q + 1.0);
        break;
    default:
        high = lanes::tri(Pr + 1.0);
        middle = lanes::tri(Qr + 1.0);
        low = lanes::tri(Sr + 1.0);
        break;
    }
    return lanes::packed_sample(high, middle, low);
}

// Four readouts, each lane with the steps of `read`: lane j reads the
// heights h[.][j] with the gains, colour and mode of lane j, its colour
// turn `turn` (the right channel's turned the other way).
template <class V>
__attribute__((target("avx2"), always_inline)) inline V
read_lanes(const std::array<V, Instrument::per_set>& h, const ReadersOf<V>& r, V turn,
           bool fused) noexcept {
    constexpr std::size_t width = sizeof(V) / sizeof(double);
    V out{};
    for (std::size_t i = 0; i < Instrument::per_set; ++i) out += r.gains[i] * h[i];
    out *= r.norm;

    const auto plain = r.color < 1e-6;
    if (all_plain(r.color)) return out;

    const V P = lanes::soft(1.65 * (h[0] + h[3]));
    const V Q = lanes::soft(1.65 * (h[1] + h[4]));
    const V S = lanes::soft(1.65 * (h[2] + h[5]));
    const lanes::Rgb<V> turned = lanes::rotate_grey({P, Q, S}, r.color_cos, turn);
    V value = color_code(r.mode[0], P, Q, S, turned, r.color, fused);
    for (std::size_t j = 1; j < 4 && !r.one_mode; ++j) {
        if (r.mode[j] == r.mode[0]) continue;
        const V other = color_code(r.mode[j], P, Q, S, turned, r.color, fused);
        for (std::size_t k = j; k < width; k += 4) value[k] = other[k];
    }
    const V mixed = out * (1.0 - 0.85 * r.color) + value * 0.85 * r.color;
    return plain ? out : mixed;
}

// The readouts of both half-steps of a host sample at once, the left and
// right channel of the first in lanes 0 and 1 and those of the second in
// lanes 2 and 3.
__attribute__((target("avx2"))) inline std::array<double, 4>
read_halves_wide(const Instrument& g, const Heights& first, const Heights& second) noexcept {
    constexpr std::size_t per_set = Instrument::per_set;
    std::array<V4, per_set> h;
    Readers r;
    for (std::size_t i = 0; i < per_set; ++i) {
        h[i] = V4{first[i][0], first[i][1], second[i][0], second[i][1]};
        r.gains[i] = splat(g.gains[i]);
    }
    r.norm = splat(g.norm);
    r.color = splat(g.current[param::color]);
    r.color_cos = splat(g.color_cos);
    r.color_sin = V4{g.color_sin, -g.color_sin, g.color_sin, -g.color_sin};
    r.mode.fill(num::saturating_cast<std::uint32_t>(g.current[param::mode]));
    r.one_mode = true;
    const V4 mixed = read_lanes(h, r, r.color_sin, g.fused_math());
    return {mixed[0], mixed[1], mixed[2], mixed[3]};
}
#endif

} // namespace

void Instrument::use_eight_lanes(bool eight) noexcept {
    eight_lanes_ = eight && wide_vectors_ && quillory::numeric::avx512_available();
}

void Instrument::use_wide_vectors(bool wide) noexcept {
    wide_vectors_ = wide && color::avx2_available();
#if QUILLORY_EXACT_MATH
    fused_math_ = wide_vectors_ && quillory::numeric::avx2_fma_available();
#endif
    eight_lanes_ = wide_vectors_ && quillory::numeric::avx512_available();
}

template <bool Wide> [[gnu::always_inline]] inline void Instrument::half_step() {
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (Wide) {
        regulate_wide(re, im, rot_cos, rot_sin, loss_lanes, current[param::select],
                      current[param::drone]);
    } else {
        regulate_plain(re, im, rot_cos, rot_sin, loss_lanes, current[param::select],
                       current[param::drone]);
    }
#else
    regulate_plain(re, im, rot_cos, rot_sin, loss_lanes, current[param::select],
                   current[param::drone]);
#endif
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (Wide) {
        exchange_wide(re, im, exchange_cos, exchange_sin_lanes);
        return;
    }
#endif
    auto turn = [&](std::size_t p, std::size_t q, std::size_t k, double sign) {
        const double c = exchange_cos[k];
        const double s = sign * exchange_sin[k];
        const double pr = re[p], qr = re[q], pi_ = im[p], qi = im[q];
        re[p] = c * pr - s * qr;
        re[q] = s * pr + c * qr;
        im[p] = c * pi_ - s * qi;
        im[q] = s * pi_ + c * qi;
    };
    for (std::size_t base : {std::size_t{0}, per_set}) {
        const double sign = base == 0 ? 1.0 : -1.0;
        for (std::size_t k = 0; k < 5; ++k) turn(base + k, base + k + 1, k, sign);
        turn(base + 5, base + 1, 5, sign);
    }
}

double Instrument::readout(std::size_t channel) const {
    return read(*this, channel);
}

template <bool Wide> [[gnu::always_inline]] inline Pair Instrument::step() {
    if (counter % control_period == 0) coefficients(false);
    level += ((rearm ? 0.0 : gain) - level) * level_coeff;
    if (rearm && level < 1e-5) {
        re.fill(0.0);
        im.fill(0.0);
        strike(1.0);
        rearm = false;
    }
    Pair filtered;
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (Wide) {
        // Both half-steps first, then both readouts on four lanes (a
        // readout only reads the resonators).
        half_step<true>();
        const Heights first = heights_wide(*this);
        half_step<true>();
        const std::array<double, 4> read_out = read_halves_wide(*this, first, heights_wide(*this));
        stereo.filter_wide({num::finite_or_zero(read_out[0]), num::finite_or_zero(read_out[1])});
        filtered = stereo.filter_wide(
            {num::finite_or_zero(read_out[2]), num::finite_or_zero(read_out[3])});
        ++counter;
        return filtered;
    }
#endif
    for (int half = 0; half < 2; ++half) {
        half_step<Wide>();
        const Pair read_out{read(*this, 0), read(*this, 1)};
        filtered = stereo.filter(
            {num::finite_or_zero(read_out.left), num::finite_or_zero(read_out.right)});
    }
    ++counter;
    return stereo.output(filtered, current[param::width], 1.45, level, 1.0);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The whole step built for AVX2: the same operations in the same order (no
// fused multiply-adds), with the rounding instructions the plain build lacks.
__attribute__((target("avx2"))) Pair Instrument::step_wide() {
    const Pair filtered = step<true>();
    return stereo.output_wide(filtered, current[param::width], 1.45, level, 1.0);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
template <std::size_t N>
__attribute__((target("avx2"), flatten)) void
Instrument::steps_wide(Instrument* const* group, const std::span<Pair>* out, std::size_t n) {
    // The phases of `step<true>` and `step_wide`, each done for every garden
    // before the next: the gardens share nothing, so the processor overlaps
    // one garden's resonator chain with another's.
    for (std::size_t frame = 0; frame < n; ++frame) {
        for (std::size_t v = 0; v < N; ++v) {
            Instrument& g = *group[v];
            if (g.counter % control_period == 0) g.coefficients(false);
            g.level += ((g.rearm ? 0.0 : g.gain) - g.level) * g.level_coeff;
            if (g.rearm && g.level < 1e-5) {
                g.re.fill(0.0);
                g.im.fill(0.0);
                g.strike(1.0);
                g.rearm = false;
            }
        }
        for (std::size_t v = 0; v < N; ++v) group[v]->half_step<true>();
        std::array<Heights, N> first;
        for (std::size_t v = 0; v < N; ++v) first[v] = heights_wide(*group[v]);
        for (std::size_t v = 0; v < N; ++v) group[v]->half_step<true>();
        std::array<std::array<double, 4>, N> read_out;
        for (std::size_t v = 0; v < N; ++v) {
            read_out[v] = read_halves_wide(*group[v], first[v], heights_wide(*group[v]));
        }
        for (std::size_t v = 0; v < N; ++v) {
            Instrument& g = *group[v];
            const std::array<double, 4>& r = read_out[v];
            g.stereo.filter_wide({num::finite_or_zero(r[0]), num::finite_or_zero(r[1])});
            const Pair filtered =
                g.stereo.filter_wide({num::finite_or_zero(r[2]), num::finite_or_zero(r[3])});
            ++g.counter;
            out[v][frame] =
                g.stereo.output_wide(filtered, g.current[param::width], 1.45, g.level, 1.0);
        }
    }
}
#endif

#if QUILLORY_EXACT_MATH
// Each garden's scalar steps (the glides, the motion's phase and what waits
// for its inputs to move) as `coefficients_with` takes them, then the sines,
// powers of two and turns of all four in lanes, each lane with the
// arithmetic of one garden's step, and each garden's results back in place.
__attribute__((target("avx2"))) void
Instrument::coefficients_together(Instrument* const* gardens) noexcept {
    using V = color::lanes::V4;
    constexpr std::size_t width = lockstep;
    constexpr std::size_t detunings = 2 * (per_set - 1), sines = detunings + per_set + 1;
    V pitch, spread, motion, detune, stereo, big_theta, coupling, color, phase, rate, limit,
        shift_a, shift_b;
    std::array<bool, width> new_memory, new_gains, new_shift, new_phase, new_level;
    bool any_shift = false, any_phase = false;
    const auto alike = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    const auto all_alike = [&](const V& v) {
        return alike(v[0], v[1]) && alike(v[0], v[2]) && alike(v[0], v[3]);
    };
    // The first lane before j that `has` accepts, if any.
    const auto earlier = [&](std::size_t j, const auto& has) -> const Instrument* {
        for (std::size_t k = 0; k < j; ++k) {
            if (has(*gardens[k], k)) return gardens[k];
        }
        return nullptr;
    };
    for (std::size_t j = 0; j < width; ++j) {
        Instrument& g = *gardens[j];
        std::array<double, param::count>& current = g.current;
        const double dt = static_cast<double>(control_period) / g.sample_rate;
        if (!(std::isfinite(current[param::pitch]) && current[param::pitch] > 0.0)) {
            current[param::pitch] = g.targets[param::pitch];
        }
        current[param::pitch] += (g.targets[param::pitch] - current[param::pitch]) * g.glide_;
        for (std::size_t k = param::spread; k <= param::drone; ++k) {
            current[k] += (g.targets[k] - current[k]) * g.smooth_;
        }
        current[param::evolve] = g.targets[param::evolve];
        current[param::mode] = g.targets[param::mode];
        const double m = current[param::motion];
        if (current[param::evolve] != 0.0) g.motion_phase += dt * (1.5 * m * m + 0.025);
        pitch[j] = current[param::pitch];
        spread[j] = current[param::spread];
        motion[j] = m;
        stereo[j] = current[param::width];
        detune[j] = current[param::detune];
        coupling[j] = current[param::coupling];
        color[j] = current[param::color];
        phase[j] = current[param::phase];
        rate[j] = g.sample_rate;
        big_theta[j] = 2.0 * pi * g.motion_phase;

        // Voices of one patch struck together glide alike: what an earlier
        // lane worked out from the same value is taken from it.
        new_memory[j] = !(current[param::memory] == g.memory_in_);
        if (new_memory[j]) {
            g.memory_in_ = current[param::memory];
            const Instrument* same = earlier(j, [&](const Instrument& e, std::size_t k) {
                return new_memory[k] && alike(e.memory_in_, g.memory_in_);
            });
            g.tau = same ? same->tau : 0.07 * std::pow(230.0, current[param::memory]);
        }
        new_gains[j] = !(spread[j] == g.spread_in_);
        if (new_gains[j]) {
            g.spread_in_ = spread[j];
            const Instrument* same = earlier(j, [&](const Instrument& e, std::size_t k) {
                return new_gains[k] && alike(e.spread_in_, g.spread_in_);
            });
            if (same) {
                g.gains = same->gains;
                g.norm = same->norm;
            } else {
                double sum = 0.0;
                for (std::size_t i = 0; i < per_set; ++i) {
                    const double n = static_cast<double>(i);
                    g.gains[i] = i == 0 ? 1.0 : 0.85 * std::sqrt(spread[j]) / (0.23 * n + 1.0);
                    sum += g.gains[i] * g.gains[i];
                }
                g.norm = 0.95 / std::sqrt(sum);
            }
        }
        new_shift[j] = !(detune[j] == g.detune_in_ && stereo[j] == g.width_in_);
        new_phase[j] = !(phase[j] == g.phase_in_);
        any_shift = any_shift || new_shift[j];
        any_phase = any_phase || new_phase[j];
    }

    // The sines depend on the motion's phase and the width alone, the
    // powers of two on those, the motion and the detune: when every lane has
    // the same, one lane's are worked out for all.
    std::array<V, sines> sin_in, sin_out;
    sine_arguments(sin_in, big_theta, stereo);
    const bool one_motion = all_alike(big_theta) && all_alike(stereo);
    // `math` of lane 0's first n values of `in` (filled up to whole groups
    // of four with `filler`) as every lane's.
    const auto for_every_lane = [](const V* in, V* out, std::size_t n, double filler,
                                   void (*math)(const double*, double*, std::size_t)) {
        std::array<double, sines + 3> one_in, one_out;
        one_in.fill(filler);
        for (std::size_t k = 0; k < n; ++k) one_in[k] = in[k][0];
        math(one_in.data(), one_out.data(), (n + 3) / 4 * 4);
        for (std::size_t k = 0; k < n; ++k)
            out[k] = V{one_out[k], one_out[k], one_out[k], one_out[k]};
    };
    if (one_motion) {
        for_every_lane(sin_in.data(), sin_out.data(), sines, exact::angle_filler, FusedMath::sin_n);
    } else {
        // (The count hidden from the compiler: a copy of the loop made for
        // a known count of whole groups would warn about the tail it never
        // takes.)
        std::size_t count = sines * width;
        asm("" : "+r"(count));
        FusedMath::sin_n(&sin_in[0][0], &sin_out[0][0], count);
    }

    std::array<V, detunings + 2> exp_in, exp_out;
    for (std::size_t k = 0; k < detunings; ++k) exp_in[k] = 0.018 * motion * sin_out[k];
    if (any_shift) {
        exp_in[detunings] = -detune * stereo / 2400.0;
        exp_in[detunings + 1] = detune * stereo / 2400.0;
    }
    const std::size_t powers = any_shift ? detunings + 2 : detunings;
    if (one_motion && all_alike(motion) && (!any_shift || all_alike(detune))) {
        for_every_lane(exp_in.data(), exp_out.data(), powers, exact::exp2_filler,
                       FusedMath::exp2_n);
    } else {
        FusedMath::exp2_n(&exp_in[0][0], &exp_out[0][0], powers * width);
    }
    for (std::size_t j = 0; j < width; ++j) {
        Instrument& g = *gardens[j];
        if (new_shift[j]) {
            g.detune_in_ = detune[j];
            g.width_in_ = stereo[j];
            g.shift_a_ = exp_out[detunings][j];
            g.shift_b_ = exp_out[detunings + 1][j];
        }
        shift_a[j] = g.shift_a_;
        shift_b[j] = g.shift_b_;
    }

    constexpr std::size_t exchanges = resonators, color_turn = exchanges + per_set,
                          right_phase = color_turn + 1;
    std::array<V, right_phase + 1> turn_in, turn_sin, turn_cos;
    limit = 0.38 * rate;
    for (std::size_t i = 0; i < per_set; ++i) {
        const double n = static_cast<double>(i);
        V fa, fb;
        if (i == 0) {
            fa = pitch * 1.0 * shift_a;
            fb = pitch * 1.0 * shift_b;
        } else {
            const V ratio = (n + 1.0) * (1.0 - spread) + inharmonic[i] * spread;
            fa = pitch * ratio * shift_a * exp_out[2 * (i - 1)];
            fb = pitch * ratio * shift_b * exp_out[2 * (i - 1) + 1];
        }
        // std::min(f, limit) is limit < f ? limit : f.
        fa = fa != fa ? limit : (limit < fa ? limit : fa);
        fb = fb != fb ? limit : (limit < fb ? limit : fb);
        turn_in[i] = 2.0 * pi * fa / (2.0 * rate);
        turn_in[i + per_set] = 2.0 * pi * fb / (2.0 * rate);
        V angle = (1.0 + 0.28 * motion * sin_out[detunings + i]) * (0.65 * pitch + 25.0) *
                  coupling * coupling * 2.0 * pi / (2.0 * rate);
        if (i == 0) angle *= 0.24;
        turn_in[exchanges + i] = angle;
    }
    turn_in[color_turn] = 3.8 * color + 0.8 * motion * sin_out[detunings + per_set];
    if (any_phase) turn_in[right_phase] = 2.0 * pi * phase;
    FusedMath::sin_cos_n(&turn_in[0][0], &turn_sin[0][0], &turn_cos[0][0],
                         (any_phase ? right_phase + 1 : right_phase) * width);

    // The losses' exponentials, each lane's with its own decay time.
    std::array<V, per_set> decay_in, decay;
    const bool any_memory =
        std::find(new_memory.begin(), new_memory.end(), true) != new_memory.end();
    if (any_memory) {
        V tau;
        for (std::size_t j = 0; j < width; ++j) tau[j] = gardens[j]->tau;
        for (std::size_t i = 0; i < per_set; ++i) {
            const double n = static_cast<double>(i);
            decay_in[i] = -ln_1000 * (1.0 + 0.12 * n) / (tau * 2.0 * rate);
        }
        FusedMath::exp_n(&decay_in[0][0], &decay[0][0], per_set * width);
    }
    for (std::size_t j = 0; j < width; ++j) {
        Instrument& g = *gardens[j];
        if (new_memory[j]) {
            for (std::size_t i = 0; i < per_set; ++i) {
                g.loss[i] = 1.0 - decay[i][j];
                g.loss_lanes[i] = g.loss[i];
                g.loss_lanes[i + per_set] = g.loss[i];
            }
        }
        for (std::size_t i = 0; i < resonators; ++i) {
            g.rot_cos[i] = turn_cos[i][j];
            g.rot_sin[i] = turn_sin[i][j];
        }
        for (std::size_t i = 0; i < per_set; ++i) {
            g.exchange_cos[i] = turn_cos[exchanges + i][j];
            g.exchange_sin[i] = turn_sin[exchanges + i][j];
            const double a = 1.0 * g.exchange_sin[i], b = -1.0 * g.exchange_sin[i];
            g.exchange_sin_lanes[4 * i] = a;
            g.exchange_sin_lanes[4 * i + 1] = b;
            g.exchange_sin_lanes[4 * i + 2] = a;
            g.exchange_sin_lanes[4 * i + 3] = b;
        }
        g.color_cos = turn_cos[color_turn][j];
        g.color_sin = turn_sin[color_turn][j] / sqrt3;
        if (new_phase[j]) {
            g.phase_in_ = phase[j];
            g.phase_cos = turn_cos[right_phase][j];
            g.phase_sin = turn_sin[right_phase][j];
        }
        new_level[j] = !(g.current[param::level] == g.level_in_);
        if (new_level[j]) {
            g.level_in_ = g.current[param::level];
            const Instrument* same = earlier(j, [&](const Instrument& e, std::size_t k) {
                return new_level[k] && alike(e.level_in_, g.level_in_);
            });
            g.gain = same ? same->gain : std::pow(10.0, g.current[param::level] / 20.0);
        }
    }
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
namespace {

// Four gardens side by side, garden j in lane j of every vector: each lane
// takes the steps of `step_wide` in their order, with no lane crossing
// until the output stage. The resonators live here for a run and go back
// to their gardens at its end; what the coefficient step works out is
// taken again for a garden each time it runs.
struct Abreast {
    static constexpr std::size_t resonators = Instrument::resonators;
    static constexpr std::size_t per_set = Instrument::per_set;
    // Resonator i of set A and of set B side by side, so that wider vectors
    // take both: [i][0] is set A's, [i][1] set B's. Values both sets share
    // are held twice.
    using Both = std::array<V4, 2>;
    std::array<Both, per_set> re, im, rot_cos, rot_sin, loss;
    Both four_select, pull_select, drone;
    std::array<Both, per_set> exchange_cos, exchange_sin;
    V4 phase_cos, phase_sin;
    Readers readers;

    void take_resonators(const Instrument& g, std::size_t j) noexcept {
        for (std::size_t i = 0; i < per_set; ++i) {
            for (std::size_t set = 0; set < 2; ++set) {
                re[i][set][j] = g.re[i + set * per_set];
                im[i][set][j] = g.im[i + set * per_set];
            }
        }
    }
    void give_resonators(Instrument& g, std::size_t j) const noexcept {
        for (std::size_t i = 0; i < per_set; ++i) {
            for (std::size_t set = 0; set < 2; ++set) {
                g.re[i + set * per_set] = re[i][set][j];
                g.im[i + set * per_set] = im[i][set][j];
            }
        }
    }
    void take_coefficients(const Instrument& g, std::size_t j) noexcept {
        const double select = g.current[param::select];
        for (std::size_t set = 0; set < 2; ++set) {
            for (std::size_t i = 0; i < per_set; ++i) {
                rot_cos[i][set][j] = g.rot_cos[i + set * per_set];
                rot_sin[i][set][j] = g.rot_sin[i + set * per_set];
                loss[i][set][j] = g.loss_lanes[i + set * per_set];
                exchange_cos[i][set][j] = g.exchange_cos[i];
                exchange_sin[i][set][j] = g.exchange_sin_lanes[4 * i + set];
            }
            four_select[set][j] = 4.0 * select;
            pull_select[set][j] = 0.72 * select;
            drone[set][j] = g.current[param::drone];
        }
        for (std::size_t i = 0; i < per_set; ++i) readers.gains[i][j] = g.gains[i];
        phase_cos[j] = g.phase_cos;
        phase_sin[j] = g.phase_sin;
        readers.norm[j] = g.norm;
        readers.color[j] = g.current[param::color];
        readers.color_cos[j] = g.color_cos;
        readers.color_sin[j] = g.color_sin;
        readers.mode[j] = num::saturating_cast<std::uint32_t>(g.current[param::mode]);
        const std::array<std::uint32_t, 4>& m = readers.mode;
        readers.one_mode = m[0] == m[1] && m[0] == m[2] && m[0] == m[3];
    }

    // Each resonator with the steps of `regulate_vector`, and each set's
    // exchange turns in their order; but the turns of all twelve and the
    // square roots their selections divide by come first, then their pulls
    // (each with its magnitude's square root), then the two sets' exchange
    // chains turn by turn side by side, so that the processor finds every
    // resonator's longest chain early and one set's exchange beside the
    // other's.
    __attribute__((target("avx2"), always_inline)) void half_step() noexcept {
        using V = V4;
        // Resonator i of a set turned, as often as asked (the same values
        // each time, until its pull moves it).
        const auto turned = [&](std::size_t set, std::size_t i)
            __attribute__((target("avx2"), always_inline)) {
            Regulated<V> x;
            regulate_turn(x, re[i][set], im[i][set], rot_cos[i][set], rot_sin[i][set]);
            return x;
        };
        std::array<V, resonators> u_root;
#pragma GCC unroll 12
        for (std::size_t r = 0; r < resonators; ++r) {
            u_root[r] = lanes::sqrt(turned(r / per_set, r % per_set).u_root_in);
        }
#pragma GCC unroll 12
        for (std::size_t r = 0; r < resonators; ++r) {
            const std::size_t set = r / per_set, i = r % per_set;
            const Regulated<V> x = turned(set, i);
            regulate_pull(x, u_root[r], lanes::sqrt(x.energy), loss[i][set], four_select[set],
                          pull_select[set], drone[set], re[i][set], im[i][set]);
        }
#pragma GCC unroll 6
        for (std::size_t k = 0; k < per_set; ++k) {
            const std::size_t q = k == 5 ? 1 : k + 1;
#pragma GCC unroll 2
            for (std::size_t set = 0; set < 2; ++set) {
                exchange_turn(re[k][set], re[q][set], im[k][set], im[q][set], exchange_cos[k][set],
                              exchange_sin[k][set]);
            }
        }
    }
    // Both readouts of the half-step just taken: set A's, then set B's
    // turned by the right phase.
    __attribute__((target("avx2"), always_inline)) std::array<V4, 2>
    read(bool fused) const noexcept {
        std::array<V4, per_set> a, b;
        for (std::size_t i = 0; i < per_set; ++i) {
            a[i] = re[i][0];
            b[i] = re[i][1] * phase_cos - im[i][1] * phase_sin;
        }
        return {read_lanes(a, readers, readers.color_sin, fused),
                read_lanes(b, readers, -readers.color_sin, fused)};
    }
};

using V8 = lanes::V8;

// The readers of both sets on eight lanes: set A's in lanes 0-3, set B's
// (its colour turned the other way) in lanes 4-7.
__attribute__((target("avx2"), always_inline)) inline ReadersOf<V8>
eight_lane_readers(const Readers& r) noexcept {
    ReadersOf<V8> e;
    for (std::size_t i = 0; i < Instrument::per_set; ++i)
        e.gains[i] = lanes::join(r.gains[i], r.gains[i]);
    e.norm = lanes::join(r.norm, r.norm);
    e.color = lanes::join(r.color, r.color);
    e.color_cos = lanes::join(r.color_cos, r.color_cos);
    e.color_sin = lanes::join(r.color_sin, -r.color_sin);
    e.mode = r.mode;
    e.one_mode = r.one_mode;
    return e;
}

using V8 = double __attribute__((vector_size(64)));

__attribute__((target("avx2,avx512f"), always_inline)) inline V8
load(const Abreast::Both& x) noexcept {
    V8 v;
    std::memcpy(&v, x.data(), sizeof v);
    return v;
}

__attribute__((target("avx2,avx512f"), always_inline)) inline void store(Abreast::Both& x,
                                                                         const V8& v) noexcept {
    std::memcpy(x.data(), &v, sizeof v);
}

// Square roots of eight lanes (every lane taken: the masked form keeps the
// compiler from reading an undefined source).
__attribute__((target("avx2,avx512f"), always_inline)) inline V8 sqrt8(const V8& x) noexcept {
    const __m512d v = reinterpret_cast<__m512d>(x);
    return reinterpret_cast<V8>(_mm512_mask_sqrt_pd(v, 0xFF, v));
}

// The half-step with both sets in one eight-lane vector, for processors
// with AVX-512: each lane with the steps of `Abreast::half_step`.
__attribute__((target("avx2,avx512f"), always_inline)) inline void
half_step_eight(Abreast& lanes) noexcept {
    const V8 four_select = load(lanes.four_select), pull_select = load(lanes.pull_select),
             drone = load(lanes.drone);
    std::array<V8, Abreast::per_set> re, im;
    for (std::size_t i = 0; i < Abreast::per_set; ++i) {
        Regulated<V8> t;
        regulate_turn(t, load(lanes.re[i]), load(lanes.im[i]), load(lanes.rot_cos[i]),
                      load(lanes.rot_sin[i]));
        const V8 u_root = sqrt8(t.u_root_in);
        const V8 e_root = sqrt8(t.energy);
        regulate_pull(t, u_root, e_root, load(lanes.loss[i]), four_select, pull_select, drone,
                      re[i], im[i]);
    }
    for (std::size_t k = 0; k < Abreast::per_set; ++k) {
        const std::size_t q = k == 5 ? 1 : k + 1;
        exchange_turn(re[k], re[q], im[k], im[q], load(lanes.exchange_cos[k]),
                      load(lanes.exchange_sin[k]));
    }
    for (std::size_t i = 0; i < Abreast::per_set; ++i) {
        store(lanes.re[i], re[i]);
        store(lanes.im[i], im[i]);
    }
}

// Both readouts of the half-step just taken on eight lanes, each lane with
// the steps of `Abreast::read`.
__attribute__((target("avx2,avx512f"), always_inline)) inline V8
read_eight(const Abreast& g, const ReadersOf<V8>& r, bool fused) noexcept {
    std::array<V8, Abreast::per_set> h;
    for (std::size_t i = 0; i < Abreast::per_set; ++i) {
        h[i] = lanes::join(g.re[i][0], g.re[i][1] * g.phase_cos - g.im[i][1] * g.phase_sin);
    }
    return read_lanes(h, r, r.color_sin, fused);
}

using color::lanes::finite_or_zero;

// A host sample of four gardens on eight lanes: both half-steps, their
// readouts (set A's, the left channel, in lanes 0-3) and the output stage.
[[gnu::noinline]] __attribute__((target("avx2,avx512f"))) StereoLanes::Pair4
frame_eight(Abreast& g, const ReadersOf<V8>& r, bool fused, StereoLanes& stereo, V4 width,
            V4 level) noexcept {
    half_step_eight(g);
    stereo.filter(finite_or_zero(read_eight(g, r, fused)));
    half_step_eight(g);
    const V8 filtered = stereo.filter(finite_or_zero(read_eight(g, r, fused)));
    return stereo.output(filtered, width, 1.45, level, 1.0);
}

// `Eight`: both sets of the four gardens in eight-lane vectors.
template <bool Eight>
__attribute__((target("avx2"), flatten)) void
steps_abreast(Instrument* const* group, const std::span<Pair>* out, std::size_t n) {
    constexpr std::size_t width = Instrument::lockstep;
    Abreast lanes{};
    std::array<Stereo*, width> stages;
    // The level glides toward `heading`, each garden at its own pace.
    V4 level, heading, pace, stereo_width;
    bool rearming = false;
    const auto take_level = [&](const Instrument& g, std::size_t j) {
        heading[j] = g.rearm ? 0.0 : g.gain;
        stereo_width[j] = g.current[param::width];
    };
    for (std::size_t j = 0; j < width; ++j) {
        Instrument& g = *group[j];
        lanes.take_resonators(g, j);
        lanes.take_coefficients(g, j);
        stages[j] = &g.stereo;
        level[j] = g.level;
        pace[j] = g.level_coeff;
        take_level(g, j);
        rearming = rearming || g.rearm;
    }
    StereoLanes stereo(stages);
    const bool fused = group[0]->fused_math();
    // The gardens' coefficient steps taken together when all fall on one
    // frame (as they do for voices struck at the same sample).
    constexpr unsigned all = (1u << width) - 1;
    const bool together =
        std::all_of(group, group + width, [](const Instrument* g) { return g->fused_math(); });
    // The eight-lane readers, worked out again when a garden's coefficients
    // have been taken.
    [[maybe_unused]] ReadersOf<V8> eight_readers;
    [[maybe_unused]] bool taken = true;
    // The gardens whose coefficient step falls on each frame of the period
    // (a garden's falls where its sample count is a whole period).
    constexpr std::size_t period = Instrument::control_period;
    std::array<unsigned, period> due{};
    for (std::size_t j = 0; j < width; ++j) {
        due[(period - group[j]->counter % period) % period] |= 1u << j;
    }
    for (std::size_t frame = 0; frame < n; ++frame) {
        const unsigned due_now = due[frame % period];
        if (together && due_now == all) Instrument::coefficients_together(group);
        for (unsigned gardens = due_now; gardens != 0; gardens &= gardens - 1) {
            const auto j = static_cast<std::size_t>(std::countr_zero(gardens));
            Instrument& g = *group[j];
            if (!(together && due_now == all)) g.coefficients(false);
            lanes.take_coefficients(g, j);
            take_level(g, j);
            taken = true;
        }
        level += (heading - level) * pace;
        if (rearming) {
            rearming = false;
            for (std::size_t j = 0; j < width; ++j) {
                Instrument& g = *group[j];
                if (g.rearm && level[j] < 1e-5) {
                    g.re.fill(0.0);
                    g.im.fill(0.0);
                    g.strike(1.0);
                    g.rearm = false;
                    lanes.take_resonators(g, j);
                    take_level(g, j);
                }
                rearming = rearming || g.rearm;
            }
        }
        StereoLanes::Pair4 y;
        if constexpr (Eight) {
            if (taken) eight_readers = eight_lane_readers(lanes.readers);
            taken = false;
            y = frame_eight(lanes, eight_readers, fused, stereo, stereo_width, level);
        } else {
            lanes.half_step();
            const std::array<V4, 2> first = lanes.read(fused);
            lanes.half_step();
            const std::array<V4, 2> second = lanes.read(fused);
            stereo.filter({finite_or_zero(first[0]), finite_or_zero(first[1])});
            const StereoLanes::Pair4 filtered =
                stereo.filter({finite_or_zero(second[0]), finite_or_zero(second[1])});
            y = stereo.output_unringed(filtered, stereo_width, 1.45, level, 1.0);
        }
        for (std::size_t j = 0; j < width; ++j) out[j][frame] = {y.left[j], y.right[j]};
    }
    // The eight-lane output stage rings each frame; the four-lane one hands
    // the run over here.
    if constexpr (!Eight) stereo.ring_runs(out, n);
    stereo.give();
    for (std::size_t j = 0; j < width; ++j) {
        lanes.give_resonators(*group[j], j);
        group[j]->level = level[j];
        group[j]->counter += n;
    }
}

} // namespace
#endif

void Instrument::sample_runs(std::span<HostedEngine* const> group,
                             std::span<const Patch* const> applied,
                             std::span<const std::span<Pair>> out) {
#if defined(__GNUC__) && defined(__x86_64__)
    const auto lined_up = [](const Instrument& e) { return e.wide_vectors_; };
    const auto together = []<std::size_t N>(Instrument** gardens, const std::span<Pair>* runs,
                                            std::size_t n) {
        if constexpr (N == lockstep) {
            const bool eight = std::all_of(gardens, gardens + N,
                                           [](const Instrument* g) { return g->eight_lanes(); });
            if (eight) {
                steps_abreast<true>(gardens, runs, n);
            } else {
                steps_abreast<false>(gardens, runs, n);
            }
        } else {
            steps_wide<N>(gardens, runs, n);
        }
    };
    if (step_lined_up<Instrument, lockstep>(group, out, 1, lined_up, together)) return;
#endif
    HostedEngine::sample_runs(group, applied, out);
}

Pair Instrument::sample(const Patch& applied) {
    (void)applied;
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide_vectors_) return step_wide();
#endif
    return step<false>();
}

std::string Instrument::text() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", current[param::pitch]);
    std::string out = buffer;
    std::snprintf(buffer, sizeof buffer, "%.2f", tau);
    out.append(" Hz · base T60 ").append(buffer).append(" s");
    return out;
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view.primary.assign(re.begin(), re.end());
    view.secondary.assign(im.begin(), im.end());
    view.secondary.push_back(static_cast<double>(stereo.code()[0]));
    view.secondary.push_back(static_cast<double>(stereo.code()[1]));
    view.secondary.push_back(current[param::pitch]);
    view.secondary.push_back(tau);
    color::trace(stereo, view);
    view.text = text();
    view.stopped = false;
}

double Instrument::tap(Signal signal) const {
    return signal == Signal::State ? re[0] : 0.0;
}

void Instrument::excite(std::size_t index, double left, double right) {
    if (index >= per_set) return;
    const double scale = 240.0 / sample_rate;
    re[index] = num::clamp(re[index] + num::finite_or_zero(left) * scale, -2.0, 2.0);
    re[index + per_set] =
        num::clamp(re[index + per_set] + num::finite_or_zero(right) * scale, -2.0, 2.0);
}

std::optional<NoteDriven> Instrument::note_driven() const {
    return NoteDriven{targets[param::pitch], last_pitch};
}

void Instrument::set_note_driven(const NoteDriven& values) {
    targets[param::pitch] =
        color::read_param(spec(param::pitch), values.note, targets[param::pitch]);
    last_pitch = values.param;
}

} // namespace garden

std::unique_ptr<HostedEngine> make_state_garden(double sample_rate) {
    return std::make_unique<garden::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
