// Kick Foundry hit synthesis: a struck body by modal synthesis at 96 kHz,
// excited by a beater pulse, with pitch drop, air cavity, noise burst,
// low-pass, drive and DC blocker, then decimated to 48 kHz and normalised.

#include "modules/numeric/cpu_features.hpp"
#include "modules/numeric/numeric.hpp"
#include "modules/numeric/vector_math.hpp"
#include "modules/sarnet-dsp/engines/kick_foundry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <type_traits>

namespace sarnet::dsp::kick {

namespace num = quillory::numeric;
using std::numbers::pi;

namespace {

struct BeaterModel {
    double contact_ms;
    double pulse_exponent;
    double noise_amount;
    double noise_lowpass_hz;
};

constexpr std::array<BeaterModel, 6> beaters{{
    {3.4, 1.8, 0.035, 1800.0},  // Soft felt
    {1.3, 1.35, 0.055, 3600.0}, // Hard felt
    {2.1, 1.2, 0.02, 2600.0},   // Rubber
    {0.42, 0.85, 0.09, 8500.0}, // Wood / stick
    {7.0, 2.1, 0.12, 1900.0},   // Palm / hand
    {4.8, 1.5, 0.055, 1200.0},  // Padded fist
}};

struct BodyModel {
    double drop_scale;
    double upper_damping;
    double size_exponent;
    std::span<const double> ratios; // empty for the computed bodies
};

struct MembraneMode {
    unsigned m;
    double zero;
    double ratio;
};

// Modes of the ideal circular membrane with a clamped rim: Bessel order, the
// zero of J_m, and the stored ratio to the first zero.
constexpr std::array<MembraneMode, 20> membrane{{
    {0, 2.404826, 1.0},     {1, 3.831706, 1.5933},  {2, 5.135622, 2.1355},  {0, 5.520078, 2.2954},
    {3, 6.380162, 2.6531},  {1, 7.015587, 2.9173},  {4, 7.588342, 3.1555},  {2, 8.417244, 3.5001},
    {0, 8.653728, 3.5985},  {5, 8.771484, 3.6475},  {3, 9.761023, 4.0589},  {1, 10.173468, 4.2304},
    {0, 11.791534, 4.9033}, {0, 14.930918, 6.2087}, {0, 18.071064, 7.5146}, {0, 21.211637, 8.8204},
    {0, 24.352472, 10.126}, {0, 30.634606, 12.739}, {0, 43.199792, 17.964}, {0, 62.048469, 25.802},
}};

constexpr std::array<double, 12> bucket_ratios{1.0,  1.48, 2.06, 2.71, 3.23, 4.17,
                                               5.36, 6.62, 8.1,  10.2, 12.7, 15.4};
constexpr std::array<double, 10> glass_ratios{1.0,  2.32, 3.73, 5.43, 7.29,
                                              9.64, 12.1, 14.8, 17.9, 21.2};
constexpr std::array<double, 12> steel_ratios{1.0,  1.43, 1.91, 2.62, 3.48, 4.07,
                                              5.36, 6.79, 8.21, 10.4, 12.6, 15.7};

const std::array<BodyModel, 5> bodies{{
    {1.0, 0.65, 1.0, {}},            // Drumhead
    {0.18, 1.7, 2.0, {}},            // Wood / table
    {0.65, 1.1, 1.3, bucket_ratios}, // Inverted bucket
    {0.08, 0.3, 1.5, glass_ratios},  // Glass / bottle
    {0.12, 0.5, 1.6, steel_ratios},  // Steel shell
}};

struct RatioWeight {
    double ratio;
    double weight;
};

constexpr std::size_t plate_modes_kept = 14;

// Fills `list` (reserved for the largest body) with the modes of the values.
void mode_list(const SoundValues& s, std::vector<RatioWeight>& list) {
    const double position = s.v[value::position];
    const double shape = s.v[value::shape];
    list.clear();
    if (s.body == 0) {
        const double stiffness = 0.012 * shape;
        for (const MembraneMode& mode : membrane) {
            const double j = bessel_j(mode.m, mode.zero * position);
            const double t = mode.ratio;
            list.push_back({t * std::sqrt((1.0 + stiffness * t * t) / (1.0 + stiffness)),
                            j * j * (mode.m != 0 ? 2.3 : 1.0)});
        }
    } else if (s.body == 1) {
        // A simply supported rectangular plate struck off-centre.
        const double x = 0.5 + 0.43 * position;
        const double y = 0.5 - 0.29 * position;
        const double h = 1.15 + 1.25 * shape;
        const double h2 = h * h;
        for (int m = 1; m <= 5; ++m) {
            for (int n = 1; n <= 5; ++n) {
                const double w = std::sin(n * pi * y) * std::sin(m * pi * x);
                list.push_back({(n * n / h2 + m * m) / (1.0 / h2 + 1.0), w * w});
            }
        }
        // A stable sort by ratio (insertion: no scratch storage).
        for (std::size_t i = 1; i < list.size(); ++i) {
            const RatioWeight x = list[i];
            std::size_t j = i;
            for (; j > 0 && x.ratio < list[j - 1].ratio; --j) list[j] = list[j - 1];
            list[j] = x;
        }
        list.resize(plate_modes_kept);
    } else {
        const double spread = 0.78 + 0.7 * shape;
        double k = 1.0;
        for (double p : bodies[s.body].ratios) {
            const double c = std::cos(2.17 * k * position);
            list.push_back({1.0 + (p - 1.0) * spread, c * c});
            k += 1.0;
        }
    }
}

// Two decimation outputs side by side, each lane taking exactly the
// operations of one output on its own (nothing is contracted).
using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));

struct Mode {
    double frequency;
    double drop_scale;
    double decay;
    double amplitude;
    // 2^(drop depth x drop scale / 6) - 1, fixed for the hit.
    double lift = 0.0;
};

// A biquad section in transposed direct form II.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;
    double process(double x) noexcept {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

constexpr double sixty_db = 6.907755; // ln(1000): a 60 dB fall
constexpr double highest_mode_hz = 20640.0;
constexpr std::size_t decimation_taps = 95;

constexpr std::size_t listed_modes_max = 25;   // the plate's 5 x 5 before it keeps 14
constexpr std::size_t pulse_length_max = 1728; // 18 ms at 96 kHz

// The contact pulse of a length and exponent, normalised to a sum of 1: the
// last one of the calling thread is kept, as voices of one patch start the
// same hit together.
struct Pulse {
    std::size_t length = 0;
    double exponent = 0.0;
    std::vector<double> values;
};

Pulse& recent_pulse() {
    thread_local Pulse pulse = [] {
        Pulse p;
        p.values.reserve(pulse_length_max + 1);
        return p;
    }();
    return pulse;
}

const std::vector<double>& contact_pulse(std::size_t length, double exponent) {
    Pulse& p = recent_pulse();
    if (p.length == length && p.exponent == exponent && p.values.size() == length) return p.values;
    p.values.assign(length, 0.0);
    double sum = 0.0;
    for (std::size_t k = 0; k < length; ++k) {
        p.values[k] = std::pow(
            std::sin(pi * (static_cast<double>(k) + 0.5) / static_cast<double>(length)), exponent);
        sum += p.values[k];
    }
    for (double& v : p.values) v /= sum;
    p.length = length;
    p.exponent = exponent;
    return p.values;
}

// The half-band filter of the decimation, normalised to a sum of 1.
const std::array<double, decimation_taps>& decimation_filter() {
    static const std::array<double, decimation_taps> taps = [] {
        std::array<double, decimation_taps> t{};
        double sum = 0.0;
        for (std::size_t k = 0; k < decimation_taps; ++k) {
            const double delta = static_cast<double>(k) - 47.0;
            const double sinc = delta == 0.0 ? 0.4 : std::sin(0.4 * pi * delta) / (pi * delta);
            const double kk = static_cast<double>(k);
            t[k] = sinc * (0.42 - 0.5 * std::cos(2.0 * pi * kk / 94.0) +
                           0.08 * std::cos(4.0 * pi * kk / 94.0));
            sum += t[k];
        }
        for (double& x : t) x /= sum;
        return t;
    }();
    return taps;
}

constexpr double dc_coeff = 0.9994111248325322; // exp(-2 pi 9 / 96000)

// The sum of the magnitudes of the decimation's taps, and of the impulse
// response of the DC blocker and the decimation together: output j reads
// input 2j - 47 + t with tap t, and an input step at sample k reaches input
// n through the blocker as g(n - k), g(0) = 1, g(m) = -(1 - c) c^(m - 1).
// For inputs that change little from one sample to the next, `sum` (the
// magnitude of the taps' sum) and `moment` (the taps' magnitudes weighted
// by their distance from the middle one) bound an output better: it differs
// from the middle input times the sum by at most the moment times the
// largest step between neighbouring inputs.
struct Reach {
    double taps = 0.0;
    double joint = 0.0;
    double sum = 0.0;
    double moment = 0.0;
};

const Reach& blocked_reach() {
    static const Reach reach = [] {
        const auto& taps = decimation_filter();
        const auto g = [](std::ptrdiff_t m) {
            if (m < 0) return 0.0;
            if (m == 0) return 1.0;
            return -(1.0 - dc_coeff) * std::pow(dc_coeff, static_cast<double>(m - 1));
        };
        Reach r;
        double sum = 0.0;
        for (std::size_t t = 0; t < decimation_taps; ++t) {
            r.taps += std::fabs(taps[t]);
            r.moment += std::fabs(taps[t]) * std::fabs(static_cast<double>(t) - 47.0);
            sum += taps[t];
        }
        r.sum = std::fabs(sum);
        const auto n = static_cast<std::ptrdiff_t>(decimation_taps);
        // Offsets s = 2j - 47 - k from -94 to 0 read the blocker's first
        // step; from 1 on every tap reads its tail, whose magnitudes sum to
        // |sum of taps[t] c^t|.
        for (std::ptrdiff_t off = 1 - n; off <= 0; ++off) {
            double f = 0.0;
            for (std::ptrdiff_t t = 0; t < n; ++t)
                f += taps[static_cast<std::size_t>(t)] * g(off + t);
            r.joint += std::fabs(f);
        }
        double tail = 0.0;
        for (std::ptrdiff_t t = 0; t < n; ++t)
            tail += taps[static_cast<std::size_t>(t)] * std::pow(dc_coeff, static_cast<double>(t));
        r.joint += std::fabs(tail);
        return r;
    }();
    return reach;
}

#if defined(__GNUC__) && defined(__x86_64__)
constexpr bool vector_math_built = true;
#else
constexpr bool vector_math_built = false;
#endif

// The library calls of the synthesis four lanes at a time on the C
// library's vector math (AVX2 only): within a few ulps of the calls one by
// one. Nothing of the hit feeds these values back: a mode's rotation is
// made anew every 16 samples from the time alone, the burst's envelopes
// from the time, and the drive's output only passes the DC blocker and the
// decimation on.
namespace vector_math {

// Each mode's rotation with its decay from its angle per sample.
__attribute__((target("avx2"))) void rotations(const double* angle, const double* decay,
                                               double* step_re, double* step_im,
                                               std::size_t count) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    namespace vm = quillory::numeric::vector_math;
    double c[listed_modes_max + 3];
    double sn[listed_modes_max + 3];
    vm::cos_n(angle, c, count);
    vm::sin_n(angle, sn, count);
    for (std::size_t m = 0; m < count; ++m) {
        step_re[m] = decay[m] * c[m];
        step_im[m] = decay[m] * sn[m];
    }
#else
    (void)angle, (void)decay, (void)step_re, (void)step_im, (void)count;
#endif
}

// e^x or tanh x of `count` values in place.
enum class Call { exp, tanh };
__attribute__((target("avx2"))) void in_place(Call f, double* x, std::size_t count) noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
    namespace vm = quillory::numeric::vector_math;
    if (f == Call::exp) {
        vm::exp_n(x, x, count);
    } else {
        vm::tanh_n(x, x, count);
    }
#else
    (void)f, (void)x, (void)count;
#endif
}

} // namespace vector_math

} // namespace

