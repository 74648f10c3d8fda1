#include "modules/caldris-dsp/realm_q.hpp"

#include "modules/caldris-dsp/quiet.hpp"
#include "modules/caldris-dsp/vector_width.hpp"

#include "modules/numeric/numeric.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace caldris::q {

namespace num = quillory::numeric;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDiffuserGain = 0.55;
constexpr double kInputClamp = 4.0;

// The butterfly order of the per-sample state: entry j * 8 + g holds the
// line feeding input j of group g (the partner of that group's destination j).
constexpr auto kEntryLine = [] {
    std::array<int, kLines> lines{};
    for (int e = 0; e < kLines; ++e) lines[e] = kGroupDestinations[e % kGroups][e / kGroups] ^ 1;
    return lines;
}();
constexpr auto kLineEntry = [] {
    std::array<int, kLines> entries{};
    for (int e = 0; e < kLines; ++e) entries[kEntryLine[e]] = e;
    return entries;
}();

template <typename F> constexpr std::array<double, kLines> per_entry(F value_of) {
    std::array<double, kLines> values{};
    for (int e = 0; e < kLines; ++e) values[e] = value_of(e);
    return values;
}

alignas(32) constexpr auto kEntryTapLeft = per_entry([](int e) {
    return output_tap(kEntryLine[e], false);
});
alignas(32) constexpr auto kEntryTapRight = per_entry([](int e) {
    return output_tap(kEntryLine[e], true);
});
// Input coefficients of the value each entry's result (its partner line) receives.
alignas(16) constexpr auto kEntryInputLeft = per_entry([](int e) {
    return kInputLeft[kGroupInputs[e % kGroups][e / kGroups]];
});
alignas(16) constexpr auto kEntryInputRight = per_entry([](int e) {
    return kInputRight[kGroupInputs[e % kGroups][e / kGroups]];
});

// The fused step's constants per entry: the output taps of the imaginary
// parts, and the input coefficients with the feed's 0.45.
alignas(32) constexpr auto kEntryTapLeftTurned = per_entry([](int e) {
    return 0.37 * output_tap(kEntryLine[e], false);
});
alignas(32) constexpr auto kEntryTapRightTurned = per_entry([](int e) {
    return -0.37 * output_tap(kEntryLine[e], true);
});
alignas(32) constexpr auto kEntryFeedLeft = per_entry([](int e) {
    return 0.45 * kEntryInputLeft[e];
});
alignas(32) constexpr auto kEntryFeedRight = per_entry([](int e) {
    return 0.45 * kEntryInputRight[e];
});
constexpr double kEnergyScale = 0.0015;

// The cell at a byte offset into the ring: the offsets address the cells
// directly, with no scaling by the cell's size on every read and write.
template <typename Cell> inline Cell* cell_at(Cell* ring, std::size_t bytes) noexcept {
    return reinterpret_cast<Cell*>(reinterpret_cast<char*>(ring) + bytes);
}
template <typename Cell> inline const Cell* cell_at(const Cell* ring, std::size_t bytes) noexcept {
    return reinterpret_cast<const Cell*>(reinterpret_cast<const char*>(ring) + bytes);
}

// Byte offsets of the cell an entry reads (its line's) and of the one it
// writes (its partner's), both in the pair's cells at `pair_at`; taken wide,
// so the cell's place in the pair folds into the address.
constexpr std::size_t kCellBytes = 2 * sizeof(double);
inline std::size_t read_offset(const std::uint32_t* pair_at, int e) noexcept {
    return std::size_t{pair_at[kEntryLine[e] >> 1]} +
           kCellBytes * static_cast<std::size_t>(kEntryLine[e] & 1);
}
inline std::size_t write_offset(const std::uint32_t* pair_at, int e) noexcept {
    return std::size_t{pair_at[kEntryLine[e] >> 1]} +
           kCellBytes * static_cast<std::size_t>((kEntryLine[e] & 1) ^ 1);
}

// Sum of 32 per-line values in line order, in a fixed tree (four running
// sums over the lines 4 apart), read from butterfly order.
double pairwise_sum(const double (&by_entry)[kLines]) noexcept {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (int line = 0; line < kLines; line += 4) {
        s[0] += by_entry[kLineEntry[line]];
        s[1] += by_entry[kLineEntry[line + 1]];
        s[2] += by_entry[kLineEntry[line + 2]];
        s[3] += by_entry[kLineEntry[line + 3]];
    }
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// Entries e to e + 3 read, each line's (re, im) pair loaded whole and split
// into a vector of the real and one of the imaginary parts.
template <typename Cell>
__attribute__((target("avx2"))) inline void read_four(const Cell* ring,
                                                      const std::uint32_t* pair_at, int e,
                                                      __m256d& re, __m256d& im) noexcept {
    auto pair = [&](int n) { return _mm_loadu_pd(&cell_at(ring, read_offset(pair_at, n))->re); };
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(e)), pair(e + 2), 1);
    const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(e + 1)), pair(e + 3), 1);
    re = _mm256_unpacklo_pd(even, odd);
    im = _mm256_unpackhi_pd(even, odd);
}

