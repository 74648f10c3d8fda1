#pragma once
// Stand-in for an engine whose sound is not built yet: renders silence and
// records what the host asked of it, so the host's dispatch can be checked.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"

#include <vector>

namespace sarnet::dsp {

class RecordingEngine final : public HostedEngine {
  public:
    static constexpr std::size_t log_capacity = 256;

    RecordingEngine(Engine engine, double sample_rate);

    void prepare(const ConfigureContext& context) override;
    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    void release_stacked(std::uint8_t note, std::uint16_t extra) override;
    void start_rendering() override { ++rendering_starts; }
    void set_voice_cap(unsigned cap) override { voice_cap = cap; }
    Pair sample(const Patch& applied) override;
    void render_block(std::span<Frame> out) override;
    void pause_tick() override { ++pause_ticks; }
    void view(View& view, const LearningVoice* latest) override;
    void set_rhythm(const std::array<std::uint8_t, 16>& steps) override { rhythm = steps; }
    void set_realtime(bool flag) override { realtime = flag; }
    void tick_model() override { ++model_ticks; }
    Pair voice_sample(LearningVoice& voice) override;

    Engine engine;
    double sample_rate;
    // The action log keeps the first `log_capacity` actions; later ones are
    // only counted, so recording never allocates.
    std::vector<EngineAction> actions;
    std::uint64_t action_count = 0;
    std::uint64_t patch_steps = 0;
    Patch last_patch{};
    std::uint64_t prepares = 0;
    std::optional<double> note_frequency;
    bool saw_pitch_reference = false;
    std::uint64_t rendering_starts = 0;
    unsigned voice_cap = 0;
    std::uint64_t samples = 0;
    std::uint64_t blocks = 0;
    std::uint64_t pause_ticks = 0;
    std::uint64_t model_ticks = 0;
    std::uint64_t voice_samples = 0;
    std::uint64_t stacked_released = 0;
    std::array<std::uint8_t, 16> rhythm{};
    bool realtime = false;
    // The last note-on received, shown as the view's only primary value.
    std::optional<std::uint8_t> last_note;
};

} // namespace sarnet::dsp
