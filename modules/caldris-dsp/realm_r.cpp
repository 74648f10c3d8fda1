#include "modules/caldris-dsp/realm_r.hpp"

#include "modules/caldris-dsp/quiet.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include "modules/numeric/numeric.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace caldris::c {

namespace num = quillory::numeric;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kPhaseWrap = 62831.853071795864; // 2 pi x 10000
constexpr std::array<double, kLines> kBaseTimes = {0.0297, 0.0371, 0.0437, 0.0539};
constexpr std::array<double, kLines> kCapacityTimes = {0.0594, 0.0742, 0.0874, 0.1078};
constexpr std::array<double, 4> kLfoRatios = {1.0, 0.731, 0.617, 0.479};

double take(double value, double lo, double hi, double fallback) noexcept {
    return std::isfinite(value) ? num::clamp(value, lo, hi) : fallback;
}

std::uint32_t rounded_samples(double seconds, double sample_rate) noexcept {
    return num::saturating_cast<std::uint32_t>(std::floor(seconds * sample_rate + 0.5));
}

// a x exp(i t)
Amplitude turn(const Amplitude& a, double c, double s) noexcept {
    return {a.re * c - a.im * s, a.re * s + a.im * c};
}

// k / 255 for every byte value, so the per-sample colour update reads the
// quotients instead of dividing three times.
constexpr auto kByteFraction = [] {
    std::array<double, 256> fractions{};
    for (int k = 0; k < 256; ++k) fractions[k] = k / 255.0;
    return fractions;
}();

// `turn` for the two amplitudes of a vector, (c, s) of each spread over
// k1 = (c, s) and k2 = (s, c).
__attribute__((target("avx2"))) inline __m256d turn2(__m256d v, __m256d k1, __m256d k2) noexcept {
    return _mm256_addsub_pd(_mm256_mul_pd(_mm256_movedup_pd(v), k1),
                            _mm256_mul_pd(_mm256_permute_pd(v, 0xF), k2));
}

double flush_tiny(double v) noexcept {
    return std::fabs(v) < 1e-30 ? 0.0 : v;
}

} // namespace

std::uint32_t prime_at_or_above(std::uint32_t start) noexcept {
    std::uint32_t candidate = start < 4 ? 3u : start;
    candidate |= 1u;
    for (;;) {
        bool prime = true;
        for (std::uint64_t d = 3; d * d <= candidate; d += 2) {
            if (candidate % d == 0) {
                prime = false;
                break;
            }
        }
        if (prime) return candidate;
        candidate += 2;
    }
}

void CEngine::prepare(double sample_rate) {
    still_ = steady_ = false;
    const double sr = std::isfinite(sample_rate) && sample_rate > 0.0 ? sample_rate : 48000.0;
    sr_ = sr;
    a1_ = 1.0 - std::exp(-1.0 / (0.025 * sr));
    a20_ = 1.0 - std::exp(-1.0 / (0.02 * sr));
    dc_pole_ = std::exp(-kTwoPi * 12.0 / sr);
    gate_step_ = 1.0 / (0.015 * sr);
    fade_step_ = 1.0 / (0.025 * sr);
    increment_ = target_.motion * kTwoPi / sr;
    std::uint32_t cells = 0;
    for (int j = 0; j < kLines; ++j) {
        capacity_[j] = prime_at_or_above(rounded_samples(kCapacityTimes[j], sr));
        start_[j] = cells * static_cast<std::uint32_t>(sizeof(Amplitude));
        at_[j] = start_[j];
        cells += capacity_[j];
    }
    cells_.assign(cells, Amplitude{});
    prepared_ = true;
    set_lengths(target_.size);
    update_coefficients();
    colour_k_ = colour_k_target_;
    settle_to_targets();
    hard_reset();
}

void CEngine::set_lengths(double size) noexcept {
    for (int j = 0; j < kLines; ++j) {
        const std::uint32_t length = prime_at_or_above(rounded_samples(kBaseTimes[j] * size, sr_));
        length_[j] = std::min(length, capacity_[j]);
        end_[j] = start_[j] + length_[j] * static_cast<std::uint32_t>(sizeof(Amplitude));
        if (at_[j] >= end_[j]) at_[j] = start_[j];
    }
}

void CEngine::update_coefficients() noexcept {
    still_ = steady_ = false;
    for (int j = 0; j < kLines; ++j) {
        gain_[j] = std::pow(10.0, -3.0 * length_[j] / (target_.decay * sr_));
        gain_lanes_[2 * j] = gain_lanes_[2 * j + 1] = gain_[j];
    }
    const double damping =
        std::isnan(target_.damping) ? 0.45 * sr_ : std::min(target_.damping, 0.45 * sr_);
    damp_k_ = 1.0 - std::exp(-kTwoPi * damping / sr_);
    const double drive = target_.drive;
    colour_k_target_ =
        1.0 - std::exp(-kTwoPi * (7920.0 * drive * drive * drive * drive + 80.0) / sr_);
}

