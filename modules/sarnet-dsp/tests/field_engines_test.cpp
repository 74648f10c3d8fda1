#include "modules/numeric/cpu_features.hpp"
#include "modules/sarnet-dsp/engines/fft.hpp"
#include "modules/sarnet-dsp/engines/field/field.hpp"
#include "modules/sarnet-dsp/engines/field/field_params.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace sarnet::dsp {
namespace {

using field::Field;
using field::Kind;

Patch defaults(Kind kind) {
    return Patch::for_engine(*Engine::from_index(6u + static_cast<unsigned>(kind)));
}

ConfigureContext tuned(const Patch& patch, double frequency) {
    return ConfigureContext{patch, frequency, true, true, nullptr};
}

// A tube that falls silent: no heat, the highest rate and loss.
Patch silent_tube() {
    Patch p = defaults(Kind::Tube);
    p.values[0] = 600.0;
    p.values[1] = 0.0;
    p.values[5] = 0.06;
    p.values[7] = 0.0;
    return p;
}

TEST(FieldTube, AtSpeedOneAnd48kHzStepsEverySecondSampleAndInterpolates) {
    Field f(Kind::Tube, 48000.0);
    const Patch p = defaults(Kind::Tube);
    for (int i = 1; i <= 9; ++i) {
        f.sample(p);
        EXPECT_EQ(f.steps(), static_cast<std::uint64_t>(i / 2)) << i;
        EXPECT_DOUBLE_EQ(f.phase(), i % 2 == 1 ? 0.5 : 0.0) << i;
    }
}

TEST(FieldTube, ColdResetEmptiesTheStoreAndResetFillsItWithTheHeaterPower) {
    struct Case {
        std::uint8_t code;
        double store;
    };
    for (const Case c : {Case{op::cold_reset, 0.0}, Case{op::reset, 1.1}}) {
        Field f(Kind::Tube, 48000.0);
        Patch p = defaults(Kind::Tube);
        p.values[1] = 1.1;
        f.act(c.code, p, 0.0);
        EXPECT_EQ(f.tube().store, c.store) << int(c.code);
        EXPECT_DOUBLE_EQ(f.tube().lag1, c.store * 1.0098534065489688);
        EXPECT_EQ(f.tube().x[0], 0.001);
        EXPECT_EQ(f.tube().y[1], 0.0003);
        EXPECT_EQ(f.fade(), 0.0);
    }
}

TEST(FieldTube, HaltsWhenTheStoreOrTheEnergyRunsAway) {
    struct Case {
        double store, x1;
        bool halts;
    };
    for (const Case c : {Case{4.5, 0.001, true}, Case{0.8, 25.0, true}, Case{0.8, 10.0, false}}) {
        Field f(Kind::Tube, 48000.0);
        const Patch p = defaults(Kind::Tube);
        f.tube().store = c.store;
        f.tube().x[0] = c.x1;
        f.sample(p);
        f.sample(p);
        EXPECT_EQ(f.halted(), c.halts) << c.store << " " << c.x1;
        if (c.halts) {
            // Silent and deaf to triggers until a restart.
            const double x1 = f.tube().x[0];
            f.act(op::trigger, p, 1.0);
            EXPECT_EQ(f.tube().x[0], x1);
            EXPECT_EQ(f.sample(p).left, 0.0);
            EXPECT_TRUE(f.stopped());
            f.act(op::reset, p, 0.0);
            EXPECT_FALSE(f.halted());
        }
    }
}

TEST(FieldTube, DefaultTubeSingsWithinThePeakGuard) {
    Field f(Kind::Tube, 48000.0);
    const Patch p = defaults(Kind::Tube);
    double peak = 0.0;
    for (int i = 0; i < 96000; ++i) peak = std::max(peak, std::abs(f.sample(p).left));
    EXPECT_FALSE(f.halted());
    EXPECT_GT(peak, 1e-3);
    EXPECT_LE(peak, 0.85);
    View v;
    f.view(v, nullptr);
    EXPECT_EQ(v.primary.size(), 6u);
    EXPECT_EQ(v.text.rfind("Thermal store ", 0), 0u);
    EXPECT_NE(v.text.find(" \u00b7 heat work "), std::string::npos);
}

// The tube works out only the coefficients whose parameters moved; under
// modulation of every row they equal the full set worked out afresh, bit for
// bit, at every sample.
TEST(FieldTube, CoefficientsKeptAcrossStepsEqualTheFreshlyWorkedOutOnes) {
    Field f(Kind::Tube, 48000.0);
    Patch p = defaults(Kind::Tube);
    f.prepare(tuned(p, 1e9)); // the speed cap: 32 steps a sample
    std::uint64_t state = 42;
    const auto random = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    const std::array<std::pair<double, double>, 8> ranges{
        {{35.0, 600.0}, {0.0, 1.4}, {0.08, 0.92}, {0.02, 0.4}, {0.25, 8.0}, {0.006, 0.06}}};
    for (int i = 0; i < 6000; ++i) {
        // A few rows at a time move, so that some coefficients are kept.
        if (i % 50 == 0) {
            const auto row = static_cast<std::size_t>(random() * 6.0);
            p.values[row] = ranges[row].first + random() * (ranges[row].second - ranges[row].first);
        }
        f.sample(p);
        field::Tube fresh = f.tube();
        fresh.update();
        const field::Tube& kept = f.tube();
        for (const auto member : {&field::Tube::cos, &field::Tube::sin, &field::Tube::decay,
                                  &field::Tube::drive_shape, &field::Tube::sense_shape}) {
            ASSERT_EQ(kept.*member, fresh.*member) << i;
        }
        for (const auto member :
             {&field::Tube::omega, &field::Tube::energy_coeff, &field::Tube::heat_coeff,
              &field::Tube::hp_coeff, &field::Tube::warm_coeff, &field::Tube::slow_coeff}) {
            ASSERT_EQ(kept.*member, fresh.*member) << i;
        }
        if (f.halted()) f.act(op::reset, p, 0.0);
    }
}

TEST(FieldRing, SubStepsFollowTheRate) {
    struct Case {
        double rate;
        unsigned substeps;
    };
    for (const Case c : {Case{1000.0, 6}, Case{2400.0, 13}, Case{20.0, 1}}) {
        Field f(Kind::Ring, 48000.0);
        Patch p = defaults(Kind::Ring);
        p.values[0] = c.rate;
        for (int i = 0; i < 4; ++i) f.sample(p);
        EXPECT_EQ(f.ring().substeps, c.substeps) << c.rate;
        View v;
        f.view(v, nullptr);
        EXPECT_NE(v.text.find(std::to_string(c.substeps) + " steps / tick"), std::string::npos)
            << v.text;
    }
}

TEST(FieldRing, TriggersLightThreeCellsAroundTheRing) {
    struct Case {
        double x;
        std::array<std::size_t, 3> cells;
    };
    for (const Case c : {Case{30.0, {30, 31, 0}}, Case{5.4, {5, 6, 7}}, Case{63.0, {31, 0, 1}},
                         Case{std::nan(""), {0, 1, 2}}}) {
        Field f(Kind::Ring, 48000.0);
        const Patch p = defaults(Kind::Ring);
        f.act(op::settle, p, 0.0);
        f.act(op::trigger, p, c.x);
        for (std::size_t j = 0; j < 32; ++j) {
            const bool lit = j == c.cells[0] || j == c.cells[1] || j == c.cells[2];
            EXPECT_EQ(f.ring().u[j], lit ? 0.98 : 0.0) << c.x << " " << j;
        }
    }
}

TEST(FieldRing, DriveKicksOnceFromZeroAndAPickupChangeRestartsTheFade) {
    Field f(Kind::Ring, 48000.0);
    Patch p = defaults(Kind::Ring);
    f.act(op::settle, p, 0.0);
    p.values[4] = 0.5;
    f.sample(p);
    EXPECT_GT(f.ring().u[0], 0.0);
    f.act(op::settle, p, 0.0);
    p.values[4] = 0.7; // non-zero to non-zero: no second kick
    f.sample(p);
    EXPECT_EQ(f.ring().u[0], 0.0);

    for (int i = 0; i < 2000; ++i) f.sample(p);
    EXPECT_EQ(f.fade(), 1.0);
    p.values[8] = 1.0;
    f.sample(p);
    EXPECT_LT(f.fade(), 0.01);
}

TEST(FieldRacetrack, HarmonicChainTakesTwoSubStepsAndReverseTwiceRestoresTheMotion) {
    Field f(Kind::Racetrack, 48000.0);
    Patch p = defaults(Kind::Racetrack);
    p.values[2] = 0.0;
    f.act(op::reset, p, 0.0);
    for (int i = 0; i < 40; ++i) f.sample(p);
    EXPECT_EQ(f.lattice().substeps, 2u);

    const auto momenta = f.lattice().p;
    const auto positions = f.lattice().r;
    f.act(op::reverse, p, 0.0);
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(f.lattice().p[i], -momenta[i]);
    f.act(op::reverse, p, 0.0);
    EXPECT_EQ(f.lattice().p, momenta);
    EXPECT_EQ(f.lattice().r, positions);
}

TEST(FieldRacetrack, ArrangementsLayTheirPulsesAndTheViewStartsHarmonic) {
    std::array<Field, 3> fields{Field(Kind::Racetrack, 48000.0), Field(Kind::Racetrack, 48000.0),
                                Field(Kind::Racetrack, 48000.0)};
    Patch p = defaults(Kind::Racetrack);
    for (std::size_t k = 0; k < 3; ++k) {
        p.values[6] = static_cast<double>(k);
        fields[k].act(op::reset, p, 0.0);
    }
    // The second pulse at site 14 moves forward when overtaking, backward head-on.
    EXPECT_GT(fields[1].lattice().p[14] - fields[0].lattice().p[14], 0.05);
    EXPECT_LT(fields[2].lattice().p[14] - fields[0].lattice().p[14], -0.05);

    const field::Toda& t = fields[0].lattice();
    double harmonic = 0.0;
    for (std::size_t i = 0; i < 24; ++i) harmonic += (t.p[i] * t.p[i] + t.r[i] * t.r[i]) / 2.0;
    View v;
    fields[0].view(v, nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Field energy %.6f", harmonic);
    EXPECT_EQ(v.text.rfind(expected, 0), 0u) << v.text;
}

// Plays a field for 12,000 samples with a trigger in the middle and checks
// every single model step against `reference` applied to the state before
// it; returns the number of steps that matched, stopping at the first that
// does not.
template <class Model, class Reference, class Same>
std::uint64_t steps_as_written(Field& f, const Patch& p, Model model, Reference reference,
                               Same same) {
    std::uint64_t checked = 0;
    for (int i = 0; i < 12000 && !f.halted(); ++i) {
        if (i == 5000) f.act(op::trigger, p, 11.0);
        auto expected = model(f);
        const std::uint64_t before = f.steps();
        f.sample(p);
        if (f.steps() != before + 1 || f.halted()) continue;
        reference(expected, f);
        if (!same(model(f), expected)) {
            ADD_FAILURE() << "step " << f.steps() << " differs";
            return checked;
        }
        ++checked;
    }
    return checked;
}

// The lattice, in both builds, steps exactly as the scheme is written: the
// damped velocity Verlet sub-steps over the closed ring of sites.
void reference_racetrack_step(field::Toda& t, const Patch& p, unsigned substeps) {
    constexpr std::size_t n = field::Toda::sites;
    const double beta = p.values[2];
    const auto force_of = [beta](double r) {
        return beta < 1e-5 ? -r : std::expm1(-beta * r) / beta;
    };
    const double dt = p.values[0] * 24.0 / 12000.0 / static_cast<double>(substeps);
    const double e = std::exp(-p.values[3] / (static_cast<double>(substeps) * 24000.0));
    for (std::size_t i = 0; i < n; ++i) t.force[i] = force_of(t.r[i]);
    for (unsigned s = 0; s < substeps; ++s) {
        for (std::size_t i = 0; i < n; ++i) {
            t.p[i] = (t.force[(i + n - 1) % n] - t.force[i]) * dt / 2.0 + t.p[i] * e;
        }
        for (std::size_t i = 0; i < n; ++i) t.r[i] += (t.p[(i + 1) % n] - t.p[i]) * dt;
        for (std::size_t i = 0; i < n; ++i) t.force[i] = force_of(t.r[i]);
        for (std::size_t i = 0; i < n; ++i) {
            t.p[i] = (t.p[i] + (t.force[(i + n - 1) % n] - t.force[i]) * dt / 2.0) * e;
        }
    }
}

TEST(FieldRacetrack, BothBuildsStepTheLatticeExactlyAsTheSchemeIsWritten) {
    struct Case {
        double rate, beta, loss, pattern;
    };
    for (const Case c : {Case{600.0, 1.0, 0.0, 0.0}, Case{100.0, 1.8, 0.4, 1.0},
                         Case{300.0, 0.0, 1.0, 2.0}, Case{45.0, 0.3, 0.05, 2.0}}) {
        for (const Field::Vectors width :
             {Field::Vectors::plain, Field::Vectors::avx2, Field::Vectors::avx512}) {
            Patch p = defaults(Kind::Racetrack);
            p.values[0] = c.rate;
            p.values[2] = c.beta;
            p.values[3] = c.loss;
            p.values[6] = c.pattern;
            Field f(Kind::Racetrack, 48000.0);
            f.use_vectors(width);
            f.act(op::reset, p, 0.0);
            const auto model = [](Field& field) { return field.lattice(); };
            const auto same = [](const field::Toda& a, const field::Toda& b) {
                return a.r == b.r && a.p == b.p;
            };
            const auto reference = [&](field::Toda& t, Field& field) {
                reference_racetrack_step(t, p, field.lattice().substeps);
            };
            EXPECT_GT(steps_as_written(f, p, model, reference, same), 2000u)
                << c.rate << " " << int(width);
        }
    }
}

using Vectors = Field::Vectors;
constexpr Vectors every_width[] = {Vectors::plain, Vectors::avx2, Vectors::avx512};

// A lattice that leaves the scheme's range (a stretch beyond 12, a momentum
// beyond 40, a value that is not a number) halts on every vector width; one
// just inside plays on. The lowest rate keeps each step from moving far.
TEST(FieldRacetrack, HaltsOnEveryWidthWhenASiteLeavesTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::size_t site;
        double r, p;
        bool halts;
    };
    for (const Case c :
         {Case{5, 12.5, 0.0, true}, Case{5, -12.5, 0.0, true}, Case{5, 11.5, 0.0, false},
          Case{17, 0.0, 40.5, true}, Case{23, 0.0, -39.5, false}, Case{0, nan, 0.0, true},
          Case{12, 0.0, nan, true}, Case{3, 0.0, std::numeric_limits<double>::infinity(), true}}) {
        for (const Vectors width : every_width) {
            Patch p = defaults(Kind::Racetrack);
            p.values[0] = 5.0;
            Field f(Kind::Racetrack, 48000.0);
            f.use_vectors(width);
            f.lattice().r[c.site] = c.r;
            f.lattice().p[c.site] = c.p;
            for (int i = 0; i < 8; ++i) f.sample(p);
            EXPECT_GT(f.steps(), 0u);
            EXPECT_EQ(f.halted(), c.halts)
                << c.site << " " << c.r << " " << c.p << " " << int(width);
        }
    }
}

// The lattice's state as bits (a value that is not a number compares by its
// bits too).
// A lattice with every site alike stays as it is (no site moves against
// its neighbours): set on the bounds of the scheme's range it plays on, a
// step beyond them it halts at its first step, on every width, every kind of
// site and both signs.
TEST(FieldRacetrack, ALatticeOnItsBoundsPlaysAndOneStepBeyondHalts) {
    struct Case {
        double r, p;
        bool halts;
    };
    const double beyond_stretch = std::nextafter(12.0, 13.0);
    const double beyond_momentum = std::nextafter(40.0, 41.0);
    for (const Case c : {Case{12.0, 0.0, false}, Case{-12.0, 0.0, false}, Case{0.0, 40.0, false},
                         Case{0.0, -40.0, false}, Case{12.0, -40.0, false},
                         Case{beyond_stretch, 0.0, true}, Case{-beyond_stretch, 0.0, true},
                         Case{0.0, beyond_momentum, true}, Case{0.0, -beyond_momentum, true},
                         Case{12.0 + 0x1p-30, 0.0, true}, Case{0.0, 40.0 + 0x1p-28, true}}) {
        for (const Vectors width : every_width) {
            Patch p = defaults(Kind::Racetrack);
            p.values[0] = 5.0;  // rate
            p.values[2] = 0.05; // beta: a low energy for stretches of either sign
            Field f(Kind::Racetrack, 48000.0);
            f.use_vectors(width);
            f.lattice().r.fill(c.r);
            f.lattice().p.fill(c.p);
            f.lattice().recompute = true;
            std::vector<Pair> out(64);
            f.sample_run(p, std::span(out));
            EXPECT_EQ(f.halted(), c.halts) << c.r << " " << c.p << " " << int(width);
            EXPECT_EQ(f.steps(), c.halts ? 1u : 16u) << c.r << " " << c.p << " " << int(width);
            for (std::size_t i = 0; i < field::Toda::sites && !c.halts; ++i) {
                ASSERT_EQ(f.lattice().r[i], c.r) << int(width);
                ASSERT_EQ(f.lattice().p[i], c.p) << int(width);
            }
        }
    }
}

std::vector<std::uint64_t> lattice_bits(const field::Toda& t) {
    std::vector<std::uint64_t> bits;
    for (const auto* sites : {&t.r, &t.p, &t.force}) {
        for (const double v : *sites) bits.push_back(std::bit_cast<std::uint64_t>(v));
    }
    return bits;
}

// Exponential arguments -beta r at the edges of the vector forms: a step or
// two either side of 2^-54 (the lowest taken on vectors), ln 2 / 2, 1.0397
// (the short form's bound, 1.5 ln 2) and 13 (the highest), on the edge
// itself, both signs; zeros of both signs, subnormal ones, beyond the forms' range, and
// not a number. Each at every site, at every other site among zeros, or at
// one site among arguments of the short form (the first and last lanes of
// the lattice, and one between),
// with beta a power of two (so the arguments are exact) and not. On every
// width, the lattice steps to the plain build's bits and halts where the
// plain build does.
TEST(FieldRacetrack, ArgumentsAtTheEdgesOfTheVectorFormsStepToThePlainBuildsBits) {
    std::vector<double> arguments;
    // The edges as the reduction tests them (by the upper half of the bits),
    // and ln 2 / 2 and 1.5 ln 2 themselves, where the nearest multiple of
    // ln 2 changes.
    for (const std::uint64_t edge :
         {0x3c90000000000000ULL, 0x3fd62e4300000000ULL, 0x3ff0a2b200000000ULL,
          0x402a000000000000ULL, 0x3fd62e42fefa39efULL, 0x3ff0a2b23f3bab73ULL}) {
        for (const std::uint64_t step : {edge - 2, edge - 1, edge, edge + 1, edge + 2}) {
            for (const std::uint64_t sign : {0ULL, 0x8000000000000000ULL}) {
                arguments.push_back(std::bit_cast<double>(step | sign));
            }
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double v : {0.0, -0.0, 0x1p-1074, -0x1p-1060, 0x1p-1022, 14.0, -20.0, nan}) {
        arguments.push_back(v);
    }
    for (const double beta : {1.0, 0.5, 1.3}) {
        for (const double argument : arguments) {
            // The one site that takes the argument; past the last, every site;
            // one further, every other site, the rest at rest (so that
            // neighbouring forces differ by as little as the argument's).
            for (const std::size_t lone :
                 {field::Toda::sites, field::Toda::sites + 1, std::size_t{0}, std::size_t{13},
                  field::Toda::sites - 1}) {
                const bool everywhere = lone == field::Toda::sites;
                const bool alternate = lone == field::Toda::sites + 1;
                for (const Vectors width : {Vectors::avx2, Vectors::avx512}) {
                    Patch p = defaults(Kind::Racetrack);
                    p.values[0] = 600.0; // the most sub-steps per step
                    p.values[2] = beta;
                    Field wide(Kind::Racetrack, 48000.0), plain(Kind::Racetrack, 48000.0);
                    wide.use_vectors(width);
                    plain.use_wide_vectors(false);
                    for (Field* f : {&wide, &plain}) {
                        f->act(op::reset, p, 0.0);
                        field::Toda& t = f->lattice();
                        for (std::size_t i = 0; i < field::Toda::sites; ++i) {
                            // Elsewhere the short form's arguments, both signs.
                            const double x = everywhere || i == lone ? argument
                                             : alternate
                                                 ? (i % 2 ? argument : 0.0)
                                                 : (i % 2 ? -0.61 : 0.83) * (1.0 - 0.01 * i);
                            t.r[i] = -x / beta;
                            t.p[i] = 0.0;
                        }
                    }
                    for (int i = 0; i < 6; ++i) {
                        const Pair a = wide.sample(p), b = plain.sample(p);
                        ASSERT_EQ(wide.halted(), plain.halted()) << argument << " " << i;
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left),
                                  std::bit_cast<std::uint64_t>(b.left))
                            << argument << " " << beta << " " << lone << " " << i;
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right),
                                  std::bit_cast<std::uint64_t>(b.right))
                            << argument << " " << beta << " " << lone << " " << i;
                        if (!plain.halted()) {
                            ASSERT_EQ(lattice_bits(wide.lattice()), lattice_bits(plain.lattice()))
                                << argument << " " << beta << " " << lone << " " << i;
                        }
                    }
                    EXPECT_GT(plain.steps(), 0u);
                }
            }
        }
    }
}

