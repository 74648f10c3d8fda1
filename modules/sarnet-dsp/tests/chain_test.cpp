#include "modules/sarnet-dsp/engines/chain.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace sarnet::dsp {
namespace {

using chain::Chain;
using chain::Model;
namespace value = chain::value;

constexpr std::uint32_t seed = 0xC1A17E26u; // word 0 of the default seed

Patch chain_patch() {
    return Patch::for_engine(Engine::Chain);
}

Patch with(std::size_t k, double v) {
    Patch p = chain_patch();
    p.values[k] = v;
    return p;
}

double population(const Model& m, unsigned q, unsigned level) {
    return m.populations[q * m.levels + level];
}

void run(Chain& c, const Patch& p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c.sample(p);
}

TEST(ChainModel, SizesAndLinksFollowLevelsAndTopology) {
    struct Case {
        unsigned levels, topology;
        std::size_t states, links;
    };
    for (const Case c : {Case{3, 0, 729, 6}, Case{4, 2, 4096, 11}, Case{2, 1, 64, 6},
                         Case{3, 7, 729, 6}, Case{1, 0, 64, 6}, Case{9, 2, 4096, 11}}) {
        const Model m(seed, c.levels, c.topology);
        EXPECT_EQ(m.size, c.states) << c.levels << " " << c.topology;
        EXPECT_EQ(m.edges.size(), c.links) << c.levels << " " << c.topology;
        EXPECT_NEAR(m.norm_squared(), 1.0, 1e-12);
        double counted = 0.0;
        for (double n : m.counts) counted += n;
        EXPECT_EQ(counted, double(c.states));
    }
    const Model branch(seed, 3, 1);
    for (std::size_t e = 3; e < 6; ++e) EXPECT_EQ(branch.edges[e].a, 1u) << e;
}

TEST(ChainModel, BuildIsDeterministicAndSeedZeroActsAsTheReplacement) {
    const Model a(seed, 3, 0), b(seed, 3, 0), other(seed + 1, 3, 0);
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
    EXPECT_NE(a.re, other.re);
    const Model zero(0, 4, 2), replaced(1831565813u, 4, 2);
    EXPECT_EQ(zero.re, replaced.re);
    EXPECT_EQ(zero.im, replaced.im);
}

// The populations and joint probabilities add their states in ascending
// order: the bits of one pass over the states adding each to its bins.
TEST(ChainModel, StatisticsAreTheSumsOfOnePassOverTheStates) {
    for (unsigned levels = 2; levels <= 4; ++levels) {
        for (unsigned topology = 0; topology < 3; ++topology) {
            chain::Model m(0xC1A17E26u + levels, levels, topology);
            for (int tick = 0; tick < 3; ++tick) {
                m.evolve(0.12, 2.5, 2.5);
                m.stats();
                const unsigned d = m.levels;
                std::vector<double> populations(chain::qudits * d, 0.0);
                std::vector<std::array<double, 16>> joints(m.edges.size());
                for (std::size_t i = 0; i < m.size; ++i) {
                    const double p = m.re[i] * m.re[i] + m.im[i] * m.im[i];
                    for (unsigned q = 0; q < chain::qudits; ++q)
                        populations[q * d + m.digits[q][i]] += p;
                    for (std::size_t e = 0; e < m.edges.size(); ++e)
                        joints[e][m.digits[m.edges[e].a][i] * d + m.digits[m.edges[e].b][i]] += p;
                }
                EXPECT_EQ(m.populations, populations) << levels << " " << topology;
                for (std::size_t e = 0; e < m.edges.size(); ++e)
                    EXPECT_EQ(m.edges[e].joint, joints[e]) << levels << " " << topology << " " << e;
            }
        }
    }
}

TEST(ChainModel, EvolutionKeepsTheNorm) {
    Model m(seed, 4, 2);
    for (int i = 0; i < 300; ++i) m.evolve(0.04 * 3.0, 2.5, 2.5);
    EXPECT_NEAR(m.norm_squared(), 1.0, 1e-9);
    EXPECT_EQ(m.steps, 300u);
}

TEST(ChainModel, TablesHaveTheirPartialCountAndSumTo082) {
    struct Case {
        double frequency;
        std::size_t count;
    };
    for (unsigned mode : {0u, 1u, 2u}) {
        for (const Case c : {Case{1000.0, 21}, Case{130.81278265, 48}, Case{30000.0, 1}}) {
            Model m(seed, 3, 0);
            m.evolve(0.5, 0.8, 0.75);
            const chain::Table t = m.spectrum(mode, 0.62, c.frequency, 48000.0, 0.65);
            double left = 0.0, right = 0.0;
            for (std::size_t k = 0; k < t.size(); ++k) {
                left += std::hypot(t[k][0], t[k][1]);
                right += std::hypot(t[k][2], t[k][3]);
                if (k == 0 || k > c.count) {
                    for (double x : t[k])
                        ASSERT_EQ(x, 0.0) << mode << " " << c.frequency << " " << k;
                }
            }
            EXPECT_GT(std::hypot(t[1][0], t[1][1]), 0.0);
            EXPECT_NEAR(left, 0.82, 1e-5) << mode << " " << c.frequency;
            EXPECT_NEAR(right, 0.82, 1e-5) << mode << " " << c.frequency;
        }
    }
}

TEST(ChainModel, MeasurementCollapsesTheQuditAndUnlinksIt) {
    for (unsigned q : {0u, 5u}) {
        Model m(seed, 3, 2);
        m.evolve(0.3, 0.8, 0.75);
        const unsigned level = m.measure(q, 0.5);
        EXPECT_NEAR(population(m, q, level), 1.0, 1e-12);
        EXPECT_NEAR(m.norm_squared(), 1.0, 1e-12);
        for (const chain::Edge& e : m.edges) {
            if (e.a == q || e.b == q) {
                EXPECT_NEAR(e.bond, 0.0, 1e-12) << q;
            }
        }
    }
}

TEST(ChainFaults, AnUnreachedDrawTakesTheLastPopulatedLevel) {
    Model m(seed, 3, 0);
    // Half of the norm, all on level 0 of every qudit: a draw of 0.9 is
    // exceeded by no cumulative sum, and level 2 is empty.
    std::fill(m.re.begin(), m.re.end(), 0.0);
    std::fill(m.im.begin(), m.im.end(), 0.0);
    m.re[0] = std::sqrt(0.5);
    EXPECT_EQ(m.measure(3, 0.9), 0u);
    EXPECT_NEAR(m.norm_squared(), 1.0, 1e-12);
    EXPECT_EQ(population(m, 3, 0), m.norm_squared());
}

TEST(ChainFaults, NormalizeLeavesAZeroOrBrokenNormAlone) {
    Model zero(seed, 2, 0);
    std::fill(zero.re.begin(), zero.re.end(), 0.0);
    std::fill(zero.im.begin(), zero.im.end(), 0.0);
    zero.normalize();
    for (double x : zero.re) ASSERT_EQ(x, 0.0);
    // Nothing to collapse onto: the state stays as it is.
    EXPECT_EQ(zero.measure(0, 0.3), 1u);
    for (double x : zero.re) ASSERT_EQ(x, 0.0);

    Model broken(seed, 2, 0);
    broken.re[5] = std::numeric_limits<double>::infinity();
    const std::vector<double> before = broken.re;
    broken.normalize();
    EXPECT_EQ(broken.re, before);
}

TEST(ChainFaults, DimensionIsHeldToTwoThroughFour) {
    struct Case {
        double dimension;
        unsigned levels;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{9.0, 4}, Case{-3.0, 2}, Case{nan, 3}, Case{inf, 4}, Case{-inf, 2},
                         Case{2.5, 3}, Case{3.49, 3}}) {
        Chain engine(48000.0);
        engine.apply_patch(with(value::dimension, c.dimension));
        EXPECT_EQ(engine.model().levels, c.levels) << c.dimension;
        engine.action(EngineAction::simple(op::reset), with(value::dimension, c.dimension));
        EXPECT_EQ(engine.model().levels, c.levels) << c.dimension;
    }
}

