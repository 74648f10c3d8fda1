#include "modules/caldris-dsp/realm_t.hpp"

#include "modules/caldris-dsp/quiet.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include "modules/numeric/numeric.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace caldris::t {

namespace num = quillory::numeric;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kInvSqrt8 = 0.35355339059327373; // 1 / sqrt(8)
constexpr double kLn1000 = 6.907755;              // 60 dB in nepers of amplitude
constexpr std::array<double, kTankLines> kLineTimes = {0.029, 0.037, 0.043, 0.053,
                                                       0.061, 0.071, 0.083, 0.097};
constexpr std::array<double, 3> kAllpassTimes = {0.0031, 0.0053, 0.0097};
constexpr double kRightSpread = 1.117;
constexpr double kAllpassGain = 0.6;
constexpr std::array<double, kParticles> kFactors = {0.76, 0.94, 1.13, 0.83, 1.06, 1.28};
constexpr std::array<double, kParticles> kHalfLives = {1.4, 0.8, 0.4, 1.65, 1.0, 0.5};
constexpr int kCouplings[7][2] = {{0, 3}, {1, 4}, {2, 5}, {0, 1}, {1, 2}, {3, 4}, {4, 5}};

// Where each line's rotation keeps its angle's cosine and sine: the two
// rotations that run side by side next to each other (0 with 3, 1 with 4,
// 2 with 5, 6 with 7).
constexpr int kRotationSlot[kTankLines] = {0, 2, 4, 1, 3, 5, 6, 7};

double take(double value, double lo, double hi, double fallback) noexcept {
    return std::isfinite(value) ? num::clamp(value, lo, hi) : fallback;
}

std::uint32_t samples(double seconds, double sample_rate) noexcept {
    return num::saturating_cast<std::uint32_t>(std::floor(seconds * sample_rate + 0.5));
}

// Rational rotation: cosine (1 - t^2) / (1 + t^2), sine 2t / (1 + t^2).
void rational(double t, double& c, double& s) noexcept {
    const double q = 1.0 / (1.0 + t * t);
    c = (1.0 - t * t) * q;
    s = 2.0 * t * q;
}

} // namespace

// ------------------------------------------------------------- PrimeTable

void PrimeTable::build(std::uint32_t bound) {
    // Sieve far enough to hold the first prime at or above the bound.
    const std::size_t limit = 2 * static_cast<std::size_t>(bound) + 64;
    std::vector<bool> composite(limit + 1, false);
    composite[0] = composite[1] = true;
    for (std::size_t i = 2; i * i <= limit; ++i) {
        if (composite[i]) continue;
        for (std::size_t j = i * i; j <= limit; j += i) composite[j] = true;
    }
    std::size_t top = bound;
    while (composite[top]) ++top;
    next_prime_.assign(top + 1, 0);
    std::uint32_t last = static_cast<std::uint32_t>(top);
    for (std::size_t n = top + 1; n-- > 0;) {
        if (!composite[n]) last = static_cast<std::uint32_t>(n);
        next_prime_[n] = last;
    }
}

std::uint32_t PrimeTable::length(std::uint32_t n) const noexcept {
    if (next_prime_.empty()) return 17;
    const std::size_t index =
        std::min<std::size_t>(std::max<std::uint32_t>(17, n), next_prime_.size() - 1);
    return next_prime_[index];
}

double soft_clip(double v) noexcept {
    const double m = std::fabs(v);
    if (!(m > 0.8)) return v;
    return std::copysign(0.8 + 0.18 * std::tanh((m - 0.8) / 0.18), v);
}

// ------------------------------------------------------------------- Tank

void Tank::allocate(const PrimeTable& primes, double sample_rate) {
    std::uint32_t total = 0;
    for (int k = 0; k < kTankLines; ++k) {
        capacity_[k] = primes.length(samples(kLineTimes[k] * 2.15, sample_rate));
        start_[k] = total;
        total += capacity_[k];
    }
    cells_.assign(total, 0.0);
    length_ = capacity_;
    clear();
}

void Tank::clear() noexcept {
    std::fill(cells_.begin(), cells_.end(), 0.0);
    for (int k = 0; k < kTankLines; ++k) {
        at_[k] = start_[k];
        end_[k] = start_[k] + length_[k];
    }
    damp_.fill(0.0);
    written_.fill(0.0);
    last_ = {};
    energy_ = 0.0;
}

void Tank::resize(const PrimeTable& primes, double size, double sample_rate) noexcept {
    const double c = 1.8 * size + 0.35;
    for (int k = 0; k < kTankLines; ++k) {
        const std::uint32_t length = primes.length(samples(kLineTimes[k] * c, sample_rate));
        length_[k] = std::min(length, capacity_[k]);
    }
    size_ = size;
    gains_stale_ = true;
    clear();
}

void Tank::update_gains(double decay, double sample_rate) noexcept {
    if (!gains_stale_ && decay == gains_decay_) return;
    leak_ = std::exp(-kLn1000 / (std::min(decay, 1.0) * sample_rate));
    for (int k = 0; k < kTankLines; ++k) {
        const double g = std::exp(-kLn1000 * length_[k] / (decay * sample_rate));
        gain_[k] = g;
        inject_[k] = std::sqrt(std::max(0.0, 1.0 - g * g)) * kInvSqrt8;
    }
    gains_decay_ = decay;
    gains_stale_ = false;
}

// Every line's cell on by one, back to the line's start past its cycle.
__attribute__((always_inline)) inline void Tank::step_cells() noexcept {
    for (int k = 0; k < kTankLines; ++k) {
        const std::uint32_t next = at_[k] + 1;
        at_[k] = next >= end_[k] ? start_[k] : next;
    }
}