// The synthesis, one 96 kHz sample at a time, with the decimation to 48 kHz
// running behind it on a window of the last input samples.
struct HitBuilder::State {
    static constexpr std::size_t window_size = 128; // a power of two above the 95 taps
    static constexpr std::size_t half_ring = window_size / 2;

    // Modes.
    std::vector<RatioWeight> list;
    std::vector<Mode> modes;
    // Room for the modes rounded up to whole registers of four.
    static constexpr std::size_t angle_slots = listed_modes_max + 3;
    // The runs of modes of one lift: from lift_starts[r] to before lift_ends[r].
    std::array<std::size_t, listed_modes_max> lift_starts{}, lift_ends{};
    std::size_t lift_runs = 0;
    // Each mode's 2 pi f and its decay per sample, the slots past the modes 0.
    std::array<double, angle_slots> turns{}, decays{};
    // Each mode's phasor and its rotation (with the decay) per sample, mode
    // by mode side by side.
    struct Phasors {
        std::array<double, listed_modes_max> re{}, im{}, step_re{}, step_im{}, amplitude{};
    } phasors;
    // Contact pulse.
    std::vector<double> pulse;
    std::size_t pulse_length = 0;
    double pulse_l2 = 0.0;
    double contact = 0.0;
    double noise_amount = 0.0;
    // Low-pass, cavity, noise, drive and DC blocker.
    Biquad lowpass{};
    double cavity_rho = 0.0, cc = 0.0, sc = 0.0, cav_re = 0.0, cav_im = 0.0;
    std::uint32_t noise_state = 0;
    double noise_g = 0.0, noise = 0.0;
    double drop_depth = 0.0, fall = 0.0, air = 0.0, impact = 0.0;
    double drive_mix = 0.0, drive_gain = 0.0, drive_norm = 0.0;
    double dc_h = 0.0, dc_prev = 0.0;
    std::size_t length = 0;
    std::size_t i = 0;
    // Decimation: the last `window_size` inputs (96 kHz samples, floats
    // held as doubles), the even-numbered and the odd-numbered ones apart,
    // each ring written twice (at m and m + half_ring) so that four inputs
    // of one parity are always side by side; and the next output.
    std::array<std::array<double, 2 * half_ring>, 2> parity_rings{};
    std::size_t next_out = 0;
    // Inputs the next output (or group of outputs) waits for: fewer made,
    // the decimation has nothing to do.
    std::size_t decimate_at = 0;
    // The largest output magnitude so far (the normalisation's peak).
    double peak = 0.0;
    double force = 1.0;
    // The low-pass's impulse response summed in magnitude (negative until
    // it is needed).
    double lowpass_l1 = -1.0;
    // Per mode, for the bounds: its angle per sample at its own frequency
    // and the distance of its rotation there from the DC blocker's pole
    // (both fixed for the hit, made with the low-pass's constants), and
    // its phasor's magnitude at the latest bound.
    std::array<double, listed_modes_max> own_angles{}, nearest{}, magnitudes{};
    // The distance of the cavity's rotation from the DC blocker's pole, and
    // the gap of its turning phasor from the blocker's start.
    double cavity_closest = 0.0, cavity_gap = 2.0;
    // The magnitudes summed of the weights g Im(r^j) (g = 0.8 (1 - rho), r
    // the cavity's rotation, rho its magnitude) by which the imaginary part
    // of the cavity's response from nothing weighs the first mode's real
    // part j samples back: at most 0.8, the sum of g rho^j; and g rho^j
    // |sin(j theta)| summed over each half turn (from one multiple of pi /
    // theta to the next) is at most rho to its start times 2 / theta + 1
    // (the integral of a rise and fall, plus its top), so at most g (2 /
    // theta + 1) / (1 - rho^(pi / theta)).
    double cavity_weights = 0.8;
    double lowpass_growth = 0.0;
    // The largest sum of magnitudes of the low-pass's free response from a
    // state of magnitudes summing to 1.
    double lowpass_spread = 0.0;
    // The magnitude of the low-pass's impulse response's sum (its gain at
    // DC, 1 but for the rounding) and the response's magnitudes weighted by
    // their delay.
    double lowpass_dc = 0.0;
    double lowpass_moment = 0.0;
    // The largest magnitude of the response's partial sums (its step
    // response).
    double lowpass_rise = 0.0;
    // Samples past the next one from which the latest bound holds.
    std::size_t bound_delay = 0;
    // The low-pass's state before its latest input.
    double lowpass_z1_before = 0.0, lowpass_z2_before = 0.0;

    State() {
        list.reserve(listed_modes_max);
        modes.reserve(listed_modes_max);
        pulse.reserve(pulse_length_max + 1);
        (void)recent_pulse(); // this thread's kept pulse, made now
        (void)blocked_reach();
    }

    // Keeps input sample `n` for the decimation.
    void keep(std::size_t n, float x) noexcept {
        std::array<double, 2 * half_ring>& ring = parity_rings[n % 2];
        const std::size_t m = (n / 2) % half_ring;
        ring[m] = ring[m + half_ring] = x;
    }
    // Keeps the even input sample `n` and the odd one after it.
    [[gnu::always_inline]] void keep_pair(std::size_t n, float even, float odd) noexcept {
        const std::size_t m = (n / 2) % half_ring;
        parity_rings[0][m] = parity_rings[0][m + half_ring] = even;
        parity_rings[1][m] = parity_rings[1][m + half_ring] = odd;
    }

    void start(const SoundValues& s) {
        constexpr double r = synthesis_rate;
        const BodyModel& body = bodies[std::min<std::size_t>(s.body, bodies.size() - 1)];
        const BeaterModel& beater = beaters[std::min<std::size_t>(s.beater, beaters.size() - 1)];
        const double decay = s.v[value::decay];
        const double damp = s.v[value::damp];
        const double low = s.v[value::low];
        force = s.v[value::force];
        const double drop = s.v[value::drop];
        fall = s.v[value::fall];
        air = s.v[value::air];
        const double depth = s.v[value::depth];
        impact = s.v[value::impact];
        const double drive = s.v[value::drive];

        length =
            num::saturating_cast<std::size_t>(std::ceil(r * std::max(0.28, 1.24 * decay + 0.1)));

        // Modes; the first pair of the list is always kept.
        const double f0 = fundamental(s);
        mode_list(s, list);
        modes.clear();
        for (std::size_t k = 0; k < list.size(); ++k) {
            const double ratio = list[k].ratio;
            const double weight = list[k].weight;
            double t = decay;
            double amplitude = (0.35 + 0.65 * weight) * (0.55 + 1.8 * low);
            double drop_scale = body.drop_scale;
            if (k > 0) {
                const double above = std::pow(std::max(ratio - 1.0, 0.0), 0.65);
                t = decay / (1.0 + body.upper_damping * (0.25 + 5.0 * damp) * above);
                amplitude = 1.8 * weight * (1.0 - low) / std::pow(ratio, 0.65);
                drop_scale = 0.8 * body.drop_scale;
            }
            const double f = ratio * f0;
            if (k > 0 && f * std::exp2(drop * drop_scale / 12.0) >= highest_mode_hz) continue;
            modes.push_back(
                {f, drop_scale, std::exp(-sixty_db / (r * std::max(t, 0.018))), amplitude});
        }
        drop_depth = drop * (0.65 + 0.35 * force);
        for (Mode& mode : modes) mode.lift = std::exp2(drop_depth * mode.drop_scale / 6.0) - 1.0;
        lift_runs = 0;
        for (std::size_t m = 0; m < std::min(modes.size(), listed_modes_max); ++m) {
            // A lift that is not a number equals none: a run of its own.
            if (lift_runs == 0 || !(modes[m].lift == modes[lift_starts[lift_runs - 1]].lift))
                lift_starts[lift_runs++] = m;
            lift_ends[lift_runs - 1] = m + 1;
        }
        turns = {};
        decays = {};
        for (std::size_t m = 0; m < modes.size(); ++m) {
            turns[m] = 2.0 * pi * modes[m].frequency;
            decays[m] = modes[m].decay;
        }
        phasors = {};
        for (std::size_t m = 0; m < modes.size(); ++m) phasors.amplitude[m] = modes[m].amplitude;

        // Contact pulse, normalised to a sum of 1.
        contact =
            num::clamp(beater.contact_ms / 1000.0 * std::exp2(1.6 * (0.5 - s.v[value::hard])) *
                           std::sqrt(0.35 + 1.7 * s.v[value::mass]) * std::pow(force, -0.18),
                       0.00015, 0.018);
        pulse_length =
            std::max<std::size_t>(8, num::saturating_cast<std::size_t>(std::ceil(r * contact)));
        const std::vector<double>& shape = contact_pulse(pulse_length, beater.pulse_exponent);
        pulse.assign(shape.begin(), shape.end());
        pulse_l2 = static_cast<double>(pulse_length) * static_cast<double>(pulse_length);
        noise_amount = beater.noise_amount;

        // Low-pass, Q = 1/sqrt(2).
        const double fc = 180.0 * std::pow(96.0, s.v[value::tone]);
        const double w = 2.0 * pi * fc / r;
        const double alpha = std::sin(w) / 1.41421356;
        const double a0 = 1.0 + alpha;
        lowpass =
            Biquad{(1.0 - std::cos(w)) / (2.0 * a0), (1.0 - std::cos(w)) / a0,
                   (1.0 - std::cos(w)) / (2.0 * a0), -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0};

        // Cavity resonator.
        const double cavity_time = std::max(0.06, decay * (0.3 + 0.5 * depth));
        cavity_rho = std::exp(-sixty_db / (r * cavity_time));
        const double cavity_f = f0 * (0.97 + 0.06 * (1.0 - depth));
        cc = cavity_rho * std::cos(2.0 * pi * cavity_f / r);
        sc = cavity_rho * std::sin(2.0 * pi * cavity_f / r);
        cav_re = cav_im = 0.0;

        // Noise burst: xorshift from a fixed state, one-pole low-pass.
        noise_state = 77541537u;
        noise_g = 1.0 - std::exp(-2.0 * pi * beater.noise_lowpass_hz / r);
        noise = 0.0;

        drive_mix = 0.85 * drive;
        drive_gain = 1.0 + 7.0 * drive;
        drive_norm = std::sqrt(drive_gain);
        dc_h = dc_prev = 0.0;
        lowpass_z1_before = lowpass_z2_before = 0.0;
        i = 0;
        next_out = 0;
        decimate_at = 0;
        peak = 0.0;
        lowpass_l1 = -1.0;
    }

