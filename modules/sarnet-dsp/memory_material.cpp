/*
 * Simulates a chain of masses joined by springs that take permanent set and harden, and mixes the
 * mass velocities into a stereo signal. configure stores targets; a frame glides the current
 * values towards them, splits itself into short sub-steps of the Material, then checks for
 * runaway, removes DC, fades in and limits. Sub-steps run one spring at a time or four at a time,
 * with the same operations in the same order, so a change to one path has to be made in the other.
 * A fault silences the output until reset clears it and a configure starts it again.
 */
#include "modules/sarnet-dsp/memory_material.hpp"

#include "modules/numeric/numeric.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sarnet::dsp {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

// The finiteness test comes first, so an infinite rate gives the default 180 rather than the upper
// limit 1200.
double sanitize(double x, double fallback, double lo, double hi) {
    return std::isfinite(x) ? num::clamp(x, lo, hi) : fallback;
}

// Spring energy per unit stiffness.
double spring_energy(double d) {
    // The derivative is d + 1.4 d^3, the force law that substep applies and inverse_spring
    // inverts, so 0.35, 1.4 and the constants there have to change together.
    return 0.5 * d * d + 0.35 * d * d * d * d;
}

// Real solution of x + 1.4 x^3 = v.
double inverse_spring(double v) {
    // With x = A sinh(u) and sinh(3u) = 3 sinh(u) + 4 sinh(u)^3, A is sqrt(4 / (3 * 1.4)) = 0.9759
    // and the inner factor 3 / A = 3.0741. For v = 2.4 the asinh is 2.696, a third of it 0.899,
    // and the result 1, since 1 + 1.4 = 2.4.
    return 0.9759000729485333 * std::sinh(std::asinh(3.074085229787879 * v) / 3.0);
}

// Stiffness scale of spring j at spring constant k (the walls' springs do
// not follow the coupling).
double coupled_base(std::size_t j, double k) {
    const double b = Material::base_stiffness[j];
    return (j == 0 || j == Material::springs - 1) ? b : b * k;
}

// Maps coupling 0..1 to 0.25..2; stiffness stays above zero at coupling 0, which the division in
// equilibrium relies on.
double coupling_scale(double coupling) {
    return 1.75 * coupling + 0.25;
}

} // namespace

Params Params::sanitized() const noexcept {
    const Params d;
    Params p = *this;
    p.rate = sanitize(rate, d.rate, 20.0, 1200.0);
    p.drive = sanitize(drive, d.drive, 0.0, 1.0);
    p.yield = sanitize(yield, d.yield, 0.0, 1.0);
    p.coupling = sanitize(coupling, d.coupling, 0.0, 1.0);
    p.recovery = sanitize(recovery, d.recovery, 0.0, 1.0);
    p.loss = sanitize(loss, d.loss, 0.004, 0.12);
    p.level = sanitize(level, d.level, 0.0, 0.4);
    return p;
}

// Both walls stand at 0 and positions are displacements, so stretch plus set, added over the whole
// chain, gives 0. That is the condition equilibrium solves for.
double Material::stretch(std::size_t j) const noexcept {
    if (j == 0) return position[0] - offset[0];
    if (j == springs - 1) return -position[masses - 1] - offset[j];
    return position[j] - position[j - 1] - offset[j];
}

