// Designs the three tape-model tables and writes them as a C++ source file.
// Run by the build; the output is deterministic (IEEE doubles, no
// randomness, no platform maths beyond the C library's exp/erf/atan/sin).
//
// Usage: brennet_table_gen OUTPUT.cpp
//
// Each table is built from a small physical or signal model whose few free
// parameters are solved so that the table meets the shape properties and
// the telling values the tape model relies on; every property is checked
// here and the program fails (so the build fails) when one is missed.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "modules/brennet-dsp/tables.hpp"

namespace {

using namespace brennet::tables;
constexpr double kPi = std::numbers::pi;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "brennet_table_gen: %s\n", what.c_str());
    std::exit(1);
}

void check(bool ok, const std::string& what) {
    if (!ok) fail("property not met: " + what);
}

// ---------------------------------------------------------------------------
// ORBIT_VALUES
//
// Each curve is the magnetisation a biased recording leaves on the coating
// against the driven input x, for one bias and one coating state. The model
// is anhysteretic recording: the particles follow the Langevin curve
// L(z) = coth z - 1/z; the high-frequency bias of amplitude B sweeps the field
// around the signal; the coating's own demagnetising field -N m pushes back:
//
//   m(x) = mean over a bias cycle of L((x + B sin phi - N m(x)) / a)
//   y(x) = M m(x) + c x
//
// a is the coating's field scale (the knee and the 1/x approach to
// saturation), B the bias swing (a larger bias straightens the curve near 0
// and lowers its small-signal slope; at high bias the curve even starts
// slightly convex), N the demagnetising factor, M the saturation level and
// c a small reversible susceptibility. m is odd and smooth through 0, and it
// rises monotonically (dm/dx = L' / (a + N L') on average, positive). The
// cycle average uses a 128-point rule, exact to rounding for a periodic
// integrand this smooth.
//
// The five parameters at bias 0.5 and at bias 1.42 (columns 0 and 32) are
// solved by Newton for five targets: the telling values of the tape model
// (y at 1/256, 0.25, 1 and 4 for the coating at e = 0.17) and an end slope of
// 0.0055 at x = 4 (the closed-form tail beyond 4 needs at least 0.0054; a
// pure Langevin tail with these end values would give 0.00538). Columns in
// between interpolate the five physical parameters linearly in the column,
// so the bias swing moves with the bias control and the curves change
// smoothly. Every property is checked after the table is built.
//
// Rows 1 and 2 (e = 0.171 and 0.2) are the same coating with more disorder:
// a disordered coating needs a slightly stronger field for the same
// magnetisation, y_e(x) = y(x (1 - delta_e)), with delta growing linearly in
// e and sized so that the largest difference to row 0 is 0.0012 (under the
// 0.0015 the curve selection is tuned for). An input scaling keeps every
// property of row 0: y(0) = 0, monotonic, below row 0 at x = 4.
// ---------------------------------------------------------------------------

struct CurveParams {
    double a, bias, demag, m, c;
};

double langevin(double z) {
    if (std::fabs(z) < 1e-2) {
        const double z2 = z * z;
        return z * (1.0 / 3.0 - z2 * (1.0 / 45.0 - z2 * (2.0 / 945.0)));
    }
    return 1.0 / std::tanh(z) - 1.0 / z;
}

double langevin_slope(double z) {
    if (std::fabs(z) < 1e-2) return 1.0 / 3.0 - z * z / 15.0;
    const double sh = std::sinh(z);
    return 1.0 / (z * z) - 1.0 / (sh * sh);
}

