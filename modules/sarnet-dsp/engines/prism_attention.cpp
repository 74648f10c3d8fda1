#include "modules/sarnet-dsp/engines/prism_attention.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/color_lanes.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/exact_math.hpp"
#include "modules/sarnet-dsp/engines/stereo_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sarnet::dsp {

namespace prism {

namespace num = quillory::numeric;
using color::tri;
using std::numbers::pi;

namespace {

constexpr double two_pi = 2.0 * pi;
constexpr double ln_1000 = 6.907755278982137;
constexpr double sqrt3 = 1.7320508075688772;

const ParamSpec& spec(std::size_t k) noexcept {
    return spec_table(Engine::PrismAttention)[k];
}

Token seeded(double phi, double b) noexcept {
    return {std::cos(phi),
            std::sin(phi),
            std::sin(phi + b),
            std::sin(2.0 * phi + 0.7 * b),
            std::sin(3.0 * phi - 0.4 * b),
            std::cos(2.0 * phi),
            std::sin(2.0 * phi)};
}

double soft(double u) noexcept {
    return u / std::sqrt(u * u + 1.0);
}

} // namespace

Instrument::Instrument(double rate)
    : sample_rate(rate), stereo(rate, 0.36), gain_coef(1.0 - std::exp(-1.0 / (0.006 * rate))),
      env_coef(1.0 - std::exp(-1.0 / (0.002 * rate))),
      glide_(1.0 - std::exp(-(static_cast<double>(block) / rate) / 0.025)),
      smooth_(1.0 - std::exp(-(static_cast<double>(block) / rate) / 0.065)) {
    for (std::size_t k = 0; k < param::count; ++k) target[k] = spec(k).default_value;
    current = target;
    controls(true);
    seed_memory();
    use_wide_vectors(true);
}

void Instrument::use_wide_vectors(bool wide, bool eight_lanes) noexcept {
    wide_vectors_ = wide && color::avx2_available();
    fused_math_ = wide_vectors_ && num::avx2_fma_available();
    eight_lanes_ = fused_math_ && eight_lanes && num::avx512_available();
    ahead_block_ = no_block;
}

double Instrument::channel_phase(std::size_t c) const noexcept {
    return osc_phase[c] + (c == 1 ? two_pi * current[param::phase] * current[param::width] : 0.0);
}

void Instrument::controls(bool immediate) {
    ahead_block_ = no_block;
    // A glide that has gone astray restarts from where it is heading.
    if (!(std::isfinite(current[param::pitch]) && current[param::pitch] > 0.0)) {
        current[param::pitch] = target[param::pitch];
    }
    const double tau = static_cast<double>(block) / sample_rate;
    if (immediate) {
        current = target;
    } else {
        // At its target the glide's factor is pow(1, glide), exactly one.
        if (!(target[param::pitch] == current[param::pitch])) {
            current[param::pitch] *= std::pow(target[param::pitch] / current[param::pitch], glide_);
        }
        // The continuous rows glide (a loop the compiler runs on vectors),
        // the others follow at once.
        const double smooth = smooth_;
        for (std::size_t k = 1; k <= param::level; ++k) {
            current[k] += (target[k] - current[k]) * smooth;
        }
        current[param::drone] += (target[param::drone] - current[param::drone]) * smooth;
        for (std::size_t k = param::head0; k < param::count; ++k) {
            if (k != param::drone) current[k] = target[k];
        }
    }
    const double motion = current[param::motion];
    if (current[param::evolve] != 0.0) clock += tau * (1.8 * motion * motion + 0.03);

    // What depends on one row alone is worked out again when it changes.
    if (!(current[param::context] == context_in_)) {
        context_in_ = current[param::context];
        window = static_cast<std::size_t>(num::clamp(
            num::round_to_int<std::int64_t>(8.0 * std::exp2(5.0 * current[param::context])),
            std::int64_t{8}, std::int64_t{256}));
    }
    if (!(current[param::focus] == focus_in_)) {
        focus_in_ = current[param::focus];
        sharpness = 0.55 * std::pow(30.0, current[param::focus]);
    }
    if (!(current[param::decay] == decay_in_)) {
        decay_in_ = current[param::decay];
        excite_decay =
            std::exp(-ln_1000 / (0.035 * std::pow(300.0, current[param::decay]) * sample_rate));
    }
    if (!(current[param::level] == level_in_)) {
        level_in_ = current[param::level];
        out_level = std::pow(10.0, current[param::level] / 20.0);
    }

    const double cents = current[param::detune] * current[param::width] / 2400.0;
    if (!(cents == cents_in_)) {
        cents_in_ = cents;
        shift_ = {std::exp2(-cents), std::exp2(cents)};
    }
    const double base = two_pi * current[param::pitch] / (2.0 * sample_rate);
    increment = {shift_[0] * base, shift_[1] * base};

    const double theta =
        two_pi * current[param::color] + 0.8 * motion * std::sin(two_pi * 0.37 * clock);
    hue_cos = std::cos(theta);
    hue_sin = std::sin(theta) / sqrt3;
}

void Instrument::seed_memory() {
    ahead_block_ = no_block;
    const double b = seed == 17 ? 0.0 : two_pi * static_cast<double>(seed % 997) / 997.0;
    const double offset = two_pi * current[param::phase] * current[param::width];
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t j = 0; j < tokens; ++j) {
            const double ago = 64.0 * (static_cast<double>(j) - 256.0);
            double phi = two_pi * ago * current[param::pitch] / sample_rate + osc_phase[c];
            if (c == 1) phi += offset;
            memory[c][j] = seeded(phi, b);
        }
    }
    write_pos = 0;
    state = {};
    attention = {};
    attention_step = {};
    attention_map = {};
    excite = 1.0;
}

void Instrument::apply_patch(const Patch& applied) {
    // The rows' table once for all of them (a graph node applies its patch
    // at every run).
    const std::span<const ParamSpec> table = spec_table(Engine::PrismAttention);
    const double pitch = applied.values[param::pitch];
    if (!(pitch == last_pitch)) {
        target[param::pitch] = color::read_param(table[param::pitch], pitch, target[param::pitch]);
        last_pitch = pitch;
    }
    for (std::size_t k = 1; k < param::mode; ++k) {
        target[k] = color::read_param(table[k], applied.values[k], target[k]);
    }
    target[param::mode] = color::read_choice(applied.values[param::mode], target[param::mode]);
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    switch (a.op) {
    case op::reset:
    case op::rearm:
        reset_pending = true;
        break;
    case op::reseed:
        seed = seed * 1664525u + 1013904223u;
        reset_pending = true;
        break;
    case op::note:
        if (a.on == 0) break;
        target[param::pitch] = color::note_frequency(a.note, 2000.0);
        excite = 1.0;
        break;
    case op::trigger:
        excite = 1.0;
        break;
    case op::sustain:
        target[param::hold] = static_cast<double>(static_cast<std::int8_t>(a.note));
        break;
    default:
        break;
    }
}

namespace {

enum class Fn { sin, cos, exp };

// Each head's weights of the sampled tokens (row h, head h), up to a whole
// vector past the last token.
using HeadWeights = std::array<std::array<double, samples_per_head>, heads>;

template <Fn F> double library(double x) noexcept {
    if constexpr (F == Fn::sin) return std::sin(x);
    if constexpr (F == Fn::cos) return std::cos(x);
    return std::exp(x);
}

} // namespace

