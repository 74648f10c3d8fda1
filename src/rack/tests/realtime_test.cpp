// The audio-thread calls of the rack allocate nothing: every buffer, queue
// and table is made in RackAudio::create. Only the calling thread is
// counted: the Sarnet slot's engine workers build engines and graphs on
// their own threads, off the audio thread.

#include "src/rack/tests/rack_test_support.hpp"

#include "testing/counting_allocator.hpp"

namespace quillory::rack {
namespace {

using namespace testing;

TEST(RackRealtime, AudioThreadCallsAllocateNothing) {
    Bench b;
    arrange(*b.rack, {kFerrant1, kFerrant2, kSarnet, kSelvane, kCaldris},
            {kSelvane, kFerrant1, kSarnet, kFerrant2, kCaldris});
    for (std::size_t n = 0; n < Connections::kRoutes; ++n) {
        route(*b.rack, n, static_cast<std::int32_t>(n % 5), 35,
              static_cast<std::int32_t>((n + 1) % 5), static_cast<std::int32_t>(n), 0.5f);
    }
    {
        const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
        for (int block = 0; block < 4; ++block) {
            // Layout changes re-time the queues and clear the delays.
            b.rack->loadsv.set_plain_value(block % 2 == 0);
            b.begin();
            for (int i = 0; i < 3000; ++i)
                b.audio->event(note_on(static_cast<std::uint8_t>(i % 128)));
            for (int i = 0; i < 2000; ++i) b.audio->frame(0.25f, -0.25f, block == 3);
            b.audio->end_block();
        }
        b.audio->reset();
        EXPECT_EQ(counting.allocations(), 0);
    }
}

} // namespace
} // namespace quillory::rack
