// Material Piano engine: strikes, the 128-sample control step with damper,
// memory fade and stepped pitch, string, sympathetic and board exchange,
// room, DC blocker, limiter, panic and the view.

#include "modules/sarnet-dsp/engines/material_piano.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/exact_math.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

namespace sarnet::dsp {

namespace piano {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

constexpr std::uint64_t control_period = 128;

double note_hz(double n) noexcept {
    return 440.0 * std::exp2((n - 69.0) / 12.0);
}

Complex rotation(double decay, double frequency, double rate) noexcept {
    const double w = 2.0 * pi * frequency / rate;
    return {decay * std::cos(w), decay * std::sin(w)};
}

std::size_t line_length(double seconds, double rate) noexcept {
    return std::max<std::size_t>(1, num::round_to_int<std::size_t>(seconds * rate));
}

// The energy-conserving exchange of an advanced string `p` with mode `m`.
void exchange(Complex& p, Complex& m, double c, double s) noexcept {
    const Complex old_m = m;
    m = {c * m.re - s * p.im, c * m.im + s * p.re};
    p = {c * p.re - s * old_m.im, c * p.im + s * old_m.re};
}

// One step of the first `n` partials of a bank: rotate and decay by the
// coefficient, damp, and add the hammer's push `x` (scaled by the amplitude)
// to the real part. Each partial is on its own, so the loop runs in vector
// registers; every entry gets the same operations in the same order.
template <class Bank>
__attribute__((always_inline)) inline void advance_bank(Bank& b, std::size_t n, double damp,
                                                        double x) noexcept {
    double* __restrict re = b.re.data();
    double* __restrict im = b.im.data();
    const double* __restrict cr = b.coefficient_re.data();
    const double* __restrict ci = b.coefficient_im.data();
    const double* __restrict amp = b.amp.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double s_re = cr[i] * re[i] - ci[i] * im[i];
        const double s_im = cr[i] * im[i] + ci[i] * re[i];
        re[i] = damp * s_re + amp[i] * x;
        im[i] = damp * s_im;
    }
}

// Unaligned moves between memory and a vector register.
template <class V> __attribute__((always_inline)) inline void get(V& v, const void* from) noexcept {
    std::memcpy(&v, from, sizeof v);
}
template <class V> __attribute__((always_inline)) inline void put(void* to, const V& v) noexcept {
    std::memcpy(to, &v, sizeof v);
}
// Keeps a loaded vector in its register: otherwise the compiler reads it
// from memory again for each of its uses, and the steps are short of loads
// rather than of arithmetic. The value is untouched.
template <class V> __attribute__((always_inline)) inline void hold(V& v) noexcept {
    asm("" : "+x"(v));
}

// How a round of the strings treats the empty slots: with selects, as
// absent (every slot holds a string), or through the exchange's cosine and
// sines kept per slot, whose values for an empty slot give back its mode and
// +0 for its own state, so every lane takes its new values.
enum class Round { masked, all_live, by_slot };

// One round of the sympathetic strings at slot `k` and on, one mode to a
// lane of `V`: each string is rotated, decayed and damped, then exchanges
// with its board mode in `mr`, `mi`. An empty slot stays zero and leaves
// its mode alone.
template <class V, class Mask, Round how = Round::masked>
__attribute__((always_inline)) inline void string_round(SympatheticStrings& st, std::size_t k,
                                                        V& mr, V& mi, V vd, V vc, V vs) noexcept {
    V r, i, a, b;
    get(r, st.re.data() + k);
    get(i, st.im.data() + k);
    get(a, st.coefficient_re.data() + k);
    get(b, st.coefficient_im.data() + k);
    hold(r);
    hold(i);
    hold(a);
    hold(b);
    V vs_added = vs;
    if constexpr (how == Round::by_slot) {
        get(vc, st.exchange_cos.data() + k);
        get(vs, st.exchange_sin.data() + k);
        get(vs_added, st.exchange_sin_added.data() + k);
    }
    const V s_re = a * r - b * i;
    const V s_im = a * i + b * r;
    const V pr = vd * s_re;
    const V pi_ = vd * s_im;
    const V new_mr = vc * mr - vs * pi_;
    const V new_mi = vc * mi + vs_added * pr;
    const V new_pr = vc * pr - vs * mi;
    const V new_pi = vc * pi_ + vs_added * mr;
    if constexpr (how != Round::masked) {
        put(st.re.data() + k, new_pr);
        put(st.im.data() + k, new_pi);
        mr = new_mr;
        mi = new_mi;
    } else {
        Mask on;
        get(on, st.live.data() + k);
        const Mask live_slot = on < 0;
        put(st.re.data() + k, V(live_slot ? new_pr : pr));
        put(st.im.data() + k, V(live_slot ? new_pi : pi_));
        mr = live_slot ? new_mr : mr;
        mi = live_slot ? new_mi : mi;
    }
}

// One step of the sympathetic strings, round by round, every mode at once in
// a round (lanes of `V`), the modes in `mode_re`, `mode_im`.
// Each mode meets its strings in string order and every value gets the
// operations of the one-by-one loop in the same order.
template <class V, class Mask, Round how = Round::masked>
__attribute__((always_inline)) inline void
advance_strings_kernel(SympatheticStrings& st, double* __restrict mode_re,
                       double* __restrict mode_im, double damping, double c, double s) noexcept {
    constexpr std::size_t lanes = SympatheticStrings::lanes;
    constexpr std::size_t width = sizeof(V) / sizeof(double);
    static_assert(lanes % width == 0 && (width == 2 || width == 4));
    const V vd = V{} + damping;
    const V vc = V{} + c;
    const V vs = V{} + s;
    // The columns of modes run side by side, each for as many rounds as its
    // fullest mode has strings; the rounds past that hold only empty slots.
    constexpr std::size_t columns = lanes / width;
    const std::uint8_t* depth = width == 4 ? st.quad_rounds.data() : st.pair_rounds.data();
    V mr[columns], mi[columns];
#pragma GCC unroll 8
    for (std::size_t col = 0; col < columns; ++col) {
        get(mr[col], mode_re + col * width);
        get(mi[col], mode_im + col * width);
    }
    const std::size_t rounds = st.rounds;
    for (std::size_t g = 0; g < rounds; ++g) {
#pragma GCC unroll 8
        for (std::size_t col = 0; col < columns; ++col) {
            if (g >= depth[col]) continue;
            string_round<V, Mask, how>(st, g * lanes + col * width, mr[col], mi[col], vd, vc, vs);
        }
    }
#pragma GCC unroll 8
    for (std::size_t col = 0; col < columns; ++col) {
        put(mode_re + col * width, mr[col]);
        put(mode_im + col * width, mi[col]);
    }
}

using Pair2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));
using Quad4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));

