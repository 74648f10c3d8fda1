// EMBER engine: creation and patch step, the fire's cells with burning,
// drying, heat spread, fractures and feeding at 240 Hz, and the sample step
// with roar, hiss, clicks, body, space, gate, DC blocker and limiter.

#include "modules/sarnet-dsp/engines/ember.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace sarnet::dsp {

namespace ember {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

constexpr double to_unit = 2.3283064365386963e-10;  // 2^-32
constexpr double to_signed = 4.656612873077393e-10; // 2^-31

// The state must not be zero; a nonzero word gives a value strictly between -1 and 1.
double signed_noise(std::uint32_t& state) noexcept {
    return static_cast<double>(xorshift(state)) * to_signed - 1.0;
}

std::size_t line_length(double seconds, double rate) noexcept {
    return std::max<std::size_t>(1, num::round_to_int<std::size_t>(seconds * rate));
}

void place(FuelCell& c, std::size_t k) noexcept {
    const double theta = (static_cast<double>(k % 8) / 7.0 * 0.86 + 0.07) * pi / 2.0;
    c.pan_left = std::cos(theta);
    c.pan_right = std::sin(theta);
}

std::array<double, value_count> defaults() noexcept {
    std::array<double, value_count> v{};
    const auto table = spec_table(Engine::Ember);
    for (std::size_t k = 0; k < value_count; ++k) v[k] = table[k].default_value;
    return v;
}

std::string whole(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", x);
    return text;
}

} // namespace

// A zero state would stay zero for good, so seed_state and fuel put another number in its place.
std::uint32_t xorshift(std::uint32_t& x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

double uniform(std::uint32_t& state) noexcept {
    return static_cast<double>(xorshift(state)) * to_unit;
}

// The coefficients give time constants of 12 ms for smoothing and 160 ms for the limiter's
// release, and an 18 Hz corner for the DC blocker. The delay lines get their lengths before
// seed_state, which only clears them.
Instrument::Instrument(std::uint32_t seed, const std::array<double, value_count>& values,
                       double rate)
    : sample_rate(rate), smooth_coef(1.0 - std::exp(-1.0 / (0.012 * rate))),
      dc_coef(std::exp(-113.09733552923255 / rate)),
      release_coef(1.0 - std::exp(-1.0 / (0.16 * rate))) {
    const std::array<double, 4> lengths{0.0311, 0.0371, 0.0419, 0.0497};
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i].assign(line_length(lengths[i], rate), 0.0f);
    seed_state(seed, values);
}

// controls_ is the clamped copy of params and has to be refreshed after each write to them. A
// not-a-number value takes its default, and the note may span 0 to 127 whatever its table range.
void Instrument::refresh_controls() noexcept {
    const auto table = spec_table(Engine::Ember);
    for (std::size_t k = 0; k < value_count; ++k) {
        const double x = params[k];
        const double lo = k == value::note ? 0.0 : table[k].min;
        const double hi = k == value::note ? 127.0 : table[k].max;
        controls_[k] = std::isnan(x) ? table[k].default_value : num::clamp(x, lo, hi);
    }
}

// The order matters: the controls are refreshed before lay, the smoothers and coefficients read
// them, and the fire's generator is seeded before lay draws from it.
void Instrument::seed_state(std::uint32_t seed,
                            const std::array<double, value_count>& values) noexcept {
    params = values;
    refresh_controls();
    for (auto& line : lines) std::fill(line.begin(), line.end(), 0.0f);
    line_pos = {};
    line_damp = {};
    configured = false;
    patch_seed = 0;

    fire_rng = seed == 0 ? 1 : seed;
    fuel_seed = seed;
    lay(0.4, 0.62);
    fractures = {};
    modes = {};
    // Starting at the targets avoids a fade-in. The order must match the targets array in sample,
    // which is paired with it by index.
    smoothed = {control(value::crackle), control(value::hiss),  control(value::roar),
                control(value::body),    control(value::space), control(value::level)};
    flame_smooth = hiss_smooth = flame_target = hiss_target = noise_lp1 = noise_lp2 = roar_env = {};
    noise_lp_hiss = tone_lp = dc_out = dc_in = kick = {};
    tick_phase = 1.0;
    fracture_count = 0;
    sim_time = 0.0;
    gate = 0.0;
    peak = 0.0;
    limiter = 1.0;
    // The audio noise has its own generator, so the number of samples played does not shift the
    // draws that steer the fire.
    const std::uint32_t mixed = seed ^ 0x9E3779B9u;
    noise_rng = mixed == 0 ? 7 : mixed;
    pitch = control(value::note);
    last_note = params[value::note];
    held = false;
    held_note = 0;
    coefficients();
}