// The magnetisation m that the field x, the bias swing and the coating's own
// demagnetising field -N m leave, averaged over one bias cycle:
//   m = mean_phi L((x + B sin phi - N m) / a).
// The right side falls as m rises, so the root is unique (Newton from 0).
// Phases phi and phi + pi are summed as a pair, so m is exactly odd in x.
double recorded(const CurveParams& p, double x) {
    constexpr int kPairs = 64;
    if (x == 0.0) return 0.0;
    double m = 0.0;
    for (int iter = 0; iter < 60; ++iter) {
        double sum = 0.0, dsum = 0.0;
        for (int i = 0; i < kPairs; ++i) {
            const double phi = kPi * (static_cast<double>(i) + 0.5) / kPairs;
            const double swing = p.bias * std::sin(phi);
            const double z1 = (x + swing - p.demag * m) / p.a, z2 = (x - swing - p.demag * m) / p.a;
            sum += langevin(z1) + langevin(z2);
            dsum += langevin_slope(z1) + langevin_slope(z2);
        }
        const double f = m - sum / (2 * kPairs);
        const double df = 1.0 + p.demag / p.a * dsum / (2 * kPairs);
        const double next = m - f / df;
        if (std::fabs(next - m) <= 1e-16) return next;
        m = next;
    }
    return m;
}

double curve_value(const CurveParams& p, double x) {
    return p.m * recorded(p, x) + p.c * x;
}

double curve_slope(const CurveParams& p, double x) {
    const double h = 1e-5;
    return (curve_value(p, x + h) - curve_value(p, x - h)) / (2.0 * h);
}

struct CurveTargets {
    double y_first, y_quarter, y_one, y_four;
};

constexpr double kEndSlope = 0.0055;
constexpr CurveTargets kBias050{0.012807, 0.633689, 0.913267, 0.97844674};
constexpr CurveTargets kBias142{0.006248, 0.407214, 0.906627, 0.978356};

constexpr int kUnknowns = 5;
using Vec = std::array<double, kUnknowns>;

CurveParams from_unknowns(const Vec& v) {
    return {std::exp(v[0]), std::exp(v[1]), v[2], v[3], v[4]};
}

Vec residual(const Vec& v, const CurveTargets& t) {
    const CurveParams p = from_unknowns(v);
    return {(curve_value(p, 1.0 / 256.0) - t.y_first) * 50.0, curve_value(p, 0.25) - t.y_quarter,
            curve_value(p, 1.0) - t.y_one, curve_value(p, 4.0) - t.y_four,
            (curve_slope(p, 4.0) - kEndSlope) * 10.0};
}

double norm(const Vec& r) {
    double s = 0.0;
    for (double x : r) s += x * x;
    return std::sqrt(s);
}