// `step_cells` four lines a vector (the offsets stay far below 2^31, so the
// signed comparison holds).
__attribute__((target("avx2"))) inline void Tank::step_cells_wide() noexcept {
    auto load = [](const std::uint32_t* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (int k = 0; k < kTankLines; k += 4) {
        const __m128i next = _mm_add_epi32(load(&at_[k]), _mm_set1_epi32(1));
        const __m128i inside = _mm_cmpgt_epi32(load(&end_[k]), next);
        _mm_store_si128(reinterpret_cast<__m128i*>(&at_[k]),
                        _mm_blendv_epi8(load(&start_[k]), next, inside));
    }
}

// What each line takes in, gain x mixed value + injection x input, on two
// vectors: lines 0 and 1 (and 4 and 5) take the mix's values swapped, the
// even lines the sum input and the odd ones the difference; each lane as the
// plain form computes it.
__attribute__((target("avx2"))) inline void Tank::feed_lines_wide(const double* m, double s,
                                                                  double d, double* v) noexcept {
    const __m256d input = _mm256_setr_pd(s, d, s, d);
    for (int k = 0; k < kTankLines; k += 4) {
        const __m256d mixed = _mm256_permute_pd(_mm256_load_pd(m + k), 0b1001);
        _mm256_store_pd(v + k, _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(&gain_[k]), mixed),
                                             _mm256_mul_pd(_mm256_loadu_pd(&inject_[k]), input)));
    }
}

// The lines' reads, four into a vector by single loads (shorter in latency
// than a gather), and their filters on the same vectors, each lane as the
// plain loop computes it.
__attribute__((target("avx2"))) inline void Tank::read_lines_wide(double d, double e,
                                                                  double* y) noexcept {
    const __m256d dd = _mm256_set1_pd(d), ee = _mm256_set1_pd(e), leak = _mm256_set1_pd(leak_);
    const double* const cells = cells_.data();
    for (int k = 0; k < kTankLines; k += 4) {
        const __m256d z = _mm256_insertf128_pd(
            _mm256_castpd128_pd256(_mm_loadh_pd(_mm_load_sd(cells + at_[k]), cells + at_[k + 1])),
            _mm_loadh_pd(_mm_load_sd(cells + at_[k + 2]), cells + at_[k + 3]), 1);
        const __m256d damp = _mm256_loadu_pd(&damp_[k]);
        _mm256_storeu_pd(y + k, _mm256_add_pd(_mm256_mul_pd(dd, damp), _mm256_mul_pd(ee, z)));
        _mm256_storeu_pd(&damp_[k], _mm256_mul_pd(leak, _mm256_add_pd(_mm256_mul_pd(ee, damp),
                                                                      _mm256_mul_pd(dd, z))));
    }
}

void Tank::advance() noexcept {
    step_cells();
    written_.fill(0.0);
    last_ = {};
}

bool Tank::quiet(double level, std::size_t part, std::size_t parts) const noexcept {
    const double last[] = {last_.left, last_.right};
    if (!all_below(damp_.data(), kTankLines, level) ||
        !all_below(written_.data(), kTankLines, level) || !all_below(last, 2, level)) {
        return false;
    }
    for (int k = 0; k < kTankLines; ++k) {
        if (!slice_below(cells_.data() + start_[k], capacity_[k], part, parts, level)) return false;
    }
    return true;
}

namespace {

// The mixed lines (0, 1, 2, 3) and (4, 5, 6, 7) as two vectors built from the
// rotations' pairs (m0, m4), (m1, m5), (m2, m3), (m6, m7), stored whole; with
// the Fold colour, m + color (sin(x m) / x - m) for each line first, each
// lane as the plain loop computes it (with the fused build's own sine when
// `Fused`).
template <bool Fused>
__attribute__((target("avx2"))) inline void lines_wide(__m128d m04, __m128d m15, __m128d m23,
                                                       __m128d m67, bool fold, double x,
                                                       double color, double* m) noexcept {
    const __m256d lines[2] = {
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(m04, m15)), m23, 1),
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpackhi_pd(m04, m15)), m67, 1)};
    if (!fold) {
        _mm256_store_pd(m, lines[0]);
        _mm256_store_pd(m + 4, lines[1]);
        return;
    }
    const double inv = 1.0 / x;
    const __m256d xv = _mm256_set1_pd(x), iv = _mm256_set1_pd(inv), cv = _mm256_set1_pd(color);
    for (int h = 0; h < 2; ++h) {
        const __m256d v = lines[h];
        const __m256d angles = _mm256_mul_pd(xv, v);
        const __m256d folded = Fused ? sines::sin4_fused(angles) : sines::sin4(angles);
        _mm256_store_pd(
            m + 4 * h,
            _mm256_add_pd(v, _mm256_mul_pd(cv, _mm256_sub_pd(_mm256_mul_pd(folded, iv), v))));
    }
}

} // namespace

// The four-point Walsh-Hadamard transform of a vector's lanes, in the order
// (all added, alternating, halves, crossed) of the plain form's a, c, b, ee:
// two stages of two-point ones.
__attribute__((target("avx2"))) inline __m256d hadamard4(__m256d x) noexcept {
    const __m256d swapped = _mm256_permute_pd(x, 0b0101);
    const __m256d pairs =
        _mm256_blend_pd(_mm256_add_pd(x, swapped), _mm256_sub_pd(swapped, x), 0b1010);
    const __m256d halves = _mm256_permute2f128_pd(pairs, pairs, 0x01);
    return _mm256_blend_pd(_mm256_add_pd(pairs, halves), _mm256_sub_pd(halves, pairs), 0b1100);
}

