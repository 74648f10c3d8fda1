#include "modules/ferrant-dsp/zephyl_modulation.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ferrant {
namespace mod {
namespace {

namespace num = quillory::numeric;

constexpr std::int32_t kLastExtendedSource = 23;
constexpr std::int32_t kLastExtendedTarget = 32;

// The oscillator whose Output target this is, or none.
std::optional<std::size_t> output_oscillator(std::uint32_t target) noexcept {
    for (std::size_t o = 0; o < kOscillatorCount; ++o)
        if (target == osc_target(o, OscTarget::Output)) return o;
    return std::nullopt;
}

} // namespace

std::uint8_t decode_source(std::int32_t source, std::int32_t extended) noexcept {
    if (source >= 1) return static_cast<std::uint8_t>(std::min<std::int32_t>(source, 10));
    if (extended >= 1 && extended <= kLastExtendedSource)
        return static_cast<std::uint8_t>(kLastDirectSource + extended);
    if (extended > kLastExtendedSource) return static_cast<std::uint8_t>(kSourceCount);
    return 0;
}

std::uint8_t decode_target(std::int32_t target, std::int32_t extended) noexcept {
    if (target >= 1)
        return static_cast<std::uint8_t>(std::min<std::int32_t>(target, kLastDirectTarget));
    if (extended >= 1 && extended <= kLastExtendedTarget)
        return static_cast<std::uint8_t>(kLastDirectTarget + extended);
    if (extended > kLastExtendedTarget) return static_cast<std::uint8_t>(kTargetCount);
    return 0;
}

std::optional<Route> decode_row(std::int32_t source, std::int32_t source_extended,
                                std::int32_t target, std::int32_t target_extended,
                                float amount) noexcept {
    const std::uint8_t s = decode_source(source, source_extended);
    const std::uint8_t t = decode_target(target, target_extended);
    if (s == 0 || t == 0) return std::nullopt;
    return Route{s, t, num::finite_or_zero(amount)};
}

void RouteTable::add(const Route& r) noexcept {
    if (count >= routes.size()) return;
    if (r.source < 1 || r.source > kSourceCount || r.target < 1 || r.target > kTargetCount) return;
    routes[count++] = r;
    if (r.target >= kEnvelopeTargets) modulates_modulators = true;
    const auto osc = output_oscillator(r.target);
    if (osc && r.source >= kEnvelope1 && r.source < kEnvelope1 + kEnvelopeCount)
        envelope_to_output[*osc][r.source - kEnvelope1] += r.amount;
}

void TargetOffsets::add_rack_offset(std::uint32_t id, float value) noexcept {
    if (id < 1 || id > kTargetCount || !std::isfinite(value)) return;
    offsets[id] += value;
    if (const auto osc = output_oscillator(id)) output_sums[*osc] += value;
    if (id >= kEnvelopeTargets) rack_modulates_modulators = true;
}

void TargetOffsets::add_routes(const RouteTable& table, const SourceValues& sources) noexcept {
    for (std::size_t i = 0; i < table.count; ++i) {
        const Route& r = table.routes[i];
        const float v = num::finite_or_zero(sources[r.source]) * r.amount;
        offsets[r.target] += v;
        if (r.source >= kLfo1)
            if (const auto osc = output_oscillator(r.target)) output_sums[*osc] += v;
    }
}

std::array<float, kModulatorTargetCount> TargetOffsets::modulator_offsets() const noexcept {
    std::array<float, kModulatorTargetCount> out{};
    std::copy_n(offsets.begin() + kEnvelopeTargets, kModulatorTargetCount, out.begin());
    return out;
}

} // namespace mod

namespace {

namespace num = quillory::numeric;

constexpr float kMaxTime = 60.0f;

float time_or(float t, float fallback) noexcept {
    return std::isfinite(t) ? num::clamp(t, 0.0f, kMaxTime) : fallback;
}

} // namespace

