/*
 * Sums deltas per target with a linear scan over the used entries, adding an entry when a target
 * first appears.
 */
#include "modules/rack-modulation/offsets.hpp"

#include <algorithm>
#include <cmath>

namespace rack_modulation {

void Offsets::add(std::uint32_t target, float delta) noexcept {
    if (delta == 0.0f || !std::isfinite(delta)) return;
    for (std::size_t i = 0; i < count_; ++i) {
        if (entries_[i].target == target) {
            // Clamping at every step makes the order matter: 3.5 plus 1 stops at 4, and a
            // following -1 gives 3, not 3.5.
            entries_[i].offset = std::clamp(entries_[i].offset + delta, -kLimit, kLimit);
            return;
        }
    }
    if (count_ == kCapacity) return;
    entries_[count_++] = {target, std::clamp(delta, -kLimit, kLimit)};
}

float Offsets::get(std::uint32_t target) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        if (entries_[i].target == target) return entries_[i].offset;
    }
    return 0.0f;
}

} // namespace rack_modulation
