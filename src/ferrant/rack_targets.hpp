#pragma once
// The controls of a Ferrant slot that rack connections may modulate: the
// modulation destinations 1..71 under their own numbers, then the
// audio-rate FM inputs of oscillators A, B and C.

#include "src/ferrant/slot_tables.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace ferrant {

struct RackTarget {
    std::uint32_t id;
    std::string_view text;
    friend constexpr bool operator==(const RackTarget&, const RackTarget&) = default;
};

inline constexpr std::uint32_t kFirstDestinationTarget = 1;
inline constexpr std::uint32_t kLastDestinationTarget = 71;
// Audio-rate FM into oscillators A, B and C (0xFF00..0xFF02).
inline constexpr std::uint32_t kAudioFmTargetA = 0xFF00;
inline constexpr std::uint32_t kAudioFmTargetC = kAudioFmTargetA + 2;
inline constexpr std::size_t kRackTargetCount = kLastDestinationTarget + 3;

inline constexpr std::array<RackTarget, kRackTargetCount> kRackTargets = [] {
    std::array<RackTarget, kRackTargetCount> out{};
    std::size_t i = 0;
    for (std::uint32_t id = kFirstDestinationTarget; id <= kLastDestinationTarget; ++id) {
        out[i++] = {id, kModDestinations[id]};
    }
    out[i++] = {kAudioFmTargetA, "Oscillator A Audio FM"};
    out[i++] = {kAudioFmTargetA + 1, "Oscillator B Audio FM"};
    out[i++] = {kAudioFmTargetC, "Oscillator C Audio FM"};
    return out;
}();

static_assert(kModDestinations.size() == kLastDestinationTarget + 1);

} // namespace ferrant
