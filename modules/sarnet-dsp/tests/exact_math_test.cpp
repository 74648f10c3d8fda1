// The exact-fast sines, cosines and exponentials give the library's bits for
// every argument: the edges of the covered ranges, the points where the
// reductions change step, angles next to the zeros of the sine and cosine,
// powers of two and their neighbours, arguments the library must take (zero,
// tiny, large, not finite), each in every lane, through the calls that leave
// lanes to the caller, those that mend them, the sine-and-cosine call and
// the array forms; and over ten million random arguments per function on
// the ranges the engines use. The kernels must also take nearly every
// argument themselves (else the library does all the work).

#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/sarnet-dsp/engines/exact_math.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#if QUILLORY_EXACT_MATH

namespace {

namespace exact = sarnet::dsp::exact;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = std::numbers::pi;

// Kept out of line so the compiler calls each library function itself.
[[gnu::noinline]] double library_sin(double x) {
    return std::sin(x);
}
[[gnu::noinline]] double library_cos(double x) {
    return std::cos(x);
}
[[gnu::noinline]] double library_exp(double x) {
    return std::exp(x);
}
[[gnu::noinline]] double library_exp2(double x) {
    return std::exp2(x);
}

bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

enum class Fn { sin, cos, exp, exp2 };

struct Kernel {
    const char* name;
    Fn fn;
    double (*library)(double);
    double filler;
};

const Kernel sine{"sin", Fn::sin, library_sin, exact::angle_filler};
const Kernel cosine{"cos", Fn::cos, library_cos, exact::angle_filler};
const Kernel exponential{"exp", Fn::exp, library_exp, exact::exp_filler};
const Kernel power_of_two{"exp2", Fn::exp2, library_exp2, exact::exp2_filler};

__attribute__((target("avx2,fma"))) __m256d apply(Fn fn, __m256d x, int& rest) {
    switch (fn) {
    case Fn::sin:
        return exact::sin4(x, rest);
    case Fn::cos:
        return exact::cos4(x, rest);
    case Fn::exp:
        return exact::exp4(x, rest);
    default:
        return exact::exp2_4(x, rest);
    }
}

struct Outcome {
    std::vector<double> wrong; // arguments whose result differs from the library's bits
    std::size_t left = 0;      // lanes the kernel left to the library
};

// The call that mends the lanes itself, where there is one (the cosine's:
// the sine-and-cosine call).
__attribute__((target("avx2,fma"))) bool mended4(Fn fn, __m256d x, __m256d& y) {
    __m256d s;
    switch (fn) {
    case Fn::sin:
        y = exact::sin4(x);
        return true;
    case Fn::cos:
        exact::sin_cos4(x, s, y);
        return true;
    case Fn::exp2:
        y = exact::exp2_4(x);
        return true;
    default:
        return false;
    }
}

// xs four at a time (whole groups only), through the call that leaves lanes
// to its caller (those taken from the library here) and the one that mends
// them.
__attribute__((target("avx2,fma"))) Outcome run(const Kernel& k, const std::vector<double>& xs) {
    Outcome out;
    for (std::size_t i = 0; i + 4 <= xs.size(); i += 4) {
        const __m256d x = _mm256_loadu_pd(&xs[i]);
        int rest = 0;
        alignas(32) double lanes[4], mended[4];
        _mm256_store_pd(lanes, apply(k.fn, x, rest));
        __m256d y = _mm256_setzero_pd();
        const bool mends = mended4(k.fn, x, y);
        _mm256_store_pd(mended, y);
        for (int l = 0; l < 4; ++l) {
            const double want = k.library(xs[i + l]);
            if ((rest & (1 << l)) != 0) {
                ++out.left;
                lanes[l] = want;
            }
            if (!same(lanes[l], want) || (mends && !same(mended[l], want))) {
                out.wrong.push_back(xs[i + l]);
            }
        }
    }
    return out;
}

// The arguments whose results from the array forms differ from the
// library's in any bit (any count: the last group is filled up).
std::vector<double> array_mismatches(const std::vector<double>& xs, bool angles) {
    std::vector<double> wrong;
    const std::size_t n = xs.size();
    std::vector<double> a(n), b(n), s(n);
    if (angles) {
        exact::sin_cos_n(xs.data(), a.data(), b.data(), n);
        exact::sin_n(xs.data(), s.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const double rs = library_sin(xs[i]), rc = library_cos(xs[i]);
            if (!same(a[i], rs) || !same(b[i], rc) || !same(s[i], rs)) wrong.push_back(xs[i]);
        }
    } else {
        exact::exp2_n(xs.data(), a.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            if (!same(a[i], library_exp2(xs[i]))) wrong.push_back(xs[i]);
    }
    return wrong;
}

// Each value in every lane of a group, the other lanes holding the filler.
std::vector<double> in_every_lane(const std::vector<double>& values, double filler) {
    std::vector<double> xs;
    for (const double v : values) {
        for (int lane = 0; lane < 4; ++lane) {
            for (int l = 0; l < 4; ++l) xs.push_back(l == lane ? v : filler);
        }
    }
    return xs;
}

// The values shifted by none to three places behind a library case, the
// total odd (for the array forms).
std::vector<double> shifted(const std::vector<double>& values, double library_case) {
    std::vector<double> out;
    for (std::size_t shift = 0; shift < 4; ++shift) {
        for (std::size_t k = 0; k < shift; ++k) out.push_back(library_case);
        out.insert(out.end(), values.begin(), values.end());
    }
    if (out.size() % 2 == 0) out.push_back(library_case);
    return out;
}

// x and its neighbours, `steps` doubles each way.
void around(std::vector<double>& xs, double x, int steps) {
    double down = x, up = x;
    xs.push_back(x);
    for (int k = 0; k < steps; ++k) {
        down = std::nextafter(down, -inf);
        up = std::nextafter(up, inf);
        xs.push_back(down);
        xs.push_back(up);
    }
}

void with_negatives(std::vector<double>& xs) {
    const std::size_t n = xs.size();
    for (std::size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
}

std::vector<double> angle_edges() {
    std::vector<double> xs{0.0,   0x1p-1074, 0x1p-600, 0x1p-27, 1e-8, 1.0, 30.0,
                           100.0, 700.0,     1e6,      1e300,   inf,  nan};
    around(xs, exact::smallest_angle, 4);
    around(xs, exact::largest_angle, 4);
    around(xs, exact::angle_filler, 2);
    around(xs, 48.0, 4);
    // Every multiple of pi/32 the reduction steps at near zero, and the
    // midpoints between them where the step changes; then the same across
    // several turns and far out.
    for (int j = 0; j <= 489; ++j) {
        xs.push_back(j * (pi / 32.0));
        xs.push_back((j + 0.5) * (pi / 32.0));
    }
    for (int j = 0; j <= 49; ++j) around(xs, j * (pi / 32.0), 4);
    for (int m = 0; m <= 140; ++m) {
        around(xs, m * pi / 64.0, 3);
        around(xs, static_cast<double>(m) * 7919.0 * pi / 64.0, 2);
    }
    // The doubles next to the zeros of the sine and the cosine, where the
    // library's error is largest, up to the top of the range.
    for (int j = 1; j <= 30; ++j) around(xs, j * (pi / 2.0), 4);
    for (double m = 1.0; m * pi < exact::largest_angle; m *= 3.0) around(xs, m * pi, 3);
    for (double m = 1.0; m * pi < exact::largest_angle; m *= 2.0) {
        around(xs, m * pi / 2.0, 3);
        around(xs, (m + 0.5) * pi, 3);
    }
    // Powers of two, where the spacing of the doubles changes.
    for (int e = -26; e <= 20; ++e) around(xs, std::ldexp(1.0, e), 6);
    with_negatives(xs);
    return xs;
}

std::vector<double> exp_edges() {
    std::vector<double> xs{0.0,    -0.0,   0x1p-1074, -0x1p-1074, 0x1p-600, -0x1p-600,
                           1e-8,   1.0,    30.0,      700.0,      -700.0,   -745.5,
                           -1000., -1e300, 1e300,     inf,        -inf,     nan};
    around(xs, exact::exp_lowest, 4);
    around(xs, 0.0, 4);
    around(xs, exact::exp_filler, 2);
    for (int e = -60; e <= -1; ++e) around(xs, -std::ldexp(1.0, e), 4);
    // The steps of ln2/32 and the midpoints between them over the range.
    constexpr double step = std::numbers::ln2 / 32.0;
    for (int j = -4617; j <= 0; ++j) {
        xs.push_back(j * step);
        xs.push_back((j - 0.5) * step);
    }
    for (int j = -70; j <= 0; ++j) around(xs, j * step, 4);
    return xs;
}

std::vector<double> exp2_edges() {
    std::vector<double> xs{0x1p-1074, 0x1p-600, 0x1p-60, 0x1p-30, 1.0, 10.0, 1e300, inf, nan};
    around(xs, 0.0, 4);
    around(xs, exact::largest_exponent, 4);
    around(xs, exact::exp2_filler, 2);
    // The garden's shifts at full detune and width, and the detunings'
    // extremes.
    around(xs, 40.0 / 2400.0, 3);
    around(xs, 0.018, 3);
    for (int e = -60; e <= -5; ++e) around(xs, std::ldexp(1.0, e), 4);
    with_negatives(xs);
    return xs;
}

class ExactMath : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quillory::numeric::avx2_fma_available()) GTEST_SKIP() << "no AVX2 with FMA";
    }
};