// The ring's vector builds and the plain one give the same bits, at the
// highest model rate and the speed cap, with every pattern and a trigger.
TEST(FieldEngines, WideVectorsGiveThePlainBuildsBits) {
    for (const double pattern : {0.0, 1.0, 2.0}) {
        for (const Vectors width : {Vectors::avx2, Vectors::avx512}) {
            Patch p = defaults(Kind::Ring);
            p.values[0] = 2400.0;
            p.values[7] = pattern;
            Field wide(Kind::Ring, 48000.0), plain(Kind::Ring, 48000.0);
            wide.use_vectors(width);
            plain.use_wide_vectors(false);
            for (Field* f : {&wide, &plain}) {
                f->act(op::reset, p, 0.0);
                f->prepare(tuned(p, 1e9)); // the speed cap
            }
            for (int i = 0; i < 2400; ++i) {
                if (i == 1000) {
                    for (Field* f : {&wide, &plain}) f->act(op::trigger, p, 5.0);
                }
                const Pair a = wide.sample(p), b = plain.sample(p);
                ASSERT_EQ(a.left, b.left) << pattern << " " << i;
                ASSERT_EQ(a.right, b.right) << pattern << " " << i;
            }
        }
    }
}

// A field takes the widest vectors the processor has up to the width asked
// for; the tube has no 512-bit form, the racetrack takes its own only where
// its eight-lane exponentials give the library's bits.
TEST(FieldEngines, TakeTheWidestVectorsTheProcessorHas) {
    for (const Kind kind : {Kind::Tube, Kind::Ring, Kind::Racetrack}) {
        for (const Vectors width : every_width) {
            Field f(kind, 48000.0);
            f.use_vectors(width);
            Vectors expected = Vectors::plain;
            if (width != Vectors::plain && quillory::numeric::avx2_fma_available()) {
                expected = Vectors::avx2;
            }
            if (width == Vectors::avx512 && quillory::numeric::avx512_available() &&
                (kind == Kind::Ring ||
                 (kind == Kind::Racetrack && field::widest_exponentials_agree()))) {
                expected = Vectors::avx512;
            }
            EXPECT_EQ(f.vectors(), expected) << int(kind) << " " << int(width);
            EXPECT_EQ(f.wide_vectors(), expected != Vectors::plain);
        }
    }
}

