#pragma once
// The Selvane transformer stage: a small magnetic-core model run at four
// times the host rate between two cascaded half-band interpolators and two
// half-band decimators. All arithmetic is in 32-bit floats. The stage delays
// the signal by 24 host samples.

#include <array>
#include <cstddef>

#include "modules/numeric/stereo.hpp"

namespace quillory::selvane {
using numeric::FrameRing;
using numeric::Stereo;
} // namespace quillory::selvane

namespace quillory::selvane::transformer {

inline constexpr std::size_t kLatency = 24;

// One-pole coefficients for the 4x rate, shared by both channels.
struct Coefficients {
    float k0 = 0.0f; // 6 Hz split of the lowest frequencies
    float k1 = 0.0f; // 115 Hz flux follower
    float k2 = 0.0f; // 8 Hz hysteresis leak (a pole, not a step)
    float k3 = 0.0f; // 3.7 kHz tone split
    // From the host rate, clamped to 1,000..1,536,000 Hz (48 kHz when not
    // finite).
    static Coefficients for_rate(double host_rate) noexcept;
};

// The core of one channel.
struct Core {
    float f = 0.0f; // input low-pass
    float e = 0.0f; // flux
    float h = 0.0f; // hysteresis
    float m = 0.0f; // output low-pass
    // One 4x-rate sample; drive is a linear gain, tone t in -1..1.
    float frame(const Coefficients& c, float x, float drive, float t) noexcept;
};

// 16 stereo frames kept twice in a ring of 32, newest first.
class History {
  public:
    void push(Stereo x) noexcept;
    Stereo back(std::size_t k) const noexcept { return ring_[index_ + k]; }
    // Sum over the 16 frames of the half-band odd-phase taps.
    Stereo odd_phase() const noexcept;
    void clear() noexcept { *this = History{}; }

  private:
    std::array<Stereo, 32> ring_{};
    std::size_t index_ = 0;
};

// Half-band odd-phase taps; symmetric, summing to 0.5.
inline constexpr std::array<float, 16> kOddTaps{
    -0.000074639f, 0.00085394f, -0.003229f,  0.00878936f,  -0.020170804f, 0.042468064f,
    -0.09191101f,  0.3132741f,  0.3132741f,  -0.09191101f, 0.042468064f,  -0.020170804f,
    0.00878936f,   -0.003229f,  0.00085394f, -0.000074639f};

} // namespace quillory::selvane::transformer

namespace quillory::selvane {

// The whole stereo stage: input frame after the input trim, drive in dB and
// tone 0..1; the output comes 24 samples late.
class TransformerStage {
  public:
    explicit TransformerStage(double host_rate) noexcept
        : coeffs_(transformer::Coefficients::for_rate(host_rate)) {}
    Stereo process(Stereo u, float drive_db, float tone) noexcept;
    void reset() noexcept;
    const transformer::Coefficients& coefficients() const noexcept { return coeffs_; }
    static constexpr std::size_t latency() noexcept { return transformer::kLatency; }

  private:
    Stereo quarter_rate_pair(Stereo p, float drive, float t) noexcept;

    transformer::Coefficients coeffs_;
    float drive_db_ = 0.0f; // the drive the gain below was computed for
    float drive_gain_ = 1.0f;
    transformer::Core left_, right_;
    transformer::History up1_, up2_, a1_, a2_, b1_, b2_;
};

} // namespace quillory::selvane
