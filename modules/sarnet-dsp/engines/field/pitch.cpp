// Tuning of the field engines: the natural pitch of a parameter set is
// measured by a long run of a throw-away field and a spectrum, kept by the
// instance and in a per-thread cache, and turned into a speed override.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/fft.hpp"
#include "modules/sarnet-dsp/engines/field/field.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>
#include <vector>

namespace sarnet::dsp::field {

namespace {

constexpr double measure_rate = 12000.0;
constexpr std::size_t settle_samples = 12000;
constexpr std::size_t kept_samples = 12000;
constexpr std::size_t spectrum_length = 65536;

struct CacheEntry {
    Key key;
    Kind kind;
    double pitch;
};

struct Cache {
    std::deque<CacheEntry> entries;
    std::uint64_t measurements = 0;
};

Cache& cache() {
    thread_local Cache c;
    return c;
}

bool same_key(const Key& a, const Key& b) noexcept { return std::memcmp(a.data(), b.data(), sizeof(Key)) == 0; }

} // namespace

std::size_t pitch_cache_size() noexcept { return cache().entries.size(); }
void clear_pitch_cache() noexcept { cache().entries.clear(); }
std::uint64_t pitch_measurements() noexcept { return cache().measurements; }

double measure_pitch(Kind kind, const Patch& patch) {
    Patch p = patch;
    p.values[speed_row(kind)] = 1.0;
    p.values[output_row(kind)] = default_output(kind);
    Field field(kind, measure_rate);
    field.act(op::reset, p, 0.0);
    field.act(op::trigger, p, kind == Kind::Tube ? 1.0 : -1.0);
    for (std::size_t i = 0; i < settle_samples; ++i) field.sample(p);
    std::vector<double> kept(kept_samples);
    double mean = 0.0;
    for (double& x : kept) {
        x = field.sample(p).left;
        mean += x;
    }
    mean /= static_cast<double>(kept_samples);

    std::vector<fft::Complex> spectrum(spectrum_length);
    const double span = static_cast<double>(kept_samples - 1);
    for (std::size_t i = 0; i < kept_samples; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / span);
        spectrum[i] = (kept[i] - mean) * window;
    }
    fft::transform(spectrum, false);

    const auto power = [&](std::size_t k) { return std::norm(spectrum[k]); };
    std::size_t best = 17;
    for (std::size_t k = 17; k <= 16383; ++k) {
        if (power(k) >= power(best)) best = k;
    }
    double pitch;
    if (!(power(best) >= 1e-18)) {
        pitch = patch.values[0];
    } else {
        const double a1 = std::log(std::max(power(best - 1), 1e-300));
        const double a2 = std::log(std::max(power(best), 1e-300));
        const double a3 = std::log(std::max(power(best + 1), 1e-300));
        double delta = 0.5 * (a1 - a3) / (a1 - 2.0 * a2 + a3);
        delta = std::isnan(delta) ? 0.0 : quillory::numeric::clamp(delta, -0.5, 0.5);
        pitch = (static_cast<double>(best) + delta) * measure_rate / static_cast<double>(spectrum_length);
    }
    return std::isnan(pitch) ? 1.0 : std::max(pitch, 1.0);
}

void Field::prepare(const ConfigureContext& context) {
    if (!context.midi_mode || !context.note_on || !context.note_frequency) {
        speed_override_.reset();
        return;
    }
    const Patch& patch = context.pitch_reference ? *context.pitch_reference : context.configured;
    Key key = patch.values;
    key[output_row(kind_)] = 0.0;
    key[speed_row(kind_)] = 0.0;

    double pitch;
    if (measured_ && same_key(measured_->first, key)) {
        pitch = measured_->second;
    } else {
        Cache& c = cache();
        const auto hit = std::find_if(c.entries.begin(), c.entries.end(), [&](const CacheEntry& e) {
            return e.kind == kind_ && same_key(e.key, key);
        });
        if (hit != c.entries.end()) {
            pitch = hit->pitch;
        } else {
            pitch = measure_pitch(kind_, patch);
            ++c.measurements;
            if (c.entries.size() >= pitch_cache_capacity) c.entries.pop_front();
            c.entries.push_back({key, kind_, pitch});
        }
    }
    measured_ = std::make_pair(key, pitch);
    // A note frequency that is not a number leaves the field at its natural
    // pitch; the override never exceeds the cap.
    const double speed = *context.note_frequency / pitch;
    speed_override_ = std::isnan(speed) ? 1.0 : quillory::numeric::clamp(speed, min_speed, max_speed_override);
}

} // namespace sarnet::dsp::field
