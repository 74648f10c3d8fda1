#pragma once
// The DYN output stage: picks two of the four DYN transform colours by mode
// and decodes them into samples, crossfading 20 ms from the previous mode.

#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/dyn_color.hpp"

#include <cstdint>

namespace quorl::dyn_output {

inline constexpr std::uint8_t kMaxMode = 7;

struct DynOutput {
    ColorPair colors{};             // the DYN colours of the last sample
    double fade = 1.0;              // crossfade from the previous mode; 1 = complete
    dyn_color::Bytes12 transform{}; // cached transform of `code`
    dyn_color::Bytes6 code{};       // the input bytes the cache was made for
    std::uint8_t mode = 0;
    std::uint8_t previous_mode = 0;
    bool alternate = false;          // mode 3: T1 / T3 are due
    bool previous_alternate = false; // the same for the previous mode

    // Mode min(m, 7); a new mode starts a crossfade from the current one.
    void set_mode(std::uint8_t m) noexcept;
    // The samples of this sample; `rate` sets the crossfade's pace (the
    // owner passes a divided rate when it runs the stage on every second or
    // third sample only).
    SamplePair process(const ColorPair& pair, const SamplePair& samples, double rate) noexcept;
    // Forgets colours, cache and alternation; the fade completes.
    void reset() noexcept;

    // The transform colours that a mode selects (T indices for colour 1
    // and 2); mode 3 by the alternation flag; mode 0 gives none.
    static std::array<std::uint8_t, 2> pair_of(std::uint8_t mode, bool alternate) noexcept;
};

} // namespace quorl::dyn_output
