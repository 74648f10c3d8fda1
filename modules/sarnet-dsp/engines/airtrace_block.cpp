// One Airtrace block: the radio scene advances by 512 samples, the detector
// sweeps, and the trace is read out as 512 stereo samples.

// The four-lane helpers below are inlined, never called across the ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/airtrace.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace sarnet::dsp::air {

namespace num = quillory::numeric;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr std::size_t source_count = 6;
constexpr std::size_t dft_bins = bin_count / 2;
constexpr double dc_keep = 0.9987185390574446;
constexpr double dc_take = 0.0012814609425554346;
constexpr double out_limit = 0.97;

// The largest single-precision value not above the output limit: the
// rounded samples never pass 0.97.
float float_limit() noexcept {
    const float l = static_cast<float>(out_limit);
    return static_cast<double>(l) > out_limit ? std::nextafter(l, 0.0f) : l;
}

// Everything about the scene that no seed or patch changes, made once.
struct Fixed {
    std::array<double, bin_count> centre{};
    std::array<std::array<double, bin_count>, source_count> profile{};
    std::array<std::array<double, bin_count>, partial_count> band{};
    std::array<double, partial_count> ratio{};
    std::array<double, partial_count> gain_left{};
    std::array<double, partial_count> gain_right{};
    // cos and sin of 2 pi m / 96 (the trace's Fourier sums) and of
    // 2 pi m / 1024 (the wave cycle), read instead of evaluated per block.
    std::array<double, bin_count> cos96{};
    std::array<double, bin_count> sin96{};
    std::array<double, table_length> cos1024{};
    std::array<double, table_length> sin1024{};
    // Row m holds entries m, m + 256, m + 512 and m + 768 of the cosines,
    // then the same of the sines: the four wave positions a quarter cycle
    // apart read them together.
    alignas(64) std::array<std::array<double, 8>, table_length> rows{};
    // Group g of four harmonics k = 4 g + 1 .. 4 g + 4, bin b: the cosines
    // of 2 pi k b / 96 side by side, then their sines.
    alignas(
        64) std::array<std::array<std::array<double, 8>, bin_count>, bin_count / 8> harmonic_rows{};
    // The time of sample i of a block since its start, i / 44100 s.
    std::array<double, block_length> elapsed{};

    Fixed() {
        static constexpr std::array<double, source_count> c{0.09, 0.21, 0.33, 0.57, 0.76, 0.89};
        static constexpr std::array<double, source_count> w{0.013, 0.009, 0.015,
                                                            0.036, 0.048, 0.029};
        static constexpr std::array<int, 5> scale{0, 2, 4, 7, 9};
        for (std::size_t b = 0; b < bin_count; ++b) {
            centre[b] = (static_cast<double>(b) + 0.5) / static_cast<double>(bin_count);
        }
        for (std::size_t s = 0; s < source_count; ++s) {
            for (std::size_t b = 0; b < bin_count; ++b) {
                const double z = (centre[b] - c[s]) / w[s];
                profile[s][b] = std::exp(-0.5 * z * z);
            }
        }
        for (std::size_t k = 0; k < partial_count; ++k) {
            double sum = 0.0;
            for (std::size_t b = 0; b < bin_count; ++b) {
                const double z = (centre[b] - static_cast<double>(k) / 15.0) / 0.029;
                band[k][b] = std::exp(-0.5 * z * z);
                sum += band[k][b];
            }
            for (double& x : band[k]) x /= sum;
            const int semitones = 12 * static_cast<int>(k / 5) + scale[k % 5];
            ratio[k] = std::exp2(static_cast<double>(semitones) / 12.0);
            const double pan = 0.64 * (2.0 * static_cast<double>(k) / 15.0 - 1.0);
            const double a = (pi / 4.0) * (1.0 + pan);
            gain_left[k] = std::cos(a);
            gain_right[k] = std::sin(a);
        }
        for (std::size_t m = 0; m < bin_count; ++m) {
            const double a = two_pi * static_cast<double>(m) / static_cast<double>(bin_count);
            cos96[m] = std::cos(a);
            sin96[m] = std::sin(a);
        }
        for (std::size_t i = 0; i < block_length; ++i)
            elapsed[i] = static_cast<double>(i) / native_rate;
        for (std::size_t m = 0; m < table_length; ++m) {
            const double a = two_pi * static_cast<double>(m) / static_cast<double>(table_length);
            cos1024[m] = std::cos(a);
            sin1024[m] = std::sin(a);
        }
        for (std::size_t g = 0; g < harmonic_rows.size(); ++g) {
            for (std::size_t b = 0; b < bin_count; ++b) {
                for (std::size_t l = 0; l < 4; ++l) {
                    const std::size_t at = ((4 * g + 1 + l) * b) % bin_count;
                    harmonic_rows[g][b][l] = cos96[at];
                    harmonic_rows[g][b][4 + l] = sin96[at];
                }
            }
        }
        for (std::size_t m = 0; m < table_length; ++m) {
            for (std::size_t q = 0; q < 4; ++q) {
                rows[m][q] = cos1024[(m + q * (table_length / 4)) % table_length];
                rows[m][4 + q] = sin1024[(m + q * (table_length / 4)) % table_length];
            }
        }
    }
};