    bool synthesised() const noexcept { return i >= length; }

    // Synthesis samples to run before an early hit next tries for its peak
    // with a bound of the outputs from `from` on: at least until every
    // output before `from` is made. A bound already below the peak needs
    // no more; a larger one is tried again after the samples the slowest
    // decay (of the modes and the cavity) takes to bring it down to the
    // peak: the bound falls about as fast as that near the peak (faster
    // before), so a try lands close past the first one that could prove
    // it, and each try costs as much as a few hundred samples. A guess
    // only: each try is still proved against the outputs made.
    std::size_t next_try(double bound, std::size_t from) const noexcept {
        constexpr std::size_t shortest = 128, longest = 8192;
        const std::size_t made = 2 * from + 48;
        const std::size_t needed = made > i ? made - i : 1;
        if (bound <= peak) return needed;
        std::size_t wait = shortest;
        if (i < 3 * pulse_length + 1) {
            wait = 3 * pulse_length + 1 - i;
        } else if (std::isfinite(bound) && peak > 0.0) {
            double slowest = cavity_rho;
            for (const Mode& mode : modes) slowest = std::max(slowest, mode.decay);
            if (slowest < 1.0) {
                const double samples = std::log(bound / peak) / -std::log(slowest);
                wait = static_cast<std::size_t>(num::clamp(samples, static_cast<double>(shortest),
                                                           static_cast<double>(longest)));
            }
        } else {
            wait = 512;
        }
        return std::max(needed, wait);
    }