// The fused build's mix of the eight read lines: H = (A + B, A - B) / sqrt 8
// with A and B the transforms of lines 0..3 and 4..7, handed on as the
// rotations' pairs (H0, H4), (H1, H5), (H2, H6), (H3, H7); the tank's output
// is (H2, H7).
__attribute__((target("avx2"))) inline void
mix_lines_fused(const double* y, __m128d& h04, __m128d& h15, __m128d& h26, __m128d& h37) noexcept {
    const __m256d a = hadamard4(_mm256_load_pd(y)), b = hadamard4(_mm256_load_pd(y + 4));
    const __m256d scale = _mm256_set1_pd(kInvSqrt8);
    const __m256d low = _mm256_mul_pd(_mm256_add_pd(a, b), scale);  // H0..H3
    const __m256d high = _mm256_mul_pd(_mm256_sub_pd(a, b), scale); // H4..H7
    const __m128d low01 = _mm256_castpd256_pd128(low), high45 = _mm256_castpd256_pd128(high);
    const __m128d low23 = _mm256_extractf128_pd(low, 1), high67 = _mm256_extractf128_pd(high, 1);
    h04 = _mm_unpacklo_pd(low01, high45);
    h15 = _mm_unpackhi_pd(low01, high45);
    h26 = _mm_unpacklo_pd(low23, high67);
    h37 = _mm_unpackhi_pd(low23, high67);
}

// The sum of the eight lines' squares on the fused build.
__attribute__((target("avx2,fma"))) inline double square_sum_fused(const double* v) noexcept {
    const __m256d low = _mm256_load_pd(v), high = _mm256_load_pd(v + 4);
    return lane_sum(_mm256_fmadd_pd(high, high, _mm256_mul_pd(low, low)));
}

// Inlined into both the plain and the AVX2 build of the sounding step.
template <bool Wide, bool Fused>
__attribute__((always_inline)) inline Frame
Tank::process(double s, double d_in, double damping, const double* cs, const double* sn,
              int colour_mode, double color, Sines fold_sines) noexcept {
    const double d = damping / 2.0;
    const double e = 1.0 - d;
    // The reads first, then the filters on whole vectors.
    alignas(32) double y[kTankLines];
    double* const cells = cells_.data();
    if constexpr (Wide) {
        read_lines_wide(d, e, y);
    } else {
        double z[kTankLines];
        for (int k = 0; k < kTankLines; ++k) z[k] = cells[at_[k]];
        for (int k = 0; k < kTankLines; ++k) {
            y[k] = d * damp_[k] + e * z[k];
            damp_[k] = leak_ * (e * damp_[k] + d * z[k]);
        }
    }
    Frame out;
    __m128d h04, h15, h26, h37;
    if constexpr (Fused) {
        mix_lines_fused(y, h04, h15, h26, h37);
        out = {_mm_cvtsd_f64(h26), _mm_cvtsd_f64(_mm_unpackhi_pd(h37, h37))};
    } else {
        out = {(y[0] + y[1] - y[2] - y[3] + y[4] + y[5] - y[6] - y[7]) * kInvSqrt8,
               (y[0] - y[1] - y[2] + y[3] - y[4] + y[5] + y[6] - y[7]) * kInvSqrt8};

        const double a = y[0] + y[1] + y[2] + y[3];
        const double b = (y[0] + y[1]) - (y[2] + y[3]);
        const double c = (y[0] - y[1]) + (y[2] - y[3]);
        const double ee = (y[0] - y[1]) - (y[2] - y[3]);
        const double f = y[4] + y[5] + y[6] + y[7];
        const double g = (y[4] + y[5]) - (y[6] + y[7]);
        const double h = (y[4] - y[5]) + (y[6] - y[7]);
        const double i = (y[4] - y[5]) - (y[6] - y[7]);
        const double H0 = (a + f) * kInvSqrt8, H1 = (c + h) * kInvSqrt8, H2 = (b + g) * kInvSqrt8,
                     H3 = (ee + i) * kInvSqrt8, H4 = (a - f) * kInvSqrt8, H5 = (c - h) * kInvSqrt8,
                     H6 = (b - g) * kInvSqrt8, H7 = (ee - i) * kInvSqrt8;
        h04 = _mm_setr_pd(H0, H4);
        h15 = _mm_setr_pd(H1, H5);
        h26 = _mm_setr_pd(H2, H6);
        h37 = _mm_setr_pd(H3, H7);
    }

    // The line rotations: first = p cos - q sin, second = p sin + q cos. Rotations
    // 0, 1, 2 and 3, 4, 5 form two chains of one shape and run side by side in
    // the two lanes of a vector, then 6 and 7 as a pair; the angles come in
    // those pairs (`kRotationSlot`).
    auto rot = [&](int slot, __m128d p, __m128d q, __m128d& first, __m128d& second) {
        const __m128d c = _mm_loadu_pd(cs + slot), s = _mm_loadu_pd(sn + slot);
        first = _mm_sub_pd(_mm_mul_pd(p, c), _mm_mul_pd(q, s));
        second = _mm_add_pd(_mm_mul_pd(p, s), _mm_mul_pd(q, c));
    };
    __m128d U, V, W, m04, m15, w1;
    rot(0, h04, h15, U, V); // (U, U2), (V, V2)
    rot(2, V, h26, m04, W); // (m0, m4), (W, W2)
    rot(4, U, W, m15, w1);  // (m1, m5), (W1, W21)
    __m128d m23, m67;
    rot(6, _mm_unpacklo_pd(w1, h37), _mm_unpackhi_pd(w1, h37), m23, m67);
    alignas(32) double m[kTankLines];
    const bool fold = colour_mode == 2 && color >= 1e-6;
    if constexpr (Wide) {
        // The two vectors of the lines straight from the rotations'
        // registers, folded there for the Fold colour.
        lines_wide<Fused>(m04, m15, m23, m67, fold, 22.0 * color + 1.0, color, m);
    } else {
        _mm_storel_pd(&m[0], m04);
        _mm_storel_pd(&m[1], m15);
        _mm_storeu_pd(&m[2], m23);
        _mm_storeh_pd(&m[4], m04);
        _mm_storeh_pd(&m[5], m15);
        _mm_storeu_pd(&m[6], m67);
    }

    if (colour_mode != 0 && color >= 1e-6 && !(Wide && fold)) {
        double co, si;
        switch (colour_mode) {
        case 1: { // Orbit
            rational(5.0 * color * (m[2] - m[3]), co, si);
            double p = m[0], q = m[1];
            m[0] = p * co + q * si;
            m[1] = q * co - p * si;
            rational(4.0 * color * m[1], co, si);
            p = m[0], q = m[2];
            m[0] = p * co - q * si;
            m[2] = p * si + q * co;
            rational(5.0 * color * (m[6] + m[7]), co, si);
            p = m[4], q = m[5];
            m[4] = p * co + q * si;
            m[5] = q * co - p * si;
            rational(-4.0 * color * m[5], co, si);
            p = m[4], q = m[6];
            m[4] = p * co - q * si;
            m[6] = p * si + q * co;
            break;
        }
        case 2: { // Fold
            const double x = 22.0 * color + 1.0;
            const double inv = 1.0 / x;
            double angles[kTankLines], folded[kTankLines];
            for (int k = 0; k < kTankLines; ++k) angles[k] = x * m[k];
            sines::sines_of(fold_sines, angles, folded, kTankLines);
            for (int k = 0; k < kTankLines; ++k) m[k] = m[k] + color * (folded[k] * inv - m[k]);
            break;
        }
        default: { // Braid
            const double l = 9.0 * color;
            double ca, sa, cb, sb;
            rational(l * (m[6] * m[2] - m[3]), ca, sa);
            rational(l * (m[4] * m[0] + m[2]), cb, sb);
            double p = m[0], q = m[4];
            m[0] = p * ca - q * sa;
            m[4] = p * sa + q * ca;
            p = m[1], q = m[5];
            m[1] = p * cb - q * sb;
            m[5] = p * sb + q * cb;
            rational(l * (m[1] * m[5] + m[7]), co, si);
            p = m[2], q = m[6];
            m[2] = p * co - q * si;
            m[6] = p * si + q * co;
            break;
        }
        }
    }

    alignas(32) double v[kTankLines];
    if constexpr (Wide) {
        feed_lines_wide(m, s, d_in, v);
    } else {
        const double fed[kTankLines] = {
            gain_[0] * m[1] + inject_[0] * s, gain_[1] * m[0] + inject_[1] * d_in,
            gain_[2] * m[2] + inject_[2] * s, gain_[3] * m[3] + inject_[3] * d_in,
            gain_[4] * m[5] + inject_[4] * s, gain_[5] * m[4] + inject_[5] * d_in,
            gain_[6] * m[6] + inject_[6] * s, gain_[7] * m[7] + inject_[7] * d_in};
        for (int k = 0; k < kTankLines; ++k) v[k] = fed[k];
    }
    double energy = 0.0;
    if constexpr (Fused) {
        energy = square_sum_fused(v);
    } else {
        for (double x : v) energy += x * x;
    }
    if (energy > 16.0) {
        const double scale = 4.0 / std::sqrt(energy);
        for (double& x : v) x *= scale;
    }
    for (int k = 0; k < kTankLines; ++k) cells[at_[k]] = v[k];
    std::copy(v, v + kTankLines, written_.begin());
    if constexpr (Wide) {
        step_cells_wide();
    } else {
        step_cells();
    }
    energy_ = std::min(energy, 16.0) / 8.0;
    last_ = out;
    return out;
}

