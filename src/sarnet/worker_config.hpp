#pragma once
// What the slot wants an engine worker's engine to be (`WorkerConfig`), and
// the modulation of one engine's parameters that the worker applies on top
// of it (`EngineParameterModulation`). Both are plain, trivially copyable
// records so that they travel through the worker's command queue without
// allocating.

#include "modules/sarnet-dsp/engines/patch.hpp"
#include "modules/sarnet-dsp/engines/voice_amp.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sarnet::zephyl {

namespace dsp = ::sarnet::dsp;

// The values an engine exposes to modulation and to the graph's faces: the
// 24 patch values for engines 1 to 18; for Memory Material eight values,
// sustain as 1 or 0 followed by the seven material values.
struct EngineValues {
    std::array<double, dsp::Patch::value_count> values{};
    // The engine's parameter count (8 for Memory Material).
    std::size_t count = 0;
};

struct WorkerConfig {
    // Memory Material's seven continuous values, in the order of its rows 1 to 7.
    static constexpr std::size_t material_count = 7;

    // Kind `VoiceAmp::absent` when there is none.
    dsp::VoiceAmp voice_amp{};
    // 0 to 18.
    std::uint64_t engine = 0;
    // rate, drive, yield, coupling, recovery, loss, level.
    std::array<double, material_count> material{180.0, 0.46, 0.42, 0.58, 0.0, 0.018, 0.18};
    bool running = false;
    bool sustain = true;
    std::uint64_t voices = 0;
    dsp::Patch patch = dsp::Patch::for_engine(dsp::Engine::MemoryMaterial);
    std::uint64_t generation = 0;
    std::array<std::uint8_t, 16> rhythm{};
    bool drone_trigger = false;
    // The note held while droning.
    std::uint8_t drone_note = 60;
    // The engine plays freely instead of following MIDI.
    bool drone = false;

    EngineValues engine_values() const noexcept;
    // Writes values back as `engine_values` reads them (sustain is on from 0.5).
    void set_engine_values(const EngineValues& values) noexcept;

    // Field by field; floats compare as numbers, so a NaN anywhere makes a
    // configuration unequal even to itself, and 0.0 equals -0.0.
    friend bool operator==(const WorkerConfig& a, const WorkerConfig& b) noexcept;
};

bool operator==(const dsp::VoiceAmp& a, const dsp::VoiceAmp& b) noexcept;

struct ModulationSource {
    static constexpr std::uint64_t none = 0;
    // Shapes parameter `param` with an envelope (amplitude shaping).
    static constexpr std::uint64_t shapes = 1;
    static constexpr std::uint64_t absent = 2;

    std::uint64_t kind = none;
    std::uint64_t param = 0;
    float amount = 0.0f;
    float envelope = 0.0f;
    float offset = 0.0f;
};

struct EngineParameterModulation {
    ModulationSource source{};
    // The engine the offsets belong to.
    std::uint64_t engine = 0;
    // Added to parameter i in normalized units.
    std::array<float, dsp::Patch::value_count> offsets{};
    // Bit i set: parameter i is modulated.
    std::uint32_t mask = 0;

    // `config` with this modulation applied; unchanged when the modulation
    // belongs to another engine or modulates nothing.
    WorkerConfig apply(const WorkerConfig& config) const noexcept;
};

} // namespace sarnet::zephyl
