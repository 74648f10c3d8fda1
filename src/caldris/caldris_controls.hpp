#pragma once
// The Caldris module's parameter tree: one host parameter per table row that
// the host may see, the editor's copy of all 192 normalized slot values, the
// persisted state text, and the two words through which the editor hands
// work to the audio thread.
//
// Editor and audio thread share three lock-free channels:
// - the stored values and the edit word: the editor writes the values with
//   plain stores (`store`); the edit word counts the open multi-slot edits
//   (`EditScope`) and the finished ones; `try_read_values` skips a read
//   while an edit is open and discards one during which the word changed.
//   Two threads may write at once (an editor drawing on its own thread and
//   a state restore on the main thread): the word is one atomic, so every
//   open and close is counted and the audio side reads again once both are
//   done;
// - the pending-command word: the faceplate sets a command's bit with an
//   atomic OR, the audio side takes the word with an exchange at a block
//   start;
// - the display block (`CaldrisDisplay`).

#include "framework/params/float_param.hpp"
#include "framework/params/param_ptr.hpp"
#include "framework/params/params.hpp"
#include "modules/caldris-dsp/params.hpp"
#include "src/caldris/persisted_state.hpp"
#include "src/caldris/value_text.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace quillory::caldris {

// How the faceplate changes a host parameter: the begin, perform and end of
// an edit gesture through the editor's context, which also applies the value
// locally.
class ParamSetter {
  public:
    virtual ~ParamSetter() = default;
    virtual void raw_begin_set_parameter(framework::ParamPtr param) = 0;
    virtual void raw_set_parameter_normalized(framework::ParamPtr param, float normalized) = 0;
    virtual void raw_end_set_parameter(framework::ParamPtr param) = 0;
};

// True for the 27 slots the rack may modulate: 11-15, 31-37 and 61-75. The
// target id of a slot is slot + 1.
bool rack_target_supported(std::uint32_t slot) noexcept;

// The pending-command bit of a command slot (90 "Clear tail" bit 0 up to 93
// "Test burst" bit 3); 0 for any other slot.
constexpr std::uint32_t command_bit(std::uint32_t slot) noexcept {
    return slot >= ::caldris::params::slot::kClearTail &&
                   slot <= ::caldris::params::slot::kTestBurst
               ? 1u << (slot - ::caldris::params::slot::kClearTail)
               : 0u;
}

class CaldrisControls final : public framework::Params {
  public:
    using Values = ::caldris::params::Values;
    static constexpr std::size_t kSlotCount = ::caldris::params::kSlotCount;

    // Values at `default_values`, both words 0, and the 43 host parameters.
    CaldrisControls();

    // For each table row in row order whose slot has a parameter: id "p"
    // and the slot number, the empty group. The rack adds "cald_".
    framework::ParamList param_map() override;
    // Key "state": the blob of the current values, in lower-case hex.
    framework::FieldMap serialize_fields() const override;
    // Restores the table slots from "state"; any failure changes nothing.
    void deserialize_fields(const framework::FieldMap& fields) override;

    // The host parameter of a slot, or null (unused, command and hidden
    // slots, slots above 191).
    framework::FloatParam* param(std::uint32_t slot) noexcept;
    const framework::FloatParam* param(std::uint32_t slot) const noexcept;

    // The stored normalized value of a slot (0 above 191).
    double value(std::uint32_t slot) const noexcept;

    // The values to run or save: each table slot's stored value, or its host
    // parameter's value (clamped to 0..1) when that is finite and differs
    // as a 32-bit float, as after host automation. Other slots are 0.
    Values current_values() const noexcept;

    // `current_values` inside an edit-sequence read, for the audio thread:
    // false (and `out` unspecified) while a multi-slot edit is under way or
    // when one ran during the read. Lock-free, no allocation.
    bool try_read_values(Values& out) const noexcept;

    // Odd while a multi-slot edit is open; raised by two for each
    // outermost edit (overlapping edits of two threads count as one).
    std::uint64_t edit_sequence() const noexcept {
        const std::uint64_t word = edit_word_.load(std::memory_order_acquire);
        return 2 * (word >> kFinishedShift) + ((word & kOpenMask) != 0 ? 1 : 0);
    }

    // Editor: a plain store of one slot's normalized value, outside any
    // edit. On its own it suits a slot whose value stands alone (the
    // pattern seeds, which have no host parameter): the audio side may pick
    // it up at any read. Slots that must change together are stored inside
    // an `EditScope`. Slots above 191 are ignored.
    void store(std::uint32_t slot, double normalized) noexcept {
        if (slot < kSlotCount) store_slot(slot, normalized);
    }

    // Editor: one multi-slot edit for the lifetime of the scope. The edit
    // sequence is raised when the outermost scope opens and again when it
    // closes, so the audio side never applies a set of values with some of
    // the edit's stores made and others not; a scope opened inside another
    // (as `set_value` opens one) joins it, and so does one opened meanwhile
    // on another writing thread. Host gestures made inside the scope are
    // part of the edit. The audio thread never opens one.
    class EditScope {
      public:
        explicit EditScope(CaldrisControls& controls) noexcept : controls_(controls) {
            controls_.begin_edit();
        }
        ~EditScope() { controls_.end_edit(); }
        EditScope(const EditScope&) = delete;
        EditScope& operator=(const EditScope&) = delete;

      private:
        CaldrisControls& controls_;
    };

    // A faceplate control change (inside the caller's begin and end gesture
    // of the slot's parameter). Non-finite values, slots above 191 and slots
    // without a row are ignored; choices and switches snap to their step.
    // A realm switch puts the stage-bypass mode to independent; an engine
    // change in solo mode switches the three realms as gestures of their own
    // and the whole change is one multi-slot edit.
    void set_value(std::uint32_t slot, ParamSetter& setter, double normalized);

    // Faceplate: asks for a command to run at the next block start while
    // the module is on. Slots other than 90-93 are ignored.
    void request_command(std::uint32_t slot) noexcept;
    // Audio thread: the pending-command bits, cleared in the same step.
    std::uint32_t take_pending_commands() noexcept;
    std::uint32_t pending_commands() const noexcept {
        return pending_commands_.load(std::memory_order_relaxed);
    }

  private:
    void begin_edit() noexcept;
    void end_edit() noexcept;
    void store_slot(std::uint32_t slot, double v) noexcept {
        values_[slot].store(v, std::memory_order_relaxed);
    }
    // Stores the value and hands it to the slot's parameter (if any).
    void store_and_set(std::uint32_t slot, ParamSetter& setter, double v);

    std::array<std::unique_ptr<framework::FloatParam>, kSlotCount> params_;
    std::array<std::atomic<double>, kSlotCount> values_;
    // The open edit scopes of all writers (low bits) and the outermost
    // edits finished (high bits), in one word so that opening, closing and
    // reading never see the two apart.
    static constexpr unsigned kFinishedShift = 20;
    static constexpr std::uint64_t kOpenMask = (std::uint64_t{1} << kFinishedShift) - 1;
    std::atomic<std::uint64_t> edit_word_{0};
    std::atomic<std::uint32_t> pending_commands_{0};

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

} // namespace quillory::caldris