// Also called once per control step, which makes the pitch glide: each call covers 22% of the
// distance left, so going from 60 to 72 first reaches 62.64.
void Instrument::coefficients() noexcept {
    pitch += (control(value::note) - pitch) * 0.22;
    const double f0 = 440.0 * std::exp2((pitch - 69.0) / 12.0);
    const double ring = control(value::ring);
    // Ring time in seconds: 0.045 at ring 0 and 3.845 at ring 1. The radius below divides it by
    // the root of the mode's ratio, so higher modes fade sooner.
    const double d = ring * ring * 3.8 + 0.045;
    const std::size_t material =
        std::min<std::size_t>(num::round_to_int<std::size_t>(control(value::material)), 2);
    const double cap = 0.43 * sample_rate;
    for (std::size_t j = 0; j < body_modes; ++j) {
        const double rho = body_ratios[material][j];
        // The cap keeps a mode under half the sample rate. std::min passes a not-a-number first
        // argument through, hence the extra check.
        double f = std::min(f0 * rho, cap);
        if (std::isnan(f)) f = cap;
        BodyMode& m = modes[j];
        m.cos = std::cos(2.0 * pi * f / sample_rate);
        m.sin = std::sin(2.0 * pi * f / sample_rate);
        m.radius = std::exp(-1.0 / ((d / std::sqrt(rho)) * sample_rate));
        // The closer the radius is to 1, the longer a mode gathers energy from noise; this factor
        // shrinks its noise input to match. The kick in sample is not scaled by it.
        m.norm = std::sqrt(1.0 - m.radius * m.radius);
        m.gain = 2.0 / (static_cast<double>(j) + 2.0);
    }
    air_coef = 1.0 - std::exp(-2.0 * pi * (control(value::air) * 1500.0 + 180.0) / sample_rate);
    hiss_coef = 1.0 - std::exp(-8168.140899333462 / sample_rate);
    tone_coef =
        1.0 - std::exp(-2.0 * pi * 450.0 * std::exp2(4.7 * control(value::tone)) / sample_rate);
}

// Lays a new bed but leaves clicks, body, delay lines and fire time as they are, so the sound is
// not cut. fuel_seed keeps the seed in use, from which a reseed works out the next.
void Instrument::fuel(std::uint32_t seed) noexcept {
    fire_rng = fuel_seed = seed == 0 ? 1 : seed;
    lay(0.35, 0.65);
    fracture_count = 0;
}

// Each cell takes five draws in this order (temperature, fuel, moisture, vent, toughness), so
// moving one changes the bed a seed gives. Both callers start the cells above 0.32, the
// temperature at which update_cell begins to burn fuel.
void Instrument::lay(double warmth, double base) noexcept {
    const double water = control(value::water);
    const double air = control(value::air);
    for (std::size_t k = 0; k < cell_count; ++k) {
        FuelCell c{};
        place(c, k);
        c.temperature = uniform(fire_rng) * warmth + base;
        c.fuel = uniform(fire_rng) * 0.2 + 0.8;
        c.moisture = (uniform(fire_rng) * 0.35 + 0.65) * water;
        c.oxygen = air * 0.45 + 0.35;
        c.gas = 0.025;
        c.vent = uniform(fire_rng) * 0.09 + 0.035;
        c.toughness = uniform(fire_rng) * 0.65 + 0.7;
        c.airflow = 1.0;
        cells[k] = c;
    }
}

