/*
 * Turns each stereo sample into the module's output and gathers what the meters show. The clean,
 * transformer and bypass signals run on every sample and the tape only while it has weight; each
 * has its own delay line, so process can blend them with three gliding weights. begin_block picks
 * the path and sends the tape its base values, so it belongs before a block's samples; process
 * then lays the rack offsets on top. Sums and the sample count grow in process until
 * publish_meters folds them into levels and starts them over.
 */
#include "src/selvane/selvane_audio.hpp"

#include "modules/numeric/numeric.hpp"
#include "modules/selvane-dsp/stage_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace quillory::selvane {

namespace {

using framework::FloatParam;
using numeric::finite_or_zero;
using rack_modulation::Offsets;
namespace tape_params = brennet::processor;

// NaN compares unequal to everything, so a slot holding it makes the next comparison in
// modulate_tape fail and the value go out.
constexpr double kNotSent = std::numeric_limits<double>::quiet_NaN();
constexpr float kSnap = 0.0001f;

// Tape processor ids of rack targets 1 to 7.
constexpr std::array<std::uint32_t, 7> kTapeIds{0, 1, 7, 2, 4, 6, 9};

// Offsets arrive clamped to -4..4; a stray non-finite one counts as none.
float offset_of(const Offsets& offsets, std::uint32_t target) noexcept {
    return finite_or_zero(offsets.get(target));
}

// A control's value moved by its rack offset in normalized terms.
float modulated(const FloatParam& p, float plain, float offset) noexcept {
    // Returning early keeps an unmoved control free of rounding from the trip through normalized
    // terms. Otherwise the sum is held to the control's range: a ceiling of -1 on -18 to 0 is
    // 0.944, and an offset of -0.5 makes it 0.444, about -10 dB.
    if (offset == 0.0f) return plain;
    return p.preview_plain(std::clamp(p.preview_normalized(plain) + offset, 0.0f, 1.0f));
}

// One step of a crossfade weight toward its target, landing on it exactly.
void glide(float& weight, float target, float k) noexcept {
    weight += k * (target - weight);
    // Without the snap the weight would only creep toward its target, and the tests for exactly 0
    // or 1 in begin_block and process could keep failing.
    if (std::fabs(target - weight) < kSnap) weight = target;
}

// Rates for the module's own time constants, as the stage's DSP takes them.
double coefficient_rate(double rate) noexcept {
    return numeric::sanitized_rate(rate, 1000.0, 1536000.0);
}

float meter_value(double v) noexcept {
    // The cap comes before the cast because a double beyond the float range has no defined
    // conversion: a sample of 1e20 squares to 1e40, above the float limit of about 3.4e38.
    return static_cast<float>(std::min(v, static_cast<double>(std::numeric_limits<float>::max())));
}

} // namespace

float SelvaneAudio::Trim::gain(float db) noexcept {
    // Caching spares a pow call per sample while the trim rests. The stored pair starts as 0 dB
    // and gain 1, which agree, and 6 dB gives about 1.995.
    if (!(db == db_)) {
        db_ = db;
        gain_ = db <= -100.0f ? 0.0f : std::pow(10.0f, db / 20.0f);
    }
    return gain_;
}

