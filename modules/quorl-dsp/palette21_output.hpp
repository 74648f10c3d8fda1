#pragma once
// "21 COLORS": snaps a colour to the nearest of 21 palette colours.

#include "modules/quorl-dsp/color_encoding.hpp"

#include <array>
#include <cstdint>

namespace quorl::palette21_output {

inline constexpr std::array<RgbBytes, 21> kPalette = {{
    {255, 0, 0},     {255, 0, 128}, {255, 128, 128}, {255, 128, 0}, {0, 255, 128},
    {128, 255, 128}, {0, 255, 0},   {0, 255, 255},   {128, 0, 255}, {255, 128, 255},
    {0, 0, 255},     {0, 128, 255}, {128, 128, 255}, {255, 0, 255}, {128, 255, 0},
    {128, 255, 255}, {255, 255, 0}, {255, 255, 128}, {0, 0, 0},     {255, 255, 255},
    {128, 128, 128},
}};

// Every palette colour as a sample (`code_sample` of its code).
inline constexpr std::array<double, kPalette.size()> kSamples = [] {
    std::array<double, kPalette.size()> t{};
    for (std::size_t i = 0; i < kPalette.size(); ++i) t[i] = bytes_sample(kPalette[i]);
    return t;
}();

// The index of the palette colour nearest (squared byte distance) to the
// given bytes; on a tie the earlier one.
std::size_t nearest_index(const RgbBytes& c) noexcept;
// Its 24-bit code.
std::uint32_t nearest(const RgbBytes& c) noexcept;

namespace cells {
// The byte cube cut into 32 x 32 x 32 cells of 8 x 8 x 8 colours: the
// palette index every colour of a cell snaps to, or `kMixed` where a
// region boundary crosses the cell.
inline constexpr int kBits = 3;
inline constexpr int kCount = 256 >> kBits;
inline constexpr std::uint8_t kMixed = 255;
extern const std::array<std::uint8_t, kCount * kCount * kCount> kIndex;
// `nearest_index_of_code` of a code in a mixed cell (`cell` as that reads
// it): a search of the few entries that can be nearest there.
std::size_t nearest_in_mixed(std::size_t cell, std::uint32_t code) noexcept;
} // namespace cells

// `nearest_index` of the colour with this 24-bit code, the cell read
// straight from the code's bits.
// The cell of a 24-bit code (or of each code of a vector of them): the top
// five bits of each byte.
template <class Code> inline Code cell_of_code(Code code) noexcept {
    static_assert(cells::kBits == 3 && cells::kCount == 32);
    return ((code >> 9) & 0x7C00) | ((code >> 6) & 0x3E0) | ((code >> 3) & 0x1F);
}
// `nearest_index_of_code` of `code`, whose cell is `cell`.
inline std::size_t nearest_index_in_cell(std::size_t cell, std::uint32_t code) noexcept {
    const std::uint8_t i = cells::kIndex[cell];
    if (i != cells::kMixed) [[likely]]
        return i;
    return cells::nearest_in_mixed(cell, code);
}
inline std::size_t nearest_index_of_code(std::uint32_t code) noexcept {
    return nearest_index_in_cell(cell_of_code(code), code);
}

} // namespace quorl::palette21_output
