// Random graph patches, mostly plausible and sometimes broken, through
// validation, reconfiguration, controls and rendering.

#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace sarnet::dsp::graph {
namespace {

// Most graphs are built to pass validation, so that the renderer sees many
// shapes; a third carry one or more broken values from a file.
class Generator {
  public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    // Builds one patch from slots, then routes, then faces, in that order because route and face
    // pick from slots already in the patch.
    GraphPatch graph() {
        // Drawn before anything else, since odd() reads it; the choice then holds for the whole
        // patch.
        hostile_ = chance(0.3);
        GraphPatch g;
        g.version = odd(0.05) ? 2 : 1;
        g.layers = odd(0.05) ? below(7) : 1 + below(4);
        // The clamp keeps at least two ids to choose from, so below(room) gets a positive bound
        // even with zero layers: 0 layers give 2 ids, 6 layers give 8.
        const std::uint64_t room = 2 * std::clamp<std::uint64_t>(g.layers, 1, 4);
        std::vector<std::uint64_t> ids(room);
        for (std::uint64_t k = 0; k < room; ++k) ids[k] = k;
        std::shuffle(ids.begin(), ids.end(), rng_);
        const std::uint64_t count = odd(0.05) ? 0 : 1 + below(room);
        g.slots.clear();
        // Taking a prefix of the shuffled ids keeps them distinct; only the odd branch can repeat
        // an id or pick one beyond the layers.
        for (std::uint64_t k = 0; k < count; ++k)
            g.slots.push_back(slot(odd(0.05) ? below(12) : ids[k]));
        if (!g.slots.empty() && !odd(0.1) &&
            std::none_of(g.slots.begin(), g.slots.end(), [](const Slot& s) { return s.id == 0; })) {
            // No slot has id 0 at this point, so renaming the first one cannot create a duplicate.
            g.slots[0].id = 0;
        }
        // A random rank decides which cables may run forward without feedback.
        rank_.resize(max_slots + 4);
        for (std::size_t k = 0; k < rank_.size(); ++k) rank_[k] = k;
        std::shuffle(rank_.begin(), rank_.end(), rng_);
        // The odd branch gives at least one cable more than max_routes, the ordinary one at most
        // 13.
        const std::uint64_t routes = odd(0.03) ? max_routes + 1 + below(40) : below(14);
        for (std::uint64_t k = 0; k < routes; ++k) g.routes.push_back(route(g));
        if (!g.slots.empty()) {
            // Two faces may draw the same index, so even a patch without odd values can be
            // refused.
            const std::uint64_t faces = below(4);
            for (std::uint64_t k = 0; k < faces; ++k) g.faces.push_back(face(g));
        }
        return g;
    }

    // Notes run up to 139, past the MIDI limit of 127, so the renderer also has to cope with keys
    // that do not exist.
    EngineAction action() {
        switch (below(6)) {
        case 0:
            return EngineAction::note_on(static_cast<std::uint8_t>(below(140)), unit());
        case 1:
            return EngineAction::note_off(static_cast<std::uint8_t>(below(140)));
        case 2:
            return EngineAction::with_f64(op::trigger, unit() * 6.0);
        case 3:
            return EngineAction::simple(op::pedal, static_cast<std::uint8_t>(below(2)));
        case 4:
            return EngineAction::simple(static_cast<std::uint8_t>(below(13)));
        default:
            return EngineAction::simple(op::settle);
        }
    }

    bool chance(double p) { return unit() < p; }
    // n must be at least 1: with 0, n - 1 wraps to the largest unsigned value and the result could
    // index far outside a list.
    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
    }
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    // NaN and infinity come first, then finite values. Since -0.5 is also an ordinary pan or cable
    // amount, an odd number does not guarantee a refusal.
    double odd_number() {
        constexpr std::array<double, 5> values{std::numeric_limits<double>::quiet_NaN(),
                                               std::numeric_limits<double>::infinity(), -1e300, 3.0,
                                               -0.5};
        return values[below(values.size())];
    }

  private:
    // A broken value, only in hostile graphs.
    bool odd(double p) { return hostile_ && chance(p); }

