// The display block the faceplate reads.

#include "src/caldris/caldris_display.hpp"

#include <gtest/gtest.h>

namespace quillory::caldris {
namespace {

// Checks that the display block hands back what store_telemetry puts into it. A fresh object must
// be available, with a limiter gain of 1.0 and zeros in its peaks, sources and telemetry. One
// realm's groups a to e are then stored, read back by flat index, and cleared by a second store
// whose present is 0, so the order of the two stores matters.
TEST(CaldrisDisplay, StartsEmptyAndAvailableWithUnityLimiterGain) {
    CaldrisDisplay display;
    EXPECT_TRUE(display.available());
    EXPECT_EQ(display.limiter_gain(), 1.0f);
    EXPECT_EQ(display.input_peak(), 0.0f);
    EXPECT_EQ(display.output_peak(), 0.0f);
    for (std::size_t i = 0; i < CaldrisDisplay::kSourceCount; ++i)
        EXPECT_EQ(display.source(i), 0.0f);
    for (std::size_t r = 0; r < CaldrisDisplay::kRealmCount; ++r) {
        EXPECT_EQ(display.telemetry_count(r), 0u);
        for (std::size_t i = 0; i < CaldrisDisplay::kTelemetryValues; ++i) {
            EXPECT_EQ(display.telemetry_value(r, i), 0.0f);
        }
    }
}

TEST(CaldrisDisplay, TelemetryGroupsFollowEachOtherAndAnAbsentRealmReadsZero) {
    ::caldris::RealmTelemetry t;
    t.present = 1;
    t.a.fill(1.0f);
    t.b.fill(2.0f);
    t.c.fill(3.0f);
    t.d.fill(4.0f);
    t.e = {5.0f, 6.0f};
    t.count = 9;

    CaldrisDisplay display;
    display.store_telemetry(2, t);
    // Probes each group at its first and last index: a covers 0 to 15, b 16 to 23, c 24 to 31, d
    // 32 to 43, e 44 and 45.
    const struct {
        std::size_t index;
        float value;
    } expected[] = {{0, 1},  {15, 1}, {16, 2}, {23, 2}, {24, 3},
                    {31, 3}, {32, 4}, {43, 4}, {44, 5}, {45, 6}};
    for (const auto& e : expected)
        EXPECT_EQ(display.telemetry_value(2, e.index), e.value) << e.index;
    EXPECT_EQ(display.telemetry_count(2), 9u);
    EXPECT_EQ(display.telemetry_value(2, 46), 0.0f);
    EXPECT_EQ(display.telemetry_value(0, 0), 0.0f);

    t.present = 0; // the realm went away: its block is cleared
    display.store_telemetry(2, t);
    EXPECT_EQ(display.telemetry_value(2, 0), 0.0f);
    EXPECT_EQ(display.telemetry_count(2), 0u);
    display.store_telemetry(3, t); // no fourth realm: ignored
}

} // namespace
} // namespace quillory::caldris
