// The thermoacoustic tube: six acoustic modes rotated in two half steps per
// internal step, with a heat input that follows the pressure at the heater
// through a lagged, high-passed response and a slow thermal store.

#include "modules/sarnet-dsp/engines/exact_math.hpp"
#include "modules/sarnet-dsp/engines/field/field_params.hpp"

#include <cmath>
#include <numbers>

namespace sarnet::dsp::field {

namespace {
constexpr double pi = std::numbers::pi;
// Per-mode multipliers on the loss, lowest mode first; higher modes die away faster.
constexpr Tube::Modes loss_shape{1.02, 1.98, 3.58, 5.82, 8.7, 12.219999999999999};
constexpr Tube::Modes knock{0.07708058785627446, 0.0675462340401612,   0.05322809218284116,
                            0.03619308209864078, 0.018809128073359143, 0.003342219561714776};
// The value of the fourth root in `advance` at zero pressure, (1 + 0.04)^0.25, so the lag stages
// can start in balance with the store.
constexpr double lag_ratio = 1.0098534065489688;  // 1.04^0.25
// Applied once per 32 steps, this glides a parameter with a time constant of 600 steps, 25 ms at
// 24,000 steps a second.
constexpr double smoothing = 0.05193606150660446; // 1 - exp(-32 / 600)
} // namespace

Tube::Tube() {
    for (std::size_t i = 0; i < modes; ++i) {
        const double k = static_cast<double>(i + 1);
        pickup_left[i] = std::sin(k * pi * 0.29);
        pickup_right[i] = std::sin(k * pi * 0.72);
        // Has to be filled before `update`, whose `place_coefficients` multiplies by it.
        drive_taper[i] = std::exp(-0.008 * k * k);
    }
    x[0] = 0.001;
    y[1] = 0.0003;
    slow_coeff = 1.0 - std::exp(-1.0 / (24000.0 * 0.08));
    update();
}

void Tube::rate_coefficients() {
    omega = 2.0 * pi * rate;
    // Negative, so the exponential in `advance` damps more as the modes' energy grows.
    energy_coeff = -0.003 * omega;
    for (std::size_t i = 0; i < modes; ++i) {
        const double k = static_cast<double>(i + 1);
        // The angle of half an internal step: at rate 100, mode 1 turns 2 pi 100 / 48000, or 0.75
        // degrees, and twice that per step.
        cos[i] = std::cos(k * omega / 48000.0);
        sin[i] = std::sin(k * omega / 48000.0);
    }
    hp_coeff = 1.0 - std::exp(-omega * 0.012 / 24000.0);
    shaped_rate_ = rate;
}

void Tube::loss_coefficients() {
    for (std::size_t i = 0; i < modes; ++i) {
        decay[i] = std::exp(-omega * loss * loss_shape[i] / 48000.0);
    }
    shaped_loss_ = loss;
}

void Tube::place_coefficients() {
    for (std::size_t i = 0; i < modes; ++i) {
        const double k = static_cast<double>(i + 1);
        // A mode with a node here gets no drive: at 0.25 the fourth has sin(pi) = 0, while its
        // sensing weight is at full size, -1.
        drive_shape[i] = std::sin(k * pi * at) * drive_taper[i];
        sense_shape[i] = std::cos(k * pi * at);
    }
    shaped_at_ = at;
}

void Tube::update() {
    // Goes first because the losses are worked from the `omega` it sets.
    rate_coefficients();
    loss_coefficients();
    place_coefficients();
    // The lag is counted in cycles: rate 100 and lag 0.2 give 2 ms, or 48 steps.
    heat_coeff = 1.0 - std::exp(-rate / (lag * 24000.0));
    warm_coeff = 1.0 - std::exp(-1.0 / (24000.0 * warm));
    shaped_lag_ = lag;
    shaped_warm_ = warm;
}

void Tube::refresh() {
    // Kept in a local because `rate_coefficients` overwrites `shaped_rate_`, and the loss and heat
    // coefficients below depend on the rate too.
    const bool rate_moved = rate != shaped_rate_;
    if (rate_moved) rate_coefficients();
    if (rate_moved || loss != shaped_loss_) loss_coefficients();
    if (at != shaped_at_) place_coefficients();
    if (rate_moved || lag != shaped_lag_) {
        heat_coeff = 1.0 - std::exp(-rate / (lag * 24000.0));
        shaped_lag_ = lag;
    }
    if (warm != shaped_warm_) {
        warm_coeff = 1.0 - std::exp(-1.0 / (24000.0 * warm));
        shaped_warm_ = warm;
    }
}

void restart_tube(Tube& t, const Patch& patch, bool cold) noexcept {
    // The order must match the patch's rows, as it must in the shorter table in `step_tube`.
    double* params[] = {&t.rate, &t.heat, &t.at, &t.lag, &t.warm, &t.loss, &t.level, &t.heater};
    for (std::size_t row = 0; row < 8; ++row) *params[row] = tube::value(patch, row);
    t.x = {};
    t.y = {};
    // A small seed: a warm start with the modes at zero would sit in balance, with next to no
    // drive to set them moving.
    t.x[0] = 0.001;
    t.y[1] = 0.0003;
    // With no pressure the store settles at the heater's power, so a warm start begins there.
    t.store = cold ? 0.0 : t.heat;
    t.pressure_avg = t.work = t.drive = t.energy = 0.0;
    t.lag1 = t.lag2 = t.lag3 = t.store * lag_ratio;
    t.update();
}

void knock_tube(Tube& t) noexcept {
    for (std::size_t i = 0; i < Tube::modes; ++i) t.x[i] += knock[i];
}

Pair read_tube(const Tube& t) noexcept {
    Pair out;
    for (std::size_t i = 0; i < Tube::modes; ++i) {
        out.left += t.pickup_left[i] * t.x[i];
        out.right += t.pickup_right[i] * t.x[i];
    }
    return out;
}

namespace {

// The library's own exponential and fourth root.
struct LibraryMath {
    static double exp(double x) noexcept { return std::exp(x); }
    static double fourth_root(double z) noexcept { return std::pow(z, 0.25); }
};

#if QUILLORY_EXACT_MATH
struct FusedMath {
    __attribute__((target("avx2,fma"))) static double exp(double x) noexcept {
        return exact::small_exp(x);
    }
    __attribute__((target("avx2,fma"))) static double fourth_root(double z) noexcept {
        return exact::fourth_root(z);
    }
};
#endif

// One internal step of the modes, the heat response and the stores, with the
// heater's power `h`; false where the tube runs away.
template <class Math> [[gnu::always_inline]] inline bool advance(Tube& t, double h) noexcept {
    double e0 = 0.0;
    // Energy before the step sets one damping factor, used for both half steps.
    for (std::size_t i = 0; i < Tube::modes; ++i) e0 += 0.5 * (t.x[i] * t.x[i] + t.y[i] * t.y[i]);
    const double g = Math::exp(t.energy_coeff * e0 / 48000.0);

    Tube::Modes u{}, v{}, gk{};
    double pressure = 0.0;
    for (std::size_t i = 0; i < Tube::modes; ++i) {
        gk[i] = t.decay[i] * g;
        // First half turn: `v` is the turned x and `u` the turned y. Pressure is sensed from `u`,
        // midway through the step.
        u[i] = (t.y[i] * t.cos[i] - t.x[i] * t.sin[i]) * gk[i];
        v[i] = (t.y[i] * t.sin[i] + t.x[i] * t.cos[i]) * gk[i];
        pressure += t.sense_shape[i] * u[i];
    }
    t.pressure_avg += (pressure * pressure - t.pressure_avg) * t.slow_coeff;
    // Settles at h / (1 + 0.07 pressure_avg): with h = 1.7 and a mean square of 10, at 1.0. Loud
    // sound thus cools the store.
    t.store += (h - (0.07 * t.pressure_avg + 1.0) * t.store) * t.warm_coeff;
    t.store = std::max(t.store, 0.0);
    // The 0.04 keeps the root smooth and above zero where pressure reaches -1: there it is about
    // 0.447.
    const double d = Math::fourth_root((pressure + 1.0) * (pressure + 1.0) + 0.04);
    // Each stage follows the value just updated above it, so the order of these lines is part of
    // the response.
    t.lag1 += (d * t.store - t.lag1) * t.heat_coeff;
    t.lag2 += (t.lag1 - t.lag2) * t.heat_coeff;
    t.lag3 += (t.lag2 - t.lag3) * t.hp_coeff;
    // Taking off the slow follower removes the steady part, so constant heat ends up driving
    // nothing.
    t.drive = t.lag2 - t.lag3;
    const double f = t.drive * 1.8 * t.omega / 24000.0;

    double energy = 0.0, work = 0.0;
    for (std::size_t i = 0; i < Tube::modes; ++i) {
        const double dk = t.drive_shape[i] * f;
        // The kick is added to `v` between the two half turns, then the same rotation and damping
        // are applied again.
        t.x[i] = (t.sin[i] * u[i] + t.cos[i] * (v[i] + dk)) * gk[i];
        t.y[i] = (t.cos[i] * u[i] - t.sin[i] * (v[i] + dk)) * gk[i];
        energy += 0.5 * (t.x[i] * t.x[i] + t.y[i] * t.y[i]);
        // The energy the kick adds, ((v + dk)^2 - v^2) / 2: v = 0.1 and dk = 0.02 give 0.0022.
        work += 0.5 * dk * dk + v[i] * dk;
    }
    t.energy = energy;
    t.work += (24000.0 * work - t.work) * t.slow_coeff;
    // Not-a-number compares false against both limits, hence the separate finite test.
    return !(t.store > 4.0 || !std::isfinite(t.energy) || t.energy > 200.0);
}

bool advance_plain(Tube& t, double h) noexcept {
    return advance<LibraryMath>(t, h);
}

#if QUILLORY_EXACT_MATH
// `advance` is inlined here and so built for AVX2 with FMA; call this only on a processor that has
// both.
__attribute__((target("avx2,fma"))) bool advance_fused(Tube& t, double h) noexcept {
    return advance<FusedMath>(t, h);
}
#endif

} // namespace

void Field::step_tube(const Patch& patch) {
    Tube& t = tube_;
    // Parameters glide and coefficients are reworked only every 32nd step, which keeps the
    // exponentials and sines out of most steps.
    if (steps_ % 32 == 0) {
        double* params[] = {&t.rate, &t.heat, &t.at, &t.lag, &t.warm, &t.loss};
        for (std::size_t row = 0; row < 6; ++row) {
            *params[row] += (tube::value(patch, row) - *params[row]) * smoothing;
        }
        // Taken over at once, not glided, since it acts as a switch at 0.5.
        t.heater = tube::value(patch, 7);
        t.refresh();
    }
    // Switched off, the heater supplies nothing and the store drains at its own pace, so the drive
    // fades gradually.
    const double h = t.heater > 0.5 ? t.heat : 0.0;
#if QUILLORY_EXACT_MATH
    const bool running = vectors_ != Vectors::plain ? advance_fused(t, h) : advance_plain(t, h);
#else
    const bool running = advance_plain(t, h);
#endif
    current_ = read_tube(t);
    if (!running) halted_ = true;
}

} // namespace sarnet::dsp::field
