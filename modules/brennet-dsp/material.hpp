#pragma once
// The tape coating's micromagnetic model: eight single-domain particles whose
// unit magnetisation vectors react to a field proportional to the recent
// signal level, to each other (dipolar and exchange coupling), to their own
// anisotropy and, above 0 K, to thermally activated switching. Every 64
// samples a tape channel advances it one step and turns the particles'
// disorder into a material value e in 0.17..0.2. SI units throughout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brennet::material {

inline constexpr double kMu0 = 1.2566370614359173e-6;
inline constexpr double kBoltzmann = 1.380649e-23;
inline constexpr std::size_t kMaxParticles = 32;
inline constexpr std::size_t kParticles = 8;
inline constexpr std::uint64_t kMeshSeed = 627563012499ull;
inline constexpr double kMaterialMin = 0.17;
inline constexpr double kMaterialMax = 0.2;

// The published SplitMix64 generator.
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next() noexcept {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(double k, Vec3 a) noexcept {
    return {k * a.x, k * a.y, k * a.z};
}
inline double dot(Vec3 a, Vec3 b) noexcept {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct Particle {
    Vec3 position;
    Vec3 axis; // easy axis, unit
    double ms; // saturation magnetisation
    double volume;
    double k;      // uniaxial anisotropy constant
    double n_par;  // demagnetising factor along the axis
    double n_perp; // demagnetising factor across the axis
};

using Moments = std::array<Vec3, kMaxParticles>;

class Mesh {
  public:
    // The eight particles of the tape model, their dipolar tensors and
    // exchange constants.
    Mesh();

    std::size_t count() const noexcept { return count_; }
    const Particle& particle(std::size_t i) const noexcept { return particles_[i]; }
    double exchange(std::size_t i, std::size_t j) const noexcept {
        return exchange_[i * kMaxParticles + j];
    }

    // The field at particle i from all others.
    Vec3 interaction(const Moments& m, std::size_t i) const noexcept;
    // Total energy with the same applied field at every particle.
    double energy(const Moments& m, Vec3 applied) const noexcept;
    // Every moment on its easy axis, alternating in sign.
    void initial_moments(Moments& m) const noexcept;
    // The range of temperatures (above, at_most] within which every random
    // draw of a run of steps makes the same switching decision, so the run
    // takes the same course at any temperature in it.
    struct TemperatureWindow {
        double above = 0.0;
        double at_most = 1e300;
        // The draw that set `above` (the flip that stops happening first as
        // the temperature falls), so a temperature right at the bound can
        // be decided by the very test the step makes.
        double above_u = 0.0, above_barrier = 0.0, above_attempts = 0.0;
        bool contains(double t) const noexcept {
            // A margin keeps rounding in the window's bounds from mattering.
            return t > above * (1.0 + 1e-9) && t < at_most * (1.0 - 1e-9);
        }
    };
    // The switching decision of one draw: whether a moment facing its
    // field with this barrier flips at this temperature (above 0).
    static bool flips(double u, double barrier, double attempts, double temperature) noexcept;

    // One step of the dynamics; returns the material target e. Draws from
    // `rng` only at temperatures above 0; each draw narrows `window` when
    // one is given.
    double step(Moments& m, SplitMix64& rng, double level, double drive, double temperature,
                double rate, int passes, TemperatureWindow* window = nullptr) const noexcept;
    // e of a moment state.
    double material_value(const Moments& m) const noexcept;

  private:
    std::array<Particle, kMaxParticles> particles_{};
    std::size_t count_ = 0;
    std::vector<double> tensors_;  // [i][j][xx, yy, zz, xy, xz, yz]
    std::vector<double> exchange_; // [i][j]
};

} // namespace brennet::material