EnvelopeSteps EnvelopeSteps::of(const EnvelopeSettings& s, float sample_rate) noexcept {
    const float rate = (std::isfinite(sample_rate) && sample_rate > 0.0f) ? sample_rate : 48000.0f;
    EnvelopeSteps e;
    e.sustain = std::isfinite(s.sustain) ? num::clamp(s.sustain, 0.0f, 1.0f) : 0.7f;
    e.attack = time_or(s.attack, 0.01f);
    e.decay = time_or(s.decay, 0.2f);
    e.release = time_or(s.release, 0.3f);
    if (e.attack > 0.0f) e.attack_step = 1.0f / (e.attack * rate);
    if (e.decay > 0.0f) e.decay_step = (1.0f - e.sustain) / (e.decay * rate);
    e.release_frames = e.release * rate;
    return e;
}

float Envelope::frame(const EnvelopeSettings& s, bool trigger, bool release,
                      float sample_rate) noexcept {
    return frame(EnvelopeSteps::of(s, sample_rate), trigger, release);
}

float Envelope::frame(const EnvelopeSteps& s, bool trigger, bool release) noexcept {
    if (trigger) {
        stage = EnvelopeStage::Attack;
    } else if (release && stage != EnvelopeStage::Idle && stage != EnvelopeStage::Release) {
        release_start = level;
        stage = EnvelopeStage::Release;
    }
    if (!std::isfinite(level)) level = 0.0f;

    switch (stage) {
    case EnvelopeStage::Attack:
        if (s.attack > 0.0f) {
            level += s.attack_step;
            if (level < 1.0f) break;
        }
        level = 1.0f;
        stage = EnvelopeStage::Decay;
        if (s.attack > 0.0f) break;
        [[fallthrough]];
    case EnvelopeStage::Decay:
        if (s.decay > 0.0f) {
            level -= s.decay_step;
            if (level > s.sustain) break;
        }
        level = s.sustain;
        stage = EnvelopeStage::Sustain;
        break;
    case EnvelopeStage::Sustain:
        level = s.sustain;
        break;
    case EnvelopeStage::Release:
        if (s.release > 0.0f) {
            level -= release_start / s.release_frames;
            if (level > 0.0f) break;
        }
        level = 0.0f;
        stage = EnvelopeStage::Idle;
        break;
    case EnvelopeStage::Idle:
        level = 0.0f;
        break;
    }
    return level;
}

double Lfo::rate(const LfoSettings& s, double beats_per_second) noexcept {
    if (s.sync) {
        const double beats = std::isfinite(s.beats) ? static_cast<double>(s.beats) : 1.0;
        return beats_per_second / num::clamp(beats, 1.0 / 64.0, 128.0);
    }
    return std::isfinite(s.rate_hz) ? num::clamp(static_cast<double>(s.rate_hz), 0.001, 100.0)
                                    : 1.0;
}

void Lfo::draw() noexcept {
    std::uint32_t x = random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random = x;
    held = static_cast<float>(static_cast<double>(x) / 4294967295.0 * 2.0 - 1.0);
}

float Lfo::frame(const LfoSettings& s, bool trigger, double beats_per_second,
                 float sample_rate) noexcept {
    if (trigger && s.retrigger) {
        phase = 0.0;
        draw();
    }
    if (!std::isfinite(phase)) phase = 0.0;
    float out = 0.0f;
    switch (s.shape) {
    case LfoShape::Triangle:
        out = static_cast<float>(1.0 - 4.0 * std::fabs(phase - 0.5));
        break;
    case LfoShape::Saw:
        out = static_cast<float>(2.0 * phase - 1.0);
        break;
    case LfoShape::Square:
        out = phase < 0.5 ? 1.0f : -1.0f;
        break;
    case LfoShape::SampleAndHold:
        out = held;
        break;
    case LfoShape::Sine:
    default:
        out = static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
        break;
    }
    const double sr = (std::isfinite(sample_rate) && sample_rate > 0.0f) ? sample_rate : 48000.0;
    const double bps = std::isfinite(beats_per_second) ? beats_per_second : 2.0;
    phase += rate(s, bps) / sr;
    if (phase >= 1.0) {
        phase -= std::floor(phase);
        draw();
    }
    return out;
}

} // namespace ferrant