TEST_F(ExactMath, EdgesInEveryLaneMatchTheLibrary) {
    struct Case {
        const Kernel& kernel;
        std::vector<double> edges;
    };
    const std::vector<double> angles = angle_edges();
    for (const Case& c : {Case{sine, angles}, Case{cosine, angles}, Case{exponential, exp_edges()},
                          Case{power_of_two, exp2_edges()}}) {
        SCOPED_TRACE(c.kernel.name);
        const Outcome out = run(c.kernel, in_every_lane(c.edges, c.kernel.filler));
        EXPECT_EQ(out.wrong, std::vector<double>{});
    }
}

// Lanes the kernels do not cover (worked out as they come, then left to the
// library) beside lanes they do, in every arrangement of a group: every lane
// has the library's bits, and the covered lanes leave to the library just
// what they leave beside fillers.
TEST_F(ExactMath, UncoveredLanesLeaveTheirNeighboursAlone) {
    struct Case {
        const Kernel& kernel;
        std::vector<double> uncovered, covered;
    };
    const std::vector<double> far_angles{inf,          -inf,      nan,       1e300, -1e300,
                                         0x1p21 * 3.0, 0x1p-1074, -0x1p-600, 0.0,   -0.0};
    const std::vector<double> angles{0.3, -2.0, 40.5, 1e5, -7.25, pi / 3.0, 3.0 * pi, 0x1p-20};
    const std::vector<double> far_exps{1.0, 700.0, 1e300, -1000.0, -1e300, inf, -inf, nan, 0x1p-60};
    const std::vector<double> exps{-0.3, -2.0, -40.5, -99.0, -1e-3, -7.25, -0x1p-20, 0.0};
    for (const Case& c : {Case{sine, far_angles, angles}, Case{cosine, far_angles, angles},
                          Case{exponential, far_exps, exps}}) {
        SCOPED_TRACE(c.kernel.name);
        std::vector<double> mixed, beside_fillers;
        for (std::size_t i = 0; i < c.uncovered.size(); ++i) {
            for (unsigned pattern = 1; pattern < 15; ++pattern) {
                for (int l = 0; l < 4; ++l) {
                    const double v =
                        c.covered[(i + static_cast<std::size_t>(l)) % c.covered.size()];
                    const bool far = (pattern >> l & 1u) != 0;
                    mixed.push_back(far ? c.uncovered[i] : v);
                    beside_fillers.push_back(far ? c.kernel.filler : v);
                }
            }
        }
        const Outcome out = run(c.kernel, mixed);
        EXPECT_EQ(out.wrong, std::vector<double>{});
        const Outcome alone = run(c.kernel, beside_fillers);
        EXPECT_EQ(alone.wrong, std::vector<double>{});
        std::size_t far_lanes = 0;
        for (std::size_t i = 0; i < mixed.size(); ++i) {
            const double x = mixed[i];
            const bool exp_zero = c.kernel.fn == Fn::exp && x == 0.0;
            if (!same(x, beside_fillers[i]) && !exp_zero) ++far_lanes;
        }
        EXPECT_EQ(out.left, alone.left + far_lanes);
    }
}

