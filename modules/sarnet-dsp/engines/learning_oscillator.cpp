// Learning Oscillator: the learning model, the trace, and the voice step.
#include "modules/sarnet-dsp/engines/learning_oscillator.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace sarnet::dsp {

namespace num = quillory::numeric;

namespace learning {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
// The learning step's period in seconds. It matches the 60.0 that tick adds to model_tick_, so the
// two must change together or every glide time in learning_step shifts.
constexpr double dt = 1.0 / 60.0;

// Triangle fold with tri(1) = 0.
double tri(double t) noexcept {
    // fmod keeps the sign of t, so a negative remainder is moved up into the 4-long period. With
    // the callers' + 1.0, a value within -1..1 comes back unchanged and one beyond is reflected:
    // 1.5 gives m = 2.5 and returns 0.5.
    double m = std::fmod(t, 4.0);
    if (m < 0.0) m += 4.0;
    return m > 2.0 ? 3.0 - m : m - 1.0;
}

// Maps -1..1 to 0..255 with rounding: -1 gives 0, 0 gives 128 and 1 gives 255. The clamp keeps
// each channel to eight bits, so the word packed in colour has no carry between channels.
std::uint32_t to_byte(double x) noexcept {
    return static_cast<std::uint32_t>(num::clamp(std::floor((x + 1.0) * 127.5 + 0.5), 0.0, 255.0));
}

std::int64_t quantise(double x) noexcept {
    return static_cast<std::int64_t>(
        num::clamp(std::floor(x * 8388608.0 + 0.5), -8388608.0, 8388607.0));
}

// The coefficients of one side's trace, worked out once before the loop so that its 2048 steps
// only read them.
struct Trace {
    double s, k, mom, a, b, ph, e, drive, cross, cubic, couple, color;
    unsigned mode;

    // Treats a sample as a 24-bit code, splits it into three bytes scaled to -1..1, mixes these as
    // channels and packs them back into one sample. The low byte moves with tiny changes of the
    // input, so the result is far from smooth in out.
    double colour(double out, double y1, double y2) const noexcept {
        const double q = num::clamp(out, -0.9999, 0.9999);
        const std::uint32_t code = static_cast<std::uint32_t>(quantise(q) + 8388608);
        const double r = static_cast<double>(code >> 16) / 127.5 - 1.0;
        const double g = static_cast<double>((code >> 8) & 255u) / 127.5 - 1.0;
        const double bl = static_cast<double>(code & 255u) / 127.5 - 1.0;
        const double kk = color;
        double R, G, B;
        // Modes 0 and 1 rotate the channels around their mean m; at kk = 0 the angle is 0 and they
        // pass unchanged. Mode 1 also lets the difference of the other two states turn the angle.
        // Higher modes replace the rotation with sines or with a cyclic swap of channels.
        if (mode <= 1) {
            double theta = 2.65 * kk + 0.48 * s * kk;
            if (mode == 1) theta += 1.8 * kk * (y1 - y2);
            const double m = (r + g + bl) / 3.0;
            const double c = std::cos(theta);
            const double sn = std::sin(theta) / std::sqrt(3.0);
            R = tri(m + c * (r - m) + sn * (bl - g) + 1.0);
            G = tri(m + c * (g - m) + sn * (r - bl) + 1.0);
            B = tri(m + c * (bl - m) + sn * (g - r) + 1.0);
        } else if (mode == 2) {
            R = std::sin(2.0 * kk * y1 + (5.0 * kk + 1.0) * r);
            G = std::sin((4.0 * kk + 1.0) * g - 2.0 * kk * y2);
            B = std::sin(kk * (y1 + y2) + (3.0 * kk + 1.0) * bl);
        } else {
            R = tri(g + kk * bl * y1 + 1.0);
            G = tri(bl - kk * r * y2 + 1.0);
            B = tri(r + kk * y1 * y2 + 1.0);
        }
        const double word =
            static_cast<double>(to_byte(R) * 65536u + to_byte(G) * 256u + to_byte(B));
        return (word - 8388608.0) / 8388608.0;
    }
};

} // namespace

