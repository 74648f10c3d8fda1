/*
 * Turns the current control values into one self-contained ModulationConfig, so that the audio
 * code reads plain, range-checked numbers. It first takes a snapshot of engine, running and
 * enabled per oscillator, then fills the envelopes, the routes with the engine targets they carry,
 * the voice amplitudes and last the LFOs. The order matters: a voice amplitude copies the finished
 * envelope settings, and the second amplitude pass needs the complete route list and looks at what
 * the first pass left absent. The engine helpers hold the limits that a decoded target has to
 * meet.
 */
#include "src/sarnet/zephyl_modulation.hpp"

#include "modules/sarnet-dsp/engines/param_rows.hpp"

#include <algorithm>
#include <cmath>

namespace sarnet::zephyl {
namespace {

constexpr dsp::EnvelopeSetting kDefaultEnvelope{0.01f, 0.2f, 0.7f, 0.3f};

// The finite test has to come first, because std::clamp hands a NaN straight through. An infinity
// also gives the fallback, not the nearer bound.
float finite_clamped(float v, float fallback, float lo, float hi) noexcept {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// Destinations of an oscillator's level; 11 is the master.
constexpr std::uint32_t kMasterDestination = 11;
// Oscillators 0, 1 and 2 give destinations 1, 3 and 5; the even numbers between them are the pans.
constexpr std::uint32_t level_destination(std::size_t oscillator) noexcept {
    return static_cast<std::uint32_t>(1 + 2 * oscillator);
}

bool all_zero(const std::array<float, 4>& depths) noexcept {
    return std::all_of(depths.begin(), depths.end(), [](float d) { return d == 0.0f; });
}

} // namespace

std::uint32_t engine_of(std::int32_t value) noexcept {
    return value >= 1 && value <= 18 ? static_cast<std::uint32_t>(value) : 0;
}

// Serves as the upper bound for k when an engine target is decoded; an index without an engine
// gives 0, so no k passes.
std::uint32_t engine_param_count(std::uint32_t engine) noexcept {
    const auto e = dsp::Engine::from_index(engine);
    if (!e) return 0;
    return static_cast<std::uint32_t>(dsp::spec_table(*e).size());
}

bool is_pitch_param(std::uint32_t engine, std::uint32_t k) noexcept {
    struct Pitch {
        std::uint32_t engine, k;
    };
    static constexpr std::array<Pitch, 8> kPitch{
        {{0, 1}, {1, 3}, {3, 2}, {4, 4}, {6, 8}, {7, 6}, {8, 5}, {12, 0}}};
    return std::any_of(kPitch.begin(), kPitch.end(),
                       [&](const Pitch& p) { return p.engine == engine && p.k == k; });
}

ModulationConfig ModulationConfig::from_controls(const ZephylControls& controls) noexcept {
    ModulationConfig config;
    std::array<std::uint32_t, kOscillatorCount> engines{};
    std::array<bool, kOscillatorCount> running{};
    std::array<bool, kOscillatorCount> enabled{};
    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        engines[o] = engine_of(controls.instances[o]->engine.value());
        running[o] = controls.instances[o]->running.value();
        enabled[o] = controls.oscillators[o].osc_enabled.value();
    }

    for (std::size_t n = 0; n < kEnvelopeCount; ++n) {
        const EnvelopeControls& env = controls.envelopes[n];
        dsp::EnvelopeSetting& out = config.envelopes[n];
        out.attack = finite_clamped(env.env_attack.value(), kDefaultEnvelope.attack, 0.0f, 20.0f);
        out.decay = finite_clamped(env.env_decay.value(), kDefaultEnvelope.decay, 0.0f, 20.0f);
        out.sustain = finite_clamped(env.env_sustain.value(), kDefaultEnvelope.sustain, 0.0f, 1.0f);
        out.release =
            finite_clamped(env.env_release.value(), kDefaultEnvelope.release, 0.0f, 30.0f);
    }

