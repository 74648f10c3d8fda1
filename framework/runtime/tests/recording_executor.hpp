#pragma once
// A MainThreadExecutor for tests: records every task it runs, with the
// main-thread flag and the running thread.

#include "framework/runtime/task.hpp"

#include <mutex>
#include <thread>
#include <vector>

namespace quillory::framework::test_support {

struct ExecutedTask {
    Task task;
    bool is_main_thread;
    std::thread::id thread;
};

class RecordingExecutor : public MainThreadExecutor {
  public:
    void execute(const Task& task, bool is_main_thread) noexcept override {
        {
            std::lock_guard lock(mutex_);
            executed_.push_back({task, is_main_thread, std::this_thread::get_id()});
        }
        on_execute(task);
    }

    std::vector<ExecutedTask> executed() const {
        std::lock_guard lock(mutex_);
        return executed_;
    }

  protected:
    // Runs after the task is recorded, outside the lock.
    virtual void on_execute(const Task&) noexcept {}

  private:
    mutable std::mutex mutex_;
    std::vector<ExecutedTask> executed_;
};

inline Task value_task(std::uint32_t id) {
    return ParamValueChangedTask{id, 0.25f};
}

} // namespace quillory::framework::test_support