// Under modulation of every ring row at every block, with triggers and
// pickup changes, at the speed cap and at 44.1 and 48 kHz, every vector
// width plays the plain build's bits and keeps its cells.
TEST(FieldRing, ModulatedVectorBuildsPlayThePlainBuildsBits) {
    for (const double rate : {48000.0, 44100.0}) {
        for (const Vectors width : {Vectors::avx2, Vectors::avx512}) {
            Patch p = defaults(Kind::Ring);
            Field wide(Kind::Ring, rate), plain(Kind::Ring, rate);
            wide.use_vectors(width);
            plain.use_wide_vectors(false);
            for (Field* f : {&wide, &plain}) f->prepare(tuned(p, 1e9));
            std::size_t playing = 0;
            for (int i = 0; i < 6000; ++i) {
                if (i % 64 == 0) {
                    const double lfo = std::sin(static_cast<double>(i) * 0.0011);
                    p.values[0] = 1700.0 + 700.0 * lfo;                // rate, to the top
                    p.values[1] = 0.07 + 0.065 * std::cos(i * 0.0017); // threshold
                    p.values[2] = 1.3 + 1.2 * lfo * lfo * lfo;         // recovery
                    p.values[3] = 2.2 + 1.8 * std::sin(i * 0.0023);    // coupling
                    p.values[4] = 0.5 + 0.5 * std::sin(i * 0.0031);    // drive
                    p.values[8] = static_cast<double>((i / 2000) % 3); // pickup
                }
                if (i % 1500 == 700) {
                    for (Field* f : {&wide, &plain}) f->act(op::trigger, p, 0.37 * (i / 100));
                }
                const Pair a = wide.sample(p), b = plain.sample(p);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left),
                          std::bit_cast<std::uint64_t>(b.left))
                    << rate << " " << i;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right),
                          std::bit_cast<std::uint64_t>(b.right))
                    << rate << " " << i;
                ASSERT_EQ(wide.ring().u, plain.ring().u) << rate << " " << i;
                ASSERT_EQ(wide.ring().v, plain.ring().v) << rate << " " << i;
                ASSERT_EQ(wide.halted(), plain.halted()) << rate << " " << i;
                playing += wide.halted() ? 0 : 1;
            }
            EXPECT_GT(playing, 3000u) << rate;
        }
    }
}

// A ring that comes to rest (settled, or died out) and is woken again by a
// drive kick or a trigger plays the plain build's bits on every vector width,
// with signed and extreme terms, its cells and step count kept alike.
TEST(FieldRing, RingsAtRestPlayThePlainBuildsBits) {
    struct Case {
        double rate, threshold, recovery, coupling;
    };
    for (const Case c : {Case{2400.0, 0.07, 1.3, 2.2}, Case{600.0, 0.0, 0.1, 0.0},
                         Case{50.0, 0.135, 2.5, 4.0}, Case{1700.0, 0.005, 0.01, 0.4}}) {
        for (const Vectors width : {Vectors::avx2, Vectors::avx512}) {
            Patch p = defaults(Kind::Ring);
            p.values[0] = c.rate;
            p.values[1] = c.threshold;
            p.values[2] = c.recovery;
            p.values[3] = c.coupling;
            p.values[4] = 0.0; // no drive: a settled ring stays at rest
            Field wide(Kind::Ring, 48000.0), plain(Kind::Ring, 48000.0);
            wide.use_vectors(width);
            plain.use_wide_vectors(false);
            for (Field* f : {&wide, &plain}) {
                f->prepare(tuned(p, 1e9));
                f->act(op::settle, p, 0.0);
            }
            for (int i = 0; i < 6000; ++i) {
                if (i == 1500) p.values[4] = 0.6; // the drive kick wakes it
                if (i == 3000) {
                    p.values[4] = 0.0;
                    for (Field* f : {&wide, &plain}) f->act(op::settle, p, 0.0);
                }
                if (i == 4000) {
                    for (Field* f : {&wide, &plain}) f->act(op::trigger, p, 11.0);
                }
                const Pair a = wide.sample(p), b = plain.sample(p);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left),
                          std::bit_cast<std::uint64_t>(b.left))
                    << c.rate << " " << i;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right),
                          std::bit_cast<std::uint64_t>(b.right))
                    << c.rate << " " << i;
                ASSERT_EQ(wide.ring().u, plain.ring().u) << c.rate << " " << i;
                ASSERT_EQ(wide.ring().v, plain.ring().v) << c.rate << " " << i;
                ASSERT_EQ(wide.steps(), plain.steps()) << c.rate << " " << i;
            }
        }
    }
}

