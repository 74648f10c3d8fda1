#include "framework/runtime/worker_thread.hpp"

#include "framework/platform/thread_name.hpp"
#include "framework/runtime/bounded_queue.hpp"

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <semaphore>
#include <variant>

namespace quillory::framework {
namespace {

struct TaskMessage {
    Task task;
    std::weak_ptr<MainThreadExecutor> executor;
};
struct ShutdownMessage {};
using Message = std::variant<TaskMessage, ShutdownMessage>;

} // namespace

// Shared by the WorkerThread and its thread, so that a detached thread can
// finish with it after the WorkerThread is gone.
struct WorkerThread::Channel {
    BoundedQueue<Message> queue{kCapacity};
    // One count per message pushed.
    std::counting_semaphore<> available{0};
    // Set when the thread is to stop after its current task without a
    // shutdown message (the detaching case).
    std::atomic<bool> stop{false};

    bool push(Message&& message) noexcept {
        if (!queue.try_push(std::move(message))) return false;
        available.release();
        return true;
    }

    void take(Message& message) noexcept {
        available.acquire();
        // The count guarantees a message; its producer may still be writing
        // an older cell, which takes a moment at most.
        while (!queue.try_pop(message)) std::this_thread::yield();
    }

    void run() noexcept {
        while (!stop.load()) {
            Message message;
            take(message);
            auto* task = std::get_if<TaskMessage>(&message);
            if (task == nullptr) return; // shutdown
            // The instance may be gone; skip its task, other instances share
            // this worker.
            if (const auto executor = task->executor.lock()) executor->execute(task->task, false);
        }
    }
};

WorkerThread::WorkerThread(std::shared_ptr<Channel> channel, std::thread thread)
    : channel_(std::move(channel)), thread_(std::move(thread)) {}

std::shared_ptr<WorkerThread> WorkerThread::spawn() {
    auto channel = std::make_shared<Channel>();
    // The worker is returned only once it carries its name, so that it is
    // recognisable from the moment an instance holds it.
    std::latch named(1);
    std::thread thread([channel, &named]() noexcept {
        platform::set_current_thread_name(kThreadName);
        named.count_down();
        channel->run();
    });
    named.wait();
    return std::shared_ptr<WorkerThread>(new WorkerThread(std::move(channel), std::move(thread)));
}

WorkerThread::~WorkerThread() {
    if (std::this_thread::get_id() == thread_.get_id()) {
        // The last reference went inside a task on this very thread; joining
        // here would wait for ourselves.
        channel_->stop.store(true);
        thread_.detach();
        return;
    }
    // Wait for room: the worker is running and makes some.
    while (!channel_->push(ShutdownMessage{})) std::this_thread::yield();
    thread_.join();
}

bool WorkerThread::post(const Task& task, std::weak_ptr<MainThreadExecutor> executor) noexcept {
    return channel_->push(TaskMessage{task, std::move(executor)});
}

namespace {

// The process-wide table of live workers by plug-in class, created on first
// use. The mutex is held only while a worker is looked up or started.
struct HandleMap {
    std::mutex mutex;
    std::map<WorkerClassKey, std::weak_ptr<WorkerThread>> workers;
};

HandleMap& handle_map() {
    static HandleMap map;
    return map;
}

} // namespace

std::shared_ptr<WorkerThread> shared_worker(const WorkerClassKey& key) noexcept {
    try {
        HandleMap& map = handle_map();
        std::lock_guard lock(map.mutex);
        std::weak_ptr<WorkerThread>& entry = map.workers[key];
        if (auto live = entry.lock()) return live;
        auto started = WorkerThread::spawn();
        entry = started;
        return started;
    } catch (...) {
        return nullptr;
    }
}

} // namespace quillory::framework
