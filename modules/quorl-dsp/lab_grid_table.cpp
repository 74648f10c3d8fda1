#include "modules/quorl-dsp/lab_grid_table.hpp"

#include <algorithm>

namespace quorl::lab_grid {
namespace {

// Twelve bytes per entry: variants 0..3 as (R, G, B).
constexpr unsigned char kData[] =
#include "lab_grid_data.inc"
    ;
static_assert(sizeof(kData) == kEntryCount * kEntryBytes + 1, "grid table size");

} // namespace

RgbBytes table_variant(std::uint32_t index, std::uint8_t v) noexcept {
    const std::size_t at = std::size_t{std::min(index, kEntryCount - 1)} * kEntryBytes +
                           std::size_t{std::min<std::uint8_t>(v, 3)} * 3;
    return {kData[at], kData[at + 1], kData[at + 2]};
}

} // namespace quorl::lab_grid
