// Threaded checks of the worker bus's queues: nothing is lost, repeated or
// reordered per producer while both ends run flat out.

#include "src/sarnet/bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace sarnet::zephyl {
namespace {

constexpr std::uint64_t kPerProducer = 200'000;
constexpr std::uint64_t kFrames = 500'000;

TEST(BusStress, TwoCommandProducersOneConsumerLoseRepeatAndReorderNothing) {
    Bus bus(1024);
    // Holds both producers back until both threads exist, so that their pushes overlap instead of
    // one finishing before the other starts. The release store pairs with their acquire loads.
    std::atomic<bool> go{false};

    // Producer p sends actions whose note is p and whose value counts up
    // from 0; every other command is a timed configuration so that both
    // small and large payloads travel.
    const auto produce = [&](std::uint8_t p) {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        for (std::uint64_t n = 0; n < kPerProducer; ++n) {
            WorkerCommand c;
            if (n % 2 == 0) {
                c.payload = command::Action{dsp::EngineAction{dsp::op::note, p, 1, n}};
            } else {
                WorkerConfig config;
                config.drone_note = p;
                config.generation = n;
                config.patch.values[23] = static_cast<double>(n);
                c.payload = command::Configure{config, n};
            }
            while (!bus.commands.try_push(c)) std::this_thread::yield();
        }
    };

    // next[p] is the count expected next from producer p. It and `ordered` are plain variables
    // because the consumer alone touches them until it is joined.
    std::array<std::uint64_t, 2> next{};
    bool ordered = true;
    std::thread consumer([&] {
        WorkerCommand c;
        std::uint64_t received = 0;
        // Counts every command popped, right or wrong, so a misordered one still lets the loop end
        // at 400,000.
        while (received < 2 * kPerProducer) {
            if (!bus.commands.try_pop(c)) {
                std::this_thread::yield();
                continue;
            }
            ++received;
            std::uint8_t p = 0;
            std::uint64_t n = 0;
            if (const auto* a = std::get_if<command::Action>(&c.payload)) {
                p = a->action.note;
                n = a->action.value;
            } else {
                const auto& configure = std::get<command::Configure>(c.payload);
                p = configure.config.drone_note;
                n = configure.time;
                // The count travels three times in a configuration. A payload mixed from two
                // commands would show here, even if its time were the expected one.
                ordered = ordered && configure.config.generation == n &&
                          configure.config.patch.values[23] == static_cast<double>(n);
            }
            // The range test must come first, since it guards the index into next. A skipped
            // number leaves next[p] behind, so the totals below fail as well.
            if (p > 1 || n != next[p]) {
                ordered = false;
                continue;
            }
            ++next[p];
        }
    });
    std::thread a(produce, std::uint8_t{0});
    std::thread b(produce, std::uint8_t{1});
    go.store(true, std::memory_order_release);
    a.join();
    b.join();
    consumer.join();

    EXPECT_TRUE(ordered);
    EXPECT_EQ(next[0], kPerProducer);
    EXPECT_EQ(next[1], kPerProducer);
    // A repeated command would have used up one of the 400,000 pops and left a real one behind, to
    // be found here.
    WorkerCommand rest;
    EXPECT_FALSE(bus.commands.try_pop(rest));
}

TEST(BusStress, AudioFramesArriveOnceAndInOrderAndTheCountStaysInBounds) {
    Bus bus(1024);
    const std::size_t capacity = bus.audio.capacity();

    std::thread producer([&] {
        for (std::uint64_t i = 0; i < kFrames; ++i) {
            // The remainder stays below 4096, which a float holds exactly, so the consumer can
            // compare with ==. Opposite signs make swapped channels show.
            const AudioFrame f{i, static_cast<float>(i % 4096), -static_cast<float>(i % 4096)};
            while (!bus.audio.try_push(f)) std::this_thread::yield();
        }
    });

    bool ordered = true;
    bool bounded = true;
    std::uint64_t expected = 0;
    AudioFrame f;
    while (expected < kFrames) {
        const std::size_t queued = bus.audio.size();
        bounded = bounded && queued <= capacity;
        // The worker's readiness test: at least `queued` frames can be popped.
        std::size_t popped = 0;
        while (popped < queued && bus.audio.try_pop(f)) {
            ordered = ordered && f.index == expected &&
                      f.left == static_cast<float>(expected % 4096) &&
                      f.right == -static_cast<float>(expected % 4096);
            ++expected;
            ++popped;
        }
        // Only this thread pops, so the queue cannot shrink between size() and the pops. Fewer
        // than `queued` frames means that size() promised too much.
        bounded = bounded && popped == queued;
        // The producer may push after size() gave 0, so this pop can succeed. The branch below
        // then has to count that frame, or `expected` would fall one behind.
        if (queued == 0 && !bus.audio.try_pop(f)) {
            std::this_thread::yield();
        } else if (queued == 0) {
            ordered = ordered && f.index == expected;
            ++expected;
        }
    }
    producer.join();

    EXPECT_TRUE(ordered);
    EXPECT_TRUE(bounded);
    EXPECT_EQ(bus.audio.size(), 0u);
}

} // namespace
} // namespace sarnet::zephyl
