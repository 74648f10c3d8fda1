// CONTACT engine: pins, charge, arcs, band-passes, the 2x voice model with
// its anti-alias filter, brightness, echo, the reset fade and the view.

#include "modules/sarnet-dsp/engines/contact.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/numeric/vector_math.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/exact_math.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>

namespace sarnet::dsp {

namespace contact {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

// The number of leading patch values kept in last_patch as targets and in params as the gliding
// copies. The drone switch is not used through these copies: apply_patch reads it straight from
// the patch.
constexpr std::size_t live_values = 12;

// Two values worked on together; each lane does what the scalar code does.
using Halves = double __attribute__((vector_size(16)));

// Expects x in 0 to 1, so callers clamp first; outside that range the cubic turns back. For
// example 0.25 gives 2.5 * 0.0625 = 0.15625. The ends come out as exactly 0 and 1.
double smoothstep(double x) noexcept {
    return (3.0 - 2.0 * x) * x * x;
}

// Going through floor rather than truncation wraps a negative value upwards too: -0.25 gives 0.75.
double frac(double x) noexcept {
    return x - std::floor(x);
}

// Row k of the engine's table: NaN gives the default, the rest is held in range.
double read(const Patch& patch, std::size_t k) noexcept {
    const ParamSpec& row = spec_table(Engine::Contact)[k];
    const double x = patch.values[k];
    return std::isnan(x) ? row.default_value : num::clamp(x, row.min, row.max);
}

// A part of a sample rounds up, and the floor of one sample keeps the echo lines non-empty, since
// frame_out indexes them without a check. At 48000 Hz, 0.229 s is about 10992 samples.
std::size_t line_length(double seconds, double rate) noexcept {
    return std::max<std::size_t>(1, num::saturating_cast<std::size_t>(std::ceil(seconds * rate)));
}

#if QUILLORY_EXACT_MATH
// The sines and exponentials of the four values at `x` into `out`, each with
// the library's bits.
__attribute__((target("avx2,fma"))) void exact_sines(const double* x, double* out) noexcept {
    _mm256_storeu_pd(out, exact::sin4(_mm256_loadu_pd(x)));
}
// The bits of `rest` mark the lanes exp4 leaves to the library, which are then redone one by one.
// Because x is read again after the store, out must not overlap x.
__attribute__((target("avx2,fma"))) void exact_exps(const double* x, double* out) noexcept {
    int rest = 0;
    _mm256_storeu_pd(out, exact::exp4(_mm256_loadu_pd(x), rest));
    for (int i = 0; i < 4; ++i) {
        if ((rest & (1 << i)) != 0) out[i] = std::exp(x[i]);
    }
}
#endif

// The first `n` of four sines or exponentials, from the exact kernels or the
// library's calls (the same bits).
using Four = std::array<double, 4>;
double library_sin(double x) noexcept {
    return std::sin(x);
}
double library_exp(double x) noexcept {
    return std::exp(x);
}
// The exact kernel works out all four lanes and ignores n, so a caller with fewer values must
// still fill the spare lanes with a harmless argument. The library path stops at n and leaves the
// remaining results at zero. A caller may therefore read just its first n results.
template <double (*Library)(double), void (*Exact)(const double*, double*)>
Four four(const Four& x, std::size_t n, bool exact_math) noexcept {
    Four out{};
    if (exact_math) {
        Exact(x.data(), out.data());
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = Library(x[i]);
    return out;
}
#if QUILLORY_EXACT_MATH
constexpr auto sines = four<library_sin, exact_sines>;
constexpr auto exps = four<library_exp, exact_exps>;
#else
// Never called: the instrument keeps the library's calls here.
void no_kernel(const double*, double*) noexcept {}
constexpr auto sines = four<library_sin, no_kernel>;
constexpr auto exps = four<library_exp, no_kernel>;
#endif

std::string percent(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", x * 100.0);
    return text;
}

} // namespace

// Sets the filter's coefficients and leaves its state s1 and s2 alone, so a ringing band can be
// retuned in the middle of a note. The tangent is kept while frequency and rate stay the same,
// which is the usual case when control only moves the damping.
void Band::tune(double frequency, double damping, double rate) noexcept {
    if (frequency != tuned_frequency || rate != tuned_rate) {
        // The cap holds the centre well below half the rate, where the tangent would run off
        // towards infinity. At a rate of 96000 the highest centre is 17280 Hz, for a g of about
        // 0.635. The uncapped frequency is what gets remembered, so a capped band still matches
        // its last call.
        g = std::tan(pi * std::min(frequency, 0.18 * rate) / rate);
        tuned_frequency = frequency;
        tuned_rate = rate;
    }
    k = damping;
    h = 1.0 / ((k + g) * g + 1.0);
}

// A trapezoidal state-variable filter: h solves the feedback loop within the sample, so bp needs
// no extra delay. Multiplying the band-pass by k cancels its peak gain of 1 / k, so a change of
// resonance alters the width and not the level at the centre.
double Band::process(double x) noexcept {
    const double bp = ((x - s2) * g + s1) * h;
    // Both outputs must be found from the old s1 and s2 before either state is moved on.
    const double lp = g * bp + s2;
    s1 = 2.0 * bp - s1;
    s2 = 2.0 * lp - s2;
    return bp * k;
}

// Two second-order low-passes in series, with the corner at 0.42 of the output rate while running
// at the step rate. With sub_rate twice sample_rate, w is 0.42 * pi. The section's argument is
// twice the usual Q, so alpha needs no further halving, and the two values together make a
// fourth-order Butterworth response. Each section has a gain of one at zero frequency.
AntiAlias AntiAlias::make(double sample_rate, double sub_rate) noexcept {
    const double w = 2.0 * pi * 0.42 * sample_rate / sub_rate;
    auto section = [w](double q) {
        const double alpha = std::sin(w) / q;
        const double a0 = 1.0 + alpha;
        Section s;
        s.a1 = -2.0 * std::cos(w) / a0;
        s.a2 = (1.0 - alpha) / a0;
        s.b0 = (1.0 - std::cos(w)) / 2.0 / a0;
        s.b1 = (1.0 - std::cos(w)) / a0;
        s.b2 = s.b0;
        return s;
    };
    return {section(1.082392), section(2.613126)};
}

Pair frame_plain(Instrument& c) noexcept {
    return c.frame();
}

// Built for AVX2, so it may be called only after the processor has been checked; set_wide does
// that and sample tests wide_.
__attribute__((target("avx2"))) Pair frame_wide(Instrument& c) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    // A frame starts on an even step unless a lone step was taken.
    if (c.vector_math_ && c.substeps % 2 == 0) return c.frame_vector();
#endif
    return c.frame();
}

// Each coefficient is made for the pace at which it is applied. smooth_coeff acts once per 32
// steps, with a 12 ms time constant: at 48000 Hz it is 1 - exp(-32 / 1152), about 0.027. The fade
// and the echo damping act once per output frame and so use rate; the others act once per step and
// use 2 * rate.
Instrument::Instrument(double rate)
    : echo_left(line_length(0.229, rate)), echo_right(line_length(0.307, rate)), sample_rate(rate),
      sub_rate(2.0 * rate), smooth_coeff(1.0 - std::exp(-32.0 / (2.0 * rate * 0.012))),
      dc_coeff(std::exp(-2.0 * pi * 18.0 / (2.0 * rate))),
      fade_coeff(1.0 - std::exp(-1.0 / (0.003 * rate))),
      flash_decay(std::exp(-1.0 / (2.0 * rate * 0.015))),
      noise_coeff(1.0 - std::exp(-2.0 * pi * 3000.0 / (2.0 * rate))),
      damp_coeff(1.0 - std::exp(-2.0 * pi * 1333.0 / rate)),
      quick_mult(std::exp(-1.0 / (2.0 * rate * 0.004))), aa_left(AntiAlias::make(rate, 2.0 * rate)),
      aa_right(AntiAlias::make(rate, 2.0 * rate)) {
    // `on` drops a voice before it adds one to a full list, so the size stays within this reserve
    // and push_back does not reallocate.
    voices.reserve(max_voices);
    set_wide(true);
    set_exact_control(true);
    const auto table = spec_table(Engine::Contact);
    // Targets and gliding copies start equal, so the control step below has nothing to glide.
    for (std::size_t k = 0; k < live_values; ++k)
        params[k] = last_patch[k] = table[k].default_value;
    control(true);
}

// Recomputes what the voice steps read from the parameters. With smoothing, called on each 32nd
// step, it first moves the glide, the LFO and the wobble by one tick. Without it, for a new note
// or a first patch, those stay put and just the derived values are refreshed, so playing notes
// does not hurry the modulation.
void Instrument::control(bool smoothing) {
    using namespace value;
    if (smoothing) {
        for (std::size_t k = 0; k < live_values; ++k)
            params[k] += (last_patch[k] - params[k]) * smooth_coeff;
        // The LFO runs from 0.08 Hz at a rate value of 0 to 12 Hz at 1, and 32 / sub_rate is the
        // time one tick covers.
        lfo_phase = frac(lfo_phase + 0.08 * std::pow(150.0, params[rate]) * 32.0 / sub_rate);
    }
    const double t = static_cast<double>(substeps) / sub_rate;
    // The third sine feeds the wobble alone, so it is asked for just when smoothing; the fourth
    // lane is never read. The second angle is 4 pi times the phase so that it stays continuous
    // when lfo_phase wraps from 1 to 0.
    const Four swing =
        sines({2.0 * pi * lfo_phase, 4.0 * pi * lfo_phase + 0.7, 2.976 * t, exact::angle_filler},
              smoothing ? 3 : 2, exact_control_);
    if (smoothing) wobble += (std::sin(swing[2] + 16.608 * t) - wobble) * smooth_coeff;
    // The material is rounded from the target and not from the gliding copy: a glide from 0 to 2
    // would otherwise pass through row 1 on the way. The minimum keeps the index inside the three
    // rows used here.
    material_row =
        materials[std::min<unsigned>(num::round_to_int<unsigned>(last_patch[material]), 2)];
    // The LFO moves the depth by at most 0.26 * 1.25 = 0.325 at full motion, and the clamp holds
    // the result where the depth tests below expect it.
    const double d = num::clamp(
        params[value::depth] + 0.26 * params[motion] * (swing[0] + 0.25 * swing[1]), 0.0, 1.0);
    depth = d;
    // Gathers the sum of the voices' contact targets in the loop below and becomes their mean
    // after it, so it must start from zero on each call.
    contact = 0.0;
    // Zero up to a depth of 0.045 and one from 0.16 on; a depth of 0.1025 gives 0.5. The clamp
    // makes the low end an exact zero, which voice_state relies on when it compares insertion with
    // 0.0.
    insertion = smoothstep(num::clamp((d - 0.045) / 0.115, 0.0, 1.0));
    seat = smoothstep(num::clamp((d - 0.48) / 0.44000000000000006, 0.0, 1.0));
    // The first exponent makes a release fall to a thousandth in 2.8 * release^2 + 0.035 seconds:
    // a release of 0.5 takes 0.735 s. The second is the spark's decay, stretched by the material.
    // The third is a low-pass corner from 450 Hz at tone 0 to 12600 Hz at tone 1; it divides by
    // sample_rate because that filter runs once per frame.
    const Four decays =
        exps({-6.907755 / ((2.8 * params[release] * params[release] + 0.035) * sub_rate),
              -1.0 / ((0.0045 * params[resonance] + 0.0007) * sub_rate * material_row[3]),
              -2.0 * pi * 450.0 * std::pow(28.0, params[tone]) / sample_rate, exact::exp_filler},
             3, exact_control_);
    release_mult = decays[0];
    spark_decay = decays[1];
    tone_coeff = 1.0 - decays[2];
    drive = 5.0 * params[voltage] + 0.75;
    // Deeper insertion lowers the heat an arc needs and wear raises it. With no wear the base is
    // 0.86 at depth 0 and 0.57 at depth 0.5, before the material's factor.
    arc_threshold = (0.1 * params[wear] - 0.58 * d + 0.86) * material_row[1];

    const double w = params[wear];
    const double p = params[pressure];
    const double hysteresis = 0.023 * p + 0.007;
    // The roughness of a worn contact is a fixed pattern over depth, not noise: returning to the
    // same depth meets the same bumps. Each pin has its own pair of angles, so the two do not make
    // and break together.
    const Four gaps =
        sines({83.0 * d, 211.0 * d + 2.1, 97.0 * d + 1.9, 193.0 * d + 2.1}, 4, exact_control_);
    // The gap is how far the depth lies past the pin's threshold. Pressure lowers the threshold
    // and wear shakes it. With no wear and a pressure of 0.5, pin a sits at 0.43 - 0.06 = 0.37;
    // the hysteresis is 0.0185, so it engages above 0.3885 and lets go below 0.3515.
    const double gap_a =
        d - (0.025 * wobble * w + 0.11 * w * (0.62 * gaps[0] + 0.27 * gaps[1]) + 0.43 - 0.12 * p);
    const double gap_b = d - (0.025 * wobble * w + 0.11 * w * (0.62 * gaps[2] + 0.27 * gaps[3]) +
                              0.46499999999999997 - 0.12 * p);
    // Between the two edges of the hysteresis neither test fires and the pin keeps its last state,
    // which is why `engaged` lives in the voice and is passed by reference. The release test comes
    // second, so it wins if both hold.
    auto pin = [&](bool& engaged, double gap) {
        if (d > 0.86 || gap > hysteresis) engaged = true;
        if (d < 0.07 || gap < -hysteresis) {
            engaged = false;
            return 0.0;
        }
        // An engaged pin conducts at least 0.2 at once, then rises to 1 at a gap of 0.44.
        return engaged ? 0.2 + 0.8 * smoothstep(num::clamp((gap + 0.04) / 0.48, 0.0, 1.0)) : 0.0;
    };
    for (ContactVoice& v : voices) {
        const double qa = pin(v.pin_a, gap_a);
        const double qb = pin(v.pin_b, gap_b);
        // The harmonic mean of the two pins: one open pin brings the whole contact to zero, and
        // the weaker one dominates. Values of 0.8 and 0.4 give 0.64 / 1.2, about 0.53. The tiny
        // term avoids 0 / 0 when both are open.
        v.quality_target = 2.0 * qa * qb / (qa + qb + 1e-9);
        contact += v.quality_target;
        // The second band sits at the material's ratio to the voice's pitch. More resonance means
        // less damping and a longer ring: band a goes from 1 / 1.3 down to 1 / 16.3.
        v.band_a.tune(v.freq, 1.0 / (15.0 * params[resonance] + 1.3), sub_rate);
        v.band_b.tune(v.freq * material_row[0], 1.0 / (22.0 * params[resonance] + 1.5), sub_rate);
        v.heat_rate = v.freq * (2.8 * params[voltage] + 0.4) / sub_rate;
    }
    // The divisor is held at one or more, so an empty voice list gives a contact of 0 and no
    // division by zero.
    contact /= static_cast<double>(std::max<std::size_t>(voices.size(), 1));

    // The parts of the voice step that only move here, computed as the step
    // would compute them.
    const double bias = material_row[2];
    tone_seat = 1.0 - seat;
    tone_drive = (0.8 * (1.0 - seat) + 1.0) * drive;
    tone_offset = 0.13 * params[wear] * (1.0 - seat) + bias;
    // What the clipper gives for a tone of zero. voice_tail subtracts it, so the offset bends the
    // wave unevenly without adding a constant level of its own.
    const double z = tone_offset * tone_drive;
    tone_rest = z / (std::fabs(z) + 1.0);
    seated_mix = 0.65 * seat;
    // The factor 1 / tone_drive + 1 undoes the clipper's loss at full scale. With a drive of 2 and
    // no offset, a tone of 1 clips to 2 / 3, and times 1.5 it is 1 again. As the plug seats, up to
    // 0.65 of the mix moves over to the unclipped tone.
    clipped_mix = (1.0 - 0.65 * seat) * (1.0 / tone_drive + 1.0);
    arc_gain = 0.7 * params[voltage] + 0.3;
    dry_mix = 0.9 - 0.35 * params[resonance];
}

// Takes a lone step and returns the master stage's output, without the tone filter, echo or fade
// of frame_out. It flips the parity of substeps, so later frames take the scalar path until
// another lone step.
Pair Instrument::substep() {
    return step();
}

// The state of one voice for one step, up to its tone's phase; false when
// the voice is silent (a released voice that has faded).
__attribute__((always_inline)) inline bool Instrument::voice_state(ContactVoice& v,
                                                                   double volt) noexcept {
    if (v.gate) {
        v.env += (1.0 - v.env) * v.attack_coeff;
    } else {
        // A voice that was struck again, pushed out or reset uses the short 4 ms decay; a plain
        // key release follows the patch.
        v.env *= v.quick ? quick_mult : release_mult;
        // Returning here freezes the rest of the voice's state and keeps it out of the mix. It
        // stays in the list until after_frame sweeps it.
        if (v.env < 1e-6) return false;
    }
    v.quality += (v.quality_target - v.quality) * v.quality_coeff;
    const double q = v.quality;
    // Both quotients by the rate in one division.
    const Halves moved =
        Halves{(0.82 * q + 0.18) * insertion * (1.0 - v.charge) * 24.0 - v.charge * (1.0 - q) * 8.0,
               90.0 * q * v.heat} /
        Halves{sub_rate, sub_rate};
    v.charge = num::clamp(v.charge + moved[0], 0.0, 1.0);
    // Heat builds where contact is poor and drains where it is good. moved[1] was worked out from
    // the heat before this line, so both terms use the same old value.
    v.heat = v.heat - moved[1] + (1.0 - v.heat) * (1.0 - q) * v.heat_rate;
    v.spark *= spark_decay;
    // Counted in steps and left to run below zero; the test below asks just whether the wait is
    // over.
    v.refractory -= 1.0;
    // An arc needs a plug that is partly in, not deeply seated, past its waiting time and hot
    // enough. Firing drops the heat to 16 per cent, so it has to build up again before the next
    // one.
    if (insertion > 0.0 && depth < 0.84 && v.refractory <= 0.0 && v.heat > arc_threshold) {
        v.heat *= 0.16;
        v.spark = std::min(v.spark + 0.6 + 0.4 * volt, 1.0);
        // Higher voices may arc more often: at 440 Hz and 96000 steps per second the wait is 96000
        // / 2280, about 42 steps.
        v.refractory = sub_rate / (5.0 * v.freq + 80.0);
        flash = 1.0;
    }
    // Pulling the plug fully out ends spark and heat at once instead of letting them decay.
    if (insertion == 0.0) {
        v.spark = 0.0;
        v.heat = 0.0;
    }
    v.phase = frac(v.phase + v.phase_step);
    return true;
}

// The rest of one voice's step from its tone: the clipper, the arc's noise,
// the band-passes and the voice's share of both channels, added to `out`.
__attribute__((always_inline)) inline void Instrument::voice_tail(ContactVoice& v,
                                                                  const VoiceMoment& m, double tone,
                                                                  double res, Pair& out) noexcept {
    const double q = m.quality;
    // The offset is added before the drive, so the positive and negative halves meet the curve at
    // different points and the clipped wave is no longer symmetrical.
    const double a = (tone_offset + tone) * tone_drive;
    const double diff = a / (std::fabs(a) + 1.0) - tone_rest;
    const double ctone = (seated_mix * tone + clipped_mix * diff) * (0.4 * m.charge + 0.6) * q;

    // A 32-bit xorshift generator; the order and direction of the three shifts are part of its
    // sequence and must match the lanes' copy in GroupLanes::voice.
    v.noise ^= v.noise << 13;
    v.noise ^= v.noise >> 17;
    v.noise ^= v.noise << 5;
    // The factor is 2^-31, which maps the word from 0 up to 2^32 onto -1 up to just below 1.
    const double n = static_cast<double>(v.noise) * 4.656612873077393e-10 - 1.0;
    // noise_lp follows the slow part of the noise; taking it away below leaves the bright part for
    // the arc.
    v.noise_lp += (n - v.noise_lp) * noise_coeff;
    const double arc =
        (1.0 - 0.7 * q) * (0.22 * (n - v.noise_lp) + 0.8 * tone) * m.spark * arc_gain;

    const double x = (arc + ctone) * insertion;
    const double band_a = v.band_a.process(x);
    const double band_b = v.band_b.process(x);
    // The envelope comes after the band-passes, so a release fades their ringing as well as the
    // sound that feeds them.
    const double mono = ((1.2 * band_b + 1.6 * band_a) * res + dry_mix * x) * m.env;
    const double side = 0.25 * (band_a - band_b) * res * m.env;
    // The side part is added on the left and taken away on the right, so it cancels when the
    // channels are summed, and the pan factors then add up to 2 for any pan.
    out.left += (1.0 - v.pan) * mono + side;
    out.right += (1.0 + v.pan) * mono - side;
}

__attribute__((always_inline)) inline Pair Instrument::step() noexcept {
    using namespace value;
    // Tested before the count moves on, so the control step precedes steps 0, 32, 64 and so on.
    // tone_states and frames_together keep the same schedule, and the paths agree only while all
    // three do.
    if (substeps % 32 == 0) control(true);
    ++substeps;

    const double res = params[resonance];
    const double volt = params[voltage];
    const double bias = material_row[2];
    Pair out;
    double charge_sum = 0.0;
    for (ContactVoice& v : voices) {
        if (!voice_state(v, volt)) continue;
        charge_sum += v.charge;
        const double theta = 2.0 * pi * v.phase;
        // The sine is bent by its own phase, most when charge is low and the plug is not seated,
        // and becomes pure as either reaches one. Dividing by 1.13 keeps the sum with the 0.13
        // overtone within -1 to 1.
        const double tone =
            (std::sin(theta + 0.5 * (1.0 - v.charge) * tone_seat * std::sin(theta)) +
             0.13 * std::sin(2.0 * theta + bias)) /
            1.13;
        voice_tail(v, VoiceMoment::of(v), tone, res, out);
    }
    // The mean runs over the whole list, including voices skipped as silent: one voice at 0.8
    // beside a faded one shows 0.4 until the sweep.
    charge = charge_sum / static_cast<double>(std::max<std::size_t>(voices.size(), 1));
    flash *= flash_decay;
    return master_stage(out);
}

// The master stage of one step: the soft clip, the DC block and the
// anti-alias filter of each channel.
__attribute__((always_inline)) inline Pair Instrument::master_stage(Pair out) noexcept {
    // The soft clip of both channels in one division.
    const Halves scaled{0.36 * out.left, 0.36 * out.right};
    const Halves clipped = scaled / Halves{std::fabs(scaled[0]) + 1.0, std::fabs(scaled[1]) + 1.0};
    auto master = [this](double y, double& in, double& prev_out, AntiAlias& aa) {
        const double blocked = y - in + dc_coeff * prev_out;
        in = y;
        // The feedback needs the blocker's own output; storing the anti-alias filter's result here
        // would put that filter inside the loop.
        prev_out = blocked;
        return aa.process(blocked);
    };
    return {master(clipped[0], dc_in.left, dc_out.left, aa_left),
            master(clipped[1], dc_in.right, dc_out.right, aa_right)};
}

// The patch is not read here: its values arrive through apply_patch and glide in control. The
// frame comes first, so a reset that runs out clears the state after its last sample has been
// made.
Pair Instrument::sample(const Patch& applied) {
    (void)applied;
    const Pair out = wide_ ? frame_wide(*this) : frame_plain(*this);
    after_frame();
    return out;
}

__attribute__((always_inline)) inline void Instrument::after_frame() noexcept {
    // A count of zero means no reset is pending, so it is tested before it is lowered, and clear
    // runs once, on the frame that reaches zero.
    if (reset_countdown > 0 && --reset_countdown == 0) clear();
    if ((substeps & 0xFF) == 0) {
        // The erase shifts the remaining voices, so an index or pointer into the list does not
        // survive this call. A held voice stays however low its envelope is.
        std::erase_if(voices, [](const ContactVoice& v) { return !v.gate && v.env <= 1e-6; });
    }
}

__attribute__((always_inline)) inline Pair Instrument::frame() noexcept {
    // The first step's output is dropped, which brings the rate down to one sample per frame. The
    // step still has to run through master_stage, as the anti-alias filter needs both samples to
    // remove what would otherwise fold back.
    step();
    return frame_out(step());
}

#if defined(__GNUC__) && defined(__x86_64__)
// The tone lanes of the frames of up to `lockstep` instances. Per live voice
// and step its phase theta and seat, and the lanes (theta, 2 theta + bias),
// then their sines; per instance its live voices of each step and its first
// lane.
struct Instrument::ToneLanes {
    static constexpr std::size_t most = 2 * max_voices * lockstep;
    struct Voices {
        std::array<std::array<ContactVoice*, max_voices>, 2> live;
        std::array<std::size_t, 2> lives;
        std::size_t first;
    };
    std::array<Voices, lockstep> of;
    // The four spare places take the zeros that tone_sines stores after the last lane; without
    // them a full set of voices would write past the end.
    alignas(32) std::array<double, most + 4> theta;
    alignas(32) std::array<double, most> seat;
    alignas(32) std::array<double, 2 * most + 4> outer;
    // What a voice's tail reads of its state, as its step left it.
    std::array<VoiceMoment, most> moment;
    std::size_t n = 0;
};

// Both steps of a frame with their tone sines on the library's vector math.
// A voice's state does not hang on its tone, so the states of both steps
// come first (the flash and the charge of each step kept as the steps keep
// them), then the sines of every voice and both steps four at a time, then
// the tails and master stages of each step in the voices' order. Starts on
// an even step: the controls are not taken between the two.
__attribute__((target("avx2"))) Pair Instrument::frame_vector() noexcept {
    // Just n has a starting value. The arrays are filled up to n by tone_states, then up to a
    // whole vector by tone_sines, so the three calls must keep this order.
    ToneLanes lanes;
    tone_states(lanes, 0);
    tone_sines(lanes);
    return tone_tails(lanes, 0);
}

__attribute__((target("avx2"), always_inline)) inline void
Instrument::tone_states(ToneLanes& lanes, std::size_t slot) noexcept {
    using namespace value;
    if (substeps % 32 == 0) control(true);
    // Both steps are counted at once. Nothing in voice_state reads substeps, so the early count
    // does not show.
    substeps += 2;
    const double volt = params[voltage];
    const double bias = material_row[2];
    const double count = static_cast<double>(std::max<std::size_t>(voices.size(), 1));
    ToneLanes::Voices& mine = lanes.of[slot];
    mine.first = lanes.n;
    std::size_t n = lanes.n;
    for (std::size_t step = 0; step < 2; ++step) {
        double charge_sum = 0.0;
        std::size_t lives = 0;
        for (ContactVoice& v : voices) {
            if (!voice_state(v, volt)) continue;
            charge_sum += v.charge;
            const double theta = 2.0 * pi * v.phase;
            lanes.theta[n] = theta;
            lanes.seat[n] = 0.5 * (1.0 - v.charge) * tone_seat;
            // Two lanes per voice and step, side by side: the even one becomes sin(theta) for the
            // phase bend, the odd one the overtone.
            lanes.outer[2 * n] = theta;
            lanes.outer[2 * n + 1] = 2.0 * theta + bias;
            // Copied, not referred to, because the second step changes the voice before the first
            // step's tail has run.
            lanes.moment[n] = VoiceMoment::of(v);
            ++n;
            // The list is kept per step, as a fading voice may sound in the first step and be
            // silent in the second.
            mine.live[step][lives++] = &v;
        }
        mine.lives[step] = lives;
        charge = charge_sum / count;
        flash *= flash_decay;
    }
    lanes.n = n;
}

__attribute__((target("avx2"), always_inline)) inline void
Instrument::tone_sines(ToneLanes& lanes) noexcept {
    namespace vm = quillory::numeric::vector_math;
    const std::size_t n = lanes.n;
    // Whole vectors: the lanes past the last are zeros.
    const std::size_t outer_whole = (2 * n + 3) / 4 * 4;
    // Rounds up to a multiple of four: with n = 3, the outer array has 6 values and becomes 8, the
    // inner one 3 and becomes 4.
    const std::size_t inner_whole = (n + 3) / 4 * 4;
    // (A store of four zeros where the lanes end: a loop to the next whole
    // vector would be a library call.)
    constexpr vm::V4 zeros{0.0, 0.0, 0.0, 0.0};
    std::memcpy(&lanes.outer[2 * n], &zeros, sizeof zeros);
    vm::sin_n(lanes.outer.data(), lanes.outer.data(), outer_whole);
    // theta is reused in place. It needs the sines already in outer, and after the second sin_n it
    // holds finished sines instead of angles, which is how tone_tails reads it.
    for (std::size_t i = 0; i < n; ++i) lanes.theta[i] += lanes.seat[i] * lanes.outer[2 * i];
    std::memcpy(&lanes.theta[n], &zeros, sizeof zeros);
    vm::sin_n(lanes.theta.data(), lanes.theta.data(), inner_whole);
}

__attribute__((target("avx2"), always_inline)) inline Pair
Instrument::tone_tails(const ToneLanes& lanes, std::size_t slot) noexcept {
    const double res = params[value::resonance];
    const ToneLanes::Voices& mine = lanes.of[slot];
    Pair s;
    // i runs on across both steps because tone_states laid the lanes down in that order, while k
    // starts again for each step's own list.
    for (std::size_t step = 0, i = mine.first; step < 2; ++step) {
        Pair out;
        for (std::size_t k = 0; k < mine.lives[step]; ++k, ++i) {
            voice_tail(*mine.live[step][k], lanes.moment[i],
                       (lanes.theta[i] + 0.13 * lanes.outer[2 * i + 1]) / 1.13, res, out);
        }
        // Both steps pass through the master stage to keep its filters moving, and the second
        // overwrites the first, as in `frame`.
        s = master_stage(out);
    }
    return frame_out(s);
}

// A lined-up group, one instance per lane of four, each lane doing its
// instance's scalar steps in their order: the voices (row k of the lanes
// holds the k-th voice of every instance), their tone sines, the master
// stages, tone filter and echo. Their states stay in the lanes for a whole
// run: an instance that steps a frame alone, clears or sweeps its silent
// voices puts its lane back first and takes it up again after; one that
// takes its control step takes up its new control values. Lanes past an
// instance's voices, and past the group's end, stay zero and are discarded.
struct Instrument::GroupLanes {
    using V = double __attribute__((vector_size(32)));
    using Bits = std::int64_t __attribute__((vector_size(32)));
    using Words = std::uint64_t __attribute__((vector_size(32)));

