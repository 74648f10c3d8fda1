// The excitable ring: 32 cells of an excitable medium coupled by diffusion,
// stepped by Heun's method in sub-steps of at most 0.016 model time.

#include "modules/sarnet-dsp/engines/field/field_params.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sarnet::dsp::field {

namespace {

constexpr std::size_t n = Ring::cells;
using Cells = std::array<double, n>;

void circulating(Ring& r) noexcept {
    for (std::size_t j : {2u, 3u, 4u}) {
        r.u[j] = 0.98;
        r.v[j] = 0.0;
    }
    for (std::size_t j : {0u, 1u}) {
        r.u[j] = 0.0;
        r.v[j] = 0.8;
    }
    for (std::size_t j = 26; j < 32; ++j) {
        r.u[j] = 0.0;
        r.v[j] = 0.8;
    }
}

// The patch's terms of a step: the first two cells have a threshold of
// their own (lowered by the drive), the others share one.
struct Terms {
    double coupling, recovery, first_threshold, threshold;
};

struct Rates {
    double coupling, recovery;
    Cells b;

    static Rates of(const Terms& terms) noexcept {
        Rates rates;
        rates.coupling = terms.coupling;
        rates.recovery = terms.recovery;
        rates.b.fill(terms.threshold);
        rates.b[0] = rates.b[1] = terms.first_threshold;
        return rates;
    }

    // Written without wrapped indices (the ring's neighbours come from a
    // padded copy), so that the compiler runs it on vectors of cells; every
    // cell keeps its own order of operations, so every width gives the
    // same bits.
    [[gnu::always_inline]] inline void operator()(const Cells& u, const Cells& v, Cells& du,
                                                  Cells& dv) const noexcept {
        // Every element is written below: no zeroing (it cost a tenth of the step).
        std::array<double, n + 2> ring;
        ring[0] = u[n - 1];
        for (std::size_t j = 0; j < n; ++j) ring[j + 1] = u[j];
        ring[n + 1] = u[0];
        for (std::size_t j = 0; j < n; ++j) {
            const double left = ring[j];
            const double right = ring[j + 2];
            du[j] = coupling * (left + right - 2.0 * u[j]) +
                    25.0 * u[j] * (1.0 - u[j]) * (u[j] - (v[j] + b[j]) / 0.75);
            dv[j] = recovery * (u[j] - v[j]);
        }
    }
};

// Heun's method over the sub-steps.
[[gnu::always_inline]] inline void heun_substeps(Ring& r, const Rates& rates, double dt) noexcept {
    Cells du, dv, u1, v1, du1, dv1;
    for (unsigned s = 0; s < r.substeps; ++s) {
        rates(r.u, r.v, du, dv);
        for (std::size_t j = 0; j < n; ++j) {
            u1[j] = r.u[j] + dt * du[j];
            v1[j] = r.v[j] + dt * dv[j];
        }
        rates(u1, v1, du1, dv1);
        for (std::size_t j = 0; j < n; ++j) {
            r.u[j] += dt * 0.5 * (du[j] + du1[j]);
            r.v[j] += dt * 0.5 * (dv[j] + dv1[j]);
        }
    }
}

// Each cell on its own (so on vectors): whether a cell is out of bounds
// (the ring halts), and a value below 1e-24 (or not a number) flushed to zero.
[[gnu::always_inline]] inline bool bound_cells(Cells& cells) noexcept {
    unsigned blown = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double x = cells[j];
        blown |= static_cast<unsigned>(x > 1.001) | static_cast<unsigned>(x < -0.001) |
                 static_cast<unsigned>(std::abs(x) == std::numeric_limits<double>::infinity());
        cells[j] = x >= 1e-24 ? x : 0.0;
    }
    return blown != 0;
}

void heun_plain(Ring& r, const Rates& rates, double dt) noexcept {
    heun_substeps(r, rates, dt);
}

