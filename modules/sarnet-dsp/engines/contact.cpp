// CONTACT engine: pins, charge, arcs, band-passes, the 2x voice model with
// its anti-alias filter, brightness, echo, the reset fade and the view.

#include "modules/sarnet-dsp/engines/contact.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/numeric/vector_math.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

namespace sarnet::dsp {

namespace contact {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

constexpr std::size_t live_values = 12;

// Two values worked on together; each lane does what the scalar code does.
using Halves = double __attribute__((vector_size(16)));

double smoothstep(double x) noexcept {
    return (3.0 - 2.0 * x) * x * x;
}

double frac(double x) noexcept {
    return x - std::floor(x);
}

// Row k of the engine's table: NaN gives the default, the rest is held in range.
double read(const Patch& patch, std::size_t k) noexcept {
    const ParamSpec& row = spec_table(Engine::Contact)[k];
    const double x = patch.values[k];
    return std::isnan(x) ? row.default_value : num::clamp(x, row.min, row.max);
}

std::size_t line_length(double seconds, double rate) noexcept {
    return std::max<std::size_t>(1, num::saturating_cast<std::size_t>(std::ceil(seconds * rate)));
}

std::string percent(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", x * 100.0);
    return text;
}

} // namespace

void Band::tune(double frequency, double damping, double rate) noexcept {
    g = std::tan(pi * std::min(frequency, 0.18 * rate) / rate);
    k = damping;
    h = 1.0 / ((k + g) * g + 1.0);
}

double Band::process(double x) noexcept {
    const double bp = ((x - s2) * g + s1) * h;
    const double lp = g * bp + s2;
    s1 = 2.0 * bp - s1;
    s2 = 2.0 * lp - s2;
    return bp * k;
}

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

__attribute__((target("avx2"))) Pair frame_wide(Instrument& c) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    // A frame starts on an even step unless a lone step was taken.
    if (c.vector_math_ && c.substeps % 2 == 0) return c.frame_vector();
#endif
    return c.frame();
}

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
    voices.reserve(max_voices);
    set_wide(true);
    const auto table = spec_table(Engine::Contact);
    for (std::size_t k = 0; k < live_values; ++k)
        params[k] = last_patch[k] = table[k].default_value;
    control(true);
}

