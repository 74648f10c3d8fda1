#pragma once
// Memory Material: six masses on seven yielding, hardening springs between
// two walls. Strikes and an optional sustain motor put energy in; the
// output is a stereo mix of mass velocities.

#include "modules/numeric/cpu_features.hpp"
#include "modules/sarnet-dsp/engines/frame.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace sarnet::dsp {

// The engine's parameter record (not the plug-in's parameter interface).
struct Params {
    double rate = 180.0;
    double drive = 0.46;
    double yield = 0.42;
    double coupling = 0.58;
    double recovery = 0.0;
    double loss = 0.018;
    double level = 0.18;
    bool running = false;
    bool sustain = true;

    // Non-finite numbers become their defaults, finite ones are clamped to
    // their ranges; the flags are copied.
    Params sanitized() const noexcept;
};

struct Material {
    static constexpr std::size_t masses = 6;
    static constexpr std::size_t springs = 7;
    static constexpr std::array<double, springs> base_stiffness{1.0,  0.81, 1.12, 0.92,
                                                                1.18, 0.86, 1.06};
    static constexpr std::array<double, masses> mass{1.0, 1.08, 0.93, 1.13, 0.96, 1.03};
    static constexpr double max_offset = 0.65;

    std::array<double, masses> position{};
    std::array<double, masses> velocity{};
    std::array<double, masses> force{};
    std::array<double, masses> rest{};
    std::array<double, springs> offset{};
    std::array<double, springs> hardening{};
    std::array<double, springs> stiffness{};

    // Stretch of spring j at the current positions and set.
    double stretch(std::size_t j) const noexcept;
    // Stiffness from hardening and coupling, and the static rest positions.
    void equilibrium(double coupling) noexcept;
    // What a sub-step of `dt` radians of model time lasting `seconds` takes
    // from the parameters: the same for every sub-step of a frame.
    struct Rates {
        double recover; // decay of set and hardening
        double yield;   // base yield threshold
        double coupling;
        double flow; // share of the excess stretch that becomes set
        double damp;
        double dt;
    };
    static Rates rates(double dt, double seconds, const Params& p) noexcept;
    // One sub-step of `dt` radians of model time lasting `seconds`.
    void step(double dt, double seconds, const Params& p) noexcept;
    // The same with the rates worked out beforehand.
    void step(const Rates& rates, const Params& p) noexcept;
    // The same, built into the caller.
    [[gnu::always_inline]] void substep(const Rates& rates, const Params& p) noexcept;
    double energy() const noexcept;
};

struct Snapshot {
    std::array<float, 128> scope{};
    std::array<double, Material::masses> position{};
    std::array<double, Material::springs> offset{};
    std::array<double, Material::springs> hardening{};
    double peak = 0.0;
    double energy = 0.0;
    std::uint64_t frames = 0;
    std::uint64_t scope_pos = 0;
    double coupling = 0.0;
    bool fault = false;
    bool running = false;
};

// Sub-steps per output frame: max(1, ceil(2 pi rate / sample_rate / 0.045)).
std::uint32_t substep_count(double rate, double sample_rate) noexcept;

struct Renderer {
    static constexpr double output_ceiling = 0.85;
    static constexpr double start_impulse = 0.006;

    explicit Renderer(double sample_rate) noexcept;

    void configure(const Params& p) noexcept;
    Pair step() noexcept;
    // `out.size()` frames in a row, each the one `step` would give.
    void steps(std::span<Pair> out) noexcept;
    void reset() noexcept;
    Snapshot snapshot() noexcept;

    // Strike: mass min(value, 5) (negative or NaN: mass 0) is hit and the
    // next one pushed back.
    void strike(double value) noexcept;
    // Settle: sustain off, the material at its static equilibrium, at rest.
    void settle() noexcept;
    // Excitation of one mass by a stereo pair (masses beyond 5 are ignored).
    void excite(std::size_t mass, double left, double right) noexcept;
    // Fade and DC blocker cleared (all notes off).
    void clear_output_state() noexcept;

    Params target;
    Params current;
    Material material;
    double sample_rate;
    double smooth;
    double dc_coeff;
    Pair dc_in{};
    Pair dc_out{};
    double fade = 0.0;
    std::uint64_t frames = 0;
    double peak = 0.0;
    bool fault = false;
    std::array<float, 128> scope{};
    std::size_t scope_pos = 0;
    // Frames are stepped with the AVX2 encodings where the processor has
    // them; off, with the plain build. Both give the same bits.
    bool wide = quillory::numeric::avx2_available();

  private:
    Pair frame_plain() noexcept;
    Pair frame_wide() noexcept;
    void steps_plain(std::span<Pair> out) noexcept;
    void steps_wide(std::span<Pair> out) noexcept;
    template <bool Wide> [[gnu::always_inline]] Pair frame() noexcept;
    // The frame's `n` sub-steps with the springs and the masses four at a
    // time on AVX2 registers, each lane with the plain sub-step's operations
    // in the same order; returns the frame's velocity mix.
    Pair substeps_wide(std::uint32_t n, const Material::Rates& rates) noexcept;
};

} // namespace sarnet::dsp
