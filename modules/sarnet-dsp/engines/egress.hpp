#pragma once
// Egress, engine 4: a crowd of a hundred disc-shaped agents leaving a room
// through one narrow door. Chains of touching agents that span the door
// lock into arches that hold the flow until they break; thirty times a
// second the shape of the crowd across the opening (the arch, or else the
// crowd's front) is measured as a 256-sample profile, which becomes the one
// wave cycle of an oscillator. The crowd runs at 48 kHz of its own; the
// output is mono.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"
#include "modules/sarnet-dsp/engines/primitives.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace sarnet::dsp::egress {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t speed = 0;
inline constexpr std::size_t post = 1;
inline constexpr std::size_t x = 2;
inline constexpr std::size_t y = 3;
inline constexpr std::size_t pitch = 4;
inline constexpr std::size_t level = 5;
} // namespace value

inline constexpr double native_rate = 48000.0;
inline constexpr std::size_t block_length = 768;
inline constexpr std::size_t agent_count = 100;
inline constexpr std::size_t profile_length = 256;
inline constexpr std::size_t max_pairs = agent_count * (agent_count - 1) / 2;

struct Vec {
    double x = 0.0;
    double y = 0.0;
};

// The patch values as the crowd and the oscillator read them: every value
// is held inside its range (pitch inside the MIDI notes, where the engine
// host writes a held note), and a not-a-number value takes its default.
struct Controls {
    double speed = 1.0;
    bool post = true;
    Vec post_centre{};
    int note = 48;
    int level_db = -13;
    // The pitch value was not a number: the oscillator keeps its frequency.
    bool pitch_missing = false;

    static Controls from(const Patch& patch) noexcept;
};

// Fixed-capacity list of agent indices, so stepping the crowd never allocates.
struct AgentList {
    std::array<std::uint8_t, agent_count> items{};
    std::size_t size = 0;

    bool empty() const noexcept { return size == 0; }
    void clear() noexcept { size = 0; }
    void push(std::size_t agent) noexcept {
        if (size < items.size()) items[size++] = static_cast<std::uint8_t>(agent);
    }
    std::size_t operator[](std::size_t k) const noexcept { return items[k]; }
};

class Crowd {
  public:
    Crowd();

    // Advances the crowd by 1/60 s.
    void step(const Controls& controls);
    // Arch detection and the profile, at crowd speed `speed`.
    void measure(double speed);

    // The locked arch: its members, where it holds them, where they stood.
    AgentList members;
    std::array<Vec, agent_count> anchors{};
    std::array<Vec, agent_count> origins{};
    // The spanning chain found by the last measurement.
    AgentList chain;

    std::array<Vec, agent_count> position{};
    std::array<Vec, agent_count> velocity{};
    std::array<double, agent_count> preference{};
    std::array<double, agent_count> sway_phase{};
    std::array<double, agent_count> sway_rate{};
    std::array<double, agent_count> pace{};
    double time = 0.0;
    std::uint64_t exits = 0;
    double hold = 0.0;
    double cooldown = 0.0;
    std::array<double, profile_length> profile{};

  private:
    void drive(const Controls& controls);
    void list_pairs();
    void relax(const Controls& controls);
    void run_arch(const Controls& controls);
    void find_chain();
    void measure_profile();

    Mt rng_;
    std::array<std::array<std::uint8_t, 2>, max_pairs> pairs_{};
    std::size_t pair_count_ = 0;
    std::array<Vec, agent_count> push_{};
};

class Egress final : public HostedEngine {
  public:
    explicit Egress(double sample_rate);

    void apply_patch(const Patch& applied) override { (void)applied; }
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    void view(View& view, const LearningVoice* latest) override;

    // One pair at 48 kHz.
    Pair native_sample(const Patch& applied);

    const Crowd& crowd() const noexcept { return crowd_; }
    // The oscillator's frequency in the last block, if one was rendered.
    std::optional<double> last_frequency() const noexcept { return last_frequency_; }
    // A rate converter runs only when the host rate is not 48 kHz.
    bool converts() const noexcept { return converter_.has_value(); }
    // Sums worked out one at a time in their plain order (the reference the
    // faster sums are checked against; both give the same bits).
    void use_reference_sums(bool reference) noexcept { reference_ = reference; }

  private:
    void restart();
    void render_block(const Patch& applied);

    double sample_rate_;
    std::optional<RateConverter> converter_;
    // A freshly made converter: a reset copies it instead of designing one.
    std::optional<RateConverter> fresh_converter_;
    Crowd crowd_;
    std::optional<double> last_frequency_;
    double clock_ = 0.0;
    double table_phase_ = 0.0;
    std::array<double, profile_length> old_table_{};
    std::array<double, profile_length> new_table_{};
    double out_gain_ = 0.0;
    std::array<float, block_length> block_{};
    double block_pos_ = static_cast<double>(block_length);
    bool reference_ = false;
};

} // namespace sarnet::dsp::egress
