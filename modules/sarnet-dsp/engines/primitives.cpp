#include "modules/sarnet-dsp/engines/primitives.hpp"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <numbers>
#include <utility>

namespace sarnet::dsp {

namespace num = quillory::numeric;
using std::numbers::pi;

// ---- Mt ----

Mt::Mt(std::uint32_t seed) noexcept {
    state_[0] = seed;
    for (std::uint32_t i = 1; i < 624; ++i) {
        state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
    }
    index_ = 624;
}

void Mt::twist() noexcept {
    for (std::size_t i = 0; i < 624; ++i) {
        const std::uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % 624] & 0x7fffffffu);
        std::uint32_t v = state_[(i + 397) % 624] ^ (y >> 1);
        if (y & 1u) v ^= 0x9908b0dfu;
        state_[i] = v;
    }
    index_ = 0;
}

std::uint32_t Mt::next_word() noexcept {
    if (index_ >= 624) twist();
    std::uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

double Mt::next() noexcept {
    const std::uint32_t a = next_word() >> 5;
    const std::uint32_t b = next_word() >> 6;
    return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) / 9007199254740992.0;
}

std::uint32_t Mt::index(std::uint32_t n) noexcept {
    // An empty range has no valid index; answer 0 rather than any word.
    if (n <= 1) return 0;
    const std::uint32_t m = n - 1;
    std::uint32_t mask = m;
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    mask |= mask >> 16;
    for (;;) {
        const std::uint32_t r = next_word() & mask;
        if (r <= m) return r;
    }
}

// ---- RateConverter ----

std::vector<double> RateConverter::design_phases(double cut) {
    std::vector<double> phases(phase_count * taps);
    for (std::size_t p = 0; p < phase_count; ++p) {
        double* row = phases.data() + p * taps;
        double sum = 0.0;
        for (std::size_t t = 0; t < taps; ++t) {
            const double x = static_cast<double>(t) - 31.0 - static_cast<double>(p) / 1024.0;
            double h = std::fabs(x) < 1e-12 ? cut : std::sin(pi * cut * x) / (pi * x);
            const double td = static_cast<double>(t);
            h *=
                0.42 - 0.5 * std::cos(2.0 * pi * td / 63.0) + 0.08 * std::cos(4.0 * pi * td / 63.0);
            row[t] = h;
            sum += h;
        }
        for (std::size_t t = 0; t < taps; ++t) row[t] /= sum;
    }
    return phases;
}

std::shared_ptr<const std::vector<double>> RateConverter::shared_phases(double cut) {
    // A few cut-offs are kept (a session uses one or two rate pairs); a
    // table dropped from here lives on in the converters that hold it.
    constexpr std::size_t kept = 8;
    using Entry = std::pair<std::uint64_t, std::shared_ptr<const std::vector<double>>>;
    static std::mutex guard;
    static std::vector<Entry> tables;
    const auto key = std::bit_cast<std::uint64_t>(cut);
    const std::lock_guard lock(guard);
    for (const Entry& e : tables) {
        if (e.first == key) return e.second;
    }
    auto table = std::make_shared<const std::vector<double>>(design_phases(cut));
    if (tables.size() >= kept) tables.erase(tables.begin());
    tables.emplace_back(key, table);
    return table;
}

RateConverter::RateConverter(double native_rate, double host_rate) {
    const bool usable = std::isfinite(native_rate) && std::isfinite(host_rate) &&
                        native_rate > 0.0 && host_rate > 0.0;
    // A rate pair that cannot be converted passes samples through 1:1.
    const double ratio = usable ? host_rate / native_rate : 1.0;
    phases_ = shared_phases(0.94 * std::min(ratio, 1.0));
    step_ = usable ? native_rate / host_rate : 1.0;
    // Outputs whose 64-sample window holds a given native sample, with room
    // for the rounding of the cursor.
    const double span = std::ceil(static_cast<double>(taps) / step_);
    const std::size_t flight = static_cast<std::size_t>(std::clamp(span, 1.0, 65536.0)) + 8;
    flight_base_.assign(flight, 0);
    flight_tap_.assign(flight, 0);
    flight_sum_.assign(flight, Lane{0.0, 0.0});
    use_wide_vectors(true);
}