Table sine_table() noexcept {
    Table t{};
    for (std::size_t i = 0; i < wave_length; ++i) {
        // The 0.82 peak equals the one trace scales to, so changing between the plain sine and a
        // traced table keeps the peak level.
        t[i] = static_cast<float>(0.82 * std::sin(two_pi * static_cast<double>(i) / 512.0));
    }
    return t;
}

// Every reader of a live value that steers the model or voice comes through here: a non-finite
// value falls back to its default first, then the range is applied.
double read_value(const Values& live, std::size_t k) noexcept {
    return num::clamp(num::finite_or(live[k], defaults[k]), minima[k], maxima[k]);
}

Instrument::Instrument(double sample_rate) : sample_rate_(sample_rate) {
    voice_.has_note = false;
    voice_.pitch = 440.0;
    // One-pole coefficient for an 8 ms time constant. At 48000 Hz that is 384 samples, so each
    // sample closes about 0.26% of the remaining distance.
    voice_.smoothing = 1.0 - std::exp(-1.0 / (0.008 * sample_rate));
    const Table sine = sine_table();
    tables_ = {sine, sine};
    player_ = Player({make_bank(tables_[0]), make_bank(tables_[1])});
}

void Instrument::install(const Table& left, const Table& right) {
    // Compared before tables_ is overwritten. The pair counts as the same only once the crossfade
    // has finished; during a fade, even an equal pair starts a rebuild.
    const bool same = left == tables_[0] && right == tables_[1] && player_.progress() >= 1.0;
    tables_ = {left, right};
    // An identical pair needs no new banks (and no allocation).
    if (!same) player_.rebuild(tables_[0], tables_[1], 0.065 * sample_rate_);
}

// Runs three coupled states with momentum after a target wave for four passes of 512 steps and
// keeps the last pass as the new table. The current tables feed back into the input through F, so
// each result depends on the one installed before it.
Table Instrument::trace(std::size_t side) const noexcept {
    side &= 1;
    const double T = learned_[1], M = learned_[2], C = learned_[3], K = learned_[4],
                 F = learned_[5];
    const double w = read_value(params_, value::width);
    Trace t{};
    // The two sides get opposite signs, so width pushes their phases and step sizes apart; at
    // width 0 these terms and the cross feed vanish.
    t.s = side == 1 ? w : -w;
    t.k = (0.045 * t.s + 1.0) * (0.23 * T * T + 0.008);
    t.mom = 0.785 * M + 0.18;
    // Whole-number harmonics picked by the seed, a in 2..6 and b in 3..9, so that the target
    // repeats exactly every 512 steps. Seed 1 gives a = 3 and b = 6.
    t.a = static_cast<double>(seed_ % 5 + 2);
    t.b = static_cast<double>((3ull * seed_) % 7 + 3);
    t.ph = 0.731 * static_cast<double>(seed_);
    t.e = explore_clock_;
    t.drive = 10.0 * C + 1.0;
    t.cross = 0.28 * w;
    t.cubic = 0.12 * C * t.k;
    t.couple = 0.18 * K;
    t.color = K;
    t.mode = static_cast<unsigned>(num::round_half_away(read_value(params_, value::mode)));

    const Table& own = tables_[side];
    const Table& other = tables_[1 - side];
    constexpr std::array<double, 3> offset{0.0, two_pi / 3.0, 2.0 * two_pi / 3.0};
    constexpr std::array<std::size_t, 3> own_offset{0, 79, 158};
    constexpr std::array<std::size_t, 3> other_offset{41, 94, 147};
    std::array<double, 3> y{}, u{};
    Table out{};
    for (std::size_t i = 0; i < 2048; ++i) {
        const std::size_t p = i % 512;
        for (std::size_t c = 0; c < 3; ++c) {
            const double x = two_pi * static_cast<double>(p) / 512.0 + offset[c];
            const double target =
                std::sin(x) + C * (0.28 * std::tanh(t.drive * std::sin(2.0 * x + t.s)) +
                                   0.38 * std::sin(t.a * x + t.ph + t.e + 0.8 * t.s) +
                                   0.25 * std::sin(t.b * x - 0.7 * t.ph - 0.63 * t.e));
            const double input = target + F * (0.72 * own[(i + own_offset[c]) % 512] +
                                               t.cross * other[(i + other_offset[c]) % 512]);
            const double yc = y[c];
            // y is updated in place, so later channels already see the new values of earlier ones;
            // the order of c is part of the sound. The clamps on u and y bound the loop whatever
            // the feedback adds.
            u[c] = num::clamp((t.couple * (y[(c + 1) % 3] - y[(c + 2) % 3]) + input - yc) * t.k +
                                  t.mom * u[c] - t.cubic * yc * yc * yc,
                              -0.6, 0.6);
            y[c] = num::clamp(yc + u[c], -2.5, 2.5);
        }
        // The first three passes only let the states settle from zero. Step 1536 falls on p = 0,
        // so the last pass fills every entry of out.
        if (i >= 1536) {
            double o = num::clamp(0.68 * y[0], -0.999, 0.999);
            if (K >= 1e-5) o += 0.88 * K * (t.colour(o, y[1], y[2]) - o);
            out[p] = static_cast<float>(o);
        }
    }
    // Takes out a straight line so that the last entry equals the first and the loop has no jump.
    // With out[0] = 0.1 and out[511] = 0.3 the ramp totals 0.2, and both ends become 0.1.
    const double ramp = (static_cast<double>(out[511]) - static_cast<double>(out[0])) / 511.0;
    double mean = 0.0;
    std::array<double, 512> d{};
    for (std::size_t k = 0; k < 512; ++k) {
        d[k] = static_cast<double>(out[k]) - static_cast<double>(k) * ramp;
        mean += d[k];
    }
    mean /= 512.0;
    double peak = 0.0;
    for (double& v : d) {
        v -= mean;
        peak = std::max(peak, std::abs(v));
    }
    // An almost flat table becomes silence instead of having its residue blown up to full level.
    const double scale = peak > 1e-5 ? 0.82 / peak : 0.0;
    for (std::size_t k = 0; k < 512; ++k) out[k] = static_cast<float>(d[k] * scale);
    return out;
}

