/*
 * A stereo wavetable voice whose two waves come from fields of colour. A rebuild blends a seed
 * field with the previous result, passes it through layers of halving and then doubling size,
 * reads the colours as one cycle of samples and derives band-limited banks that fade in over the
 * old ones. frame() starts rebuilds from a 50 Hz tick, refreshes the smoothed controls once in 16
 * frames, then reads, shapes and quantises the sound. Patch changes set parameters and mark a
 * rebuild as due, while some actions rebuild at once. Voices on one thread share their recent
 * rebuilds.
 */
#include "modules/sarnet-dsp/engines/color_loom.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"
#include "modules/sarnet-dsp/engines/stereo_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace sarnet::dsp {

namespace loom {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

// color::rotate_grey() expects the sine already divided by this.
constexpr double sqrt3 = 1.7320508075688772;
// The natural logarithm of 1000: a decay time is the time to fall by that factor, 60 dB.
constexpr double ln_1000 = 6.907755278982137;

const ParamSpec& spec(std::size_t k) noexcept {
    return spec_table(Engine::ColorLoom)[k];
}

// Two-to-one reduction of every channel with the (1 4 6 4 1) / 16 kernel.
void reduce(ColorField& out, const ColorField& in) {
    const std::size_t n = in.size();
    out.resize(n / 2);
    auto src = in.channels();
    auto dst = out.channels();
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<double>& x = *src[c];
        std::vector<double>& y = *dst[c];
        for (std::size_t k = 0; k < n / 2; ++k) {
            // Adding n keeps i - 2 from going below zero in unsigned arithmetic. With n = 8 and k
            // = 0 the kernel reads points 6, 7, 0, 1, 2: the field is a closed circle.
            const std::size_t i = 2 * k + n;
            y[k] = (x[(i - 2) % n] + 4.0 * x[(i - 1) % n] + 6.0 * x[i % n] + 4.0 * x[(i + 1) % n] +
                    x[(i + 2) % n]) /
                   16.0;
        }
    }
}

// One-to-two expansion by linear interpolation around the circle.
void expand(ColorField& out, const ColorField& in) {
    const std::size_t n = in.size();
    // `out` must not be `in`, which is still read while `out` is filled. The last midpoint lies
    // between the last point and the first.
    out.resize(2 * n);
    auto src = in.channels();
    auto dst = out.channels();
    for (std::size_t c = 0; c < 3; ++c) {
        const std::vector<double>& x = *src[c];
        std::vector<double>& y = *dst[c];
        for (std::size_t k = 0; k < n; ++k) {
            y[2 * k] = x[k];
            y[2 * k + 1] = (x[k] + x[(k + 1) % n]) / 2.0;
        }
    }
}

void copy_into(ColorField& out, const ColorField& in) {
    out.resize(in.size());
    std::copy(in.red.begin(), in.red.end(), out.red.begin());
    std::copy(in.green.begin(), in.green.end(), out.green.begin());
    std::copy(in.blue.begin(), in.blue.end(), out.blue.begin());
}

// The values a rebuild reads besides the fields, the clock and the seed.
constexpr std::array<std::size_t, 11> woven_params{
    param::bottleneck, param::skip,   param::color,  param::feedback, param::fine, param::middle,
    param::coarse,     param::detail, param::motion, param::width,    param::mode};

// A rebuild is a function of the parameters it reads, the clock, the seed
// and the fields it starts from. Voices struck together weave the same
// fields at the same moment (their notes do not enter the weave), so each
// thread keeps its last rebuilds and a voice whose inputs match copies the
// result instead of weaving it again: the same bits, once per chord.
struct Woven {
    // The key of an entry. A parameter that the weave starts to read must join woven_params, or a
    // voice would be handed a result made with another value of it.
    std::array<double, woven_params.size()> params{};
    double clock = 0.0;
    std::uint32_t seed = 0;
    std::array<ColorField, 2> before{field(points), field(points)};
    // The results.
    std::array<ColorField, 2> after{field(points), field(points)};
    std::array<ColorField, max_levels + 1> encoder;
    std::array<ColorField, max_levels + 1> decoder;
    std::array<std::array<float, wave_length>, 2> tables{};
    std::array<Bank, 2> banks{};
    bool filled = false;

