// The Egress oscillator: the crowd's door profile, band-limited, played as
// one wave cycle that is rebuilt every 16 ms block and crossfaded.

#include "modules/sarnet-dsp/engines/egress.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <cmath>
#include <numbers>
#include <string>

namespace sarnet::dsp {

namespace egress {

namespace num = quillory::numeric;

namespace {

constexpr double pi = std::numbers::pi;
// The crowd is measured thirty times a second. This interval is longer than one block, so some
// blocks reuse the previous profile.
constexpr double measure_interval = 0.03333333333333333;
constexpr double block_seconds = 0.016;
constexpr int default_note = 48;

// cos and sin of 2 pi m / 256: the door profile's Fourier sums read them
// instead of evaluating the angles of every block again.
struct Circle {
    std::array<double, profile_length> cos{};
    std::array<double, profile_length> sin{};
    // Angles run over one full turn without the end point, so an index taken modulo the length
    // stands for any multiple of the base angle.
    Circle() {
        for (std::size_t m = 0; m < profile_length; ++m) {
            const double angle =
                2.0 * pi * static_cast<double>(m) / static_cast<double>(profile_length);
            cos[m] = std::cos(angle);
            sin[m] = std::sin(angle);
        }
    }
};

// The table is built on the first call and shared by every instance afterwards.
const Circle& circle() {
    static const Circle table;
    return table;
}

// NaN is tested first because it compares false with both limits; infinities still go to the
// nearest limit.
double in_range(double x, double fallback, double lo, double hi) noexcept {
    return std::isnan(x) ? fallback : num::clamp(x, lo, hi);
}

// Equal temperament around note 69 at 440 Hz: note 48 gives 440 x 2^(-21/12), about 130.8 Hz.
double note_frequency(int note) noexcept {
    return 440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0);
}

} // namespace

Controls Controls::from(const Patch& patch) noexcept {
    const auto& v = patch.values;
    Controls c;
    // A crowd speed below the range, negative or not a number would invert
    // the velocity limit (-55 x speed .. 55 x speed) and turn the crowd
    // around; the speed is held in 0.25..2.5 before anything reads it.
    c.speed = in_range(v[value::speed], 1.0, 0.25, 2.5);
    c.post = v[value::post] > 0.5;
    const double px = in_range(v[value::x], 0.56, 0.0, 1.0);
    const double py = in_range(v[value::y], 0.13, 0.0, 1.0);
    // The defaults 0.56 and 0.13 put the centre near (135.9, 36.1) in the crowd's coordinates, the
    // ones view() divides by 260 and 154.
    c.post_centre = {130.0 + (px - 0.5) * 3.2 * 30.59, 25.728 + py * 2.6 * 30.59};
    // A missing pitch is remembered apart from the note, since render_block then holds the last
    // frequency and needs the default note just for a start without one.
    c.pitch_missing = std::isnan(v[value::pitch]);
    c.note = c.pitch_missing ? default_note
                             : num::round_to_int<int>(num::clamp(v[value::pitch], 0.0, 127.0));
    c.level_db = num::round_to_int<int>(in_range(v[value::level], -13.0, -40.0, -3.0));
    return c;
}

Egress::Egress(double sample_rate) : sample_rate_(sample_rate) {
    if (sample_rate != native_rate) {
        converter_.emplace(native_rate, sample_rate);
        // An untouched copy is kept so that restart() can return the converter to its initial
        // state by assignment.
        fresh_converter_ = converter_;
    }
}

void Egress::restart() {
    if (fresh_converter_) *converter_ = *fresh_converter_; // same size: no allocation
    crowd_ = Crowd();
    // Without a last frequency the next block starts at its own target pitch instead of gliding
    // from the old one.
    last_frequency_.reset();
    clock_ = 0.0;
    table_phase_ = 0.0;
    old_table_.fill(0.0);
    // Zero gain together with the zeroed old table makes the first block after a restart fade in
    // from silence.
    out_gain_ = 0.0;
    block_.fill(0.0f);
    // A position at the block's end makes the next native_sample() render before it reads, so the
    // cleared block is not played.
    block_pos_ = static_cast<double>(block_length);
}

void Egress::action(const EngineAction& action, const Patch& applied) {
    (void)applied;
    if (action.op == op::reset) restart();
}

Pair Egress::sample(const Patch& applied) {
    // Either way the converter calls back for native-rate samples as it needs them, so blocks are
    // rendered on the native clock and not per output sample.
    if (converter_ && reference_)
        return converter_->pull_direct([&] { return native_sample(applied); });
    if (converter_) return converter_->pull([&] { return native_sample(applied); });
    return native_sample(applied);
}

Pair Egress::native_sample(const Patch& applied) {
    if (block_pos_ >= static_cast<double>(block_length)) {
        block_pos_ -= static_cast<double>(block_length);
        render_block(applied);
    }
    const std::size_t i = std::min(num::saturating_cast<std::size_t>(block_pos_), block_length - 1);
    block_pos_ += 1.0;
    return {block_[i], block_[i]};
}

void Egress::render_block(const Patch& applied) {
    const Controls c = Controls::from(applied);
    clock_ += block_seconds;
    // The remainder is carried over, which keeps the average rate exact: the clock reads 0.016,
    // 0.032, then 0.048, where the third block measures and leaves about 0.0147.
    while (clock_ >= measure_interval) {
        clock_ -= measure_interval;
        crowd_.step(c);
        crowd_.step(c);
        crowd_.measure(c.speed);
    }

    double f1 = note_frequency(c.note);
    if (c.pitch_missing && last_frequency_) f1 = *last_frequency_;
    const double f0 = last_frequency_.value_or(f1);
    // The block glides from f0 to f1, so harmonics are limited for the higher of the two and stay
    // in band throughout the glide.
    const double band = std::max(f0, f1);

    // Band-limited wave cycle: partials below 18,240 Hz pass, above
    // 23,040 Hz they are removed, with a raised-cosine fade between.
    const Circle& tab = circle();
    const auto& profile = crowd_.profile;
    constexpr std::size_t bins = profile_length / 2;
    std::array<double, bins + 1> wc{};
    std::array<double, bins + 1> ws{};
    std::array<double, bins + 1> weight{};
    for (std::size_t l = 1; l <= bins; ++l) {
        // At 440 Hz harmonic 41 (18,040 Hz) passes whole, harmonic 46 (20,240 Hz) has a fade of
        // about 0.58, and harmonic 53 (23,320 Hz) is gone.
        const double fade =
            num::clamp((23040.0 - band * static_cast<double>(l)) / 4800.0, 0.0, 1.0);
        // Each harmonic stands for itself and its mirror image, hence the factor 2; the one at
        // half the length has no separate mirror and counts once. Harmonic 0 is never summed, so
        // the cycle carries no constant offset.
        weight[l] = (0.5 - 0.5 * std::cos(pi * fade)) * (l < bins ? 2.0 : 1.0) /
                    static_cast<double>(profile_length);
    }
    if (reference_) {
        for (std::size_t l = 1; l <= bins; ++l) {
            double re = 0.0;
            double im = 0.0;
            // The index steps by l and wraps, so it equals n x l modulo the length without a
            // multiplication.
            std::size_t m = 0;
            for (std::size_t n = 0; n < profile_length; ++n) {
                re += profile[n] * tab.cos[m];
                im += profile[n] * tab.sin[m];
                m = (m + l) % profile_length;
            }
            wc[l] = re * weight[l];
            ws[l] = im * weight[l];
        }
        for (std::size_t n = 0; n < profile_length; ++n) {
            double sum = 0.0;
            // Harmonic 1 at position n has index n, and each further harmonic adds n again.
            std::size_t m = n;
            for (std::size_t l = 1; l <= bins; ++l) {
                sum += wc[l] * tab.cos[m] + ws[l] * tab.sin[m];
                m = (m + n) % profile_length;
            }
            new_table_[n] = sum;
        }
    } else {
        // A bounded profile has finite sums, so a harmonic of weight 0 is a
        // zero term, and a zero term leaves a sum that starts at +0 as it
        // is: the harmonics above the last one heard are left out.
        bool bounded = true;
        // NaN also fails this comparison; the full set of harmonics is then summed, as in the
        // reference branch.
        for (double x : profile) bounded = bounded && std::fabs(x) <= 1e300;
        std::size_t heard = bins;
        while (bounded && heard > 0 && weight[heard] == 0.0) --heard;
        // Four harmonics side by side, each summing the profile in order.
        constexpr std::size_t group = 4;
        static_assert(bins % group == 0);
        // The last group may run past `heard`, but not past `bins`, which is a multiple of four.
        // With 53 heard it covers 53 to 56, and the synthesis below stops at 53.
        for (std::size_t l0 = 1; l0 <= heard; l0 += group) {
            std::array<double, group> re{};
            std::array<double, group> im{};
            std::array<std::size_t, group> m{};
            for (std::size_t n = 0; n < profile_length; ++n) {
                const double x = profile[n];
                for (std::size_t g = 0; g < group; ++g) {
                    re[g] += x * tab.cos[m[g]];
                    im[g] += x * tab.sin[m[g]];
                    m[g] = (m[g] + l0 + g) % profile_length;
                }
            }
            for (std::size_t g = 0; g < group; ++g) {
                wc[l0 + g] = re[g] * weight[l0 + g];
                ws[l0 + g] = im[g] * weight[l0 + g];
            }
        }
        // Four positions of the cycle side by side, each summing its
        // harmonics in order.
        static_assert(profile_length % group == 0);
        for (std::size_t n0 = 0; n0 < profile_length; n0 += group) {
            std::array<double, group> sum{};
            std::array<std::size_t, group> m{};
            for (std::size_t g = 0; g < group; ++g) m[g] = n0 + g;
            for (std::size_t l = 1; l <= heard; ++l) {
                for (std::size_t g = 0; g < group; ++g) {
                    sum[g] += wc[l] * tab.cos[m[g]] + ws[l] * tab.sin[m[g]];
                    m[g] = (m[g] + n0 + g) % profile_length;
                }
            }
            for (std::size_t g = 0; g < group; ++g) new_table_[n0 + g] = sum[g];
        }
    }

    const double g1 = std::pow(10.0, static_cast<double>(c.level_db) / 20.0);
    const double g0 = out_gain_;
    double phase = table_phase_;
    for (std::size_t i = 1; i <= block_length; ++i) {
        // Counting from 1 makes u reach exactly 1 on the last sample, so the block ends on the new
        // table and gain, where the next one begins.
        const double u = static_cast<double>(i) / static_cast<double>(block_length);
        const double whole = std::floor(phase);
        const std::size_t k =
            static_cast<std::size_t>(num::saturating_cast<std::int64_t>(whole) & 0xFF);
        // The last table entry interpolates towards the first, closing the cycle.
        const std::size_t k1 = (k + 1) % profile_length;
        const double w = phase - std::trunc(phase);
        const double a = old_table_[k] + w * (old_table_[k1] - old_table_[k]);
        const double b = new_table_[k] + w * (new_table_[k1] - new_table_[k]);
        const double s = (g0 + (g1 - g0) * u) * (a + (b - a) * u);
        // A non-finite sample becomes silence before the clamp, so it cannot reach the converter.
        block_[i - 1] = static_cast<float>(num::clamp(num::finite_or_zero(s), -1.0, 1.0));
        // One cycle is 256 table positions; the step follows the glide from f0 to f1.
        phase = std::fmod(phase + (f0 + (f1 - f0) * u) * 256.0 / native_rate, 256.0);
    }
    // The end state becomes the next block's start. This must follow the loop, which still reads
    // the old table and gain; the carried phase keeps the wave continuous across blocks.
    table_phase_ = phase;
    old_table_ = new_table_;
    last_frequency_ = f1;
    out_gain_ = g1;
}

void Egress::view(View& view, const LearningVoice* latest) {
    (void)latest;
    const Crowd& c = crowd_;
    view.primary.assign(c.profile.begin(), c.profile.end());
    view.secondary.clear();
    view.segments.clear();
    view.segments.reserve(agent_count);
    // Positions are scaled by the 260 by 154 extent, and each agent is sent as a segment whose
    // other two fields are zero.
    for (const Vec& p : c.position) view.segments.push_back({p.x / 260.0, p.y / 154.0, 0.0, 0.0});
    view.text = c.chain.empty() ? "Fragments" : "Arch locked";
    view.text.append(" \u00B7 ");
    view.text.append(std::to_string(c.exits));
    view.text.append(" exits");
}

} // namespace egress

std::unique_ptr<HostedEngine> make_egress(double sample_rate) {
    return std::make_unique<egress::Egress>(sample_rate);
}

} // namespace sarnet::dsp