TEST(ChainEngine, ModelIsRebuiltOnlyForStructureOrSeed) {
    Chain engine(48000.0);
    const Patch nan_patch = with(value::dimension, std::nan(""));
    engine.apply_patch(nan_patch);
    run(engine, nan_patch, 4000);
    const std::vector<double> evolved = engine.model().re;
    ASSERT_NE(evolved, Model(seed, 3, 0).re);
    engine.apply_patch(nan_patch); // NaN again: the same model
    engine.apply_patch(with(value::motion, 2.0));
    EXPECT_EQ(engine.model().re, evolved);

    Patch reseeded = chain_patch();
    reseeded.set_seed_words({77, 0, 0, 0});
    engine.apply_patch(reseeded);
    EXPECT_EQ(engine.model().re, Model(77, 3, 0).re);
    Patch mesh = reseeded;
    mesh.values[value::topology] = 2.0;
    mesh.values[value::dimension] = 4.0;
    engine.apply_patch(mesh);
    View v;
    engine.view(v, nullptr);
    EXPECT_EQ(v.text, "4096 basis states \u00b7 11 links");
    EXPECT_EQ(v.primary.size(), 24u);
    EXPECT_EQ(v.secondary.size(), 11u);
    ASSERT_EQ(v.segments.size(), 11u);
    EXPECT_EQ(v.segments[10][0], 1.0);
    EXPECT_EQ(v.segments[10][1], 3.0);
}

