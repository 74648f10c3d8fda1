#pragma once
// `EmbeddedZephyl`: the audio side of one Ferrant Zephyl rack slot. It owns
// the slot's `Runtime`, reads the slot's parameter tree and writes its
// display exchange, and speaks the rack's frame type. The rack calls
// `begin_span` at the start of a block, per sample `event` for due events
// and `frame_with_modulation`, and `end_span` at the end of the block.
//
// The slot's 64 rack sources are the runtime's source block (values 0..34),
// the output average (value 35) and the runtime's input block (36..63).

#include "framework/audio/records.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "src/ferrant/runtime/runtime.hpp"
#include "src/ferrant/runtime/zephyl_display.hpp"
#include "src/ferrant/zephyl_controls.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace ferrant {

class EmbeddedZephyl {
  public:
    using Stereo = quillory::framework::Stereo;
    static constexpr std::size_t kSourcesA = Runtime::kSourceBlock;
    static constexpr std::size_t kSourcesB = Runtime::kInputBlock;
    static constexpr std::size_t kOutputAverage = kSourcesA;
    static constexpr std::size_t kRackValues = kSourcesA + 1 + kSourcesB;
    static_assert(kRackValues == 64);

    // None when the rate is not finite or outside 8,000..768,000 Hz, or when
    // the runtime's memory cannot be had. Writes the whole-Hz rate into the
    // display's three blocks.
    static std::unique_ptr<EmbeddedZephyl> create(std::shared_ptr<ZephylControls> controls,
                                                  std::shared_ptr<ZephylDisplay> display,
                                                  float sample_rate) noexcept;

    void begin_span(float tempo) noexcept;
    void event(const quillory::framework::TimedEvent& e) noexcept;
    // One frame. Without an open span it is a caller's error: debug builds
    // stop on it, release builds give a silent frame.
    Stereo frame_with_modulation(Stereo in, const rack_modulation::Offsets& offsets) noexcept;
    void end_span() noexcept;
    void reset() noexcept;

    Stereo last_output() const noexcept { return last_out_; }
    bool pass_through() const noexcept { return pass_through_; }
    bool in_span() const noexcept { return span_.has_value(); }
    std::span<const float, kSourcesA> sources_a() const noexcept {
        return runtime_->source_block();
    }
    std::span<const float, kSourcesB> sources_b() const noexcept { return runtime_->input_block(); }
    // The slot's 64 rack sources in one block.
    std::array<float, kRackValues> rack_values() const noexcept;
    const Runtime& runtime() const noexcept { return *runtime_; }

  private:
    EmbeddedZephyl(std::shared_ptr<ZephylControls> controls, std::shared_ptr<ZephylDisplay> display,
                   std::unique_ptr<Runtime> runtime) noexcept;

    std::optional<Span> span_;
    std::shared_ptr<ZephylControls> controls_;
    std::shared_ptr<ZephylDisplay> display_;
    std::unique_ptr<Runtime> runtime_;
    Stereo last_out_{};
    float tempo_ = 120.0f;
    bool pass_through_ = false;
};

} // namespace ferrant
