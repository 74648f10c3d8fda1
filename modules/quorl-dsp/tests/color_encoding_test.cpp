/*
 * Pins down the number formats of the colour path, from samples and channel bytes up to whole
 * colour pairs. A sample in -1 to 1 maps to a 24-bit code with silence at 8388608, and three
 * channel bytes packed red first form the same kind of code, which is how a colour becomes a
 * sample. The icosik flag and the subhex transform change the bytes before packing, and the
 * readout functions return the matching colours. The last tests cover the channel order, a 3x3
 * matrix that fades from its current blend to a new permutation. Most comparisons are exact, so a
 * change in rounding or in the order of arithmetic can fail them.
 */
#include "modules/quorl-dsp/color_encoding.hpp"
#include "modules/quorl-dsp/color_order.hpp"
#include "modules/quorl-dsp/tests/test_colors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace quorl;
using quorl::color_encoding::ColorEncoding;
using quorl::test_colors::pair_of;

namespace {
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The distance between neighbouring codes, 2^-23. As a power of two it scales a value without
// rounding, so the half and quarter steps below are exact doubles.
constexpr double kStep = 1.0 / 8388608.0;
} // namespace

TEST(Codes, SamplesBecomeCodesWithSilenceInTheMiddle) {
    struct Case {
        double x;
        std::uint32_t code;
    };
    // 0.5 gives 4194304 + 8388608 = 12582912. 1.0 would give 16777216, one more than 24 bits hold,
    // and is capped at 16777215. Infinities become silence like NaN and do not clamp to an end of
    // the range.
    const Case cases[] = {{0.0, 8388608},
                          {1.0, 16777215},
                          {-1.0, 0},
                          {2.0, 16777215},
                          {-3.0, 0},
                          {kNan, 8388608},
                          {kInf, 8388608},
                          {0.5, 12582912},
                          {-kInf, 8388608},
                          // Rounding is floor(x * 2^23 + 0.5), also below zero where
                          // truncation would round toward silence.
                          {0.75 * kStep, 8388609},
                          {0.5 * kStep, 8388609},
                          {0.25 * kStep, 8388608},
                          {-0.25 * kStep, 8388608},
                          {-0.5 * kStep, 8388608},
                          {-0.75 * kStep, 8388607},
                          {-1.5 * kStep, 8388607},
                          {-1.75 * kStep, 8388606},
                          {-1.0 + 0.25 * kStep, 0},
                          {-1.0 + 0.5 * kStep, 1},
                          {1.0 - 0.5 * kStep, 16777215}};
    for (const auto& c : cases) EXPECT_EQ(sample_code(c.x), c.code) << c.x;
}

namespace {
// The code by its definition, with floor from the library: the reference
// for the branch-free rounding.
std::uint32_t reference_code(double x) {
    // The finite test has to come before the clamp. An infinity would otherwise turn into full
    // scale, and a NaN would pass through std::clamp and reach the integer cast, where the result
    // is undefined.
    const double v = std::isfinite(x) ? std::clamp(x, -1.0, 1.0) : 0.0;
    const double code = std::floor(v * 8388608.0 + 0.5) + 8388608.0;
    // The cap matters only at the very top: v = 1.0 reaches 16777216 here.
    return static_cast<std::uint32_t>(std::min(code, 16777215.0));
}
} // namespace

