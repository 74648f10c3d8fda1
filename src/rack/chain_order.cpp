/*
 * Converts between an order of the five modules and its integer code, and moves one module within
 * an order. Encoding and decoding share the digit weights, so they undo each other for codes
 * 0..119; the weights must stay the same in both. The functions work on values alone and keep no
 * state.
 */
#include "src/rack/chain_order.hpp"

#include <algorithm>
#include <cassert>

namespace quillory::rack {

ChainOrder decode_chain_order(std::int32_t code) noexcept {
    const std::int32_t v = std::clamp(code, 0, kChainOrderCodes - 1);
    std::array<std::uint8_t, 5> left = kDefaultChainOrder;
    std::size_t remaining = left.size();
    ChainOrder out{};
    // Digit weights 24, 6, 2, 1 over the shrinking list.
    constexpr std::int32_t kWeights[4] = {24, 6, 2, 1};
    // Code 31 gives the indexes 1, 1, 0, 1 into the shrinking list, so it picks 1, 2, 0, 4 and
    // leaves 3: the order is 1, 2, 0, 4, 3.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto index = static_cast<std::size_t>(v / kWeights[i]) % remaining;
        out[i] = left[index];
        std::copy(left.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                  left.begin() + static_cast<std::ptrdiff_t>(remaining),
                  left.begin() + static_cast<std::ptrdiff_t>(index));
        --remaining;
    }
    out[4] = left[0];
    return out;
}

std::int32_t encode_chain_order(const ChainOrder& order) noexcept {
    constexpr std::int32_t kWeights[4] = {24, 6, 2, 1};
    std::int32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::int32_t smaller = 0;
        for (std::size_t j = i + 1; j < order.size(); ++j) smaller += order[j] < order[i] ? 1 : 0;
        code += kWeights[i] * smaller;
    }
    return code;
}

ChainOrder move_in_chain(ChainOrder order, std::size_t from, std::size_t to) noexcept {
    assert(from < order.size() && to < order.size());
    // Repeats the assert's check for builds without asserts, where a bad position returns the
    // order unchanged.
    if (from >= order.size() || to >= order.size() || from == to) return order;
    const auto first = order.begin();
    if (from < to) {
        // Moving 0 to 2 turns 0, 1, 2, 3, 4 into 1, 2, 0, 3, 4.
        std::rotate(first + static_cast<std::ptrdiff_t>(from),
                    first + static_cast<std::ptrdiff_t>(from) + 1,
                    first + static_cast<std::ptrdiff_t>(to) + 1);
    } else {
        std::rotate(first + static_cast<std::ptrdiff_t>(to),
                    first + static_cast<std::ptrdiff_t>(from),
                    first + static_cast<std::ptrdiff_t>(from) + 1);
    }
    return order;
}

} // namespace quillory::rack
