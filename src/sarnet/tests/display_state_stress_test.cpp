// Threaded checks of the display exchange: whatever a reader gets is one
// whole frame, never parts of two.

#include "src/sarnet/display_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace sarnet::zephyl {
namespace {

constexpr std::uint64_t kFramesToWrite = 100'000;

// Every value of frame k is k (small enough to survive the float copy).
dsp::Snapshot frame(std::uint64_t k) {
    const double v = static_cast<double>(k);
    dsp::Snapshot s;
    s.scope.fill(static_cast<float>(k));
    s.position.fill(v);
    s.offset.fill(v);
    s.hardening.fill(v);
    s.peak = s.energy = s.coupling = v;
    s.frames = k;
    s.scope_pos = k % 128;
    s.fault = k % 2 == 1;
    s.running = k % 3 == 0;
    return s;
}

// The frame is whole: every field says the same k.
bool whole(const dsp::Snapshot& s, bool live) {
    const std::uint64_t k = s.frames;
    const double v = static_cast<double>(k);
    for (float x : s.scope) {
        if (x != static_cast<float>(k)) return false;
    }
    for (double x : s.position) {
        if (x != v) return false;
    }
    for (double x : s.offset) {
        if (x != v) return false;
    }
    for (double x : s.hardening) {
        if (x != v) return false;
    }
    return s.peak == v && s.energy == v && s.coupling == v && s.fault == (k % 2 == 1) &&
           s.running == (k % 3 == 0) && s.scope_pos == (live ? k % 128 : 0);
}

TEST(DisplayStateStress, CompactFrameIsNeverReadTorn) {
    DisplayState d;
    d.publish(frame(0));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t k = 1; k <= kFramesToWrite; ++k) d.publish(frame(k));
        done.store(true, std::memory_order_release);
    });

    std::uint64_t reads = 0;
    std::uint64_t last = 0;
    bool torn = false;
    bool backwards = false;
    // A read that gives nothing leaves the previous frame in place.
    dsp::Snapshot out = frame(0);
    while (!done.load(std::memory_order_acquire)) {
        d.read(out);
        torn = torn || !whole(out, false);
        backwards = backwards || out.frames < last;
        last = out.frames;
        ++reads;
    }
    writer.join();
    d.read(out);
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(out.frames, kFramesToWrite);
    EXPECT_GT(reads, 0u);
}

TEST(DisplayStateStress, LiveSnapshotAndRelinkingNeverGiveATornFrame) {
    DisplayState d;
    d.publish(frame(0));
    auto first = std::make_shared<Bus>(256);
    d.link(first);
    std::atomic<bool> done{false};

    // The worker publishes into whichever bus is linked; the builder side
    // links a fresh bus now and then.
    std::thread worker([&] {
        std::uint64_t k = 1;
        while (k <= kFramesToWrite) {
            std::shared_ptr<Bus> bus = d.bus();
            if (k % 997 == 0) {
                bus = std::make_shared<Bus>(256);
                d.link(bus);
            }
            if (bus->memory.try_with([&](std::optional<dsp::Snapshot>& m) { m = frame(k); })) ++k;
        }
        done.store(true, std::memory_order_release);
    });

    bool torn = false;
    while (!done.load(std::memory_order_acquire)) {
        dsp::Snapshot out = frame(0);
        d.read(out);
        // A live copy keeps its own write index; the compact one starts at 0.
        torn = torn || !(whole(out, true) || whole(out, false));
    }
    worker.join();
    EXPECT_FALSE(torn);
}

} // namespace
} // namespace sarnet::zephyl