void advance_plain(PartialBank& b, std::size_t n, double damp, double x) noexcept {
    advance_bank(b, n, damp, x);
}

void advance_strings_plain(SympatheticStrings& st, double* mode_re, double* mode_im, double damping,
                           double c, double s) noexcept {
    advance_strings_kernel<Pair2, Mask2>(st, mode_re, mode_im, damping, c, s);
}

// The fixed layout of the strings in runs of four modes: how many rounds each
// run steps, in how many of them every mode of the run has a string, and how
// many strings (in string order) lie in the runs before it.
struct QuadRuns {
    static constexpr std::size_t runs = SympatheticStrings::lanes / 4;
    std::array<std::size_t, runs> depth{};
    std::array<std::size_t, runs> full{};
    std::array<std::size_t, runs + 1> first_string{};
};

constexpr QuadRuns quad_runs = [] {
    QuadRuns q;
    const auto& per_mode = SympatheticStrings::strings_per_mode;
    for (std::size_t r = 0; r < QuadRuns::runs; ++r) {
        q.depth[r] = per_mode[4 * r];
        q.full[r] = per_mode[4 * r];
        std::size_t count = 0;
        for (std::size_t m = 4 * r; m < 4 * r + 4; ++m) {
            q.depth[r] = std::max(q.depth[r], per_mode[m]);
            q.full[r] = std::min(q.full[r], per_mode[m]);
            count += per_mode[m];
        }
        q.first_string[r + 1] = q.first_string[r] + count;
    }
    return q;
}();
static_assert(quad_runs.first_string[QuadRuns::runs] == sympathetic_strings);

// The additions of a chain `sum += term(t)`, t in [`from`, `to`) in order,
// that fall on round `g` of a run of `depth` rounds: the chain is spread
// evenly over the rounds.
template <std::size_t from, std::size_t to, std::size_t depth, class Term>
__attribute__((always_inline)) inline void chain_part(std::size_t g, double& sum,
                                                      Term term) noexcept {
    static_assert(depth > 0 && from <= to);
    constexpr std::size_t per_round = (to - from + depth - 1) / depth;
#pragma GCC unroll 48
    for (std::size_t k = 0; k < per_round; ++k) {
        const std::size_t t = from + g * per_round + k;
        if (t < to) sum += term(t);
    }
}

// One run of four modes for all its rounds (a mode meets its strings in
// string order), with two chains of additions spread over the rounds: the
// strings' over [`from`, `to`) and the partials' over [`partials_from`,
// `partials_to`). The run's own work does not wait for the chains, so their
// additions run among it rather than after it.
template <std::size_t run, std::size_t from, std::size_t to, std::size_t partials_from,
          std::size_t partials_to, class StringTerm, class PartialTerm>
__attribute__((always_inline)) inline void
strings_run_summed(SympatheticStrings& st, double* __restrict mode_re, double* __restrict mode_im,
                   Quad4 vd, Quad4 vc, Quad4 vs, double& strings, StringTerm string_term,
                   double& partials, PartialTerm partial_term) noexcept {
    constexpr std::size_t lanes = SympatheticStrings::lanes;
    constexpr std::size_t depth = quad_runs.depth[run];
    constexpr std::size_t full = quad_runs.full[run];
    Quad4 mr, mi;
    get(mr, mode_re + 4 * run);
    get(mi, mode_im + 4 * run);
#pragma GCC unroll 8
    for (std::size_t g = 0; g < depth; ++g) {
        if (g < full) {
            string_round<Quad4, Mask4, Round::all_live>(st, g * lanes + 4 * run, mr, mi, vd, vc,
                                                        vs);
        } else {
            string_round<Quad4, Mask4, Round::by_slot>(st, g * lanes + 4 * run, mr, mi, vd, vc, vs);
        }
        chain_part<from, to, depth>(g, strings, string_term);
        chain_part<partials_from, partials_to, depth>(g, partials, partial_term);
    }
    put(mode_re + 4 * run, mr);
    put(mode_im + 4 * run, mi);
}