    Woven() {
        for (ColorField& f : encoder) f = field(0);
        for (ColorField& f : decoder) f = field(0);
    }

    // Compares exactly, since a hit must give the same bits. A field holding not-a-number equals
    // nothing, itself included, so it is woven anew.
    bool same_fields(const std::array<ColorField, 2>& fields) const noexcept {
        for (std::size_t side = 0; side < 2; ++side) {
            const auto a = before[side].channels();
            const auto b = fields[side].channels();
            for (std::size_t c = 0; c < 3; ++c) {
                if (*a[c] != *b[c]) return false;
            }
        }
        return true;
    }
};

struct WovenRing {
    std::array<Woven, 2> entries;
    std::size_t next = 0;
};

// The sine of every point of a cycle, which each woven table takes a
// little of: made at start-up.
using CycleSines = std::array<double, wave_length>;
CycleSines make_cycle_sines() noexcept {
    CycleSines t{};
    for (std::size_t k = 0; k < wave_length; ++k)
        t[k] = std::sin(2.0 * pi * static_cast<double>(k) / 512.0);
    return t;
}
const CycleSines cycle_sines = make_cycle_sines();

WovenRing& woven_ring() {
    thread_local WovenRing ring;
    return ring;
}

std::array<double, woven_params.size()> woven_values(const Params& p) noexcept {
    std::array<double, woven_params.size()> v{};
    for (std::size_t k = 0; k < woven_params.size(); ++k) v[k] = p[woven_params[k]];
    return v;
}

} // namespace

// Makes one copy of the wave per level with at most 127, 63, 31, 15, 7, 3 or 1 harmonics, so that
// a high note can read one whose harmonics stay below half the sample rate. Bin 0 is left out, so
// the copies carry no constant offset.
void BankBuilder::build(std::span<const float, wave_length> wave, Bank& out) noexcept {
    constexpr std::size_t n = wave_length;
    constexpr std::array<std::size_t, bank_levels> limits{127, 63, 31, 15, 7, 3, 1};
    for (std::size_t i = 0; i < n; ++i) spec_re[i] = wave[i];
    spec_im.fill(0.0);
    fft(spec_re, spec_im, false);
    for (std::size_t level = 0; level < bank_levels; ++level) {
        const std::size_t h = limits[level];
        const double hd = static_cast<double>(h);
        re.fill(0.0);
        im.fill(0.0);
        for (std::size_t i = 1; i <= h; ++i) {
            const double id = static_cast<double>(i);
            double weight = 1.0;
            // The top 18 % of the harmonics fade along a raised cosine instead of ending abruptly:
            // for h = 127 the fade starts above 104.14 and reaches 0 at 127. The smallest levels
            // are too short for it.
            if (h > 3 && id > 0.82 * hd)
                weight = 0.5 + 0.5 * std::cos(pi * (id - 0.82 * hd) / (0.18 * hd));
            // Harmonic i and its mirror n - i take the same weight, which keeps the inverse
            // transform of a real wave real.
            re[i] = spec_re[i] * weight;
            im[i] = spec_im[i] * weight;
            re[n - i] = spec_re[n - i] * weight;
            im[n - i] = spec_im[n - i] * weight;
        }
        fft(re, im, true);
        double peak = 0.0;
        for (double x : re) peak = std::max(peak, std::fabs(x));
        const double scale = peak > 0.9 ? 0.9 / peak : 1.0;
        for (std::size_t i = 0; i < n; ++i)
            out.levels[level][i] = static_cast<float>(re[i] * scale);
    }
}

Shuttle::Shuttle() {
    // Both sides start on a plain sine with no crossfade pending.
    Bank start;
    for (auto& level : start.levels) {
        for (std::size_t i = 0; i < wave_length; ++i) {
            level[i] =
                static_cast<float>(0.82 * std::sin(2.0 * pi * static_cast<double>(i) / 512.0));
        }
    }
    for (auto& side : banks_) {
        for (auto& bank : side) bank = std::make_unique<Bank>(start);
    }
}

