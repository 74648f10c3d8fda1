/*
 * Measures the four-lane functions against the scalar library, one result at a time. Inputs go
 * into a vector, vector_of overwrites them in place, and each lane is then held against
 * library_of, by distance in ulps or, for zeros and infinities, by exact bits. The tests share a
 * fixture that skips them where the processor has no AVX2, which has to happen before vector_of
 * runs.
 */
#include "modules/numeric/vector_math.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)

namespace {

namespace vm = quillory::numeric::vector_math;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// How many doubles lie between a and b (both finite).
std::uint64_t ulps(double a, double b) {
    // Maps a double to an integer that rises with its value. The bits of negative doubles, read as
    // an integer, rise as the value falls, so they are mirrored: -0.0 becomes 0, the same as 0.0,
    // and the negative number nearest zero becomes -1. Subtracting two keys then counts the steps
    // between them, even across zero.
    auto key = [](double x) {
        const auto u = std::bit_cast<std::int64_t>(x);
        return u < 0 ? std::numeric_limits<std::int64_t>::min() - u : u;
    };
    const std::int64_t ka = key(a), kb = key(b);
    return ka > kb ? static_cast<std::uint64_t>(ka - kb) : static_cast<std::uint64_t>(kb - ka);
}

enum class Fn { sin, cos, exp, tanh };

// The functions called are always inlined and built for AVX2, so their caller must be built for it
// too. The attribute limits that to this function, and the rest of the file can still run on a
// processor without it.
__attribute__((target("avx2"))) void vector_of(Fn f, std::vector<double>& x) {
    switch (f) {
    case Fn::sin:
        vm::sin_n(x.data(), x.data(), x.size());
        break;
    case Fn::cos:
        vm::cos_n(x.data(), x.data(), x.size());
        break;
    case Fn::exp:
        vm::exp_n(x.data(), x.data(), x.size());
        break;
    case Fn::tanh:
        vm::tanh_n(x.data(), x.data(), x.size());
        break;
    }
}

double library_of(Fn f, double x) {
    switch (f) {
    case Fn::sin:
        return std::sin(x);
    case Fn::cos:
        return std::cos(x);
    case Fn::exp:
        return std::exp(x);
    case Fn::tanh:
        return std::tanh(x);
    }
    return not_a_number;
}

class VectorMath : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no AVX2 instruction is reached.
        if (!quillory::numeric::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    }
};

} // namespace

// Every lane within a few ulps of the library over ranges the engines use
// and far past them, odd counts included (the padded last vector).
TEST_F(VectorMath, StaysWithinFourUlpsOfTheLibrary) {
    struct Case {
        Fn f;
        double lo, hi;
    };
    // The exponential stops at 700, short of its overflow near 709.8, so that the results stay
    // finite as ulps needs.
    const Case cases[] = {
        {Fn::sin, -7.0, 7.0},         {Fn::sin, -2.0e3, 2.0e3}, {Fn::sin, -1.0e9, 1.0e9},
        {Fn::sin, -1.0e300, 1.0e300}, {Fn::cos, -7.0, 7.0},     {Fn::cos, -2.0e3, 2.0e3},
        {Fn::cos, -1.0e18, 1.0e18},   {Fn::exp, -30.0, 1.0},    {Fn::exp, -700.0, 700.0},
        {Fn::tanh, -1.0e-3, 1.0e-3},  {Fn::tanh, -8.0, 8.0},    {Fn::tanh, -40.0, 40.0},
    };
    // The seed is fixed so that a failure comes back with the same inputs.
    std::mt19937_64 rng(7);
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> pick(c.lo, c.hi);
        // 100003 is 25000 full vectors and 3 left over, which sends the last three through the
        // padded path.
        std::vector<double> x(100'003);
        for (double& v : x) v = pick(rng);
        // Kept because vector_of overwrites x, and the library needs the original arguments.
        const std::vector<double> in = x;
        vector_of(c.f, x);
        std::uint64_t worst = 0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            worst = std::max(worst, ulps(x[k], library_of(c.f, in[k])));
        }
        EXPECT_LE(worst, 4u) << static_cast<int>(c.f) << " over " << c.lo << " to " << c.hi;
    }
}

// Signed zeros, huge and non-finite arguments: the library's answers (a
// not-a-number where the library gives one), whatever lane they sit in.
TEST_F(VectorMath, SpecialValuesGiveTheLibrarysAnswers) {
    // 710 overflows the exponential to infinity and -746 takes it to zero; 5.0e-324 is the
    // smallest positive double.
    const std::array<double, 12> specials{0.0,          -0.0,     inf,      -inf,
                                          not_a_number, 1.0e308,  -1.0e308, 710.0,
                                          -746.0,       5.0e-324, 1.0e22,   -3.0e-310};
    for (Fn f : {Fn::sin, Fn::cos, Fn::exp, Fn::tanh}) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            for (double s : specials) {
                std::vector<double> x{0.5, 1.5, 2.5, 3.5};
                x[lane] = s;
                vector_of(f, x);
                const double want = library_of(f, s);
                // Tested first, since a not-a-number has no distance in ulps and its payload may
                // differ.
                if (std::isnan(want)) {
                    EXPECT_TRUE(std::isnan(x[lane])) << static_cast<int>(f) << " of " << s;
                } else if (!std::isfinite(want) || want == 0.0) {
                    // Bits are compared because ulps puts 0.0 and -0.0 at distance 0 and is meant
                    // for finite numbers only.
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(x[lane]),
                              std::bit_cast<std::uint64_t>(want))
                        << static_cast<int>(f) << " of " << s;
                } else {
                    EXPECT_LE(ulps(x[lane], want), 4u) << static_cast<int>(f) << " of " << s;
                }
                // The other lanes are untouched by their neighbour.
                for (std::size_t k = 0; k < 4; ++k) {
                    if (k != lane) {
                        // Lane k started as 0.5 + k, so its argument can be rebuilt after the
                        // overwrite.
                        EXPECT_LE(ulps(x[k], library_of(f, 0.5 + static_cast<double>(k))), 4u);
                    }
                }
            }
        }
    }
}

#endif
