// The board store: what each replace does to the patch, the version and the
// front engine, completion of short parameter lists, and the independence
// of snapshots and handles.

#include "src/sarnet/board_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace sarnet::zephyl {
namespace {

using dsp::graph::GraphPatch;
using dsp::graph::Slot;

GraphPatch graph_with_front(std::uint64_t engine) {
    GraphPatch g;
    g.name = "front " + std::to_string(engine);
    // Slot 0 is the front slot, so the argument decides which front engine the store should
    // report.
    g.slots = {Slot::make(0, engine)};
    return g;
}

// Two layers; the front slot is listed second.
GraphPatch two_layer_graph() {
    GraphPatch g;
    g.layers = 2;
    // The front is slot 0 with engine 14; code that took the first listed slot would report engine
    // 9 instead.
    g.slots = {Slot::make(2, 9), Slot::make(0, 14), Slot::make(1, 0)};
    return g;
}

GraphPatch five_layers() {
    GraphPatch g = graph_with_front(3);
    // Everything else in the graph is acceptable, so the layer count alone causes the refusal.
    g.layers = 5;
    return g;
}

// Kick Foundry front slot holding only its first five values, each at the
// row's minimum so that none equals its default.
GraphPatch short_kick_graph() {
    GraphPatch g = graph_with_front(1);
    const auto rows = dsp::spec_table(dsp::Engine::KickFoundry);
    // Emptied first so that the list ends up with exactly the five values pushed next.
    g.slots[0].params.clear();
    for (std::size_t k = 0; k < 5; ++k) g.slots[0].params.push_back(rows[k].min);
    return g;
}

TEST(BoardStore, ReplaceStepsMoveVersionAndFrontEngine) {
    // One replace and the state expected after it. An empty error means the patch is accepted;
    // front is the engine's index plus one, or 0 when no graph is stored.
    struct Step {
        const char* what;
        std::function<std::optional<GraphPatch>()> patch;
        std::optional<std::string> error;
        std::optional<std::uint64_t> stored_front; // engine of the stored patch's front, if any
        std::uint64_t version;
        std::uint64_t front;
    };
    const std::string layers_text = "Use one to four layers with a front slot in layer one.";
    // The steps share one store, so their order matters and each row builds on the last. Accepted
    // replaces raise the version by one, even storing none twice (2, then 3), while the two
    // refused graphs leave it at 4. Engine 0 in front gives 1, which keeps it apart from the 0 of
    // an empty store.
    const Step steps[] = {
        {"front engine 5", [] { return graph_with_front(5); }, {}, 5, 1, 6},
        {"none", [] { return std::nullopt; }, {}, {}, 2, 0},
        {"none again", [] { return std::nullopt; }, {}, {}, 3, 0},
        {"two layers, front listed second", two_layer_graph, {}, 14, 4, 15},
        {"five layers", five_layers, layers_text, 14, 4, 15},
        {"no front slot",
         [] {
             GraphPatch g = two_layer_graph();
             // Position 1 in the list holds slot 0, so slots 2 and 1 remain and the front is
             // missing.
             g.slots.erase(g.slots.begin() + 1);
             return g;
         },
         std::string("The front-panel slot (0) must exist."), 14, 4, 15},
        {"Memory Material front", [] { return graph_with_front(0); }, {}, 0, 5, 1},
        {"Ubiquitin front", [] { return graph_with_front(18); }, {}, 18, 6, 19},
    };

    BoardStore store;
    EXPECT_FALSE(store.snapshot());
    EXPECT_EQ(store.version(), 0u);
    EXPECT_EQ(store.front_engine(), 0u);

    std::optional<GraphPatch> last_stored;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        std::optional<GraphPatch> patch = s.patch();
        // Taken ahead of the replace so that a refused patch can be shown to leave the whole
        // stored graph as it was, not just its version.
        const std::optional<GraphPatch> before = store.snapshot();
        const std::optional<std::string> error = store.replace(patch);
        EXPECT_EQ(error, s.error);
        EXPECT_EQ(store.version(), s.version);
        EXPECT_EQ(store.front_engine(), s.front);
        const std::optional<GraphPatch> now = store.snapshot();
        if (error) {
            EXPECT_EQ(now, before);
            continue;
        }
        // Must hold before the checks below, which read the expected engine out of stored_front
        // whenever a graph is present.
        ASSERT_EQ(now.has_value(), s.stored_front.has_value());
        if (now) {
            EXPECT_EQ(now->name, patch->name);
            EXPECT_EQ(now->slot(0)->engine, *s.stored_front);
        }
    }
}

