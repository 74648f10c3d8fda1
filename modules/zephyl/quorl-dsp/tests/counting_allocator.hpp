#pragma once
// A counting global allocator for the allocation tests: include it from
// exactly one source file of a test executable (it replaces the global
// operator new and delete of that program).

#include <atomic>
#include <cstdlib>
#include <new>

namespace quorl::test_allocator {
inline std::atomic<long> allocations{0};
} // namespace quorl::test_allocator

// GCC takes the replacements below for a mismatched malloc / delete pair
// when it inlines them; they are the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    quorl::test_allocator::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#pragma GCC diagnostic pop
