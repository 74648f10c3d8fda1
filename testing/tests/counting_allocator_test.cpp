// The counting allocator: what each switch counts, every form of operator
// new, and allocations made to fail.
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <new>
#include <thread>

namespace quillory::testing {
namespace {

// Direct calls, which the compiler may not elide as it may a new-expression.
void allocate_once() {
    ::operator delete(::operator new(16));
}

long allocations_elsewhere(Threads threads) {
    CountingScope scope(threads);
    std::thread other(allocate_once);
    other.join();
    return scope.allocations();
}

TEST(CountingAllocator, CountsTheCallingThreadOrEveryThread) {
    {
        CountingScope scope;
        allocate_once();
        EXPECT_EQ(scope.allocations(), 1);
        // The probe of a check leaves the count as it was.
        EXPECT_TRUE(scope.sees_an_allocation());
        EXPECT_EQ(scope.allocations(), 1);
    }
    // Only a thread's own switch counts it (the count of starting a thread
    // aside, which is the calling thread's).
    const long own = [] {
        CountingScope scope;
        std::thread other([] {});
        other.join();
        return scope.allocations();
    }();
    EXPECT_EQ(allocations_elsewhere(Threads::This), own);
    EXPECT_EQ(allocations_elsewhere(Threads::Every), own + 1);
    // Outside a scope nothing is counted.
    reset_counted_allocations();
    allocate_once();
    EXPECT_EQ(counted_allocations(), 0);
    EXPECT_FALSE(counts_an_allocation());
}

TEST(CountingAllocator, CountsEveryFormOfNew) {
    CountingScope scope;
    ::operator delete[](::operator new[](8));
    ::operator delete(::operator new(8, std::nothrow));
    ::operator delete[](::operator new[](8, std::nothrow));
    ::operator delete (::operator new (64, std::align_val_t{64}), std::align_val_t{64});
    ::operator delete[](::operator new[](64, std::align_val_t{64}), std::align_val_t{64});
    void* aligned = ::operator new (64, std::align_val_t{64}, std::nothrow);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
    ::operator delete (aligned, std::align_val_t{64});
    EXPECT_EQ(scope.allocations(), 6);
}

// Frees are counted apart from allocations, on the thread that frees, in
// every form of delete, and a delete of null is no free.
TEST(CountingAllocator, CountsFreesOnTheFreeingThread) {
    void* kept = ::operator new(16);
    void* elsewhere = ::operator new(16);
    {
        CountingScope scope;
        ::operator delete(kept);
        EXPECT_EQ(scope.frees(), 1);
        EXPECT_EQ(scope.allocations(), 0);
        ::operator delete(nullptr);
        ::operator delete[](::operator new[](8));
        ::operator delete (::operator new(8), std::size_t{8});
        ::operator delete(::operator new(8, std::nothrow), std::nothrow);
        ::operator delete (::operator new (64, std::align_val_t{64}), std::align_val_t{64});
        ::operator delete[](::operator new[](64, std::align_val_t{64}), std::size_t{64},
                            std::align_val_t{64});
        EXPECT_EQ(scope.frees(), 6);
        // The probe of a check leaves the count of frees as it was too.
        EXPECT_TRUE(scope.sees_an_allocation());
        EXPECT_EQ(scope.frees(), 6);
        std::thread other([elsewhere] { ::operator delete(elsewhere); });
        other.join();
        // Another thread's free is its own.
        EXPECT_EQ(scope.frees(), 6);
    }
}

TEST(CountingAllocator, FailsEveryAllocationAfterTheAllowedOnes) {
    fail_allocations_after(1);
    void* first = ::operator new(8, std::nothrow);
    void* second = ::operator new(8, std::nothrow);
    bool threw = false;
    try {
        ::operator delete(::operator new(8));
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    fail_allocations_after(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(threw);
    ::operator delete(first);
    void* again = ::operator new(8, std::nothrow);
    EXPECT_NE(again, nullptr);
    ::operator delete(again);
}

} // namespace
} // namespace quillory::testing
