/*
 * Runs a one or two channel tape effect one sample at a time. Parameter writes change only the
 * plain values in values_, and render_sample() reads them on the next sample, so gains glide and
 * switches fade instead of jumping. Each input goes through the input gain, its own tape and the
 * output gain, and is then combined with an untouched copy delayed by the tape's latency.
 * activate() clears this history and sets gains and weights straight to their values.
 */
#include "modules/brennet-dsp/processor.hpp"

#include <cassert>
#include <cmath>

#include "modules/brennet-dsp/filters.hpp"
#include "modules/brennet-dsp/orbit.hpp"
#include "modules/numeric/numeric.hpp"

namespace brennet::processor {

using quillory::numeric::clamp;

namespace {

// Turns NaN and infinities into silence, so they do not reach the smoothed or delayed state.
double finite_clamped(double v, double limit) noexcept {
    return std::isfinite(v) ? clamp(v, -limit, limit) : 0.0;
}

double db_to_gain(double db) noexcept {
    return std::pow(10.0, db / 20.0);
}

} // namespace

// Does the table work ahead of time. An unsupported rate still builds the orbit tables but skips
// the filter kernels.
void prepare(double rate) {
    orbit::prefix();
    if (std::isfinite(rate) && tape::rate_supported(rate)) filters::playback_kernels::lookup(rate);
}

// The inverse of the mapping in update(), without its clamp: a plain value outside the row's range
// gives a result outside 0 to 1.
double normalize(std::uint32_t id, double plain) noexcept {
    assert(id < kParameterCount);
    if (id >= kParameterCount) return 0.0;
    const auto& row = kParameters[id];
    return (plain - row.min) / (row.max - row.min);
}

std::array<double, 2> linked_trims(std::array<double, 2> trims, std::size_t index,
                                   double value) noexcept {
    if (index > 1 || !std::isfinite(value)) return trims;
    const double b = trims[index];
    const double c = trims[1 - index];
    // One trim gains what the other loses, so their sum is kept, and the shift is limited until
    // both fit in -10 to 10. With trims 4 and -8, asking for 9 on the first allows a shift of only
    // 2 and gives 6 and -10.
    const double lo = std::max(-10.0 - b, c - 10.0);
    const double hi = std::min(10.0 - b, c + 10.0);
    double d = value - b;
    d = std::max(d, lo);
    d = std::min(d, hi);
    std::array<double, 2> out{};
    out[index] = clamp(b + d, -10.0, 10.0);
    out[1 - index] = clamp(c - d, -10.0, 10.0);
    return out;
}

std::unique_ptr<Processor> Processor::create(double sample_rate) {
    if (!std::isfinite(sample_rate) || !tape::rate_supported(sample_rate)) return nullptr;
    prepare(sample_rate);
    return std::unique_ptr<Processor>(new Processor(sample_rate));
}

// Both constants cover 10 ms: gain_coeff_ closes about 63 percent of a gain's gap in that time,
// while ramp_step_ takes a weight from 0 to 1 in about 480 samples at 48000. The dry lines are
// sized to the latency here, and activate() only refills them.
Processor::Processor(double sample_rate)
    : rate_(sample_rate), latency_(tape::sizes_for(sample_rate).latency),
      gain_coeff_(1.0 - std::exp(-1.0 / (0.01 * sample_rate))),
      ramp_step_(1.0 / (0.01 * sample_rate)) {
    for (auto& t : tapes_) {
        t = std::make_unique<tape::Tape>(sample_rate);
        t->set_sleep_allowed(true);
    }
    for (auto& d : dry_) d.assign(latency_, 0.0);
    for (std::size_t i = 0; i < kParameterCount; ++i) values_[i] = kParameters[i].value;
    applied_speed_ = 3;
    activate();
}

bool Processor::update(std::uint32_t id, bool linking_allowed, double normalized) noexcept {
    if (!std::isfinite(normalized) || id >= kParameterCount || (id >= 12 && id <= 19)) return false;
    const auto& row = kParameters[id];
    const double plain = row.min + clamp(normalized, 0.0, 1.0) * (row.max - row.min);
    const double stored = values_[id];
    if (plain == stored && !std::isnan(stored)) return false;
    // A linked write moves both trims. The result is true even if the limits in linked_trims()
    // left them where they were.
    if (id <= 1 && linking_allowed && values_[20] >= 0.5) {
        const auto t = linked_trims({values_[0], values_[1]}, id, plain);
        values_[0] = t[0];
        values_[1] = t[1];
    } else {
        values_[id] = plain;
    }
    return true;
}

void Processor::set_parameter(std::uint32_t id, double normalized) noexcept {
    update(id, true, normalized);
}

void Processor::set_parameters(std::span<const std::pair<std::uint32_t, double>> values) noexcept {
    bool has_input = false, has_output = false;
    for (const auto& [id, v] : values) {
        // The link switch is applied before the other values, so its place in the list does not
        // matter.
        if (id == 20 && std::isfinite(v)) values_[20] = clamp(v, 0.0, 1.0);
        has_input = has_input || id == 0;
        has_output = has_output || id == 1;
    }
    // With both trims given, linking would let the second undo the first: from 0 and 0, input 3
    // and then output 5 would end at -5 and 5.
    const bool linking = !(has_input && has_output);
    for (const auto& [id, v] : values)
        if (id != 20) update(id, linking, v);
}

std::size_t Processor::speed_index() const noexcept {
    const double r = quillory::numeric::round_half_away(values_[3]);
    // Written as a negation so that NaN also lands on index 0.
    if (!(r > 0.0)) return 0;
    return r >= 4.0 ? 4 : static_cast<std::size_t>(r);
}

double Processor::colour() const noexcept {
    const double c = values_[9] / 100.0;
    return std::isfinite(c) ? clamp(c, 0.0, 1.0) : 1.0;
}

void Processor::activate() noexcept {
    applied_speed_ = speed_index();
    for (auto& t : tapes_) {
        t->set_speed(applied_speed_);
        t->set_colour(colour());
        t->set_material(values_[5] >= 0.5);
        t->reset(auto_gain(), drive(), values_[4], values_[6], mix());
    }
    for (auto& d : dry_) std::fill(d.begin(), d.end(), 0.0);
    write_index_ = 0;
    // These match the current trims, so render_sample() computes no new gain until a trim changes.
    trim_cache_in_ = values_[0];
    trim_cache_out_ = values_[1];
    in_gain_ = in_target_ = db_to_gain(values_[0]);
    out_gain_ = out_target_ = db_to_gain(values_[1]);
    bypass_w_ = values_[10];
    delta_w_ = values_[11];
}

std::pair<double, double> Processor::process_frame(const double* samples,
                                                   std::size_t channels) noexcept {
    assert(channels >= 1 && channels <= 2);
    // A rejected call returns silence and leaves delay lines, ramps and tapes where they were.
    if (channels < 1 || channels > 2 || samples == nullptr) return {0.0, 0.0};
    return render_sample(samples, channels);
}

std::pair<double, double> Processor::render_sample(const double* samples,
                                                   std::size_t channels) noexcept {
    // 1. Speed.
    const std::size_t speed = speed_index();
    if (speed != applied_speed_) {
        for (auto& t : tapes_) t->set_speed(speed);
        applied_speed_ = speed;
    }
    // 2. Material and colour (unchanged values are no change).
    for (auto& t : tapes_) {
        t->set_material(values_[5] >= 0.5);
        t->set_colour(colour());
    }
    // 3. Trims.
    if (values_[0] != trim_cache_in_) {
        trim_cache_in_ = values_[0];
        in_target_ = db_to_gain(values_[0]);
    }
    if (values_[1] != trim_cache_out_) {
        trim_cache_out_ = values_[1];
        out_target_ = db_to_gain(values_[1]);
    }
    in_gain_ += (in_target_ - in_gain_) * gain_coeff_;
    out_gain_ += (out_target_ - out_gain_) * gain_coeff_;
    // 4. Weights.
    const auto ramp = [this](double& w, double target) {
        // The last step is cut to the distance left, so the weight does not overshoot and reaches
        // the 1.0 that the bypass test below looks for.
        w += clamp(target - w, -ramp_step_, ramp_step_);
    };
    ramp(bypass_w_, values_[10] >= 0.5 ? 1.0 : 0.0);
    ramp(delta_w_, values_[11] >= 0.5 ? 1.0 : 0.0);
    // 5. Inputs and the stereo level.
    std::array<double, 2> x{}, driven{};
    double level = 0.0;
    // A loop of its own, because both tapes receive the louder channel's level and it must be
    // known before the first one runs.
    for (std::size_t c = 0; c < channels; ++c) {
        x[c] = finite_clamped(samples[c], 8.0);
        driven[c] = finite_clamped(in_gain_ * x[c], 8.0);
        const double a = std::fabs(driven[c]);
        if (a > level) level = a;
    }
    // 6, 7. Tape, dry and output per channel.
    std::array<double, 2> out{};
    const double d = drive(), m = mix();
    for (std::size_t c = 0; c < channels; ++c) {
        // Read before write: the slot still holds the input from latency_ samples ago, which lines
        // up with the tape's output. It is stored before the input gain, so bypass returns the
        // input unscaled.
        const double dry = dry_[c][write_index_];
        dry_[c][write_index_] = x[c];
        // The tape runs even at full bypass, which keeps its state moving with the signal for when
        // bypass fades out.
        const double wet = finite_clamped(
            tapes_[c]->process(auto_gain(), driven[c], d, values_[4], values_[6], m, level) *
                out_gain_,
            64.0);
        double o;
        if (bypass_w_ >= 1.0) {
            o = dry;
        } else {
            // At full delta weight only the difference between wet and dry remains, and bypass
            // then fades that toward dry. Wet 0.5, dry 0.4, delta 1 and bypass 0.25 give 0.1 +
            // 0.25 * 0.3 = 0.175.
            o = wet - delta_w_ * dry;
            if (bypass_w_ > 0.0) o += bypass_w_ * (dry - o);
        }
        out[c] = finite_clamped(o, 64.0);
    }
    // 8. Advance.
    write_index_ = write_index_ + 1 == latency_ ? 0 : write_index_ + 1;
    return {out[0], channels == 2 ? out[1] : 0.0};
}

} // namespace brennet::processor