// The results of entries e to e + 3 into their partners' cells, (re, im) whole.
template <typename Cell>
__attribute__((target("avx2"))) inline void write_four(Cell* ring, const std::uint32_t* pair_at,
                                                       int e, __m256d re, __m256d im) noexcept {
    auto cell = [&](int n) { return &cell_at(ring, write_offset(pair_at, n))->re; };
    const __m256d even = _mm256_unpacklo_pd(re, im); // entries e and e + 2
    const __m256d odd = _mm256_unpackhi_pd(re, im);  // entries e + 1 and e + 3
    _mm_storeu_pd(cell(e), _mm256_castpd256_pd128(even));
    _mm_storeu_pd(cell(e + 1), _mm256_castpd256_pd128(odd));
    _mm_storeu_pd(cell(e + 2), _mm256_extractf128_pd(even, 1));
    _mm_storeu_pd(cell(e + 3), _mm256_extractf128_pd(odd, 1));
}

// The eight four-point butterflies on AVX2, four groups at a time: the
// additions and multiplications of the two-group form, lane for lane. Each
// result goes to the ring cell of its entry's partner line, (re, im) whole.
template <typename Cell>
__attribute__((target("avx2"))) inline void
butterflies_wide(const double* yr, const double* yi, double dl, double dr, const double* feed_scale,
                 Cell* ring, const std::uint32_t* pair_at) noexcept {
    const __m256d both_dl = _mm256_set1_pd(dl), both_dr = _mm256_set1_pd(dr),
                  in_scale = _mm256_set1_pd(0.45);
    // Unrolled, so every entry's line (and with it its offsets) is a constant.
#pragma GCC unroll 2
    for (int g = 0; g < kGroups; g += 4) {
        const __m256d a_re = _mm256_loadu_pd(yr + g), b_re = _mm256_loadu_pd(yr + g + 8);
        const __m256d c_re = _mm256_loadu_pd(yr + g + 16), d_re = _mm256_loadu_pd(yr + g + 24);
        const __m256d a_im = _mm256_loadu_pd(yi + g), b_im = _mm256_loadu_pd(yi + g + 8);
        const __m256d c_im = _mm256_loadu_pd(yi + g + 16), d_im = _mm256_loadu_pd(yi + g + 24);
        const __m256d sum_re[4] = {
            _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a_re, b_re), c_re), d_re),
            _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(a_re, b_re), c_re), d_re),
            _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(a_re, b_re), c_re), d_re),
            _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(a_re, b_re), c_re), d_re)};
        const __m256d sum_im[4] = {
            _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a_im, b_im), c_im), d_im),
            _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(a_im, b_im), c_im), d_im),
            _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(a_im, b_im), c_im), d_im),
            _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(a_im, b_im), c_im), d_im)};
        for (int j = 0; j < 4; ++j) {
            const int e = j * kGroups + g;
            const __m256d input = _mm256_mul_pd(
                in_scale,
                _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(&kEntryInputLeft[e]), both_dl),
                              _mm256_mul_pd(_mm256_loadu_pd(&kEntryInputRight[e]), both_dr)));
            const __m256d scale = _mm256_loadu_pd(feed_scale + e);
            const __m256d re = _mm256_add_pd(_mm256_mul_pd(scale, sum_re[j]), input);
            write_four(ring, pair_at, e, re, _mm256_mul_pd(scale, sum_im[j]));
        }
    }
}

// Every line's (re, im) pair loaded whole, four entries at a time, split into
// the real and the imaginary row.
template <typename Cell>
__attribute__((target("avx2"))) inline void
read_wide(const Cell* ring, const std::uint32_t* pair_at, double* zr, double* zi) noexcept {
#pragma GCC unroll 8
    for (int e = 0; e < kLines; e += 4) {
        __m256d re, im;
        read_four(ring, pair_at, e, re, im);
        _mm256_storeu_pd(zr + e, re);
        _mm256_storeu_pd(zi + e, im);
    }
}

