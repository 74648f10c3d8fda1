#pragma once
// Whether the hot per-sample loops may run on 256-bit AVX2 vectors. The wide
// builds use the same additions and multiplications in the same order per
// lane (no fused multiply-add), so both widths give the same bits; the wide
// one only moves four doubles per instruction instead of two.

namespace caldris {

// True when the processor has AVX2 and the system saves its registers.
inline bool wide_vectors_available() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init(); // a no-op once done; needed when asked during static start-up
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace caldris