// Works from the present set and hardening and writes stiffness and rest, but moves no mass;
// settle copies rest into position.
void Material::equilibrium(double coupling) noexcept {
    const double k = coupling_scale(coupling);
    for (std::size_t j = 0; j < springs; ++j) {
        stiffness[j] = (2.5 * hardening[j] + 1.0) * coupled_base(j, k);
    }
    // Every spring carries the same tension in equilibrium; the stretches
    // and sets must add up to the wall distance, 0.
    double lo = -100.0;
    // The sum below grows with t, so bisection applies. The bracket suffices: with set at most
    // 0.65 and stiffness at most 3.5 * 1.18 * 2 = 8.26, the tension stays under 9.
    double hi = 100.0;
    // 48 halvings shrink the width of 200 to about 7e-13.
    for (int i = 0; i < 48; ++i) {
        const double t = 0.5 * (lo + hi);
        double sum = 0.0;
        for (std::size_t j = 0; j < springs; ++j)
            sum += inverse_spring(t / stiffness[j]) + offset[j];
        if (sum > 0.0) {
            hi = t;
        } else {
            lo = t;
        }
    }
    const double t = 0.5 * (lo + hi);
    // Places the masses from the left wall onwards; the last spring needs no entry, because the
    // solved tension makes it close the gap to the right wall.
    rest[0] = offset[0] + inverse_spring(t / stiffness[0]);
    for (std::size_t i = 1; i < masses; ++i) {
        rest[i] = rest[i - 1] + offset[i] + inverse_spring(t / stiffness[i]);
    }
}

Material::Rates Material::rates(double dt, double seconds, const Params& p) noexcept {
    // The braces fill Rates by position, so the order must follow the struct. Recovery runs in
    // real seconds (at recovery 1, set and hardening fall by a factor e^-3 per second), while flow
    // and damping run in model time and so follow the rate. For dt up to 0.045, flow stays below
    // 0.303: a sub-step turns less than a third of the excess stretch into set.
    return {std::exp(-3.0 * p.recovery * p.recovery * seconds),
            0.65 * p.yield * p.yield + 0.018,
            coupling_scale(p.coupling),
            1.0 - std::exp(-8.0 * dt),
            std::exp(-p.loss * dt),
            dt};
}

void Material::step(double dt, double seconds, const Params& p) noexcept {
    step(rates(dt, seconds, p), p);
}

void Material::step(const Rates& rates, const Params& p) noexcept {
    substep(rates, p);
}

inline void Material::substep(const Rates& rates, const Params& p) noexcept {
    const double r = rates.recover;
    const double y = rates.yield;
    const double k = rates.coupling;
    const double flow = rates.flow;
    const double dt = rates.dt;
    // Starts at 1 because spring 0 assigns force[0] instead of adding to it, before spring 1 adds
    // its share.
    for (std::size_t i = 1; i < masses; ++i) force[i] = 0.0;

    for (std::size_t j = 0; j < springs; ++j) {
        // Decay comes before the stretch is read, so yielding is judged against the recovered set.
        offset[j] *= r;
        hardening[j] *= r;
        const double base = coupled_base(j, k);
        double s = (2.5 * hardening[j] + 1.0) * base;
        double d = stretch(j);
        const double threshold =
            y * (0.9 + 0.035 * static_cast<double>(j)) * (1.0 + 0.65 * hardening[j]);
        if (std::fabs(d) > threshold) {
            // The spring yields: part of the stretch becomes permanent set and
            // some of the released energy hardens it.
            const double sign = d > 0.0 ? 1.0 : -1.0;
            // With threshold 0.18, d = 0.28 and flow 0.3, the set moves by 0.1 * 0.3 = 0.03 and
            // the stretch drops to 0.25. Once the clamp holds the set at its limit, delta is 0 and
            // further pull that way is purely elastic.
            const double set = num::clamp(offset[j] + (std::fabs(d) - threshold) * sign * flow,
                                          -max_offset, max_offset);
            const double delta = set - offset[j];
            const double d_after = d - delta;
            const double released = std::max(0.0, s * (spring_energy(d) - spring_energy(d_after)));
            // The gain is the least of three limits: the room left up to hardening 1, the amount
            // whose added stiffness stores 45 percent of the released energy, and one proportional
            // to the set moved. In the example above, on spring 0 with no hardening and base 1,
            // they are 1, 0.048 and 0.054, so hardening becomes 0.048. The 1e-20 keeps the
            // division defined at zero stretch.
            double gain = 1.0 - hardening[j];
            for (double candidate :
                 {0.45 * released / (2.5 * base * spring_energy(d_after) + 1e-20),
                  1.8 * std::fabs(delta) * (1.0 - hardening[j])}) {
                if (candidate < gain) gain = candidate; // a NaN candidate never wins
            }
            hardening[j] += gain;
            offset[j] = set;
            s = (2.5 * hardening[j] + 1.0) * base;
            d = d_after;
        }
        // Kept for energy(), which reads the stored stiffness instead of deriving it from
        // hardening.
        stiffness[j] = s;
        const double f = s * (d + 1.4 * d * d * d);
        // A stretched spring pulls its left mass forward and its right mass back; the end springs
        // have a mass on one side only.
        if (j == 0) {
            force[0] = -f;
        } else if (j == springs - 1) {
            force[masses - 1] += f;
        } else {
            force[j - 1] += f;
            force[j] -= f;
        }
    }

    if (p.sustain && p.drive > 0.0) {
        // The motor feeds mass 1 while its speed is below the scale and brakes it above, as 1 -
        // q^2 changes sign; at drive 0.46 the scale is 0.177. The force is proportional to
        // velocity, so a mass at exactly zero gets none, which is why start_impulse is needed.
        const double q = velocity[1] / (0.72 * p.drive * p.drive + 0.025);
        force[1] += (1.0 - q * q) * (1.7 * p.drive + 0.12) * velocity[1] / (1.0 + q * q);
    }

    const double damp = rates.damp;
    for (std::size_t i = 0; i < masses; ++i) {
        // The position uses the velocity just updated (semi-implicit Euler); with the old velocity
        // the integration itself would pump energy into the oscillation.
        velocity[i] = (velocity[i] + force[i] * dt / mass[i]) * damp;
        position[i] += velocity[i] * dt;
    }
}

