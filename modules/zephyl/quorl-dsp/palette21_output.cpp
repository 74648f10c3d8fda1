/*
 * Finds the palette entry closest to a colour by squared RGB distance, scanning the whole palette.
 */
#include "modules/zephyl/quorl-dsp/palette21_output.hpp"

namespace quorl::palette21_output {

std::size_t nearest_index(const RgbBytes& c) noexcept {
    std::size_t best = 0;
    // Above the largest possible distance, 3 * 255 * 255 = 195075.
    int best_distance = 3 * 256 * 256;
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        int d = 0;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const int delta = int{c[ch]} - int{kPalette[i][ch]};
            d += delta * delta;
        }
        // Strictly less, so a tie keeps the lower index.
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

std::uint32_t nearest(const RgbBytes& c) noexcept {
    return pack_code(kPalette[nearest_index(c)]);
}

} // namespace quorl::palette21_output