TEST(ChainEngine, DefaultViewAndMeasuringTheLastQudit) {
    Rack rack(48000.0);
    rack.configure(Engine::Chain, chain_patch(), true);
    View v = rack.view();
    EXPECT_EQ(v.text, "729 basis states \u00b7 6 links");
    EXPECT_EQ(v.primary.size(), 18u);
    testing::render(rack, 2000);
    rack.action(EngineAction::with_index(op::engine_action, 9));
    const auto& engine = dynamic_cast<const Chain&>(*rack.engine_instance(Engine::Chain));
    ASSERT_TRUE(engine.measured().has_value());
    const unsigned level = *engine.measured();
    v = rack.view();
    EXPECT_EQ(v.text,
              "729 basis states \u00b7 6 links \u00b7 measured level " + std::to_string(level));
    EXPECT_NEAR(v.primary[5 * 3 + level], 1.0, 1e-12);
    for (const auto& s : v.segments) {
        if (s[0] == 5.0 || s[1] == 5.0) {
            EXPECT_NEAR(s[2], 0.0, 1e-12);
        }
    }
}

TEST(ChainEngine, TablesChangeEvery80MsAlsoWhenFrozen) {
    for (const Patch& p : {chain_patch(), with(value::freeze, 1.0), with(value::motion, 0.0)}) {
        Chain engine(48000.0);
        const std::vector<double> start = engine.model().re;
        run(engine, p, 3839);
        EXPECT_EQ(engine.table_changes(), 0u);
        run(engine, p, 1);
        EXPECT_EQ(engine.table_changes(), 1u);
        run(engine, p, 3840);
        EXPECT_EQ(engine.table_changes(), 2u);
        const bool still = p.values[value::freeze] > 0.5 || p.values[value::motion] == 0.0;
        EXPECT_EQ(engine.model().re == start, still);
    }
}

TEST(ChainEngine, NotesHoldAndRelease) {
    Chain engine(48000.0);
    const Patch p = chain_patch();
    EXPECT_EQ(engine.note(), 48);
    engine.action(EngineAction::simple(op::sustain, 0), p);
    EXPECT_FALSE(engine.gate());
    engine.action(EngineAction::note_on(60, 1.0), p);
    engine.action(EngineAction::note_on(64, 1.0), p);
    engine.action(EngineAction::note_on(60, 1.0), p); // moves 60 to the end
    EXPECT_TRUE(engine.gate());
    engine.action(EngineAction::note_off(60), p);
    EXPECT_EQ(engine.note(), 64);
    engine.action(EngineAction::note_off(64), p);
    EXPECT_EQ(engine.note(), 64); // the release keeps its pitch
    EXPECT_FALSE(engine.gate());
    engine.action(EngineAction::simple(op::sustain, 1), p);
    EXPECT_TRUE(engine.gate());
}