double Material::energy() const noexcept {
    double e = 0.0;
    for (std::size_t i = 0; i < masses; ++i) e += 0.5 * mass[i] * velocity[i] * velocity[i];
    for (std::size_t j = 0; j < springs; ++j) e += stiffness[j] * spring_energy(stretch(j));
    return e;
}

std::uint32_t substep_count(double rate, double sample_rate) noexcept {
    // h is the model angle per output frame. Rate 1200 at 48000 Hz gives 0.157, or 3.49 times
    // 0.045, hence 4 sub-steps; rate 180 gives 0.0236 and one.
    const double h = 2.0 * pi * rate / sample_rate;
    return std::max<std::uint32_t>(1, num::saturating_cast<std::uint32_t>(std::ceil(h / 0.045)));
}

// The glide has a time constant of 25 ms, about 1/1200 of the gap per frame at 48000 Hz; the DC
// blocker's corner is near 12 Hz.
Renderer::Renderer(double rate) noexcept
    : sample_rate(rate), smooth(1.0 - std::exp(-1.0 / (0.025 * rate))),
      dc_coeff(std::exp(-2.0 * pi * 12.0 / rate)) {
    const double k = coupling_scale(target.coupling);
    for (std::size_t j = 0; j < Material::springs; ++j) material.stiffness[j] = coupled_base(j, k);
}

void Renderer::configure(const Params& p) noexcept {
    // Both flags are read before target is overwritten, as the start logic below compares old with
    // new.
    const bool was_running = target.running;
    const bool was_sustained = target.sustain;
    target = p.sanitized();
    // Sustain switches at once. The numbers glide in frame(), except after a stop, when they jump
    // so that a start does not sweep.
    current.sustain = target.sustain;
    if (!was_running) current = target;

    const bool starting = !was_running && target.running;
    // The second half catches a start with sustain already set, as in a fresh Renderer, whose
    // defaults are sustain on and running off. A still material gets a kick to wake the motor; a
    // moving one keeps its motion.
    if ((target.sustain && !was_sustained) || (starting && target.sustain)) {
        const bool at_rest = std::all_of(material.velocity.begin(), material.velocity.end(),
                                         [](double v) { return std::fabs(v) < 1e-7; });
        if (at_rest) material.velocity[1] = start_impulse;
        fade = 0.0;
    } else if (starting) {
        fade = 0.0;
    }
}

Pair Renderer::step() noexcept {
    return wide ? frame_wide() : frame_plain();
}

