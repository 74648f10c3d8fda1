#pragma once
// Percolation Oscillator, engine 17: the waveform is the trace of a fire
// burning through a random forest of 32 rows by 24 columns. Each step of the
// burn yields one 24-bit sample (the burning cells of the deepest burning
// row); one burn is one cycle of an oscillator that follows the note. Fresh
// mode grows a new forest for every cycle of every voice; Repeating mode
// replays one shared forest. Voices run at twice the sample rate and are
// decimated by a 47-tap windowed sinc.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <array>
#include <cstdint>

namespace sarnet::dsp::percolation {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t rate = 0;
inline constexpr std::size_t density = 1;
inline constexpr std::size_t gradient = 2;
inline constexpr std::size_t fresh = 3;
inline constexpr std::size_t channel = 4;
inline constexpr std::size_t smooth = 5;
inline constexpr std::size_t volume = 6;
inline constexpr std::size_t pitch_offset = 7;
} // namespace value

inline constexpr std::size_t rows = 32;
inline constexpr std::size_t columns = 24;
inline constexpr std::uint32_t row_mask = 0xFFFFFF;
// Every recorded step burns at least one new cell.
inline constexpr std::size_t max_steps = rows * columns;
inline constexpr std::size_t voice_capacity = 6;
inline constexpr std::size_t tap_count = 47;
inline constexpr std::uint32_t no_row = 0xFFFFFFFFu;

using Grid = std::array<std::uint32_t, rows>;

// One burn. The frames of each step (`burning`, `burnt`) are replayed from
// the forest on demand, so a cycle is small and has a fixed size.
struct Cycle {
    Grid trees{};
    std::array<std::uint32_t, max_steps> row{};
    std::array<std::uint32_t, max_steps> samples{};
    std::size_t steps = 0;
    double density = 0.0;
    double gradient = 0.0;

    // Grows a forest from `rng` (one 53-bit draw per cell, rows top to
    // bottom, columns left to right) and burns it from the top row.
    static void generate(Cycle& out, Mt& rng, double density, double gradient) noexcept;
    // The frames of step `s`: the cells that caught fire, and all reached.
    void frames(std::size_t s, Grid& burning, Grid& burnt) const noexcept;
};

struct BurnVoice {
    double velocity = 0.0;
    std::uint64_t serial = 0;
    Mt rng{0};
    double phase = 0.0;
    std::uint64_t cycles = 0;
    double envelope = 0.0;
    double step = 0.0;
    int cycle = 0; // slot in the instrument's cycle pool
    std::uint8_t note = 0;
    bool held = false;
    bool stolen = false;
};

// Values as the engine reads them: clamped, a non-finite value taking its default.
struct Settings {
    double rate = 130.8127826503;
    double density = 0.6;
    double gradient = 0.4;
    bool fresh = true;
    unsigned channel = 0;
    double smooth = 0.15;
    double volume = 0.45;
    double pitch_offset = 0.0;

    static Settings read(const Patch& p) noexcept;
};

// The value of a 24-bit pattern in [-1, 1] for readout 0 (all bits) or 1..3 (one byte).
double sample_value(std::uint32_t pattern, unsigned channel) noexcept;

class Instrument final : public HostedEngine {
  public:
    explicit Instrument(double sample_rate);

    void configure(const Patch& patch);
    void restart(std::uint32_t seed);
    // Phase step per oversampled sample and the oversampled rate.
    std::pair<double, double> rate_step(std::uint8_t note) const noexcept;
    void render(std::span<Frame> out) noexcept;
    View view_record() const;

    void apply_patch(const Patch& applied) override { configure(applied); }
    void action(const EngineAction& action, const Patch& applied) override;
    void set_voice_cap(unsigned cap) override;
    void render_block(std::span<Frame> out) override { render(out); }
    void view(View& view, const LearningVoice* latest) override;

    std::size_t voice_count() const noexcept { return count_; }
    const BurnVoice& voice(std::size_t k) const noexcept { return voices_[k]; }
    const Cycle& cycle_of(const BurnVoice& v) const noexcept {
        return pool_[static_cast<std::size_t>(v.cycle)];
    }
    const Cycle& shared_cycle() const noexcept { return pool_[static_cast<std::size_t>(shared_)]; }
    std::uint32_t seed() const noexcept { return seed_; }
    double peak() const noexcept { return peak_; }
    double level() const noexcept { return level_; }
    unsigned max_voices() const noexcept { return max_voices_; }
    const std::array<double, tap_count>& taps() const noexcept { return taps_; }

  private:
    // Enough cycles for every voice and the shared one while one more is grown.
    static constexpr std::size_t pool_size = voice_capacity + 2;

    int acquire() noexcept;
    void release(int slot) noexcept;
    int grow(Mt& rng) noexcept;
    void regrow_shared(std::uint32_t seed) noexcept;
    void note_on(std::uint8_t note, double velocity);
    void drop_all() noexcept;
    void remove_voice(std::size_t k) noexcept;
    std::size_t held_count() const noexcept;
    void steal_oldest_held() noexcept;
    void render_voice(BurnVoice& v, std::size_t n2) noexcept;

    std::array<Cycle, pool_size> pool_{};
    std::array<int, pool_size> refs_{};
    std::array<BurnVoice, voice_capacity> voices_{};
    std::size_t count_ = 0;
    std::array<bool, 128> keys_up_{};
    int shared_ = 0;
    double sample_rate_;
    Patch patch_;
    Settings settings_;
    std::uint64_t note_counter_ = 0;
    std::array<double, tap_count> taps_{};
    std::array<double, tap_count> ring_{};
    std::size_t ring_pos_ = 0;
    double dc_ = 0.0;
    double level_ = 0.65;
    double peak_ = 0.0;
    unsigned max_voices_ = 3;
    double attack_ = 0.0, release_ = 0.0, steal_ = 0.0, level_coef_ = 0.0, dc_coef_ = 0.0;
    std::uint32_t seed_ = 0;
    bool pedal_ = false;
    // The oversampled block; sized for the largest block rendered so far
    // outside the audio path (render works in chunks of its size).
    std::array<double, 512> buffer_{};
};

// The view of an instance at 48,000 Hz configured with `patch`.
View percolation_preview(const Patch& patch);

} // namespace sarnet::dsp::percolation
