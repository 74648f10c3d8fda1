// A watch over what the audio thread does inside a process call: it
// replaces operator new and pthread_mutex_lock for the whole program and
// counts both while `armed` is set on the calling thread. Include it in one
// source file of a test program only.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace quillory::realtime_watch {

inline thread_local bool armed = false;
inline std::atomic<int> allocations{0};
inline std::atomic<int> locks{0};

inline void* counted_alloc(std::size_t size) {
  if (armed) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace quillory::realtime_watch

void* operator new(std::size_t size) { return quillory::realtime_watch::counted_alloc(size); }
void* operator new[](std::size_t size) { return quillory::realtime_watch::counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (quillory::realtime_watch::armed) quillory::realtime_watch::allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (quillory::realtime_watch::armed) quillory::realtime_watch::allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Exported, so that a plug-in file loaded at run time reaches it too.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (quillory::realtime_watch::armed) quillory::realtime_watch::locks.fetch_add(1);
  return next(mutex);
}
