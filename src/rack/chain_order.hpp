#pragma once
// The chain order: the order in which the rack frame runs the five modules,
// held as one integer code 0..119 (the Lehmer code of the permutation).

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillory::rack {

// Module indexes in chain order; the first runs first.
using ChainOrder = std::array<std::uint8_t, 5>;

inline constexpr std::int32_t kChainOrderCodes = 120;
inline constexpr ChainOrder kDefaultChainOrder = {0, 1, 2, 3, 4};

// Codes outside 0..119 are clamped first.
ChainOrder decode_chain_order(std::int32_t code) noexcept;
// The code of a permutation of 0..4.
std::int32_t encode_chain_order(const ChainOrder& order) noexcept;
// The order with the module at chain position `from` moved to position `to`
// (both 0..4), the modules between shifting one place.
ChainOrder move_in_chain(ChainOrder order, std::size_t from, std::size_t to) noexcept;

} // namespace quillory::rack