    for (std::size_t n = 0; n < kModRouteCount; ++n) {
        const ModRoute& mod = controls.modulation[n];
        const std::int32_t source = mod.mod_source.value();
        const std::int32_t destination = mod.mod_target.value();
        const float amount = mod.mod_amount.value();
        Route& route = config.routes[n];
        route.source = static_cast<std::uint32_t>(std::clamp(source, 0, 8));
        route.destination = static_cast<std::uint32_t>(std::clamp(destination, 0, 27));
        route.depth = std::isfinite(amount) ? std::clamp(amount, -1.0f, 1.0f) : 0.0f;

        // Uses the raw destination: a route that names an entry of the fixed list does not also
        // reach into an engine, so the engine target counts only while the destination is 0 or
        // less.
        if (source < 1 || destination > 0 || route.depth == 0.0f) continue;
        const std::int64_t v = mod.mod_engine_target.value();
        if (v == 0) continue;
        // Stored targets count from 1, since 0 means no target. What remains is a mixed-radix
        // number: oscillator block, engine block within it, parameter within that.
        const std::int64_t b = v - 1;
        if (b < 0 || b >= kEngineTargetMax) continue;
        const auto e = static_cast<std::uint32_t>((b / kEngineBlock) % 64);
        const auto k = static_cast<std::uint32_t>(b % kEngineBlock);
        const auto o = static_cast<std::size_t>(b / kOscillatorBlock);
        if (e > 18 || k >= kEngineParamLimit || k >= engine_param_count(e)) continue;
        // A target names one engine on one oscillator. When the oscillator is off or has another
        // engine selected, the route rests and leaves no mask bit behind.
        if (!enabled[o] || engines[o] != e) continue;
        if (!running[o] && is_pitch_param(e, k)) continue;

        // The bit is set for all three outcomes below, including the voice amplitude, which leaves
        // this route's entry in engine_routes Empty.
        config.masks[o] |= 1u << k;
        const EngineRoute direct{EngineRoute::Kind::Direct, route.source,
                                 static_cast<std::uint32_t>(o), k, route.depth};
        // LFOs, and envelopes on a parameter that is not an output, simply add to the parameter.
        // An envelope on an output shapes it, either as an Output route or through the voice
        // amplitude.
        if (route.source >= 5 || !engine_target_is_output(e, k)) {
            config.engine_routes[n] = direct;
        } else if (e == 17 || e == 18 || running[o]) {
            config.engine_routes[n] = direct;
            config.engine_routes[n].kind = EngineRoute::Kind::Output;
        } else {
            dsp::VoiceAmp& amp = config.voice_amps[o];
            // The first route sets up the amplitude and later ones only add depth: envelope 1
            // routed with 0.5 and again with 0.3 ends at 0.8 in depths[0].
            if (amp.kind == dsp::VoiceAmp::absent) {
                amp = dsp::VoiceAmp{};
                amp.kind = dsp::VoiceAmp::amplitude;
                amp.param = k;
                amp.engine = e;
                amp.envelopes = config.envelopes;
            }
            amp.depths[route.source - 1] += route.depth;
        }
    }

    for (std::size_t o = 0; o < kOscillatorCount; ++o) {
        dsp::VoiceAmp& amp = config.voice_amps[o];
        // An oscillator that is not running and has no amplitude yet gets a gate if an envelope
        // opens its level or the master. Only positive depths count, as a negative one ducks the
        // level and does not open it.
        if (amp.kind == dsp::VoiceAmp::absent && !running[o]) {
            std::array<float, 4> sums{};
            for (const Route& route : config.routes) {
                if (route.source < 1 || route.source > 4 || route.depth <= 0.0f) continue;
                if (route.destination != kMasterDestination &&
                    route.destination != level_destination(o)) {
                    continue;
                }
                sums[route.source - 1] += route.depth;
            }
            if (std::any_of(sums.begin(), sums.end(), [](float s) { return s > 0.0f; })) {
                amp.kind = dsp::VoiceAmp::gate;
                amp.engine = engines[o];
                amp.envelopes = config.envelopes;
                amp.depths = sums;
            }
        }
        // Depths can cancel, such as 0.5 and -0.5 from the same envelope. An amplitude without any
        // depth goes back to the default.
        if (amp.kind != dsp::VoiceAmp::absent && all_zero(amp.depths)) amp = dsp::VoiceAmp{};
    }

    for (std::size_t n = 0; n < kLfoCount; ++n) {
        const LfoControls& lfo = controls.lfos[n];
        LfoSetting& out = config.lfos[n];
        out.rate = finite_clamped(lfo.lfo_hz.value(), 1.0f, 0.01f, 40.0f);
        out.shape = lfo.lfo_shape.value();
        out.retrigger = lfo.lfo_retrigger.value();
        out.sync = lfo.lfo_sync.value();
        out.beats = finite_clamped(lfo.lfo_beats.value(), 1.0f, 0.0625f, 32.0f);
    }
    return config;
}

} // namespace sarnet::zephyl
