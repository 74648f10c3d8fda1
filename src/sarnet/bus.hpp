#pragma once
// What one engine worker shares with the engine instance (or editor) that
// started it and with the editor: a command queue in, an audio queue out, a
// few atomic words and flags, and three views behind mutexes that every
// side only try-locks. Nothing here makes a caller wait.

#include "framework/runtime/bounded_queue.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"
#include "modules/sarnet-dsp/memory_material.hpp"
#include "src/sarnet/worker_command.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sarnet::zephyl {

// One rendered frame; `index` is the worker's running frame number, 0 for
// the first frame it renders.
struct AudioFrame {
    std::uint64_t index = 0;
    float left = 0.0f;
    float right = 0.0f;
};

// A bounded single-producer single-consumer queue of audio frames that
// knows how many frames it holds. Push and pop never wait and never
// allocate; a push into a full ring fails, a pop from an empty one returns
// false.
class AudioRing {
  public:
    explicit AudioRing(std::size_t capacity);

    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    // Producer side.
    bool try_push(const AudioFrame& frame) noexcept;
    // Consumer side.
    bool try_pop(AudioFrame& out) noexcept;
    // Frames queued now, from either side (a snapshot; the other side may
    // move it at once).
    std::size_t size() const noexcept;

  private:
    std::unique_ptr<AudioFrame[]> slots_;
    const std::size_t capacity_;
    // Running counts of frames pushed and popped; `slots_` is indexed by
    // them modulo the capacity.
    alignas(64) std::atomic<std::uint64_t> pushed_{0};
    alignas(64) std::atomic<std::uint64_t> popped_{0};
};

// A value behind a mutex that is only ever try-locked: a busy lock skips the
// publication or the read, so no side waits for the other.
template <typename T> class TryLocked {
  public:
    // Runs `f` on the value when the lock is free; false (and `f` not run)
    // when it is busy.
    template <typename F> bool try_with(F&& f) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        std::forward<F>(f)(value_);
        return true;
    }

  private:
    std::mutex mutex_;
    T value_{};
};

struct Bus {
    static constexpr std::size_t command_slots = 256;
    // Audio slots beyond the frames the worker keeps ready.
    static constexpr std::size_t audio_headroom = 128;
    static constexpr std::size_t readout_count = 24;

    // `capacity`: the number of frames the worker keeps ready.
    explicit Bus(std::size_t capacity);

    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The word that tells the editor which engine's parameters are
    // modulated: ((engine + 1) << 32) | mask.
    static std::uint64_t announcement_word(std::uint64_t engine, std::uint32_t mask) noexcept;
    // A readout word: ((engine + 1) << 32) | the bits of the value.
    static std::uint64_t readout_word(std::uint64_t engine, float value) noexcept;
    // The modulated value of parameter `index` as the editor may show it:
    // only when the word belongs to the announced engine, the parameter's bit
    // is announced and the worker has not stopped.
    std::optional<float> readout(std::size_t index) const noexcept;

    const std::size_t capacity;

    // The audio thread and the editor push, the worker pops.
    quillory::framework::BoundedQueue<WorkerCommand> commands{command_slots};
    // The worker pushes, the instance pops.
    AudioRing audio;
    std::array<std::atomic<std::uint64_t>, readout_count> readouts{};
    // The latest Memory Material state of the worker's engine host.
    TryLocked<std::optional<dsp::Snapshot>> memory;
    // The graph's mixed view, while a graph plays.
    TryLocked<dsp::View> mix_view;
    // The playing engine's view (or the graph's front node's) and its engine.
    TryLocked<std::pair<std::uint64_t, dsp::View>> view;
    std::atomic<std::uint64_t> announcement{0};
    // The owning instance's frame count after its latest frame.
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<bool> stop{false};
    // Not offline: the engines may use threads of their own.
    std::atomic<bool> realtime{true};
    // The editor shows this instance; the worker publishes views only then.
    std::atomic<bool> visible{false};
};

} // namespace sarnet::zephyl
