// The meter block the Selvane faceplate reads.

#include "src/selvane/selvane_meters.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quillory::selvane {
namespace {

// A fresh block reports a tape and zeros. The flag is set to false before the clear, so a clear
// that fell back to that initial state would be caught.
TEST(SelvaneMeters, ResetClearsTheValuesButKeepsTheTapeFlag) {
    SelvaneMeters meters;
    EXPECT_TRUE(meters.tape_available());
    EXPECT_EQ(meters.input_level(), 0.0f);
    EXPECT_EQ(meters.gain_reduction_db(), 0.0f);

    std::array<float, SelvaneMeters::kSourceCount> sources{};
    sources[35] = 0.5f;
    sources[38] = 0.25f;
    meters.store_sources(sources);
    meters.store_levels(0.1f, 0.2f);
    meters.store_gain_reduction_db(3.0f);
    meters.set_tape_available(false);
    EXPECT_EQ(meters.source(35), 0.5f);
    // The sources run from 0 to 63; an index past them answers zero instead of reading beyond the
    // array.
    EXPECT_EQ(meters.source(64), 0.0f);

    meters.clear();
    for (std::size_t i = 0; i < SelvaneMeters::kSourceCount; ++i) EXPECT_EQ(meters.source(i), 0.0f);
    EXPECT_EQ(meters.input_level(), 0.0f);
    EXPECT_EQ(meters.output_level(), 0.0f);
    EXPECT_EQ(meters.gain_reduction_db(), 0.0f);
    EXPECT_FALSE(meters.tape_available());
}

} // namespace
} // namespace quillory::selvane
