#pragma once
// The Selvane module's audio side inside the rack: the signal runs through
// the tape, transformer or clean path ("Saturation"), always time-aligned so
// a change crossfades over about 8 ms, then the true-peak limiter and a
// crossfade to the latency-aligned input for "Bypass Selvane". Writes three
// modulation sources every sample and the meter block at block end; offers
// eleven rack targets.
//
// Everything is built in the constructor, which the rack runs off the audio
// thread: the tape processor (with its process-wide filter data and warm
// state), the transformer, the limiter and every alignment line. The audio
// thread calls begin_block, the per-sample step, publish_meters and reset,
// none of which allocates or locks. Latency and tail never change.

#include "modules/brennet-dsp/processor.hpp"
#include "modules/numeric/stereo.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "modules/selvane-dsp/transformer.hpp"
#include "modules/selvane-dsp/true_peak.hpp"
#include "src/selvane/selvane_controls.hpp"
#include "src/selvane/selvane_meters.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace quillory::selvane {

class SelvaneAudio {
  public:
    static constexpr std::size_t kSources = 64;
    // Rack target ids: 1 Input Trim, 2 Output Trim, 3 Mix, 4 Tape Drive,
    // 5 Bias, 6 Temperature, 7 Tape Color, 8 Transformer Drive,
    // 9 Transformer Tone, 10 Ceiling, 11 Release.
    static constexpr std::uint32_t kTargetCount = 11;

    enum class Path : std::uint8_t { Tape = 0, Transformer = 1, Clean = 2 };

    // The tape processor exists for 32..192 kHz; without it "Tape" runs
    // the clean path. Sets the meters' tape-available flag.
    SelvaneAudio(std::shared_ptr<SelvaneControls> controls, std::shared_ptr<SelvaneMeters> meters,
                 double sample_rate);

    std::uint32_t latency() const noexcept { return latency_; }
    std::uint32_t tail_length() const noexcept { return tail_; }

    // Per block while the module is on: the tape processor's controls and
    // the path.
    void begin_block() noexcept;
    // Switched on or off, or the rack reset: all running state and the
    // meters cleared, the weights settled on the current choices.
    void reset() noexcept;
    // One stereo sample with this frame's offsets; the result is finite.
    Stereo process(Stereo in, const rack_modulation::Offsets& offsets) noexcept;
    // The same for any stereo frame type with float members left and right
    // (the rack's).
    template <typename Frame>
    Frame step(Frame in, const rack_modulation::Offsets& offsets) noexcept {
        const Stereo out = process({in.left, in.right}, offsets);
        Frame result = in;
        result.left = out.left;
        result.right = out.right;
        return result;
    }
    // At block end while the module is on: sources, gain reduction and
    // levels to the meter block.
    void publish_meters() noexcept;

    std::span<const float, kSources> sources() const noexcept { return sources_; }
    Path path() const noexcept { return path_; }
    // Null without a tape path.
    const brennet::processor::Processor* tape() const noexcept { return tape_.get(); }

  private:
    static constexpr std::size_t kTapeTargets = 7;

    // A trim in dB as a gain (0 at or below -100 dB), recomputed only when
    // the dB value moves.
    class Trim {
      public:
        float gain(float db) noexcept;

      private:
        float db_ = 0.0f;
        float gain_ = 1.0f;
    };

    Path chosen_path() const noexcept;
    void modulate_tape(const rack_modulation::Offsets& offsets) noexcept;
    void mark_tape_values_unsent() noexcept;

    std::shared_ptr<SelvaneControls> controls_;
    std::shared_ptr<SelvaneMeters> meters_;
    std::unique_ptr<brennet::processor::Processor> tape_;
    TransformerStage transformer_;
    TruePeakLimiter limiter_;
    FrameRing tape_line_;
    FrameRing transformer_line_;
    FrameRing clean_line_;
    FrameRing bypass_line_;
    Trim input_trim_;
    Trim output_trim_;
    Path path_ = Path::Clean;
    float tape_weight_ = 0.0f;
    float transformer_weight_ = 0.0f;
    float bypass_weight_ = 0.0f;
    float k8_;
    double d350_;
    double d150_;
    double input_sum_ = 0.0;
    double output_sum_ = 0.0;
    std::uint32_t count_ = 0;
    double input_level_ = 0.0;
    double output_level_ = 0.0;
    double gain_reduction_db_ = 0.0;
    std::array<float, kSources> sources_{};
    std::array<double, kTapeTargets> tape_sent_{};
    std::array<bool, kTapeTargets> tape_modulated_{};
    std::uint32_t latency_ = 0;
    std::uint32_t tail_ = 0;
};

} // namespace quillory::selvane