void RateConverter::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
    eight_ = eight_ && wide_;
}

void RateConverter::use_eight_lanes(bool eight) noexcept {
    eight_ = eight && wide_ && num::avx512_available();
}

void RateConverter::aim_next() noexcept {
    const double at = next_cursor_;
    if (at >= 0.0 && at < 0x1p52) {
        // A cursor without its fraction is its floor, whole, and the
        // fraction's row lies below the row count.
        const auto whole = static_cast<std::int64_t>(at);
        next_base_ = whole;
        next_row_ = static_cast<std::size_t>((at - static_cast<double>(whole)) * 1024.0);
        return;
    }
    const double c = num::finite_or_zero(at);
    const double whole = std::floor(c);
    next_base_ = num::saturating_cast<std::int64_t>(whole);
    next_row_ = num::clamp<std::size_t>(num::saturating_cast<std::size_t>((c - whole) * 1024.0), 0,
                                        phase_count - 1);
}

void RateConverter::take() noexcept {
    const std::int64_t i = produced_;
    const std::size_t size = flight_base_.size();
    // Every output whose window starts at or before this sample joins the
    // flight now, so that it takes its taps from the first one on.
    while (!direct_) {
        const std::int64_t base = next_base_;
        if (base - 31 > i) break;
        if (flight_count_ == size) {
            direct_ = true;
            break;
        }
        // The head and the count are each below the size.
        const std::size_t end = flight_head_ + flight_count_;
        const std::size_t at = end >= size ? end - size : end;
        flight_base_[at] = base - 31;
        flight_tap_[at] = static_cast<std::int64_t>(next_row_ * taps) - (base - 31);
        flight_sum_[at] = Lane{0.0, 0.0};
        ++flight_count_;
        next_cursor_ += step_;
        aim_next();
    }
    if (!direct_ && produced_ - pending_from_ + 1 >= pending_batch) flush();
}

[[gnu::noinline]] void RateConverter::flush() noexcept {
    const std::size_t size = flight_base_.size();
    const std::size_t end = flight_head_ + flight_count_;
    add_pending(flight_head_, std::min(end, size));
    if (end > size) add_pending(0, end - size);
    pending_from_ = produced_ + 1;
}

void RateConverter::add_samples(std::size_t n, std::int64_t from, std::int64_t last) noexcept {
    const double* rows = phases_->data();
    const std::int64_t tap = flight_tap_[n];
    Lane sum = flight_sum_[n];
    for (std::int64_t i = from; i <= last; ++i) {
        const Pair& s = ring_[static_cast<std::size_t>(i) % ring_size];
        const double h = rows[static_cast<std::size_t>(tap + i)];
        sum += Lane{h, h} * Lane{s.left, s.right};
    }
    flight_sum_[n] = sum;
}

void RateConverter::add_pending_to(std::size_t n) noexcept {
    add_samples(n, std::max(pending_from_, flight_base_[n]), produced_);
}

void RateConverter::add_pending(std::size_t from, std::size_t to) noexcept {
    if (eight_) {
        add_pending_eight(from, to);
        return;
    }
    if (wide_ && four_) {
        add_pending_four(from, to);
        return;
    }
    if (wide_) {
        add_pending_wide(from, to);
        return;
    }
    for (std::size_t n = from; n < to; ++n) add_pending_to(n);
}

namespace {

// Four taps of each of four rows, turned into columns: column k holds tap k
// of rows a, b, c and d (moves only).
struct Columns {
    __m256d k[4];
};

__attribute__((always_inline, target("avx2"))) inline Columns
to_columns(__m256d a, __m256d b, __m256d c, __m256d d) noexcept {
    const __m256d ab_even = _mm256_unpacklo_pd(a, b);
    const __m256d ab_odd = _mm256_unpackhi_pd(a, b);
    const __m256d cd_even = _mm256_unpacklo_pd(c, d);
    const __m256d cd_odd = _mm256_unpackhi_pd(c, d);
    return {{_mm256_permute2f128_pd(ab_even, cd_even, 0x20),
             _mm256_permute2f128_pd(ab_odd, cd_odd, 0x20),
             _mm256_permute2f128_pd(ab_even, cd_even, 0x31),
             _mm256_permute2f128_pd(ab_odd, cd_odd, 0x31)}};
}

} // namespace