    // What the bounds follow of the low-pass's response from its state,
    // each up to its own stop, the responses run side by side:
    // - `reach`: the largest magnitude of its free response, stopped as soon
    //   as what its state can still give (the state's magnitudes times
    //   `lowpass_growth`) is a thousandth of the largest so far, that added;
    // - `forced`: the largest magnitude it takes while its input stays
    //   within `input`: at each sample the free response plus the impulse
    //   response's magnitudes summed so far times `input`; once what the
    //   state can still give is a thousandth of that, the rest is bounded by
    //   that plus the whole impulse response's sum times `input`;
    // - `change`: `reach` from the change of its state over the latest input;
    // - `average`: the largest magnitude of the DC blocker's slow average
    //   (from nothing) of its free response, followed until what the state
    //   can still add (its magnitudes times `lowpass_spread`, averaged) is a
    //   thousandth of it, then that added.
    // Each runs at most as many samples as the poles need to fall by
    // 10^-30, what is left then counted a million times over.
    // - `late`: `reach` from `late_from` samples on only: what the state
    //   can still give once that is a hundredth of `input`.
    struct LowpassRuns {
        double reach, forced, change, average;
        double late = std::numeric_limits<double>::infinity();
        std::size_t late_from = 0;
    };
    LowpassRuns lowpass_runs(double input) const noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        LowpassRuns out{inf, inf, inf, inf};
        const double radius = std::sqrt(std::fabs(lowpass.a2));
        if (!(radius < 1.0)) return out;
        const double steps = std::ceil(-69.1 / std::log(std::max(radius, 1e-3)));
        if (!(steps < 1e6)) return out;
        const double growth = lowpass_growth, l1 = lowpass_l1, spread = lowpass_spread;
        Biquad from = lowpass, change = lowpass, impulse = lowpass;
        change.z1 = lowpass.z1 - lowpass_z1_before;
        change.z2 = lowpass.z2 - lowpass_z2_before;
        impulse.z1 = impulse.z2 = 0.0;
        const auto held = [](const Biquad& f) { return std::fabs(f.z1) + std::fabs(f.z2); };
        bool reach_on = true, forced_on = growth > 0.0, change_on = true;
        bool average_on = std::isfinite(spread), late_on = growth > 0.0;
        double x = 1.0, summed = 0.0;
        double reach = 0.0, forced = 0.0, moved = 0.0, average = 0.0, largest = 0.0;
        const auto n = static_cast<std::size_t>(steps);
        for (std::size_t k = 0;
             k < n && (reach_on || forced_on || change_on || average_on || late_on); ++k) {
            const double y = from.process(0.0);
            const double magnitude = std::fabs(y);
            if (reach_on) reach = std::max(reach, magnitude);
            if (forced_on) {
                summed += std::fabs(impulse.process(x));
                x = 0.0;
                forced = std::max(forced, magnitude + summed * input);
            }
            if (change_on) moved = std::max(moved, std::fabs(change.process(0.0)));
            if (average_on) {
                average = dc_coeff * average + (1.0 - dc_coeff) * y;
                largest = std::max(largest, std::fabs(average));
            }
            if (k % 64 != 63) continue;
            const double state = held(from);
            if (late_on && growth * state <= 1e-2 * input) {
                out.late = growth * state;
                out.late_from = k + 1;
                late_on = false;
            }
            if (reach_on && growth > 0.0) {
                const double left = growth * state;
                if (left <= 1e-3 * reach) {
                    out.reach = reach + left;
                    reach_on = false;
                }
            }
            if (forced_on) {
                const double left = growth * state;
                if (left <= 1e-3 * forced) {
                    out.forced = std::max(forced, left + l1 * input);
                    forced_on = false;
                }
            }
            if (change_on && growth > 0.0) {
                const double left = growth * held(change);
                if (left <= 1e-3 * moved) {
                    out.change = moved + left;
                    change_on = false;
                }
            }
            if (average_on && (1.0 - dc_coeff) * spread * state <= 1e-3 * largest) {
                out.average = largest + (1.0 - dc_coeff) * spread * state;
                average_on = false;
            }
        }
        if (reach_on) out.reach = reach + 1e6 * held(from);
        if (late_on) {
            out.late = 1e6 * held(from);
            out.late_from = n;
        }
        if (forced_on) out.forced = std::max(forced, 1e6 * held(from) + l1 * input);
        if (change_on) out.change = moved + 1e6 * held(change);
        if (average_on) out.average = largest + (1.0 - dc_coeff) * spread * held(from);
        return out;
    }

    // The largest gap |rho^n e^(i phi_n) - c^n| over n >= 0 between a
    // phasor of magnitude rho^n (rho at most 1) that has turned by phi_n,
    // from 0 to at most n `angle`, and the DC blocker's pole's power c^n;
    // at most 2. Its square is rho^2n + c^2n - 2 rho^n c^n cos phi_n: while
    // n `angle` stays below pi the cosine is at least that of n `angle`,
    // taken over eight stretches of n up to the first n past pi, each at
    // the bounds its ends give; from there on the gap is at most rho^n +
    // c^n. A mode's average from nothing is its phasor's gap times the
    // factor, as long as the rotation stays put.
    static double turned_gap(double rho, double angle) noexcept {
        constexpr double c = dc_coeff;
        if (!(angle > 0.0) || !(rho > 0.0) || !(rho <= 1.0)) return 2.0;
        const double turns = std::ceil(pi / angle);
        if (!(turns < 1e9)) return 2.0;
        constexpr int pieces = 8;
        const double width = turns / pieces;
        const double rho_step = std::pow(rho, width), c_step = std::pow(c, width);
        double rho_from = 1.0, c_from = 1.0, gap = 0.0;
        for (int k = 1; k <= pieces; ++k) {
            const double rho_to = rho_from * rho_step, c_to = c_from * c_step;
            const double cosine = std::cos(std::min(pi, static_cast<double>(k) * width * angle));
            const double apart =
                cosine >= 0.0 ? rho_to * c_to * cosine : rho_from * c_from * cosine;
            gap = std::max(gap, rho_from * rho_from + c_from * c_from - 2.0 * apart);
            rho_from = rho_to;
            c_from = c_to;
        }
        return std::min(2.0, std::max(std::sqrt(gap), rho_from + c_from) * (1.0 + 1e-6));
    }

    // The integral of 1 / |rho e^(i theta) - c|^2 over theta from `from` to
    // `to` (0 <= from < to < pi), c the DC blocker's pole: the way the
    // factor (1 - c) / (rotation - c) travels, over (1 - c) rho, as the
    // rotation turns from one angle to the other at the magnitude rho. With
    // |rho e^(i theta) - c|^2 = a - b cos theta, a = rho^2 + c^2, b = 2 rho
    // c, its antiderivative is 2 / |rho^2 - c^2| atan(k tan(theta / 2)), k =
    // (rho + c) / |rho - c|; the difference of the two arctangents is the
    // arctangent of k sin((to - from) / 2) / (cos(from / 2) cos(to / 2) + k^2
    // sin(from / 2) sin(to / 2)), both arguments being at least 0 (no branch
    // is crossed, and nothing cancels as the angles meet). A few ulps of
    // rounding are covered many times over by the margin; infinity where
    // rho is c (the caller's bound by the largest slope then stands).
    static double pole_sweep(double rho, double from, double to) noexcept {
        constexpr double c = dc_coeff;
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double apart = std::fabs(rho - c);
        if (!(apart > 0.0) || !(from >= 0.0) || !(to > from) || !(to < pi)) return inf;
        const double k = (rho + c) / apart;
        const double sf = std::sin(0.5 * from), cf = std::cos(0.5 * from);
        const double st = std::sin(0.5 * to), ct = std::cos(0.5 * to);
        const double turned =
            std::atan(k * std::sin(0.5 * (to - from)) / (cf * ct + k * k * sf * st));
        return 2.0 / ((rho + c) * apart) * turned * (1.0 + 1e-6);
    }

    // The largest |A rho^n e^(i phi_n) + B c^n| over n >= 0, c the DC
    // blocker's pole, for a phasor of magnitude rho^n (rho at most 1) that
    // has turned by phi_n, between n `low` and n `high`. Its square is
    // |A|^2 rho^2n + |B|^2 c^2n + 2 |A| |B| rho^n c^n cos(phi_n + psi), psi
    // the angle from B to A: over each of eight stretches of n up to a
    // whole turn at `low` the magnitudes are at most those at the stretch's
    // start and the cosine at most its largest over the angles the stretch
    // can reach (a negative one weighed by the smaller magnitudes at its
    // end); from the whole turn on the magnitude is at most |A| rho^n + |B|
    // c^n there.
    static double steady_turn(double a_re, double a_im, double b_re, double b_im, double rho,
                              double low, double high) noexcept {
        constexpr double c = dc_coeff;
        const double a = std::hypot(a_re, a_im), b = std::hypot(b_re, b_im);
        const double loose = (a + b) * (1.0 + 1e-6);
        if (!(low > 0.0) || !(high >= low) || !(rho > 0.0) || !(rho <= 1.0)) return loose;
        if (!(a > 0.0) || !(b > 0.0)) return loose;
        const double whole = std::ceil(2.0 * pi / low);
        if (!(whole < 1e7)) return loose;
        constexpr int pieces = 8;
        const double width = whole / pieces;
        const double psi = std::atan2(a_im, a_re) - std::atan2(b_im, b_re);
        const double rho_step = std::pow(rho, width), c_step = std::pow(c, width);
        double rho_from = 1.0, c_from = 1.0, most = 0.0;
        for (int k = 0; k < pieces; ++k) {
            const double rho_to = rho_from * rho_step, c_to = c_from * c_step;
            const double from = static_cast<double>(k) * width * low + psi;
            const double to = static_cast<double>(k + 1) * width * high + psi;
            double cosine = 1.0;
            if (to - from < 2.0 * pi) {
                const double turn = std::ceil(from / (2.0 * pi)) * 2.0 * pi;
                if (!(turn <= to)) cosine = std::max(std::cos(from), std::cos(to));
            }
            const double apart =
                cosine >= 0.0 ? rho_from * c_from * cosine : rho_to * c_to * cosine;
            most = std::max(most, a * a * rho_from * rho_from + b * b * c_from * c_from +
                                      2.0 * a * b * apart);
            rho_from = rho_to;
            c_from = c_to;
        }
        const double turned = std::max(std::sqrt(most), a * rho_from + b * c_from);
        return std::min(loose, turned * (1.0 + 1e-6));
    }

    // A bound of the DC blocker's slow average (from nothing) of the
    // low-pass's input from the next sample on. For a mode turning by a
    // fixed rotation the average follows its phasor times (1 - c) /
    // (rotation - c), plus what it started from; as the pitch falls, that
    // factor moves, and the average strays from it by at most the way the
    // factor travels times the mode's magnitude (or, written from the
    // factor at the start, its phasor's gap from the blocker's start times
    // that factor plus twice the travel). The factor is largest at
    // the mode's own frequency's rotation (the nearest to c), and its way
    // from the current rotation there is at most their angle times its
    // largest slope. The cavity is bounded by its magnitude, or by the
    // average of its free turn (a fixed rotation, like a mode's) plus that
    // of its response to the first mode's real part: the average commutes
    // with the cavity's filter, whose response sums to 0.8 in magnitude, so
    // that share is at most 0.8 times the first mode's average.
    // Mode m's angle per sample now (at least its own, with a margin), and
    // the way the factor (1 - c) / (rotation - c) can still travel, over 1
    // - c, as its rotation turns from there down to its own frequency's:
    // their angle times the factor's largest slope, or for the first mode
    // (which weighs most) the factor's exact sweep where that is smaller.
    // Infinity where the bounds do not hold (a rotation at the pole, or
    // turned past pi).
    double angle_now(std::size_t m) const noexcept {
        constexpr double margin = 1.0 + 1e-6;
        return std::max(own_angles[m], std::atan2(phasors.step_im[m], phasors.step_re[m])) * margin;
    }
    double factor_travel(std::size_t m, double now) const noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double rho = modes[m].decay;
        const double own = own_angles[m];
        const double closest = nearest[m];
        if (!(closest > 0.0) || !(now < pi)) return inf;
        double travel = rho * (now - own) / (closest * closest);
        if (m == 0) travel = std::min(travel, rho * pole_sweep(rho, own, now));
        return travel;
    }

    double input_average(double cavity, double* cavity_average = nullptr) const noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double margin = 1.0 + 1e-6;
        constexpr double c = dc_coeff;
        if (cavity_average) *cavity_average = inf;
        double average = 0.0, first = 0.0;
        for (std::size_t m = 0; m < modes.size(); ++m) {
            const double rho = modes[m].decay;
            const double now = angle_now(m);
            const double closest = nearest[m];
            const double travel = factor_travel(m, now);
            if (!std::isfinite(travel)) return inf;
            double factor = (1.0 - c) * (2.0 / closest + travel) * margin;
            if (m == 0) {
                // The first mode weighs most: its phasor's gap from the
                // blocker's start in place of 2, the factor's travel twice.
                factor = std::min(
                    factor, (1.0 - c) * (turned_gap(rho, now) / closest + 2.0 * travel) * margin);
            }
            const double part = factor * magnitudes[m] * margin;
            if (m == 0) first = part;
            average += part;
        }
        double cavity_part = cavity;
        if (cavity_closest > 0.0 && cavity_rho < 1.0) {
            const double turning =
                (1.0 - c) * cavity_gap * cavity_rho * std::hypot(cav_re, cav_im) / cavity_closest;
            cavity_part =
                std::min(cavity, (turning * margin + 0.8 * cavity_rho * first * margin) * margin);
        }
        if (cavity_average) *cavity_average = cavity_part;
        return (average + 0.85 * air * cavity_part) * margin;
    }

    // What the bounds keep of the low-pass for the whole hit: its impulse
    // response's magnitudes summed (`l1`), the magnitude of its sum (`dc`)
    // and its magnitudes weighted by their delay (`moment`); from a state
    // with the first or the second part 1, the largest magnitude of its free
    // response (`growth`) and the sum of its magnitudes (`spread`), the
    // larger of the two states' each; and the largest magnitude of the
    // response's partial sums (`rise`). Each runs as many samples as the poles
    // need to fall by 10^-15, what is left then counted a million times
    // over; the three responses run side by side.
    static void lowpass_constants(Biquad f, double& l1, double& dc, double& moment, double& growth,
                                  double& spread, double& rise) noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        l1 = dc = moment = growth = spread = rise = inf;
        const double radius = std::sqrt(std::fabs(f.a2));
        if (!(radius < 1.0)) return;
        const double steps = std::ceil(-34.6 / std::log(std::max(radius, 1e-3)));
        if (!(steps < 1e6)) return;
        Biquad impulse = f, first = f, second = f;
        impulse.z1 = impulse.z2 = 0.0;
        first.z1 = 1.0;
        first.z2 = 0.0;
        second.z1 = 0.0;
        second.z2 = 1.0;
        double x = 1.0;
        double summed = 0.0, signed_sum = 0.0, risen = 0.0, weighted = 0.0, reach_first = 0.0,
               reach_second = 0.0, sum_first = 0.0, sum_second = 0.0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(steps); ++k) {
            const double h = impulse.process(x);
            summed += std::fabs(h);
            signed_sum += h;
            risen = std::max(risen, std::fabs(signed_sum));
            weighted += static_cast<double>(k) * std::fabs(h);
            x = 0.0;
            const double a = std::fabs(first.process(0.0));
            reach_first = std::max(reach_first, a);
            sum_first += a;
            const double b = std::fabs(second.process(0.0));
            reach_second = std::max(reach_second, b);
            sum_second += b;
        }
        const auto left = [](const Biquad& g) { return 1e6 * (std::fabs(g.z1) + std::fabs(g.z2)); };
        l1 = summed + left(impulse);
        // What is left of the response (10^-30 of its start) is counted as
        // generously in the weighted sum: `left` times 2 steps + 10^6.
        dc = std::fabs(signed_sum) + left(impulse);
        rise = risen + left(impulse);
        moment = weighted + left(impulse) * (2.0 * steps + 1e6);
        growth = std::max(reach_first + left(first), reach_second + left(second));
        spread = std::max(std::max(0.0, sum_first + left(first)), sum_second + left(second));
    }

    // An upper bound of the magnitude of every output that reads only
    // inputs from the next one on (before the normalisation), or infinity
    // while the contact pulse, the click or the noise burst can still add
    // to the input. From here on the input is the modes' decaying phasors
    // and the cavity they drive; the rest of the chain is bounded by its
    // gains: the low-pass by its state and its impulse response, the drive
    // by its slope. Of two bounds the smaller is taken: the DC blocker and
    // the decimation together by their joint impulse response (plus what
    // the blocker's state still holds), or by how little the signal moves
    // from one sample to the next (`smooth_bound`).
    // Every bound carries a margin far above the rounding.
    double future_bound() noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        bound_delay = 0;
        if (i < 3 * pulse_length + 1 || i >= length) return inf;
        constexpr double margin = 1.0 + 1e-6;
        double z = 0.0;
        for (std::size_t m = 0; m < modes.size(); ++m) {
            if (!(modes[m].decay < 1.0)) return inf;
            magnitudes[m] = std::hypot(phasors.re[m], phasors.im[m]);
            z += magnitudes[m];
        }
        z *= margin;
        const double z0 = modes.empty() ? 0.0 : magnitudes[0] * margin;
        if (!(cavity_rho < 1.0)) return inf;
        const double cavity = std::max(std::hypot(cav_re, cav_im), 0.8 * z0) * margin;
        if (lowpass_l1 < 0.0) {
            lowpass_constants(lowpass, lowpass_l1, lowpass_dc, lowpass_moment, lowpass_growth,
                              lowpass_spread, lowpass_rise);
            constexpr double r = synthesis_rate;
            for (std::size_t m = 0; m < modes.size(); ++m) {
                const double rho = modes[m].decay;
                const double own = 2.0 * pi * modes[m].frequency / r;
                own_angles[m] = own;
                nearest[m] =
                    std::hypot(rho * std::cos(own) - dc_coeff, rho * std::sin(own)) * (1.0 - 1e-6);
            }
            cavity_closest = std::hypot(cc - dc_coeff, sc) * (1.0 - 1e-6);
            cavity_gap = turned_gap(cavity_rho, std::fabs(std::atan2(sc, cc)) * (1.0 + 1e-6));
            cavity_weights = 0.8;
            const double theta = std::atan2(sc, cc);
            if (theta > 0.0 && cavity_rho > 0.0) {
                const double g = 0.8 * (1.0 - cavity_rho);
                const double half = 1.0 - std::pow(cavity_rho, pi / theta);
                if (half > 0.0)
                    cavity_weights = std::min(0.8, g * (2.0 / theta + 1.0) / half * margin);
            }
        }
        // The cavity's imaginary part (what the input takes of it) from what
        // it holds and the first mode, as in `cavity_blocked`: at most |C| x
        // + min(G, 0.8 (1 - x)) z0, x = rho^(n+1).
        const double cavity_im =
            std::min(cavity, std::max(std::hypot(cav_re, cav_im),
                                      std::hypot(cav_re, cav_im) * (1.0 - cavity_weights / 0.8) +
                                          cavity_weights * z0) *
                                 margin * margin);
        const double input = z + 0.85 * air * cavity_im;
        const LowpassRuns runs = lowpass_runs(input);
        const double filtered = (runs.reach + lowpass_l1 * input) * margin;
        const Reach& reach = blocked_reach();
        const double held = std::fabs(dc_coeff * dc_h - dc_prev);
        const double joint =
            (reach.taps * held + reach.joint * driven_bound(filtered)) * margin * margin;
        const SmoothBounds smooth =
            smooth_bound(input, cavity, cavity_im, held, runs, joint <= peak ? inf : peak);
        // The bound of the outputs from the next input on where it proves the
        // peak (or is the smaller), else the later one where that is smaller.
        const double now = std::min(joint, smooth.now);
        if (now <= peak || !(smooth.late < now)) return now;
        bound_delay = smooth.delay;
        return smooth.late;
    }

    // The saturation's magnitude for inputs within `filtered`: tanh grows
    // with its argument, so it is at most tanh of the bound's (a few ulps
    // of the library's tanh covered), never above 1 nor above its slope at
    // zero.
    double saturated_bound(double filtered) const noexcept {
        const double x = drive_gain * filtered;
        return std::min(std::min(x, 1.0), std::tanh(x) * (1.0 + 1e-9));
    }

    // The drive's output bound from a bound of its input: its linear part
    // and the saturation.
    double driven_bound(double filtered) const noexcept {
        constexpr double margin = 1.0 + 1e-6;
        if (!(drive_mix > 0.0)) return filtered;
        return ((1.0 - drive_mix) * filtered + drive_mix * saturated_bound(filtered) / drive_norm) *
               margin;
    }

    // How far the saturated share s(v) = mix tanh(g v) / norm strays from
    // the line `slope` v for |v| <= `filtered`. s - slope v is odd and, for
    // v >= 0, concave from 0: it rises to its largest value where its
    // derivative is zero (if that lies inside) and its smallest is at the
    // end.
    double saturated_stray(double slope, double filtered) const noexcept {
        const double m = drive_mix / drive_norm;
        const double at_end = m * std::tanh(drive_gain * filtered) - slope * filtered;
        double stray = std::fabs(at_end);
        const double flat = slope / (m * drive_gain); // sech^2 where the derivative is zero
        if (flat < 1.0) {
            const double x = std::atanh(std::sqrt(1.0 - flat)) / drive_gain;
            if (x < filtered) stray = std::max(stray, m * std::tanh(drive_gain * x) - slope * x);
        }
        return stray * (1.0 + 1e-6) + 1e-12 * (m + slope * filtered);
    }

    // The bound of `future_bound` from the signal's steps: every rotation
    // to come turns a mode by no more than its current one (the pitch only
    // falls), so a mode's input moves by at most |rotation - 1| times its
    // magnitude per sample, the cavity's likewise plus what the first mode
    // adds to it (0.8 (1 - rho) times its magnitude). The low-pass's output
    // steps are the free response from the change of its state over the
    // latest input plus its impulse response's sum times the input's steps,
    // and the drive multiplies a step by at most its largest slope. After
    // the DC blocker the signal is its input less a slow average of it (a
    // one-pole low-pass whose value stays within the larger of what it holds
    // and the input's bound); each is decimated to at most its bound times
    // the taps' sum plus its largest step times the taps' moment. The float
    // rounding of the decimation's inputs is added.
    // Two bounds: one of every output that reads only inputs from the next
    // one on, and one (`late`, at most the first) of those that read only
    // inputs from `delay` samples later on.
    struct SmoothBounds {
        double now, late;
        std::size_t delay;
    };
    SmoothBounds smooth_bound(double input, double cavity, double cavity_im, double held,
                              const LowpassRuns& runs, double enough) const noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double margin = 1.0 + 1e-6;
        double steps = 0.0;
        for (std::size_t m = 0; m < modes.size(); ++m) {
            const double turn = std::hypot(phasors.step_re[m] - 1.0, phasors.step_im[m]);
            steps += turn * magnitudes[m];
        }
        const double first = modes.empty() ? 0.0 : magnitudes[0];
        steps += 0.85 * air *
                 (std::hypot(cc - 1.0, sc) * cavity + 0.8 * (1.0 - cavity_rho) * first * 1.000001);
        steps = steps * margin + 1e-12 * input;
        const double filtered = runs.forced * margin + 1e-12 * input;
        const double filtered_steps =
            (runs.change + lowpass_l1 * steps) * margin + 1e-12 * filtered;
        if (!std::isfinite(filtered) || !std::isfinite(filtered_steps)) return {inf, inf, 0};
        const double driven = driven_bound(filtered);
        const double slope =
            drive_mix > 0.0 ? (1.0 - drive_mix) + drive_mix * drive_gain / drive_norm : 1.0;
        const double driven_steps = (slope * filtered_steps) * margin + 1e-12 * driven;
        // The blocker's average starts from what it holds; of the drive's
        // linear share it averages the low-pass's free response and the
        // low-pass of the input's average (cascades from nothing commute).
        // The saturated share is a line through zero plus what it strays
        // from the line: the line is averaged as the linear share is, the
        // stray stays within its own bound. Any slope gives a bound; the
        // smallest of a few from zero to the chord's is taken.
        const double free_part = runs.average;
        // The input's average w moves slowly: from 0 at the start by at most
        // (1 - c) (input + its bound) per sample (w' - w = (1 - c) (x - w)),
        // so the low-pass of it is w times the response's sum plus at most
        // the response's delay-weighted magnitudes times that step (each
        // tap h_j reads w j samples back, |w_(n-j) - w_n| <= j step), or
        // the response's magnitudes times w's bound, whichever is smaller.
        double cavity_avg = inf;
        const double input_avg = input_average(cavity_im, &cavity_avg);
        const double through =
            std::min(lowpass_l1 * input_avg,
                     lowpass_dc * input_avg +
                         lowpass_moment * ((1.0 - dc_coeff) * (input + input_avg)) * margin);
        const double linear_average = (free_part + through) * margin;
        double summed = held + (1.0 - drive_mix) * linear_average;
        if (drive_mix > 0.0 && std::isfinite(linear_average)) {
            const double chord =
                drive_mix * std::tanh(drive_gain * filtered) / (drive_norm * filtered);
            double saturated = drive_mix * saturated_bound(filtered) / drive_norm;
            for (int k = 1; k <= 4 && std::isfinite(chord); ++k) {
                const double slope = 0.25 * k * chord;
                saturated = std::min(saturated, slope * linear_average * margin +
                                                    saturated_stray(slope, filtered));
            }
            summed += saturated;
        } else if (drive_mix > 0.0) {
            summed = inf;
        }
        summed = std::isfinite(summed) ? summed * margin : inf;
        const double average =
            std::min(std::max(held, driven), summed) * margin + 1e-9 * (driven + held);
        // The decimation's outputs of a blocker's output within `blocked`.
        const auto decimated = [&](double blocked) {
            const double average_steps = (1.0 - dc_coeff) * blocked * margin;
            const Reach& reach = blocked_reach();
            return (reach.sum * blocked + reach.moment * (driven_steps + average_steps) +
                    reach.taps * 0x1p-23 * blocked) *
                   margin * margin;
        };
        // The steady bound holds from the sample the low-pass's free response
        // has died down to `late` on.
        // (Not needed where the first is at most `enough`.)
        const double apart = driven + average;
        const double now = decimated(apart);
        if (now <= enough) return {now, now, 0};
        const double steady = steady_blocked(free_part + runs.late, filtered, held, cavity_im,
                                             cavity_avg, steps, linear_average);
        return {now, decimated(std::min(apart, steady)), runs.late_from};
    }

    // The imaginary part of the cavity's share through the blocker from
    // nothing, of a bound `apart` (its magnitude plus its average's) or from
    // its parts. From what it holds, Q_n = r^(n+1) C (r its rotation, C what
    // it holds) turns by a fixed rotation, so B0[Q]_n = (1 - K) Q_n + c^n K
    // Q_0: at most F x with F = (|1 - K| + |K|) |C| and x = rho^(n+1) (rho
    // its magnitude; c^n is at most rho^n where c <= rho, else |K| |C| is
    // added apart and F is |1 - K| |C|). The response from nothing to the
    // first mode's real part, whose imaginary part weighs sample n - j by g
    // Im(r^j) (g = 0.8 (1 - rho)), commutes with the blocker: it is at most
    // the first mode's share through the blocker (`first`) times the
    // weights' magnitudes summed, g (1 + .. + rho^n) = 0.8 (1 - x), and all
    // of them, G (`cavity_weights`). With the share at most F x + min(G,
    // 0.8 (1 - x)) first, linear on either side of x* = 1 - G / 0.8, the
    // largest is at x = 1 or at x*.
    double cavity_blocked(double apart, double first) const noexcept {
        constexpr double margin = 1.0 + 1e-6;
        constexpr double c = dc_coeff;
        if (!(cavity_rho < 1.0) || !(cavity_rho > 0.0) || !std::isfinite(first)) return apart;
        const double dr = cc - c, di = sc;
        const double d2 = dr * dr + di * di;
        if (!(d2 > 0.0)) return apart;
        const double k_re = (1.0 - c) * dr / d2, k_im = -(1.0 - c) * di / d2;
        const double rest = std::hypot(1.0 - k_re, k_im) * margin;
        const double k = std::hypot(k_re, k_im) * margin;
        const double held = std::hypot(cav_re, cav_im);
        const double free = (c <= cavity_rho ? rest + k : rest) * held;
        const double aside = c <= cavity_rho ? 0.0 : k * held;
        const double weights = cavity_weights;
        const double at = 1.0 - weights / 0.8;
        const double parts = std::max(free, free * at + weights * first * margin) * margin + aside;
        return std::min(apart, parts * margin);
    }

    // A bound of the DC blocker's output from the next sample on, through
    // its steady gain at the modes' rotations rather than its input and its
    // average apart. With d the drive's output, a the blocker's average (h =
    // d - a, a' = c a + (1 - c) d, from a_0 = what it holds) and the drive
    // split into a line l v (l = 1 - mix + slope, v the low-pass's output)
    // plus a stray e with |e| <= S, the blocker's output is
    //   h_n = l B0[v]_n + B0[e]_n - c^n a_0,
    // B0 the blocker from nothing (x less its average from 0), so |B0[e]| <=
    // 2 S. The low-pass's output is its free response from its state plus
    // its response to the input y from nothing, and cascades from nothing
    // commute: B0[v] = B0[free] + L0[B0[y]], with |B0[free]| at most the free
    // response's reach plus its average (`free`) and |L0[w]| bounded from
    // w's bound (and its steps).
    // For a mode's phasor P_n (its value at the next sample P_0, turned by
    // r_n from P_n to P_(n+1)) and K(r) = (1 - c) / (r - c), the average
    // from nothing is K_n P_n + d_n, d_0 = -K_0 P_0, d_(n+1) = c d_n + (K_n -
    // K_(n+1)) P_(n+1) (a fixed rotation keeps d at c^n d_0). So
    //   B0[P]_n = (1 - K_0) P_n + c^n K_0 P_0 + (K_0 - K_n) P_n - t_n,
    // t_n = sum over k < n of c^(n-1-k) (K_k - K_(k+1)) P_(k+1). The last two
    // are the sum over k < n of (K_k - K_(k+1)) (P_n - c^(n-1-k) P_(k+1)),
    // each phasor difference at most |P_0| times the gap of `turned_gap`: at
    // most |P_0| times that gap times the way K travels as the pitch falls.
    // The first two are at most |P_0| times `steady_turn` of (1 - K_0, K_0),
    // the phasor turning by at least its own angle and at most its current
    // one per sample. The cavity's share is `cavity_blocked`'s. Of the
    // slopes from zero to the chord the smallest bound is taken; without
    // drive the line is v itself.
    double steady_blocked(double free, double filtered, double held, double cavity,
                          double cavity_avg, double steps, double averaged) const noexcept {
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr double margin = 1.0 + 1e-6;
        constexpr double c = dc_coeff;
        if (!std::isfinite(free) || !std::isfinite(filtered) || !std::isfinite(cavity_avg))
            return inf;
        // The rotation of the sample after the next is the current one unless
        // either of them starts a stretch. Else K_0 is K's value elsewhere on
        // its way from the current rotation: (1 - K_0) P_n + c^n K_0 P_0 is
        // then the same with the current K plus (K - K_0) (P_n - c^n P_0),
        // at most the travel times the gap once more.
        const double shifted = i % stretch == 0 || (i + 1) % stretch == 0 ? 1.0 : 0.0;
        // Modes that weigh little take the turn's bound |1 - K_0| + |K_0| and
        // the gap's 2 (the turn and the gap cost a few dozen library calls).
        double total = 0.0;
        for (std::size_t m = 0; m < modes.size(); ++m) total += magnitudes[m];
        double blocked_input = 0.0, first = 0.0;
        for (std::size_t m = 0; m < modes.size(); ++m) {
            const double now = angle_now(m);
            const double travel = factor_travel(m, now);
            if (!std::isfinite(travel)) return inf;
            // K_0 = (1 - c) / (r_0 - c) at the current rotation r_0.
            const double dr = phasors.step_re[m] - c, di = phasors.step_im[m];
            const double d2 = dr * dr + di * di;
            if (!(d2 > 0.0)) return inf;
            const double k_re = (1.0 - c) * dr / d2, k_im = -(1.0 - c) * di / d2;
            const double moved = (1.0 - c) * travel * margin;
            const bool weighs = magnitudes[m] >= 0.01 * total;
            const double turn =
                weighs ? steady_turn(1.0 - k_re, -k_im, k_re, k_im, modes[m].decay,
                                     own_angles[m] * (1.0 - 1e-9), now)
                       : (std::hypot(1.0 - k_re, k_im) + std::hypot(k_re, k_im)) * margin;
            const double gap = weighs ? turned_gap(modes[m].decay, now) : 2.0;
            const double part = (turn + moved * gap * (1.0 + shifted)) * magnitudes[m] * margin;
            if (m == 0) first = part;
            blocked_input += part;
        }
        blocked_input =
            (blocked_input + 0.85 * air * cavity_blocked(cavity + cavity_avg, first) * margin) *
            margin;
        // The low-pass from nothing of w = B0[y] is at most its impulse
        // response's magnitudes times w's bound W, or (as w moves little per
        // sample) W times its partial sums' largest magnitude plus its
        // delay-weighted magnitudes times w's largest step: w' - w = (y' -
        // y) - (1 - c) w, at most the input's steps plus (1 - c) W.
        const double moving = (steps + (1.0 - c) * blocked_input) * margin;
        const double lowpassed =
            std::min(lowpass_l1 * blocked_input,
                     (lowpass_rise * blocked_input + lowpass_moment * moving) * margin);
        const double through = (free + lowpassed) * margin;
        double best = through;
        if (drive_mix > 0.0) {
            const double chord =
                drive_mix * std::tanh(drive_gain * filtered) / (drive_norm * filtered);
            best = inf;
            std::array<double, 5> strays{};
            for (std::size_t k = 0; k < strays.size() && std::isfinite(chord); ++k)
                strays[k] = saturated_stray(0.25 * static_cast<double>(k) * chord, filtered);
            for (std::size_t k = 0; k < strays.size() && std::isfinite(chord); ++k) {
                // The stray's average by another line: e = e' + (k' - k) v.
                double average = strays[k];
                for (std::size_t other = 0; other < strays.size(); ++other) {
                    const double apart =
                        0.25 * std::fabs(static_cast<double>(other) - static_cast<double>(k)) *
                        chord;
                    average = std::min(average, strays[other] + apart * averaged * margin);
                }
                const double slope = 0.25 * static_cast<double>(k) * chord;
                best = std::min(best, ((1.0 - drive_mix) + slope) * through + strays[k] + average);
            }
        }
        if (!std::isfinite(best)) return inf;
        return (best + held) * margin * margin + 1e-9 * (filtered + held);
    }

    static constexpr std::size_t stretch = 16;

    // Each mode's angle per sample, 2 pi f sqrt(1 + lift j) / R, at the
    // pitch drop's envelope j: the modes above the first share one lift,
    // so one square root serves each run of modes of one lift (found once
    // for the hit), and the products and quotients run four at a time
    // (each lane the operations of one mode).
    [[gnu::always_inline]] inline void angles(double j, double* angle) const noexcept {
        const Quad rate = {synthesis_rate, synthesis_rate, synthesis_rate, synthesis_rate};
        const std::size_t count = std::min(modes.size(), listed_modes_max);
        // The usual runs: the first mode's lift and the rest's, or one lift
        // for all: the roots go to the lanes at once.
        if (lift_runs == 1 || (lift_runs == 2 && lift_ends[0] == 1)) {
            const double first = std::sqrt(1.0 + modes[0].lift * j);
            const double rest =
                lift_runs == 1 ? first : std::sqrt(1.0 + modes[lift_starts[1]].lift * j);
            Quad by = {first, rest, rest, rest};
            for (std::size_t m = 0; m < count; m += 4) {
                Quad turn;
                __builtin_memcpy(&turn, &turns[m], sizeof turn);
                const Quad a = turn * by / rate;
                __builtin_memcpy(&angle[m], &a, sizeof a);
                by[0] = rest;
            }
            return;
        }
        alignas(32) std::array<double, angle_slots> roots{};
        for (std::size_t r = 0; r < lift_runs; ++r) {
            const std::size_t end = lift_ends[r];
            const double root = std::sqrt(1.0 + modes[lift_starts[r]].lift * j);
            for (std::size_t m = lift_starts[r]; m < end; ++m) roots[m] = root;
        }
        for (std::size_t m = 0; m < count; m += 4) {
            Quad turn, by;
            __builtin_memcpy(&turn, &turns[m], sizeof turn);
            __builtin_memcpy(&by, &roots[m], sizeof by);
            const Quad a = turn * by / rate;
            __builtin_memcpy(&angle[m], &a, sizeof a);
        }
    }

    // Runs up to `count` 96 kHz samples, handing each to `sink` with its
    // number. The state lives in locals during the run, as the compiler
    // keeps them in registers.
    // Adds to `sums` (samples q .. q + lanes - 1) the imaginary parts
    // `got` of `lanes` modes over as many samples (got[k] holds the modes
    // of sample q + k), each sample's sum taking its modes in order: the
    // parts turned to one mode over the samples, then added mode by mode.
    template <class V>
    [[gnu::always_inline]] static inline void add_turned(const V* got, double* sums) noexcept {
        V s;
        __builtin_memcpy(&s, sums, sizeof s);
        if constexpr (sizeof(V) == 4 * sizeof(double)) {
            const V lo01 = __builtin_shufflevector(got[0], got[1], 0, 4, 2, 6);
            const V hi01 = __builtin_shufflevector(got[0], got[1], 1, 5, 3, 7);
            const V lo23 = __builtin_shufflevector(got[2], got[3], 0, 4, 2, 6);
            const V hi23 = __builtin_shufflevector(got[2], got[3], 1, 5, 3, 7);
            s += __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
            s += __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
            s += __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
            s += __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
        } else if constexpr (sizeof(V) == 2 * sizeof(double)) {
            s += __builtin_shufflevector(got[0], got[1], 0, 2);
            s += __builtin_shufflevector(got[0], got[1], 1, 3);
        } else {
            s += got[0];
        }
        __builtin_memcpy(sums, &s, sizeof s);
    }

    // Runs the modes from `m` on, as many at a time as `V` holds (while that
    // many are left), over `len` samples of input `xs`: each sample's
    // imaginary parts are added to its sum in `sums` in mode order, mode
    // 0's real part goes to `front_re`.
    // Returns the first mode not run. Past the contact pulse (`input`
    // false) the input term is left out: it adds a zero, which changes no
    // value but a zero's sign, and zeros of either sign add the same to a
    // sample's sum, the cavity and the bounds.
    // A whole stretch (`whole`, the length known to the compiler) runs
    // unrolled.
    template <class V, bool input = true, std::size_t whole = 0>
    [[gnu::always_inline]] inline std::size_t run_modes(std::size_t m, std::size_t len,
                                                        const double* xs, double* sums,
                                                        double* front_re) noexcept {
        constexpr std::size_t lanes = sizeof(V) / sizeof(double);
        if constexpr (whole != 0) len = whole;
        Phasors& p = phasors;
        for (; m + lanes <= modes.size(); m += lanes) {
            V re, im, cr, ci, amp;
            __builtin_memcpy(&re, &p.re[m], sizeof re);
            __builtin_memcpy(&im, &p.im[m], sizeof im);
            __builtin_memcpy(&cr, &p.step_re[m], sizeof cr);
            __builtin_memcpy(&ci, &p.step_im[m], sizeof ci);
            __builtin_memcpy(&amp, &p.amplitude[m], sizeof amp);
            const auto turn = [&](std::size_t q) __attribute__((always_inline)) {
                V nr = re * cr - im * ci;
                if constexpr (input) nr += amp * (xs[q] - V{}); // x in every lane (also -0)
                im = re * ci + im * cr;
                re = nr;
                if (m == 0) __builtin_memcpy(&front_re[q], &re, sizeof(double));
            };
            std::size_t q = 0;
            for (; q + lanes <= len; q += lanes) {
                V got[lanes];
                for (std::size_t k = 0; k < lanes; ++k) {
                    turn(q + k);
                    got[k] = im;
                }
                add_turned(got, &sums[q]);
            }
            for (; q < len; ++q) {
                turn(q);
                if constexpr (lanes == 1) {
                    sums[q] += im;
                } else {
                    for (std::size_t k = 0; k < lanes; ++k) sums[q] += im[k];
                }
            }
            __builtin_memcpy(&p.re[m], &re, sizeof re);
            __builtin_memcpy(&p.im[m], &im, sizeof im);
        }
        return m;
    }

    template <bool wide = false, bool vector = false, class Sink>
    [[gnu::always_inline]] inline void run(std::size_t count, Sink&& sink) noexcept {
        constexpr double r = synthesis_rate;
        std::size_t n = i;
        const std::size_t end = length - n < count ? length : n + count;
        double c_re = cav_re, c_im = cav_im, nz = noise, h = dc_h, prev = dc_prev;
        std::uint32_t state = noise_state;
        Biquad lp = lowpass;
        double z1_before = lowpass_z1_before, z2_before = lowpass_z2_before;
        Phasors& p = phasors;
        const std::size_t mode_count = modes.size();
        // The modes run ahead of the rest over a stretch of up to 16 samples
        // (up to the next rotation update), each sample's sum adding their
        // imaginary parts in mode order.
        // (Room past the stretch: GCC cannot tell that the unrolled runs
        // stop inside it.)
        double front_re[stretch + 4];
        double sums[stretch];
        double filtered[stretch];
        while (n < end) {
            const std::size_t stop = std::min(end, (n / stretch + 1) * stretch);
            const std::size_t len = stop - n;
            if (n % 16 == 0) {
                // The squared frequency relaxes from (f x 2^(drop d q / 12))^2 to f^2.
                const double t = static_cast<double>(n) / r;
                const double j = std::exp(-t / fall);
                alignas(32) double angle[angle_slots];
                angles(j, angle);
                if constexpr (vector) {
                    vector_math::rotations(angle, decays.data(), p.step_re.data(), p.step_im.data(),
                                           mode_count);
                } else {
                    for (std::size_t m = 0; m < mode_count; ++m) {
                        const double om = angle[m];
                        p.step_re[m] = modes[m].decay * std::cos(om);
                        p.step_im[m] = modes[m].decay * std::sin(om);
                    }
                }
            }
            double xs[stretch];
            for (std::size_t q = 0; q < stretch; ++q) sums[q] = 0.0;
            // Four or two modes at a time, their phasors held over the stretch.
            std::size_t m = 0;
            if (n < pulse_length) {
                for (std::size_t q = 0; q < len; ++q)
                    xs[q] = n + q < pulse_length ? pulse[n + q] : 0.0;
                if constexpr (wide) m = run_modes<Quad>(m, len, xs, sums, front_re);
                m = run_modes<Pair>(m, len, xs, sums, front_re);
                run_modes<double>(m, len, xs, sums, front_re);
            } else if (len == stretch) {
                if constexpr (wide) m = run_modes<Quad, false, stretch>(m, len, xs, sums, front_re);
                m = run_modes<Pair, false, stretch>(m, len, xs, sums, front_re);
                run_modes<double, false, stretch>(m, len, xs, sums, front_re);
            } else {
                if constexpr (wide) m = run_modes<Quad, false>(m, len, xs, sums, front_re);
                m = run_modes<Pair, false>(m, len, xs, sums, front_re);
                run_modes<double, false>(m, len, xs, sums, front_re);
            }
            std::size_t q = 0;
            if (n > 3 * pulse_length) {
                // Past the click and the burst: their terms are the zeros
                // they add, and the noise they read is no longer drawn.
                const double quiet = impact * (0.065 * pulse_l2 * (0.0 - 0.0) + 0.0);
                for (q = 0; q < len; ++q) {
                    double next_re = cc * c_re - sc * c_im + 0.4 * 0.0;
                    const double next_im = sc * c_re + cc * c_im;
                    next_re += 0.8 * (1.0 - cavity_rho) * front_re[q];
                    c_re = next_re;
                    c_im = next_im;
                    const double y = sums[q] + 0.85 * air * next_im + quiet;
                    z1_before = lp.z1;
                    z2_before = lp.z2;
                    filtered[q] = lp.process(y);
                }
                n += len;
            } else {
                // The burst's envelopes, all of the stretch at once on the
                // vector math.
                double fade[stretch];
                double rise[stretch];
                if constexpr (vector) {
                    for (q = 0; q < len; ++q) {
                        const double t = static_cast<double>(n + q) / r;
                        fade[q] = -t / (0.65 * contact);
                        rise[q] = -t / 0.00012;
                    }
                    vector_math::in_place(vector_math::Call::exp, fade, len);
                    vector_math::in_place(vector_math::Call::exp, rise, len);
                }
                for (q = 0; q < len; ++q, ++n) {
                    const double t = static_cast<double>(n) / r;
                    const double x = n < pulse_length ? pulse[n] : 0.0;
                    const double x_prev = n >= 1 && n - 1 < pulse_length ? pulse[n - 1] : 0.0;
                    const double sum = sums[q];

                    double next_re = cc * c_re - sc * c_im + 0.4 * x;
                    const double next_im = sc * c_re + cc * c_im;
                    next_re += 0.8 * (1.0 - cavity_rho) * front_re[q];
                    c_re = next_re;
                    c_im = next_im;

                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    const double u = static_cast<double>(state) * 0x1p-31 - 1.0;
                    nz += noise_g * (u - nz);
                    double burst = 0.0;
                    if (n < 3 * pulse_length) {
                        if constexpr (vector) {
                            burst = 2.5 * noise_amount * nz * fade[q] * (1.0 - rise[q]);
                        } else {
                            burst = 2.5 * noise_amount * nz * std::exp(-t / (0.65 * contact)) *
                                    (1.0 - std::exp(-t / 0.00012));
                        }
                    }

                    const double y = sum + 0.85 * air * next_im +
                                     impact * (0.065 * pulse_l2 * (x - x_prev) + burst);
                    z1_before = lp.z1;
                    z2_before = lp.z2;
                    filtered[q] = lp.process(y);
                }
            }
            // The drive of one sample needs nothing of the one before: the
            // stretch's saturations run one after another, apart from the
            // filters' recursions.
            if (drive_mix > 0.0) {
                if constexpr (vector) {
                    double saturated[stretch];
                    for (q = 0; q < len; ++q) saturated[q] = drive_gain * filtered[q];
                    vector_math::in_place(vector_math::Call::tanh, saturated, len);
                    for (q = 0; q < len; ++q) {
                        const double v = filtered[q];
                        filtered[q] = (1.0 - drive_mix) * v + drive_mix * saturated[q] / drive_norm;
                    }
                } else {
                    for (q = 0; q < len; ++q) {
                        const double v = filtered[q];
                        filtered[q] = (1.0 - drive_mix) * v +
                                      drive_mix * std::tanh(drive_gain * v) / drive_norm;
                    }
                }
            }
            n -= len;
            const auto block_dc = [&](std::size_t at) __attribute__((always_inline)) {
                const double driven = filtered[at];
                h = dc_coeff * h + (driven - prev);
                prev = driven;
                return static_cast<float>(h);
            };
            q = 0;
            if constexpr (requires { sink.pair(n, 0.0f, 0.0f); }) {
                // A sink that takes an even sample and the odd one after it
                // together gets them so.
                if (n % 2 == 1 && len > 0) {
                    sink(n, block_dc(0));
                    ++q;
                    ++n;
                }
                for (; q + 2 <= len; q += 2, n += 2) {
                    const float even = block_dc(q);
                    sink.pair(n, even, block_dc(q + 1));
                }
            }
            for (; q < len; ++q, ++n) sink(n, block_dc(q));
        }
        i = n;
        cav_re = c_re;
        cav_im = c_im;
        noise = nz;
        dc_h = h;
        dc_prev = prev;
        noise_state = state;
        lowpass = lp;
        lowpass_z1_before = z1_before;
        lowpass_z2_before = z2_before;
    }

    // The 48 kHz outputs whose input is complete once `produced` samples
    // are (all of them once the synthesis is done), each the window's taps
    // in the order of the whole buffer, faded in over 12 and out over 960
    // samples.
    template <bool wide = false>
    [[gnu::always_inline]] inline void decimate(Buffer& out, std::size_t produced) noexcept {
        const auto& taps = decimation_filter();
        const std::size_t half = length / 2;
        while (next_out < half) {
            const std::size_t j = next_out;
            // Output j reads input 2j - 47 .. 2j + 47 (those inside the hit).
            if (produced < length && 2 * j + 47 >= produced) return wait_for(2 * j + 48);
            // Sixteen on AVX2 registers, eight or, near the end, four
            // outputs whose taps all lie inside the hit, together:
            // independent sums keep the adder busy, and each tap is loaded
            // once for all of them.
            if (wide && j >= 24 && 2 * (j + 15) + 47 < length) {
                if (produced < length && 2 * (j + 15) + 47 >= produced)
                    return wait_for(2 * (j + 15) + 48);
                filter_outputs<4, 16>(out, j, half);
                next_out += 16;
                continue;
            }
            if (j >= 24 && 2 * (j + 7) + 47 < length) {
                if (produced < length && 2 * (j + 7) + 47 >= produced)
                    return wait_for(2 * (j + 7) + 48);
                filter_outputs<wide ? 4 : 2, 8>(out, j, half);
                next_out += 8;
                continue;
            }
            if (j >= 24 && 2 * (j + 3) + 47 < length) {
                if (produced < length && 2 * (j + 3) + 47 >= produced)
                    return wait_for(2 * (j + 3) + 48);
                filter_outputs<wide ? 4 : 2, 4>(out, j, half);
                next_out += 4;
                continue;
            }
            const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(2 * j) - 47;
            const std::size_t k0 = start < 0 ? static_cast<std::size_t>(-start) : 0;
            double acc = 0.0;
            for (std::size_t k = k0; k < decimation_taps; ++k) {
                const std::size_t idx =
                    static_cast<std::size_t>(start + static_cast<std::ptrdiff_t>(k));
                if (idx >= length) break;
                acc += taps[k] * parity_rings[idx % 2][(idx / 2) % half_ring];
            }
            emit(out, j, acc, half);
            ++next_out;
        }
    }

    // Outputs j .. j + count - 1, `lanes` to a register, each lane summing
    // its taps in order. Input 2j + k - 47 (k = 0 .. 94) alternates between
    // the odd ring (even k) and the even one (odd k), one place further in
    // each per pair of taps; the rings' second copy keeps every read in
    // place without a wrap.
    template <std::size_t lanes, std::size_t count>
    [[gnu::always_inline]] inline void filter_outputs(Buffer& out, std::size_t j,
                                                      std::size_t half) noexcept {
        using V = std::conditional_t<lanes == 4, Quad, Pair>;
        static_assert(sizeof(V) == lanes * sizeof(double));
        constexpr std::size_t sums = count / lanes;
        static_assert(half_ring + decimation_taps / 2 + count / 2 <= 2 * half_ring);
        const auto& taps = decimation_filter();
        const double* odd = parity_rings[1].data() + (j - 24) % half_ring;
        const double* even = parity_rings[0].data() + (j - 23) % half_ring;
        V acc[sums] = {};
        const auto tap = [&](std::size_t k, const double* in) {
            // The tap in every lane.
            const double t = taps[k];
            for (std::size_t a = 0; a < sums; ++a) {
                // Lane l of sum a reads input 2(j + a lanes + l) + k - 47.
                V x;
                __builtin_memcpy(&x, in + a * lanes, sizeof x);
                acc[a] += t * x;
            }
        };
        // (Unrolled: the loop's own count and branch weigh on a pair of taps.)
#pragma GCC unroll 8
        for (std::size_t i = 0; i < decimation_taps / 2; ++i) {
            tap(2 * i, odd + i);
            tap(2 * i + 1, even + i);
        }
        tap(decimation_taps - 1, odd + decimation_taps / 2);
        for (std::size_t a = 0; a < sums; ++a) {
            for (std::size_t l = 0; l < lanes; ++l) emit(out, j + a * lanes + l, acc[a][l], half);
        }
    }

    void wait_for(std::size_t inputs) noexcept {
        decimate_at = inputs;
    }

    // Output j from its filtered value: faded in over 12 and out over 960
    // samples, the peak followed. Between the fades both factors are
    // exactly 1 (j / 12 and (half - 1 - j) / 960 reach 1 just where the
    // integers do), and a product with 1 is the value itself.
    [[gnu::always_inline]] inline void emit(Buffer& out, std::size_t j, double acc,
                                            std::size_t half) noexcept {
        if (j >= 12 && j + 961 <= half) {
            out[j] = static_cast<float>(acc);
        } else {
            const double jd = static_cast<double>(j);
            const double fade_in = std::min(1.0, jd / 12.0);
            const double fade_out = std::min(1.0, (static_cast<double>(half) - 1.0 - jd) / 960.0);
            out[j] = static_cast<float>(acc * fade_in * fade_out);
        }
        peak = std::max(peak, std::fabs(static_cast<double>(out[j])));
    }
};