TEST(Codes, SampleCodesAgreeWithFloorForEveryClassAndRoundingEdge) {
    constexpr double kMin = std::numeric_limits<double>::min();
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr double kTiny = std::numeric_limits<double>::denorm_min();
    // Signed zeros, denormals and the extreme doubles sit beside the neighbours of 1 and -1, where
    // the clamp starts to act.
    std::vector<double> xs = {0.0,
                              -0.0,
                              kTiny,
                              -kTiny,
                              kMin,
                              -kMin,
                              kMax,
                              -kMax,
                              kNan,
                              -kNan,
                              kInf,
                              -kInf,
                              1.0,
                              -1.0,
                              std::nextafter(1.0, 2.0),
                              std::nextafter(-1.0, -2.0),
                              std::nextafter(1.0, 0.0),
                              std::nextafter(-1.0, 0.0)};
    // Every half step where floor(x * 2^23 + 0.5) turns over, and the doubles
    // beside it, across the range and on both sides of silence.
    for (int k = -8388608; k <= 8388608; k += 4099) {
        // The stride of 4099 samples the whole range without visiting each code. The fixed values
        // -1, 0 and 1 make sure that the edges around silence are included whatever the stride
        // hits.
        for (const int j : {k, -1, 0, 1}) {
            // At this x the term x * 2^23 + 0.5 is exactly j, the point where floor reaches j. For
            // j = 1 that is half a step above silence, code 8388609.
            const double edge = (static_cast<double>(j) - 0.5) * kStep;
            xs.push_back(edge);
            xs.push_back(std::nextafter(edge, -kInf));
            xs.push_back(std::nextafter(edge, kInf));
        }
    }
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The arithmetic shift leaves a signed 53-bit integer, which a double holds exactly. Times
        // 2^-51 it spans -2 up to just below 2, so about half of the values also exercise the
        // clamp.
        xs.push_back(static_cast<double>(static_cast<std::int64_t>(state) >> 11) * 0x1p-51);
    }
    for (const double x : xs) EXPECT_EQ(sample_code(x), reference_code(x)) << x;
}

TEST(Codes, ChannelBytesClampRoundAndTreatNanAsZero) {
    struct Case {
        double c;
        int byte;
    };
    // 0.5 scales to 127.5 and rounds up to 128, and 0.5 / 255 is the smallest listed value that
    // reaches byte 1. Unlike sample_code, which turns infinity into silence, a channel clamps it
    // to 255 or 0.
    const Case cases[] = {{0.0, 0},         {1.0, 255},       {1.0000001, 255}, {-0.25, 0},
                          {kNan, 0},        {kInf, 255},      {-kInf, 0},       {0.5, 128},
                          {0.5 / 255.0, 1}, {0.49 / 255.0, 0}};
    for (const auto& c : cases) EXPECT_EQ(channel_byte(c.c), c.byte) << c.c;
}

TEST(Codes, EveryByteReadAsAChannelGivesItsByteBack) {
    // The colour chain codes a colour made of bytes (b / 255) by those
    // bytes without reading the channels again.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(channel_byte(b / 255.0), b);
}

TEST(Codes, NibbleDecimalReadsHexDigitsAsDecimal) {
    // The high hex digit counts tens and the low one units, so 0x1A is 1 * 10 + 10 = 20. Digits
    // above 9 carry over, which is why 0xFF gives 15 * 10 + 15 = 165 and no byte exceeds that.
    EXPECT_EQ(nibble_decimal(0x99), 99);
    EXPECT_EQ(nibble_decimal(0xFF), 165);
    EXPECT_EQ(nibble_decimal(0x00), 0);
    EXPECT_EQ(nibble_decimal(0x1A), 20);
}

TEST(ColorSample, BlackAndWhiteSpanTheSampleRange) {
    const ColorPair p = pair_of({0, 0, 0}, {255, 255, 255});
    // The last argument is the index of a colour's first channel in the six-value pair: 0 for the
    // first colour, 3 for the second.
    EXPECT_EQ(ColorEncoding::color_sample(false, p, 0), -1.0);
    EXPECT_EQ(ColorEncoding::color_sample(false, p, 3), 1.0 - kStep);
    // Nibble-decimal bytes top out at 165, about 0.294.
    const double icosik_white = ColorEncoding::color_sample(true, p, 3);
    // 65793 is 0x010101, so multiplying by it puts 165 into all three bytes of the code.
    EXPECT_EQ(icosik_white, (165.0 * 65793.0 - 8388608.0) * kStep);
    EXPECT_NEAR(icosik_white, 0.2941, 1e-4);
    EXPECT_EQ(ColorEncoding::color_sample(true, p, 0), -1.0);
}

