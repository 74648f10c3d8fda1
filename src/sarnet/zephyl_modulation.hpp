#pragma once
// `ModulationConfig`: the synth section's modulation settings of the Sarnet
// Zephyl module, sanitised and flattened once per block for the audio
// thread: four envelopes, four LFOs, sixteen routes, the routes that reach
// into an oscillator's engine parameters, one voice amplitude per
// oscillator and the per-oscillator masks of modulated engine parameters.
#include "modules/sarnet-dsp/engines/voice_amp.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include <array>
#include <cstdint>

namespace sarnet::zephyl {

struct LfoSetting {
    float rate = 1.0f;
    std::int32_t shape = 0;
    bool retrigger = false;
    bool sync = false;
    float beats = 1.0f;
};

struct EngineRoute {
    enum class Kind : std::uint8_t { Empty, Direct, Output };
    Kind kind = Kind::Empty;
    // 1 to 8 (envelopes 1 to 4, LFOs 1 to 4).
    std::uint32_t source = 0;
    std::uint32_t oscillator = 0;
    std::uint32_t param = 0;
    float depth = 0.0f;
    friend bool operator==(const EngineRoute&, const EngineRoute&) = default;
};

struct Route {
    // 0 off, 1 to 4 envelopes, 5 to 8 LFOs.
    std::uint32_t source = 0;
    // 0 to 27: the destination list, 0 off.
    std::uint32_t destination = 0;
    float depth = 0.0f;
};

struct ModulationConfig {
    std::array<dsp::VoiceAmp, kOscillatorCount> voice_amps{};
    std::array<LfoSetting, kLfoCount> lfos{};
    std::array<EngineRoute, kModRouteCount> engine_routes{};
    std::array<dsp::EnvelopeSetting, kEnvelopeCount> envelopes{};
    std::array<Route, kModRouteCount> routes{};
    std::array<std::uint32_t, kOscillatorCount> masks{};

    // A pure function of the tree's current values; no allocation, no lock.
    static ModulationConfig from_controls(const ZephylControls& controls) noexcept;
};

// The engine an instance's `engine` value names: 1 to 18 as they are,
// anything else Memory Material (0).
std::uint32_t engine_of(std::int32_t value) noexcept;
// Engine e's parameter count (8 for Memory Material, 0 past the last).
std::uint32_t engine_param_count(std::uint32_t engine) noexcept;
// Whether (engine, k) is the engine's pitch parameter, which the routes do
// not modulate while the engine follows MIDI notes.
bool is_pitch_param(std::uint32_t engine, std::uint32_t k) noexcept;

} // namespace sarnet::zephyl
