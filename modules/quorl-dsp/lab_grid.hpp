#pragma once
// The LAB grid: every colour whose three bytes lie on one grid
// round(255 * d / h) (h = 1..25, d = 0..h) -- the colours the DYN transform
// produces -- has a precomputed entry with its four LAB variants.
//
// Grid h holds (h + 1)^3 entries starting at index (h (h + 1) / 2)^2, ordered
// by (d_R, d_G, d_B) with d_B fastest. Index 0 is grid 0, the single colour
// black, so the entries run 0..123200 without a gap.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace quorl::lab_grid {

inline constexpr int kMaxGrid = 25;
inline constexpr std::uint32_t kEntryCount = 123201;
inline constexpr std::size_t kEntryBytes = 12; // variants 0..3, three bytes each

constexpr std::uint32_t grid_start(int h) noexcept {
    const auto t = static_cast<std::uint32_t>(h * (h + 1) / 2);
    return t * t;
}

// round(255 * d / h) with halves up.
constexpr std::uint8_t grid_byte(int d, int h) noexcept {
    return h == 0 ? 0 : static_cast<std::uint8_t>((510 * d + h) / (2 * h));
}

// The grid step of a byte on grid h.
constexpr int grid_step(int v, int h) noexcept {
    return (v * h + 127) / 255;
}

namespace detail {
// Bit h set when the byte lies on grid h.
constexpr std::array<std::uint32_t, 256> make_masks() noexcept {
    std::array<std::uint32_t, 256> m{};
    for (int v = 0; v < 256; ++v) {
        for (int h = 1; h <= kMaxGrid; ++h) {
            if (grid_byte(grid_step(v, h), h) == v) m[static_cast<std::size_t>(v)] |= 1u << h;
        }
    }
    return m;
}
inline constexpr std::array<std::uint32_t, 256> kMasks = make_masks();
} // namespace detail

// The entry of a colour: on the smallest grid that fits all three bytes;
// none when no grid up to 25 does.
constexpr std::optional<std::uint32_t> index_of(const RgbBytes& c) noexcept {
    const std::uint32_t m = detail::kMasks[c[0]] & detail::kMasks[c[1]] & detail::kMasks[c[2]];
    if (m == 0) return std::nullopt;
    int h = 1;
    while (!(m & (1u << h))) ++h;
    const auto n = static_cast<std::uint32_t>(h + 1);
    const auto dr = static_cast<std::uint32_t>(grid_step(c[0], h));
    const auto dg = static_cast<std::uint32_t>(grid_step(c[1], h));
    const auto db = static_cast<std::uint32_t>(grid_step(c[2], h));
    return grid_start(h) + (dr * n + dg) * n + db;
}

// The colour an entry belongs to (index below kEntryCount).
constexpr RgbBytes entry_color(std::uint32_t index) noexcept {
    int h = 0;
    while (h < kMaxGrid && grid_start(h + 1) <= index) ++h;
    const std::uint32_t offset = index - grid_start(h);
    const auto n = static_cast<std::uint32_t>(h + 1);
    return {grid_byte(static_cast<int>(offset / (n * n)), h),
            grid_byte(static_cast<int>((offset / n) % n), h),
            grid_byte(static_cast<int>(offset % n), h)};
}

static_assert(grid_start(kMaxGrid + 1) == kEntryCount);

} // namespace quorl::lab_grid