struct RateConverter::Batch {
    __m256d left[pending_batch];
    __m256d right[pending_batch];
};

// Four outputs at a time, the left sums in one register and the right in
// another: a whole batch of pending samples, the four outputs' taps for it
// turned from rows into columns (moves only), then each sample's taps
// times the sample added to every sum in turn, with the multiply and add
// of the plain loop. Groups with an output that joined within the batch,
// and what is left over, go two at a time.
__attribute__((target("avx2"))) void RateConverter::add_pending_four(std::size_t from,
                                                                     std::size_t to) noexcept {
    constexpr std::size_t batch = static_cast<std::size_t>(pending_batch);
    const std::int64_t first = pending_from_;
    if (produced_ - first + 1 != pending_batch) {
        add_pending_wide(from, to);
        return;
    }
    Batch samples;
    __m256d* const left = samples.left;
    __m256d* const right = samples.right;
    for (std::size_t k = 0; k < batch; ++k) {
        const Pair& s =
            ring_[static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % ring_size];
        left[k] = _mm256_set1_pd(s.left);
        right[k] = _mm256_set1_pd(s.right);
    }
    const double* rows = phases_->data() + first;
    std::size_t n = from;
    for (; n + 4 <= to; n += 4) {
        if (flight_base_[n] > first || flight_base_[n + 1] > first || flight_base_[n + 2] > first ||
            flight_base_[n + 3] > first) {
            if (late_four_) {
                add_pending_four_late(n, samples);
            } else {
                add_pending_wide(n, n + 4);
            }
            continue;
        }
        // The sums come apart into lefts and rights in the output order
        // 0, 2, 1, 3; the taps are turned from rows into columns in that
        // order too, so that lane j of column k is the tap for sample k of
        // the lane's output.
        double* at = reinterpret_cast<double*>(flight_sum_.data() + n);
        const __m256d low = _mm256_loadu_pd(at);
        const __m256d high = _mm256_loadu_pd(at + 4);
        __m256d sum_l = _mm256_unpacklo_pd(low, high);
        __m256d sum_r = _mm256_unpackhi_pd(low, high);
        const double* r0 = rows + flight_tap_[n];
        const double* r1 = rows + flight_tap_[n + 2];
        const double* r2 = rows + flight_tap_[n + 1];
        const double* r3 = rows + flight_tap_[n + 3];
        for (std::size_t half = 0; half < batch; half += 4) {
            const __m256d a = _mm256_loadu_pd(r0 + half);
            const __m256d b = _mm256_loadu_pd(r1 + half);
            const __m256d c = _mm256_loadu_pd(r2 + half);
            const __m256d d = _mm256_loadu_pd(r3 + half);
            const Columns column = to_columns(a, b, c, d);
            for (std::size_t k = 0; k < 4; ++k) {
                sum_l = _mm256_add_pd(sum_l, _mm256_mul_pd(column.k[k], left[half + k]));
                sum_r = _mm256_add_pd(sum_r, _mm256_mul_pd(column.k[k], right[half + k]));
            }
        }
        _mm256_storeu_pd(at, _mm256_unpacklo_pd(sum_l, sum_r));
        _mm256_storeu_pd(at + 4, _mm256_unpackhi_pd(sum_l, sum_r));
    }
    if (n < to) add_pending_wide(n, to);
}

