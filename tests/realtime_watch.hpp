// A watch over what the audio thread does inside a process call: with the
// project's counting allocator linked (quillory_counting_allocator), it
// counts the allocations and, replacing pthread_mutex_lock for the whole
// program, the locks that the calling thread makes between arm() and
// disarm(). Include it in one source file of a test program only.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "testing/counting_allocator.hpp"

namespace quillory::realtime_watch {

inline thread_local bool armed = false;
inline std::atomic<int> locks{0};

// Counts from zero what the calling thread does from now on.
inline void arm() {
    locks = 0;
    testing::reset_counted_allocations();
    testing::set_counting(true);
    armed = true;
}

inline void disarm() {
    armed = false;
    testing::set_counting(false);
}

inline int allocations() {
    return static_cast<int>(testing::counted_allocations());
}

} // namespace quillory::realtime_watch

// Exported, so that a plug-in file loaded at run time reaches it too.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (quillory::realtime_watch::armed) quillory::realtime_watch::locks.fetch_add(1);
    return next(mutex);
}