// ---------------------------------------------------------------- TEngine

TEngine::TEngine(double sample_rate) {
    prepare(sample_rate);
}

void TEngine::prepare(double sample_rate) {
    double sr = std::isfinite(sample_rate) && sample_rate > 0.0 ? sample_rate : 48000.0;
    sr = num::clamp(sr, 8000.0, 384000.0);
    sr_ = sr;
    dt_ = 64.0 / sr;
    k64_ = 1.0 - std::exp(-dt_ / 0.04);
    k12_ = 1.0 - std::exp(-1.0 / (0.012 * sr));
    k6_ = 1.0 - std::exp(-1.0 / (0.006 * sr));
    b300_ = 1.0 - std::exp(-kTwoPi * 300.0 / sr);
    b3k_ = 1.0 - std::exp(-kTwoPi * 3000.0 / sr);
    k50_ = 1.0 - std::exp(-1.0 / (0.05 * sr));
    dc_pole_ = std::exp(-kTwoPi * 7.0 / sr);
    dc_gain_ = (1.0 + dc_pole_) / 2.0;
    xfade_step_ = 1.0 / (0.35 * sr);

    // The longest line: 0.097 s at Size 1 (x 2.15); the second term guards
    // against the two products rounding apart.
    const std::uint32_t longest = std::max({17u, samples(0.20855, sr), samples(0.097 * 2.15, sr)});
    primes_.build(longest);

    const std::size_t predelay = static_cast<std::size_t>(std::ceil(0.2 * sr)) + 4;
    predelay_ring_.assign(2 * predelay, 0.0);
    std::uint32_t cells = 0;
    for (int i = 0; i < 3; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const double time = kAllpassTimes[i] * (ch == 0 ? 1.0 : kRightSpread);
            const int n = 2 * i + ch;
            allpass_size_[n] = primes_.length(samples(time, sr));
            allpass_start_[n] = cells;
            allpass_end_[n] = cells + allpass_size_[n];
            cells += allpass_size_[n];
        }
    }
    allpass_cells_.assign(cells, 0.0);
    for (auto& tank : tanks_) tank.allocate(primes_, sr);

    prepared_ = true;
    running_ = false;
    current_ = target_;
    gains_known_ = false;
    fade_ = 1.0;
    clearing_ = false;
    u_.fill(0.0);
    v_.fill(0.0);
    energy_.fill(0.0);
    route_.fill(0.0);
    total_energy_ = heat_in_ = dissipation_ = heat_in_total_ = heat_out_total_ = 0.0;
    phase_ = 0.0;
    counter_ = 0;
    reset_count_ = 0;
    clear_audio();
    apply_targets_now();
}

