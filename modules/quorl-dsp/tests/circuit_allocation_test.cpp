// Both circuit processors run through every stage and setting change under a
// counting global allocator: after construction nothing may allocate.

#include "modules/quorl-dsp/tests/circuit_heads.hpp"
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace quorl;
using namespace quorl::test_heads;

template <typename Head> double run(Head& head, std::mt19937_64& g, int frames) {
    double sum = 0.0;
    for (int n = 0; n < frames; ++n) {
        // Every fifth frame is unshaped, 600 of 3000, so both output paths run within one call.
        const Frame f = head.frame(signal(g), signal(g), n % 5 == 0);
        sum += f[0] + f[1];
    }
    return sum + head.snapshot().colors[0];
}

// Returns the allocations made after the head is built, covering frames, setters, randomised
// parameters, a reset and the snapshot that ends each run.
template <typename Head> long allocations_while_running() {
    Head head;
    std::mt19937_64 g(3);
    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    // The counter sees allocations made in this program.
    EXPECT_TRUE(counting.sees_an_allocation());
    const long before = counting.allocations();
    double sum = run(head, g, 3000);
    configure_every_stage(head.stages());
    sum += run(head, g, 3000);
    head.stages().set_dyn_mode(6);
    head.stages().set_lab_mode(11);
    head.stages().set_color_order(5);
    head.stages().set_firmware({});
    head.randomize(g);
    sum += run(head, g, 3000);
    head.reset();
    sum += run(head, g, 3000);
    // The signal now and then yields NaN or an infinity, so a finite sum also shows that such
    // input did not reach the summed output.
    EXPECT_TRUE(std::isfinite(sum));
    return counting.allocations() - before;
}

TEST(CircuitAllocation, NeitherProcessorAllocatesPerSample) {
    EXPECT_EQ(allocations_while_running<QuorlHead>(), 0);
    EXPECT_EQ(allocations_while_running<Su3Head>(), 0);
}

// Many SU(3) voices stepped together, on every build, half of them with
// every colour stage on: nothing allocates once they are built.
TEST(CircuitAllocation, ManySu3VoicesAtOnceDoNotAllocate) {
    // Seventeen voices leave one over whether they are taken in twos (AVX2) or fours (AVX-512).
    std::vector<su3::Processor> voices(17, su3::Processor(su3::Su3Params{}, kRate));
    std::vector<su3::Processor*> stepped;
    for (std::size_t i = 0; i < voices.size(); ++i) {
        if (i % 2 == 1) configure_every_stage(voices[i].stages());
        // The pointers refer into `voices`, which must not grow from here on.
        stepped.push_back(&voices[i]);
    }
    std::vector<su3::FrameArgs> args(voices.size());
    std::vector<Frame> out(voices.size());
    std::mt19937_64 g(5);
    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    EXPECT_TRUE(counting.sees_an_allocation());
    const long before = counting.allocations();
    double sum = 0.0;
    // A build this processor lacks falls back to the widest one below it, so the loop runs on any
    // machine.
    for (const su3::Vectors v : {su3::Vectors::plain, su3::Vectors::avx2, su3::Vectors::avx512}) {
        for (int n = 0; n < 3000; ++n) {
            for (su3::FrameArgs& a : args) {
                a.left = signal(g);
                a.right = signal(g);
                // The mix target moves every frame, sweeping between 0 and 1 (about 1 at n = 157),
                // so the parameter glide keeps getting new targets.
                a.params.mix = 0.5 + 0.5 * std::sin(0.01 * n);
            }
            su3::frame_inner_many(stepped, args, out, v);
            for (const Frame& f : out) sum += f[0] + f[1];
        }
    }
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(counting.allocations() - before, 0);
}

} // namespace
