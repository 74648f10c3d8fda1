// Every engine's view drawn from empty lists and from lists of random
// lengths full of random, huge, not-a-number and infinite numbers, through
// the real draw list: nothing fails, nothing reads out of range (the
// sanitizer runs check that), and no vertex leaves the finite range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "src/ui/sarnet/engine/engine_scene.hpp"
#include "src/ui/sarnet/engine/engine_visuals.hpp"
#include "src/ui/sarnet/engine/tests/painted_frame.hpp"
#include "src/ui/sarnet/engine/workspace.hpp"

namespace quillory::ui::sarnet {
namespace {

namespace dsp = ::sarnet::dsp;
namespace zephyl = ::sarnet::zephyl;

// A seeded source of awkward numbers. Each draw advances the one generator, so adding, removing or
// reordering calls changes every value drawn afterwards.
class Numbers {
  public:
    explicit Numbers(std::uint32_t seed) : rng_(seed) {}
    double next() {
        // pick_ gives 0 to 9. Each of the six cases takes a tenth of the draws and the default the
        // remaining four tenths, so ordinary small numbers stay the most frequent.
        switch (pick_(rng_)) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
            // The distribution requires that the width of its range, here 2e300, does not exceed
            // the largest double, about 1.8e308.
            return std::uniform_real_distribution<double>(-1e300, 1e300)(rng_);
        case 4:
            // Reaches past what a 32-bit integer can hold while still being ordinary for a float.
            return std::uniform_real_distribution<double>(-1e10, 1e10)(rng_);
        case 5:
            // Whole numbers that could pass for counts or indices, some of them negative or past
            // the end of a list.
            return static_cast<double>(
                std::uniform_int_distribution<std::int64_t>(-100, 5000)(rng_));
        default:
            return std::uniform_real_distribution<double>(-2.0, 2.0)(rng_);
        }
    }
    // Both ends are included, so 0 gives an empty list, and a bound of 1 serves as a coin toss for
    // the flags.
    std::size_t length(std::size_t most) {
        return std::uniform_int_distribution<std::size_t>(0, most)(rng_);
    }

  private:
    std::mt19937 rng_;
    std::uniform_int_distribution<int> pick_{0, 9};
};

// Every list gets its own random length, so a drawing that takes one list's size for another's is
// caught out.
dsp::View random_view(Numbers& n) {
    dsp::View v;
    v.primary.resize(n.length(1200));
    for (double& x : v.primary) x = n.next();
    v.secondary.resize(n.length(600));
    for (double& x : v.secondary) x = n.next();
    v.segments.resize(n.length(40));
    for (auto& item : v.segments) {
        for (double& x : item) x = n.next();
    }
    v.scope.resize(n.length(300));
    for (float& x : v.scope) x = static_cast<float>(n.next());
    // Up to 300 wide letters, enough to overrun a status line.
    v.text = std::string(n.length(300), 'w');
    v.stopped = n.length(1) == 1;
    return v;
}

// The lists in a frame are filled over the size they already have; only their contents are random,
// unlike those of a view.
dsp::Snapshot random_frame(Numbers& n) {
    dsp::Snapshot s;
    for (float& x : s.scope) x = static_cast<float>(n.next());
    for (double& x : s.position) x = n.next();
    for (double& x : s.offset) x = n.next();
    for (double& x : s.hardening) x = n.next();
    s.energy = n.next();
    s.coupling = n.next();
    s.scope_pos = static_cast<std::uint64_t>(n.length(1'000'000));
    s.fault = n.length(1) == 1;
    return s;
}

// The ASSERT checks return from this helper only, which is why it returns void. The calling test
// records the failure and goes on with its next round.
void expect_finite_vertices(ImDrawData* data) {
    ASSERT_NE(data, nullptr);
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer) {
            ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
        }
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                // An index counts from its command's vertex offset: with an offset of 65536, index
                // 3 means vertex 65539. The sum has to stay inside the list's vertex buffer.
                ASSERT_LT(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + e)],
                          static_cast<unsigned>(list->VtxBuffer.Size));
            }
        }
    }
}

TEST(EngineViewFuzz, EveryEngineDrawsAnyView) {
    ui::testing::HeadlessImGui imgui({1440, 980}, true);
    Numbers numbers(20261227);
    const PanelRect visual{{466, 160}, {1000, 640}};
    // Engines run from 0 to 18, so -1, 19 and 20 check that an unknown number is drawn without
    // harm too.
    for (int engine = -1; engine <= 20; ++engine) {
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(::testing::Message() << "engine " << engine << " round " << round);
            // Round 0 is the empty view and draws nothing from the generator; the other seven
            // rounds are random.
            const dsp::View view = round == 0 ? dsp::View{} : random_view(numbers);
            // Alternates, so both settings meet random views: true in rounds 1, 3, 5 and 7.
            const bool free_running = round % 2 == 1;
            testing::painted_frame(
                imgui, {1440, 980},
                [&](Painter& painter) {
                    engine_scene::draw(painter, visual, engine, view);
                    engine_visuals::draw(painter, visual, engine, view, free_running);
                    engine_visuals::draw_primary(painter, visual, engine, view);
                },
                SceneTransform{1.0f, {0.0, 0.0}});
            // Draw data belongs to the frame just painted, so it has to be checked before the next
            // round starts a new one.
            expect_finite_vertices(imgui.draw_data());
        }
    }
}

TEST(EngineViewFuzz, TheWorkspaceDrawsAnyViewAndFrame) {
    ui::testing::HeadlessImGui imgui({1440, 980}, true);
    Numbers numbers(7);
    // One bus serves all the engines, so at the start of an engine the slot still holds the
    // previous engine's view until it is overwritten.
    auto bus = std::make_shared<zephyl::Bus>(64);
    for (int engine = 0; engine <= 18; ++engine) {
        auto controls = zephyl::Controls::with_engine(engine);
        zephyl::DisplayState display;
        display.link(bus);
        // Declared outside the round loop so that the cached view and its engine carry over from
        // one round to the next, as they do between frames.
        dsp::View view;
        int view_engine = -1;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(::testing::Message() << "engine " << engine << " round " << round);
            const dsp::View live = random_view(numbers);
            // The view is published under the engine's own number, because update_view skips a
            // live view with any other.
            bus->view.try_with([&](auto& slot) {
                slot = {static_cast<std::uint64_t>(engine), live};
            });
            const dsp::Snapshot frame = random_frame(numbers);
            imgui.mouse_move({600, 690});
            testing::painted_frame(
                imgui, {1440, 980},
                [&](Painter& painter) {
                    workspace::draw_visual(painter, {{466, 126}, {1000, 723}}, {view, view_engine},
                                           *controls, display, frame);
                },
                SceneTransform{0.75f, {10.0, 5.0}});
            expect_finite_vertices(imgui.draw_data());
        }
    }
}

} // namespace
} // namespace quillory::ui::sarnet
