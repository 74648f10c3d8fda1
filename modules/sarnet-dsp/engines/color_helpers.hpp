#pragma once
// Helpers shared by State Garden, Prism Attention and Color Loom: the
// period-4 triangle fold, a phase wrapped to one turn, the AVX2 check, the
// rotation of a colour triple about the grey axis, 8-bit components packed
// into one signed 24-bit sample, the guarded read of a patch value, a note's
// clamped frequency and the view's trace of the last 256 output pairs.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/engines/stereo_state.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sarnet::dsp::color {

// Triangle wave of period 4 from -1 to 1 with tri(1) = 0 and tri(3) = 1:
// the remainder y of x modulo 4 taken into [0, 4), then 3 - y above 2 (or
// for not-a-number), else y - 1.
//
// The remainder is x - 4 trunc(x / 4): dividing by 4 is exact, and so is the
// difference, which equals the remainder (fmod's own exact result), so this
// gives fmod's bits without its library call; only a zero remainder of a
// negative x comes out as +0 instead of -0, which the steps below treat alike.
inline double tri(double x) noexcept {
    double y = x - 4.0 * std::trunc(x / 4.0);
    if (y < 0.0) y += 4.0;
    if (!(y <= 2.0)) return 3.0 - y;
    return y - 1.0;
}

// fmod(x, 2 pi) with its bits, without its library call where x lies in
// [0, 4 pi): there the result is x itself or x - 2 pi, a subtraction that
// is exact (x is within a factor of two of 2 pi).
inline double wrap_turn(double x) noexcept {
    constexpr double turn = 2.0 * std::numbers::pi;
    if (x >= 0.0 && x < turn) return x;
    if (x >= turn && x < 2.0 * turn) return x - turn;
    return std::fmod(x, turn);
}

// The processor runs AVX2 (the engines' wide builds).
inline bool avx2_available() noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init(); // a no-op once done; needed when asked during static start-up
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

using Rgb = std::array<double, 3>;

// Rotation about the grey axis (1, 1, 1): `c` is cos of the angle and `s`
// its sine divided by the square root of 3.
inline Rgb rotate_grey(const Rgb& x, double c, double s) noexcept {
    const double m = (x[0] + x[1] + x[2]) / 3.0;
    return {m + c * (x[0] - m) + s * (x[2] - x[1]), m + c * (x[1] - m) + s * (x[0] - x[2]),
            m + c * (x[2] - m) + s * (x[1] - x[0])};
}

// One colour component in -1..1 as a byte: floor((x + 1) 127.5 + 0.5)
// clamped to 0..255; not-a-number gives 0.
inline std::uint32_t to_byte(double x) noexcept {
    const auto b =
        quillory::numeric::saturating_cast<std::int32_t>(std::floor((x + 1.0) * 127.5 + 0.5));
    return static_cast<std::uint32_t>(quillory::numeric::clamp<std::int32_t>(b, 0, 255));
}

// The 24-bit code of three bytes (high, middle, low).
inline std::uint32_t pack24(std::uint32_t high, std::uint32_t middle, std::uint32_t low) noexcept {
    return high * 65536u + middle * 256u + low;
}

// A 24-bit code read as a signed sample in -1 .. 1 - 2^-23.
inline double code_sample(std::uint32_t code) noexcept {
    return (static_cast<double>(code) - 8388608.0) / 8388608.0;
}

// Three components in -1..1 quantised to bytes and read back as one sample.
inline double packed_sample(double high, double middle, double low) noexcept {
    return code_sample(pack24(to_byte(high), to_byte(middle), to_byte(low)));
}

// A patch value as an engine takes it: a value that is not finite keeps
// `previous`, any other is held to the parameter's range.
inline double read_param(const ParamSpec& spec, double value, double previous) noexcept {
    if (!std::isfinite(value)) return previous;
    return quillory::numeric::clamp(value, spec.min, spec.max);
}

// A transform index as an engine takes it: finite values pass unclamped
// (indices beyond the last choice read as the first), others keep `previous`.
inline double read_choice(double value, double previous) noexcept {
    return std::isfinite(value) ? value : previous;
}

// 440 x 2^((note - 69) / 12) held to 25 .. `highest` Hz.
inline double note_frequency(std::uint8_t note, double highest) noexcept {
    return quillory::numeric::clamp(440.0 * std::exp2((static_cast<double>(note) - 69.0) / 12.0),
                                    25.0, highest);
}

// The stage's last 256 output pairs, oldest first, as records
// (i / 255, left, i / 255, right).
inline void trace(const Stereo& stereo, View& view) {
    view.segments.resize(256);
    for (std::size_t i = 0; i < 256; ++i) {
        const Pair& p = stereo.ring()[(stereo.ring_pos() + i) % 256];
        const double x = static_cast<double>(i) / 255.0;
        view.segments[i] = {x, p.left, x, p.right};
    }
}

} // namespace sarnet::dsp::color