TEST_F(ExactMath, ArrayFormsMatchTheLibraryAtEveryOffset) {
    const std::vector<double> angles = angle_edges(), exponents = exp2_edges();
    for (const double library_case : {0.0, nan, inf}) {
        SCOPED_TRACE(library_case);
        EXPECT_EQ(array_mismatches(shifted(angles, library_case), true), std::vector<double>{});
        EXPECT_EQ(array_mismatches(shifted(exponents, library_case), false), std::vector<double>{});
    }
    // Short arrays: one value (the library's call), a part group, none.
    for (std::size_t n = 0; n <= 9; ++n) {
        const std::vector<double> xs(angles.begin(), angles.begin() + n);
        EXPECT_EQ(array_mismatches(xs, true), std::vector<double>{}) << n;
        EXPECT_EQ(
            array_mismatches(std::vector<double>(exponents.begin(), exponents.begin() + n), false),
            std::vector<double>{})
            << n;
    }
}

// Ten million arguments or more per function for a fixed seed: the ranges
// the attention's readouts and weights take, the garden's rotations, turns,
// ever-growing motion phases and shifts, the whole covered ranges, and the
// binades near zero. The kernels leave at most one lane in ten.
TEST_F(ExactMath, TenMillionRandomArgumentsMatchTheLibrary) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto uniform = [&](double low, double high) {
        return std::function<double()>([&, low, high] { return low + (high - low) * unit(rng); });
    };
    // |x| spread over the binades 2^low .. 2^high, either sign unless `negative`.
    const auto binades = [&](double low, double high, bool negative) {
        return std::function<double()>([&, low, high, negative] {
            const double m = std::exp2(low + (high - low) * unit(rng));
            return negative ? -m : std::copysign(m, unit(rng) - 0.5);
        });
    };
    struct Range {
        const Kernel& kernel;
        std::function<double()> draw;
        int rounds; // of 2^20 arguments
    };
    const Range ranges[] = {
        {sine, uniform(-1.6, 28.3), 3},
        {sine, uniform(-48.0, 48.0), 3},
        {sine, binades(-25.3, -0.3, false), 2},
        {sine, uniform(0.0, 1.25), 1},
        {sine, uniform(-32.0, 32.0), 1},
        {sine, binades(0.0, 20.0, false), 2},
        {cosine, uniform(-2.0, 30.0), 3},
        {cosine, uniform(-48.0, 48.0), 3},
        {cosine, binades(-25.3, -0.3, false), 2},
        {cosine, binades(-26.0, -2.0, false), 1},
        {cosine, binades(0.0, 20.0, false), 2},
        {exponential, uniform(-28.0, 0.0), 4},
        {exponential, uniform(-100.0, 0.0), 4},
        {exponential, binades(-25.0, 0.0, true), 2},
        {power_of_two, uniform(-exact::largest_exponent, exact::largest_exponent), 5},
        {power_of_two, binades(-40.0, -5.0, false), 5},
    };
    std::vector<double> xs(1 << 20);
    std::size_t counts[4] = {}, lefts[4] = {}, wrongs[4] = {};
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.kernel.name);
        const auto f = static_cast<std::size_t>(r.kernel.fn);
        for (int round = 0; round < r.rounds; ++round) {
            for (double& x : xs) x = r.draw();
            const Outcome out = run(r.kernel, xs);
            std::vector<double> wrong = out.wrong;
            if (r.kernel.fn != Fn::exp) {
                const std::vector<double> w = array_mismatches(xs, r.kernel.fn != Fn::exp2);
                wrong.insert(wrong.end(), w.begin(), w.end());
            }
            if (!wrong.empty()) ADD_FAILURE() << "first wrong argument " << wrong.front();
            wrongs[f] += wrong.size();
            lefts[f] += out.left;
            counts[f] += xs.size();
        }
    }
    for (const Kernel* k : {&sine, &cosine, &exponential, &power_of_two}) {
        const auto f = static_cast<std::size_t>(k->fn);
        SCOPED_TRACE(k->name);
        EXPECT_GE(counts[f], 10000000u);
        EXPECT_EQ(wrongs[f], 0u);
        EXPECT_LT(static_cast<double>(lefts[f]), 0.1 * static_cast<double>(counts[f]));
    }
}