void Instrument::ignite(std::size_t k) noexcept {
    FuelCell& c = cells[k];
    if (!(c.fuel + c.char_ > 0.02)) return;
    c.temperature = std::min(c.temperature + 0.45, 2.4);
    c.oxygen = std::min(c.oxygen + 0.25, 1.0);
}

// One explicit step of length dt. temps holds the temperatures from before the step, so heat
// spread does not depend on the order of the cells. a and b are the decay factors over dt, a for
// steam and airflow, b for the flash.
void Instrument::update_cell(std::size_t k, const std::array<double, cell_count>& temps, double dt,
                             double a, double b) noexcept {
    FuelCell& c = cells[k];
    const double heat = control(value::heat);
    const double air = control(value::air);
    const double water = control(value::water);
    const double resin = control(value::resin);

    const std::size_t column = k % 8;
    double sum = 0.0;
    double neighbours = 0.0;
    auto add = [&](std::size_t i) {
        sum += temps[i];
        neighbours += 1.0;
    };
    if (column > 0) add(k - 1);
    if (column < 7) add(k + 1);
    if (k >= 8) add(k - 8);
    if (k + 8 < cell_count) add(k + 8);
    // Averages only the neighbours that exist, so cells at the edge are not cooled by missing
    // ones.
    const double avg = sum / neighbours;

    // Feeding replaces a cell once both fuel and gas are nearly gone. The new piece takes heat
    // from its neighbours but starts at 0.55 or more, above the burning point of 0.32, so it can
    // catch.
    if (control(value::feed) >= 0.5 && c.fuel < 0.055 && c.gas < 0.02) {
        c.fuel = uniform(fire_rng) * 0.2 + 0.8;
        c.moisture = (uniform(fire_rng) * 0.35 + 0.65) * water;
        place(c, k);
        c.oxygen = air * 0.45 + 0.35;
        c.char_ = 0.0;
        c.pressure = {};
        c.crack = 0.0;
        c.temperature = std::max(0.8 * avg, 0.55);
        c.vent = uniform(fire_rng) * 0.09 + 0.035;
        c.toughness = uniform(fire_rng) * 0.65 + 0.7;
        c.airflow = 1.0;
        c.gas = 0.025;
        c.cooldown = c.flash = c.flame = c.hiss = c.steam = 0.0;
        c.fractures = 0;
    }
    c.airflow += (uniform(fire_rng) * 0.9 + 0.55 - c.airflow) * (1.0 - a);

    const double t = c.temperature;
    const double h = std::max(t - 0.32, 0.0);
    // Each rate is capped at the amount left divided by dt, so one step cannot use more than the
    // cell holds. With fuel 0.9, temperature 0.8, heat 1 and resin 0, burn is about 0.022 a
    // second.
    const double burn =
        std::min(c.fuel / dt, c.fuel * h * (heat * 0.055 + 0.025) * (resin * 0.7 + 0.65));
    const double evaporation = std::min(c.moisture / dt, h * c.moisture * (heat * 0.42 + 0.18));
    c.fuel = std::max(c.fuel - burn * dt, 0.0);
    c.moisture = std::max(c.moisture - evaporation * dt, 0.0);

    const double supply = num::clamp((c.vent * 0.7 + 0.3) * air * c.airflow, 0.0, 1.0);
    const double o = num::clamp(c.oxygen + (supply - c.oxygen) * 3.5 * dt, 0.0, 1.0);
    const double gas_burn = std::min(c.gas / dt, (c.vent * 3.0 + 1.0) * c.gas * o * h * 2.2);
    const double char_burn = std::min(c.char_ / dt, c.char_ * o * h * 0.14);
    const double escape = c.vent * 1.1 + 0.08;

    const double gas_before = c.gas;
    c.oxygen = std::max(o - (0.3 * char_burn + 0.8 * gas_burn) * dt, 0.0);
    c.gas = std::max(c.gas + ((resin * 1.2 + 0.8) * burn - gas_burn - escape * c.gas) * dt, 0.0);
    c.char_ = num::clamp(c.char_ + (0.28 * burn - char_burn) * dt, 0.0, 1.0);

    const double steam = c.steam;
    c.steam = steam * a;

    const double release = c.vent * 3.5 + 0.065;
    const double p0_before = c.pressure[0];
    // The first pressure builds fast from burning and steam and leaks through the vent; the second
    // builds slowly, leaks at 0.18 and stops at 1.5. Their sum is what breaks the cell.
    c.pressure[0] = num::clamp(
        c.pressure[0] +
            ((resin * 5.0 + 3.0) * burn + 3.4 * evaporation - release * c.pressure[0]) * dt,
        0.0, 3.0);
    c.pressure[1] = num::clamp(
        c.pressure[1] + (0.3 * evaporation + 0.08 * h - 0.18 * c.pressure[1]) * dt, 0.0, 1.5);

    c.flame = 2.5 * char_burn + 4.6 * gas_burn;
    c.hiss =
        0.6 * steam + 0.4 * escape * gas_before + 0.16 * release * p0_before + 0.25 * evaporation;
    c.crack = num::clamp(c.crack + (0.012 * h + 0.35 * burn) * dt, 0.0, 0.98);

    const double spread = control(value::spread);
    c.temperature =
        num::clamp(t + ((c.fuel + 0.25) * heat * heat * 0.65 + 0.9 * c.flame - 1.25 * evaporation -
                        t * (air * 0.08 + 0.19) + (avg - t) * (spread * 1.3 + 0.1)) *
                           dt,
                   0.0, 2.4);
    c.cooldown = std::max(c.cooldown - dt, 0.0);
    c.flash *= b;

    const double p0 = c.pressure[0];
    const double p1 = c.pressure[1];
    // Cracks weaken the cell but, capped at 0.98, leave 39% of its strength. With toughness 1 and
    // strength 0.5 the threshold falls from 0.845 uncracked to about 0.33.
    const double threshold =
        (1.0 - 0.62 * c.crack) * c.toughness * (control(value::strength) * 1.05 + 0.32);
    // The exact test on cooldown works because the countdown stops at 0.0. A cell can break six
    // times before it has to be fed or laid again.
    if (c.cooldown == 0.0 && p0 + p1 > threshold && c.fractures <= 5 && c.fuel > 0.06) {
        const double size = num::clamp((0.5 + 0.5 * c.fuel) * (p0 + 0.6 * p1), 0.08, 1.7);
        // Takes the slot with the least energy; when all are sounding, the quietest click is cut
        // short.
        std::size_t slot = 0;
        for (std::size_t i = 1; i < fracture_slots; ++i) {
            if (fractures[i].energy < fractures[slot].energy) slot = i;
        }
        const double u1 = uniform(fire_rng);
        const double u2 = uniform(fire_rng);
        const double u3 = uniform(fire_rng);
        Fracture& f = fractures[slot];
        f.pan_left = c.pan_left;
        f.pan_right = c.pan_right;
        f.energy = 0.24 * size;
        f.age = 0.0;
        // Spreads the fractures of one control step over the samples until the next: at 48 kHz and
        // 240 steps a second the delay is 0 to 199 samples.
        f.delay = num::saturating_cast<std::uint64_t>(std::floor(u3 * sample_rate / control_rate));
        f.decay = std::exp(-1.0 / ((0.017 * size + 0.003) * sample_rate));
        f.attack = std::max(0.00025 * sample_rate, 3.0);
        f.phasor_re = 0.0;
        f.phasor_im = 1.0;
        // The product of two draws favours low pitches within 170 to 1870 Hz.
        const double w = 2.0 * pi * (170.0 + 1700.0 * u1 * u2) / sample_rate;
        f.rotation_cos = std::cos(w);
        f.rotation_sin = std::sin(w);

        kick.left += 0.11 * size * c.pan_left;
        kick.right += 0.11 * size * c.pan_right;
        // Breaking vents the cell: most of the pressure turns to steam, and the wider vent makes
        // it build up more slowly afterwards. With the cooldown this spaces out the cell's
        // fractures.
        c.steam = steam * a + 0.88 * p0;
        c.pressure[0] *= 0.12;
        c.pressure[1] *= 0.25;
        c.crack = std::min(c.crack + 0.09, 0.98);
        c.vent = std::min(c.vent + 0.14 + 0.16 * size, 1.0);
        c.cooldown = uniform(fire_rng) * 0.35 + 0.25;
        ++c.fractures;
        c.flash = 1.0;
        ++fracture_count;
    }
}

