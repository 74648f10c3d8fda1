// Conventions every host-facing object follows: one atomic reference count
// per object shared by all its interfaces, queryInterface that hands out the
// pointer adjusted to the asked interface, and no exception across the
// boundary.
#pragma once

#include <atomic>
#include <exception>
#include <new>
#include <string_view>

#include "framework/log/log.hpp"
#include "framework/vst3/funknown.hpp"

namespace quillory::framework {

// The reference count of one host-facing object; 1 at creation.
class RefCount {
  public:
    // Returns the count after the increment.
    vst3::uint32 add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the count after the decrement; the caller destroys the object at 0.
    vst3::uint32 release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    vst3::uint32 load() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::atomic<vst3::uint32> count_{1};
};

// One row of an object's interface table: the id asked and the pointer that
// answers it.
struct InterfaceEntry {
    const vst3::Uid* iid;
    void* pointer;
};

// Looks iid up in the table. On a match stores the pointer, adds a reference
// and returns kResultOk; otherwise stores null and returns kNoInterface. A
// null id or out pointer gives kInvalidArgument.
template <std::size_t N>
vst3::tresult query_table(const InterfaceEntry (&table)[N], RefCount& count, const char* iid,
                          void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    if (iid == nullptr) {
        *obj = nullptr;
        return vst3::kInvalidArgument;
    }
    for (const InterfaceEntry& entry : table) {
        if (entry.iid->matches(iid)) {
            *obj = entry.pointer;
            count.add();
            return vst3::kResultOk;
        }
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

// Runs body and turns any escaping exception into a logged error and the
// given result, so that nothing propagates into the host.
template <typename Result, typename Body>
Result guard(std::string_view operation, Result on_error, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        log::error("quillory::wrapper", "{} failed: out of memory", operation);
    } catch (const std::exception& e) {
        log::error("quillory::wrapper", "{} failed: {}", operation, e.what());
    } catch (...) {
        log::error("quillory::wrapper", "{} failed: unknown exception", operation);
    }
    return on_error;
}

} // namespace quillory::framework
