#pragma once
// `PitchTracker`: the slot's input pitch tracker. The mid signal is low-passed
// at 3.2 kHz, decimated to about 12 kHz and kept in a ring; every 128
// decimated samples the newest 256 are analysed (the cumulative mean
// normalised difference over lags up to 55 Hz's period), and a voiced result
// moves the tracked frequency, its confidence and the pitch (MIDI note / 127).
// Three unvoiced analyses in a row clear them.
//
// The analysis's difference sums take most of its time. Their AVX2 and
// AVX-512 builds, the widest the processor has chosen at start, give the
// bits of the plain build (`Build::plain`), which stays the reference.

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferrant {

class PitchTracker {
  public:
    static constexpr std::size_t kRing = 1024;
    static constexpr std::size_t kWindow = 256;
    static constexpr std::size_t kMaxLag = 382;
    static constexpr std::size_t kHop = 128; // decimated samples between analyses

    // At a sample rate the slot accepted (8,000..768,000 Hz).
    explicit PitchTracker(float sample_rate) noexcept;

    // Forgets the signal and the result; the rate stays.
    void reset() noexcept;
    // One frame's mid value.
    void frame(float mid) noexcept {
        lp1_ += (mid - lp1_) * lowpass_;
        lp2_ += (lp1_ - lp2_) * lowpass_;
        if (++decimation_count_ < decimation_) return;
        decimation_count_ = 0;
        push(lp2_);
    }

    float frequency() const noexcept { return frequency_; }   // Hz, 0 when unvoiced
    float confidence() const noexcept { return confidence_; } // 0..1
    float pitch() const noexcept { return pitch_; }           // 0..1
    // Frames to the next analysis, counting the frame that runs it: 1 when
    // the next frame analyses.
    std::uint64_t frames_to_analysis() const noexcept;

    // The builds of the difference sums: the plain one, the reference,
    // and the AVX2 and AVX-512 ones, which give its bits.
    enum class Build : std::uint8_t { plain, avx2, avx512 };
    // The widest build the processor has (the one a tracker starts with),
    // and whether it has `build`.
    static Build widest() noexcept;
    static bool available(Build build) noexcept;
    // A build the processor does not have is taken as the plain one.
    void set_build(Build build) noexcept;
    Build build() const noexcept { return build_; }

    // The analysis's samples, newest first, and room past the longest lag
    // for the widest build's last group of lags.
    static constexpr std::size_t kWideLags = 32;
    using Row = std::array<double, kWindow + kMaxLag + kWideLags>;
    using Sums = std::array<double, kMaxLag + kWideLags>;
    // d(tau) for tau = 1..lags (at most kMaxLag) in `sums`: the sum of
    // (row[i] - row[i + tau])^2 over the window, from i = 0 on, in `build`
    // (the plain one where the processor does not have it). Other entries
    // of `sums` may be written.
    static void difference_sums(const Row& row, std::size_t lags, Sums& sums, Build build) noexcept;

  private:
    void push(float v) noexcept;
    void analyse() noexcept;
    void unvoiced() noexcept;

    std::uint64_t decimation_ = 1;
    float decimated_rate_ = 48000.0f;
    float lowpass_ = 0.0f;
    std::size_t lags_ = 0; // the longest lag, the period of 55 Hz
    float lp1_ = 0.0f, lp2_ = 0.0f;
    std::array<float, kRing> ring_{};
    std::uint64_t ring_pos_ = 0, ring_fill_ = 0, hop_ = 0, unvoiced_ = 0, decimation_count_ = 0;
    float frequency_ = 0.0f, confidence_ = 0.0f, pitch_ = 0.0f;
    Build build_ = Build::plain;
};

} // namespace ferrant
