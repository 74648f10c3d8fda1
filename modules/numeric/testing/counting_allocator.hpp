#pragma once
// A counting global allocator for allocation tests: include it from exactly
// one source file of a test executable (it replaces that program's global
// operator new and delete). Every form is replaced, the nothrow and aligned
// ones included (the standard library's temporary buffers use them), so
// that the pairs stay matched under the address sanitizer.
//
// `allocations` counts every allocation; `failing_after` set to n >= 0 lets
// n more allocations succeed and fails every one after that (-1: none fail).

#include <atomic>
#include <cstdlib>
#include <new>

namespace quillory::testing {

inline std::atomic<long> allocations{0};
// The allocations of the calling thread alone (a render path beside worker threads).
inline thread_local long thread_allocations = 0;
inline std::atomic<long> failing_after{-1};

namespace detail {

inline bool refuse() noexcept {
    const long left = failing_after.load(std::memory_order_relaxed);
    if (left < 0) return false;
    if (left == 0) return true;
    failing_after.store(left - 1, std::memory_order_relaxed);
    return false;
}

inline void* counted(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++thread_allocations;
    if (refuse()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

inline void* counted(std::size_t size, std::align_val_t align) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++thread_allocations;
    if (refuse()) return nullptr;
    const auto a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0));
}

inline void* or_throw(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace detail
} // namespace quillory::testing

// GCC takes these replacements for a mismatched malloc / delete pair when it
// inlines them; they are the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qt_alloc = quillory::testing::detail;

void* operator new(std::size_t n) { return qt_alloc::or_throw(qt_alloc::counted(n)); }
void* operator new[](std::size_t n) { return qt_alloc::or_throw(qt_alloc::counted(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return qt_alloc::counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return qt_alloc::counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return qt_alloc::or_throw(qt_alloc::counted(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return qt_alloc::or_throw(qt_alloc::counted(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qt_alloc::counted(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return qt_alloc::counted(n, a);
}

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