// Moves the learned values towards the live ones, 60 times a second. Confidence grows only while
// learning, but the values follow in either case; higher confidence just makes them follow faster.
void Instrument::learning_step() noexcept {
    const bool frozen = read_value(params_, value::freeze) >= 0.5;
    const bool learning = !frozen && read_value(params_, value::learn) >= 0.5;
    const double speed = read_value(params_, value::speed);
    const double lag = read_value(params_, value::lag);
    // Pitch distance is measured in octaves, so a glide takes equal time for equal musical
    // intervals.
    const double d = std::log2(read_value(params_, value::pitch)) - std::log2(learned_[0]);
    double loss = std::abs(d) / 2.0;
    if (learning) {
        const double g = num::clamp(2.0 * std::abs(d), 0.0, 1.0);
        // Confidence closes part of its gap to 1 and never falls here. With speed 1 and a pitch
        // error of half an octave or more, it goes from 0 to about 0.39 in one second.
        confidence_[0] += (1.0 - std::exp(-g * speed / 120.0)) * (1.0 - confidence_[0]);
    }
    // Frozen, only the pitch still follows, at a fixed rate. The other values hold, yet their
    // distances still count in the mismatch.
    if (frozen) {
        response_ = 0.025;
        learned_[0] = std::exp2(std::log2(learned_[0]) + 0.486582880967408 * d);
        for (std::size_t k = 1; k < 6; ++k) loss += std::abs(read_value(params_, k) - learned_[k]);
        mismatch_ = loss / 6.0;
        return;
    }
    const double c0 = 1.0 - confidence_[0];
    // The time constant in seconds shrinks with the square of the missing confidence: with lag 5
    // it is 5.025 at confidence 0, 1.275 at 0.5 and 0.025 at 1.
    response_ = c0 * c0 * lag + 0.025;
    learned_[0] = std::exp2(std::log2(learned_[0]) + d * (1.0 - std::exp(-dt / response_)));
    for (std::size_t k = 1; k < 6; ++k) {
        const double D = read_value(params_, k) - learned_[k];
        loss += std::abs(D);
        if (learning) {
            const double g = num::clamp(4.0 * std::abs(D), 0.0, 1.0);
            confidence_[k] += (1.0 - std::exp(-g * speed / 120.0)) * (1.0 - confidence_[k]);
        }
        const double ck = 1.0 - confidence_[k];
        learned_[k] += D * (1.0 - std::exp(-dt / (ck * ck * lag + 0.025)));
    }
    mismatch_ = loss / 6.0;
    if (read_value(params_, value::explore) >= 0.5) explore_clock_ += speed * dt * 0.34;
}

