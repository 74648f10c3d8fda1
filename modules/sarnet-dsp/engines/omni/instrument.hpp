#pragma once
// Omni Synth, engine 9: an eight-voice keyboard synthesizer playing looped
// wavetables (one per note and timbre) under a time-based ADSR envelope per
// voice, with a 35 ms crossfade when the timbre changes and a hold mode that
// latches notes. Tuning follows a divider chain, not equal temperament. In
// real-time mode builder threads compute new waves and a voice keeps its
// old wave, or stays silent with its envelope frozen, until they arrive;
// otherwise waves are computed inline.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/omni/loop_builder.hpp"
#include "modules/sarnet-dsp/engines/omni/wave.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace sarnet::dsp::omni {

inline constexpr std::size_t max_voices = 8;
inline constexpr double crossfade_seconds = 0.035;

struct Layer {
    bool fading_out = false;
    double fade_at = 0.0;
    double fade_gain = 0.0;
    SharedWave wave;
    double started = 0.0;
    bool fading_in = false;

    double gain(double t) const noexcept;
};

struct Voice {
    bool released = false;
    double release_at = 0.0, release_level = 0.0, release_time = 0.18;
    double started = 0.0, start_level = 0.0;
    double attack = 0.01, decay = 0.15, sustain = 1.0;
    std::optional<Tone> wave_tone;
    std::vector<Layer> layers;
    std::uint8_t note = 0;

    double level(double t) const noexcept;
};

// The patch values as the engine reads them: NaN takes the default and
// every value is held in its range (the volume keeps NaN, which leaves
// only the 0.85 ceiling).
struct Controls {
    Tone tone;
    double attack = 0.01, decay = 0.15, sustain = 1.0, release = 0.18, volume = 0.7;

    static Controls from(const Patch& patch) noexcept;
};

class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate, LoopBuilder::Spawn spawn = LoopBuilder::default_spawn);
    ~Instrument() override;

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    void view(View& view, const LearningVoice* latest) override;
    void set_realtime(bool realtime) override;

    const std::vector<Voice>& voices() const noexcept { return voices_; }
    Bank& bank() noexcept { return bank_; }
    bool waiting() const noexcept { return waiting_; }
    bool has_builder() const noexcept { return builder_ != nullptr; }
    // The builder of the waves silent voices wait for, and the one of new
    // tones for voices that sound (both or neither).
    LoopBuilder* builder() noexcept { return builder_.get(); }
    LoopBuilder* tone_builder() noexcept { return tone_builder_.get(); }
    double time() const noexcept { return static_cast<double>(clock_) / sample_rate_; }
    const std::optional<Tone>& tone() const noexcept { return tone_; }

  private:
    void update_notes(const Controls& c);
    void prepare_voices(bool from_audio);
    void start_voice(Voice& v, const Controls& c, double t, double start_level) const noexcept;
    // A new voice's layer list, and a removed voice's list handed back.
    std::vector<Layer> take_layers();
    void retire_layers(Voice& v) noexcept;
    // Lets go of a wave. In real time the audio path frees none: the last
    // reference goes to a builder to free (or waits in `held_back_` while
    // both builders' hand-offs are full).
    void release(SharedWave&& wave) noexcept;
    void release_layers(std::vector<Layer>& layers) noexcept;
    // Gives a last reference to a builder to free, the tones builder's
    // hand-off first; false when both are full.
    bool hand_over(SharedWave& wave) noexcept;
    void pass_held_back() noexcept;

    std::optional<Tone> tone_;
    std::vector<Voice> voices_;
    Bank bank_;
    std::vector<std::uint8_t> keys_;
    std::vector<std::uint8_t> held_;
    double sample_rate_;
    std::uint64_t clock_ = 0;
    // The builders of waves silent voices wait for and of new tones.
    std::unique_ptr<LoopBuilder> builder_;
    std::unique_ptr<LoopBuilder> tone_builder_;
    LoopBuilder::Spawn spawn_;
    bool hold_ = false;
    bool waiting_ = false;
    // A submit from the audio path found the lock taken: retried at the next collection.
    bool resubmit_ = false;
    // A crossfade ended while the engine waited: the voices are looked at
    // again at the next sample (a fading voice takes no newer wave).
    bool fade_ended_ = false;
    // Working lists reserved once, so the audio path's prepare step does not allocate.
    std::vector<Job> missing_;
    std::vector<Job> missing_tones_;
    std::vector<Entry> collected_;
    // Layer lists of two entries each (a voice holds at most two layers),
    // passed from removed voices to new ones.
    std::vector<std::vector<Layer>> spare_layers_;
    // Waves let go of that no builder could take yet (reserved once).
    std::vector<SharedWave> held_back_;
};

} // namespace sarnet::dsp::omni