// The strings' step of the AVX2 build with the sums of the output folded in:
// the runs of four modes go one after the other, the strings' real parts of
// a run are added (in string order) while the next run is stepped, and a
// voice's partials (as `partial_sum` adds them; none when `partials` is
// null) over all the rounds. Returns the strings' sum as `string_sum` gives
// it; every value gets the operations of the plain step and sums.
template <bool with_partials>
__attribute__((always_inline)) inline double
strings_summed(SympatheticStrings& st, double* mode_re, double* mode_im, double damping, double c,
               double s, const double* partials, double& partials_total) noexcept {
    static_assert(QuadRuns::runs == 3);
    constexpr const std::array<std::uint8_t, sympathetic_strings>& slot =
        SympatheticStrings::fixed_slot;
    constexpr const QuadRuns& q = quad_runs;
    // Where the partials' chain moves on to the next run: as many additions
    // in each round.
    constexpr std::size_t count = with_partials ? partial_capacity : 0;
    constexpr std::size_t rounds = q.depth[0] + q.depth[1] + q.depth[2];
    constexpr std::size_t after_first = count * q.depth[0] / rounds;
    constexpr std::size_t after_second = count * (q.depth[0] + q.depth[1]) / rounds;
    const Quad4 vd = Quad4{} + damping;
    const Quad4 vc = Quad4{} + c;
    const Quad4 vs = Quad4{} + s;
    const double* re = st.re.data();
    const auto string_term = [re](std::size_t t) { return re[slot[t]]; };
    const auto partial_term = [partials](std::size_t t) { return partials[t]; };
    double strings = 0.0;
    double out = 0.0;
    strings_run_summed<0, 0, 0, 0, after_first>(st, mode_re, mode_im, vd, vc, vs, strings,
                                                string_term, out, partial_term);
    strings_run_summed<1, q.first_string[0], q.first_string[1], after_first, after_second>(
        st, mode_re, mode_im, vd, vc, vs, strings, string_term, out, partial_term);
    strings_run_summed<2, q.first_string[1], q.first_string[2], after_second, count>(
        st, mode_re, mode_im, vd, vc, vs, strings, string_term, out, partial_term);
    for (std::size_t t = q.first_string[2]; t < q.first_string[3]; ++t) strings += string_term(t);
    partials_total = out;
    return strings;
}

__attribute__((target("avx2"))) double advance_strings_summed(SympatheticStrings& st,
                                                              double* mode_re, double* mode_im,
                                                              double damping, double c, double s,
                                                              const double* partials,
                                                              double& partials_total) noexcept {
    if (partials == nullptr) {
        partials_total = 0.0;
        double none = 0.0;
        return strings_summed<false>(st, mode_re, mode_im, damping, c, s, nullptr, none);
    }
    return strings_summed<true>(st, mode_re, mode_im, damping, c, s, partials, partials_total);
}

using Eight = double __attribute__((vector_size(64)));
using Mask8 = std::int64_t __attribute__((vector_size(64)));

// One step of a bank's first `n` partials, a vector `V` at a time: the
// operations of `advance_bank` for every entry. The entries past the
// partials are zero (state, coefficient and amplitude) and stay +0, so the
// step runs on to the next whole vector.
template <class V>
__attribute__((always_inline)) inline void advance_lanes(PartialBank& b, std::size_t n, double damp,
                                                         double x) noexcept {
    constexpr std::size_t width = sizeof(V) / sizeof(double);
    static_assert(partial_capacity % width == 0);
    const V vd = V{} + damp;
    const V vx = V{} + x;
    for (std::size_t i = 0; i < n; i += width) {
        V r, im, cr, ci, amp;
        get(r, b.re.data() + i);
        get(im, b.im.data() + i);
        get(cr, b.coefficient_re.data() + i);
        get(ci, b.coefficient_im.data() + i);
        get(amp, b.amp.data() + i);
        hold(r);
        hold(im);
        hold(cr);
        hold(ci);
        const V s_re = cr * r - ci * im;
        const V s_im = cr * im + ci * r;
        put(b.re.data() + i, V(vd * s_re + amp * vx));
        put(b.im.data() + i, V(vd * s_im));
    }
}

__attribute__((target("avx2,avx512f"))) void advance_eight(PartialBank& b, std::size_t n,
                                                           double damp, double x) noexcept {
    advance_lanes<Eight>(b, n, damp, x);
}

__attribute__((target("avx2"))) void advance_wide(PartialBank& b, std::size_t n, double damp,
                                                  double x) noexcept {
    advance_lanes<Quad4>(b, n, damp, x);
}

// The strings' step with the first eight modes in one register and the
// last four in another; each mode still meets its strings in string order.
__attribute__((target("avx2,avx512f"))) void
advance_strings_eight(SympatheticStrings& st, double* __restrict mode_re,
                      double* __restrict mode_im, double damping, double c, double s) noexcept {
    constexpr std::size_t lanes = SympatheticStrings::lanes;
    static_assert(lanes == 12);
    const std::size_t low = std::max(st.quad_rounds[0], st.quad_rounds[1]);
    const std::size_t high = st.quad_rounds[2];
    Eight mr8, mi8;
    Quad4 mr4, mi4;
    get(mr8, mode_re);
    get(mi8, mode_im);
    get(mr4, mode_re + 8);
    get(mi4, mode_im + 8);
    const Eight d8 = Eight{} + damping, c8 = Eight{} + c, s8 = Eight{} + s;
    const Quad4 d4 = Quad4{} + damping, c4 = Quad4{} + c, s4 = Quad4{} + s;
    const std::size_t rounds = std::max(low, high);
    const std::size_t full = st.full_rounds_of_eight;
    for (std::size_t g = 0; g < rounds; ++g) {
        if (g < full) {
            string_round<Eight, Mask8, Round::all_live>(st, g * lanes, mr8, mi8, d8, c8, s8);
        } else if (g < low) {
            string_round<Eight, Mask8, Round::by_slot>(st, g * lanes, mr8, mi8, d8, c8, s8);
        }
        if (g < high)
            string_round<Quad4, Mask4, Round::by_slot>(st, g * lanes + 8, mr4, mi4, d4, c4, s4);
    }
    put(mode_re, mr8);
    put(mode_im, mi8);
    put(mode_re + 8, mr4);
    put(mode_im + 8, mi4);
}