void Instrument::table_step() {
    if (read_value(params_, value::freeze) >= 0.5) return;
    // With all three shaping amounts practically zero the trace is skipped and the plain sine goes
    // in.
    if (learned_[3] + learned_[4] + learned_[5] >= 1e-6) {
        // Both sides are traced before either is installed, because each reads the other's current
        // table; installing in between would give the right side a newer left one.
        const Table left = trace(0);
        const Table right = trace(1);
        install(left, right);
    } else {
        const Table sine = sine_table();
        install(sine, sine);
    }
    ++generation_;
}

// The bank's voices are stepped between its ticks, so the crossfade of the
// frame before steps here, as the own voice's does after its sample.
void Instrument::tick_model() {
    player_.advance();
    tick();
}

void Instrument::tick() {
    // Counts in units of the sample rate, without division: at 48000 Hz the learning step comes
    // every 800 ticks and the table step every 4800. Subtracting instead of zeroing keeps the
    // remainder, so uneven rates do not drift. Learning goes first so that a table due on the same
    // tick uses the fresh values.
    model_tick_ += 60.0;
    if (model_tick_ >= sample_rate_) {
        model_tick_ -= sample_rate_;
        learning_step();
    }
    table_tick_ += 10.0;
    if (table_tick_ >= sample_rate_) {
        table_tick_ -= sample_rate_;
        table_step();
    }
}

Pair Instrument::voice_sample(LearningVoice& v) {
    // wide_ may be true only on a processor with AVX2; elsewhere the wide path would hit an
    // illegal instruction.
    return wide_ ? voice_wide(v) : voice_plain(v);
}

Pair Instrument::voice_plain(LearningVoice& v) noexcept {
    return voice_step(v);
}

// The same steps with the AVX2 encodings (rounding in one instruction); no
// fused multiply-add, so the same bits.
__attribute__((target("avx2"))) Pair Instrument::voice_wide(LearningVoice& v) noexcept {
    return voice_step(v);
}

// Chooses the path once for the whole batch. out needs at least as many entries as voices, and no
// voice pointer may be null.
void Instrument::voice_samples(std::span<LearningVoice* const> voices, std::span<Pair> out) {
    if (wide_) {
        voices_wide(voices, out);
    } else {
        voices_plain(voices, out);
    }
}

void Instrument::voices_plain(std::span<LearningVoice* const> voices,
                              std::span<Pair> out) noexcept {
    for (std::size_t i = 0; i < voices.size(); ++i) out[i] = voice_step(*voices[i]);
}

__attribute__((target("avx2"))) void Instrument::voices_wide(std::span<LearningVoice* const> voices,
                                                             std::span<Pair> out) noexcept {
    for (std::size_t i = 0; i < voices.size(); ++i) out[i] = voice_step(*voices[i]);
}