void CEngine::settle_to_targets() noexcept {
    still_ = steady_ = false;
    wet_ = target_.wet;
    output_ = target_.output;
    character_ = target_.character;
    drive_ = target_.drive;
}

void CEngine::empty() noexcept {
    still_ = steady_ = false;
    std::fill(cells_.begin(), cells_.end(), Amplitude{});
    at_ = start_;
    amp_.fill(Amplitude{});
    lowpass_.fill(Amplitude{});
    copy_.fill(Amplitude{});
    energy_.fill(0.0);
    in_prev_ = in_dc_ = out_prev_ = out_dc_ = Frame{};
    phase_ = 0.0;
    last_phase_ = 0.0;
    lfo_calls_ = 0;
    colour_ = {0.5, 0.5, 0.5};
    cnot_ramp_ = target_.cnot ? 1.0 : 0.0;
    colour_k_ = colour_k_target_;
}

bool CEngine::quiet(double level, std::size_t part, std::size_t parts) const noexcept {
    const double filters[] = {in_prev_.left,  in_prev_.right,  in_dc_.left,  in_dc_.right,
                              out_prev_.left, out_prev_.right, out_dc_.left, out_dc_.right};
    if (!all_below(filters, 8, level) || !all_below_complex(amp_.data(), kLines, level) ||
        !all_below_complex(lowpass_.data(), kLines, level) ||
        !all_below_complex(copy_.data(), kLines, level)) {
        return false;
    }
    for (int j = 0; j < kLines; ++j) {
        const Amplitude* line = cells_.data() + start_[j] / sizeof(Amplitude);
        if (!slice_below_complex(line, capacity_[j], part, parts, level)) return false;
    }
    return true;
}

void CEngine::rest() noexcept {
    std::fill(cells_.begin(), cells_.end(), Amplitude{});
    amp_.fill(Amplitude{});
    lowpass_.fill(Amplitude{});
    copy_.fill(Amplitude{});
    energy_.fill(0.0);
    in_prev_ = in_dc_ = out_prev_ = out_dc_ = Frame{};
}

void CEngine::set_params(const Settings& s) noexcept {
    still_ = steady_ = false;
    const Settings old = target_;
    target_.wet = take(s.wet, 0.0, 1.0, target_.wet);
    target_.decay = take(s.decay, 0.3, 12.0, target_.decay);
    target_.size = take(s.size, 0.35, 2.0, target_.size);
    target_.damping = take(s.damping, 800.0, 16000.0, target_.damping);
    target_.motion = take(s.motion, 0.02, 30.0, target_.motion);
    target_.character = take(s.character, 0.0, 1.0, target_.character);
    target_.drive = take(s.drive, 0.0, 1.0, target_.drive);
    target_.output = take(s.output, 0.0, 1.0, target_.output);
    target_.cnot = s.cnot;

    if (target_.motion != old.motion && prepared_) increment_ = target_.motion * kTwoPi / sr_;
    if (target_.size != old.size) pending_size_ = true;
    if (!prepared_) return;
    if (!running_) {
        set_lengths(target_.size);
        empty();
        pending_size_ = false;
        settle_to_targets();
    }
    const bool retune =
        target_.decay != old.decay || target_.damping != old.damping || target_.drive != old.drive;
    if (!running_ || retune) {
        update_coefficients();
        if (!running_) colour_k_ = colour_k_target_;
    }
}

void CEngine::hard_reset() noexcept {
    still_ = steady_ = false;
    if (prepared_) {
        set_lengths(target_.size);
        update_coefficients();
    }
    empty();
    fade_ = 0.0;
    reset_count_ = 0;
    pending_size_ = false;
    pending_clear_ = false;
    gate_ = 1.0;
    settle_to_targets();
    running_ = false;
}

// The oscillators made anew from the phase, and the rotation of a new step.
// The silent step makes them out of line: the library calls are rare, and
// its every-sample path then needs no saved registers.
__attribute__((always_inline)) inline void CEngine::make_lfo() noexcept {
    for (int m = 0; m < 4; ++m) {
        lfo_sin_[m] = std::sin(phase_ * kLfoRatios[m]);
        lfo_cos_[m] = std::cos(phase_ * kLfoRatios[m]);
    }
}

__attribute__((always_inline)) inline void CEngine::make_delta(double d) noexcept {
    for (int m = 0; m < 4; ++m) {
        delta_sin_[m] = std::sin(d * kLfoRatios[m]);
        delta_cos_[m] = std::cos(d * kLfoRatios[m]);
    }
    last_delta_ = d;
}

