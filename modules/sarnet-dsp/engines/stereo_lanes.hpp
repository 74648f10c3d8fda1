#pragma once
// Four stereo output stages side by side, stage j in lane j of every vector
// (the left channels in one vector, the right in another), each lane with
// the steps of `Stereo::filter_wide` and `Stereo::output_wide` in their
// order, so the bits are those of the stages run one by one. The filter and
// DC blocker state lives here for a run of frames: the constructor reads it
// from the stages, `give` writes it back with the last frame's codes; the
// ring goes to the stages frame by frame. x86-64 with GCC or Clang only;
// the steps may only be called from code built for AVX2.

#if defined(__GNUC__) && defined(__x86_64__)

#include "modules/sarnet-dsp/engines/stereo_state.hpp"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace sarnet::dsp {

class StereoLanes {
  public:
    using V4 = double __attribute__((vector_size(32)));
    static constexpr std::size_t lanes = 4;
    struct Pair4 {
        V4 left, right;
    };

    explicit StereoLanes(const std::array<Stereo*, lanes>& stages) noexcept : stages_(stages) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const Stereo& st = *stages_[j];
            for (std::size_t k = 0; k < sections; ++k) {
                const Stereo::Sections& s = st.sections_[k];
                Section& d = sections_[k];
                d.a1[j] = s.a1;
                d.a2[j] = s.a2;
                d.b0[j] = s.b0;
                d.b1[j] = s.b1;
                d.b2[j] = s.b2;
                d.z1.left[j] = s.z1[0];
                d.z1.right[j] = s.z1[1];
                d.z2.left[j] = s.z2[0];
                d.z2.right[j] = s.z2[1];
            }
            dc_in_.left[j] = st.dc_in_.left;
            dc_in_.right[j] = st.dc_in_.right;
            dc_out_.left[j] = st.dc_out_.left;
            dc_out_.right[j] = st.dc_out_.right;
            dc_coeff_[j] = st.dc_coeff_;
        }
    }

    // The state and the last codes back to the stages, after the run.
    void give() const noexcept {
        for (std::size_t j = 0; j < lanes; ++j) {
            Stereo& st = *stages_[j];
            for (std::size_t k = 0; k < sections; ++k) {
                Stereo::Sections& s = st.sections_[k];
                const Section& d = sections_[k];
                s.z1 = {d.z1.left[j], d.z1.right[j]};
                s.z2 = {d.z2.left[j], d.z2.right[j]};
            }
            st.dc_in_ = {dc_in_.left[j], dc_in_.right[j]};
            st.dc_out_ = {dc_out_.left[j], dc_out_.right[j]};
            if (coded_) st.code_ = {code_l_[j], code_r_[j]};
        }
    }

    __attribute__((target("avx2"), always_inline)) Pair4 filter(Pair4 x) noexcept {
        for (Section& s : sections_) {
            const Pair4 y{s.b0 * x.left + s.z1.left, s.b0 * x.right + s.z1.right};
            s.z1 = {s.b1 * x.left - s.a1 * y.left + s.z2.left,
                    s.b1 * x.right - s.a1 * y.right + s.z2.right};
            s.z2 = {s.b2 * x.left - s.a2 * y.left, s.b2 * x.right - s.a2 * y.right};
            x = y;
        }
        return x;
    }

    // `width` and `level` per lane; `drive` for all; `gain` one for all
    // lanes or one per lane.
    template <typename Gain>
    __attribute__((target("avx2"), always_inline)) Pair4 output(Pair4 x, V4 width, double drive,
                                                                V4 level, Gain gain) noexcept {
        const Pair4 result = output_unringed(x, width, drive, level, gain);
        for (std::size_t j = 0; j < lanes; ++j) {
            Stereo& st = *stages_[j];
            st.ring_[st.ring_pos_] = {result.left[j], result.right[j]};
            st.ring_pos_ = (st.ring_pos_ + 1) % st.ring_.size();
        }
        return result;
    }

    // `output` leaving the stages' rings alone: the caller hands them a
    // run's results once it ends (`ring_runs`).
    template <typename Gain>
    __attribute__((target("avx2"), always_inline)) Pair4
    output_unringed(Pair4 x, V4 width, double drive, V4 level, Gain gain) noexcept {
        constexpr double scale24 = 8388608.0; // 2^23
        const Pair4 y{x.left - dc_in_.left + dc_coeff_ * dc_out_.left,
                      x.right - dc_in_.right + dc_coeff_ * dc_out_.right};
        dc_in_ = x;
        dc_out_ = y;
        const V4 mid = (y.left + y.right) / 2.0;
        const V4 side = (y.left - y.right) / 2.0 * width;
        Pair4 v{drive * (mid + side), drive * (mid + (-side))};
        v.left = shape(v.left, level, gain);
        v.right = shape(v.right, level, gain);
        const V4 fl = quantize(v.left), fr = quantize(v.right);
        const __m128i cl = _mm256_cvttpd_epi32(reinterpret_cast<__m256d>(fl + scale24));
        const __m128i cr = _mm256_cvttpd_epi32(reinterpret_cast<__m256d>(fr + scale24));
        _mm_store_si128(reinterpret_cast<__m128i*>(code_l_.data()), cl);
        _mm_store_si128(reinterpret_cast<__m128i*>(code_r_.data()), cr);
        coded_ = true;
        return {fl / scale24, fr / scale24};
    }

    // A run of `n` frames of `output_unringed`, lane j's results in
    // `out[j]`, into the stages' rings as `output` would have left them.
    void ring_runs(const std::span<Pair>* out, std::size_t n) const noexcept {
        for (std::size_t j = 0; j < lanes; ++j) {
            Stereo& st = *stages_[j];
            const std::size_t size = st.ring_.size();
            for (std::size_t k = n > size ? n - size : 0; k < n; ++k) {
                st.ring_[(st.ring_pos_ + k) % size] = out[j][k];
            }
            st.ring_pos_ = (st.ring_pos_ + n) % size;
        }
    }

    // The same two steps with both channels in one eight-lane vector (the
    // left channels in lanes 0-3, the right in lanes 4-7), for builds with
    // AVX-512: each lane with the steps of `filter` and `output`.
    using V8 = double __attribute__((vector_size(64)));

    __attribute__((target("avx2,avx512f"), always_inline)) V8 filter(V8 x) noexcept {
        for (Section& s : sections_) {
            const V8 y = both(s.b0) * x + both(s.z1);
            set(s.z1, both(s.b1) * x - both(s.a1) * y + both(s.z2));
            set(s.z2, both(s.b2) * x - both(s.a2) * y);
            x = y;
        }
        return x;
    }

    __attribute__((target("avx2,avx512f"), always_inline)) Pair4
    output(V8 x, V4 width, double drive, V4 level, double gain) noexcept {
        constexpr double scale24 = 8388608.0; // 2^23
        const V8 y = x - both(dc_in_) + both(dc_coeff_) * both(dc_out_);
        set(dc_in_, x);
        set(dc_out_, y);
        const V8 swapped = __builtin_shufflevector(y, y, 4, 5, 6, 7, 0, 1, 2, 3);
        // The mid of the left lanes and the side, each taken for both
        // channels (the right's side negated) by moves alone.
        const V8 mid_side =
            __builtin_shufflevector((y + swapped) / 2.0, (y - swapped) / 2.0 * join(width, width),
                                    0, 1, 2, 3, 8, 9, 10, 11);
        V8 v = drive * (__builtin_shufflevector(mid_side, mid_side, 0, 1, 2, 3, 0, 1, 2, 3) +
                        __builtin_shufflevector(mid_side, -mid_side, 4, 5, 6, 7, 12, 13, 14, 15));
        // (Every lane taken by the masked forms: they keep the compiler from
        // reading an undefined source.)
        const __m512d root_in = reinterpret_cast<__m512d>(v * v + 1.0);
        v = 0.88 * v / reinterpret_cast<V8>(_mm512_mask_sqrt_pd(root_in, 0xFF, root_in));
        v = gain * (join(level, level) * v);
        const __m512d scaled = reinterpret_cast<__m512d>(v * scale24 + 0.5);
        V8 f = reinterpret_cast<V8>(_mm512_mask_roundscale_pd(
            scaled, 0xFF, scaled, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        f = f == f ? f : 0.0;
        f = f > -scale24 ? f : -scale24;
        f = f < scale24 - 1.0 ? f : scale24 - 1.0;
        f = f + 0.0;
        const __m256i codes = _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), 0xFF,
                                                       reinterpret_cast<__m512d>(f + scale24));
        _mm_store_si128(reinterpret_cast<__m128i*>(code_l_.data()), _mm256_castsi256_si128(codes));
        _mm_store_si128(reinterpret_cast<__m128i*>(code_r_.data()),
                        _mm256_extracti128_si256(codes, 1));
        coded_ = true;
        const V8 r = f / scale24;
        const Pair4 result{__builtin_shufflevector(r, r, 0, 1, 2, 3),
                           __builtin_shufflevector(r, r, 4, 5, 6, 7)};
        for (std::size_t j = 0; j < lanes; ++j) {
            Stereo& st = *stages_[j];
            st.ring_[st.ring_pos_] = {result.left[j], result.right[j]};
            st.ring_pos_ = (st.ring_pos_ + 1) % st.ring_.size();
        }
        return result;
    }

  private:
    __attribute__((target("avx2,avx512f"), always_inline)) static V8 join(V4 a, V4 b) noexcept {
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    // A value for all four lanes twice over, and a pair's channels as one
    // vector (the left in lanes 0-3, as a pair lies in memory).
    __attribute__((target("avx2,avx512f"), always_inline)) static V8 both(const V4& a) noexcept {
        return __builtin_shufflevector(a, a, 0, 1, 2, 3, 0, 1, 2, 3);
    }
    __attribute__((target("avx2,avx512f"), always_inline)) static V8 both(const Pair4& a) noexcept {
        static_assert(sizeof(Pair4) == sizeof(V8));
        V8 x;
        std::memcpy(&x, &a, sizeof x);
        return x;
    }
    __attribute__((target("avx2,avx512f"), always_inline)) static void set(Pair4& a,
                                                                           V8 x) noexcept {
        std::memcpy(&a, &x, sizeof x);
    }

    static constexpr std::size_t sections = 3;
    struct Section {
        V4 a1, a2, b0, b1, b2;
        Pair4 z1, z2;
    };

    template <typename Gain>
    __attribute__((target("avx2"), always_inline)) static V4 shape(V4 v, V4 level,
                                                                   Gain gain) noexcept {
        v = 0.88 * v / reinterpret_cast<V4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v * v + 1.0)));
        return gain * (level * v);
    }
    // As `Stereo::output_wide` quantises: the floor clamped to the 24-bit
    // range in doubles, not-a-number giving 0 and a zero always positive.
    __attribute__((target("avx2"), always_inline)) static V4 quantize(V4 v) noexcept {
        constexpr double scale24 = 8388608.0;
        V4 f = reinterpret_cast<V4>(_mm256_round_pd(reinterpret_cast<__m256d>(v * scale24 + 0.5),
                                                    _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        f = f == f ? f : 0.0;
        f = f > -scale24 ? f : -scale24;
        f = f < scale24 - 1.0 ? f : scale24 - 1.0;
        return f + 0.0;
    }

    std::array<Stereo*, lanes> stages_;
    std::array<Section, sections> sections_{};
    Pair4 dc_in_{}, dc_out_{};
    V4 dc_coeff_{};
    // The last frame's codes, for the stages when the run ends.
    alignas(16) std::array<std::uint32_t, lanes> code_l_{}, code_r_{};
    bool coded_ = false;
};

} // namespace sarnet::dsp

#endif
