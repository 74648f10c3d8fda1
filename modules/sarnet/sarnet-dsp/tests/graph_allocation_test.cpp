// Rendering a configured graph allocates nothing once its engines exist.
//
// This file replaces the test program's global allocator with a counting
// one. Every form of operator new and delete is replaced, the nothrow and
// aligned ones included (the standard library's temporary buffers use
// them), so that the pairs stay matched under the address sanitizer.

#include "modules/sarnet/sarnet-dsp/graph/graph_renderer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocation_count{0};

void* counted(std::size_t size) noexcept {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* counted(std::size_t size, std::align_val_t align) noexcept {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0));
}

void* or_throw(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) { return or_throw(counted(n)); }
void* operator new[](std::size_t n) { return or_throw(counted(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return or_throw(counted(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return or_throw(counted(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return counted(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return counted(n, a); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#pragma GCC diagnostic pop

namespace sarnet::dsp::graph {
namespace {

long allocations() { return allocation_count.load(); }

TEST(GraphAllocation, RenderingAndFacesAllocateNothing) {
    GraphPatch g = factory_graphs()[2];  // audio, excitation and a feedback modulation cable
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
    r.render(out);  // engines are made on first use

    const long before = allocations();
    for (std::size_t n : {1u, 63u, 64u, 100u, 512u, 7u}) {
        r.set_face(4, 0.3);
        r.set_face(1, 0.7);
        r.render(std::span(out).first(n));
    }
    EXPECT_EQ(allocations(), before);
}

} // namespace
} // namespace sarnet::dsp::graph
