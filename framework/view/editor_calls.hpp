#pragma once
// The calls an editor makes on a thread of its own (the window shell's UI
// thread, when the host offers no run loop) that may only reach the host on
// its main thread: edit gestures, resize requests and whole-state loads. They
// wait here in the order the editor made them until the main thread carries
// them out (run_editor_calls, framework/view/wrapper_gui_context.hpp), woken
// by an EditorCallsTask through the instance's main-thread task source.
//
// One queue per plug-in instance, so that every context of the instance (one
// per attached view, and the rack's module contexts around it) shares one
// order.
//
// The queue never refuses a call. Once `coalesce_above` calls are waiting
// (the main thread has not turned for a long while), a new value for a
// parameter whose newest waiting call is a value, with no begin or end of
// that parameter and no state load after it, replaces that value instead of
// being added: the host then sees fewer intermediate values of the gesture
// but the same last one, in the same place relative to its begin and end.
// Begins, ends, state loads and any value that cannot join one are always
// added, so a gesture is never cut short and never ends before it begins.
// A resize request joins one that is already waiting at any fill level: both
// ask for the editor's requested size at the moment they run.
//
// While a value waits (or is being carried out), pending_value reports it, so
// the editor reads its own write at once; afterwards the value is where the
// main thread put it (the parameter, or its parked controller value).
//
// Thread safety: one mutex guards everything; it is held only to add, take or
// settle one call or to read one value, never while a call is carried out.
// The editor's thread allocates here (it is not a real-time thread); the
// audio thread never touches the queue.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "framework/params/plugin_state.hpp"

namespace quillory::framework {

class EditorCallQueue {
  public:
    static constexpr std::size_t kCoalesceAbove = 4096;

    // A gesture's begin, value and end, by host parameter id.
    struct Begin {
        std::uint32_t id = 0;
        friend bool operator==(const Begin&, const Begin&) = default;
    };
    struct Set {
        std::uint32_t id = 0;
        float value = 0.0f;
        friend bool operator==(const Set&, const Set&) = default;
    };
    struct End {
        std::uint32_t id = 0;
        friend bool operator==(const End&, const End&) = default;
    };
    // Ask the host for the editor's requested size.
    struct Resize {
        friend bool operator==(const Resize&, const Resize&) = default;
    };
    // Apply a whole state as a host state load does.
    struct Load {
        PluginState state;
        friend bool operator==(const Load&, const Load&) = default;
    };
    using Call = std::variant<Begin, Set, End, Resize, Load>;

    // A call taken for carrying out, with its place in the editor's order.
    struct Taken {
        Call call;
        std::uint64_t sequence = 0;
    };

    explicit EditorCallQueue(std::size_t coalesce_above = kCoalesceAbove)
        : coalesce_above_(coalesce_above) {}
    EditorCallQueue(const EditorCallQueue&) = delete;
    EditorCallQueue& operator=(const EditorCallQueue&) = delete;

    // Adds the call after every earlier one; false when it joined a call that
    // was already waiting (a coalesced value or a second resize request).
    bool push(Call call);

    // The oldest waiting call, else nothing. Main thread.
    std::optional<Taken> take();
    // A taken Set has been carried out: its value is no longer reported here
    // unless a newer one waits.
    void settled(const Taken& taken) noexcept;

    // The value of the newest Set of that parameter that is waiting or being
    // carried out, else nothing. Lock-free when no value waits at all.
    std::optional<float> pending_value(std::uint32_t id) const;

    // How many calls wait. Lock-free.
    std::size_t waiting() const noexcept { return waiting_.load(); }

  private:
    // What the queue knows of one parameter.
    struct Track {
        // The newest Set of it and its newest Begin or End.
        std::uint64_t set_sequence = 0;
        std::uint64_t fence_sequence = 0;
        // The value reported to the editor while its Set waits or is being
        // carried out.
        bool has_value = false;
        float value = 0.0f;
    };
    // The waiting Set that a new value of id may replace, else null.
    Set* joinable_set(std::uint32_t id);
    void report(Track& track, float value);
    static std::optional<std::uint32_t> id_of(const Call& call) noexcept;

    const std::size_t coalesce_above_;
    mutable std::mutex mutex_;
    std::deque<Call> calls_;
    // The sequence number of calls_.front(); the next call gets
    // front_sequence_ + calls_.size(). Numbers start at 1.
    std::uint64_t front_sequence_ = 1;
    // The newest state load; no value joins across it.
    std::uint64_t load_fence_ = 0;
    bool resize_waiting_ = false;
    std::unordered_map<std::uint32_t, Track> tracks_;
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::size_t> values_reported_{0};
};

} // namespace quillory::framework
