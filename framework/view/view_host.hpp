#pragma once
// What the editor view and its GUI context need of the plug-in instance. The
// instance's shared state (WrapperInner) implements it; tests use a stand-in.
//
// Every operation is called on the host's main thread, except that
// attached_view() is also read by tasks scheduled from other threads, and
// that an editor drawing on a thread of its own calls, from that thread,
// attached_view(), has_component_handler(), host_id(),
// pending_normalized_value(), get_state(), schedule_gui() and
// editor_calls(): these must be safe on any thread, must not wait for the
// main thread and must not call the host.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "framework/params/param_ptr.hpp"
#include "framework/params/plugin_state.hpp"
#include "framework/runtime/task.hpp"
#include "framework/view/editor_calls.hpp"
#include "framework/vst3/funknown.hpp"
#include "framework/vst3/types.hpp"

namespace quillory::framework {

class Editor;
class WrapperView;

// The instance's slot of the attached view: one writer or several readers at
// a time. Holds a reference to the view it stores.
class AttachedViewSlot {
  public:
    AttachedViewSlot() = default;
    AttachedViewSlot(const AttachedViewSlot&) = delete;
    AttachedViewSlot& operator=(const AttachedViewSlot&) = delete;
    ~AttachedViewSlot() { set(nullptr); }

    // Stores view (adding a reference) or none, and releases the view stored
    // before. The release happens after the lock is let go.
    void set(WrapperView* view) noexcept;
    // Clears the slot when it holds view.
    void clear_if(const WrapperView* view) noexcept;
    // The view with a reference added for the caller, or null.
    WrapperView* acquire() const noexcept;
    // Like acquire, but null at once when a writer holds the lock: for
    // threads that must not wait.
    WrapperView* try_acquire() const noexcept;
    bool is_set() const noexcept;
    // Calls use with the stored view (or null) while the lock is held, so
    // that the slot's own reference keeps it alive: for threads that must
    // not hold a reference, since their release could be the view's last.
    // use must not call back into the slot.
    template <typename Use> decltype(auto) peek(Use&& use) const {
        std::shared_lock lock(mutex_);
        return use(static_cast<const WrapperView*>(view_));
    }

  private:
    mutable std::shared_mutex mutex_;
    WrapperView* view_ = nullptr;
};

class ViewHost {
  public:
    ViewHost() = default;
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;
    virtual ~ViewHost() = default;

    // --- editor and view bookkeeping ---------------------------------------
    // The plug-in's editor (the same object for every view), null when the
    // plug-in has none, and the mutex held around every call to it.
    virtual std::shared_ptr<Editor> editor() = 0;
    virtual std::mutex& editor_mutex() = 0;
    // The view the host has attached; tasks that need the view go to it.
    virtual AttachedViewSlot& attached_view() = 0;

    // --- the host's component handler, by host parameter id -----------------
    virtual bool has_component_handler() = 0;
    virtual void begin_edit(std::uint32_t id) = 0;
    virtual void perform_edit(std::uint32_t id, double normalized) = 0;
    virtual void end_edit(std::uint32_t id) = 0;

    // --- parameters ----------------------------------------------------------
    // (The value operations carry the instance's own signatures, so that its
    // existing functions are the overrides.)
    // The host id of a registered parameter, else nothing.
    virtual std::optional<std::uint32_t> host_id(ParamPtr param) const = 0;
    // The text id of a registered host id, else nothing.
    virtual std::optional<std::string_view> text_id(std::uint32_t id) const = 0;
    // Whether the host is processing: values then wait for the processor.
    virtual bool processing_active() const = 0;
    // The sample rate of the current set-up, if there is one.
    virtual std::optional<float> sample_rate() const = 0;
    // Parks a value for the processor (while processing).
    virtual vst3::tresult queue_controller_value(std::uint32_t id, float value) noexcept = 0;
    // Sets the parameter at once (not processing).
    virtual vst3::tresult
    set_normalized_value_by_hash(std::uint32_t id, float value,
                                 std::optional<float> sample_rate) noexcept = 0;
    // An editor gesture's value: parked while processing (the instance also
    // hands it to the audio side when the host need not deliver it back),
    // else applied at once.
    virtual vst3::tresult editor_set_parameter(std::uint32_t id, float value) noexcept {
        if (processing_active()) return queue_controller_value(id, value);
        return set_normalized_value_by_hash(id, value, sample_rate());
    }
    // The value parked for the processor, if any.
    virtual std::optional<float> pending_normalized_value(std::uint32_t id) const = 0;

    // --- state and tasks -----------------------------------------------------
    // The whole state as a host state save writes it. Also called on the
    // editor's own thread: it reads the parameters' atomic values and the
    // trees' persisted fields (which guard themselves), so it never waits on
    // the audio thread; while a state load runs on another thread it may mix
    // old and new values, as a host's own getState from another thread may.
    virtual PluginState get_state() = 0;
    // Applies a record as a host state load does; true on success.
    virtual bool set_state_inner(PluginState& state) = 0;
    // Runs the task now on the main thread, else queues it; false when dropped.
    virtual bool schedule_gui(const Task& task) noexcept = 0;

    // --- the host's run loop through the plug frame ---------------------------
    // A view was attached with the host's plug frame (null without one),
    // which may offer the host's Linux run loop: the instance's queued tasks
    // may run on it until view_removed. Main thread.
    virtual void view_attached(vst3::FUnknown* frame) noexcept { (void)frame; }
    // The attached view is being removed: nothing is run from that run loop
    // any more, and what was queued runs by other means. Main thread.
    virtual void view_removed() noexcept {}

    // --- the editor's calls from a thread of its own --------------------------
    // Gestures, resize requests and state loads waiting for the main thread,
    // in the editor's order; an EditorCallsTask has them carried out.
    EditorCallQueue& editor_calls() noexcept { return editor_calls_; }

  private:
    EditorCallQueue editor_calls_;
};

} // namespace quillory::framework