// The fillers lie well clear of a midpoint, so filling a group never calls
// the library.
TEST_F(ExactMath, FillersNeverCallTheLibrary) {
    const auto off = [](long double v) {
        const double nearest = static_cast<double>(v);
        const double unit = std::nextafter(nearest, inf) - nearest;
        return static_cast<double>(std::fabs(v - nearest)) / unit;
    };
    const long double a = exact::angle_filler, e = exact::exp_filler, e2 = exact::exp2_filler;
    EXPECT_LT(off(sinl(a)), 0.5 - 2.0 * exact::sin_margin);
    EXPECT_LT(off(cosl(a)), 0.5 - 2.0 * exact::cos_margin);
    EXPECT_LT(off(expl(e)), 0.5 - 2.0 * exact::exp_margin);
    EXPECT_LT(off(exp2l(e2)), 0.5 - 2.0 * exact::exp2_margin);
    for (const Kernel* k : {&sine, &cosine, &exponential, &power_of_two}) {
        SCOPED_TRACE(k->name);
        const Outcome out = run(*k, std::vector<double>(4, k->filler));
        EXPECT_EQ(out.wrong, std::vector<double>{});
        EXPECT_EQ(out.left, 0u);
    }
}

__attribute__((target("avx2,fma"))) double small_exp_of(double x) {
    return exact::small_exp(x);
}
__attribute__((target("avx2,fma"))) double fourth_root_of(double z) {
    return exact::fourth_root(z);
}

