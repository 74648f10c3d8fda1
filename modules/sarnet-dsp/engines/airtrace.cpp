// Airtrace: creation, seed and note handling, actions and the view.

#include "modules/sarnet-dsp/engines/airtrace.hpp"

#include "modules/sarnet-dsp/engines/engine_makers.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace sarnet::dsp {

namespace air {

namespace {
// The sweep the status line shows; it does not follow "Sweep rate".
constexpr double shown_sweep_hz = 8.029121994322395;
} // namespace

double burst_level(double since) noexcept {
    static constexpr std::array<double, 8> levels{1.0, 0.16, 0.55, 0.22, 0.86, 0.23, 0.62, 0.35};
    // Written as a negated comparison so that a not-a-number time also gives 0.
    if (!(since < burst_seconds)) return 0.0;
    const double step = std::floor(8.0 * since);
    // Times before the trigger use the first level. At 1.3 s the step is 10, which wraps to 2 and
    // gives 0.55.
    const auto k = step > 0.0 ? static_cast<std::size_t>(step) % levels.size() : 0;
    return levels[k];
}

// The phases take the generator's first draws, so equal seeds give equal scenes; changing the
// number or order of draws changes the sound of every seed.
Scene::Scene(std::uint32_t s) : rng(s), seed(s) {
    for (double& phase : partial_phase) phase = 2.0 * std::numbers::pi * rng.next();
}

Air::Air(std::uint32_t seed, double sample_rate)
    : sample_rate_(sample_rate), scene_(seed), sincos_(sincos_agrees()) {
    use_wide_vectors(true);
    if (sample_rate != native_rate) {
        converter_.emplace(native_rate, sample_rate);
        converter_->use_eight_lanes(true); // the same bits, eight outputs at a time
        // Copied after the eight-lane setting, so renewed converters keep it.
        fresh_converter_ = converter_;
    }
}

void Air::renew_converter() {
    if (fresh_converter_) *converter_ = *fresh_converter_; // same size: no allocation
}

void Air::restart(std::uint32_t seed) {
    scene_ = Scene(seed);
    renew_converter();
}

void Air::prepare(const ConfigureContext& context) {
    const std::optional<double>& f = context.note_frequency;
    if (f && !note_hz_) {
        // The first note starts a new block at once, without glide.
        scene_.frequency = *f;
        scene_.block_pos = static_cast<double>(block_length);
        renew_converter();
    } else if (f && *note_hz_ != *f) {
        // The next block starts at its target, so a changed note does not glide either, but the
        // current block plays out first.
        scene_.frequency = *f;
    }
    // Once the note is gone, later blocks glide from its frequency towards the one set by the
    // pitch control.
    note_hz_ = f;
}

void Air::apply_patch(const Patch& applied) {
    const std::uint32_t seed = applied.seed_word(0);
    // An unchanged seed must leave the running scene alone, or any patch change would restart it.
    if (seed == scene_.seed) return;
    restart(seed);
    // A new scene starts at 110 Hz; without this a held note would glide up or down from there.
    if (note_hz_) scene_.frequency = *note_hz_;
}

void Air::action(const EngineAction& action, const Patch& applied) {
    (void)applied;
    switch (action.op) {
    case op::reset:
        restart(builtin_seed);
        note_hz_.reset();
        break;
    case op::trigger:
        // The next block adds block_seconds to the time before reading the burst, so it sees 0 s
        // since the trigger and level 1.0. The hop due at the same moment also happens in that
        // block.
        scene_.trigger_time = scene_.time + block_seconds;
        scene_.next_hop = scene_.trigger_time;
        break;
    default:
        break;
    }
}

Pair Air::sample(const Patch& applied) {
    if (converter_ && reference_)
        return converter_->pull_direct([&] { return native_sample(applied); });
    if (converter_) return converter_->pull([&] { return native_sample(applied); });
    return native_sample(applied);
}

Pair Air::native_sample(const Patch& applied) {
    Scene& s = scene_;
    if (s.block_pos >= static_cast<double>(block_length)) {
        s.block_pos -= static_cast<double>(block_length);
        render_block(applied);
    }
    const double at = std::floor(s.block_pos);
    // Keeps the index within 0 to 511 before the conversion to an integer.
    const std::size_t i = at >= static_cast<double>(block_length - 1)
                              ? block_length - 1
                              : static_cast<std::size_t>(at > 0.0 ? at : 0.0);
    s.block_pos += 1.0;
    return s.block[i];
}

void Air::view(View& view, const LearningVoice* latest) {
    (void)latest;
    const Scene& s = scene_;
    view.primary.assign(s.trace.begin(), s.trace.end());
    view.secondary = {s.sweep_position / static_cast<double>(bin_count), s.trigger_time, s.time};
    view.segments.clear();
    char sweep[32];
    std::snprintf(sweep, sizeof sweep, "%.1f", shown_sweep_hz);
    view.text = "96 detector bins \u00B7 ";
    view.text.append(sweep);
    view.text.append(" Hz sweep \u00B7 ");
    // The initial trigger time of -10 s lies further back than a burst lasts, so a new scene shows
    // "Receiving".
    view.text.append(s.time - s.trigger_time < burst_seconds ? "Transmitting" : "Receiving");
}

} // namespace air

std::unique_ptr<HostedEngine> make_airtrace(double sample_rate) {
    return std::make_unique<air::Air>(air::builtin_seed, sample_rate);
}

} // namespace sarnet::dsp