// `pairwise_sum` with its four running sums in the lanes of one vector.
__attribute__((target("avx2"))) inline double
pairwise_sum_wide(const double (&by_entry)[kLines]) noexcept {
    __m256d s = _mm256_setzero_pd();
    for (int line = 0; line < kLines; line += 4) {
        s = _mm256_add_pd(
            s, _mm256_set_pd(by_entry[kLineEntry[line + 3]], by_entry[kLineEntry[line + 2]],
                             by_entry[kLineEntry[line + 1]], by_entry[kLineEntry[line]]));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, s);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// energy = 0.997 energy + 0.0015 (both lines' magnitudes) for four pairs at a time.
__attribute__((target("avx2"))) inline void pair_energies_wide(const double (&magnitude)[kLines],
                                                               double* energy) noexcept {
    for (int i = 0; i < kPairs; i += 4) {
        auto line = [&](int l) { return magnitude[kLineEntry[l]]; };
        const __m256d a =
            _mm256_set_pd(line(2 * i + 6), line(2 * i + 4), line(2 * i + 2), line(2 * i));
        const __m256d b =
            _mm256_set_pd(line(2 * i + 7), line(2 * i + 5), line(2 * i + 3), line(2 * i + 1));
        const __m256d e = _mm256_loadu_pd(energy + i);
        _mm256_storeu_pd(energy + i,
                         _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.997), e),
                                       _mm256_mul_pd(_mm256_set1_pd(0.0015), _mm256_add_pd(a, b))));
    }
}

double take(double value, double lo, double hi, double fallback) noexcept {
    return std::isfinite(value) ? num::clamp(value, lo, hi) : fallback;
}

} // namespace

// ---------------------------------------------------------------- Diffuser

void Diffuser::prepare(const std::array<double, 2>& left_times,
                       const std::array<double, 2>& right_times, double sample_rate) {
    std::uint32_t cells = 0;
    for (int n = 0; n < 4; ++n) {
        const double time = (n & 1) ? right_times[n >> 1] : left_times[n >> 1];
        size_[n] = static_cast<std::uint32_t>(
            std::max<long long>(1, num::round_to_int<long long>(time * sample_rate)));
        start_[n] = cells;
        end_[n] = cells + size_[n];
        cells += size_[n];
    }
    cells_.assign(cells, 0.0);
    at_ = start_;
}

void Diffuser::clear() noexcept {
    std::fill(cells_.begin(), cells_.end(), 0.0);
    at_ = start_;
}

void Diffuser::process(double in_left, double in_right, double& left, double& right) noexcept {
    const __m128d out = stereo_allpasses(cells_.data(), at_, start_, end_, kDiffuserGain,
                                         _mm_setr_pd(in_left, in_right));
    _mm_storel_pd(&left, out);
    _mm_storeh_pd(&right, out);
}

bool Diffuser::quiet(double level, std::size_t part, std::size_t parts) const noexcept {
    for (int n = 0; n < 4; ++n) {
        if (!slice_below(cells_.data() + start_[n], size_[n], part, parts, level)) return false;
    }
    return true;
}

// ----------------------------------------------------------------- QEngine

QEngine::QEngine(double sample_rate)
    : wide_(wide_vectors_available()), fused_(fused_multiply_adds_available()) {
    prepare(sample_rate);
}

void QEngine::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && wide_vectors_available();
    if (fused_) carry_energies(false);
    fused_ = false;
}

void QEngine::use_fused_multiply_adds(bool fused) noexcept {
    const bool was = fused_;
    fused_ = fused && fused_multiply_adds_available();
    if (fused_ != was) carry_energies(fused_);
    if (fused_) wide_ = true;
}

void QEngine::carry_energies(bool to_fused) noexcept {
    for (int i = 0; i < kPairs; ++i) {
        double& a = line_energy_[kLineEntry[2 * i]];
        double& b = line_energy_[kLineEntry[2 * i + 1]];
        if (to_fused) {
            a = b = energy_[i] / (2.0 * kEnergyScale);
        } else {
            energy_[i] = kEnergyScale * (a + b);
        }
    }
}