#if defined(__GNUC__) && defined(__x86_64__)
namespace {

namespace lanes = color::lanes;
using lanes::V4;

// The sampled tokens of a channel feature by feature (entry k of row j is
// feature j of token k), up to a whole vector past the last token (those
// entries are never read).
using Features = std::array<std::array<double, samples_per_head>, features>;

__attribute__((target("avx2"), always_inline)) inline V4 load4(const double* p) noexcept {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx2"), always_inline)) inline void store4(double* p, V4 v) noexcept {
    _mm256_storeu_pd(p, reinterpret_cast<__m256d>(v));
}

__attribute__((target("avx2"), always_inline)) inline void store2(double* p, lanes::V2 v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// One head's scores, four tokens at a time, each lane with the plain
// build's arithmetic for its token. These helpers are functions of their
// own: the block's template is not itself built for AVX2. The head picks
// its loop once.
template <std::size_t H>
__attribute__((target("avx2"), always_inline)) inline void
head_scores(const std::array<double, 4>& query, const Features& f, const double* bias, double scale,
            std::size_t count, double* score) noexcept {
    const auto& [em, en, h0, h1] = query;
    for (std::size_t k = 0; k < count; k += 4) {
        V4 dot;
        if constexpr (H == 0) {
            dot = em * load4(&f[0][k]) + en * load4(&f[1][k]) + h0 * load4(&f[2][k]) +
                  h1 * load4(&f[3][k]);
        } else if constexpr (H == 1) {
            dot = em * load4(&f[2][k]) + en * load4(&f[3][k]) + h0 * load4(&f[4][k]) +
                  h1 * load4(&f[1][k]);
        } else if constexpr (H == 2) {
            dot = em * load4(&f[5][k]) + en * load4(&f[6][k]) + h0 * load4(&f[0][k]) +
                  h1 * load4(&f[1][k]);
        } else {
            const V4 f2 = load4(&f[2][k]), f3 = load4(&f[3][k]), f4 = load4(&f[4][k]);
            dot = h1 * load4(&f[0][k]) - em * (f3 - f4) - en * (f4 - f2) - h0 * (f2 - f3);
        }
        const V4 s = scale * dot + load4(&bias[k]);
        std::memcpy(&score[k], &s, sizeof s);
    }
}

__attribute__((target("avx2"))) void scores_wide(std::size_t h, const std::array<double, 4>& query,
                                                 const Features& f, const double* bias,
                                                 double scale, std::size_t count,
                                                 double* score) noexcept {
    switch (h) {
    case 0:
        head_scores<0>(query, f, bias, scale, count, score);
        break;
    case 1:
        head_scores<1>(query, f, bias, scale, count, score);
        break;
    case 2:
        head_scores<2>(query, f, bias, scale, count, score);
        break;
    default:
        head_scores<3>(query, f, bias, scale, count, score);
        break;
    }
}

// The highest score that is a number, in `top`, and how many scores are
// numbers (`Numbers`): four scores at a time, those that are not a number
// taken as minus infinity. Only a zero's sign can differ from the plain
// build's top, and exp(score - top) is the same for either.
enum class Numbers { none, some, all };

__attribute__((target("avx2"))) Numbers highest(const double* score, std::size_t count,
                                                double& top) noexcept {
    const __m256d low = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    __m256d best = low;
    int some = 0, all = 0xF;
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d s = _mm256_loadu_pd(score + k);
        const __m256d ordered = _mm256_cmp_pd(s, s, _CMP_ORD_Q);
        const int mask = _mm256_movemask_pd(ordered);
        some |= mask;
        all &= mask;
        best = _mm256_max_pd(best, _mm256_blendv_pd(low, s, ordered));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, best);
    double most = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; k < count; ++k) {
        if (!std::isnan(score[k])) {
            most = std::max(most, score[k]);
            some = 1;
        } else {
            all = 0;
        }
    }
    top = most;
    if (some == 0) return Numbers::none;
    return all == 0xF ? Numbers::all : Numbers::some;
}

// f of the first `count` entries of x in place (at most 32), four at a time
// with the library's bits: the kernels first, then the library for the few
// they leave. x has room for a whole last group.
template <Fn F>
__attribute__((target("avx2,fma"))) void fused_in_place(double* x, std::size_t count) noexcept {
    alignas(32) std::array<double, 32> in;
    for (std::size_t k = count; k % 4 != 0; ++k) {
        x[k] = F == Fn::exp ? exact::exp_filler : exact::angle_filler;
    }
    std::uint32_t left = 0;
    for (std::size_t k = 0; k < count; k += 4) {
        const __m256d v = _mm256_loadu_pd(x + k);
        _mm256_store_pd(&in[k], v);
        int rest;
        const __m256d y = F == Fn::sin   ? exact::sin4(v, rest)
                          : F == Fn::cos ? exact::cos4(v, rest)
                                         : exact::exp4(v, rest);
        _mm256_storeu_pd(x + k, y);
        left |= static_cast<std::uint32_t>(rest) << k;
    }
    for (; left != 0; left &= left - 1) {
        const int k = __builtin_ctz(left);
        x[k] = library<F>(in[k]);
    }
}

// The lanes set in `rest` of the eight values at x taken from the
// library's sines of the arguments `in` instead.
[[gnu::noinline]] __attribute__((target("avx512f,avx2"))) void mend_eight(double* x, __m512d in,
                                                                          int rest) noexcept {
    alignas(64) double args[8];
    _mm512_store_pd(args, in);
    for (; rest != 0; rest &= rest - 1) {
        const int i = __builtin_ctz(static_cast<unsigned>(rest));
        x[i] = std::sin(args[i]);
    }
}

// The sines of the first `count` values of x in place (a multiple of
// four, at most a block's twelve a sample), with the library's bits: the
// kernels four at a time, then the library for the lanes they leave. One
// call for a block's readouts. The kernels' loop only notes the groups
// with lanes left (their arguments and those lanes), without a call; the
// library mends them after it.
__attribute__((target("avx2,fma"))) void fused_sines(double* x, std::size_t count) noexcept {
    constexpr std::size_t most = 12 * block / 4;   // groups
    alignas(32) std::array<double, 4 * most> args; // unfilled: written before read
    std::array<std::uint16_t, most> at;            // the same
    std::array<std::uint8_t, most> lanes_left;     // the same
    std::size_t left = 0;
    for (std::size_t k = 0; k < count; k += 4) {
        const __m256d v = _mm256_loadu_pd(x + k);
        int rest;
        _mm256_storeu_pd(x + k, exact::sin4(v, rest));
        if (rest != 0) [[unlikely]] {
            _mm256_store_pd(&args[4 * left], v);
            at[left] = static_cast<std::uint16_t>(k);
            lanes_left[left] = static_cast<std::uint8_t>(rest);
            ++left;
        }
    }
    for (std::size_t g = 0; g < left; ++g) {
        for (unsigned rest = lanes_left[g]; rest != 0; rest &= rest - 1) {
            const auto i = static_cast<std::size_t>(__builtin_ctz(rest));
            x[at[g] + i] = std::sin(args[4 * g + i]);
        }
    }
}

// The same on processors with AVX-512: eight at a time whatever the rows
// they come from (each lane the four-lane kernel's operations, so the same
// bits), a last group of four on four lanes.
__attribute__((target("avx512f,avx2,fma"))) void fused_sines8(double* x,
                                                              std::size_t count) noexcept {
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m512d v = _mm512_loadu_pd(x + k);
        int rest;
        _mm512_storeu_pd(x + k, exact::sin8(v, rest));
        if (rest != 0) mend_eight(x + k, v, rest);
    }
    if (k < count) _mm256_storeu_pd(x + k, exact::sin4(_mm256_loadu_pd(x + k)));
}

// The soft clip u / sqrt(u u + 1) of the first `count` values of x in
// place, each with the steps of soft(): four at a time, the last few one
// by one. A run of them keeps the divider busy without a wait.
__attribute__((target("avx2"))) void soft_in_place(double* x, std::size_t count) noexcept {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) store4(x + k, lanes::soft(load4(x + k)));
    for (; k < count; ++k) x[k] = soft(x[k]);
}

// The same on processors with AVX-512, eight at a time (a square root or a
// quotient of eight takes the divider no longer than one of four), the
// last few on masked lanes (those left out read as zeros).
__attribute__((target("avx512f,avx2"), always_inline)) inline __m512d soft8(__m512d u) noexcept {
    // (The zero-masked square root only keeps the compiler from warning
    // about the unmasked form's undefined input.)
    return _mm512_div_pd(
        u, _mm512_maskz_sqrt_pd(0xff, _mm512_add_pd(_mm512_mul_pd(u, u), _mm512_set1_pd(1.0))));
}

__attribute__((target("avx512f,avx2"))) void soft8_in_place(double* x, std::size_t count) noexcept {
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) _mm512_storeu_pd(x + k, soft8(_mm512_loadu_pd(x + k)));
    if (k < count) {
        const auto mask = static_cast<__mmask8>((1u << (count - k)) - 1u);
        _mm512_mask_storeu_pd(x + k, mask, soft8(_mm512_maskz_loadu_pd(mask, x + k)));
    }
}

// The exponentials of the first `count` entries of x in place (at most 32)
// on processors with AVX-512: eight at a time, a last group of four on four
// lanes, then the library for the lanes the kernels leave (each lane with
// the four-lane kernel's bits). x has room for a whole last group of four.
__attribute__((target("avx512f,avx2,fma"))) void fused_exp8_in_place(double* x,
                                                                     std::size_t count) noexcept {
    alignas(64) std::array<double, 32> in;
    std::size_t whole = count;
    for (; whole % 4 != 0; ++whole) x[whole] = exact::exp_filler;
    std::uint32_t left = 0;
    std::size_t k = 0;
    for (; k + 8 <= whole; k += 8) {
        const __m512d v = _mm512_loadu_pd(x + k);
        _mm512_store_pd(&in[k], v);
        int rest;
        _mm512_storeu_pd(x + k, exact::exp8(v, rest));
        left |= static_cast<std::uint32_t>(rest) << k;
    }
    if (k < whole) {
        const __m256d v = _mm256_loadu_pd(x + k);
        _mm256_store_pd(&in[k], v);
        int rest;
        _mm256_storeu_pd(x + k, exact::exp4(v, rest));
        left |= static_cast<std::uint32_t>(rest) << k;
    }
    for (; left != 0; left &= left - 1) {
        const int i = __builtin_ctz(left);
        x[i] = std::exp(in[i]);
    }
}

