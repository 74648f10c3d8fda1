#pragma once
// Stand-in for a Ferrant Zephyl slot until the Ferrant module arrives: its
// parameter tree (one level control and the persisted patch name), its
// display exchange and its audio object. The audio object accepts the
// slot's rates (8,000..768,000 Hz), passes its input through and adds a
// sine per held note. Its rack target 1 adds the offset to both output
// channels, so modulation reaching the slot is audible and testable.

#include "framework/audio/records.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/params.hpp"
#include "modules/rack-modulation/offsets.hpp"
#include "src/rack/standins/tone_voices.hpp"
#include "src/rack/stereo.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace quillory::rack::standins::ferrant {

namespace fw = quillory::framework;

class ZephylControls final : public fw::Params {
  public:
    explicit ZephylControls(bool instrument) : instrument_(instrument) {}

    // The tree of one slot, for the instrument or the effect profile.
    static std::shared_ptr<ZephylControls> rack_controls_for(bool instrument) {
        return std::make_shared<ZephylControls>(instrument);
    }

    fw::ParamList param_map() override { return {{"tone_level", level, "Output"}}; }
    fw::FieldMap serialize_fields() const override;
    void deserialize_fields(const fw::FieldMap& fields) override;

    bool instrument() const noexcept { return instrument_; }
    std::string preset_name() const;

    fw::FloatParam level{"Tone Level", 0.25f, fw::FloatRange::linear(0.0f, 1.0f)};

  private:
    bool instrument_;
    mutable std::mutex preset_mutex_;
    std::string preset_name_;
};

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

    EmbeddedZephyl(std::shared_ptr<ZephylControls> controls,
                   std::shared_ptr<ZephylDisplay> display, float sample_rate);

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