// Under modulation of every tube row at every block, with knocks and the
// heater switched, at the speed cap and at 44.1, 48 and 96 kHz, the tube's
// vector build plays the plain build's bits and keeps its modes.
TEST(FieldTube, ModulatedVectorBuildPlaysThePlainBuildsBits) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        Patch p = defaults(Kind::Tube);
        Field wide(Kind::Tube, rate), plain(Kind::Tube, rate);
        wide.use_vectors(Vectors::avx2);
        plain.use_wide_vectors(false);
        for (Field* f : {&wide, &plain}) f->prepare(tuned(p, 1e9));
        std::size_t playing = 0;
        for (int i = 0; i < 8000; ++i) {
            if (i % 64 == 0) {
                const double lfo = std::sin(static_cast<double>(i) * 0.0009);
                p.values[0] = 317.5 + 282.5 * lfo;                  // rate, to the top
                p.values[1] = 0.7 + 0.7 * std::cos(i * 0.0013);     // heat
                p.values[2] = 0.5 + 0.42 * std::sin(i * 0.0021);    // heater place
                p.values[3] = 0.21 + 0.19 * lfo * lfo * lfo;        // lag
                p.values[4] = 4.1 + 3.8 * std::cos(i * 0.0017);     // warm
                p.values[5] = 0.033 + 0.027 * std::sin(i * 0.0029); // loss
                p.values[7] = (i / 2500) % 2 == 0 ? 1.0 : 0.0;      // heater
            }
            if (i % 2000 == 900) {
                for (Field* f : {&wide, &plain}) f->act(op::trigger, p, 0.0);
            }
            const Pair a = wide.sample(p), b = plain.sample(p);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << rate << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << rate << " " << i;
            ASSERT_EQ(wide.tube().x, plain.tube().x) << rate << " " << i;
            ASSERT_EQ(wide.tube().y, plain.tube().y) << rate << " " << i;
            ASSERT_EQ(wide.tube().store, plain.tube().store) << rate << " " << i;
            ASSERT_EQ(wide.halted(), plain.halted()) << rate << " " << i;
            // The sub-step count, from the lattice's energy.
            ASSERT_EQ(wide.lattice().substeps, plain.lattice().substeps) << rate << " " << i;
            playing += wide.halted() ? 0 : 1;
        }
        EXPECT_GT(playing, 4000u) << rate;
    }
}

// A ring that keeps its step terms while the patch holds still plays the bits
// of one that works them out at every step: every row moved at block edges,
// one row at a time in between (a value that is not a number among them),
// a settle that clears the ring mid-run, in every build, at 44.1 and 48 kHz.
TEST(FieldRing, KeptStepTermsPlayTheBitsOfTermsWorkedOutAtEveryStep) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double rate : {48000.0, 44100.0}) {
        for (const Vectors width : {Vectors::plain, Vectors::avx2, Vectors::avx512}) {
            Patch p = defaults(Kind::Ring);
            Field kept(Kind::Ring, rate), fresh(Kind::Ring, rate);
            fresh.keep_step_terms(false);
            for (Field* f : {&kept, &fresh}) {
                f->use_vectors(width);
                f->prepare(tuned(p, 1e9));
            }
            std::size_t playing = 0;
            for (int i = 0; i < 8000; ++i) {
                if (i % 64 == 0) {
                    const double lfo = std::sin(static_cast<double>(i) * 0.0013);
                    p.values[0] = 1200.0 + 1250.0 * lfo;               // rate, past the top
                    p.values[1] = 0.07 + 0.065 * std::cos(i * 0.0019); // threshold
                    p.values[2] = 1.3 + 1.2 * lfo * lfo;               // recovery
                    p.values[3] = 2.2 + 1.8 * std::sin(i * 0.0029);    // coupling
                    p.values[4] = 0.5 + 0.5 * std::sin(i * 0.0037);    // drive
                } else if (i % 64 == 17) {
                    const std::size_t row = static_cast<std::size_t>(i / 64) % 5;
                    p.values[row] = (i / 64) % 7 == 3 ? nan : p.values[row] * 1.0001;
                }
                if (i == 5100) {
                    for (Field* f : {&kept, &fresh}) f->act(op::settle, p, 0.0);
                }
                if (i % 1500 == 700) {
                    for (Field* f : {&kept, &fresh}) f->act(op::trigger, p, -1.0);
                }
                const Pair a = kept.sample(p), b = fresh.sample(p);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left),
                          std::bit_cast<std::uint64_t>(b.left))
                    << rate << " " << int(width) << " " << i;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right),
                          std::bit_cast<std::uint64_t>(b.right))
                    << rate << " " << int(width) << " " << i;
                ASSERT_EQ(kept.ring().u, fresh.ring().u) << rate << " " << i;
                ASSERT_EQ(kept.ring().v, fresh.ring().v) << rate << " " << i;
                ASSERT_EQ(kept.ring().substeps, fresh.ring().substeps) << rate << " " << i;
                ASSERT_EQ(kept.halted(), fresh.halted()) << rate << " " << i;
                playing += kept.halted() ? 0 : 1;
            }
            EXPECT_GT(playing, 4000u) << rate << " " << int(width);
        }
    }
}
// A cell pushed out of bounds (or to an infinity) halts the ring in both
// builds at the same step; a tiny cell, or a recovery that the step turns
// into not a number, is flushed to zero in both; the cells equal bit for bit.
TEST(FieldRing, BothBuildsBoundTheCellsAlike) {
    struct Case {
        bool excitation;
        std::size_t cell;
        double value;
        bool halts;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c :
         {Case{true, 5, 5.0, true}, Case{false, 7, -5.0, true}, Case{true, 3, inf, true},
          Case{false, 30, -inf, false}, Case{true, 9, 1e-30, false}, Case{false, 0, 0.4, false}}) {
        const Patch p = defaults(Kind::Ring);
        Field wide(Kind::Ring, 48000.0), plain(Kind::Ring, 48000.0);
        plain.use_wide_vectors(false);
        for (Field* f : {&wide, &plain}) {
            f->act(op::reset, p, 0.0);
            (c.excitation ? f->ring().u : f->ring().v)[c.cell] = c.value;
        }
        for (int i = 0; i < 64; ++i) {
            wide.sample(p);
            plain.sample(p);
            ASSERT_EQ(wide.halted(), plain.halted()) << c.cell << " " << i;
        }
        EXPECT_EQ(wide.halted(), c.halts) << c.cell;
        for (std::size_t j = 0; j < field::Ring::cells; ++j) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(wide.ring().u[j]),
                      std::bit_cast<std::uint64_t>(plain.ring().u[j]))
                << c.cell << " " << j;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(wide.ring().v[j]),
                      std::bit_cast<std::uint64_t>(plain.ring().v[j]))
                << c.cell << " " << j;
        }
    }
}