TEST(BoardStore, ShortParameterListsAreCompletedWithDefaults) {
    BoardStore store;
    ASSERT_EQ(store.replace(short_kick_graph()), std::nullopt);
    const std::optional<GraphPatch> got = store.snapshot();
    ASSERT_TRUE(got);
    const auto rows = dsp::spec_table(dsp::Engine::KickFoundry);
    const std::vector<double>& params = got->slots[0].params;
    // Kick Foundry has 23 rows, so 18 defaults are added to the five given values.
    ASSERT_EQ(params.size(), 23u);
    for (std::size_t k = 0; k < params.size(); ++k) {
        // The given minimums differ from the defaults, so a completion that overwrote the first
        // five would show up here.
        EXPECT_EQ(params[k], k < 5 ? rows[k].min : rows[k].default_value) << k;
    }
}

TEST(BoardStore, CompleteParamsFillsEverySlotAndRefusesUnchanged) {
    GraphPatch g = two_layer_graph();
    // Two slots start with no values and the third gets two, so completion is checked from an
    // empty and from a partly filled list.
    for (Slot& s : g.slots) s.params.clear();
    g.slots[2].params = {1.0, 400.0}; // Memory Material: sustain, rate
    ASSERT_EQ(complete_params(g), std::nullopt);
    for (const Slot& s : g.slots) {
        const auto rows = dsp::spec_table(*dsp::Engine::from_index(s.engine));
        ASSERT_EQ(s.params.size(), rows.size()) << s.id;
    }
    // The given second value survives, and the third, which was not given, is the row's default.
    EXPECT_EQ(g.slots[2].params[1], 400.0);
    EXPECT_EQ(g.slots[2].params[2], 0.46);
    // A complete patch stays as it is.
    const GraphPatch complete = g;
    ASSERT_EQ(complete_params(g), std::nullopt);
    EXPECT_EQ(g, complete);

    GraphPatch bad = short_kick_graph();
    // The patch also has a short list, so the comparison below shows that a refusal comes with no
    // partial completion.
    bad.version = 7;
    const GraphPatch untouched = bad;
    EXPECT_EQ(complete_params(bad), std::string("Unknown graph version 7"));
    EXPECT_EQ(bad, untouched);
}

TEST(BoardStore, SnapshotsAreIndependentCopies) {
    BoardStore store;
    ASSERT_EQ(store.replace(two_layer_graph()), std::nullopt);
    std::optional<GraphPatch> copy = store.snapshot();
    ASSERT_TRUE(copy);
    // Kept aside because the edits below change the name, a parameter, the slots and the faces of
    // the copy; any of these shared with the store would break the comparison.
    const GraphPatch original = *copy;
    copy->name = "changed";
    copy->slots[0].params[0] = 0.0;
    copy->slots.pop_back();
    copy->faces.push_back({});
    EXPECT_EQ(store.snapshot(), original);
    // Reading a snapshot and editing it does not count as a replace, so the version is still that
    // of the single store above.
    EXPECT_EQ(store.version(), 1u);
}

TEST(BoardStore, HandlesShareOneStore) {
    BoardStore a;
    // Copying a handle gives a second way into the same store, while the separately constructed
    // one below has its own.
    BoardStore b = a;
    BoardStore other;
    EXPECT_TRUE(a.same_store(b));
    EXPECT_FALSE(a.same_store(other));
    // Written through b and read through a: engine 7 in front is reported as 8, and the unrelated
    // store stays at version 0.
    ASSERT_EQ(b.replace(graph_with_front(7)), std::nullopt);
    EXPECT_EQ(a.version(), 1u);
    EXPECT_EQ(a.front_engine(), 8u);
    EXPECT_EQ(a.snapshot(), b.snapshot());
    EXPECT_EQ(other.version(), 0u);
}

} // namespace
} // namespace sarnet::zephyl
