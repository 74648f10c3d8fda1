/*
 * Replaces the global operator new and delete with versions over malloc, aligned_alloc and free. A
 * request passes through counted(), which adds it to the count and then asks refuse() whether it
 * may succeed; the throwing forms turn a null result into std::bad_alloc through or_throw(), and
 * the nothrow forms hand it back. Each delete form ends in release(). The thread-local switch
 * belongs to one thread, while the other switch, both counts and the failure budget are shared by
 * the whole program.
 */
#include "testing/counting_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quillory::testing {
namespace {

// Plain thread-local data of the program itself: reading it allocates
// nothing, even on a thread that is just starting or ending.
thread_local bool t_counting = false;
std::atomic<bool> g_counting_every_thread{false};
std::atomic<long> g_counted{0};
std::atomic<long> g_freed{0};
// Allocations still allowed before failures start: negative means no limit, and 0 refuses each
// request until a new value is set.
std::atomic<long> g_failing_after{-1};

// Uses up one unit of the budget per request. With 2 set, two requests pass and leave 1, then 0;
// the third and later ones are refused.
bool refuse() noexcept {
    const long left = g_failing_after.load(std::memory_order_relaxed);
    if (left < 0) return false;
    if (left == 0) return true;
    g_failing_after.store(left - 1, std::memory_order_relaxed);
    return false;
}

bool counting_here() noexcept {
    return t_counting || g_counting_every_thread.load(std::memory_order_relaxed);
}

void count() noexcept {
    if (counting_here()) g_counted.fetch_add(1, std::memory_order_relaxed);
}

// Frees of storage (not of null) are counted under the same switches.
void release(void* p) noexcept {
    if (p != nullptr && counting_here()) g_freed.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

void* counted(std::size_t size) noexcept {
    // Counting comes before the refusal, so a request made to fail still counts as an allocation.
    count();
    if (refuse()) return nullptr;
    // malloc(0) may return null, which or_throw() would take for a failure, so an empty request
    // asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* counted(std::size_t size, std::align_val_t align) noexcept {
    count();
    if (refuse()) return nullptr;
    const auto a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc traditionally requires:
    // 100 bytes at 64 become 128. Size 0 rounds to 0, so one whole alignment unit is added.
    return std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0));
}

void* or_throw(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

} // namespace

void set_counting(bool on) noexcept {
    t_counting = on;
}

void set_counting_every_thread(bool on) noexcept {
    g_counting_every_thread.store(on, std::memory_order_relaxed);
}

long counted_allocations() noexcept {
    return g_counted.load(std::memory_order_relaxed);
}

void reset_counted_allocations() noexcept {
    g_counted.store(0, std::memory_order_relaxed);
}

long counted_frees() noexcept {
    return g_freed.load(std::memory_order_relaxed);
}

void reset_counted_frees() noexcept {
    g_freed.store(0, std::memory_order_relaxed);
}

// Works by the difference in the counts around one new and delete pair, then subtracts just that
// difference, so earlier counts survive. The probe also takes one unit of a positive failure
// budget.
bool counts_an_allocation() noexcept {
    const long before = g_counted.load(std::memory_order_relaxed);
    const long freed_before = g_freed.load(std::memory_order_relaxed);
    ::operator delete(::operator new(1, std::nothrow));
    const long seen = g_counted.load(std::memory_order_relaxed) - before;
    g_counted.fetch_sub(seen, std::memory_order_relaxed);
    g_freed.fetch_sub(g_freed.load(std::memory_order_relaxed) - freed_before,
                      std::memory_order_relaxed);
    return seen == 1;
}

void fail_allocations_after(long n) noexcept {
    g_failing_after.store(n, std::memory_order_relaxed);
}

} // namespace quillory::testing

// GCC takes these replacements for a mismatched malloc / delete pair when it
// inlines them; they are the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qt = quillory::testing;

void* operator new(std::size_t n) {
    return qt::or_throw(qt::counted(n));
}
void* operator new[](std::size_t n) {
    return qt::or_throw(qt::counted(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return qt::counted(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return qt::counted(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return qt::or_throw(qt::counted(n, a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return qt::or_throw(qt::counted(n, a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qt::counted(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qt::counted(n, a);
}

// Memory from malloc and from aligned_alloc both goes back through free, so the delete forms can
// ignore size and alignment.
void operator delete(void* p) noexcept {
    qt::release(p);
}
void operator delete[](void* p) noexcept {
    qt::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    qt::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    qt::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    qt::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    qt::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    qt::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    qt::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    qt::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    qt::release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qt::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qt::release(p);
}

#pragma GCC diagnostic pop