void Instrument::control_step() noexcept {
    coefficients();
    // The coefficients above are still updated, so pitch, ring and tone respond while the fire is
    // frozen. The flame and hiss targets keep their last values and go on sounding.
    if (control(value::freeze) >= 0.5) return;
    const double speed = std::exp2(5.0 * control(value::evolution));
    const double span = speed * 0.25 / control_rate;
    // Splits the span so that no step exceeds 0.01, which keeps the explicit update steady. At 240
    // steps a second, evolution 0 needs one step of 0.00104, while evolution 1 covers 0.0333 in
    // four steps of 0.0083.
    const double steps = std::max(1.0, std::ceil(span / 0.01));
    const double dt = span / steps;
    const double a = std::exp(-7.0 * dt);
    const double b = std::exp(-8.0 * dt);
    std::array<double, cell_count> temps{};
    for (int s = 0; s < static_cast<int>(steps); ++s) {
        for (std::size_t k = 0; k < cell_count; ++k) temps[k] = cells[k].temperature;
        for (std::size_t k = 0; k < cell_count; ++k) update_cell(k, temps, dt, a, b);
        // Cleared in each pass, so the audio follows the last step of the span, not a sum over all
        // of them.
        flame_target = hiss_target = {};
        for (const FuelCell& c : cells) {
            flame_target.left += c.flame * c.pan_left * 0.125;
            flame_target.right += c.flame * c.pan_right * 0.125;
            hiss_target.left += c.hiss * c.pan_left * 0.125;
            hiss_target.right += c.hiss * c.pan_right * 0.125;
        }
        sim_time += dt;
    }
}

