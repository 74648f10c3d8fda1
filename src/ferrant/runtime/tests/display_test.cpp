// The display exchange: a reader never sees a torn frame, the peak only
// grows until taken.

#include "src/ferrant/runtime/zephyl_display.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace ferrant {
namespace {

// Frame n holds n in every word, so any mix of two frames shows.
DisplayFrame frame_of(std::uint64_t n) {
    DisplayFrame f;
    // Frame numbers go up to 200,000 here, which a double and a 32-bit word both hold exactly, so
    // no two frames share a value in any field.
    const double x = static_cast<double>(n);
    f.colors.fill(x);
    f.snapshot.fill(x);
    f.snapshot_extra = x;
    f.snapshot_tail = n;
    f.su3_shown = static_cast<std::uint32_t>(n);
    f.state_word = static_cast<std::uint32_t>(n);
    f.snapshot_code = static_cast<std::uint32_t>(n);
    return f;
}

// Takes the tail word as the frame's number and rebuilds the whole frame from it. A word left over
// from another frame then differs from the rebuilt one.
bool whole(const DisplayFrame& f) {
    const std::uint64_t n = f.snapshot_tail;
    const DisplayFrame want = frame_of(n);
    return f.colors == want.colors && f.snapshot == want.snapshot &&
           f.snapshot_extra == want.snapshot_extra && f.su3_shown == want.su3_shown &&
           f.state_word == want.state_word && f.snapshot_code == want.snapshot_code;
}

TEST(DisplayState, AReaderNeverSeesATornFrameWhileTheWriterRuns) {
    DisplayState state;
    // Frame 0 is written before the thread starts, so the reader has a complete frame to find from
    // its first try.
    state.write_frame(frame_of(0));
    constexpr std::uint64_t kFrames = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t n = 1; n <= kFrames; ++n) state.write_frame(frame_of(n));
        done.store(true);
    });
    DisplayFrame seen = frame_of(0);
    std::uint64_t reads = 0, torn = 0, last = 0, backwards = 0;
    while (!done.load()) {
        // A failed read is simply tried again and is not counted as torn.
        if (state.read_frame(seen)) {
            ++reads;
            if (!whole(seen)) ++torn;
            // Reading the same frame twice is fine; only a smaller number than the last one counts
            // as going backwards.
            if (seen.snapshot_tail < last) ++backwards;
            last = seen.snapshot_tail;
        }
    }
    writer.join();
    // With the writer joined, nothing can disturb the read, so it must succeed and give the last
    // frame, however few reads the loop managed.
    ASSERT_TRUE(state.read_frame(seen));
    EXPECT_EQ(seen.snapshot_tail, kFrames);
    EXPECT_EQ(torn, 0u) << reads << " reads";
    EXPECT_EQ(backwards, 0u);
}

TEST(DisplayState, AReaderKeepsItsFrameWhileTheCounterIsOdd) {
    DisplayState state;
    state.write_frame(frame_of(3));
    DisplayFrame seen = frame_of(0);
    // One complete write moves the counter by two, so it stays even between writes. Adding one
    // makes it odd, as a writer halfway through would leave it.
    state.sequence.fetch_add(1); // a write in progress
    state.colors[0].store(99.0);
    EXPECT_FALSE(state.read_frame(seen));
    EXPECT_EQ(seen.snapshot_tail, 0u);
    EXPECT_TRUE(whole(seen));
}

TEST(DisplayState, ThePeakOnlyGrowsUntilTaken) {
    DisplayState state;
    // The peak goes 0.25, 0.5 and then stays at 0.5: the smaller, negative and zero values do not
    // lower it, and the NaN neither replaces it nor sticks.
    const float raises[] = {0.25f, 0.5f, 0.125f, std::nanf(""), -1.0f, 0.0f};
    for (float x : raises) state.raise_peak(x);
    EXPECT_EQ(state.take_peak(), 0.5f);
    // Taking the peak also sets it back to 0, which is why the smaller 0.125 registers afterwards.
    EXPECT_EQ(state.take_peak(), 0.0f);
    state.raise_peak(0.125f);
    EXPECT_EQ(state.take_peak(), 0.125f);
}

TEST(ZephylDisplay, StartsWithTheModulatedValuesUnsetAndTheDisplayDefaults) {
    ZephylDisplay d;
    // NaN stands for "no modulated value", so that 0 remains usable as a real reading.
    for (const auto& v : d.filter_values) EXPECT_TRUE(std::isnan(v.load()));
    for (const auto& v : d.fm_values) EXPECT_TRUE(std::isnan(v.load()));
    for (const auto& block : d.oscillators) {
        ASSERT_TRUE(block);
        EXPECT_EQ(block->sample_rate.load(), 48000u);
        EXPECT_EQ(block->range_high.load(), 107u);
        EXPECT_EQ(block->snapshot_code.load(), 8388608u);
        EXPECT_TRUE(std::isnan(block->live_output.load()));
    }
    EXPECT_NE(d.oscillators[0], d.oscillators[1]);
}

} // namespace
} // namespace ferrant
