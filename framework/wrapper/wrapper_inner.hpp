// The shared state of one plug-in instance. The host-facing Wrapper holds
// it, and so do the instance's run-loop handler (weakly) and queued worker
// tasks (weakly); the instance ends when the Wrapper lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "framework/audio/records.hpp"
#include "framework/platform/linux/eventfd_waker.hpp"
#include "framework/runtime/bounded_queue.hpp"
#include "framework/runtime/main_thread_event_loop.hpp"
#include "framework/runtime/task.hpp"
#include "framework/runtime/worker_thread.hpp"
#include "framework/view/view_host.hpp"
#include "framework/vst3/controller.hpp"
#include "framework/vst3/processor.hpp"
#include "framework/vst3/stream.hpp"
#include "framework/vst3/view.hpp"
#include "framework/wrapper/atomic_record.hpp"
#include "framework/wrapper/midi_events.hpp"
#include "framework/wrapper/param_registry.hpp"
#include "framework/wrapper/plugin.hpp"

namespace quillory::framework {

// The host's component handler: one writer or several readers at a time.
// Holds a reference to the handler it stores.
class ComponentHandlerSlot {
  public:
    ComponentHandlerSlot() = default;
    ComponentHandlerSlot(const ComponentHandlerSlot&) = delete;
    ComponentHandlerSlot& operator=(const ComponentHandlerSlot&) = delete;
    ~ComponentHandlerSlot() { set(nullptr); }

    // Stores handler (adding a reference to it) or none, and releases the
    // handler stored before.
    void set(vst3::IComponentHandler* handler);

    // The handler with a reference added for the caller, or null. The lock is
    // not held while the caller uses it, so the host may replace the handler
    // from inside a call.
    vst3::IComponentHandler* acquire() const;

    // Whether a handler is stored; touches no host object, so any thread may
    // ask.
    bool is_set() const;

