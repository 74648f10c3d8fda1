/*
 * Checks the table that sums modulation offsets per target: sums stay within -4 to 4, useless
 * deltas leave no trace, and at most 32 targets are held, in the order they were first added.
 */
#include "modules/rack-modulation/offsets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace rack_modulation {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Offsets, NewTableIsEmpty) {
    const Offsets o;
    EXPECT_EQ(o.get(7), 0.0f);
    EXPECT_TRUE(o.iter().empty());
}

// The order of additions matters: 3 + 3 is held at 4, so taking 3 away leaves 1, where clamping
// only the final sum would give 3.
TEST(Offsets, SumsClampAfterEveryAddition) {
    struct Case {
        std::vector<float> deltas;
        float expected;
    };
    const Case cases[] = {
        {{3.0f, 3.0f, -3.0f}, 1.0f}, {{5.0f}, 4.0f},    {{5.0f, -1.0f}, 3.0f},
        {{2.5f, 2.5f}, 4.0f},        {{-10.0f}, -4.0f}, {{0.25f, 0.5f}, 0.75f},
    };
    for (const auto& c : cases) {
        Offsets o;
        for (float d : c.deltas) o.add(3, d);
        EXPECT_EQ(o.get(3), c.expected);
        EXPECT_EQ(o.iter().size(), 1u);
    }
}

// An ignored delta neither creates an entry nor disturbs an existing sum; an infinity is not
// clamped to 4.
TEST(Offsets, IgnoresZeroAndNonFiniteDeltas) {
    for (float d : {0.0f, -0.0f, kInf, -kInf, std::nanf("")}) {
        Offsets o;
        o.add(1, d);
        EXPECT_TRUE(o.iter().empty()) << d;
        o.add(2, 1.0f);
        o.add(2, d);
        EXPECT_EQ(o.get(2), 1.0f) << d;
    }
}

TEST(Offsets, DropsA33rdTargetButKeepsSummingTheFirst32) {
    Offsets o;
    for (std::uint32_t id = 0; id < 32; ++id) o.add(100 + id, 1.0f);
    o.add(999, 1.0f);
    EXPECT_EQ(o.get(999), 0.0f);
    EXPECT_EQ(o.iter().size(), 32u);
    // Target 131 is the last of the 32 stored, so a full table still finds and updates it.
    o.add(131, 0.5f);
    EXPECT_EQ(o.get(131), 1.5f);
}

TEST(Offsets, ListsTargetsInFirstAddedOrder) {
    Offsets o;
    for (std::uint32_t id : {9u, 4u, 9u, 7u, 4u, 9u}) o.add(id, 0.1f);
    std::vector<std::uint32_t> ids;
    for (const auto& e : o.iter()) ids.push_back(e.target);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{9, 4, 7}));
}

} // namespace
} // namespace rack_modulation