// The sum of a voice's partials (their real parts, in partial order). The
// entries past a voice's partials stay +0, and adding +0 to a sum that
// started at +0 leaves it as it is: the loop runs over the whole bank with
// a fixed count.
double partial_sum(const Voice& v) noexcept {
    const double* re = v.bank.re.data();
    double out = 0.0;
#pragma GCC unroll 48
    for (std::size_t i = 0; i < partial_capacity; ++i) out += re[i];
    return out;
}

// The sum of the strings' real parts in string order and, alongside it,
// that of a voice's bank (as `partial_sum` adds it; none when `partials` is
// null): two chains of additions, each in its own order, run side by side
// rather than one after the other.
double string_sum(const SympatheticStrings& st, const double* partials,
                  double& partials_total) noexcept {
    static_assert(sympathetic_strings == partial_capacity);
    const double* re = st.re.data();
    constexpr const std::array<std::uint8_t, sympathetic_strings>& slot =
        SympatheticStrings::fixed_slot;
    double strings = 0.0;
    double out = 0.0;
    if (partials == nullptr) {
#pragma GCC unroll 48
        for (std::size_t i = 0; i < sympathetic_strings; ++i) strings += re[slot[i]];
    } else {
#pragma GCC unroll 48
        for (std::size_t i = 0; i < sympathetic_strings; ++i) {
            strings += re[slot[i]];
            out += partials[i];
        }
    }
    partials_total = out;
    return strings;
}

std::string whole(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", x);
    return text;
}

} // namespace

void SympatheticStrings::set_exchange(double c, double s) noexcept {
    for (std::size_t k = 0; k < slots; ++k) {
        const bool on = live[k] != 0;
        exchange_cos[k] = on ? c : 1.0;
        exchange_sin[k] = on ? s : 0.0;
        exchange_sin_added[k] = on ? s : -0.0;
    }
}

std::size_t nearest(double f) noexcept {
    std::size_t best = 0;
    double distance = std::fabs(std::log(f / board_frequencies[0]));
    for (std::size_t i = 1; i < board_modes; ++i) {
        const double d = std::fabs(std::log(f / board_frequencies[i]));
        if (d < distance) {
            best = i;
            distance = d;
        }
    }
    return best;
}

double stepped_ratio(double quantum, double energy, double reference) noexcept {
    const double g = std::sqrt(energy / reference);
    const double s = std::floor(std::min(1.0, g) * 8.0) / 8.0;
    return std::exp2(quantum * 2.5 * s / 12.0);
}

Controls controls_from(const Patch& patch) noexcept {
    Controls c{};
    const auto table = spec_table(Engine::MaterialPiano);
    for (std::size_t k = 0; k < c.size(); ++k) {
        const double x = patch.values[k];
        c[k] = std::isnan(x) ? table[k].default_value : num::clamp(x, table[k].min, table[k].max);
    }
    return c;
}

double Voice::current_energy() const noexcept {
    double e = 0.0;
    for (std::size_t i = 0; i < partials.size(); ++i) e += Complex{bank.re[i], bank.im[i]}.norm();
    return e;
}

Instrument::Instrument(double rate)
    : sample_rate(rate), dc_coeff(std::exp(-2.0 * pi * 18.0 / rate)),
      thump_decay(std::exp(-1.0 / (0.008 * rate))), limiter_decay(std::exp(-1.0 / (0.12 * rate))),
      gain_coeff(1.0 - std::exp(-1.0 / (0.015 * rate))) {
    const std::array<double, 4> lengths{0.0311, 0.0397, 0.0479, 0.0593};
    for (std::size_t i = 0; i < room.size(); ++i)
        room[i].samples.assign(line_length(lengths[i], rate), 0.0);
    for (std::size_t i = 0; i < board_modes; ++i) {
        const double f = board_frequencies[i];
        const Complex c = rotation(std::exp(-3.0 * (1.0 + 0.00012 * f) / (0.65 * rate)), f, rate);
        board.coefficient_re[i] = c.re;
        board.coefficient_im[i] = c.im;
    }
    SympatheticStrings& strings = sympathetic;
    std::array<std::size_t, board_modes> filled{};
    for (std::size_t i = 0; i < sympathetic_strings; ++i) {
        const double f = note_hz(static_cast<double>(36 + i));
        const Complex c = rotation(std::exp(-3.0 * (1.0 + 0.00012 * f) / (4.0 * rate)), f, rate);
        const std::size_t m = std::min(nearest(f), SympatheticStrings::lanes - 1);
        // The strings of one mode stay in order; the pitches are fixed, so
        // no mode takes more than six of them.
        const std::size_t slot = filled[m]++ * SympatheticStrings::lanes + m;
        strings.slot[i] = static_cast<std::uint8_t>(slot);
        strings.board[i] = static_cast<std::uint8_t>(m);
        strings.coefficient_re[slot] = c.re;
        strings.coefficient_im[slot] = c.im;
        strings.live[slot] = -1;
        strings.rounds = std::max(strings.rounds, filled[m]);
    }
    for (std::size_t m = 0; m < SympatheticStrings::lanes; ++m) {
        std::uint8_t& pair = strings.pair_rounds[m / 2];
        std::uint8_t& quad = strings.quad_rounds[m / 4];
        pair = std::max(pair, static_cast<std::uint8_t>(filled[m]));
        quad = std::max(quad, static_cast<std::uint8_t>(filled[m]));
    }
    strings.full_rounds_of_eight =
        static_cast<std::uint8_t>(*std::min_element(filled.begin(), filled.begin() + 8));
    for (std::size_t q = 0; q < strings.full_quad_rounds.size(); ++q) {
        strings.full_quad_rounds[q] = static_cast<std::uint8_t>(
            *std::min_element(filled.begin() + 4 * q, filled.begin() + 4 * q + 4));
    }
    // The longest hammer contact is that of the lowest key at hardness 0,
    // about 5.8 ms.
    const std::size_t pulse_capacity =
        num::saturating_cast<std::size_t>(std::ceil(0.0062 * rate)) + 16;
    for (std::size_t i = 0; i < max_voices; ++i) {
        pool_[i].partials.reserve(partial_capacity);
        pool_[i].hammer_pulse.reserve(pulse_capacity);
        order_[i] = static_cast<std::uint8_t>(i);
    }
    strings.set_exchange(sympathetic_cos, sympathetic_sin);
    controls = controls_from(Patch::for_engine(Engine::MaterialPiano));
    set_wide(true);
}