__attribute__((noinline)) void CEngine::refresh_lfo() noexcept {
    make_lfo();
}

__attribute__((noinline)) void CEngine::refresh_delta(double d) noexcept {
    make_delta(d);
}

template <bool OutOfLine>
__attribute__((always_inline)) inline void CEngine::advance_lfo() noexcept {
    const std::uint32_t calls = lfo_calls_++;
    if (calls % 256 == 0 || phase_ < last_phase_) {
        if constexpr (OutOfLine) {
            refresh_lfo();
        } else {
            make_lfo();
        }
    } else {
        const double d = phase_ - last_phase_;
        if (d != last_delta_) {
            if constexpr (OutOfLine) {
                refresh_delta(d);
            } else {
                make_delta(d);
            }
        }
        // s' = s dc + c ds and c' = c dc - s ds, two oscillators per vector.
        for (int m = 0; m < 4; m += 2) {
            const __m128d s = _mm_loadu_pd(&lfo_sin_[m]), c = _mm_loadu_pd(&lfo_cos_[m]);
            const __m128d dc = _mm_loadu_pd(&delta_cos_[m]), ds = _mm_loadu_pd(&delta_sin_[m]);
            _mm_storeu_pd(&lfo_sin_[m], _mm_add_pd(_mm_mul_pd(s, dc), _mm_mul_pd(c, ds)));
            _mm_storeu_pd(&lfo_cos_[m], _mm_sub_pd(_mm_mul_pd(c, dc), _mm_mul_pd(s, ds)));
        }
    }
    last_phase_ = phase_;
}

void CEngine::update_lfo() noexcept {
    advance_lfo<false>();
}

// Inlined into both the plain and the AVX2 build of the sounding step.
template <bool Wide, bool Fused>
__attribute__((always_inline)) inline void CEngine::circuit(double a, double b, double c) noexcept {
    advance_lfo<false>();
    const auto& S = lfo_sin_;

    // The four angles that move every sample, their rotations at once.
    const double t1 = 0.12 * S[0] + kTwoPi * 0.34 * (0.18 + 0.63 * a + 0.17 * c) + kPi / 2.0;
    const double t2 = 0.12 * S[1] + kTwoPi * (0.07 + 0.19 * b + 0.53 * c);
    const double t4 = 0.12 * S[3] + kTwoPi * (0.23 + 0.47 * a + 0.29 * c);
    const double h = cnot_ramp_;
    const double phi = kPi * h * (0.65 + 0.25 * S[2]);
    const double angles[4] = {t1 / 2.0, t2 / 2.0, t4 / 2.0, phi};
    double sn[4], cs[4];
    if constexpr (Fused) {
        sines::sin_cos4_fused(angles, sn, cs);
    } else {
        sines::sines_and_cosines4(sines_, angles, sn, cs);
    }

    const double t3 = kTwoPi * 0.23 * (0.11 + 0.57 * b + 0.21 * a) + kPi / 2.0;
    const double t5 = kTwoPi * (0.13 + 0.33 * c - 0.19 * b);
    if constexpr (Fused) {
        // With drive the colour moves both angles every sample: their
        // rotations from one call of the fused form instead of four library
        // calls.
        if (t3 != t3_ || t5 != t5_) {
            t3_ = t3;
            t5_ = t5;
            const double halves[4] = {t3 / 2.0, t5 / 2.0, 0.0, 0.0};
            double s[4], co[4];
            sines::sin_cos4_fused(halves, s, co);
            t3_c_ = co[0];
            t3_s_ = s[0];
            t5_c_ = co[1];
            t5_s_ = s[1];
        }
    }
    if (!Fused && t3 != t3_) {
        t3_ = t3;
        t3_c_ = std::cos(t3 / 2.0);
        t3_s_ = std::sin(t3 / 2.0);
    }
    if (!Fused && t5 != t5_) {
        t5_ = t5;
        t5_c_ = std::cos(t5 / 2.0);
        t5_s_ = std::sin(t5 / 2.0);
    }
    if constexpr (Wide) {
        gates_wide(cs, sn, h);
    } else {
        gates(cs, sn, h);
    }
}

