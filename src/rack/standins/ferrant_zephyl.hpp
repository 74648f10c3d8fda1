#pragma once
// Stand-in for the audio side of a Ferrant Zephyl slot until the Ferrant
// sound engine arrives: its display exchange and its audio object, driven
// by the slot's real parameter tree. The audio object accepts the slot's
// rates (8,000..768,000 Hz), passes its input through and adds a sine per
// held note at the slot's "Master" level. Its rack target 1 adds the offset
// to both output channels, so modulation reaching the slot is audible and
// testable.

#include "framework/audio/records.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "modules/zephyl/ferrant-vst3/zephyl_controls.hpp"
#include "src/rack/standins/tone_voices.hpp"
#include "src/rack/stereo.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace quillory::rack::standins::ferrant {

namespace fw = quillory::framework;
using ::ferrant::ZephylControls;

struct ZephylDisplay {
    std::atomic<std::uint32_t> sample_rate{0};
    std::atomic<std::uint32_t> held_notes{0};
};

class EmbeddedZephyl {
  public:
    static constexpr std::size_t kSourcesA = 35;
    static constexpr std::size_t kSourcesB = 28;

    // Nothing when the rate is not finite or outside 8,000..768,000 Hz.
    static std::unique_ptr<EmbeddedZephyl> create(std::shared_ptr<ZephylControls> controls,
                                                  std::shared_ptr<ZephylDisplay> display,
                                                  float sample_rate);

    void begin_span(float tempo) noexcept;
    void event(const fw::TimedEvent& e) noexcept { voices_.event(e); }
    // Input through, plus the held notes' tones, plus target 1's offset.
    Stereo frame_with_modulation(Stereo in, const rack_modulation::Offsets& offsets) noexcept;
    void end_span() noexcept;
    void reset() noexcept;

    Stereo last_output() const noexcept { return last_; }
    // Source block A: 0 is the gate (1 while a note is held); block B is 0.
    std::span<const float, kSourcesA> sources_a() const noexcept { return sources_a_; }
    std::span<const float, kSourcesB> sources_b() const noexcept { return sources_b_; }

    EmbeddedZephyl(std::shared_ptr<ZephylControls> controls, std::shared_ptr<ZephylDisplay> display,
                   float sample_rate);

  private:
    std::shared_ptr<ZephylControls> controls_;
    std::shared_ptr<ZephylDisplay> display_;
    ToneVoices voices_;
    bool open_ = false;
    float tempo_ = 120.0f;
    float level_ = 0.0f;
    Stereo last_{};
    std::array<float, kSourcesA> sources_a_{};
    std::array<float, kSourcesB> sources_b_{};
};

} // namespace quillory::rack::standins::ferrant