Pair Renderer::frame_plain() noexcept {
    return frame<false>();
}

// The same steps with the AVX2 encodings (rounding in one instruction); no
// fused multiply-add, so the same bits.
__attribute__((target("avx2"))) Pair Renderer::frame_wide() noexcept {
    return frame<true>();
}

void Renderer::steps(std::span<Pair> out) noexcept {
    // The path is chosen once for the whole span. The wide one needs a processor with AVX2, so
    // wide must not be set without it.
    if (wide) {
        steps_wide(out);
    } else {
        steps_plain(out);
    }
}

void Renderer::steps_plain(std::span<Pair> out) noexcept {
    for (Pair& p : out) p = frame<false>();
}

__attribute__((target("avx2"))) void Renderer::steps_wide(std::span<Pair> out) noexcept {
    for (Pair& p : out) p = frame<true>();
}

namespace {

using V4 = double __attribute__((vector_size(32)));
using M4 = std::int64_t __attribute__((vector_size(32)));

__attribute__((target("avx2"), always_inline)) inline V4 splat(double x) noexcept {
    return V4{x, x, x, x};
}

__attribute__((target("avx2"), always_inline)) inline V4 abs4(V4 x) noexcept {
    // Clears the sign bit and keeps the rest, as fabs does.
    constexpr std::int64_t magnitude = 0x7fffffffffffffff;
    return reinterpret_cast<V4>(reinterpret_cast<M4>(x) &
                                M4{magnitude, magnitude, magnitude, magnitude});
}

__attribute__((target("avx2"), always_inline)) inline V4 pick(M4 m, V4 a, V4 b) noexcept {
    return m ? a : b;
}

__attribute__((target("avx2"), always_inline)) inline V4 spring_energy4(V4 d) noexcept {
    // Multiplied left to right as in spring_energy; squaring d * d instead would round differently
    // and break the bit match.
    return splat(0.5) * d * d + splat(0.35) * d * d * d * d;
}

// The yield thresholds' per-spring factor, 0.9 + 0.035 j.
constexpr double threshold_factor(std::size_t j) noexcept {
    return 0.9 + 0.035 * static_cast<double>(j);
}

// Four springs of one sub-step, stretched between the positions `starts`
// and `ends`: decay of set and hardening, yield, and the springs' forces
// (returned) and stiffnesses `s`. A group where no spring yields
// skips the yield's work; where some do, every lane works it out and keeps
// it only where its spring yields.
struct SpringGroup {
    V4 offset;
    V4 hardening;
    V4 base;      // coupled stiffness scale
    V4 threshold; // base yield times the spring's factor
    V4 s;

    __attribute__((target("avx2"), always_inline)) V4 force(V4 ends, V4 starts, V4 r,
                                                            V4 flow) noexcept {
        offset *= r;
        hardening *= r;
        V4 d = ends - starts - offset;
        s = (splat(2.5) * hardening + splat(1.0)) * base;
        const V4 limit = threshold * (splat(1.0) + splat(0.65) * hardening);
        const V4 magnitude = abs4(d);
        const M4 yields = magnitude > limit;
        if (_mm256_movemask_pd(reinterpret_cast<__m256d>(yields)) != 0) {
            const V4 sign = pick(d > splat(0.0), splat(1.0), splat(-1.0));
            V4 set = offset + (magnitude - limit) * sign * flow;
            set = pick(set < splat(-Material::max_offset), splat(-Material::max_offset),
                       pick(splat(Material::max_offset) < set, splat(Material::max_offset), set));
            const V4 delta = set - offset;
            const V4 d_after = d - delta;
            const V4 change = s * (spring_energy4(d) - spring_energy4(d_after));
            // Same comparison as std::max(0.0, change), so a NaN becomes 0 in both paths.
            const V4 released = pick(splat(0.0) < change, change, splat(0.0));
            V4 gain = splat(1.0) - hardening;
            const V4 by_energy = splat(0.45) * released /
                                 (splat(2.5) * base * spring_energy4(d_after) + splat(1e-20));
            const V4 by_set = splat(1.8) * abs4(delta) * (splat(1.0) - hardening);
            gain = pick(by_energy < gain, by_energy, gain);
            gain = pick(by_set < gain, by_set, gain);
            const V4 hardened = hardening + gain;
            // Lanes that do not yield keep their old values; s and d are picked too because the
            // force below uses them.
            hardening = pick(yields, hardened, hardening);
            offset = pick(yields, set, offset);
            s = pick(yields, (splat(2.5) * hardened + splat(1.0)) * base, s);
            d = pick(yields, d_after, d);
        }
        return s * (d + splat(1.4) * d * d * d);
    }
};

} // namespace