TEST(ChainEngine, EnvelopeFollowsTheGateAndPitchGlides) {
    Chain engine(48000.0);
    Patch p = chain_patch();
    run(engine, p, 9600);
    EXPECT_NEAR(engine.envelope(), 1.0, 1e-9); // attack 35 ms, 0.2 s in
    EXPECT_EQ(engine.frequency(), chain::drone_frequency);
    engine.action(EngineAction::simple(op::sustain, 0), p);
    engine.action(EngineAction::note_on(69, 1.0), p);
    run(engine, p, 9600);
    EXPECT_NEAR(engine.frequency(), 440.0, 1e-6);
    engine.action(EngineAction::note_off(69), p);
    run(engine, p, 48000);
    // The release falls by e every quarter of its time (0.55 s / 4).
    EXPECT_NEAR(engine.envelope(), std::exp(-1.0 / 0.1375), 1e-6);
}

// A value that changes between two samples acts from the next one: a
// release moved halfway through falls at its new rate from there on.
TEST(ChainEngine, AChangedReleaseActsAtTheNextSample) {
    for (const double second : {0.2, 1.5}) {
        Chain engine(48000.0);
        Patch p = chain_patch();
        run(engine, p, 9600);
        engine.action(EngineAction::simple(op::sustain, 0), p);
        engine.action(EngineAction::note_off(48), p);
        p.values[value::release] = 0.8;
        run(engine, p, 4800);
        p.values[value::release] = second;
        run(engine, p, 4800);
        const double expected =
            std::exp(-4800.0 / (0.2 * 48000.0) - 4800.0 / (0.25 * second * 48000.0));
        EXPECT_NEAR(engine.envelope() / expected, 1.0, 1e-6) << second;
    }
}

TEST(ChainEngine, SoundIsReproducibleAndAudible) {
    Rack a(48000.0), b(48000.0);
    for (Rack* r : {&a, &b}) r->configure(Engine::Chain, chain_patch(), true);
    const auto x = testing::render(a, 12000);
    const auto y = testing::render(b, 12000);
    float peak = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(x[i].left, y[i].left) << i;
        ASSERT_EQ(x[i].right, y[i].right) << i;
        peak = std::max(peak, std::fabs(x[i].left));
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);
}

TEST(ChainEngine, SharedPhasorsPlayExactlyAsFourFourierOscillators) {
    std::array<chain::SharedPhasors::Coefficients, 4> sets{};
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t k = 1; k <= chain::partials; ++k) {
            sets[j][k] = {std::sin(0.3 * double(k * (j + 1))),
                          std::cos(0.7 * double(k + j)) / double(k)};
        }
    }
    // On AVX2 registers and on the plain build's.
    for (const bool wide : {true, false}) {
        chain::SharedPhasors shared;
        shared.use_wide_vectors(wide);
        std::vector<FourierOsc> separate(4, FourierOsc(chain::partials, chain::drone_frequency));
        for (FourierOsc& osc : separate) osc.use_wide_vectors(wide);
        double f = chain::drone_frequency;
        // Glides that cross the partial limit and then hold their frequency (the
        // rotations are kept), then one back down.
        for (const double target : {1500.0, 300.0}) {
            for (int n = 0; n < 3000; ++n) {
                f += 0.05 * (target - f);
                const auto out =
                    shared.sample({&sets[0], &sets[1], &sets[2], &sets[3]}, 48000.0, f, 24000.0);
                for (std::size_t j = 0; j < 4; ++j) {
                    ASSERT_EQ(out[j], separate[j].sample(sets[j], 48000.0, f, 24000.0))
                        << target << " " << n << " " << j << " " << wide;
                }
            }
        }
    }
}