// The gates one amplitude at a time.
__attribute__((always_inline)) inline void CEngine::gates(const double* cs, const double* sn,
                                                          double h) noexcept {
    auto& x = amp_;
    // RY on the high qubit: pairs (0, 2) and (1, 3).
    {
        const double co = cs[0], si = sn[0];
        for (int lo = 0; lo < 2; ++lo) {
            const Amplitude p = x[lo], q = x[lo + 2];
            x[lo] = {co * p.re - si * q.re, co * p.im - si * q.im};
            x[lo + 2] = {si * p.re + co * q.re, si * p.im + co * q.im};
        }
    }
    // RZ on the high qubit.
    {
        const double co = cs[1], si = sn[1];
        x[0] = turn(x[0], co, -si);
        x[1] = turn(x[1], co, -si);
        x[2] = turn(x[2], co, si);
        x[3] = turn(x[3], co, si);
    }
    // RY on the low qubit: pairs (0, 1) and (2, 3).
    for (int lo = 0; lo < 4; lo += 2) {
        const Amplitude p = x[lo], q = x[lo + 1];
        x[lo] = {t3_c_ * p.re - t3_s_ * q.re, t3_c_ * p.im - t3_s_ * q.im};
        x[lo + 1] = {t3_s_ * p.re + t3_c_ * q.re, t3_s_ * p.im + t3_c_ * q.im};
    }
    // Partial controlled NOT on amplitudes 2 and 3 (a full swap at phi = pi).
    if (h > 1e-8) {
        const double wr = cs[3], wi = -sn[3];
        const Amplitude p = x[2], q = x[3];
        // (1 + w) / 2 and (1 - w) / 2
        const double ar = 0.5 * (1.0 + wr), ai = 0.5 * wi;
        const double br = 0.5 * (1.0 - wr), bi = -0.5 * wi;
        x[2] = {ar * p.re - ai * p.im + br * q.re - bi * q.im,
                ar * p.im + ai * p.re + br * q.im + bi * q.re};
        x[3] = {br * p.re - bi * p.im + ar * q.re - ai * q.im,
                br * p.im + bi * p.re + ar * q.im + ai * q.re};
    }
    // RX on the high qubit.
    for (int lo = 0; lo < 2; ++lo) {
        const Amplitude p = x[lo], q = x[lo + 2];
        // c p - i s q and -i s p + c q
        x[lo] = {t5_c_ * p.re + t5_s_ * q.im, t5_c_ * p.im - t5_s_ * q.re};
        x[lo + 2] = {t5_s_ * p.im + t5_c_ * q.re, -t5_s_ * p.re + t5_c_ * q.im};
    }
    // RZ on the low qubit.
    {
        const double co = cs[2], si = sn[2];
        x[0] = turn(x[0], co, -si);
        x[2] = turn(x[2], co, -si);
        x[1] = turn(x[1], co, si);
        x[3] = turn(x[3], co, si);
    }
}

// The gates of `gates` on AVX2, amplitudes 0 and 1 in one vector and 2 and 3
// in the other, (re, im) side by side: every lane makes the multiplications
// and additions of its scalar value in the same order, so the bits are the
// same. a - (-b) and a + (-b) are a + b and a - b exactly, which lets the
// alternating signs go through one add-subtract.
__attribute__((target("avx2"))) inline void CEngine::gates_wide(const double* cs, const double* sn,
                                                                double h) noexcept {
    double* const x = &amp_[0].re;
    __m256d lo = _mm256_loadu_pd(x);     // x0, x1
    __m256d hi = _mm256_loadu_pd(x + 4); // x2, x3
    // RY on the high qubit: pairs (0, 2) and (1, 3).
    {
        const __m256d co = _mm256_set1_pd(cs[0]), si = _mm256_set1_pd(sn[0]);
        const __m256d p = lo, q = hi;
        lo = _mm256_sub_pd(_mm256_mul_pd(co, p), _mm256_mul_pd(si, q));
        hi = _mm256_add_pd(_mm256_mul_pd(si, p), _mm256_mul_pd(co, q));
    }
    // RZ on the high qubit: 0 and 1 by -si, 2 and 3 by si.
    {
        const double co = cs[1], si = sn[1];
        lo = turn2(lo, _mm256_setr_pd(co, -si, co, -si), _mm256_setr_pd(-si, co, -si, co));
        hi = turn2(hi, _mm256_setr_pd(co, si, co, si), _mm256_setr_pd(si, co, si, co));
    }
    // RY on the low qubit: pairs (0, 1) and (2, 3).
    {
        const __m256d co = _mm256_set1_pd(t3_c_), si = _mm256_set1_pd(t3_s_);
        const __m256d p = _mm256_permute2f128_pd(lo, hi, 0x20); // x0, x2
        const __m256d q = _mm256_permute2f128_pd(lo, hi, 0x31); // x1, x3
        const __m256d np = _mm256_sub_pd(_mm256_mul_pd(co, p), _mm256_mul_pd(si, q));
        const __m256d nq = _mm256_add_pd(_mm256_mul_pd(si, p), _mm256_mul_pd(co, q));
        lo = _mm256_permute2f128_pd(np, nq, 0x20);
        hi = _mm256_permute2f128_pd(np, nq, 0x31);
    }
    // Partial controlled NOT on amplitudes 2 and 3.
    if (h > 1e-8) {
        const double wr = cs[3], wi = -sn[3];
        const double ar = 0.5 * (1.0 + wr), ai = 0.5 * wi;
        const double br = 0.5 * (1.0 - wr), bi = -0.5 * wi;
        const __m256d pp = _mm256_permute2f128_pd(hi, hi, 0x00); // x2, x2
        const __m256d qq = _mm256_permute2f128_pd(hi, hi, 0x11); // x3, x3
        const __m256d first = _mm256_addsub_pd(
            _mm256_mul_pd(_mm256_setr_pd(ar, ar, br, br), pp),
            _mm256_mul_pd(_mm256_setr_pd(ai, ai, bi, bi), _mm256_permute_pd(pp, 0x5)));
        const __m256d second =
            _mm256_add_pd(first, _mm256_mul_pd(_mm256_setr_pd(br, br, ar, ar), qq));
        hi = _mm256_addsub_pd(
            second, _mm256_mul_pd(_mm256_setr_pd(bi, bi, ai, ai), _mm256_permute_pd(qq, 0x5)));
    }
    // RX on the high qubit.
    {
        const double co = t5_c_, si = t5_s_;
        const __m256d c = _mm256_set1_pd(co);
        const __m256d p = lo, q = hi;
        lo = _mm256_addsub_pd(_mm256_mul_pd(c, p),
                              _mm256_mul_pd(_mm256_set1_pd(-si), _mm256_permute_pd(q, 0x5)));
        hi = _mm256_add_pd(
            _mm256_mul_pd(_mm256_setr_pd(si, -si, si, -si), _mm256_permute_pd(p, 0x5)),
            _mm256_mul_pd(c, q));
    }
    // RZ on the low qubit: 0 and 2 by -si, 1 and 3 by si.
    {
        const double co = cs[2], si = sn[2];
        const __m256d k1 = _mm256_setr_pd(co, -si, co, si), k2 = _mm256_setr_pd(-si, co, si, co);
        lo = turn2(lo, k1, k2);
        hi = turn2(hi, k1, k2);
    }
    _mm256_storeu_pd(x, lo);
    _mm256_storeu_pd(x + 4, hi);
}