void Instrument::control(bool smoothing) {
    using namespace value;
    if (smoothing) {
        for (std::size_t k = 0; k < live_values; ++k)
            params[k] += (last_patch[k] - params[k]) * smooth_coeff;
        lfo_phase = frac(lfo_phase + 0.08 * std::pow(150.0, params[rate]) * 32.0 / sub_rate);
        const double t = static_cast<double>(substeps) / sub_rate;
        wobble += (std::sin(std::sin(2.976 * t) + 16.608 * t) - wobble) * smooth_coeff;
    }
    material_row =
        materials[std::min<unsigned>(num::round_to_int<unsigned>(last_patch[material]), 2)];
    const double d =
        num::clamp(params[value::depth] + 0.26 * params[motion] *
                                              (std::sin(2.0 * pi * lfo_phase) +
                                               0.25 * std::sin(4.0 * pi * lfo_phase + 0.7)),
                   0.0, 1.0);
    depth = d;
    contact = 0.0;
    insertion = smoothstep(num::clamp((d - 0.045) / 0.115, 0.0, 1.0));
    seat = smoothstep(num::clamp((d - 0.48) / 0.44000000000000006, 0.0, 1.0));
    release_mult =
        std::exp(-6.907755 / ((2.8 * params[release] * params[release] + 0.035) * sub_rate));
    spark_decay =
        std::exp(-1.0 / ((0.0045 * params[resonance] + 0.0007) * sub_rate * material_row[3]));
    tone_coeff = 1.0 - std::exp(-2.0 * pi * 450.0 * std::pow(28.0, params[tone]) / sample_rate);
    drive = 5.0 * params[voltage] + 0.75;
    arc_threshold = (0.1 * params[wear] - 0.58 * d + 0.86) * material_row[1];

    const double w = params[wear];
    const double p = params[pressure];
    const double hysteresis = 0.023 * p + 0.007;
    const double gap_a =
        d - (0.025 * wobble * w +
             0.11 * w * (0.62 * std::sin(83.0 * d) + 0.27 * std::sin(211.0 * d + 2.1)) + 0.43 -
             0.12 * p);
    const double gap_b =
        d - (0.025 * wobble * w +
             0.11 * w * (0.62 * std::sin(97.0 * d + 1.9) + 0.27 * std::sin(193.0 * d + 2.1)) +
             0.46499999999999997 - 0.12 * p);
    auto pin = [&](bool& engaged, double gap) {
        if (d > 0.86 || gap > hysteresis) engaged = true;
        if (d < 0.07 || gap < -hysteresis) {
            engaged = false;
            return 0.0;
        }
        return engaged ? 0.2 + 0.8 * smoothstep(num::clamp((gap + 0.04) / 0.48, 0.0, 1.0)) : 0.0;
    };
    for (ContactVoice& v : voices) {
        const double qa = pin(v.pin_a, gap_a);
        const double qb = pin(v.pin_b, gap_b);
        v.quality_target = 2.0 * qa * qb / (qa + qb + 1e-9);
        contact += v.quality_target;
        v.band_a.tune(v.freq, 1.0 / (15.0 * params[resonance] + 1.3), sub_rate);
        v.band_b.tune(v.freq * material_row[0], 1.0 / (22.0 * params[resonance] + 1.5), sub_rate);
        v.heat_rate = v.freq * (2.8 * params[voltage] + 0.4) / sub_rate;
    }
    contact /= static_cast<double>(std::max<std::size_t>(voices.size(), 1));

    // The parts of the voice step that only move here, computed as the step
    // would compute them.
    const double bias = material_row[2];
    tone_seat = 1.0 - seat;
    tone_drive = (0.8 * (1.0 - seat) + 1.0) * drive;
    tone_offset = 0.13 * params[wear] * (1.0 - seat) + bias;
    const double z = tone_offset * tone_drive;
    tone_rest = z / (std::fabs(z) + 1.0);
    seated_mix = 0.65 * seat;
    clipped_mix = (1.0 - 0.65 * seat) * (1.0 / tone_drive + 1.0);
    arc_gain = 0.7 * params[voltage] + 0.3;
    dry_mix = 0.9 - 0.35 * params[resonance];
}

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
        v.env *= v.quick ? quick_mult : release_mult;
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
    v.heat = v.heat - moved[1] + (1.0 - v.heat) * (1.0 - q) * v.heat_rate;
    v.spark *= spark_decay;
    v.refractory -= 1.0;
    if (insertion > 0.0 && depth < 0.84 && v.refractory <= 0.0 && v.heat > arc_threshold) {
        v.heat *= 0.16;
        v.spark = std::min(v.spark + 0.6 + 0.4 * volt, 1.0);
        v.refractory = sub_rate / (5.0 * v.freq + 80.0);
        flash = 1.0;
    }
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
    const double a = (tone_offset + tone) * tone_drive;
    const double diff = a / (std::fabs(a) + 1.0) - tone_rest;
    const double ctone = (seated_mix * tone + clipped_mix * diff) * (0.4 * m.charge + 0.6) * q;

    v.noise ^= v.noise << 13;
    v.noise ^= v.noise >> 17;
    v.noise ^= v.noise << 5;
    const double n = static_cast<double>(v.noise) * 4.656612873077393e-10 - 1.0;
    v.noise_lp += (n - v.noise_lp) * noise_coeff;
    const double arc =
        (1.0 - 0.7 * q) * (0.22 * (n - v.noise_lp) + 0.8 * tone) * m.spark * arc_gain;

    const double x = (arc + ctone) * insertion;
    const double band_a = v.band_a.process(x);
    const double band_b = v.band_b.process(x);
    const double mono = ((1.2 * band_b + 1.6 * band_a) * res + dry_mix * x) * m.env;
    const double side = 0.25 * (band_a - band_b) * res * m.env;
    out.left += (1.0 - v.pan) * mono + side;
    out.right += (1.0 + v.pan) * mono - side;
}

