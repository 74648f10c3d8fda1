// Tuning of the field engines: the natural pitch of a parameter set is
// measured by a long run of a throw-away field and a spectrum, kept by the
// instance and in a per-thread cache, and turned into a speed override.
//
// Only an instance's first measurement runs at once (it has nothing to play
// before it). Later ones are spread over the instance's samples by the
// thread's measurer of that kind, against storage made when the first field
// of the thread was built: the instance keeps its last pitch until the new
// one is ready, requests coalesce (one pending at most, the newest), and a
// new measurement starts at most once per `remeasure_interval_s`. An
// instance takes only measurements of values it asked for, never those of
// another instance's values.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/fft.hpp"
#include "modules/sarnet-dsp/engines/field/field.hpp"
#include "modules/sarnet-dsp/engines/field/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace sarnet::dsp::field {

namespace {

constexpr double measure_rate = 12000.0;
constexpr std::size_t settle_samples = 12000;
constexpr std::size_t kept_samples = 12000;
constexpr std::size_t run_samples = settle_samples + kept_samples;
constexpr std::size_t spectrum_length = SteppedTransform::length;
// The bins searched for the peak: 3.1 Hz to 3 kHz.
constexpr std::size_t first_bin = 17;
constexpr std::size_t last_bin = 16383;

struct CacheEntry {
    Key key;
    Kind kind;
    double pitch;
};

// A ring of the last entries, oldest first from `first`; no allocation.
struct Cache {
    std::array<CacheEntry, pitch_cache_capacity> entries{};
    std::size_t first = 0;
    std::size_t size = 0;
    std::uint64_t measurements = 0;

    CacheEntry& at(std::size_t i) noexcept { return entries[(first + i) % pitch_cache_capacity]; }

    void push(const Key& key, Kind kind, double pitch) noexcept {
        if (size == pitch_cache_capacity) {
            first = (first + 1) % pitch_cache_capacity;
            --size;
        }
        at(size++) = {key, kind, pitch};
    }
};

Cache& cache() {
    thread_local Cache c;
    return c;
}

bool same_key(const Key& a, const Key& b) noexcept {
    return std::memcmp(a.data(), b.data(), sizeof(Key)) == 0;
}

std::optional<double> cached(Kind kind, const Key& key) noexcept {
    Cache& c = cache();
    for (std::size_t i = 0; i < c.size; ++i) {
        const CacheEntry& e = c.at(i);
        if (e.kind == kind && same_key(e.key, key)) return e.pitch;
    }
    return std::nullopt;
}

Key key_of(Kind kind, const Patch& patch) noexcept {
    Key key = patch.values;
    key[output_row(kind)] = 0.0;
    key[speed_row(kind)] = 0.0;
    return key;
}

} // namespace

// One measurement at a time, run in steps: the throw-away field's samples,
// then the windowed samples loaded into the spectrum, its butterflies and
// the search for its peak.
class Measurer {
  public:
    // Spectrum work in butterflies: four loads or four bins of the search
    // count as one.
    static constexpr std::size_t spectrum_work =
        spectrum_length / 4 + SteppedTransform::butterflies + (last_bin - first_bin + 4) / 4;

    explicit Measurer(Kind kind)
        : kind_(kind), field_(std::make_unique<Field>(kind, measure_rate, false)),
          kept_(kept_samples) {
        (void)window();
    }

    bool busy() const noexcept { return stage_ != Stage::Idle; }
    const Key& key() const noexcept { return key_; }
    const Patch& patch() const noexcept { return patch_; }
    // Drops the measurement under way.
    void stop() noexcept { stage_ = Stage::Idle; }

    void start(const Key& key, const Patch& patch) noexcept {
        key_ = key;
        reference_ = patch.values[0];
        patch_ = patch;
        patch_.values[speed_row(kind_)] = 1.0;
        patch_.values[output_row(kind_)] = default_output(kind_);
        field_->act(op::reset, patch_, 0.0);
        field_->act(op::trigger, patch_, kind_ == Kind::Tube ? 1.0 : -1.0);
        position_ = 0;
        mean_ = 0.0;
        stage_ = Stage::Run;
    }

