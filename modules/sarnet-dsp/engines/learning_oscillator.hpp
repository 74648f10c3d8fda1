#pragma once
// Learning Oscillator, engine 12: a wavetable drone whose timbre comes from a
// small dynamical model that slowly learns the values the user sets. Each
// learned value moves toward its target with a time constant that shrinks as
// the model's confidence grows; ten times a second three coupled damped
// channels trace a new pair of tables, which the player crossfades in.

#include "modules/numeric/cpu_features.hpp"
#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/table_bank.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace sarnet::dsp::learning {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t pitch = 0;
inline constexpr std::size_t tension = 1;
inline constexpr std::size_t momentum = 2;
inline constexpr std::size_t curiosity = 3;
inline constexpr std::size_t color = 4;
inline constexpr std::size_t feedback = 5;
inline constexpr std::size_t speed = 6;
inline constexpr std::size_t lag = 7;
inline constexpr std::size_t mode = 8;
inline constexpr std::size_t width = 9;
inline constexpr std::size_t detune = 10;
inline constexpr std::size_t phase = 11;
inline constexpr std::size_t level = 12;
inline constexpr std::size_t learn = 13;
inline constexpr std::size_t explore = 14;
inline constexpr std::size_t freeze = 15;
} // namespace value

inline constexpr std::size_t live_count = 16;
using Table = std::array<float, wave_length>;
using Values = std::array<double, live_count>;

// The spec defaults and ranges of the 16 values.
inline constexpr Values defaults{440.0, 0.45, 0.35, 0.0, 0.0,   0.0, 1.0, 5.0,
                                 0.0,   0.0,  0.0,  0.0, -18.0, 1.0, 0.0, 0.0};
inline constexpr Values minima{25.0, 0, 0, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, -48.0, 0, 0, 0};
inline constexpr Values maxima{4000.0, 1, 1, 1, 1, 1, 16.0, 12.0, 3.0, 1, 35.0, 1, -6.0, 1, 1, 1};

// Learned values and confidences, in the order pitch, tension, momentum,
// curiosity, colour coupling, self-listening.
using Six = std::array<double, 6>;

// The plain 0.82 sine.
Table sine_table() noexcept;
// Live value k as the model reads it: clamped, a non-finite value taking its default.
double read_value(const Values& live, std::size_t k) noexcept;

class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate);

    Table trace(std::size_t side) const noexcept;
    View view_for_voice(const LearningVoice* bank_voice) const;

    void prepare(const ConfigureContext& context) override;
    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    void pause_tick() override;
    void view(View& view, const LearningVoice* latest) override;
    // One model tick for the bank's voices, after the crossfade's step for
    // the frame they last played.
    void tick_model() override;
    Pair voice_sample(LearningVoice& voice) override;
    void voice_samples(std::span<LearningVoice* const> voices, std::span<Pair> out) override;
    // The played pitch and the pitch parameter as last taken from the patch.
    std::optional<NoteDriven> note_driven() const override;
    void set_note_driven(const NoteDriven& values) override;

    const Values& live() const noexcept { return params_; }
    const Values& last_patch() const noexcept { return last_patch_; }
    const Six& learned() const noexcept { return learned_; }
    const Six& confidence() const noexcept { return confidence_; }
    double response() const noexcept { return response_; }
    double mismatch() const noexcept { return mismatch_; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint32_t seed() const noexcept { return seed_; }
    const Table& table(std::size_t side) const noexcept { return tables_[side & 1]; }
    LearningVoice& own_voice() noexcept { return voice_; }
    double progress() const noexcept { return player_.progress(); }
    const Player& player() const noexcept { return player_; }
    // Voices step with the AVX2 encodings where the processor has them
    // (the default); off, they take the plain build. Both give the same bits.
    void use_wide(bool on) noexcept { wide_ = on && quillory::numeric::avx2_available(); }
    bool wide() const noexcept { return wide_; }

  private:
    Pair voice_plain(LearningVoice& v) noexcept;
    Pair voice_wide(LearningVoice& v) noexcept;
    void voices_plain(std::span<LearningVoice* const> voices, std::span<Pair> out) noexcept;
    void voices_wide(std::span<LearningVoice* const> voices, std::span<Pair> out) noexcept;
    [[gnu::always_inline]] Pair voice_step(LearningVoice& v) noexcept;
    // The model's and the tables' clocks for one frame.
    void tick();
    void learning_step() noexcept;
    void table_step();
    void install(const Table& left, const Table& right);
    void reset_model();

    LearningVoice voice_;
    std::array<Table, 2> tables_{};
    Player player_;
    double sample_rate_;
    Values params_ = defaults;
    Values last_patch_ = defaults;
    Six learned_{440.0, 0.45, 0.35, 0.0, 0.0, 0.0};
    Six confidence_{};
    double explore_clock_ = 0.0;
    double response_ = 5.0;
    double mismatch_ = 0.0;
    std::uint64_t generation_ = 0;
    double model_tick_ = 0.0;
    double table_tick_ = 0.0;
    std::uint32_t seed_ = 1;
    // The level (dB) whose gain `level_gain_` holds.
    double level_db_ = std::numeric_limits<double>::quiet_NaN();
    double level_gain_ = 0.0;
    // The detune (cents) whose frequency ratio `detune_ratio_` holds.
    double detune_for_ = 0.0;
    double detune_ratio_ = 1.0;
    bool wide_ = quillory::numeric::avx2_available();
};

} // namespace sarnet::dsp::learning
