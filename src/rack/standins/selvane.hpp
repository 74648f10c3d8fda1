/*
 * Parameters, meters and audio object are joined by shared pointers: the audio object holds the
 * other two, so they live at least as long as it does. Its constructor settles latency, tail and
 * tape availability from the sample rate, after which `step` runs per frame and `publish_meters`
 * makes the results visible to holders of the meter block.
 */
#pragma once
// Stand-in for the Selvane module until its controls and audio path
// arrive: the nineteen host parameters (no text conversions of their own),
// the meter block and an audio object with the module's real latency and
// tail length (from the tape processor, limiter and stage layout) that
// passes the signal through, aligned to its latency, and writes the
// module's output sources (35 mid, 36 peak).

#include "framework/params/bool_param.hpp"
#include "framework/params/enum_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/params.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "src/rack/stereo.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace quillory::rack::standins::selvane {

namespace fw = quillory::framework;

// Each parameter is a member with its own name, default and range, and `param_map` gives it its
// id. The two must be kept in step.
class SelvaneControls final : public fw::Params {
  public:
    enum class Mode : std::int32_t { Tape = 0, Transformer = 1, Clean = 2 };

    fw::ParamList param_map() override;

    // Both lists follow the enumerator order 0, 1, 2, so a new mode needs an entry at the same
    // position in each.
    fw::EnumParam<Mode> mode{"Saturation",
                             Mode::Tape,
                             {"Tape", "Transformer", "Clean"},
                             {"tape", "transformer", "clean"}};
    fw::FloatParam input{"Input Trim", 0.0f, fw::FloatRange::linear(-10.0f, 10.0f), unit(" dB")};
    fw::FloatParam output{"Output Trim", 0.0f, fw::FloatRange::linear(-10.0f, 10.0f), unit(" dB")};
    fw::FloatParam mix{"Mix", 100.0f, fw::FloatRange::linear(0.0f, 100.0f), unit("%")};
    fw::FloatParam drive{"Tape Drive", 35.0f, fw::FloatRange::linear(0.0f, 100.0f), unit("%")};
    fw::IntParam speed{"Tape Speed", 3, fw::IntRange::linear(0, 4)};
    // The default is not the middle of the range: 1.0 lies about 54% of the way from 0.5 to 1.42.
    fw::FloatParam bias{"Bias", 1.0f, fw::FloatRange::linear(0.5f, 1.42f)};
    fw::BoolParam mat{"Refined Material", false};
    // In kelvin: the default 293.15 is 20 °C, and the range runs from absolute zero to 126.85 °C.
    fw::FloatParam temp{"Temperature", 293.15f, fw::FloatRange::linear(0.0f, 400.0f), unit(" K")};
    fw::FloatParam color{"Tape Color", 35.0f, fw::FloatRange::linear(0.0f, 100.0f), unit("%")};
    fw::BoolParam autogain{"Tape Auto Gain", true};
    fw::BoolParam delta{"Tape Delta", false};
    fw::BoolParam link{"Link Trims", false};
    fw::BoolParam bypass{"Bypass Selvane", false};
    fw::FloatParam xdrive{"Transformer Drive", 12.0f, fw::FloatRange::linear(0.0f, 30.0f),
                          unit(" dB")};
    fw::FloatParam xtone{"Transformer Tone", 50.0f, fw::FloatRange::linear(0.0f, 100.0f),
                         unit("%")};
    fw::BoolParam limit{"True-Peak Limiter", false};
    fw::FloatParam ceil{"Ceiling", -1.0f, fw::FloatRange::linear(-18.0f, 0.0f), unit(" dBTP")};
    fw::FloatParam rel{"Release", 80.0f, fw::FloatRange::linear(10.0f, 500.0f), unit(" ms")};

  private:
    // Static, so the member initialisers above can call it before the object is complete.
    static fw::FloatParamOptions unit(const char* u) {
        return fw::FloatParamOptions{}.with_unit(u);
    }
};

// Each value is atomic by itself, but the block is not a snapshot: a reader during
// `publish_meters` may see some sources from the new call and others from the one before.
struct SelvaneMeters {
    std::array<std::atomic<float>, 64> sources{};
    std::atomic<float> input_level{0.0f};
    std::atomic<float> output_level{0.0f};
    std::atomic<float> gain_reduction{0.0f};
    // Holds true until a `SelvaneAudio` is constructed with this block and stores the real answer.
    std::atomic<bool> tape_available{true};
};

class SelvaneAudio {
  public:
    // Must equal the size of `SelvaneMeters::sources`, since `publish_meters` uses this count to
    // index both arrays.
    static constexpr std::size_t kSources = 64;

    SelvaneAudio(std::shared_ptr<SelvaneControls> controls, std::shared_ptr<SelvaneMeters> meters,
                 float sample_rate);

    std::uint32_t latency() const noexcept { return latency_; }
    std::uint32_t tail_length() const noexcept { return tail_; }
    void begin_block() noexcept {}
    Stereo step(Stereo in, const rack_modulation::Offsets& offsets) noexcept;
    // A view of this object's own array, not a copy: later `step` and `reset` calls change what it
    // shows, and it must not outlive the object.
    std::span<const float, kSources> sources() const noexcept { return sources_; }
    void publish_meters() noexcept;
    void reset() noexcept;

  private:
    std::shared_ptr<SelvaneControls> controls_;
    std::shared_ptr<SelvaneMeters> meters_;
    std::uint32_t latency_ = 0;
    std::uint32_t tail_ = 0;
    // Starts default-constructed because its length depends on `latency_`, which the constructor
    // body computes.
    FrameRing delay_;
    std::array<float, kSources> sources_{};
};

} // namespace quillory::rack::standins::selvane
