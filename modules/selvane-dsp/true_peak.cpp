#include "modules/selvane-dsp/true_peak.hpp"

#include <algorithm>
#include <cmath>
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
    pos = pos + 1 == ring.size() ? 0 : pos + 1;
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
      queue_(lookahead_ + 33),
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
    tap_columns_.assign(kWindow * kRows, 0.0);
    for (std::size_t r = 0; r + 1 < phases_; ++r) {
        for (std::size_t j = 0; j < kWindow; ++j)
            tap_columns_[j * kRows + r] = phase_table_[r * kWindow + j];
    }
    partial_.assign(kWindow * 2 * kRows, 0.0);
    wide_ = numeric::avx2_fma_available();
    avg1_.ring.assign(avg_len_, 1.0f);
    avg2_.ring.assign(avg_len_, 1.0f);
    avg1_.inv = avg2_.inv = 1.0 / static_cast<double>(avg_len_);
    reset();
}

void TruePeakLimiter::reset() noexcept {
    std::fill(delay_.begin(), delay_.end(), Stereo{});
    delay_pos_ = 0;
    std::fill(history_.begin(), history_.end(), Stereo{});
    history_pos_ = 0;
    std::fill(partial_.begin(), partial_.end(), 0.0);
    q_head_ = q_size_ = 0;
    counter_ = 0;
    avg1_.fill();
    avg2_.fill();
    gain_ = 1.0f;
    applied_ = 1.0f;
    engaged_ = false;
    engage_ = 0.0f;
}

void TruePeakLimiter::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && numeric::avx2_fma_available();
    reset();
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
    if (wide_) return window_peak_wide();
    // The 64 newest frames, oldest first: history_[history_pos_ + j].
    const Stereo* w = history_.data() + history_pos_;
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

// Every row's sum in its own lane, tap by tap in the plain order. A product
// of two floats is exact in a double, so a fused multiply-add rounds exactly
// where the plain addition does. Frame f's sum over taps 0..63 takes the
// frames f - 63 .. f in turn, so it is built in four runs of sixteen taps as
// its frames arrive: each new frame ends frame n's sum (taps 48..63) and
// carries on those of frames n + 16, n + 32 and n + 48. The four runs use the
// same sixteen newest frames and do not depend on each other.
__attribute__((target("avx2,fma"))) float TruePeakLimiter::window_peak_wide() noexcept {
    const Stereo* w = history_.data() + history_pos_ + (kWindow - 16); // the sixteen newest
    const double* columns = tap_columns_.data();
    constexpr std::size_t kSlot = 2 * kRows;
    alignas(32) double sums[kSlot];
    alignas(32) double newest_left[16], newest_right[16];
    for (std::size_t i = 0; i < 16; ++i) {
        newest_left[i] = static_cast<double>(w[i].left);
        newest_right[i] = static_cast<double>(w[i].right);
    }
    // Run 0 ends frame n (taps 48..63), runs 1 and 2 carry on frames n + 16
    // and n + 32, run 3 starts frame n + 48 (taps 0..15). Each run is four
    // short chains the processor overlaps with the next run's.
    for (std::size_t run = 0; run < 4; ++run) {
        double* slot = partial_.data() + ((counter_ + 16 * run) & (kWindow - 1)) * kSlot;
        __m256d l_low = _mm256_setzero_pd(), l_high = _mm256_setzero_pd();
        __m256d r_low = _mm256_setzero_pd(), r_high = _mm256_setzero_pd();
        if (run != 3) {
            l_low = _mm256_loadu_pd(slot);
            l_high = _mm256_loadu_pd(slot + 4);
            r_low = _mm256_loadu_pd(slot + 8);
            r_high = _mm256_loadu_pd(slot + 12);
        }
        const double* taps = columns + (3 - run) * 16 * kRows;
        for (std::size_t i = 0; i < 16; ++i, taps += kRows) {
            const __m256d wl = _mm256_broadcast_sd(newest_left + i);
            const __m256d wr = _mm256_broadcast_sd(newest_right + i);
            const __m256d low = _mm256_loadu_pd(taps), high = _mm256_loadu_pd(taps + 4);
            l_low = _mm256_fmadd_pd(low, wl, l_low);
            l_high = _mm256_fmadd_pd(high, wl, l_high);
            r_low = _mm256_fmadd_pd(low, wr, r_low);
            r_high = _mm256_fmadd_pd(high, wr, r_high);
        }
        double* out = run == 0 ? sums : slot;
        _mm256_storeu_pd(out, l_low);
        _mm256_storeu_pd(out + 4, l_high);
        _mm256_storeu_pd(out + 8, r_low);
        _mm256_storeu_pd(out + 12, r_high);
    }
    return largest(history_[history_pos_ + 31], sums, sums + kRows);
}

Stereo TruePeakLimiter::process(Stereo y, float ceiling_db, float release_ms,
                                bool wanted) noexcept {
    // The limiter guards its own state: a sample that is not finite is silence.
    y.left = numeric::finite_or_zero(y.left);
    y.right = numeric::finite_or_zero(y.right);

    const Stereo d = delay_[delay_pos_];
    delay_[delay_pos_] = y;
    delay_pos_ = delay_pos_ + 1 == delay_.size() ? 0 : delay_pos_ + 1;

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

    // History: a ring of 64 kept twice. After the position moves on, the
    // window of 64 frames starting at it runs oldest to newest; the newest
    // frame sits in the slot just before the position.
    history_pos_ = history_pos_ + 1 == kWindow ? 0 : history_pos_ + 1;
    const std::size_t slot = (history_pos_ + kWindow - 1) % kWindow;
    history_[slot] = y;
    history_[slot + kWindow] = y;
    const float p = window_peak();

    // Sliding maximum over the last D + 1 estimates.
    const std::uint64_t k = counter_;
    const std::uint64_t span = delay_.size();
    const std::uint64_t oldest = k < span ? 0 : k - span;
    const std::size_t cap = queue_.size();
    while (q_size_ > 0 && queue_[q_head_].sample < oldest) {
        q_head_ = q_head_ + 1 == cap ? 0 : q_head_ + 1;
        --q_size_;
    }
    // Head plus size stays below twice the capacity: one subtraction wraps it.
    auto at = [this, cap](std::size_t i) noexcept -> PeakEntry& {
        const std::size_t slot = q_head_ + i;
        return queue_[slot >= cap ? slot - cap : slot];
    };
    while (q_size_ > 0 && !(at(q_size_ - 1).peak > p)) --q_size_;
    at(q_size_) = PeakEntry{k, p};
    ++q_size_;
    ++counter_;
    const float m = queue_[q_head_].peak;

    const float target = std::isnan(m) ? 1.0f : threshold_ / std::max(threshold_, m);
    gain_ = std::min(target, 1.0f + (gain_ - 1.0f) * release_coeff_);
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
    return {applied_ * d.left, applied_ * d.right};
}

} // namespace quillory::selvane