TEST(ColorSample, PacksBytesRedFirst) {
    const ColorPair p = pair_of({0x12, 0x34, 0x56}, {0x99, 0x99, 0x99});
    EXPECT_EQ(ColorEncoding::color_sample(false, p, 0), code_sample(0x123456));
    EXPECT_EQ(ColorEncoding::color_sample(true, p, 3), code_sample(pack_code(99, 99, 99)));
}

TEST(Subhex, SnapsNibblesAndShiftsByTheMinimum) {
    struct Case {
        RgbBytes in;
        RgbBytes out;
    };
    // The first two output bytes match P and Q less the smallest of P, Q and T, kept to eight
    // bits. For white, Q gives 225 + 255 = 480, which wraps to 224; in the last case it gives -8 +
    // 128 = 120.
    const Case cases[] = {
        {{255, 0, 0}, {0, 255, 255}},     // red becomes cyan
        {{0, 0, 0}, {0, 0, 0}},           // black stays black
        {{128, 128, 128}, {0, 0, 0}},     // P = -128, Q = 128, T = -8: everything wraps to 0
        {{255, 255, 255}, {0, 224, 254}}, // P = -255, Q = 225, T = -255
        {{0, 0x08, 0}, {128, 120, 128}},  // P = 0, Q = -8, T = -128
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unpack_code(color_encoding::subhex_of_bytes(c.in)), c.out)
            << int{c.in[0]} << "," << int{c.in[1]} << "," << int{c.in[2]};
    }
}