void QEngine::prepare(double sample_rate) {
    still_ = false;
    const double sr = std::isfinite(sample_rate) && sample_rate >= 8000.0 ? sample_rate : 48000.0;
    sample_rate_ = sr;
    a1_ = 1.0 - std::exp(-1.0 / (0.025 * sr));
    a2_ = 1.0 - std::exp(-64.0 / (0.05 * sr));
    dc_pole_ = std::exp(-2.0 * kPi * 8.0 / sr);
    gate_step_ = 1.0 / (0.015 * sr);

    // The two lines of a pair share a length and move together, each read
    // and its partner's write landing on the same position: their cells lie
    // side by side (line A's cell p at 2p from the pair's start, line B's at
    // 2p + 1), so a pair walks one stream of cache lines instead of two.
    std::size_t total = 0;
    for (int k = 0; k < kLines; ++k) {
        const double t = kLineTimesMs[k >> 1];
        capacity_[k] = static_cast<std::size_t>(std::ceil(sr * 1.8 * t * 1.04 / 1000.0)) + 4;
        offset_[k] = (k & 1) ? offset_[k - 1] + 1 : total;
        if (k & 1) total += 2 * capacity_[k];
    }
    // A few spare cells in front put the first pair on a cache-line start,
    // so no pair of cells straddles two lines.
    constexpr std::size_t kCellsPerCacheLine = 64 / sizeof(Cpx);
    ring_.assign(total + kCellsPerCacheLine - 1, Cpx{});
    const auto address = reinterpret_cast<std::uintptr_t>(ring_.data());
    const std::size_t lead = (64 - address % 64) % 64 / sizeof(Cpx);
    for (int i = 0; i < kPairs; ++i) {
        pair_base_[i] = static_cast<std::uint32_t>((lead + offset_[2 * i]) * sizeof(Cpx));
    }
    diffuser_.prepare(kDiffuserLeft, kDiffuserRight, sr);

    current_ = target_;
    build_network();
    diffuser_.clear();
    counter_ = 0;
    dc_prev_ = {};
    dc_out_ = {};
    gate_ = 1.0;
    pending_ = 0;
    prepared_ = true;
    running_ = false;
    reset_count_ = 0;
}

void QEngine::build_network() noexcept {
    still_ = false;
    std::uint32_t x = seed_ == 0 ? 1u : seed_;
    auto draw = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<double>(x) / 4294967296.0;
    };
    for (int i = 0; i < kPairs; ++i) {
        const double u1 = draw();
        auto length = num::saturating_cast<std::uint32_t>(std::floor(
            kLineTimesMs[i] * sample_rate_ * target_.space / 1000.0 * (0.96 + 0.08 * u1) + 0.5));
        if (length < 6) length = 5;
        length |= 1u;
        // Every Space and jitter fits the ring; the guard only matters for a
        // ring that was never prepared.
        length_[i] = static_cast<std::uint32_t>(
            std::min<std::size_t>(length, std::max<std::size_t>(capacity_[2 * i], 1)));
        theta_[i] = (2.0 * draw() - 1.0) * kPi;
        coin_[2 * i] = draw() < 0.5 ? -1.0 : 1.0;
        coin_[2 * i + 1] = draw() < 0.5 ? -1.0 : 1.0;
    }
    for (int e = 0; e < kLines; ++e) feed_scale_[e] = 0.5 * coin_[kEntryLine[e] ^ 1];
    empty_lines();
    cache_valid_ = false;
    update_coefficients(target_);
}

void QEngine::update_coefficients(const Settings& s) noexcept {
    const double sr = sample_rate_;
    if (!cache_valid_ || s.damping != cached_damping_) {
        const double damping = std::isnan(s.damping) ? 0.45 * sr : std::min(s.damping, 0.45 * sr);
        damp_k_ = 1.0 - std::exp(-2.0 * kPi * damping / sr);
    }
    if (!cache_valid_ || s.decay != cached_decay_) {
        for (int i = 0; i < kPairs; ++i) {
            gain_[i] = std::pow(10.0, -3.0 * length_[i] / (s.decay * sr));
        }
        for (int e = 0; e < kLines; ++e) line_gain_[e] = gain_[kEntryLine[e] >> 1];
    }
    if (!cache_valid_ || s.interference != cached_interference_) {
        for (int i = 0; i < kPairs; ++i) {
            const double phi = theta_[i] * s.interference;
            cos_[i] = std::cos(phi);
            sin_[i] = std::sin(phi);
        }
        for (int e = 0; e < kLines; ++e) {
            const int line = kEntryLine[e];
            line_cos_[e] = cos_[line >> 1];
            line_sin_[e] = (line & 1) ? -sin_[line >> 1] : sin_[line >> 1];
        }
    }
    if (!cache_valid_ || s.decay != cached_decay_ || s.interference != cached_interference_) {
        for (int e = 0; e < kLines; ++e) {
            turn_cos_[e] = line_gain_[e] * line_cos_[e];
            turn_sin_[e] = line_gain_[e] * line_sin_[e];
        }
    }
    cached_damping_ = s.damping;
    cached_decay_ = s.decay;
    cached_interference_ = s.interference;
    cache_valid_ = true;
}

