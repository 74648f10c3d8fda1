#pragma once
// The Caldris module's audio side inside the rack: owns the reverb
// processor, keeps it in step with the host parameters and the editor's
// values, applies the rack's modulation to the 27 rack targets, produces the
// module's 64 modulation sources and publishes the display block.
//
// Built (and its processor allocated) off the audio thread by the rack;
// begin_block, frame, end_block and reset allocate nothing, take no lock and
// never wait on the editor.

#include "modules/caldris-dsp/processor.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "src/caldris/caldris_controls.hpp"
#include "src/caldris/caldris_display.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace quillory::caldris {

class CaldrisAudio {
  public:
    static constexpr std::size_t kSources = 64;
    // Seconds of reverb tail the module reports while it is on.
    static constexpr std::uint32_t kTailSeconds = 180;
    // The rack targets in the order they are walked: slots 11-15, 31-37 and
    // 61-75; a slot's target id is slot + 1.
    static constexpr std::size_t kTargetCount = 27;
    static constexpr std::array<std::uint32_t, kTargetCount> kTargetSlots{
        11, 12, 13, 14, 15, 31, 32, 33, 34, 35, 36, 37, 61, 62,
        63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75};

    // Nothing when the processor refuses the rate (8,000..384,000 Hz); the
    // display's available flag is set to which. A new object runs on the
    // controls' values, hard-reset, with the display showing its state.
    static std::unique_ptr<CaldrisAudio> create(double sample_rate,
                                                std::shared_ptr<CaldrisControls> controls,
                                                std::shared_ptr<CaldrisDisplay> display);

    // The processor's look-ahead, constant for the object's life.
    std::uint32_t latency() const noexcept { return processor_->latency(); }
    double sample_rate() const noexcept { return processor_->sample_rate(); }
    // 180 seconds of samples, truncated.
    std::uint32_t tail_length() const noexcept;

    // Switched on or off, or the rack reset: back to the unmodulated
    // values, synchronised and hard-reset, with the display cleared.
    void reset() noexcept;
    // While on: the controls' values (when the editor is not mid-edit) and
    // the commands the faceplate asked for since the last block.
    void begin_block() noexcept;
    // One stereo sample with this frame's offsets; the result is finite.
    std::pair<float, float> process(float left, float right,
                                    const rack_modulation::Offsets& offsets) noexcept;
    // The same for any stereo frame type with float members left and right
    // (the rack's).
    template <typename StereoFrame>
    StereoFrame frame(StereoFrame in, const rack_modulation::Offsets& offsets) noexcept {
        const auto [l, r] = process(in.left, in.right, offsets);
        StereoFrame out = in;
        out.left = l;
        out.right = r;
        return out;
    }
    // While on, at block end: sources, telemetry, peaks and limiter gain to
    // the display.
    void end_block() noexcept;

    // Applies the controls' values when they can be read consistently and
    // differ from the last applied ones.
    void sync_parameters() noexcept;

    std::span<const float, kSources> sources() const noexcept { return sources_; }
    const ::caldris::Processor& processor() const noexcept { return *processor_; }
    // The unmodulated values last applied.
    const ::caldris::params::Values& applied() const noexcept { return applied_; }

  private:
    CaldrisAudio(std::unique_ptr<::caldris::Processor> processor,
                 std::shared_ptr<CaldrisControls> controls,
                 std::shared_ptr<CaldrisDisplay> display) noexcept;
    void clear_running_state() noexcept;
    void update_activity_sources() noexcept;

    std::unique_ptr<::caldris::Processor> processor_;
    std::array<bool, ::caldris::params::kSlotCount> modulated_{};
    std::size_t modulated_count_ = 0;
    ::caldris::params::Values applied_{};
    std::shared_ptr<CaldrisControls> controls_;
    std::shared_ptr<CaldrisDisplay> display_;
    std::array<float, kSources> sources_{};
    float input_peak_ = 0.0f;
    float output_peak_ = 0.0f;
    std::uint32_t telemetry_counter_ = 0;
};

} // namespace quillory::caldris
