// The audio thread processing while the host's other thread sets and reads
// parameters and saves and restores the state, as hosts do all the time.
#include <atomic>
#include <thread>

#include "tests/conformance/support.hpp"

namespace {

using namespace quillory;
using namespace quillory::conformance;

TEST_F(Conformance, ProcessingRunsWhileTheControllerThreadWorks) {
    for (const vst3::Uid& id : both()) {
        host::Instance instance(module(), id);
        instance.start({48000.0, 256, vst3::kRealtime});
        const auto params = real_parameters(instance);
        const auto state = instance.get_state();
        std::atomic<bool> done{false};
        // Runs until done is set, so it overlaps the whole rendering, which happens on the test's
        // own thread. It has its own generator because std::mt19937 must not be used from two
        // threads without a lock.
        std::thread controller([&] {
            std::mt19937 rng(8);
            int k = 0;
            while (!done.load()) {
                const auto& p =
                    params[std::uniform_int_distribution<std::size_t>(0, params.size() - 1)(rng)];
                EXPECT_EQ(instance.controller()->setParamNormalized(
                              p.id, std::uniform_real_distribution<double>(0, 1)(rng)),
                          vst3::kResultOk);
                const double v = instance.controller()->getParamNormalized(p.id);
                // Checks just the range, as a timeline point or a block in progress may change the
                // same parameter between the set and the read.
                EXPECT_TRUE(v >= 0.0 && v <= 1.0);
                if (++k % 25 == 0) {
                    EXPECT_FALSE(instance.get_state().empty());
                    EXPECT_EQ(instance.set_state(state), vst3::kResultOk);
                }
            }
        });
        const auto input = noise(48000, 4);
        std::mt19937 rng(12);
        std::vector<Timed> t;
        // Times must ascend, because render walks the timeline once from front to back. Steps of
        // 97 drift against the block sizes: the point at 291 lands in the second block, samples
        // 256 to 332, at offset 35.
        for (std::int64_t at = 0; at < 48000; at += 97) {
            const auto& p =
                params[std::uniform_int_distribution<std::size_t>(0, params.size() - 1)(rng)];
            t.push_back({at, false, p.id, std::uniform_real_distribution<double>(0, 1)(rng), 0});
        }
        render(instance, input, {256, 77, 1}, t);
        done.store(true);
        // The thread uses the instance, params and state by reference, so it has to end before
        // this loop body does.
        controller.join();
    }
}

} // namespace