void QEngine::set_params(const Settings& s) noexcept {
    still_ = false;
    const double old_space = target_.space;
    target_.space = take(s.space, 0.65, 1.8, target_.space);
    target_.decay = take(s.decay, 0.5, 12.0, target_.decay);
    target_.interference = take(s.interference, 0.0, 1.0, target_.interference);
    target_.damping = take(s.damping, 1000.0, 18000.0, target_.damping);
    target_.wet = take(s.wet, 0.0, 1.0, target_.wet);
    target_.output = take(s.output, 0.0, 0.8, target_.output);
    if (!prepared_) return;
    const bool space_changed = target_.space != old_space;
    if (!running_) {
        current_ = target_;
        if (space_changed) build_network();
        update_coefficients(current_);
    } else if (space_changed) {
        pending_ = 2;
    }
}

void QEngine::set_seed(std::uint32_t seed) noexcept {
    still_ = false;
    if (seed == seed_) return;
    seed_ = seed;
    if (!prepared_) return;
    if (!running_) {
        build_network();
        diffuser_.clear();
        counter_ = 0;
        dc_prev_ = {};
        dc_out_ = {};
        gate_ = 1.0;
        pending_ = 0;
    } else {
        pending_ = 2;
    }
}

void QEngine::empty_lines() noexcept {
    std::fill(ring_.begin(), ring_.end(), Cpx{});
    for (int i = 0; i < kPairs; ++i) {
        pair_at_[i] = pair_base_[i];
        pair_end_[i] = pair_base_[i] + kPairStride * length_[i];
    }
    energy_.fill(0.0);
    line_energy_.fill(0.0);
    rotated_re_.fill(0.0);
    rotated_im_.fill(0.0);
    lowpass_re_.fill(0.0);
    lowpass_im_.fill(0.0);
}

void QEngine::empty_all() noexcept {
    still_ = false;
    empty_lines();
    diffuser_.clear();
    counter_ = 0;
    dc_prev_ = {};
    dc_out_ = {};
    gate_ = 1.0;
    pending_ = 0;
}

bool QEngine::quiet(double level, std::size_t part, std::size_t parts) const noexcept {
    const double filters[] = {dc_prev_.left, dc_prev_.right, dc_out_.left, dc_out_.right};
    return all_below(filters, 4, level) && all_below(lowpass_re_.data(), kLines, level) &&
           all_below(lowpass_im_.data(), kLines, level) &&
           all_below(rotated_re_.data(), kLines, level) &&
           all_below(rotated_im_.data(), kLines, level) && diffuser_.quiet(level, part, parts) &&
           slice_below_complex(ring_.data(), ring_.size(), part, parts, level);
}

void QEngine::rest() noexcept {
    // The cursors go back to the line starts with the lines: an empty delay
    // line reads the same wherever it starts.
    empty_lines();
    diffuser_.clear();
    dc_prev_ = {};
    dc_out_ = {};
}

void QEngine::clear() noexcept {
    still_ = false;
    if (!prepared_) return;
    if (!running_) {
        empty_all();
    } else if (pending_ == 0) {
        pending_ = 1;
    }
}

void QEngine::hard_reset() noexcept {
    still_ = false;
    if (!prepared_) return;
    current_ = target_;
    build_network();
    empty_all();
    running_ = false;
    reset_count_ = 0;
}