// The scalar exponential and fourth root over the edges (zero, the limit,
// powers of two and their neighbours, values that are not finite) and ten
// million random arguments of every scale the tube's step and the garden's
// losses hand them.
TEST_F(ExactMath, ScalarExponentialAndFourthRootGiveTheLibrarysBits) {
    const auto equal = [](double a, double b) {
        return same(a, b) || (std::isnan(a) && std::isnan(b));
    };
    std::vector<double> xs{1e-300, 0x1p-53, 0x1p-54, 1.0, inf, nan};
    around(xs, 0.0, 4);
    around(xs, exact::small_exp_limit, 4);
    for (int e = -60; e <= -7; ++e) around(xs, std::ldexp(1.0, e), 2);
    with_negatives(xs);
    for (const double x : xs) EXPECT_TRUE(equal(small_exp_of(x), std::exp(x))) << x;
    std::vector<double> zs{0.04, 1.0, 0x1p-1000, 1e300, inf, nan};
    for (int e = -8; e <= 8; ++e) around(zs, std::ldexp(1.0, e), 5);
    for (const double z : zs) EXPECT_TRUE(equal(fourth_root_of(z), std::pow(z, 0.25))) << z;
    std::uint64_t state = 7;
    const auto random = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (int i = 0; i < 10000000; ++i) {
        const double x = std::ldexp(2.0 * random() - 1.0, -static_cast<int>(random() * 40.0));
        ASSERT_TRUE(equal(small_exp_of(x), std::exp(x))) << std::hexfloat << x;
        const double p = 6.0 * random() - 3.0;
        const double z = i % 2 ? (p + 1.0) * (p + 1.0) + 0.04 : std::ldexp(random(), i % 80 - 40);
        ASSERT_TRUE(equal(fourth_root_of(z), std::pow(z, 0.25))) << std::hexfloat << z;
    }
}

// The eight-lane sine and exponential against the four-lane ones, lane for
// lane: the same bits in every lane (also those left to the library) and
// the same lanes left, over the edges in every lane beside other edges and
// ten million random arguments each; and the library's bits once mended.
__attribute__((target("avx512f,avx2,fma"))) std::size_t
eight_lane_mismatches(const Kernel& k, const std::vector<double>& xs) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i + 8 <= xs.size(); i += 8) {
        const __m512d x = _mm512_loadu_pd(&xs[i]);
        int rest8 = 0, rest_low = 0, rest_high = 0;
        alignas(64) double eight[8], four[8];
        _mm512_store_pd(eight, k.fn == Fn::sin ? exact::sin8(x, rest8) : exact::exp8(x, rest8));
        _mm256_store_pd(four, apply(k.fn, _mm256_loadu_pd(&xs[i]), rest_low));
        _mm256_store_pd(four + 4, apply(k.fn, _mm256_loadu_pd(&xs[i + 4]), rest_high));
        bool ok = rest8 == (rest_low | rest_high << 4);
        for (int l = 0; l < 8; ++l) {
            ok = ok && same(eight[l], four[l]);
            if ((rest8 & (1 << l)) == 0) ok = ok && same(eight[l], k.library(xs[i + l]));
        }
        wrong += ok ? 0 : 1;
    }
    return wrong;
}

TEST_F(ExactMath, EightLaneSinesAndExponentialsGiveTheFourLaneBits) {
    if (!quillory::numeric::avx512_available()) GTEST_SKIP() << "no AVX-512";
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Kernel* k : {&sine, &exponential}) {
        SCOPED_TRACE(k->name);
        const std::vector<double> edges = k == &sine ? angle_edges() : exp_edges();
        std::vector<double> xs;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            for (int lane = 0; lane < 8; ++lane) {
                for (int l = 0; l < 8; ++l) {
                    xs.push_back(l == lane ? edges[e] : edges[(e + 7 * l + 1) % edges.size()]);
                }
            }
        }
        EXPECT_EQ(eight_lane_mismatches(*k, xs), 0u);
        xs.assign(1 << 20, 0.0);
        for (int round = 0; round < 10; ++round) {
            for (double& x : xs) {
                const double u = unit(rng);
                if (k == &sine) {
                    x = round % 2 == 0
                            ? -48.0 + 96.0 * u
                            : std::copysign(std::exp2(-26.0 + 46.0 * u), unit(rng) - 0.5);
                } else {
                    x = round % 2 == 0 ? -100.0 * u : -std::exp2(-30.0 + 37.0 * u);
                }
            }
            EXPECT_EQ(eight_lane_mismatches(*k, xs), 0u) << "round " << round;
        }
    }
}

} // namespace

#endif
