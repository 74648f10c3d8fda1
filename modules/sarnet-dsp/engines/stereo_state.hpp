#pragma once
// Stereo output stage: a sixth-order low-pass run at twice the rate, a DC
// blocker, width, soft clip and 24-bit quantisation.

#include "modules/sarnet-dsp/engines/frame.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <array>
#include <cstdint>

namespace sarnet::dsp {

class Stereo {
  public:
    // `cutoff_ratio` times the rate gives the corner (at most 18 kHz).
    Stereo(double rate, double cutoff_ratio) noexcept;

    // Both channels through their three sections (called twice per host sample).
    Pair filter(Pair x) noexcept;
    Pair output(Pair x, double width, double drive, double level, double gain) noexcept;

    const std::array<Pair, 256>& ring() const noexcept { return ring_; }
    std::size_t ring_pos() const noexcept { return ring_pos_; }
    const std::array<std::uint32_t, 2>& code() const noexcept { return code_; }

  private:
    std::array<Pair, 256> ring_{};
    std::size_t ring_pos_ = 0;
    std::array<Section, 3> left_{};
    std::array<Section, 3> right_{};
    Pair dc_in_{};
    Pair dc_out_{};
    double dc_coeff_ = 0.0;
    std::array<std::uint32_t, 2> code_{};
};

// 24-bit code of a sample: clamp(floor(x 2^23 + 0.5), -2^23, 2^23 - 1).
// Not-a-number gives the code of silence, 0.
std::int32_t quantize24(double x) noexcept;

} // namespace sarnet::dsp