    // The DC block, the two sections of the anti-alias filter, the tone
    // filter and the echo's damping of each channel, and the fade.
    struct Channel {
        V dc_in, dc_out;
        V z1_first, z2_first, z1_second, z2_second;
        V a1_first, a2_first, b0_first, b1_first, b2_first;
        V a1_second, a2_second, b0_second, b1_second, b2_second;
        V tone, echo_lp;
    };
    Channel left{}, right{};
    V dc_coeff{}, damp_coeff{}, fade_coeff{}, gain{};

    // One voice of each instance; `noise` holds the 32-bit noise word in
    // the low half of each lane.
    struct Row {
        V env, quality, quality_target, quality_coeff, attack_coeff, charge, heat, heat_rate, spark,
            refractory, freq, phase, phase_step, noise_lp, pan;
        V s1_a, s2_a, g_a, k_a, h_a, s1_b, s2_b, g_b, k_b, h_b;
        Words noise;
        Bits present, gate, quick;
    };
    // Rows from `cleared` on are read by no lane yet: they are cleared as
    // an instance's voices first reach them.
    std::array<Row, max_voices> rows;
    std::size_t cleared = 0;
    std::array<std::size_t, lockstep> counts{};
    // The largest voice count in the group, which bounds the loop over rows in `frame`.
    std::size_t most = 0;

