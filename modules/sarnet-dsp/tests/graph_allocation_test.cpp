// Rendering a configured graph allocates nothing once its engines exist.
//
// The counting allocator replaces this program's global operator new.

#include "modules/sarnet-dsp/graph/graph_renderer.hpp"

#include <gtest/gtest.h>

#include "testing/counting_allocator.hpp"

namespace sarnet::dsp::graph {
namespace {

TEST(GraphAllocation, RenderingAndFacesAllocateNothing) {
    GraphPatch g = factory_graphs()[2]; // audio, excitation and a feedback modulation cable
    g.layers = 4;
    g.slots.push_back(Slot::make(6, Engine::Snowflake));
    g.slots.push_back(Slot::make(7, Engine::MemoryMaterial));
    g.routes.push_back({4, 6, RouteKind::Mod, 1, 0.4, Signal::Strain});
    g.routes.push_back({7, 4, RouteKind::Excite, 3, 0.5, Signal::Left});
    g.routes.push_back({6, 7, RouteKind::Audio, 0, 0.5, Signal::Mix, true});
    GraphRenderer r(48000.0);
    ASSERT_FALSE(r.configure(g));
    r.set_running(true);
    r.broadcast(EngineAction::with_f64(op::trigger, 1.0));
    std::vector<Frame> out(512);
    r.render(out); // engines are made on first use

    const quillory::testing::CountingScope counting(quillory::testing::Threads::Every);
    for (std::size_t n : {1u, 63u, 64u, 100u, 512u, 7u}) {
        r.set_face(4, 0.3);
        r.set_face(1, 0.7);
        r.render(std::span(out).first(n));
    }
    EXPECT_EQ(counting.allocations(), 0);
}

} // namespace
} // namespace sarnet::dsp::graph
