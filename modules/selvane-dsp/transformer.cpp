#include "modules/selvane-dsp/transformer.hpp"

#include <cmath>
#include <numbers>

#include "modules/numeric/numeric.hpp"

namespace quillory::selvane::transformer {

namespace {

// States smaller than this are stored as 0, so silence decays to exact zero
// and never into denormals.
inline float flush(float v) noexcept {
    return std::fabs(v) < 1e-20f ? 0.0f : v;
}

} // namespace

Coefficients Coefficients::for_rate(double host_rate) noexcept {
    const double r = numeric::sanitized_rate(host_rate, 1000.0, 1536000.0);
    const float f = static_cast<float>(4.0 * r);
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    Coefficients c;
    c.k0 = 1.0f - std::exp(-two_pi * 6.0f / f);
    c.k1 = 1.0f - std::exp(-two_pi * 115.0f / f);
    c.k2 = std::exp(-two_pi * 8.0f / f);
    c.k3 = 1.0f - std::exp(-two_pi * 3700.0f / f);
    return c;
}

float Core::frame(const Coefficients& c, float x, float drive, float t) noexcept {
    f = flush(f + c.k0 * (x - f));
    const float a = numeric::clamp((x - f) * drive, -64.0f, 64.0f);
    e = flush(e + c.k1 * (a - e));
    // The hysteresis follows the flux only when it leaves a band of +-0.12.
    h = flush(numeric::clamp(h, e - 0.12f, e + 0.12f) * c.k2);
    float g = 0.65f * h + (1.2f - 0.18f * t) * e;
    g = g - g / std::sqrt(g * g + 1.0f);
    const float y =
        (0.88f * a / (std::sqrt(1.0f + 0.22f * a * a) * std::sqrt(1.0f + 0.72f * g * g)) +
         0.12f * a) /
        drive;
    m = flush(m + c.k3 * (y - m));
    return y + 0.35f * t * (y - m);
}

void History::push(Stereo x) noexcept {
    index_ = index_ == 0 ? 15 : index_ - 1;
    ring_[index_] = x;
    ring_[index_ + 16] = x;
}

Stereo History::odd_phase() const noexcept {
    Stereo acc{};
    for (std::size_t k = 0; k < 16; ++k) {
        acc.left += kOddTaps[k] * ring_[index_ + k].left;
        acc.right += kOddTaps[k] * ring_[index_ + k].right;
    }
    return acc;
}

} // namespace quillory::selvane::transformer

namespace quillory::selvane {

using transformer::History;

namespace {

// Half-band decimation of two consecutive frames: the first enters `even`,
// the sum is read, then the second enters `odd`.
Stereo decimate(History& even, History& odd, Stereo first, Stereo second) noexcept {
    even.push(first);
    const Stereo centre = even.back(8);
    const Stereo side = odd.odd_phase();
    const Stereo out{0.5f * centre.left + side.left, 0.5f * centre.right + side.right};
    odd.push(second);
    return out;
}

float sanitize_sample(float x) noexcept {
    // A non-finite sample is treated as silence.
    return std::isfinite(x) ? numeric::clamp(x, -32.0f, 32.0f) : 0.0f;
}

} // namespace

Stereo TransformerStage::quarter_rate_pair(Stereo p, float drive, float t) noexcept {
    up2_.push(p);
    const Stereo w1 = up2_.back(8);
    const Stereo o = up2_.odd_phase();
    const Stereo w2{2.0f * o.left, 2.0f * o.right};
    const Stereo z1{left_.frame(coeffs_, w1.left, drive, t),
                    right_.frame(coeffs_, w1.right, drive, t)};
    const Stereo z2{left_.frame(coeffs_, w2.left, drive, t),
                    right_.frame(coeffs_, w2.right, drive, t)};
    return decimate(a1_, a2_, z1, z2);
}

Stereo TransformerStage::process(Stereo u, float drive_db, float tone) noexcept {
    // Settings that are not finite take the neutral middle value 0.5; input
    // samples that are not finite are silence.
    if (!std::isfinite(tone)) tone = 0.5f;
    if (!std::isfinite(drive_db)) drive_db = 0.5f;
    tone = numeric::clamp(tone, 0.0f, 1.0f);
    drive_db = numeric::clamp(drive_db, -36.0f, 36.0f);
    u = {sanitize_sample(u.left), sanitize_sample(u.right)};
    if (drive_db != drive_db_) {
        drive_db_ = drive_db;
        drive_gain_ = std::pow(10.0f, drive_db / 20.0f);
    }
    const float drive = drive_gain_;
    const float t = 2.0f * tone - 1.0f;

    up1_.push(u);
    const Stereo p1 = up1_.back(8);
    const Stereo o = up1_.odd_phase();
    const Stereo p2{2.0f * o.left, 2.0f * o.right};
    const Stereo h1 = quarter_rate_pair(p1, drive, t);
    const Stereo h2 = quarter_rate_pair(p2, drive, t);
    return decimate(b1_, b2_, h1, h2);
}

void TransformerStage::reset() noexcept {
    left_ = {};
    right_ = {};
    up1_.clear();
    up2_.clear();
    a1_.clear();
    a2_.clear();
    b1_.clear();
    b2_.clear();
}

} // namespace quillory::selvane
