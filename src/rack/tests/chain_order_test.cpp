/*
 * Pins down the numbering of the 120 orders of the five chain modules and the way a module is
 * moved. One test decodes chosen codes, one takes every code to its order and back, and one moves
 * modules within the default order.
 */
#include "src/rack/chain_order.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quillory::rack {
namespace {

TEST(ChainOrder, DecodesKnownCodes) {
    struct Case {
        std::int32_t code;
        ChainOrder order;
    };
    // Codes follow ascending lexicographic order: 33 = 1*24 + 1*6 + 1*2 + 1*1 takes the second
    // remaining module four times, giving 1, 2, 3, 4, 0. Codes outside 0 to 119 clamp to the
    // nearer end.
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4}},  {1, {0, 1, 2, 4, 3}},   {24, {1, 0, 2, 3, 4}},
        {33, {1, 2, 3, 4, 0}}, {96, {4, 0, 1, 2, 3}},  {119, {4, 3, 2, 1, 0}},
        {-5, {0, 1, 2, 3, 4}}, {500, {4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_chain_order(c.code), c.order) << c.code;
}

TEST(ChainOrder, EveryCodeDecodesToADistinctPermutationThatEncodesBack) {
    std::set<ChainOrder> seen;
    for (std::int32_t code = 0; code < kChainOrderCodes; ++code) {
        const ChainOrder order = decode_chain_order(code);
        std::set<std::uint8_t> members(order.begin(), order.end());
        EXPECT_EQ(members, (std::set<std::uint8_t>{0, 1, 2, 3, 4})) << code;
        EXPECT_EQ(encode_chain_order(order), code);
        seen.insert(order);
    }
    EXPECT_EQ(seen.size(), 120u);
}

TEST(ChainOrder, MovesShiftTheModulesBetween) {
    struct Case {
        std::size_t from, to;
        ChainOrder expected;
    };
    // `to` is the index the module has afterwards: 1 to 3 takes module 1 out and closes the gap
    // before putting it back.
    const Case cases[] = {
        {0, 4, {1, 2, 3, 4, 0}}, {4, 0, {4, 0, 1, 2, 3}}, {1, 3, {0, 2, 3, 1, 4}},
        {3, 1, {0, 3, 1, 2, 4}}, {2, 2, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(move_in_chain(kDefaultChainOrder, c.from, c.to), c.expected) << c.from << c.to;
    }
}

} // namespace
} // namespace quillory::rack
