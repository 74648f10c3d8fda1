#pragma once
// The colour helpers on two or four lanes at once (channels, or channels of
// two half-rate samples) for the colour engines' AVX2 builds: each lane does
// exactly the operations of the scalar helper in color_helpers.hpp, in the
// same order, so the bits are those of the plain build. x86-64 with GCC or
// Clang only; the functions may only be called from code built for AVX2.

#if defined(__GNUC__) && defined(__x86_64__)

#include "modules/sarnet-dsp/engines/color_helpers.hpp"

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <numbers>

namespace sarnet::dsp::color::lanes {

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

#define QUILLORY_COLOR_LANES __attribute__((target("avx2"), always_inline)) inline

// Eight lanes (for builds with AVX-512) as two halves of four: only moves,
// so the helpers below take eight lanes with the bits of four. They are
// only ever inlined, so no call passes eight lanes under the AVX2 build's
// convention.
#pragma GCC diagnostic ignored "-Wpsabi"
using V8 = double __attribute__((vector_size(64)));
QUILLORY_COLOR_LANES V4 low(V8 x) noexcept {
    return __builtin_shufflevector(x, x, 0, 1, 2, 3);
}
QUILLORY_COLOR_LANES V4 high(V8 x) noexcept {
    return __builtin_shufflevector(x, x, 4, 5, 6, 7);
}
QUILLORY_COLOR_LANES V8 join(V4 a, V4 b) noexcept {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

QUILLORY_COLOR_LANES V2 sqrt(V2 x) noexcept {
    return reinterpret_cast<V2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
}
QUILLORY_COLOR_LANES V4 sqrt(V4 x) noexcept {
    return reinterpret_cast<V4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(x)));
}
QUILLORY_COLOR_LANES V8 sqrt(V8 x) noexcept {
    return join(lanes::sqrt(low(x)), lanes::sqrt(high(x)));
}

QUILLORY_COLOR_LANES V2 trunc(V2 x) noexcept {
    return reinterpret_cast<V2>(
        _mm_round_pd(reinterpret_cast<__m128d>(x), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
QUILLORY_COLOR_LANES V4 trunc(V4 x) noexcept {
    return reinterpret_cast<V4>(
        _mm256_round_pd(reinterpret_cast<__m256d>(x), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
QUILLORY_COLOR_LANES V8 trunc(V8 x) noexcept {
    return join(lanes::trunc(low(x)), lanes::trunc(high(x)));
}

QUILLORY_COLOR_LANES V2 floor(V2 x) noexcept {
    return reinterpret_cast<V2>(
        _mm_round_pd(reinterpret_cast<__m128d>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
QUILLORY_COLOR_LANES V4 floor(V4 x) noexcept {
    return reinterpret_cast<V4>(
        _mm256_round_pd(reinterpret_cast<__m256d>(x), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
QUILLORY_COLOR_LANES V8 floor(V8 x) noexcept {
    return join(lanes::floor(low(x)), lanes::floor(high(x)));
}

// finite_or_zero() lane by lane: x - x is zero for a finite x alone.
template <typename V> QUILLORY_COLOR_LANES V finite_or_zero(V x) noexcept {
    return x - x == 0.0 ? x : 0.0;
}

// u / sqrt(u u + 1).
template <typename V> QUILLORY_COLOR_LANES V soft(V u) noexcept {
    return u / lanes::sqrt(u * u + 1.0);
}

// The sine of each lane by the library.
template <typename V> QUILLORY_COLOR_LANES V sin(V x) noexcept {
    V y = x;
    for (std::size_t i = 0; i < sizeof(V) / sizeof(double); ++i) y[i] = std::sin(x[i]);
    return y;
}

// tri(): the truncated quotient by rounding toward zero, then the selects.
template <typename V> QUILLORY_COLOR_LANES V tri(V x) noexcept {
    V y = x - 4.0 * lanes::trunc(x / 4.0);
    y = y < 0.0 ? y + 4.0 : y;
    return y <= 2.0 ? y - 1.0 : 3.0 - y;
}

// wrap_turn() on each lane: within [0, 4 pi) by a select, a lane outside
// (or not a number) by the scalar helper.
template <typename V> QUILLORY_COLOR_LANES V wrap_turn(V x) noexcept {
    constexpr double turn = 2.0 * std::numbers::pi;
    const auto first = (x >= 0.0) & (x < turn);
    const auto second = (x >= turn) & (x < 2.0 * turn);
    const auto covered = first | second;
    V y = second ? x - turn : x;
    for (std::size_t i = 0; i < sizeof(V) / sizeof(double); ++i) {
        if (covered[i] == 0) y[i] = color::wrap_turn(x[i]);
    }
    return y;
}

// rotate_grey() with `s` per lane (the right channel turns the other way),
// and `c` one for all lanes or one per lane.
template <typename V> struct Rgb { V r, g, b; };

template <typename V, typename C>
QUILLORY_COLOR_LANES Rgb<V> rotate_grey(const Rgb<V>& x, C c, V s) noexcept {
    const V m = (x.r + x.g + x.b) / 3.0;
    return {m + c * (x.r - m) + s * (x.b - x.g), m + c * (x.g - m) + s * (x.r - x.b),
            m + c * (x.b - m) + s * (x.g - x.r)};
}

// to_byte() kept in doubles: the floor is already whole, so the integer
// conversion and its clamp are the clamp of the floor to 0..255 (not-a-number
// and everything below zero giving 0).
template <typename V> QUILLORY_COLOR_LANES V byte(V x) noexcept {
    const V f = lanes::floor((x + 1.0) * 127.5 + 0.5);
    const V low = f > 0.0 ? f : 0.0;
    return low < 255.0 ? low : 255.0;
}

// packed_sample(): the 24-bit code is a whole number below 2^24, exact in a
// double, and reads back as the scalar helper reads it.
template <typename V> QUILLORY_COLOR_LANES V packed_sample(V high, V middle, V low) noexcept {
    const V code = lanes::byte(high) * 65536.0 + lanes::byte(middle) * 256.0 + lanes::byte(low);
    return (code - 8388608.0) / 8388608.0;
}

#undef QUILLORY_COLOR_LANES

} // namespace sarnet::dsp::color::lanes

#endif
