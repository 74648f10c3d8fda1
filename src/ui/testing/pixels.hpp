#pragma once
// Reading the pictures the window checks capture: one pixel's colour and a
// comparison within a tolerance per channel.
#include <cstddef>
#include <cstdlib>

#include "framework/platform/window_shell.hpp"

namespace quillory::ui::testing {

struct Rgb {
    int r, g, b;
};

inline Rgb pixel(const framework::platform::Image& image, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

inline bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

} // namespace quillory::ui::testing