inline Pair Instrument::voice_step(LearningVoice& v) noexcept {
    const double target = v.has_note && std::isfinite(v.note_freq) ? v.note_freq : learned_[0];
    const double c = v.smoothing;
    v.pitch += (target - v.pitch) * c;
    // A pitch that has left the numbers starts again from its target.
    if (!std::isfinite(v.pitch) || v.pitch <= 0.0) v.pitch = std::isfinite(target) ? target : 440.0;
    v.detune += (read_value(params_, value::detune) - v.detune) * c;
    v.right_phase += (read_value(params_, value::phase) - v.right_phase) * c;
    // The level's gain is worked out again only when the level moves.
    const double level = read_value(params_, value::level);
    // Written as a negated equality so that a NaN in the stored level also counts as changed. The
    // gain is capped at 0.5: -12 dB gives about 0.251, while 0 dB still gives 0.5.
    if (!(level == level_db_)) {
        level_db_ = level;
        level_gain_ = std::min(std::pow(10.0, level / 20.0), 0.5);
    }
    v.gain += (level_gain_ - v.gain) * c;
    if (!std::isfinite(v.detune)) v.detune = 0.0;
    if (!std::isfinite(v.right_phase)) v.right_phase = 0.0;
    if (!std::isfinite(v.gain)) v.gain = 0.0;
    if (!std::isfinite(v.phase_left)) v.phase_left = 0.0;
    if (!std::isfinite(v.phase_right)) v.phase_right = 0.0;

    // A settled detune and pitch keep their ratio and band level; voices
    // struck together glide through the same detunes, so the last ratio
    // worked out for any of them is kept for the others.
    if (!(v.detune == v.detune_for)) {
        if (!(v.detune == detune_for_)) {
            detune_for_ = v.detune;
            // Detune is in cents for the whole spread, hence 2400 and not 1200: at 12 cents the
            // left side goes down 6 and the right side up 6.
            detune_ratio_ = std::exp2(v.detune / 2400.0);
        }
        v.detune_for = v.detune;
        v.detune_ratio = detune_ratio_;
    }
    const double G = v.detune_ratio;
    const double fl = v.pitch / G;
    const double fr = v.pitch * G;
    // The higher of the two frequencies picks the band for both sides, so neither gets a table
    // meant for a lower pitch.
    const double top = std::max(fl, fr);
    if (!(top == v.band_for)) {
        v.band_for = top;
        // At 48000 Hz and 440 Hz, 20640 / 440 is about 46.9, which gives a band of about 2.44:
        // tables 2 and 3 are blended with weight 0.44. The clamp also makes the cast to an index
        // valid, and at 6 both indices are 6 with weight 0.
        v.band = num::clamp(std::log2(127.0 / (0.43 * sample_rate_ / top)) + 1.0, 0.0, 6.0);
    }
    const double mip = v.band;
    const double lo_d = std::floor(mip);
    const std::size_t lo = static_cast<std::size_t>(lo_d);
    const std::size_t hi = std::min<std::size_t>(lo + 1, 6);
    const double weight = mip - lo_d;
    const double left = player_.side_sample(0, lo, hi, weight, v.phase_left);
    const double right = player_.side_sample(1, lo, hi, weight, v.phase_right + v.right_phase);
    const std::int64_t cl = quantise(v.gain * left);
    const std::int64_t cr = quantise(v.gain * right);
    // The codes shown in the view are offset to be unsigned, so silence is 8388608. The returned
    // pair is built from the same rounded codes, so view and output agree exactly.
    v.code = {static_cast<std::uint32_t>(cl + 8388608), static_cast<std::uint32_t>(cr + 8388608)};
    const double step_l = fl / sample_rate_;
    const double step_r = fr / sample_rate_;
    // Whole cycles are dropped from the step and then from the sum, which keeps the phase within
    // one cycle and its precision steady over long notes.
    v.phase_left += step_l - std::floor(step_l);
    v.phase_left -= std::floor(v.phase_left);
    v.phase_right += step_r - std::floor(step_r);
    v.phase_right -= std::floor(v.phase_right);
    return {static_cast<double>(cl) / 8388608.0, static_cast<double>(cr) / 8388608.0};
}

Pair Instrument::sample(const Patch& applied) {
    (void)applied;
    // The model ticks first so that new tables are in place for this sample; the crossfade moves
    // on only after the voice has read it.
    tick();
    const Pair out = voice_sample(voice_);
    player_.advance();
    return out;
}

// Keeps learning and any crossfade running without a sample; the own voice's phase and smoothing
// stay where they are.
void Instrument::pause_tick() {
    tick();
    player_.advance();
}

void Instrument::prepare(const ConfigureContext& context) {
    if (context.midi_mode && context.note_on && context.note_frequency) {
        // The first note starts at its own pitch. A note that follows while one is held leaves
        // voice_.pitch alone, so voice_step glides to it.
        if (!voice_.has_note) voice_.pitch = *context.note_frequency;
        voice_.note_freq = *context.note_frequency;
        voice_.has_note = true;
    } else if (voice_.has_note) {
        voice_.has_note = false;
        // Returns the live pitch to the last patch value, since a note action may have overwritten
        // it.
        params_[value::pitch] = last_patch_[value::pitch];
    }
}

