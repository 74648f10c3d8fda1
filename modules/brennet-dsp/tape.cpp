/*
 * Runs one tape channel sample by sample: controls are cleaned, the input is saturated at a raised
 * rate, then passes a correction filter, the playback head blend and a DC blocker, and is mixed
 * with a delayed dry signal. On every 64th frame that is not slept through, a mesh driven by
 * random draws turns the smoothed level into a material target, which the saturation follows in
 * small steps. The sample rate picks one of two saturation routes at construction. Silent warm-ups
 * are also run there, so a reset normally copies a stored state, and the first frame afterwards
 * snaps the smoothers to its own controls.
 */
#include "modules/brennet-dsp/tape.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include "modules/brennet-dsp/tables.hpp"
#include "modules/numeric/numeric.hpp"

namespace brennet::tape {

using quillory::numeric::clamp;
using quillory::numeric::saturating_cast;

namespace {

// Equals Processor::drive() at its initial 35 %: 35 x 1.2 / 100 + 0.05 = 0.47. These defaults
// serve the reset at construction and also replace non-finite controls.
constexpr double kDefaultDrive = 0.47;
constexpr double kDefaultBias = 1.0;
constexpr double kDefaultTemperature = 293.15;

struct Controls {
    double d, b, t, m;
};

// A non-finite control falls back to its default and not to the nearest limit: an infinite drive
// gives 0.47, while a drive of 5 gives 1.25. The drive limits 0.05 and 1.25 are what
// Processor::drive() yields at 0 % and 100 %.
Controls sanitize(double drive, double bias, double temperature, double mix) noexcept {
    return {std::isfinite(drive) ? clamp(drive, 0.05, 1.25) : kDefaultDrive,
            std::isfinite(bias) ? clamp(bias, 0.5, 1.42) : kDefaultBias,
            std::isfinite(temperature) ? clamp(temperature, 0.0, 400.0) : kDefaultTemperature,
            std::isfinite(mix) ? clamp(mix, 0.0, 1.0) : 1.0};
}

} // namespace

// The extra delay d depends on the rate: 48 kHz gives ceil(9.6) + 4 - 10 = 4 frames, 96 kHz gives
// ceil(19.2) - 10 = 10, and a rate just above 48 kHz gives 0, so users of d must handle an empty
// delay. The dry line is sized from the latency computed here, so a change to any filter delay has
// to be reflected in it.
Sizes sizes_for(double rate) noexcept {
    Sizes s{};
    s.four_x = rate <= 48000.0;
    s.g = filters::oversampling_factor(rate);
    s.a = filters::decimation_half_length(rate);
    const long d = static_cast<long>(std::ceil(0.0002 * rate)) + (s.four_x ? 4 : 0) - 10;
    s.d = d > 0 ? static_cast<std::size_t>(d) : 0;
    s.latency = s.a + s.d + (s.four_x ? 94 : 74);
    return s;
}

// The smoothing coefficients have the form 1 - exp(-1 / (seconds x steps per second)), so the 10
// ms constants c4 and cg are computed for the raised rates and must be applied once per
// oversampled step, while c10 and c20 are applied once per frame. At 48 kHz c10 is 1 -
// exp(-1/480), about 0.00208. p_dc places the DC blocker's pole for a corner of about 2 Hz.
AudioCore::AudioCore(double r)
    : correction_delay(sizes_for(r).d, 0.0), up_table(filters::upsampling_table(r)),
      up_buffer(filters::oversampling_factor(r), 0.0),
      decimation(2 * filters::oversampling_factor(r) * filters::decimation_half_length(r) + 1),
      c4(1.0 - std::exp(-1.0 / (0.01 * 4.0 * r))), rate(r),
      cg(1.0 - std::exp(-1.0 / (0.01 * static_cast<double>(filters::oversampling_factor(r)) * r))),
      p_dc(std::exp(-4.0 * std::numbers::pi / r)), c10(1.0 - std::exp(-1.0 / (0.01 * r))),
      c20(1.0 - std::exp(-1.0 / (0.02 * r))), sizes(sizes_for(r)),
      bank(filters::playback_kernels::lookup(r)), four_x(r <= 48000.0) {
    decimation.taps() = filters::decimation_kernel(r);
    const std::size_t g = sizes.g;
    // Regroups the interleaved table so the 65 taps of each phase lie side by side, as the dot
    // product in saturate_gx reads them. With g = 2, phase 1 collects table entries 1, 3, 5 and so
    // on.
    up_phases.resize(65 * g);
    for (std::size_t i = 0; i < g; ++i)
        for (std::size_t k = 0; k < 65; ++k) up_phases[i * 65 + k] = up_table[k * g + i];
}

// An unsupported rate trips the assertion in debug builds and is otherwise replaced by 48 kHz or
// the nearest limit. The warm-up length is a multiple of 64 in either case, which keeps the mesh
// schedule aligned after a reset: at 48 kHz the rounded 50 ms is 38 x 64 = 2432, so the minimum of
// 4096 applies. Sleep needs three seconds of silence, 144,000 frames at that rate.
Tape::Tape(double sample_rate)
    : core_(rate_supported(sample_rate)
                ? sample_rate
                : clamp(std::isfinite(sample_rate) ? sample_rate : 48000.0, kMinRate, kMaxRate)),
      dry_(core_.sizes.latency, 0.0), sleep_after_(static_cast<std::uint64_t>(3.0 * core_.rate)),
      warm_up_length_(std::max<std::size_t>(
          4096, 64 * static_cast<std::size_t>(std::ceil(0.05 * core_.rate / 64.0)))) {
    assert(std::isfinite(sample_rate) && rate_supported(sample_rate));
    // The silent warm-up of a reset leaves the coating's moments, the random
    // state and the material values in a state that depends only on the
    // temperature and the relaxation passes: the input is silent, so the
    // signal path stays exactly 0, the applied field is 0 whatever the drive,
    // and the bias only picks the curve column (applied after the copy).
    // The temperature enters only through the thermal switching decisions,
    // so each warm-up records the window of temperatures within which every
    // one of its random draws decides the same way. Here, off the audio
    // thread, the warm-ups are run until their windows cover every accepted
    // temperature, for both material settings; `reset` only copies.
    for (bool refined : {false, true}) prepare_warm_states(refined);
    material_on_ = false;
    passes_ = 2;
    // No sanitized control is negative, so -1 cannot match and the first comparison counts as a
    // change.
    cache_drive_ = cache_bias_ = cache_temperature_ = cache_mix_ = -1.0;
    comp_drive_ = comp_bias_ = -1.0;
    comp_result_ = 1.0;
    last_auto_ = true;
    reset(true, kDefaultDrive, kDefaultBias, kDefaultTemperature, 1.0);
}

// Leaves the speed, colour and material settings alone and moves the speed and colour smoothers
// straight to their targets, so no ramp from before the reset survives. The drive, bias, mix and
// compensation values set here are provisional, since the pending snap overwrites them on the next
// processed frame.
void Tape::clear_signal_state() noexcept {
    AudioCore& c = core_;
    asleep_ = false;
    silent_count_ = 0;
    c.e_t = c.e_s = material::kMaterialMin;
    c.cache_a.clear_keys();
    c.cache_b.clear_keys();
    c.up193.clear();
    c.up49.clear();
    c.down97.clear();
    c.down49.clear();
    c.input_history.clear();
    c.correction_history.clear();
    // The smoothed bias is always positive, so -1 forces the correction taps to be rebuilt at the
    // next use.
    c.correction_selector = -1.0;
    std::fill(c.correction_delay.begin(), c.correction_delay.end(), 0.0);
    c.correction_delay_index = 0;
    c.decimation.clear();
    c.playback.clear();
    c.x1 = c.x2 = c.f2_x1 = c.f2_x2 = 0.0;
    c.aa_generation = 0;
    c.d_s = kDefaultDrive;
    c.s_s = 0.3;
    c.speed_position = c.speed_target;
    c.colour = c.colour_target;
    c.dc_prev_in = c.dc_prev_out = 0.0;
    mesh_.initial_moments(moments_);
    level_s_ = 0.0;
    dry_index_ = 0;
    counter_ = 0;
    std::fill(dry_.begin(), dry_.end(), 0.0);
    // Must be the seed that prepare_warm_states starts from; otherwise a full warm-up and a copied
    // state would follow different random draws.
    rng_.state = kThermalSeed;
    snap_pending_ = true;
    mix_s_ = 1.0;
    comp_s_ = 0.3236170212765958;
}

// Ends both ways of resetting. Setting the snap again matters after a real warm-up, whose first
// frame has already used it up; the dry index returns to 0 so that both ways leave it at the same
// place.
void Tape::finish_reset() noexcept {
    core_.dc_prev_in = core_.dc_prev_out = 0.0;
    std::fill(dry_.begin(), dry_.end(), 0.0);
    dry_index_ = 0;
    snap_pending_ = true;
}

// The level of -1 makes process fall back on the magnitude of the input, which is 0, so each frame
// counts as silent. The run cannot fall asleep halfway, because sleep takes three seconds and the
// warm-up is far shorter. The window pointer is watched only during the run and is cleared
// afterwards, so ordinary frames record nothing.
void Tape::run_warm_up(bool auto_gain, double drive, double bias, double temperature, double mix,
                       material::Mesh::TemperatureWindow* window) noexcept {
    window_watch_ = window;
    for (std::size_t i = 0; i < warm_up_length_; ++i)
        process(auto_gain, 0.0, drive, bias, temperature, mix, -1.0);
    window_watch_ = nullptr;
}

void Tape::record_warm_state(WarmState& w,
                             const material::Mesh::TemperatureWindow& window) noexcept {
    w.moments = moments_;
    w.rng = rng_.state;
    w.e_t = core_.e_t;
    w.e_s = core_.e_s;
    // The key has to come from the cache that the saturation route for this rate actually uses;
    // the other one is never selected.
    w.material_key = (core_.four_x ? core_.cache_b : core_.cache_a).material_key();
    w.window = window;
    w.valid = true;
}

void Tape::prepare_warm_states(bool refined) {
    // Of the silent warm-up only what it leaves in the coating is kept, so
    // only that part is run here: the mesh steps (the level stays exactly 0,
    // so the field is 0 whatever the drive), the material smoother at the
    // saturation rate and the material key of the curve selection, which
    // moves whenever the smoothed value leaves it by more than 1e-6 (the
    // bias key is fixed from the first selection on). It takes the same
    // course, operation for operation, as `process` does on silence.
    const int passes = refined ? 6 : 2;
    const std::size_t sub_steps = core_.four_x ? 4 : core_.sizes.g;
    const double coefficient = core_.four_x ? core_.c4 : core_.cg;
    // Works on the moments inside w and on a local random generator, so the channel's own state is
    // not disturbed.
    const auto warm_up_at = [&](double temperature, WarmState& w) {
        material::Mesh::TemperatureWindow window;
        mesh_.initial_moments(w.moments);
        material::SplitMix64 rng{kThermalSeed};
        double e_t = material::kMaterialMin, e_s = material::kMaterialMin, key = -1.0;
        bool selected = false;
        for (std::size_t i = 0; i < warm_up_length_; ++i) {
            if (i % 64 == 0)
                e_t = mesh_.step(w.moments, rng, 0.0, kDefaultDrive, temperature, core_.rate,
                                 passes, &window);
            for (std::size_t j = 0; j < sub_steps; ++j) {
                e_s += (e_t - e_s) * coefficient;
                if (!selected || std::fabs(e_s - key) > 1e-6) key = e_s;
                selected = true;
            }
        }
        w.rng = rng.state;
        w.e_t = e_t;
        w.e_s = e_s;
        w.material_key = key;
        w.window = window;
        w.refined = refined;
        w.valid = true;
    };
    // 0 K gets its own run because the strict lower-bound test in warm_state_for would miss it
    // when the last window ends at exactly 0.
    warm_up_at(0.0, cold_[refined ? 1 : 0]);
    // From 400 K down: each run's window ends below at the temperature where
    // its hottest-needing flip stops happening; the next run starts just
    // under it. A run that needed no flip (or one that happens at any
    // temperature) reaches down to 0 K. Between 11 and 14 runs cover the
    // range at the usual rates, each far cheaper than a full warm-up.
    // A temperature within a few 1e-9 of a bound is settled by that bound's
    // own draw in warm_state_for.
    std::vector<WarmState>& hot = hot_[refined ? 1 : 0];
    hot.clear();
    hot.reserve(kMaxWarmWindows);
    double t = 400.0;
    for (;;) {
        warm_up_at(t, hot.emplace_back());
        const double above = hot.back().window.above;
        // The negated test also ends the loop on a NaN bound. If a window ends at 250 K, the next
        // run starts 0.000001 K lower; the factor 4e-9 is the one warm_state_for uses for the
        // lower edge of its border zone, so no temperature falls between two windows.
        if (!(above > 0.0) || hot.size() >= kMaxWarmWindows) break;
        t = above * (1.0 - 4e-9);
    }
}

// Relies on the windows being stored from hot to cold, so the first one whose lower bound lies
// under t is the right one. With a bound of 250 K, anything above 250.00000025 K matches at once,
// anything under 249.999999 K moves on to the next entry, and the recorded draw decides in
// between. The spare state is tried last, and null means that a reset would have to run the
// warm-up itself.
const Tape::WarmState* Tape::warm_state_for(double t, bool refined) const noexcept {
    if (t == 0.0) return &cold_[refined ? 1 : 0];
    const std::vector<WarmState>& hot = hot_[refined ? 1 : 0];
    for (std::size_t i = 0; i < hot.size(); ++i) {
        const auto& w = hot[i].window;
        if (t > w.above * (1.0 + 1e-9)) return &hot[i];
        if (t >= w.above * (1.0 - 4e-9) && i + 1 < hot.size()) {
            // Right at the window's lower bound, where rounding in the bound
            // could matter: the draw that sets it decides, by the step's own
            // test, which side of it the warm-up at t takes.
            return material::Mesh::flips(w.above_u, w.above_barrier, w.above_attempts, t)
                       ? &hot[i]
                       : &hot[i + 1];
        }
    }
    if (spare_.valid && spare_.window.contains(t) && spare_.refined == refined) return &spare_;
    return nullptr;
}

// Cleans the temperature exactly as sanitize does, so the answer agrees with what reset would find
// for the same material setting.
bool Tape::warm_state_ready(double temperature, bool refined) const noexcept {
    const double t =
        std::isfinite(temperature) ? clamp(temperature, 0.0, 400.0) : kDefaultTemperature;
    return warm_state_for(t, refined) != nullptr;
}

// Takes the full-length route even when a prepared state exists, and records no window.
void Tape::reset_by_warm_up(bool auto_gain, double drive, double bias, double temperature,
                            double mix) noexcept {
    clear_signal_state();
    run_warm_up(auto_gain, drive, bias, temperature, mix, nullptr);
    finish_reset();
}

void Tape::reset(bool auto_gain, double drive, double bias, double temperature,
                 double mix) noexcept {
    const Controls k = sanitize(drive, bias, temperature, mix);
    const WarmState* found = warm_state_for(k.t, material_on_);
    if (!found) {
        // Only if the coating kept switching through more windows than are
        // prepared (never seen at any rate): run the warm-up and keep it.
        ++warm_ups_in_reset_;
        material::Mesh::TemperatureWindow window;
        clear_signal_state();
        run_warm_up(auto_gain, drive, bias, temperature, mix, &window);
        record_warm_state(spare_, window);
        // record_warm_state does not set the material flag, and without it the spare could be
        // matched for the wrong setting. There is a single spare, so each further miss replaces
        // it.
        spare_.refined = material_on_;
        finish_reset();
        return;
    }
    const WarmState& w = *found;
    clear_signal_state();
    AudioCore& c = core_;
    moments_ = w.moments;
    rng_.state = w.rng;
    c.e_t = w.e_t;
    c.e_s = w.e_s;
    // The remaining lines recreate what the skipped frames would have left behind. The count is a
    // multiple of 64, so the next frame steps the mesh, just as it would after a real warm-up.
    counter_ = warm_up_length_;
    // The skipped frames count as silence: at 48 kHz, 4096 of the 144,000 are already done.
    silent_count_ = sleep_allowed_ ? warm_up_length_ : 0;
    // Without these keys a silent first frame with the same controls would look like a change and
    // restart the silence count.
    cache_drive_ = k.d;
    cache_bias_ = k.b;
    cache_temperature_ = k.t;
    cache_mix_ = k.m;
    last_auto_ = auto_gain;
    c.d_s = k.d;
    c.s_s = 0.3 * k.b;
    (c.four_x ? c.cache_b : c.cache_a).select(c.s_s, w.material_key);
    // Needs the new smoothed bias, so it comes after s_s is set; the next frame then finds the
    // taps up to date.
    rebuild_correction();
    // The result is dropped on purpose: the call fills the one-entry cache that process reads.
    if (auto_gain) compensation_for(k.d, k.b);
    finish_reset();
}

// Wakes the channel only on a real change, so a host repeating the same value does not hold off
// sleep. The index should lie in 0..4, the range playback_blend interpolates over; process ramps
// towards it.
void Tape::set_speed(std::size_t index) noexcept {
    if (index != speed_index_) {
        asleep_ = false;
        silent_count_ = 0;
        speed_index_ = index;
    }
    core_.speed_target = static_cast<double>(index);
}

// Keeps the current coating state and changes only the number of relaxation passes in later mesh
// steps. It also decides which set of warm states the next reset searches.
void Tape::set_material(bool refined) noexcept {
    if (refined != material_on_) {
        asleep_ = false;
        silent_count_ = 0;
        material_on_ = refined;
    }
    passes_ = material_on_ ? 6 : 2;
}

void Tape::set_colour(double colour) noexcept {
    if (colour != last_colour_ || std::isnan(colour)) {
        asleep_ = false;
        silent_count_ = 0;
        last_colour_ = colour;
    }
    // The argument order matters: with 1.0 first, std::min returns 1.0 for a NaN colour. There is
    // no lower limit here.
    core_.colour_target = std::min(1.0, colour);
}

double Tape::compensation_for(double drive, double bias) noexcept {
    if (drive == comp_drive_ && bias == comp_bias_) return comp_result_;
    const double dp = clamp((drive - 0.05) / 1.2 * 16.0, 0.0, 16.0);
    // Capping the index one below the last column keeps k + 1 inside the table: drive 1.25 gives
    // position 16, thus column 15 with fraction 1. The rows and the level reference are handled
    // the same way.
    const std::size_t k = std::min<std::size_t>(saturating_cast<std::size_t>(dp), 15);
    const double fd = dp - static_cast<double>(k);
    const double bp = clamp((bias - 0.5) / 0.92 * 8.0, 0.0, 8.0);
    const std::size_t j = std::min<std::size_t>(saturating_cast<std::size_t>(bp), 7);
    const double fb = bp - static_cast<double>(j);
    const double lp = clamp((bias - 0.5) * 16.0, 0.0, 16.0);
    const std::size_t i = std::min<std::size_t>(saturating_cast<std::size_t>(lp), 15);
    const double fl = lp - static_cast<double>(i);
    const auto g = [](std::size_t jj, std::size_t kk) {
        return tables::GAIN_CORRECTION[jj * tables::kGainDriveColumns + kk];
    };
    const double lo = g(j, k) + fd * (g(j, k + 1) - g(j, k));
    const double hi = g(j + 1, k) + fd * (g(j + 1, k + 1) - g(j + 1, k));
    const double gain = lo + fb * (hi - lo);
    const auto& lr = tables::LEVEL_REFERENCE;
    const double level = lr[i] + fl * (lr[i + 1] - lr[i]);
    double result = clamp(level / std::max(drive, 0.05) * gain, 0.05, 8.0);
    if (!std::isfinite(result)) result = 1.0;
    comp_drive_ = drive;
    comp_bias_ = bias;
    comp_result_ = result;
    return result;
}

// Upsamples by four in two halving stages, applies the curve with second-order antiderivative
// antialiasing, and comes back down. The output is a divided difference of the curve's second
// antiderivative over the current and two previous inputs. For a straight curve this is their
// mean: inputs 0.3, 0.1 and 0 give 0.1333.
double Tape::saturate_4x(double x, double d, double b) noexcept {
    AudioCore& c = core_;
    orbit::OrbitCache& cache = c.cache_b;
    const auto a = c.up193.up(x);
    // The filters keep history, so the two halves have to be passed through in time order, here
    // and on the way down.
    const auto lo = c.up49.up(a.y0);
    const auto hi = c.up49.up(a.y1);
    double s[4] = {lo.y0, lo.y1, hi.y0, hi.y1};
    for (double& v : s) {
        c.d_s += (d - c.d_s) * c.c4;
        c.s_s += (0.3 * b - c.s_s) * c.c4;
        c.e_s += (c.e_t - c.e_s) * c.c4;
        cache.select(c.s_s, c.e_s);
        const double x0 = c.d_s * v;
        const double f2_x0 = cache.second(x0);
        // When the selected curve changes, the stored antiderivatives of the two older inputs
        // belong to the old curve. Subtracting them from a value on the new one would produce a
        // spike, so they are evaluated again first.
        if (cache.generation() != c.aa_generation) {
            c.f2_x1 = cache.second(c.x1);
            c.f2_x2 = cache.second(c.x2);
            c.aa_generation = cache.generation();
        }
        // Dividing by a tiny difference would magnify rounding errors, so closer inputs use the
        // limit forms below. The threshold grows with the signal: 0.0001 near zero, 0.0002 when
        // the largest magnitude is 1.
        const double tol =
            (std::max({std::fabs(x0), std::fabs(c.x1), std::fabs(c.x2)}) + 1.0) * 1e-4;
        const double d1 = x0 - c.x1, d2 = x0 - c.x2, d3 = c.x1 - c.x2;
        double y;
        if (std::fabs(d2) > tol) {
            const double dd1 =
                std::fabs(d1) > tol ? (f2_x0 - c.f2_x1) / d1 : cache.first((x0 + c.x1) / 2.0);
            const double dd2 =
                std::fabs(d3) > tol ? (c.f2_x1 - c.f2_x2) / d3 : cache.first((c.x1 + c.x2) / 2.0);
            y = 2.0 * (dd1 - dd2) / d2;
        } else if (std::fabs(d1) > tol) {
            // Limit for x0 close to x2 while x1 lies apart, as at a peak. On a straight curve,
            // 0.3, 0, 0.3 gives 0.2, again the mean.
            y = 2.0 * (cache.first(x0) * d1 - f2_x0 + c.f2_x1) / (d1 * d1);
        } else {
            y = cache.value((x0 + c.x1 + c.x2) / 3.0);
        }
        // The older slot is filled before the newer one is overwritten; the antiderivatives shift
        // in step with their inputs.
        c.x2 = c.x1;
        c.x1 = x0;
        c.f2_x2 = c.f2_x1;
        c.f2_x1 = f2_x0;
        v = y;
    }
    const double z0 = c.down49.down(s[0], s[1]);
    const double z1 = c.down49.down(s[2], s[3]);
    return c.down97.down(z0, z1);
}

// Each upsampled value is one dot product of a filter phase with the same 65 inputs, so the input
// is pushed once per frame. Drive, bias and material are smoothed at the raised rate before each
// curve lookup.
double Tape::saturate_gx(double x, double d, double b) noexcept {
    AudioCore& c = core_;
    c.input_history.push(x);
    const std::size_t g = c.sizes.g;
    const double* hist = c.input_history.newest();
    for (std::size_t i = 0; i < g; ++i)
        c.up_buffer[i] = filters::lane_dot<double, 4>(&c.up_phases[i * 65], hist, 65);
    double w = 0.0;
    for (std::size_t i = 0; i < g; ++i) {
        c.d_s += (d - c.d_s) * c.cg;
        c.s_s += (0.3 * b - c.s_s) * c.cg;
        c.e_s += (c.e_t - c.e_s) * c.cg;
        c.decimation.push(c.cache_a.get(c.up_buffer[i] * c.d_s, c.s_s, c.e_s));
        // Only one output per frame is needed, so the costly dot product runs once although all g
        // values are pushed. Which step it runs on is part of the channel's latency.
        if (i == 0) w = c.decimation.dot();
    }
    return w;
}

// Interpolates each of the 21 taps between two rate rows and two bias columns. At 64 kHz the rows
// are 48 and 88.2 kHz with omega = 16000 / 40200, about 0.4; a bias of 1.0 gives position 17.39,
// thus column 17 with fraction 0.39.
void Tape::rebuild_correction() noexcept {
    AudioCore& c = core_;
    const auto& rates = tables::kCorrectionRateHz;
    const double r = clamp(c.rate, kMinRate, kMaxRate);
    // Starting from the last pair of rows keeps row + 1 in range should no entry match.
    std::size_t row = 5;
    for (std::size_t k = 1; k < rates.size(); ++k) {
        if (r <= rates[k]) {
            row = k - 1;
            break;
        }
    }
    const double omega = (r - rates[row]) / (rates[row + 1] - rates[row]);
    const double pos = clamp((c.s_s / 0.3 - 0.5) * 32.0 / 0.92, 0.0, 32.0);
    const std::size_t col = std::min<std::size_t>(saturating_cast<std::size_t>(pos), 31);
    const double f = pos - static_cast<double>(col);
    for (std::size_t k = 0; k < 21; ++k) {
        const auto t = [k](std::size_t rr, std::size_t cc) {
            return tables::CORRECTION_TAPS[tables::correction_index(rr, cc, k)];
        };
        const double lo = t(row, col) + f * (t(row, col + 1) - t(row, col));
        const double hi = t(row + 1, col) + f * (t(row + 1, col + 1) - t(row + 1, col));
        c.correction_taps[k] = lo + omega * (hi - lo);
    }
    c.correction_selector = c.s_s;
}

double Tape::correct(double w) noexcept {
    AudioCore& c = core_;
    // An exact comparison suffices: the taps follow every movement of the smoothed bias during a
    // ramp and are left alone once it settles.
    if (c.s_s != c.correction_selector) rebuild_correction();
    c.correction_history.push(w);
    const double y =
        filters::lane_dot<double, 4>(c.correction_taps.data(), c.correction_history.newest(), 21);
    // The extra delay can be zero frames long, and indexing an empty buffer must be avoided.
    if (c.correction_delay.empty()) return y;
    const double out = c.correction_delay[c.correction_delay_index];
    c.correction_delay[c.correction_delay_index] = y;
    c.correction_delay_index = c.correction_delay_index + 1 == c.correction_delay.size()
                                   ? 0
                                   : c.correction_delay_index + 1;
    return out;
}

// Mixes the two kernels around the current speed: position 2.25 takes 0.75 of kernel 2 and 0.25 of
// kernel 3, and position 4 is kernel 3 with phi = 1, which is kernel 4 alone. Colour then fades
// between the bare centre sample at 0 and the filtered signal at 1. It only reads state, so the
// snap in process can call it before a sample is pushed.
double Tape::playback_blend() const noexcept {
    const AudioCore& c = core_;
    const double pos = c.speed_position;
    const std::size_t v = std::min<std::size_t>(saturating_cast<std::size_t>(pos), 3);
    const double phi = pos - static_cast<double>(v);
    double p = c.playback.dot(c.bank[v].data(), filters::playback_kernels::kTaps);
    if (phi > 0.0)
        p += phi * (c.playback.dot(c.bank[v + 1].data(), filters::playback_kernels::kTaps) - p);
    const double centre = c.playback.history(32);
    return ((p - centre) * c.colour + centre) * 3.0;
}

// A finite level of 0 or more drives the mesh in place of this channel's own magnitude; a negative
// or non-finite one means use the magnitude of x. A positive level therefore keeps a channel awake
// even while its own input is 0.
double Tape::process(bool auto_gain, double x, double drive, double bias, double temperature,
                     double mix, double level) noexcept {
    AudioCore& c = core_;
    // 1. Sanitize.
    const Controls k = sanitize(drive, bias, temperature, mix);
    x = std::isfinite(x) ? clamp(x, -8.0, 8.0) : 0.0;
    double lambda =
        std::isfinite(level) ? (level >= 0.0 ? std::min(level, 8.0) : level) : std::fabs(x);

    // 2. Silence and sleep.
    const bool silent = x == 0.0 && lambda <= 0.0;
    // Compares cleaned values, so moving the drive from 2 to 5 is no change: both are 1.25.
    const bool unchanged = k.d == cache_drive_ && k.b == cache_bias_ && k.t == cache_temperature_ &&
                           k.m == cache_mix_ && auto_gain == last_auto_;
    if (!(unchanged && silent)) {
        asleep_ = false;
        silent_count_ = 0;
    }
    cache_drive_ = k.d;
    cache_bias_ = k.b;
    cache_temperature_ = k.t;
    cache_mix_ = k.m;
    last_auto_ = auto_gain;
    // Nothing advances during sleep: the frame counter, random state, delays and smoothers resume
    // where they stopped.
    if (silent && sleep_allowed_ && asleep_) return 0.0;

    // 3. Snap once after each reset.
    if (snap_pending_) {
        c.d_s = k.d;
        c.s_s = 0.3 * k.b;
        c.speed_position = c.speed_target;
        c.colour = c.colour_target;
        // Has to follow the speed and colour snaps, which playback_blend reads. Starting the
        // blocker from the head's present output avoids a step on the first frame.
        c.dc_prev_in = playback_blend();
        mix_s_ = k.m;
        comp_s_ = auto_gain ? compensation_for(k.d, k.b) : 1.0;
        snap_pending_ = false;
    }

    // 4. Level.
    level_s_ += ((lambda >= 0.0 ? lambda : std::fabs(x)) - level_s_) * c.c10;

    // 5. Material mesh every 64 samples.
    if (counter_ % 64 == 0)
        c.e_t = mesh_.step(moments_, rng_, level_s_, k.d, k.t, c.rate, passes_, window_watch_);
    ++counter_;

    // 6, 7. Saturation.
    const double w = c.four_x ? saturate_4x(x, k.d, k.b) : saturate_gx(x, k.d, k.b);

    // 8, 9. Correction filter and delay.
    const double out = correct(w);

    // 10. Playback head.
    const double step = 1.0 / (0.05 * c.rate);
    // Moves one speed index in 50 ms: at 48 kHz the step is 1/2400, so going from 3 to 1 takes
    // 4800 frames.
    c.speed_position += clamp(c.speed_target - c.speed_position, -step, step);
    c.colour += (c.colour_target - c.colour) * c.c20;
    c.playback.push(out);
    const double q = playback_blend();

    // 11. DC blocker.
    double y = q - c.dc_prev_in + c.p_dc * c.dc_prev_out;
    c.dc_prev_in = q;
    // Must come before y is stored, since a NaN in the feedback term would otherwise keep itself
    // alive for good.
    if (!std::isfinite(y)) y = 0.0;
    c.dc_prev_out = y;

    // 12. Gain.
    const double comp = auto_gain ? compensation_for(k.d, k.b) : 1.0;
    mix_s_ += (k.m - mix_s_) * c.c10;
    comp_s_ += (comp - comp_s_) * c.c10;

    // 13. Dry.
    const double dry = dry_[dry_index_];
    // The slot is read before it is overwritten, so the input returns exactly dry_.size() frames
    // later, which is the channel's latency, and lines up with the wet signal.
    dry_[dry_index_] = x;
    dry_index_ = dry_index_ + 1 == dry_.size() ? 0 : dry_index_ + 1;

    // 14. Result.
    double result = y * comp_s_ * mix_s_ + dry * (1.0 - mix_s_);

    // 15. Sleep count.
    if (sleep_allowed_ && silent && ++silent_count_ >= sleep_after_) {
        // The frame that completes the count is already zeroed; later silent frames with unchanged
        // controls take the early return above.
        asleep_ = true;
        result = 0.0;
    }
    return result;
}

} // namespace brennet::tape