void CEngine::scatter(double a, double b, double c) noexcept {
    circuit<false, false>(a, b, c);
}

// The line reads of the sounding step on AVX2, lines 0 and 1 in one vector and
// 2 and 3 in the other: low-pass, decay, the telemetry copy and the energies,
// each lane as the scalar loop computes it.
__attribute__((target("avx2"))) inline void CEngine::read_lines_wide(double k) noexcept {
    auto pair = [this](int j) { return &cell(j)->re; };
    const __m256d z_lo = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pair(0))),
                                              _mm_loadu_pd(pair(1)), 1);
    const __m256d z_hi = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pair(2))),
                                              _mm_loadu_pd(pair(3)), 1);
    double* const lowpass = &lowpass_[0].re;
    const __m256d kk = _mm256_set1_pd(k);
    __m256d s_lo = _mm256_loadu_pd(lowpass), s_hi = _mm256_loadu_pd(lowpass + 4);
    s_lo = _mm256_add_pd(s_lo, _mm256_mul_pd(kk, _mm256_sub_pd(z_lo, s_lo)));
    s_hi = _mm256_add_pd(s_hi, _mm256_mul_pd(kk, _mm256_sub_pd(z_hi, s_hi)));
    _mm256_storeu_pd(lowpass, s_lo);
    _mm256_storeu_pd(lowpass + 4, s_hi);
    const __m256d a_lo = _mm256_mul_pd(_mm256_load_pd(&gain_lanes_[0]), s_lo);
    const __m256d a_hi = _mm256_mul_pd(_mm256_load_pd(&gain_lanes_[4]), s_hi);
    _mm256_storeu_pd(&amp_[0].re, a_lo);
    _mm256_storeu_pd(&amp_[2].re, a_hi);
    _mm256_storeu_pd(&copy_[0].re, a_lo);
    _mm256_storeu_pd(&copy_[2].re, a_hi);
    // re^2 + im^2 of each line, in line order.
    const __m256d magnitude = _mm256_permute4x64_pd(
        _mm256_hadd_pd(_mm256_mul_pd(a_lo, a_lo), _mm256_mul_pd(a_hi, a_hi)), 0xD8);
    const __m256d e = _mm256_loadu_pd(energy_.data());
    _mm256_storeu_pd(energy_.data(), _mm256_add_pd(e, _mm256_mul_pd(_mm256_set1_pd(a1_),
                                                                    _mm256_sub_pd(magnitude, e))));
}