TEST(Subhex, OutputSampleBlendsPlainTowardSubhex) {
    const ColorPair p = pair_of({255, 0, 0}, {10, 200, 30});
    const double plain = ColorEncoding::color_sample(false, p, 0);
    const double sub = code_sample(pack_code(0, 255, 255));
    EXPECT_EQ(ColorEncoding::output_sample(false, p, 0, 0.0), plain);
    EXPECT_EQ(ColorEncoding::output_sample(false, p, 0, 1.0), sub);
    // The amount weights the subhex sample and the remainder weights the plain one, blended as
    // samples and not as bytes.
    EXPECT_EQ(ColorEncoding::output_sample(false, p, 0, 0.25), sub * 0.25 + plain * 0.75);
    // Black's subhex sample is -1 too.
    const ColorPair black = pair_of({0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(ColorEncoding::output_sample(false, black, 3, 1.0), -1.0);
}

TEST(Readout, IcosikRereadsEveryChannel) {
    const ColorPair p = pair_of({0x99, 0xFF, 0x00}, {0x10, 0x20, 0x30});
    EXPECT_EQ(ColorEncoding::readout_colors(false, p), p);
    const ColorPair r = ColorEncoding::readout_colors(true, p);
    // The bytes of p reread digit by digit: 0x99 as 99, 0xFF as 165, 0x10 as 10. Dividing by 255
    // turns them back into channel values.
    const int expected[] = {99, 165, 0, 10, 20, 30};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r[i], expected[i] / 255.0) << i;
}

TEST(Readout, FadingColorsGoFromReadoutToSubhex) {
    const ColorPair p = pair_of({255, 0, 0}, {0x99, 0x40, 0xC0});
    for (bool icosik : {false, true}) {
        const ColorPair plain = ColorEncoding::readout_colors(icosik, p);
        const ColorPair sub = ColorEncoding::output_colors(icosik, p, true);
        EXPECT_EQ(ColorEncoding::output_colors(icosik, p, false), plain);
        EXPECT_EQ(ColorEncoding::fading_output_colors(icosik, p, 0.0), plain);
        EXPECT_EQ(ColorEncoding::fading_output_colors(icosik, p, 1.0), sub);
        // The two ends must equal the unblended colours exactly, so a finished fade leaves no
        // residue. Halfway, each channel is the plain average.
        const ColorPair half = ColorEncoding::fading_output_colors(icosik, p, 0.5);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(half[i], 0.5 * sub[i] + 0.5 * plain[i]);
    }
    EXPECT_EQ(test_colors::first(ColorEncoding::output_colors(false, p, true)),
              bytes_color({0, 255, 255}));
}

// --- colour order ---------------------------------------------------------

TEST(ColorOrder, EachOrderPermutesBothColours) {
    struct Case {
        std::uint8_t order;
        const char* name;
        Color out;
    };
    // The name lists which input channel lands in each output position: GBR puts green first, so
    // {0.1, 0.2, 0.3} becomes {0.2, 0.3, 0.1}.
    const Case cases[] = {{0, "RGB", {0.1, 0.2, 0.3}}, {1, "BGR", {0.3, 0.2, 0.1}},
                          {2, "GBR", {0.2, 0.3, 0.1}}, {3, "GRB", {0.2, 0.1, 0.3}},
                          {4, "RBG", {0.1, 0.3, 0.2}}, {5, "BRG", {0.3, 0.1, 0.2}}};
    for (const auto& c : cases) {
        color_order::ColorOrderFade f;
        f.set_order(c.order);
        // set_order restarts the fade at 0, where apply would still give the old order. Setting
        // the fade to its end shows the pure permutation.
        f.fade = 1.0;
        const ColorPair out = f.apply({0.1, 0.2, 0.3, 0.1, 0.2, 0.3});
        EXPECT_EQ(test_colors::first(out), c.out) << c.name;
        EXPECT_EQ(test_colors::second(out), c.out) << c.name;
        EXPECT_EQ(color_order::kOrderNames[c.order], c.name);
    }
}

TEST(ColorOrder, ChangeFadesOverTwentyMilliseconds) {
    constexpr double rate = 3200.0; // 64 samples, an exact step
    color_order::ColorOrderFade f;
    EXPECT_EQ(f.fade, 1.0);
    f.set_order(1);
    EXPECT_EQ(f.fade, 0.0);
    const ColorPair in = {1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(f.apply(in), in); // starts from RGB
    // 20 ms at this rate is 64 samples, so each step is 1/64 and adds up without rounding. After
    // 63 steps the fade stands at 63/64, and the next one lands exactly on 1.
    for (int i = 0; i < 63; ++i) f.advance(ramp_step(rate));
    EXPECT_LT(f.fade, 1.0);
    f.advance(ramp_step(rate));
    EXPECT_EQ(f.fade, 1.0);
    EXPECT_EQ(f.apply(in), (ColorPair{0.0, 0.0, 1.0, 1.0, 0.0, 0.0}));
}

TEST(ColorOrder, SameOrderDoesNotRestartTheFade) {
    color_order::ColorOrderFade f;
    f.set_order(2);
    f.advance(0.25);
    // Sending the current order again must be a no-op. A restart would drop the fade from 0.25 to
    // 0 and make the colours jump back.
    f.set_order(2);
    EXPECT_EQ(f.fade, 0.25);
}

TEST(ColorOrder, SecondChangeStartsFromTheBlendedMatrix) {
    color_order::ColorOrderFade f;
    f.set_order(1); // RGB -> BGR
    f.advance(0.5);
    const ColorPair in = {0.9, 0.5, 0.1, 0.2, 0.4, 0.6};
    const ColorPair before = f.apply(in);
    f.set_order(3); // now toward GRB
    EXPECT_EQ(f.fade, 0.0);
    const auto rgb = color_order::permutation(0), bgr = color_order::permutation(1);
    // The matrix in force at the moment of the change becomes the new starting point. Halfway from
    // RGB to BGR, the red row takes half of red and half of blue, so the first colour's red is 0.5
    // * 0.9 + 0.5 * 0.1 = 0.5.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(f.from[i], rgb[i] + (bgr[i] - rgb[i]) * 0.5);
    EXPECT_EQ(f.apply(in), before); // no jump
    f.advance(1.0);
    EXPECT_EQ(test_colors::first(f.apply(in)), (Color{0.5, 0.9, 0.1}));
}

TEST(ColorOrder, OutOfRangeOrderIsLimited) {
    color_order::ColorOrderFade f;
    // There are six orders, 0 to 5, and a larger number settles on the last one, which keeps it a
    // valid table index.
    f.set_order(200);
    EXPECT_EQ(f.order, 5);
}
