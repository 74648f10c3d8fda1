#include "modules/selvane-dsp/true_peak.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <immintrin.h>

namespace quillory::selvane {

namespace {

constexpr std::size_t kWindow = 64;
constexpr std::size_t kRows = 8; // lanes of the tap columns: up to seven rows, padded

std::size_t ceil_size(double v) {
    return numeric::saturating_cast<std::size_t>(std::ceil(v));
}

// Larger of two magnitudes where a NaN never wins.
inline float nan_safe_max(float a, float b) noexcept {
    return b > a ? b : a;
}

} // namespace

float TruePeakLimiter::MovingAverage::push(float g) noexcept {
    sum += static_cast<double>(g) - static_cast<double>(ring[pos]);
    ring[pos] = g;
    pos = pos + 1 == length ? 0 : pos + 1;
    return static_cast<float>(sum * inv);
}

void TruePeakLimiter::MovingAverage::fill() noexcept {
    std::fill(ring.begin(), ring.end(), 1.0f);
    pos = 0;
    sum = static_cast<double>(ring.size());
}

TruePeakLimiter::TruePeakLimiter(double rate)
    : rate_(numeric::sanitized_rate(rate, 8000.0, 768000.0)),
      lookahead_(std::max<std::size_t>(64, ceil_size(3.0 * rate_ / 1000.0))),
      phases_(numeric::clamp<std::size_t>(ceil_size(384000.0 / rate_), 4, 8)),
      avg_len_(ceil_size(0.6 * rate_ / 1000.0)), delay_(lookahead_ + 32), history_(2 * kWindow),
      history_left_(2 * kWindow), history_right_(2 * kWindow), peaks_(lookahead_ + 33),
      engage_step_(static_cast<float>(1.0 / std::ceil(2.0 * rate_ / 1000.0))) {
    // Each phase row is a 64-tap sinc with a raised-cosine window of
    // half-width 32, normalized to unity gain at DC. t is never an integer.
    constexpr double pi = std::numbers::pi;
    phase_table_.assign((phases_ - 1) * kWindow, 0.0f);
    for (std::size_t r = 1; r < phases_; ++r) {
        double row[kWindow];
        double sum = 0.0;
        for (std::size_t j = 0; j < kWindow; ++j) {
            const double t = static_cast<double>(j) - 31.0 -
                             static_cast<double>(r) / static_cast<double>(phases_);
            row[j] = std::sin(pi * t) / (pi * t) * (0.5 + 0.5 * std::cos(pi * t / 32.0));
            sum += row[j];
        }
        for (std::size_t j = 0; j < kWindow; ++j)
            phase_table_[(r - 1) * kWindow + j] = static_cast<float>(row[j] / sum);
    }
    // A frame's estimate is at most its window's largest magnitude times the
    // largest absolute tap sum of a row (with room for the rounding of the
    // sums and of the float). Under the lowest threshold a ceiling gives,
    // kept a little under it, the estimate cannot decide a gain.
    double taps_abs = 1.0;
    for (std::size_t r = 0; r + 1 < phases_; ++r) {
        double sum = 0.0;
        for (std::size_t j = 0; j < kWindow; ++j)
            sum += std::fabs(static_cast<double>(phase_table_[r * kWindow + j]));
        taps_abs = std::max(taps_abs, sum);
    }
    constexpr double kLowestThreshold = 0.029; // 10^(-30.45 / 20) is 0.03003
    quiet_level_ = static_cast<float>(kLowestThreshold / (taps_abs * 1.001));
    tap_columns_.assign(kWindow * kRows, 0.0);
    for (std::size_t r = 0; r + 1 < phases_; ++r) {
        for (std::size_t j = 0; j < kWindow; ++j)
            tap_columns_[j * kRows + r] = phase_table_[r * kWindow + j];
    }
    partial_.assign(kWindow * 2 * kRows, 0.0);
    tap_rows_.assign((phases_ - 1) * kWindow, 0.0);
    for (std::size_t i = 0; i < tap_rows_.size(); ++i) tap_rows_[i] = phase_table_[i];
    run_left_.assign(kWindow - 1 + kRun + 8, 0.0);
    run_right_.assign(kWindow - 1 + kRun + 8, 0.0);
    run_frames_.assign(kWindow - 1 + kRun, Stereo{});

    // The range kernel pairs row r with its mirror row P - r: the mirror's
    // tap j is (nearly) row r's tap 63 - j, so the sum and the difference of
    // frames j and 63 - j against the even and odd parts of row r give both
    // rows with half the products. Its error is at most about 75 units of
    // the float's last place of the row's absolute tap sum times the largest
    // magnitude, plus the mirror's tap differences; the scale keeps well
    // over three times that.
    const std::size_t halves = phases_ / 2;
    bound_taps_.assign(halves * 2 * 32 * 16, 0.0f);
    double mirror = 0.0;
    for (std::size_t h = 0; h < halves; ++h) {
        const float* row = phase_table_.data() + h * kWindow;
        const float* other = phase_table_.data() + (phases_ - 2 - h) * kWindow;
        double differs = 0.0;
        for (std::size_t j = 0; j < kWindow; ++j)
            differs += std::fabs(static_cast<double>(other[j]) - row[kWindow - 1 - j]);
        mirror = std::max(mirror, differs);
        for (std::size_t j = 0; j < 32; ++j) {
            const double a = static_cast<double>(row[j]), b = row[kWindow - 1 - j];
            float* even = bound_taps_.data() + ((h * 2) * 32 + j) * 16;
            float* odd = bound_taps_.data() + ((h * 2 + 1) * 32 + j) * 16;
            std::fill(even, even + 16, static_cast<float>(0.5 * (a + b)));
            std::fill(odd, odd + 16, static_cast<float>(0.5 * (a - b)));
        }
    }
    bound_scale_ = static_cast<float>(256.0 * 0x1p-24 * taps_abs + 2.0 * mirror);
    bound_left_.assign(kWindow - 1 + kRun + 16, 0.0f);
    bound_right_.assign(kWindow - 1 + kRun + 16, 0.0f);
    recent_.assign(std::bit_ceil(lookahead_ + 33 + kWindow + kRun), Stereo{});
    const std::size_t ring = std::bit_ceil(lookahead_ + 33 + kRun);
    entries_.assign(2 * ring, 0.0f);
    tops_.assign(2 * ring, 0.0f);
    ring_mask_ = ring - 1;
    use_vectors(Vectors::avx512);
    avg1_.ring.assign(avg_len_, 1.0f);
    avg2_.ring.assign(avg_len_, 1.0f);
    avg1_.length = avg2_.length = avg_len_;
    avg1_.inv = avg2_.inv = 1.0 / static_cast<double>(avg_len_);
    reset();
}

void TruePeakLimiter::reset() noexcept {
    std::fill(delay_.begin(), delay_.end(), Stereo{});
    delay_pos_ = 0;
    std::fill(history_.begin(), history_.end(), Stereo{});
    std::fill(history_left_.begin(), history_left_.end(), 0.0);
    std::fill(history_right_.begin(), history_right_.end(), 0.0);
    history_pos_ = 0;
    quiet_frames_ = kWindow;
    std::fill(partial_.begin(), partial_.end(), 0.0);
    partials_stale_ = false;
    held_count_ = 0;
    held_mixed_ = false;
    std::fill(entries_.begin(), entries_.end(), 0.0f);
    std::fill(tops_.begin(), tops_.end(), 0.0f);
    rings_live_ = false;
    std::fill(recent_.begin(), recent_.end(), Stereo{});
    pushed_ = 0;
    history_stale_ = false;
    bound_pushed_ = ~std::uint64_t{0};
    std::fill(peaks_.begin(), peaks_.end(), 0.0f);
    peak_pos_ = 0;
    block_peak_ = 0.0f;
    counter_ = 0;
    avg1_.fill();
    avg2_.fill();
    gain_ = 1.0f;
    applied_ = 1.0f;
    engaged_ = false;
    engage_ = 0.0f;
}

void TruePeakLimiter::use_vectors(Vectors widest) noexcept {
    vectors_ = Vectors::plain;
    if (widest != Vectors::plain && numeric::avx2_fma_available()) vectors_ = Vectors::avx2;
    if (widest == Vectors::avx512 && numeric::avx512_available()) vectors_ = Vectors::avx512;
    wide_ = vectors_ != Vectors::plain;
    reset();
}

void TruePeakLimiter::use_wide_vectors(bool wide) noexcept {
    use_vectors(wide ? Vectors::avx512 : Vectors::plain);
}

float TruePeakLimiter::largest(const Stereo& centre, const double* left,
                               const double* right) const noexcept {
    float p = nan_safe_max(std::fabs(centre.left), std::fabs(centre.right));
    for (std::size_t r = 0; r + 1 < phases_; ++r) {
        p = nan_safe_max(p, std::fabs(static_cast<float>(left[r])));
        p = nan_safe_max(p, std::fabs(static_cast<float>(right[r])));
    }
    return p;
}

float TruePeakLimiter::window_peak() noexcept {
    // Up to four rows fill one AVX2 vector per channel already.
    if (vectors_ == Vectors::avx512 && phases_ > 5) return window_peak_512();
    return wide_ ? window_peak_wide() : window_peak_plain();
}

float TruePeakLimiter::window_peak_plain() const noexcept {
    // The 64 newest frames, oldest first: history_[history_pos_ + j].
    return peak_of(history_.data() + history_pos_);
}

float TruePeakLimiter::peak_of(const Stereo* w) const noexcept {
    double left[kRows], right[kRows];
    for (std::size_t r = 0; r + 1 < phases_; ++r) {
        const float* taps = phase_table_.data() + r * kWindow;
        double l = 0.0, rr = 0.0;
        for (std::size_t j = 0; j < kWindow; ++j) {
            l += static_cast<double>(taps[j]) * static_cast<double>(w[j].left);
            rr += static_cast<double>(taps[j]) * static_cast<double>(w[j].right);
        }
        left[r] = l;
        right[r] = rr;
    }
    return largest(w[31], left, right);
}

namespace {

// Two runs of sixteen taps over the sixteen newest frames, every row in its
// own lane (low: rows 0..3, high: rows 4..7), interleaved so the processor
// has eight independent chains of fused multiply-adds in flight.
template <bool kHigh>
__attribute__((target("avx2,fma"))) inline void
two_runs(const double* newest_left, const double* newest_right, const double* taps_a,
         const double* taps_b, const double* from_a, const double* from_b, double* to_a,
         double* to_b) noexcept {
    // Run a always carries sums on; run b starts from zero without a slot.
    __m256d al_low = _mm256_loadu_pd(from_a), ar_low = _mm256_loadu_pd(from_a + 8);
    __m256d bl_low = _mm256_setzero_pd(), br_low = _mm256_setzero_pd();
    __m256d al_high = _mm256_setzero_pd(), ar_high = _mm256_setzero_pd();
    __m256d bl_high = _mm256_setzero_pd(), br_high = _mm256_setzero_pd();
    if (from_b) {
        bl_low = _mm256_loadu_pd(from_b);
        br_low = _mm256_loadu_pd(from_b + 8);
    }
    if constexpr (kHigh) {
        al_high = _mm256_loadu_pd(from_a + 4);
        ar_high = _mm256_loadu_pd(from_a + 12);
        if (from_b) {
            bl_high = _mm256_loadu_pd(from_b + 4);
            br_high = _mm256_loadu_pd(from_b + 12);
        }
    }
    for (std::size_t i = 0; i < 16; ++i, taps_a += kRows, taps_b += kRows) {
        const __m256d wl = _mm256_broadcast_sd(newest_left + i);
        const __m256d wr = _mm256_broadcast_sd(newest_right + i);
        const __m256d a_low = _mm256_loadu_pd(taps_a), b_low = _mm256_loadu_pd(taps_b);
        al_low = _mm256_fmadd_pd(a_low, wl, al_low);
        ar_low = _mm256_fmadd_pd(a_low, wr, ar_low);
        bl_low = _mm256_fmadd_pd(b_low, wl, bl_low);
        br_low = _mm256_fmadd_pd(b_low, wr, br_low);
        if constexpr (kHigh) {
            const __m256d a_high = _mm256_loadu_pd(taps_a + 4);
            const __m256d b_high = _mm256_loadu_pd(taps_b + 4);
            al_high = _mm256_fmadd_pd(a_high, wl, al_high);
            ar_high = _mm256_fmadd_pd(a_high, wr, ar_high);
            bl_high = _mm256_fmadd_pd(b_high, wl, bl_high);
            br_high = _mm256_fmadd_pd(b_high, wr, br_high);
        }
    }
    _mm256_storeu_pd(to_a, al_low);
    _mm256_storeu_pd(to_a + 8, ar_low);
    _mm256_storeu_pd(to_b, bl_low);
    _mm256_storeu_pd(to_b + 8, br_low);
    if constexpr (kHigh) {
        _mm256_storeu_pd(to_a + 4, al_high);
        _mm256_storeu_pd(to_a + 12, ar_high);
        _mm256_storeu_pd(to_b + 4, bl_high);
        _mm256_storeu_pd(to_b + 12, br_high);
    }
}

// Eight doubles rounded to floats (the masked form: the plain one warns of
// an undefined input on some compilers).
__attribute__((target("avx512f"))) inline __m256 narrow(__m512d v) noexcept {
    return _mm512_maskz_cvtpd_ps(0xff, v);
}

} // namespace

// Every row's sum in its own lane, tap by tap in the plain order. A product
// of two floats is exact in a double, so a fused multiply-add rounds exactly
// where the plain addition does. Frame f's sum over taps 0..63 takes the
// frames f - 63 .. f in turn, so it is built in four runs of sixteen taps as
// its frames arrive: each new frame ends frame n's sum (taps 48..63) and
// carries on those of frames n + 16, n + 32 and n + 48. The four runs use the
// same sixteen newest frames and do not depend on each other.
__attribute__((target("avx2,fma"))) float TruePeakLimiter::window_peak_wide() noexcept {
    if (partials_stale_) rebuild_partials();
    // The sixteen newest frames, as doubles.
    const double* newest_left = history_left_.data() + history_pos_ + (kWindow - 16);
    const double* newest_right = history_right_.data() + history_pos_ + (kWindow - 16);
    const double* columns = tap_columns_.data();
    constexpr std::size_t kSlot = 2 * kRows;
    alignas(32) double sums[kSlot] = {};
    const auto slot = [this](std::size_t run) {
        return partial_.data() + ((counter_ + 16 * run) & (kWindow - 1)) * kSlot;
    };
    const auto taps = [columns](std::size_t run) { return columns + (3 - run) * 16 * kRows; };
    // Run 0 ends frame n (taps 48..63), runs 1 and 2 carry on frames n + 16
    // and n + 32, run 3 starts frame n + 48 (taps 0..15). Up to four rows
    // fill the low lanes only.
    if (phases_ > 5) {
        two_runs<true>(newest_left, newest_right, taps(0), taps(1), slot(0), slot(1), sums,
                       slot(1));
        two_runs<true>(newest_left, newest_right, taps(2), taps(3), slot(2), nullptr, slot(2),
                       slot(3));
    } else {
        two_runs<false>(newest_left, newest_right, taps(0), taps(1), slot(0), slot(1), sums,
                        slot(1));
        two_runs<false>(newest_left, newest_right, taps(2), taps(3), slot(2), nullptr, slot(2),
                        slot(3));
    }
    // The largest magnitude. No sum is a NaN (the frames are finite), so the
    // order the maxima are taken in does not matter; padded rows hold zeros.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 m = _mm_max_ps(_mm_andnot_ps(sign, _mm256_cvtpd_ps(_mm256_load_pd(sums))),
                          _mm_andnot_ps(sign, _mm256_cvtpd_ps(_mm256_load_pd(sums + kRows))));
    if (phases_ > 5) {
        m = _mm_max_ps(m, _mm_andnot_ps(sign, _mm256_cvtpd_ps(_mm256_load_pd(sums + 4))));
        m = _mm_max_ps(m, _mm_andnot_ps(sign, _mm256_cvtpd_ps(_mm256_load_pd(sums + kRows + 4))));
    }
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    const Stereo& centre = history_[history_pos_ + 31];
    return std::max(_mm_cvtss_f32(m), std::max(std::fabs(centre.left), std::fabs(centre.right)));
}

