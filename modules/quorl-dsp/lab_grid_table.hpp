#pragma once
// The precomputed LAB variants of every grid colour (see lab_grid.hpp),
// generated at build time from the same conversion code; constant data,
// nothing is filled at run time.

#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/lab_grid.hpp"

#include <cstdint>

namespace quorl::lab_grid {

// Variant v (0..3) of entry `index` (below kEntryCount; larger indices and
// variants are limited to the last).
RgbBytes table_variant(std::uint32_t index, std::uint8_t v) noexcept;

} // namespace quorl::lab_grid
