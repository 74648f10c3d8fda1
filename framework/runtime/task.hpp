#pragma once
// Units of work that must run on the host's main thread (or, for plug-in
// tasks, on the shared background worker), and the object that carries them
// out.

#include <cstdint>
#include <type_traits>
#include <variant>

namespace quillory::framework {

// A task of the plug-in itself. It has no payload: this plug-in posts none.
struct PluginTask {};

// Every parameter value may have changed (after a state load): the editor
// rereads them all.
struct ParamValuesChangedTask {};

// One parameter took a new value: the editor is told the host id and value.
struct ParamValueChangedTask {
    std::uint32_t param_id = 0;
    float normalized = 0.0f;
};

// Ask the host to restart the component with these VST3 restart flags
// (kParamValuesChanged 4, kLatencyChanged 8, ...).
struct RestartTask {
    std::int32_t flags = 0;
};

// Ask the host to resize the editor view to the editor's requested size.
struct ResizeRequestTask {};

// An editor drawing on a thread of its own made calls that must reach the
// host on its main thread (edit gestures, resize requests, state loads);
// they wait, in order, in the instance's editor-call queue: carry them out.
struct EditorCallsTask {};

// The six kinds in their fixed order; Task::index() is the kind number.
using Task = std::variant<PluginTask, ParamValuesChangedTask, ParamValueChangedTask, RestartTask,
                          ResizeRequestTask, EditorCallsTask>;

// Tasks travel through preallocated lock-free channels by plain copies.
static_assert(std::is_trivially_copyable_v<Task>);

// Carries out tasks; implemented by the plug-in instance's wrapper.
class MainThreadExecutor {
  public:
    virtual ~MainThreadExecutor() = default;
    // Runs one task. `is_main_thread` is true when called on the host's main
    // thread (the main-thread task source) and false on the background
    // worker. Must not throw: a task that cannot be carried out does nothing.
    virtual void execute(const Task& task, bool is_main_thread) noexcept = 0;
};

} // namespace quillory::framework