// The ring's cells, in both builds, step exactly as the model is written:
// Heun's method over the sub-steps, each cell's rates in their written order,
// then the flush of values below 1e-24.
void reference_ring_step(field::Ring& r, const Patch& p) {
    constexpr std::size_t n = field::Ring::cells;
    using Cells = std::array<double, n>;
    const double h = p.values[0] / 12000.0;
    const unsigned substeps = std::max(1u, static_cast<unsigned>(std::ceil(h / 0.016)));
    const double dt = h / static_cast<double>(substeps);
    const double coupling = p.values[3], recovery = p.values[2];
    const auto rates = [&](const Cells& u, const Cells& v, Cells& du, Cells& dv) {
        for (std::size_t j = 0; j < n; ++j) {
            const double b = j < 2 ? p.values[1] - 0.24 * p.values[4] : p.values[1];
            du[j] = coupling * (u[(j + n - 1) % n] + u[(j + 1) % n] - 2.0 * u[j]) +
                    25.0 * u[j] * (1.0 - u[j]) * (u[j] - (v[j] + b) / 0.75);
            dv[j] = recovery * (u[j] - v[j]);
        }
    };
    for (unsigned s = 0; s < substeps; ++s) {
        Cells du, dv, u1, v1, du1, dv1;
        rates(r.u, r.v, du, dv);
        for (std::size_t j = 0; j < n; ++j) {
            u1[j] = r.u[j] + dt * du[j];
            v1[j] = r.v[j] + dt * dv[j];
        }
        rates(u1, v1, du1, dv1);
        for (std::size_t j = 0; j < n; ++j) {
            r.u[j] += dt * 0.5 * (du[j] + du1[j]);
            r.v[j] += dt * 0.5 * (dv[j] + dv1[j]);
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        for (double* x : {&r.u[j], &r.v[j]}) {
            if (!(*x >= 1e-24)) *x = 0.0;
        }
    }
}

TEST(FieldRing, BothBuildsStepTheCellsExactlyAsTheModelIsWritten) {
    struct Case {
        double rate, drive, pattern;
    };
    for (const Case c : {Case{2400.0, 0.0, 0.0}, Case{1000.0, 0.6, 1.0}, Case{20.0, 0.3, 2.0},
                         Case{1700.0, 1.0, 0.0}}) {
        for (const Vectors width : every_width) {
            Patch p = defaults(Kind::Ring);
            p.values[0] = c.rate;
            p.values[4] = c.drive;
            p.values[7] = c.pattern;
            Field f(Kind::Ring, 48000.0);
            f.use_vectors(width);
            f.act(op::reset, p, 0.0);
            f.sample(p); // a drive kicks the first cells here
            const auto model = [](Field& field) { return field.ring(); };
            const auto same = [](const field::Ring& a, const field::Ring& b) {
                return a.u == b.u && a.v == b.v;
            };
            const auto reference = [&](field::Ring& r, Field&) { reference_ring_step(r, p); };
            EXPECT_GT(steps_as_written(f, p, model, reference, same), 2000u)
                << c.rate << " " << int(width);
        }
    }
}

TEST(FieldTuning, ASilentFieldTakesItsRateAsThePitch) {
    Field f(Kind::Tube, 48000.0);
    const Patch p = silent_tube();
    f.prepare(tuned(p, 440.0));
    ASSERT_TRUE(f.measured().has_value());
    EXPECT_EQ(f.measured()->second, 600.0);
    EXPECT_DOUBLE_EQ(*f.speed_override(), 440.0 / 600.0);
}

TEST(FieldTuning, TheDefaultFieldsMeasureAPitchAndATunedTubeSoundsAtTheNote) {
    for (const Kind kind : {Kind::Ring, Kind::Racetrack}) {
        const double pitch = field::measure_pitch(kind, defaults(kind));
        EXPECT_GT(pitch, 2.0) << int(kind);
        EXPECT_LT(pitch, 6000.0) << int(kind);
    }
    // The tube's strongest partial is near its mode 1; tuned to 220 Hz its
    // output's strongest bin sits there too.
    Field f(Kind::Tube, 48000.0);
    const Patch p = defaults(Kind::Tube);
    f.prepare(tuned(p, 220.0));
    EXPECT_NEAR(f.measured()->second, 140.0, 14.0);
    for (int i = 0; i < 48000; ++i) f.sample(p);
    std::vector<fft::Complex> x(32768);
    for (auto& c : x) c = f.sample(p).left;
    fft::transform(x, false);
    std::size_t best = 1;
    for (std::size_t k = 1; k < 16384; ++k) {
        if (std::norm(x[k]) > std::norm(x[best])) best = k;
    }
    EXPECT_NEAR(static_cast<double>(best) * 48000.0 / 32768.0, 220.0, 4.0);
}

TEST(FieldTuning, OutputAndSpeedChangesHitTheCacheAndItHoldsAtMost32Entries) {
    // A thread of its own starts with an empty cache.
    std::thread([] {
        Field f(Kind::Tube, 48000.0);
        Patch p = silent_tube();
        f.prepare(tuned(p, 440.0));
        EXPECT_EQ(field::pitch_measurements(), 1u);
        p.values[6] = 0.3;
        p.values[8] = 0.25;
        f.prepare(tuned(p, 220.0));
        Field other(Kind::Tube, 48000.0);
        other.prepare(tuned(p, 220.0));
        EXPECT_EQ(field::pitch_measurements(), 1u);
        EXPECT_DOUBLE_EQ(*other.speed_override(), 220.0 / 600.0);
        // The same values under another kind are a different entry.
        Field ring(Kind::Ring, 48000.0);
        ring.prepare(tuned(p, 220.0));
        EXPECT_EQ(field::pitch_measurements(), 2u);

        // New instances measure at once (later changes of a tuned one are
        // measured spread over its samples).
        for (int k = 0; k < 40; ++k) {
            p.values[0] = 100.0 + k;
            Field fresh(Kind::Tube, 48000.0);
            fresh.prepare(tuned(p, 220.0));
        }
        EXPECT_EQ(field::pitch_cache_size(), field::pitch_cache_capacity);
        // The oldest entries went first: the first rate is measured again.
        const auto before = field::pitch_measurements();
        p.values[0] = 139.0;
        other.prepare(tuned(p, 220.0));
        EXPECT_EQ(field::pitch_measurements(), before);
        p.values[0] = 100.0;
        Field last(Kind::Tube, 48000.0);
        last.prepare(tuned(p, 220.0));
        EXPECT_EQ(field::pitch_measurements(), before + 1);
    }).join();
}

// A face moved at every 64-sample block: the field keeps playing at its last
// pitch, starts a new measurement at most once per interval, and once the
// modulation stops it is tuned to the final values within the interval and
// the two spreads, bit for bit as a measurement of those values at once.
TEST(FieldTuning, ModulationEveryBlockIsMeasuredSpreadAndFollowedWithinTheInterval) {
    for (const Kind kind : {Kind::Tube, Kind::Ring, Kind::Racetrack}) {
        std::thread([kind] {
            constexpr double rate = 48000.0;
            constexpr int block = 64;
            Field f(kind, rate);
            Patch p = defaults(kind);
            const double base = p.values[0];
            f.prepare(tuned(p, 220.0));
            ASSERT_EQ(field::pitch_measurements(), 1u);

            const int blocks = static_cast<int>(rate) / block; // one second
            std::vector<double> overrides;
            for (int b = 0; b < blocks; ++b) {
                p.values[0] = base * (1.0 + 0.3 * std::sin(0.05 * b));
                const auto before = field::pitch_measurements();
                f.prepare(tuned(p, 220.0));
                // Never measured inside the configure call.
                ASSERT_EQ(field::pitch_measurements(), before);
                for (int i = 0; i < block; ++i) f.sample(p);
                overrides.push_back(*f.speed_override());
            }
            const double seconds = blocks * block / rate;
            EXPECT_LE(field::pitch_measurements(), 1u + static_cast<std::uint64_t>(std::ceil(
                                                            seconds / field::remeasure_interval_s)))
                << int(kind);
            // The pitch followed the modulation while it ran.
            std::sort(overrides.begin(), overrides.end());
            const auto distinct =
                std::unique(overrides.begin(), overrides.end()) - overrides.begin();
            EXPECT_GE(distinct, 3) << int(kind);

            // Modulation stops: the final values are measured within the bound.
            const double expected = 220.0 / field::measure_pitch(kind, p);
            const int bound = static_cast<int>(std::ceil(
                (field::remeasure_interval_s + field::measure_spread_s + field::spectrum_spread_s) *
                rate));
            int waited = 0;
            f.prepare(tuned(p, 220.0));
            while (f.remeasuring() && waited < 2 * bound) {
                f.sample(p);
                ++waited;
            }
            EXPECT_LE(waited, bound) << int(kind);
            EXPECT_EQ(*f.speed_override(),
                      std::clamp(expected, field::min_speed, field::max_speed_override))
                << int(kind);
        }).join();
    }
}

// A held note over a new parameter set: the field keeps sounding at its last
// pitch while the new one is measured, the spectrum comes after the run and
// takes its own spread (never one sample), and the pitch it brings is that
// of a measurement made at once.
TEST(FieldTuning, AHeldNoteKeepsItsPitchAndSoundsWhileTheSpectrumIsSpread) {
    for (const Kind kind : {Kind::Tube, Kind::Ring}) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            std::thread([kind, rate] {
                Field f(kind, rate);
                Patch p = defaults(kind);
                f.prepare(tuned(p, 220.0));
                const double held = *f.speed_override();
                p.values[0] *= 1.25;
                f.prepare(tuned(p, 220.0));
                ASSERT_TRUE(f.remeasuring());
                const double expected = std::clamp(220.0 / field::measure_pitch(kind, p),
                                                   field::min_speed, field::max_speed_override);

                // The run's 24,000 samples go a whole number per sample.
                const int run = static_cast<int>(
                    24000.0 / std::ceil(24000.0 / (field::measure_spread_s * rate)));
                const int spectrum = static_cast<int>(std::ceil(field::spectrum_spread_s * rate));
                int waited = 0;
                double block_energy = 0.0;
                while (f.remeasuring() && waited < 2 * (run + spectrum)) {
                    const Pair out = f.sample(p);
                    block_energy += out.left * out.left + out.right * out.right;
                    ++waited;
                    if (waited % 64 == 0 && f.remeasuring()) {
                        ASSERT_EQ(*f.speed_override(), held) << waited;
                        // Past the fade-in the held note never falls silent.
                        if (waited > 4096) {
                            ASSERT_GT(block_energy, 1e-12) << waited;
                        }
                        block_energy = 0.0;
                    }
                }
                EXPECT_GE(waited, run + spectrum * 9 / 10) << int(kind) << " " << rate;
                EXPECT_LE(waited, run + spectrum + 4) << int(kind) << " " << rate;
                EXPECT_EQ(*f.speed_override(), expected) << int(kind) << " " << rate;
            }).join();
        }
    }
}

// Two fields of one kind on one thread, tuned to different values, both
// moved while held: each takes only the pitch of its own values, whether the
// other is still playing or went away in the middle of its measurement, and
// a field that never asked for the values being measured is never held up.
TEST(FieldTuning, AFieldNeverTakesThePitchOfAnotherFieldsValues) {
    for (const Kind kind : {Kind::Tube, Kind::Racetrack}) {
        for (const bool other_goes : {false, true}) {
            std::thread([kind, other_goes] {
                constexpr double rate = 48000.0;
                Patch mine = defaults(kind), theirs = defaults(kind);
                theirs.values[0] *= 0.5;
                auto other = std::make_unique<Field>(kind, rate);
                Field f(kind, rate);
                other->prepare(tuned(theirs, 220.0));
                f.prepare(tuned(mine, 220.0));
                const double held = *f.speed_override();
                // The other one asks first and starts the thread's measurement.
                theirs.values[0] *= 0.8;
                other->prepare(tuned(theirs, 220.0));
                for (int i = 0; i < 64; ++i) other->sample(theirs);
                mine.values[0] *= 1.25;
                f.prepare(tuned(mine, 220.0));
                const double expected = std::clamp(220.0 / field::measure_pitch(kind, mine),
                                                   field::min_speed, field::max_speed_override);
                if (other_goes) other.reset();

                const int bound = static_cast<int>(
                    std::ceil(2.0 *
                              (field::remeasure_interval_s + field::measure_spread_s +
                               field::spectrum_spread_s) *
                              rate));
                int waited = 0;
                while (f.remeasuring() && waited < bound) {
                    if (other) other->sample(theirs);
                    f.sample(mine);
                    ++waited;
                    if (f.remeasuring()) {
                        ASSERT_EQ(*f.speed_override(), held) << waited;
                    }
                }
                EXPECT_FALSE(f.remeasuring()) << int(kind) << " " << other_goes;
                EXPECT_EQ(*f.speed_override(), expected) << int(kind) << " " << other_goes;
                // Gone in the middle of its own measurement, the other one's
                // values were dropped rather than measured for nobody.
                if (other_goes) {
                    Field late(kind, rate);
                    const auto before = field::pitch_measurements();
                    late.prepare(tuned(theirs, 220.0));
                    EXPECT_EQ(field::pitch_measurements(), before + 1) << int(kind);
                }
            }).join();
        }
    }
}

