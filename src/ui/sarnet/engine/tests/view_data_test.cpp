// Where an oscillator's engine view comes from: the cache reset on an
// engine change, the live view of the same engine only, the two previews
// and the parameter write without a host.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "modules/sarnet-dsp/engines/percolation_oscillator.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/ui/sarnet/engine/view_data.hpp"
#include "src/ui/sarnet/engine/view_numbers.hpp"
#include "src/ui/testing/recording_context.hpp"

namespace quillory::ui::sarnet::engine_ui {
namespace {

// Fills just the primary list and the text. The other members keep their defaults, so a test that
// compares these two sees everything set here.
dsp::View view_with(std::vector<double> primary, std::string text = {}) {
    dsp::View v;
    v.primary = std::move(primary);
    v.text = std::move(text);
    return v;
}

// The cache as the panel keeps it.
struct ViewCache {
    dsp::View view;
    // No engine has the number -1, so the first update counts as a change whichever engine it asks
    // for.
    int view_engine = -1;
};

bool update(ViewCache& cache, int engine, const dsp::Patch& patch,
            const std::shared_ptr<zephyl::Bus>& bus) {
    return update_view(cache.view, cache.view_engine, engine, patch, bus);
}

// The result of from_index is dereferenced unchecked, so the number must be that of an existing
// engine.
dsp::Patch patch_of(int engine) {
    return dsp::Patch::for_engine(*dsp::Engine::from_index(static_cast<std::uint64_t>(engine)));
}

TEST(EngineViewData, AnEngineChangeEmptiesTheViewAndThePreviewsShowAtOnce) {
    // Engines 17 and 18 are the two for which update_view computes a preview; the other four have
    // to stay empty without live data.
    const struct {
        int engine;
        bool preview;
    } cases[] = {{0, false}, {1, false}, {12, false}, {16, false}, {17, true}, {18, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        ViewCache cache;
        // Leftovers of engine 3, which is not among the cases, so the first update in each round
        // is a real change and has something to clear.
        cache.view = view_with({1.0, 2.0}, "old");
        cache.view_engine = 3;
        // No audio side at all: no bus.
        EXPECT_TRUE(update(cache, c.engine, patch_of(c.engine), nullptr));
        EXPECT_EQ(cache.view_engine, c.engine);
        // The preview is computed in the same call that empties the view, so engines 17 and 18
        // never show a blank frame in between.
        EXPECT_EQ(!cache.view.primary.empty(), c.preview);
        if (!c.preview) {
            EXPECT_TRUE(cache.view.text.empty());
            EXPECT_TRUE(cache.view.segments.empty());
        }
        // The same engine again is no change.
        EXPECT_FALSE(update(cache, c.engine, patch_of(c.engine), nullptr));
    }
    // The first update always resets.
    ViewCache fresh;
    EXPECT_TRUE(update(fresh, 0, patch_of(0), nullptr));
}

TEST(EngineViewData, OnlyALiveViewOfTheSameEngineReplacesTheCache) {
    auto bus = std::make_shared<zephyl::Bus>(64);
    ViewCache cache;
    // Without a bus this only empties the cache and sets its engine to 3, so whatever appears in
    // it later must have come from the slot.
    update(cache, 3, patch_of(3), nullptr);
    // A worker that has not switched yet still publishes engine 5.
    bus->view.try_with([](auto& slot) { slot = {5, view_with({9.0}, "five")}; });
    update(cache, 3, patch_of(3), bus);
    // The slot's number 5 does not match 3, so nothing is copied, and engine 3 has no preview to
    // fill the gap.
    EXPECT_TRUE(cache.view.primary.empty());
    bus->view.try_with([](auto& slot) { slot = {3, view_with({4.0, 5.0}, "three")}; });
    update(cache, 3, patch_of(3), bus);
    EXPECT_EQ(cache.view.primary, (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(cache.view.text, "three");
    // Back to another engine's view: the cache keeps the last one shown.
    bus->view.try_with([](auto& slot) { slot = {5, view_with({9.0}, "five")}; });
    update(cache, 3, patch_of(3), bus);
    // The engine asked for is still 3, so there is no reset, and the mismatched slot leaves the
    // cached text alone.
    EXPECT_EQ(cache.view.text, "three");

    // Live data replaces a preview as soon as it is of that engine.
    update(cache, 17, patch_of(17), bus);
    // The slot still holds engine 5 here. The change from 3 to 17 empties the cache and the
    // preview fills it.
    EXPECT_FALSE(cache.view.primary.empty());
    // The live primary list has one entry, so the emptiness check that leads to the preview does
    // not fire and "live" survives.
    bus->view.try_with([](auto& slot) { slot = {17, view_with({1.0}, "live")}; });
    update(cache, 17, patch_of(17), bus);
    EXPECT_EQ(cache.view.text, "live");
}

TEST(EngineViewData, ABusySlotKeepsTheCachedView) {
    auto bus = std::make_shared<zephyl::Bus>(64);
    bus->view.try_with([](auto& slot) { slot = {4, view_with({7.0}, "seven")}; });
    ViewCache cache;
    // Makes engine 4 the cached engine with an empty view, so the updates below differ only in
    // whether the slot is free.
    update(cache, 4, patch_of(4), nullptr);
    // The two flags form a handshake: the worker sets holding once it is inside the slot's lock
    // and stays there until release, so the update in between is certain to meet a busy slot.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread worker([&] {
        bus->view.try_with([&](auto&) {
            holding = true;
            while (!release) std::this_thread::yield();
        });
    });
    while (!holding) std::this_thread::yield();
    // A call that waited for the lock would hang here, because release is set only after it
    // returns.
    update(cache, 4, patch_of(4), bus);
    // A check that returned early on failure would destroy a thread that is still joinable, which
    // ends the program, so this one lets the test go on.
    EXPECT_TRUE(cache.view.primary.empty());
    release = true;
    // The join guarantees that the worker has left the lock before the next update tries it.
    worker.join();
    update(cache, 4, patch_of(4), bus);
    EXPECT_EQ(cache.view.text, "seven");
}

TEST(EngineViewData, AParameterChangeDoesNotRecomputeThePreview) {
    ViewCache cache;
    dsp::Patch patch = patch_of(17);
    update(cache, 17, patch, nullptr);
    const dsp::View first = cache.view;
    // The test depends on this: with an empty primary list the next update would compute the
    // preview again, from the edited patch.
    ASSERT_FALSE(first.primary.empty());
    dsp::Patch edited = patch;
    // Moves every value except 0.5, for example 0 to 0.25 and 1 to 0.75. The flipped seed bits
    // below change the patch in any case.
    for (double& v : edited.values) v = v * 0.5 + 0.25;
    edited.seed[0] ^= 0x5A;
    // Same engine and a filled primary list: neither the reset nor the preview branch runs,
    // however much the patch differs.
    update(cache, 17, edited, nullptr);
    EXPECT_EQ(cache.view.primary, first.primary);
    EXPECT_EQ(cache.view.secondary, first.secondary);
    EXPECT_EQ(cache.view.text, first.text);
}

TEST(EngineViewData, SetWritesOneGestureOnlyWithAHostContext) {
    auto controls = zephyl::Controls::with_engine(1);
    framework::FloatParam& param = *controls->engines.floats(dsp::Engine::KickFoundry).front();
    const float before = param.value();
    // The plain value that belongs to the normalized 0.75. set() converts it back, so the host
    // must receive 0.75 again.
    const float target = param.preview_plain(0.75f);
    set(param, nullptr, target);
    EXPECT_EQ(param.value(), before);

    testing::RecordingContext context(*controls);
    set(param, &context, target);
    // Stops the test on a wrong count, since the entries are indexed below.
    ASSERT_EQ(context.gestures.size(), 3u);
    EXPECT_EQ(context.gestures[0].call, testing::RecordingContext::Call::Begin);
    EXPECT_EQ(context.gestures[1].call, testing::RecordingContext::Call::Set);
    EXPECT_NEAR(context.gestures[1].value, 0.75f, 1e-5f);
    EXPECT_EQ(context.gestures[2].call, testing::RecordingContext::Call::End);
    // The tolerance grows with the value: 1e-4 up to a magnitude of 1, and 0.02 for a target of
    // 200.
    EXPECT_NEAR(param.value(), target, 1e-4f * std::max(1.0f, std::fabs(target)));
}

TEST(EngineViewData, BusPicksTheLiveWorkerWithAHostAndThePreviewWithout) {
    auto controls = zephyl::Controls::with_engine(1);
    testing::RecordingContext context(*controls);
    zephyl::DisplayState display;
    auto live = std::make_shared<zephyl::Bus>(64);
    auto preview = std::make_shared<zephyl::Bus>(64);
    // With a host but no linked worker the answer is none; the preview bus is not used as a
    // fallback.
    EXPECT_EQ(bus(preview, display, &context), nullptr);
    EXPECT_EQ(bus(preview, display, nullptr), preview);
    EXPECT_EQ(bus(nullptr, display, nullptr), nullptr);
    display.link(live);
    EXPECT_EQ(bus(preview, display, &context), live);
    // The context alone decides, so a linked live worker does not displace the preview bus when
    // there is no host.
    EXPECT_EQ(bus(preview, display, nullptr), preview);
    EXPECT_EQ(display.try_bus(), live);
}

TEST(EngineViewNumbers, ConversionsSaturateAndCountNotFiniteAsZero) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The finite check comes before the saturation, so 1e300 stops at the type's upper bound while
    // infinity gives 0. Truncation is toward zero: -12.9 becomes -12 when signed and is held at 0
    // when unsigned.
    const struct {
        double x;
        std::uint32_t code;
        std::int32_t i32;
        std::uint8_t byte;
    } cases[] = {{0.0, 0, 0, 0},
                 {12.9, 12, 12, 12},
                 {-12.9, 0, -12, 0},
                 {255.99, 255, 255, 255},
                 {300.0, 300, 300, 255},
                 {4294967295.0, 4294967295u, 2147483647, 255},
                 {1e300, 4294967295u, 2147483647, 255},
                 {-1e300, 0, -2147483647 - 1, 0},
                 {nan, 0, 0, 0},
                 {inf, 0, 0, 0},
                 {-inf, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(colour_code(c.x), c.code);
        EXPECT_EQ(to_int<std::int32_t>(c.x), c.i32);
        EXPECT_EQ(to_int<std::uint8_t>(c.x), c.byte);
    }
    const std::vector<double> list{1.0, nan, -inf};
    EXPECT_EQ(at(list, 0), 1.0);
    EXPECT_EQ(at(list, 1), 0.0);
    EXPECT_EQ(at(list, 2), 0.0);
    // One past the end reads 0, just like the two entries that are not finite.
    EXPECT_EQ(at(list, 3), 0.0);
    EXPECT_EQ(clamped(nan, -1.0, 1.0), 0.0);
    // Infinity is turned into 0 before the clamp, so the result is 0 and not the upper bound 1.
    EXPECT_EQ(clamped(inf, -1.0, 1.0), 0.0);
    EXPECT_EQ(clamped(7.0, -1.0, 1.0), 1.0);
}

} // namespace
} // namespace quillory::ui::sarnet::engine_ui