void TEngine::apply_targets_now() noexcept {
    current_ = target_;
    for (auto& tank : tanks_) tank.resize(primes_, current_.size, sr_);
    active_ = 0;
    xfade_ = 1.0;
    pending_size_ = current_.size;
    settle_timer_ = 0.0;
    predelay_target_ = current_.predelay_ms * sr_ / 1000.0;
    predelay_ = predelay_target_;
    controls(true);
}

void TEngine::set_params(const Settings& s) noexcept {
    Settings& t = target_;
    t.size = take(s.size, 0.0, 1.0, t.size);
    t.decay = take(s.decay, 0.25, 24.0, t.decay);
    t.wet = take(s.wet, 0.0, 1.0, t.wet);
    t.motion_speed = take(s.motion_speed, 0.0, 1.0, t.motion_speed);
    t.momentum = take(s.momentum, 0.0, 1.0, t.momentum);
    t.color = take(s.color, 0.0, 1.0, t.color);
    t.tension = take(s.tension, 0.0, 1.0, t.tension);
    t.curiosity = take(s.curiosity, 0.0, 1.0, t.curiosity);
    t.damping = take(s.damping, 0.0, 1.0, t.damping);
    t.stereo = take(s.stereo, 0.0, 1.0, t.stereo);
    t.predelay_ms = take(s.predelay_ms, 0.0, 180.0, t.predelay_ms);
    t.motion_depth = take(s.motion_depth, 0.0, 1.0, t.motion_depth);
    t.input_db = take(s.input_db, -24.0, 12.0, t.input_db);
    t.output_db = take(s.output_db, -36.0, 0.0, t.output_db);
    t.heat = take(s.heat, 0.0, 1.0, t.heat);
    t.cooling = take(s.cooling, 0.15, 20.0, t.cooling);
    t.colour_mode = std::clamp(s.colour_mode, 0, 3);
    t.hold_routing = s.hold_routing;
    if (prepared_ && !running_) apply_targets_now();
}

void TEngine::controls(bool force) noexcept {
    still_ = false;
    const double k = force ? 1.0 : k64_;
    Settings& c = current_;
    const Settings& t = target_;
    auto glide = [k](double& value, double target) { value += k * (target - value); };
    glide(c.decay, t.decay);
    glide(c.wet, t.wet);
    glide(c.motion_speed, t.motion_speed);
    glide(c.momentum, t.momentum);
    glide(c.color, t.color);
    glide(c.tension, t.tension);
    glide(c.curiosity, t.curiosity);
    glide(c.damping, t.damping);
    glide(c.stereo, t.stereo);
    glide(c.predelay_ms, t.predelay_ms);
    glide(c.motion_depth, t.motion_depth);
    glide(c.input_db, t.input_db);
    glide(c.output_db, t.output_db);
    glide(c.heat, t.heat);
    glide(c.cooling, t.cooling);
    c.size = t.size;
    c.colour_mode = t.colour_mode;
    c.hold_routing = t.hold_routing;
    predelay_target_ = c.predelay_ms * sr_ / 1000.0;

    if (!force) thermal();
    input_energy_ = 0.0;
    band_.fill(0.0);

    // Line angles from the routing values.
    const double depth = (0.9 * c.color + 0.25) * c.motion_depth;
    for (int line = 0; line < kTankLines; ++line) {
        double a;
        if (line < 6) {
            a = route_[line];
        } else if (line == 6) {
            a = 0.45 * (route_[0] - route_[3]);
        } else {
            a = 0.45 * (route_[1] - route_[4]);
        }
        const double angle =
            ((line % 3) - 1) * 0.6 * c.color + ((line % 2) == 0 ? 0.31 : -0.23) + a * depth;
        const int slot = kRotationSlot[line];
        if (angle != angle_[line] || !gains_known_) {
            angle_[line] = angle;
            target_cos_[slot] = std::cos(angle);
            target_sin_[slot] = std::sin(angle);
        }
        if (force) {
            cos_[slot] = target_cos_[slot];
            sin_[slot] = target_sin_[slot];
        }
    }

    // Size changes settle for 0.12 s, then build in the idle tank and
    // crossfade. The active tank's size decides whether a swap is needed, so
    // returning to the previous size swaps back and a settled size never
    // swaps twice.
    if (std::fabs(c.size - pending_size_) > 0.002) {
        settle_timer_ = 0.0;
        pending_size_ = c.size;
    } else {
        settle_timer_ += dt_;
        if (xfade_ >= 1.0 && settle_timer_ > 0.12 &&
            std::fabs(tanks_[active_].size() - pending_size_) > 0.008) {
            active_ ^= 1;
            tanks_[active_].resize(primes_, pending_size_, sr_);
            xfade_ = 0.0;
        }
    }

    for (auto& tank : tanks_) tank.update_gains(c.decay, sr_);

    if (!gains_known_ || c.input_db != input_db_cached_) {
        input_gain_ = std::pow(10.0, c.input_db / 20.0);
        input_db_cached_ = c.input_db;
    }
    if (!gains_known_ || c.output_db != output_db_cached_) {
        output_gain_ = std::pow(10.0, c.output_db / 20.0);
        output_db_cached_ = c.output_db;
    }
    gains_known_ = true;
}