const Voice* Instrument::voice_for(std::uint8_t key) const noexcept {
    for (std::size_t j = 0; j < count_; ++j) {
        if (voice(j).key == key) return &voice(j);
    }
    return nullptr;
}

void Instrument::remove(std::size_t j) noexcept {
    const std::uint8_t slot = order_[j];
    for (std::size_t i = j; i + 1 < count_; ++i) order_[i] = order_[i + 1];
    --count_;
    order_[count_] = slot;
}

Voice& Instrument::append(std::uint8_t key) {
    Voice& v = pool_[order_[count_]];
    ++count_;
    v.partials.clear();
    v.bank = {};
    v.coupled_count = 0;
    v.hammer_pulse.clear();
    v.cursor = 0;
    v.f0 = note_hz(static_cast<double>(key));
    v.decay_scale = std::pow(220.0 / v.f0, 0.23);
    v.ratio = 1.0;
    v.damp = 1.0;
    v.energy = 0.0;
    v.reference = 0.01;
    v.output = 0.0;
    v.age = 0.0;
    const double o = num::clamp((static_cast<double>(key) - 64.0) / 90.0, -0.42, 0.42);
    v.left = std::sqrt((1.0 - o) / 2.0);
    v.right = std::sqrt((1.0 + o) / 2.0);
    v.key = key;
    return v;
}

void Instrument::apply_patch(const Patch& applied) {
    std::array<double, 8> values{};
    std::copy_n(applied.values.begin(), values.size(), values.begin());
    bool differs = !params;
    for (std::size_t k = 0; k < values.size() && !differs; ++k)
        differs = !(values[k] == (*params)[k]);
    if (differs) dirty = true;
    params = values;
    controls = controls_from(applied);
}

void Instrument::build_partials(Voice& v, unsigned note) const {
    const unsigned top = note < 45 ? 36 : 28;
    for (unsigned k = 1; k <= top; ++k) {
        const double kd = static_cast<double>(k);
        if (std::sqrt((0.0035 * kd * kd + 1.0) / 1.0035) * kd * v.f0 * 1.2 > 0.44 * sample_rate)
            break;
        const bool strings = note >= 40 && k <= 9;
        for (double cents : {0.0, -1.0, 1.0}) {
            if (cents != 0.0 && !strings) break;
            if (cents > 0.0 && note < 58) break;
            if (v.partials.size() == partial_capacity) return;
            Partial p;
            p.k = kd;
            p.cents = cents;
            p.decay_divisor = 0.035 * std::pow(kd, 1.55) + 1.0;
            v.partials.push_back(p);
        }
    }
}

void Instrument::tune(Voice& v, const Controls& c) const noexcept {
    if (fused_) {
        tune_fused(v, c);
        return;
    }
    const double t = v.decay_scale * (11.0 * c[value::decay] + 2.0);
    // The partials of one k (a string's two or three, side by side) share
    // their decay: it is worked out once for them.
    double divisor = std::numeric_limits<double>::quiet_NaN();
    double decay = 0.0;
    for (std::size_t i = 0; i < v.partials.size(); ++i) {
        Partial& p = v.partials[i];
        if (!(p.decay_divisor == divisor)) {
            divisor = p.decay_divisor;
            const double t60 = std::max(t / divisor, 0.12);
            decay = std::exp(-6.9078 / (t60 * sample_rate));
        }
        const Complex coefficient = rotation(decay, p.freq * v.ratio, sample_rate);
        v.bank.coefficient_re[i] = coefficient.re;
        v.bank.coefficient_im[i] = coefficient.im;
        if (!p.coupled) continue;
        const double angle = (0.65 * p.k + 1.5) * 2.0 * pi * c[value::coupling] / sample_rate;
        p.exchange_cos = std::cos(angle);
        p.exchange_sin = std::sin(angle);
    }
}