SelvaneAudio::SelvaneAudio(std::shared_ptr<SelvaneControls> controls,
                           std::shared_ptr<SelvaneMeters> meters, double sample_rate)
    : controls_(std::move(controls)), meters_(std::move(meters)),
      tape_(tape_params::Processor::create(sample_rate)), transformer_(sample_rate),
      limiter_(sample_rate) {
    const StageLayout layout = stage_layout(
        sample_rate, tape_ ? std::optional<std::size_t>(tape_->latency()) : std::nullopt, limiter_);
    tape_line_ = FrameRing(layout.tape_align);
    transformer_line_ = FrameRing(layout.transformer_align);
    clean_line_ = FrameRing(layout.clean_align);
    bypass_line_ = FrameRing(layout.bypass_align);
    latency_ = static_cast<std::uint32_t>(layout.latency);
    // A tail too long for 32 bits saturates here instead of wrapping to a small number.
    tail_ = static_cast<std::uint32_t>(std::min<std::size_t>(layout.tail, 0xFFFFFFFFu));

    const double r = coefficient_rate(sample_rate);
    // k8_ is the share of the remaining distance covered per sample, about 0.0026 at 48 kHz. The
    // two d values are the opposite, the share kept per sample, so publish_meters can raise them
    // to the sample count.
    k8_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * r)));
    d350_ = std::exp(-1.0 / (0.35 * r));
    d150_ = std::exp(-1.0 / (0.15 * r));

    meters_->set_tape_available(tape_ != nullptr);
    // The tape prepared its warm states for every temperature when it was
    // built; activating it here, as on the audio thread later, only copies.
    begin_block();
    // begin_block leaves the weights at 0, which would make the first samples fade in from the
    // clean signal; reset settles them.
    reset();
}

SelvaneAudio::Path SelvaneAudio::chosen_path() const noexcept {
    switch (controls_->mode.value()) {
    case Saturation::Transformer:
        return Path::Transformer;
    case Saturation::Clean:
        return Path::Clean;
    default:
        return tape_ ? Path::Tape : Path::Clean;
    }
}

void SelvaneAudio::mark_tape_values_unsent() noexcept {
    tape_sent_.fill(kNotSent);
}

void SelvaneAudio::begin_block() noexcept {
    // The values sent below overwrite any offsets the tape was holding, so the record of sent
    // values must be dropped for the next process call to send them again.
    mark_tape_values_unsent();
    path_ = chosen_path();
    if (!tape_) return;
    const SelvaneControls& c = *controls_;
    const auto n = [](std::uint32_t id, double plain) {
        return std::pair<std::uint32_t, double>{id, tape_params::normalize(id, plain)};
    };
    // Ids 3, 5, 8, 10 and 11 are set only here; the others can also be moved between blocks by
    // modulate_tape.
    const std::array<std::pair<std::uint32_t, double>, 12> values{{
        n(0, c.input.value()),
        n(1, c.output.value()),
        n(2, c.drive.value()),
        n(3, c.speed.value()),
        n(4, c.bias.value()),
        n(5, c.mat.value() ? 1.0 : 0.0),
        n(6, c.temp.value()),
        n(7, c.mix.value()),
        n(8, c.autogain.value() ? 1.0 : 0.0),
        n(9, c.color.value()),
        n(10, 0.0), // the processor's own bypass stays off
        n(11, c.delta.value() ? 1.0 : 0.0),
    }};
    tape_->set_parameters(values);
    // A tape path coming back from silence starts from fresh state.
    if (path_ == Path::Tape && tape_weight_ == 0.0f) {
        // process stops feeding the tape at weight 0, so the processor and its line still hold old
        // audio. A return during the fade-out finds a weight above 0 and keeps the running state.
        tape_->activate();
        tape_line_.clear();
    }
}

void SelvaneAudio::reset() noexcept {
    if (tape_) tape_->activate();
    path_ = chosen_path();
    tape_weight_ = path_ == Path::Tape ? 1.0f : 0.0f;
    transformer_weight_ = path_ == Path::Transformer ? 1.0f : 0.0f;
    bypass_weight_ = controls_->bypass.value() ? 1.0f : 0.0f;
    tape_line_.clear();
    transformer_line_.clear();
    clean_line_.clear();
    bypass_line_.clear();
    transformer_.reset();
    limiter_.reset();
    input_sum_ = output_sum_ = 0.0;
    count_ = 0;
    input_level_ = output_level_ = gain_reduction_db_ = 0.0;
    sources_.fill(0.0f);
    mark_tape_values_unsent();
    tape_modulated_.fill(false);
    meters_->clear();
}