void TEngine::thermal() noexcept {
    const Settings& c = current_;
    const double dt = dt_;
    const double heat = c.heat;
    const double a_in = std::max(input_energy_ / 64.0, 0.0) * 1024.0 * heat * heat * heat;
    if (c.motion_speed != speed_cached_) {
        speed_hz_ = 0.1 * std::pow(120.0, c.motion_speed);
        speed_cached_ = c.motion_speed;
    }
    const double b = speed_hz_;
    phase_ += b * dt;
    const double p = static_cast<double>(seed_ & 0xFFFFu);

    if (a_in == 0.0 && total_energy_ == 0.0) {
        u_.fill(0.0);
        v_.fill(0.0);
        energy_.fill(0.0);
        if (!c.hold_routing) route_.fill(0.0);
        heat_in_ = 0.0;
        dissipation_ = 0.0;
        return;
    }

    if (c.cooling != cooling_cached_ || dt != dt_cached_) {
        for (int i = 0; i < kParticles; ++i) {
            lambda_[i] = std::numbers::ln2 / (kHalfLives[i] * c.cooling);
            cool_[i] = 1.0 - std::exp(-lambda_[i] * dt);
        }
        cooling_cached_ = c.cooling;
        dt_cached_ = dt;
    }

    double sum = 0.0;
    for (double e : band_) sum += std::max(e, 0.0);
    const double w = 0.7 * (1.0 - c.momentum) * (1.0 - c.momentum) * kTwoPi;
    for (int i = 0; i < kParticles; ++i) {
        const double share = sum <= 1e-20 ? 1.0 / 6.0 : std::max(band_[i], 0.0) / sum;
        const double now = (u_[i] * u_[i] + v_[i] * v_[i]) / 6.25;
        const double next =
            std::min(1.0, share * a_in * cool_[i] / lambda_[i] + (1.0 - cool_[i]) * now);
        if (now > 1e-24) {
            const double scale = std::sqrt(next / now);
            u_[i] *= scale;
            v_[i] *= scale;
        } else if (now == 0.0 && next > 0.0) {
            const double angle = i * 1.047 + 0.731 * p + c.curiosity * std::sin(0.31 * phase_ + i);
            u_[i] = 2.5 * std::sqrt(next) * std::sin(angle);
            v_[i] = 2.5 * std::sqrt(next) * std::cos(angle);
        } else {
            u_[i] = 0.0;
            v_[i] = 0.0;
        }
        const double freq = std::min(
            35.0, (1.0 + 0.25 * c.curiosity * std::sin((0.023 * i + 0.19) * phase_ + i)) *
                      (0.8 * std::sqrt(next) + 0.2) * kFactors[i] * (0.2 + 1.8 * c.tension) * b);
        const double turn = kTwoPi * freq * dt;
        const double co = std::cos(turn), si = std::sin(turn);
        const double u = u_[i], v = v_[i];
        u_[i] = v * si + u * co;
        v_[i] = std::exp(-(freq * w + 0.04) * dt) * (v * co - u * si);
    }

    const double coupling = (0.85 * c.curiosity + 0.15) * (0.9 * c.color + 0.05) * b * dt;
    for (int j = 0; j < 7; ++j) {
        const int pa = kCouplings[j][0], pb = kCouplings[j][1];
        const double angle = std::sin(0.07 * p + 0.91 * j + 0.17 * phase_) * coupling;
        const double co = std::cos(angle), si = std::sin(angle);
        const double ua = u_[pa], ub = u_[pb], va = v_[pa], vb = v_[pb];
        u_[pa] = co * ua - si * ub;
        u_[pb] = si * ua + co * ub;
        v_[pa] = co * va - si * vb;
        v_[pb] = si * va + co * vb;
    }

    double total = 0.0;
    for (int i = 0; i < kParticles; ++i) {
        double e = (u_[i] * u_[i] + v_[i] * v_[i]) / 6.25;
        if (e > 1.0) {
            const double scale = 1.0 / std::sqrt(e);
            u_[i] *= scale;
            v_[i] *= scale;
            e = 1.0;
        }
        if (e < 1e-16) {
            u_[i] = 0.0;
            v_[i] = 0.0;
            e = 0.0;
        }
        energy_[i] = e;
        total += e;
    }
    const double dissipation = std::max(0.0, (total_energy_ + a_in * dt - total) / dt);
    total_energy_ = total;
    if (!c.hold_routing) route_ = u_;
    heat_in_ = a_in;
    dissipation_ = dissipation;
    heat_in_total_ += a_in * dt;
    heat_out_total_ += dissipation * dt;
}

void TEngine::dump_heat() noexcept {
    // The cooling rates are derived from "T: Cooling" and stay.
    u_.fill(0.0);
    v_.fill(0.0);
    energy_.fill(0.0);
    route_.fill(0.0);
}

void TEngine::clear_audio() noexcept {
    std::fill(predelay_ring_.begin(), predelay_ring_.end(), 0.0);
    predelay_pos_ = 0;
    std::fill(allpass_cells_.begin(), allpass_cells_.end(), 0.0);
    allpass_at_ = allpass_start_;
    low_.fill(0.0);
    mid_.fill(0.0);
    band_.fill(0.0);
    input_energy_ = 0.0;
    for (auto& tank : tanks_) tank.clear();
    dc_prev_ = dc_out_ = Frame{};
    line_energy_.fill(0.0);
}

