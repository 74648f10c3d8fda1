#include "framework/platform/main_thread.hpp"

#include <atomic>
#include <thread>

namespace quillory::framework::platform {
namespace {

// A default-constructed id names no thread, so nothing is the main thread
// before the first record.
std::atomic<std::thread::id> main_thread_id{};
static_assert(std::atomic<std::thread::id>::is_always_lock_free);

} // namespace

void record_main_thread() noexcept { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() noexcept { return main_thread_id.load() == std::this_thread::get_id(); }

} // namespace quillory::framework::platform