void SelvaneAudio::modulate_tape(const Offsets& offsets) noexcept {
    const SelvaneControls& c = *controls_;
    // Index k stands for rack target k + 1 and must line up with kTapeIds: mix is target 3 at
    // index 2, and kTapeIds[2] is 7, the id begin_block uses for mix.
    const std::array<const FloatParam*, kTapeTargets> controls{
        &c.input, &c.output, &c.mix, &c.drive, &c.bias, &c.temp, &c.color};
    for (std::size_t k = 0; k < kTapeTargets; ++k) {
        const float o = offset_of(offsets, static_cast<std::uint32_t>(k + 1));
        if (o != 0.0f || tape_modulated_[k]) {
            // The offset is added to the control's own value, not to the last one sent, so it
            // doesn't pile up: drive at 0.35 with an offset of 0.2 sends 0.55 each time.
            const double v =
                std::clamp(static_cast<double>(controls[k]->normalized_value()) + o, 0.0, 1.0);
            // Sent only when it changed: a target whose offset returns to 0
            // is restored once.
            if (!(v == tape_sent_[k])) {
                tape_->set_parameter(kTapeIds[k], v);
                tape_sent_[k] = v;
            }
        }
        // Staying true for one sample after the offset ends is what lets the next call send the
        // plain value back.
        tape_modulated_[k] = o != 0.0f;
    }
}

Stereo SelvaneAudio::process(Stereo in, const Offsets& offsets) noexcept {
    SelvaneControls& c = *controls_;
    // A sample that is not finite is silence on every path, the dry ones too.
    const Stereo x{finite_or_zero(in.left), finite_or_zero(in.right)};

    if (tape_ && (!offsets.empty() || std::find(tape_modulated_.begin(), tape_modulated_.end(),
                                                true) != tape_modulated_.end())) {
        modulate_tape(offsets);
    }

    const Stereo xc = clean_line_.push(x);
    const Stereo xb = bypass_line_.push(x);

    // The module's own controls: smoothed, then moved by their offsets.
    const float in_gain =
        input_trim_.gain(modulated(c.input, c.input.smoothed().next(), offset_of(offsets, 1)));
    const float out_gain =
        output_trim_.gain(modulated(c.output, c.output.smoothed().next(), offset_of(offsets, 2)));
    // This mix only scales the transformer; the tape gets its own as parameter 7.
    const float mix = modulated(c.mix, c.mix.smoothed().next(), offset_of(offsets, 3)) / 100.0f;
    const float drive_db = modulated(c.xdrive, c.xdrive.smoothed().next(), offset_of(offsets, 8));
    const float tone =
        modulated(c.xtone, c.xtone.smoothed().next(), offset_of(offsets, 9)) / 100.0f;

    // The transformer runs whatever the path, so a change of path finds it
    // warm.
    const Stereo xt = transformer_line_.push(
        transformer_.process({x.left * in_gain, x.right * in_gain}, drive_db, tone));

    glide(tape_weight_, path_ == Path::Tape ? 1.0f : 0.0f, k8_);
    glide(transformer_weight_, path_ == Path::Transformer ? 1.0f : 0.0f, k8_);
    glide(bypass_weight_, c.bypass.value() ? 1.0f : 0.0f, k8_);

    const Stereo clean{xc.left * in_gain * out_gain, xc.right * in_gain * out_gain};
    Stereo t = clean;
    if (tape_weight_ > 0.0f && tape_) {
        // The tape takes the untrimmed input because both trims reach it as parameters 0 and 1;
        // applying in_gain here would count the trim twice.
        const double samples[2] = {x.left, x.right};
        const auto [l, r] = tape_->process_frame(samples, 2);
        t = tape_line_.push({static_cast<float>(l), static_cast<float>(r)});
    }

    const float ceiling = modulated(c.ceil, c.ceil.value(), offset_of(offsets, 10));
    const float release = modulated(c.rel, c.rel.value(), offset_of(offsets, 11));

    // The path mix. A settled single path is that path's signal exactly.
    const float wt = tape_weight_;
    const float wx = transformer_weight_ * mix;
    // The clean signal gets whatever share the other two leave. With wt at 0.5, the transformer
    // weight at 0.5 and mix at 0.6, wx is 0.3 and clean keeps 0.2. The early returns avoid
    // rounding in the sum.
    const auto blend = [&](float cs, float ts, float xs) {
        if (transformer_weight_ == 0.0f) {
            if (wt == 0.0f) return finite_or_zero(cs);
            if (wt == 1.0f) return finite_or_zero(ts);
        }
        return finite_or_zero(cs + wt * (ts - cs) + wx * (xs * out_gain - cs));
    };
    const Stereo y{blend(clean.left, t.left, xt.left), blend(clean.right, t.right, xt.right)};

    // Limiting goes on until the bypass fade has fully landed, since the limited signal is still
    // audible up to then.
    const bool limiting = c.limit.value() && bypass_weight_ < 1.0f;
    const Stereo yl = limiter_.process(y, ceiling, release, limiting);

    Stereo out = yl;
    if (bypass_weight_ == 1.0f) {
        out = xb;
    } else if (bypass_weight_ > 0.0f) {
        out = {yl.left + bypass_weight_ * (xb.left - yl.left),
               yl.right + bypass_weight_ * (xb.right - yl.right)};
    }
    // The difference of two finite floats can still overflow in the crossfade, so the result is
    // checked again before it reaches the sums and sources.
    out = {finite_or_zero(out.left), finite_or_zero(out.right)};

    input_sum_ +=
        (static_cast<double>(x.left) * x.left + static_cast<double>(x.right) * x.right) / 2.0;
    output_sum_ +=
        (static_cast<double>(out.left) * out.left + static_cast<double>(out.right) * out.right) /
        2.0;
    ++count_;

    sources_[35] = std::clamp((out.left + out.right) * 0.5f, -1.0f, 1.0f);
    // A peak follower: it rises at once and falls by 0.1 percent per sample, halving in about 693
    // samples.
    sources_[36] = std::max(sources_[36] * 0.999f,
                            std::min(std::max(std::fabs(out.left), std::fabs(out.right)), 1.0f));
    const float g = limiter_.applied_gain();
    // Gain reduction as a share of 24 dB: a gain of 0.5 is about 6 dB and reads 0.25. The floor
    // keeps log10 away from 0.
    sources_[38] =
        g >= 1.0f ? 0.0f : std::clamp(-20.0f * std::log10(std::max(g, 1e-12f)) / 24.0f, 0.0f, 1.0f);
    return out;
}

