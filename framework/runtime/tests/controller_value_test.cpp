#include "framework/runtime/controller_value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

using quillory::framework::ControllerValue;

namespace {

enum class Op { Request, Clear, Read, Update };

struct Step {
    Op op;
    float value = 0.0f; // for Request
};

constexpr std::uint64_t word(bool pending, std::uint32_t generation, float value) {
    return (pending ? ControllerValue::kPendingBit : 0) | (std::uint64_t{generation} << 32) |
           std::bit_cast<std::uint32_t>(value);
}

} // namespace

// Each case runs its steps on one word and checks the word, what is pending
// and what the controller reports for a parameter whose own value is 0.9.
// Read takes the processor's snapshot; Update hands it back.
TEST(ControllerValue, RequestReportUpdateClear) {
    constexpr std::uint32_t kLastGeneration = 0x7FFF'FFFF;
    struct Case {
        const char* name;
        std::uint64_t start;
        std::vector<Step> steps;
        std::uint64_t expected;
        bool update_succeeds; // of the last Update, when there is one
    };
    const Case cases[] = {
        {"fresh word is idle", 0, {}, 0, false},
        {"request parks the value", 0, {{Op::Request, 0.3f}}, word(true, 1, 0.3f), false},
        {"newer request replaces the parked value",
         0,
         {{Op::Request, 0.3f}, {Op::Request, 0.6f}},
         word(true, 2, 0.6f),
         false},
        {"update after the request settles it, keeping generation and value",
         0,
         {{Op::Request, 0.3f}, {Op::Read}, {Op::Update}},
         word(false, 1, 0.3f),
         true},
        {"request after the read survives the update",
         0,
         {{Op::Request, 0.3f}, {Op::Read}, {Op::Request, 0.6f}, {Op::Update}},
         word(true, 2, 0.6f),
         false},
        {"request of the same value after the read survives too",
         0,
         {{Op::Request, 0.3f}, {Op::Read}, {Op::Request, 0.3f}, {Op::Update}},
         word(true, 2, 0.3f),
         false},
        {"clear after the read wins over the update",
         0,
         {{Op::Request, 0.3f}, {Op::Read}, {Op::Clear}, {Op::Update}},
         word(false, 2, 0.0f),
         false},
        {"update of an idle word changes nothing", 0, {{Op::Read}, {Op::Update}}, 0, true},
        {"clear drops the value and advances the generation",
         word(true, 5, 0.7f),
         {{Op::Clear}},
         word(false, 6, 0.0f),
         false},
        {"request wraps the generation to 0",
         word(true, kLastGeneration, 0.7f),
         {{Op::Request, 0.1f}},
         word(true, 0, 0.1f),
         false},
        {"clear wraps the generation to 0",
         word(false, kLastGeneration, 0.0f),
         {{Op::Clear}},
         word(false, 0, 0.0f),
         false},
        {"negative zero keeps its bits", 0, {{Op::Request, -0.0f}}, word(true, 1, -0.0f), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerValue value(c.start);
        std::uint64_t snapshot = 0;
        bool updated = false;
        for (const Step& step : c.steps) {
            switch (step.op) {
            case Op::Request:
                value.request(step.value);
                break;
            case Op::Clear:
                value.clear();
                break;
            case Op::Read:
                snapshot = value.before_processor_update();
                break;
            case Op::Update:
                updated = value.processor_updated(snapshot);
                break;
            }
        }
        const std::uint64_t w = value.before_processor_update();
        EXPECT_EQ(w, c.expected) << std::hex << w;
        EXPECT_EQ(updated, c.update_succeeds);
        const float parked = ControllerValue::value_of(c.expected);
        if (ControllerValue::is_pending(c.expected)) {
            ASSERT_TRUE(value.pending().has_value());
            EXPECT_EQ(std::bit_cast<std::uint32_t>(*value.pending()),
                      std::bit_cast<std::uint32_t>(parked));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(value.reported(0.9f)),
                      std::bit_cast<std::uint32_t>(parked));
        } else {
            EXPECT_FALSE(value.pending().has_value());
            EXPECT_EQ(value.reported(0.9f), 0.9f);
        }
    }
}

// The processor reads the word on its thread, the controller then parks a
// newer value on another, and only then does the processor hand its snapshot
// back: the newer value must stay pending.
TEST(ControllerValue, ProcessorUpdateFromBeforeANewerRequestLeavesItPending) {
    ControllerValue value;
    value.request(0.2f);
    std::latch read_done(1);
    std::latch request_done(1);
    bool updated = true;
    std::thread processor([&] {
        const std::uint64_t snapshot = value.before_processor_update();
        read_done.count_down();
        request_done.wait();
        updated = value.processor_updated(snapshot);
    });
    std::thread controller([&] {
        read_done.wait();
        value.request(0.8f);
        request_done.count_down();
    });
    processor.join();
    controller.join();
    EXPECT_FALSE(updated);
    ASSERT_TRUE(value.pending().has_value());
    EXPECT_EQ(*value.pending(), 0.8f);
    EXPECT_EQ(ControllerValue::generation(value.before_processor_update()), 2u);
}

// Free-running: the controller parks a rising series while the processor
// keeps handing back whatever it read. An update that wrote its stale
// snapshot back would roll the word back to an older value or generation.
TEST(ControllerValue, ConcurrentRequestsAndUpdatesNeverLoseTheNewestValue) {
    constexpr int kRequests = 20000;
    ControllerValue value;
    std::atomic<bool> done{false};
    std::thread processor([&] {
        while (!done.load()) {
            value.processor_updated(value.before_processor_update());
        }
    });
    for (int i = 1; i <= kRequests; ++i) value.request(static_cast<float>(i));
    done.store(true);
    processor.join();
    const std::uint64_t w = value.before_processor_update();
    EXPECT_EQ(ControllerValue::value_of(w), static_cast<float>(kRequests));
    EXPECT_EQ(ControllerValue::generation(w), static_cast<std::uint32_t>(kRequests));
    EXPECT_TRUE(value.processor_updated(w));
    EXPECT_FALSE(value.pending().has_value());
}