// The patch is not read here; its values arrive through apply_patch. Fire changes come in at the
// control rate and are smoothed per sample before they shape the noise. The signal then passes
// body, tone filter, delay lines, gate, DC blocker and limiter in that order.
Pair Instrument::sample(const Patch& applied) {
    (void)applied;
    tick_phase += control_rate / sample_rate;
    if (tick_phase >= 1.0) {
        tick_phase -= 1.0;
        control_step();
    }
    const std::array<double, 6> targets{control(value::crackle), control(value::hiss),
                                        control(value::roar),    control(value::body),
                                        control(value::space),   control(value::level)};
    for (std::size_t i = 0; i < smoothed.size(); ++i)
        smoothed[i] += (targets[i] - smoothed[i]) * smooth_coef;
    const double crackle = smoothed[0], hiss_level = smoothed[1], roar_level = smoothed[2];
    const double body_level = smoothed[3], space = smoothed[4], output = smoothed[5];

    const double n_left = signed_noise(noise_rng);
    const double n_right = signed_noise(noise_rng);

    flame_smooth.left += (flame_target.left - flame_smooth.left) * smooth_coef;
    flame_smooth.right += (flame_target.right - flame_smooth.right) * smooth_coef;
    hiss_smooth.left += (hiss_target.left - hiss_smooth.left) * smooth_coef;
    hiss_smooth.right += (hiss_target.right - hiss_smooth.right) * smooth_coef;

    struct Channel {
        double roar, hiss;
    };
    // Roar is the change in a flame level shaped by twice-filtered noise, so an unchanging level
    // gives none; multiplying by the sample rate makes it a slope per second. Hiss is the noise
    // minus its low part, scaled by the root of the level.
    auto roar_and_hiss = [this](double n, double& lp1, double& lp2, double flame, double& env,
                                double& lp_hiss, double hiss) {
        lp1 += (n - lp1) * air_coef;
        lp2 += (lp1 - lp2) * air_coef;
        const double e = (lp2 * 0.8 + 1.0) * flame;
        const double roar = sample_rate * (e - env) / 1700.0;
        env = e;
        lp_hiss += (n - lp_hiss) * hiss_coef;
        return Channel{roar, std::sqrt(std::max(hiss, 0.0)) * (n - lp_hiss) * 0.2};
    };
    const Channel left = roar_and_hiss(n_left, noise_lp1.left, noise_lp2.left, flame_smooth.left,
                                       roar_env.left, noise_lp_hiss.left, hiss_smooth.left);
    const Channel right =
        roar_and_hiss(n_right, noise_lp1.right, noise_lp2.right, flame_smooth.right, roar_env.right,
                      noise_lp_hiss.right, hiss_smooth.right);

    Pair clicks;
    for (Fracture& f : fractures) {
        // A faded click is skipped, not cleared; its tiny energy makes its slot an early choice
        // for the next fracture. Delayed and faded clicks draw no noise.
        if (!(f.energy > 3e-5)) continue;
        if (f.delay > 0) {
            --f.delay;
            continue;
        }
        const double re = f.phasor_re * f.rotation_cos - f.phasor_im * f.rotation_sin;
        f.phasor_im = f.phasor_re * f.rotation_sin + f.phasor_im * f.rotation_cos;
        f.phasor_re = re;
        f.age += 1.0;
        const double w = signed_noise(noise_rng);
        const double e = f.energy;
        f.energy *= f.decay;
        const double v = (f.phasor_re * 0.4 + w * 0.6) * e * std::min(f.age / f.attack, 1.0);
        clicks.left += v * f.pan_left;
        clicks.right += v * f.pan_right;
    }

    const Pair input{std::sqrt(std::max(flame_smooth.left, 0.0)) * n_left * 0.065 +
                         left.hiss * 0.25 + left.roar * 0.4,
                     std::sqrt(std::max(flame_smooth.right, 0.0)) * n_right * 0.065 +
                         right.hiss * 0.25 + right.roar * 0.4};
    Pair body;
    for (BodyMode& m : modes) {
        // Each mode is a decaying rotation. m.y still needs the old m.x, so the new value waits in
        // x. The kick enters every mode and is cleared after the loop, which makes it an impulse
        // one sample long.
        const Pair x{m.radius * (m.cos * m.x.left - m.sin * m.y.left) +
                         m.gain * (m.norm * input.left + kick.left),
                     m.radius * (m.cos * m.x.right - m.sin * m.y.right) +
                         m.gain * (m.norm * input.right + kick.right)};
        m.y = {m.radius * (m.sin * m.x.left + m.cos * m.y.left),
               m.radius * (m.sin * m.x.right + m.cos * m.y.right)};
        m.x = x;
        body.left += m.y.left;
        body.right += m.y.right;
    }
    kick = {};

    const double noise_mix = 1.0 - 0.8 * body_level;
    const Pair dry{body.left * body_level * 0.6 +
                       noise_mix * (1.9 * roar_level * left.roar + hiss_level * left.hiss +
                                    2.5 * crackle * clicks.left),
                   body.right * body_level * 0.6 +
                       noise_mix * (1.9 * roar_level * right.roar + hiss_level * right.hiss +
                                    2.5 * crackle * clicks.right)};
    tone_lp.left += (dry.left - tone_lp.left) * tone_coef;
    tone_lp.right += (dry.right - tone_lp.right) * tone_coef;

    std::array<double, 4> s{};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Reading the cell that is about to be overwritten gives a delay of the full line length.
        // The 0.3 low-pass dulls the echoes as they go round.
        line_damp[i] += (static_cast<double>(lines[i][line_pos[i]]) - line_damp[i]) * 0.3;
        s[i] = line_damp[i];
    }
    // The sign pattern mixes all four lines with a gain of 2, so 0.36 leaves a loop gain of 0.72
    // and the tail dies away. All lines must be read before one is written.
    const std::array<double, 4> feed{(s[0] + s[1] + s[2] + s[3]) * 0.36 + 0.23 * tone_lp.left,
                                     (s[0] - s[1] + s[2] - s[3]) * 0.36 + 0.23 * tone_lp.right,
                                     (s[0] + s[1] - s[2] - s[3]) * 0.36 + 0.23 * tone_lp.left,
                                     (s[0] - s[1] - s[2] + s[3]) * 0.36 + 0.23 * tone_lp.right};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i][line_pos[i]] = static_cast<float>(feed[i]);
        line_pos[i] = (line_pos[i] + 1) % lines[i].size();
    }
    const Pair y{tone_lp.left + space * (s[0] + s[2]), tone_lp.right + space * (s[1] + s[3])};

    const double open = control(value::drone) >= 0.5 || held ? 1.0 : 0.0;
    gate += (open - gate) * smooth_coef;

    dc_out.left = dc_coef * dc_out.left + (y.left - dc_in.left);
    dc_out.right = dc_coef * dc_out.right + (y.right - dc_in.right);
    dc_in = y;

    const double scale = output * output * 1.8 * gate;
    const Pair z{dc_out.left * scale, dc_out.right * scale};
    const double m = std::fmax(std::fabs(z.left), std::fabs(z.right));
    // A peak above 0.88 cuts the gain at once, so the output stays within that level: a peak of
    // 1.76 gives 0.5. Recovery follows the slow release coefficient.
    const double t = m > 0.88 ? 0.88 / m : 1.0;
    limiter = t < limiter ? t : limiter + release_coef * (t - limiter);
    const Pair out{num::finite_or_zero(z.left * limiter), num::finite_or_zero(z.right * limiter)};
    peak = std::max({peak, std::fabs(out.left), std::fabs(out.right)});
    return out;
}

