#pragma once
// Scans over a realm's audio state for the reverb's rest: whether every
// stored value lies below a level that cannot be heard.

#include <cmath>
#include <cstddef>

namespace caldris {

// About -150 dBFS: a tail whose every value stays below this is silence.
inline constexpr double kRestLevel = 3.1622776601683795e-8;

inline bool all_below(const double* values, std::size_t count, double level) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (!(std::fabs(values[i]) < level)) return false;
    }
    return true;
}

// Each element's `re` and `im`, for the complex line rings.
template <typename Complex>
bool all_below_complex(const Complex* values, std::size_t count, double level) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (!(std::fabs(values[i].re) < level) || !(std::fabs(values[i].im) < level)) return false;
    }
    return true;
}

// Slice `part` of `parts` of a ring: the rest looks over the state a slice at
// a time, so no single frame pays for the whole scan.
inline bool slice_below(const double* values, std::size_t count, std::size_t part,
                        std::size_t parts, double level) noexcept {
    const std::size_t lo = count * part / parts, hi = count * (part + 1) / parts;
    return all_below(values + lo, hi - lo, level);
}

template <typename Complex>
bool slice_below_complex(const Complex* values, std::size_t count, std::size_t part,
                         std::size_t parts, double level) noexcept {
    const std::size_t lo = count * part / parts, hi = count * (part + 1) / parts;
    return all_below_complex(values + lo, hi - lo, level);
}

} // namespace caldris