bool TEngine::quiet(double level, std::size_t part, std::size_t parts) const noexcept {
    const double filters[] = {low_[0],       low_[1],        mid_[0],      mid_[1],
                              dc_prev_.left, dc_prev_.right, dc_out_.left, dc_out_.right};
    if (!all_below(filters, 8, level) || !tanks_[0].quiet(level, part, parts) ||
        !tanks_[1].quiet(level, part, parts)) {
        return false;
    }
    if (!slice_below(predelay_ring_.data(), predelay_ring_.size(), part, parts, level)) {
        return false;
    }
    for (int n = 0; n < 6; ++n) {
        if (!slice_below(allpass_cells_.data() + allpass_start_[n], allpass_size_[n], part, parts,
                         level)) {
            return false;
        }
    }
    return true;
}

void TEngine::rest() noexcept {
    std::fill(predelay_ring_.begin(), predelay_ring_.end(), 0.0);
    std::fill(allpass_cells_.begin(), allpass_cells_.end(), 0.0);
    low_.fill(0.0);
    mid_.fill(0.0);
    // An empty tank's lines read the same wherever they start; its size and
    // gains stay as they are.
    for (auto& tank : tanks_) tank.clear();
    dc_prev_ = dc_out_ = Frame{};
    line_energy_.fill(0.0);
}

void TEngine::hard_reset() noexcept {
    u_.fill(0.0);
    v_.fill(0.0);
    energy_.fill(0.0);
    route_.fill(0.0);
    total_energy_ = heat_in_ = dissipation_ = heat_in_total_ = heat_out_total_ = 0.0;
    phase_ = 0.0;
    cooling_cached_ = -1.0;
    clearing_ = false;
    counter_ = 0;
    reset_count_ = 0;
    fade_ = 1.0;
    if (prepared_) {
        clear_audio();
        apply_targets_now();
    }
    running_ = false;
}

// Out of line: inlined into the sounding and into the silent step, a sum of
// two products could be fused on either product, and the two steps would
// round the thermal model apart.
CALDRIS_FUSED_BUILD __attribute__((noinline)) void TEngine::controls_fused() noexcept {
    controls(false);
}