// Solves A dx = b by Gaussian elimination with partial pivoting.
Vec solve(std::array<Vec, kUnknowns> a, Vec b) {
    for (int c = 0; c < kUnknowns; ++c) {
        int piv = c;
        for (int r = c + 1; r < kUnknowns; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        std::swap(a[c], a[piv]);
        std::swap(b[c], b[piv]);
        if (std::fabs(a[c][c]) < 1e-300) fail("singular Jacobian in the curve fit");
        for (int r = c + 1; r < kUnknowns; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < kUnknowns; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    Vec x{};
    for (int r = kUnknowns - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < kUnknowns; ++k) s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return x;
}

Vec fit_curve(Vec v, const CurveTargets& t) {
    for (int iter = 0; iter < 100; ++iter) {
        const Vec r = residual(v, t);
        const double n0 = norm(r);
        if (n0 < 1e-14) break;
        std::array<Vec, kUnknowns> jac{};
        for (int c = 0; c < kUnknowns; ++c) {
            Vec vp = v, vm = v;
            vp[c] += 1e-6;
            vm[c] -= 1e-6;
            const Vec rp = residual(vp, t), rm = residual(vm, t);
            for (int k = 0; k < kUnknowns; ++k) jac[k][c] = (rp[k] - rm[k]) / 2e-6;
        }
        Vec neg{};
        for (int k = 0; k < kUnknowns; ++k) neg[k] = -r[k];
        const Vec dx = solve(jac, neg);
        double step = 1.0;
        bool moved = false;
        for (int half = 0; half < 30 && !moved; ++half, step *= 0.5) {
            Vec trial = v;
            for (int k = 0; k < kUnknowns; ++k) trial[k] += step * dx[k];
            if (norm(residual(trial, t)) < n0) {
                v = trial;
                moved = true;
            }
        }
        if (!moved) break;
    }
    if (norm(residual(v, t)) > 1e-11) fail("orbit curve fit did not converge");
    return v;
}

std::vector<double> design_orbit() {
    std::vector<double> table(kOrbitSize, 0.0);
    // Bias 0.5 starts near the solution without the reversible part and the
    // end-slope target (found once by a coarse grid search and a four-value
    // fit); bias 1.42 starts from the bias 0.5 solution with a bias swing of
    // 0.38, where the same search put it. Columns in between interpolate
    // the physical parameters linearly in the column: the bias swing B is
    // what the bias control sets, the coating's constants follow it.
    const Vec low =
        fit_curve(Vec{std::log(0.085885), std::log(0.1149), 0.00275, 0.99994, 0.0}, kBias050);
    Vec start_high = low;
    start_high[1] = std::log(0.38);
    const Vec high = fit_curve(start_high, kBias142);
    const CurveParams p0 = from_unknowns(low), p1 = from_unknowns(high);
    std::array<CurveParams, kOrbitColumns> params{};
    for (std::size_t c = 0; c < kOrbitColumns; ++c) {
        const double w = static_cast<double>(c) / 32.0;
        const auto lerp = [w](double a, double b) { return a + w * (b - a); };
        params[c] = {lerp(p0.a, p1.a), lerp(p0.bias, p1.bias), lerp(p0.demag, p1.demag),
                     lerp(p0.m, p1.m), lerp(p0.c, p1.c)};
    }
    // Disorder scaling: the largest difference a relative input change of
    // delta makes is about delta * max(x y'(x)); size delta at e = 0.2 for a
    // difference of 0.0012.
    double max_xy = 0.0;
    for (const auto& p : params)
        for (std::size_t i = 0; i < kOrbitPoints; ++i) {
            const double x = static_cast<double>(i) / 256.0;
            max_xy = std::max(max_xy, x * curve_slope(p, x));
        }
    const double delta_top = 0.0012 / max_xy;
    for (std::size_t r = 0; r < kOrbitRows; ++r) {
        const double delta = delta_top * (kOrbitMaterial[r] - 0.17) / 0.03;
        for (std::size_t c = 0; c < kOrbitColumns; ++c)
            for (std::size_t i = 0; i < kOrbitPoints; ++i) {
                const double x = static_cast<double>(i) / 256.0 * (1.0 - delta);
                table[orbit_index(r, c, i)] = curve_value(params[c], x);
            }
    }
    return table;
}

void check_orbit(const std::vector<double>& t) {
    double max_value = 0.0;
    for (std::size_t r = 0; r < kOrbitRows; ++r)
        for (std::size_t c = 0; c < kOrbitColumns; ++c) {
            const double* y = &t[orbit_index(r, c, 0)];
            check(y[0] == 0.0, "curves start at 0");
            for (std::size_t i = 1; i < kOrbitPoints; ++i)
                check(y[i] > y[i - 1], "curves rise monotonically");
            check(1.0 - y[1024] >= 0.0215, "curves end below 1 - 0.0215");
            const double end_slope = (3.0 * y[1024] - 4.0 * y[1023] + y[1022]) * 128.0;
            check(end_slope >= 0.0054, "end slope at least 0.0054");
            for (std::size_t i = 0; i < kOrbitPoints; ++i) max_value = std::max(max_value, y[i]);
            if (r > 0)
                for (std::size_t i = 0; i < kOrbitPoints; ++i)
                    check(std::fabs(y[i] - t[orbit_index(0, c, i)]) < 0.0015,
                          "rows 1 and 2 within 0.0015 of row 0");
        }
    check(std::fabs(max_value - 0.97844674) < 5e-9, "table maximum 0.97844674");
    const auto near6 = [](double a, double b) { return std::fabs(a - b) < 5e-7; };
    const double* c0 = &t[orbit_index(0, 0, 0)];
    const double* c32 = &t[orbit_index(0, 32, 0)];
    check(near6(c0[1], 0.012807) && near6(c0[64], 0.633689) && near6(c0[256], 0.913267) &&
              near6(c0[1024], 0.978447),
          "telling points of column 0");
    check(near6(c32[1], 0.006248) && near6(c32[64], 0.407214) && near6(c32[256], 0.906627) &&
              near6(c32[1024], 0.978356),
          "telling points of column 32");
}

// ---------------------------------------------------------------------------
// CORRECTION_TAPS
//
// The correction filter lines the saturated signal up with the rest of the
// tape chain: the recording process lags the signal by a fraction of a
// sample that grows as the bias falls (a harder knee smears the signal
// later), and the filter's job is to carry that lag as a fractional delay
// around a fixed 10-sample centre, so the integer latency of the chain stays
// exact. Each filter is a windowed sinc delayed by 10 + tau samples:
//
//   tap_k = b sinc(b (k - 10 - tau)) w(k - 10 - tau),   k in the support,
//   w(d) = 0.42 + 0.5 cos(pi d / (H + 1)) + 0.08 cos(2 pi d / (H + 1)),
//
// normalised to a DC gain of exactly 1 (tau > 0 makes every filter
// unsymmetric). The support follows the path: the 4x path (rows 0 to 2)
// needs the full 21 taps for a sharp band edge near its Nyquist; at 88.2 and
// 96 kHz (rows 3, 4) the audio band sits well below Nyquist and 9 taps
// (6..14, H = 4) suffice; at 176.4 and 192 kHz (rows 5, 6) 7 taps (7..13,
// H = 3), where the lowest bias also softens the top octave (b < 1, a gentle
// lowpass far above the audio band).
//
// The lag is a number of samples per path, because each path's oversampling
// filters are fixed in samples: rows of one path share tau(column), which
// runs linearly from tau_low_bias (column 0) to tau_high_bias (column 32).
// Those end values are solved by bisection for the path's largest-tap range:
// rows 0 to 2 from 0.955 (column 0) to 0.988 (column 32); rows 3 and 4 from
// 0.886 to 0.992; rows 5 and 6 take tau = 0.55 at column 0 (the weight has
// moved past the middle toward tap 11), b there solved for a largest tap of
// 0.49, and 0.992 at column 32 with b = 1; b runs linearly between.
// ---------------------------------------------------------------------------

struct CorrectionPath {
    std::size_t first_row, last_row, first_tap, last_tap;
};

constexpr CorrectionPath kPaths[] = {{0, 2, 0, 20}, {3, 4, 6, 14}, {5, 6, 7, 13}};

std::array<double, kCorrectionTaps> correction_filter(const CorrectionPath& path, double tau,
                                                      double b) {
    std::array<double, kCorrectionTaps> h{};
    const double big_h = static_cast<double>(path.last_tap - path.first_tap) / 2.0;
    double sum = 0.0;
    for (std::size_t k = path.first_tap; k <= path.last_tap; ++k) {
        const double d = static_cast<double>(k) - 10.0 - tau;
        const double x = b * d;
        const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double w = 0.42 + 0.5 * std::cos(kPi * d / (big_h + 1.0)) +
                         0.08 * std::cos(2.0 * kPi * d / (big_h + 1.0));
        h[k] = b * sinc * w;
        sum += h[k];
    }
    for (double& v : h) v /= sum;
    return h;
}

double largest_tap(const std::array<double, kCorrectionTaps>& h) {
    double m = h[0];
    for (double v : h) m = std::max(m, v);
    return m;
}

// Bisection of a monotonic function f on [lo, hi] for f(x) = target.
double bisect(const std::function<double(double)>& f, double lo, double hi, double target) {
    const bool rising = f(hi) > f(lo);
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((f(mid) < target) == rising)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

std::vector<double> design_correction() {
    std::vector<double> table(kCorrectionRates * kOrbitColumns * kCorrectionTaps, 0.0);
    struct PathDesign {
        double tau_low_bias, tau_high_bias, b_low_bias;
    };
    std::array<PathDesign, 3> design{};
    const auto centre = [](const CorrectionPath& p, double b) {
        return [p, b](double tau) { return correction_filter(p, tau, b)[10]; };
    };
    design[0] = {bisect(centre(kPaths[0], 1.0), 0.0, 0.45, 0.955),
                 bisect(centre(kPaths[0], 1.0), 0.0, 0.45, 0.988), 1.0};
    design[1] = {bisect(centre(kPaths[1], 1.0), 0.0, 0.45, 0.886),
                 bisect(centre(kPaths[1], 1.0), 0.0, 0.45, 0.992), 1.0};
    const double b_low =
        bisect([](double b) { return largest_tap(correction_filter(kPaths[2], 0.55, b)); }, 0.5,
               1.0, 0.49);
    design[2] = {0.55, bisect(centre(kPaths[2], 1.0), 0.0, 0.45, 0.992), b_low};
    for (std::size_t p = 0; p < 3; ++p) {
        const auto& path = kPaths[p];
        for (std::size_t r = path.first_row; r <= path.last_row; ++r)
            for (std::size_t c = 0; c < kOrbitColumns; ++c) {
                const double w = static_cast<double>(c) / 32.0;
                const double tau =
                    design[p].tau_low_bias + w * (design[p].tau_high_bias - design[p].tau_low_bias);
                const double b = design[p].b_low_bias + w * (1.0 - design[p].b_low_bias);
                const auto h = correction_filter(path, tau, b);
                for (std::size_t k = 0; k < kCorrectionTaps; ++k)
                    table[correction_index(r, c, k)] = h[k];
            }
    }
    return table;
}

void check_correction(const std::vector<double>& t) {
    for (std::size_t r = 0; r < kCorrectionRates; ++r)
        for (std::size_t c = 0; c < kOrbitColumns; ++c) {
            const double* h = &t[correction_index(r, c, 0)];
            double dc = 0.0;
            bool symmetric = true;
            for (std::size_t k = 0; k < kCorrectionTaps; ++k) {
                dc += h[k];
                if (std::fabs(h[k] - h[20 - k]) > 1e-12) symmetric = false;
            }
            check(dc >= 0.996 && dc <= 1.004, "DC gain within 0.996..1.004");
            check(!symmetric, "correction filters are not symmetric");
        }
}

// ---------------------------------------------------------------------------
// GAIN_CORRECTION
//
// The auto gain divides the level reference (what the curve leaves of a
// reference programme at unit drive) by the drive; what remains is how the
// real loudness departs from that first-order rule. The departure is small
// at low drive, where the curve is nearly linear, and grows with drive as the
// programme reaches the knee: at low bias the hard knee compresses more than
// the reference assumes (more make-up gain needed, up to 1.1586 at full
// drive), at high bias the soft curve compresses less (slightly less make-up,
// down to 0.9768). The surface is
//
//   G(j, k) = a(v) + d(v) (k / 16)^p,   v = j / 8,
//   a(v) = 0.99103 + 0.00037 v,   d(v) = 0.16757 (1 - v) - 0.0146 v,
//
// with the corner values 0.99103, 1.1586, 0.9914 and 0.9768 (the first is
// the one that gives drive 0.05 at bias 0.5 its compensation of 2.0367), and the exponent p (how
// late in the drive range the departure sets in) solved so that the processor's defaults, drive
// 0.47 and bias 1.0, get a compensation of 0.3229 through the same bilinear lookup the tape channel
// uses.
// ---------------------------------------------------------------------------

std::vector<double> gain_surface(double p) {
    std::vector<double> g(kGainBiasRows * kGainDriveColumns);
    for (std::size_t j = 0; j < kGainBiasRows; ++j) {
        const double v = static_cast<double>(j) / 8.0;
        const double a = 0.99103 + 0.00037 * v;
        const double d = 0.16757 * (1.0 - v) - 0.0146 * v;
        for (std::size_t k = 0; k < kGainDriveColumns; ++k)
            g[j * kGainDriveColumns + k] = a + d * std::pow(static_cast<double>(k) / 16.0, p);
    }
    return g;
}

// The compensation rule of the tape channel, on a candidate table.
double compensation(const std::vector<double>& g, double drive, double bias) {
    const double dp = std::clamp((drive - 0.05) / 1.2 * 16.0, 0.0, 16.0);
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(dp), 15);
    const double fd = dp - static_cast<double>(k);
    const double bp = std::clamp((bias - 0.5) / 0.92 * 8.0, 0.0, 8.0);
    const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(bp), 7);
    const double fb = bp - static_cast<double>(j);
    const double lp = std::clamp((bias - 0.5) * 16.0, 0.0, 16.0);
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(lp), 15);
    const double fl = lp - static_cast<double>(i);
    const auto at = [&](std::size_t jj, std::size_t kk) { return g[jj * kGainDriveColumns + kk]; };
    const double lo = at(j, k) + fd * (at(j, k + 1) - at(j, k));
    const double hi = at(j + 1, k) + fd * (at(j + 1, k + 1) - at(j + 1, k));
    const double gg = lo + fb * (hi - lo);
    const double level = LEVEL_REFERENCE[i] + fl * (LEVEL_REFERENCE[i + 1] - LEVEL_REFERENCE[i]);
    return std::clamp(level / std::max(drive, 0.05) * gg, 0.05, 8.0);
}

std::vector<double> design_gain() {
    const double p =
        bisect([](double e) { return compensation(gain_surface(e), 0.47, 1.0); }, 1.0, 8.0, 0.3229);
    return gain_surface(p);
}

void check_gain(const std::vector<double>& g) {
    for (double v : g)
        check(v >= 0.9768 - 1e-12 && v <= 1.1586 + 1e-12, "gain correction within 0.9768..1.1586");
    const auto at = [&](std::size_t j, std::size_t k) { return g[j * kGainDriveColumns + k]; };
    check(std::fabs(at(0, 0) - 0.9910) < 5e-5 && std::fabs(at(0, 16) - 1.1586) < 1e-12,
          "row 0 ends");
    check(std::fabs(at(8, 0) - 0.9914) < 1e-12 && std::fabs(at(8, 16) - 0.9768) < 1e-12,
          "row 8 ends");
    for (std::size_t k = 1; k < kGainDriveColumns; ++k) {
        check(at(0, k) > at(0, k - 1), "row 0 rises");
        check(at(8, k) < at(8, k - 1), "row 8 falls");
    }
    check(std::fabs(compensation(g, 0.47, 1.0) - 0.3229) < 5e-5, "compensation at the defaults");
    check(std::fabs(compensation(g, 1.25, 1.42) - 0.1648) < 5e-5,
          "compensation at full drive and bias");
    check(std::fabs(compensation(g, 0.05, 0.5) - 2.0367) < 5e-5,
          "compensation at the lowest drive and bias");
}

void write_array(std::FILE* f, const char* name, const std::vector<double>& v) {
    std::fprintf(f, "alignas(64) const double %s[%zu] = {\n", name, v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::fprintf(f, "%a,", v[i]);
        if (i % 8 == 7 || i + 1 == v.size()) std::fputc('\n', f);
    }
    std::fprintf(f, "};\n\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: brennet_table_gen OUTPUT.cpp");
    const auto orbit = design_orbit();
    check_orbit(orbit);
    const auto correction = design_correction();
    check_correction(correction);
    const auto gain = design_gain();
    check_gain(gain);

    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) fail("cannot write " + tmp);
    std::fprintf(
        f, "// Written by modules/brennet-dsp/gen/table_gen.cpp during the build. Do not edit.\n");
    std::fprintf(f,
                 "#include \"modules/brennet-dsp/tables.hpp\"\n\nnamespace brennet::tables {\n\n");
    write_array(f, "ORBIT_VALUES", orbit);
    write_array(f, "CORRECTION_TAPS", correction);
    write_array(f, "GAIN_CORRECTION", gain);
    std::fprintf(f, "} // namespace brennet::tables\n");
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0)
        fail("cannot write " + std::string(argv[1]));
    return 0;
}