// The same runs as window_peak_wide with all eight rows of a channel in one
// vector: each tap of the sixteen newest frames is one multiply-add per
// channel and run, eight chains in flight.
__attribute__((target("avx512f"))) float TruePeakLimiter::window_peak_512() noexcept {
    if (partials_stale_) rebuild_partials();
    const double* newest_left = history_left_.data() + history_pos_ + (kWindow - 16);
    const double* newest_right = history_right_.data() + history_pos_ + (kWindow - 16);
    constexpr std::size_t kSlot = 2 * kRows;
    double* slots[4];
    const double* taps[4];
    __m512d left[4], right[4];
    for (std::size_t run = 0; run < 4; ++run) {
        slots[run] = partial_.data() + ((counter_ + 16 * run) & (kWindow - 1)) * kSlot;
        taps[run] = tap_columns_.data() + (3 - run) * 16 * kRows;
        // Run 3 starts frame n + 48 from zero.
        left[run] = run < 3 ? _mm512_loadu_pd(slots[run]) : _mm512_setzero_pd();
        right[run] = run < 3 ? _mm512_loadu_pd(slots[run] + kRows) : _mm512_setzero_pd();
    }
    for (std::size_t i = 0; i < 16; ++i) {
        const __m512d wl = _mm512_set1_pd(newest_left[i]);
        const __m512d wr = _mm512_set1_pd(newest_right[i]);
        for (std::size_t run = 0; run < 4; ++run) {
            const __m512d t = _mm512_loadu_pd(taps[run] + i * kRows);
            left[run] = _mm512_fmadd_pd(t, wl, left[run]);
            right[run] = _mm512_fmadd_pd(t, wr, right[run]);
        }
    }
    for (std::size_t run = 1; run < 4; ++run) {
        _mm512_storeu_pd(slots[run], left[run]);
        _mm512_storeu_pd(slots[run] + kRows, right[run]);
    }
    // Run 0 ended frame n. No sum is a NaN and padded rows hold zeros.
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 m8 = _mm256_max_ps(_mm256_andnot_ps(sign, narrow(left[0])),
                                    _mm256_andnot_ps(sign, narrow(right[0])));
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(m8), _mm256_extractf128_ps(m8, 1));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    const Stereo& centre = history_[history_pos_ + 31];
    return std::max(_mm_cvtss_f32(m), std::max(std::fabs(centre.left), std::fabs(centre.right)));
}