const Fixed& fixed() {
    static const Fixed tables;
    return tables;
}

// The patch values as the scene reads them: held inside 0..1 (the readout
// inside 0..2), a not-a-number value taking the parameter's default.
struct Controls {
    double tune, near, pitch, sweep, hold, traffic, level, mode;

    static Controls from(const Patch& p) noexcept {
        const auto read = [&](std::size_t k, double fallback, double hi = 1.0) {
            const double x = p.values[k];
            return std::isnan(x) ? fallback : num::clamp(x, 0.0, hi);
        };
        return {read(value::tune, 0.72),
                read(value::near, 0.53),
                read(value::pitch, 0.32142857142857145),
                read(value::sweep, 0.56),
                read(value::hold, 0.45),
                read(value::traffic, 0.47),
                read(value::level, 0.6),
                read(value::mode, 0.0, 2.0)};
    }
};

double gaussian(double x, double centre, double width) noexcept {
    const double z = (x - centre) / width;
    return std::exp(-0.5 * z * z);
}

double frac(double x) noexcept {
    return x - std::trunc(x);
}

// Linear read of a 1024-sample cycle at position `pos` (0 <= pos < 1024).
double read_cycle(const std::array<double, table_length>& t, std::size_t i, double w) noexcept {
    const std::size_t j = (i + 1) % table_length;
    return t[i] + w * (t[j] - t[i]);
}

using Lanes = double __attribute__((vector_size(32)));
using Picks = std::int64_t __attribute__((vector_size(32)));

// The lanes of a table row that the wave positions j + 256 q read for a
// harmonic of the given residue mod 4 (see the wave cycle's sums).
template <int Residue> [[gnu::always_inline]] inline Lanes pick(Lanes row) noexcept {
    if constexpr (Residue == 1) {
        return row;
    } else if constexpr (Residue == 3) {
        return __builtin_shuffle(row, Picks{0, 3, 2, 1});
    } else if constexpr (Residue == 2) {
        return __builtin_shuffle(row, Picks{0, 2, 0, 2});
    } else {
        return __builtin_shuffle(row, Picks{0, 0, 0, 0});
    }
}

// One harmonic's term re cos + im sin added to each lane's sum, reading the
// row `offset` bytes into the rows.
template <int Residue>
[[gnu::always_inline]] inline void add_harmonic(Lanes& sum, const Lanes& re, const Lanes& im,
                                                const unsigned char* rows,
                                                std::size_t offset) noexcept {
    Lanes c;
    Lanes s;
    std::memcpy(&c, rows + offset, sizeof c);
    std::memcpy(&s, rows + offset + sizeof c, sizeof s);
    sum += re * pick<Residue>(c) + im * pick<Residue>(s);
}

