/*
 * Checks the conversions between numbers and text that parameters show, accept and save.
 * Formatting is tested in two forms, a fixed number of decimals and the shortest text that reads
 * back, and parsing is tested for floats and 32-bit integers, including what must be refused. The
 * last tests cover trimming, unit removal and the ready-made formatter functions, which add their
 * own rules for signs and percent marks.
 */
#include "framework/params/formatters.hpp"
#include "framework/params/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

using namespace quillory::framework;

TEST(NumberText, FixedRoundsTheExactFloatTiesToEven) {
    struct Case {
        float v;
        unsigned n;
        const char* text;
    };
    // Only an exact tie goes to the even digit: 0.25 is stored exactly and gives 0.2, 0.375 gives
    // 0.38. 1.005f is stored slightly below 1.005, so it is no tie and gives 1.00. Negative zero
    // keeps its sign here.
    const Case cases[] = {
        {0.25f, 1, "0.2"},    {0.75f, 1, "0.8"},        {0.375f, 2, "0.38"}, {2.5f, 0, "2"},
        {3.5f, 0, "4"},       {1.005f, 2, "1.00"},      {-0.0f, 2, "-0.00"}, {-1.5f, 1, "-1.5"},
        {12.0f, 3, "12.000"}, {0.1f, 9, "0.100000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_fixed(c.v, c.n), c.text) << c.v << " n=" << c.n;
}

TEST(NumberText, ShortestIsPlainAndReadsBack) {
    struct Case {
        float v;
        const char* text;
    };
    // Very large and very small values are written out in full, without an exponent; the smallest
    // subnormal needs 45 decimals.
    const Case cases[] = {
        {0.1f, "0.1"},
        {3.0f, "3"},
        {0.0000001f, "0.0000001"},
        {-0.0f, "-0"},
        {123456.79f, "123456.79"},
        {1e30f, "1000000000000000000000000000000"},
        {-2.5e-3f, "-0.0025"},
        {16777216.0f, "16777216"},
        {std::numeric_limits<float>::denorm_min(),
         "0.000000000000000000000000000000000000000000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_shortest(c.v), c.text);

    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        // Random bit patterns reach subnormals and both signs across the whole exponent range,
        // which evenly spread values would hardly touch.
        const float v = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        if (!std::isfinite(v)) continue;
        const std::string text = format_shortest(v);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const auto back = parse_f32(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Comparing bits also catches a lost minus sign, since -0.0f == 0.0f is true.
        ASSERT_EQ(std::bit_cast<uint32_t>(*back), std::bit_cast<uint32_t>(v)) << text;
    }
}

TEST(NumberText, ParseFollowsTheNumberGrammar) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // The whole text must be a number, so spaces, units and a bare exponent mark are refused. A
    // magnitude beyond float is still accepted: 1e39 becomes infinity and -1e-999999999 becomes
    // negative zero, even with an exponent this long.
    const Case cases[] = {
        {"12", 12.0f},          {"-12.5", -12.5f},
        {"+3", 3.0f},           {"5.", 5.0f},
        {".5", 0.5f},           {"1e3", 1000.0f},
        {"1E-2", 0.01f},        {"2.5e+1", 25.0f},
        {"inf", inf},           {"-Infinity", -inf},
        {"1e39", inf},          {"-1e-999999999", -0.0f},
        {"-1e999999999", -inf}, {"", std::nullopt},
        {".", std::nullopt},    {"1e", std::nullopt},
        {" 1", std::nullopt},   {"1 ", std::nullopt},
        {"0x10", std::nullopt}, {"1,5", std::nullopt},
        {"--1", std::nullopt},  {"nan(1)", std::nullopt},
        {"12dB", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_f32(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
            // Equality cannot tell -0.0f from 0.0f, so the sign is checked by itself.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
        }
    }
    // NaN is not equal to itself and so cannot be a row of the table.
    EXPECT_TRUE(std::isnan(parse_f32("NaN").value()));
}

TEST(NumberText, ParseIntegerWithin32Bits) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    // One sign is allowed. The smallest value must be accepted although its magnitude does not fit
    // a positive int32_t, and one above the largest is refused, not wrapped or clamped.
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i32(c.text), c.value) << c.text;
}

TEST(NumberText, TrimAndSuffixStripping) {
    EXPECT_EQ(trim_whitespace(" \t12 dB\n"), "12 dB");
    // Trimming also removes multi-byte UTF-8 spaces, here U+00A0 and U+3000. The literal is split
    // because 5 is a hex digit and would otherwise join the escape before it.
    EXPECT_EQ(trim_whitespace("\xC2\xA0"
                              "5\xE3\x80\x80"),
              "5");
    EXPECT_EQ(trim_whitespace("   "), "");
    EXPECT_EQ(strip_repeated_suffix("12 dB dB", " dB"), "12");
    EXPECT_EQ(strip_repeated_suffix("12dB", " dB"), "12dB");
    // Every text ends with an empty suffix, so stripping while it matches would never finish
    // without a special case.
    EXPECT_EQ(strip_repeated_suffix("12", ""), "12");
}

TEST(Formatters, RoundedAndPercentTexts) {
    struct Case {
        const ValueToStringF32* f;
        float v;
        const char* text;
    };
    const auto two = v2s_f32_rounded(2);
    const auto one = v2s_f32_rounded(1);
    const auto zero = v2s_f32_rounded(0);
    const auto pct = v2s_f32_percentage(1);
    // Unlike format_fixed, these drop the minus sign when the rounded text is zero: -0.001 gives
    // 0.00, not -0.00. The percentage form multiplies by 100 before it rounds.
    const Case cases[] = {
        {&two, -0.001f, "0.00"}, {&two, 1.005f, "1.00"}, {&two, -1.25f, "-1.25"},
        {&one, 0.25f, "0.2"},    {&zero, -0.4f, "0"},    {&pct, 0.123f, "12.3"},
    };
    for (const auto& c : cases) EXPECT_EQ((**c.f)(c.v), c.text) << c.v;
}

TEST(Formatters, PercentEntry) {
    const auto s2v = s2v_f32_percentage();
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // Percent marks and spaces are stripped from the end only, so a leading space still makes the
    // number unreadable. A bare 50 means 50 percent, not 50.
    const Case cases[] = {{"50 %", 0.5f},
                          {"50%%  ", 0.5f},
                          {"50", 0.5f},
                          {"loud", std::nullopt},
                          {" 50", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ((*s2v)(c.text), c.value) << c.text;
}