// A new field measures at once while a held one's measurement is spread:
// of the same values it finishes that measurement, which the held one then
// takes; of other values the held one's is put aside and started again. The
// pitches are those of measurements made on their own, and nothing is
// allocated.
TEST(FieldTuning, AMeasurementAtOnceDuringASpreadOneAllocatesNothingAndKeepsBoth) {
    for (const Kind kind : {Kind::Tube, Kind::Ring}) {
        for (const bool same_values : {true, false}) {
            std::thread([kind, same_values] {
                constexpr double rate = 48000.0;
                Field held(kind, rate);
                Patch p = defaults(kind);
                held.prepare(tuned(p, 220.0));
                p.values[0] *= 1.25;
                held.prepare(tuned(p, 220.0));
                // A good part of the run, short of its end.
                for (int i = 0; i < 4000; ++i) held.sample(p);
                ASSERT_TRUE(held.remeasuring());

                Patch q = p;
                if (!same_values) q.values[0] *= 0.7;
                const double wanted_held = field::measure_pitch(kind, p);
                const double wanted_fresh = field::measure_pitch(kind, q);
                Field fresh(kind, rate);
                const auto before = field::pitch_measurements();
                {
                    const quillory::testing::CountingScope counting(
                        quillory::testing::Threads::This);
                    fresh.prepare(tuned(q, 220.0));
                    EXPECT_EQ(counting.allocations(), 0) << int(kind) << " " << same_values;
                }
                EXPECT_EQ(field::pitch_measurements(), before + 1);
                EXPECT_EQ(fresh.measured()->second, wanted_fresh);

                const int bound = static_cast<int>(
                    std::ceil((field::measure_spread_s + field::spectrum_spread_s) * rate));
                int waited = 0;
                while (held.remeasuring() && waited < 2 * bound) {
                    held.sample(p);
                    fresh.sample(q);
                    ++waited;
                }
                EXPECT_LE(waited, same_values ? 1 : bound) << int(kind) << " " << same_values;
                EXPECT_EQ(held.measured()->second, wanted_held);
                EXPECT_EQ(field::pitch_measurements(), before + (same_values ? 1 : 2));
            }).join();
        }
    }
}

// A field that started the thread's measurement and then is no longer
// played (a released voice kept for a later note) holds up no other: one
// waiting for the same values drives the measurement on, one waiting for
// others drops it and measures its own.
// Played one sample at a time and in runs (the played field's samples, as
// bits, are the same either way).
TEST(FieldTuning, AFieldNoLongerPlayedHoldsUpNoMeasurement) {
    for (const Kind kind : {Kind::Tube, Kind::Ring}) {
        for (const bool same_values : {true, false}) {
            std::vector<std::uint64_t> bits[2];
            for (const std::size_t block : {1u, 64u}) {
                std::thread([kind, same_values, block, &out = bits[block > 1]] {
                    constexpr double rate = 48000.0;
                    Field kept(kind, rate), played(kind, rate);
                    Patch p = defaults(kind);
                    kept.prepare(tuned(p, 220.0));
                    played.prepare(tuned(p, 220.0));
                    p.values[0] *= 1.25;
                    Patch q = p;
                    if (!same_values) q.values[0] *= 0.7;
                    kept.prepare(tuned(p, 220.0));
                    played.prepare(tuned(q, 220.0));
                    for (int i = 0; i < 64; ++i) {
                        kept.sample(p);
                        played.sample(q);
                    }
                    const double expected = std::clamp(220.0 / field::measure_pitch(kind, q),
                                                       field::min_speed, field::max_speed_override);
                    // From here on only one of them is played.
                    const int bound = static_cast<int>(
                        std::ceil((field::remeasure_interval_s + field::measure_spread_s +
                                   field::spectrum_spread_s) *
                                      rate +
                                  8192.0));
                    int waited = 0;
                    std::vector<Pair> run(block);
                    for (std::size_t i = 0; i < 2u * bound;) {
                        if (played.remeasuring()) waited = static_cast<int>(i);
                        // The first run short, so that the hand-over falls inside one.
                        const std::span<Pair> frames(run.data(), i == 0 ? (block + 1) / 2 : block);
                        played.sample_run(q, frames);
                        for (const Pair& x : frames) {
                            out.push_back(std::bit_cast<std::uint64_t>(x.left));
                        }
                        i += frames.size();
                    }
                    EXPECT_LE(waited, bound) << int(kind) << " " << same_values;
                    EXPECT_EQ(*played.speed_override(), expected)
                        << int(kind) << " " << same_values;
                }).join();
            }
            bits[1].resize(bits[0].size());
            EXPECT_EQ(bits[0], bits[1]) << int(kind) << " " << same_values;
        }
    }
}

TEST(FieldTuning, LeavingMidiModeClearsTheOverrideAndHighNotesAreCapped) {
    Field f(Kind::Ring, 48000.0);
    Patch p = defaults(Kind::Ring);
    p.values[0] = 20.0;
    f.act(op::settle, p, 0.0); // state does not matter to the measurement
    // Note 127 over a low field pitch: without the cap hundreds of steps per sample.
    f.prepare(tuned(p, 12543.853951415975));
    EXPECT_EQ(*f.speed_override(), field::max_speed_override);
    const auto before = f.steps();
    f.sample(p);
    EXPECT_LE(f.steps() - before, 16u);
    f.prepare(ConfigureContext{p, std::nullopt, false, false, nullptr});
    EXPECT_FALSE(f.speed_override().has_value());
}

TEST(FieldTuning, TheRackTunesAPlayedNoteThroughThePitchReference) {
    Rack rack(48000.0);
    rack.set_midi_mode(true);
    const Patch silent = silent_tube();
    Patch modulated = silent;
    modulated.values[0] = 300.0;
    rack.pitch_reference = std::make_pair(Engine(Engine::ThermoacousticTube), silent);
    rack.configure(Engine::ThermoacousticTube, modulated, true);
    rack.action(EngineAction::note_on(69, 1.0));
    const auto& tube =
        dynamic_cast<const Field&>(*rack.engine_instance(Engine::ThermoacousticTube));
    ASSERT_TRUE(tube.speed_override().has_value());
    EXPECT_DOUBLE_EQ(*tube.speed_override(), 440.0 / 600.0);
}

// The racetrack's vector exponentials give the C library's bits wherever
// the processor can run them, so its vector build takes them.
TEST(FieldRacetrack, VectorExponentialsAgreeWithTheLibrary) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        GTEST_SKIP() << "no AVX2 with fused multiply-add";
    }
    EXPECT_TRUE(field::wide_exponentials_agree());
    EXPECT_EQ(field::widest_exponentials_agree(), quillory::numeric::avx512_available());
#else
    GTEST_SKIP() << "no vector build";
#endif
}

// The vector exponentials give the library's bits across every edge where
// their forms change what they do: the short form's end at ln 2 / 2, the
// reduced argument's crossing of -1/4 on either side of it (k = 1 and -1),
// the one-step reduction's end at 1.0397, the range's ends at 2^-54 and 13,
// and the halfway points of the general reduction; each argument swept over
// thousands of ulps, every other lane a partner that sends its vector to
// another form (or none), and a uniform sweep of the range a lattice takes.
TEST(FieldRacetrack, VectorExponentialsGiveTheLibrarysBitsAcrossEveryEdgeOfTheirForms) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        GTEST_SKIP() << "no AVX2 with fused multiply-add";
    }
    constexpr double ln2 = 0.69314718055994530942;
    struct Case {
        double centre;
        double partner; // NaN: the sweep alone
    };
    const double alone = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.5 * ln2, alone},
        {-0.5 * ln2, alone},
        {0.5 * ln2, 0.1},
        {-0.5 * ln2, 0.6},
        {ln2 - 0.25, alone},
        {ln2 - 0.25, 0.01},
        {-ln2 - 0.25, alone},
        {-ln2 - 0.25, -0.2},
        {ln2 + 0.25, alone},
        {-ln2 + 0.25, 0.3},
        {1.0397207708399179, alone},
        {-1.0397207708399179, 0.5},
        {1.0397207708399179, 3.0},
        {0x1p-54, alone},
        {-0x1p-54, 0.2},
        {13.0, alone},
        {-13.0, 0.7},
        {2.5 * ln2, alone},
        {-3.5 * ln2, -0.4},
        {0.0, 0.9},
    };
    constexpr long long half_span = 4096;
    for (const Case& c : cases) {
        std::vector<double> x;
        const long long start = std::bit_cast<long long>(c.centre) - half_span;
        for (long long b = start; b < start + 2 * half_span; ++b) {
            x.push_back(std::bit_cast<double>(b));
            if (!std::isnan(c.partner)) x.push_back(c.partner);
        }
        EXPECT_EQ(field::wide_exponentials_differ(x), 0u)
            << "around " << c.centre << ", partner " << c.partner;
    }
    std::vector<double> uniform(1 << 18);
    for (std::size_t i = 0; i < uniform.size(); ++i) {
        uniform[i] = -1.05 + 2.1 * static_cast<double>((i * 40503u) % uniform.size()) /
                                 static_cast<double>(uniform.size());
    }
    EXPECT_EQ(field::wide_exponentials_differ(uniform), 0u);
#else
    GTEST_SKIP() << "no vector build";