// The amplitudes' squared norm, summed in line order as the scalar loop does
// (0 + n0 is n0 exactly, as n0 is never -0).
__attribute__((target("avx2"))) inline double CEngine::norm_wide() const noexcept {
    const __m256d a_lo = _mm256_loadu_pd(&amp_[0].re), a_hi = _mm256_loadu_pd(&amp_[2].re);
    alignas(32) double n[4]; // lines 0, 2, 1, 3
    _mm256_store_pd(n, _mm256_hadd_pd(_mm256_mul_pd(a_lo, a_lo), _mm256_mul_pd(a_hi, a_hi)));
    return ((n[0] + n[2]) + n[1]) + n[3];
}

// The input into the amplitudes and the amplitudes into the lines, values
// below 1e-30 stored as zero. -0 is the exact identity of an addition, so the
// lanes without input add it; subtracting x is adding -x.
__attribute__((target("avx2"))) inline void CEngine::write_lines_wide(double left,
                                                                      double right) noexcept {
    __m256d lo =
        _mm256_add_pd(_mm256_loadu_pd(&amp_[0].re), _mm256_setr_pd(left, -0.0, right, -0.0));
    __m256d hi =
        _mm256_add_pd(_mm256_loadu_pd(&amp_[2].re), _mm256_setr_pd(-0.0, left, -0.0, -right));
    _mm256_storeu_pd(&amp_[0].re, lo);
    _mm256_storeu_pd(&amp_[2].re, hi);
    const __m256d sign = _mm256_set1_pd(-0.0), tiny = _mm256_set1_pd(1e-30);
    lo = _mm256_andnot_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, lo), tiny, _CMP_LT_OQ), lo);
    hi = _mm256_andnot_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, hi), tiny, _CMP_LT_OQ), hi);
    _mm_storeu_pd(&cell(0)->re, _mm256_castpd256_pd128(lo));
    _mm_storeu_pd(&cell(1)->re, _mm256_extractf128_pd(lo, 1));
    _mm_storeu_pd(&cell(2)->re, _mm256_castpd256_pd128(hi));
    _mm_storeu_pd(&cell(3)->re, _mm256_extractf128_pd(hi, 1));
}

__attribute__((always_inline)) inline void CEngine::step_cells() noexcept {
    for (int j = 0; j < kLines; ++j) {
        const std::uint32_t next = at_[j] + static_cast<std::uint32_t>(sizeof(Amplitude));
        at_[j] = next >= end_[j] ? start_[j] : next;
    }
}

// `step_cells` on one vector (the offsets stay far below 2^31, so the signed
// comparison holds).
__attribute__((target("avx2"))) inline void CEngine::step_cells_wide() noexcept {
    auto load = [](const std::uint32_t* p) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i next =
        _mm_add_epi32(load(at_.data()), _mm_set1_epi32(static_cast<int>(sizeof(Amplitude))));
    const __m128i inside = _mm_cmpgt_epi32(load(end_.data()), next);
    _mm_store_si128(reinterpret_cast<__m128i*>(at_.data()),
                    _mm_blendv_epi8(load(start_.data()), next, inside));
}

// Out of line: the steps that run every sample keep their registers.
__attribute__((noinline)) void CEngine::rebuild() noexcept {
    set_lengths(target_.size);
    update_coefficients();
    empty();
    pending_size_ = false;
    pending_clear_ = false;
}

__attribute__((always_inline)) inline void CEngine::step_gate() noexcept {
    if (pending_size_ || pending_clear_) {
        gate_ = std::max(0.0, gate_ - gate_step_);
        if (gate_ == 0.0) rebuild();
    } else {
        gate_ = std::min(1.0, gate_ + gate_step_);
    }
}

__attribute__((always_inline)) inline void CEngine::step_phase() noexcept {
    phase_ += increment_;
    if (phase_ >= kPhaseWrap) phase_ -= kPhaseWrap;
}

