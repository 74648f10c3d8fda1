// The field tuning's spectrum worked a slice at a time against the library
// transform it stands in for, and the measured pitch against that library
// path worked in one go.

#include "modules/sarnet-dsp/engines/field/field.hpp"
#include "modules/sarnet-dsp/engines/field/spectrum.hpp"

#include <gtest/gtest.h>
#include <kissfft/kissfft.hh>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace sarnet::dsp {
namespace {

using field::Field;
using field::Kind;
using field::SteppedTransform;
using Complex = SteppedTransform::Complex;

Patch defaults(Kind kind) {
    return Patch::for_engine(*Engine::from_index(6u + static_cast<unsigned>(kind)));
}

bool same_bits(const Complex& a, const Complex& b) {
    return std::bit_cast<std::uint64_t>(a.real()) == std::bit_cast<std::uint64_t>(b.real()) &&
           std::bit_cast<std::uint64_t>(a.imag()) == std::bit_cast<std::uint64_t>(b.imag());
}

// The pitch as measured in one go through the library transform: the field
// run at 12 kHz for two seconds, the second one less its mean, Hann
// windowed, zero-padded to 65,536 points, and the strongest bin from 17 to
// 16,383 placed between its neighbours.
double library_pitch(Kind kind, const Patch& patch) {
    Patch p = patch;
    p.values[field::speed_row(kind)] = 1.0;
    p.values[field::output_row(kind)] = field::default_output(kind);
    Field f(kind, 12000.0, false);
    f.act(op::reset, p, 0.0);
    f.act(op::trigger, p, kind == Kind::Tube ? 1.0 : -1.0);
    std::vector<double> kept;
    double sum = 0.0;
    for (int i = 0; i < 24000; ++i) {
        const double x = f.sample(p).left;
        if (i >= 12000) {
            kept.push_back(x);
            sum += x;
        }
    }
    const double mean = sum / 12000.0;
    std::vector<Complex> in(65536), out(65536);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 11999.0);
        in[i] = (kept[i] - mean) * w;
    }
    kissfft<double>(65536, false).transform(in.data(), out.data());
    const auto power = [&](std::size_t k) { return std::norm(out[k]); };
    std::size_t best = 17;
    for (std::size_t k = 17; k <= 16383; ++k) {
        if (power(k) >= power(best)) best = k;
    }
    if (!(power(best) >= 1e-18)) return std::max(patch.values[0], 1.0);
    const double a1 = std::log(std::max(power(best - 1), 1e-300));
    const double a2 = std::log(std::max(power(best), 1e-300));
    const double a3 = std::log(std::max(power(best + 1), 1e-300));
    double delta = 0.5 * (a1 - a3) / (a1 - 2.0 * a2 + a3);
    delta = std::isnan(delta) ? 0.0 : std::clamp(delta, -0.5, 0.5);
    const double pitch = (static_cast<double>(best) + delta) * 12000.0 / 65536.0;
    return std::isnan(pitch) ? 1.0 : std::max(pitch, 1.0);
}

} // namespace

TEST(FieldSpectrum, DigitReversedPlacesAreAnInvolutionOverAllPoints) {
    std::vector<bool> hit(SteppedTransform::length);
    for (std::size_t i = 0; i < SteppedTransform::length; ++i) {
        const std::size_t at = SteppedTransform::position(i);
        ASSERT_LT(at, SteppedTransform::length);
        ASSERT_EQ(SteppedTransform::position(at), i);
        hit[at] = true;
    }
    EXPECT_TRUE(std::all_of(hit.begin(), hit.end(), [](bool h) { return h; }));
    EXPECT_EQ(SteppedTransform::position(1), SteppedTransform::length / 4);
}

// However the butterflies are sliced (one at a time, slices that straddle
// levels and split a vector's pair, all at once), in the vector build and
// the plain one, the bins are the library's bit for bit, for noise and for
// a zero-padded windowed tone like those the tuning measures.
TEST(FieldSpectrum, SlicedTransformGivesTheLibrarysBits) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Complex> noise(SteppedTransform::length), tone(SteppedTransform::length);
    for (auto& x : noise) x = Complex(uniform(random), uniform(random));
    for (std::size_t i = 0; i < 12000; ++i)
        tone[i] = std::sin(0.0371 * static_cast<double>(i)) *
                  (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 11999.0));
    const kissfft<double> library(SteppedTransform::length, false);
    SteppedTransform stepped;
    for (const auto* input : {&noise, &tone}) {
        std::vector<Complex> expected(SteppedTransform::length);
        library.transform(input->data(), expected.data());
        for (const auto& [slice, wide] :
             {std::pair{std::size_t{1}, true}, std::pair{std::size_t{1}, false},
              std::pair{std::size_t{79}, true}, std::pair{std::size_t{5000}, false},
              std::pair{SteppedTransform::butterflies, true},
              std::pair{SteppedTransform::butterflies, false}}) {
            SCOPED_TRACE(wide ? "vector build" : "plain build");
            stepped.use_wide_vectors(wide);
            for (std::size_t i = 0; i < SteppedTransform::length; ++i)
                stepped.data()[SteppedTransform::position(i)] = (*input)[i];
            stepped.restart();
            std::size_t calls = 0;
            while (!stepped.advance(slice)) ++calls;
            EXPECT_EQ(calls + 1, (SteppedTransform::butterflies + slice - 1) / slice) << slice;
            std::size_t differing = 0;
            for (std::size_t k = 0; k < SteppedTransform::length; ++k)
                differing += same_bits(stepped.data()[k], expected[k]) ? 0 : 1;
            EXPECT_EQ(differing, 0u) << slice;
        }
    }
}

// The measurement the tuning makes (spread over samples or at once) equals
// the one made in one go through the library transform, bit for bit.
TEST(FieldSpectrum, MeasuredPitchEqualsTheLibraryPathBitForBit) {
    struct Case {
        Kind kind;
        std::size_t row;
        double value;
    };
    for (const Case c : {Case{Kind::Tube, 0, 140.0}, Case{Kind::Tube, 0, 310.0},
                         Case{Kind::Ring, 0, 240.0}, Case{Kind::Ring, 0, 45.0},
                         Case{Kind::Racetrack, 0, 300.0}, Case{Kind::Racetrack, 2, 1.8}}) {
        Patch p = defaults(c.kind);
        p.values[c.row] = c.value;
        const double expected = library_pitch(c.kind, p);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(field::measure_pitch(c.kind, p)),
                  std::bit_cast<std::uint64_t>(expected))
            << int(c.kind) << " " << c.row << " " << c.value << " " << expected;
    }
}

} // namespace sarnet::dsp
