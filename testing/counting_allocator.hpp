#pragma once
// A counting global allocator for the checks that code allocates nothing
// (or only what it should). Linking the `quillory_counting_allocator`
// target replaces the program's global operator new and delete in every
// form, the nothrow and aligned ones included (the standard library's
// temporary buffers use them), so that the pairs stay matched under the
// address sanitizer. Only tests and benchmarks link it.
//
// Counting has a switch per thread: allocations of a thread whose switch is
// on are counted, and those of every thread while the program-wide switch
// is on (for work that other threads may do meanwhile). A CountingScope
// sets the count to zero and turns one switch on for its life.
//
// Frees (operator delete of storage, not of null) are counted under the
// same switches, apart from the allocations.
//
// `fail_allocations_after(n)` with n >= 0 lets n more allocations succeed,
// on any thread, and fails every one after that; -1 makes none fail.

namespace quillory::testing {

// Turns the calling thread's switch on or off.
void set_counting(bool on) noexcept;
// Turns the switch of every thread on or off.
void set_counting_every_thread(bool on) noexcept;

// Allocations counted since the last reset.
long counted_allocations() noexcept;
void reset_counted_allocations() noexcept;

// Frees counted since the last reset.
long counted_frees() noexcept;
void reset_counted_frees() noexcept;

void fail_allocations_after(long n) noexcept;

// Makes one allocation (that no compiler may leave out) and tells whether
// the count saw it, taking it out of the count again.
bool counts_an_allocation() noexcept;

enum class Threads { This, Every };

// Counts, from zero, the allocations and frees of the calling thread (or of every
// thread) while it exists.
class CountingScope {
  public:
    explicit CountingScope(Threads threads = Threads::This) noexcept : threads_(threads) {
        reset_counted_allocations();
        reset_counted_frees();
        switch_to(true);
    }
    ~CountingScope() { switch_to(false); }
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;

    long allocations() const noexcept { return counted_allocations(); }
    long frees() const noexcept { return counted_frees(); }

    // Makes one allocation and tells whether the count saw it; the count
    // goes on from where it was.
    bool sees_an_allocation() const noexcept { return counts_an_allocation(); }

  private:
    void switch_to(bool on) noexcept {
        if (threads_ == Threads::This) {
            set_counting(on);
        } else {
            set_counting_every_thread(on);
        }
    }
    Threads threads_;
};

} // namespace quillory::testing
