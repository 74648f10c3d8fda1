/*
 * Builds an engine's default patch, packs and unpacks its seed, and compares patches. Seed words
 * are split and joined by shifts, lowest byte first, so the result is the same on any host byte
 * order and seed_word gives back what set_seed_words stored.
 */
#include "modules/sarnet-dsp/engines/patch.hpp"

#include "modules/sarnet-dsp/engines/param_row_tables.hpp"

namespace sarnet::dsp {

Patch Patch::for_engine(Engine engine) noexcept {
    Patch p;
    // Engine 0 reads the empty table entry, not `MEMORY`.
    const auto rows = ENGINE_SPECS[engine.index()];
    // Values past the table's end keep the 0 set by the member initialiser.
    for (std::size_t k = 0; k < value_count && k < rows.size(); ++k) {
        p.values[k] = rows[k].default_value;
    }
    if (engine == Engine::PercolationOscillator) {
        p.set_seed_words({9, 0, 0, 0});
    } else {
        p.set_seed_words(default_seed_words);
    }
    return p;
}

std::uint32_t Patch::seed_word(unsigned k) const noexcept {
    if (k >= 4) return 0;
    std::uint32_t w = 0;
    for (unsigned b = 0; b < 4; ++b) {
        w |= static_cast<std::uint32_t>(seed[k * 4 + b]) << (8 * b);
    }
    return w;
}

std::uint64_t Patch::seed_u64() const noexcept {
    return static_cast<std::uint64_t>(seed_word(0)) |
           (static_cast<std::uint64_t>(seed_word(1)) << 32);
}

void Patch::set_seed_words(const std::array<std::uint32_t, 4>& words) noexcept {
    for (unsigned k = 0; k < 4; ++k) {
        for (unsigned b = 0; b < 4; ++b) {
            seed[k * 4 + b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
        }
    }
}

bool patch_differs(const Patch& a, const Patch& b) noexcept {
    for (std::size_t k = 0; k < Patch::value_count; ++k) {
        // 0.0 and -0.0 compare equal here, so a change of sign alone on a zero is no difference.
        if (!(a.values[k] == b.values[k])) return true;
    }
    return a.seed != b.seed;
}

} // namespace sarnet::dsp