// Each weight's share of their sum as a float, eight quotients at a time
// on processors with AVX-512 (the last few one by one).
__attribute__((target("avx512f,avx2"))) void map_weights8(float* map, const double* w, double sum,
                                                          std::size_t count) noexcept {
    const __m512d total = _mm512_set1_pd(sum);
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        // (The zero-masked conversion only keeps the compiler from warning.)
        _mm256_storeu_ps(map + k,
                         _mm512_maskz_cvtpd_ps(0xff, _mm512_div_pd(_mm512_loadu_pd(w + k), total)));
    }
    for (; k < count; ++k) map[k] = static_cast<float>(w[k] / sum);
}

// The weights exp(score - top) of the heads set in `which` (bit h for
// head h, its scores all numbers), the first `count` (at most 32) of each,
// on the fused kernels four at a time in one call: each difference formed
// in the same pass (those past `count` up to a whole group the filler, as
// `fused_in_place` has them), then the library for the lanes the kernels
// leave, from the same differences.
__attribute__((target("avx2,fma"))) void fused_exp_heads(const HeadWeights& score,
                                                         const std::array<double, heads>& top,
                                                         std::size_t count, unsigned which,
                                                         HeadWeights& w) noexcept {
    for (; which != 0; which &= which - 1) {
        const auto h = static_cast<std::size_t>(__builtin_ctz(which));
        const double* const x = score[h].data();
        double* const y = w[h].data();
        const __m256d t = _mm256_set1_pd(top[h]);
        std::uint32_t left = 0;
        std::size_t k = 0;
        const auto group = [&](__m256d d) __attribute__((target("avx2,fma"), always_inline)) {
            int rest;
            _mm256_storeu_pd(y + k, exact::exp4(d, rest));
            left |= static_cast<std::uint32_t>(rest) << k;
        };
        for (; k + 4 <= count; k += 4) group(_mm256_sub_pd(_mm256_loadu_pd(x + k), t));
        if (k < count) {
            alignas(32) std::array<double, 4> d;
            d.fill(exact::exp_filler);
            for (std::size_t i = 0; k + i < count; ++i) d[i] = x[k + i] - top[h];
            group(_mm256_load_pd(d.data()));
        }
        for (; left != 0; left &= left - 1) {
            const int i = __builtin_ctz(left);
            y[i] = std::exp(x[i] - top[h]);
        }
    }
}

// The weights exp(score - top) when every score is a number: the
// differences four at a time, then the exponentials in a loop of their own
// (the fused kernels where `fused`, eight at a time where `eight`, else the
// library). w has room for a whole last group.
__attribute__((target("avx2"))) void exp_weights_of_numbers(const double* score, double top,
                                                            std::size_t count, double* w,
                                                            bool fused, bool eight) noexcept {
    const V4 t{top, top, top, top};
    for (std::size_t k = 0; k + 4 <= count; k += 4) {
        const V4 d = load4(score + k) - t;
        std::memcpy(w + k, &d, sizeof d);
    }
    for (std::size_t k = count / 4 * 4; k < count; ++k) w[k] = score[k] - top;
    if (eight) {
        fused_exp8_in_place(w, count);
    } else if (fused) {
        fused_in_place<Fn::exp>(w, count);
    } else {
        for (std::size_t k = 0; k < count; ++k) w[k] = std::exp(w[k]);
    }
}

// The weights exp(score - top) (none for a score that is not a number), as
// the plain build forms them; on its own so that little is kept across the
// library calls.
[[gnu::noinline]] void exp_weights(const double* score, double top, std::size_t count,
                                   double* w) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        w[k] = std::isnan(score[k]) ? 0.0 : std::exp(score[k] - top);
    }
}