__attribute__((target("avx2"))) Pair
Renderer::substeps_wide(std::uint32_t n, const Material::Rates& rates) noexcept {
    Material& m = material;
    const double k = rates.coupling;
    const double y = rates.yield;
    // Springs 0-3 and 4-6 (a spare fourth lane at rest), masses 0-3 and 4-5
    // (two spare lanes, kept at zero).
    SpringGroup lo{{m.offset[0], m.offset[1], m.offset[2], m.offset[3]},
                   {m.hardening[0], m.hardening[1], m.hardening[2], m.hardening[3]},
                   {coupled_base(0, k), coupled_base(1, k), coupled_base(2, k), coupled_base(3, k)},
                   {y * threshold_factor(0), y * threshold_factor(1), y * threshold_factor(2),
                    y * threshold_factor(3)},
                   {}};
    // The spare lane has zero stretch, set and hardening against a threshold of 1, so it does not
    // yield and its force is 0.
    SpringGroup hi{{m.offset[4], m.offset[5], m.offset[6], 0.0},
                   {m.hardening[4], m.hardening[5], m.hardening[6], 0.0},
                   {coupled_base(4, k), coupled_base(5, k), coupled_base(6, k), 1.0},
                   {y * threshold_factor(4), y * threshold_factor(5), y * threshold_factor(6), 1.0},
                   {}};
    V4 p_lo{m.position[0], m.position[1], m.position[2], m.position[3]};
    V4 p_hi{m.position[4], m.position[5], 0.0, 0.0};
    V4 v_lo{m.velocity[0], m.velocity[1], m.velocity[2], m.velocity[3]};
    V4 v_hi{m.velocity[4], m.velocity[5], 0.0, 0.0};
    const V4 mass_lo{Material::mass[0], Material::mass[1], Material::mass[2], Material::mass[3]};
    const V4 mass_hi{Material::mass[4], Material::mass[5], 1.0, 1.0};
    const V4 r = splat(rates.recover);
    const V4 flow = splat(rates.flow);
    const V4 dt = splat(rates.dt);
    const V4 damp = splat(rates.damp);
    // The first mass's force starts as the negated first spring force.
    const V4 start_lo{-0.0, 0.0, 0.0, 0.0};
    // Without this mask, lane 2 of the upper masses would take spring 6's force and start to move.
    const M4 live_hi{-1, -1, 0, 0};
    const bool sustained = current.sustain && current.drive > 0.0;
    const double q_scale = 0.72 * current.drive * current.drive + 0.025;
    const double push = 1.7 * current.drive + 0.12;
    const double nd = static_cast<double>(n);
    Pair x;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Spring j stretches between masses j - 1 and j (the walls stand
        // at 0; x - 0 is x exactly).
        const V4 zero{};
        // Left ends of springs 0-3: the wall, then masses 0, 1 and 2. Indices from 4 up select
        // from the second vector.
        const V4 left_lo = __builtin_shufflevector(zero, p_lo, 0, 4, 5, 6);
        const V4 left_hi = __builtin_shufflevector(p_lo, p_hi, 3, 4, 4, 4);
        V4 right_hi = p_hi;
        // Spring 6 ends at the right wall, so its stretch 0 - position[5] is passed as end
        // -position[5] and start 0.
        right_hi[2] = -p_hi[1];
        right_hi[3] = 0.0;
        const V4 left_hi_walled{left_hi[0], left_hi[1], 0.0, 0.0};
        const V4 f_lo = lo.force(p_lo, left_lo, r, flow);
        const V4 f_hi = hi.force(right_hi, left_hi_walled, r, flow);
        // Mass i has spring i on its left and spring i + 1 on its right. Shifting the forces by
        // one lane lines the right-hand springs up with their masses; lane 3 takes spring 4 from
        // the upper group.
        const V4 next_lo = __builtin_shufflevector(f_lo, f_hi, 1, 2, 3, 4);
        const V4 next_hi = __builtin_shufflevector(f_hi, f_hi, 1, 2, 3, 3);
        V4 force_lo = (start_lo - f_lo) + next_lo;
        const V4 force_hi =
            reinterpret_cast<V4>(reinterpret_cast<M4>((zero - f_hi) + next_hi) & live_hi);
        if (sustained) {
            const double v1 = v_lo[1];
            const double q = v1 / q_scale;
            force_lo[1] += (1.0 - q * q) * push * v1 / (1.0 + q * q);
        }
        v_lo = (v_lo + force_lo * dt / mass_lo) * damp;
        v_hi = (v_hi + force_hi * dt / mass_hi) * damp;
        p_lo += v_lo * dt;
        p_hi += v_hi * dt;
        x.left += (0.8 * v_lo[1] + 0.4 * v_lo[3] - 0.2 * v_hi[1]) / nd;
        x.right += (0.7 * v_lo[1] + 0.35 * v_hi[0] - 0.15 * v_lo[0]) / nd;
    }
    // force and rest are not written back: substep rebuilds force from nothing, and rest belongs
    // to equilibrium.
    for (std::size_t j = 0; j < 4; ++j) {
        m.offset[j] = lo.offset[j];
        m.hardening[j] = lo.hardening[j];
        m.stiffness[j] = lo.s[j];
        m.position[j] = p_lo[j];
        m.velocity[j] = v_lo[j];
    }
    for (std::size_t j = 0; j < 3; ++j) {
        m.offset[4 + j] = hi.offset[j];
        m.hardening[4 + j] = hi.hardening[j];
        m.stiffness[4 + j] = hi.s[j];
    }
    for (std::size_t j = 0; j < 2; ++j) {
        m.position[4 + j] = p_hi[j];
        m.velocity[4 + j] = v_hi[j];
    }
    return x;
}

