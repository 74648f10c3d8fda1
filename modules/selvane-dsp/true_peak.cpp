#include "modules/selvane-dsp/true_peak.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "modules/numeric/numeric.hpp"

namespace quillory::selvane {

namespace {

constexpr std::size_t kWindow = 64;

std::size_t ceil_size(double v) { return numeric::saturating_cast<std::size_t>(std::ceil(v)); }

// Larger of two magnitudes where a NaN never wins.
inline float nan_safe_max(float a, float b) noexcept { return b > a ? b : a; }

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
      avg_len_(ceil_size(0.6 * rate_ / 1000.0)),
      delay_(lookahead_ + 32),
      history_(2 * kWindow),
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
            const double t = static_cast<double>(j) - 31.0 - static_cast<double>(r) / static_cast<double>(phases_);
            row[j] = std::sin(pi * t) / (pi * t) * (0.5 + 0.5 * std::cos(pi * t / 32.0));
            sum += row[j];
        }
        for (std::size_t j = 0; j < kWindow; ++j) phase_table_[(r - 1) * kWindow + j] = static_cast<float>(row[j] / sum);
    }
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
    q_head_ = q_size_ = 0;
    counter_ = 0;
    avg1_.fill();
    avg2_.fill();
    gain_ = 1.0f;
    applied_ = 1.0f;
    engaged_ = false;
    engage_ = 0.0f;
}

float TruePeakLimiter::window_peak() const noexcept {
    // The 64 newest frames, oldest first: history_[history_pos_ + j].
    const Stereo* w = history_.data() + history_pos_;
    float p = nan_safe_max(std::fabs(w[31].left), std::fabs(w[31].right));
    for (std::size_t r = 0; r + 1 < phases_; ++r) {
        const float* taps = phase_table_.data() + r * kWindow;
        double l = 0.0, rr = 0.0;
        for (std::size_t j = 0; j < kWindow; ++j) {
            l += static_cast<double>(taps[j]) * static_cast<double>(w[j].left);
            rr += static_cast<double>(taps[j]) * static_cast<double>(w[j].right);
        }
        p = nan_safe_max(p, std::fabs(static_cast<float>(l)));
        p = nan_safe_max(p, std::fabs(static_cast<float>(rr)));
    }
    return p;
}

Stereo TruePeakLimiter::process(Stereo y, float ceiling_db, float release_ms, bool wanted) noexcept {
    // The limiter guards its own state: a sample that is not finite is silence.
    y.left = numeric::finite_or_zero(y.left);
    y.right = numeric::finite_or_zero(y.right);

    const Stereo d = delay_[delay_pos_];
    delay_[delay_pos_] = y;
    delay_pos_ = delay_pos_ + 1 == delay_.size() ? 0 : delay_pos_ + 1;

    const float ceiling = std::isfinite(ceiling_db) ? numeric::clamp(ceiling_db, -30.0f, 0.0f) : -1.0f;
    if (ceiling != ceiling_cache_ || counter_ == 0) {
        ceiling_cache_ = ceiling;
        threshold_ = std::pow(10.0f, (ceiling - 0.45f) / 20.0f);
    }
    const float release = std::isfinite(release_ms) ? numeric::clamp(release_ms, 1.0f, 2000.0f) : 50.0f;
    if (release != release_cache_ || counter_ == 0) {
        release_cache_ = release;
        release_coeff_ = static_cast<float>(std::exp(-1000.0 / (static_cast<double>(release) * rate_)));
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
    while (q_size_ > 0 && !(queue_[(q_head_ + q_size_ - 1) % cap].peak > p)) --q_size_;
    queue_[(q_head_ + q_size_) % cap] = PeakEntry{k, p};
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