    // An unknown engine has no table and counts as 0 rows, which is why callers raise the result
    // to 1 or test for 0 before passing it to below().
    static std::size_t rows(std::uint64_t engine) {
        const std::optional<Engine> e = Engine::from_index(engine);
        return e ? spec_table(*e).size() : 0;
    }

    Slot slot(std::uint64_t id) {
        // The Memory Material choice below also overwrites an unknown index, so about half of
        // these do not survive.
        std::uint64_t engine = odd(0.05) ? 19 + below(100) : below(Engine::count);
        // Half the slots play the Memory Material, so that something sounds.
        if (chance(0.5)) engine = Engine::MemoryMaterial;
        Slot s = Slot::make(id, engine);
        for (std::size_t k = 0; k < s.params.size(); ++k) {
            // denormalize turns a position from 0 to 1 into a value of that row, so random
            // parameters respect each row's range.
            if (chance(0.5)) s.params[k] = denormalize(s.engine, k, unit());
        }
        // An unknown engine leaves params empty, and below(0) must not be called.
        if (!s.params.empty() && odd(0.1)) s.params[below(s.params.size())] = odd_number();
        // A short list is legal, because missing rows take their defaults. The cut can also remove
        // the odd value set just above.
        if (chance(0.2)) s.params.resize(below(s.params.size() + 1));
        if (odd(0.05)) s.params.push_back(0.0);
        s.gain = odd(0.05) ? odd_number() : 2.0 * unit();
        s.pan = odd(0.05) ? odd_number() : 2.0 * unit() - 1.0;
        s.output = chance(0.8);
        if (chance(0.3)) s.x = odd(0.1) ? odd_number() : unit();
        // Gives 3 to 255, so the sum still fits in the byte.
        if (odd(0.05)) s.rhythm[below(16)] = static_cast<std::uint8_t>(3 + below(253));
        for (std::uint8_t& b : s.seed) b = static_cast<std::uint8_t>(below(256));
        return s;
    }

    const Slot& some_slot(const GraphPatch& g) { return g.slots[below(g.slots.size())]; }

    Route route(const GraphPatch& g) {
        Route r;
        // some_slot needs a non-empty list; without slots the cable keeps its default fields.
        if (g.slots.empty()) return r;
        const Slot& from = some_slot(g);
        const Slot& to = some_slot(g);
        r.from = odd(0.03) ? below(10) : from.id;
        r.to = odd(0.03) ? below(10) : to.id;
        r.kind = static_cast<RouteKind>(below(3));
        // This looks at the slot that was picked, not at r.to, which may have been replaced by an
        // id with no slot.
        if (r.kind == RouteKind::Excite && to.engine != Engine::MemoryMaterial &&
            to.engine != Engine::StateGarden && !odd(0.3)) {
            r.kind = RouteKind::Mod;
        }
        const std::size_t destination_rows = std::max<std::size_t>(rows(to.engine), 1);
        // For Excite the parameter is a resonator number from 0 to 5; for Mod it is a row of the
        // destination engine.
        r.param = r.kind == RouteKind::Mod ? below(destination_rows) : below(6);
        if (odd(0.05)) r.param = below(40);
        r.amount = odd(0.03) ? odd_number() : 2.0 * unit() - 1.0;
        r.source = static_cast<Signal>(below(r.kind == RouteKind::Mod ? 4 : 3));
        if (r.kind == RouteKind::Mod && chance(0.3)) {
            // There is no break, so the last listed signal the engine has a jack for wins.
            for (Signal own : {Signal::Displacement, Signal::Strain, Signal::Heat, Signal::State,
                               Signal::Attention}) {
                if (has_jack(from.engine, own)) r.source = own;
            }
        }
        if (odd(0.05)) r.source = static_cast<Signal>(below(signal_count));
        // The size tests guard the lookups for replaced ids. Rank rises strictly along forward
        // cables, so they cannot close a loop: with ranks 2, 5 and 7, a cable from 7 back to 2 is
        // not forward. A cable from a slot to itself is not forward either.
        const bool forward =
            r.from < rank_.size() && r.to < rank_.size() && rank_[r.from] < rank_[r.to];
        r.feedback = !forward || chance(0.3);
        // Dropping the flag on a backward cable can leave a real cycle, which validation then has
        // to find.
        if (odd(0.05)) r.feedback = false;
        return r;
    }