// Inlined into both the plain and the AVX2 build of the sounding step.
__attribute__((target("avx2,fma"))) inline void
QEngine::network_fused(double dl, double dr, double& left, double& right) noexcept {
    Cpx* const ring = ring_.data();
    const std::uint32_t* const at = pair_at_.data();
    const __m256d k = _mm256_set1_pd(damp_k_), keep = _mm256_set1_pd(0.997);
    // Each output's real and imaginary taps in a sum of their own.
    __m256d left_re = _mm256_setzero_pd(), left_im = left_re, right_re = left_re,
            right_im = left_re;
#pragma GCC unroll 8
    for (int e = 0; e < kLines; e += 4) {
        __m256d zr, zi;
        read_four(ring, at, e, zr, zi);
        __m256d lr = _mm256_load_pd(&lowpass_re_[e]), li = _mm256_load_pd(&lowpass_im_[e]);
        lr = _mm256_fmadd_pd(k, _mm256_sub_pd(zr, lr), lr);
        li = _mm256_fmadd_pd(k, _mm256_sub_pd(zi, li), li);
        _mm256_store_pd(&lowpass_re_[e], lr);
        _mm256_store_pd(&lowpass_im_[e], li);
        const __m256d c = _mm256_load_pd(&turn_cos_[e]), s = _mm256_load_pd(&turn_sin_[e]);
        const __m256d yr = _mm256_fmsub_pd(c, lr, _mm256_mul_pd(s, li));
        const __m256d yi = _mm256_fmadd_pd(s, lr, _mm256_mul_pd(c, li));
        _mm256_store_pd(&rotated_re_[e], yr);
        _mm256_store_pd(&rotated_im_[e], yi);
        left_re = _mm256_fmadd_pd(_mm256_load_pd(&kEntryTapLeft[e]), yr, left_re);
        left_im = _mm256_fmadd_pd(_mm256_load_pd(&kEntryTapLeftTurned[e]), yi, left_im);
        right_re = _mm256_fmadd_pd(_mm256_load_pd(&kEntryTapRight[e]), yr, right_re);
        right_im = _mm256_fmadd_pd(_mm256_load_pd(&kEntryTapRightTurned[e]), yi, right_im);
        const __m256d magnitude = _mm256_fmadd_pd(yi, yi, _mm256_mul_pd(yr, yr));
        _mm256_store_pd(&line_energy_[e],
                        _mm256_fmadd_pd(keep, _mm256_load_pd(&line_energy_[e]), magnitude));
    }
    left = lane_sum(_mm256_add_pd(left_re, left_im));
    right = lane_sum(_mm256_add_pd(right_re, right_im));

    // The butterflies four groups at a time, as two stages of two-point ones.
    const __m256d both_dl = _mm256_set1_pd(dl), both_dr = _mm256_set1_pd(dr);
#pragma GCC unroll 2
    for (int g = 0; g < kGroups; g += 4) {
        __m256d sums[2][4];
        for (int part = 0; part < 2; ++part) {
            const double* const y = part == 0 ? rotated_re_.data() : rotated_im_.data();
            const __m256d a = _mm256_load_pd(y + g), b = _mm256_load_pd(y + g + 8);
            const __m256d c = _mm256_load_pd(y + g + 16), d = _mm256_load_pd(y + g + 24);
            const __m256d p = _mm256_add_pd(a, b), q = _mm256_sub_pd(a, b);
            const __m256d r = _mm256_add_pd(c, d), t = _mm256_sub_pd(c, d);
            sums[part][0] = _mm256_add_pd(p, r);
            sums[part][1] = _mm256_add_pd(q, t);
            sums[part][2] = _mm256_sub_pd(p, r);
            sums[part][3] = _mm256_sub_pd(q, t);
        }
        for (int j = 0; j < 4; ++j) {
            const int e = j * kGroups + g;
            const __m256d input =
                _mm256_fmadd_pd(_mm256_load_pd(&kEntryFeedLeft[e]), both_dl,
                                _mm256_mul_pd(_mm256_load_pd(&kEntryFeedRight[e]), both_dr));
            const __m256d scale = _mm256_load_pd(&feed_scale_[e]);
            const __m256d re = _mm256_fmadd_pd(scale, sums[0][j], input);
            write_four(ring, at, e, re, _mm256_mul_pd(scale, sums[1][j]));
        }
    }
}

