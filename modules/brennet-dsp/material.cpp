/*
 * Relaxes a small fixed set of magnetic particles in an applied field and reduces their state to
 * one number. The constructor works out the particles and their pair couplings once; the methods
 * after it leave the mesh unchanged, so moments, random generator and temperature window belong to
 * the caller. interaction() sums the couplings into a field, energy() and step() build on it, and
 * step() ends in material_value(). Fill the moments with initial_moments() first, then pass the
 * same array to successive steps, as each continues from the state the last one left.
 */
#include "modules/brennet-dsp/material.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brennet::material {

namespace {

constexpr double kPi = std::numbers::pi;

double length(Vec3 a) noexcept {
    return std::sqrt(dot(a, a));
}

Vec3 normalized_or_x(Vec3 a) noexcept {
    const double n = length(a);
    if (!(n > 1e-30)) return {1.0, 0.0, 0.0};
    return (1.0 / n) * a;
}

} // namespace

Mesh::Mesh()
    : tensors_(kMaxParticles * kMaxParticles * 6, 0.0),
      exchange_(kMaxParticles * kMaxParticles, 0.0) {
    // The fixed seed gives the same mesh each time. Every particle takes four draws in the order
    // a, b, radius, anisotropy, so a draw added or moved changes the particles after it. The index
    // runs fastest over x, then z, then y.
    SplitMix64 rng{kMeshSeed};
    for (double y : {4e-7, 2.5e-6})
        for (double z : {-3.5e-8, 3.5e-8})
            for (double x : {-3.5e-8, 3.5e-8}) {
                const double a = (rng.uniform() - 0.5) * 0.38;
                const double b = (rng.uniform() - 0.5) * 0.38;
                const double u_radius = rng.uniform();
                const double u_aniso = rng.uniform();
                Particle p;
                p.position = {x, y, z};
                const double norm = std::sqrt(1.0 + a * a + b * b);
                p.axis = norm > 1e-30 ? Vec3{1.0 / norm, a / norm, b / norm} : Vec3{1.0, 0.0, 0.0};
                p.ms = 350000.0;
                // The radius stays within 15 percent of 2.4e-8, at most 2.76e-8, so spheres 7e-8
                // apart cannot overlap.
                const double r = 2.4e-8 * (0.85 + 0.3 * u_radius);
                p.volume = 4.0 * kPi / 3.0 * r * r * r;
                p.k = 2400.0 * (0.75 + 0.5 * u_aniso);
                p.n_par = 0.3;
                p.n_perp = 0.35;
                particles_[count_++] = p;
            }
    for (std::size_t i = 0; i < count_; ++i)
        for (std::size_t j = 0; j < count_; ++j) {
            if (i == j) continue;
            const Vec3 d = particles_[i].position - particles_[j].position;
            const double r = length(d);
            const Vec3 n = (1.0 / r) * d;
            // The scale holds the moment of the source j alone, so [i][j] and [j][i] differ when
            // the volumes do, and both have to be filled.
            const double big_x = particles_[j].ms * particles_[j].volume / (4.0 * kPi * r * r * r);
            double* t = &tensors_[(i * kMaxParticles + j) * 6];
            t[0] = big_x * (3.0 * n.x * n.x - 1.0);
            t[1] = big_x * (3.0 * n.y * n.y - 1.0);
            t[2] = big_x * (3.0 * n.z * n.z - 1.0);
            t[3] = 3.0 * big_x * n.x * n.y;
            t[4] = 3.0 * big_x * n.x * n.z;
            t[5] = 3.0 * big_x * n.y * n.z;
            // Neighbours along x or z are 7e-8 apart and pass this cutoff; the diagonal at about
            // 9.9e-8 and the other y layer do not. That leaves two exchange partners per particle.
            exchange_[i * kMaxParticles + j] = r < 7.07e-8 ? 8e-21 : 0.0;
        }
}