    // The values of the voice step and tail that follow an instance's
    // control values, its voice count for the mean charge, and the flash
    // and charge it shows.
    // (A rate of one past the group's end keeps the discarded lanes' sines
    // on the library's quick path.)
    V release_mult{}, quick_mult{}, insertion{}, sub_rate{1.0, 1.0, 1.0, 1.0}, spark_decay{},
        depth{}, arc_threshold{}, volt{}, flash_decay{}, tone_seat{}, bias{}, count{};
    V offset{}, drive{}, rest{}, seated{}, clipped{}, noise_coeff{}, arc_gain{}, dry{}, res{};
    V flash{}, charge{};
    // And of `frame_out`: the tone filter's coefficient, the fade's target,
    // the level and the echo's share (0.55 of the space).
    V tone_coeff{}, gain_target{}, level{}, wet{};

    __attribute__((target("avx2"), always_inline)) static V abs(V x) noexcept {
        return reinterpret_cast<V>(
            reinterpret_cast<Bits>(x) &
            Bits{0x7fffffffffffffff, 0x7fffffffffffffff, 0x7fffffffffffffff, 0x7fffffffffffffff});
    }
    __attribute__((target("avx2"), always_inline)) static V splat(double x) noexcept {
        return V{x, x, x, x};
    }
    // num::finite_or_zero(num::clamp(y, -0.94, 0.94)) in every lane.
    __attribute__((target("avx2"), always_inline)) static V bounded(V y) noexcept {
        const V lo = splat(-0.94), hi = splat(0.94);
        // A NaN fails both comparisons and passes through, and then the difference below is not
        // zero and turns it into 0. Infinities have already been cut to the limits by then.
        const V clamped = y < lo ? lo : (hi < y ? hi : y);
        return clamped - clamped == 0.0 ? clamped : V{};
    }
    // x - floor(x), as `frac`.
    __attribute__((target("avx2"), always_inline)) static V fractions(V x) noexcept {
        return x - reinterpret_cast<V>(_mm256_floor_pd(reinterpret_cast<__m256d>(x)));
    }
    // The 32-bit words of `w` as doubles (exact: 2^52 + w, less 2^52).
    __attribute__((target("avx2"), always_inline)) static V words(Words w) noexcept {
        const Words exponent = {0x4330000000000000, 0x4330000000000000, 0x4330000000000000,
                                0x4330000000000000};
        // Joining the bits works as an addition only while the upper half of each lane of w is
        // zero, which `voice` ensures when it masks its shifts.
        return reinterpret_cast<V>(w | exponent) - 4503599627370496.0;
    }

