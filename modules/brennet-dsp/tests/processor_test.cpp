/*
 * Checks the two-channel processor from outside: parameters go in by id as normalized values,
 * frames go in one at a time, and the output pair is compared with delays and ramps known in
 * advance. Parameter changes glide while frames run, whereas activate resets the channels so that
 * new values hold from the first frame. Many tests therefore set parameters, activate and only
 * then send a signal. The others leave activate out to observe the ramps themselves or the running
 * state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "modules/brennet-dsp/processor.hpp"

namespace brennet::processor {
namespace {

using Pairs = std::vector<std::pair<std::uint32_t, double>>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Processor, ExistsOnlyFrom32To192Khz) {
    // NaN fails both range comparisons, so it is refused like a rate outside the limits.
    for (double rate : {31999.0, 192001.0, kInf, kNan, 22050.0})
        EXPECT_EQ(Processor::create(rate), nullptr) << rate;
    for (double rate : {32000.0, 192000.0}) EXPECT_NE(Processor::create(rate), nullptr) << rate;
}

struct LatencyCase {
    double rate;
    std::size_t latency;
};
// These are the values the tape's own size table gives, so the processor adds no delay of its own.
const LatencyCase kLatencies[] = {{32000, 127}, {44100, 129},  {48000, 130}, {88200, 141},
                                  {96000, 148}, {176400, 218}, {192000, 231}};

// Runs an impulse through a processor and returns the output of the left
// channel.
std::vector<double> impulse_response(Processor& p, double amplitude, std::size_t n) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) {
        // The right channel stays silent, and the processor keeps its state after the call, so a
        // caller who wants a fresh response must activate first.
        const double x[2] = {i == 0 ? amplitude : 0.0, 0.0};
        out.push_back(p.process_frame(x, 2).first);
    }
    return out;
}

TEST(Processor, DryAndWetImpulsesComeOutAfterTheLatency) {
    for (const LatencyCase& c : kLatencies) {
        auto p = Processor::create(c.rate);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->latency(), c.latency);
        // Mix 0: the input delayed by exactly the latency.
        p->set_parameter(7, 0.0);
        // Without this the mix would still be gliding and the exact comparison below would fail.
        p->activate();
        const auto dry = impulse_response(*p, 0.5, c.latency + 40);
        for (std::size_t i = 0; i < dry.size(); ++i)
            ASSERT_EQ(dry[i], i == c.latency ? 0.5 : 0.0) << c.rate << " " << i;
        // Fully wet: the filtered impulse peaks at the same sample.
        p->set_parameter(7, 1.0);
        p->activate();
        // The small amplitude keeps the impulse near the straight start of the saturation curve,
        // so the peak shows the delay of the filters.
        const auto wet = impulse_response(*p, 0.05, c.latency + 200);
        std::size_t peak = 0;
        for (std::size_t i = 0; i < wet.size(); ++i)
            if (std::fabs(wet[i]) > std::fabs(wet[peak])) peak = i;
        EXPECT_EQ(peak, c.latency) << c.rate;
    }
}

TEST(Processor, BypassGivesTheDryInputAndItsRampTakes10Ms) {
    auto p = Processor::create(48000.0);
    p->set_parameter(10, 1.0);
    int frames = 0;
    const double silence[2] = {0.0, 0.0};
    // The frame limit ends the loop if the weight never reaches 1.
    while (p->bypass_weight() < 1.0 && frames < 10000) {
        p->process_frame(silence, 2);
        ++frames;
        if (frames < 480) {
            ASSERT_NEAR(p->bypass_weight(), frames / 480.0, 1e-12);
        }
    }
    // 480 steps of 1/480 (the last one may land a rounding short of 1).
    EXPECT_NEAR(frames, 480, 1);
    // Bypass still runs through the dry delay: at 48 kHz the impulse leaves at sample 130, so
    // switching it does not shift the signal in time.
    const auto out = impulse_response(*p, 0.9, 200);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == 130 ? 0.9 : 0.0);
}

// At mix 0 the output is the delayed input itself, and delta removes that same signal, so the
// difference must be exactly zero rather than merely small.
TEST(Processor, MixZeroWithDeltaIsSilent) {
    auto p = Processor::create(44100.0);
    const Pairs values{{7, 0.0}, {11, 1.0}};
    p->set_parameters(values);
    p->activate();
    std::uint32_t seed = 1;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double x[2] = {static_cast<double>(seed >> 8) / 8388608.0 - 1.0, 0.3};
        const auto y = p->process_frame(x, 2);
        ASSERT_EQ(y.first, 0.0);
        ASSERT_EQ(y.second, 0.0);
    }
}

TEST(Processor, SetParametersAndTrimLinking) {
    auto p = Processor::create(48000.0);
    p->set_parameter(20, 1.0);
    // Both trims in one list: each takes its own value.
    p->set_parameters(Pairs{{0, normalize(0, 3.0)}, {1, normalize(1, 4.0)}});
    EXPECT_DOUBLE_EQ(p->parameter(0), 3.0);
    EXPECT_DOUBLE_EQ(p->parameter(1), 4.0);
    // Returns both trims to zero in one list, so the linked moves below start from a sum of 0.
    p->set_parameters(Pairs{{0, normalize(0, 0.0)}, {1, normalize(1, 0.0)}});
    // A single trim moves its partner the other way to keep the sum: 5 makes the other -5. Asking
    // for 15 stops at the limit of 10, and the partner stops at -10.
    p->set_parameters(Pairs{{0, normalize(0, 5.0)}});
    EXPECT_DOUBLE_EQ(p->parameter(0), 5.0);
    EXPECT_DOUBLE_EQ(p->parameter(1), -5.0);
    p->set_parameter(0, normalize(0, 15.0));
    EXPECT_DOUBLE_EQ(p->parameter(0), 10.0);
    EXPECT_DOUBLE_EQ(p->parameter(1), -10.0);
    // Spare ids and non-finite values change nothing; 1.7 is the maximum.
    for (std::uint32_t id = 12; id <= 19; ++id) EXPECT_FALSE(p->update(id, true, 0.5));
    EXPECT_FALSE(p->update(2, true, kNan));
    EXPECT_FALSE(p->update(21, true, 0.5));
    // A finite value above the normalized range is clamped to 1 and still accepted, unlike a NaN.
    EXPECT_TRUE(p->update(2, true, 1.7));
    EXPECT_EQ(p->parameter(2), 100.0);
}

// Switching the tape path on again after the temperature or the material
// moved reactivates the processor on the audio thread: its channels must
// restore prepared warm states there, at any temperature.
TEST(Processor, ActivationNeverWarmsUpAChannel) {
    for (double rate : {44100.0, 96000.0}) {
        auto p = Processor::create(rate);
        ASSERT_NE(p, nullptr);
        for (double material : {0.0, 1.0})
            for (int i = 0; i <= 200; ++i) {
                p->set_parameters(Pairs{{5, material}, {6, i / 200.0}});
                p->activate();
            }
        // The counter is never cleared by an activation, so one look at the end covers all 402 of
        // them.
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_EQ(p->channel(c).warm_ups_in_reset(), 0u) << rate;
    }
}

TEST(LinkedTrims, KeepsTheSumAndStopsAtTheRange) {
    struct Case {
        std::array<double, 2> trims;
        std::size_t index;
        double value;
        std::array<double, 2> expected;
    };
    // For {2, 3} the sum is 5: setting the second to -9 would need 14 for the first, which stops
    // at 10, so the second becomes 5 - 10 = -5. An index of 2 or a NaN leaves the pair alone.
    const Case cases[] = {{{0, 0}, 0, 5, {5, -5}},   {{5, -5}, 0, 15, {10, -10}},
                          {{2, 3}, 1, -9, {10, -5}}, {{1, 2}, 2, 5, {1, 2}},
                          {{1, 2}, 0, kNan, {1, 2}}, {{-4, 4}, 1, 9, {-9, 9}}};
    for (const Case& c : cases) EXPECT_EQ(linked_trims(c.trims, c.index, c.value), c.expected);
}

TEST(Processor, SpeedChangeGlidesOver50MsPerStep) {
    auto p = Processor::create(48000.0);
    p->set_parameter(3, 0.0);
    p->activate();
    const double silence[2] = {0.0, 0.0};
    p->process_frame(silence, 2); // the first frame after a reset snaps
    p->set_parameter(3, 1.0);
    // One step takes 0.05 x 48000 = 2400 frames, so 4800 frames cover two of the four steps.
    for (int i = 0; i < 4800; ++i) p->process_frame(silence, 2);
    EXPECT_NEAR(p->channel(0).core().speed_position, 2.0, 1e-9);
    // The extra frame absorbs rounding in the accumulated increments; the position must then equal
    // the target exactly.
    for (int i = 0; i < 4801; ++i) p->process_frame(silence, 2);
    EXPECT_EQ(p->channel(0).core().speed_position, 4.0);
}

TEST(Processor, HostileInputAndParametersGiveFiniteOutput) {
    // Mixes non-finite, huge, subnormal and ordinary values, so that a bad sample meets a working
    // state and the state must survive it.
    const double bad[] = {kNan, kInf, -kInf, 1e30, -1e30, 4.9e-324, -1e-310, 20.0, 0.5};
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        auto p = Processor::create(rate);
        p->set_parameters(Pairs{{2, 1.0}, {4, 0.0}, {6, 1.0}, {5, 1.0}, {9, kNan}, {3, 1.7}});
        for (int rep = 0; rep < 200; ++rep)
            for (std::size_t i = 0; i < std::size(bad); ++i) {
                // The offset of 4 gives the two channels different values, and the alternating
                // channel count exercises one-channel and two-channel frames on the same state.
                const double x[2] = {bad[i], bad[(i + 4) % std::size(bad)]};
                const auto y = p->process_frame(x, rep % 2 ? 1 : 2);
                ASSERT_TRUE(std::isfinite(y.first) && std::isfinite(y.second)) << rate;
                ASSERT_LE(std::fabs(y.first), 64.0);
            }
        // Settled after the storm: silence in gives a finite, decaying tail.
        const double silence[2] = {0.0, 0.0};
        std::pair<double, double> y{};
        for (int i = 0; i < 2000; ++i) y = p->process_frame(silence, 2);
        EXPECT_TRUE(std::isfinite(y.first));
    }
}

TEST(Processor, InfiniteInputIsProcessedAsZero) {
    auto a = Processor::create(48000.0), b = Processor::create(48000.0);
    for (int i = 0; i < 1000; ++i) {
        const double s = 0.3 * std::sin(0.05 * i);
        const bool hole = i % 50 == 7;
        const double xa[2] = {hole ? kInf : s, hole ? -kInf : s};
        const double xb[2] = {hole ? 0.0 : s, hole ? 0.0 : s};
        // Exact equality also on the frames after a hole shows that an infinity leaves no trace in
        // any filter or gain state.
        ASSERT_EQ(a->process_frame(xa, 2), b->process_frame(xb, 2)) << i;
    }
}

} // namespace
} // namespace brennet::processor
