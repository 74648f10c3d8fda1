// The soliton racetrack: a closed Toda lattice of 24 sites, stepped by a
// damped velocity Verlet scheme with as many sub-steps as its energy needs.

#include "modules/sarnet-dsp/engines/field/field_params.hpp"

#include <cmath>
#include <limits>

namespace sarnet::dsp::field {

namespace {

constexpr std::size_t n = Toda::sites;
constexpr double harmonic_below = 1e-5;
constexpr unsigned max_substeps = 64;

double force_of(double r, double beta) noexcept {
    return beta < harmonic_below ? -r : std::expm1(-beta * r) / beta;
}

using Sites = std::array<double, n>;

// The force at every site, `force_of` on each: the exponentials first, each
// on its own, then the divisions, on vectors where the build has them.
[[gnu::always_inline]] inline void forces(const Sites& r, double beta, Sites& force) noexcept {
    if (beta < harmonic_below) {
        for (std::size_t i = 0; i < n; ++i) force[i] = -r[i];
        return;
    }
    Sites x;
    for (std::size_t i = 0; i < n; ++i) x[i] = -beta * r[i];
    for (std::size_t i = 0; i < n; ++i) x[i] = std::expm1(x[i]);
    for (std::size_t i = 0; i < n; ++i) force[i] = x[i] / beta;
}

// The sub-steps of the damped velocity Verlet scheme. The closed ring's
// neighbours come from the ends written out, not from wrapped indices, so
// the compiler runs the sites on vectors; every site keeps its own order of
// operations, so every width gives the same bits.
[[gnu::always_inline]] inline void verlet_substeps(Toda& t, double beta, double dt,
                                                   double e) noexcept {
    Sites& p = t.p;
    Sites& r = t.r;
    Sites& force = t.force;
    // The last sub-step of the previous step left the forces of these sites.
    if (!(t.force_beta == beta)) forces(r, beta, force);
    for (unsigned s = 0; s < t.substeps; ++s) {
        p[0] = (force[n - 1] - force[0]) * dt / 2.0 + p[0] * e;
        for (std::size_t i = 1; i < n; ++i) p[i] = (force[i - 1] - force[i]) * dt / 2.0 + p[i] * e;
        for (std::size_t i = 0; i + 1 < n; ++i) r[i] += (p[i + 1] - p[i]) * dt;
        r[n - 1] += (p[0] - p[n - 1]) * dt;
        forces(r, beta, force);
        p[0] = (p[0] + (force[n - 1] - force[0]) * dt / 2.0) * e;
        for (std::size_t i = 1; i < n; ++i) {
            p[i] = (p[i] + (force[i - 1] - force[i]) * dt / 2.0) * e;
        }
    }
    t.force_beta = beta;
}

void verlet_plain(Toda& t, double beta, double dt, double e) noexcept {
    verlet_substeps(t, beta, dt, e);
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) void verlet_wide(Toda& t, double beta, double dt,
                                                 double e) noexcept {
    verlet_substeps(t, beta, dt, e);
}
#else
void verlet_wide(Toda& t, double beta, double dt, double e) noexcept {
    verlet_substeps(t, beta, dt, e);
}
#endif

} // namespace

double Toda::energy(double beta) const noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = beta < harmonic_below
                             ? r[i] * r[i] / 2.0
                             : (beta * r[i] + std::expm1(-beta * r[i])) / (beta * beta);
        sum += p[i] * p[i] / 2.0 + v;
    }
    return sum;
}

void Toda::pulse(double kappa, double x0, double direction, double beta) noexcept {
    const double sigma = std::sinh(kappa);
    std::array<double, n> dr{}, dp{};
    double mean_r = 0.0, mean_p = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (int l = -1; l <= 1; ++l) {
            const double o = kappa * (static_cast<double>(i) - x0 + 24.0 * l);
            const double c = std::cosh(o);
            dr[i] -= std::log1p(sigma * sigma / (c * c));
            dp[i] += direction * sigma * (std::tanh(o) - std::tanh(o - kappa));
        }
        mean_r += dr[i];
        mean_p += dp[i];
    }
    mean_r /= static_cast<double>(n);
    mean_p /= static_cast<double>(n);
    const double b = beta < harmonic_below ? 1.0 : std::max(beta, 0.25);
    const double momentum_scale = std::exp(mean_r / 2.0) / b;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] += (dr[i] - mean_r) / b;
        p[i] += (dp[i] - mean_p) * momentum_scale;
    }
    recompute = true;
    force_beta = std::numeric_limits<double>::quiet_NaN();
}

void Toda::clear() noexcept {
    r = {};
    p = {};
    recompute = true;
    force_beta = std::numeric_limits<double>::quiet_NaN();
}

void restart_racetrack(Toda& t, const Patch& patch) noexcept {
    t.clear();
    const double height = racetrack::height(patch);
    const double beta = racetrack::beta(patch);
    t.pulse(height, 3.0, 1.0, beta);
    const std::uint64_t pattern = choice(patch.values[racetrack::value::pattern]);
    if (pattern != 0) t.pulse(0.62 * height, 14.0, pattern == 2 ? -1.0 : 1.0, beta);
}

Pair read_racetrack(const Toda& t, const Patch& patch) noexcept {
    switch (choice(patch.values[racetrack::value::pickup])) {
    case 1:
        return {t.p[2], t.p[9]};
    case 2: {
        const double beta = racetrack::beta(patch);
        return {force_of(t.r[2], beta), force_of(t.r[9], beta)};
    }
    default:
        return {-t.r[2], -t.r[9]};
    }
}

void Field::step_racetrack(const Patch& patch) {
    Toda& t = lattice_;
    const double rate = racetrack::rate(patch);
    const double beta = racetrack::beta(patch);
    const double h = rate * 24.0 / 12000.0;
    if (t.recompute || rate != t.last_rate || beta != t.last_beta) {
        const double s =
            beta < harmonic_below ? 1.0 : std::sqrt(2.0 * (1.0 + beta * beta * t.energy(beta)));
        t.substeps =
            std::max(1u, quillory::numeric::saturating_cast<unsigned>(std::ceil(s * h / 0.14)));
        // Energy that is not a number needs more sub-steps than any lattice.
        if (std::isnan(s)) t.substeps = max_substeps + 1;
        t.last_rate = rate;
        t.last_beta = beta;
        t.recompute = false;
    }
    if (t.substeps > max_substeps) {
        halted_ = true;
    } else {
        const double dt = h / static_cast<double>(t.substeps);
        const double e =
            std::exp(-racetrack::loss(patch) / (static_cast<double>(t.substeps) * 24000.0));
        if (wide_vectors_) {
            verlet_wide(t, beta, dt, e);
        } else {
            verlet_plain(t, beta, dt, e);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(t.r[i]) || std::abs(t.r[i]) > 12.0 || !std::isfinite(t.p[i]) ||
                std::abs(t.p[i]) > 40.0) {
                halted_ = true;
            }
        }
    }
    current_ = read_racetrack(t, patch);
}

} // namespace sarnet::dsp::field