// The sampled tokens feature by feature, four tokens at a time through two
// four-by-four transposes (feature 3 comes with both); the tokens past
// `count` up to a whole group are those of slot 0.
__attribute__((target("avx2"))) void
gather_features(const std::array<Token, tokens>& memory,
                const std::array<std::size_t, samples_per_head>& slot, std::size_t count,
                Features& f) noexcept {
    for (std::size_t k = 0; k < count; k += 4) {
        for (const std::size_t from : {std::size_t{0}, std::size_t{3}}) {
            __m256d row[4];
            for (std::size_t i = 0; i < 4; ++i)
                row[i] = _mm256_loadu_pd(&memory[slot[k + i]][from]);
            const __m256d t0 = _mm256_unpacklo_pd(row[0], row[1]);
            const __m256d t1 = _mm256_unpackhi_pd(row[0], row[1]);
            const __m256d t2 = _mm256_unpacklo_pd(row[2], row[3]);
            const __m256d t3 = _mm256_unpackhi_pd(row[2], row[3]);
            _mm256_storeu_pd(&f[from][k], _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_storeu_pd(&f[from + 1][k], _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_storeu_pd(&f[from + 2][k], _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_storeu_pd(&f[from + 3][k], _mm256_permute2f128_pd(t1, t3, 0x31));
        }
    }
}

// The weighted sums of features 2 to 4 of every head at once, and the sums
// of the weights, in the order of k, head h in lane h: each lane with the
// plain build's steps for its head (the four sums side by side rather than
// one after another). The weights come four tokens at a time through a
// four-by-four transpose.
struct HeadSums {
    std::array<V4, 3> g;
    V4 weights;
};

// One token's weights (head h in lane h) into the sums.
__attribute__((target("avx2"), always_inline)) inline void
take_token(HeadSums& s, V4 wk, const Features& f, std::size_t t) noexcept {
    s.weights += wk;
    for (std::size_t i = 0; i < 3; ++i) s.g[i] += wk * f[2 + i][t];
}

__attribute__((target("avx2"))) HeadSums weighted_heads(const Features& f, const HeadWeights& w,
                                                        std::size_t count) noexcept {
    HeadSums s{};
    for (std::size_t k = 0; k < count; k += 4) {
        const __m256d t0 = _mm256_unpacklo_pd(_mm256_loadu_pd(&w[0][k]), _mm256_loadu_pd(&w[1][k]));
        const __m256d t1 = _mm256_unpackhi_pd(_mm256_loadu_pd(&w[0][k]), _mm256_loadu_pd(&w[1][k]));
        const __m256d t2 = _mm256_unpacklo_pd(_mm256_loadu_pd(&w[2][k]), _mm256_loadu_pd(&w[3][k]));
        const __m256d t3 = _mm256_unpackhi_pd(_mm256_loadu_pd(&w[2][k]), _mm256_loadu_pd(&w[3][k]));
        const V4 by_token[4] = {reinterpret_cast<V4>(_mm256_permute2f128_pd(t0, t2, 0x20)),
                                reinterpret_cast<V4>(_mm256_permute2f128_pd(t1, t3, 0x20)),
                                reinterpret_cast<V4>(_mm256_permute2f128_pd(t0, t2, 0x31)),
                                reinterpret_cast<V4>(_mm256_permute2f128_pd(t1, t3, 0x31))};
        // A whole group with its four tokens written out (the sums stay in
        // registers), the last few one by one.
        if (k + 4 <= count) {
            take_token(s, by_token[0], f, k);
            take_token(s, by_token[1], f, k + 1);
            take_token(s, by_token[2], f, k + 2);
            take_token(s, by_token[3], f, k + 3);
        } else {
            for (std::size_t j = 0; k + j < count; ++j) take_token(s, by_token[j], f, k + j);
        }
    }
    return s;
}

} // namespace
#endif

namespace {

// f of the first `count` entries of x in place: the library's, from the
// fused kernels where `fused` (then x has room for a whole last group of
// four).
template <Fn F> void in_place(double* x, std::size_t count, bool fused) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    if (fused) {
        fused_in_place<F>(x, count);
        return;
    }
#else
    (void)fused;
#endif
    for (std::size_t k = 0; k < count; ++k) x[k] = library<F>(x[k]);
}

} // namespace

void Instrument::place_samples() noexcept {
    if (window == placed_window_) return;
    const std::size_t k_count = std::min<std::size_t>(window, samples_per_head);
    // The positions and biases depend on how many tokens are sampled alone
    // (all windows from 32 tokens up sample 32).
    const bool counted =
        placed_window_ != 0 && std::min<std::size_t>(placed_window_, samples_per_head) == k_count;
    placed_window_ = window;
    if (!counted) back_ = {};
    const double span = static_cast<double>(window - 1) / static_cast<double>(k_count - 1);
    for (std::size_t k = 0; k < k_count; ++k) {
        // Rounded half away from zero as std::round does: the whole part
        // of a product under 256, up where the rest (exact) reaches a half.
        const double at = static_cast<double>(k) * span;
        back_[k] = static_cast<std::size_t>(at);
        if (at - static_cast<double>(back_[k]) >= 0.5) ++back_[k];
    }
    if (counted) return;
    position_ = {};
    bias_ = {};
    for (std::size_t k = 0; k < k_count; ++k) {
        const double r = static_cast<double>(k) / static_cast<double>(k_count - 1);
        position_[k] = r;
        bias_[0][k] = -2.4 * r;
        bias_[1][k] = -0.5 * r;
        bias_[2][k] = -8.0 * (r - 0.8) * (r - 0.8);
        bias_[3][k] = -r;
    }
}

template <bool Wide> [[gnu::always_inline]] inline void Instrument::attend() {
    ahead_block_ = no_block; // the attention steps change
    const std::size_t k_count = std::min<std::size_t>(window, samples_per_head);
    place_samples();
    const auto& r = position_;
    std::array<std::size_t, samples_per_head> slot{};
    for (std::size_t k = 0; k < k_count; ++k) {
        slot[k] = (write_pos + 2 * tokens - 1 - back_[k]) % tokens;
    }

#if defined(__GNUC__) && defined(__x86_64__)
    // The wide build takes each head's position bias as worked out for the
    // window and the sampled tokens feature by feature; the scores past
    // the last token are computed but never read.
    const std::size_t k_whole = (k_count + 3) / 4 * 4;
    const auto& bias = bias_;
    alignas(32) Features feature;
#endif

    // The queries' sines and cosines for both channels together: the
    // motion's first, then those of the phases it moves (per channel seven
    // sines and four cosines), with those of the token written at the end
    // of the block (per channel the sines of p, 2p and 3p and the cosines of
    // p and 2p) in the same calls.
    const bool fused = Wide && fused_math_;
    const auto sines_in_place = [&](double* x, std::size_t count) {
#if defined(__GNUC__) && defined(__x86_64__)
        if (Wide && fused) {
            for (; count % 4 != 0; ++count) x[count] = exact::angle_filler;
            if (eight_lanes_) {
                fused_sines8(x, count);
            } else {
                fused_sines(x, count);
            }
            return;
        }
#endif
        in_place<Fn::sin>(x, count, fused);
    };
    const bool writes = current[param::hold] == 0.0 && block_count % 2 == 0;
    alignas(32) std::array<double, 4> wobble{};
    for (std::size_t c = 0; c < 2; ++c) {
        wobble[c] = static_cast<double>(c) * current[param::width] + two_pi * clock;
    }
    in_place<Fn::sin>(wobble.data(), 2, fused);
    alignas(32) std::array<double, 24> sines{};
    alignas(32) std::array<double, 12> cosines{};
    double* const written_sines = &sines[14];
    double* const written_cosines = &cosines[8];
    if (writes) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double p = read_phase[c];
            written_sines[3 * c] = p;
            written_sines[3 * c + 1] = 2.0 * p;
            written_sines[3 * c + 2] = 3.0 * p;
            written_cosines[2 * c] = p;
            written_cosines[2 * c + 1] = 2.0 * p;
        }
    }
    for (std::size_t c = 0; c < 2; ++c) {
        const double theta = channel_phase(c);
        const double m = current[param::motion] * wobble[c];
        double* sc = &sines[7 * c];
        sc[0] = theta;
        sc[1] = 2.0 * theta;
        sc[2] = 3.0 * theta;
        sc[3] = theta + 0.2 * m;
        sc[4] = theta + m;
        sc[5] = 2.0 * theta + m;
        sc[6] = theta + 0.4;
        double* cc = &cosines[4 * c];
        cc[0] = theta + 0.2 * m;
        cc[1] = 2.0 * theta + m;
        cc[2] = theta + 0.4;
        cc[3] = theta + pi + m;
    }
    sines_in_place(sines.data(), writes ? 20 : 14);
    in_place<Fn::cos>(cosines.data(), writes ? 12 : 8, fused);

    // What each head reads, per channel: head 1's sines of both channels
    // are worked out together once both are known.
    std::array<std::array<Triple, heads>, 2> reading{};
    std::array<std::array<bool, heads>, 2> attending{};
    alignas(32) std::array<double, 8> turned;
    turned.fill(exact::angle_filler);
    bool turns = false;

    for (std::size_t c = 0; c < 2; ++c) {
        const double* sc = &sines[7 * c];
        const double* cc = &cosines[4 * c];
        const Triple& st = state[c];
        const Triple q{0.3 * sc[0] + 0.7 * st[0], 0.3 * sc[1] + 0.7 * st[1],
                       0.3 * sc[2] + 0.7 * st[2]};
        const std::array<std::array<double, 4>, heads> query{{
            {cc[0], sc[3], 0.3 * q[0], 0.3 * q[1]},
            {1.5 * q[0], 1.5 * q[1], 1.5 * q[2], 0.4 * sc[4]},
            {cc[1], sc[5], 0.6 * cc[2], 0.6 * sc[6]},
            {q[1] - q[2], q[2] - q[0], q[0] - q[1], 0.5 * cc[3]},
        }};
#if defined(__GNUC__) && defined(__x86_64__)
        if constexpr (Wide) gather_features(memory[c], slot, k_count, feature);
#endif

        // Each head's weights and their sum first (a head left out has
        // none), then the heads' readings in their order.
        alignas(32) HeadWeights weights; // unfilled, as the scores
        // Left unfilled: a head's first k_count entries are written before
        // any is read.
        alignas(32) HeadWeights scores;
        std::array<double, heads> sums{};
        std::array<bool, heads> attends{};
        // The heads whose exponentials the wide build takes from the fused
        // kernels in one call after the loop, and their tops.
        [[maybe_unused]] unsigned together_exp = 0;
        [[maybe_unused]] std::array<double, heads> tops{};
        for (std::size_t h = 0; h < heads; ++h) {
            const double weight = current[param::head0 + h];
            if (!(weight >= 0.001)) continue;
            const auto& [em, en, h0, h1] = query[h];
            auto& score = scores[h];
            double top = -std::numeric_limits<double>::infinity();
            bool any = false;
#if defined(__GNUC__) && defined(__x86_64__)
            Numbers numbers = Numbers::none;
            if constexpr (Wide) {
                scores_wide(h, query[h], feature, bias[h].data(), 0.5 * sharpness, k_whole,
                            score.data());
                numbers = highest(score.data(), k_count, top);
                any = numbers != Numbers::none;
            }
#endif
            if constexpr (!Wide) {
                for (std::size_t k = 0; k < k_count; ++k) {
                    const Token& f = memory[c][slot[k]];
                    double dot = 0.0, bias_k = 0.0;
                    switch (h) {
                    case 0:
                        dot = em * f[0] + en * f[1] + h0 * f[2] + h1 * f[3];
                        bias_k = -2.4 * r[k];
                        break;
                    case 1:
                        dot = em * f[2] + en * f[3] + h0 * f[4] + h1 * f[1];
                        bias_k = -0.5 * r[k];
                        break;
                    case 2:
                        dot = em * f[5] + en * f[6] + h0 * f[0] + h1 * f[1];
                        bias_k = -8.0 * (r[k] - 0.8) * (r[k] - 0.8);
                        break;
                    default:
                        dot = h1 * f[0] - em * (f[3] - f[4]) - en * (f[4] - f[2]) -
                              h0 * (f[2] - f[3]);
                        bias_k = -r[k];
                        break;
                    }
                    score[k] = 0.5 * sharpness * dot + bias_k;
                    if (!std::isnan(score[k])) {
                        top = std::max(top, score[k]);
                        any = true;
                    }
                }
            }
            if (!any) continue; // nothing to attend to
            auto& w = weights[h];
            attends[h] = true;
#if defined(__GNUC__) && defined(__x86_64__)
            // The wide build sums the weights of every head at once below.
            if constexpr (Wide) {
                if (numbers == Numbers::all && fused_math_ && !eight_lanes_) {
                    together_exp |= 1u << h;
                    tops[h] = top;
                } else if (numbers == Numbers::all) {
                    exp_weights_of_numbers(score.data(), top, k_count, w.data(), fused_math_,
                                           eight_lanes_);
                } else {
                    exp_weights(score.data(), top, k_count, w.data());
                }
            }
#endif
            if constexpr (!Wide) {
                double sum = 0.0;
                for (std::size_t k = 0; k < k_count; ++k) {
                    w[k] = std::isnan(score[k]) ? 0.0 : std::exp(score[k] - top);
                    sum += w[k];
                }
                sums[h] = sum;
            }
        }
        // The weighted sums in the order of k: on the wide build every
        // head's at once.
#if defined(__GNUC__) && defined(__x86_64__)
        std::array<V4, 3> together{};
        if constexpr (Wide) {
            if (together_exp != 0) fused_exp_heads(scores, tops, k_count, together_exp, weights);
            // The lanes of the heads left out sum zeros.
            for (std::size_t h = 0; h < heads; ++h) {
                if (!attends[h]) weights[h].fill(0.0);
            }
            const HeadSums summed = weighted_heads(feature, weights, k_count);
            together = summed.g;
            for (std::size_t h = 0; h < heads; ++h) sums[h] = summed.weights[h];
        }
#endif
        // The map on its own (a loop the compiler runs on vectors; eight
        // quotients to a register with AVX-512), zeros past the sampled
        // tokens and for the heads left out.
        for (std::size_t h = 0; h < heads; ++h) {
            auto& map = attention_map[c][h];
            std::fill(map.begin() + static_cast<std::ptrdiff_t>(attends[h] ? k_count : 0),
                      map.end(), 0.0f);
            if (!attends[h]) continue;
            const double sum = sums[h];
            const auto& w = weights[h];
#if defined(__GNUC__) && defined(__x86_64__)
            if (Wide && eight_lanes_) {
                map_weights8(attention_map[c][h].data(), w.data(), sum, k_count);
                continue;
            }
#endif
            for (std::size_t k = 0; k < k_count; ++k) {
                attention_map[c][h][k] = static_cast<float>(w[k] / sum);
            }
        }
        for (std::size_t h = 0; h < heads; ++h) {
            if (!attends[h]) continue;
            const double sum = sums[h];
            Triple g{};
#if defined(__GNUC__) && defined(__x86_64__)
            if constexpr (Wide) g = {together[0][h], together[1][h], together[2][h]};
#endif
            if constexpr (!Wide) {
                for (std::size_t k = 0; k < k_count; ++k) {
                    const Token& f = memory[c][slot[k]];
                    for (std::size_t i = 0; i < 3; ++i) g[i] += weights[h][k] * f[2 + i];
                }
            }
            for (double& x : g) x /= sum;
            Triple o{};
            switch (h) {
            case 0:
                o = g;
                break;
            case 1:
                turned[3 * c] = 1.5 * g[1];
                turned[3 * c + 1] = 1.5 * g[2];
                turned[3 * c + 2] = 1.5 * g[0];
                turns = true;
                break;
            case 2:
                o = {0.8 * g[0] + 0.2 * g[2], 0.8 * g[1] - 0.2 * g[0], 0.2 * g[1] + 0.8 * g[2]};
                break;
            default: {
                const double kappa = current[param::color] + 0.65;
                o = {tri((g[0] - g[1]) * kappa + 1.0), tri((g[1] - g[2]) * kappa + 1.0),
                     tri((g[2] - g[0]) * kappa + 1.0)};
                break;
            }
            }
            reading[c][h] = o;
        }
        attending[c] = attends;
    }
    if (turns) sines_in_place(turned.data(), 6);
    for (std::size_t c = 0; c < 2; ++c) {
        // The heads' readings summed in their order.
        double total = 0.0;
        Triple acc{};
        for (std::size_t h = 0; h < heads; ++h) {
            if (!attending[c][h]) continue;
            const double weight = current[param::head0 + h];
            const Triple o = h == 1 ? Triple{turned[3 * c], turned[3 * c + 1], turned[3 * c + 2]}
                                    : reading[c][h];
            total += weight;
            for (std::size_t i = 0; i < 3; ++i) acc[i] += weight * o[i];
        }
        for (std::size_t i = 0; i < 3; ++i) {
            double goal = total > 0.0 ? acc[i] / total : acc[i];
            if (!std::isfinite(goal)) goal = 0.0;
            attention_step[c][i] = (goal - attention[c][i]) / 64.0;
        }
    }

    if (writes) {
        const double rho = 0.96 * current[param::feedback];
        for (std::size_t c = 0; c < 2; ++c) {
            const double* sc = &written_sines[3 * c];
            const double* cc = &written_cosines[2 * c];
            const Triple& st = state[c];
            memory[c][write_pos] = {cc[0],
                                    sc[0],
                                    rho * st[0] + (1.0 - rho) * sc[0],
                                    rho * st[1] + (1.0 - rho) * sc[1],
                                    rho * st[2] + (1.0 - rho) * sc[2],
                                    cc[1],
                                    sc[1]};
        }
        write_pos = (write_pos + 1) % tokens;
    }
    ++block_count;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The attention block built for AVX2 (the scores and the weighted sums on
// vectors, everything else as the plain build).
__attribute__((target("avx2"))) void Instrument::attend_wide() {
    attend<true>();
}
#endif

void Instrument::attention_block() {
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide_vectors_) {
        attend_wide();
        return;
    }
#endif
    attend<false>();
}