// Four outputs of which some joined within the batch, as above: each
// output's lane takes the samples from its first one on (a lane's sum is
// kept as it is for the samples before), and its taps are read from there
// on only.
__attribute__((target("avx2"))) void
RateConverter::add_pending_four_late(std::size_t n, const Batch& samples) noexcept {
    constexpr std::size_t batch = static_cast<std::size_t>(pending_batch);
    const __m256d* const left = samples.left;
    const __m256d* const right = samples.right;
    const std::int64_t first = pending_from_;
    // Each output's first sample within the batch, and the same in the
    // sums' lane order 0, 2, 1, 3.
    std::array<std::int64_t, 4> start;
    for (std::size_t j = 0; j < 4; ++j)
        start[j] = std::max<std::int64_t>(flight_base_[n + j] - first, 0);
    const __m256d lane_start =
        _mm256_set_pd(static_cast<double>(start[3]), static_cast<double>(start[1]),
                      static_cast<double>(start[2]), static_cast<double>(start[0]));
    double* at = reinterpret_cast<double*>(flight_sum_.data() + n);
    const __m256d low = _mm256_loadu_pd(at);
    const __m256d high = _mm256_loadu_pd(at + 4);
    __m256d sum_l = _mm256_unpacklo_pd(low, high);
    __m256d sum_r = _mm256_unpackhi_pd(low, high);
    const double* rows = phases_->data();
    for (std::size_t half = 0; half < batch; half += 4) {
        // Tap k of output j's row sits at its tap offset plus native index
        // `first + half + k`; the taps before its first sample are not read
        // (for row 0 they would lie before the table: the address is worked
        // out as a number, and the masked lanes are never read).
        const __m256i index = _mm256_setr_epi64x(
            static_cast<std::int64_t>(half), static_cast<std::int64_t>(half) + 1,
            static_cast<std::int64_t>(half) + 2, static_cast<std::int64_t>(half) + 3);
        __m256d part[4];
        for (std::size_t j = 0; j < 4; ++j) {
            const __m256i mask = _mm256_cmpgt_epi64(index, _mm256_set1_epi64x(start[j] - 1));
            const std::int64_t offset =
                flight_tap_[n + j] + first + static_cast<std::int64_t>(half);
            const auto address = reinterpret_cast<std::uintptr_t>(rows) +
                                 static_cast<std::uintptr_t>(offset) * sizeof(double);
            part[j] = _mm256_maskload_pd(reinterpret_cast<const double*>(address), mask);
        }
        const Columns column = to_columns(part[0], part[2], part[1], part[3]);
        for (std::size_t k = 0; k < 4; ++k) {
            const __m256d takes = _mm256_cmp_pd(_mm256_set1_pd(static_cast<double>(half + k)),
                                                lane_start, _CMP_GE_OQ);
            sum_l = _mm256_blendv_pd(
                sum_l, _mm256_add_pd(sum_l, _mm256_mul_pd(column.k[k], left[half + k])), takes);
            sum_r = _mm256_blendv_pd(
                sum_r, _mm256_add_pd(sum_r, _mm256_mul_pd(column.k[k], right[half + k])), takes);
        }
    }
    _mm256_storeu_pd(at, _mm256_unpacklo_pd(sum_l, sum_r));
    _mm256_storeu_pd(at + 4, _mm256_unpackhi_pd(sum_l, sum_r));
}