  private:
    mutable std::shared_mutex mutex_;
    vst3::IComponentHandler* handler_ = nullptr;
};

class RunLoopHandler;

// A parameter change or an event of one process call, timed from the start
// of the host block.
struct BlockEntry {
    std::uint32_t timing = 0;
    bool is_param = false;
    std::uint32_t param_id = 0;
    float value = 0.0f;
    TimedEvent event;
};

// An editor value for a parameter the host is not expected to deliver back,
// on its way to the audio side, with the controller-value word read right
// after the value was parked.
struct EditorHandoff {
    std::uint32_t param_id = 0;
    float value = 0.0f;
    std::uint64_t word = 0;
};

class WrapperInner final : public MainThreadExecutor,
                           public ViewHost,
                           public std::enable_shared_from_this<WrapperInner> {
  public:
    static constexpr std::size_t kBlockListCapacity = 4096;
    static constexpr std::size_t kPieceQueueCapacity = 1024;
    static constexpr std::size_t kEditorHandoffCapacity = 256;
    // setState refuses records longer than this.
    static constexpr std::int64_t kMaxStateBytes = 64 << 20;

    // WrapperInner::new: builds the plug-in object of the class, the registry
    // of its parameters and the task machinery. May throw; the factory turns
    // that into a failed createInstance.
    static std::shared_ptr<WrapperInner> create(const PluginClass& plugin_class);
    ~WrapperInner() override;

    WrapperInner(const WrapperInner&) = delete;
    WrapperInner& operator=(const WrapperInner&) = delete;

    const PluginClass& plugin_class() const { return plugin_class_; }
    const AudioIOLayout& layout() const { return plugin_class_.layout; }
    const ParamRegistry& registry() const { return *registry_; }
    Params& params() { return *params_; }

    // The plug-in lock guards the plug-in object and its audio side.
    std::mutex plugin_lock;
    std::unique_ptr<Plugin> plugin;

    // Taken by a state restore for its whole run; the process call only tries it.
    std::mutex state_mutex;

    std::atomic<bool> is_processing{false};
    std::atomic<std::uint32_t> current_latency{0};
    ComponentHandlerSlot component_handler;

    // --- controller values ------------------------------------------------------
    // Parks a value for the processor while the host processes.
    vst3::tresult queue_controller_value(std::uint32_t id, float value) noexcept override;
    // Sets the parameter and settles its controller value; tells the editor
    // (through a task) when the value changed. Safe on the audio thread.
    vst3::tresult set_normalized_value_by_hash(std::uint32_t id, float value,
                                               std::optional<float> sample_rate) noexcept override;
    // An editor gesture's value (before the host hears of it through
    // performEdit). Not processing: sets the parameter at once. Processing:
    // parks the value; for a parameter without kCanAutomate in its host flags,
    // which hosts need not deliver back, it also hands the value to the audio
    // side, which applies and settles it at the start of its next block unless
    // a newer value or a clear reached the word first.
    vst3::tresult editor_set_parameter(std::uint32_t id, float value) noexcept override;
    double get_param_normalized(std::uint32_t id) const noexcept;
    vst3::tresult set_param_normalized(std::uint32_t id, double value) noexcept;

    // --- tasks --------------------------------------------------------------------
    // Runs the task now on the main thread, else queues it for the main loop;
    // false when it was dropped. Never blocks or allocates.
    bool schedule_gui(const Task& task) noexcept override;
    // Queues a task for the class's shared worker; false when dropped.
    bool schedule_background(const Task& task) noexcept;
    void execute(const Task& task, bool is_main_thread) noexcept override;
    // Runs the queued main-thread tasks; does nothing off the main thread.
    std::size_t drain() noexcept;
    // For hosts without a run loop: drains on their main-thread calls.
    void drain_without_run_loop() noexcept;
    // Registers the wake-up descriptor with the Linux run loop that the
    // context offers, when it offers one and none is registered yet.
    void attach_run_loop(vst3::FUnknown* context) noexcept;
    void detach_run_loop() noexcept;
    // Whether a run loop (the host context's, or the attached view's plug
    // frame's) drains the queued tasks.
    bool has_run_loop() const noexcept;
    // Many hosts offer their run loop only through the editor's plug frame:
    // while a view is attached, the wake-up descriptor is registered with
    // that one too, unless the host context's run loop already drains.
    // Removing the view takes it off again; what was queued meanwhile runs
    // with the next host call.
    void view_attached(vst3::FUnknown* frame) noexcept override;
    void view_removed() noexcept override;
    int wake_fd() const noexcept { return waker_->fd(); }
    const std::shared_ptr<WorkerThread>& worker() const { return worker_; }
    // Sees every executed task first; for tests. Set it before tasks run.
    std::function<void(const Task&, bool)> task_observer;

    // --- set-up, activation, processing -------------------------------------------
    std::optional<BufferConfig> buffer_config() const noexcept { return buffer_config_.load(); }
    void set_buffer_config(const BufferConfig& config) noexcept { buffer_config_.store(config); }
    ProcessStatus last_status() const noexcept { return last_status_.load(); }
    vst3::tresult set_active(bool state) noexcept;
    vst3::tresult set_processing(bool state) noexcept;
    vst3::tresult process(vst3::ProcessData& data) noexcept;

    // --- state -----------------------------------------------------------------------
    vst3::tresult get_state(vst3::IBStream& stream) noexcept;
    vst3::tresult set_state(vst3::IBStream& stream) noexcept;
    // Applies a record (migrated in place first); true on success.
    bool set_state_inner(PluginState& state) override;

    // --- the editor view ------------------------------------------------------------
    std::shared_ptr<Editor> editor() override { return editor_; }
    std::mutex& editor_mutex() override { return editor_mutex_; }
    AttachedViewSlot& attached_view() override { return view_; }
    bool has_component_handler() override;
    void begin_edit(std::uint32_t id) override;
    void perform_edit(std::uint32_t id, double normalized) override;
    void end_edit(std::uint32_t id) override;
    std::optional<std::uint32_t> host_id(ParamPtr param) const override;
    std::optional<std::string_view> text_id(std::uint32_t id) const override;
    bool processing_active() const override { return is_processing.load(); }
    std::optional<float> sample_rate() const override;
    std::optional<float> pending_normalized_value(std::uint32_t id) const override;
    // The whole state as getState writes it.
    PluginState get_state() override;

    // The latency the plug-in last reported; written under the plug-in lock.
    std::uint32_t recorded_latency = 0;

  private:
    explicit WrapperInner(const PluginClass& plugin_class);

    // Swaps a latency (the recorded one, read under the plug-in lock) into
    // the current latency; true when it differs from the previous one (a
    // restart is due).
    bool publish_latency(std::uint32_t latency) noexcept;
    vst3::tresult process_locked(vst3::ProcessData& data, const BufferConfig& config,
                                 bool& restart);
    void collect(vst3::ProcessData& data, std::uint32_t samples);
    void sort_block_list();
    // Applies the editor values handed over since the last call and settles
    // their words; lock-free, allocates nothing.
    void apply_editor_handoffs(std::optional<float> sample_rate) noexcept;

    const PluginClass plugin_class_;
    Params* params_ = nullptr;
    std::unique_ptr<ParamRegistry> registry_;
    const ParamPtr* bypass_ = nullptr;

    std::unique_ptr<platform::EventFdWaker> waker_;
    std::unique_ptr<MainThreadEventLoop> loop_;
    std::shared_ptr<WorkerThread> worker_;
    // One registration of the wake-up descriptor with a host run loop; both
    // hold a reference.
    struct RunLoopRegistration {
        vst3::linux_ui::IRunLoop* run_loop = nullptr;
        RunLoopHandler* handler = nullptr;
    };
    // Registers with the run loop that source offers; empty when it offers
    // none or refuses.
    RunLoopRegistration register_with_run_loop(vst3::FUnknown* source) noexcept;
    static void unregister(RunLoopRegistration registration) noexcept;

    // Guards both registrations.
    mutable std::mutex run_loop_mutex_;
    RunLoopRegistration host_run_loop_;
    RunLoopRegistration view_run_loop_;
    std::atomic<bool> has_run_loop_{false};
    // Set when a task was queued off the main thread since the last drain.
    std::atomic<bool> queued_{false};

    AtomicRecord<std::optional<BufferConfig>> buffer_config_;
    AtomicRecord<ProcessStatus> last_status_;
    std::atomic<bool> reported_missing_setup_{false};

    // Used by the process call alone while it runs.
    std::vector<BlockEntry> block_list_;
    std::vector<BlockEntry> sort_scratch_;
    std::vector<TimedEvent> piece_queue_;
    NoteExpressionController note_expressions_;

    // Editor values bound for the audio side (editor_set_parameter).
    BoundedQueue<EditorHandoff> editor_handoffs_{kEditorHandoffCapacity};

    // Keeps getState and setState from interleaving.
    std::mutex state_call_mutex_;

    // The plug-in's editor, taken once when the instance is built, and the
    // view the host has attached.
    std::shared_ptr<Editor> editor_;
    std::mutex editor_mutex_;
    AttachedViewSlot view_;
};

} // namespace quillory::framework