Vec3 Mesh::interaction(const Moments& m, std::size_t i) const noexcept {
    const Particle& p = particles_[i];
    // Converts a pair's exchange energy into a field on particle i. A radius of 2.4e-8 gives mu0 *
    // ms * volume of about 2.55e-23, so 8e-21 J becomes roughly 314 A/m.
    const double exchange_scale = 1.0 / (kMu0 * p.ms * p.volume);
    Vec3 h;
    for (std::size_t j = 0; j < count_; ++j) {
        if (j == i) continue;
        const double* t = &tensors_[(i * kMaxParticles + j) * 6];
        const Vec3 mj = m[j];
        const double a = exchange_[i * kMaxParticles + j] * exchange_scale;
        h.x += t[0] * mj.x + t[3] * mj.y + t[4] * mj.z + a * mj.x;
        h.y += t[3] * mj.x + t[1] * mj.y + t[5] * mj.z + a * mj.y;
        h.z += t[4] * mj.x + t[5] * mj.y + t[2] * mj.z + a * mj.z;
    }
    return h;
}

double Mesh::energy(const Moments& m, Vec3 applied) const noexcept {
    double e = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Particle& p = particles_[i];
        const Vec3 mi = m[i];
        const double ma = dot(mi, p.axis);
        const Vec3 h_int = interaction(m, i);
        // The interaction term is halved because the loop meets each pair twice, once from either
        // side. These terms must match the field used in step(), or its descent would be judged
        // against a different energy.
        e += -kMu0 * p.ms * p.volume * dot(mi, applied) - p.k * p.volume * ma * ma +
             kMu0 / 2.0 * p.ms * p.ms * p.volume *
                 (p.n_perp * dot(mi, mi) + (p.n_par - p.n_perp) * ma * ma) -
             kMu0 / 2.0 * p.ms * p.volume * dot(mi, h_int);
    }
    return e;
}

void Mesh::initial_moments(Moments& m) const noexcept {
    m.fill(Vec3{});
    for (std::size_t i = 0; i < count_; ++i) m[i] = (i % 2 == 0 ? 1.0 : -1.0) * particles_[i].axis;
}

double Mesh::material_value(const Moments& m) const noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        const double ma = dot(m[i], particles_[i].axis);
        sum += 1.0 - ma * ma;
    }
    // The mean of 1 - ma * ma runs from 0, all moments on their axes, to 1, all across them, which
    // maps to 0.17 and 0.2. The square hides the sign, so reversing a moment does not change the
    // result by itself.
    const double e = sum / static_cast<double>(count_) * 0.03 + kMaterialMin;
    return std::clamp(e, kMaterialMin, kMaterialMax);
}

bool Mesh::flips(double u, double barrier, double attempts, double temperature) noexcept {
    // The inner exponential is the chance that one attempt crosses the barrier; times the attempts
    // it is the expected number of crossings, and the outer one gives the chance of at least one.
    const double prob = 1.0 - std::exp(-attempts * std::exp(-barrier / (kBoltzmann * temperature)));
    return u < prob;
}