bool bound_plain(Ring& r) noexcept {
    const bool u = bound_cells(r.u);
    return bound_cells(r.v) || u;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The rates of four cells on vectors, in the order `Rates` writes them: the
// cells `c`, the four before them `before` and the four after them `after`.
struct WideRates {
    __m256d coupling, recovery, two, twenty_five, one, three_quarters;

    __attribute__((target("avx2"))) inline void operator()(__m256d before, __m256d c, __m256d after,
                                                           __m256d w, __m256d b, __m256d& du,
                                                           __m256d& dv) const noexcept {
        // [before3, c0, c1, c2] and [c1, c2, c3, after0].
        const __m256d left = _mm256_shuffle_pd(_mm256_permute2f128_pd(before, c, 0x21), c, 0b0101);
        const __m256d right = _mm256_shuffle_pd(c, _mm256_permute2f128_pd(c, after, 0x21), 0b0101);
        const __m256d diffusion = _mm256_mul_pd(
            coupling, _mm256_sub_pd(_mm256_add_pd(left, right), _mm256_mul_pd(two, c)));
        const __m256d excitation =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(twenty_five, c), _mm256_sub_pd(one, c)),
                          _mm256_sub_pd(c, _mm256_div_pd(_mm256_add_pd(w, b), three_quarters)));
        du = _mm256_add_pd(diffusion, excitation);
        dv = _mm256_mul_pd(recovery, _mm256_sub_pd(c, w));
    }
};

// `bound_cells` on four cells of a vector: the lanes out of bounds set in
// `blown`, and the cell flushed.
__attribute__((target("avx2"))) inline __m256d bound_lanes(__m256d x, __m256d& blown) noexcept {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    const __m256d out = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(x, _mm256_set1_pd(1.001), _CMP_GT_OQ),
                     _mm256_cmp_pd(x, _mm256_set1_pd(-0.001), _CMP_LT_OQ)),
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(std::numeric_limits<double>::infinity()),
                      _CMP_EQ_OQ));
    blown = _mm256_or_pd(blown, out);
    return _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(1e-24), _CMP_GE_OQ), x);
}

// Heun's method as `heun_substeps` writes it, four cells at a time, the
// neighbours shuffled in from the vectors beside: the same operations on
// every cell, so the same bits. The cells are bounded as `bound_plain`
// bounds them before they go back to memory; whether one is out of bounds.
__attribute__((target("avx2"))) bool heun_bound_wide(Ring& r, const Rates& rates,
                                                     double dt) noexcept {
    constexpr std::size_t m = n / 4;
    __m256d u[m], v[m], b[m], u1[m], v1[m], du[m], dv[m];
    for (std::size_t k = 0; k < m; ++k) {
        u[k] = _mm256_loadu_pd(&r.u[4 * k]);
        v[k] = _mm256_loadu_pd(&r.v[4 * k]);
        b[k] = _mm256_loadu_pd(&rates.b[4 * k]);
    }
    const WideRates wide{_mm256_set1_pd(rates.coupling),
                         _mm256_set1_pd(rates.recovery),
                         _mm256_set1_pd(2.0),
                         _mm256_set1_pd(25.0),
                         _mm256_set1_pd(1.0),
                         _mm256_set1_pd(0.75)};
    const __m256d step = _mm256_set1_pd(dt);
    const __m256d half_step = _mm256_set1_pd(dt * 0.5);
    for (unsigned s = 0; s < r.substeps; ++s) {
        for (std::size_t k = 0; k < m; ++k) {
            wide(u[(k + m - 1) % m], u[k], u[(k + 1) % m], v[k], b[k], du[k], dv[k]);
            u1[k] = _mm256_add_pd(u[k], _mm256_mul_pd(step, du[k]));
            v1[k] = _mm256_add_pd(v[k], _mm256_mul_pd(step, dv[k]));
        }
        for (std::size_t k = 0; k < m; ++k) {
            __m256d du1, dv1;
            wide(u1[(k + m - 1) % m], u1[k], u1[(k + 1) % m], v1[k], b[k], du1, dv1);
            u[k] = _mm256_add_pd(u[k], _mm256_mul_pd(half_step, _mm256_add_pd(du[k], du1)));
            v[k] = _mm256_add_pd(v[k], _mm256_mul_pd(half_step, _mm256_add_pd(dv[k], dv1)));
        }
    }
    __m256d blown = _mm256_setzero_pd();
    for (std::size_t k = 0; k < m; ++k) {
        _mm256_storeu_pd(&r.u[4 * k], bound_lanes(u[k], blown));
        _mm256_storeu_pd(&r.v[4 * k], bound_lanes(v[k], blown));
    }
    return _mm256_movemask_pd(blown) != 0;
}