__attribute__((always_inline)) inline Pair Instrument::step() noexcept {
    using namespace value;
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
        const double tone =
            (std::sin(theta + 0.5 * (1.0 - v.charge) * tone_seat * std::sin(theta)) +
             0.13 * std::sin(2.0 * theta + bias)) /
            1.13;
        voice_tail(v, VoiceMoment::of(v), tone, res, out);
    }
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
        prev_out = blocked;
        return aa.process(blocked);
    };
    return {master(clipped[0], dc_in.left, dc_out.left, aa_left),
            master(clipped[1], dc_in.right, dc_out.right, aa_right)};
}

Pair Instrument::sample(const Patch& applied) {
    (void)applied;
    const Pair out = wide_ ? frame_wide(*this) : frame_plain(*this);
    after_frame();
    return out;
}

__attribute__((always_inline)) inline void Instrument::after_frame() noexcept {
    if (reset_countdown > 0 && --reset_countdown == 0) clear();
    if ((substeps & 0xFF) == 0) {
        std::erase_if(voices, [](const ContactVoice& v) { return !v.gate && v.env <= 1e-6; });
    }
}

__attribute__((always_inline)) inline Pair Instrument::frame() noexcept {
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
    ToneLanes lanes;
    tone_states(lanes, 0);
    tone_sines(lanes);
    return tone_tails(lanes, 0);
}

__attribute__((target("avx2"), always_inline)) inline void
Instrument::tone_states(ToneLanes& lanes, std::size_t slot) noexcept {
    using namespace value;
    if (substeps % 32 == 0) control(true);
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
            lanes.outer[2 * n] = theta;
            lanes.outer[2 * n + 1] = 2.0 * theta + bias;
            lanes.moment[n] = VoiceMoment::of(v);
            ++n;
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
    const std::size_t inner_whole = (n + 3) / 4 * 4;
    // (A store of four zeros where the lanes end: a loop to the next whole
    // vector would be a library call.)
    constexpr vm::V4 zeros{0.0, 0.0, 0.0, 0.0};
    std::memcpy(&lanes.outer[2 * n], &zeros, sizeof zeros);
    vm::sin_n(lanes.outer.data(), lanes.outer.data(), outer_whole);
    for (std::size_t i = 0; i < n; ++i) lanes.theta[i] += lanes.seat[i] * lanes.outer[2 * i];
    std::memcpy(&lanes.theta[n], &zeros, sizeof zeros);
    vm::sin_n(lanes.theta.data(), lanes.theta.data(), inner_whole);
}

__attribute__((target("avx2"), always_inline)) inline Pair
Instrument::tone_tails(const ToneLanes& lanes, std::size_t slot) noexcept {
    const double res = params[value::resonance];
    const ToneLanes::Voices& mine = lanes.of[slot];
    Pair s;
    for (std::size_t step = 0, i = mine.first; step < 2; ++step) {
        Pair out;
        for (std::size_t k = 0; k < mine.lives[step]; ++k, ++i) {
            voice_tail(*mine.live[step][k], lanes.moment[i],
                       (lanes.theta[i] + 0.13 * lanes.outer[2 * i + 1]) / 1.13, res, out);
        }
        s = master_stage(out);
    }
    return frame_out(s);
}

