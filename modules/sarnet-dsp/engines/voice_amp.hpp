#pragma once
// The voice amplitude setting: four envelopes that gate the rack or drive an
// engine's volume or level parameter per voice.

#include <array>
#include <cstdint>

namespace sarnet::dsp {

struct EnvelopeSetting {
    float attack = 0.0f;  // seconds
    float decay = 0.0f;   // seconds
    float sustain = 0.0f; // level
    float release = 0.0f; // seconds
};

struct VoiceAmp {
    static constexpr std::uint64_t gate = 0;
    static constexpr std::uint64_t amplitude = 1;
    static constexpr std::uint64_t absent = 2;

    std::uint64_t kind = absent;
    // A row of the engine's spec table.
    std::uint64_t param = 0;
    // The engine the setting belongs to.
    std::uint64_t engine = 0;
    std::array<EnvelopeSetting, 4> envelopes{};
    // A negative depth ducks.
    std::array<float, 4> depths{};
};

} // namespace sarnet::dsp