// The same sub-steps on vectors of eight cells, dealt out: vector k holds
// the cells k, k + 4, ..., k + 28, so that the neighbours of a vector are
// the vectors beside it, and only the two at the ends of the deal take a
// rotation (one lane round). The whole ring is four vectors of u and four of
// v that stay in registers for every sub-step of a step; the bounds of
// `bound_cells` follow on the same registers, as masks.
struct WidestRates {
    __m512d coupling, recovery, two, twenty_five, one, three_quarters;

    __attribute__((target("avx512f"))) inline void operator()(__m512d left, __m512d c,
                                                              __m512d right, __m512d w, __m512d b,
                                                              __m512d& du,
                                                              __m512d& dv) const noexcept {
        const __m512d diffusion = _mm512_mul_pd(
            coupling, _mm512_sub_pd(_mm512_add_pd(left, right), _mm512_mul_pd(two, c)));
        const __m512d excitation =
            _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(twenty_five, c), _mm512_sub_pd(one, c)),
                          _mm512_sub_pd(c, _mm512_div_pd(_mm512_add_pd(w, b), three_quarters)));
        du = _mm512_add_pd(diffusion, excitation);
        dv = _mm512_mul_pd(recovery, _mm512_sub_pd(c, w));
    }
};

// Lane i of `x` moved to lane i + shift (mod 8); the masked form with every
// lane taken (the plain one leaves the compiler warning of an undefined source).
template <int shift> __attribute__((target("avx512f"))) inline __m512d rotate(__m512d x) noexcept {
    const __m512i lanes = _mm512_castpd_si512(x);
    return _mm512_castsi512_pd(
        _mm512_mask_alignr_epi64(lanes, 0xff, lanes, lanes, (8 - shift) % 8));
}

// The four blocks of eight cells in a row to the dealt vectors and back.
__attribute__((target("avx512f"))) inline void deal(const double* cells, __m512d out[4]) noexcept {
    const __m512d c0 = _mm512_loadu_pd(cells), c1 = _mm512_loadu_pd(cells + 8),
                  c2 = _mm512_loadu_pd(cells + 16), c3 = _mm512_loadu_pd(cells + 24);
    for (int k = 0; k < 4; ++k) {
        // Lanes 0-3 from c0:c1 and 4-7 from c2:c3: cells k, k + 4, k + 8, k + 12 of each pair.
        const __m512i index = _mm512_set_epi64(12 + k, 8 + k, 4 + k, k, 12 + k, 8 + k, 4 + k, k);
        out[k] = _mm512_mask_blend_pd(0xf0, _mm512_permutex2var_pd(c0, index, c1),
                                      _mm512_permutex2var_pd(c2, index, c3));
    }
}

__attribute__((target("avx512f"))) inline void gather_back(const __m512d in[4],
                                                           double* cells) noexcept {
    // Block j holds lanes 2j and 2j + 1 of every dealt vector: from in[0]:in[1] into lanes
    // 0, 1, 4, 5 and from in[2]:in[3] into lanes 2, 3, 6, 7.
    for (int j = 0; j < 4; ++j) {
        const __m512i index = _mm512_set_epi64(9 + 2 * j, 1 + 2 * j, 9 + 2 * j, 1 + 2 * j,
                                               8 + 2 * j, 2 * j, 8 + 2 * j, 2 * j);
        _mm512_storeu_pd(cells + 8 * j,
                         _mm512_mask_blend_pd(0xcc, _mm512_permutex2var_pd(in[0], index, in[1]),
                                              _mm512_permutex2var_pd(in[2], index, in[3])));
    }
}

// Out of bounds (as `bound_cells` asks) in any lane, and the flush below 1e-24.
__attribute__((target("avx512f"))) inline __mmask8 bound_widest(__m512d& x) noexcept {
    const __m512d magnitude = _mm512_castsi512_pd(
        _mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(0x7fffffffffffffff)));
    const __mmask8 blown =
        _mm512_cmp_pd_mask(x, _mm512_set1_pd(1.001), _CMP_GT_OQ) |
        _mm512_cmp_pd_mask(x, _mm512_set1_pd(-0.001), _CMP_LT_OQ) |
        _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(std::numeric_limits<double>::infinity()),
                           _CMP_EQ_OQ);
    x = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(x, _mm512_set1_pd(1e-24), _CMP_GE_OQ), x);
    return blown;
}