    __attribute__((target("avx2"), always_inline)) static void
    take(Channel& ch, std::size_t j, double in, double out, const AntiAlias& aa, double tone,
         double echo_lp) noexcept {
        ch.dc_in[j] = in;
        ch.dc_out[j] = out;
        ch.z1_first[j] = aa.first.z1;
        ch.z2_first[j] = aa.first.z2;
        ch.z1_second[j] = aa.second.z1;
        ch.z2_second[j] = aa.second.z2;
        ch.a1_first[j] = aa.first.a1;
        ch.a2_first[j] = aa.first.a2;
        ch.b0_first[j] = aa.first.b0;
        ch.b1_first[j] = aa.first.b1;
        ch.b2_first[j] = aa.first.b2;
        ch.a1_second[j] = aa.second.a1;
        ch.a2_second[j] = aa.second.a2;
        ch.b0_second[j] = aa.second.b0;
        ch.b1_second[j] = aa.second.b1;
        ch.b2_second[j] = aa.second.b2;
        ch.tone[j] = tone;
        ch.echo_lp[j] = echo_lp;
    }
    __attribute__((target("avx2"), always_inline)) static void put(const Channel& ch, std::size_t j,
                                                                   double& in, double& out,
                                                                   AntiAlias& aa, double& tone,
                                                                   double& echo_lp) noexcept {
        in = ch.dc_in[j];
        out = ch.dc_out[j];
        aa.first.z1 = ch.z1_first[j];
        aa.first.z2 = ch.z2_first[j];
        aa.second.z1 = ch.z1_second[j];
        aa.second.z2 = ch.z2_second[j];
        tone = ch.tone[j];
        echo_lp = ch.echo_lp[j];
    }

