/*
 * Checks the delays stage_layout works out from a rate, a tape latency and a limiter. One test
 * compares latency and tail with worked numbers at four rates, and checks that path delay plus
 * alignment comes to one base. The other sends an impulse through the transformer and clean paths
 * and compares where it arrives.
 */
#include <gtest/gtest.h>

#include <optional>

#include "modules/brennet-dsp/tape.hpp"
#include "modules/selvane-dsp/stage_layout.hpp"

namespace quillory::selvane {
namespace {

std::optional<std::size_t> tape_latency_for(double rate) {
    // Support is asked first; an unsupported rate gives nothing, which stage_layout reads as no
    // tape rather than as a latency of 0.
    if (!brennet::tape::rate_supported(rate)) return std::nullopt;
    return brennet::tape::sizes_for(rate).latency;
}

TEST(StageLayout, LatencyAndTailFollowTheRate) {
    struct Case {
        double rate;
        bool has_tape;
        std::size_t latency, tail;
    };
    // At 48 kHz the limiter delays by 144 + 32 = 176, so 306 means a base of 130, and the tail
    // adds 3 * 48000. At 22050, without a tape, 24 + 67 + 32 = 123 is both latency and tail.
    const Case cases[] = {{48000, true, 306, 144306},
                          {44100, true, 129 + 133 + 32, 129 + 133 + 32 + 132300},
                          {22050, false, 123, 123},
                          {96000, true, 148 + 288 + 32, 148 + 288 + 32 + 288000}};
    for (const Case& c : cases) {
        const TruePeakLimiter limiter(c.rate);
        const StageLayout s = stage_layout(c.rate, tape_latency_for(c.rate), limiter);
        EXPECT_EQ(s.has_tape, c.has_tape) << c.rate;
        EXPECT_EQ(s.latency, c.latency) << c.rate;
        EXPECT_EQ(s.tail, c.tail) << c.rate;
        // Every path arrives at the mix after the same delay.
        EXPECT_EQ(s.tape_align + s.tape_latency, s.base);
        EXPECT_EQ(s.transformer_align + TransformerStage::latency(), s.base);
        EXPECT_EQ(s.clean_align, s.base);
        EXPECT_EQ(s.bypass_align, s.base + limiter.delay());
    }
}

TEST(StageLayout, AlignedPathsLineUpSampleForSample) {
    // An impulse through the transformer with its alignment and through the
    // clean alignment peaks on the same sample.
    const double rate = 48000.0;
    const TruePeakLimiter limiter(rate);
    const StageLayout s = stage_layout(rate, tape_latency_for(rate), limiter);
    TransformerStage stage(rate);
    FrameRing transformer_line(s.transformer_align), clean_line(s.clean_align);
    std::size_t peak_t = 0, peak_c = 0;
    float best_t = 0.0f;
    for (std::size_t i = 0; i < 400; ++i) {
        const float x = i == 0 ? 0.01f : 0.0f;
        const Stereo t = transformer_line.push(stage.process({x, x}, 0.0f, 0.5f));
        const Stereo c = clean_line.push({x, x});
        if (std::fabs(t.left) > best_t) {
            best_t = std::fabs(t.left);
            peak_t = i;
        }
        // The clean line only delays, so its one non-zero frame marks the arrival.
        if (c.left != 0.0f) peak_c = i;
    }
    EXPECT_EQ(peak_t, s.base);
    EXPECT_EQ(peak_c, s.base);
}

} // namespace
} // namespace quillory::selvane