// The dealt cells of a sub-step, with the predictor's rates and cells.
struct WidestCells {
    static constexpr std::size_t m = n / 8;
    __m512d u[m], v[m], u1[m], v1[m], du[m], dv[m], b[m];
    __m512d step, half_step;

    template <std::size_t k>
    __attribute__((target("avx512f"), always_inline)) static inline __m512d
    left(const __m512d (&x)[m]) noexcept {
        if constexpr (k == 0)
            return rotate<1>(x[m - 1]);
        else
            return x[k - 1];
    }
    template <std::size_t k>
    __attribute__((target("avx512f"), always_inline)) static inline __m512d
    right(const __m512d (&x)[m]) noexcept {
        if constexpr (k == m - 1)
            return rotate<7>(x[0]);
        else
            return x[k + 1];
    }

    // The predictor of vector k, from the cells at the start of the sub-step.
    template <std::size_t k>
    __attribute__((target("avx512f"), always_inline)) inline void
    predict(const WidestRates& rates) noexcept {
        rates(left<k>(u), u[k], right<k>(u), v[k], b[k], du[k], dv[k]);
        u1[k] = _mm512_add_pd(u[k], _mm512_mul_pd(step, du[k]));
        v1[k] = _mm512_add_pd(v[k], _mm512_mul_pd(step, dv[k]));
    }
    // The corrector of vector k, once the predictors of it and of both
    // vectors beside it are done (they read its cells).
    template <std::size_t k>
    __attribute__((target("avx512f"), always_inline)) inline void
    correct(const WidestRates& rates) noexcept {
        __m512d du1, dv1;
        rates(left<k>(u1), u1[k], right<k>(u1), v1[k], b[k], du1, dv1);
        u[k] = _mm512_add_pd(u[k], _mm512_mul_pd(half_step, _mm512_add_pd(du[k], du1)));
        v[k] = _mm512_add_pd(v[k], _mm512_mul_pd(half_step, _mm512_add_pd(dv[k], dv1)));
    }
};

// Heun's sub-steps and the bounds; true when a cell is out of bounds.
__attribute__((target("avx512f"))) bool heun_widest(Ring& r, const Terms& rates,
                                                    double dt) noexcept {
    constexpr std::size_t m = WidestCells::m;
    WidestCells c;
    deal(r.u.data(), c.u);
    deal(r.v.data(), c.v);
    // The first two cells are lane 0 of the first two vectors.
    const __m512d threshold = _mm512_set1_pd(rates.threshold);
    c.b[0] = c.b[1] = _mm512_mask_mov_pd(threshold, 1, _mm512_set1_pd(rates.first_threshold));
    c.b[2] = c.b[3] = threshold;
    c.step = _mm512_set1_pd(dt);
    c.half_step = _mm512_set1_pd(dt * 0.5);
    const WidestRates wide{_mm512_set1_pd(rates.coupling),
                           _mm512_set1_pd(rates.recovery),
                           _mm512_set1_pd(2.0),
                           _mm512_set1_pd(25.0),
                           _mm512_set1_pd(1.0),
                           _mm512_set1_pd(0.75)};
    for (unsigned s = 0; s < r.substeps; ++s) {
        // The last vector's predictor first: its cells reach the first
        // vector's corrector through the slow rotation. Then each corrector
        // as early as it can run, so that fewer values are live at once
        // (they all fit the registers), and none before the predictors that
        // read its cells.
        c.predict<3>(wide);
        c.predict<0>(wide);
        c.predict<1>(wide);
        c.correct<0>(wide);
        c.predict<2>(wide);
        c.correct<1>(wide);
        c.correct<3>(wide);
        c.correct<2>(wide);
    }
    __mmask8 blown = 0;
    for (std::size_t k = 0; k < m; ++k) {
        blown |= bound_widest(c.u[k]);
        blown |= bound_widest(c.v[k]);
    }
    gather_back(c.u, r.u.data());
    gather_back(c.v, r.v.data());
    return blown != 0;
}
#else
bool heun_bound_wide(Ring& r, const Rates& rates, double dt) noexcept {
    heun_substeps(r, rates, dt);
    return bound_plain(r);
}
bool heun_widest(Ring& r, const Terms& terms, double dt) noexcept {
    heun_substeps(r, Rates::of(terms), dt);
    return bound_plain(r);
}
#endif

