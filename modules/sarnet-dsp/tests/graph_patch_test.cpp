/*
 * Pins down the rules of a graph patch without rendering any audio: slot order, refusals with
 * their exact texts, slot defaults, and the mapping between 0..1 positions and parameter values.
 * Order tests build small patches and compare the slot ids that render_order returns. Refusal
 * tests run from one table, where each row breaks a valid graph in place and names the expected
 * message. The remaining tests check slots and rows against the engines' spec tables, including
 * unknown engines, missing rows and NaN.
 */
#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace sarnet::dsp::graph {
namespace {

// NaN is false in every ordering comparison, so a range check written as "below min or above max"
// would let it through. Several rows below use it for that reason.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The message dereferences the error only when the expectation fails, which is exactly when there
// is one.
std::vector<std::uint64_t> order_of(const GraphPatch& g) {
    const RenderOrder r = g.render_order();
    EXPECT_FALSE(r.error) << *r.error;
    return r.slots;
}

// Returns a copy, so a test can break it without affecting later rows; at() throws for an index
// past the end.
GraphPatch factory(std::size_t k) {
    return factory_graphs().at(k);
}

TEST(GraphOrder, DefaultAndFactoryGraphs) {
    EXPECT_EQ(order_of(GraphPatch{}), (std::vector<std::uint64_t>{0}));
    const auto graphs = factory_graphs();
    ASSERT_EQ(graphs.size(), 3u);
    EXPECT_EQ(graphs[0].name, "Glass Duet");
    EXPECT_EQ(order_of(graphs[0]), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(graphs[1].name, "Kiln Choir");
    // Slot 2 ahead of slot 0 departs from id order, so a cable must be pulling it forward.
    EXPECT_EQ(order_of(graphs[1]), (std::vector<std::uint64_t>{2, 0}));
    EXPECT_EQ(graphs[2].name, "Memory Lattice");
    EXPECT_EQ(order_of(graphs[2]), (std::vector<std::uint64_t>{0, 2, 4}));
}

TEST(GraphOrder, IndependentSlotsGoByIdWhateverTheirListOrder) {
    GraphPatch g;
    g.layers = 3;
    // The list order is deliberately not the id order, and there are no cables, so only the ids
    // can decide.
    g.slots = {Slot::make(4, 0), Slot::make(0, 0), Slot::make(2, 0)};
    EXPECT_EQ(order_of(g), (std::vector<std::uint64_t>{0, 2, 4}));
}

TEST(GraphOrder, CablesPullSourcesForwardAndFeedbackClosesLoops) {
    GraphPatch g;
    g.layers = 4;
    g.slots = {Slot::make(0, 0), Slot::make(3, 0), Slot::make(7, 0), Slot::make(5, 0)};
    // Slot 3 waits for 7 and slot 0 waits for 3, so 5 and 7 are ready at first. The lower id goes
    // first, giving 5, 7, 3, 0. The third cable would close the loop 7, 3, 0, but its feedback
    // flag takes it out of the ordering.
    g.routes = {{7, 3, RouteKind::Audio},
                {3, 0, RouteKind::Audio},
                {0, 7, RouteKind::Audio, 0, 1.0, Signal::Mix, true}};
    EXPECT_EQ(order_of(g), (std::vector<std::uint64_t>{5, 7, 3, 0}));
    // A slot may feed itself as long as the cable is marked as feedback, and the order stays as it
    // was.
    g.routes.push_back({0, 0, RouteKind::Mod, 1, 0.5, Signal::Envelope, true});
    EXPECT_EQ(order_of(g), (std::vector<std::uint64_t>{5, 7, 3, 0}));
}

// One way to spoil a valid graph: change edits a fresh copy of the base, and text must match the
// refusal word for word.
struct BadGraph {
    const char* what;
    std::function<void(GraphPatch&)> change;
    const char* text;
    std::size_t base = 3; // 0..2: a factory graph, 3: the default graph
};

// The table is built on the first call and then shared. Where a change could break several rules,
// its text also fixes which check comes first.
const std::vector<BadGraph>& bad_graphs() {
    static const std::vector<BadGraph> table{
        {"version 2", [](GraphPatch& g) { g.version = 2; }, "Unknown graph version 2"},
        {"no layer", [](GraphPatch& g) { g.layers = 0; },
         "Use one to four layers with a front slot in layer one."},
        {"five layers", [](GraphPatch& g) { g.layers = 5; },
         "Use one to four layers with a front slot in layer one."},
        {"no slot", [](GraphPatch& g) { g.slots.clear(); },
         "Use one to four layers with a front slot in layer one."},
        {"three slots in one layer",
         [](GraphPatch& g) {
             // With slot 0 this makes three slots for one layer. Id 1 is repeated too, but the
             // slot count is checked before duplicates.
             g.slots.push_back(Slot::make(1, 0)), g.slots.push_back(Slot::make(1, 0));
         },
         "Use one to four layers with a front slot in layer one."},
        {"two slots 0", [](GraphPatch& g) { g.slots.push_back(Slot::make(0, 2)); },
         "Invalid or duplicated slot, or unknown engine."},
        {"slot 2 in one layer", [](GraphPatch& g) { g.slots.push_back(Slot::make(2, 0)); },
         "Invalid or duplicated slot, or unknown engine."},
        {"huge slot id", [](GraphPatch& g) { g.slots[0].id = ~0ull; },
         "Invalid or duplicated slot, or unknown engine."},
        {"engine 19", [](GraphPatch& g) { g.slots[0].engine = 19; },
         "Invalid or duplicated slot, or unknown engine."},
        {"gain above 2", [](GraphPatch& g) { g.slots[1].gain = 2.01; },
         "Invalid mixer, position or rhythm in slot 1.", 0},
        {"pan NaN", [](GraphPatch& g) { g.slots[1].pan = nan; },
         "Invalid mixer, position or rhythm in slot 1.", 0},
        {"rhythm step 3", [](GraphPatch& g) { g.slots[1].rhythm[5] = 3; },
         "Invalid mixer, position or rhythm in slot 1.", 0},
        {"x outside", [](GraphPatch& g) { g.slots[0].x = 1.5; },
         "Invalid mixer, position or rhythm in slot 0."},
        {"too many parameters", [](GraphPatch& g) { g.slots[0].params.push_back(0.0); },
         "Invalid parameter value in slot 0."},
        {"rate below its row", [](GraphPatch& g) { g.slots[0].params[1] = 19.0; },
         "Invalid parameter value in slot 0."},
        {"parameter NaN", [](GraphPatch& g) { g.slots[2].params[3] = nan; },
         "Invalid parameter value in slot 4.", 2},
        {"fractional choice", [](GraphPatch& g) { g.slots[0].params[0] = 0.5; },
         "Invalid parameter value in slot 0."},
        {"no front slot", [](GraphPatch& g) { g.slots[0].id = 1; },
         "The front-panel slot (0) must exist."},
        {"slot checks come first",
         [](GraphPatch& g) { g.slots[0].id = 1, g.slots[0].params[2] = 7.0; },
         "Invalid parameter value in slot 1."},
        {"face beyond the front rows",
         [](GraphPatch& g) {
             // Replacing the list leaves a single face, so the refusal comes from index 8 and not
             // from a repeated row.
             g.faces = {face("", 8, 0.0, {0, 1}, {0, 2})};
         },
         "Invalid or duplicated front-panel control."},
        {"face value above 1", [](GraphPatch& g) { g.faces[0].value = 1.1; },
         "Invalid or duplicated front-panel control.", 0},
        {"two faces on one row",
         [](GraphPatch& g) {
             // Row 3 already has a face in this factory graph, and that is reported before any
             // clash between mappings.
             g.faces.push_back(face("", 3, 0.0, {0, 4}, {1, 4}));
         },
         "Invalid or duplicated front-panel control.", 0},
        {"mapping to slot 8", [](GraphPatch& g) { g.faces[0].targets[1].slot = 8; },
         "Mapping refers to an empty slot.", 0},
        {"mapping to an absent slot", [](GraphPatch& g) { g.faces[0].targets[1].slot = 1; },
         "Mapping refers to an empty slot.", 1},
        {"mapping beyond the rows", [](GraphPatch& g) { g.faces[0].targets[1].param = 8; },
         "Invalid or duplicated mapping destination.", 0},
        {"mapping min NaN", [](GraphPatch& g) { g.faces[0].targets[0].min = nan; },
         "Invalid or duplicated mapping destination.", 0},
        {"mapping twice",
         [](GraphPatch& g) {
             // This face uses a free row, so the check reaches its targets and finds a destination
             // that is already mapped.
             g.faces.push_back(face("", 2, 0.0, {1, 1}, {0, 3}));
         },
         "Invalid or duplicated mapping destination.", 0},
        {"cable from an empty slot", [](GraphPatch& g) { g.routes[0].from = 3; },
         "Cable starts at an empty slot.", 2},
        {"cable to an empty slot", [](GraphPatch& g) { g.routes[0].to = 1ull << 40; },
         "Cable ends at an empty slot.", 2},
        {"displacement from State Garden",
         [](GraphPatch& g) { g.routes[0].source = Signal::Displacement; },
         "Unsupported source jack or cable amount.", 1},
        {"amount above 1", [](GraphPatch& g) { g.routes[0].amount = -1.5; },
         "Unsupported source jack or cable amount.", 2},
        {"amount NaN", [](GraphPatch& g) { g.routes[0].amount = nan; },
         "Unsupported source jack or cable amount.", 2},
        {"mod beyond the rows", [](GraphPatch& g) { g.routes[0].param = 14; },
         "Modulation destination is not a parameter.", 1},
        {"excite from the envelope", [](GraphPatch& g) { g.routes[1].source = Signal::Envelope; },
         "An audio cable requires an audio output.", 1},
        {"audio from the heat",
         [](GraphPatch& g) {
             // Kind and source change together, showing that the need for an audio signal holds
             // for Audio cables as it does for Excite.
             g.routes[1].kind = RouteKind::Audio, g.routes[1].source = Signal::Heat;
         },
         "An audio cable requires an audio output.", 1},
        {"excite into Chain",
         [](GraphPatch& g) {
             // The old parameter values belong to another engine's rows. An empty list falls back
             // to defaults, so they cannot cause an earlier refusal.
             g.slots[0].engine = 2, g.slots[0].params.clear();
             // Faces and their mappings point at rows of the old engine as well.
             g.faces.clear();
             // Removes the modulation cable, leaving the Excite cable, now first in the list, to
             // be refused for its destination.
             g.routes.erase(g.routes.begin());
         },
         "Excitation needs a Memory mass or State Garden resonator (0–5).", 1},
        {"excite resonator 6", [](GraphPatch& g) { g.routes[1].param = 6; },
         "Excitation needs a Memory mass or State Garden resonator (0–5).", 1},
        {"loop without feedback", [](GraphPatch& g) { g.routes[2].feedback = false; },
         "A cycle requires a feedback cable (one 64-frame delay).", 2},
        {"cable to itself",
         [](GraphPatch& g) {
             // Leaving out the last field means no feedback. The same cable with the flag set is
             // accepted in the order test above.
             g.routes = {{0, 0, RouteKind::Mod, 1, 0.5, Signal::Envelope}};
         },
         "A cycle requires a feedback cable (one 64-frame delay)."},
        {"257 cables",
         [](GraphPatch& g) {
             // Each cable is valid by itself, with zero amount and feedback set, so only the
             // number of them can be refused.
             g.routes.assign(257, Route{0, 0, RouteKind::Audio, 0, 0.0, Signal::Mix, true});
         },
         "Use at most 256 cables."},
    };
    return table;
}

TEST(GraphValidation, EachBadGraphGivesItsText) {
    for (const BadGraph& bad : bad_graphs()) {
        GraphPatch g = bad.base < 3 ? factory(bad.base) : GraphPatch{};
        // Proves the base is valid first; otherwise the expected text could come from something
        // the change did not cause.
        ASSERT_FALSE(g.validate()) << bad.what << ": the unchanged graph must be valid";
        bad.change(g);
        const std::optional<std::string> text = g.validate();
        // Must stay an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(text) << bad.what;
        EXPECT_EQ(*text, bad.text) << bad.what;
    }
}

TEST(GraphValidation, TheCableBoundItselfIsAllowed) {
    GraphPatch g;
    // Counterpart of the 257-cable row: the same cable repeated exactly max_routes times passes.
    g.routes.assign(max_routes, Route{0, 0, RouteKind::Audio, 0, 0.0, Signal::Mix, true});
    EXPECT_FALSE(g.validate());
}

TEST(GraphSlots, NewSlotsCarryTheirEnginesDefaults) {
    const Slot kick = Slot::make(3, Engine::KickFoundry);
    ASSERT_EQ(kick.params.size(), spec_table(Engine::KickFoundry).size());
    EXPECT_EQ(kick.params[0], spec_table(Engine::KickFoundry)[0].default_value);
    EXPECT_EQ(Slot::make(0, Engine::PercolationOscillator).seed,
              Patch::for_engine(Engine::PercolationOscillator).seed);
    // Shows that the comparison above means something: this engine has a seed of its own,
    // different from the general one.
    EXPECT_NE(Slot::make(0, Engine::PercolationOscillator).seed, seed());
    // An unknown engine still makes a slot, with no parameters and the general seed, and leaves
    // the refusal to validate().
    const Slot unknown = Slot::make(0, 40);
    EXPECT_TRUE(unknown.params.empty());
    EXPECT_EQ(unknown.seed, seed());
}

TEST(GraphSlots, PatchFillsMissingRowsWithDefaultsAndTakesTheSeed) {
    Slot s = Slot::make(0, Engine::MemoryMaterial);
    // Only rows 0 and 1 are given. Rows 2 to 7 must come from the engine's defaults, and row 8,
    // past its table, stays 0.
    s.params = {0.0, 92.0};
    s.seed[0] = 7;
    const Patch p = s.patch();
    EXPECT_EQ(p.values[0], 0.0);
    EXPECT_EQ(p.values[1], 92.0);
    EXPECT_EQ(p.values[2], 0.46);
    EXPECT_EQ(p.values[7], 0.18);
    EXPECT_EQ(p.values[8], 0.0);
    EXPECT_EQ(p.seed[0], 7);

    Slot unknown = s;
    unknown.engine = 99;
    const Patch q = unknown.patch();
    // The 92.0 given for row 1 is dropped here: an unknown engine yields plain Memory Material
    // defaults, yet the slot's seed is kept.
    EXPECT_EQ(q.values, Patch::for_engine(Engine::MemoryMaterial).values);
    EXPECT_EQ(q.seed[0], 7);
}

TEST(GraphNormalize, LogarithmicRowsRoundTrip) {
    const double v = denormalize(0, 1, 0.5);
    // Row 1 runs from 20 to 1200 on a logarithmic scale, so the middle is 20 * (1200 / 20)^0.5,
    // about 154.9, and not the linear middle 610.
    EXPECT_NEAR(v, 20.0 * std::sqrt(60.0), 1e-9);
    EXPECT_NEAR(v, 154.919, 1e-3);
    EXPECT_NEAR(normalize(0, 1, v), 0.5, 1e-12);
    EXPECT_NEAR(denormalize(0, 2, 0.25), 0.25, 1e-12); // linear row 0..1
}

TEST(GraphNormalize, ChoiceRowsRoundHalvesAwayFromZero) {
    // Row 0 of Memory Material is the off/on choice: a position past the end
    // is clamped, so use a three-choice row of another engine.
    const auto rows = spec_table(Engine::Snowflake);
    std::optional<std::size_t> row;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // The loop does not stop at a match, so the last suitable row is used.
        if (rows[k].choices.size() >= 3 && !rows[k].log) row = k;
    }
    ASSERT_TRUE(row);
    const double lo = rows[*row].min;
    const double span = rows[*row].max - lo;
    // The 5 has to remain Snowflake's index, because row, lo and span were read from that engine's
    // table. Dividing by span places the position 1.5 steps above lo, which rounds up to 2, while
    // 1.4 steps round down to 1.
    EXPECT_EQ(denormalize(5, *row, 1.5 / span), lo + 2.0);
    EXPECT_EQ(denormalize(5, *row, 1.4 / span), lo + 1.0);
    // This is the case that tells the rounding rules apart: 0.5 gives 1 away from zero but 0 with
    // halves to even, whereas 1.5 gives 2 under both.
    EXPECT_EQ(denormalize(0, 0, 0.5), 1.0);
}

TEST(GraphNormalize, OutsideValuesAreHandledWithoutFailing) {
    // An unknown engine and a row past the table both give 0 instead of failing.
    EXPECT_EQ(denormalize(19, 0, 0.5), 0.0);
    EXPECT_EQ(normalize(0, 8, 0.5), 0.0);
    EXPECT_EQ(denormalize(0, 1, nan), 180.0); // the row's default
    // NaN is replaced by the default 180 before the logarithm: log(180 / 20) / log(1200 / 20) is
    // about 0.537.
    EXPECT_NEAR(normalize(0, 1, nan), std::log(9.0) / std::log(60.0), 1e-12);
    // Values and positions beyond the range are clamped, and the ends must come out exactly, with
    // no rounding error from the logarithm.
    EXPECT_EQ(normalize(0, 1, 1e9), 1.0);
    EXPECT_EQ(denormalize(0, 1, -3.0), 20.0);
    EXPECT_EQ(denormalize(0, 1, 1.0), 1200.0);
}

} // namespace
} // namespace sarnet::dsp::graph
