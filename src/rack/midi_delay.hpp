#pragma once
// The MIDI delay queue of one synth module: host events wait here until the
// signal that reaches the module has caught up with them (the latency of
// the modules ahead of it in the chain). A ring of 8,192 entries allocated
// once; it never grows.

#include "framework/audio/records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillory::rack {

class MidiDelay {
  public:
    static constexpr std::size_t kCapacity = 8192;

    struct Entry {
        std::uint64_t due = 0;
        framework::TimedEvent event;
    };

    MidiDelay() : ring_(kCapacity) {}

    std::uint64_t delay() const noexcept { return delay_; }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // Queues the event due `delay` samples after `now`. With the queue full
    // the oldest entry is taken out first and returned, for the caller to
    // deliver at once.
    std::optional<framework::TimedEvent> push(std::uint64_t now,
                                              const framework::TimedEvent& event) noexcept;
    // The oldest entry's event when it is due at or before `now`.
    std::optional<framework::TimedEvent> pop_due(std::uint64_t now) noexcept;
    // Sets a new delay, moving every queued due time by the change, never
    // before `now`.
    void retime(std::uint64_t now, std::uint64_t new_delay) noexcept;
    void clear() noexcept {
        head_ = 0;
        count_ = 0;
    }

    // The queued entries, oldest first, for tests.
    const Entry& at(std::size_t i) const noexcept { return ring_[(head_ + i) % kCapacity]; }

  private:
    std::vector<Entry> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t delay_ = 0;
};

} // namespace quillory::rack
