#pragma once
// How the field models read their patches, and the model functions the
// host calls. Every value is held inside its range, and a value that is not
// a number takes its default, before a model reads it.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/field/field.hpp"

#include <cmath>
#include <cstdint>
#include <span>

namespace sarnet::dsp::field {

struct Range {
    double fallback, lo, hi;
};

inline double param(const Patch& patch, std::size_t row, Range range) noexcept {
    const double v = patch.values[row];
    return std::isnan(v) ? range.fallback : quillory::numeric::clamp(v, range.lo, range.hi);
}

// A choice rounded half away from zero; negative or not-a-number values give 0.
inline std::uint64_t choice(double v) noexcept {
    return quillory::numeric::round_to_int<std::uint64_t>(v);
}

namespace tube {
inline constexpr std::array<Range, 8> ranges{{{140.0, 35.0, 600.0},
                                              {0.8, 0.0, 1.4},
                                              {0.24, 0.08, 0.92},
                                              {0.1, 0.02, 0.4},
                                              {1.4, 0.25, 8.0},
                                              {0.018, 0.006, 0.06},
                                              {0.12, 0.0, 0.35},
                                              {1.0, 0.0, 1.0}}};
inline double value(const Patch& patch, std::size_t row) noexcept {
    return param(patch, row, ranges[row]);
}
} // namespace tube

namespace ring {
namespace value {
inline constexpr std::size_t rate = 0, threshold = 1, recovery = 2, coupling = 3, drive = 4,
                             pattern = 7, pickup = 8;
} // namespace value
inline double rate(const Patch& p) noexcept {
    return param(p, value::rate, {1000.0, 20.0, 2400.0});
}
inline double threshold(const Patch& p) noexcept {
    return param(p, value::threshold, {0.035, 0.005, 0.14});
}
inline double recovery(const Patch& p) noexcept {
    return param(p, value::recovery, {0.8, 0.25, 2.5});
}
inline double coupling(const Patch& p) noexcept {
    return param(p, value::coupling, {1.8, 0.4, 4.0});
}
inline double drive(const Patch& p) noexcept {
    return param(p, value::drive, {0.0, 0.0, 1.0});
}
} // namespace ring

namespace racetrack {
namespace value {
inline constexpr std::size_t rate = 0, height = 1, beta = 2, loss = 3, pattern = 6, pickup = 7;
} // namespace value
inline double rate(const Patch& p) noexcept {
    return param(p, value::rate, {100.0, 5.0, 600.0});
}
inline double height(const Patch& p) noexcept {
    return param(p, value::height, {0.82, 0.25, 1.05});
}
inline double beta(const Patch& p) noexcept {
    return param(p, value::beta, {1.0, 0.0, 1.8});
}
inline double loss(const Patch& p) noexcept {
    return param(p, value::loss, {0.0, 0.0, 1.0});
}
} // namespace racetrack

void restart_tube(Tube& tube, const Patch& patch, bool cold) noexcept;
void knock_tube(Tube& tube) noexcept;
Pair read_tube(const Tube& tube) noexcept;

void restart_ring(Ring& ring, const Patch& patch) noexcept;
void trigger_ring(Ring& ring, double x) noexcept;
Pair read_ring(const Ring& ring, const Patch& patch) noexcept;
// The same for a pickup choice already read from the patch.
Pair read_ring(const Ring& ring, std::uint64_t pickup) noexcept;

// Whether the racetrack's vector exponentials give the C library's bits on
// this machine (checked once, on the first call; a racetrack field asks when
// it is made).
bool wide_exponentials_agree() noexcept;
// The same for the eight-lane exponentials of its 512-bit form (false where
// the processor has no AVX-512).
bool widest_exponentials_agree() noexcept;
// How many of the arguments `x` the racetrack's four-lane vector
// exponentials (AVX2 with fused multiply-add) give other bits for than the
// C library's expm1, taken 24 at a time in order, four to a vector, as a
// lattice's sites are (0 where the build or the processor has none).
std::size_t wide_exponentials_differ(std::span<const double> x) noexcept;

void restart_racetrack(Toda& lattice, const Patch& patch) noexcept;
Pair read_racetrack(const Toda& lattice, const Patch& patch) noexcept;
// The same for a pickup choice and beta already read from the patch.
Pair read_racetrack(const Toda& lattice, std::uint64_t pickup, double beta) noexcept;

} // namespace sarnet::dsp::field