HitBuilder::HitBuilder() : state_(std::make_unique<State>()) {
    use_wide_vectors(true);
}
HitBuilder::~HitBuilder() = default;

void HitBuilder::start(const Patch& patch, Buffer& out) {
    start(SoundValues::from(patch), out);
}

void HitBuilder::start(const SoundValues& sound, Buffer& out) {
    sound_ = sound;
    state_->start(sound_);
    out.resize(state_->length / 2);
    out_ = &out;
    normalised_ = false;
    early_ = false;
    bound_from_ = 0;
}

namespace {

template <bool wide, bool vector = false>
[[gnu::always_inline]] inline void synthesise_steps(HitBuilder::State& st, Buffer& out,
                                                    std::size_t samples) noexcept {
    // Each input kept for the decimation, which runs once the inputs of its
    // next outputs are in; an even input and the odd one after it are kept
    // together (the decimation waits only for odd ones).
    struct Keep {
        HitBuilder::State& st;
        Buffer& out;
        [[gnu::always_inline]] void operator()(std::size_t n, float x) noexcept {
            st.keep(n, x);
            if (n % 2 == 1 && n + 1 >= st.decimate_at) st.decimate<wide>(out, n + 1);
        }
        [[gnu::always_inline]] void pair(std::size_t n, float even, float odd) noexcept {
            st.keep_pair(n, even, odd);
            if (n + 2 >= st.decimate_at) st.decimate<wide>(out, n + 2);
        }
    };
    st.run<wide, vector>(samples, Keep{st, out});
    if (st.synthesised()) st.decimate<wide>(out, st.length);
}

void synthesise_plain(HitBuilder::State& st, Buffer& out, std::size_t samples) noexcept {
    synthesise_steps<false>(st, out, samples);
}

// The same operations four lanes wide on AVX2 registers.
__attribute__((target("avx2"))) void synthesise_wide(HitBuilder::State& st, Buffer& out,
                                                     std::size_t samples) noexcept {
    synthesise_steps<true>(st, out, samples);
}

// And the library calls four at a time on the vector math.
__attribute__((target("avx2"))) void synthesise_vector(HitBuilder::State& st, Buffer& out,
                                                       std::size_t samples) noexcept {
    synthesise_steps<true, vector_math_built>(st, out, samples);
}

} // namespace

