#pragma once
// What the editor and the audio side of one Sarnet engine instance
// (oscillator A, B or C) share: the link to the instance's live worker bus,
// a compact sequence-counted copy of a Memory Material snapshot, the
// editor's engine actions, its request bits, the master gain for display and
// whether the editor shows the oscillator.
//
// Neither side waits on it. The audio side touches only atomics and the
// lock-free action queue; `read` only try-locks and checks the sequence
// counter. The compact frame is made of relaxed atomic words ordered by
// fences around the counter, so a reader that races a writer sees whole
// words and throws a torn copy away.

#include "framework/runtime/bounded_queue.hpp"
#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"
#include "src/sarnet/bus.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace sarnet::zephyl {

// An editor action for one engine of the instance.
struct QueuedAction {
    std::uint64_t engine = 0;
    dsp::EngineAction action{};
};

struct DisplayState {
    static constexpr std::size_t action_slots = 256;
    // The snapshot's 22 state values and its coupling.
    static constexpr std::size_t value_count = 23;
    static constexpr std::size_t scope_size = 128;
    // Request bit: reset the engine ("Reset material").
    static constexpr std::uint32_t reset_request = 1u << 7;
    static constexpr std::uint32_t fault_flag = 1u << 0;
    static constexpr std::uint32_t running_flag = 1u << 1;

    DisplayState() = default;
    DisplayState(const DisplayState&) = delete;
    DisplayState& operator=(const DisplayState&) = delete;

    // Writes the compact frame from `snapshot`. Called where the audio side
    // is built, not on the audio thread; concurrent calls are serialised.
    void publish(const dsp::Snapshot& snapshot);
    // Fills `out` with the best Memory Material state at hand: the linked
    // worker's live snapshot, else the compact frame; leaves `out` as it was
    // when neither can be had without waiting or the copy would be torn.
    void read(dsp::Snapshot& out) const;

    // Replaces the link to the live worker bus.
    void link(std::shared_ptr<Bus> bus);
    // The linked bus, or none.
    std::shared_ptr<Bus> bus() const;
    // The same without waiting: none while a writer holds the link.
    std::shared_ptr<Bus> try_bus() const;

    // The editor pushes (a full queue drops the action), the slot pops.
    quillory::framework::BoundedQueue<QueuedAction> actions{action_slots};
    // Set by the editor with an atomic or, taken by the slot with an exchange.
    std::atomic<std::uint32_t> requests{0};
    // The module's master gain for display; NaN while not known.
    std::atomic<float> master{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<bool> visible{false};
    // Odd while the compact frame is being written.
    std::atomic<std::uint64_t> sequence{0};

  private:
    mutable std::shared_mutex bus_mutex_;
    std::shared_ptr<Bus> bus_;

    std::mutex publish_mutex_;
    std::array<std::atomic<float>, value_count> values_{};
    std::array<std::atomic<float>, scope_size> scope_{};
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<std::uint32_t> flags_{0};
};

} // namespace sarnet::zephyl