template <bool Wide> inline Pair Renderer::frame() noexcept {
    // While stopped or faulted nothing advances: no glide, no scope, no frame count.
    if (!target.running || fault) return {};

    auto glide = [this](double& c, double t) { c += (t - c) * smooth; };
    glide(current.rate, target.rate);
    glide(current.drive, target.drive);
    glide(current.yield, target.yield);
    glide(current.coupling, target.coupling);
    glide(current.recovery, target.recovery);
    glide(current.loss, target.loss);
    glide(current.level, target.level);

    // Counted anew for each frame because the rate glides; rounding up keeps dt at or below 0.045.
    const std::uint32_t n = substep_count(current.rate, sample_rate);
    const double nd = static_cast<double>(n);
    const double dt = 2.0 * pi * current.rate / sample_rate / nd;
    const double seconds = 1.0 / (sample_rate * nd);
    Pair x;
    const auto& v = material.velocity;
    const Material::Rates rates = Material::rates(dt, seconds, current);
    if constexpr (Wide) {
        x = substeps_wide(n, rates);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            material.substep(rates, current);
            // Dividing by nd makes x the mean over the sub-steps, so the level does not depend on
            // their number.
            x.left += (0.8 * v[1] + 0.4 * v[3] - 0.2 * v[5]) / nd;
            x.right += (0.7 * v[1] + 0.35 * v[4] - 0.15 * v[0]) / nd;
        }
    }

    bool blown = !std::isfinite(x.left + x.right);
    for (std::size_t i = 0; i < Material::masses; ++i) {
        // Written as a negated <= so that a NaN counts as blown too.
        if (!(std::fabs(material.position[i]) <= 6.0) || !(std::fabs(v[i]) <= 40.0)) blown = true;
    }
    if (blown) {
        fault = true;
        target.running = false;
        return {};
    }

    fade = std::min(1.0, fade + 1.0 / (0.025 * sample_rate));
    // One-pole high-pass: a constant input cancels in x - dc_in, and what remains decays by
    // dc_coeff per frame.
    const Pair y{dc_coeff * dc_out.left + (x.left - dc_in.left),
                 dc_coeff * dc_out.right + (x.right - dc_in.right)};
    dc_in = x;
    dc_out = y;

    Pair out{fade * (current.level * y.left * 3.0), fade * (current.level * y.right * 3.0)};
    const double w = std::max(std::fabs(out.left), std::fabs(out.right));
    // Both channels get the same factor, which keeps the stereo balance: 1.7 and 0.85 become 0.85
    // and 0.425.
    if (w > output_ceiling) {
        // The clamp only absorbs the rounding of the division.
        out.left = num::clamp(out.left * (output_ceiling / w), -output_ceiling, output_ceiling);
        out.right = num::clamp(out.right * (output_ceiling / w), -output_ceiling, output_ceiling);
    }
    peak = std::max(peak, std::min(w, output_ceiling));

    // Once the ring has filled, scope_pos points at the oldest mono sample, the next to be
    // overwritten.
    scope[scope_pos] = static_cast<float>((out.left + out.right) / 2.0);
    scope_pos = (scope_pos + 1) % scope.size();
    ++frames;
    return out;
}

