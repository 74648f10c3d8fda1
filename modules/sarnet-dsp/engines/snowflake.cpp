// Snowflake playback: rebuilding the shape when the patch changes, the
// additive voices with stealing and morphing, the echo and the limiter.

#include "modules/sarnet-dsp/engines/snowflake.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace sarnet::dsp {

namespace snow {

namespace num = quillory::numeric;

namespace {

// The voice's pairs `from` crossfaded into `to` at `a`, up to harmonic
// `last` (the oscillator reads no higher one).
[[gnu::always_inline]] inline void crossfade(Voice& v, double a, std::size_t last) noexcept {
    for (std::size_t h = 0; h <= last; ++h) {
        v.mixed[h] = {v.from[h].cos * (1.0 - a) + v.to[h].cos * a,
                      v.from[h].sin * (1.0 - a) + v.to[h].sin * a};
    }
}

void crossfade_plain(Voice& v, double a, std::size_t last) noexcept {
    crossfade(v, a, last);
}

// The same operations on AVX2 registers.
__attribute__((target("avx2"))) void crossfade_wide(Voice& v, double a, std::size_t last) noexcept {
    crossfade(v, a, last);
}

// The voice's next sample with its pairs crossfaded at `a` as the sum reads
// them (the operations of `crossfade`, then of the oscillator's sum).
[[gnu::always_inline]] inline double faded(Voice& v, double a, double rate,
                                           double nyquist) noexcept {
    return v.osc.sample_weighed(
        [&](std::size_t h) {
            return FourierOsc::Coefficient{v.from[h].cos * (1.0 - a) + v.to[h].cos * a,
                                           v.from[h].sin * (1.0 - a) + v.to[h].sin * a};
        },
        harmonic_count + 1, rate, v.frequency, nyquist);
}

double faded_plain(Voice& v, double a, double rate, double nyquist) noexcept {
    return faded(v, a, rate, nyquist);
}

// The same operations on AVX2 registers.
__attribute__((target("avx2"))) double faded_wide(Voice& v, double a, double rate,
                                                  double nyquist) noexcept {
    return faded(v, a, rate, nyquist);
}

// Four samples of a voice at one frequency, lane j the j-th of them with
// the operations of `faded` at `a[j]` (fading) or of the oscillator reading
// the voice's pairs (settled); the phasors are turned four times. The
// partials are taken four at a time: their four turns are worked out in
// registers, each partial's term of each sample worked out beside those of
// the next three partials (the pairs read from the voice's columns), then
// the terms set side by side in time and added to the sums in partial order.
// The phasors before the first sample are kept in the voice's `ahead`.
template <bool fading>
[[gnu::always_inline]] inline void four_sums(Voice& v, const FourierOsc::Turning& t,
                                             const std::array<double, 4>& fade,
                                             std::array<double, 4>& out) noexcept {
    double* const kept_re = v.ahead.re.data();
    double* const kept_im = v.ahead.im.data();
    const Voice::Columns& col = v.columns;
    using Lanes = double __attribute__((vector_size(32)));
    static_assert(harmonic_count % 4 == 0);
    Lanes a[4], keep[4];
    for (std::size_t j = 0; j < 4; ++j) {
        a[j] = Lanes{fade[j], fade[j], fade[j], fade[j]};
        const double kept = 1.0 - fade[j];
        keep[j] = Lanes{kept, kept, kept, kept};
    }
    const std::size_t end = std::min(t.audible + 1, harmonic_count + 1);
    Lanes sum = {};
    for (std::size_t k = 1; k <= harmonic_count; k += 4) {
        Lanes r0, i0, cr, sr;
        __builtin_memcpy(&r0, t.re + k, sizeof r0);
        __builtin_memcpy(&i0, t.im + k, sizeof i0);
        __builtin_memcpy(&cr, t.step_re + k, sizeof cr);
        __builtin_memcpy(&sr, t.step_im + k, sizeof sr);
        __builtin_memcpy(kept_re + k, &r0, sizeof r0);
        __builtin_memcpy(kept_im + k, &i0, sizeof i0);
        const Lanes r1 = r0 * cr - i0 * sr, i1 = i0 * cr + r0 * sr;
        const Lanes r2 = r1 * cr - i1 * sr, i2 = i1 * cr + r1 * sr;
        const Lanes r3 = r2 * cr - i2 * sr, i3 = i2 * cr + r2 * sr;
        const Lanes r4 = r3 * cr - i3 * sr, i4 = i3 * cr + r3 * sr;
        __builtin_memcpy(t.re + k, &r4, sizeof r4);
        __builtin_memcpy(t.im + k, &i4, sizeof i4);
        if (k >= end) continue;
        // The term of partial k + i at sample j: lane i of term[j].
        const Lanes re[4] = {r0, r1, r2, r3};
        const Lanes im[4] = {i0, i1, i2, i3};
        Lanes term[4];
        if constexpr (fading) {
            Lanes fc, fs, tc, ts;
            __builtin_memcpy(&fc, col.from_cos.data() + k, sizeof fc);
            __builtin_memcpy(&fs, col.from_sin.data() + k, sizeof fs);
            __builtin_memcpy(&tc, col.to_cos.data() + k, sizeof tc);
            __builtin_memcpy(&ts, col.to_sin.data() + k, sizeof ts);
            for (std::size_t j = 0; j < 4; ++j) {
                const Lanes wa = fc * keep[j] + tc * a[j];
                const Lanes wb = fs * keep[j] + ts * a[j];
                term[j] = wa * re[j] + wb * im[j];
            }
        } else {
            // The settled pairs as the sum reads them (zero added, as a
            // broadcast of one pair into four lanes has it).
            Lanes wa, wb;
            __builtin_memcpy(&wa, col.to_cos.data() + k, sizeof wa);
            __builtin_memcpy(&wb, col.to_sin.data() + k, sizeof wb);
            wa = Lanes{} + wa;
            wb = Lanes{} + wb;
            for (std::size_t j = 0; j < 4; ++j) term[j] = wa * re[j] + wb * im[j];
        }
        // Partial k + i at the four samples.
        const Lanes t0 = __builtin_shufflevector(term[0], term[1], 0, 4, 2, 6);
        const Lanes t1 = __builtin_shufflevector(term[0], term[1], 1, 5, 3, 7);
        const Lanes t2 = __builtin_shufflevector(term[2], term[3], 0, 4, 2, 6);
        const Lanes t3 = __builtin_shufflevector(term[2], term[3], 1, 5, 3, 7);
        const Lanes in_time[4] = {__builtin_shufflevector(t0, t2, 0, 1, 4, 5),
                                  __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
                                  __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                                  __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
        const std::size_t last = std::min<std::size_t>(4, end - k);
        for (std::size_t i = 0; i < last; ++i) sum += in_time[i];
    }
    __builtin_memcpy(out.data(), &sum, sizeof sum);
}

void four_plain(Voice& v, const FourierOsc::Turning& t, const std::array<double, 4>& fade,
                bool fading, std::array<double, 4>& out) noexcept {
    if (fading) {
        four_sums<true>(v, t, fade, out);
    } else {
        four_sums<false>(v, t, fade, out);
    }
}

// The same operations on AVX2 registers.
__attribute__((target("avx2"))) void four_wide(Voice& v, const FourierOsc::Turning& t,
                                               const std::array<double, 4>& fade, bool fading,
                                               std::array<double, 4>& out) noexcept {
    if (fading) {
        four_sums<true>(v, t, fade, out);
    } else {
        four_sums<false>(v, t, fade, out);
    }
}

constexpr double pi = std::numbers::pi;
constexpr double steal_release_s = 0.02;
constexpr double voice_peak = 0.24;
constexpr double threshold_db = -3.0;
constexpr double ratio = 12.0;
constexpr double knee_db = 3.0;

double in_range(double x, double fallback, double lo, double hi) noexcept {
    return std::isnan(x) ? fallback : num::clamp(x, lo, hi);
}

// Truncated toward zero; negative and not-a-number values read "Branches".
unsigned reading_of(const Patch& p) noexcept {
    return num::saturating_cast<unsigned>(p.values[value::mode]);
}
double angle_of(const Patch& p) noexcept {
    return in_range(p.values[value::angle], 17.0, 0.0, 30.0);
}
double melt_of(const Patch& p) noexcept {
    return in_range(p.values[value::melt], 18.0, 0.0, 100.0);
}
double attack_of(const Patch& p) noexcept {
    return in_range(p.values[value::attack], 0.02, 0.005, 1.5);
}
double release_of(const Patch& p) noexcept {
    return in_range(p.values[value::release], 0.65, 0.03, 4.0);
}

double note_hz(std::uint8_t note) noexcept {
    return 440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0);
}

// Exact comparison where a not-a-number value always counts as a change.
bool differs(double a, double b) noexcept {
    return !(a == b);
}

// The shape of the default patch, the same for every new engine (and every
// voice rack of a bank): built once per process.
struct Shape {
    std::vector<Segment> segments;
    Harmonics harmonics{};
    Softened softened{};
};

const Shape& default_shape() {
    static const Shape shape = [] {
        const Patch p = Patch::for_engine(Engine::Snowflake);
        Shape s;
        s.segments = geometry(p.seed);
        s.harmonics = fourier(projection(s.segments, reading_of(p), angle_of(p)));
        s.softened = soften(s.harmonics, melt_of(p));
        return s;
    }();
    return shape;
}

// The shapes the calling thread analysed last. The voices of a bank share
// their patch, so under modulation each new shape is drawn once per thread
// instead of once per voice; each result is the one computed anew.
struct ShapeKey {
    std::array<std::uint8_t, 16> seed{};
    unsigned reading = 0;
    double angle = 0.0;
    bool operator==(const ShapeKey&) const = default;
};

template <class Value, class Key> struct Recent {
    struct Entry {
        Key key{};
        Value value{};
        bool filled = false;
    };
    std::array<Entry, 4> entries{};
    std::size_t next = 0;

    template <class Make> const Value& get(const Key& key, Make&& make) {
        for (const Entry& e : entries) {
            if (e.filled && e.key == key) return e.value;
        }
        Entry& e = entries[next];
        next = (next + 1) % entries.size();
        e.filled = false;
        make(e.value);
        e.key = key;
        e.filled = true;
        return e.value;
    }
};

struct SoftKey {
    ShapeKey shape;
    double melt = 0.0;
    bool operator==(const SoftKey&) const = default;
};

const Harmonics& projected(const std::vector<Segment>& segments, const ShapeKey& key,
                           LineRaster& canvas) {
    thread_local Recent<Harmonics, ShapeKey> recent;
    return recent.get(key, [&](Harmonics& out) {
        out = fourier(projection(segments, key.reading, key.angle, canvas));
    });
}

const Softened& softened_of(const Harmonics& harmonics, const SoftKey& key) {
    thread_local Recent<Softened, SoftKey> recent;
    return recent.get(key, [&](Softened& out) { out = soften(harmonics, key.melt); });
}

} // namespace

void Voice::release(double time) noexcept {
    stage = Stage::releasing;
    release_start = age;
    release_time = time;
    release_level = level;
}

void Voice::set_pairs(const Harmonics& from_pairs, const Harmonics& to_pairs) noexcept {
    // Copied first: `from_pairs` may be this voice's `to`.
    from = from_pairs;
    to = to_pairs;
    for (std::size_t h = 0; h <= harmonic_count; ++h) {
        columns.from_cos[h] = from[h].cos;
        columns.from_sin[h] = from[h].sin;
        columns.to_cos[h] = to[h].cos;
        columns.to_sin[h] = to[h].sin;
    }
}

Snow::Snow(double sample_rate)
    : sample_rate_(sample_rate), patch_(Patch::for_engine(Engine::Snowflake)), drawn_(patch_),
      canvas_(bitmap_size, bitmap_size), pool_(voice_capacity),
      glide_(1.0 - std::exp(-1.0 / (0.008 * sample_rate))), fade_length_(0.045 * sample_rate),
      morph_length_(num::saturating_cast<std::uint32_t>(std::floor(0.045 * sample_rate))),
      smoothing_(1.0 - std::exp(-1.0 / (0.025 * sample_rate))), tick_(1.0 / sample_rate),
      redraw_interval_(std::max<std::uint32_t>(
          1, num::saturating_cast<std::uint32_t>(std::round(redraw_interval_s * sample_rate)))),
      since_redraw_(redraw_interval_) {
    limiter_.attack_coeff = std::exp(-1.0 / (0.002 * sample_rate));
    limiter_.release_coeff = std::exp(-1.0 / (0.12 * sample_rate));
    use_wide_vectors(true);
    const Shape& shape = default_shape();
    segments_.reserve(max_segments);
    segments_ = shape.segments;
    harmonics_ = shape.harmonics;
    softened_ = shape.softened.pairs;
    wave_ = shape.softened.wave;

    // Echo: 271 ms, a 3,400 Hz low-pass (Q 1) in its feedback path. Below
    // 6,800 Hz (no host runs there) the corner stays under the Nyquist
    // frequency, where the section would turn unstable.
    echo_.buffer.assign(num::saturating_cast<std::size_t>(std::ceil(0.271 * sample_rate)) + 1,
                        Pair{});
    {
        const double w0 = 2.0 * pi * std::min(3400.0, 0.45 * sample_rate) / sample_rate;
        const double alpha = std::sin(w0) / 2.0;
        const double cw = std::cos(w0);
        const double a0 = 1.0 + alpha;
        Section lp;
        lp.b0 = (1.0 - cw) / 2.0 / a0;
        lp.b1 = (1.0 - cw) / a0;
        lp.b2 = lp.b0;
        lp.a1 = -2.0 * cw / a0;
        lp.a2 = (1.0 - alpha) / a0;
        echo_.left = lp;
        echo_.right = lp;
        echo_.feedback = 0.32;
    }
    // A 20 Hz high-pass (Q 0.707) ahead of the echo.
    {
        const double w0 = 2.0 * pi * 20.0 / sample_rate;
        const double alpha = std::sin(w0) / 1.414;
        const double cw = std::cos(w0);
        const double a0 = 1.0 + alpha;
        highpass_.b0 = (1.0 + cw) / 2.0 / a0;
        highpass_.b1 = -(1.0 + cw) / a0;
        highpass_.b2 = highpass_.b0;
        highpass_.a1 = -2.0 * cw / a0;
        highpass_.a2 = (1.0 - alpha) / a0;
    }
}

void Snow::apply_patch(const Patch& applied) {
    patch_ = applied;
    const bool seed = applied.seed != drawn_.seed;
    const bool reading = differs(applied.values[value::mode], drawn_.values[value::mode]);
    const bool angle = differs(applied.values[value::angle], drawn_.values[value::angle]);
    const bool melt = differs(applied.values[value::melt], drawn_.values[value::melt]);
    if (seed || reading || since_redraw_ >= redraw_interval_) {
        if (seed || reading || angle || melt) redraw(applied);
        redraw_pending_ = false;
    } else {
        // Within the interval: the newest values wait (replacing any that
        // waited before), unless they are the drawn ones again.
        redraw_pending_ = angle || melt;
    }
}

void Snow::redraw(const Patch& target) {
    const bool seed = target.seed != drawn_.seed;
    const bool reading = differs(target.values[value::mode], drawn_.values[value::mode]);
    const bool angle = differs(target.values[value::angle], drawn_.values[value::angle]);
    const bool melt = differs(target.values[value::melt], drawn_.values[value::melt]);
    if (seed) {
        grow(target.seed, segments_);
        ++rebuilds_.grown;
    }
    const ShapeKey key{target.seed, reading_of(target), angle_of(target)};
    if (seed || reading || angle) {
        harmonics_ = projected(segments_, key, canvas_);
        ++rebuilds_.projected;
    }
    if (seed || reading || angle || melt) {
        const Softened& s = softened_of(harmonics_, {key, melt_of(target)});
        softened_ = s.pairs;
        wave_ = s.wave;
        ++rebuilds_.softened;
        ++shape_serial_;
        for (std::size_t k = 0; k < count_; ++k) {
            Voice& v = voice_at(k);
            if (v.stage != Voice::Stage::held) continue;
            v.set_pairs(v.to, softened_);
            v.morph = morph_length_;
            v.settled = false;
        }
    }
    drawn_ = target;
    since_redraw_ = 0;
    redraw_pending_ = false;
}

bool Snow::take_ahead(Voice& v, double nyquist, double& out) noexcept {
    Voice::Ahead& ahead = v.ahead;
    if (ahead.taken < ahead.count) {
        const std::uint32_t morph = ahead.morph == 0 ? 0 : ahead.morph - ahead.taken;
        if (lookahead_ && v.frequency == ahead.frequency && v.note == ahead.note &&
            ahead.shape == shape_serial_ && v.morph == morph) {
            out = ahead.sums[ahead.taken++];
            v.osc.advance_in_line(ahead.step, v.frequency);
            return true;
        }
        // Something changed: the phasors go back to where the samples
        // handed out left them.
        const FourierOsc::Turning t = v.osc.turning(sample_rate_, ahead.frequency, nyquist);
        std::copy(ahead.re.begin() + 1, ahead.re.end(), t.re + 1);
        std::copy(ahead.im.begin() + 1, ahead.im.end(), t.im + 1);
        for (unsigned j = 0; j < ahead.taken; ++j) {
            for (std::size_t k = 1; k <= harmonic_count; ++k) {
                const double r = t.re[k] * t.step_re[k] - t.im[k] * t.step_im[k];
                const double i = t.im[k] * t.step_re[k] + t.re[k] * t.step_im[k];
                t.re[k] = r;
                t.im[k] = i;
            }
        }
    }
    ahead.count = ahead.taken = 0;
    // Four samples at one frequency (the glide has settled), within one
    // crossfade or after it.
    const bool fading = v.morph > 0;
    if (!lookahead_ || (fading && (v.morph < 4 || !fade_in_sum_)) ||
        !(v.frequency + (v.pitch - v.frequency) * glide_ == v.frequency))
        return false;
    if (!fading && !v.settled) {
        for (std::size_t h = 0; h <= harmonic_count; ++h) v.mixed[h] = {v.to[h].cos, v.to[h].sin};
        v.settled = true;
    }
    std::array<double, 4> fade{};
    if (fading) {
        for (unsigned j = 0; j < 4; ++j)
            fade[j] = 1.0 - static_cast<double>(v.morph - j) / fade_length_;
    }
    const FourierOsc::Turning t = v.osc.turning(sample_rate_, v.frequency, nyquist);
    if (wide_) {
        four_wide(v, t, fade, fading, ahead.sums);
    } else {
        four_plain(v, t, fade, fading, ahead.sums);
    }
    ahead.count = 4;
    ahead.taken = 1;
    ahead.frequency = v.frequency;
    ahead.morph = v.morph;
    ahead.shape = shape_serial_;
    ahead.note = v.note;
    ahead.step = 2.0 * pi * v.frequency / sample_rate_;
    out = ahead.sums[0];
    v.osc.advance_in_line(ahead.step, v.frequency);
    return true;
}

void Snow::remove_at(std::size_t k) noexcept {
    for (std::size_t i = k + 1; i < count_; ++i) order_[i - 1] = order_[i];
    --count_;
}

void Snow::note(std::uint8_t n, bool one_shot) {
    std::size_t sounding = 0;
    for (std::size_t k = 0; k < count_; ++k) sounding += voice_at(k).stolen ? 0 : 1;
    if (sounding >= max_sounding) {
        for (std::size_t k = 0; k < count_; ++k) {
            Voice& v = voice_at(k);
            if (v.stolen) continue;
            v.stolen = true;
            v.release(steal_release_s);
            break;
        }
    }
    if (count_ == voice_capacity) {
        // Only a burst of notes faster than the steal fade fills every
        // slot: the oldest fading voice makes room.
        std::size_t k = 0;
        while (k < count_ && !voice_at(k).stolen) ++k;
        remove_at(k < count_ ? k : 0);
    }
    std::array<bool, voice_capacity> used{};
    for (std::size_t k = 0; k < count_; ++k) used[order_[k]] = true;
    std::size_t slot = 0;
    while (used[slot]) ++slot;
    Voice& v = pool_[slot];
    v.stage = Voice::Stage::held;
    v.release_start = v.release_time = v.release_level = 0.0;
    v.osc = fresh_osc_; // same size: no allocation
    v.set_pairs(softened_, softened_);
    v.frequency = note_hz(n);
    v.morph = 0;
    v.level = 0.0;
    v.age = 0.0;
    v.one_shot = one_shot;
    v.stolen = false;
    v.settled = false;
    v.ahead.count = v.ahead.taken = 0;
    v.note = n;
    order_[count_++] = static_cast<std::uint8_t>(slot);
}

void Snow::release_held(double release_time) noexcept {
    for (std::size_t k = 0; k < count_; ++k) {
        Voice& v = voice_at(k);
        if (v.stage == Voice::Stage::held) v.release(release_time);
    }
}

void Snow::action(const EngineAction& a, const Patch& applied) {
    const double release = release_of(applied);
    switch (a.op) {
    case op::reset:
        count_ = 0;
        break;
    case op::trigger:
        note(last_note_, true);
        break;
    case op::note: {
        if (a.note >= 128) break;
        if (a.on == 1) {
            Voice* held = nullptr;
            for (std::size_t k = 0; k < count_ && !held; ++k) {
                if (voice_at(k).stage == Voice::Stage::held) held = &voice_at(k);
            }
            if (hold_ && held) {
                held->note = a.note; // it glides there
            } else {
                note(a.note, false);
            }
            last_note_ = a.note;
        } else if (!hold_) {
            for (std::size_t k = 0; k < count_; ++k) {
                Voice& v = voice_at(k);
                if (v.stage == Voice::Stage::held && v.note == a.note) v.release(release);
            }
        }
        break;
    }
    case op::sustain: {
        const bool on = a.note != 0;
        if (on && !hold_) note(last_note_, false);
        if (!on && hold_) release_held(release);
        hold_ = on;
        break;
    }
    default:
        break;
    }
}

double Limiter::process(double x) noexcept {
    const double magnitude = std::max(std::fabs(x), 1e-12);
    double target = 0.0;
    // Below half of full scale (-6 dB) the level is under the knee, which
    // starts 1.5 dB under the threshold: no reduction is asked for.
    if (magnitude >= 0.5) {
        const double over = 20.0 * std::log10(magnitude) - threshold_db;
        if (knee_db > 0.0 && knee_db / 2.0 > std::fabs(over)) {
            target = (over + knee_db / 2.0) * (over + knee_db / 2.0) * (1.0 / ratio - 1.0) /
                     (2.0 * knee_db);
        } else if (over > 0.0) {
            target = over * (1.0 / ratio - 1.0);
        }
    }
    const double coeff = target < reduction_db ? attack_coeff : release_coeff;
    reduction_db = coeff * reduction_db + (1.0 - coeff) * target;
    // The gain is kept while the reduction holds (no reduction, mostly).
    if (!(reduction_db == gain_reduction_db_)) {
        gain_reduction_db_ = reduction_db;
        gain_ = std::pow(10.0, reduction_db / 20.0);
    }
    return x * gain_;
}

void Snow::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
    fresh_osc_.use_wide_vectors(wide);
    for (Voice& v : pool_) v.osc.use_wide_vectors(wide);
}

