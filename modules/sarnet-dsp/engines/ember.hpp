#pragma once
// EMBER, engine 11: the sound of a wood fire. A combustion model of 32
// pieces of fuel, four rows of eight across the stereo field, runs at
// 240 Hz and yields per channel a flame and a hiss level, plus fractures
// (crackles) and impulses. The sample step turns them into filtered-noise
// roar and steam hiss, resonant clicks, a body of six pitched resonators
// tuned to a note and a material, a four-line space, a note or drone gate,
// a DC blocker and a limiter.

#include "modules/sarnet-dsp/engines/hosted_engine.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace sarnet::dsp::ember {

// Positions in the engine's patch.
namespace value {
inline constexpr std::size_t heat = 0;
inline constexpr std::size_t air = 1;
inline constexpr std::size_t water = 2;
inline constexpr std::size_t resin = 3;
inline constexpr std::size_t strength = 4;
inline constexpr std::size_t spread = 5;
inline constexpr std::size_t evolution = 6;
inline constexpr std::size_t crackle = 7;
inline constexpr std::size_t hiss = 8;
inline constexpr std::size_t roar = 9;
inline constexpr std::size_t body = 10;
inline constexpr std::size_t ring = 11;
inline constexpr std::size_t tone = 12;
inline constexpr std::size_t space = 13;
inline constexpr std::size_t level = 14;
inline constexpr std::size_t note = 15;
inline constexpr std::size_t material = 16;
inline constexpr std::size_t feed = 17;
inline constexpr std::size_t drone = 18;
inline constexpr std::size_t freeze = 19;
} // namespace value

inline constexpr std::size_t value_count = 20;
inline constexpr std::size_t cell_count = 32;
inline constexpr std::size_t fracture_slots = 16;
inline constexpr std::size_t body_modes = 6;
inline constexpr double control_rate = 240.0;
inline constexpr std::uint32_t creation_seed = 0xC1A17E26u;

// Body partial ratios: Wood, Harmonic, Glass.
inline constexpr std::array<std::array<double, body_modes>, 3> body_ratios{{
    {1.0, 1.58, 2.24, 2.92, 3.86, 5.13},
    {1.0, 2.0, 3.0, 4.0, 5.0, 6.0},
    {1.0, 2.32, 4.25, 6.63, 9.38, 12.5},
}};

// 32-bit xorshift with shifts 13, 17, 5.
std::uint32_t xorshift(std::uint32_t& state) noexcept;
// A draw mapped to [0, 1).
double uniform(std::uint32_t& state) noexcept;

struct FuelCell {
    double pan_left = 0.0, pan_right = 0.0;
    double temperature = 0.0, fuel = 0.0, moisture = 0.0, oxygen = 0.0, gas = 0.0, char_ = 0.0;
    std::array<double, 2> pressure{};
    double crack = 0.0, vent = 0.0, toughness = 0.0, airflow = 0.0, cooldown = 0.0, flash = 0.0;
    double flame = 0.0, hiss = 0.0, steam = 0.0;
    std::uint8_t fractures = 0;
};

// One click voice, started by a fracture.
struct Fracture {
    double pan_left = 0.0, pan_right = 0.0;
    double energy = 0.0;
    double age = 0.0;
    std::uint64_t delay = 0;
    double decay = 0.0;
    double attack = 0.0;
    double phasor_re = 0.0, phasor_im = 0.0;
    double rotation_cos = 1.0, rotation_sin = 0.0;
};

struct BodyMode {
    Pair x, y;
    double cos = 1.0, sin = 0.0, radius = 0.0, norm = 0.0, gain = 0.0;
};

// The engine's state is open for the views and the tests; only the engine
// writes it.
class Instrument final : public HostedEngine {
  public:
    // A fire laid from `seed` with these parameter values.
    Instrument(std::uint32_t seed, const std::array<double, value_count>& values,
               double sample_rate);

    void apply_patch(const Patch& applied) override;
    void action(const EngineAction& action, const Patch& applied) override;
    Pair sample(const Patch& applied) override;
    void sample_run(const Patch& applied, std::span<Pair> out) override {
        sample_each(*this, applied, out);
    }
    void view(View& view, const LearningVoice* latest) override;
    double tap(Signal signal) const override;
    std::optional<NoteDriven> note_driven() const override;
    void set_note_driven(const NoteDriven& values) override;

    // Refreshes the pitch glide and the filter coefficients.
    void coefficients() noexcept;
    // Lays fresh fuel from `seed` (0 taken as 1).
    void fuel(std::uint32_t seed) noexcept;
    // Raises a cell that still has fuel or char toward burning.
    void ignite(std::size_t cell) noexcept;
    // The 240 Hz step of the fire.
    void control_step() noexcept;

    // The parameter values as read: NaN takes the default, the rest is held
    // in range (the note in 0..127, since played notes replace it).
    double control(std::size_t k) const noexcept { return controls_[k]; }

    std::array<std::vector<float>, 4> lines;
    std::array<std::size_t, 4> line_pos{};
    std::array<double, 4> line_damp{};
    bool configured = false;
    std::uint32_t patch_seed = 0;
    double sample_rate;
    std::array<double, value_count> params{};
    std::array<FuelCell, cell_count> cells{};
    std::array<Fracture, fracture_slots> fractures{};
    std::array<BodyMode, body_modes> modes{};
    // Smoothed Crackle, Hiss, Roar, Pitched body, Space and Output.
    std::array<double, 6> smoothed{};
    Pair flame_smooth, hiss_smooth, flame_target, hiss_target, noise_lp1, noise_lp2, roar_env,
        noise_lp_hiss, tone_lp, dc_out, dc_in, kick;
    double tick_phase = 1.0;
    std::uint64_t fracture_count = 0;
    double sim_time = 0.0;
    double gate = 0.0;
    double peak = 0.0;
    double limiter = 1.0;
    double pitch = 48.0;
    double last_note = 48.0;
    double smooth_coef, dc_coef, release_coef;
    double air_coef = 0.0, hiss_coef = 0.0, tone_coef = 0.0;
    std::uint32_t fire_rng = 1;
    std::uint32_t fuel_seed = 0;
    std::uint32_t noise_rng = 7;
    bool held = false;
    std::uint8_t held_note = 0;

  private:
    // Everything a fresh instance has, reusing the allocated lines.
    void seed_state(std::uint32_t seed, const std::array<double, value_count>& values) noexcept;
    void refresh_controls() noexcept;
    // Lays all 32 pieces from `fire_rng`, each at a temperature of
    // base + warmth x u.
    void lay(double warmth, double base) noexcept;
    void update_cell(std::size_t k, const std::array<double, cell_count>& temperatures, double dt,
                     double a, double b) noexcept;

    std::array<double, value_count> controls_{};
};

} // namespace sarnet::dsp::ember