void TruePeakLimiter::rebuild_partials() noexcept {
    // With n the newest frame (its estimate not yet taken), frames
    // n .. n + 15 hold taps 0..47, frames n + 16 .. n + 31 taps 0..31 and
    // frames n + 32 .. n + 47 taps 0..15, each summed in the plain order from
    // zero; the window holds frames n - 63 .. n, so frame n + q - 63 + j is
    // window entry q + j.
    constexpr std::size_t kSlot = 2 * kRows;
    const Stereo* w = history_.data() + history_pos_;
    for (std::size_t q = 0; q < 48; ++q) {
        const std::size_t taps = 48 - 16 * (q / 16);
        double* slot = partial_.data() + ((counter_ + q) & (kWindow - 1)) * kSlot;
        for (std::size_t r = 0; r < kRows; ++r) {
            double l = 0.0, rr = 0.0;
            for (std::size_t j = 0; j < taps; ++j) {
                const double tap = tap_columns_[j * kRows + r];
                l += tap * static_cast<double>(w[q + j].left);
                rr += tap * static_cast<double>(w[q + j].right);
            }
            slot[r] = l;
            slot[kRows + r] = rr;
        }
    }
    partials_stale_ = false;
}

bool TruePeakLimiter::run_is_quiet(const Stereo* frames, std::size_t n) const noexcept {
    std::size_t quiet = quiet_frames_;
    for (std::size_t i = 0; i < n; ++i) {
        const Stereo& y = frames[i];
        quiet = std::max(std::fabs(y.left), std::fabs(y.right)) <= quiet_level_ ? quiet + 1 : 0;
        if (quiet < kWindow) return false;
    }
    return true;
}

void TruePeakLimiter::estimate_run(const Stereo* frames, std::size_t n, float* peaks) noexcept {
    if (history_stale_) refresh_history();
    if (skip_quiet_ && run_is_quiet(frames, n)) {
        for (std::size_t i = 0; i < n; ++i) {
            push_history(frames[i]);
            peaks[i] = 0.0f;
        }
        partials_stale_ = true;
        return;
    }
    if (wide_) {
        load_run(frames, n);
        if (vectors_ == Vectors::avx512)
            estimate_run_512(n, peaks);
        else
            estimate_run_wide(n, peaks);
        for (std::size_t i = 0; i < n; ++i) push_history(frames[i]);
        partials_stale_ = true;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        push_history(frames[i]);
        peaks[i] = window_peak_plain();
    }
}

void TruePeakLimiter::load_run(const Stereo* frames, std::size_t n) noexcept {
    // The 63 frames before the run, oldest first, then the run.
    const Stereo* before = history_.data() + history_pos_ + 1;
    std::copy(before, before + (kWindow - 1), run_frames_.begin());
    std::copy(frames, frames + n, run_frames_.begin() + (kWindow - 1));
    const std::size_t total = kWindow - 1 + n;
    for (std::size_t i = 0; i < total; ++i) {
        run_left_[i] = static_cast<double>(run_frames_[i].left);
        run_right_[i] = static_cast<double>(run_frames_[i].right);
    }
    std::fill(run_left_.begin() + static_cast<std::ptrdiff_t>(total), run_left_.end(), 0.0);
    std::fill(run_right_.begin() + static_cast<std::ptrdiff_t>(total), run_right_.end(), 0.0);
}