    // Lane `j` from instance `c` (its master stages, voices and control
    // values), and back.
    __attribute__((target("avx2"), always_inline)) void take(std::size_t j,
                                                             const Instrument& c) noexcept {
        take(left, j, c.dc_in.left, c.dc_out.left, c.aa_left, c.tone_state.left, c.echo_lp.left);
        take(right, j, c.dc_in.right, c.dc_out.right, c.aa_right, c.tone_state.right,
             c.echo_lp.right);
        dc_coeff[j] = c.dc_coeff;
        damp_coeff[j] = c.damp_coeff;
        fade_coeff[j] = c.fade_coeff;
        gain[j] = c.gain;
        // take_voices must come first, since take_controls loops over the voice count it sets.
        take_voices(j, c);
        take_controls(j, c);
    }
    // Writes back just what the steps change; coefficients and targets belong to the instance and
    // were only copied in. The instance's voice list must still be the one that was taken, so put
    // has to come before anything that adds or erases voices.
    __attribute__((target("avx2"), always_inline)) void put(std::size_t j,
                                                            Instrument& c) const noexcept {
        put(left, j, c.dc_in.left, c.dc_out.left, c.aa_left, c.tone_state.left, c.echo_lp.left);
        put(right, j, c.dc_in.right, c.dc_out.right, c.aa_right, c.tone_state.right,
            c.echo_lp.right);
        c.gain = gain[j];
        for (std::size_t k = 0; k < counts[j]; ++k) {
            const Row& r = rows[k];
            ContactVoice& v = c.voices[k];
            v.env = r.env[j];
            v.quality = r.quality[j];
            v.charge = r.charge[j];
            v.heat = r.heat[j];
            v.spark = r.spark[j];
            v.refractory = r.refractory[j];
            v.phase = r.phase[j];
            v.noise = static_cast<std::uint32_t>(r.noise[j]);
            v.noise_lp = r.noise_lp[j];
            v.band_a.s1 = r.s1_a[j];
            v.band_a.s2 = r.s2_a[j];
            v.band_b.s1 = r.s1_b[j];
            v.band_b.s2 = r.s2_b[j];
        }
        c.flash = flash[j];
        c.charge = charge[j];
    }

    // The voices of instance `c` into lane `j`; the rows its voices left
    // are cleared.
    __attribute__((target("avx2"), always_inline)) void take_voices(std::size_t j,
                                                                    const Instrument& c) noexcept {
        const std::size_t had = counts[j];
        counts[j] = c.voices.size();
        // A whole row is wiped the first time a voice count reaches it, for every lane at once. No
        // lane has stored anything there yet, because `cleared` only grows.
        for (; cleared < counts[j]; ++cleared) rows[cleared] = Row{};
        // Going up to the larger of the old and new counts also visits the rows this instance has
        // just left, whose lane is zeroed below so that an erased voice does not sound on.
        for (std::size_t k = 0; k < std::max(had, counts[j]); ++k) {
            Row& r = rows[k];
            if (k >= counts[j]) {
                for (V* x : {&r.env,
                             &r.quality,
                             &r.quality_target,
                             &r.quality_coeff,
                             &r.attack_coeff,
                             &r.charge,
                             &r.heat,
                             &r.heat_rate,
                             &r.spark,
                             &r.refractory,
                             &r.freq,
                             &r.phase,
                             &r.phase_step,
                             &r.noise_lp,
                             &r.pan,
                             &r.s1_a,
                             &r.s2_a,
                             &r.g_a,
                             &r.k_a,
                             &r.h_a,
                             &r.s1_b,
                             &r.s2_b,
                             &r.g_b,
                             &r.k_b,
                             &r.h_b})
                    (*x)[j] = 0.0;
                r.noise[j] = 0;
                r.present[j] = r.gate[j] = r.quick[j] = 0;
                continue;
            }
            const ContactVoice& v = c.voices[k];
            r.env[j] = v.env;
            r.quality[j] = v.quality;
            r.quality_coeff[j] = v.quality_coeff;
            r.attack_coeff[j] = v.attack_coeff;
            r.charge[j] = v.charge;
            r.heat[j] = v.heat;
            r.spark[j] = v.spark;
            r.refractory[j] = v.refractory;
            r.freq[j] = v.freq;
            r.phase[j] = v.phase;
            r.phase_step[j] = v.phase_step;
            r.noise_lp[j] = v.noise_lp;
            r.pan[j] = v.pan;
            r.s1_a[j] = v.band_a.s1;
            r.s2_a[j] = v.band_a.s2;
            r.s1_b[j] = v.band_b.s1;
            r.s2_b[j] = v.band_b.s2;
            r.noise[j] = v.noise;
            // Masks are all ones or all zeros per lane, hence -1 for true: they are combined bit
            // by bit and choose between vectors.
            r.present[j] = -1;
            r.gate[j] = v.gate ? -1 : 0;
            r.quick[j] = v.quick ? -1 : 0;
        }
        // Taken over the whole group, so the row loop becomes shorter as soon as the instance with
        // the most voices loses some.
        most = *std::max_element(counts.begin(), counts.end());
        count[j] = static_cast<double>(std::max<std::size_t>(counts[j], 1));
        flash[j] = c.flash;
        charge[j] = c.charge;
    }

