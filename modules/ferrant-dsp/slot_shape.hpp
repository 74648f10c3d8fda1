#pragma once
// The shape of a Ferrant slot, which its engine and its parameter tree share:
// three oscillator lanes, four envelopes, four LFOs, two filters, sixteen
// modulation rows and six cross-FM pairs.

#include <cstddef>

namespace ferrant {

inline constexpr std::size_t kOscillatorCount = 3;
inline constexpr std::size_t kEnvelopeCount = 4;
inline constexpr std::size_t kLfoCount = 4;
inline constexpr std::size_t kFilterCount = 2;
inline constexpr std::size_t kModRouteCount = 16;
inline constexpr std::size_t kCrossFmCount = 6;

} // namespace ferrant
