/*
 * Exercises the table of 32 modulation routes between the five rack modules, and the generation
 * number per module that decides whether a route still counts. connect() writes a route through a
 * gesture context, invalidate() switches routes off and advances a generation, and connected()
 * counts the live ones. RecordingContext logs the gestures; when it parks values, they reach the
 * parameters only at deliver_pending(), so the code under test has to look at pending values too.
 */
#include "src/rack/connections.hpp"

#include "modules/rack-modulation/testing/recording_context.hpp"

#include <gtest/gtest.h>

namespace quillory::rack {
namespace {

using rack_modulation::testing::Gesture;
using rack_modulation::testing::RecordingContext;
using Sets = std::vector<std::pair<fw::ParamPtr, float>>;

// Both generations are 0, which matches a fresh Connections, so tests that don't care about stale
// modules can use this.
ConnectionRequest request(std::size_t from, std::size_t to, std::uint32_t source,
                          std::uint32_t target) {
    return {from, to, source, target, 0, 0};
}

TEST(Connections, FreshRecordHasNoLiveRoute) {
    const Connections c;
    for (std::size_t m = 0; m < 5; ++m) {
        EXPECT_EQ(c.connected(m), (std::pair<std::size_t, std::size_t>{0, 0}));
        EXPECT_EQ(c.generation(m).value(), 0);
    }
    // 32 routes with 8 parameters each, plus one generation for each of the 5 modules: 256 + 5 =
    // 261.
    EXPECT_EQ(Connections().param_map().size(), 261u);
}

TEST(Connections, FirstRequestWritesRouteOneSwitchLast) {
    Connections c;
    c.generation(4).set_plain_value(3);
    RecordingContext ctx;
    ASSERT_TRUE(c.connect({0, 4, 35, 15, 0, 3}, ctx));
    Link& l = c.link(0);
    // The switch goes off before the other seven values and on after them, so the route is never
    // live with a mix of old and new settings. The request carries no depth; connect() supplies
    // 0.25.
    const Sets expected = {
        {l.enabled, 0.0f},
        {l.source_module, l.source_module.range().normalize(0)},
        {l.target_module, l.target_module.range().normalize(4)},
        {l.source, l.source.range().normalize(35)},
        {l.target, l.target.range().normalize(15)},
        {l.source_generation, l.source_generation.range().normalize(0)},
        {l.target_generation, l.target_generation.range().normalize(3)},
        {l.depth, l.depth.range().normalize(0.25f)},
        {l.enabled, 1.0f},
    };
    EXPECT_EQ(ctx.sets(), expected);
    // Nine sets, each between its own begin and end.
    EXPECT_EQ(ctx.gestures.size(), 27u);
    EXPECT_EQ(l.target_generation.value(), 3);
    // The pair holds outgoing routes first and incoming routes second.
    EXPECT_EQ(c.connected(0), (std::pair<std::size_t, std::size_t>{1, 0}));
    EXPECT_EQ(c.connected(4), (std::pair<std::size_t, std::size_t>{0, 1}));
}

TEST(Connections, RepeatedRequestSendsNothingAndAnotherTargetTakesRouteTwo) {
    Connections c;
    RecordingContext ctx;
    ASSERT_TRUE(c.connect(request(1, 3, 0, 2), ctx));
    ctx.gestures.clear();
    // A repeat still counts as success, because the route it asks for exists.
    EXPECT_TRUE(c.connect(request(1, 3, 0, 2), ctx));
    EXPECT_TRUE(ctx.gestures.empty());
    EXPECT_TRUE(c.connect(request(1, 3, 0, 3), ctx));
    EXPECT_TRUE(c.link(1).enabled.value());
    EXPECT_EQ(c.link(1).target.value(), 3);
}

TEST(Connections, RefusesInvalidRequestsWithoutAGesture) {
    Connections c;
    c.generation(2).set_plain_value(5);
    // In order: a route to itself, a source module and a target module past the last index 4, a
    // source id of 64, then a target and a source generation that differ from module 2's current
    // 5.
    const ConnectionRequest cases[] = {
        request(0, 0, 0, 1),  request(5, 1, 0, 1), request(0, 5, 0, 1),
        request(0, 1, 64, 1), {0, 2, 0, 1, 0, 4},  {2, 0, 0, 1, 6, 0},
    };
    for (const auto& r : cases) {
        RecordingContext ctx;
        EXPECT_FALSE(c.connect(r, ctx));
        EXPECT_TRUE(ctx.gestures.empty());
    }
}

TEST(Connections, The33rdRouteIsRefused) {
    Connections c;
    RecordingContext ctx;
    // Different target ids keep these from being taken for repeats, so each one uses up a free
    // route.
    for (std::uint32_t n = 0; n < 32; ++n) ASSERT_TRUE(c.connect(request(0, 1, 0, n), ctx));
    ctx.gestures.clear();
    EXPECT_FALSE(c.connect(request(0, 1, 0, 99), ctx));
    EXPECT_TRUE(ctx.gestures.empty());
}

TEST(Connections, TargetIdBeyondTheRangeIsStoredClamped) {
    Connections c;
    RecordingContext ctx;
    EXPECT_TRUE(c.connect(request(0, 1, 0, 200000), ctx));
    // Unlike a source id of 64, a target id that is too large is no reason to refuse.
    EXPECT_EQ(c.link(0).target.value(), 131071);
}

TEST(Connections, RequestsBeforeTheHostDeliveredPickDifferentRoutes) {
    Connections c;
    RecordingContext ctx(/*park_values=*/true);
    ASSERT_TRUE(c.connect(request(0, 1, 0, 7), ctx));
    // Route 1's switch is still off in the parameters here; only the parked value shows that it is
    // taken.
    ASSERT_TRUE(c.connect(request(0, 1, 0, 8), ctx));
    // The same request again is recognised from the parked values.
    const std::size_t before = ctx.gestures.size();
    EXPECT_TRUE(c.connect(request(0, 1, 0, 7), ctx));
    EXPECT_EQ(ctx.gestures.size(), before);
    ctx.deliver_pending();
    EXPECT_EQ(c.link(0).target.value(), 7);
    EXPECT_EQ(c.link(1).target.value(), 8);
    EXPECT_TRUE(c.link(1).enabled.value());
}

TEST(Connections, InvalidateSwitchesOffTheModulesRoutesAndAdvancesItsGeneration) {
    struct Case {
        std::int32_t generation, next;
    };
    // The generation runs up to 16777215 and then starts again at 0. The largest int32 also goes
    // to 0, where a plain increment would overflow.
    for (const auto& gc :
         {Case{7, 8}, Case{16777214, 16777215}, Case{16777215, 0}, Case{2147483647, 0}}) {
        Connections c;
        auto route = [&](std::size_t n, std::int32_t from, std::int32_t to, bool on) {
            c.link(n).source_module.set_plain_value(from);
            c.link(n).target_module.set_plain_value(to);
            c.link(n).enabled.set_plain_value(on);
        };
        route(0, 3, 0, true);
        route(1, 1, 3, false);
        route(2, 0, 1, true);
        c.generation(3).set_plain_value(gc.generation);
        RecordingContext ctx;
        c.invalidate(3, ctx);
        // Route 1 is written even though it is already off, and route 2 is left alone because
        // neither of its ends is module 3. The generation comes after the switches.
        const Sets expected = {{c.link(0).enabled, 0.0f},
                               {c.link(1).enabled, 0.0f},
                               {c.generation(3), c.generation(3).range().normalize(gc.next)}};
        EXPECT_EQ(ctx.sets(), expected);
        EXPECT_EQ(c.generation(3).value(), gc.next);
        EXPECT_TRUE(c.link(2).enabled.value());
    }
}

TEST(Connections, TwoInvalidationsBeforeDeliveryAdvanceTwice) {
    Connections c;
    RecordingContext ctx(true);
    c.invalidate(1, ctx);
    // This call has to count on from the parked 1; starting from the stored 0 would write 1 twice.
    c.invalidate(1, ctx);
    ctx.deliver_pending();
    EXPECT_EQ(c.generation(1).value(), 2);
}

TEST(Connections, EveryWrittenGenerationSurvivesTheNormalizedValue) {
    const Connections c;
    const fw::IntRange& range = c.generation(0).range();
    // Generations travel to the host as normalized floats, and one that came back off by one would
    // make a live route look stale. FAIL ends the test at the first mismatch.
    for (std::int32_t g = 0; g <= Connections::kLastGeneration; ++g) {
        if (range.unnormalize(range.normalize(g)) != g) FAIL() << g;
    }
}

TEST(Connections, ConnectedIgnoresSelfRoutesAndStaleGenerations) {
    Connections c;
    RecordingContext ctx;
    ASSERT_TRUE(c.connect(request(0, 1, 0, 1), ctx));
    c.link(1).enabled.set_plain_value(true); // 0 -> 0, never made by connect
    EXPECT_EQ(c.connected(0), (std::pair<std::size_t, std::size_t>{1, 0}));
    // The route was made with target generation 0, so moving module 1 to generation 1 is enough to
    // stop it counting; its switch stays on.
    c.generation(1).set_plain_value(1);
    EXPECT_EQ(c.connected(0), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(Connections, RefusesGenerationsThatCannotBeWrittenExactly) {
    Connections c;
    // Module and request agree on this number, so it is its size that gets the request refused. It
    // lies above kLastGeneration, and floats of this magnitude step by 2, so an odd value has no
    // exact form.
    c.generation(0).set_plain_value(20000001);
    RecordingContext ctx;
    EXPECT_FALSE(c.connect({0, 1, 0, 1, 20000001, 0}, ctx));
    EXPECT_TRUE(ctx.gestures.empty());
}

TEST(Connections, LegacyStateGetsEveryMissingRouteSwitchedOff) {
    fw::PluginState state;
    // An entry that is already present keeps its value; the other 31 are added as false.
    state.params.emplace("link_enabled_3", fw::ParamValue::boolean(true));
    Connections::clear_legacy_state(state);
    EXPECT_EQ(state.params.size(), 32u);
    EXPECT_EQ(state.params.at("link_enabled_3"), fw::ParamValue::boolean(true));
    EXPECT_EQ(state.params.at("link_enabled_32"), fw::ParamValue::boolean(false));
}

} // namespace
} // namespace quillory::rack