template <bool Wide, bool Fused>
__attribute__((always_inline)) inline Frame CEngine::step(Frame in) noexcept {
    if (!prepared_) return {};
    running_ = true;

    const __m128d x = finite_clamped(in, 4.0);
    const double xl = low_lane(x), xr = high_lane(x);

    step_gate();

    {
        in_dc_.left = dc_pole_ * in_dc_.left + (xl - in_prev_.left);
        in_dc_.right = dc_pole_ * in_dc_.right + (xr - in_prev_.right);
        in_prev_ = {xl, xr};

        const double k = damp_k_;
        if constexpr (Wide) {
            read_lines_wide(k);
        } else {
            for (int j = 0; j < kLines; ++j) {
                const Amplitude z = *cell(j);
                Amplitude& s = lowpass_[j];
                s.re += k * (z.re - s.re);
                s.im += k * (z.im - s.im);
                amp_[j] = {gain_[j] * s.re, gain_[j] * s.im};
                copy_[j] = amp_[j];
                energy_[j] +=
                    a1_ * (amp_[j].re * amp_[j].re + amp_[j].im * amp_[j].im - energy_[j]);
            }
        }
    }

    still_ = steady_ = false;
    {
        drive_ += a1_ * (target_.drive - drive_);
        colour_k_ += a1_ * (colour_k_target_ - colour_k_);

        // The input's 24-bit code: mono x 2^23 rounded, clamped to
        // -2^23..2^23 - 1 and offset to 0..2^24 - 1. With mono within -1..1
        // every step is exact in doubles (the rounding never falls below
        // -2^23) and the conversion cannot overflow.
        const double mono = num::clamp((xl + xr) / 2.0, -1.0, 1.0);
        const auto code = static_cast<std::uint32_t>(
            std::min(std::floor(mono * 8388608.0 + 0.5), 8388607.0) + 8388608.0);
        // colour += k (byte - colour) for the three bytes; the first two are
        // paired in registers (left to the compiler, the pair went through the
        // stack and stalled).
        const __m128d colour_k = _mm_set1_pd(colour_k_);
        const __m128d high =
            _mm_set_pd(kByteFraction[(code >> 8) & 0xFF], kByteFraction[(code >> 16) & 0xFF]);
        const __m128d colour = _mm_loadu_pd(colour_.data());
        _mm_storeu_pd(colour_.data(),
                      _mm_add_pd(colour, _mm_mul_pd(colour_k, _mm_sub_pd(high, colour))));
        colour_[2] += colour_k_ * (kByteFraction[code & 0xFF] - colour_[2]);

        cnot_ramp_ += a20_ * ((target_.cnot ? 1.0 : 0.0) - cnot_ramp_);
    }

    {
        if (drive_ == 0.0) {
            // Without drive the colour leaves every angle at its centre
            // (0.5 exactly): the circuit, and the output after it, need not
            // wait for this sample's colour.
            asm volatile("" ::: "memory");
            circuit<Wide, Fused>(0.5, 0.5, 0.5);
        } else {
            circuit<Wide, Fused>(0.5 + (colour_[0] - 0.5) * drive_,
                                 0.5 + (colour_[1] - 0.5) * drive_,
                                 0.5 + (colour_[2] - 0.5) * drive_);
        }
    }

    step_phase();

    double norm = 0.0;
    if constexpr (Wide) {
        norm = norm_wide();
    } else {
        for (const Amplitude& a : amp_) norm += a.re * a.re + a.im * a.im;
    }
    if (!std::isfinite(norm) || norm > 1e6) {
        empty();
        fade_ = 0.0;
        ++reset_count_;
        return {};
    }

    character_ += a1_ * (target_.character - character_);
    const auto& a = amp_;
    const double plain_l = 0.5 * (a[0].re + a[1].im + a[2].re - a[3].im);
    const double plain_r = 0.5 * (a[0].im + a[1].re + a[3].re - a[2].im);
    const double inter_l =
        (a[0].re * a[2].re + a[0].im * a[2].im) + (a[1].re * a[3].re + a[1].im * a[3].im);
    const double inter_r =
        (a[0].im * a[3].re - a[0].re * a[3].im) + (a[1].im * a[2].re - a[1].re * a[2].im);
    const double n = norm > 1e-24 ? 1.0 / std::sqrt(norm) : 0.0;
    const double ch = character_;
    const double yl = ch * 2.0 * n * inter_l + (1.0 - ch) * plain_l;
    const double yr = ch * 2.0 * n * inter_r + (1.0 - ch) * plain_r;

    wet_ += a1_ * (target_.wet - wet_);
    output_ += a1_ * (target_.output - output_);
    fade_ = std::min(1.0, fade_ + fade_step_);

    out_dc_.left = dc_pole_ * out_dc_.left + (yl - out_prev_.left);
    out_dc_.right = dc_pole_ * out_dc_.right + (yr - out_prev_.right);
    out_prev_ = {yl, yr};

    if constexpr (Wide) {
        write_lines_wide(0.32 * in_dc_.left, 0.32 * in_dc_.right);
    } else {
        amp_[0].re += 0.32 * in_dc_.left;
        amp_[1].re += 0.32 * in_dc_.right;
        amp_[2].im += 0.32 * in_dc_.left;
        amp_[3].im -= 0.32 * in_dc_.right;
        for (int j = 0; j < kLines; ++j) {
            *cell(j) = {flush_tiny(amp_[j].re), flush_tiny(amp_[j].im)};
        }
    }
    if constexpr (Wide) {
        step_cells_wide();
    } else {
        step_cells();
    }

    const double wet_gain = 1.5 * wet_ * gate_;
    const double level = fade_ * output_;
    return {level * (wet_gain * out_dc_.left + (1.0 - wet_) * xl),
            level * (wet_gain * out_dc_.right + (1.0 - wet_) * xr)};
}

