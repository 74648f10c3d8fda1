#pragma once
// Shared by the engine tests: audible engine controls, a test signal, and
// the slot's readers that turn the controls into the engine's settings.

#include "src/ferrant/engine_settings_reader.hpp"
#include "src/ferrant/slot_settings_reader.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>

namespace ferrant::test {

inline constexpr double kRate = 48000.0;
// The frames of a fade of `seconds` at kRate, and the one extra frame a
// float step may need to land on its target.
inline constexpr int frames_of(double seconds) {
    return static_cast<int>(seconds * kRate);
}

// An engine that makes sound at defaults: circuit at 220 Hz, fully wet,
// audible output level.
inline std::unique_ptr<Controls> audible_controls() {
    auto c = std::make_unique<Controls>();
    c->rate.set_plain_value(220.0f);
    c->wet.set_plain_value(1.0f);
    c->gain.set_plain_value(0.2f);
    return c;
}

// The engine's settings from the controls as they are now, the way the
// slot reads them for a reset or a note.
inline EngineSettings settings_of(const Controls& c) {
    return read_engine_settings(c, 1, 0);
}

// A two-tone stereo test signal.
inline std::array<float, 2> signal(int n) {
    const double t = static_cast<double>(n) / kRate;
    return {static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * 110.0 * t)),
            static_cast<float>(0.3 * std::sin(2.0 * 3.14159265358979 * 173.0 * t + 0.5))};
}

} // namespace ferrant::test
