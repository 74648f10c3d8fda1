/*
 * Carries audio frames through a lock-free ring and packs engine-tagged values into single 64-bit
 * words. Each side of the ring advances only its own counter, and its release store hands the slot
 * over to the other side. The words carry the engine in their upper half, so `readout` can reject
 * a value left behind by another engine.
 */
#include "src/sarnet/bus.hpp"

#include <algorithm>
#include <bit>

namespace sarnet::zephyl {

AudioRing::AudioRing(std::size_t capacity)
    : slots_(std::make_unique<AudioFrame[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

bool AudioRing::try_push(const AudioFrame& frame) noexcept {
    const std::uint64_t tail = pushed_.load(std::memory_order_relaxed);
    const std::uint64_t head = popped_.load(std::memory_order_acquire);
    // The counters never wrap to the capacity, so their difference is the fill level: 10 pushed
    // and 6 popped fill a ring of 4.
    if (tail - head >= capacity_) return false;
    slots_[tail % capacity_] = frame;
    pushed_.store(tail + 1, std::memory_order_release);
    return true;
}

bool AudioRing::try_pop(AudioFrame& out) noexcept {
    const std::uint64_t head = popped_.load(std::memory_order_relaxed);
    const std::uint64_t tail = pushed_.load(std::memory_order_acquire);
    if (head == tail) return false;
    out = slots_[head % capacity_];
    popped_.store(head + 1, std::memory_order_release);
    return true;
}

std::size_t AudioRing::size() const noexcept {
    // The pop count first: the push count read after it is never smaller.
    const std::uint64_t head = popped_.load(std::memory_order_acquire);
    const std::uint64_t tail = pushed_.load(std::memory_order_acquire);
    // Both sides may move between the loads. With capacity 4, a pop count of 10 and a push count
    // later read as 17 would give 7, hence the cap.
    return static_cast<std::size_t>(std::min<std::uint64_t>(tail - head, capacity_));
}

Bus::Bus(std::size_t frames) : capacity(frames), audio(frames + audio_headroom) {}

std::uint64_t Bus::announcement_word(std::uint64_t engine, std::uint32_t mask) noexcept {
    // Engine 2 with mask 0b101 gives 3 in the upper half and 5 in the lower; the added 1 keeps
    // engine 0 distinct from an unset word.
    return (engine + 1) << 32 | mask;
}

std::uint64_t Bus::readout_word(std::uint64_t engine, float value) noexcept {
    return (engine + 1) << 32 | std::bit_cast<std::uint32_t>(value);
}

std::optional<float> Bus::readout(std::size_t index) const noexcept {
    if (index >= readout_count || stop.load(std::memory_order_acquire)) return std::nullopt;
    const std::uint64_t announced = announcement.load(std::memory_order_acquire);
    const std::uint64_t word = readouts[index].load(std::memory_order_acquire);
    if (word == 0 || word >> 32 != announced >> 32 || (announced >> index & 1u) == 0) {
        return std::nullopt;
    }
    return std::bit_cast<float>(static_cast<std::uint32_t>(word));
}

} // namespace sarnet::zephyl