TEST(ChainEngine, NoSampleIsEverNonFinite) {
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (std::size_t k = 0; k < 13; ++k) {
        for (double x : values) {
            Chain engine(48000.0);
            const Patch p = with(k, x);
            engine.apply_patch(p);
            engine.action(EngineAction::note_on(200, 1.0), p);
            engine.action(EngineAction::with_index(op::engine_action, ~0ull), p);
            for (int n = 0; n < 4000; ++n) {
                const Pair s = engine.sample(p);
                ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right))
                    << k << " " << x << " " << n;
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

void expect_same_network(const chain::Model& a, const chain::Model& b) {
    EXPECT_EQ(a.levels, b.levels);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.strides, b.strides);
    EXPECT_EQ(a.digits, b.digits);
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
    EXPECT_EQ(a.rates, b.rates);
    EXPECT_EQ(a.energy, b.energy);
    EXPECT_EQ(a.coupling, b.coupling);
    EXPECT_EQ(a.partial, b.partial);
    EXPECT_EQ(a.phase_cos, b.phase_cos);
    EXPECT_EQ(a.phase_sin, b.phase_sin);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.angles, b.angles);
    EXPECT_EQ(a.populations, b.populations);
    EXPECT_EQ(a.steps, b.steps);
    ASSERT_EQ(a.edges.size(), b.edges.size());
    for (std::size_t n = 0; n < a.edges.size(); ++n) {
        EXPECT_EQ(a.edges[n].joint, b.edges[n].joint);
        EXPECT_EQ(a.edges[n].a, b.edges[n].a);
        EXPECT_EQ(a.edges[n].b, b.edges[n].b);
        EXPECT_EQ(a.edges[n].weight, b.edges[n].weight);
        EXPECT_EQ(a.edges[n].bond, b.edges[n].bond);
    }
}

// A model rebuilt in place, from any earlier network and evolved state,
// is the network built anew; from the thread's ring of fresh networks too.
TEST(ChainModel, RebuildingInPlaceGivesTheFreshNetwork) {
    struct Case {
        unsigned levels, topology;
    };
    chain::Model reused(0xC1A17E26u, 4, 2);
    reused.evolve(0.1, 1.5, 2.0);
    for (const Case c : {Case{2, 0}, Case{4, 2}, Case{3, 1}, Case{2, 2}, Case{4, 0}, Case{3, 2}}) {
        for (const std::uint32_t s : {0xC1A17E26u, 77u}) {
            reused.rebuild(s, c.levels, c.topology);
            expect_same_network(reused, chain::Model(s, c.levels, c.topology));
            expect_same_network(chain::fresh_model(s, c.levels, c.topology),
                                chain::Model(s, c.levels, c.topology));
            reused.evolve(0.12, 2.5, 2.5); // the next rebuild starts from a moved state
        }
    }
}