// Each side has three banks whose roles rotate: the one faded to becomes the start, the spare
// becomes the new target, and the old start becomes the spare. Both spares must therefore be
// filled before the call. If a fade is still running, its mixture is first written into the old
// target, so the sound does not jump: at progress 0.25, values 0.4 and 0.8 give 0.5.
void Shuttle::replace(double samples) noexcept {
    for (std::size_t side = 0; side < 2; ++side) {
        auto& [cur, nxt, spare] = order_[side];
        if (progress_ < 1.0) {
            // The mixture heard now becomes the bank faded from.
            auto& to = banks_[side][nxt]->levels;
            const auto& from = banks_[side][cur]->levels;
            for (std::size_t l = 0; l < bank_levels; ++l) {
                for (std::size_t i = 0; i < wave_length; ++i) {
                    to[l][i] = static_cast<float>(
                        from[l][i] + progress_ * (static_cast<double>(to[l][i]) - from[l][i]));
                }
            }
        }
        order_[side] = {nxt, spare, cur};
    }
    // Reset only after both sides are done, as each mixes at the old progress. A length that is
    // not positive gives a step of 1, the whole fade at once.
    progress_ = 0.0;
    step_ = samples > 0.0 ? 1.0 / samples : 1.0;
}

// One-pole coefficients per sample: 6 ms for the gain, 2 ms for the envelope, and a 6 Hz high-pass
// against constant offset.
Instrument::Instrument(double rate)
    : sample_rate(rate), gain_coeff(1.0 - std::exp(-1.0 / (0.006 * rate))),
      amp_coeff(1.0 - std::exp(-1.0 / (0.002 * rate))), dc_coeff(std::exp(-2.0 * pi * 6.0 / rate)) {
    for (std::size_t k = 0; k < param::count; ++k) params[k] = spec(k).default_value;
    last_patch = params;
    smoothed = params;
    for (std::size_t side = 0; side < 2; ++side)
        core.seed_field_into(core.fields[side], side, params);
    controls();
    (void)woven_ring(); // this thread's storage of recent rebuilds, made now
}

// Seconds between automatic rebuilds: 2 at rate 0, about 0.26 at 0.5 and 1/30 at 1.
double Instrument::period() const noexcept {
    return 2.0 / std::pow(60.0, params[param::rate]);
}