// The same additions and multiplications in the same order on four lanes
// (no fused multiply-add), with the wide sines inlined: the same bits.
__attribute__((target("avx2"), flatten)) Frame CEngine::step_wide(Frame in) noexcept {
    return step<true, false>(in);
}

// The wide step with fused multiply-adds (not the plain bits).
CALDRIS_FUSED_BUILD Frame CEngine::step_fused(Frame in) noexcept {
    return step<true, true>(in);
}

Frame CEngine::step_plain(Frame in) noexcept {
    return step<false, false>(in);
}

// The glides of a silent step, each as the sounding step computes it on
// silence. Its input's byte code is then always that of zero (0x800000), so
// the colour follows fixed targets. The values move in pairs on two-lane
// vectors, every lane with the scalar operations in their order. Once
// silence has brought a glide to the value it keeps, the silent step stops
// computing it: first every glide but the colour (within about a second),
// then the colour, which settles on denormal numbers, slow to compute, after
// some twenty seconds. Any new setting or sounding step starts them again.
__attribute__((always_inline)) inline void CEngine::silent_glides() noexcept {
    auto glide = [](__m128d x, __m128d k, __m128d to) {
        return _mm_add_pd(x, _mm_mul_pd(k, _mm_sub_pd(to, x)));
    };
    if (!steady_) {
        const __m128d a1 = _mm_set1_pd(a1_);
        const __m128d steer = _mm_setr_pd(drive_, colour_k_);
        const __m128d steered = glide(steer, a1, _mm_setr_pd(target_.drive, colour_k_target_));
        const __m128d ramps = _mm_setr_pd(cnot_ramp_, character_);
        const __m128d ramped = glide(ramps, _mm_setr_pd(a20_, a1_),
                                     _mm_setr_pd(target_.cnot ? 1.0 : 0.0, target_.character));
        const __m128d mix = _mm_setr_pd(wet_, output_);
        const __m128d mixed = glide(mix, a1, _mm_setr_pd(target_.wet, target_.output));
        const double fade = std::min(1.0, fade_ + fade_step_);
        drive_ = low_lane(steered);
        colour_k_ = high_lane(steered);
        cnot_ramp_ = low_lane(ramped);
        character_ = high_lane(ramped);
        wet_ = low_lane(mixed);
        output_ = high_lane(mixed);
        const __m128d same =
            _mm_and_pd(_mm_and_pd(_mm_cmpeq_pd(steer, steered), _mm_cmpeq_pd(ramps, ramped)),
                       _mm_cmpeq_pd(mix, mixed));
        steady_ = _mm_movemask_pd(same) == 3 && fade == fade_;
        fade_ = fade;
    }
    const __m128d colour = _mm_loadu_pd(colour_.data());
    const __m128d coloured = glide(colour, _mm_set1_pd(colour_k_),
                                   _mm_setr_pd(kByteFraction[0x80], kByteFraction[0x00]));
    const double last = colour_[2] + colour_k_ * (kByteFraction[0x00] - colour_[2]);
    _mm_storeu_pd(colour_.data(), coloured);
    still_ = steady_ && _mm_movemask_pd(_mm_cmpeq_pd(colour, coloured)) == 3 && last == colour_[2];
    colour_[2] = last;
}

// On silence (zero input, every line, amplitude, filter and energy zero) the
// audio part keeps every value at zero and an empty line reads the same
// wherever it stands: only the gate, the glides, the colour and the
// oscillators move.
__attribute__((always_inline)) inline void CEngine::silent_step() noexcept {
    if (!prepared_) return;
    running_ = true;
    step_gate();
    if (!still_) silent_glides();
    advance_lfo<true>();
    step_phase();
}

void CEngine::silent_plain() noexcept {
    silent_step();
}

// On the fused build the sounding step fuses the oscillators' rotations and
// the glides: so does its silent step, and a rest keeps the values a
// sounding step would hold.
CALDRIS_FUSED_BUILD void CEngine::silent_fused() noexcept {
    silent_step();
}

void CEngine::telemetry(RealmTelemetry& record) const noexcept {
    for (int j = 0; j < kLines; ++j) {
        record.a[j] = static_cast<float>(energy_[j]);
        record.b[j] = static_cast<float>(copy_[j].re);
        record.c[j] = static_cast<float>(copy_[j].im);
    }
    record.count = reset_count_;
}

} // namespace caldris::c