    Face face(const GraphPatch& g) {
        Face f;
        const Slot* front = g.slot(0);
        const std::size_t front_rows = front ? rows(front->engine) : 0;
        // Without a front slot or a known engine there are no rows, so the index comes from a
        // fixed range instead of below(0).
        f.index = odd(0.05) || front_rows == 0 ? below(26) : below(front_rows);
        f.value = odd(0.03) ? odd_number() : unit();
        const std::uint64_t n = below(3);
        for (std::uint64_t k = 0; k < n; ++k) {
            const Slot& s = some_slot(g);
            const std::size_t slot_rows = std::max<std::size_t>(rows(s.engine), 1);
            // Both ends of the mapping are drawn independently, so it may run downward as well as
            // upward.
            f.targets.push_back({odd(0.03) ? below(10) : s.id, below(slot_rows), unit(),
                                 odd(0.03) ? odd_number() : unit()});
        }
        return f;
    }

    std::mt19937_64 rng_;
    std::vector<std::size_t> rank_;
    bool hostile_ = false;
};

// Every present slot once, and each non-feedback cable's source first.
void expect_consistent_order(const GraphPatch& g, const std::vector<std::uint64_t>& order) {
    // A failed ASSERT leaves only this helper; the caller carries on with the round.
    ASSERT_EQ(order.size(), g.slots.size());
    for (const Slot& s : g.slots) EXPECT_EQ(std::count(order.begin(), order.end(), s.id), 1);
    // An id that is absent yields order.size(), a position after all the others.
    const auto at = [&](std::uint64_t id) {
        return std::find(order.begin(), order.end(), id) - order.begin();
    };
    for (const Route& r : g.routes) {
        if (!r.feedback) {
            EXPECT_LT(at(r.from), at(r.to));
        }
    }
}

TEST(GraphFuzz, RandomGraphsValidateAndRenderFinitely) {
    // One generator supplies both the patches and the test's own decisions, so adding or removing
    // a draw changes everything after it.
    Generator gen(0x5A12E7u);
    // The renderer is kept across rounds, so each accepted patch replaces the one before it with
    // its leftover state.
    GraphRenderer renderer(48000.0);
    renderer.set_running(true);
    std::vector<Frame> out(512);
    std::size_t accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        const GraphPatch g = gen.graph();
        const RenderOrder order = g.render_order();
        const std::optional<std::string> refused = renderer.configure(g);
        // The renderer must accept exactly what render_order accepts and give the same text
        // otherwise; two empty optionals compare equal.
        EXPECT_EQ(refused, order.error);
        if (order.error) continue;
        ++accepted;
        expect_consistent_order(g, order.slots);
        if (gen.chance(0.1)) renderer.set_midi_mode(gen.chance(0.5));
        if (gen.chance(0.05)) renderer.set_voice_limits(gen.below(4), gen.below(4));
        for (int step = 0; step < 4; ++step) {
            // Slot numbers go up to 8, one beyond the largest valid id, and often name a slot the
            // patch does not have.
            renderer.action(gen.below(9), gen.action());
            renderer.set_face(gen.below(26), gen.chance(0.05) ? gen.odd_number() : gen.unit());
            // Block lengths of 1 to 512 frames rarely match the 64-frame feedback delay, so blocks
            // end at uneven places within it.
            const std::span<Frame> part = std::span(out).first(1 + gen.below(out.size()));
            renderer.render(part);
            for (const Frame& f : part) {
                ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right)) << "round " << round;
                ASSERT_LE(std::fabs(f.left), 1.0f);
                ASSERT_LE(std::fabs(f.right), 1.0f);
            }
        }
        // Checks the signals inside each slot as well, since a limited output could hide a value
        // that is not finite there.
        for (std::uint64_t slot : renderer.order) {
            for (double s : renderer.current(slot).signals) ASSERT_TRUE(std::isfinite(s));
        }
        // Stops and restarts between patches; the comma keeps both calls under the condition.
        if (gen.chance(0.1)) renderer.set_running(false), renderer.set_running(true);
        (void)renderer.mix_view();
        (void)renderer.view(gen.below(9));
    }
    // The generator must reach the renderer often enough to mean something.
    EXPECT_GT(accepted, 1000u);
}

} // namespace
} // namespace sarnet::dsp::graph