// The steps of `tune` with every turn's sine and cosine (the partials'
// rotations, then the coupled partials' exchange angles) in one call of the
// fused kernels, and each decay from the small-argument exponential.
__attribute__((target("avx2,fma"))) void Instrument::tune_fused(Voice& v,
                                                                const Controls& c) const noexcept {
    const double t = v.decay_scale * (11.0 * c[value::decay] + 2.0);
    const std::size_t n = v.partials.size();
    alignas(32) std::array<double, 2 * partial_capacity> angle, sines, cosines;
    std::array<std::uint8_t, partial_capacity> coupled;
    std::size_t turns = n;
    for (std::size_t i = 0; i < n; ++i) {
        const Partial& p = v.partials[i];
        angle[i] = 2.0 * pi * (p.freq * v.ratio) / sample_rate;
        if (!p.coupled) continue;
        coupled[turns - n] = static_cast<std::uint8_t>(i);
        angle[turns++] = (0.65 * p.k + 1.5) * 2.0 * pi * c[value::coupling] / sample_rate;
    }
    exact::sin_cos_n(angle.data(), sines.data(), cosines.data(), turns);
    double divisor = std::numeric_limits<double>::quiet_NaN();
    double decay = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Partial& p = v.partials[i];
        if (!(p.decay_divisor == divisor)) {
            divisor = p.decay_divisor;
            const double t60 = std::max(t / divisor, 0.12);
            decay = exact::small_exp(-6.9078 / (t60 * sample_rate));
        }
        v.bank.coefficient_re[i] = decay * cosines[i];
        v.bank.coefficient_im[i] = decay * sines[i];
    }
    for (std::size_t k = n; k < turns; ++k) {
        Partial& p = v.partials[coupled[k - n]];
        p.exchange_cos = cosines[k];
        p.exchange_sin = sines[k];
    }
}

void Instrument::strike(Voice& v, double velocity, const Controls& c) {
    const double m = key_memory[v.key] * c[value::memory];
    const double hardness = num::clamp(c[value::hammer] + 0.24 * velocity + 0.2 * m, 0.0, 1.0);
    if (!v.partials.empty()) {
        const double stiffness = c[value::stiffness];
        const double b = (1.0 + 0.25 * m) *
                         (1.0 + 0.4 * std::fabs(static_cast<double>(v.key) - 60.0) / 48.0) *
                         (0.0012 * stiffness * stiffness + 2.5e-5);
        const double spread = 1.5 * c[value::coupling] + 0.7;
        const double rolloff = 24.0 * hardness + 8.0;
        double sum = 0.0;
        for (Partial& p : v.partials) {
            p.freq = p.k * v.f0 * std::sqrt((b * p.k * p.k + 1.0) / (1.0 + b)) *
                     std::exp2(spread * p.cents / 1200.0);
            p.amp = std::sin(0.137 * pi * p.k) * std::exp(-p.k / rolloff) / std::pow(p.k, 0.65);
            p.coupled = p.k <= 4.0 && p.cents == 0.0;
            if (p.coupled) p.board = nearest(p.freq);
            sum += p.amp * p.amp;
        }
        const double norm = sum == 0.0 ? 1.0 : std::sqrt(sum);
        v.coupled_count = 0;
        for (std::size_t i = 0; i < v.partials.size(); ++i) {
            Partial& p = v.partials[i];
            p.amp /= norm;
            v.bank.amp[i] = p.amp;
            if (p.coupled) v.coupled[v.coupled_count++] = static_cast<std::uint8_t>(i);
        }
    }

    const double contact =
        std::min(std::pow(220.0 / v.f0, 0.12) * (0.0045 - 0.0036 * hardness), 0.62 / v.f0);
    std::size_t n = num::round_to_int<std::size_t>(contact * sample_rate);
    if (n < 9) n = 8;
    n = std::min(n, v.hammer_pulse.capacity());
    v.hammer_pulse.resize(n);
    const double peak = 0.68 * std::pow(velocity, 1.55);
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double x = (static_cast<double>(j) + 0.5) / static_cast<double>(n);
        v.hammer_pulse[j] =
            (1.0 - x * (0.18 + 0.18 * m)) * std::pow(std::sin(pi * x), hardness + 1.5);
        sum += v.hammer_pulse[j];
    }
    for (double& p : v.hammer_pulse) p *= sum > 0.0 ? peak / sum : 0.0;
    v.cursor = 0;
    v.age = 0.0;
    v.reference = std::max(v.reference, 0.55 * peak * peak);
    tune(v, c);
    key_memory[v.key] = std::min(1.0, key_memory[v.key] + 0.32 * velocity * velocity);
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    switch (a.op) {
    case op::reset:
    case op::settle:
    case op::rearm:
        panic();
        return;
    case op::sustain:
        pedal = a.note;
        return;
    case op::note:
        break;
    default:
        return;
    }
    const std::uint8_t key = std::clamp(a.note, lowest_key, highest_key);
    if (a.on == 0) {
        if (counts[key] > 0) --counts[key];
        return;
    }
    const double raw = a.value_f64();
    const double velocity = raw == 0.0 || std::isnan(raw) ? 0.65 : num::clamp(raw, 0.04, 1.0);
    if (counts[key] < 0xFFFF) ++counts[key];
    const Controls c = controls_from(applied);
    for (std::size_t j = 0; j < count_; ++j) {
        if (voice(j).key == key) {
            strike(voice(j), velocity, c);
            return;
        }
    }
    if (count_ == max_voices) {
        std::size_t quietest = 0;
        double lowest = 0.0;
        for (std::size_t j = 0; j < count_; ++j) {
            const Voice& v = voice(j);
            const double score = v.energy + (counts[v.key] != 0 ? 10.0 : 0.0);
            if (j == 0 || score < lowest) {
                quietest = j;
                lowest = score;
            }
        }
        const Voice& gone = voice(quietest);
        thump.left += gone.output * gone.left;
        thump.right += gone.output * gone.right;
        remove(quietest);
    }
    Voice& v = append(key);
    build_partials(v, a.note);
    strike(v, velocity, c);
}

