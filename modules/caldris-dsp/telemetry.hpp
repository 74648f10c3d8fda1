#pragma once
// What one realm shows of its inner state: read by the rack bridge for its
// modulation sources and by the faceplate's display.

#include <array>
#include <cstdint>

namespace caldris {

struct RealmTelemetry {
    std::uint32_t present = 0;
    std::array<float, 16> a{};
    std::array<float, 8> b{};
    std::array<float, 8> c{};
    std::array<float, 12> d{};
    std::array<float, 2> e{};
    std::uint32_t count = 0;
};

// A stereo frame of the reverb's 64-bit signal path.
struct Frame {
    double left = 0.0;
    double right = 0.0;
    friend bool operator==(const Frame&, const Frame&) = default;
};

} // namespace caldris
