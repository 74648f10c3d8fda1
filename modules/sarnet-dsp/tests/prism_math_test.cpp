// Prism Attention's four-lane sine, cosine and exponential give the library's bits:
// the edges of their ranges and the places their range reductions change
// step (in every lane), arguments the library must take, and ten million
// random arguments over the ranges the engine uses. The kernels must also
// take nearly every argument themselves (else the library does all the work).

#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/sarnet-dsp/engines/prism_math.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#if QUILLORY_PRISM_FUSED_MATH

namespace {

namespace fused = sarnet::dsp::prism::fused;

struct Kernel {
    const char* name;
    double (*library)(double);
    double filler;
    double low, high; // the covered range
};

double library_sin(double x) {
    return std::sin(x);
}
double library_cos(double x) {
    return std::cos(x);
}
double library_exp(double x) {
    return std::exp(x);
}

const Kernel sine{"sin", library_sin, fused::sin_filler, -fused::sin_largest, fused::sin_largest};
const Kernel cosine{"cos", library_cos, fused::sin_filler, -fused::sin_largest, fused::sin_largest};
const Kernel exponential{"exp", library_exp, fused::exp_filler, fused::exp_lowest, 0.0};

struct Outcome {
    std::vector<double> wrong; // arguments whose result differs from the library's bits
    std::size_t left = 0;      // lanes the kernel left to the library
};

__attribute__((target("avx2,fma"))) __m256d apply(const Kernel& k, __m256d x, int& rest) {
    if (&k == &sine) return fused::sin4(x, rest);
    return &k == &cosine ? fused::cos4(x, rest) : fused::exp4(x, rest);
}

__attribute__((target("avx2,fma"))) __m256d apply(const Kernel& k, __m256d x) {
    if (&k == &sine) return fused::sin4(x);
    return &k == &cosine ? fused::cos4(x) : fused::exp4(x);
}

// xs four at a time (the size a multiple of four), both through the call
// that leaves lanes to its caller (those taken from the library here) and
// the one that mends them itself.
__attribute__((target("avx2,fma"))) Outcome run(const Kernel& k, const std::vector<double>& xs) {
    Outcome out;
    for (std::size_t i = 0; i + 4 <= xs.size(); i += 4) {
        const __m256d x = _mm256_loadu_pd(&xs[i]);
        int rest = 0;
        alignas(32) double lanes[4], mended[4];
        _mm256_store_pd(lanes, apply(k, x, rest));
        _mm256_store_pd(mended, apply(k, x));
        for (int l = 0; l < 4; ++l) {
            const double want = k.library(xs[i + l]);
            if ((rest & (1 << l)) != 0) {
                ++out.left;
                lanes[l] = want;
            }
            if (std::bit_cast<std::uint64_t>(lanes[l]) != std::bit_cast<std::uint64_t>(want) ||
                std::bit_cast<std::uint64_t>(mended[l]) != std::bit_cast<std::uint64_t>(want)) {
                out.wrong.push_back(xs[i + l]);
            }
        }
    }
    return out;
}

// Each value in every lane of a group, the other lanes holding the filler.
std::vector<double> in_every_lane(const Kernel& k, const std::vector<double>& values) {
    std::vector<double> xs;
    for (const double v : values) {
        for (int lane = 0; lane < 4; ++lane) {
            for (int l = 0; l < 4; ++l) xs.push_back(l == lane ? v : k.filler);
        }
    }
    return xs;
}

// v and the four doubles either side of it.
void around(std::vector<double>& xs, double v) {
    double x = v;
    for (int i = 0; i < 4; ++i) x = std::nextafter(x, -INFINITY);
    for (int i = 0; i < 9; ++i, x = std::nextafter(x, INFINITY)) xs.push_back(x);
}

class PrismMath : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quillory::numeric::avx2_fma_available()) GTEST_SKIP() << "no AVX2 with FMA";
    }
};

