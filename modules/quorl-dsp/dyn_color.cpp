/*
 * Widens each byte to 0..425, splits it into two digits and scales all twelve by their shared
 * maximum.
 */
#include "modules/quorl-dsp/dyn_color.hpp"

#include <algorithm>

namespace quorl::dyn_color {

Bytes12 transform(const Bytes6& bytes) noexcept {
    std::array<int, 12> digits{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int w = (5 * bytes[i] + 1) / 3; // 0..425
        // Byte 255 gives w = 425, where w / 16 is 26; the cap makes both digits 25.
        const int hi = std::min(w / 16, 25);
        digits[2 * i] = hi;
        digits[2 * i + 1] = w - 16 * hi;
    }
    const int h = *std::max_element(digits.begin(), digits.end());
    Bytes12 out{};
    // Only six zero bytes get here; h divides below.
    if (h == 0) return out;
    // round(255 d / h) with halves rounding up, in exact integers.
    for (std::size_t i = 0; i < 12; ++i)
        out[i] = static_cast<std::uint8_t>((510 * digits[i] + h) / (2 * h));
    return out;
}

} // namespace quorl::dyn_color