namespace {

// kLanes consecutive frames of a run in the lanes of one vector (GCC's
// vector types: the caller's target picks the instructions). Each row's sum
// takes its taps in the plain order; a product of two floats is exact in a
// double, so a multiply and an add give the bits of the plain loop whether
// or not they are fused. Up to four rows at a time keep every chain of one
// frame group in a register.
template <std::size_t kLanes> struct Lanes;
template <> struct Lanes<4> {
    using D = double __attribute__((vector_size(32)));
    using F = float __attribute__((vector_size(16)));
    using I = std::int32_t __attribute__((vector_size(16)));
};
template <> struct Lanes<8> {
    using D = double __attribute__((vector_size(64)));
    using F = float __attribute__((vector_size(32)));
    using I = std::int32_t __attribute__((vector_size(32)));
};

// One multiply-add per lane, fused (the same bits, see above). These and the
// templates below are inlined into the kernels that carry the target, so no
// vector crosses a call (the warning about passing them is moot).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target("avx2,fma"))) inline Lanes<4>::D fused(Lanes<4>::D t, Lanes<4>::D x,
                                                             Lanes<4>::D sum) noexcept {
    return _mm256_fmadd_pd(t, x, sum);
}
__attribute__((target("avx512f"))) inline Lanes<8>::D fused(Lanes<8>::D t, Lanes<8>::D x,
                                                            Lanes<8>::D sum) noexcept {
    return _mm512_fmadd_pd(t, x, sum);
}

template <std::size_t kLanes, std::size_t kCount>
[[gnu::always_inline]] inline void rows_at(const double* xl, const double* xr, const double* taps,
                                           typename Lanes<kLanes>::F& peak) noexcept {
    using D = typename Lanes<kLanes>::D;
    using F = typename Lanes<kLanes>::F;
    using I = typename Lanes<kLanes>::I;
    D l[kCount] = {}, r[kCount] = {};
    for (std::size_t j = 0; j < kWindow; ++j) {
        D vl, vr;
        std::memcpy(&vl, xl + j, sizeof(D));
        std::memcpy(&vr, xr + j, sizeof(D));
        for (std::size_t b = 0; b < kCount; ++b) {
            const D t = D{} + taps[b * kWindow + j];
            l[b] = fused(t, vl, l[b]);
            r[b] = fused(t, vr, r[b]);
        }
    }
    // No sum is a NaN (the frames are finite), so the largest magnitude does
    // not depend on the order it is taken in.
    const I magnitude = I{} + 0x7fffffff;
    for (std::size_t b = 0; b < kCount; ++b) {
        for (const D& sum : {l[b], r[b]}) {
            const F m = (F)((I) __builtin_convertvector(sum, F) & magnitude);
            peak = peak > m ? peak : m;
        }
    }
}

template <std::size_t kLanes>
[[gnu::always_inline]] inline void
estimate_lanes(const double* left, const double* right, const double* tap_rows, std::size_t rows,
               const Stereo* centres, std::size_t n, float* peaks) noexcept {
    using F = typename Lanes<kLanes>::F;
    for (std::size_t f = 0; f < n; f += kLanes) {
        F peak = {};
        for (std::size_t first = 0; first < rows; first += 4) {
            const double* taps = tap_rows + first * kWindow;
            switch (std::min<std::size_t>(4, rows - first)) {
            case 4:
                rows_at<kLanes, 4>(left + f, right + f, taps, peak);
                break;
            case 3:
                rows_at<kLanes, 3>(left + f, right + f, taps, peak);
                break;
            case 2:
                rows_at<kLanes, 2>(left + f, right + f, taps, peak);
                break;
            default:
                rows_at<kLanes, 1>(left + f, right + f, taps, peak);
                break;
            }
        }
        for (std::size_t k = 0; k < kLanes && f + k < n; ++k) {
            const Stereo& centre = centres[f + k];
            peaks[f + k] =
                std::max(peak[k], std::max(std::fabs(centre.left), std::fabs(centre.right)));
        }
    }
}

#pragma GCC diagnostic pop

} // namespace

// Four frames in the lanes of an AVX2 vector.
__attribute__((target("avx2,fma"))) void TruePeakLimiter::estimate_run_wide(std::size_t n,
                                                                            float* peaks) noexcept {
    estimate_lanes<4>(run_left_.data(), run_right_.data(), tap_rows_.data(), phases_ - 1,
                      run_frames_.data() + 31, n, peaks);
}

// Eight frames in the lanes of an AVX-512 vector.
__attribute__((target("avx512f"))) void TruePeakLimiter::estimate_run_512(std::size_t n,
                                                                          float* peaks) noexcept {
    estimate_lanes<8>(run_left_.data(), run_right_.data(), tap_rows_.data(), phases_ - 1,
                      run_frames_.data() + 31, n, peaks);
}

namespace {

// The range kernel's vectors: kLanes consecutive frames of a run, one per
// lane. It need not give any particular bits, only stay within its bound.
template <std::size_t kLanes> struct FloatLanes;
template <> struct FloatLanes<4> {
    using F = float __attribute__((vector_size(16)));
    using I = std::int32_t __attribute__((vector_size(16)));
};
template <> struct FloatLanes<8> {
    using F = float __attribute__((vector_size(32)));
    using I = std::int32_t __attribute__((vector_size(32)));
};
template <> struct FloatLanes<16> {
    using F = float __attribute__((vector_size(64)));
    using I = std::int32_t __attribute__((vector_size(64)));
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
inline FloatLanes<4>::F multiply_add(FloatLanes<4>::F t, FloatLanes<4>::F x,
                                     FloatLanes<4>::F sum) noexcept {
    return sum + t * x;
}
__attribute__((target("avx2,fma"))) inline FloatLanes<8>::F
multiply_add(FloatLanes<8>::F t, FloatLanes<8>::F x, FloatLanes<8>::F sum) noexcept {
    return _mm256_fmadd_ps(t, x, sum);
}
__attribute__((target("avx512f"))) inline FloatLanes<16>::F
multiply_add(FloatLanes<16>::F t, FloatLanes<16>::F x, FloatLanes<16>::F sum) noexcept {
    return _mm512_fmadd_ps(t, x, sum);
}

// For kHalves row pairs over one channel: the largest magnitude of both rows
// of each pair, per lane, into peak. With kMiddle the last row is its own
// mirror (an even number of phases): its odd part, as small as the mirror's
// tap differences, is left to the bound.
template <std::size_t kLanes, std::size_t kHalves, bool kMiddle>
[[gnu::always_inline]] inline void pair_rows(const float* x, const float* taps,
                                             typename FloatLanes<kLanes>::F& peak) noexcept {
    using F = typename FloatLanes<kLanes>::F;
    using I = typename FloatLanes<kLanes>::I;
    constexpr std::size_t kOdd = kMiddle ? kHalves - 1 : kHalves;
    F even[kHalves] = {}, odd[kHalves] = {};
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 32; ++j) {
        F a, b;
        std::memcpy(&a, x + j, sizeof(F));
        std::memcpy(&b, x + (kWindow - 1 - j), sizeof(F));
        const F sum = a + b, difference = a - b;
        for (std::size_t h = 0; h < kHalves; ++h) {
            F te;
            std::memcpy(&te, taps + ((h * 2) * 32 + j) * 16, sizeof(F));
            even[h] = multiply_add(te, sum, even[h]);
        }
        for (std::size_t h = 0; h < kOdd; ++h) {
            F to;
            std::memcpy(&to, taps + ((h * 2 + 1) * 32 + j) * 16, sizeof(F));
            odd[h] = multiply_add(to, difference, odd[h]);
        }
    }
    const I magnitude = I{} + 0x7fffffff;
    for (std::size_t h = 0; h < kHalves; ++h) {
        const F row = (F)((I)(even[h] + odd[h]) & magnitude);
        const F mirror = (F)((I)(even[h] - odd[h]) & magnitude);
        peak = peak > row ? peak : row;
        peak = peak > mirror ? peak : mirror;
    }
}

template <std::size_t kLanes>
[[gnu::always_inline]] inline void bound_lanes(const float* left, const float* right,
                                               const float* taps, std::size_t phases, std::size_t n,
                                               float* out) noexcept {
    using F = typename FloatLanes<kLanes>::F;
    for (std::size_t f = 0; f < n; f += kLanes) {
        F peak = {};
        for (const float* x : {left + f, right + f}) {
            // Phases 8, 7, 6, 5, 4.
            switch (phases) {
            case 8:
                pair_rows<kLanes, 4, true>(x, taps, peak);
                break;
            case 7:
                pair_rows<kLanes, 3, false>(x, taps, peak);
                break;
            case 6:
                pair_rows<kLanes, 3, true>(x, taps, peak);
                break;
            case 5:
                pair_rows<kLanes, 2, false>(x, taps, peak);
                break;
            default:
                pair_rows<kLanes, 2, true>(x, taps, peak);
                break;
            }
        }
        std::memcpy(out + f, &peak, sizeof(F));
    }
}

#pragma GCC diagnostic pop

// Every lane of a tap's sixteen holds the same value, so a vector of up to
// eight lanes may start anywhere in the first half: where its loads do not
// cross a cache line.
const float* aligned_taps(const float* taps, std::size_t bytes) noexcept {
    const std::size_t off = reinterpret_cast<std::uintptr_t>(taps) % bytes;
    return taps + (off == 0 ? 0 : (bytes - off) / sizeof(float));
}

void bound_plain(const float* left, const float* right, const float* taps, std::size_t phases,
                 std::size_t n, float* out) noexcept {
    bound_lanes<4>(left, right, taps, phases, n, out);
}
__attribute__((target("avx2,fma"))) void bound_avx2(const float* left, const float* right,
                                                    const float* taps, std::size_t phases,
                                                    std::size_t n, float* out) noexcept {
    bound_lanes<8>(left, right, taps, phases, n, out);
}
__attribute__((target("avx512f"))) void bound_avx512(const float* left, const float* right,
                                                     const float* taps, std::size_t phases,
                                                     std::size_t n, float* out) noexcept {
    bound_lanes<16>(left, right, taps, phases, n, out);
}

} // namespace