void HitBuilder::use_wide_vectors(bool wide) noexcept {
    wide_ = wide && num::avx2_available();
}

namespace {

// The normalisation: a vanishing hit is silenced rather than divided by its
// peak.
double scale_of(double peak, double force) noexcept {
    return peak > 1e-8 ? std::min(0.88 / peak, 20.0) * std::pow(force, 1.35) : 0.0;
}

} // namespace

bool HitBuilder::advance(std::size_t samples) noexcept {
    if (!out_) return false;
    State& st = *state_;
    Buffer& out = *out_;
    if (wide_ && vector_math_) {
        synthesise_vector(st, out, samples);
    } else if (wide_) {
        synthesise_wide(st, out, samples);
    } else {
        synthesise_plain(st, out, samples);
    }
    if (!normalised_ && early_ && !st.synthesised()) {
        // The bound taken at an earlier input holds for the outputs that
        // read only later inputs; the ones before are all made now.
        if (bound_from_ != 0 && st.next_out >= bound_from_) {
            if (bound_ <= st.peak) {
                scale_ = scale_of(st.peak, st.force);
                scaled_ = 0;
                normalised_ = true;
            }
            bound_from_ = 0;
        }
        if (!normalised_ && bound_from_ == 0) {
            const RestBound rest = rest_bound();
            bound_ = rest.bound;
            bound_from_ = rest.from;
        }
    }
    if (!normalised_ && st.synthesised()) {
        scale_ = scale_of(st.peak, st.force);
        scaled_ = 0;
        normalised_ = true;
    }
    if (!normalised_) return false;
    if (!st.synthesised()) {
        // The peak is known early: every output made is final at once.
        for (; scaled_ < st.next_out; ++scaled_)
            out[scaled_] = static_cast<float>(static_cast<double>(out[scaled_]) * scale_);
        return false;
    }
    // Scaling costs far less than synthesis: eight outputs per synthesis
    // sample of the budget.
    const std::size_t budget = samples > out.size() / 8 ? out.size() : 8 * samples;
    const std::size_t end = std::min(out.size(), scaled_ + budget);
    for (; scaled_ < end; ++scaled_)
        out[scaled_] = static_cast<float>(static_cast<double>(out[scaled_]) * scale_);
    if (scaled_ < out.size()) return false;
    out_ = nullptr;
    return true;
}

