// Loading of the embedded mode model and the per-note mode selection.
#include "modules/sarnet-dsp/engines/ubiquitin_model.hpp"

#include "modules/numeric/numeric.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

extern "C" {
extern const unsigned char sarnet_ubiquitin_frequencies[];
extern const unsigned char sarnet_ubiquitin_dipoles[];
extern const unsigned char sarnet_ubiquitin_coordinates[];
extern const unsigned char sarnet_ubiquitin_shapes[];
extern const unsigned char sarnet_ubiquitin_thermal[];
}

namespace sarnet::dsp::ubiquitin {

namespace num = quillory::numeric;

namespace {

static_assert(std::endian::native == std::endian::little, "the stored tables are little-endian");

std::atomic<unsigned> loads{0};

template <typename T> std::vector<T> copy_table(const unsigned char* data, std::size_t count) {
    std::vector<T> out(count);
    std::memcpy(out.data(), data, count * sizeof(T));
    return out;
}

Model load() {
    loads.fetch_add(1, std::memory_order_relaxed);
    Model m;
    m.frequencies = copy_table<double>(sarnet_ubiquitin_frequencies, mode_count);
    m.dipoles = copy_table<double>(sarnet_ubiquitin_dipoles, mode_count * 3);
    m.coordinates = copy_table<float>(sarnet_ubiquitin_coordinates, shape_width);
    m.shapes = copy_table<float>(sarnet_ubiquitin_shapes, mode_count * shape_width);
    m.thermal_draws = copy_table<double>(sarnet_ubiquitin_thermal, mode_count * 2);
    m.dipole_norms.resize(mode_count);
    for (std::size_t k = 0; k < mode_count; ++k) {
        const double x = m.dipoles[3 * k], y = m.dipoles[3 * k + 1], z = m.dipoles[3 * k + 2];
        m.dipole_norms[k] = x * x + y * y + z * z;
    }
    return m;
}

double rounded_index(double v, double fallback) noexcept {
    return std::max(num::round_half_away(num::finite_or(v, fallback)), 0.0);
}

} // namespace

std::array<StoredTable, 5> stored_tables() noexcept {
    return {{{sarnet_ubiquitin_frequencies, mode_count * 8},
             {sarnet_ubiquitin_dipoles, mode_count * 3 * 8},
             {sarnet_ubiquitin_coordinates, shape_width * 4},
             {sarnet_ubiquitin_shapes, mode_count * shape_width * 4},
             {sarnet_ubiquitin_thermal, mode_count * 2 * 8}}};
}

const Model& model() {
    // A function-local static: the first caller loads, concurrent callers wait.
    static const Model instance = load();
    return instance;
}

unsigned model_loads() noexcept {
    return loads.load(std::memory_order_relaxed);
}

ModeParams ModeParams::from_patch(const Patch& p) noexcept {
    ModeParams m;
    const double r_modes = rounded_index(p.values[0], 2.0);
    m.modes = r_modes > 3.0 ? 512 : 64u << static_cast<unsigned>(r_modes);
    m.band = num::finite_or(p.values[1], 0.0) >= 0.5;
    m.linear = num::finite_or(p.values[2], 0.0) >= 0.5;
    m.floor = num::clamp(num::finite_or(p.values[3], 40.0), 10.0, 18000.0);
    m.ceiling = std::max(m.floor + 1.0, std::min(num::finite_or(p.values[4], 14000.0), 22000.0));
    m.thermal = num::finite_or(p.values[5], 0.0) >= 0.5;
    const double r_axis = rounded_index(p.values[6], 0.0);
    m.axis = r_axis > 2.0 ? 2 : static_cast<std::uint64_t>(r_axis);
    m.level = num::clamp(num::finite_or(p.values[7], 0.65), 0.0, 1.0);
    m.release = num::clamp(num::finite_or(p.values[8], 0.35), 0.03, 8.0);
    return m;
}

namespace {

struct Candidate {
    std::size_t m;
    double a, h, s, power;
    std::array<double, 4> amp;
};

// A candidate's power as an integer that orders as std::strong_order
// orders the powers.
std::int64_t ordered_bits(double power) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(power);
    // Negative values (and NaNs with the sign set) order backwards.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

} // namespace

void config(const ModeParams& params, std::uint8_t note, double sample_rate, ModeSet& set) {
    const Model& mdl = model();
    const auto& nu = mdl.frequencies;
    auto in_band = [&](std::size_t m) { return !params.band || nu[m] <= band_limit_thz; };

    set.modes.clear();
    set.low_thz = set.high_thz = set.coverage = 0.0;
    // The lowest and highest frequency of the band, which depend on the
    // band alone: worked out once for each.
    struct Range {
        bool any = false;
        double lo = 0.0, hi = 0.0;
        std::size_t lowest = 0;
    };
    const auto range_of = [&nu](bool band) {
        Range r;
        for (std::size_t m = 0; m < mode_count; ++m) {
            if ((band && !(nu[m] <= band_limit_thz)) || std::isnan(nu[m])) continue;
            if (!r.any) {
                r.lo = r.hi = nu[m];
                r.any = true;
            } else {
                r.lo = std::min(r.lo, nu[m]);
                r.hi = std::max(r.hi, nu[m]);
            }
        }
        if (!r.any) {
            for (std::size_t m = 1; m < mode_count; ++m) {
                if (nu[m] < nu[r.lowest]) r.lowest = m;
            }
            r.lo = r.hi = nu[r.lowest];
        }
        return r;
    };
    static const std::array<Range, 2> ranges{range_of(false), range_of(true)};
    const Range& range = ranges[params.band ? 1 : 0];
    const bool any = range.any;
    const double lo = range.lo, hi = range.hi;
    const std::size_t lowest = range.lowest;
    set.low_thz = lo;
    set.high_thz = hi;

    const double t = std::exp2((static_cast<double>(note) - 60.0) / 12.0);
    const double log_span = std::log(hi / lo);
    const double log_range = std::log(params.ceiling / params.floor);
    // Where each mode lies on the logarithmic mapping, log(v / lo) / log_span,
    // depends on the band alone: the calling thread keeps it for each band.
    struct Positions {
        double lo = std::numeric_limits<double>::quiet_NaN();
        double log_span = std::numeric_limits<double>::quiet_NaN();
        std::vector<double> of;
    };
    thread_local std::array<Positions, 2> kept = [] {
        std::array<Positions, 2> p;
        for (Positions& band : p) band.of.assign(mode_count, 0.0);
        return p;
    }();
    Positions& positions = kept[params.band ? 1 : 0];
    if (!(positions.lo == lo && positions.log_span == log_span)) {
        for (std::size_t m = 0; m < mode_count; ++m)
            positions.of[m] = std::log(nu[m] / lo) / log_span;
        positions.lo = lo;
        positions.log_span = log_span;
    }
    // Where each mode lands between the floor and the ceiling (before the
    // note's transposition) depends on the band, the mapping, the floor and
    // the ceiling alone: the calling thread keeps the last of them, which
    // every voice taking the same change reuses.
    struct Mapped {
        bool made = false, band = false, linear = false;
        double floor = 0.0, ceiling = 0.0;
        std::vector<double> of;
    };
    thread_local Mapped mapped = [] {
        Mapped p;
        p.of.assign(mode_count, 0.0);
        return p;
    }();
    const auto takes_part = [&](std::size_t m) { return any ? in_band(m) : m == lowest; };
    if (!(mapped.made && mapped.band == params.band && mapped.linear == params.linear &&
          mapped.floor == params.floor && mapped.ceiling == params.ceiling)) {
        for (std::size_t m = 0; m < mode_count; ++m) {
            if (!takes_part(m)) continue;
            const double v = nu[m];
            double a = params.floor;
            if (hi > lo) {
                a = params.linear
                        ? params.floor + (v - lo) / (hi - lo) * (params.ceiling - params.floor)
                        : params.floor * std::exp(positions.of[m] * log_range);
            }
            mapped.of[m] = a;
        }
        mapped.made = true;
        mapped.band = params.band;
        mapped.linear = params.linear;
        mapped.floor = params.floor;
        mapped.ceiling = params.ceiling;
    }
    auto audio = [&](std::size_t m) { return mapped.of[m] * t; };

    // Working storage of the calling thread, made at its first call.
    thread_local std::vector<Candidate> cands = [] {
        std::vector<Candidate> v;
        v.reserve(mode_count);
        return v;
    }();
    // A candidate's excitation, amplitudes and power under a taper.
    const auto strengths = [&](Candidate& c, double taper) {
        const double omega = 2.0 * std::numbers::pi * nu[c.m];
        if (params.thermal) {
            c.h = mdl.thermal_draws[2 * c.m] * 1.5793475821996878 / omega;
            c.s = -mdl.thermal_draws[2 * c.m + 1] * 1.5793475821996878 / omega;
        } else {
            c.h = 0.0;
            c.s = -mdl.dipoles[3 * c.m + params.axis] / omega;
        }
        const double dx = mdl.dipoles[3 * c.m], dy = mdl.dipoles[3 * c.m + 1];
        c.amp = {c.h * taper * dx, c.s * taper * dx, c.h * taper * dy, c.s * taper * dy};
        c.power = 0.0;
        for (double v : c.amp) c.power += v * v;
    };
    // Untapered, they depend on the excitation and the axis alone: the
    // calling thread keeps them for every mode.
    struct Untapered {
        bool thermal = false;
        std::uint64_t axis = 0;
        bool made = false;
        std::vector<Candidate> of;
    };
    thread_local Untapered untapered = [] {
        Untapered u;
        u.of.assign(mode_count, Candidate{});
        return u;
    }();
    const std::uint64_t axis = params.thermal ? 0 : params.axis;
    if (!(untapered.made && untapered.thermal == params.thermal && untapered.axis == axis)) {
        for (std::size_t m = 0; m < mode_count; ++m) {
            untapered.of[m].m = m;
            strengths(untapered.of[m], 1.0);
        }
        untapered.thermal = params.thermal;
        untapered.axis = axis;
        untapered.made = true;
    }
    // The candidates with a dipole (all of them where none has one), in mode
    // order, first as their mode, frequency and power (as `ordered_bits`);
    // their strengths are worked out again for those kept (the same steps,
    // the same bits). The first `picked` of `picks` are in use.
    struct Pick {
        std::size_t m;
        double a;
        std::int64_t power;
    };
    thread_local std::vector<Pick> picks(mode_count);
    std::size_t picked = 0;
    double p_all = 0.0;
    bool left_out = false;
    // Well below 0.42 of the rate (where the taper is 0.5 + 0.5 cos 0 = 1)
    // the taper's position needs no working out.
    const double untapered_below = 0.41 * sample_rate;
    const auto candidate = [&](std::size_t m, double a) {
        Candidate c = untapered.of[m];
        c.a = a;
        if (!(a < untapered_below)) {
            const double x = num::clamp((a / sample_rate - 0.42) / 0.07, 0.0, 1.0);
            if (x != 0.0) strengths(c, 0.5 + 0.5 * std::cos(std::numbers::pi * x));
        }
        return c;
    };
    const auto gather = [&](bool with_dipole) {
        picked = 0;
        p_all = 0.0;
        for (std::size_t m = 0; m < mode_count; ++m) {
            if (!takes_part(m)) continue;
            const double a = audio(m);
            if (!(a > 0.0) || !(a < 0.49 * sample_rate)) continue;
            if (with_dipole && !(mdl.dipole_norms[m] > 1e-24)) {
                left_out = true;
                continue;
            }
            const double power =
                a < untapered_below ? untapered.of[m].power : candidate(m, a).power;
            picks[picked++] = {m, a, ordered_bits(power)};
            p_all += power;
        }
    };
    gather(true);
    if (picked == 0 && left_out) gather(false);
    // The strongest `modes` candidates (strongest first, on equal power the
    // later one first: a total order, so the set a full sort would keep),
    // in mode order: every one stronger than the weakest kept power, and of
    // those with that power the latest.
    std::size_t ties_left_out = 0;
    std::int64_t weakest = std::numeric_limits<std::int64_t>::min();
    if (picked > params.modes) {
        thread_local std::vector<std::int64_t> powers(mode_count);
        for (std::size_t i = 0; i < picked; ++i) powers[i] = picks[i].power;
        const auto begin = powers.begin();
        const auto end = begin + static_cast<std::ptrdiff_t>(picked);
        const auto kept_end = begin + static_cast<std::ptrdiff_t>(params.modes);
        std::nth_element(begin, kept_end - 1, end, std::greater<>());
        weakest = *(kept_end - 1);
        const auto stronger_kept = static_cast<std::size_t>(
            std::count_if(begin, kept_end, [&](std::int64_t k) { return k > weakest; }));
        const auto ties = static_cast<std::size_t>(std::count(begin, end, weakest));
        ties_left_out = ties - (params.modes - stronger_kept);
    }
    std::vector<Candidate>& all = cands;
    all.clear();
    for (std::size_t i = 0; i < picked; ++i) {
        const Pick& pick = picks[i];
        if (pick.power < weakest) continue;
        if (pick.power == weakest && ties_left_out > 0) {
            --ties_left_out;
            continue;
        }
        all.push_back(candidate(pick.m, pick.a));
    }
    const auto by_frequency = [&](const Candidate& x, const Candidate& y) {
        return nu[x.m] != nu[y.m] ? nu[x.m] < nu[y.m] : x.m < y.m;
    };
    if (!std::is_sorted(cands.begin(), cands.end(), by_frequency))
        std::sort(cands.begin(), cands.end(), by_frequency);

    double p_sel = 0.0, sx = 0.0, sy = 0.0;
    for (const Candidate& c : cands) {
        p_sel += c.power;
        sx += std::hypot(c.amp[0], c.amp[1]);
        sy += std::hypot(c.amp[2], c.amp[3]);
    }
    const double by_power = 0.1 / std::max(std::sqrt(0.25 * p_sel), 1e-20);
    const double by_sum = 1.0 / std::max(std::isnan(sx) ? sy : std::max(sx, sy), 1e-20);
    const double g = std::isnan(by_power) ? by_sum : std::min(by_power, by_sum);

    set.modes.reserve(cands.size());
    for (const Candidate& c : cands) {
        Mode mode;
        mode.index = c.m;
        mode.frequency = c.a;
        mode.x_amp = {static_cast<float>(c.amp[0] * g), static_cast<float>(c.amp[1] * g)};
        mode.y_amp = {static_cast<float>(c.amp[2] * g), static_cast<float>(c.amp[3] * g)};
        mode.excitation = {static_cast<float>(c.h), static_cast<float>(c.s)};
        mode.amplitude = static_cast<float>(std::sqrt(c.power) * g);
        set.modes.push_back(mode);
    }
    set.coverage = p_sel / std::max(p_all, 1e-30);
}

ModeSet config(const ModeParams& params, std::uint8_t note, double sample_rate) {
    ModeSet set;
    config(params, note, sample_rate, set);
    return set;
}

} // namespace sarnet::dsp::ubiquitin