Snow::Times Snow::times_of(const Patch& applied) noexcept {
    Times t;
    t.attack = attack_of(applied);
    t.release = release_of(applied);
    t.one_shot_hold = std::max(t.attack + 0.15, 0.85);
    return t;
}

Pair Snow::sample(const Patch& applied) {
    return step(applied, times_of(applied));
}

void Snow::sample_run(const Patch& applied, std::span<Pair> out) {
    const Times times = times_of(applied);
    for (Pair& s : out) s = step(applied, times);
}

[[gnu::always_inline]] inline Pair Snow::step(const Patch& applied, const Times& times) {
    if (redraw_pending_ && since_redraw_ >= redraw_interval_) redraw(patch_);
    if (since_redraw_ < redraw_interval_) ++since_redraw_;
    const double attack = times.attack;
    const double release = times.release;
    const double one_shot_hold = times.one_shot_hold;
    const double tick = tick_;
    const double nyquist = 0.5 * sample_rate_;

    double mix = 0.0;
    for (std::size_t k = 0; k < count_; ++k) {
        Voice& v = voice_at(k);
        v.age += tick;
        if (v.one_shot && v.stage == Voice::Stage::held && v.age >= one_shot_hold)
            v.release(release);
        if (v.stage == Voice::Stage::held) {
            // min(age / attack, 1): the quotient is 1 or more exactly
            // when the age has reached the attack time.
            v.level = (v.age >= attack ? 1.0 : v.age / attack) * voice_peak;
        } else {
            v.level = num::clamp(1.0 - (v.age - v.release_start) / v.release_time, 0.0, 1.0) *
                      v.release_level;
        }
        if (v.note != v.pitch_note) {
            v.pitch_note = v.note;
            v.pitch = note_hz(v.note);
        }
        v.frequency += (v.pitch - v.frequency) * glide_;
        double s = 0.0;
        if (take_ahead(v, nyquist, s)) {
            if (v.morph > 0) v.settled = false;
        } else if (v.morph > 0) {
            const double a = 1.0 - static_cast<double>(v.morph) / fade_length_;
            if (fade_in_sum_) {
                // The pairs are mixed as the oscillator's sum reads them.
                s = wide_ ? faded_wide(v, a, sample_rate_, nyquist)
                          : faded_plain(v, a, sample_rate_, nyquist);
            } else {
                // Only the harmonics under the Nyquist frequency sound, and
                // the pairs are mixed again at every sample of the crossfade.
                if (!(v.frequency == v.counted_frequency)) {
                    v.counted_frequency = v.frequency;
                    v.sounding = audible_partials(v.frequency, nyquist, harmonic_count);
                }
                if (wide_) {
                    crossfade_wide(v, a, v.sounding);
                } else {
                    crossfade_plain(v, a, v.sounding);
                }
                s = v.osc.sample(v.mixed, sample_rate_, v.frequency, nyquist);
            }
            v.settled = false;
        } else {
            if (!v.settled) {
                // With the crossfade done the pairs are `to` (from x 0 + to x 1).
                for (std::size_t h = 0; h <= harmonic_count; ++h)
                    v.mixed[h] = {v.to[h].cos, v.to[h].sin};
                v.settled = true;
            }
            s = v.osc.sample(v.mixed, sample_rate_, v.frequency, nyquist);
        }
        if (v.morph > 0) --v.morph;
        mix += s * v.level;
    }
    for (std::size_t k = 0; k < count_;) {
        const Voice& v = voice_at(k);
        if (v.stage == Voice::Stage::releasing &&
            v.release_start + v.release_time + 0.02 <= v.age) {
            remove_at(k);
        } else {
            ++k;
        }
    }

    const double y = highpass_.process(num::finite_or_zero(mix));
    // Fed the same on both sides and read on the left.
    const double e = echo_.sample_left(y, false);
    // The targets follow the volume and space values, worked out again only
    // when one of them changed (bit for bit).
    const double raw_volume = applied.values[value::volume];
    const double raw_space = applied.values[value::space];
    if (!targets_read_ || std::bit_cast<std::uint64_t>(raw_volume) != raw_volume_ ||
        std::bit_cast<std::uint64_t>(raw_space) != raw_space_) {
        raw_volume_ = std::bit_cast<std::uint64_t>(raw_volume);
        raw_space_ = std::bit_cast<std::uint64_t>(raw_space);
        gain_target_ = in_range(raw_volume, 64.0, 0.0, 100.0) / 100.0 * 0.5;
        echo_target_ = in_range(raw_space, 18.0, 0.0, 100.0) / 100.0 * 0.18;
        targets_read_ = true;
    }
    gain_smoothed_ += smoothing_ * (gain_target_ - gain_smoothed_);
    echo_smoothed_ += smoothing_ * (echo_target_ - echo_smoothed_);
    const double out = limiter_.process((y + e * echo_smoothed_) * gain_smoothed_);
    return {out, out};
}

void Snow::view(View& view, const LearningVoice* latest) {
    (void)latest;
    view.primary.assign(wave_.begin(), wave_.end());
    view.secondary.clear();
    view.segments.clear();
    view.segments.reserve(segments_.size());
    for (const Segment& s : segments_) view.segments.push_back({s.x0, s.y0, s.x1, s.y1});
    view.text = std::to_string(segments_.size());
    view.text.append(" crystal segments \u00B7 ");
    view.text.append(std::to_string(count_));
    view.text.append(" voices \u00B7 shape ");
    for (unsigned k = 0; k < 4; ++k) {
        char word[9];
        std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(patch_.seed_word(k)));
        view.text.append(word);
    }
}

} // namespace snow

std::unique_ptr<HostedEngine> make_snowflake(double sample_rate) {
    return std::make_unique<snow::Snow>(sample_rate);
}

} // namespace sarnet::dsp