    // What instance `c`'s control step sets, into lane `j`, and the fade's
    // target (set by its notes and resets, between runs).
    __attribute__((target("avx2"), always_inline)) void
    take_controls(std::size_t j, const Instrument& c) noexcept {
        for (std::size_t k = 0; k < counts[j]; ++k) {
            Row& r = rows[k];
            const ContactVoice& v = c.voices[k];
            r.quality_target[j] = v.quality_target;
            r.heat_rate[j] = v.heat_rate;
            r.g_a[j] = v.band_a.g;
            r.k_a[j] = v.band_a.k;
            r.h_a[j] = v.band_a.h;
            r.g_b[j] = v.band_b.g;
            r.k_b[j] = v.band_b.k;
            r.h_b[j] = v.band_b.h;
        }
        // Some of these are fixed for an instance's life, but level, space, voltage and resonance
        // glide with each control step, so the lanes would keep stale values if this were not
        // called after it.
        const std::pair<V*, double> values[] = {{&release_mult, c.release_mult},
                                                {&quick_mult, c.quick_mult},
                                                {&insertion, c.insertion},
                                                {&sub_rate, c.sub_rate},
                                                {&spark_decay, c.spark_decay},
                                                {&depth, c.depth},
                                                {&arc_threshold, c.arc_threshold},
                                                {&volt, c.params[value::voltage]},
                                                {&flash_decay, c.flash_decay},
                                                {&tone_seat, c.tone_seat},
                                                {&bias, c.material_row[2]},
                                                {&offset, c.tone_offset},
                                                {&drive, c.tone_drive},
                                                {&rest, c.tone_rest},
                                                {&seated, c.seated_mix},
                                                {&clipped, c.clipped_mix},
                                                {&noise_coeff, c.noise_coeff},
                                                {&arc_gain, c.arc_gain},
                                                {&dry, c.dry_mix},
                                                {&res, c.params[value::resonance]},
                                                {&tone_coeff, c.tone_coeff},
                                                {&gain_target, c.gain_target},
                                                {&level, c.params[value::level]},
                                                {&wet, 0.55 * c.params[value::space]}};
        for (const auto& [lanes, x] : values) (*lanes)[j] = x;
    }

    __attribute__((target("avx2"), always_inline)) static V band(V x, V& s1, V& s2, V g, V k,
                                                                 V h) noexcept {
        const V bp = ((x - s2) * g + s1) * h;
        const V lp = g * bp + s2;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        return bp * k;
    }