// Two outputs per register, each lane taking the pending samples oldest
// first with the multiply and add of the plain loop; an output that joined
// within the pending samples takes its own.
__attribute__((target("avx2"))) void RateConverter::add_pending_wide(std::size_t from,
                                                                     std::size_t to) noexcept {
    const std::int64_t first = pending_from_;
    const std::int64_t last = produced_;
    if (last - first + 1 > pending_batch) {
        for (std::size_t n = from; n < to; ++n) add_pending_to(n);
        return;
    }
    const std::size_t count = static_cast<std::size_t>(last - first + 1);
    __m256d x[pending_batch];
    for (std::size_t k = 0; k < count; ++k) {
        const Pair& s =
            ring_[static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % ring_size];
        x[k] = _mm256_set_pd(s.right, s.left, s.right, s.left);
    }
    const double* rows = phases_->data();
    std::size_t n = from;
    for (; n + 2 <= to; n += 2) {
        // An output that joined within the pending samples starts later:
        // the other one takes the samples before it alone.
        const std::int64_t start0 = std::max(first, flight_base_[n]);
        const std::int64_t start1 = std::max(first, flight_base_[n + 1]);
        const std::int64_t start = std::max(start0, start1);
        if (start0 < start) add_samples(n, start0, start - 1);
        if (start1 < start) add_samples(n + 1, start1, start - 1);
        const double* c0 = rows + static_cast<std::size_t>(flight_tap_[n] + first);
        const double* c1 = rows + static_cast<std::size_t>(flight_tap_[n + 1] + first);
        double* at = reinterpret_cast<double*>(flight_sum_.data() + n);
        __m256d sum = _mm256_loadu_pd(at);
        if (start == first && count == static_cast<std::size_t>(pending_batch)) {
            // The usual case, unrolled.
            for (std::size_t k = 0; k < static_cast<std::size_t>(pending_batch); ++k) {
                const __m256d c = _mm256_insertf128_pd(
                    _mm256_castpd128_pd256(_mm_loaddup_pd(c0 + k)), _mm_loaddup_pd(c1 + k), 1);
                sum = _mm256_add_pd(sum, _mm256_mul_pd(c, x[k]));
            }
            _mm256_storeu_pd(at, sum);
            continue;
        }
        for (std::size_t k = static_cast<std::size_t>(start - first); k < count; ++k) {
            const __m256d c = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loaddup_pd(c0 + k)),
                                                   _mm_loaddup_pd(c1 + k), 1);
            sum = _mm256_add_pd(sum, _mm256_mul_pd(c, x[k]));
        }
        _mm256_storeu_pd(at, sum);
    }
    for (; n < to; ++n) add_pending_to(n);
}

