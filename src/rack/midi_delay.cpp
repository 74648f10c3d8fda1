/*
 * Keeps timed events in a ring, oldest at the head, until their due sample. pop_due looks at the
 * head alone and hands out one event per call, which relies on due times that do not fall from
 * head to tail; that holds as long as `now` does not run backwards.
 */
#include "src/rack/midi_delay.hpp"

#include <algorithm>
#include <limits>

namespace quillory::rack {

std::optional<framework::TimedEvent> MidiDelay::push(std::uint64_t now,
                                                     const framework::TimedEvent& event) noexcept {
    std::optional<framework::TimedEvent> dropped;
    if (count_ == kCapacity) {
        dropped = ring_[head_].event;
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturates, since a wrapped sum would be a small due time and release the event at once.
    const std::uint64_t due = now > max - delay_ ? max : now + delay_;
    ring_[(head_ + count_) % kCapacity] = {due, event};
    ++count_;
    return dropped;
}

std::optional<framework::TimedEvent> MidiDelay::pop_due(std::uint64_t now) noexcept {
    if (count_ == 0 || ring_[head_].due > now) return std::nullopt;
    const framework::TimedEvent e = ring_[head_].event;
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return e;
}

void MidiDelay::retime(std::uint64_t now, std::uint64_t new_delay) noexcept {
    if (new_delay == delay_) return;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const bool later = new_delay > delay_;
    const std::uint64_t change = later ? new_delay - delay_ : delay_ - new_delay;
    for (std::size_t i = 0; i < count_; ++i) {
        auto& due = ring_[(head_ + i) % kCapacity].due;
        // With the delay cut from 100 to 40 at now = 500, a due time of 590 becomes 530, while 520
        // would become 460 and is raised to 500.
        const std::uint64_t moved =
            later ? (due > max - change ? max : due + change) : (due < change ? 0 : due - change);
        due = std::max(now, moved);
    }
    delay_ = new_delay;
}

} // namespace quillory::rack