    // One step of the voices of row `r`: `voice_state`, the tone's sines
    // and `voice_tail` in every lane where the voice sounds (`lined` masks
    // the instances on the group's step); its share of the mix is added to
    // the sums, its charge to `charge_sum`, and its arcs to `fired`.
    __attribute__((target("avx2"), always_inline)) void
    voice(Row& r, Bits lined, V& sum_left, V& sum_right, V& charge_sum, Bits& fired) noexcept {
        namespace vm = quillory::numeric::vector_math;
        const V one = splat(1.0), zero{};
        const V env_held = r.env + (1.0 - r.env) * r.attack_coeff;
        const V env_fading = r.env * (r.quick ? quick_mult : release_mult);
        const V env = r.gate ? env_held : env_fading;
        // Stored without the `live` mask, because voice_state also lowers a released voice's
        // envelope before finding it silent. A lane that is off the group's step gets a wrong
        // value here, which take replaces after the frame.
        r.env = env;
        const Bits live = lined & r.present & (r.gate | ~(env < 1e-6));

        const V q = r.quality + (r.quality_target - r.quality) * r.quality_coeff;
        const V moved_charge =
            ((0.82 * q + 0.18) * insertion * (1.0 - r.charge) * 24.0 - r.charge * (1.0 - q) * 8.0) /
            sub_rate;
        const V moved_heat = 90.0 * q * r.heat / sub_rate;
        const V charged = r.charge + moved_charge;
        const V ch = charged < 0.0 ? zero : (1.0 < charged ? one : charged);
        V heat = r.heat - moved_heat + (1.0 - r.heat) * (1.0 - q) * r.heat_rate;
        V spark = r.spark * spark_decay;
        V refractory = r.refractory - 1.0;
        const Bits arcs =
            (insertion > 0.0) & (depth < 0.84) & (refractory <= 0.0) & (heat > arc_threshold);
        heat = arcs ? heat * 0.16 : heat;
        const V sparked = spark + 0.6 + 0.4 * volt;
        spark = arcs ? (1.0 < sparked ? one : sparked) : spark;
        refractory = arcs ? sub_rate / (5.0 * r.freq + 80.0) : refractory;
        // Arcs worked out in silent or absent lanes are masked off, so they cannot light the
        // flash.
        fired |= arcs & live;
        const Bits unplugged = insertion == 0.0;
        spark = unplugged ? zero : spark;
        heat = unplugged ? zero : heat;
        const V phase = fractions(r.phase + r.phase_step);
        // From here on the new state is kept just where the voice sounds; elsewhere the old values
        // stay, matching the early return of the scalar step.
        r.quality = live ? q : r.quality;
        r.charge = live ? ch : r.charge;
        r.heat = live ? heat : r.heat;
        r.spark = live ? spark : r.spark;
        r.refractory = live ? refractory : r.refractory;
        r.phase = live ? phase : r.phase;
        charge_sum = live ? charge_sum + ch : charge_sum;

        const V theta = 2.0 * pi * phase;
        const V seat = 0.5 * (1.0 - ch) * tone_seat;
        const V outer = vm::sin4(2.0 * theta + bias);
        const V inner = vm::sin4(theta + seat * vm::sin4(theta));
        const V tone = (inner + 0.13 * outer) / 1.13;

        const V a = (offset + tone) * drive;
        const V diff = a / (abs(a) + 1.0) - rest;
        const V ctone = (seated * tone + clipped * diff) * (0.4 * ch + 0.6) * q;
        const Words low = {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
        Words w = r.noise;
        // The lanes are 64 bits wide, so a left shift carries bits beyond the 32-bit word; the
        // mask drops them as a 32-bit integer would. The right shift brings in nothing from above
        // and needs no mask.
        w ^= (w << 13) & low;
        w ^= w >> 17;
        w ^= (w << 5) & low;
        const V noise = words(w) * 4.656612873077393e-10 - 1.0;
        const V noise_lp = r.noise_lp + (noise - r.noise_lp) * noise_coeff;
        const V arc = (1.0 - 0.7 * q) * (0.22 * (noise - noise_lp) + 0.8 * tone) * spark * arc_gain;
        const V x = (arc + ctone) * insertion;
        // Worked on as copies, since `band` changes the states it is given in every lane and the
        // lanes that are not live must keep theirs.
        V s1_a = r.s1_a, s2_a = r.s2_a, s1_b = r.s1_b, s2_b = r.s2_b;
        const V band_a = band(x, s1_a, s2_a, r.g_a, r.k_a, r.h_a);
        const V band_b = band(x, s1_b, s2_b, r.g_b, r.k_b, r.h_b);
        const V mono = ((1.2 * band_b + 1.6 * band_a) * res + dry * x) * env;
        const V side = 0.25 * (band_a - band_b) * res * env;
        sum_left = live ? sum_left + ((1.0 - r.pan) * mono + side) : sum_left;
        sum_right = live ? sum_right + ((1.0 + r.pan) * mono - side) : sum_right;
        r.noise = live ? w : r.noise;
        r.noise_lp = live ? noise_lp : r.noise_lp;
        r.s1_a = live ? s1_a : r.s1_a;
        r.s2_a = live ? s2_a : r.s2_a;
        r.s1_b = live ? s1_b : r.s1_b;
        r.s2_b = live ? s2_b : r.s2_b;
    }

    // `master_stage` of one channel in every lane.
    __attribute__((target("avx2"), always_inline)) V master(Channel& ch, V sum) const noexcept {
        const V scaled = 0.36 * sum;
        const V y = scaled / (abs(scaled) + 1.0);
        const V blocked = y - ch.dc_in + dc_coeff * ch.dc_out;
        ch.dc_in = y;
        ch.dc_out = blocked;
        const V first = ch.b0_first * blocked + ch.z1_first;
        // z1 takes the old z2, so it must be moved before z2 is overwritten on the next line.
        ch.z1_first = ch.b1_first * blocked - ch.a1_first * first + ch.z2_first;
        ch.z2_first = ch.b2_first * blocked - ch.a2_first * first;
        const V second = ch.b0_second * first + ch.z1_second;
        ch.z1_second = ch.b1_second * first - ch.a1_second * second + ch.z2_second;
        ch.z2_second = ch.b2_second * first - ch.a2_second * second;
        return second;
    }

    // One frame of the lined instances of `group` (their control steps
    // taken), their outputs into `out`.
    template <std::size_t N>
    __attribute__((target("avx2"), always_inline)) void
    frame(Instrument* const* group, const std::array<bool, N>& lined, Pair* out) noexcept {
        Bits on{};
        for (std::size_t j = 0; j < N; ++j) on[j] = lined[j] ? -1 : 0;
        V s_left{}, s_right{};
        for (std::size_t step = 0; step < 2; ++step) {
            V sum_left{}, sum_right{}, charge_sum{};
            Bits fired{};
            for (std::size_t k = 0; k < most; ++k)
                voice(rows[k], on, sum_left, sum_right, charge_sum, fired);
            charge = on ? charge_sum / count : charge;
            // One arc from any voice of the instance sets the flash to one, and the decay follows
            // in the same step, as it does in `step`. After an arc the flash therefore reads
            // flash_decay, not 1.
            flash = on ? (fired ? splat(1.0) : flash) * flash_decay : flash;
            s_left = master(left, sum_left);
            s_right = master(right, sum_right);
        }
        // `frame_out` in every lane; the echo lines are read and written
        // lane by lane.
        V t_left{}, t_right{};
        for (std::size_t j = 0; j < N; ++j) {
            if (!lined[j]) continue;
            const Instrument& c = *group[j];
            // The echo lines differ in length and position between instances, so they cannot be
            // lanes of one vector. They are read here, before the new values are written to the
            // same places.
            t_left[j] = c.echo_left[c.echo_pos[0]];
            t_right[j] = c.echo_right[c.echo_pos[1]];
        }
        left.tone += (s_left - left.tone) * tone_coeff;
        right.tone += (s_right - right.tone) * tone_coeff;
        left.echo_lp += (t_left - left.echo_lp) * damp_coeff;
        right.echo_lp += (t_right - right.echo_lp) * damp_coeff;
        gain += (gain_target - gain) * fade_coeff;
        // Each channel feeds back the other's damped echo, so repeats change sides. Both echo_lp
        // values must already be updated for this frame, as in frame_out.
        const V write_left = left.tone + 0.32 * right.echo_lp;
        const V write_right = right.tone + 0.32 * left.echo_lp;
        const V scale = gain * level * 0.9;
        const V y_left = scale * (left.tone + wet * t_left);
        const V y_right = scale * (right.tone + wet * t_right);
        const V bounded_left = bounded(y_left), bounded_right = bounded(y_right);
        for (std::size_t j = 0; j < N; ++j) {
            if (!lined[j]) continue;
            Instrument& c = *group[j];
            c.echo_left[c.echo_pos[0]] = static_cast<float>(write_left[j]);
            c.echo_right[c.echo_pos[1]] = static_cast<float>(write_right[j]);
            if (++c.echo_pos[0] == c.echo_left.size()) c.echo_pos[0] = 0;
            if (++c.echo_pos[1] == c.echo_right.size()) c.echo_pos[1] = 0;
            out[j] = {bounded_left[j], bounded_right[j]};
        }
    }
};

template <std::size_t N>
__attribute__((target("avx2"))) void Instrument::frames_together(Instrument* const* group,
                                                                 const std::span<Pair>* out,
                                                                 std::size_t n) noexcept {
    // The instances share nothing but their lanes, and a lane's sine does
    // not hang on its neighbours. An instance on an odd step (a lone step
    // was taken) steps its frame alone.
    GroupLanes stages;
    // From here until the last put, the running state of each instance lives in its lane and the
    // copy in the instance is out of date.
    for (std::size_t v = 0; v < N; ++v) stages.take(v, *group[v]);
    std::array<bool, N> lined{};
    std::array<Pair, N> frame_out{};
    for (std::size_t frame = 0; frame < n; ++frame) {
        for (std::size_t v = 0; v < N; ++v) {
            Instrument& c = *group[v];
            lined[v] = c.substeps % 2 == 0;
            if (!lined[v]) {
                // The group's step also runs over this lane and spoils it, so the state goes back
                // to the instance first; the scalar frame then works on it and take loads it
                // again.
                stages.put(v, c);
                continue;
            }
            // The controls are taken on an even step only.
            if (c.substeps % 32 == 0) {
                // control touches neither envelopes, charge, phases nor filter states, so the lane
                // need not be put back first; what it sets is copied in by take_controls.
                c.control(true);
                stages.take_controls(v, c);
            }
            c.substeps += 2;
        }
        stages.frame<N>(group, lined, frame_out.data());
        for (std::size_t v = 0; v < N; ++v) {
            Instrument& c = *group[v];
            if (!lined[v]) {
                // Its lane was put back before the group's step.
                frame_out[v] = c.frame();
                stages.take(v, c);
            }
            out[v][frame] = frame_out[v];
            // `after_frame` changes nothing else.
            if (c.reset_countdown > 0 || (c.substeps & 0xFF) == 0) {
                stages.put(v, c);
                c.after_frame();
                stages.take(v, c);
            }
        }
    }
    for (std::size_t v = 0; v < N; ++v) stages.put(v, *group[v]);
}
#endif

void Instrument::sample_runs(std::span<HostedEngine* const> group,
                             std::span<const Patch* const> applied,
                             std::span<const std::span<Pair>> out) {
#if defined(__GNUC__) && defined(__x86_64__)
    // The group code is built for AVX2 and uses the library's vector sine, so an instance
    // qualifies only if it would use both on its own. Otherwise the run goes to the base class.
    const auto lined_up = [](const Instrument& e) { return e.wide_ && e.vector_math_; };
    const auto together = []<std::size_t N>(Instrument** engines, const std::span<Pair>* runs,
                                            std::size_t n) {
        frames_together<N>(engines, runs, n);
    };
    if (step_lined_up<Instrument, lockstep>(group, out, 2, lined_up, together)) return;
#endif
    HostedEngine::sample_runs(group, applied, out);
}

__attribute__((always_inline)) inline Pair Instrument::frame_out(Pair s) noexcept {
    tone_state.left += (s.left - tone_state.left) * tone_coeff;
    tone_state.right += (s.right - tone_state.right) * tone_coeff;

    // Read before the write to the same place below, so each line delays by its full length.
    const double t1 = echo_left[echo_pos[0]];
    const double t2 = echo_right[echo_pos[1]];
    echo_lp.left += (t1 - echo_lp.left) * damp_coeff;
    echo_lp.right += (t2 - echo_lp.right) * damp_coeff;
    gain += (gain_target - gain) * fade_coeff;
    echo_left[echo_pos[0]] = static_cast<float>(tone_state.left + 0.32 * echo_lp.right);
    echo_right[echo_pos[1]] = static_cast<float>(tone_state.right + 0.32 * echo_lp.left);
    // The two positions wrap separately because the lines have different lengths.
    if (++echo_pos[0] == echo_left.size()) echo_pos[0] = 0;
    if (++echo_pos[1] == echo_right.size()) echo_pos[1] = 0;

    const double scale = gain * params[value::level] * 0.9;
    const double space = 0.55 * params[value::space];
    const Pair out{
        num::finite_or_zero(num::clamp(scale * (tone_state.left + space * t1), -0.94, 0.94)),
        num::finite_or_zero(num::clamp(scale * (tone_state.right + space * t2), -0.94, 0.94))};
    return out;
}

// Drops the voices and the sound still in the echo and filters. make sets coefficients only, so
// the sections come back as newly constructed. With gain at zero the next note fades in;
// gain_target, the latches and the parameters are left alone.
void Instrument::clear() noexcept {
    voices.clear();
    std::fill(echo_left.begin(), echo_left.end(), 0.0f);
    std::fill(echo_right.begin(), echo_right.end(), 0.0f);
    dc_in = dc_out = echo_lp = tone_state = {};
    aa_left = AntiAlias::make(sample_rate, sub_rate);
    aa_right = AntiAlias::make(sample_rate, sub_rate);
    flash = 0.0;
    gain = 0.0;
}

// The exact kernels need both support at build time and AVX2 with FMA in the processor; without
// either, control stays on the library's calls.
void Instrument::set_exact_control(bool exact) noexcept {
    exact_control_ = exact && QUILLORY_EXACT_MATH != 0 && num::avx2_fma_available();
}

void Instrument::set_wide(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
}

std::size_t Instrument::held_count() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(voices.begin(), voices.end(), [](const ContactVoice& v) { return v.gate; }));
}