    // Runs up to `samples` samples of the field while the run lasts, then
    // up to `work` of the spectrum (in butterflies) per call; the pitch
    // when the measurement is done.
    std::optional<double> advance(std::size_t samples, std::size_t work) noexcept {
        switch (stage_) {
        case Stage::Idle:
            return std::nullopt;
        case Stage::Run:
            run(samples);
            return std::nullopt;
        case Stage::Load:
            load(4 * work);
            return std::nullopt;
        case Stage::Transform:
            if (spectrum_.advance(work)) {
                stage_ = Stage::Search;
                bin_ = first_bin;
                best_ = first_bin;
                best_power_ = std::norm(spectrum_.data()[first_bin]);
            }
            return std::nullopt;
        case Stage::Search:
            return search(4 * work);
        }
        return std::nullopt;
    }

    // The whole measurement from where it stands.
    double finish() noexcept {
        constexpr std::size_t all = std::numeric_limits<std::size_t>::max() / 8;
        std::optional<double> pitch;
        while (!pitch) pitch = advance(run_samples, all);
        return *pitch;
    }

  private:
    enum class Stage : std::uint8_t { Idle, Run, Load, Transform, Search };

    // The Hann window over the kept samples.
    static const std::vector<double>& window() {
        static const std::vector<double> w = [] {
            std::vector<double> t(kept_samples);
            const double span = static_cast<double>(kept_samples - 1);
            for (std::size_t i = 0; i < kept_samples; ++i)
                t[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / span);
            return t;
        }();
        return w;
    }

    void run(std::size_t samples) noexcept {
        const std::size_t end = std::min(run_samples, position_ + samples);
        std::array<Pair, 16> out;
        while (position_ < end) {
            const std::size_t count = std::min(out.size(), end - position_);
            field_->sample_run(patch_, std::span<Pair>(out.data(), count));
            for (std::size_t i = 0; i < count; ++i, ++position_) {
                if (position_ >= settle_samples) {
                    kept_[position_ - settle_samples] = out[i].left;
                    mean_ += out[i].left;
                }
            }
        }
        if (position_ < run_samples) return;
        mean_ /= static_cast<double>(kept_samples);
        position_ = 0;
        stage_ = Stage::Load;
    }

    // The kept samples less their mean, windowed and zero-padded, each in
    // its place before the butterflies.
    void load(std::size_t count) noexcept {
        const std::vector<double>& w = window();
        const std::span<fft::Complex> data = spectrum_.data();
        const std::size_t end = std::min(spectrum_length, position_ + count);
        for (; position_ < end; ++position_) {
            const std::size_t i = SteppedTransform::position(position_);
            data[position_] =
                i < kept_samples ? fft::Complex((kept_[i] - mean_) * w[i]) : fft::Complex{};
        }
        if (position_ < spectrum_length) return;
        spectrum_.restart();
        stage_ = Stage::Transform;
    }

    // The strongest bin, the last of equals, then its place between its
    // neighbours.
    std::optional<double> search(std::size_t count) noexcept {
        const std::span<const fft::Complex> out = spectrum_.data();
        const std::size_t end = std::min(last_bin + 1, bin_ + count);
        for (; bin_ < end; ++bin_) {
            const double power = std::norm(out[bin_]);
            if (power >= best_power_) {
                best_ = bin_;
                best_power_ = power;
            }
        }
        if (bin_ <= last_bin) return std::nullopt;
        stage_ = Stage::Idle;

        const auto power = [&](std::size_t k) { return std::norm(out[k]); };
        double pitch;
        if (!(best_power_ >= 1e-18)) {
            pitch = reference_;
        } else {
            const double a1 = std::log(std::max(power(best_ - 1), 1e-300));
            const double a2 = std::log(std::max(best_power_, 1e-300));
            const double a3 = std::log(std::max(power(best_ + 1), 1e-300));
            double delta = 0.5 * (a1 - a3) / (a1 - 2.0 * a2 + a3);
            delta = std::isnan(delta) ? 0.0 : quillory::numeric::clamp(delta, -0.5, 0.5);
            pitch = (static_cast<double>(best_) + delta) * measure_rate /
                    static_cast<double>(spectrum_length);
        }
        return std::isnan(pitch) ? 1.0 : std::max(pitch, 1.0);
    }

    Kind kind_;
    std::unique_ptr<Field> field_;
    std::vector<double> kept_;
    SteppedTransform spectrum_;
    Patch patch_{};
    Key key_{};
    double reference_ = 0.0;
    double mean_ = 0.0;
    std::size_t position_ = 0;
    std::size_t bin_ = 0;
    std::size_t best_ = 0;
    double best_power_ = 0.0;
    Stage stage_ = Stage::Idle;
};