bool HitBuilder::skip(std::size_t samples) noexcept {
    if (!out_) return false;
    State& st = *state_;
    st.i = st.length - st.i < samples ? st.length : st.i + samples;
    if (!st.synthesised()) return false;
    if (!normalised_) {
        scaled_ = 0;
        normalised_ = true;
    }
    const std::size_t size = out_->size();
    const std::size_t budget = samples > size / 8 ? size : 8 * samples;
    scaled_ = std::min(size, scaled_ + budget);
    if (scaled_ < size) return false;
    out_ = nullptr;
    return true;
}

void HitBuilder::start_early(const SoundValues& sound, Buffer& out) {
    start(sound, out);
    early_ = true;
    // The click and the burst are over after three contact pulses; the
    // peak is tried for from then on.
    while (out_ && !normalised_) advance(state_->next_try(bound_, bound_from_));
}

HitBuilder::RestBound HitBuilder::rest_bound() noexcept {
    const double bound = state_->future_bound();
    return {bound, (state_->i + state_->bound_delay + 48) / 2, state_->peak, state_->next_out};
}

std::size_t HitBuilder::final_outputs() const noexcept {
    if (!out_) return std::numeric_limits<std::size_t>::max();
    return normalised_ ? scaled_ : 0;
}

std::span<const double> half_band_taps() noexcept {
    return decimation_filter();
}

