/*
 * Checks the filters between the host rate and the oversampled rates, and the playback kernels, by
 * reading their taps and by running known signals through them. A constant shows the DC gain once
 * the history has filled, an impulse shows the delay, and mirrored taps show symmetry. Filters
 * keep their history between calls, so each test that runs one builds its own. The bank cache
 * outlives a single lookup, and its test therefore counts entries relative to the number found at
 * its start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "modules/brennet-dsp/filters.hpp"

namespace brennet::filters {
namespace {

TEST(Halfband, PrototypeHasUnitDcGainHalfCentreAndZeroEvenOffsets) {
    for (std::size_t n : {49u, 97u, 193u}) {
        const Halfband hb(n);
        const auto& t = hb.taps();
        ASSERT_EQ(t.size(), n);
        const std::size_t mid = (n - 1) / 2;
        EXPECT_EQ(hb.centre(), mid);
        EXPECT_EQ(t[mid], 0.5f);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += t[i];
            // The distance is taken in signed arithmetic, because i - mid would wrap for taps left
            // of the centre.
            const long d = static_cast<long>(i) - static_cast<long>(mid);
            if (d != 0 && d % 2 == 0) {
                EXPECT_EQ(t[i], 0.0f) << n << " tap " << i;
            }
            EXPECT_EQ(t[i], t[n - 1 - i]) << "symmetric";
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << n;
        // One side's non-zero taps are the odd offsets 1, 3, ... up to mid - 1: for n = 97, mid is
        // 48 and 24 values remain.
        EXPECT_EQ(hb.compact().size(), (n - 1) / 4);
        for (float c : hb.compact()) EXPECT_NE(c, 0.0f);
    }
}

TEST(Halfband, DecimatesDcToDcAfterItsHistoryFills) {
    Halfband hb(97);
    double y = 0.0;
    // Each call takes two input samples, so 49 calls fill the 97 taps and the rest is margin.
    for (int i = 0; i < 100; ++i) y = hb.down(1.0, 1.0);
    EXPECT_NEAR(y, 1.0, 1e-6);
}

TEST(Halfband, ImpulseComesOutAtTheCentreDelay) {
    // An impulse in the first of a pair appears at output mid/2 with weight
    // 0.5 (the centre tap).
    Halfband hb(97);
    std::vector<double> out;
    out.push_back(hb.down(1.0, 0.0));
    for (int i = 0; i < 60; ++i) out.push_back(hb.down(0.0, 0.0));
    EXPECT_DOUBLE_EQ(out[24], 0.5);
}

TEST(Interpolate, BranchTapsAndCentreDelay) {
    struct Case {
        std::size_t n, branch, delay;
    };
    // The branch has (n + 1) / 2 entries and the delay is (n - 1) / 4, so 193 gives 97 and 48.
    for (const Case c : {Case{193, 97, 48}, Case{49, 25, 12}}) {
        const Interpolate ip(c.n);
        EXPECT_EQ(ip.branch().size(), c.branch);
        EXPECT_EQ(ip.delay(), c.delay);
        // Of 193 taps only 96 sit at odd indices, so the 97th entry is zero padding.
        EXPECT_EQ(ip.branch().back(), 0.0f);
        const double sum = std::accumulate(ip.branch().begin(), ip.branch().end(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
}

TEST(Interpolate, ConstantInputSettlesOnBothPhases) {
    Interpolate ip(193);
    for (int push = 1; push <= 120; ++push) {
        const auto p = ip.up(1.0);
        // Phase y0 is a pure delay of 48 pushes, so the comparison is exact: push 49 is the first
        // to return 1.0. Phase y1 is a weighted sum and settles only when its 96 non-zero taps are
        // filled.
        EXPECT_EQ(p.y0, push >= 49 ? 1.0 : 0.0) << push;
        if (push >= 96) {
            EXPECT_NEAR(p.y1, 1.0, 2e-6) << push;
        }
    }
}

TEST(Fir, SymmetricDotEqualsFullConvolution) {
    Fir fir(7);
    fir.taps() = {0.1, -0.2, 0.3, 0.5, 0.3, -0.2, 0.1};
    // Eight values go into seven taps, so the oldest has already dropped out when the sums are
    // compared.
    const double xs[] = {1.0, -2.0, 0.5, 3.0, 0.25, -1.0, 2.0, 4.0};
    for (double x : xs) fir.push(x);
    double full = 0.0;
    for (std::size_t k = 0; k < 7; ++k) full += fir.taps()[k] * fir.history(k);
    EXPECT_NEAR(fir.dot(), full, 1e-12);
    EXPECT_EQ(fir.history(0), 4.0);
}

struct RateCase {
    double rate;
    std::size_t g, up_taps, down_taps;
};

// Upsampling tables hold 65 g entries: at 32 kHz that is 780, of which the last 11 are zero. They
// sum to g to make up for the zeros inserted between input samples, while decimation sums to 1.
TEST(WindowedSinc, KernelSizesFollowTheRate) {
    for (const RateCase c : {RateCase{32000, 12, 769, 769}, RateCase{44100, 8, 513, 513},
                             RateCase{96000, 4, 257, 513}, RateCase{192000, 4, 257, 1025}}) {
        EXPECT_EQ(oversampling_factor(c.rate), c.g) << c.rate;
        const auto up = upsampling_table(c.rate);
        EXPECT_EQ(up.size(), 65 * c.g);
        // The kernel proper is 64 g + 1 taps, the rest padding.
        for (std::size_t i = c.up_taps; i < up.size(); ++i) EXPECT_EQ(up[i], 0.0);
        EXPECT_NEAR(std::accumulate(up.begin(), up.end(), 0.0), static_cast<double>(c.g), 1e-9);
        const auto down = decimation_kernel(c.rate);
        EXPECT_EQ(down.size(), c.down_taps) << c.rate;
        EXPECT_NEAR(std::accumulate(down.begin(), down.end(), 0.0), 1.0, 1e-12);
        for (std::size_t i = 0; i < down.size(); ++i)
            EXPECT_NEAR(down[i], down[down.size() - 1 - i], 1e-15);
    }
}

double magnitude_at(const playback_kernels::Kernel& h, double cycles_per_sample) {
    double re = 0.0, im = 0.0;
    for (std::size_t t = 0; t < h.size(); ++t) {
        re += h[t] * std::cos(2.0 * M_PI * cycles_per_sample * static_cast<double>(t));
        im += h[t] * std::sin(2.0 * M_PI * cycles_per_sample * static_cast<double>(t));
    }
    // The magnitude ignores phase, so the sign chosen for the sine term does not matter.
    return std::hypot(re, im);
}

TEST(PlaybackKernels, UnitDcSymmetricAndSlowestSpeedIsMostLowpass) {
    for (double rate : {44100.0, 96000.0}) {
        const auto bank = playback_kernels::design(rate);
        // Starts below any possible magnitude, so the first kernel passes and each later one must
        // exceed its predecessor.
        double previous = -1.0;
        for (const auto& h : bank) {
            EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-12);
            for (std::size_t t = 0; t < 65; ++t) EXPECT_NEAR(h[t], h[64 - t], 1e-12);
            // Faster tape keeps more of the top octave.
            const double hf = magnitude_at(h, 15000.0 / rate);
            EXPECT_GT(hf, previous);
            previous = hf;
        }
    }
}

TEST(PlaybackKernels, SecondLookupAtTheSameRateReusesTheBank) {
    const double rate = 47123.0; // a rate no other test uses
    const std::size_t before = playback_kernels::cached_rates();
    const auto a = playback_kernels::lookup(rate);
    EXPECT_EQ(playback_kernels::cached_rates(), before + 1);
    const auto b = playback_kernels::lookup(rate);
    EXPECT_EQ(playback_kernels::cached_rates(), before + 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, playback_kernels::design(rate));
}

} // namespace
} // namespace brennet::filters