void Instrument::release_stacked(std::uint8_t note, std::uint16_t extra) {
    const std::uint8_t key = std::clamp(note, lowest_key, highest_key);
    counts[key] = static_cast<std::uint16_t>(counts[key] > extra ? counts[key] - extra : 0);
}

void Instrument::control_step() {
    const Controls& c = controls;
    const double dt = static_cast<double>(control_period) / sample_rate;
    const double fade = std::exp(-dt / (12.0 * c[value::memory] + 1.5));
    for (unsigned k = lowest_key; k <= highest_key; ++k) key_memory[k] *= fade;

    const double released = std::exp(-1.0 / (0.045 * sample_rate));
    const double damper_rate = 1.0 - std::exp(-dt / 0.012);
    const double glide = 1.0 - std::exp(-dt / 0.018);
    for (std::size_t j = 0; j < count_;) {
        Voice& v = voice(j);
        v.energy = v.current_energy();
        v.age += dt;
        if (v.age > 1.0 && v.energy < 1e-11 && counts[v.key] == 0) {
            remove(j);
            continue;
        }
        const double target = counts[v.key] != 0 || v.key > 88 || pedal != 0 ? 1.0 : released;
        v.damp += (target - v.damp) * damper_rate;
        const double ratio =
            v.ratio + (stepped_ratio(c[value::quantum], v.energy, v.reference) - v.ratio) * glide;
        if (dirty || !(std::fabs(ratio - v.ratio) <= 1e-7)) {
            v.ratio = ratio;
            tune(v, c);
        }
        ++j;
    }
    const double angle = 2.0 * pi * c[value::coupling] * (pedal != 0 ? 1.7 : 0.08) / sample_rate;
    sympathetic_cos = std::cos(angle);
    sympathetic_sin = std::sin(angle);
    sympathetic.set_exchange(sympathetic_cos, sympathetic_sin);
    dirty = false;
    sympathetic_damping = pedal != 0 ? 1.0 : std::exp(-1.0 / (0.055 * sample_rate));
}

void Instrument::set_wide(bool wide, bool eight_lanes) noexcept {
    wide_ = wide && num::avx2_available();
    eight_lanes_ = wide_ && eight_lanes && num::avx512_available();
    fused_ = wide_ && num::avx2_fma_available();
}

// Advances the partials of `v` by one sample. The partials only meet
// through the board, so all of them are stepped first, then the coupled
// ones exchange with their modes in partial order: the operations of the
// one-by-one loop, in the same order for every value.
__attribute__((always_inline)) inline void Instrument::advance_voice(Voice& v, double x) noexcept {
    const std::size_t n = v.partials.size();
    PartialBank& b = v.bank;
    if (eight_lanes_) {
        advance_eight(b, n, v.damp, x);
    } else if (wide_) {
        advance_wide(b, n, v.damp, x);
    } else {
        advance_plain(b, n, v.damp, x);
    }
    for (std::size_t c = 0; c < v.coupled_count; ++c) {
        const std::size_t i = v.coupled[c];
        const Partial& p = v.partials[i];
        Complex state{b.re[i], b.im[i]};
        Complex mode = board.state(p.board);
        exchange(state, mode, p.exchange_cos, p.exchange_sin);
        b.re[i] = state.re;
        b.im[i] = state.im;
        board.re[p.board] = mode.re;
        board.im[p.board] = mode.im;
    }
}

// Steps the sympathetic strings and their exchange with the board; returns
// the sum of the strings' real parts and sets `partials_total` to that of
// `partials` (a voice's bank; none when null), as `string_sum` gives them.
__attribute__((always_inline)) inline double
Instrument::advance_sympathetic(const double* partials, double& partials_total) noexcept {
    static_assert(SympatheticStrings::lanes <= board_modes);
    if (eight_lanes_) {
        advance_strings_eight(sympathetic, board.re.data(), board.im.data(), sympathetic_damping,
                              sympathetic_cos, sympathetic_sin);
    } else if (wide_) {
        return advance_strings_summed(sympathetic, board.re.data(), board.im.data(),
                                      sympathetic_damping, sympathetic_cos, sympathetic_sin,
                                      partials, partials_total);
    } else {
        advance_strings_plain(sympathetic, board.re.data(), board.im.data(), sympathetic_damping,
                              sympathetic_cos, sympathetic_sin);
    }
    return string_sum(sympathetic, partials, partials_total);
}

Pair frame_plain(Instrument& piano) noexcept {
    return piano.frame();
}

__attribute__((target("avx2"))) Pair frame_wide(Instrument& piano) noexcept {
    return piano.frame();
}

// A run of frames with the frame step inlined in the loop.
void frames_plain(Instrument& piano, std::span<Pair> out) noexcept {
    for (Pair& s : out) s = piano.frame();
}

__attribute__((target("avx2"))) void frames_wide(Instrument& piano, std::span<Pair> out) noexcept {
    for (Pair& s : out) s = piano.frame();
}

Pair Instrument::sample(const Patch& applied) {
    (void)applied;
    return wide_ ? frame_wide(*this) : frame_plain(*this);
}

void Instrument::sample_run(const Patch& applied, std::span<Pair> out) {
    (void)applied;
    if (wide_) {
        frames_wide(*this, out);
    } else {
        frames_plain(*this, out);
    }
}