// Eight outputs at a time, the left sums in one register and the right in
// another: a whole batch of pending samples, the eight outputs' taps for it
// turned from rows into columns (moves only), then each sample's taps
// times the sample added to every sum in turn, with the multiply and add
// of the plain loop. Groups with an output that joined within the batch,
// and what is left over, go as in the AVX2 build.
__attribute__((target("avx2,avx512f"))) void
RateConverter::add_pending_eight(std::size_t from, std::size_t to) noexcept {
    using V8 = double __attribute__((vector_size(64)));
    constexpr std::size_t batch = static_cast<std::size_t>(pending_batch);
    const std::int64_t first = pending_from_;
    if (produced_ - first + 1 != pending_batch) {
        add_pending_wide(from, to);
        return;
    }
    std::array<double, batch> left, right;
    for (std::size_t k = 0; k < batch; ++k) {
        const Pair& s =
            ring_[static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % ring_size];
        left[k] = s.left;
        right[k] = s.right;
    }
    const double* rows = phases_->data();
    std::size_t n = from;
    for (; n + 8 <= to; n += 8) {
        bool joined = false;
        for (std::size_t j = 0; j < 8; ++j) joined = joined || flight_base_[n + j] > first;
        if (joined) {
            add_pending_wide(n, n + 8);
            continue;
        }
        std::array<V8, 8> r;
        for (std::size_t j = 0; j < 8; ++j) {
            std::memcpy(&r[j], rows + static_cast<std::size_t>(flight_tap_[n + j] + first),
                        sizeof(V8));
        }
        // Rows to columns: c[k][j] is output j's tap for sample k.
        std::array<V8, 8> t, u, c;
        for (std::size_t j = 0; j < 8; j += 2) {
            t[j] = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 2, 10, 4, 12, 6, 14);
            t[j + 1] = __builtin_shufflevector(r[j], r[j + 1], 1, 9, 3, 11, 5, 13, 7, 15);
        }
        for (std::size_t j = 0; j < 8; j += 4) {
            for (std::size_t odd = 0; odd < 2; ++odd) {
                u[j + odd] =
                    __builtin_shufflevector(t[j + odd], t[j + 2 + odd], 0, 1, 8, 9, 4, 5, 12, 13);
                u[j + 2 + odd] =
                    __builtin_shufflevector(t[j + odd], t[j + 2 + odd], 2, 3, 10, 11, 6, 7, 14, 15);
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            c[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            c[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
        double* at = reinterpret_cast<double*>(flight_sum_.data() + n);
        V8 low, high;
        std::memcpy(&low, at, sizeof low);
        std::memcpy(&high, at + 8, sizeof high);
        V8 sum_l = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
        V8 sum_r = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
        for (std::size_t k = 0; k < batch; ++k) {
            sum_l += c[k] * left[k];
            sum_r += c[k] * right[k];
        }
        low = __builtin_shufflevector(sum_l, sum_r, 0, 8, 1, 9, 2, 10, 3, 11);
        high = __builtin_shufflevector(sum_l, sum_r, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(at, &low, sizeof low);
        std::memcpy(at + 8, &high, sizeof high);
    }
    if (n < to) add_pending_wide(n, to);
}

Pair RateConverter::emit(std::int64_t base) noexcept {
    if (direct_ || flight_count_ == 0 || flight_base_[flight_head_] != base - 31) {
        direct_ = true;
        return interpolate(base);
    }
    add_pending_to(flight_head_);
    const Lane sum = flight_sum_[flight_head_];
    flight_head_ = flight_head_ + 1 == flight_base_.size() ? 0 : flight_head_ + 1;
    --flight_count_;
    cursor_ += step_;
    return {sum[0], sum[1]};
}

// The same in the AVX2 build: the head output's pending samples added in
// registers, each sample's product in turn as in the plain loop, the ring
// read in runs up to its end.
__attribute__((target("avx2"))) Pair RateConverter::emit_wide(std::int64_t base) noexcept {
    const std::size_t n = flight_head_;
    if (direct_ || flight_count_ == 0 || flight_base_[n] != base - 31) {
        direct_ = true;
        return interpolate(base);
    }
    const std::int64_t from = std::max(pending_from_, flight_base_[n]);
    double* kept = reinterpret_cast<double*>(flight_sum_.data() + n);
    __m128d sum = _mm_load_pd(kept);
    if (from <= produced_) {
        const double* h = phases_->data() + (flight_tap_[n] + from);
        std::size_t at = static_cast<std::size_t>(from) % ring_size;
        std::size_t left = static_cast<std::size_t>(produced_ - from + 1);
        while (left > 0) {
            const std::size_t run = std::min(left, ring_size - at);
            const double* x = &ring_[at].left;
            for (std::size_t k = 0; k < run; ++k) {
                sum = _mm_add_pd(sum, _mm_mul_pd(_mm_loaddup_pd(h + k), _mm_loadu_pd(x + 2 * k)));
            }
            h += run;
            left -= run;
            at = 0;
        }
    }
    _mm_store_pd(kept, sum);
    flight_head_ = n + 1 == flight_base_.size() ? 0 : n + 1;
    --flight_count_;
    cursor_ += step_;
    return {kept[0], kept[1]};
}

std::int64_t RateConverter::base_index_far() const noexcept {
    return num::saturating_cast<std::int64_t>(std::floor(num::finite_or_zero(cursor_)));
}

Pair RateConverter::interpolate(std::int64_t base) noexcept {
    const double c = num::finite_or_zero(cursor_);
    const double frac = c - std::floor(c);
    const std::size_t row = num::clamp<std::size_t>(
        num::saturating_cast<std::size_t>(frac * 1024.0), 0, phase_count - 1);
    const double* coeffs = phases_->data() + row * taps;
    Pair out;
    for (std::size_t t = 0; t < taps; ++t) {
        const std::int64_t idx = base - 31 + static_cast<std::int64_t>(t);
        if (idx < 0) continue;
        const Pair& s = ring_[static_cast<std::size_t>(idx) % ring_size];
        out.left += coeffs[t] * s.left;
        out.right += coeffs[t] * s.right;
    }
    cursor_ += step_;
    return out;
}

// ---- dft ----

std::vector<std::complex<double>> dft(std::span<const double> samples, std::size_t bins) {
    std::vector<std::complex<double>> out(bins + 1);
    const double n = static_cast<double>(samples.size());
    for (std::size_t k = 0; k <= bins; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t j = 0; j < samples.size(); ++j) {
            const double angle = 2.0 * pi * static_cast<double>(k) * static_cast<double>(j) / n;
            re += samples[j] * std::cos(angle);
            im += samples[j] * std::sin(angle);
        }
        out[k] = {re, im};
    }
    return out;
}

// ---- FourierOsc ----

void partial_turns(double w, std::span<double> re, std::span<double> im) noexcept {
    const double ur = std::cos(w);
    const double ui = std::sin(w);
    double cr = 1.0;
    double sr = 0.0;
    const std::size_t n = std::min(re.size(), im.size());
    for (std::size_t k = 1; k < n; ++k) {
        const double nr = cr * ur - sr * ui;
        const double ni = sr * ur + cr * ui;
        cr = nr;
        sr = ni;
        re[k] = cr;
        im[k] = sr;
    }
}

std::size_t audible_partials(double frequency, double limit, std::size_t partials) noexcept {
    const auto sounds = [&](std::size_t k) { return static_cast<double>(k) * frequency < limit; };
    // A first guess from the quotient, moved until it sits on the last
    // partial that sounds (NaN guesses none).
    const double guess = limit / frequency;
    std::size_t count = guess >= static_cast<double>(partials) ? partials
                        : guess > 0.0                          ? static_cast<std::size_t>(guess)
                                                               : 0;
    while (count > 0 && !sounds(count)) --count;
    while (count < partials && sounds(count + 1)) ++count;
    return count;
}

FourierOsc::FourierOsc(std::size_t partials, double frequency)
    : re_(partials + 1, 1.0), im_(partials + 1, 0.0), frequency_(frequency),
      step_re_(partials + 1, 1.0), step_im_(partials + 1, 0.0) {
    use_wide_vectors(true);
}

void FourierOsc::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
}

double FourierOsc::sample(std::span<const Coefficient> coefficients, double rate, double frequency,
                          double limit) noexcept {
    return wide_ ? sample_wide(coefficients, rate, frequency, limit)
                 : sample_body(coefficients, rate, frequency, limit);
}

// The partials rotate four at a time on AVX2 registers, each with the
// operations of the plain build.
__attribute__((target("avx2"))) double
FourierOsc::sample_wide(std::span<const Coefficient> coefficients, double rate, double frequency,
                        double limit) noexcept {
    return sample_body(coefficients, rate, frequency, limit);
}

void FourierOsc::prepare_steps(double w, double rate, double frequency, double limit) noexcept {
    partial_turns(w, step_re_, step_im_);
    audible_ = audible_partials(frequency, limit, partials());
    step_frequency_ = frequency;
    step_rate_ = rate;
    step_limit_ = limit;
}

FourierOsc::Turning FourierOsc::turning(double rate, double frequency, double limit) noexcept {
    const double w = 2.0 * pi * frequency / rate;
    if (!(frequency == step_frequency_ && rate == step_rate_ && limit == step_limit_))
        prepare_steps(w, rate, frequency, limit);
    return {re_.data(), im_.data(), step_re_.data(), step_im_.data(), audible_};
}

void FourierOsc::advance_phase(double w, double frequency) noexcept {
    phase_ = std::fmod(phase_ + w, 2.0 * pi);
    frequency_ = frequency;
}

[[gnu::always_inline]] inline double
FourierOsc::sample_body(std::span<const Coefficient> coefficients, double rate, double frequency,
                        double limit) noexcept {
    return sample_weighed([&](std::size_t k) { return coefficients[k]; }, coefficients.size(), rate,
                          frequency, limit);
}

// ---- Echo ----

Pair Echo::sample(Pair x, bool filtered) noexcept {
    if (buffer.empty()) return {};
    if (write_pos >= buffer.size()) write_pos = 0;
    const Pair d = buffer[write_pos];
    const Pair y{left.process(d.left), right.process(d.right)};
    buffer[write_pos] = {feedback * y.left + x.left, feedback * y.right + x.right};
    // The next position without a division (the position is below the size).
    if (++write_pos == buffer.size()) write_pos = 0;
    return filtered ? y : d;
}

double Echo::sample_left(double x, bool filtered) noexcept {
    if (buffer.empty()) return 0.0;
    if (write_pos >= buffer.size()) write_pos = 0;
    const double d = buffer[write_pos].left;
    const double y = left.process(d);
    buffer[write_pos].left = feedback * y + x;
    if (++write_pos == buffer.size()) write_pos = 0;
    return filtered ? y : d;
}

} // namespace sarnet::dsp