namespace {

// The largest magnitude in a and b, n values each (no NaN among them).
float largest_magnitude(const float* a, const float* b, std::size_t n) noexcept {
    using F = float __attribute__((vector_size(16)));
    using I = std::int32_t __attribute__((vector_size(16)));
    const I magnitude = I{} + 0x7fffffff;
    F m = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        F x, y;
        std::memcpy(&x, a + i, sizeof(F));
        std::memcpy(&y, b + i, sizeof(F));
        x = (F)((I)x & magnitude);
        y = (F)((I)y & magnitude);
        m = m > x ? m : x;
        m = m > y ? m : y;
    }
    float largest = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    for (; i < n; ++i) largest = std::max(largest, std::max(std::fabs(a[i]), std::fabs(b[i])));
    return largest;
}

} // namespace

void TruePeakLimiter::bound_run(const Stereo* frames, std::size_t n, float* low,
                                float* high) noexcept {
    // The history is written again only when an exact estimate runs next;
    // the recent frames and the count of quiet ones stay current.
    const std::uint64_t mask = recent_.size() - 1;
    const std::size_t quiet_before = quiet_frames_;
    if (!history_stale_) {
        // The frames before are in the history: they start the recent ones.
        pushed_ = counter_;
        for (std::size_t j = 0; j < kWindow; ++j)
            recent_[(pushed_ - kWindow + j) & mask] = history_[history_pos_ + j];
        bound_pushed_ = ~std::uint64_t{0};
    }
    // The 63 frames before the run, oldest first, then the run; the frames
    // before are already in place after a run here.
    constexpr std::size_t kBefore = kWindow - 1;
    float* left = bound_left_.data();
    float* right = bound_right_.data();
    for (std::size_t i = 0; i < n; ++i) {
        left[kBefore + i] = frames[i].left;
        right[kBefore + i] = frames[i].right;
    }
    const float run_largest = largest_magnitude(left + kBefore, right + kBefore, n);
    const bool quiet = run_largest <= quiet_level_;
    const bool all_quiet = quiet && quiet_frames_ + 1 >= kWindow;
    // The recent frames and the quiet frames at the end.
    const std::size_t at = static_cast<std::size_t>(pushed_ & mask);
    const std::size_t first = std::min(n, recent_.size() - at);
    std::copy(frames, frames + first, recent_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(frames + first, frames + n, recent_.begin());
    pushed_ += n;
    if (quiet) {
        quiet_frames_ += n;
    } else {
        std::size_t end = n;
        while (std::max(std::fabs(frames[end - 1].left), std::fabs(frames[end - 1].right)) <=
               quiet_level_)
            --end; // a frame over the level stops it
        quiet_frames_ = n - end;
    }
    history_stale_ = partials_stale_ = true;
    if (skip_quiet_ && all_quiet) {
        std::fill(low, low + n, 0.0f);
        std::fill(high, high + n, 0.0f);
        bound_pushed_ = ~std::uint64_t{0};
        return;
    }
    if (bound_pushed_ != pushed_ - n) {
        for (std::size_t j = 0; j < kBefore; ++j) {
            const Stereo& y = recent_[(pushed_ - n - kBefore + j) & mask];
            left[j] = y.left;
            right[j] = y.right;
        }
    }
    const float largest = std::max(run_largest, largest_magnitude(left, right, kBefore));
    // Far past full scale the kernel's sums could overflow: the exact estimate.
    if (!(largest <= 1e30f)) {
        // From the history before the run, which then takes the run.
        pushed_ -= n;
        quiet_frames_ = quiet_before;
        refresh_history();
        bound_pushed_ = ~std::uint64_t{0};
        estimate_run(frames, n, low);
        std::copy(low, low + n, high);
        return;
    }
    float q[kRun + 16];

    if (vectors_ == Vectors::avx512)
        bound_avx512(left, right, bound_taps_.data(), phases_, n, q);
    else if (vectors_ == Vectors::avx2)
        bound_avx2(left, right, aligned_taps(bound_taps_.data(), 32), phases_, n, q);
    else
        bound_plain(left, right, bound_taps_.data(), phases_, n, q);
    // Room for the products that fall under the smallest normal float.
    const float reach = bound_scale_ * largest + 1e-37f;
    using F = float __attribute__((vector_size(16)));
    using I = std::int32_t __attribute__((vector_size(16)));
    const I magnitude = I{} + 0x7fffffff;
    for (std::size_t i = 0; i < n; i += 4) {
        F l, r, top, bottom, e;
        std::memcpy(&l, left + i + 31, sizeof(F));
        std::memcpy(&r, right + i + 31, sizeof(F));
        std::memcpy(&e, q + i, sizeof(F));
        l = (F)((I)l & magnitude);
        r = (F)((I)r & magnitude);
        const F c = l > r ? l : r;
        bottom = e - reach;
        top = e + reach;
        bottom = c > bottom ? c : bottom;
        top = c > top ? c : top;
        std::memcpy(low + i, &bottom, sizeof(F));
        std::memcpy(high + i, &top, sizeof(F));
    }
    std::copy(left + n, left + n + kBefore, left);
    std::copy(right + n, right + n + kBefore, right);
    bound_pushed_ = pushed_;
}

void TruePeakLimiter::refresh_history() noexcept {
    const std::uint64_t mask = recent_.size() - 1;
    for (std::size_t j = 0; j < kWindow; ++j) {
        const Stereo& y = recent_[(pushed_ - kWindow + j) & mask];
        history_[j] = history_[j + kWindow] = y;
        history_left_[j] = history_left_[j + kWindow] = static_cast<double>(y.left);
        history_right_[j] = history_right_[j + kWindow] = static_cast<double>(y.right);
    }
    history_pos_ = 0;
    history_stale_ = false;
    partials_stale_ = true;
}

[[gnu::always_inline]] inline void TruePeakLimiter::set_range(std::uint64_t f, float entry,
                                                              float top) noexcept {
    const std::size_t slot = static_cast<std::size_t>(f & ring_mask_);
    entries_[slot] = entries_[slot + ring_mask_ + 1] = entry;
    tops_[slot] = tops_[slot + ring_mask_ + 1] = top;
}

void TruePeakLimiter::run_unwanted(const Stereo* frames, std::size_t n, const Settings* settings,
                                   std::size_t stride) noexcept {
    alignas(16) float low[kRun], high[kRun];
    bound_run(frames, n, low, high);
    if (!rings_live_) enter_rings();
    // The run in both copies of the rings, in pieces.
    const std::size_t size = static_cast<std::size_t>(ring_mask_ + 1);
    const std::size_t slot = static_cast<std::size_t>(counter_ & ring_mask_);
    const std::size_t twins = std::min(n, size - slot); // the rest's twins start the rings
    for (float* ring : {entries_.data() + slot, entries_.data() + slot + size})
        std::copy(low, low + twins, ring);
    for (float* ring : {tops_.data() + slot, tops_.data() + slot + size})
        std::copy(high, high + twins, ring);
    for (float* ring : {entries_.data() + slot + twins, entries_.data()})
        std::copy(low + twins, low + n, ring);
    for (float* ring : {tops_.data() + slot + twins, tops_.data()})
        std::copy(high + twins, high + n, ring);
    const auto settle_settings = [&](const Settings& s) {
        if (s.ceiling_db != last_ceiling_db_ || s.release_ms != last_release_ms_ || counter_ == 0)
            apply_settings(s.ceiling_db, s.release_ms);
    };
    if (stride == 0) {
        settle_settings(settings[0]);
        advance_bounded(n);
    } else {
        // Settings the same bits as the frame before's leave the limits and
        // caches as they are, so a stretch of them runs at once.
        for (std::size_t i = 0; i < n;) {
            const Settings& s = settings[i * stride];
            std::size_t end = i + 1;
            while (end < n && same_bits(settings[end * stride], s)) ++end;
            settle_settings(s);
            advance_bounded(end - i);
            i = end;
        }
    }
    applied_ = 1.0f;
}

namespace {

// The largest of n values (none a NaN) and `from`.
float largest_of(const float* v, std::size_t n, float from) noexcept {
    using F = float __attribute__((vector_size(16)));
    F a = {from, from, from, from}, b = a;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        F x, y;
        std::memcpy(&x, v + i, sizeof(F));
        std::memcpy(&y, v + i + 4, sizeof(F));
        a = a > x ? a : x;
        b = b > y ? b : y;
    }
    a = a > b ? a : b;
    float m = std::max(std::max(a[0], a[1]), std::max(a[2], a[3]));
    for (; i < n; ++i) m = std::max(m, v[i]);
    return m;
}

} // namespace