// Leaves running, the gliding values, the scope, the peak and the frame count as they are. With
// hardening back at 0, stiffness is the coupled base alone.
void Renderer::reset() noexcept {
    material.position = {};
    material.velocity = {};
    material.rest = {};
    material.offset = {};
    material.hardening = {};
    const double k = coupling_scale(target.coupling);
    for (std::size_t j = 0; j < Material::springs; ++j) material.stiffness[j] = coupled_base(j, k);
    fade = 0.0;
    fault = false;
    dc_in = {};
    dc_out = {};
    if (target.sustain) material.velocity[1] = start_impulse;
}

// Not const: reading takes the peak and restarts it, so two readers would split it between them.
Snapshot Renderer::snapshot() noexcept {
    Snapshot s;
    s.scope = scope;
    s.position = material.position;
    s.offset = material.offset;
    s.hardening = material.hardening;
    s.peak = peak;
    s.energy = material.energy();
    s.frames = frames;
    s.scope_pos = scope_pos;
    s.coupling = current.coupling;
    s.fault = fault;
    s.running = target.running;
    peak = 0.0;
    return s;
}

void Renderer::strike(double value) noexcept {
    const std::size_t i = std::min<std::size_t>(num::saturating_cast<std::uint64_t>(value), 5);
    // Uses the target drive, so a strike right after configure has the new strength. At drive 0.46
    // the hit adds 0.856 and the neighbour loses 0.291; mass 5 has no next neighbour.
    material.velocity[i] += 1.6 * target.drive + 0.12;
    if (i < 5) material.velocity[i + 1] -= 0.48 * target.drive + 0.07;
}

void Renderer::settle() noexcept {
    // Both copies are cleared: current drives the sub-steps, and target lets a later configure see
    // sustain as newly switched on.
    target.sustain = false;
    current.sustain = false;
    // Must run before rest is copied. It takes the gliding coupling because the sub-steps use that
    // one.
    material.equilibrium(current.coupling);
    material.position = material.rest;
    material.velocity = {};
    clear_output_state();
}

void Renderer::excite(std::size_t mass, double left, double right) noexcept {
    if (mass >= Material::masses) return;
    // Dividing by sample_rate makes the push per second the same at any rate when this is called
    // once per frame.
    material.velocity[mass] += (left + right) * 0.5 * 180.0 / sample_rate;
}

void Renderer::clear_output_state() noexcept {
    // The material keeps moving; its sound comes back through the 25 ms fade.
    fade = 0.0;
    dc_in = {};
    dc_out = {};
}

} // namespace sarnet::dsp