template <bool WithNetwork, bool Wide, bool Fused>
__attribute__((always_inline)) inline Frame QEngine::step(Frame in) noexcept {
    if (!prepared_) return {};
    running_ = true;
    if constexpr (!WithNetwork) {
        // Every glide and the gate have reached the values they keep: the
        // step only counts.
        if (still_) {
            ++counter_;
            return {};
        }
    } else {
        still_ = false;
    }
    [[maybe_unused]] const bool settling_step = counter_ % 64 == 0;
    [[maybe_unused]] const Settings settled = current_;
    [[maybe_unused]] const double settled_gate = gate_;

    const __m128d x = finite_clamped(in, kInputClamp);
    const double xl = low_lane(x), xr = high_lane(x);

    // The silent step runs on silence only (zero input, every line, filter
    // and diffuser empty), where the audio part would write zeros over zeros
    // and an empty line reads the same wherever its cursor stands: only the
    // gate, the glides and the counter move.
    if constexpr (WithNetwork) {
        dc_out_.left = dc_pole_ * dc_out_.left + (xl - dc_prev_.left);
        dc_out_.right = dc_pole_ * dc_out_.right + (xr - dc_prev_.right);
        dc_prev_ = {xl, xr};
    }

    gate_ = num::clamp(gate_ + (pending_ != 0 ? -gate_step_ : gate_step_), 0.0, 1.0);
    if (pending_ != 0 && gate_ == 0.0) {
        if (pending_ == 2) {
            build_network();
        } else {
            empty_lines();
        }
        diffuser_.clear();
        pending_ = 0;
    }

    if (counter_ % 64 == 0) {
        current_.decay += a2_ * (target_.decay - current_.decay);
        current_.interference += a2_ * (target_.interference - current_.interference);
        current_.damping += a2_ * (target_.damping - current_.damping);
        update_coefficients(current_);
    }

    double net_left = 0.0;
    double net_right = 0.0;
    double dl = 0.0, dr = 0.0;
    if constexpr (WithNetwork) diffuser_.process(dc_out_.left, dc_out_.right, dl, dr);
    if constexpr (Fused) network_fused(dl, dr, net_left, net_right);
    if constexpr (WithNetwork && !Fused) {
        const double k = damp_k_;
        Cpx* const ring = ring_.data();
        alignas(16) double zr[kLines], zi[kLines], yr[kLines], yi[kLines];
        if constexpr (Wide) {
            read_wide(ring, pair_at_.data(), zr, zi);
        } else {
#pragma GCC unroll 32
            for (int e = 0; e < kLines; ++e) {
                const Cpx& z = *cell_at(ring, read_offset(pair_at_.data(), e));
                zr[e] = z.re;
                zi[e] = z.im;
            }
        }
        // Low-pass, decay and turn every line (line B by the negative angle).
        for (int e = 0; e < kLines; ++e) {
            const double lr = lowpass_re_[e] + k * (zr[e] - lowpass_re_[e]);
            const double li = lowpass_im_[e] + k * (zi[e] - lowpass_im_[e]);
            lowpass_re_[e] = lr;
            lowpass_im_[e] = li;
            const double vr = line_gain_[e] * lr;
            const double vi = line_gain_[e] * li;
            yr[e] = line_cos_[e] * vr - line_sin_[e] * vi;
            yi[e] = line_sin_[e] * vr + line_cos_[e] * vi;
        }
        alignas(16) double tap_left[kLines], tap_right[kLines], magnitude[kLines];
        for (int e = 0; e < kLines; ++e) {
            tap_left[e] = kEntryTapLeft[e] * (yr[e] + 0.37 * yi[e]);
            tap_right[e] = kEntryTapRight[e] * (yr[e] - 0.37 * yi[e]);
            magnitude[e] = yr[e] * yr[e] + yi[e] * yi[e];
            rotated_re_[e] = yr[e];
            rotated_im_[e] = yi[e];
        }
        if constexpr (Wide) {
            net_left = pairwise_sum_wide(tap_left);
            net_right = pairwise_sum_wide(tap_right);
            pair_energies_wide(magnitude, energy_.data());
        } else {
            net_left = pairwise_sum(tap_left);
            net_right = pairwise_sum(tap_right);
            for (int i = 0; i < kPairs; ++i) {
                energy_[i] = 0.997 * energy_[i] + 0.0015 * (magnitude[kLineEntry[2 * i]] +
                                                            magnitude[kLineEntry[2 * i + 1]]);
            }
        }

        // The eight four-point butterflies, two groups at a time: sources a,
        // b, c, d of group g are entries g, g + 8, g + 16 and g + 24, and
        // output j of the group lands in entry j * 8 + g's partner line. The
        // sums stay in registers up to the ring, where each line's (re, im)
        // pair is stored whole.
        if constexpr (Wide) {
            butterflies_wide(yr, yi, dl, dr, feed_scale_.data(), ring, pair_at_.data());
        }
        const __m128d both_dl = _mm_set1_pd(dl), both_dr = _mm_set1_pd(dr),
                      in_scale = _mm_set1_pd(0.45);
#pragma GCC unroll 4
        for (int g = 0; g < (Wide ? 0 : kGroups); g += 2) {
            const __m128d a_re = _mm_load_pd(yr + g), b_re = _mm_load_pd(yr + g + 8);
            const __m128d c_re = _mm_load_pd(yr + g + 16), d_re = _mm_load_pd(yr + g + 24);
            const __m128d a_im = _mm_load_pd(yi + g), b_im = _mm_load_pd(yi + g + 8);
            const __m128d c_im = _mm_load_pd(yi + g + 16), d_im = _mm_load_pd(yi + g + 24);
            const __m128d sum_re[4] = {_mm_add_pd(_mm_add_pd(_mm_add_pd(a_re, b_re), c_re), d_re),
                                       _mm_sub_pd(_mm_add_pd(_mm_sub_pd(a_re, b_re), c_re), d_re),
                                       _mm_sub_pd(_mm_sub_pd(_mm_add_pd(a_re, b_re), c_re), d_re),
                                       _mm_add_pd(_mm_sub_pd(_mm_sub_pd(a_re, b_re), c_re), d_re)};
            const __m128d sum_im[4] = {_mm_add_pd(_mm_add_pd(_mm_add_pd(a_im, b_im), c_im), d_im),
                                       _mm_sub_pd(_mm_add_pd(_mm_sub_pd(a_im, b_im), c_im), d_im),
                                       _mm_sub_pd(_mm_sub_pd(_mm_add_pd(a_im, b_im), c_im), d_im),
                                       _mm_add_pd(_mm_sub_pd(_mm_sub_pd(a_im, b_im), c_im), d_im)};
            for (int j = 0; j < 4; ++j) {
                const int e = j * kGroups + g;
                // 0.45 (left coefficient x dl + right coefficient x dr)
                const __m128d input = _mm_mul_pd(
                    in_scale, _mm_add_pd(_mm_mul_pd(_mm_load_pd(&kEntryInputLeft[e]), both_dl),
                                         _mm_mul_pd(_mm_load_pd(&kEntryInputRight[e]), both_dr)));
                const __m128d scale = _mm_load_pd(&feed_scale_[e]);
                const __m128d re = _mm_add_pd(_mm_mul_pd(scale, sum_re[j]), input);
                const __m128d im = _mm_mul_pd(scale, sum_im[j]);
                _mm_storeu_pd(&cell_at(ring, write_offset(pair_at_.data(), e))->re,
                              _mm_unpacklo_pd(re, im));
                _mm_storeu_pd(&cell_at(ring, write_offset(pair_at_.data(), e + 1))->re,
                              _mm_unpackhi_pd(re, im));
            }
        }
    }
    if constexpr (WithNetwork) {
        for (int i = 0; i < kPairs; ++i) {
            const std::uint32_t next = pair_at_[i] + kPairStride;
            pair_at_[i] = next >= pair_end_[i] ? pair_base_[i] : next;
        }
    }

    current_.wet += a1_ * (target_.wet - current_.wet);
    current_.output += a1_ * (target_.output - current_.output);

    const double wet = current_.wet;
    const double out_gain = current_.output;
    const double wet_gain = 8.0 * wet * gate_;
    Frame out{out_gain * (xl * (1.0 - wet) + wet_gain * net_left),
              out_gain * (xr * (1.0 - wet) + wet_gain * net_right)};
    ++counter_;
    if constexpr (!WithNetwork) {
        // Nothing moved on a step that also ran the 64-sample glides: a fixed
        // point, which later steps keep until a setting or a sound changes it.
        still_ = settling_step && pending_ == 0 && gate_ == settled_gate &&
                 current_.space == settled.space && current_.decay == settled.decay &&
                 current_.interference == settled.interference &&
                 current_.damping == settled.damping && current_.wet == settled.wet &&
                 current_.output == settled.output;
    }

    if (!std::isfinite(out.left + out.right)) {
        ++reset_count_;
        empty_all();
        return {};
    }
    return out;
}