// Weaves one side from its previous field to the spare banks, which are not heard until
// player.replace(). The sides run one after the other because they share core.cur and core.next.
// The left side alone leaves its stages in core.encoder and core.decoder for view(); the right
// side has an encoder of its own so as not to overwrite them.
void Instrument::weave(std::size_t side) {
    const Params& p = params;
    const std::size_t L = static_cast<std::size_t>(core.levels);
    const double rec = 0.94 * p[param::feedback];
    auto& enc = side == 0 ? core.encoder : core.right_encoder;
    ColorField& cur = core.cur;
    ColorField& next = core.next;
    const double drift = core.clock;

    // Seed, drawn toward the previous field by the recursion.
    core.seed_field_into(cur, side, p);
    {
        auto seeded = cur.channels();
        auto previous = core.fields[side].channels();
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < points; ++i)
                (*seeded[c])[i] += rec * ((*previous[c])[i] - (*seeded[c])[i]);
        }
    }
    // Encoder.
    for (std::size_t k = 0; k < L; ++k) {
        Core::layer_into(enc[k], cur, k, side, false, p, drift);
        // enc[k] keeps the layer at its full size for the skip on the way up; only `cur` goes on
        // at half the points.
        reduce(cur, enc[k]);
    }
    // Bottleneck.
    Core::layer_into(enc[L], cur, L, side, false, p, drift);
    Core::layer_into(cur, enc[L], L, side, true, p, drift);
    normalize(cur);
    if (side == 0) copy_into(core.decoder[L], cur);
    // Decoder with rotated skips.
    for (std::size_t lev = L; lev >= 1; --lev) {
        expand(next, cur);
        const ColorField& e = enc[lev - 1];
        // A weighted mean of the expanded field and the skip: w = 0 leaves the field as it is, w =
        // 1.6 gives the skip about 62 %.
        const double w = core.skips[lev - 1] * 1.6;
        // The skip's colours turn further at coarser levels, and width turns the sides apart: at
        // level 3 with colour and width 1 the angles are 0.99 on the left and 1.29 on the right.
        const double alpha =
            static_cast<double>(lev) * p[param::color] * 0.38 +
            (side == 0 ? -p[param::width] : p[param::width]) * p[param::color] * 0.15;
        const double ca = std::cos(alpha);
        const double sa = std::sin(alpha) / sqrt3;
        for (std::size_t i = 0; i < next.size(); ++i) {
            const color::Rgb skip = color::rotate_grey({e.red[i], e.green[i], e.blue[i]}, ca, sa);
            next.red[i] = (next.red[i] + w * skip[0]) / (1.0 + w);
            next.green[i] = (next.green[i] + w * skip[1]) / (1.0 + w);
            next.blue[i] = (next.blue[i] + w * skip[2]) / (1.0 + w);
        }
        Core::layer_into(cur, next, lev - 1, side, true, p, drift);
        if (side == 0 && lev > 1) copy_into(core.decoder[lev - 1], cur);
    }
    normalize(cur);
    if (side == 0) copy_into(core.decoder[0], cur);
    copy_into(core.fields[side], cur);

    // The field as 24-bit colours, read as one table.
    std::array<float, wave_length>& table = tables[side];
    double mean = 0.0;
    for (std::size_t k = 0; k < wave_length; ++k) {
        const double r = cur.red[k], g = cur.green[k], b = cur.blue[k];
        const double luma = 0.8 * r + 0.14 * g + 0.06 * b;
        // Red fills the high byte and so sets the rough value, green and blue the finer steps.
        // Three zeros become bytes of 128 and read back as about 0.004.
        const double v = color::packed_sample(r, g, b);
        const double s = luma + 0.55 * p[param::color] * (v - luma) + 0.12 * cycle_sines[k];
        table[k] = static_cast<float>(s);
        mean += static_cast<double>(table[k]);
    }
    mean /= static_cast<double>(wave_length);
    double peak = 0.0;
    for (float& s : table) {
        s = static_cast<float>(static_cast<double>(s) - mean);
        peak = std::max(peak, std::fabs(static_cast<double>(s)));
    }
    // A table that is flat once its mean is removed becomes silence; scaling it would only blow up
    // rounding noise.
    const double scale = peak > 1e-8 ? 0.84 / peak : 0.0;
    for (float& s : table) s = static_cast<float>(static_cast<double>(s) * scale);
    builder.build(table, player.spare(side));
}

