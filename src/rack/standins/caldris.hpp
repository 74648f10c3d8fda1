#pragma once
// Stand-in for the Caldris rack bridge until it arrives: an audio object
// that takes its rate range and latency from the real Caldris processor but
// passes the signal through, aligned to that latency, writing the output
// sources 35 (mid) and 36 (input envelope) and publishing them to the
// module's real display block.

#include "modules/rack-modulation/offsets.hpp"
#include "src/caldris/caldris_controls.hpp"
#include "src/caldris/caldris_display.hpp"
#include "src/rack/stereo.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quillory::rack::standins::caldris {

using ::quillory::caldris::CaldrisControls;
using ::quillory::caldris::CaldrisDisplay;

class CaldrisAudio {
  public:
    static constexpr std::size_t kSources = 64;

    // Nothing when the Caldris processor refuses the rate (8,000..384,000 Hz
    // accepted); the display's availability flag tells which.
    static std::unique_ptr<CaldrisAudio> create(float sample_rate,
                                                std::shared_ptr<CaldrisControls> controls,
                                                std::shared_ptr<CaldrisDisplay> display);

    std::uint32_t latency() const noexcept { return latency_; }
    double sample_rate() const noexcept { return rate_; }
    // Switched on or off, or the rack reset.
    void reset() noexcept;
    void begin_block() noexcept {}
    Stereo frame(Stereo in, const rack_modulation::Offsets& offsets) noexcept;
    void end_block() noexcept;
    std::span<const float, kSources> sources() const noexcept { return sources_; }

    CaldrisAudio(double rate, std::uint32_t latency, std::shared_ptr<CaldrisControls> controls,
                 std::shared_ptr<CaldrisDisplay> display);

  private:
    double rate_;
    std::uint32_t latency_;
    std::shared_ptr<CaldrisControls> controls_;
    std::shared_ptr<CaldrisDisplay> display_;
    FrameRing delay_;
    std::array<float, kSources> sources_{};
};

} // namespace quillory::rack::standins::caldris