__attribute__((always_inline)) inline Pair Instrument::frame() noexcept {
    if (block_counter % control_period == 0) control_step();
    ++block_counter;

    double left = 0.0;
    double right = 0.0;
    for (std::size_t j = 0; j < count_; ++j) {
        Voice& v = voice(j);
        double x = 0.0;
        if (v.cursor < v.hammer_pulse.size()) x = v.hammer_pulse[v.cursor++];
        advance_voice(v, x);
        // The last voice's sum waits for the strings and runs beside theirs.
        if (j + 1 == count_) break;
        const double out = partial_sum(v);
        v.output = out;
        left += out * v.left;
        right += out * v.right;
    }
    double out = 0.0;
    const double strings =
        advance_sympathetic(count_ == 0 ? nullptr : voice(count_ - 1).bank.re.data(), out);
    if (count_ != 0) {
        Voice& v = voice(count_ - 1);
        v.output = out;
        left += out * v.left;
        right += out * v.right;
    }
    // The modes turn four at a time and weigh their real parts for the two
    // sides; the weighed parts are then added in mode order.
    std::array<double, BoardModes::padded> to_left, to_right;
    static_assert(BoardModes::padded % 4 == 0 && board_modes <= BoardModes::padded);
    for (std::size_t i = 0; i < BoardModes::padded; i += 4) {
        Quad4 cr, ci, re, im;
        get(cr, board.coefficient_re.data() + i);
        get(ci, board.coefficient_im.data() + i);
        get(re, board.re.data() + i);
        get(im, board.im.data() + i);
        const Quad4 new_re = cr * re - ci * im;
        const Quad4 new_im = cr * im + ci * re;
        put(board.re.data() + i, new_re);
        put(board.im.data() + i, new_im);
        put(to_left.data() + i, Quad4(new_re * Quad4{0.34, 0.24, 0.34, 0.24}));
        put(to_right.data() + i, Quad4(new_re * Quad4{0.24, 0.34, 0.24, 0.34}));
    }
    for (std::size_t i = 0; i < board_modes; ++i) {
        left += to_left[i];
        right += to_right[i];
    }
    left += 0.18 * strings + thump.left;
    right += 0.18 * strings + thump.right;
    thump.left *= thump_decay;
    thump.right *= thump_decay;

    std::array<double, 4> y{};
    for (std::size_t i = 0; i < room.size(); ++i) {
        RoomLine& line = room[i];
        line.state += (line.samples[line.index] - line.state) * 0.35;
        y[i] = line.state;
        // The lines of all the racks that play together outgrow the cache:
        // ask for the memory a few steps ahead of the read.
        if (line.index + 32 < line.samples.size())
            __builtin_prefetch(line.samples.data() + line.index + 32, 1);
    }
    const double u = 0.12 * (left + right);
    const std::array<double, 4> feed{
        u + 0.4 * (y[0] + y[1] + y[2] + y[3]), u + 0.4 * (y[0] - y[1] + y[2] - y[3]),
        u + 0.4 * (y[0] + y[1] - y[2] - y[3]), u + 0.4 * (y[0] - y[1] - y[2] + y[3])};
    for (std::size_t i = 0; i < room.size(); ++i) {
        RoomLine& line = room[i];
        line.samples[line.index] = feed[i];
        if (++line.index == line.samples.size()) line.index = 0;
    }
    left += controls[value::room] * (y[0] + y[2]);
    right += controls[value::room] * (y[1] + y[3]);

    const double volume = controls[value::volume];
    gain += (0.72 * volume * volume - gain) * gain_coeff;

    auto block = [this](double x, double& in, double& out) {
        out = x - in + dc_coeff * out;
        in = x;
        return out * gain;
    };
    double l = block(left, dc_in.left, dc_out.left);
    double r = block(right, dc_in.right, dc_out.right);
    if (!std::isfinite(l) || !std::isfinite(r)) {
        panic();
        return {};
    }
    limiter = std::max(limiter * limiter_decay, std::max(std::fabs(l), std::fabs(r)));
    if (limiter > 0.88) {
        l *= 0.88 / limiter;
        r *= 0.88 / limiter;
    }
    return {l, r};
}

void Instrument::panic() noexcept {
    count_ = 0;
    for (std::size_t i = 0; i < max_voices; ++i) order_[i] = static_cast<std::uint8_t>(i);
    counts.fill(0);
    key_memory.fill(0.0);
    board.re.fill(0.0);
    board.im.fill(0.0);
    sympathetic.re.fill(0.0);
    sympathetic.im.fill(0.0);
    for (RoomLine& line : room) {
        std::fill(line.samples.begin(), line.samples.end(), 0.0);
        line.state = 0.0;
    }
    dc_in = dc_out = thump = {};
    limiter = 0.0;
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view.primary.assign(keys, 0.0);
    view.secondary.resize(keys);
    for (std::size_t j = 0; j < count_; ++j) {
        const Voice& v = voice(j);
        view.primary[v.key - lowest_key] = std::sqrt(v.current_energy());
    }
    for (std::size_t k = 0; k < keys; ++k) view.secondary[k] = key_memory[k + lowest_key];
    view.segments.clear();
    double body = 0.0;
    for (std::size_t i = 0; i < board_modes; ++i) body += board.state(i).norm();
    double strings = 0.0;
    for (std::size_t i = 0; i < sympathetic_strings; ++i) strings += sympathetic.state(i).norm();
    std::string text = "Body ";
    text.append(whole(100.0 * std::sqrt(body)))
        .append(" · Sympathetic ")
        .append(whole(100.0 * std::sqrt(strings)))
        .append(" · ")
        .append(std::to_string(count_))
        .append(" voices");
    view.text = std::move(text);
}

} // namespace piano

std::unique_ptr<HostedEngine> make_material_piano(double sample_rate) {
    return std::make_unique<piano::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