namespace {

// An owner or a clock that has had no sample while the thread's other
// instances had this many (a released voice kept for later) hands over.
// Sixteen voices in 64-frame blocks give 960 between two of its own.
constexpr std::uint64_t handover_samples = 4096;

// The thread's measurement of one kind, shared by its instances.
struct Shared {
    std::unique_ptr<Measurer> measurer;
    // The instance whose samples drive the running measurement.
    const Field* owner = nullptr;
    // The instance whose samples count down the interval.
    const Field* clock = nullptr;
    std::uint64_t cooldown = 0;
    // Samples of other instances since the owner and the clock last had one.
    std::uint64_t owner_idle = 0;
    std::uint64_t clock_idle = 0;
    // The measurement last started, counted from 1.
    std::uint64_t job = 0;
    // The newest result and the measurement that made it, for the instances
    // that asked for it and want a later one meanwhile.
    std::uint64_t generation = 0;
    std::uint64_t latest_job = 0;
    Key latest_key{};
    double latest_pitch = 0.0;
};

// The thread's state of the kind; `shared` also makes its measurer.
Shared& shared_state(Kind kind) noexcept {
    thread_local std::array<Shared, 3> kinds;
    return kinds[static_cast<std::size_t>(kind)];
}

Shared& shared(Kind kind) {
    Shared& s = shared_state(kind);
    if (!s.measurer) s.measurer = std::make_unique<Measurer>(kind);
    return s;
}

// A measurement of the shared measurer is done: cached, and announced to
// the instances waiting for it.
void announce(Shared& s, Kind kind, double pitch) noexcept {
    const Measurer& m = *s.measurer;
    Cache& c = cache();
    ++c.measurements;
    c.push(m.key(), kind, pitch);
    s.owner = nullptr;
    ++s.generation;
    s.latest_job = s.job;
    s.latest_key = m.key();
    s.latest_pitch = pitch;
}

// The pitch of `key` at once on the thread's measurer, which allocates
// nothing. A spread measurement of the same values is finished; one of
// other values is put aside and started again afterwards (its instances
// keep their last pitch a little longer).
double measure_now(Shared& s, Kind kind, const Key& key, const Patch& patch) noexcept {
    Measurer& m = *s.measurer;
    if (m.busy() && same_key(m.key(), key)) {
        const double pitch = m.finish();
        announce(s, kind, pitch);
        return pitch;
    }
    const bool aside = m.busy();
    const Key aside_key = m.key();
    const Patch aside_patch = m.patch();
    m.start(key, patch);
    const double pitch = m.finish();
    Cache& c = cache();
    ++c.measurements;
    c.push(key, kind, pitch);
    if (aside) m.start(aside_key, aside_patch);
    return pitch;
}

} // namespace

std::size_t pitch_cache_size() noexcept {
    return cache().size;
}
void clear_pitch_cache() noexcept {
    cache().size = 0;
    cache().first = 0;
}
std::uint64_t pitch_measurements() noexcept {
    return cache().measurements;
}

double measure_pitch(Kind kind, const Patch& patch) {
    Measurer m(kind);
    m.start(key_of(kind, patch), patch);
    return m.finish();
}

void Field::prepare_measurer() {
    spectrum_work_per_sample_ = static_cast<std::size_t>(std::ceil(
        static_cast<double>(Measurer::spectrum_work) / (spectrum_spread_s * sample_rate_)));
    if (tuned_) (void)shared(kind_);
}

Field::~Field() {
    if (!tuned_) return;
    // Only pointers compared, never followed: an instance that goes on
    // another thread leaves that thread's state alone.
    Shared& s = shared_state(kind_);
    if (s.owner == this) {
        // Its measurement goes with it: an instance that asked for the same
        // values starts its own.
        if (s.measurer) s.measurer->stop();
        s.owner = nullptr;
    }
    if (s.clock == this) s.clock = nullptr;
}

void Field::tune(double pitch) {
    // A note frequency that is not a number leaves the field at its natural
    // pitch; the override never exceeds the cap.
    const double speed = note_frequency_ / pitch;
    speed_override_ =
        std::isnan(speed) ? 1.0 : quillory::numeric::clamp(speed, min_speed, max_speed_override);
}