void SelvaneAudio::publish_meters() noexcept {
    meters_->store_sources(sources_);
    const SelvaneControls& c = *controls_;
    if (c.limit.value() && !c.bypass.value()) {
        // This must run before count_ is cleared below, as the decay covers the samples since the
        // last call: 480 samples at 48 kHz keep about 97 percent.
        const double decayed = gain_reduction_db_ * std::pow(d350_, count_);
        const double g = std::clamp(static_cast<double>(limiter_.applied_gain()), 1e-12, 1.0);
        const double now = -20.0 * std::log10(g);
        gain_reduction_db_ = std::isnan(now) ? decayed : std::max(now, decayed);
    } else {
        gain_reduction_db_ = 0.0;
    }
    meters_->store_gain_reduction_db(static_cast<float>(gain_reduction_db_));
    // With no samples since the last call there is no mean to take, so the levels stay as they
    // are.
    if (count_ > 0) {
        const double e = std::pow(d150_, count_);
        const auto follow = [&](double level, double sum) {
            const double mean = sum / count_;
            // A mean that is not finite is left out and the level only decays, so it can't stick
            // in the follower.
            return std::isfinite(mean) ? level * e + (1.0 - e) * mean : level * e;
        };
        input_level_ = follow(input_level_, input_sum_);
        output_level_ = follow(output_level_, output_sum_);
        input_sum_ = output_sum_ = 0.0;
        count_ = 0;
    }
    meters_->store_levels(meter_value(input_level_), meter_value(output_level_));
}

} // namespace quillory::selvane