namespace {

// The arguments of a readout's three sines (r, t / 0.75 and u).
[[gnu::always_inline]] inline Triple sine_args(double D, const Triple& a, double p) noexcept {
    const auto& [A0, A1, A2] = a;
    return {(2.6 * A0 + 1.1 * A2) * D + p, 2.1 * D * A1 + 2.0 * p, -1.6 * D * A2 + 3.0 * p};
}

// The inputs of the three colour components (before the soft clip).
[[gnu::always_inline]] inline Triple colour_args(double D, const Triple& a, double r, double t,
                                                 double u) noexcept {
    const auto& [A0, A1, A2] = a;
    return {0.55 * D * A2 + 0.65 * u, 0.65 * D * A0 + 0.9 * r, 0.55 * D * A1 + t};
}

// The mode's three components of the turned colour d, then the sample:
// M, N0, N1 and the output.
struct Tail {
    double out, n0, n1;
};

[[gnu::always_inline]] inline Tail finish(const color::Rgb& col, double hue_cos, double hue_sin,
                                          double mode, double o, double D, double A0,
                                          double r) noexcept {
    const color::Rgb d = color::rotate_grey(col, hue_cos, hue_sin);
    double M = 0.0, N0 = 0.0, N1 = 0.0;
    switch (num::saturating_cast<std::uint32_t>(mode)) {
    case 1:
        M = tri((3.0 * o + 1.0) * d[1] + 1.0);
        N0 = tri((2.0 * o + 1.0) * d[2] + 1.0);
        N1 = tri((4.0 * o + 1.0) * d[0] + 1.0);
        break;
    case 2:
        M = tri(d[1] + 2.0 * o * d[0] * d[2] + 1.0);
        N0 = tri(d[2] - 2.0 * o * d[0] * d[1] + 1.0);
        N1 = tri(d[0] + 2.0 * o * d[1] * d[2] + 1.0);
        break;
    case 3:
        M = std::sin(3.0 * o * (d[2] * d[2] - d[0] * d[0]) + d[1]);
        N0 = std::sin(4.0 * o * d[1] * d[0] + d[2]);
        N1 = std::sin(d[0] - 4.0 * o * d[1] * d[2]);
        break;
    default:
        M = tri(d[1] + 1.0);
        N0 = tri(d[2] + 1.0);
        N1 = tri(d[0] + 1.0);
        break;
    }
    const double s24 = color::packed_sample(M, N0, N1);
    const double out = 0.85 * o * s24 + (0.76 * r + 0.34 * D * A0) * (1.0 - 0.85 * o);
    return {out, N0, N1};
}

} // namespace

double Instrument::readout(std::size_t c) {
    const double D = current[param::depth];
    const double o = current[param::color];
    const double p = channel_phase(c);
    const Triple args = sine_args(D, attention[c], p);
    const double r = std::sin(args[0]);
    const double t = 0.75 * std::sin(args[1]);
    const double u = std::sin(args[2]);
    const Triple in = colour_args(D, attention[c], r, t, u);
    const color::Rgb col{soft(in[0]), soft(in[1]), soft(in[2])};
    const Tail tail = finish(col, hue_cos, c == 0 ? hue_sin : -hue_sin, current[param::mode], o, D,
                             attention[c][0], r);
    state[c] = {soft(1.3 * tail.out), tail.n0, tail.n1};
    read_phase[c] = p;
    return tail.out;
}

