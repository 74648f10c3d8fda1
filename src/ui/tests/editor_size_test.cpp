/*
 * Checks the arithmetic behind the editor window's size and the exchange of resize requests with a
 * host. The first tests turn a rack's load switches into an opening size and fitted heights, then
 * cover the size limits and the scale factor rule. The rest run on a Fixture, where a FakeHost and
 * a ResizeUi share one EditorSize. A request is noted there as pending, the host callback reads it
 * back through requested_size() and accepts or refuses, and resize() makes a size current and ends
 * the pending request. The changed flag set on that path decides whether later fit requests are
 * still sent.
 */
#include "src/ui/editor_size.hpp"

#include "src/rack/rack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillory::ui {
namespace {

using fw::LogicalSize;

// Builds a rack with exactly the modules in `on` loaded. Every switch is cleared first because a
// new rack already has kFerrant1 on, which would otherwise slip into cases such as "every module
// off".
std::shared_ptr<rack::Rack> rack_with(bool instrument, const std::vector<std::size_t>& on,
                                      rack::ChainOrder order = rack::kDefaultChainOrder) {
    auto r = rack::Rack::create(instrument);
    for (std::size_t m = 0; m < rack::kModuleCount; ++m) r->load(m).set_plain_value(false);
    for (std::size_t m : on) r->load(m).set_plain_value(true);
    r->module_order.set_plain_value(rack::encode_chain_order(order));
    return r;
}

// The braces set every entry to false, so modules not listed count as off.
LoadedModules loaded(const std::vector<std::size_t>& on) {
    LoadedModules l{};
    for (std::size_t m : on) l[m] = true;
    return l;
}

// A host that records the sizes it was asked for and answers as told; it may
// apply the requested size from inside the request, as a real host may.
struct FakeHost {
    explicit FakeHost(std::shared_ptr<EditorSize> s) : size(std::move(s)) {}
    std::shared_ptr<EditorSize> size;
    bool accept = true;
    bool apply_inside = false;
    std::vector<LogicalSize> asked;