std::size_t hit_length_max() noexcept {
    return num::saturating_cast<std::size_t>(std::ceil(synthesis_rate * (1.24 * 2.2 + 0.1))) / 2;
}

double bessel_j(unsigned m, double x) noexcept {
    if (x > 16.0) {
        return std::sqrt(2.0 / (pi * x)) * std::cos(x - m * pi / 2.0 - pi / 4.0);
    }
    double term = 1.0;
    for (unsigned i = 1; i <= m; ++i) term *= x / (2.0 * i);
    double sum = term;
    const double q = -x * x / 4.0;
    for (unsigned k = 1; k <= 31; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(m + k));
        sum += term;
        if (std::fabs(term) < 1e-13) break;
    }
    return sum;
}

SoundValues SoundValues::from(const Patch& patch) noexcept {
    const auto rows = spec_table(Engine::KickFoundry);
    SoundValues s;
    for (std::size_t k = 0; k < value::sound_count; ++k) {
        const double x = patch.values[k];
        s.v[k] = std::isnan(x) ? rows[k].default_value : num::clamp(x, rows[k].min, rows[k].max);
    }
    // A choice is the integer part of its value; NaN and negatives are 0 and
    // an index past the table takes its last entry.
    s.body = std::min(num::saturating_cast<unsigned>(patch.values[value::body]), 4u);
    s.beater = std::min(num::saturating_cast<unsigned>(patch.values[value::beater]), 5u);
    s.v[value::body] = s.body;
    s.v[value::beater] = s.beater;
    return s;
}

double fundamental(const SoundValues& s) noexcept {
    const double g = bodies[std::min<std::size_t>(s.body, bodies.size() - 1)].size_exponent;
    const double f = 55.0 * std::exp2(s.v[value::tune] / 12.0) / std::pow(s.v[value::size], g);
    return num::clamp(f, 24.0, 180.0);
}

Buffer synthesise(const SoundValues& s) {
    HitBuilder::State st;
    st.start(s);
    Buffer out(st.length);
    st.run(st.length, [&](std::size_t n, float x) { out[n] = x; });
    return out;
}

Buffer render(const Patch& patch) {
    HitBuilder builder;
    Buffer hit;
    builder.start(patch, hit);
    builder.advance(std::numeric_limits<std::size_t>::max());
    return hit;
}

} // namespace sarnet::dsp::kick
