#include "src/caldris/caldris_audio.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace quillory::caldris {

namespace {

using ::caldris::Frame;
using ::caldris::RealmTelemetry;

constexpr std::uint32_t kActivityPeriod = 64;

// The display and the sources show how busy a realm is: the log of a mean
// energy, 0..1 (a NaN or negative mean counts as 0).
float activity(double mean) noexcept {
    const double m = mean > 0.0 ? mean : 0.0;
    return static_cast<float>(std::min(std::log1p(8000.0 * m) / 5.0, 1.0));
}

template <std::size_t N>
double mean_of(const std::array<float, N>& values, std::size_t count) noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) sum += values[i];
    return sum / static_cast<double>(count);
}

// e / (e + 1) of a heat value; a negative or NaN one counts as 0.
float saturation(float e) noexcept {
    if (!(e > 0.0f)) return 0.0f;
    if (std::isinf(e)) return 1.0f;
    return e / (e + 1.0f);
}

float magnitude(float x) noexcept {
    return std::isnan(x) ? 0.0f : std::fabs(x);
}

// The output sample as the host gets it: a double that does not fit a float
// becomes infinite there and is silenced with the other non-finite values.
float float_or_zero(double x) noexcept {
    return numeric::finite_or_zero(static_cast<float>(x));
}

} // namespace

std::unique_ptr<CaldrisAudio> CaldrisAudio::create(double sample_rate,
                                                   std::shared_ptr<CaldrisControls> controls,
                                                   std::shared_ptr<CaldrisDisplay> display) {
    auto created = ::caldris::Processor::create(sample_rate);
    display->set_available(created.has_value());
    if (!created) return nullptr;
    std::unique_ptr<CaldrisAudio> audio(
        new CaldrisAudio(std::move(created).value(), std::move(controls), std::move(display)));
    audio->sync_parameters();
    audio->processor_->hard_reset();
    audio->clear_running_state();
    audio->end_block();
    return audio;
}

CaldrisAudio::CaldrisAudio(std::unique_ptr<::caldris::Processor> processor,
                           std::shared_ptr<CaldrisControls> controls,
                           std::shared_ptr<CaldrisDisplay> display) noexcept
    : processor_(std::move(processor)), applied_(processor_->values()),
      controls_(std::move(controls)), display_(std::move(display)) {}

std::uint32_t CaldrisAudio::tail_length() const noexcept {
    const double samples = kTailSeconds * sample_rate();
    return samples >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(samples);
}

void CaldrisAudio::clear_running_state() noexcept {
    modulated_.fill(false);
    modulated_count_ = 0;
    sources_.fill(0.0f);
    input_peak_ = 0.0f;
    output_peak_ = 0.0f;
    telemetry_counter_ = 0;
}

void CaldrisAudio::sync_parameters() noexcept {
    ::caldris::params::Values next;
    // Skipped while the editor is mid-edit or when it edited during the read.
    if (!controls_->try_read_values(next)) return;
    if (next == applied_) return;
    // A refused array leaves the processor on its last valid values; the
    // next block start tries again.
    if (processor_->set_values(next)) applied_ = next;
}

void CaldrisAudio::reset() noexcept {
    if (modulated_count_ != 0) {
        for (const std::uint32_t slot : kTargetSlots) {
            if (modulated_[slot]) processor_->set_parameter(slot, applied_[slot]);
        }
    }
    sync_parameters();
    processor_->hard_reset();
    clear_running_state();
    end_block();
}

void CaldrisAudio::begin_block() noexcept {
    input_peak_ = 0.0f;
    output_peak_ = 0.0f;
    sync_parameters();
    const std::uint32_t commands = controls_->take_pending_commands();
    for (std::uint32_t bit = 0; bit < 4; ++bit) {
        if ((commands & (1u << bit)) != 0) {
            processor_->command(::caldris::params::slot::kClearTail + bit);
        }
    }
}

std::pair<float, float> CaldrisAudio::process(float left, float right,
                                              const rack_modulation::Offsets& offsets) noexcept {
    // Each target follows its offset every frame and returns to its
    // unmodulated value in the first frame after the offset is gone.
    if (!offsets.empty() || modulated_count_ != 0) {
        for (const std::uint32_t slot : kTargetSlots) {
            const float o = numeric::finite_or_zero(offsets.get(slot + 1));
            if (o == 0.0f && !modulated_[slot]) continue;
            processor_->set_parameter(slot, std::clamp(applied_[slot] + o, 0.0, 1.0));
            const bool now = o != 0.0f;
            if (now != modulated_[slot]) {
                modulated_count_ += now ? 1 : std::size_t(-1);
                modulated_[slot] = now;
            }
        }
    }

    const float in_l = magnitude(left);
    const float in_r = magnitude(right);
    input_peak_ = std::max({input_peak_, in_l, in_r});

    const Frame out = processor_->process({static_cast<double>(left), static_cast<double>(right)});
    const float out_l = float_or_zero(out.left);
    const float out_r = float_or_zero(out.right);
    output_peak_ = std::max({output_peak_, std::fabs(out_l), std::fabs(out_r)});

    sources_[35] = std::clamp((out_l + out_r) * 0.5f, -1.0f, 1.0f);
    sources_[36] = std::max(sources_[36] * 0.999f, std::min(std::max(in_l, in_r), 1.0f));
    if (telemetry_counter_ % kActivityPeriod == 0) update_activity_sources();
    ++telemetry_counter_;
    sources_[44] = std::clamp(static_cast<float>(1.0 - processor_->limiter_gain()), 0.0f, 1.0f);
    return {out_l, out_r};
}

void CaldrisAudio::update_activity_sources() noexcept {
    const RealmTelemetry q = processor_->telemetry(0);
    const RealmTelemetry r = processor_->telemetry(1);
    const RealmTelemetry t = processor_->telemetry(2);
    sources_[38] = q.present != 0 ? activity(mean_of(q.a, 16)) : 0.0f;
    sources_[39] = r.present != 0 ? activity(mean_of(r.a, 4)) : 0.0f;
    sources_[40] = t.present != 0 ? activity(mean_of(t.a, 8)) : 0.0f;
    sources_[41] = t.present != 0 ? activity(mean_of(t.d, 6)) : 0.0f;
    sources_[42] = t.present != 0 ? saturation(t.e[0]) : 0.0f;
    sources_[43] = t.present != 0 ? saturation(t.e[1]) : 0.0f;
}

void CaldrisAudio::end_block() noexcept {
    display_->store_sources(sources_);
    for (std::uint32_t realm = 0; realm < CaldrisDisplay::kRealmCount; ++realm) {
        display_->store_telemetry(realm, processor_->telemetry(realm));
    }
    display_->store_peaks(input_peak_, output_peak_);
    display_->store_limiter_gain(static_cast<float>(processor_->limiter_gain()));
}

} // namespace quillory::caldris