void Instrument::apply_patch(const Patch& applied) {
    std::array<double, value_count> values{};
    std::copy_n(applied.values.begin(), value_count, values.begin());
    const std::uint32_t s = applied.seed_word(0);
    const std::uint32_t seed = s == 0 ? 1 : s;
    // For a first patch before the fire has run, a different seed or value rebuilds the whole
    // state as if created with it; equal ones keep the present bed. The two flags are set
    // afterwards because seed_state clears them.
    if (!configured && sim_time == 0.0) {
        bool same = seed == fuel_seed;
        for (std::size_t k = 0; k < value_count && same; ++k) same = values[k] == params[k];
        if (!same) seed_state(seed, values);
        configured = true;
        patch_seed = s;
        return;
    }
    const double old_water = control(value::water);
    const std::array<double, value_count> previous = params;
    const double played = params[value::note];
    params = values;
    // A played note survives patches that repeat the last patch note. With patch note 48 and key
    // 60 held, a patch with 48 keeps 60, while one with 50 moves to 50.
    if (values[value::note] == last_note) params[value::note] = played;
    last_note = values[value::note];
    refresh_controls();
    // Turning water also wets or dries the present bed: from 0.2 to 0.7 adds 0.4 to each cell,
    // within 0 to 1. old_water had to be read before the controls were refreshed.
    if (!(previous[value::water] == values[value::water])) {
        const double change = 0.8 * (control(value::water) - old_water);
        for (FuelCell& c : cells) c.moisture = num::clamp(c.moisture + change, 0.0, 1.0);
    }
    if (!configured || s != patch_seed) {
        configured = true;
        patch_seed = s;
        fuel(s);
    }
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    const std::uint32_t seed = applied.seed_word(0);
    switch (a.op) {
    case op::reset:
    case op::rearm:
        fuel(seed);
        break;
    case op::trigger: {
        const double v = a.value_f64();
        // The range is checked before the cast, which is undefined for values that do not fit. 3.7
        // lights cell 3; a value outside the bed lights every cell.
        if (std::isfinite(v) && v >= 0.0 && v < static_cast<double>(cell_count)) {
            ignite(static_cast<std::size_t>(v));
        } else {
            for (std::size_t k = 0; k < cell_count; ++k) ignite(k);
        }
        break;
    }
    case op::settle:
        held = false;
        break;
    case op::reseed:
        // Derives the next seed from the current one with wrapping unsigned arithmetic, so
        // repeated reseeds walk through a repeatable series of beds.
        fuel(fuel_seed * 1664525u + 1013904223u);
        break;
    case op::note:
        if (a.on != 0) {
            // last_note is left alone, so apply_patch can tell a played note from a patch change.
            // The kick strikes the body, and only the release of the latest note closes the gate.
            params[value::note] = static_cast<double>(a.note);
            refresh_controls();
            held = true;
            held_note = a.note;
            kick.left += 0.3;
            kick.right += 0.3;
            ignite((static_cast<std::size_t>(a.note) * 7) % cell_count);
        } else if (held && a.note == held_note) {
            held = false;
        }
        break;
    default:
        break;
    }
}