template <bool WithTank, bool Wide, bool Fused>
__attribute__((always_inline)) inline Frame TEngine::step(Frame in) noexcept {
    if (!prepared_) return {};
    running_ = true;
    if (counter_ % 64 == 0) {
        if constexpr (Fused) {
            controls_fused();
        } else {
            controls(false);
        }
    }

    if constexpr (!WithTank) {
        // Silence only (zero input, every ring, filter and tank empty): the
        // input stage, the tanks and the energies would keep their zeros and
        // an empty ring reads the same wherever it stands, so only the
        // glides, the crossfade, the fade and the counter move. Once a step
        // finds them all where they stay (a glide on its target keeps its
        // value), the steps up to the next control update, the only place
        // their targets change, skip them.
        if (!still_) {
            const double predelay = predelay_, fade = fade_;
            const std::array<double, kTankLines> cosines = cos_, sines = sin_;
            predelay_ += k6_ * (predelay_target_ - predelay_);
            for (int k = 0; k < kTankLines; ++k) {
                cos_[k] += k12_ * (target_cos_[k] - cos_[k]);
                sin_[k] += k12_ * (target_sin_[k] - sin_[k]);
            }
            if (xfade_ < 1.0) xfade_ = std::min(1.0, xfade_ + xfade_step_);
            fade_ += k6_ * ((clearing_ ? 0.0 : 1.0) - fade_);
            if (clearing_ && fade_ < 0.001) {
                clear_audio();
                clearing_ = false;
            }
            still_ = !clearing_ && xfade_ >= 1.0 && predelay_ == predelay && fade_ == fade &&
                     cos_ == cosines && sin_ == sines;
        }
        ++counter_;
        return {};
    }

    still_ = false;
    // Both channels at once, the pair stored whole.
    alignas(16) double x[2];
    _mm_store_pd(x, clamped(_mm_mul_pd(finite_clamped(in, 16.0), _mm_set1_pd(input_gain_)), 16.0));
    const double dry[2] = {x[0], x[1]};

    input_energy_ += (x[0] * x[0] + x[1] * x[1]) / 2.0;
    for (int ch = 0; ch < 2; ++ch) {
        low_[ch] += b300_ * (x[ch] - low_[ch]);
        mid_[ch] += b3k_ * (x[ch] - mid_[ch]);
        const double lo = low_[ch];
        const double mi = mid_[ch] - low_[ch];
        const double hi = x[ch] - mid_[ch];
        band_[3 * ch] += lo * lo;
        band_[3 * ch + 1] += mi * mi;
        band_[3 * ch + 2] += hi * hi;
    }

    // Left and right side by side in one ring: each frame's write and its
    // two reads touch one place in memory, not two.
    const std::size_t pd_size = predelay_ring_.size() / 2;
    double* const pd = predelay_ring_.data();
    _mm_storeu_pd(pd + 2 * predelay_pos_, _mm_load_pd(x));
    predelay_ += k6_ * (predelay_target_ - predelay_);
    const double whole = std::floor(predelay_);
    const double frac = predelay_ - whole;
    // The glide stays within 0..180 ms, so the distance back is shorter than
    // the ring; the remainder is only taken for anything else.
    std::size_t back = static_cast<std::size_t>(whole);
    if (back >= pd_size) back %= pd_size;
    std::size_t i0 = predelay_pos_ + pd_size - back;
    if (i0 >= pd_size) i0 -= pd_size;
    const std::size_t i1 = i0 == 0 ? pd_size - 1 : i0 - 1;
    // z0 + frac (z1 - z0) for both channels at once, then the three allpass
    // stages with left and right in the two lanes.
    __m128d wet = _mm_setzero_pd();
    {
        const __m128d z0 = _mm_loadu_pd(pd + 2 * i0), z1 = _mm_loadu_pd(pd + 2 * i1);
        wet = _mm_add_pd(z0, _mm_mul_pd(_mm_set1_pd(frac), _mm_sub_pd(z1, z0)));
    }
    if (++predelay_pos_ == pd_size) predelay_pos_ = 0;

    wet = stereo_allpasses(allpass_cells_.data(), allpass_at_, allpass_start_, allpass_end_,
                           kAllpassGain, wet);
    double wet_in[2];
    _mm_storeu_pd(wet_in, wet);
    const double sum = wet_in[0] + wet_in[1];
    const double diff = wet_in[0] - wet_in[1];

    for (int k = 0; k < kTankLines; ++k) {
        cos_[k] += k12_ * (target_cos_[k] - cos_[k]);
        sin_[k] += k12_ * (target_sin_[k] - sin_[k]);
    }

    Frame tank_out{};
    Tank& now = tanks_[active_];
    Tank& before = tanks_[active_ ^ 1];
    const Settings& c = current_;
    if constexpr (WithTank) {
        tank_out = now.template process<Wide, Fused>(sum, diff, c.damping, cos_.data(), sin_.data(),
                                                     c.colour_mode, c.color, sines_);
        if (xfade_ < 1.0) {
            const Frame old = before.template process<Wide, Fused>(
                sum, diff, c.damping, cos_.data(), sin_.data(), c.colour_mode, c.color, sines_);
            tank_out = {old.left + xfade_ * (tank_out.left - old.left),
                        old.right + xfade_ * (tank_out.right - old.right)};
        }
    } else {
        now.advance();
        if (xfade_ < 1.0) before.advance();
    }
    if (xfade_ < 1.0) xfade_ = std::min(1.0, xfade_ + xfade_step_);

    fade_ += k6_ * ((clearing_ ? 0.0 : 1.0) - fade_);
    if (clearing_ && fade_ < 0.001) {
        clear_audio();
        clearing_ = false;
        tank_out = {};
    }

    if constexpr (WithTank) {
        const double mid = (tank_out.left + tank_out.right) / 2.0;
        const double side = (tank_out.left - tank_out.right) / 2.0 * c.stereo;
        const double l = mid + side, r = mid - side;
        dc_out_.left = dc_gain_ * (l - dc_prev_.left) + dc_pole_ * dc_out_.left;
        dc_out_.right = dc_gain_ * (r - dc_prev_.right) + dc_pole_ * dc_out_.right;
        dc_prev_ = {l, r};
    }

    // energy += k (written^2 - energy), two lines at a time; each written
    // value is loaded on its own, as it was stored.
    const auto& written = tanks_[active_].written();
    const __m128d k50 = _mm_set1_pd(k50_);
    for (int k = 0; k < kTankLines; k += 2) {
        const __m128d w = _mm_loadh_pd(_mm_load_sd(&written[k]), &written[k + 1]);
        const __m128d e = _mm_loadu_pd(&line_energy_[k]);
        _mm_storeu_pd(&line_energy_[k],
                      _mm_add_pd(e, _mm_mul_pd(k50, _mm_sub_pd(_mm_mul_pd(w, w), e))));
    }
    ++counter_;

    const double wet_gain = WithTank ? fade_ * c.wet * 2.2 : 0.0;
    const double blocked[2] = {WithTank ? dc_out_.left : 0.0, WithTank ? dc_out_.right : 0.0};
    Frame out{output_gain_ * (blocked[0] * wet_gain + dry[0] * (1.0 - c.wet)),
              output_gain_ * (blocked[1] * wet_gain + dry[1] * (1.0 - c.wet))};
    if (!std::isfinite(out.left) || !std::isfinite(out.right)) {
        ++reset_count_;
        clear_audio();
        return {};
    }
    return {soft_clip(out.left), soft_clip(out.right)};
}

// The same additions and multiplications in the same order on four lanes
// (no fused multiply-add), with the wide sines inlined: the same bits.
__attribute__((target("avx2"), flatten)) Frame TEngine::step_wide(Frame in) noexcept {
    return step<true, true>(in);
}

// The wide step with fused multiply-adds (not the plain bits).
CALDRIS_FUSED_BUILD Frame TEngine::step_fused(Frame in) noexcept {
    return step<true, true, true>(in);
}

Frame TEngine::step_plain(Frame in) noexcept {
    return step<true>(in);
}
Frame TEngine::silent_plain(Frame in) noexcept {
    return step<false>(in);
}

// On the fused build the sounding step fuses the glides, the control
// updates and the thermal model: so does its silent step.
CALDRIS_FUSED_BUILD Frame TEngine::silent_fused(Frame in) noexcept {
    return step<false, true, true>(in);
}

void TEngine::telemetry(RealmTelemetry& record) const noexcept {
    const auto& written = tanks_[active_].written();
    for (int k = 0; k < kTankLines; ++k) {
        record.a[k] = static_cast<float>(line_energy_[k]);
        record.b[k] = static_cast<float>(written[k]);
    }
    for (int i = 0; i < kParticles; ++i) {
        record.d[i] = static_cast<float>(energy_[i]);
        record.d[6 + i] = static_cast<float>(route_[i]);
    }
    record.e[0] = static_cast<float>(heat_in_);
    record.e[1] = static_cast<float>(dissipation_);
    record.count = reset_count_;
}

} // namespace caldris::t