namespace {

// Lane i of the largest of lanes 0 .. i (from the front) or i .. 3 (from
// the back) of v and `carry` (every lane the same). Zeros fill the shifted
// lanes: every maximum here is taken with zero already.
[[gnu::always_inline]] inline __m128 scan_front(__m128 v, __m128 carry) noexcept {
    v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
    v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
    return _mm_max_ps(v, carry);
}
[[gnu::always_inline]] inline __m128 scan_back(__m128 v, __m128 carry) noexcept {
    v = _mm_max_ps(v, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)));
    v = _mm_max_ps(v, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 8)));
    return _mm_max_ps(v, carry);
}

// out[i] = the largest of v[i .. n - 1] and `from` (none a NaN, from >= 0).
[[gnu::always_inline]] inline void largest_from_back(const float* v, std::size_t n, float from,
                                                     float* out) noexcept {
    const std::size_t whole = n & ~std::size_t{3};
    for (std::size_t i = n; i-- > whole;) {
        from = std::max(from, v[i]);
        out[i] = from;
    }
    __m128 carry = _mm_set1_ps(from);
    for (std::size_t i = whole; i != 0;) {
        i -= 4;
        const __m128 x = scan_back(_mm_loadu_ps(v + i), carry);
        _mm_storeu_ps(out + i, x);
        carry = _mm_shuffle_ps(x, x, 0x00);
    }
}

// out[i] = the largest of out[i] and v[0 .. i] (none a NaN, out[i] >= 0).
[[gnu::always_inline]] inline void raise_from_front(const float* v, std::size_t n,
                                                    float* out) noexcept {
    __m128 carry = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = scan_front(_mm_loadu_ps(v + i), carry);
        _mm_storeu_ps(out + i, _mm_max_ps(_mm_loadu_ps(out + i), x));
        carry = _mm_shuffle_ps(x, x, 0xff);
    }
    float from = _mm_cvtss_f32(carry);
    for (; i < n; ++i) {
        from = std::max(from, v[i]);
        out[i] = std::max(out[i], from);
    }
}

} // namespace

void TruePeakLimiter::window_maxima(std::uint64_t first, std::size_t n, float* m,
                                    float* r) const noexcept {
    // Frame first + i sees frames first + i - span .. first + i: those of
    // the frames before the run from first + i - span on, and the run's up
    // to it. Every frame of the run sees the frames before it from
    // first + n - span on; the largest of those, then back frame by frame.
    // The maxima are of magnitudes and bounds that are never NaN, so they
    // come out the same in any order.
    const std::uint64_t span = lookahead_ + 32;
    const std::size_t before = static_cast<std::size_t>((first - span) & ring_mask_);
    const float* entries = entries_.data() + before;
    const float* tops = tops_.data() + before;
    largest_from_back(entries, n, largest_of(entries + n, span - n, 0.0f), m);
    largest_from_back(tops, n, largest_of(tops + n, span - n, 0.0f), r);
    const std::size_t slot = static_cast<std::size_t>(first & ring_mask_);
    raise_from_front(entries_.data() + slot, n, m);
    raise_from_front(tops_.data() + slot, n, r);
}

float TruePeakLimiter::resolve(std::uint64_t k, float m) noexcept {
    // A frame whose top reaches over m is not exact (its entry is at most
    // m); every other frame's estimate is at most m.
    const std::uint64_t span = lookahead_ + 32;
    float largest = m;
    for (std::uint64_t f = k - span; f != k + 1; ++f) {
        if (tops_[static_cast<std::size_t>(f & ring_mask_)] > m) {
            const float p = exact_peak(f);
            set_range(f, p, p);
            largest = std::max(largest, p);
        }
    }
    return largest;
}

namespace {

// The gain's targets for the maxima m and r of frames from .. n - 1.
void targets_for(float threshold, const float* m, const float* r, float* target_m, float* target_r,
                 std::size_t from, std::size_t n) noexcept {
    for (std::size_t i = from; i < n; ++i) {
        target_m[i] = threshold / std::max(threshold, m[i]);
        target_r[i] = threshold / std::max(threshold, r[i]);
    }
}

} // namespace

void TruePeakLimiter::work_out(std::uint64_t first, std::size_t i, std::size_t n,
                               Maxima& maxima) noexcept {
    const float exact = resolve(first + i, maxima.m[i]);
    maxima.target_m[i] = threshold_ / std::max(threshold_, exact);
    // The frames after see the estimates worked out.
    if (i + 1 < n) {
        window_maxima(first + i + 1, n - i - 1, maxima.m + i + 1, maxima.r + i + 1);
        targets_for(threshold_, maxima.m, maxima.r, maxima.target_m, maxima.target_r, i + 1, n);
    }
}