double Instrument::tap(Signal signal) const {
    if (signal != Signal::Heat) return 0.0;
    double sum = 0.0;
    for (const FuelCell& c : cells) sum += c.temperature;
    // 76.8 is 32 times the temperature ceiling of 2.4, which scales a bed of 32 cells to 0 to 1.
    return sum / 76.8;
}

std::optional<NoteDriven> Instrument::note_driven() const {
    // The two notes travel as a pair: without last_note, the next patch could not tell whether to
    // keep the played one.
    return NoteDriven{params[value::note], last_note};
}

void Instrument::set_note_driven(const NoteDriven& values) {
    params[value::note] = values.note;
    last_note = values.param;
    refresh_controls();
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view.primary.resize(cell_count * 7);
    double heat = 0.0, fuel_sum = 0.0, water = 0.0;
    for (std::size_t k = 0; k < cell_count; ++k) {
        const FuelCell& c = cells[k];
        const std::array<double, 7> row{c.temperature, c.fuel,  c.moisture, c.pressure[0],
                                        c.crack,       c.flame, c.flash};
        std::copy(row.begin(), row.end(),
                  view.primary.begin() + static_cast<std::ptrdiff_t>(k * 7));
        heat += c.temperature;
        fuel_sum += c.fuel;
        water += c.moisture;
    }
    view.secondary = {static_cast<double>(fracture_count), static_cast<double>(fuel_seed), sim_time,
                      peak};
    // The peak covers the time since the previous view, so each call starts a new measurement.
    peak = 0.0;
    const double n = static_cast<double>(cell_count);
    std::string text = "Heat ";
    text.append(whole(heat / n / 2.4 * 100.0))
        .append("% · Fuel ")
        .append(whole(fuel_sum / n * 100.0))
        .append("% · Water ")
        .append(whole(water / n * 100.0))
        .append("% · ")
        .append(std::to_string(fracture_count))
        .append(" fractures");
    view.text = std::move(text);
    view.segments.clear();
    view.stopped = false;
}

} // namespace ember

std::unique_ptr<HostedEngine> make_ember(double sample_rate) {
    // apply_patch compares the first patch with this seed and these defaults, and rebuilds the
    // instrument if they differ.
    return std::make_unique<ember::Instrument>(ember::creation_seed, ember::defaults(),
                                               sample_rate);
}

} // namespace sarnet::dsp
