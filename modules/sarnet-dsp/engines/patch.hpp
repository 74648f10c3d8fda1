#pragma once
// The parameter record that the engine host keeps for each engine.

#include "modules/sarnet-dsp/engines/param_rows.hpp"

#include <array>
#include <cstdint>

namespace sarnet::dsp {

struct Patch {
    static constexpr std::size_t value_count = 24;
    static constexpr std::array<std::uint32_t, 4> default_seed_words{0xC1A17E26u, 0x839105ACu,
                                                                     0x195327AEu, 0x89ABCDEFu};

    // Value k belongs to row k of the engine's spec table; the rest are 0.
    std::array<double, value_count> values{};
    // Read as four little-endian 32-bit words or as the first 64-bit word.
    std::array<std::uint8_t, 16> seed{};

    // The default patch of an engine (engine 0: 24 zeros, its rows being
    // carried by the Memory Material parameters instead).
    static Patch for_engine(Engine engine) noexcept;

    std::uint32_t seed_word(unsigned k) const noexcept;
    std::uint64_t seed_u64() const noexcept;
    void set_seed_words(const std::array<std::uint32_t, 4>& words) noexcept;
};

// Exact comparison: a NaN on either side counts as a difference.
bool patch_differs(const Patch& a, const Patch& b) noexcept;

} // namespace sarnet::dsp