double Mesh::step(Moments& m, SplitMix64& rng, double level, double drive, double temperature,
                  double rate, int passes, TemperatureWindow* window) const noexcept {
    // The field points along x and is capped: level 0.2 at drive 1 gives 70000, and a product
    // above about 0.343 stays at 120000.
    const Vec3 applied{std::min(level * drive * 350000.0, 120000.0), 0.0, 0.0};
    const auto anisotropy_field = [](const Particle& p) {
        // The particle's shape adds to its crystal anisotropy. With k = 2400 the shape part is
        // about 3850, so k_eff is near 6250 and the field that removes the barrier near 28400 A/m.
        const double k_eff = p.k + kMu0 / 2.0 * p.ms * p.ms * (p.n_perp - p.n_par);
        return std::pair{k_eff, 2.0 * k_eff / (kMu0 * p.ms)};
    };

    if (temperature > 0.0) {
        // One step stands for 64 samples; at a rate of 48000 that is 1.33 ms, or about 1.33
        // million attempts.
        const double attempts = 1e9 * (64.0 / rate);
        for (std::size_t i = 0; i < count_; ++i) {
            const Particle& p = particles_[i];
            const Vec3 h = applied + interaction(m, i);
            const double ha = dot(h, p.axis);
            // A moment already on the field's side is skipped without a draw, so the number of
            // draws depends on the state. Flips are written to m at once and later particles see
            // them in their interaction field.
            if (dot(m[i], p.axis) * ha >= 0.0) continue;
            const auto [k_eff, h_k] = anisotropy_field(p);
            // At half the switching field a quarter of the barrier is left; at or beyond it the
            // barrier is zero.
            const double reduced = std::max(0.0, 1.0 - std::fabs(ha) / h_k);
            const double barrier = k_eff * p.volume * reduced * reduced;
            const double u = rng.uniform();
            const bool flip = flips(u, barrier, attempts, temperature);
            if (window) {
                // The temperature at which this draw's decision would change:
                // p(T) = u, i.e. exp(-Eb / kT) = -ln(1 - u) / attempts.
                const double z = -std::log1p(-u) / attempts;
                double t_star;
                if (z >= 1.0)
                    t_star = 1e300; // never flips
                else if (z <= 0.0 || barrier <= 0.0)
                    t_star = 0.0; // flips at any T above 0
                else
                    t_star = -barrier / (kBoltzmann * std::log(z));
                // A flip holds only above its t_star, so the highest one sets the lower bound, and
                // a refusal lowers the upper bound. The bounds carry over from call to call.
                // Equality counts, so a threshold of 0 still records its draw.
                if (flip && t_star >= window->above) {
                    window->above = t_star;
                    window->above_u = u;
                    window->above_barrier = barrier;
                    window->above_attempts = attempts;
                } else if (!flip)
                    window->at_most = std::min(window->at_most, t_star);
            }
            if (flip) m[i] = -1.0 * m[i];
        }
    }

    // Taken after the thermal flips, since the descent below compares against the state they
    // leave.
    double e_now = energy(m, applied);
    Moments trial = m;
    std::array<Vec3, kMaxParticles> torque{};
    for (int pass = 0; pass < passes; ++pass) {
        double a_max = 0.0, b_max = 0.0;
        const double h_app = length(applied);
        for (std::size_t i = 0; i < count_; ++i) {
            const Particle& p = particles_[i];
            const Vec3 mi = m[i];
            const double ma = dot(mi, p.axis);
            const Vec3 h_eff = applied + interaction(m, i) +
                               (2.0 * p.k / (kMu0 * p.ms) * ma) * p.axis -
                               p.ms * (p.n_perp * mi + ((p.n_par - p.n_perp) * ma) * p.axis);
            // Only the part of the field across the unit moment can turn it. All torques are
            // computed from the same m before any moment moves.
            torque[i] = h_eff - dot(mi, h_eff) * mi;
            const double h_k = anisotropy_field(p).second;
            a_max = std::max(a_max, h_k + length(h_eff));
            b_max = std::max(b_max, length(torque[i]) / std::max(h_app + h_k, 1.0));
        }
        if (b_max < 1e-4) break;
        const double reference = e_now + 1e-32;
        // No torque exceeds a_max, so the first try moves a moment by at most 0.8 before it is
        // scaled back to unit length.
        double s = 0.8 / a_max;
        bool accepted = false;
        // Halves the step until the energy no longer rises beyond the tiny tolerance. After ten
        // failures m keeps the last accepted state and the passes end.
        for (int t = 0; t < 10 && !accepted; ++t, s *= 0.5) {
            for (std::size_t i = 0; i < count_; ++i)
                trial[i] = normalized_or_x(m[i] + s * torque[i]);
            const double e_trial = energy(trial, applied);
            if (e_trial <= reference) {
                m = trial;
                e_now = e_trial;
                accepted = true;
            }
        }
        if (!accepted) break;
    }
    return material_value(m);
}

} // namespace brennet::material