// Several voices can share a key after a repeated strike, so the whole list is walked. `quick` is
// not touched, and a voice already on its short fade keeps it.
void Instrument::release_key(std::int16_t key) noexcept {
    for (ContactVoice& v : voices) {
        if (v.key == key) v.gate = false;
    }
}

// Room is made in three stages: earlier voices of the same key get the short fade, then one held
// voice is let go if too many are held, then one voice is erased if the list is full. Fading comes
// before counting so that a repeated key does not cost another key its place.
void Instrument::on(std::int16_t key, std::uint8_t note) {
    for (ContactVoice& v : voices) {
        if (v.key == key) {
            v.gate = false;
            v.quick = true;
        }
    }
    if (held_count() >= max_held) {
        ContactVoice* quietest = nullptr;
        for (ContactVoice& v : voices) {
            if (!v.gate) continue;
            // Equal envelopes, such as several notes struck together, are settled by the lower
            // serial, so the oldest goes first.
            if (!quietest || v.env < quietest->env ||
                (v.env == quietest->env && v.serial < quietest->serial)) {
                quietest = &v;
            }
        }
        if (quietest) {
            quietest->gate = false;
            quietest->quick = true;
        }
    }
    if (voices.size() >= max_voices) {
        auto quietest = voices.begin();
        for (auto it = voices.begin(); it != voices.end(); ++it) {
            if (it->env < quietest->env) quietest = it;
        }
        // Unlike the held limit above, this cuts a voice off at once, held or not, which is why
        // the quietest is chosen.
        voices.erase(quietest);
    }
    ++serial;
    // Pitch is held between about 32.7 Hz (note 24) and 2093 Hz (note 96). `key` keeps the
    // caller's number, so a release still finds a voice whose pitch was limited.
    const unsigned n = std::clamp<unsigned>(note, 24, 96);
    ContactVoice v;
    v.freq = 440.0 * std::exp2((static_cast<double>(n) - 69.0) / 12.0);
    v.phase_step = v.freq / sub_rate;
    // Neighbouring notes are spread over seven places from -0.105 to 0.105; note 60 has a
    // remainder of 4 and lands at 0.035.
    v.pan = (static_cast<double>(n % 7) - 3.0) * 0.035;
    v.attack_coeff = 1.0 - std::exp(-1.0 / (0.006 * sub_rate));
    v.quality_coeff = 1.0 - std::exp(-1.0 / (0.0007 * sub_rate));
    // The serial goes into the seed, so the same note struck twice does not repeat its noise.
    v.noise = (n * 7919u) ^ (serial * 104729u) ^ 2654435769u;
    v.serial = serial;
    v.key = key;
    v.gate = true;
    voices.push_back(v);
    // Gives the new voice its contact target, heat rate and band coefficients at once; it might
    // otherwise wait up to 31 steps for the next control step. It must follow the push, as control
    // works on the voices in the list.
    control(false);
    gain_target = 1.0;
    // Cancels a reset still fading out, whose clear would otherwise remove the voice just added.
    reset_countdown = 0;
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    switch (a.op) {
    case op::reset:
    case op::settle:
    case op::rearm:
        for (ContactVoice& v : voices) {
            v.gate = false;
            v.quick = true;
        }
        latched.fill(false);
        gain_target = 0.0;
        // The count is in frames, about 1680 at 48000 Hz. The gain fades with a 3 ms time
        // constant, so after 35 ms it is around a hundred-thousandth and clear makes no click. The
        // minimum of one matters because zero means that no reset is pending.
        reset_countdown = std::max<std::uint64_t>(
            1, num::saturating_cast<std::uint64_t>(std::ceil(0.035 * sample_rate)));
        break;
    case op::trigger:
        on(free_key, last_note);
        break;
    case op::note:
        // Notes beyond the latch table are ignored, since each branch below indexes it.
        if (a.note >= latched.size()) break;
        if (a.on != 0) {
            last_note = a.note;
            // While the drone is on it moves to the newest note, and the key still gets a voice of
            // its own below.
            if (drone) on(free_key, a.note);
            // With the latch on, a key toggles: the first press sounds and stays after its
            // release, the second press ends it.
            if (latch && latched[a.note]) {
                latched[a.note] = false;
                release_key(a.note);
            } else {
                latched[a.note] = latch;
                on(a.note, a.note);
            }
        } else if (!latched[a.note]) {
            release_key(a.note);
        }
        break;
    case op::sustain: {
        const bool was = latch;
        latch = a.note != 0;
        // Turning the latch off releases the notes it was holding. Setting it again to the state
        // it already has changes nothing.
        if (was && !latch) {
            for (std::size_t n = 0; n < latched.size(); ++n) {
                if (latched[n]) release_key(static_cast<std::int16_t>(n));
            }
            latched.fill(false);
        }
        break;
    }
    default:
        break;
    }
}

void Instrument::apply_patch(const Patch& applied) {
    for (std::size_t k = 0; k < live_values; ++k) last_patch[k] = read(applied, k);
    // Until a first note has been struck there is nothing to hear, so the values jump to the patch
    // and do not glide up from the defaults.
    if (serial == 0) {
        params = last_patch;
        control(false);
    }
    const bool wanted = applied.values[value::drone] >= 0.5;
    // Acts on a change only; otherwise each patch applied with the drone on would strike it again.
    // A NaN fails the comparison above and counts as off.
    if (wanted != drone) {
        drone = wanted;
        if (drone) {
            on(free_key, last_note);
        } else {
            release_key(free_key);
        }
    }
}

void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    // Depth and contact date from the last control step, charge and flash from the last step. The
    // voice count includes faded voices that have not been swept yet.
    view.primary = {depth, contact, charge, flash, static_cast<double>(voices.size())};
    view.secondary.clear();
    view.segments.clear();
    const char* state = "Ready";
    if (!voices.empty()) {
        // The order of the tests decides the word: a shallow depth reads as disconnected whatever
        // the contact says, and an arc gap is what remains when the plug is in but the mean
        // contact is 0.05 or less.
        if (depth < 0.06) {
            state = "Disconnected";
        } else if (contact > 0.65) {
            state = "Seated";
        } else if (contact > 0.05) {
            state = "Contact";
        } else {
            state = "Arc gap";
        }
    }
    std::string text = state;
    text.append(" · charge ")
        .append(percent(charge))
        .append("% · depth ")
        .append(percent(depth))
        .append("%");
    view.text = std::move(text);
    view.stopped = false;
}

} // namespace contact

std::unique_ptr<HostedEngine> make_contact(double sample_rate) {
    return std::make_unique<contact::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