// glibc's sincos gives the bits of its sin and cos of the same argument in
// one call; checked once over the phases the partials reach (and beyond,
// both signs), and used only where it holds.
bool check_sincos() noexcept {
    std::uint64_t state = 0x853c49e6748fea9bULL;
    for (int n = 0; n < 1 << 16; ++n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double u = static_cast<double>(state >> 11) * 0x1p-53;
        // Uniform up to 2^14 and, for one in four, bits at any scale up to it.
        const double x = n % 4 != 3 ? (2.0 * u - 1.0) * 16384.0
                                    : std::ldexp(u, static_cast<int>(state % 72) - 57);
        double s = 0.0, c = 0.0;
        ::sincos(x, &s, &c);
        const double sr = std::sin(x), cr = std::cos(x);
        if (std::memcmp(&s, &sr, sizeof s) != 0 || std::memcmp(&c, &cr, sizeof c) != 0)
            return false;
    }
    return true;
}

} // namespace

bool sincos_agrees() noexcept {
    static const bool agree = check_sincos();
    return agree;
}

void Air::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
}

void Air::render_block(const Patch& applied) {
    if (wide_) {
        render_block_wide(applied);
    } else {
        render_block_body(applied);
    }
}

// The same operations with the AVX2 instruction set (its rounding
// instructions for the floors and truncations, its three-operand forms).
__attribute__((target("avx2"))) void Air::render_block_wide(const Patch& applied) {
    render_block_body(applied);
}