// Advances the clock, sets the skip weights, then either copies a matching rebuild or weaves both
// sides, and starts the fade to the result. The clock moves before the search because it is part
// of the key.
void Instrument::rebuild(double dt) {
    const Params& p = params;
    const std::size_t L = static_cast<std::size_t>(
        num::clamp<std::int64_t>(num::round_to_int<std::int64_t>(p[param::bottleneck]), 3, 6));
    core.clock += num::clamp(num::finite_or_zero(dt), 0.0, 2.0) * (p[param::motion] + 1.0);
    for (std::size_t m = 0; m < L; ++m) {
        // L is at least 3, so the divisor is not zero. With L = 4, u is 0, 0.333, 0.667, 1: two
        // fine levels, one middle, one coarse.
        const double u = static_cast<double>(m) / static_cast<double>(L - 1);
        const double weight =
            u < 0.34 ? p[param::fine] : (u < 0.67 ? p[param::middle] : p[param::coarse]);
        core.skips[m] = weight * p[param::skip];
    }
    for (std::size_t m = L; m < max_levels; ++m) core.skips[m] = 0.0;
    core.levels = L;
    const auto values = woven_values(p);
    WovenRing& ring = woven_ring();
    const Woven* hit = nullptr;
    for (const Woven& w : ring.entries) {
        if (w.filled && w.params == values && w.clock == core.clock && w.seed == core.seed &&
            w.same_fields(core.fields)) {
            hit = &w;
        }
    }
    // A hit must leave what weave() would have left: fields, tables, spare banks and the stages
    // that view() shows. The right encoder is not copied, as weave(1) writes each stage before
    // reading it.
    if (hit != nullptr) {
        for (std::size_t side = 0; side < 2; ++side) {
            copy_into(core.fields[side], hit->after[side]);
            tables[side] = hit->tables[side];
            player.spare(side) = hit->banks[side];
        }
        for (std::size_t k = 0; k <= L; ++k) {
            copy_into(core.encoder[k], hit->encoder[k]);
            copy_into(core.decoder[k], hit->decoder[k]);
        }
    } else {
        Woven& w = ring.entries[ring.next];
        ring.next = (ring.next + 1) % ring.entries.size();
        // Not a valid match until its key and results are complete. The starting fields are saved
        // before the weave, which overwrites them.
        w.filled = false;
        for (std::size_t side = 0; side < 2; ++side) copy_into(w.before[side], core.fields[side]);
        weave(0);
        weave(1);
        w.params = values;
        w.clock = core.clock;
        w.seed = core.seed;
        for (std::size_t side = 0; side < 2; ++side) {
            copy_into(w.after[side], core.fields[side]);
            w.tables[side] = tables[side];
            w.banks[side] = player.spare(side);
        }
        for (std::size_t k = 0; k <= L; ++k) {
            copy_into(w.encoder[k], core.encoder[k]);
            copy_into(w.decoder[k], core.decoder[k]);
        }
        w.filled = true;
    }
    core.stages = L + 1;
    core.passes += 1;

    // The fade takes 0.85 of the period within 18 .. 160 ms, so at rate 1 it lasts 28 ms and ends
    // before the next periodic rebuild at 33 ms. A rebuild that comes sooner is met by the mixing
    // in replace().
    player.replace(num::clamp(0.85 * period(), 0.018, 0.16) * sample_rate);
    pending = false;
    since = 0.0;
}

// Runs once in 16 frames, hence the 16 in the exponents: time constants of 45 ms for the
// parameters and 20 ms for the pitch.
void Instrument::controls() {
    const double sr = sample_rate;
    const double a = 1.0 - std::exp(-16.0 / (0.045 * sr));
    const double g = 1.0 - std::exp(-16.0 / (0.02 * sr));
    double& pitch = smoothed[param::pitch];
    // A glide that has gone astray restarts from where it is heading.
    if (!(std::isfinite(pitch) && pitch > 0.0)) pitch = params[param::pitch];
    // Glides by ratio, so equal times cover equal intervals: from 220 toward 440 Hz, half the way
    // is 311 Hz.
    pitch *= std::pow(params[param::pitch] / pitch, g);
    for (std::size_t k :
         {param::width, param::detune, param::phase, param::level, param::decay, param::drone}) {
        smoothed[k] += a * (params[k] - smoothed[k]);
    }
    for (std::size_t k : {param::pitch, param::width, param::detune, param::phase, param::level,
                          param::decay, param::drone}) {
        // The smoothing only approaches its goal; this lets it arrive.
        if (std::fabs(smoothed[k] - params[k]) <= 1e-7) smoothed[k] = params[k];
    }
    // Each side takes half the detune in cents: 12 cents at width 1 puts the sides 6 below and 6
    // above the pitch.
    const double G = std::exp2(smoothed[param::width] * smoothed[param::detune] / 2400.0);
    freq = {pitch / G, pitch * G};
    // Picks the bank level by how many harmonics of the higher side fit below 0.43 of the sample
    // rate. At 48000 Hz and 440 Hz about 47 fit, so mip is 2.44: level 2 with up to 31 harmonics,
    // mixed 44 % toward level 3. The added 1 makes even the lower level fit.
    const double mip =
        num::clamp(std::log2(127.0 / (0.43 * sr / std::max(freq[0], freq[1]))) + 1.0, 0.0, 6.0);
    const double lo = std::floor(mip);
    level_lo = static_cast<std::size_t>(lo);
    level_hi = std::min<std::size_t>(level_lo + 1, 6);
    level_mix = mip - lo;
    gain_target = std::pow(10.0, smoothed[param::level] / 20.0);
    // Decay 0 falls by 60 dB in 35 ms, decay 1 in 10.5 s; the factor is applied on each frame, not
    // once per control update.
    env_mult = std::exp(-ln_1000 / (std::pow(300.0, smoothed[param::decay]) * 0.035 * sr));
}

