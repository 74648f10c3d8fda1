#pragma once
// The modulation one module receives in one frame: up to 32 (target id,
// offset) pairs, each offset the clamped sum of every route reaching that
// target. A plain value living for one frame; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rack_modulation {

struct OffsetEntry {
    std::uint32_t target = 0;
    float offset = 0.0f;
};

class Offsets {
  public:
    static constexpr std::size_t kCapacity = 32;
    static constexpr float kLimit = 4.0f;

    // Adds delta to the target's offset, clamped to -4..4 after every
    // addition. A zero, infinite or NaN delta changes nothing; a new target
    // beyond the 32nd is dropped.
    void add(std::uint32_t target, float delta) noexcept;
    // The target's offset, or 0 when it has none.
    float get(std::uint32_t target) const noexcept;
    // The used entries in the order their targets were first added.
    std::span<const OffsetEntry> iter() const noexcept { return {entries_.data(), count_}; }
    bool empty() const noexcept { return count_ == 0; }

  private:
    std::array<OffsetEntry, kCapacity> entries_{};
    std::size_t count_ = 0;
};

} // namespace rack_modulation
