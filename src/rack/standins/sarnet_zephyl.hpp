#pragma once
// Stand-in for the Sarnet Zephyl module's audio object until its runtime
// arrives. It takes the module's real parameter tree, whose master level
// sets the tone's level, and the module's three display exchanges (the
// real `DisplayState`), which it leaves untouched.
// The audio object keeps the module's rate range (1,000..1,536,000 Hz) and
// latency rule (1,024 offline, else max(1,024, block + 256), at most
// 262,144) and makes a sine per held note; it takes no audio input and
// starts no worker threads.

#include "framework/audio/records.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "src/rack/standins/tone_voices.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/zephyl_controls.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quillory::rack::standins::sarnet {

namespace fw = quillory::framework;
using fw::Stereo;

using ZephylControls = ::sarnet::zephyl::ZephylControls;

// One oscillator's display exchange (A, B or C).
using DisplayState = ::sarnet::zephyl::DisplayState;

class EmbeddedSarnetZephyl {
  public:
    static constexpr std::size_t kSources = 64;
    static constexpr std::uint32_t kMinLatency = 1024;
    static constexpr std::uint32_t kMaxLatency = 262144;

    // The latency for a processing set-up, or nothing when the runtime
    // cannot run with it.
    static std::optional<std::uint32_t> latency_for(bool offline, std::uint32_t max_block);

    // Nothing for a rate that is not finite or outside 1,000..1,536,000 Hz,
    // or a real-time block size whose latency would exceed 262,144.
    static std::unique_ptr<EmbeddedSarnetZephyl>
    create(std::shared_ptr<ZephylControls> controls,
           std::array<std::shared_ptr<DisplayState>, 3> displays, bool offline,
           std::uint32_t max_block, float sample_rate);

    std::uint32_t latency() const noexcept { return latency_; }
    void begin_block(float tempo) noexcept;
    void event(const fw::TimedEvent& e) noexcept { voices_.event(e); }
    Stereo frame_with_modulation(const rack_modulation::Offsets& offsets) noexcept;
    // Source 0 is the gate (1 while a note is held).
    std::span<const float, kSources> sources() const noexcept { return sources_; }
    void reset() noexcept;

    EmbeddedSarnetZephyl(std::shared_ptr<ZephylControls> controls,
                         std::array<std::shared_ptr<DisplayState>, 3> displays,
                         std::uint32_t latency, float sample_rate);

  private:
    std::shared_ptr<ZephylControls> controls_;
    std::array<std::shared_ptr<DisplayState>, 3> displays_;
    std::uint32_t latency_;
    ToneVoices voices_;
    float level_ = 0.0f;
    std::array<float, kSources> sources_{};
};

} // namespace quillory::rack::standins::sarnet
