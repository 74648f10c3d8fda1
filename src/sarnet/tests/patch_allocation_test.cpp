// `EngineControls::patch` runs on the audio thread: it must not allocate.
// The test program links the counting allocator.

#include "src/sarnet/engine_controls.hpp"
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sarnet::zephyl;
using sarnet::dsp::Engine;

TEST(EngineControlsPatch, AllocatesNothing) {
    EngineControls controls;
    controls.kick.params()[3].set_normalized_value(0.3f);
    const Seed seed{9, 8, 7};
    double sum = 0.0;
    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    for (unsigned e = 0; e < Engine::count; ++e) {
        const sarnet::dsp::Patch p = controls.patch(*Engine::from_index(e), seed);
        sum += p.values[0] + p.seed[0];
    }
    EXPECT_EQ(counting.allocations(), 0);
    EXPECT_GT(sum, 0.0);
}

} // namespace
