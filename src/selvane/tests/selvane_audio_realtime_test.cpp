// The Selvane audio side's audio-thread calls allocate nothing: the tape
// processor, its filter data and every line are built with the module.

#include "src/selvane/tests/selvane_audio_bench.hpp"

#include <gtest/gtest.h>

#include "testing/counting_allocator.hpp"

namespace quillory::selvane {
namespace {

using namespace testing;

TEST(SelvaneAudio, AudioThreadCallsAllocateNothing) {
    // Everything is built with the module: path changes that restart the
    // tape, new tape speeds, material, modulation of every target, bypass,
    // the limiter and resets only use it.
    Bench b;
    b.build();
    SelvaneControls& c = *b.controls;
    const auto in = noise(1000, 10, 0.8f);
    Offsets all;
    for (std::uint32_t t = 1; t <= SelvaneAudio::kTargetCount; ++t) all.add(t, 0.25f);
    {
        const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
        for (int block = 0; block < 12; ++block) {
            b.mode(static_cast<Saturation>(block % 3));
            c.speed.set_plain_value(block % 5);
            c.mat.set_plain_value(block % 4 >= 2);
            c.limit.set_plain_value(block % 2 == 0);
            c.bypass.set_plain_value(block == 7);
            if (block == 9) b.audio->reset();
            b.audio->begin_block();
            for (std::size_t i = 0; i < in.size(); ++i) b.run(in[i], i % 3 == 0 ? Offsets{} : all);
            b.audio->publish_meters();
        }
        EXPECT_EQ(counting.allocations(), 0);
    }
}

} // namespace
} // namespace quillory::selvane
