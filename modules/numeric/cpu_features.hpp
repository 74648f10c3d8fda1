#pragma once
// What the processor offers the hot loops, asked once at start-up by the
// code that picks a wide build.

namespace quillory::numeric {

// True when the processor has AVX2 and the system saves its registers.
inline bool avx2_available() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init(); // a no-op once done; needed when asked during static start-up
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// AVX2 together with fused multiply-add (every processor with AVX2 so far).
inline bool avx2_fma_available() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return avx2_available() && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// AVX-512 (foundation) with AVX2 and fused multiply-add, on processors that
// keep their clock under it: the first generations with AVX-512 (no VBMI)
// slow the whole core down while wide vectors run.
inline bool avx512_available() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return avx2_fma_available() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

} // namespace quillory::numeric
