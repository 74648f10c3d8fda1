// What the process call does besides processing: it must not allocate, and
// the only lock it may wait for is the plug-in lock. Both are watched by
// replacing operator new and pthread_mutex_lock in this program, armed only
// on the audio thread and only inside the call.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "tests/conformance/support.hpp"

namespace {

thread_local bool armed = false;
std::atomic<int> allocations{0};
std::atomic<int> locks{0};

void* counted_alloc(std::size_t size) {
  if (armed) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (armed) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (armed) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (armed) locks.fetch_add(1);
  return next(mutex);
}

namespace {

using namespace quillory;
using namespace quillory::conformance;

TEST_F(Conformance, OrdinaryProcessCallsAllocateNothingAndLockOnlyThePluginLock) {
  for (const vst3::Uid& id : both()) {
    host::Instance instance(module(), id);
    instance.start({48000.0, 512, vst3::kRealtime});
    const auto params = real_parameters(instance);
    // The watch sees into the plug-in file: its state save allocates, and
    // its process calls take the plug-in lock.
    armed = true;
    allocations = 0;
    instance.get_state();
    armed = false;
    ASSERT_GT(allocations.load(), 0);
    int calls = 0;
    int total_locks = 0;
    instance.before_process = [&] {
      allocations = 0;
      locks = 0;
      armed = true;
    };
    instance.after_process = [&] {
      armed = false;
      ++calls;
    };
    std::thread audio([&] {
      std::mt19937 rng(3);
      const auto input = noise(512, 9);
      std::vector<std::vector<float>> out(2, std::vector<float>(512));
      const float* in[] = {input[0].data(), input[1].data()};
      float* o[] = {out[0].data(), out[1].data()};
      const bool effect = instance.main_channels(vst3::kInput) > 0;
      for (int block = 0; block < 200; ++block) {
        std::vector<host::ParameterPoint> points;
        for (int k = 0; k < 16; ++k) {
          const auto& p = params[std::uniform_int_distribution<std::size_t>(0, params.size() - 1)(rng)];
          points.push_back({p.id, std::uniform_int_distribution<std::int32_t>(0, 511)(rng),
                            std::uniform_real_distribution<double>(0, 1)(rng)});
        }
        const vst3::Event events[] = {host::note_on(block % 512, 60, 1.0f), host::note_off(300, 60)};
        instance.process(effect ? std::span<const float* const>(in) : std::span<const float* const>(), o, 512, points,
                         events);
        EXPECT_EQ(allocations.load(), 0) << "block " << block;
        // One plug-in lock per piece: at most one piece per point, plus one.
        EXPECT_LE(locks.load(), 17) << "block " << block;
        total_locks += locks.load();
      }
    });
    audio.join();
    EXPECT_EQ(calls, 200);
    EXPECT_GE(total_locks, 200);
  }
}

}  // namespace
