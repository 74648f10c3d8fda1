#pragma once
// The colour helpers on two lanes at once (left and right channel) for the
// colour engines' AVX2 builds: each lane does exactly the operations of the
// scalar helper in color_helpers.hpp, in the same order, so the bits are
// those of the plain build. x86-64 with GCC or Clang only; the functions may
// only be called from code built for AVX2.

#if defined(__GNUC__) && defined(__x86_64__)

#include "modules/sarnet-dsp/engines/color_helpers.hpp"

#include <immintrin.h>

#include <cmath>

namespace sarnet::dsp::color::lanes {

using V2 = double __attribute__((vector_size(16)));

#define QUILLORY_COLOR_LANES __attribute__((target("avx2"), always_inline)) inline

QUILLORY_COLOR_LANES V2 sqrt(V2 x) noexcept {
    return reinterpret_cast<V2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
}

// u / sqrt(u u + 1).
QUILLORY_COLOR_LANES V2 soft(V2 u) noexcept {
    return u / lanes::sqrt(u * u + 1.0);
}

// The sine of each lane by the library.
QUILLORY_COLOR_LANES V2 sin(V2 x) noexcept {
    return V2{std::sin(x[0]), std::sin(x[1])};
}

// tri(): the truncated quotient by rounding toward zero, then the selects.
QUILLORY_COLOR_LANES V2 tri(V2 x) noexcept {
    const V2 q = reinterpret_cast<V2>(
        _mm_round_pd(reinterpret_cast<__m128d>(x / 4.0), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    V2 y = x - 4.0 * q;
    y = y < 0.0 ? y + 4.0 : y;
    return y <= 2.0 ? y - 1.0 : 3.0 - y;
}

// rotate_grey() with `s` per lane (the right channel turns the other way).
struct Rgb2 {
    V2 r, g, b;
};

QUILLORY_COLOR_LANES Rgb2 rotate_grey(const Rgb2& x, double c, V2 s) noexcept {
    const V2 m = (x.r + x.g + x.b) / 3.0;
    return {m + c * (x.r - m) + s * (x.b - x.g), m + c * (x.g - m) + s * (x.r - x.b),
            m + c * (x.b - m) + s * (x.g - x.r)};
}

// to_byte() kept in doubles: the floor is already whole, so the integer
// conversion and its clamp are the clamp of the floor to 0..255 (not-a-number
// and everything below zero giving 0).
QUILLORY_COLOR_LANES V2 byte(V2 x) noexcept {
    const V2 f =
        reinterpret_cast<V2>(_mm_round_pd(reinterpret_cast<__m128d>((x + 1.0) * 127.5 + 0.5),
                                          _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const V2 low = f > 0.0 ? f : 0.0;
    return low < 255.0 ? low : 255.0;
}

// packed_sample(): the 24-bit code is a whole number below 2^24, exact in a
// double, and reads back as the scalar helper reads it.
QUILLORY_COLOR_LANES V2 packed_sample(V2 high, V2 middle, V2 low) noexcept {
    const V2 code = byte(high) * 65536.0 + byte(middle) * 256.0 + byte(low);
    return (code - 8388608.0) / 8388608.0;
}

#undef QUILLORY_COLOR_LANES

} // namespace sarnet::dsp::color::lanes

#endif