    // The lambda keeps a pointer to this FakeHost, so the host must stay at its address for as
    // long as the callback is in use. It takes no size as an argument: the wanted size comes from
    // the shared EditorSize, which must therefore hold the request before the callback runs.
    RequestResize callback() {
        return [this] {
            const LogicalSize wanted = constrain_size(size->requested_size());
            asked.push_back(wanted);
            // Applying comes before answering, so resize() runs while the request that caused it
            // is still on the stack.
            if (accept && apply_inside) size->resize(wanted);
            return accept;
        };
    }
};

// Member order matters: host copies the shared pointer in size, and ui takes both that pointer and
// a callback into host, so they must be built in this order. The callback points at this object's
// own host, so a copied Fixture would still report to the first one.
struct Fixture {
    std::shared_ptr<EditorSize> size;
    FakeHost host;
    ResizeUi ui;
    explicit Fixture(LogicalSize current)
        : size(std::make_shared<EditorSize>(current)), host(size), ui(size, host.callback()) {}
};

// The sizing table: the first size of a fresh editor.
struct FirstSizeCase {
    std::string name;
    bool instrument;
    std::vector<std::size_t> on;
    rack::ChainOrder order;
    LogicalSize expected;
};

// Any loaded module gives 718 and an empty rack gives 348. The opening height is not the fitted
// one: Selvane alone opens at 718 although it fits at 786, and Caldris alone opens at 718 although
// it fits at 673. Two cases use a shuffled chain order to show that it has no effect on the size.
TEST(EditorSize, FirstSizeFollowsTheLoadSwitches) {
    const std::vector<FirstSizeCase> cases = {
        {"instrument with load1 only",
         true,
         {rack::kFerrant1},
         rack::kDefaultChainOrder,
         {1040, 718}},
        {"effect with load1 only", false, {rack::kFerrant1}, rack::kDefaultChainOrder, {1040, 718}},
        {"every module off", true, {}, rack::kDefaultChainOrder, {1040, 348}},
        {"Caldris alone still opens at the Ferrant height",
         true,
         {rack::kCaldris},
         rack::kDefaultChainOrder,
         {1040, 718}},
        {"Selvane alone", true, {rack::kSelvane}, {4, 3, 2, 1, 0}, {1040, 718}},
        {"everything on", true, {0, 1, 2, 3, 4}, {2, 0, 4, 1, 3}, {1040, 718}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = rack_with(c.instrument, c.on, c.order);
        EXPECT_EQ(initial_size(*r), c.expected);
        EXPECT_EQ(initial_height(*r), c.expected.height);
        // Starting at the initial size must not look like a host resize, or changed() would block
        // the first fit request.
        const EditorSize size(initial_size(*r));
        EXPECT_EQ(size.current(), c.expected);
        EXPECT_EQ(size.requested_size(), c.expected);
        EXPECT_FALSE(size.pending().has_value());
        EXPECT_FALSE(size.changed());
    }
}

// Uses a rack straight from create(), since rack_with overwrites the switches this test is about.
TEST(EditorSize, DefaultRackHasOnlyTheFirstFerrantSlotOn) {
    const auto r = rack::Rack::create(true);
    EXPECT_EQ(loaded_modules(*r), loaded({rack::kFerrant1}));
    EXPECT_EQ(initial_size(*r), (LogicalSize{1040, 718}));
}

struct FitCase {
    std::string name;
    std::vector<std::size_t> on;
    std::uint32_t height;
};

// The tallest loaded panel decides, and heights do not add up: Selvane with Ferrant 2 gives 786,
// as Selvane does alone. The numbers match the fitted panel height plus 48, rounded up: 738 + 48 =
// 786, and for Caldris 624.46 + 48 = 672.46 gives 673.
TEST(EditorSize, FittedWindowHeights) {
    const std::vector<FitCase> cases = {
        {"no module", {}, 348},
        {"Ferrant 1", {rack::kFerrant1}, 718},
        {"Ferrant 2", {rack::kFerrant2}, 718},
        {"Sarnet", {rack::kSarnet}, 718},
        {"Selvane", {rack::kSelvane}, 786},
        {"Caldris alone", {rack::kCaldris}, 673},
        {"Caldris and Ferrant", {rack::kFerrant1, rack::kCaldris}, 718},
        {"Selvane beats Ferrant", {rack::kFerrant2, rack::kSelvane}, 786},
        {"everything", {0, 1, 2, 3, 4}, 786},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitted_window_height(loaded(c.on)), c.height);
        // The same answer must come from a real rack, which ties loaded_modules() to the hand-made
        // flags.
        const auto r = rack_with(true, c.on);
        EXPECT_EQ(fitted_window_height(loaded_modules(*r)), c.height);
    }
}

// A fitted height is the native height scaled to a panel width of 984. Selvane gives 900 * 984 /
// 1200 = 738, and Ferrant 980 * 984 = 964320, divided by 1440.
TEST(EditorSize, PanelKindsAndNativeSizes) {
    struct Case {
        std::size_t module;
        PanelKind kind;
        LogicalSize native;
        float fitted;
    };
    // The quotients are left as float divisions because the loop compares them exactly, and a
    // shortened decimal would not match.
    const std::vector<Case> cases = {
        {rack::kFerrant1, PanelKind::FerrantZephyl, {1440, 980}, 964320.0f / 1440.0f},
        {rack::kFerrant2, PanelKind::FerrantZephyl, {1440, 980}, 964320.0f / 1440.0f},
        {rack::kSarnet, PanelKind::SarnetZephyl, {1440, 980}, 964320.0f / 1440.0f},
        {rack::kSelvane, PanelKind::Selvane, {1200, 900}, 738.0f},
        {rack::kCaldris, PanelKind::Caldris, {1040, 660}, 649440.0f / 1040.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(panel_kind(c.module), c.kind);
        EXPECT_EQ(native_panel_size(c.kind), c.native);
        EXPECT_EQ(fitted_panel_height(c.kind), c.fitted);
    }
    EXPECT_NEAR(fitted_panel_height(PanelKind::FerrantZephyl), 669.6667f, 1e-3f);
    EXPECT_NEAR(fitted_panel_height(PanelKind::Caldris), 624.4615f, 1e-3f);
}

// Width is held to 720..2100 and height to 340..1800, each by itself with no aspect ratio kept:
// 3000 x 341 becomes 2100 x 341. The cases sit on both limits and one step beyond them.
TEST(EditorSize, ConstrainSize) {
    struct Case {
        LogicalSize in;
        LogicalSize out;
    };
    const std::vector<Case> cases = {
        {{100, 5000}, {720, 1800}},
        {{3000, 341}, {2100, 341}},
        {{720, 340}, {720, 340}},
        {{721, 339}, {721, 340}},
        {{0, 0}, {720, 340}},
        {{2100, 1800}, {2100, 1800}},
        {{2101, 1801}, {2100, 1800}},
        {{1040, 718}, {1040, 718}},
        {{std::numeric_limits<std::uint32_t>::max(), 1}, {2100, 340}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.width << " x " << c.in.height);
        EXPECT_EQ(constrain_size(c.in), c.out);
    }
}

// A factor is taken only while the editor is closed, and only if it is finite and above zero. Even
// the smallest denormal passes, so there is no lower limit other than zero.
TEST(EditorSize, ScaleFactorRule) {
    struct Case {
        std::string name;
        float factor;
        bool open;
        bool accepted;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"2.0 while open", 2.0f, true, false},
        {"2.0 while closed", 2.0f, false, true},
        {"1.5 while closed", 1.5f, false, true},
        {"zero", 0.0f, false, false},
        {"negative zero", -0.0f, false, false},
        {"negative", -1.0f, false, false},
        {"NaN", std::nanf(""), false, false},
        {"infinity", inf, false, false},
        {"minus infinity", -inf, false, false},
        {"smallest positive", std::numeric_limits<float>::denorm_min(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float scale = 0.0f;
        EXPECT_EQ(set_scale_factor(scale, c.factor, c.open), c.accepted);
        // A refused factor must leave the old value, which also keeps the NaN case comparable, as
        // NaN never equals itself.
        EXPECT_EQ(scale, c.accepted ? c.factor : 0.0f);
    }
    // In the loop a refused zero and a stored zero look alike, since scale starts at 0. Starting
    // from 1.25 tells them apart.
    float scale = 1.25f;
    EXPECT_FALSE(set_scale_factor(scale, 0.0f, false));
    EXPECT_EQ(scale, 1.25f);
}

// Covers a host that says yes now and resizes later. In between, requested_size() gives the new
// 1040 x 786 while current() stays at 1040 x 718.
TEST(EditorSize, RequestedSizeIsThePendingOne) {
    Fixture f({1040, 718});
    f.host.accept = true; // accepts, but applies later
    f.ui.request(1040, 786, false);
    ASSERT_TRUE(f.size->pending().has_value());
    EXPECT_EQ(*f.size->pending(), (SizeRequest{1040, 786, false}));
    EXPECT_EQ(f.size->requested_size(), (LogicalSize{1040, 786}));
    EXPECT_EQ(f.size->current(), (LogicalSize{1040, 718}));
    EXPECT_EQ(f.host.asked, (std::vector<LogicalSize>{{1040, 786}}));
    // The late resize matches the pending fit, so it clears the request without setting changed.
    f.size->resize({1040, 786});
    EXPECT_FALSE(f.size->pending().has_value());
    EXPECT_EQ(f.size->requested_size(), (LogicalSize{1040, 786}));
    EXPECT_FALSE(f.size->changed());
}

// With nothing pending, requested_size() falls back to the current size.
TEST(EditorSize, ClearPendingForgetsTheRequest) {
    Fixture f({1040, 718});
    f.ui.request(1200, 900, true);
    ASSERT_TRUE(f.size->pending().has_value());
    f.size->clear_pending();
    EXPECT_FALSE(f.size->pending().has_value());
    EXPECT_EQ(f.size->requested_size(), (LogicalSize{1040, 718}));
}

// What the host's applying a size does to changed.
TEST(EditorSize, ResizeSetsChangedUnlessItIsThePendingFit) {
    struct Case {
        std::string name;
        std::optional<SizeRequest> request;
        LogicalSize applied;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"nobody asked", std::nullopt, {1100, 700}, true},
        {"nobody asked, same size", std::nullopt, {1040, 718}, true},
        {"the pending fit", SizeRequest{1040, 786, false}, {1040, 786}, false},
        {"another size than the pending fit", SizeRequest{1040, 786, false}, {1040, 790}, true},
        {"the pending grip size", SizeRequest{1200, 800, true}, {1200, 800}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f({1040, 718});
        // The host accepts without applying, so the request is still pending when resize() is
        // called below.
        if (c.request)
            f.ui.request(c.request->width, c.request->height, c.request->explicit_request);
        EXPECT_TRUE(f.size->resize(c.applied));
        EXPECT_EQ(f.size->changed(), c.changed);
        EXPECT_EQ(f.size->current(), c.applied);
        // Any applied size ends the request, even one that differs from it, such as 1040 x 790
        // against a pending 1040 x 786.
        EXPECT_FALSE(f.size->pending().has_value());
    }
}

// Asking for the size the window already has cancels an outstanding request rather than sending a
// new one, for fit and grip alike.
TEST(ResizeUi, RequestForTheCurrentSizeSendsNothing) {
    for (const bool explicit_request : {false, true}) {
        SCOPED_TRACE(explicit_request);
        Fixture f({1040, 718});
        f.ui.request(1040, 786, explicit_request); // pending, not yet applied
        f.host.asked.clear();
        f.ui.request(1040, 718, explicit_request);
        EXPECT_TRUE(f.host.asked.empty());
        EXPECT_FALSE(f.size->pending().has_value());
    }
}

// The host accepts but never applies here, so the first request stays pending and each later one
// is judged against it.
TEST(ResizeUi, RepeatedPendingRequestIsNotResent) {
    Fixture f({1040, 718});
    f.ui.request(1300, 900, true);
    f.ui.request(1300, 900, true);
    EXPECT_EQ(f.host.asked.size(), 1u);
    // A fit request does not replace a pending grip request.
    f.ui.request(1040, 786, false);
    EXPECT_EQ(f.host.asked.size(), 1u);
    EXPECT_EQ(*f.size->pending(), (SizeRequest{1300, 900, true}));
    // Another grip size does.
    f.ui.request(1310, 905, true);
    EXPECT_EQ(f.host.asked.size(), 2u);
    EXPECT_EQ(*f.size->pending(), (SizeRequest{1310, 905, true}));
}

// Once the host has resized the window without a matching fit request, changed() is set and fits
// no longer move it. The grip still does.
TEST(ResizeUi, HostResizeStopsFitRequestsButNotGripRequests) {
    Fixture f({1040, 718});
    f.host.apply_inside = true;
    f.size->resize({1200, 750}); // the user dragged the host window's edge
    ASSERT_TRUE(f.size->changed());

    f.ui.fit(786);
    EXPECT_TRUE(f.host.asked.empty());
    EXPECT_FALSE(f.size->pending().has_value());
    EXPECT_EQ(f.size->current(), (LogicalSize{1200, 750}));

    // The block covers request() with a false flag as well as fit().
    f.ui.request(1040, 348, false);
    EXPECT_TRUE(f.host.asked.empty());

    f.ui.request(1400, 900, true);
    EXPECT_EQ(f.host.asked, (std::vector<LogicalSize>{{1400, 900}}));
    EXPECT_EQ(f.size->current(), (LogicalSize{1400, 900}));
    EXPECT_TRUE(f.size->changed());
}

// fit() remembers the height it last tried, even when refused. Without that, a refusing host would
// be asked again on every frame.
TEST(ResizeUi, RefusedFitIsWithdrawnAndNotResentAtTheSameHeight) {
    Fixture f({1040, 718});
    f.host.accept = false;
    f.ui.fit(786);
    EXPECT_EQ(f.host.asked, (std::vector<LogicalSize>{{1040, 786}}));
    EXPECT_FALSE(f.size->pending().has_value());
    EXPECT_EQ(f.size->current(), (LogicalSize{1040, 718}));
    EXPECT_EQ(f.ui.fitted_height(), std::optional<std::uint32_t>(786));
    EXPECT_FALSE(f.size->changed());

    // Next frames with the same fitted height send nothing.
    f.ui.fit(786);
    f.ui.fit(786);
    EXPECT_EQ(f.host.asked.size(), 1u);

    // A module switched on that changes the fitted height asks again.
    f.host.accept = true;
    f.host.apply_inside = true;
    // 673 differs from the remembered 786, so this goes out, and changed() is still false to let
    // it through.
    f.ui.fit(673);
    EXPECT_EQ(f.host.asked, (std::vector<LogicalSize>{{1040, 786}, {1040, 673}}));
    EXPECT_EQ(f.size->current(), (LogicalSize{1040, 673}));
    EXPECT_FALSE(f.size->changed());
}

// Unlike fit(), a grip request leaves no memory after a refusal, so the same size reaches the host
// twice.
TEST(ResizeUi, RefusedGripRequestIsWithdrawnAndAskedAgainOnTheNextMove) {
    Fixture f({1040, 718});
    f.host.accept = false;
    f.ui.request(1300, 900, true);
    EXPECT_FALSE(f.size->pending().has_value());
    f.ui.request(1300, 900, true);
    EXPECT_EQ(f.host.asked.size(), 2u);
    EXPECT_EQ(f.size->current(), (LogicalSize{1040, 718}));
}

// The host sees the clamped height, but fitted_height() keeps the raw one: fit(100) asks for 340
// and remembers 100. The next fit is compared with what the caller passed.
TEST(ResizeUi, FitClampsTheHeightAndUsesTheEditorWidth) {
    struct Case {
        std::uint32_t fitted;
        LogicalSize asked;
    };
    const std::vector<Case> cases = {
        {348, {1040, 348}}, {100, {1040, 340}}, {5000, {1040, 1800}}, {786, {1040, 786}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fitted);
        Fixture f({1040, 718});
        f.ui.fit(c.fitted);
        ASSERT_EQ(f.host.asked.size(), 1u);
        EXPECT_EQ(f.host.asked[0], c.asked);
        EXPECT_EQ(f.ui.fitted_height(), std::optional<std::uint32_t>(c.fitted));
    }
}

// The host calls resize() from inside the callback. A plain mutex held by the request across that
// call would hang this test.
TEST(ResizeUi, ReentrantResizeDoesNotDeadlock) {
    struct Case {
        std::string name;
        std::uint32_t width;
        std::uint32_t height;
        bool explicit_request;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"fit", 1040, 786, false, false},
        {"grip", 1500, 1000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f({1040, 718});
        f.host.apply_inside = true;
        f.ui.request(c.width, c.height, c.explicit_request);
        EXPECT_EQ(f.host.asked, (std::vector<LogicalSize>{{c.width, c.height}}));
        EXPECT_EQ(f.size->current(), (LogicalSize{c.width, c.height}));
        EXPECT_FALSE(f.size->pending().has_value());
        EXPECT_EQ(f.size->changed(), c.changed);
    }
}

TEST(ResizeUi, StartsWithTheCurrentSizeAndNoFittedHeight) {
    Fixture f({1040, 348});
    EXPECT_EQ(f.ui.applied_size(), (LogicalSize{1040, 348}));
    EXPECT_FALSE(f.ui.fitted_height().has_value());
    f.ui.set_applied_size({1040, 718});
    EXPECT_EQ(f.ui.applied_size(), (LogicalSize{1040, 718}));
}

// The remembered fitted height belongs to the ResizeUi, not to the shared EditorSize. A new window
// therefore asks again for 786, though the host refused it before.
TEST(ResizeUi, ReopenedWindowAsksForItsFittedHeightAgain) {
    auto size = std::make_shared<EditorSize>(LogicalSize{1040, 718});
    FakeHost host(size);
    host.accept = false;
    {
        ResizeUi first(size, host.callback());
        first.fit(786);
    }
    ResizeUi second(size, host.callback());
    second.fit(786);
    // Both callbacks write to the same host, so the count covers both windows.
    EXPECT_EQ(host.asked.size(), 2u);
}

} // namespace
} // namespace quillory::ui
