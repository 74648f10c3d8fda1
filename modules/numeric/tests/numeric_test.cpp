/*
 * Pins down how the numeric helpers treat input at the edges of their ranges: conversion to
 * integers, two ways of rounding halves, clamping, the replacement of non-finite numbers and the
 * choice of a usable rate. Larger tests run a table of inputs beside their expected results
 * through one loop, which prints the input that failed. Where the sign of a zero matters the bytes
 * are compared, not the numbers.
 */
#include "modules/numeric/numeric.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace quillory::numeric;

TEST(SaturatingCast, NanGivesZeroAndBoundsSaturate) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturating_cast<int32_t>(std::nan("")), 0);
    EXPECT_EQ(saturating_cast<int32_t>(inf), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<int32_t>(-inf), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturating_cast<int32_t>(3.0e9), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<uint32_t>(-5.0), 0u);
    EXPECT_EQ(saturating_cast<int64_t>(1.0e30f), std::numeric_limits<int64_t>::max());
    // The fraction is cut towards zero: -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(saturating_cast<int32_t>(-2.9), -2);
    EXPECT_EQ(saturating_cast<uint8_t>(255.9f), 255);
}

TEST(Rounding, HalfAwayAndHalfEven) {
    struct Case {
        double x;
        int away;
        double even;
    };
    // The rows at 2.5 and -2.5 tell the roundings apart (3 against 2), while 3.5 gives 4 both ways
    // because 4 is the even neighbour.
    const Case cases[] = {{2.5, 3, 2.0},  {-2.5, -3, -2.0}, {3.5, 4, 4.0},
                          {0.49, 0, 0.0}, {-0.5, -1, -0.0}, {1.25, 1, 1.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(round_to_int<int>(c.x), c.away) << c.x;
        EXPECT_EQ(round_half_even(c.x), c.even) << c.x;
    }
    EXPECT_EQ(round_to_int<int>(std::nan("")), 0);
}

TEST(Clamp, InvertedBoundsOnlyWhereAsked) {
    EXPECT_EQ(clamp(5.0, 0.0, 1.0), 1.0);
    // Bounds given as 1 and 0 act as the range 0 to 1, so 5 is held at 1 and -5 at 0.
    EXPECT_EQ(clamp_either_order(5.0, 1.0, 0.0), 1.0);
    EXPECT_EQ(clamp_either_order(-5.0, 1.0, 0.0), 0.0);
    EXPECT_EQ(finite_or_zero(std::numeric_limits<float>::infinity()), 0.0f);
}

template <typename F> void expect_finite_values_kept_bit_for_bit() {
    using L = std::numeric_limits<F>;
    const F kept[] = {
        F(0),     -F(0),      F(1), F(-2.5), L::min(), L::denorm_min(), -L::denorm_min(),
        L::max(), L::lowest()};
    for (const F x : kept) {
        const F y = finite_or_zero(x);
        // Compares bytes because == takes -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x;
    }
    // The sign must go with the value: a result of -0.0 for negative infinity fails here.
    for (const F x : {L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN()}) {
        const F y = finite_or_zero(x);
        const F zero = F(0);
        EXPECT_EQ(std::memcmp(&y, &zero, sizeof y), 0) << x;
    }
}

TEST(FiniteOrZero, KeepsEveryFiniteValueBitForBitAndSilencesTheRest) {
    expect_finite_values_kept_bit_for_bit<float>();
    expect_finite_values_kept_bit_for_bit<double>();
    static_assert(finite_or_zero(1.5f) == 1.5f);
}

TEST(SanitizedRate, UnusableRatesFallBackOrAreHeldInRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // One rate with two answers: 15.9 is under the lone limit of 16 and falls back to 48000, but
    // the form with a range lifts it to 8000. Infinities are not held at the upper bound; they
    // fall back in both forms.
    struct Case {
        double rate;
        double lowest_only;
        double in_range;
    };
    // Lowest 16 Hz; range 8 kHz .. 768 kHz.
    const Case cases[] = {
        {44100.0, 44100.0, 44100.0}, {16.0, 16.0, 8000.0},        {15.9, 48000.0, 8000.0},
        {0.0, 48000.0, 8000.0},      {-96000.0, 48000.0, 8000.0}, {1.0e7, 1.0e7, 768000.0},
        {inf, 48000.0, 48000.0},     {-inf, 48000.0, 48000.0},    {nan, 48000.0, 48000.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(sanitized_rate(c.rate, 16.0), c.lowest_only) << c.rate;
        EXPECT_EQ(sanitized_rate(c.rate, 8000.0, 768000.0), c.in_range) << c.rate;
        EXPECT_EQ(sanitized_rate(static_cast<float>(c.rate), 8000.0f, 768000.0f),
                  static_cast<float>(c.in_range))
            << c.rate;
    }
}