template <std::size_t N>
__attribute__((target("avx2"))) void Instrument::frames_together(Instrument* const* group,
                                                                 const std::span<Pair>* out,
                                                                 std::size_t n) noexcept {
    // The phases of `frame_vector`, each done for every instance before the
    // next: the instances share nothing but the lanes of their sines, and a
    // lane's sine does not hang on its neighbours. An instance on an odd
    // step (a lone step was taken) steps its frame alone.
    ToneLanes lanes;
    std::array<bool, N> lined{};
    for (std::size_t frame = 0; frame < n; ++frame) {
        lanes.n = 0;
        for (std::size_t v = 0; v < N; ++v) {
            lined[v] = group[v]->substeps % 2 == 0;
            if (lined[v]) group[v]->tone_states(lanes, v);
        }
        tone_sines(lanes);
        for (std::size_t v = 0; v < N; ++v) {
            Instrument& c = *group[v];
            out[v][frame] = lined[v] ? c.tone_tails(lanes, v) : c.frame();
            c.after_frame();
        }
    }
}
#endif

void Instrument::sample_runs(std::span<HostedEngine* const> group,
                             std::span<const Patch* const> applied,
                             std::span<const std::span<Pair>> out) {
#if defined(__GNUC__) && defined(__x86_64__)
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

    const double t1 = echo_left[echo_pos[0]];
    const double t2 = echo_right[echo_pos[1]];
    echo_lp.left += (t1 - echo_lp.left) * damp_coeff;
    echo_lp.right += (t2 - echo_lp.right) * damp_coeff;
    gain += (gain_target - gain) * fade_coeff;
    echo_left[echo_pos[0]] = static_cast<float>(tone_state.left + 0.32 * echo_lp.right);
    echo_right[echo_pos[1]] = static_cast<float>(tone_state.right + 0.32 * echo_lp.left);
    if (++echo_pos[0] == echo_left.size()) echo_pos[0] = 0;
    if (++echo_pos[1] == echo_right.size()) echo_pos[1] = 0;

    const double scale = gain * params[value::level] * 0.9;
    const double space = 0.55 * params[value::space];
    const Pair out{
        num::finite_or_zero(num::clamp(scale * (tone_state.left + space * t1), -0.94, 0.94)),
        num::finite_or_zero(num::clamp(scale * (tone_state.right + space * t2), -0.94, 0.94))};
    return out;
}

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

void Instrument::set_wide(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
}

std::size_t Instrument::held_count() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(voices.begin(), voices.end(), [](const ContactVoice& v) { return v.gate; }));
}

void Instrument::release_key(std::int16_t key) noexcept {
    for (ContactVoice& v : voices) {
        if (v.key == key) v.gate = false;
    }
}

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
        voices.erase(quietest);
    }
    ++serial;
    const unsigned n = std::clamp<unsigned>(note, 24, 96);
    ContactVoice v;
    v.freq = 440.0 * std::exp2((static_cast<double>(n) - 69.0) / 12.0);
    v.phase_step = v.freq / sub_rate;
    v.pan = (static_cast<double>(n % 7) - 3.0) * 0.035;
    v.attack_coeff = 1.0 - std::exp(-1.0 / (0.006 * sub_rate));
    v.quality_coeff = 1.0 - std::exp(-1.0 / (0.0007 * sub_rate));
    v.noise = (n * 7919u) ^ (serial * 104729u) ^ 2654435769u;
    v.serial = serial;
    v.key = key;
    v.gate = true;
    voices.push_back(v);
    control(false);
    gain_target = 1.0;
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
        reset_countdown = std::max<std::uint64_t>(
            1, num::saturating_cast<std::uint64_t>(std::ceil(0.035 * sample_rate)));
        break;
    case op::trigger:
        on(free_key, last_note);
        break;
    case op::note:
        if (a.note >= latched.size()) break;
        if (a.on != 0) {
            last_note = a.note;
            if (drone) on(free_key, a.note);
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
    if (serial == 0) {
        params = last_patch;
        control(false);
    }
    const bool wanted = applied.values[value::drone] >= 0.5;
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
    view.primary = {depth, contact, charge, flash, static_cast<double>(voices.size())};
    view.secondary.clear();
    view.segments.clear();
    const char* state = "Ready";
    if (!voices.empty()) {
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