void Field::prepare(const ConfigureContext& context) {
    if (!context.midi_mode || !context.note_on || !context.note_frequency) {
        speed_override_.reset();
        waiting_ = false;
        return;
    }
    const Patch& patch = context.pitch_reference ? *context.pitch_reference : context.configured;
    const Key key = key_of(kind_, patch);
    note_frequency_ = *context.note_frequency;

    if (measured_ && same_key(measured_->first, key)) {
        waiting_ = false;
        tune(measured_->second);
        return;
    }
    if (const auto hit = cached(kind_, key)) {
        waiting_ = false;
        measured_ = std::make_pair(key, *hit);
        tune(*hit);
        return;
    }
    if (!measured_ || !tuned_) {
        // Nothing to play before it: measured at once, this one time.
        double pitch;
        if (tuned_) {
            pitch = measure_now(shared(kind_), kind_, key, patch);
        } else {
            pitch = measure_pitch(kind_, patch);
            Cache& c = cache();
            ++c.measurements;
            c.push(key, kind_, pitch);
        }
        waiting_ = false;
        measured_ = std::make_pair(key, pitch);
        tune(pitch);
        return;
    }
    // Keeps the last pitch; the newest request replaces any older one.
    tune(measured_->second);
    wanted_ = key;
    wanted_patch_ = patch;
    // A measurement under way is checked against the new values.
    checked_job_ = 0;
    if (!waiting_) seen_generation_ = shared(kind_).generation;
    waiting_ = true;
}

void Field::take(const Key& key, double pitch) {
    measured_ = std::make_pair(key, pitch);
    tune(pitch);
    waiting_ = !same_key(key, wanted_);
}

namespace {

// The measurement clock over `samples` samples `self` plays: the samples
// another instance keeps it for, then `self` takes it (an instance that
// plays, and keeps playing, holds it) and counts down the interval.
void tick(Shared& s, const Field* self, std::uint64_t samples) noexcept {
    std::uint64_t others = 0;
    if (s.clock != nullptr && s.clock != self && s.clock_idle <= handover_samples) {
        others = std::min(samples, handover_samples + 1 - s.clock_idle);
        s.clock_idle += others;
    }
    if (others == samples) return;
    s.clock = self;
    s.clock_idle = 0;
    s.cooldown -= std::min(s.cooldown, samples - others);
}

} // namespace

void Field::follow_clock(std::uint64_t samples) {
    tick(shared(kind_), this, samples);
}

std::uint64_t Field::follow_measurement(std::uint64_t samples) {
    Shared& s = shared(kind_);
    tick(s, this, 1);
    if (!waiting_) return 1;

    if (seen_generation_ != s.generation) {
        // A measurement finished: the wanted pitch, or the newest one if it
        // was made for values this instance asked for. One made for another
        // instance's values is never taken.
        seen_generation_ = s.generation;
        if (const auto hit = cached(kind_, wanted_)) {
            take(wanted_, *hit);
            return 1;
        }
        if (s.latest_job == own_job_) take(s.latest_key, s.latest_pitch);
        if (!waiting_) return 1;
    }
    Measurer& m = *s.measurer;
    if (m.busy() && checked_job_ != s.job) {
        checked_job_ = s.job;
        if (same_key(m.key(), wanted_)) own_job_ = s.job;
    }
    if (m.busy() && s.owner != this) {
        // The instance driving it is gone or no longer played: one that
        // asked for the same values drives it on; one that did not drops it.
        if (s.owner != nullptr && s.owner_idle <= handover_samples) {
            ++s.owner_idle;
            // Nothing else moves the measurement while this instance plays:
            // the samples that follow wait alike until the owner is idle too long.
            const std::uint64_t alike =
                s.owner_idle <= handover_samples
                    ? std::min(samples - 1, handover_samples + 1 - s.owner_idle)
                    : 0;
            s.owner_idle += alike;
            tick(s, this, alike);
            return 1 + alike;
        }
        if (own_job_ == s.job) {
            s.owner = this;
        } else {
            m.stop();
        }
    }
    if (!m.busy()) {
        if (s.cooldown > 0) return 1;
        if (const auto hit = cached(kind_, wanted_)) {
            take(wanted_, *hit);
            return 1;
        }
        m.start(wanted_, wanted_patch_);
        own_job_ = checked_job_ = ++s.job;
        s.owner = this;
        s.clock = this;
        s.cooldown = interval_samples_;
    }
    s.owner_idle = 0;
    if (const auto pitch = m.advance(steps_per_sample_, spectrum_work_per_sample_)) {
        announce(s, kind_, *pitch);
        seen_generation_ = s.generation;
        take(m.key(), *pitch);
    }
    return 1;
}

} // namespace sarnet::dsp::field