#endif
}

// Under modulation of every lattice row at every block, with pulses, at and
// below the speed cap and at several sample rates, the racetrack's vector
// build plays the plain build's bits (through its chaotic, strongly driven
// states too, and while beta rests on a power of two, whose division the
// vector build takes as a product, or the loss on 0, whose factor it leaves
// out).
TEST(FieldRacetrack, ModulatedVectorBuildPlaysThePlainBuildsBits) {
    struct Case {
        double rate;
        Vectors width;
        double frequency;
    };
    for (const auto& [rate, width, frequency] :
         {Case{48000.0, Vectors::avx2, 1e9}, Case{44100.0, Vectors::avx2, 1e9},
          Case{48000.0, Vectors::avx512, 1e9}, Case{44100.0, Vectors::avx512, 1e9},
          Case{96000.0, Vectors::avx512, 1e9}, Case{48000.0, Vectors::avx512, 220.0}}) {
        Patch p = defaults(Kind::Racetrack);
        Field wide(Kind::Racetrack, rate), plain(Kind::Racetrack, rate);
        wide.use_vectors(width);
        plain.use_wide_vectors(false);
        for (Field* f : {&wide, &plain}) f->prepare(tuned(p, frequency));
        std::size_t playing = 0;
        for (int i = 0; i < 12000; ++i) {
            if (i % 64 == 0) {
                const double lfo = std::sin(static_cast<double>(i) * 0.0007);
                constexpr double powers_of_two[] = {1.0, 0.5, 0.25, 0x1p-10};
                p.values[0] = 330.0 + 270.0 * lfo;                              // rate
                p.values[1] = 0.65 + 0.4 * std::cos(i * 0.0013);                // height
                p.values[2] = (i / 1500) % 2 == 0 ? 0.9 + 0.9 * lfo * lfo * lfo // beta, near 0 too
                                                  : powers_of_two[(i / 3000) % 4];
                p.values[3] = (i / 500) % 3 == 2 ? 0.0 : 0.02 * (1.0 + lfo); // loss
                p.values[7] = static_cast<double>((i / 3000) % 3);           // pickup
            }
            if (i % 4000 == 1000) {
                for (Field* f : {&wide, &plain}) f->act(op::trigger, p, 0.37 * (i / 1000));
            }
            const Pair a = wide.sample(p), b = plain.sample(p);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << rate << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << rate << " " << i;
            ASSERT_EQ(wide.lattice().r, plain.lattice().r) << rate << " " << i;
            ASSERT_EQ(wide.lattice().p, plain.lattice().p) << rate << " " << i;
            ASSERT_EQ(lattice_bits(wide.lattice()), lattice_bits(plain.lattice()))
                << rate << " " << i;
            ASSERT_EQ(wide.halted(), plain.halted()) << rate << " " << i;
            // The sub-step count, from the lattice's energy.
            ASSERT_EQ(wide.lattice().substeps, plain.lattice().substeps) << rate << " " << i;
            playing += wide.halted() ? 0 : 1;
        }
        EXPECT_GT(playing, 6000u) << rate << " " << int(width);
    }
}

// The racetrack takes the steps of a group of frames in one go: against
// the same field taking one call a step, frame by frame, every run keeps the
// bits of its output, lattice, step count, phase and halting, on every
// width, at rates with several steps a frame and with several frames a
// step, tuned fast and slow, in runs shorter and longer than a group, and
// with the lattice halting in the middle of a group, on the step that ends
// a frame and on the output stage of a frame before the group's last steps
// (a pickup made not a number).
TEST(FieldRacetrack, StepsTakenTogetherPlayTheBitsOfOneCallAStep) {
    enum class Upset { none, stretch_nan, momentum_edge, stretch_edge };
    struct Case {
        double rate;
        double frequency;
        std::size_t frames;
        Upset upset;
    };
    // Output, lattice, step count, phase and halting after every run, and
    // how many runs ended halted. On a thread of its own: its measurements
    // are the field's alone.
    const auto play = [](const Case& c, Vectors width, bool together) {
        std::vector<std::uint64_t> bits;
        std::size_t halts = 0;
        std::thread([&] {
            Patch p = defaults(Kind::Racetrack);
            const Patch base = p;
            Field f(Kind::Racetrack, c.rate);
            f.use_vectors(width);
            f.take_steps_together(together);
            std::vector<Pair> out(c.frames);
            for (int run = 0; run < 160; ++run) {
                // (Held over a run the lattice is upset in, so that its
                // sub-step count is not worked out again at the run's first
                // step, every other run after it.)
                const double lfo = std::sin(0.05 * run);
                if (run % 12 != 6 && run % 24 != 7) {
                    p.values[0] = base.values[0] * (1.0 + 0.8 * lfo);    // rate
                    p.values[2] = run % 40 < 30 ? 1.0 + 0.7 * lfo : 0.5; // beta
                    p.values[3] = run % 30 < 20 ? 0.0 : 0.3;             // loss
                }
                p.values[7] = static_cast<double>((run / 20) % 3); // pickup
                if (c.frequency > 0.0 && run % 16 == 0) {
                    f.prepare(tuned(p, c.frequency * (1.0 + 0.1 * (run % 5))));
                }
                if (run % 25 == 10) f.act(op::trigger, p, 0.37 * (run % 50));
                if (run % 37 == 36 || run % 12 == 9) f.act(op::settle, p, 0.0);
                field::Toda& t = f.lattice();
                if (run % 12 == 6 && c.upset == Upset::stretch_nan) {
                    t.r[2] = std::numeric_limits<double>::quiet_NaN();
                    f.act(op::reverse, p, 0.0);
                }
                if (run % 12 == 6 && c.upset == Upset::momentum_edge) t.p[9] = 39.99;
                if (run % 12 == 6 && c.upset == Upset::stretch_edge) t.r[14] = -11.999;
                f.sample_run(p, std::span(out));
                for (const Pair& o : out) {
                    bits.push_back(std::bit_cast<std::uint64_t>(o.left));
                    bits.push_back(std::bit_cast<std::uint64_t>(o.right));
                }
                const auto lattice = lattice_bits(t);
                bits.insert(bits.end(), lattice.begin(), lattice.end());
                bits.push_back(t.substeps);
                bits.push_back(f.steps());
                bits.push_back(std::bit_cast<std::uint64_t>(f.phase()));
                bits.push_back(f.halted());
                halts += f.halted();
            }
        }).join();
        return std::pair{bits, halts};
    };
    for (const Vectors width : every_width) {
        for (const Case& c :
             {Case{48000.0, 0.0, 64, Upset::none}, Case{8000.0, 0.0, 7, Upset::none},
              Case{96000.0, 0.0, 200, Upset::none}, Case{44100.0, 1760.0, 64, Upset::none},
              Case{8000.0, 1760.0, 1, Upset::none}, Case{96000.0, 110.0, 400, Upset::none},
              Case{96000.0, 0.0, 64, Upset::stretch_nan},
              Case{44100.0, 0.0, 200, Upset::stretch_nan},
              Case{8000.0, 0.0, 64, Upset::stretch_nan},
              Case{48000.0, 1760.0, 64, Upset::momentum_edge},
              Case{22050.0, 0.0, 300, Upset::momentum_edge},
              Case{8000.0, 0.0, 3, Upset::stretch_edge},
              Case{44100.0, 1760.0, 400, Upset::stretch_edge}}) {
            const auto [apart, apart_halts] = play(c, width, false);
            const auto [together, together_halts] = play(c, width, true);
            EXPECT_EQ(together, apart) << int(width) << " " << c.rate << " " << c.frequency << " "
                                       << c.frames << " " << int(c.upset);
            // Each upset halts the field now and then; each case plays.
            EXPECT_EQ(together_halts, apart_halts);
            if (c.upset != Upset::none) {
                EXPECT_GT(apart_halts, 0u) << c.rate;
            }
            EXPECT_LT(apart_halts, 120u) << c.rate;
        }
    }
}