void Instrument::apply_patch(const Patch& applied) {
    for (std::size_t k = 0; k < live_count; ++k) {
        // Copies a value only when the patch itself has changed. What an action wrote, such as the
        // freeze that reseed clears, therefore survives repeated calls with the same patch.
        if (!(applied.values[k] == last_patch_[k])) params_[k] = applied.values[k];
        last_patch_[k] = applied.values[k];
    }
}

// Both numbers are needed to restore the state: with only the live pitch, the next apply_patch
// could see a changed parameter and overwrite the note's pitch.
std::optional<NoteDriven> Instrument::note_driven() const {
    return NoteDriven{params_[value::pitch], last_patch_[value::pitch]};
}

void Instrument::set_note_driven(const NoteDriven& values) {
    params_[value::pitch] = values.note;
    last_patch_[value::pitch] = values.param;
}

void Instrument::reset_model() {
    // The level survives a reset, so the loudness does not jump. last_patch_ is left alone as
    // well, so an unchanged patch does not undo the defaults.
    const double level = params_[value::level];
    params_ = defaults;
    params_[value::level] = level;
    learned_ = {440.0, 0.45, 0.35, 0.0, 0.0, 0.0};
    confidence_ = {};
    explore_clock_ = 0.0;
    mismatch_ = 0.0;
    generation_ = 0;
    response_ = 5.0;
    seed_ = 1;
    const Table sine = sine_table();
    tables_ = {sine, sine};
    player_.rebuild(tables_[0], tables_[1], 0.065 * sample_rate_);
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    switch (a.op) {
    case op::reset:
        reset_model();
        return;
    case op::reseed:
        // The modulo keeps the seed in 0..996. Seed 1 becomes 620, which makes trace use a = 2 and
        // b = 8.
        seed_ = (seed_ * 1664525u + 1013904223u) % 997u;
        params_[value::freeze] = 0.0;
        if (!(read_value(params_, value::curiosity) >= 0.12)) params_[value::curiosity] = 0.55;
        return;
    case op::note:
        if (a.is_note_on() && a.note < 128) {
            // Equal temperament from note 69 at 440 Hz, held to 25..4000 Hz: note 127 would be
            // about 12544 Hz and becomes 4000. A note-off changes nothing.
            params_[value::pitch] = num::clamp(
                440.0 * std::exp2((static_cast<double>(a.note) - 69.0) / 12.0), 25.0, 4000.0);
        }
        return;
    default:
        return;
    }
}

View Instrument::view_for_voice(const LearningVoice* bank_voice) const {
    const LearningVoice& v = bank_voice != nullptr ? *bank_voice : voice_;
    View view;
    // Six leading numbers, six confidences, six learned values and two tables of 512 make 1042.
    // Readers find them by position, so the order is fixed.
    view.primary.reserve(1042);
    view.primary = {static_cast<double>(v.code[0]),
                    static_cast<double>(v.code[1]),
                    learned_[0],
                    response_,
                    mismatch_,
                    params_[value::phase]};
    for (double c : confidence_) view.primary.push_back(c);
    for (double l : learned_) view.primary.push_back(l);
    for (const Table& t : tables_) {
        for (float s : t) view.primary.push_back(s);
    }
    char text[128];
    std::snprintf(text, sizeof text, "%.1f Hz \xC2\xB7 response %.2f s \xC2\xB7 mismatch %.3f",
                  v.has_note ? v.note_freq : learned_[0], response_, mismatch_);
    view.text = text;
    return view;
}

void Instrument::view(View& view, const LearningVoice* latest) {
    View own = view_for_voice(latest);
    // Only the numbers and the text are replaced; anything else the caller's view holds is left
    // alone.
    view.primary = std::move(own.primary);
    view.text = std::move(own.text);
}

} // namespace learning

std::unique_ptr<HostedEngine> make_learning_oscillator(double sample_rate) {
    return std::make_unique<learning::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
