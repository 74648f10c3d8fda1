#pragma once
// The background worker shared by all instances of one plug-in class.
//
// One thread named "bg-worker" per plug-in class runs the tasks posted to the
// background, in order, through the posting instance's executor. A posted
// task carries only a weak reference to its instance; a task whose instance
// has gone is skipped and the worker goes on with the others.
//
// shared_worker hands every instance of a class the same WorkerThread through
// a process-wide table of weak references. The thread is stopped and joined
// when the last strong reference goes; the next instance starts a new one.

#include "framework/runtime/task.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace quillory::framework {

// What tells plug-in classes apart in the worker table: the class's 16-byte id.
using WorkerClassKey = std::array<std::uint8_t, 16>;

class WorkerThread {
  public:
    static constexpr std::size_t kCapacity = 4096;
    static constexpr const char* kThreadName = "bg-worker";

    // Starts a new worker thread. Throws std::system_error when the thread
    // cannot be started (and std::bad_alloc).
    static std::shared_ptr<WorkerThread> spawn();

    // Stops the thread after the tasks posted before, then joins it. When the
    // last reference goes on the worker thread itself (a task dropped its
    // instance), the thread is told to stop and detached instead.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues a task for the worker; false when its channel is full. Never
    // blocks or allocates.
    bool post(const Task& task, std::weak_ptr<MainThreadExecutor> executor) noexcept;

    std::thread::id thread_id() const noexcept { return thread_.get_id(); }

  private:
    struct Channel;
    WorkerThread(std::shared_ptr<Channel> channel, std::thread thread);

    std::shared_ptr<Channel> channel_;
    std::thread thread_;
};

// The live worker of the class, started when the class has none. Returns null
// when a new worker cannot be started; the instance then runs without one.
std::shared_ptr<WorkerThread> shared_worker(const WorkerClassKey& key) noexcept;

} // namespace quillory::framework