// Under modulation of the level count at every block the network is
// replaced at most once per tick, and the engine sounds exactly as one
// that replaces it at every change.
TEST(ChainEngine, ALevelCountModulatedEveryBlockSoundsAsRebuildingAtEveryChange) {
    chain::Chain deferred(48000.0);
    chain::Chain immediate(48000.0);
    Patch p = Patch::for_engine(Engine::Chain);
    p.values[chain::value::motion] = 2.5;
    p.values[chain::value::mixing] = 2.0;
    std::uint32_t x = 12345;
    for (std::size_t block = 0; block < 200; ++block) {
        x = x * 1664525u + 1013904223u;
        p.values[chain::value::dimension] = 2.0 + 2.0 * static_cast<double>(x >> 8) * 0x1p-24;
        if (block % 37 == 5) p.values[chain::value::topology] = static_cast<double>(block % 3);
        deferred.apply_patch(p);
        immediate.apply_patch(p);
        (void)immediate.model(); // builds the replacement at once
        for (std::size_t i = 0; i < 64; ++i) {
            const Pair a = deferred.sample(p);
            const Pair b = immediate.sample(p);
            ASSERT_EQ(a.left, b.left) << block << " " << i;
            ASSERT_EQ(a.right, b.right) << block << " " << i;
        }
    }
    expect_same_network(deferred.model(), immediate.model());
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// Rates and vector builds the shared phasors are checked in: the plain
// build, AVX2 registers, and AVX-512 registers for runs where the processor
// has them (AVX2 otherwise).
struct PhasorCase {
    double rate;
    bool wide;
    bool eight = false;
};
constexpr std::array<PhasorCase, 7> phasor_cases{{{44100.0, true, true},
                                                  {44100.0, true, false},
                                                  {48000.0, true, true},
                                                  {48000.0, true, false},
                                                  {96000.0, true, true},
                                                  {48000.0, false},
                                                  {96000.0, false}}};

// A table of random weights (partial k's about 1/k) and the draws behind it.
struct RandomTable {
    std::uint32_t x;
    chain::SharedPhasors::SideBySide table{};

    double draw() noexcept {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<double>(x) * 0x1p-32;
    }
    void refill() noexcept {
        for (std::size_t k = 1; k <= chain::partials; ++k) {
            for (std::size_t j = 0; j < 4; ++j) {
                table[k].a[j] = (draw() - 0.5) / double(k);
                table[k].b[j] = (draw() - 0.5) / double(k);
            }
        }
    }
};

// The phasors under test and the reference sampled one at a time, both in
// the case's vector build, over a random table.
struct PhasorRig {
    chain::SharedPhasors tested, single;
    RandomTable random;
    double limit;

    PhasorRig(const PhasorCase& c, std::uint32_t seed) : random{seed}, limit(c.rate / 2.0) {
        tested.use_wide_vectors(c.wide, c.eight);
        single.use_wide_vectors(c.wide, false);
        random.refill();
    }
};

// Two samples worked out side by side give the bits of one at a time:
// through glides across the partial limit, held notes, next frequencies
// guessed wrong, and tables that change where no guess was given.
TEST(ChainEngine, SharedPhasorsSampledInPairsPlayAsOneAtATime) {
    for (const PhasorCase c : phasor_cases) {
        PhasorRig rig(c, 2463534242u);
        chain::SharedPhasors& paired = rig.tested;
        chain::SharedPhasors& single = rig.single;
        const chain::SharedPhasors::SideBySide& table = rig.random.table;
        const auto draw = [&] { return rig.random.draw(); };
        const auto refill = [&] { rig.random.refill(); };
        const double limit = rig.limit;
        double f = chain::drone_frequency;
        double target = 2000.0;
        for (int n = 0; n < 20000; ++n) {
            if (n % 3000 == 0) target = 40.0 + 1900.0 * draw();
            f += 0.002 * (target - f);
            double next = f + 0.002 * (target - f);
            const double u = draw();
            if (u < 0.02) next *= 1.001; // a note arrives between the two
            const bool table_moves = u > 0.995;
            if (table_moves) next = std::numeric_limits<double>::quiet_NaN();
            const auto a = paired.sample(table, c.rate, f, limit, next);
            const auto b = single.sample(table, c.rate, f, limit);
            for (std::size_t j = 0; j < 4; ++j)
                ASSERT_EQ(a[j], b[j]) << c.rate << " " << c.wide << " " << n << " " << j;
            if (table_moves) refill();
        }
    }
}

// Runs of samples, four worked out side by side, give the bits of one at a
// time: through glides (four new frequencies at once) across the partial
// limit, held notes, glides that settle inside a group, runs of any length
// after a sample worked out ahead, and tables that change between runs.
TEST(ChainEngine, SharedPhasorsRenderedInRunsPlayAsOneAtATime) {
    for (const PhasorCase c : phasor_cases) {
        PhasorRig rig(c, 88172645u);
        chain::SharedPhasors& run = rig.tested;
        chain::SharedPhasors& single = rig.single;
        const chain::SharedPhasors::SideBySide& table = rig.random.table;
        const auto draw = [&] { return rig.random.draw(); };
        const auto refill = [&] { rig.random.refill(); };
        const double limit = rig.limit;
        double f = chain::drone_frequency;
        double target = 2000.0;
        std::array<double, 64> frequencies{};
        std::array<std::array<double, 4>, 64> out{};
        for (int n = 0; n < 900; ++n) {
            // Glides across the limit, and notes held long enough to settle.
            if (n % 90 == 0) target = 40.0 + 1900.0 * draw();
            const double rate_of_glide = n % 180 < 90 ? 0.002 : 0.4;
            const auto length = static_cast<std::size_t>(1 + 63 * draw());
            for (std::size_t i = 0; i < length; ++i) {
                f += rate_of_glide * (target - f);
                frequencies[i] = f;
            }
            // Now and then the run starts on a sample worked out ahead.
            if (draw() < 0.2) {
                f += rate_of_glide * (target - f);
                const double next = f + rate_of_glide * (target - f);
                const auto a = run.sample(table, c.rate, f, limit, next);
                const auto b = single.sample(table, c.rate, f, limit);
                for (std::size_t j = 0; j < 4; ++j) ASSERT_EQ(a[j], b[j]) << n;
                for (std::size_t i = 0; i < length; ++i) {
                    frequencies[i] =
                        i == 0 ? next
                               : frequencies[i - 1] + rate_of_glide * (target - frequencies[i - 1]);
                }
                f = frequencies[length - 1];
            }
            run.render(table, c.rate, std::span<const double>(frequencies.data(), length), limit,
                       std::span(out.data(), length));
            for (std::size_t i = 0; i < length; ++i) {
                const auto b = single.sample(table, c.rate, frequencies[i], limit);
                for (std::size_t j = 0; j < 4; ++j)
                    ASSERT_EQ(out[i][j], b[j])
                        << c.rate << " " << c.wide << " " << n << " " << i << " " << j;
            }
            if (draw() < 0.1) refill();
        }
    }
}

// Uniform draws in [0, 1) from a linear congruential sequence.
struct Uniform {
    std::uint32_t x;
    double operator()() noexcept {
        x = x * 1664525u + 1013904223u;
        return static_cast<double>(x >> 8) * 0x1p-24;
    }
};

// The engine plays the same bits with and without the samples worked out
// in pairs, under notes struck at any sample, a moving patch and ticks.
TEST(ChainEngine, PairedSamplesSoundAsOneAtATime) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        chain::Chain paired(rate), single(rate);
        single.use_lookahead(false);
        Patch p = chain_patch();
        p.values[value::motion] = 2.2;
        Uniform draw{99991u};
        for (int block = 0; block < 220; ++block) {
            p.values[value::brightness] = draw();
            p.values[value::width] = draw();
            p.values[value::attack] = 0.01 + 0.05 * draw();
            if (block % 50 == 7) p.values[value::mode] = static_cast<double>(block % 3);
            paired.apply_patch(p);
            single.apply_patch(p);
            for (int i = 0; i < 64; ++i) {
                if (draw() < 0.01) {
                    const auto note = static_cast<std::uint8_t>(30 + 60 * draw());
                    const EngineAction a = draw() < 0.7 ? EngineAction::note_on(note, 0.9)
                                                        : EngineAction::note_off(note);
                    paired.action(a, p);
                    single.action(a, p);
                }
                const Pair s = paired.sample(p);
                const Pair t = single.sample(p);
                ASSERT_EQ(s.left, t.left) << rate << " " << block << " " << i;
                ASSERT_EQ(s.right, t.right) << rate << " " << block << " " << i;
            }
        }
    }
}

