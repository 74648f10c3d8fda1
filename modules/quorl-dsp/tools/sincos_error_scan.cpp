// Measures, binade by binade of the angle over the range the four-lane
// sine and cosine cover, how far the C library's sine and cosine and the
// four-lane series (before rounding: hi + lo) lie from the true values,
// in units in the last place of the true value, against quadruple
// precision. The library's largest error above half a unit sets how far
// from a rounding midpoint the series' results must lie to be kept.
//
//   quorl_sincos_error_scan [ANGLES_PER_BINADE [THREADS [SEED]]]
//
// Not part of the build's tests: run by hand when the series or its
// margins change (10^8 angles take about a minute on four cores, 10^9 six).

#pragma GCC diagnostic ignored "-Wpsabi"

#include "modules/quorl-dsp/exact_sincos.hpp"

#include "modules/numeric/cpu_features.hpp"

#include <quadmath.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#if QUILLORY_EXACT_SINCOS

namespace {

namespace es = quorl::exact_sincos;

constexpr int kLowest = -26; // binades 2^-26 .. 2^-3 (up to 1/4)
constexpr int kHighest = -3;
constexpr int kBinades = kHighest - kLowest + 1;

struct Worst {
    double lib_sin = 0.0, lib_cos = 0.0; // |library - true| in units
    double own_sin = 0.0, own_cos = 0.0; // |hi + lo - true| in units
    // margin / (the library's excess over half a unit + the series' error):
    // the smallest, and where.
    double need_sin = 1e300, need_cos = 1e300;
    double need_sin_at = 0.0, need_cos_at = 0.0;
    std::uint64_t angles = 0, library = 0, wrong = 0; // lanes redone; bits not the library's
    void join(const Worst& o) {
        lib_sin = std::max(lib_sin, o.lib_sin);
        lib_cos = std::max(lib_cos, o.lib_cos);
        own_sin = std::max(own_sin, o.own_sin);
        own_cos = std::max(own_cos, o.own_cos);
        if (o.need_sin < need_sin) {
            need_sin = o.need_sin;
            need_sin_at = o.need_sin_at;
        }
        if (o.need_cos < need_cos) {
            need_cos = o.need_cos;
            need_cos_at = o.need_cos_at;
        }
        angles += o.angles;
        library += o.library;
        wrong += o.wrong;
    }
};

// The spacing of the doubles in the binade of v (v normal).
__float128 unit_of(__float128 v) {
    int e = 0;
    frexpq(fabsq(v), &e); // |v| = f 2^e, f in [1/2, 1)
    return ldexpq(static_cast<__float128>(1.0), e - 53);
}

double units(__float128 got, __float128 truth) {
    return static_cast<double>(fabsq(got - truth) / unit_of(truth));
}

// Whether the series' test keeps hi (as `clear_of_midpoint` decides).
bool kept(double hi, double lo, double margin) {
    const double g = std::fma(margin, std::fma(margin, 5.0, 2.0), 1.0);
    return std::fma(lo, g, hi) == hi;
}

void keep_least(double& worst, double& at, double v, double x) {
    if (v < worst) {
        worst = v;
        at = x;
    }
}

__attribute__((target("avx2,fma"))) void scan(int binade, std::uint64_t count, std::uint64_t seed,
                                              Worst& w) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    alignas(32) double x[4], sh[4], sl[4], ch[4], cl[4], so[4], co[4];
    for (std::uint64_t i = 0; i < count; i += 4) {
        for (double& v : x) v = std::ldexp(mantissa(rng), binade);
        const __m256d xv = _mm256_load_pd(x);
        const es::detail::Parts p = es::detail::series(xv);
        _mm256_store_pd(sh, p.sh);
        _mm256_store_pd(sl, p.sl);
        _mm256_store_pd(ch, p.ch);
        _mm256_store_pd(cl, p.cl);
        __m256d sv, cv;
        es::sin_cos(xv, sv, cv);
        _mm256_store_pd(so, sv);
        _mm256_store_pd(co, cv);
        for (int k = 0; k < 4; ++k) {
            double rs = 0.0, rc = 0.0;
            ::sincos(x[k], &rs, &rc);
            const __float128 q = x[k];
            const __float128 ts = sinq(q), tc = cosq(q);
            const double ls = units(rs, ts), lc = units(rc, tc);
            const double os = units(static_cast<__float128>(sh[k]) + sl[k], ts);
            const double oc = units(static_cast<__float128>(ch[k]) + cl[k], tc);
            w.lib_sin = std::max(w.lib_sin, ls);
            w.lib_cos = std::max(w.lib_cos, lc);
            w.own_sin = std::max(w.own_sin, os);
            w.own_cos = std::max(w.own_cos, oc);
            const double ms = es::sin_margin(x[k]), mc = es::cos_margin(x[k]);
            keep_least(w.need_sin, w.need_sin_at, ms / (std::max(ls - 0.5, 0.0) + os), x[k]);
            keep_least(w.need_cos, w.need_cos_at, mc / (std::max(lc - 0.5, 0.0) + oc), x[k]);
            w.angles += 1;
            if (!kept(sh[k], sl[k], ms) || !kept(ch[k], cl[k], mc)) w.library += 1;
            if (std::bit_cast<std::uint64_t>(so[k]) != std::bit_cast<std::uint64_t>(rs) ||
                std::bit_cast<std::uint64_t>(co[k]) != std::bit_cast<std::uint64_t>(rc))
                w.wrong += 1;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!quillory::numeric::avx2_fma_available()) {
        std::fprintf(stderr, "no AVX2 with FMA\n");
        return 1;
    }
    const std::uint64_t per_binade = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4000000;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    std::vector<std::array<Worst, kBinades>> results(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int b = 0; b < kBinades; ++b)
                scan(kLowest + b, per_binade / threads, seed * 1000003 + t * 101 + b,
                     results[t][b]);
        });
    for (std::thread& t : pool) t.join();
    std::printf("# binade  library sin cos (units)  series sin cos (units)"
                "  margin/(excess+error) sin cos (at)  library share  not the library's bits\n");
    Worst all;
    for (int b = 0; b < kBinades; ++b) {
        Worst w;
        for (unsigned t = 0; t < threads; ++t) w.join(results[t][b]);
        all.join(w);
        std::printf("2^%-4d  %.6f %.6f  %.2g %.2g  %.3g %.3g (%a %a)  %.4f  %llu\n", kLowest + b,
                    w.lib_sin, w.lib_cos, w.own_sin, w.own_cos, w.need_sin, w.need_cos,
                    w.need_sin_at, w.need_cos_at,
                    static_cast<double>(w.library) / static_cast<double>(w.angles),
                    static_cast<unsigned long long>(w.wrong));
    }
    std::printf("all     %.6f %.6f  %.2g %.2g  %.3g %.3g  angles %llu  library share %.4f  "
                "not the library's bits %llu\n",
                all.lib_sin, all.lib_cos, all.own_sin, all.own_cos, all.need_sin, all.need_cos,
                static_cast<unsigned long long>(all.angles),
                static_cast<double>(all.library) / static_cast<double>(all.angles),
                static_cast<unsigned long long>(all.wrong));
    return 0;
}

#else

int main() {
    std::fprintf(stderr, "no four-lane build here\n");
    return 1;
}

#endif