void TruePeakLimiter::advance_bounded(std::size_t n) noexcept {
    // The look-ahead maximum lies in [m, r]. The target only falls as the
    // maximum grows: when even r leaves the release below the target, the
    // gain is the release whatever the maximum, which the target for m
    // gives too. Otherwise the frames whose range reaches over m are worked
    // out.
    const std::uint64_t first = counter_;
    Maxima maxima;
    window_maxima(first, n, maxima.m, maxima.r);
    targets_for(threshold_, maxima.m, maxima.r, maxima.target_m, maxima.target_r, 0, n);
    const float coeff = release_coeff_;
    float gain = gain_;
    float* const ring1 = avg1_.ring.data();
    float* const ring2 = avg2_.ring.data();
    const std::size_t length = avg1_.length;
    const double inv = avg1_.inv;
    double sum1 = avg1_.sum, sum2 = avg2_.sum;
    std::size_t pos = avg1_.pos; // both averages move on together
    for (std::size_t i = 0; i < n; ++i) {
        const float release = 1.0f + (gain - 1.0f) * coeff;
        if ((maxima.r[i] > maxima.m[i]) & (maxima.target_r[i] < release)) [[unlikely]]
            work_out(first, i, n, maxima);
        gain = std::min(maxima.target_m[i], release);
        // The two averages (the engage ramp stays at 0 and the applied gain
        // at 1).
        sum1 += static_cast<double>(gain) - static_cast<double>(ring1[pos]);
        ring1[pos] = gain;
        const float g1 = static_cast<float>(sum1 * inv);
        sum2 += static_cast<double>(g1) - static_cast<double>(ring2[pos]);
        ring2[pos] = g1;
        pos = pos + 1 == length ? 0 : pos + 1;
    }
    gain_ = gain;
    avg1_.sum = sum1;
    avg2_.sum = sum2;
    avg1_.pos = avg2_.pos = pos;
    counter_ += n;
    const std::size_t w = lookahead_ + 33;
    peak_pos_ = static_cast<std::size_t>(counter_ % w);
}

void TruePeakLimiter::enter_rings() noexcept {
    // Slot s of the look-ahead maximum holds frame s of the current block
    // before the position, and the largest of the previous block's from
    // frame s on from it.
    const std::size_t w = lookahead_ + 33;
    const std::uint64_t block = counter_ - peak_pos_;
    for (std::size_t s = 0; s < w; ++s) {
        const std::uint64_t f = s < peak_pos_ ? block + s : block - w + s;
        set_range(f, peaks_[s], peaks_[s]);
    }
    rings_live_ = true;
}

float TruePeakLimiter::exact_peak(std::uint64_t f) noexcept {
    ++exact_estimates_;
    Stereo w[kWindow];
    const std::uint64_t mask = recent_.size() - 1;
    for (std::size_t j = 0; j < kWindow; ++j) w[j] = recent_[(f + j - (kWindow - 1)) & mask];
    return wide_ ? peak_of_wide(w) : peak_of(w);
}

// Each row's sum tap by tap from zero in the plain order; the products of
// two floats are exact in a double, so the fused multiply-add rounds where
// the plain addition does. Rows past the last are zero.
__attribute__((target("avx2,fma"))) float
TruePeakLimiter::peak_of_wide(const Stereo* w) const noexcept {
    __m256d left_low = _mm256_setzero_pd(), left_high = _mm256_setzero_pd();
    __m256d right_low = _mm256_setzero_pd(), right_high = _mm256_setzero_pd();
    for (std::size_t j = 0; j < kWindow; ++j) {
        const __m256d low = _mm256_loadu_pd(tap_columns_.data() + j * kRows);
        const __m256d high = _mm256_loadu_pd(tap_columns_.data() + j * kRows + 4);
        const __m256d l = _mm256_set1_pd(static_cast<double>(w[j].left));
        const __m256d r = _mm256_set1_pd(static_cast<double>(w[j].right));
        left_low = _mm256_fmadd_pd(low, l, left_low);
        left_high = _mm256_fmadd_pd(high, l, left_high);
        right_low = _mm256_fmadd_pd(low, r, right_low);
        right_high = _mm256_fmadd_pd(high, r, right_high);
    }
    double left[kRows], right[kRows];
    _mm256_storeu_pd(left, left_low);
    _mm256_storeu_pd(left + 4, left_high);
    _mm256_storeu_pd(right, right_low);
    _mm256_storeu_pd(right + 4, right_high);
    return largest(w[31], left, right);
}

void TruePeakLimiter::settle() noexcept {
    // The next frame sees frames counter_ - span .. counter_ - 1 of these.
    // From the newest back: a frame whose top reaches over every entry
    // after it gets its exact estimate; any other estimate is at most an
    // entry of a frame after it or its own.
    const std::size_t w = lookahead_ + 33;
    const std::uint64_t span = w - 1;
    float after = 0.0f;
    for (std::uint64_t f = counter_; f-- != counter_ - span;) {
        const std::size_t slot = static_cast<std::size_t>(f & ring_mask_);
        if (tops_[slot] > after && tops_[slot] > entries_[slot]) {
            const float p = exact_peak(f);
            set_range(f, p, p);
        }
        after = std::max(after, entries_[slot]);
    }
    // The look-ahead maximum's blocks: the current block's entries before
    // the position, the largest of the previous block's from each slot on.
    const std::uint64_t block = counter_ - peak_pos_;
    block_peak_ = 0.0f;
    for (std::size_t s = 0; s < peak_pos_; ++s) {
        peaks_[s] = entries_[static_cast<std::size_t>((block + s) & ring_mask_)];
        block_peak_ = std::max(block_peak_, peaks_[s]);
    }
    float largest = 0.0f;
    for (std::size_t s = w; s-- > peak_pos_;) {
        largest =
            std::max(largest, entries_[static_cast<std::size_t>((block - w + s) & ring_mask_)]);
        peaks_[s] = largest;
    }
    rings_live_ = false;
}

Stereo TruePeakLimiter::delay(Stereo y) noexcept {
    const Stereo d = delay_[delay_pos_];
    delay_[delay_pos_] = y;
    delay_pos_ = delay_pos_ + 1 == lookahead_ + 32 ? 0 : delay_pos_ + 1;
    return d;
}

[[gnu::always_inline]] inline void TruePeakLimiter::push_history(Stereo y) noexcept {
    // History: a ring of 64 kept twice. After the position moves on, the
    // window of 64 frames starting at it runs oldest to newest; the newest
    // frame sits in the slot just before the position.
    history_pos_ = history_pos_ + 1 == kWindow ? 0 : history_pos_ + 1;
    const std::size_t slot = history_pos_ == 0 ? kWindow - 1 : history_pos_ - 1;
    history_[slot] = y;
    history_[slot + kWindow] = y;
    history_left_[slot] = history_left_[slot + kWindow] = static_cast<double>(y.left);
    history_right_[slot] = history_right_[slot + kWindow] = static_cast<double>(y.right);
    quiet_frames_ =
        std::max(std::fabs(y.left), std::fabs(y.right)) <= quiet_level_ ? quiet_frames_ + 1 : 0;
}

