// Ubiquitin: voices of rotating mode phasors, morphs, tails and the view.
#include "modules/sarnet-dsp/engines/ubiquitin.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/exact_math.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <immintrin.h>
#include <numbers>

namespace sarnet::dsp {

namespace num = quillory::numeric;

namespace ubiquitin {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double ln_1000 = 6.907755278982137;
// Oscillators rotated together in the steady-state loop.
constexpr std::size_t lanes = 4;

// The integral of min(t / 0.02, 1).
double morph_integral(double t) noexcept {
    return t < morph_time ? t * t / (2.0 * morph_time) : t - 0.5 * morph_time;
}

std::array<float, 4> amplitudes(const Mode& m, double velocity) noexcept {
    return {static_cast<float>(m.x_amp[0] * velocity), static_cast<float>(m.x_amp[1] * velocity),
            static_cast<float>(m.y_amp[0] * velocity), static_cast<float>(m.y_amp[1] * velocity)};
}

std::array<float, 2> coordinates_of(const Mode& m, double velocity) noexcept {
    return {static_cast<float>(m.excitation[0] * velocity),
            static_cast<float>(m.excitation[1] * velocity)};
}

void set_steps(ModeOsc& o, double rate) noexcept {
    const double w = two_pi * o.freq_to / rate;
    o.cos_step = std::cos(w);
    o.sin_step = std::sin(w);
    // While the morph's speed rises linearly, each frame's turn exceeds the
    // previous one by the same angle.
    const double df = o.freq_to - o.freq_from;
    o.glide_cos = 1.0;
    o.glide_sin = 0.0;
    if (df != 0.0) {
        const double glide = two_pi * df / (rate * rate * morph_time);
        o.glide_cos = std::cos(glide);
        o.glide_sin = std::sin(glide);
    }
}

// The angle a morphing oscillator turns by after the frame at morph time `tk`.
double morph_turn(const ModeOsc& o, double tk, double rate) noexcept {
    const double df = o.freq_to - o.freq_from;
    return two_pi *
           (o.freq_from / rate + df * (morph_integral(tk + 1.0 / rate) - morph_integral(tk)));
}

// The length from the larger and smaller size `ax` >= `ay` and the rounded
// root `h` of ax^2 + ay^2, corrected by the error of its square; both ways
// of the correction are worked out and one is taken, so no branch depends
// on the phase. `T` is a double or four of them. The correction is
// Borges's ("An Improved Algorithm for hypot(a, b)"), the method the C
// library's hypot follows, so the lengths are its bits.
template <class T>
__attribute__((always_inline)) inline void corrected_length(const T& ax, const T& ay, const T& h,
                                                            T& length) noexcept {
    const T dy = h - ay;
    const T ty1 = ax * (2.0 * dy - ax);
    const T ty2 = (dy - 2.0 * (ax - ay)) * dy;
    const T dx = h - ax;
    const T tx1 = 2.0 * dx * (ax - 2.0 * ay);
    const T tx2 = (4.0 * dx - ay) * ay + dx * dx;
    const auto near_y = h <= 2.0 * ay;
    const T t1 = near_y ? ty1 : tx1;
    const T t2 = near_y ? ty2 : tx2;
    const T corrected = h - (t1 + t2) / (2.0 * h);
    length = ay <= ax * 0x1p-54 ? ax + ay : corrected;
}

// The length of (x, y) as `magnitude`.
__attribute__((always_inline)) inline double length_of(double x, double y) noexcept {
    const double fx = std::fabs(x), fy = std::fabs(y);
    const double ax = fx < fy ? fy : fx;
    const double ay = fx < fy ? fx : fy;
    // Huge, tiny or non-finite lengths take the library's scaled path.
    if (!(ax <= 0x1p500 && ay >= 0x1p-500)) [[unlikely]]
        return std::hypot(x, y);
    double length = 0.0;
    corrected_length(ax, ay, std::sqrt(ax * ax + ay * ay), length);
    return length;
}

} // namespace

double magnitude(double x, double y) noexcept {
    return length_of(x, y);
}

namespace {

// Four oscillators side by side, each lane taking exactly the operations of
// one oscillator on its own (nothing is contracted).
using Quad = double __attribute__((vector_size(32)));

void normalise(ModeOsc& o) noexcept {
    const double mag = std::max(length_of(o.re, o.im), 1e-30);
    o.re /= mag;
    o.im /= mag;
}

using Lanes64 = std::int64_t __attribute__((vector_size(32)));

// The square roots of four sums, correctly rounded as `std::sqrt`'s: two
// at a time in the base instruction set's vector root, without the library
// call's check for a negative sum (a sum of squares never is).
__attribute__((always_inline)) inline void roots(const Quad& q, Quad& h) noexcept {
    using Two = double __attribute__((vector_size(16)));
    const Two low = _mm_sqrt_pd(__builtin_shufflevector(q, q, 0, 1));
    const Two high = _mm_sqrt_pd(__builtin_shufflevector(q, q, 2, 3));
    h = __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

// Divides four phasors (`x`, `y`) by their lengths, each lane with exactly
// the operations of `normalise`; false, with nothing changed, where a length
// of the four lies outside the inline range.
__attribute__((always_inline)) inline bool normalise_four(Quad& x, Quad& y) noexcept {
    const Lanes64 sign = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    const Quad fx = (Quad)((Lanes64)x & ~sign), fy = (Quad)((Lanes64)y & ~sign);
    const Quad ax = fx < fy ? fy : fx;
    const Quad ay = fx < fy ? fx : fy;
    const Lanes64 inside = (ax <= 0x1p500) & (ay >= 0x1p-500);
    if ((inside[0] & inside[1] & inside[2] & inside[3]) == 0) return false;
    Quad h;
    roots(ax * ax + ay * ay, h);
    Quad length;
    corrected_length(ax, ay, h, length);
    const Quad mag = length < 1e-30 ? Quad{} + 1e-30 : length;
    x = x / mag;
    y = y / mag;
    return true;
}

// Normalises `count` phasors, four at a time where every length of the
// four lies in the inline range.
__attribute__((always_inline)) inline void normalise_run(ModeOsc* o, std::size_t count) noexcept {
    std::size_t g = 0;
    for (; g + 4 <= count; g += 4) {
        Quad x, y;
        for (std::size_t l = 0; l < 4; ++l) {
            x[l] = o[g + l].re;
            y[l] = o[g + l].im;
        }
        if (!normalise_four(x, y)) {
            for (std::size_t l = 0; l < 4; ++l) normalise(o[g + l]);
            continue;
        }
        for (std::size_t l = 0; l < 4; ++l) {
            o[g + l].re = x[l];
            o[g + l].im = y[l];
        }
    }
    for (; g < count; ++g) normalise(o[g]);
}

void normalise_plain(ModeOsc* o, std::size_t count) noexcept {
    normalise_run(o, count);
}

__attribute__((target("avx2"))) void normalise_wide(ModeOsc* o, std::size_t count) noexcept {
    normalise_run(o, count);
}

// Adds a block of up to four morphing oscillators (the first `active` of
// `group`) to `left` and `right`, each frame's terms in oscillator order.
// `fractions` holds the amplitude fractions of the morph frames, the first
// `rising` of which may take their turns from the previous frame's; the
// block's first frame is morph frame `first`, and with `carried` it follows
// on from the turns the oscillators kept from the previous block.
struct MorphBlock {
    std::span<double> left, right;
    std::span<const double> fractions;
    std::size_t rising = 0;
    std::size_t first = 0;
    double m0 = 0.0, rate = 0.0;
    bool exact = false;
    bool carried = false;
};

// The registers a morph runs on: the plain build's, AVX2 or AVX-512.
enum class VectorWidth { plain, wide, widest };

// Eight oscillators side by side (AVX-512), as `Quad`.
using Oct = double __attribute__((vector_size(64)));

template <class V> inline constexpr std::size_t width_of = sizeof(V) / sizeof(double);

// Every lane of `v` to `x`.
template <class V> __attribute__((always_inline)) inline void splat(V& v, double x) noexcept {
    for (std::size_t l = 0; l < width_of<V>; ++l) v[l] = x;
}

// Adds the terms of four frames (`terms[f]` holds frame f's term of every
// oscillator) to `out[0..3]`: turned so each register holds one oscillator's
// four frames, each frame still takes its terms in oscillator order.
template <std::size_t active>
__attribute__((always_inline)) inline void add_four_frames(double* out,
                                                           const Quad (&terms)[4]) noexcept {
    const Quad t0 = __builtin_shufflevector(terms[0], terms[1], 0, 4, 2, 6);
    const Quad t1 = __builtin_shufflevector(terms[0], terms[1], 1, 5, 3, 7);
    const Quad t2 = __builtin_shufflevector(terms[2], terms[3], 0, 4, 2, 6);
    const Quad t3 = __builtin_shufflevector(terms[2], terms[3], 1, 5, 3, 7);
    Quad sum;
    __builtin_memcpy(&sum, out, sizeof sum);
    sum += __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    if constexpr (active > 1) sum += __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    if constexpr (active > 2) sum += __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    if constexpr (active > 3) sum += __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    __builtin_memcpy(out, &sum, sizeof sum);
}

// Eight oscillators' terms: the first four, then the last four.
template <std::size_t active>
__attribute__((always_inline)) inline void add_four_frames(double* out,
                                                           const Oct (&terms)[4]) noexcept {
    Quad low[4], high[4];
    for (std::size_t f = 0; f < 4; ++f) {
        low[f] = __builtin_shufflevector(terms[f], terms[f], 0, 1, 2, 3);
        high[f] = __builtin_shufflevector(terms[f], terms[f], 4, 5, 6, 7);
    }
    add_four_frames<4>(out, low);
    add_four_frames<active - 4>(out, high);
}

// Renders frames [k, end) of a group: `frame(j, amp)` gives frame j's
// amplitudes and sets the turn (`c`, `s`) that follows it; each frame's
// terms come from the phasors `re`, `im`, which then take the turn. With
// `by_fours` the sums are taken four frames at a time (`add_four_frames`),
// the same additions in the same order.
template <std::size_t active, bool by_fours, class V, class FrameOf>
__attribute__((always_inline)) inline void run_frames(std::size_t k, std::size_t end,
                                                      const MorphBlock& b, V& re, V& im, const V& c,
                                                      const V& s, FrameOf&& frame) noexcept {
    const auto one = [&](std::size_t j, V & l_terms, V & r_terms) __attribute__((always_inline)) {
        V amp[4];
        frame(j, amp);
        l_terms = amp[0] * re - amp[1] * im;
        r_terms = amp[2] * re - amp[3] * im;
        const V nr = re * c - im * s;
        im = re * s + im * c;
        re = nr;
    };
    // (In locals: the sums' stores would have the spans read again.)
    double* const left_out = b.left.data();
    double* const right_out = b.right.data();
    if constexpr (by_fours) {
        for (; k + 4 <= end; k += 4) {
            V l_four[4], r_four[4];
            for (std::size_t f = 0; f < 4; ++f) one(k + f, l_four[f], r_four[f]);
            add_four_frames<active>(left_out + k, l_four);
            add_four_frames<active>(right_out + k, r_four);
        }
    }
    for (; k < end; ++k) {
        V l_terms, r_terms;
        one(k, l_terms, r_terms);
        double left = left_out[k], right = right_out[k];
        for (std::size_t l = 0; l < active; ++l) left += l_terms[l];
        for (std::size_t l = 0; l < active; ++l) right += r_terms[l];
        left_out[k] = left;
        right_out[k] = right;
    }
}

// The lanes of `v` from `field` of one group of four, or two.
template <class V, class Field>
__attribute__((always_inline)) inline void load_lanes(V& v, const MorphLanes* fixed,
                                                      Field&& field) noexcept {
    Quad low;
    __builtin_memcpy(&low, field(fixed[0]), sizeof low);
    if constexpr (width_of<V> == 4) {
        v = low;
    } else {
        Quad high;
        __builtin_memcpy(&high, field(fixed[1]), sizeof high);
        v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

#if QUILLORY_EXACT_MATH
__attribute__((target("avx2,fma"))) void cos_sin4(const double* angle, double* c,
                                                  double* s) noexcept;
// Whether the turns may take the exact kernels.
const bool exact_turns = num::avx2_fma_available();
#else
const bool exact_turns = false;
#endif

// The cosines and sines of `active` angles: with `kernels`, in whole groups
// of four from the exact kernels where the processor has them (the same
// bits), else from the library one at a time.
template <std::size_t active, bool kernels>
__attribute__((always_inline)) inline void turns_of(const double* angle, double* c,
                                                    double* s) noexcept {
#if QUILLORY_EXACT_MATH
    if constexpr (kernels && active % 4 == 0) {
        if (exact_turns) {
            for (std::size_t l = 0; l < active; l += 4) cos_sin4(angle + l, c + l, s + l);
            return;
        }
    }
#endif
    for (std::size_t l = 0; l < active; ++l) {
        c[l] = std::cos(angle[l]);
        s[l] = std::sin(angle[l]);
    }
}

// The frames run in stretches between the exact turns, which are taken
// outside the stretches' loops. A group of eight takes the lanes of two
// groups of four.
template <std::size_t active, bool by_fours, class V = Quad>
__attribute__((always_inline)) inline void morph_group(ModeOsc* group, const MorphLanes* fixed,
                                                       const MorphBlock& b) noexcept {
    constexpr std::size_t width = width_of<V>;
    const std::size_t n = b.left.size();
    const std::size_t morph_frames = b.fractions.size();
    const ModeOsc* lane[width];
    for (std::size_t l = 0; l < width; ++l) lane[l] = group + std::min<std::size_t>(l, active - 1);
    V re, im;
    for (std::size_t l = 0; l < width; ++l) {
        re[l] = lane[l]->re;
        im[l] = lane[l]->im;
    }
    // The glide and the amplitudes' start and change; the steps and the
    // amplitudes glided to are read only past the morph's end.
    V glide_c, glide_s, from[4], delta[4];
    load_lanes(glide_c, fixed, [](const MorphLanes& x) { return x.glide_cos; });
    load_lanes(glide_s, fixed, [](const MorphLanes& x) { return x.glide_sin; });
    for (std::size_t j = 0; j < 4; ++j) {
        load_lanes(from[j], fixed, [j](const MorphLanes& x) { return x.from[j]; });
        load_lanes(delta[j], fixed, [j](const MorphLanes& x) { return x.delta[j]; });
    }
    V c, s = {};
    splat(c, 1.0);
    if (b.carried) {
        for (std::size_t l = 0; l < width; ++l) {
            c[l] = lane[l]->turn_cos;
            s[l] = lane[l]->turn_sin;
        }
    }
    const double* const fractions = b.fractions.data();
    const auto morph_amp = [&](std::size_t j, V(&amp)[4]) __attribute__((always_inline)) {
        V u;
        splat(u, fractions[j]);
        for (std::size_t i = 0; i < 4; ++i) amp[i] = from[i] + delta[i] * u;
    };
    std::size_t k = 0;
    while (k < morph_frames) {
        const std::size_t past_anchor = (b.first + k) % Voice::turn_anchor;
        if (b.exact || past_anchor == 0 || k >= b.rising || (k == 0 && !b.carried)) {
            const double tk = b.m0 + static_cast<double>(k) / b.rate;
            double angle[active], c_at[active], s_at[active];
            for (std::size_t l = 0; l < active; ++l) angle[l] = morph_turn(*lane[l], tk, b.rate);
            turns_of<active, by_fours>(angle, c_at, s_at);
            for (std::size_t l = 0; l < active; ++l) {
                c[l] = c_at[l];
                s[l] = s_at[l];
            }
            run_frames<active, by_fours>(k, k + 1, b, re, im, c, s, morph_amp);
            ++k;
            continue;
        }
        // Up to the next exact turn, each frame's turn from the previous one.
        const std::size_t end =
            std::min({morph_frames, b.rising, k + (Voice::turn_anchor - past_anchor)});
        run_frames<active, by_fours>(
            k, end, b, re, im, c, s, [&](std::size_t j, V(&amp)[4]) __attribute__((always_inline)) {
                morph_amp(j, amp);
                const V nc = c * glide_c - s * glide_s;
                s = c * glide_s + s * glide_c;
                c = nc;
            });
        k = end;
    }
    if (k < n) {
        // Past the morph's end: the steps and the amplitudes it glided to.
        V to[4];
        for (std::size_t j = 0; j < 4; ++j)
            load_lanes(to[j], fixed, [j](const MorphLanes& x) { return x.to[j]; });
        load_lanes(c, fixed, [](const MorphLanes& x) { return x.cos_step; });
        load_lanes(s, fixed, [](const MorphLanes& x) { return x.sin_step; });
        run_frames<active, by_fours>(
            k, n, b, re, im, c, s, [&](std::size_t, V(&amp)[4]) __attribute__((always_inline)) {
                for (std::size_t i = 0; i < 4; ++i) amp[i] = to[i];
            });
    }
    if (morph_frames == n) {
        for (std::size_t l = 0; l < active; ++l) {
            group[l].turn_cos = c[l];
            group[l].turn_sin = s[l];
        }
    }
}

// Every group of `oscillators`: the full ones (eight at a time with
// `octets`), then the rest.
template <bool by_fours, bool octets = false>
__attribute__((always_inline)) inline void morph_group_run(ModeOsc* oscillators, std::size_t count,
                                                           const MorphLanes* fixed,
                                                           const MorphBlock& b) noexcept {
    std::size_t g = 0;
    if constexpr (octets) {
        for (; g + 8 <= count; g += 8)
            morph_group<8, by_fours, Oct>(oscillators + g, fixed + g / 4, b);
    }
    for (; g + 4 <= count; g += 4) morph_group<4, by_fours>(oscillators + g, fixed + g / 4, b);
    switch (count - g) {
    case 3:
        morph_group<3, by_fours>(oscillators + g, fixed + g / 4, b);
        break;
    case 2:
        morph_group<2, by_fours>(oscillators + g, fixed + g / 4, b);
        break;
    case 1:
        morph_group<1, by_fours>(oscillators + g, fixed + g / 4, b);
        break;
    default:
        break;
    }
}

// The reference: each frame's terms added one at a time.
void morph_groups_plain(ModeOsc* oscillators, std::size_t count, const MorphLanes* fixed,
                        const MorphBlock& b) noexcept {
    morph_group_run<false>(oscillators, count, fixed, b);
}

// The same operations on AVX2 registers, where the processor has them, the
// sums four frames at a time.
__attribute__((target("avx2"))) void morph_groups_wide(ModeOsc* oscillators, std::size_t count,
                                                       const MorphLanes* fixed,
                                                       const MorphBlock& b) noexcept {
    morph_group_run<true>(oscillators, count, fixed, b);
}

// Eight oscillators to a register where the processor has AVX-512.
__attribute__((target("avx512f"))) void morph_groups_widest(ModeOsc* oscillators, std::size_t count,
                                                            const MorphLanes* fixed,
                                                            const MorphBlock& b) noexcept {
    morph_group_run<true, true>(oscillators, count, fixed, b);
}

void morph_groups(ModeOsc* oscillators, std::size_t count, const MorphLanes* fixed,
                  const MorphBlock& b, VectorWidth width) noexcept {
    switch (width) {
    case VectorWidth::widest:
        morph_groups_widest(oscillators, count, fixed, b);
        break;
    case VectorWidth::wide:
        morph_groups_wide(oscillators, count, fixed, b);
        break;
    case VectorWidth::plain:
        morph_groups_plain(oscillators, count, fixed, b);
        break;
    }
}

// The fixed lanes of each group of `count` oscillators, the last group's
// missing lanes repeating its last oscillator.
void fill_morph_lanes(const ModeOsc* oscillators, std::size_t count, MorphLanes* fixed) noexcept {
    for (std::size_t g = 0; g < count; g += 4) {
        MorphLanes& x = fixed[g / 4];
        for (std::size_t l = 0; l < 4; ++l) {
            const ModeOsc& o = oscillators[std::min(g + l, count - 1)];
            x.glide_cos[l] = o.glide_cos;
            x.glide_sin[l] = o.glide_sin;
            x.cos_step[l] = o.cos_step;
            x.sin_step[l] = o.sin_step;
            for (std::size_t j = 0; j < 4; ++j) {
                x.from[j][l] = o.amp_from[j];
                x.delta[j][l] = static_cast<double>(o.amp_to[j]) - o.amp_from[j];
                x.to[j][l] = o.amp_to[j];
            }
        }
    }
}

// Adds groups of four oscillators past their morph to `left` and `right`,
// each group's four terms summed in pairs; returns the oscillators done.
__attribute__((always_inline)) inline std::size_t
steady_group_run(const ModeOsc* oscillators, std::size_t count, std::span<double> left,
                 std::span<double> right) noexcept {
    const std::size_t n = left.size();
    std::size_t g = 0;
    for (; g + lanes <= count; g += lanes) {
        double re[lanes], im[lanes], c[lanes], s[lanes], xc[lanes], xs[lanes], yc[lanes], ys[lanes];
        for (std::size_t l = 0; l < lanes; ++l) {
            const ModeOsc& o = oscillators[g + l];
            re[l] = o.re;
            im[l] = o.im;
            c[l] = o.cos_step;
            s[l] = o.sin_step;
            xc[l] = o.amp_to[0];
            xs[l] = o.amp_to[1];
            yc[l] = o.amp_to[2];
            ys[l] = o.amp_to[3];
        }
        for (std::size_t k = 0; k < n; ++k) {
            double l_sum[lanes], r_sum[lanes];
            for (std::size_t l = 0; l < lanes; ++l) {
                l_sum[l] = xc[l] * re[l] - xs[l] * im[l];
                r_sum[l] = yc[l] * re[l] - ys[l] * im[l];
                const double nr = re[l] * c[l] - im[l] * s[l];
                im[l] = re[l] * s[l] + im[l] * c[l];
                re[l] = nr;
            }
            left[k] += (l_sum[0] + l_sum[1]) + (l_sum[2] + l_sum[3]);
            right[k] += (r_sum[0] + r_sum[1]) + (r_sum[2] + r_sum[3]);
        }
    }
    return g;
}

std::size_t steady_groups_plain(const ModeOsc* oscillators, std::size_t count,
                                std::span<double> left, std::span<double> right) noexcept {
    return steady_group_run(oscillators, count, left, right);
}

__attribute__((target("avx2"))) std::size_t steady_groups_wide(const ModeOsc* oscillators,
                                                               std::size_t count,
                                                               std::span<double> left,
                                                               std::span<double> right) noexcept {
    return steady_group_run(oscillators, count, left, right);
}

std::size_t steady_groups(const ModeOsc* oscillators, std::size_t count, std::span<double> left,
                          std::span<double> right, bool wide) noexcept {
    return wide ? steady_groups_wide(oscillators, count, left, right)
                : steady_groups_plain(oscillators, count, left, right);
}
// A morphing block's turn of the kept phasors: its length, the rate and
// how far the glide got.
struct BlockTurn {
    double n = 0.0, rate = 0.0, glided = 0.0;
};

// Turns each oscillator's phasor by its block-end angle during a morph and
// normalises it, four oscillators at a time (the library's cosine and sine
// of each angle, then `normalise_run`'s steps).
__attribute__((always_inline)) inline double block_angle(const ModeOsc& x,
                                                         const BlockTurn& t) noexcept {
    const double df = x.freq_to - x.freq_from;
    return two_pi * (x.freq_from * t.n / t.rate + df * t.glided);
}

__attribute__((always_inline)) inline void turn_by(ModeOsc& x, double c, double s) noexcept {
    const double r = x.re * c - x.im * s;
    x.im = x.re * s + x.im * c;
    x.re = r;
}

__attribute__((always_inline)) inline void turn_morph_phasors_run(ModeOsc* o, std::size_t count,
                                                                  const BlockTurn& t) noexcept {
    const auto turn = [&t](ModeOsc & x) __attribute__((always_inline)) {
        const double angle = block_angle(x, t);
        turn_by(x, std::cos(angle), std::sin(angle));
    };
    std::size_t g = 0;
    for (; g + 4 <= count; g += 4) {
        for (std::size_t l = 0; l < 4; ++l) turn(o[g + l]);
        normalise_run(o + g, 4);
    }
    for (; g < count; ++g) {
        turn(o[g]);
        normalise(o[g]);
    }
}

void turn_morph_phasors_plain(ModeOsc* o, std::size_t count, const BlockTurn& t) noexcept {
    turn_morph_phasors_run(o, count, t);
}

__attribute__((target("avx2"))) void turn_morph_phasors_wide(ModeOsc* o, std::size_t count,
                                                             const BlockTurn& t) noexcept {
    turn_morph_phasors_run(o, count, t);
}

#if QUILLORY_EXACT_MATH
// The cosines and sines of `n` angles (a multiple of four) from the exact
// kernels (the library's bits), four at a time in one loop. Only the kernels
// are built for FMA: the compiler may fuse the plain arithmetic around them
// there, so the angles and the turns stay outside.
__attribute__((target("avx2,fma"))) void cos_sin_run(const double* angle, double* c, double* s,
                                                     std::size_t n) noexcept {
    exact::sin_cos_n(angle, s, c, n);
}

// The same for four angles.
__attribute__((target("avx2,fma"))) void cos_sin4(const double* angle, double* c,
                                                  double* s) noexcept {
    __m256d sv, cv;
    exact::sin_cos4(_mm256_loadu_pd(angle), sv, cv);
    _mm256_storeu_pd(s, sv);
    _mm256_storeu_pd(c, cv);
}

// Oscillators whose block-end angles are worked out, then turned, together.
constexpr std::size_t turn_batch = 64;

// `turn_morph_phasors_wide` with the cosines and sines from the exact
// kernels, on processors with AVX2 and FMA: a batch's angles first, their
// cosines and sines in one run, then each group's turns and lengths side by
// side, each lane with the steps of one oscillator on its own.
__attribute__((target("avx2"))) void turn_morph_phasors_exact(ModeOsc* o, std::size_t count,
                                                              const BlockTurn& t) noexcept {
    const std::size_t whole = count / 4 * 4;
    alignas(32) double angles[turn_batch], c_run[turn_batch], s_run[turn_batch];
    for (std::size_t first = 0; first < whole; first += turn_batch) {
        const std::size_t size = std::min(turn_batch, whole - first);
        ModeOsc* batch = o + first;
        for (std::size_t g = 0; g < size; g += 4) {
            Quad from, to;
            for (std::size_t l = 0; l < 4; ++l) {
                from[l] = batch[g + l].freq_from;
                to[l] = batch[g + l].freq_to;
            }
            const Quad df = to - from;
            const Quad angle = two_pi * (from * t.n / t.rate + df * t.glided);
            __builtin_memcpy(angles + g, &angle, sizeof angle);
        }
        cos_sin_run(angles, c_run, s_run, size);
        for (std::size_t g = 0; g < size; g += 4) {
            Quad re, im, c, s;
            for (std::size_t l = 0; l < 4; ++l) {
                re[l] = batch[g + l].re;
                im[l] = batch[g + l].im;
            }
            __builtin_memcpy(&c, c_run + g, sizeof c);
            __builtin_memcpy(&s, s_run + g, sizeof s);
            Quad x = re * c - im * s;
            Quad y = re * s + im * c;
            const bool inline_lengths = normalise_four(x, y);
            for (std::size_t l = 0; l < 4; ++l) {
                batch[g + l].re = x[l];
                batch[g + l].im = y[l];
                if (!inline_lengths) normalise(batch[g + l]);
            }
        }
    }
    for (std::size_t g = whole; g < count; ++g) {
        const double angle = block_angle(o[g], t);
        turn_by(o[g], std::cos(angle), std::sin(angle));
        normalise(o[g]);
    }
}

// `set_steps` of `count` oscillators, a batch at a time where the processor
// has the exact kernels: the angles of the batch's steps and glides, then
// their cosines and sines in one run (the library's bits).
void set_steps_run(ModeOsc* o, std::size_t count, double rate) noexcept {
    if (!exact_turns) {
        for (std::size_t j = 0; j < count; ++j) set_steps(o[j], rate);
        return;
    }
    constexpr std::size_t batch = turn_batch / 2;
    alignas(32) double angles[turn_batch], c[turn_batch], s[turn_batch];
    for (std::size_t first = 0; first < count; first += batch) {
        const std::size_t size = std::min(batch, count - first);
        ModeOsc* group = o + first;
        bool any_glides = false;
        for (std::size_t j = 0; j < size; ++j) {
            const ModeOsc& x = group[j];
            angles[j] = two_pi * x.freq_to / rate;
            angles[size + j] = two_pi * (x.freq_to - x.freq_from) / (rate * rate * morph_time);
            any_glides |= x.freq_to - x.freq_from != 0.0;
        }
        // The glide angles only where one is taken (none at a voice's start).
        cos_sin_run(angles, c, s, any_glides ? 2 * size : size);
        for (std::size_t j = 0; j < size; ++j) {
            ModeOsc& x = group[j];
            x.cos_step = c[j];
            x.sin_step = s[j];
            // Without a glide its angle is not taken.
            const bool glides = x.freq_to - x.freq_from != 0.0;
            x.glide_cos = glides ? c[size + j] : 1.0;
            x.glide_sin = glides ? s[size + j] : 0.0;
        }
    }
}

#else
void turn_morph_phasors_exact(ModeOsc* o, std::size_t count, const BlockTurn& t) noexcept {
    turn_morph_phasors_run(o, count, t);
}

void set_steps_run(ModeOsc* o, std::size_t count, double rate) noexcept {
    for (std::size_t j = 0; j < count; ++j) set_steps(o[j], rate);
}
#endif

} // namespace

void normalise_phasors(std::span<ModeOsc> oscillators, bool wide) noexcept {
    if (wide) {
        normalise_wide(oscillators.data(), oscillators.size());
    } else {
        normalise_plain(oscillators.data(), oscillators.size());
    }
}

double quantise(double x) noexcept {
    if (!std::isfinite(x)) return 0.0;
    if (x <= -1.0) return -1.0;
    if (x >= 1.0) return 0.99999988079071044921875;
    // Rounded half to even inline: below 2^23 in size the integer
    // conversion truncates exactly and leaves the fraction exact; a zero
    // keeps the sign of what was rounded, as the library's rounding does.
    const double y = x * 8388608.0;
    const auto whole = static_cast<std::int64_t>(y);
    const double truncated = static_cast<double>(whole);
    const double fraction = std::fabs(y - truncated);
    const bool away = fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0);
    const double rounded = std::copysign(away ? truncated + std::copysign(1.0, y) : truncated, y);
    const double code = num::clamp(rounded, -8388608.0, 8388607.0);
    return code / 8388608.0;
}

Voice::Voice(const ModeParams& params, std::uint8_t n, double v, double rate)
    : set(config(params, n, rate)), velocity(v), note(n) {
    reserve_storage(rate);
    for (const Mode& m : set.modes) {
        ModeOsc o;
        o.index = m.index;
        o.freq_from = o.freq_to = m.frequency;
        o.amp_from = o.amp_to = amplitudes(m, velocity);
        o.exc_from = o.exc_to = coordinates_of(m, velocity);
        oscillators.push_back(o);
    }
    set_steps_run(oscillators.data(), oscillators.size(), rate);
}

void Voice::reserve_storage(double rate) {
    // A block holds fewer morph frames than the morph's length in frames.
    fractions.reserve(static_cast<std::size_t>(std::ceil(morph_time * rate)) + 1);
    set.modes.reserve(most_modes);
    staged.modes.reserve(most_modes);
    oscillators.reserve(oscillator_capacity);
    spare.reserve(oscillator_capacity);
    morph_lanes.reserve(oscillator_capacity / 4);
    for (Rotation& r : rotations) {
        r.cos.reserve(oscillator_capacity);
        r.sin.reserve(oscillator_capacity);
    }
}

void Voice::take_pending(double rate) noexcept {
    if (!pending) return;
    const ModeParams params = *pending;
    pending.reset();
    configure(params, rate);
}

void Voice::configure(const ModeParams& params, double rate) noexcept {
    // Changes that arrive during a morph replace one another: only the
    // newest set is ever computed, when the morph ends.
    if (morph < morph_time) {
        pending = params;
        return;
    }
    config(params, note, rate, staged);
    start_morph(rate);
}

void Voice::start_morph(double rate) noexcept {
    const ModeSet& next = staged;
    std::vector<ModeOsc>& merged = spare;
    merged.clear();
    std::size_t a = 0, b = 0;
    while (a < oscillators.size() || b < next.modes.size()) {
        const bool take_old =
            b == next.modes.size() ||
            (a < oscillators.size() && oscillators[a].index <= next.modes[b].index);
        const bool take_new =
            a == oscillators.size() ||
            (b < next.modes.size() && next.modes[b].index <= oscillators[a].index);
        ModeOsc o;
        if (take_old) {
            o = oscillators[a];
            o.freq_from = o.freq_to;
            o.amp_from = o.amp_to;
            o.exc_from = o.exc_to;
            o.amp_to = {};
            o.exc_to = {};
        }
        if (take_new) {
            const Mode& m = next.modes[b];
            if (!take_old) {
                o.index = m.index;
                o.freq_from = m.frequency;
                o.amp_from = {};
                o.exc_from = {};
                const double phase = two_pi * m.frequency * time;
                o.re = std::cos(phase);
                o.im = std::sin(phase);
            }
            o.freq_to = m.frequency;
            o.amp_to = amplitudes(m, velocity);
            o.exc_to = coordinates_of(m, velocity);
        }
        merged.push_back(o);
        a += take_old ? 1 : 0;
        b += take_new ? 1 : 0;
    }
    set_steps_run(merged.data(), merged.size(), rate);
    std::swap(oscillators, spare);
    std::swap(set, staged);
    morph = 0.0;
    morph_frame = 0;
    turn_carried = false;
    lanes_stale = true;
    rotation_count = 0;
}

void Voice::end_morph() noexcept {
    std::size_t keep = 0, b = 0;
    for (std::size_t a = 0; a < oscillators.size(); ++a) {
        while (b < set.modes.size() && set.modes[b].index < oscillators[a].index) ++b;
        if (b == set.modes.size() || set.modes[b].index != oscillators[a].index) continue;
        ModeOsc o = oscillators[a];
        o.freq_from = o.freq_to;
        o.amp_from = o.amp_to;
        o.exc_from = o.exc_to;
        // The step turns by the same frequency as during the morph: only
        // the glide stops.
        o.glide_cos = 1.0;
        o.glide_sin = 0.0;
        oscillators[keep++] = o;
    }
    oscillators.resize(keep);
    morph = morph_time;
    turn_carried = false;
    rotation_count = 0;
}

void Voice::synthesise(std::span<double> left, std::span<double> right, double rate,
                       MorphTurns turns, bool wide_vectors, bool widest_vectors) noexcept {
    const std::size_t n = left.size();
    const double m0 = morph;
    std::size_t morph_frames = 0;
    while (morph_frames < n && m0 + static_cast<double>(morph_frames) / rate < morph_time)
        ++morph_frames;
    const std::size_t count = oscillators.size();

    if (morph_frames > 0) {
        // The frames whose turn follows from the previous frame's: those whose
        // next frame still lies in the rising part of the glide.
        fractions.resize(morph_frames);
        std::size_t rising = 0;
        for (std::size_t k = 0; k < morph_frames; ++k) {
            const double tk = m0 + static_cast<double>(k) / rate;
            fractions[k] = tk / morph_time;
            if (tk + 1.0 / rate < morph_time) rising = k + 1;
        }
        const MorphBlock block{
            left, right, std::span<const double>(fractions), rising,      morph_frame,
            m0,   rate,  turns == MorphTurns::exact,         turn_carried};
        // The reference reads them from the oscillators at every block.
        if (lanes_stale || turns == MorphTurns::exact) {
            morph_lanes.resize((count + 3) / 4);
            fill_morph_lanes(oscillators.data(), count, morph_lanes.data());
            lanes_stale = false;
        }
        const VectorWidth width = !wide_vectors    ? VectorWidth::plain
                                  : widest_vectors ? VectorWidth::widest
                                                   : VectorWidth::wide;
        morph_groups(oscillators.data(), count, morph_lanes.data(), block, width);
        // The next block's first turn follows on from this block's last
        // where both lie in the rising part of the glide.
        turn_carried = morph_frames == n && rising == n;
        morph_frame += n;
        // The kept phasors come from the block start, not from the running ones.
        const double x0 = morph_integral(m0);
        const double x_end = morph_integral(m0 + static_cast<double>(n) / rate);
        const BlockTurn turn{static_cast<double>(n), rate, x_end - x0};
        if (wide_vectors && exact_turns) {
            turn_morph_phasors_exact(oscillators.data(), count, turn);
        } else if (wide_vectors) {
            turn_morph_phasors_wide(oscillators.data(), count, turn);
        } else {
            turn_morph_phasors_plain(oscillators.data(), count, turn);
        }
        return;
    }

    // The cached block-end rotation for this length, computed when missing.
    Rotation* rot = nullptr;
    for (std::size_t k = 0; k < rotation_count; ++k) {
        if (rotations[k].length == n) rot = &rotations[k];
    }
    if (rot == nullptr) {
        if (rotation_count == rotations.size()) {
            std::rotate(rotations.begin(), rotations.begin() + 1, rotations.end());
            --rotation_count;
        }
        rot = &rotations[rotation_count++];
        rot->length = n;
        rot->cos.resize(count);
        rot->sin.resize(count);
        for (std::size_t j = 0; j < count; ++j) {
            const double w = two_pi * oscillators[j].freq_to * static_cast<double>(n) / rate;
            rot->cos[j] = std::cos(w);
            rot->sin[j] = std::sin(w);
        }
    }

    // Steady state: groups of oscillators rotate side by side.
    std::size_t g = steady_groups(oscillators.data(), count, left, right, wide_vectors);
    for (; g < count; ++g) {
        const ModeOsc& o = oscillators[g];
        double re = o.re, im = o.im;
        for (std::size_t k = 0; k < n; ++k) {
            left[k] += o.amp_to[0] * re - o.amp_to[1] * im;
            right[k] += o.amp_to[2] * re - o.amp_to[3] * im;
            const double nr = re * o.cos_step - im * o.sin_step;
            im = re * o.sin_step + im * o.cos_step;
            re = nr;
        }
    }
    // The kept phasors come from the block start, not from the running ones.
    for (std::size_t j = 0; j < count; ++j) {
        ModeOsc& o = oscillators[j];
        const double r = o.re * rot->cos[j] - o.im * rot->sin[j];
        o.im = o.re * rot->sin[j] + o.im * rot->cos[j];
        o.re = r;
    }
    normalise_phasors(oscillators, wide_vectors);
}

Instrument::Instrument(double sample_rate)
    : params_(ModeParams::from_patch(Patch::for_engine(Engine::Ubiquitin))),
      sample_rate_(sample_rate) {
    use_wide_vectors(true);
    default_set_.modes.reserve(most_modes);
    config(params_, 60, sample_rate, default_set_);
    level_now_ = params_.level;
    voices_.reserve(voice_capacity + 1);
    tails_.reserve(tail_capacity + 1);
    for (auto* b : {&left_, &right_, &energy_, &voice_left_, &voice_right_}) b->reserve(4096);
    scope_points_.assign(256, 0.0f);
    colour_trace_.reserve(3 * 128);
    for (std::size_t k = 0; k < 128; ++k)
        colour_trace_.insert(colour_trace_.end(), {128.0, 0.0, 0.0});
}

void Instrument::use_wide_vectors(bool wide) noexcept {
    wide_vectors_ = wide && num::avx2_available();
    widest_vectors_ = wide_vectors_ && num::avx512_available();
}

void Instrument::use_widest_vectors(bool widest) noexcept {
    widest_vectors_ = widest && wide_vectors_ && num::avx512_available();
}

void Instrument::configure(const Patch& patch) {
    const ModeParams p = ModeParams::from_patch(patch);
    if (p == params_) return;
    ModeParams sound = p;
    sound.level = params_.level;
    sound.release = params_.release;
    const bool only_output = sound == params_;
    params_ = p;
    if (only_output) return;
    for (Voice& v : voices_) v.configure(params_, sample_rate_);
    // Only the view reads the set of note 60: it is made when shown.
    default_stale_ = true;
}

const ModeSet& Instrument::default_set() const noexcept {
    if (default_stale_) {
        config(params_, 60, sample_rate_, default_set_);
        default_stale_ = false;
    }
    return default_set_;
}

void Instrument::tail(Voice&& voice) {
    voice.released = true;
    voice.fade = tail_fade;
    voice.pending.reset();
    tails_.push_back(std::move(voice));
    if (tails_.size() > tail_capacity) tails_.erase(tails_.begin());
}

void Instrument::set_voice_cap(unsigned cap) {
    max_voices_ = cap >= 1 && cap <= 3 ? cap : voice_capacity;
    while (voices_.size() > max_voices_) {
        tail(std::move(voices_.front()));
        voices_.erase(voices_.begin());
    }
}

void Instrument::drop_all() noexcept {
    voices_.clear();
    tails_.clear();
    keys_up_ = {};
    pedal_ = false;
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    switch (a.op) {
    case op::reset:
        for (Voice& v : voices_) {
            if (!v.released) v = Voice(params_, v.note, v.velocity, sample_rate_);
        }
        tails_.clear();
        return;
    case op::all_notes_off:
    case op::settle:
    case op::rearm:
        drop_all();
        return;
    case op::note: {
        if (a.note >= 128) return;
        if (a.on != 0 && a.value_f64() > 0.0) {
            keys_up_[a.note] = false;
            auto same = std::find_if(voices_.begin(), voices_.end(),
                                     [&](const Voice& v) { return v.note == a.note; });
            if (same == voices_.end() && voices_.size() >= max_voices_) {
                same = std::find_if(voices_.begin(), voices_.end(),
                                    [](const Voice& v) { return v.released; });
                if (same == voices_.end()) same = voices_.begin();
            }
            if (same != voices_.end()) {
                tail(std::move(*same));
                voices_.erase(same);
            }
            voices_.emplace_back(params_, a.note, std::min(a.value_f64(), 1.0), sample_rate_);
            return;
        }
        keys_up_[a.note] = true;
        if (!pedal_) {
            for (Voice& v : voices_) {
                if (v.note == a.note) v.released = true;
            }
        }
        return;
    }
    case op::sustain:
    case op::pedal: {
        const bool was = pedal_;
        pedal_ = a.note != 0;
        if (was && !pedal_) {
            for (Voice& v : voices_) {
                if (keys_up_[v.note]) v.released = true;
            }
        }
        return;
    }
    default:
        return;
    }
}

void Instrument::render_voice(Voice& v, std::size_t n) {
    voice_left_.assign(n, 0.0);
    voice_right_.assign(n, 0.0);
    const double m0 = v.morph;
    v.synthesise(voice_left_, voice_right_, sample_rate_, morph_turns_, wide_vectors_,
                 widest_vectors_);
    const double target = v.released ? 0.0 : 1.0;
    const double tau =
        std::max(v.released ? v.fade.value_or(params_.release) / ln_1000 : 0.006, 0.001);
    const double r = std::exp(-1.0 / (sample_rate_ * tau));
    double d = v.gain - target;
    for (std::size_t k = 0; k < n; ++k) {
        const double g = target + d;
        left_[k] += voice_left_[k] * g;
        right_[k] += voice_right_[k] * g;
        energy_[k] += g * g;
        d *= r;
    }
    const double span = static_cast<double>(n) / sample_rate_;
    v.time += span;
    v.gain = target + (v.gain - target) * std::exp(-span / tau);
    if (m0 < morph_time) {
        v.morph += span;
        if (v.morph >= morph_time) {
            v.end_morph();
            v.take_pending(sample_rate_);
        }
    }
}

void Instrument::render(std::span<Frame> out) {
    const std::size_t n = out.size();
    elapsed_ += n;
    if (n == 0) return;
    left_.assign(n, 0.0);
    right_.assign(n, 0.0);
    energy_.assign(n, 0.0);
    for (Voice& v : voices_) render_voice(v, n);
    for (Voice& v : tails_) render_voice(v, n);

    peak_ = 0.0;
    const double level = params_.level;
    const double f = std::exp(-1.0 / (sample_rate_ * 0.015));
    double d = level_now_ - level;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double w = (level + d) / std::sqrt(std::max(energy_[k], 1.0));
        const double l = quantise(left_[k] * w);
        const double r = quantise(right_[k] * w);
        out[k] = {static_cast<float>(l), static_cast<float>(r)};
        peak_ = std::max({peak_, std::abs(l), std::abs(r)});
        sum += l * l + r * r;
        d *= f;
    }
    level_now_ =
        level + (level_now_ - level) * std::exp(-static_cast<double>(n) / (sample_rate_ * 0.015));
    rms_ = std::sqrt(sum / (2.0 * static_cast<double>(n)));

    std::erase_if(voices_, [](const Voice& v) { return v.released && !(v.gain >= 1e-5); });
    std::erase_if(tails_, [](const Voice& v) { return !(v.gain >= 1e-5); });

    auto frame_of = [n](std::size_t j, std::size_t m) {
        return m == 1 ? 0 : j * (n - 1) / (m - 1);
    };
    const std::size_t m = std::min<std::size_t>(n, 256);
    scope_points_.resize(m);
    for (std::size_t j = 0; j < m; ++j) scope_points_[j] = out[frame_of(j, m)].left;
    const std::size_t m2 = std::min<std::size_t>(n, 128);
    colour_trace_.resize(3 * m2);
    for (std::size_t j = 0; j < m2; ++j) {
        const double x =
            num::round_half_away(static_cast<double>(out[frame_of(j, m2)].left) * 8388608.0);
        const std::int32_t v = num::saturating_cast<std::int32_t>(x);
        colour_trace_[3 * j] = static_cast<double>(((v >> 16) & 0xFF) ^ 0x80);
        colour_trace_[3 * j + 1] = static_cast<double>((v >> 8) & 0xFF);
        colour_trace_[3 * j + 2] = static_cast<double>(v & 0xFF);
    }
}

View Instrument::view_record() const {
    const Voice* shown = nullptr;
    for (const Voice& v : voices_) {
        if (!v.released) shown = &v;
    }
    if (shown == nullptr && !voices_.empty()) shown = &voices_.back();
    const ModeSet& set = shown != nullptr ? shown->set : default_set();
    const Model& mdl = model();

    std::array<double, shape_width> displacement{};
    if (shown != nullptr) {
        const double x = std::min(shown->morph / morph_time, 1.0);
        for (const ModeOsc& o : shown->oscillators) {
            const double h = o.exc_from[0] + (static_cast<double>(o.exc_to[0]) - o.exc_from[0]) * x;
            const double s = o.exc_from[1] + (static_cast<double>(o.exc_to[1]) - o.exc_from[1]) * x;
            const float u0 = static_cast<float>(h * o.re - s * o.im);
            const float u = static_cast<float>(static_cast<double>(u0) * shown->gain);
            const float* shape = mdl.shapes.data() + shape_width * o.index;
            for (std::size_t i = 0; i < shape_width; ++i)
                displacement[i] += static_cast<double>(u) * shape[i];
        }
    }
    View view;
    view.primary.reserve(464);
    view.primary = {static_cast<double>(set.modes.size()),
                    set.coverage,
                    peak_,
                    rms_,
                    set.low_thz,
                    set.high_thz};
    for (float c : mdl.coordinates) view.primary.push_back(c);
    for (double d : displacement) view.primary.push_back(static_cast<float>(d));
    view.primary.push_back(static_cast<double>(elapsed_) / sample_rate_);
    view.primary.push_back(static_cast<double>(elapsed_));
    view.secondary = colour_trace_;
    view.segments.reserve(set.modes.size());
    for (const Mode& m : set.modes) {
        view.segments.push_back({static_cast<double>(m.index), m.frequency, m.amplitude, 0.0});
    }
    char text[96];
    std::snprintf(text, sizeof text, "1UBQ \xC2\xB7 %zu modes \xC2\xB7 %.1f%% dipole power",
                  set.modes.size(), set.coverage * 100.0);
    view.text = text;
    view.scope = scope_points_;
    return view;
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view = view_record();
}

View ubiquitin_preview(const Patch& patch) {
    Instrument instance(48000.0);
    instance.configure(patch);
    return instance.view_record();
}

} // namespace ubiquitin

std::unique_ptr<HostedEngine> make_ubiquitin(double sample_rate) {
    return std::make_unique<ubiquitin::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