Pair Instrument::sample(const Patch& applied) {
    (void)applied;
    return wide_ ? frame_wide() : frame_plain();
}

Pair Instrument::frame_plain() {
    return frame();
}

// The same steps with the AVX2 encodings (rounding in one instruction); no
// fused multiply-add, so the same bits.
__attribute__((target("avx2"))) Pair Instrument::frame_wide() {
    return frame();
}

// One output pair. The first frame rebuilds before any bank is read, and the controls follow
// before their targets are used. Kept inline so that each caller above compiles it with its own
// instruction set.
inline Pair Instrument::frame() {
    const double sr = sample_rate;
    if (frames == 0) rebuild(0.0);
    // Reaches the sample rate 50 times a second: every 960 frames at 48000 Hz. Subtracting the
    // rate keeps the remainder, so rates that 50 does not divide stay on time.
    tick += 50.0;
    if (tick >= sr) {
        tick -= sr;
        if (params[param::freeze] < 0.5) {
            since += 0.02;
            cycle += 0.02;
            const double T = period();
            if (cycle >= T || pending) {
                rebuild(since);
                // The overshoot carries into the next period, while rebuild() sets `since` back to
                // zero. While frozen neither time runs, and a pending rebuild waits.
                cycle = std::fmod(cycle, T);
            }
        }
    }
    if (frames % 16 == 0) controls();
    gain += (gain_target - gain) * gain_coeff;
    env *= env_mult;
    // The drone level is a floor under the decaying envelope, so a positive one keeps the voice
    // sounding.
    amp += (std::max(env, smoothed[param::drone]) - amp) * amp_coeff;

    std::array<double, 2> y{};
    const double width = smoothed[param::width];
    for (std::size_t side = 0; side < 2; ++side) {
        const double at = side == 0 ? phase[0] : phase[1] + smoothed[param::phase] * width;
        const double x = player.side_sample(side, level_lo, level_hi, level_mix, at);
        y[side] = dc_coeff * dc_out[side] + x - dc_in[side];
        dc_in[side] = x;
        dc_out[side] = y[side];
        const double next = phase[side] + freq[side] / sr;
        phase[side] = next - std::floor(next);
    }
    const double mid = (y[0] + y[1]) / 2.0;
    // Width scales the difference of the sides: at 0 both outputs are the same.
    const double side_signal = (y[0] - y[1]) / 2.0 * width;
    const double scale = 0.85 * gain * amp;
    const std::array<double, 2> out{(mid + side_signal) * scale, (mid - side_signal) * scale};
    Pair result;
    for (std::size_t side = 0; side < 2; ++side) {
        const std::int32_t q = quantize24(out[side]);
        code[side] = static_cast<std::uint32_t>(q + 8388608);
        const double v = static_cast<double>(q) / 8388608.0;
        ring[side][ring_pos] = static_cast<float>(v);
        (side == 0 ? result.left : result.right) = v;
    }
    ring_pos = (ring_pos + 1) % 256;
    // The fade moves on once per frame, after both sides have read the same position.
    player.advance();
    ++frames;
    return result;
}

// Compares with the last patch, not with the values in use: a pitch set by a note or a freeze set
// by an action survives until the patch itself changes that value. A value that is not finite is
// remembered but not applied, so the next finite one counts as a change.
void Instrument::apply_patch(const Patch& applied) {
    for (std::size_t k = 0; k < param::count; ++k) {
        const double v = applied.values[k];
        const double before = last_patch[k];
        last_patch[k] = v;
        if (v == before || !std::isfinite(v)) continue; // unchanged, or kept as it was
        params[k] = k == param::mode ? color::read_choice(v, params[k])
                                     : color::read_param(spec(k), v, params[k]);
        // Relies on the parameter indices from bottleneck to width being contiguous and belonging
        // to the weave.
        if ((k >= param::bottleneck && k <= param::width) || k == param::mode) pending = true;
        if (k == param::freeze) {
            since = 0.0;
            cycle = 0.0;
        }
    }
}