void TruePeakLimiter::apply_settings(float ceiling_db, float release_ms) noexcept {
    last_ceiling_db_ = ceiling_db;
    last_release_ms_ = release_ms;
    const float ceiling =
        std::isfinite(ceiling_db) ? numeric::clamp(ceiling_db, -30.0f, 0.0f) : -1.0f;
    if (ceiling != ceiling_cache_ || counter_ == 0) {
        ceiling_cache_ = ceiling;
        threshold_ = std::pow(10.0f, (ceiling - 0.45f) / 20.0f);
    }
    const float release =
        std::isfinite(release_ms) ? numeric::clamp(release_ms, 1.0f, 2000.0f) : 50.0f;
    if (release != release_cache_ || counter_ == 0) {
        release_cache_ = release;
        release_coeff_ =
            static_cast<float>(std::exp(-1000.0 / (static_cast<double>(release) * rate_)));
    }
}

float TruePeakLimiter::advance(float p, bool wanted) noexcept {
    return gain_for(push_peak(p), wanted);
}

[[gnu::always_inline]] inline float TruePeakLimiter::push_peak(float p) noexcept {
    // The largest estimate over the last D + 1 frames. Estimates are
    // magnitudes and never NaN, so zero (the window before the first frame)
    // never wins and the order the maxima are taken in does not matter.
    const std::size_t i = peak_pos_;
    const std::size_t w = lookahead_ + 33;
    block_peak_ = i == 0 ? p : std::max(block_peak_, p);
    peaks_[i] = p;
    float m = block_peak_;
    if (i + 1 < w) {
        m = std::max(peaks_[i + 1], m);
        peak_pos_ = i + 1;
    } else {
        for (std::size_t j = w - 1; j-- > 0;) peaks_[j] = std::max(peaks_[j], peaks_[j + 1]);
        peak_pos_ = 0;
    }
    ++counter_;
    return m;
}

float TruePeakLimiter::gain_for(float m, bool wanted) noexcept {
    const float target = std::isnan(m) ? 1.0f : threshold_ / std::max(threshold_, m);
    gain_ = std::min(target, 1.0f + (gain_ - 1.0f) * release_coeff_);
    return smooth_and_engage(wanted);
}

float TruePeakLimiter::smooth_and_engage(bool wanted) noexcept {
    const float g2 = avg2_.push(avg1_.push(gain_));

    const float engage_target = wanted ? 1.0f : 0.0f;
    if (!engaged_) {
        engaged_ = true;
        engage_ = engage_target;
    } else if (engage_ < engage_target) {
        engage_ = std::min(engage_target, engage_ + engage_step_);
    } else if (engage_ > engage_target) {
        engage_ = std::max(engage_target, engage_ - engage_step_);
    }
    applied_ = 1.0f + (g2 - 1.0f) * engage_;
    return applied_;
}

void TruePeakLimiter::catch_up() noexcept {
    if (held_count_ == 0) return;
    if (skip_unneeded_) {
        run_unwanted(held_.data(), held_count_, held_settings_.data(), held_mixed_ ? 1 : 0);
        held_count_ = 0;
        held_mixed_ = false;
        return;
    }
    if (rings_live_) settle();
    float peaks[kRun];
    estimate_run(held_.data(), held_count_, peaks);
    for (std::size_t i = 0; i < held_count_; ++i) {
        apply_settings(held_settings_[i].ceiling_db, held_settings_[i].release_ms);
        advance(peaks[i], false);
    }
    held_count_ = 0;
    held_mixed_ = false;
}

[[gnu::always_inline]] inline Stereo TruePeakLimiter::take_in(Stereo& y) noexcept {
    // The limiter guards its own state: a sample that is not finite is
    // silence (both samples at once, as finite_or_zero: x - x is zero only
    // for a finite x).
    double both;
    std::memcpy(&both, &y, sizeof(both));
    __m128 v = _mm_castpd_ps(_mm_set_sd(both));
    v = _mm_and_ps(v, _mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps()));
    both = _mm_cvtsd_f64(_mm_castps_pd(v));
    std::memcpy(static_cast<void*>(&y), &both, sizeof(both));
    return delay(y);
}

Stereo TruePeakLimiter::process(Stereo y, float ceiling_db, float release_ms,
                                bool wanted) noexcept {
    // Not wanted and ramped out: the applied gain is exactly 1 and the
    // output the delayed input, whatever the gain. The frame's estimate and
    // gain are still worked out, in runs, so the limiter is wanted again
    // from the state it would have had.
    if (wanted || !engaged_ || engage_ != 0.0f)
        return process_wanted(y, ceiling_db, release_ms, wanted);
    const Stereo d = take_in(y);
    held_[held_count_] = y;
    held_settings_[held_count_] = {ceiling_db, release_ms};
    held_mixed_ |= !same_bits(held_settings_[held_count_], held_settings_[0]);
    applied_ = 1.0f;
    if (++held_count_ == kRun) return catch_up_then(d);
    return d;
}

Stereo TruePeakLimiter::catch_up_then(Stereo d) noexcept {
    catch_up();
    return d;
}

Stereo TruePeakLimiter::process_wanted(Stereo y, float ceiling_db, float release_ms,
                                       bool wanted) noexcept {
    const Stereo d = take_in(y);
    if (held_count_ != 0) catch_up();
    if (rings_live_) settle();

    // The settings of the frame before give the same limits and caches (a
    // NaN never compares equal, and is worked out each time).
    if (ceiling_db != last_ceiling_db_ || release_ms != last_release_ms_ || counter_ == 0)
        apply_settings(ceiling_db, release_ms);
    if (history_stale_) refresh_history();
    push_history(y);
    float p = 0.0f;
    if (skip_quiet_ && quiet_frames_ >= kWindow)
        partials_stale_ = true; // the sums in flight missed this frame
    else
        p = window_peak();
    const float g = advance(p, wanted);
    return {g * d.left, g * d.right};
}

void TruePeakLimiter::process_block(std::span<const Stereo> in, std::span<Stereo> out,
                                    float ceiling_db, float release_ms, bool wanted) noexcept {
    catch_up();
    const std::size_t n = std::min(in.size(), out.size());
    Stereo frames[kRun], delayed[kRun];
    float peaks[kRun];
    for (std::size_t done = 0; done < n;) {
        const std::size_t count = std::min(kRun, n - done);
        for (std::size_t i = 0; i < count; ++i) {
            frames[i] = {numeric::finite_or_zero(in[done + i].left),
                         numeric::finite_or_zero(in[done + i].right)};
        }
        // The delay line in at most two pieces.
        for (std::size_t i = 0; i < count;) {
            const std::size_t piece = std::min(count - i, delay_.size() - delay_pos_);
            Stereo* line = delay_.data() + delay_pos_;
            std::copy(line, line + piece, delayed + i);
            std::copy(frames + i, frames + i + piece, line);
            delay_pos_ = delay_pos_ + piece == delay_.size() ? 0 : delay_pos_ + piece;
            i += piece;
        }
        if (!wanted && engaged_ && engage_ == 0.0f && skip_unneeded_) {
            // Ramped out: the applied gain stays exactly 1.
            const Settings settings{ceiling_db, release_ms};
            std::copy(delayed, delayed + count, out.begin() + static_cast<std::ptrdiff_t>(done));
            run_unwanted(frames, count, &settings, 0);
            done += count;
            continue;
        }
        if (rings_live_) settle();
        estimate_run(frames, count, peaks);
        for (std::size_t i = 0; i < count; ++i) {
            apply_settings(ceiling_db, release_ms);
            const float g = advance(peaks[i], wanted);
            out[done + i] = {g * delayed[i].left, g * delayed[i].right};
        }
        done += count;
    }
}

} // namespace quillory::selvane
