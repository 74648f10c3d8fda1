#pragma once
// Sine, cosine, the exponential and the hyperbolic tangent four doubles at
// a time, from the C library's own vector math (libmvec, shipped with glibc
// on x86-64): a few times cheaper than four library calls, within 4 ulps
// of them rather than bit for bit. x86-64 with GCC or Clang only; the
// functions may only be called from code built for AVX2, on a processor
// that has it (`avx2_available`). Targets that call them link `mvec`.
//
// The library works the arguments it cannot reduce in its fast path (large
// or not finite) with the scalar functions, so every lane is the sine of its
// argument: not-a-number and infinities give not-a-number, as the scalar
// `std::sin` does.

#if defined(__GNUC__) && defined(__x86_64__)

#include <cstddef>
#include <cstring>

namespace quillory::numeric::vector_math {

using V4 = double __attribute__((vector_size(32)));

} // namespace quillory::numeric::vector_math

// The library's AVX2 entry points (the vector function ABI's names for
// sin, cos, exp and tanh on four doubles).
extern "C" {
__attribute__((target("avx2")))
quillory::numeric::vector_math::V4 _ZGVdN4v_sin(quillory::numeric::vector_math::V4) noexcept;
__attribute__((target("avx2")))
quillory::numeric::vector_math::V4 _ZGVdN4v_cos(quillory::numeric::vector_math::V4) noexcept;
__attribute__((target("avx2")))
quillory::numeric::vector_math::V4 _ZGVdN4v_exp(quillory::numeric::vector_math::V4) noexcept;
__attribute__((target("avx2")))
quillory::numeric::vector_math::V4 _ZGVdN4v_tanh(quillory::numeric::vector_math::V4) noexcept;
}

namespace quillory::numeric::vector_math {

#define QUILLORY_VECTOR_MATH __attribute__((target("avx2"), always_inline)) inline

QUILLORY_VECTOR_MATH V4 sin4(V4 x) noexcept {
    return _ZGVdN4v_sin(x);
}
QUILLORY_VECTOR_MATH V4 cos4(V4 x) noexcept {
    return _ZGVdN4v_cos(x);
}
QUILLORY_VECTOR_MATH V4 exp4(V4 x) noexcept {
    return _ZGVdN4v_exp(x);
}
QUILLORY_VECTOR_MATH V4 tanh4(V4 x) noexcept {
    return _ZGVdN4v_tanh(x);
}

// f of `count` doubles from `in` to `out` (which may be `in`), four at a
// time; a last partial vector is padded with zeros.
template <V4 (*F)(V4) noexcept>
QUILLORY_VECTOR_MATH void apply(const double* in, double* out, std::size_t count) noexcept {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        V4 x;
        std::memcpy(&x, in + k, sizeof x);
        const V4 y = F(x);
        std::memcpy(out + k, &y, sizeof y);
    }
    if (k < count) {
        V4 x{0.0, 0.0, 0.0, 0.0};
        std::memcpy(&x, in + k, (count - k) * sizeof(double));
        const V4 y = F(x);
        std::memcpy(out + k, &y, (count - k) * sizeof(double));
    }
}

QUILLORY_VECTOR_MATH void sin_n(const double* in, double* out, std::size_t count) noexcept {
    apply<_ZGVdN4v_sin>(in, out, count);
}
QUILLORY_VECTOR_MATH void cos_n(const double* in, double* out, std::size_t count) noexcept {
    apply<_ZGVdN4v_cos>(in, out, count);
}
QUILLORY_VECTOR_MATH void exp_n(const double* in, double* out, std::size_t count) noexcept {
    apply<_ZGVdN4v_exp>(in, out, count);
}
QUILLORY_VECTOR_MATH void tanh_n(const double* in, double* out, std::size_t count) noexcept {
    apply<_ZGVdN4v_tanh>(in, out, count);
}

#undef QUILLORY_VECTOR_MATH

} // namespace quillory::numeric::vector_math

#endif