void Instrument::action(const EngineAction& a, const Patch& applied) {
    (void)applied;
    switch (a.op) {
    case op::reseed:
        // Steps the seed, then falls through so that the fields are drawn afresh from it with the
        // clock at zero.
        core.seed = core.seed * 1664525u + 1013904223u;
        [[fallthrough]];
    case op::reset:
        core.clock = 0.0;
        core.passes = 0;
        for (std::size_t side = 0; side < 2; ++side)
            core.seed_field_into(core.fields[side], side, params);
        rebuild(0.0);
        env = 1.0;
        break;
    case op::trigger:
        env = 1.0;
        break;
    case op::engine_action:
        if (a.value_u64() != 0) break;
        // Freezing stops the automatic rebuilds, so each such action moves the weave on by exactly
        // one period. last_patch is left alone, or the next patch would undo the freeze.
        params[param::freeze] = 1.0;
        cycle = 0.0;
        rebuild(period());
        env = 1.0;
        break;
    case op::note:
        // A note's release is ignored: the envelope decays by itself.
        if (a.on == 0) break;
        // Sets only the goal, to which controls() glides. Note 96, about 2093 Hz, is held to 2000.
        params[param::pitch] = color::note_frequency(a.note, 2000.0);
        env = 1.0;
        break;
    default:
        break;
    }
}

std::string Instrument::text() const {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.1f Hz · pass %llu · %zu points", smoothed[param::pitch],
                  static_cast<unsigned long long>(core.passes), points >> core.levels);
    return buffer;
}

// The primary list holds 5 leading values, then 68 per stage: the skip weight, three colour bytes
// and 32 red values each from encoder and decoder.
void Instrument::view(View& view, const LearningVoice* latest) {
    (void)latest;
    std::vector<double>& v = view.primary;
    v.clear();
    v.reserve(5 + 68 * core.stages);
    v.insert(v.end(),
             {static_cast<double>(code[0]), static_cast<double>(code[1]), smoothed[param::pitch],
              static_cast<double>(core.passes), static_cast<double>(core.levels)});
    for (std::size_t k = 0; k < core.stages; ++k) {
        const ColorField& e = core.encoder[k];
        const ColorField& d = core.decoder[k];
        // The last stage is the bottleneck, which has no skip.
        v.push_back(k + 1 < core.stages ? core.skips[k] : 0.0);
        const std::size_t at =
            static_cast<std::size_t>(std::floor(0.19 * static_cast<double>(e.size())));
        for (const std::vector<double>* c : e.channels())
            v.push_back(static_cast<double>(color::to_byte((*c)[at])));
        for (const ColorField* f : {&e, &d}) {
            // Spreads 32 readings over the field; one of 8 points shows each point four times.
            for (std::size_t j = 0; j < 32; ++j) v.push_back(f->red[j * f->size() / 32]);
        }
    }
    view.secondary.clear();
    view.secondary.reserve(512);
    for (const auto& side : ring) {
        // ring_pos is the next place to be written, hence the oldest sample.
        for (std::size_t i = 0; i < 256; ++i) view.secondary.push_back(side[(ring_pos + i) % 256]);
    }
    view.segments.clear();
    view.text = text();
    view.stopped = false;
}

std::optional<NoteDriven> Instrument::note_driven() const {
    return NoteDriven{params[param::pitch], last_patch[param::pitch]};
}

// Restores the patch value along with the pitch: without it the next apply_patch() could take the
// patch's pitch for a change and overwrite the note's.
void Instrument::set_note_driven(const NoteDriven& values) {
    params[param::pitch] = color::read_param(spec(param::pitch), values.note, params[param::pitch]);
    last_patch[param::pitch] = values.param;
}

} // namespace loom

std::unique_ptr<HostedEngine> make_color_loom(double sample_rate) {
    return std::make_unique<loom::Instrument>(sample_rate);
}

} // namespace sarnet::dsp