[[gnu::always_inline]] inline void Air::render_block_body(const Patch& applied) {
    const Fixed& fx = fixed();
    const Controls c = Controls::from(applied);
    Scene& s = scene_;
    constexpr double T = block_seconds;

    s.time += T;
    const double t = s.time;
    const double burst = burst_level(t - s.trigger_time);

    const double packet_decay = std::exp(-T / (0.1 * c.traffic + 0.055));
    for (double& level : s.packet_level) level *= packet_decay;
    s.hop_level *= std::exp(-T / (0.028 * c.traffic + 0.024));

    const double busy = std::pow(c.traffic, 1.7);
    if (t >= s.next_hop) {
        const std::uint32_t i = s.rng.index(40);
        s.hop_position = 0.5 + 0.47 * static_cast<double>(i) / 39.0;
        s.hop_level = 0.9 * burst + 0.45 + 0.45 * s.rng.next();
        s.next_hop =
            t + (0.6 + 0.7999999999999999 * s.rng.next()) / (30.0 * burst + 23.0 * busy + 1.1);
    }
    if (s.rng.next() < 1.0 - std::exp(-T * (38.0 * burst + 14.0 * c.traffic + 1.1))) {
        const std::uint32_t channel = s.rng.index(3);
        s.packet_level[channel] = burst + 0.4 + 0.5499999999999999 * s.rng.next();
    }

    const double trace_decay = std::exp(-T / (0.045 * std::pow(45.0, c.hold)));
    for (double& x : s.trace) x *= trace_decay;

    // The detector sweep over the bins it passes in this block.
    const double end = s.sweep_position + 1.6718367346938776 * std::pow(20.0, c.sweep);
    const double steady = 0.18 + 0.22 * c.near;
    const double packets = 0.045 + 1.5 * std::pow(c.near, 1.7);
    const double wobble = 0.48 + 0.12 * std::sin(3.1 * t);
    const auto first = static_cast<std::int64_t>(std::floor(s.sweep_position));
    const auto last = static_cast<std::int64_t>(std::floor(end));
    for (std::int64_t i = first; i < last; ++i) {
        const std::size_t b = static_cast<std::size_t>(i) % bin_count;
        const double ps =
            (0.7 * fx.profile[0][b] + wobble * fx.profile[1][b] + 0.44 * fx.profile[2][b]) * steady;
        const double pp =
            (0.7 * (s.packet_level[0] * fx.profile[3][b] + s.packet_level[1] * fx.profile[4][b] +
                    s.packet_level[2] * fx.profile[5][b]) +
             s.hop_level * gaussian(fx.centre[b], s.hop_position, 0.01)) *
            packets;
        const double selectivity = 0.08 + 0.92 * gaussian(fx.centre[b], c.tune, 0.155);
        const double r = 1.0 - std::exp(-1.8 * (ps + pp) * selectivity);
        if (r > s.trace[b] || std::isnan(s.trace[b])) s.trace[b] = r;
    }
    s.sweep_position = std::fmod(end, static_cast<double>(bin_count));

    const double target =
        note_hz_ ? *note_hz_ : 440.0 * std::exp2((36.0 + std::round(28.0 * c.pitch) - 69.0) / 12.0);
    const double f0 = s.frequency;
    const double f1 = f0 + 0.55 * (target - f0);

    const unsigned m = num::round_to_int<unsigned>(c.mode);
    const unsigned p = s.last_readout;
    const bool wave = p == trace_readout || m == trace_readout;
    const bool bands = p != trace_readout || m != trace_readout;
    const bool difference = p == difference_readout || m == difference_readout || reference_;

    if (wave) {
        // The trace as one band-limited wave cycle.
        std::array<double, dft_bins + 1> re{};
        std::array<double, dft_bins + 1> im{};
        const double top = std::isnan(f0) ? f1 : std::max(f0, f1);
        const double highest = std::floor(20286.0 / top);
        // Harmonics above the highest are silent: a zero term leaves a sum
        // that starts at +0 as it is, so the sums stop at the last audible one.
        std::size_t audible = dft_bins;
        while (audible > 0 && static_cast<double>(audible) > highest) --audible;
        // Four harmonics side by side, each summing the bins in order (the
        // silent ones are not needed).
        constexpr std::size_t group = 4;
        static_assert(dft_bins % group == 0);
        // Harmonic k reads bin b's cosine and sine at k b mod 96: the
        // four of a group come in one row.
        for (std::size_t k0 = 1; k0 <= audible && !reference_; k0 += group) {
            Lanes sum_re{};
            Lanes sum_im{};
            const auto& rows = fx.harmonic_rows[(k0 - 1) / group];
            for (std::size_t b = 0; b < bin_count; ++b) {
                const double x = s.trace[b];
                const Lanes xs = {x, x, x, x};
                Lanes c;
                Lanes sn;
                std::memcpy(&c, rows[b].data(), sizeof c);
                std::memcpy(&sn, rows[b].data() + group, sizeof sn);
                sum_re += xs * c;
                sum_im += xs * sn;
            }
            for (std::size_t l = 0; l < group; ++l) {
                re[k0 + l] = sum_re[l];
                im[k0 + l] = sum_im[l];
            }
        }
        for (std::size_t k = 1; k <= dft_bins && reference_; ++k) {
            std::size_t at = 0;
            for (std::size_t b = 0; b < bin_count; ++b) {
                re[k] += s.trace[b] * fx.cos96[at];
                im[k] += s.trace[b] * fx.sin96[at];
                at = (at + k) % bin_count;
            }
        }
        re[dft_bins] *= 0.5;
        im[dft_bins] *= 0.5;
        // Positions j, j + 256, j + 512 and j + 768 side by side, one lane
        // each, each summing its harmonics in order (independent chains
        // instead of one 48-add chain at a time). Harmonic k reads the
        // tables at k j mod 1024 and, for position j + 256 q, 256 q k
        // further on: every lane reads the same place for k a multiple of 4,
        // lanes 0 and 2 (1 and 3) share one for k twice an odd number, and
        // for an odd k lanes 1 and 3 read a quarter turn one way or the
        // other. One row of the tables holds the four places; the residue
        // of k picks its lanes.
        constexpr std::size_t quarter = table_length / 4;
        // Each harmonic's weights in all four lanes, and the place of row k
        // j mod 1024 kept as a byte offset into the rows.
        std::array<Lanes, dft_bins + 1> re4;
        std::array<Lanes, dft_bins + 1> im4;
        for (std::size_t k = 0; k <= dft_bins; ++k) {
            re4[k] = Lanes{re[k], re[k], re[k], re[k]};
            im4[k] = Lanes{im[k], im[k], im[k], im[k]};
        }
        const auto* rows = reinterpret_cast<const unsigned char*>(fx.rows.data());
        constexpr std::size_t row_bytes = sizeof(fx.rows[0]);
        constexpr std::size_t wrap = table_length * row_bytes - 1;
        static_assert((table_length & (table_length - 1)) == 0);
        for (std::size_t j = 0; j < quarter && !reference_; ++j) {
            Lanes sum{};
            const std::size_t step = j * row_bytes;
            std::size_t at = step; // k j mod 1024, in bytes
            std::size_t k = 1;
            for (; k + 3 <= audible; k += 4) {
                add_harmonic<1>(sum, re4[k], im4[k], rows, at);
                at = (at + step) & wrap;
                add_harmonic<2>(sum, re4[k + 1], im4[k + 1], rows, at);
                at = (at + step) & wrap;
                add_harmonic<3>(sum, re4[k + 2], im4[k + 2], rows, at);
                at = (at + step) & wrap;
                add_harmonic<0>(sum, re4[k + 3], im4[k + 3], rows, at);
                at = (at + step) & wrap;
            }
            for (; k <= audible; ++k) {
                switch (k % 4) {
                case 1:
                    add_harmonic<1>(sum, re4[k], im4[k], rows, at);
                    break;
                case 2:
                    add_harmonic<2>(sum, re4[k], im4[k], rows, at);
                    break;
                case 3:
                    add_harmonic<3>(sum, re4[k], im4[k], rows, at);
                    break;
                default:
                    add_harmonic<0>(sum, re4[k], im4[k], rows, at);
                    break;
                }
                at = (at + step) & wrap;
            }
            constexpr double scale = 2.0 / static_cast<double>(bin_count);
            const Lanes y = scale * sum;
            next_table_[j] = y[0];
            next_table_[j + quarter] = y[1];
            next_table_[j + 2 * quarter] = y[2];
            next_table_[j + 3 * quarter] = y[3];
        }
        for (std::size_t j = 0; j < table_length && reference_; ++j) {
            double sum = 0.0;
            std::size_t at = j;
            for (std::size_t k = 1; k <= dft_bins; ++k) {
                const bool silent = static_cast<double>(k) > highest;
                sum += (silent ? 0.0 : re[k]) * fx.cos1024[at] +
                       (silent ? 0.0 : im[k]) * fx.sin1024[at];
                at = (at + j) % table_length;
            }
            next_table_[j] = (2.0 / static_cast<double>(bin_count)) * sum;
        }
    }
    std::array<double, partial_count> a{};
    if (bands) {
        for (std::size_t k = 0; k < partial_count; ++k) {
            double sum = 0.0;
            for (std::size_t b = 0; b < bin_count; ++b)
                sum += s.trace[b] * s.trace[b] * fx.band[k][b];
            a[k] = std::sqrt(sum);
        }
    }

    static const float limit = float_limit();
    const bool one_call = sincos_ && !reference_;
    const double g1 = 0.78 * std::pow(c.level, 1.25);
    const double g0 = s.out_gain;
    // At a steady pitch the glide term is (f1 - f0) U / 2T = +0 for every U.
    const bool held_pitch = !reference_ && f1 == f0 && std::isfinite(f0);
    for (std::size_t j = 1; j <= block_length; ++j) {
        const double G = static_cast<double>(j) / static_cast<double>(block_length);
        const double U = reference_ ? static_cast<double>(j - 1) / native_rate : fx.elapsed[j - 1];
        const double bend = held_pitch ? 0.0 : (f1 - f0) * U / (2.0 * T);
        const double H = U * (f0 + bend);
        std::array<double, 3> left{};
        std::array<double, 3> right{};
        if (wave) {
            double pos = frac(s.table_phase + H) * static_cast<double>(table_length);
            if (pos < 0.0) pos += static_cast<double>(table_length);
            const double whole = std::floor(pos);
            const std::size_t i = num::saturating_cast<std::size_t>(whole) % table_length;
            const double w = pos - whole;
            const double from = read_cycle(s.table, i, w);
            const double to = read_cycle(next_table_, i, w);
            left[trace_readout] = right[trace_readout] = 2.9 * (from + (to - from) * G);
        }
        if (bands) {
            double el = 0.0, fl = 0.0, ql = 0.0, er = 0.0, fr = 0.0, qr = 0.0;
            for (std::size_t k = 0; k < partial_count; ++k) {
                const double amp = s.band_level[k] + (a[k] - s.band_level[k]) * G;
                const double phi = two_pi * fx.ratio[k] * H + s.partial_phase[k];
                double cp = 0.0, sp = 0.0;
                // Only the difference tones read the sines.
                if (difference && one_call)
                    ::sincos(phi, &sp, &cp);
                else {
                    cp = std::cos(phi);
                    sp = difference ? std::sin(phi) : 0.0;
                }
                const double al = amp * fx.gain_left[k];
                const double ar = amp * fx.gain_right[k];
                el += al * cp;
                fl += al * sp;
                ql += al * al;
                er += ar * cp;
                fr += ar * sp;
                qr += ar * ar;
            }
            left[carriers_readout] = 1.1 * el;
            right[carriers_readout] = 1.1 * er;
            left[difference_readout] = 2.25 * (el * el + fl * fl - ql);
            right[difference_readout] = 2.25 * (er * er + fr * fr - qr);
        }
        double vl = left[m];
        double vr = right[m];
        if (p != m) {
            vl = vl * G + left[p] * (1.0 - G);
            vr = vr * G + right[p] * (1.0 - G);
        }
        readout_[j - 1] = {vl, vr};
    }
    // The curve, the DC blocker and the limits in a second pass: the
    // readouts above do not wait on the curve's calls or on the blocker's
    // state, so the processor works several of them out at once.
    for (std::size_t j = 1; j <= block_length; ++j) {
        const double G = static_cast<double>(j) / static_cast<double>(block_length);
        const double vl = readout_[j - 1].left;
        const double vr = readout_[j - 1].right;
        const double gain = g0 + (g1 - g0) * G;
        const double yl = std::tanh(vl);
        // A mono readout needs one curve for both sides.
        const double yr =
            !reference_ && std::bit_cast<std::uint64_t>(vr) == std::bit_cast<std::uint64_t>(vl)
                ? yl
                : std::tanh(vr);
        s.dc_left = dc_keep * s.dc_left + dc_take * yl;
        s.dc_right = dc_keep * s.dc_right + dc_take * yr;
        const auto out = [&](double y, double dc) {
            const double x = num::finite_or_zero(gain * (y - dc));
            const float f = static_cast<float>(num::clamp(x, -out_limit, out_limit));
            return static_cast<double>(num::clamp(f, -limit, limit));
        };
        s.block[j - 1] = {out(yl, s.dc_left), out(yr, s.dc_right)};
    }

    if (wave) s.table = next_table_;
    if (bands) s.band_level = a;
    const double n = (f0 + f1) * 256.0 / native_rate;
    s.table_phase = frac(s.table_phase + n);
    for (std::size_t k = 0; k < partial_count; ++k) {
        s.partial_phase[k] = std::fmod(two_pi * fx.ratio[k] * n + s.partial_phase[k], two_pi);
    }
    s.frequency = f1;
    s.last_readout = m;
    s.out_gain = g1;
}

} // namespace sarnet::dsp::air
