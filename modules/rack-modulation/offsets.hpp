#pragma once
// The modulation one module receives in one frame: up to 32 (target id,
// offset) pairs, each offset the clamped sum of every route reaching that
// target. A plain value living for one frame; nothing allocates. Both
// operations are short scans, inline because the rack frame calls them for
// every route and every module in every sample.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rack_modulation {

struct OffsetEntry {
    std::uint32_t target;
    float offset;
};

class Offsets {
  public:
    static constexpr std::size_t kCapacity = 32;
    static constexpr float kLimit = 4.0f;

    Offsets() noexcept {}

    // Adds delta to the target's offset, clamped to -4..4 after every
    // addition. A zero, infinite or NaN delta changes nothing; a new target
    // beyond the 32nd is dropped.
    void add(std::uint32_t target, float delta) noexcept {
        if (delta == 0.0f || !std::isfinite(delta)) return;
        for (std::size_t i = 0; i < count_; ++i) {
            if (entries_[i].target == target) {
                entries_[i].offset = std::clamp(entries_[i].offset + delta, -kLimit, kLimit);
                return;
            }
        }
        if (count_ == kCapacity) return;
        entries_[count_++] = {target, std::clamp(delta, -kLimit, kLimit)};
    }
    // The target's offset, or 0 when it has none.
    float get(std::uint32_t target) const noexcept {
        for (std::size_t i = 0; i < count_; ++i) {
            if (entries_[i].target == target) return entries_[i].offset;
        }
        return 0.0f;
    }
    // The used entries in the order their targets were first added.
    std::span<const OffsetEntry> iter() const noexcept { return {entries_.data(), count_}; }
    bool empty() const noexcept { return count_ == 0; }

  private:
    // Only entries below count_ are ever read, so a new table leaves the
    // rest unwritten: the rack makes five tables for every frame.
    std::array<OffsetEntry, kCapacity> entries_;
    std::size_t count_ = 0;
};

} // namespace rack_modulation
