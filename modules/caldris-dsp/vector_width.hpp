#pragma once
// Whether the hot per-sample loops may run on 256-bit AVX2 vectors. The wide
// builds use the same additions and multiplications in the same order per
// lane (no fused multiply-add), so both widths give the same bits; the wide
// one only moves four doubles per instruction instead of two.

#include "modules/numeric/cpu_features.hpp"

namespace caldris {

// True when the processor has AVX2 and the system saves its registers.
inline bool wide_vectors_available() noexcept {
    return quillory::numeric::avx2_available();
}

} // namespace caldris