// Every cell of the ring is +0 (the bounds leave no other zero; a -0 would
// come out of a step as +0).
bool at_rest(const Ring& r) noexcept {
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < n; ++j) {
        bits |= std::bit_cast<std::uint64_t>(r.u[j]) | std::bit_cast<std::uint64_t>(r.v[j]);
    }
    return bits == 0;
}

} // namespace

void restart_ring(Ring& r, const Patch& patch) noexcept {
    r = Ring{};
    switch (choice(patch.values[ring::value::pattern])) {
    case 1:
        r.u[0] = r.u[1] = 0.03;
        break;
    case 2:
        circulating(r);
        for (std::size_t j : {16u, 17u, 18u}) {
            r.u[j] = 0.98;
            r.v[j] = 0.0;
        }
        for (std::size_t j = 19; j <= 26; ++j) {
            r.u[j] = 0.0;
            r.v[j] = 0.8;
        }
        break;
    default:
        // The circulating pulse on a cleared ring (its v[2..4] are 0 already).
        circulating(r);
        break;
    }
}

void trigger_ring(Ring& r, double x) noexcept {
    if (x < 0.0) {
        circulating(r);
        return;
    }
    const std::uint64_t c = choice(x);
    for (std::uint64_t k = 0; k < 3; ++k) r.u[(c % n + k) % n] = 0.98;
}

Pair read_ring(const Ring& r, const Patch& patch) noexcept {
    return read_ring(r, choice(patch.values[ring::value::pickup]));
}

Pair read_ring(const Ring& r, std::uint64_t pickup) noexcept {
    switch (pickup) {
    case 1:
        return {r.v[8], r.v[21]};
    case 2:
        return {r.u[8] - r.v[8], r.u[21] - r.v[21]};
    default:
        return {r.u[8], r.u[21]};
    }
}

void Field::ring_terms(const Patch& patch) {
    Ring::StepTerms& kept = ring_.terms;
    static_assert(ring::value::rate == 0 && ring::value::drive == Ring::StepTerms::rows - 1);
    if (!keep_terms_ || !kept.valid ||
        std::memcmp(kept.from.data(), patch.values.data(), sizeof kept.from) != 0) {
        std::memcpy(kept.from.data(), patch.values.data(), sizeof kept.from);
        const double h = ring::rate(patch) / 12000.0;
        kept.substeps = std::max(1u, static_cast<unsigned>(std::ceil(h / 0.016)));
        kept.dt = h / static_cast<double>(kept.substeps);
        const double b = ring::threshold(patch);
        kept.coupling = ring::coupling(patch);
        kept.recovery = ring::recovery(patch);
        kept.first_threshold = b - 0.24 * ring::drive(patch);
        kept.threshold = b;
        kept.valid = true;
    }
}

void Field::step_ring(const Patch& patch, const RunTerms& run) {
    Ring& r = ring_;
    // Kept terms are brought up to the patch once per run.
    if (!keep_terms_) ring_terms(patch);
    const Ring::StepTerms& kept = r.terms;
    r.substeps = kept.substeps;
    const double dt = kept.dt;
    const Terms terms{kept.coupling, kept.recovery, kept.first_threshold, kept.threshold};

    // A ring at rest (every cell +0) stays at rest through any step with
    // finite terms: each rate is a product with a zero, and zero plus a
    // signed zero is zero. The vector builds skip its sub-steps; the plain
    // build, the reference, works them out.
    if (vectors_ != Vectors::plain && at_rest(r) && std::isfinite(dt) &&
        std::isfinite(terms.coupling) && std::isfinite(terms.recovery) &&
        std::isfinite(terms.first_threshold) && std::isfinite(terms.threshold)) {
        current_ = read_ring(r, run.pickup);
        return;
    }
    bool blown;
    if (vectors_ == Vectors::avx512) {
        blown = heun_widest(r, terms, dt);
    } else if (vectors_ == Vectors::avx2) {
        blown = heun_bound_wide(r, Rates::of(terms), dt);
    } else {
        heun_plain(r, Rates::of(terms), dt);
        blown = bound_plain(r);
    }
    current_ = read_ring(r, run.pickup);
    if (blown) halted_ = true;
}

} // namespace sarnet::dsp::field
