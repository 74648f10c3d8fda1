#pragma once
// LAB clip: shifts both colours in CIE L*a*b* (D50, Bradford-adapted) by
// user offsets. A shifted colour that leaves the sRGB gamut is mixed in by
// an amount taken from the low four bits of its encoded red channel. One
// cache entry per colour keeps the conversion off repeated colours.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <array>

namespace quorl::lab_clip {

struct Settings {
    double l = 0.0; // L* offset
    double a = 0.0; // a* offset
    double b = 0.0; // b* offset
    bool enabled = false;
};

struct CacheEntry {
    bool valid = false;
    Color color{};
    double sample = 0.0;
    double mix = 0.0;
    RgbBytes key{};
};

// The clipped colour of one input colour, before mixing.
CacheEntry convert(const RgbBytes& c, double l_offset, double a_offset, double b_offset) noexcept;

struct Output {
    std::array<CacheEntry, 2> entries{};
    bool active = false; // the stage changed something on the last sample
    ColorPair colors{};  // output colours of the last sample, for display
    double l_offset = 0.0, a_offset = 0.0, b_offset = 0.0;
    bool enabled = false;
    double fade = 0.0; // toward 1 while enabled, toward 0 while not

    // Takes new settings; the fade keeps moving at its own pace.
    void configure(const Settings& s) noexcept;
    // Takes new settings and jumps the fade to the enabled state.
    void reset_with_config(const Settings& s) noexcept;
    void reset() noexcept;
    ColorFrame process(const ColorPair& pair, const SamplePair& samples,
                       double sample_rate) noexcept;
    // Whether the owner needs to run the stage at all.
    bool running() const noexcept { return enabled || fade != 0.0; }
};

} // namespace quorl::lab_clip