// A step on the exponentials' vectors keeps its closing half kick for the
// next step's opening one. Every other way the forces can move between two
// such steps (steps on other widths, a new sub-step length from the rate, a
// new beta, the harmonic chain, pulses, reversal, settling) is interleaved
// with them here, each alone and all together, at several periods; at every
// sample the vector build plays the plain build's bits, lattice and forces
// included.
TEST(FieldRacetrack, KeptOpeningKickFollowsEveryChangeOfTheForcesBitForBit) {
    enum class Change { width, rate, beta, harmonic, loss, trigger, reverse, settle, all };
    struct Case {
        Change change;
        int every;
    };
    for (const Case c : {Case{Change::width, 1}, Case{Change::width, 2}, Case{Change::width, 5},
                         Case{Change::rate, 3}, Case{Change::rate, 7}, Case{Change::beta, 4},
                         Case{Change::beta, 9}, Case{Change::harmonic, 6}, Case{Change::loss, 5},
                         Case{Change::trigger, 11}, Case{Change::reverse, 13},
                         Case{Change::settle, 97}, Case{Change::all, 3}, Case{Change::all, 8}}) {
        Patch p = defaults(Kind::Racetrack);
        p.values[0] = 300.0;
        p.values[2] = 1.1;
        Field wide(Kind::Racetrack, 48000.0), plain(Kind::Racetrack, 48000.0);
        wide.use_vectors(Vectors::avx2);
        plain.use_wide_vectors(false);
        for (Field* f : {&wide, &plain}) f->act(op::reset, p, 0.0);
        const auto is = [&](Change change) {
            return c.change == change || c.change == Change::all;
        };
        // A lattice step every fourth sample; a change every `every` steps.
        const int period = 4 * c.every;
        std::size_t steps = 0;
        for (int i = 1; i <= 8000; ++i) {
            const int turn = i / period;
            if (i % period == 0) {
                if (is(Change::width)) {
                    constexpr Vectors widths[] = {Vectors::plain, Vectors::avx2, Vectors::avx512};
                    wide.use_vectors(widths[turn % 3]);
                }
                // Back and forth, so that the sub-step length comes back to
                // one a kick was kept for.
                if (is(Change::rate)) p.values[0] = turn % 2 ? 240.0 : 300.0;
                // A beta near enough for the same sub-step count (and one a
                // power of two, whose division is a product).
                if (is(Change::beta)) p.values[2] = turn % 3 == 0 ? 1.0 : 1.1;
                if (is(Change::harmonic)) p.values[2] = turn % 2 ? 0.0 : 1.1;
                if (is(Change::loss)) p.values[3] = turn % 2 ? 0.0 : 0.3;
                for (Field* f : {&wide, &plain}) {
                    if (is(Change::trigger) && turn % 2) f->act(op::trigger, p, 0.5 * (turn % 40));
                    if (is(Change::reverse) && turn % 3 == 1) f->act(op::reverse, p, 0.0);
                    if (is(Change::settle) && turn % 4 == 3) {
                        f->act(op::settle, p, 0.0);
                        f->act(op::trigger, p, 7.0);
                    }
                }
            }
            const Pair a = wide.sample(p), b = plain.sample(p);
            const int what = static_cast<int>(c.change);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.left), std::bit_cast<std::uint64_t>(b.left))
                << what << " " << c.every << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a.right), std::bit_cast<std::uint64_t>(b.right))
                << what << " " << c.every << " " << i;
            ASSERT_EQ(lattice_bits(wide.lattice()), lattice_bits(plain.lattice()))
                << what << " " << c.every << " " << i;
            ASSERT_EQ(wide.halted(), plain.halted()) << what << " " << c.every << " " << i;
            steps = wide.steps();
        }
        EXPECT_GT(steps, 1900u) << static_cast<int>(c.change) << " " << c.every;
        EXPECT_FALSE(wide.halted()) << static_cast<int>(c.change) << " " << c.every;
    }
}

// Every sample of two modulated fields of a kind (each row moved per block,
// pickups and arrangements switched, triggers, resets, reversals, and in MIDI
// mode notes that keep moving, over rows the tuning follows or holds; each
// field rests now and then, so that the
// other takes over the measurements), rendered in runs of `block` frames (0:
// one sample at a time), on a thread of their own so that their pitch
// measurements are their own. `Voices::apart` and `Voices::together`: each
// block's actions for both fields first, then both runs, one after the other
// or handed over together to `sample_runs`.
enum class Voices { own, apart, together };
std::vector<std::uint64_t> modulated_bits(Kind kind, double rate, Vectors width, bool midi,
                                          std::size_t block, Voices voices = Voices::own) {
    std::vector<std::uint64_t> bits;
    std::thread([&] {
        const Patch base = defaults(kind);
        Patch p = base, held = base;
        Field first(kind, rate), second(kind, rate);
        const double note = 110.0 * (1.0 + static_cast<double>(kind));
        for (Field* f : {&first, &second}) {
            f->use_vectors(width);
            if (midi) f->prepare(tuned(p, note));
        }
        std::uint64_t noise = 0x9e3779b97f4a7c15u;
        std::vector<Pair> run(64), second_run(64);
        for (int b = 0; b < 700; ++b) {
            for (std::size_t row = 0; row < 9; ++row) {
                noise = noise * 6364136223846793005u + 1442695040888963407u;
                const double jitter = static_cast<double>(noise >> 11) * 0x1p-53 - 0.5;
                const double lfo = std::sin(0.013 * b * static_cast<double>(row + 1));
                p.values[row] = base.values[row] * (1.0 + 0.4 * lfo + 0.2 * jitter);
            }
            if (kind == Kind::Ring) {
                p.values[field::ring::value::pattern] = (b / 300) % 3;
                p.values[field::ring::value::pickup] = (b / 110) % 3;
            }
            if (kind == Kind::Racetrack) {
                p.values[field::racetrack::value::pattern] = (b / 300) % 3;
                p.values[field::racetrack::value::pickup] = (b / 90) % 3;
            }
            if (kind == Kind::Tube) p.values[7] = (b / 200) % 2 ? 1.0 : 0.0; // heater
            // The tuning follows the rows for a while, then holds them while
            // the notes keep moving (no measurement is waited for then).
            if (b % 300 < 60) held = p;
            std::array<bool, 2> playing{};
            // Full blocks, and now and then a short one.
            const std::size_t frames = b % 5 == 3 ? 1 + b % 37 : 64;
            const auto keep = [&](const std::vector<Pair>& played) {
                for (std::size_t i = 0; i < frames; ++i) {
                    bits.push_back(std::bit_cast<std::uint64_t>(played[i].left));
                    bits.push_back(std::bit_cast<std::uint64_t>(played[i].right));
                }
            };
            for (Field* f : {&first, &second}) {
                const bool other = f == &second;
                if (other ? (b / 150) % 2 != 0 : (b / 120) % 3 == 2) continue; // resting
                playing[other] = true;
                if (b % 97 == 50) f->act(op::trigger, p, static_cast<double>(b % 24));
                if (b % 401 == 200) f->act(op::reset, p, 0.0);
                if (b % 613 == 300) f->act(op::cold_reset, p, 0.0);
                if (b % 230 == 120) f->act(op::reverse, p, 0.0);
                if (midi && b % 3 == 0) {
                    const double moved = note * (1.0 + 0.2 * std::sin(0.01 * b + other));
                    f->prepare(tuned(held, moved));
                }
                if (voices != Voices::own) continue;
                if (block == 0) {
                    for (std::size_t i = 0; i < frames; ++i) run[i] = f->sample(p);
                } else {
                    for (std::size_t i = 0; i < frames; i += block) {
                        const std::size_t count = std::min(block, frames - i);
                        f->sample_run(p, std::span<Pair>(run.data() + i, count));
                    }
                }
                keep(run);
            }
            const std::span<Pair> runs[] = {std::span(run.data(), frames),
                                            std::span(second_run.data(), frames)};
            if (voices == Voices::together && playing[0] && playing[1]) {
                HostedEngine* const group[] = {&first, &second};
                const Patch* const patches[] = {&p, &p};
                first.sample_runs(group, patches, runs);
                keep(run);
                keep(second_run);
            } else if (voices != Voices::own) {
                for (std::size_t v = 0; v < 2; ++v) {
                    if (!playing[v]) continue;
                    (v == 0 ? first : second).sample_run(p, runs[v]);
                    keep(v == 0 ? run : second_run);
                }
            }
        }
    }).join();
    return bits;
}

// What depends only on the patch is read once for a run: runs of any length
// give the bits of one sample at a time, on every width and sample rate.
TEST(FieldEngines, RunsOfAnyLengthPlayTheBitsOfOneSampleAtATime) {
    for (const Kind kind : {Kind::Tube, Kind::Ring, Kind::Racetrack}) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            for (const Vectors width : every_width) {
                for (const bool midi : {false, true}) {
                    const auto single = modulated_bits(kind, rate, width, midi, 0);
                    std::size_t silent = 0;
                    for (std::size_t i = 0; i < single.size(); ++i) silent += single[i] == 0;
                    EXPECT_LT(silent, single.size() / 4) << int(kind) << " " << rate;
                    for (const std::size_t block : {64u, 7u}) {
                        EXPECT_EQ(modulated_bits(kind, rate, width, midi, block), single)
                            << int(kind) << " " << rate << " " << int(width) << " " << midi << " "
                            << block;
                    }
                }
            }
        }
    }
}

// Two racetracks handed over together step their lattices side by side:
// every sample keeps the bits of each field's run alone, through
// modulation, triggers, resets, reversals, moving notes and measurements
// the two share, on every width and sample rate. (The ring and the tube
// take the one-by-one steps.)
TEST(FieldEngines, FieldsSteppedTogetherPlayTheBitsOfEachAlone) {
    for (const Kind kind : {Kind::Racetrack, Kind::Ring}) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            for (const Vectors width : every_width) {
                for (const bool midi : {false, true}) {
                    const auto apart = modulated_bits(kind, rate, width, midi, 64, Voices::apart);
                    std::size_t silent = 0;
                    for (const std::uint64_t b : apart) silent += b == 0;
                    EXPECT_LT(silent, apart.size() / 4) << int(kind) << " " << rate;
                    EXPECT_EQ(modulated_bits(kind, rate, width, midi, 64, Voices::together), apart)
                        << int(kind) << " " << rate << " " << int(width) << " " << midi;
                }
            }
        }
    }
}

TEST(FieldEngines, OutputStaysFiniteAndGuardedForAnyPatchValues) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const Kind kind : {Kind::Tube, Kind::Ring, Kind::Racetrack}) {
        for (const double bad : {std::nan(""), inf, -inf, 1e300, -1e300}) {
            Field f(kind, 44100.0);
            Patch p = defaults(kind);
            for (double& v : p.values) v = bad;
            f.prepare(tuned(p, bad));
            for (const std::uint8_t code :
                 {op::reset, op::trigger, op::reverse, op::cold_reset, op::trigger}) {
                f.act(code, p, bad);
                for (int i = 0; i < 300; ++i) {
                    const Pair s = f.sample(p);
                    ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right))
                        << int(kind) << " " << bad;
                    ASSERT_LE(std::max(std::abs(s.left), std::abs(s.right)), 0.85);
                }
            }
            View v;
            f.view(v, nullptr);
        }
    }
}

} // namespace
} // namespace sarnet::dsp
