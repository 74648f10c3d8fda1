#pragma once
// Test signals shared by the Selvane stage tests.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quillory::selvane::testing {

// Deterministic white noise in -amp..amp.
inline std::vector<float> noise(std::size_t n, float amp, std::uint32_t seed = 12345u) {
    std::vector<float> v(n);
    std::uint32_t s = seed;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = amp * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

inline std::vector<float> sine(std::size_t n, double freq, double rate, double amp) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] =
            static_cast<float>(amp * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate));
    return v;
}

// Samples no audio path may turn into a non-finite output.
inline std::vector<float> hostile_samples() {
    const float inf = std::numeric_limits<float>::infinity();
    return {std::numeric_limits<float>::quiet_NaN(),  inf,     -inf, 1e30f, -1e30f,
            std::numeric_limits<float>::denorm_min(), -1e-40f, 0.5f, 1.0f,  -1.0f};
}

inline const double kHostileRates[] = {44100.0, 48000.0, 96000.0, 192000.0};

} // namespace quillory::selvane::testing