// Runs of samples (oscillators first, then the envelope, high-pass and
// echo over them) play the bits of one sample at a time: runs of many
// lengths, longer and shorter than the engine's stretch, notes and gate
// changes between runs, ticks and crossfades inside them, a moving patch.
TEST(ChainEngine, RunsOfSamplesSoundAsOneAtATime) {
    for (const PhasorCase c : phasor_cases) {
        const double rate = c.rate;
        chain::Chain run(rate), single(rate);
        run.use_wide_vectors(c.wide, c.eight);
        single.use_wide_vectors(c.wide, false);
        // The reference works out one sample at a time, none ahead.
        single.use_lookahead(false);
        Patch p = chain_patch();
        p.values[value::motion] = 2.2;
        Uniform draw{31337u};
        std::vector<Pair> out;
        for (int block = 0; block < 300; ++block) {
            p.values[value::brightness] = draw();
            p.values[value::volume] = draw();
            p.values[value::space] = draw();
            p.values[value::attack] = 0.01 + 0.05 * draw();
            p.values[value::release] = 0.01 + 0.2 * draw();
            if (block % 50 == 7) p.values[value::mode] = static_cast<double>(block % 3);
            run.apply_patch(p);
            single.apply_patch(p);
            if (draw() < 0.3) {
                const auto note = static_cast<std::uint8_t>(30 + 60 * draw());
                const EngineAction a =
                    draw() < 0.6 ? EngineAction::note_on(note, 0.9) : EngineAction::note_off(note);
                run.action(a, p);
                single.action(a, p);
            }
            if (block == 150) {
                const EngineAction a = EngineAction::simple(op::sustain, 0);
                run.action(a, p);
                single.action(a, p);
            }
            constexpr std::array<std::size_t, 6> lengths{64, 1, 63, 200, 17, 129};
            out.assign(lengths[static_cast<std::size_t>(block) % lengths.size()], Pair{});
            run.sample_run(p, out);
            for (std::size_t i = 0; i < out.size(); ++i) {
                const Pair t = single.sample(p);
                ASSERT_TRUE(testing::same_bits(out[i], t)) << rate << " " << block << " " << i;
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// Voices of one thread that share their network's evolution sound as
// voices that each work theirs out alone: made together and apart, under a
// level count and a link strength that move, and with one voice's network
// measured apart from the others.
TEST(ChainEngine, VoicesSharingTheirEvolutionSoundAsVoicesAlone) {
    constexpr std::size_t count = 4;
    constexpr std::array<std::size_t, count> start{0, 0, 7, 31};
    std::vector<Patch> patches;
    Patch p = chain_patch();
    p.values[value::motion] = 2.0;
    Uniform draw{4242u};
    for (int block = 0; block < 150; ++block) {
        if (block % 10 == 0) p.values[value::dimension] = 2.0 + 2.0 * draw();
        if (block % 25 == 3) p.values[value::coupling] = 2.5 * draw();
        patches.push_back(p);
    }
    const auto play = [&](Chain& c, std::size_t v, std::size_t block, std::vector<Pair>& out) {
        const Patch& q = patches[block];
        c.apply_patch(q);
        if (block == start[v])
            c.action(EngineAction::note_on(static_cast<std::uint8_t>(40 + 7 * v), 0.9), q);
        if (v == 2 && block == 60) c.action(EngineAction::with_index(op::engine_action, 3), q);
        for (int i = 0; i < 64; ++i) out.push_back(c.sample(q));
    };
    // Each voice alone on a thread of its own: no other voice's evolution.
    std::vector<std::vector<Pair>> alone(count), together(count);
    for (std::size_t v = 0; v < count; ++v) {
        std::thread([&, v] {
            std::optional<Chain> c;
            for (std::size_t block = start[v]; block < patches.size(); ++block) {
                if (!c) c.emplace(48000.0);
                play(*c, v, block, alone[v]);
            }
        }).join();
    }
    // Together on one thread, block by block, voice after voice.
    std::array<std::optional<Chain>, count> voices;
    for (std::size_t block = 0; block < patches.size(); ++block) {
        for (std::size_t v = 0; v < count; ++v) {
            if (block < start[v]) continue;
            if (!voices[v]) voices[v].emplace(48000.0);
            play(*voices[v], v, block, together[v]);
        }
    }
    for (std::size_t v = 0; v < count; ++v) {
        ASSERT_EQ(alone[v].size(), together[v].size());
        for (std::size_t n = 0; n < alone[v].size(); ++n) {
            ASSERT_EQ(alone[v][n].left, together[v][n].left) << v << " " << n;
            ASSERT_EQ(alone[v][n].right, together[v][n].right) << v << " " << n;
        }
    }
}

} // namespace
} // namespace sarnet::dsp