TEST_F(PrismMath, EdgesInEveryLaneMatchTheLibrary) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> outside{
        0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-600, -0x1p-600, 1e6,  -1e6, 1e300, -1e300, inf, -inf,
        nan, -nan, 700.0,     -700.0,     -745.5,   -1000.0,   1e-8, 1.0,  30.0,  100.0};
    struct Case {
        const Kernel& kernel;
        std::vector<double> edges;
    };
    std::vector<double> sin_edges = outside, exp_edges = outside;
    for (const double v : {fused::sin_smallest, fused::sin_largest}) {
        around(sin_edges, v);
        around(sin_edges, -v);
    }
    // Every multiple of pi/32 the reduction steps at, and the midpoints
    // between them where the step changes.
    for (int j = -489; j <= 489; ++j) {
        sin_edges.push_back(j * (std::numbers::pi / 32.0));
        sin_edges.push_back((j + 0.5) * (std::numbers::pi / 32.0));
    }
    for (int j = -49; j <= 49; ++j) around(sin_edges, j * (std::numbers::pi / 32.0));
    // The doubles next to every zero of the sine and the cosine in range
    // (where the library's error is largest).
    for (int j = -30; j <= 30; ++j) around(sin_edges, j * (std::numbers::pi / 2.0));
    around(exp_edges, fused::exp_lowest);
    around(exp_edges, 0.0);
    for (int e = -60; e <= -1; ++e) around(exp_edges, -std::ldexp(1.0, e));
    constexpr double step = std::numbers::ln2 / 32.0;
    for (int j = -4617; j <= 0; ++j) {
        exp_edges.push_back(j * step);
        exp_edges.push_back((j - 0.5) * step);
    }
    for (int j = -70; j <= 0; ++j) around(exp_edges, j * step);
    for (const Case& c :
         {Case{sine, sin_edges}, Case{cosine, sin_edges}, Case{exponential, exp_edges}}) {
        SCOPED_TRACE(c.kernel.name);
        const Outcome out = run(c.kernel, in_every_lane(c.kernel, c.edges));
        EXPECT_EQ(out.wrong, std::vector<double>{});
    }
}

// Ten million arguments per kernel: the ranges the engine's readouts and
// attention weights take, the whole covered range, and the binades near
// zero, for a fixed seed. The kernels leave at most one lane in ten.
TEST_F(PrismMath, TenMillionRandomArgumentsMatchTheLibrary) {
    struct Range {
        const Kernel& kernel;
        double low, high;
        bool binades; // spread over the binades of the range instead
    };
    const Range ranges[] = {
        {sine, -1.6, 28.3, false},        {sine, -48.0, 48.0, false},
        {sine, -0.8, 0.8, true},          {cosine, -2.0, 30.0, false},
        {cosine, -48.0, 48.0, false},     {cosine, -0.8, 0.8, true},
        {exponential, -28.0, 0.0, false}, {exponential, -100.0, 0.0, false},
        {exponential, -1.0, 0.0, true},
    };
    std::mt19937_64 rng(42);
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.kernel.name);
        SCOPED_TRACE(r.low);
        std::uniform_real_distribution<double> uniform(r.low, r.high);
        std::uniform_real_distribution<double> binade(-25.0, 0.0);
        std::vector<double> xs(1 << 20);
        std::size_t wrong = 0, left = 0, count = 0;
        const int rounds = r.binades ? 2 : 4;
        for (int round = 0; round < rounds; ++round) {
            for (double& x : xs) {
                x = uniform(rng);
                if (!r.binades) continue;
                const double magnitude = (r.high - r.low) * std::exp2(binade(rng));
                x = r.high > 0.0 ? std::copysign(magnitude, x) : -magnitude;
            }
            const Outcome out = run(r.kernel, xs);
            wrong += out.wrong.size();
            left += out.left;
            count += xs.size();
            if (!out.wrong.empty()) ADD_FAILURE() << "first wrong argument " << out.wrong.front();
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_LT(static_cast<double>(left), 0.1 * static_cast<double>(count));
    }
}

// The filler lies clear of every midpoint: a group filled up never calls
// the library for it.
TEST_F(PrismMath, FillersNeverCallTheLibrary) {
    for (const Kernel* k : {&sine, &cosine, &exponential}) {
        SCOPED_TRACE(k->name);
        const Outcome out = run(*k, std::vector<double>(4, k->filler));
        EXPECT_EQ(out.wrong, std::vector<double>{});
        EXPECT_EQ(out.left, 0u);
    }
}

} // namespace

#endif