#if defined(__GNUC__) && defined(__x86_64__)
namespace {

// The colour helpers on eight lanes (two samples' four), for code built for
// AVX-512: each lane with the steps of its four-lane helper in
// color_lanes.hpp, so the same bits.
namespace lanes8 {

using V4 = color::lanes::V4;
using V8 = double __attribute__((vector_size(64)));

#define QUILLORY_PRISM_LANES8 __attribute__((target("avx512f,avx2"), always_inline)) inline

QUILLORY_PRISM_LANES8 V8 join(V4 low, V4 high) noexcept {
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
QUILLORY_PRISM_LANES8 V4 low(V8 x) noexcept {
    return __builtin_shufflevector(x, x, 0, 1, 2, 3);
}
QUILLORY_PRISM_LANES8 V4 high(V8 x) noexcept {
    return __builtin_shufflevector(x, x, 4, 5, 6, 7);
}
QUILLORY_PRISM_LANES8 V8 load(const double* p) noexcept {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Eight values from two places four apiece.
QUILLORY_PRISM_LANES8 V8 load(const double* first, const double* second) noexcept {
    V4 a, b;
    std::memcpy(&a, first, sizeof a);
    std::memcpy(&b, second, sizeof b);
    return join(a, b);
}
QUILLORY_PRISM_LANES8 void store(double* first, double* second, V8 x) noexcept {
    const V4 a = low(x), b = high(x);
    std::memcpy(first, &a, sizeof a);
    std::memcpy(second, &b, sizeof b);
}
// (The zero-masked forms only keep the compiler from warning about the
// unmasked forms' undefined inputs.)
QUILLORY_PRISM_LANES8 V8 trunc(V8 x) noexcept {
    return reinterpret_cast<V8>(_mm512_maskz_roundscale_pd(0xff, reinterpret_cast<__m512d>(x),
                                                           _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
QUILLORY_PRISM_LANES8 V8 floor(V8 x) noexcept {
    return reinterpret_cast<V8>(_mm512_maskz_roundscale_pd(
        0xff, reinterpret_cast<__m512d>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
QUILLORY_PRISM_LANES8 V8 tri(V8 x) noexcept {
    V8 y = x - 4.0 * lanes8::trunc(x / 4.0);
    y = y < 0.0 ? y + 4.0 : y;
    return y <= 2.0 ? y - 1.0 : 3.0 - y;
}
QUILLORY_PRISM_LANES8 V8 byte(V8 x) noexcept {
    const V8 f = lanes8::floor((x + 1.0) * 127.5 + 0.5);
    const V8 above = f > 0.0 ? f : 0.0;
    return above < 255.0 ? above : 255.0;
}
QUILLORY_PRISM_LANES8 V8 packed_sample(V8 high, V8 middle, V8 low) noexcept {
    const V8 code = lanes8::byte(high) * 65536.0 + lanes8::byte(middle) * 256.0 + lanes8::byte(low);
    return (code - 8388608.0) / 8388608.0;
}

#undef QUILLORY_PRISM_LANES8

} // namespace lanes8

// The colours (twelve a sample) of samples `first` to the end of the block
// turned by rotate_grey two samples to a register, as the four-lane helper
// turns each (the right channel the other way).
__attribute__((target("avx512f,avx2"))) void turn_pairs8(double* colour, std::size_t first,
                                                         double c, double turn) noexcept {
    using lanes8::V8;
    const V8 s{turn, -turn, turn, -turn, turn, -turn, turn, -turn};
    for (std::size_t j = first; j < block; j += 2) {
        double* const x = &colour[12 * j];
        double* const y = &colour[12 * (j + 1)];
        const V8 r = lanes8::load(x, y), g = lanes8::load(x + 4, y + 4);
        const V8 b = lanes8::load(x + 8, y + 8);
        // rotate_grey, as the four-lane helper turns each sample.
        const V8 m = (r + g + b) / 3.0;
        lanes8::store(x, y, m + c * (r - m) + s * (b - g));
        lanes8::store(x + 4, y + 4, m + c * (g - m) + s * (r - b));
        lanes8::store(x + 8, y + 8, m + c * (b - m) + s * (g - r));
    }
}

} // namespace

__attribute__((target("avx512f,avx2"))) void
Instrument::finish_pairs8(std::size_t first, const double* colour, const double* sines,
                          const double* braid, std::uint32_t mode, double* outs, double* n0,
                          double* n1) const {
    using lanes8::V8;
    const double o = current[param::color];
    const double D = current[param::depth];
    for (std::size_t j = first; j < block; j += 2) {
        const double* const x = &colour[12 * j];
        const double* const y = &colour[12 * (j + 1)];
        const V8 r = lanes8::load(x, y), g = lanes8::load(x + 4, y + 4);
        const V8 b = lanes8::load(x + 8, y + 8);
        V8 M, N0, N1;
        switch (mode) {
        case 1:
            M = lanes8::tri((3.0 * o + 1.0) * g + 1.0);
            N0 = lanes8::tri((2.0 * o + 1.0) * b + 1.0);
            N1 = lanes8::tri((4.0 * o + 1.0) * r + 1.0);
            break;
        case 2:
            M = lanes8::tri(g + 2.0 * o * r * b + 1.0);
            N0 = lanes8::tri(b - 2.0 * o * r * g + 1.0);
            N1 = lanes8::tri(r + 2.0 * o * g * b + 1.0);
            break;
        case 3:
            M = lanes8::load(&braid[12 * j], &braid[12 * (j + 1)]);
            N0 = lanes8::load(&braid[12 * j + 4], &braid[12 * (j + 1) + 4]);
            N1 = lanes8::load(&braid[12 * j + 8], &braid[12 * (j + 1) + 8]);
            break;
        default:
            M = lanes8::tri(g + 1.0);
            N0 = lanes8::tri(b + 1.0);
            N1 = lanes8::tri(r + 1.0);
            break;
        }
        const V8 s24 = lanes8::packed_sample(M, N0, N1);
        const V8 sine_r = lanes8::load(&sines[12 * j], &sines[12 * (j + 1)]);
        const V8 A0 = lanes8::load(ahead_[j].lanes.data(), ahead_[j + 1].lanes.data());
        const V8 out = 0.85 * o * s24 + (0.76 * sine_r + 0.34 * D * A0) * (1.0 - 0.85 * o);
        lanes8::store(&outs[4 * j], &outs[4 * (j + 1)], out);
        lanes8::store(&n0[4 * j], &n0[4 * (j + 1)], N0);
        lanes8::store(&n1[4 * j], &n1[4 * (j + 1)], N1);
    }
}

namespace {

// wrap_turn() on the phases of both channels with the bits of the lanes'
// helper: the select for both, then one test whether either lane needs the
// scalar helper (a phase in [0, 4 pi) never does).
__attribute__((target("avx2"), always_inline)) inline color::lanes::V2
wrap_phases(color::lanes::V2 x) noexcept {
    const auto below = x < 2.0 * two_pi;
    const auto high = (x >= two_pi) & below;
    color::lanes::V2 y = high ? x - two_pi : x;
    const auto inside = (x >= 0.0) & below;
    if (_mm_movemask_pd(reinterpret_cast<__m128d>(inside)) != 3) [[unlikely]] {
        for (std::size_t c = 0; c < 2; ++c) y[c] = color::wrap_turn(x[c]);
    }
    return y;
}

// Both lanes in [0, 2 pi) (not a number is not).
__attribute__((target("avx2"), always_inline)) inline bool in_turn(color::lanes::V2 x) noexcept {
    const auto inside = (x >= 0.0) & (x < two_pi);
    return _mm_movemask_pd(reinterpret_cast<__m128d>(inside)) == 3;
}

// wrap_phases() of sums in [0, 4 pi): a turn off those from 2 pi on.
__attribute__((target("avx2"), always_inline)) inline color::lanes::V2
wrap_tame(color::lanes::V2 x) noexcept {
    return x >= two_pi ? x - two_pi : x;
}

} // namespace

// The readouts of host samples `from` to the end of the attention block,
// worked out ahead: within a block only the attention and the oscillator
// phases move, by fixed steps, until a reset or a new block (which work them
// out again). Each host sample has both half-rate samples at once, the left
// and right channel of the first half in lanes 0 and 1 and those of the
// second in lanes 2 and 3: each lane with the steps of `readout`, the
// attention and the phases stepped as the plain halves step them. The
// library sines of the whole run go in one loop, with nothing else to keep
// across the calls; then the colour of every sample, none waiting on
// another.
__attribute__((target("avx2"))) void Instrument::read_ahead_wide(std::size_t from) {
    namespace lanes = color::lanes;
    using lanes::V2;
    using lanes::V4;
    const double offset = two_pi * current[param::phase] * current[param::width];
    const double D = current[param::depth];
    const double o = current[param::color];
    // The attention's rows and the phases with both channels in one
    // vector, stepped as the plain halves step them.
    std::array<V2, 3> now, step;
    for (std::size_t i = 0; i < 3; ++i) {
        now[i] = V2{attention[0][i], attention[1][i]};
        step[i] = V2{attention_step[0][i], attention_step[1][i]};
    }
    V2 phase{osc_phase[0], osc_phase[1]};
    const V2 inc{increment[0], increment[1]};
    const V2 shift{0.0, offset};
    // Phases in [0, 2 pi) stepped by steps in [0, 2 pi) stay there: a sum
    // lies under 4 pi (the largest of either below 2 pi, doubled, is the
    // double below 4 pi), and one turn taken off the sums from 2 pi on is
    // exact. Then the wrap never needs the scalar helper.
    const bool tame = in_turn(phase) && in_turn(inc);
    // The sines' arguments, then the sines, twelve a sample.
    alignas(64) std::array<double, 12 * block> sines;
    for (std::size_t j = from; j < block; ++j) {
        Ahead& a = ahead_[j];
        double* const s = &sines[12 * j];
        std::array<V4, 3> rows;
        for (std::size_t i = 0; i < 3; ++i) {
            const V2 first = now[i] + step[i];
            now[i] = first + step[i];
            rows[i] = __builtin_shufflevector(first, now[i], 0, 1, 2, 3);
        }
        const V2 before = phase;
        V2 middle;
        if (tame) {
            middle = wrap_tame(before + inc);
            phase = wrap_tame(middle + inc);
        } else {
            middle = wrap_phases(before + inc);
            phase = wrap_phases(middle + inc);
        }
        store2(a.osc_phase.data(), phase);
        const auto& [A0, A1, A2] = rows;
        const V4 p = __builtin_shufflevector(before + shift, middle + shift, 0, 1, 2, 3);
        static_assert(sizeof a.lanes == 4 * sizeof(V4));
        store4(&a.lanes[0], A0);
        store4(&a.lanes[4], A1);
        store4(&a.lanes[8], A2);
        store4(&a.lanes[12], p);
        store4(&s[0], (2.6 * A0 + 1.1 * A2) * D + p);
        store4(&s[4], 2.1 * D * A1 + 2.0 * p);
        store4(&s[8], -1.6 * D * A2 + 3.0 * p);
    }
    // Every sine of the run at once: the fused kernels on as many lanes as
    // the processor has, or the library.
    const auto sines_of_run = [&](std::array<double, 12 * block>& x) {
        double* const first = &x[12 * from];
        const std::size_t count = 12 * (block - from);
        if (eight_lanes_) {
            fused_sines8(first, count);
        } else if (fused_math_) {
            fused_sines(first, count);
        } else {
            for (std::size_t k = 0; k < count; ++k) first[k] = std::sin(first[k]);
        }
    };
    sines_of_run(sines);
    const V4 turn{hue_sin, -hue_sin, hue_sin, -hue_sin};
    const auto mode = num::saturating_cast<std::uint32_t>(current[param::mode]);
    // The turned colours of every sample first, then the rest: short loops
    // whose steps do not wait on each other.
    alignas(32) std::array<lanes::Rgb<V4>, block> colour;
    for (std::size_t j = from; j < block; ++j) {
        const Ahead& a = ahead_[j];
        V4 A0, A1, A2, r, sine_t, u;
        std::memcpy(&A0, &a.lanes[0], sizeof A0);
        std::memcpy(&A1, &a.lanes[4], sizeof A1);
        std::memcpy(&A2, &a.lanes[8], sizeof A2);
        std::memcpy(&r, &sines[12 * j], sizeof r);
        std::memcpy(&sine_t, &sines[12 * j + 4], sizeof sine_t);
        std::memcpy(&u, &sines[12 * j + 8], sizeof u);
        const V4 t = 0.75 * sine_t;
        const lanes::Rgb<V4> in{0.55 * D * A2 + 0.65 * u, 0.65 * D * A0 + 0.9 * r,
                                0.55 * D * A1 + t};
        colour[j] = eight_lanes_
                        ? in
                        : lanes::Rgb<V4>{lanes::soft(in.r), lanes::soft(in.g), lanes::soft(in.b)};
    }
    // With AVX-512 the soft clips of every colour in a run of their own,
    // eight to a register.
    static_assert(sizeof colour == 12 * block * sizeof(double));
    if (eight_lanes_) soft8_in_place(&colour[from].r[0], 12 * (block - from));
    // With AVX-512 the samples from `paired` on go two to a register.
    const std::size_t paired = eight_lanes_ ? from + (block - from) % 2 : block;
    double* const colours = &colour[0].r[0];
    for (std::size_t j = from; j < paired; ++j) {
        colour[j] = lanes::rotate_grey(colour[j], hue_cos, turn);
    }
    if (paired < block) turn_pairs8(colours, paired, hue_cos, hue_sin);
    // The braid's sines of every sample in a pass of their own.
    alignas(64) std::array<double, 12 * block> braid;
    if (mode == 3) {
        for (std::size_t j = from; j < block; ++j) {
            const lanes::Rgb<V4>& d = colour[j];
            store4(&braid[12 * j], 3.0 * o * (d.b * d.b - d.r * d.r) + d.g);
            store4(&braid[12 * j + 4], 4.0 * o * d.g * d.r + d.b);
            store4(&braid[12 * j + 8], d.r - 4.0 * o * d.g * d.b);
        }
        sines_of_run(braid);
    }
    // What a sample leaves behind it: the outputs and the mode's
    // components.
    const auto keep =
        [](Ahead & a, V4 out, V4 N0, V4 N1) __attribute__((target("avx2"), always_inline)) {
        store4(a.out.data(), out);
        store4(a.n0.data(), N0);
        store4(a.n1.data(), N1);
    };
    alignas(32) std::array<V4, block> outs, n0s, n1s;
    if (paired < block) {
        finish_pairs8(paired, colours, sines.data(), braid.data(), mode,
                      reinterpret_cast<double*>(outs.data()), reinterpret_cast<double*>(n0s.data()),
                      reinterpret_cast<double*>(n1s.data()));
    }
    for (std::size_t j = paired; j < block; ++j) keep(ahead_[j], outs[j], n0s[j], n1s[j]);
    // The mode picks its loop once.
    const auto tails = [&]<std::uint32_t Mode>() __attribute__((target("avx2"), always_inline)) {
        for (std::size_t j = from; j < paired; ++j) {
            Ahead& a = ahead_[j];
            V4 A0, r;
            std::memcpy(&A0, &a.lanes[0], sizeof A0);
            std::memcpy(&r, &sines[12 * j], sizeof r);
            const lanes::Rgb<V4>& d = colour[j];

            V4 M, N0, N1;
            if constexpr (Mode == 1) {
                M = lanes::tri((3.0 * o + 1.0) * d.g + 1.0);
                N0 = lanes::tri((2.0 * o + 1.0) * d.b + 1.0);
                N1 = lanes::tri((4.0 * o + 1.0) * d.r + 1.0);
            } else if constexpr (Mode == 2) {
                M = lanes::tri(d.g + 2.0 * o * d.r * d.b + 1.0);
                N0 = lanes::tri(d.b - 2.0 * o * d.r * d.g + 1.0);
                N1 = lanes::tri(d.r + 2.0 * o * d.g * d.b + 1.0);
            } else if constexpr (Mode == 3) {
                std::memcpy(&M, &braid[12 * j], sizeof M);
                std::memcpy(&N0, &braid[12 * j + 4], sizeof N0);
                std::memcpy(&N1, &braid[12 * j + 8], sizeof N1);
            } else {
                M = lanes::tri(d.g + 1.0);
                N0 = lanes::tri(d.b + 1.0);
                N1 = lanes::tri(d.r + 1.0);
            }
            const V4 s24 = lanes::packed_sample(M, N0, N1);
            const V4 out = 0.85 * o * s24 + (0.76 * r + 0.34 * D * A0) * (1.0 - 0.85 * o);
            outs[j] = out;
            keep(a, out, N0, N1);
        }
    };
    switch (mode) {
    case 1:
        tails.template operator()<1>();
        break;
    case 2:
        tails.template operator()<2>();
        break;
    case 3:
        tails.template operator()<3>();
        break;
    default:
        tails.template operator()<0>();
        break;
    }
    // What the second halves hold for the next block's queries.
    auto& held = held_;
    for (std::size_t j = from; j < block; ++j) {
        for (std::size_t c = 0; c < 2; ++c) held[2 * j + c] = 1.3 * outs[j][2 + c];
    }
    if (eight_lanes_) {
        soft8_in_place(&held[2 * from], 2 * (block - from));
    } else {
        soft_in_place(&held[2 * from], 2 * (block - from));
    }
    ahead_block_ = sample_count / block;
}
#endif

template <bool Wide> [[gnu::always_inline]] inline void Instrument::advance() {
    if (sample_count % block == 0) {
        controls(false);
#if defined(__GNUC__) && defined(__x86_64__)
        if constexpr (Wide) {
            attend_wide();
        } else {
            attend<false>();
        }
#else
        attend<false>();
#endif
    }
    gain += ((reset_pending ? 0.0 : out_level) - gain) * gain_coef;
    if (reset_pending && gain < 1e-5) {
        seed_memory();
        reset_pending = false;
    }
    excite *= excite_decay;
    const double drone = current[param::drone];
    envelope += ((std::isnan(drone) ? excite : std::max(excite, drone)) - envelope) * env_coef;
}

[[gnu::always_inline]] inline Pair Instrument::step() {
    advance<false>();
    Pair filtered;
    for (int half = 0; half < 2; ++half) {
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < 3; ++i) attention[c][i] += attention_step[c][i];
        }
        const double left = num::finite_or_zero(readout(0));
        const double right = num::finite_or_zero(readout(1));
        for (std::size_t c = 0; c < 2; ++c)
            osc_phase[c] = color::wrap_turn(osc_phase[c] + increment[c]);
        filtered = stereo.filter({left, right});
    }
    ++sample_count;
    return stereo.output(filtered, current[param::width], 1.0, gain, envelope);
}

#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::always_inline]] inline void Instrument::settle() noexcept {
    if (unsettled_ == settled) return;
    const Ahead& a = ahead_[unsettled_];
    // The second half's attention and readout phase, left and right, are
    // lanes 2 and 3 of their rows.
    for (std::size_t c = 0; c < 2; ++c) {
        attention[c] = {a.lanes[2 + c], a.lanes[6 + c], a.lanes[10 + c]};
        state[c] = {held_[2 * unsettled_ + c], a.n0[2 + c], a.n1[2 + c]};
        read_phase[c] = a.lanes[14 + c];
    }
    osc_phase = a.osc_phase;
    unsettled_ = settled;
}

// The readouts come from those worked out ahead for the block; the steps
// are those of the plain build, with the rounding instructions it lacks
// and no fused multiply-adds.
__attribute__((target("avx2"), always_inline)) inline const std::array<double, 4>&
Instrument::readouts_wide() {
    // The block's start and a reset read the state the last sample left.
    if (sample_count % block == 0 || reset_pending) settle();
    advance<true>();
    const std::size_t j = sample_count % block;
    if (ahead_block_ != sample_count / block) read_ahead_wide(j);
    unsettled_ = j;
    ++sample_count;
    return ahead_[j].out;
}

__attribute__((target("avx2"), always_inline)) inline Pair
Instrument::output_wide(const std::array<double, 4>& read) {
    stereo.filter_wide({num::finite_or_zero(read[0]), num::finite_or_zero(read[1])});
    const Pair filtered =
        stereo.filter_wide({num::finite_or_zero(read[2]), num::finite_or_zero(read[3])});
    return stereo.output_wide(filtered, current[param::width], 1.0, gain, envelope);
}

__attribute__((target("avx2"))) Pair Instrument::step_wide() {
    const Pair y = output_wide(readouts_wide());
    settle();
    return y;
}

template <std::size_t N>
__attribute__((target("avx2"))) void
Instrument::steps_wide(Instrument* const* group, const std::span<Pair>* out, std::size_t n) {
    // Every instrument's readouts, then every output stage: the instruments
    // share nothing, so the processor overlaps one's filter chain with
    // another's; four output stages run side by side, one per lane.
    if constexpr (N == StereoLanes::lanes) {
        std::array<Stereo*, N> stages;
        for (std::size_t v = 0; v < N; ++v) stages[v] = &group[v]->stereo;
        StereoLanes stereo(stages);
        using V4 = StereoLanes::V4;
        // Between the frames where a voice starts an attention block or has
        // a reset pending, the voices' gains, excitations and envelopes
        // step side by side, one per lane, with their rows' factors as the
        // last such frame left them (each lane with the steps of `advance`).
        struct Lanes {
            V4 gain, excite, envelope, level, gain_coef, decay, drone, env_coef, width;
        } k{};
        const auto take = [&] __attribute__((target("avx2"), always_inline)) {
            for (std::size_t v = 0; v < N; ++v) {
                const Instrument& e = *group[v];
                k.gain[v] = e.gain;
                k.excite[v] = e.excite;
                k.envelope[v] = e.envelope;
                k.level[v] = e.out_level;
                k.gain_coef[v] = e.gain_coef;
                k.decay[v] = e.excite_decay;
                k.drone[v] = e.current[param::drone];
                k.env_coef[v] = e.env_coef;
                k.width[v] = e.current[param::width];
            }
        };
        const auto give = [&] __attribute__((target("avx2"), always_inline)) {
            for (std::size_t v = 0; v < N; ++v) {
                Instrument& e = *group[v];
                e.gain = k.gain[v];
                e.excite = k.excite[v];
                e.envelope = k.envelope[v];
            }
        };
        take();
        // One frame's output stage on the voices' readouts.
        const auto finish = [&](std::size_t frame,
                                const std::array<const std::array<double, 4>*, N>& r)
            __attribute__((target("avx2"), always_inline)) {
            // The four readouts of each voice into one vector per readout
            // (voice v in lane v) through a four-by-four transpose, in
            // registers.
            const __m256d r0 = _mm256_loadu_pd(r[0]->data()), r1 = _mm256_loadu_pd(r[1]->data());
            const __m256d r2 = _mm256_loadu_pd(r[2]->data()), r3 = _mm256_loadu_pd(r[3]->data());
            const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
            const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
            const std::array<V4, 4> read = {
                reinterpret_cast<V4>(_mm256_permute2f128_pd(t0, t2, 0x20)),
                reinterpret_cast<V4>(_mm256_permute2f128_pd(t1, t3, 0x20)),
                reinterpret_cast<V4>(_mm256_permute2f128_pd(t0, t2, 0x31)),
                reinterpret_cast<V4>(_mm256_permute2f128_pd(t1, t3, 0x31))};
            using color::lanes::finite_or_zero;
            stereo.filter({finite_or_zero(read[0]), finite_or_zero(read[1])});
            const StereoLanes::Pair4 filtered =
                stereo.filter({finite_or_zero(read[2]), finite_or_zero(read[3])});
            const StereoLanes::Pair4 y = stereo.output(filtered, k.width, 1.0, k.gain, k.envelope);
            for (std::size_t v = 0; v < N; ++v) out[v][frame] = {y.left[v], y.right[v]};
        };
        std::size_t frame = 0;
        while (frame < n) {
            // The frames before any voice starts a block or has a reset
            // pending (none: this frame steps each voice on its own).
            std::size_t quiet = n - frame;
            for (std::size_t v = 0; v < N; ++v) {
                const Instrument& e = *group[v];
                const std::size_t to_block = (block - e.sample_count % block) % block;
                quiet = std::min(quiet, e.reset_pending ? 0 : to_block);
            }
            std::array<const std::array<double, 4>*, N> r;
            if (quiet == 0) {
                give();
                for (std::size_t v = 0; v < N; ++v) r[v] = &group[v]->readouts_wide();
                take();
                finish(frame, r);
                ++frame;
                continue;
            }
            // Inside a block the readouts worked out ahead stay (only a
            // block's start or a reset moves their inputs): each voice's
            // are worked out at most once here, then read frame by frame.
            std::array<const Ahead*, N> ahead;
            for (std::size_t v = 0; v < N; ++v) {
                Instrument& e = *group[v];
                const std::size_t j = e.sample_count % block;
                if (e.ahead_block_ != e.sample_count / block) e.read_ahead_wide(j);
                ahead[v] = &e.ahead_[j];
            }
            for (std::size_t f = 0; f < quiet; ++f) {
                // `advance` without a block's start or a reset: std::max(x,
                // drone) is x where drone is not a number.
                k.gain += (k.level - k.gain) * k.gain_coef;
                k.excite *= k.decay;
                k.envelope += ((k.excite < k.drone ? k.drone : k.excite) - k.envelope) * k.env_coef;
                for (std::size_t v = 0; v < N; ++v) r[v] = &ahead[v][f].out;
                finish(frame + f, r);
            }
            for (std::size_t v = 0; v < N; ++v) {
                Instrument& e = *group[v];
                e.unsettled_ = e.sample_count % block + quiet - 1;
                e.sample_count += quiet;
            }
            frame += quiet;
        }
        give();
        stereo.give();
        for (std::size_t v = 0; v < N; ++v) group[v]->settle();
        return;
    }
    for (std::size_t frame = 0; frame < n; ++frame) {
        std::array<const std::array<double, 4>*, N> read;
        for (std::size_t v = 0; v < N; ++v) read[v] = &group[v]->readouts_wide();
        for (std::size_t v = 0; v < N; ++v) out[v][frame] = group[v]->output_wide(*read[v]);
    }
    for (std::size_t v = 0; v < N; ++v) group[v]->settle();
}
#endif

void Instrument::sample_runs(std::span<HostedEngine* const> group,
                             std::span<const Patch* const> applied,
                             std::span<const std::span<Pair>> out) {
#if defined(__GNUC__) && defined(__x86_64__)
    const auto lined_up = [](const Instrument& e) { return e.wide_vectors_; };
    const auto together = []<std::size_t N>(Instrument** voices, const std::span<Pair>* runs,
                                            std::size_t n) { steps_wide<N>(voices, runs, n); };
    if (step_lined_up<Instrument, lockstep>(group, out, 1, lined_up, together)) return;
#endif
    HostedEngine::sample_runs(group, applied, out);
}

Pair Instrument::sample(const Patch& applied) {
    (void)applied;
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide_vectors_) return step_wide();
#endif
    return step();
}

std::string Instrument::text() const {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.1f Hz · %zu tokens · %.0f ms", current[param::pitch],
                  window, static_cast<double>(window) * 64000.0 / sample_rate);
    return buffer;
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view.primary.clear();
    view.primary.reserve(2 * heads * samples_per_head);
    for (const auto& channel : attention_map) {
        for (const auto& head : channel)
            view.primary.insert(view.primary.end(), head.begin(), head.end());
    }
    view.secondary = {static_cast<double>(stereo.code()[0]), static_cast<double>(stereo.code()[1]),
                      current[param::pitch], static_cast<double>(window),
                      static_cast<double>(window) * 64000.0 / sample_rate};
    color::trace(stereo, view);
    view.text = text();
    view.stopped = false;
}

double Instrument::tap(Signal signal) const {
    if (signal != Signal::Attention) return 0.0;
    const auto& w = attention_map[0][0];
    return std::max(0.0, static_cast<double>(*std::max_element(w.begin(), w.end())));
}

std::optional<NoteDriven> Instrument::note_driven() const {
    return NoteDriven{target[param::pitch], last_pitch};
}

void Instrument::set_note_driven(const NoteDriven& values) {
    target[param::pitch] = color::read_param(spec(param::pitch), values.note, target[param::pitch]);
    last_pitch = values.param;
}

} // namespace prism

std::unique_ptr<HostedEngine> make_prism_attention(double sample_rate) {
    return std::make_unique<prism::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