__attribute__((target("avx2"))) Frame QEngine::step_wide(Frame in) noexcept {
    return step<true, true>(in);
}

// The wide step with fused multiply-adds (not the plain bits).
CALDRIS_FUSED_BUILD Frame QEngine::step_fused(Frame in) noexcept {
    return step<true, true, true>(in);
}

Frame QEngine::step_plain(Frame in) noexcept {
    return step<true>(in);
}
Frame QEngine::silent_plain(Frame in) noexcept {
    return step<false>(in);
}

// On the fused build the sounding step fuses the glides' products with their
// sums: so does its silent step.
CALDRIS_FUSED_BUILD Frame QEngine::silent_fused(Frame in) noexcept {
    return step<false>(in);
}

void QEngine::telemetry(RealmTelemetry& record) const noexcept {
    for (int i = 0; i < kPairs; ++i) {
        const double energy = fused_ ? kEnergyScale * (line_energy_[kLineEntry[2 * i]] +
                                                       line_energy_[kLineEntry[2 * i + 1]])
                                     : energy_[i];
        record.a[i] = static_cast<float>(energy);
    }
    for (int g = 0; g < kGroups; ++g) {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < 4; ++j) {
            re += rotated_re_[j * kGroups + g];
            im += rotated_im_[j * kGroups + g];
        }
        record.b[g] = static_cast<float>(0.5 * re);
        record.c[g] = static_cast<float>(0.5 * im);
    }
    record.count = reset_count_;
}

} // namespace caldris::q
