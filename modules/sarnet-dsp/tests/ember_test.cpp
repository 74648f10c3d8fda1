/*
 * Tests the Ember instrument by building it from a seeded patch, driving it with samples, actions
 * or bare control steps, and reading its public state: gate, body modes, fire cells and counters.
 * Settings enter through apply_patch, which the made helper calls first; the run helper then
 * passes an empty patch to every sample. Calling control_step directly advances the fire without
 * rendering audio, so minutes of burning can be tested quickly. The last test goes through a Rack
 * to check the heat signal and how a played note survives a new configure.
 */
#include "modules/sarnet-dsp/engines/ember.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sarnet::dsp {
namespace {

using ember::Instrument;
namespace value = ember::value;

constexpr double rate = 48000.0;

// Only the first seed word varies; the other three are zero. The fixed default seed keeps the fire
// the same from run to run, so thresholds in the tests are repeatable.
Patch with(std::initializer_list<std::pair<std::size_t, double>> values,
           std::uint32_t seed = 0xC1A17E26u) {
    Patch p = sarnet::dsp::testing::patch_with(Engine::Ember, values);
    p.set_seed_words({seed, 0, 0, 0});
    return p;
}

std::unique_ptr<Instrument> made(const Patch& p) {
    auto engine = create_engine(Engine::Ember, rate);
    // Ownership moves from the base pointer to the derived one: release gives up the engine and
    // the new unique_ptr takes it. The engine created for Ember must therefore be an Instrument.
    auto ember = std::unique_ptr<Instrument>(dynamic_cast<Instrument*>(engine.release()));
    ember->apply_patch(p);
    return ember;
}

struct Played {
    double peak = 0.0;
    double energy = 0.0;
    bool finite = true;
};

Played run(Instrument& e, std::size_t frames) {
    Played r;
    for (std::size_t i = 0; i < frames; ++i) {
        // The patch argument is empty, so what sounds is decided by the patch applied before and
        // by the actions since.
        const Pair s = e.sample(Patch{});
        r.finite = r.finite && std::isfinite(s.left) && std::isfinite(s.right);
        // A NaN never wins the comparison in std::max, so peak would silently skip it; that is why
        // finite is tracked separately.
        r.peak = std::max({r.peak, std::fabs(s.left), std::fabs(s.right)});
        r.energy += s.left * s.left + s.right * s.right;
    }
    return r;
}

TEST(EmberGate, DroneSoundsWithoutNotesAndNotesOpenOnlyTheirOwnGate) {
    auto drone = made(with({}));
    EXPECT_GT(run(*drone, 24000).energy, 0.0);
    EXPECT_NEAR(drone->gate, 1.0, 1e-9);

    const Patch off = with({{value::drone, 0.0}});
    auto e = made(off);
    // Exactly zero, not merely quiet: with the drone off and no note yet, nothing may leak through
    // the gate.
    EXPECT_EQ(run(*e, 4800).energy, 0.0);
    e->action(EngineAction::note_on(60, 1.0), off);
    run(*e, 4800);
    EXPECT_GT(e->gate, 0.999);
    e->action(EngineAction::note_off(62), off); // another note's off
    run(*e, 4800);
    EXPECT_GT(e->gate, 0.999);
    e->action(EngineAction::note_off(60), off);
    // 4800 frames are 0.1 s, long enough for the release to bring the gate below 0.001.
    run(*e, 4800);
    EXPECT_LT(e->gate, 1e-3);
}

TEST(EmberBody, NoteAndMaterialTuneTheSixPartials) {
    struct Case {
        std::uint8_t note;
        double material;
        std::size_t row;
    };
    // Material picks a row of ratios by rounding and is held to the last row: 1.4 gives row 1 and
    // 9.0 gives row 2. Note 127 has a base of about 12544 Hz, so partials with a ratio above
    // roughly 1.65 meet the cap of 0.43 · 48000 = 20640 Hz.
    for (const Case c : {Case{60, 0.0, 0}, Case{60, 1.4, 1}, Case{48, 2.0, 2}, Case{127, 2.0, 2},
                         Case{60, 9.0, 2}}) {
        const Patch p = with({{value::material, c.material}});
        auto e = made(p);
        e->action(EngineAction::note_on(c.note, 1.0), p);
        run(*e, 48000); // 240 glide steps
        const double f0 = 440.0 * std::exp2((c.note - 69.0) / 12.0);
        for (std::size_t j = 0; j < ember::body_modes; ++j) {
            const double expected = std::min(f0 * ember::body_ratios[c.row][j], 0.43 * rate);
            // The modes store the sine and cosine of their angle per sample. atan2 recovers that
            // angle, and rate / 2π turns it into Hz; the cap below half the rate keeps the angle
            // under π, so it is unambiguous.
            const double f =
                std::atan2(e->modes[j].sin, e->modes[j].cos) * rate / (2.0 * std::numbers::pi);
            EXPECT_NEAR(f, expected, 1e-6 * expected) << int(c.note) << " " << j;
            // Gains fall with the mode index: 1 for j = 0, 2/3 for j = 1, 1/2 for j = 2.
            EXPECT_DOUBLE_EQ(e->modes[j].gain, 2.0 / (j + 2.0));
        }
    }
    // Wood at note 60: 261.63 Hz.
    EXPECT_NEAR(440.0 * std::exp2(-9.0 / 12.0), 261.63, 0.005);
}

TEST(EmberFire, TriggersIgniteOneCellOrAll) {
    struct Case {
        double value;
        int cell; // -1: every cell
    };
    const double nan = std::nan("");
    // The fraction is cut off, so 31.9 means cell 31. Values outside the cells, as well as NaN and
    // infinity, address the whole fire.
    for (const Case c : {Case{5.0, 5}, Case{31.9, 31}, Case{40.0, -1}, Case{-1.0, -1},
                         Case{nan, -1}, Case{std::numeric_limits<double>::infinity(), -1}}) {
        auto e = made(with({}));
        e->cells[9].fuel = 0.0; // a piece with nothing left stays cold
        e->cells[9].char_ = 0.0;
        // Copied after cell 9 is emptied and with no frames played before the trigger, so the
        // trigger is the only cause of a temperature change.
        const auto before = e->cells;
        e->action(EngineAction::with_f64(op::trigger, c.value), Patch{});
        for (std::size_t k = 0; k < ember::cell_count; ++k) {
            const bool lit = k != 9 && (c.cell < 0 || static_cast<int>(k) == c.cell);
            // Ignition adds 0.45 up to a ceiling of 2.4: a cell at 0.8 goes to 1.25, one at 2.2
            // stops at 2.4.
            const double expected =
                lit ? std::min(before[k].temperature + 0.45, 2.4) : before[k].temperature;
            EXPECT_EQ(e->cells[k].temperature, expected) << c.value << " " << k;
        }
    }
}

TEST(EmberFire, APieceFracturesAtMostSixTimes) {
    auto e = made(with({{value::strength, 0.0},
                        {value::feed, 0.0},
                        {value::evolution, 1.0},
                        {value::resin, 1.0}}));
    for (int i = 0; i < 3000; ++i) e->control_step(); // 100 s of fire
    // More fractures than there are cells means that some pieces broke repeatedly, so the limit is
    // really put to the test.
    EXPECT_GT(e->fracture_count, 32u);
    unsigned most = 0;
    for (const auto& c : e->cells) most = std::max<unsigned>(most, c.fractures);
    // Equality shows both that the limit holds and that at least one piece reached it.
    EXPECT_EQ(most, 6u);
}

TEST(EmberFire, WithoutFeedingTheFireBurnsOut) {
    auto e = made(with({{value::feed, 0.0}, {value::evolution, 1.0}}));
    for (int i = 0; i < 20000; ++i) e->control_step(); // 11 minutes of fire
    double fuel = 0.0, temperature = 0.0;
    for (const auto& c : e->cells) {
        fuel += c.fuel;
        temperature += c.temperature;
    }
    // Sums are divided by the 32 cells, so the bounds apply to the average piece and a single one
    // may still lie above them.
    EXPECT_LT(fuel / 32.0, 0.06);
    EXPECT_LT(temperature / 32.0, 0.4); // from about 0.8 at laying, near the ignition point
    EXPECT_LT(e->flame_target.left + e->flame_target.right, 1e-3);
}

TEST(EmberFire, FreezeHoldsTheCellsWhileTheSoundGoesOn) {
    auto e = made(with({}));
    run(*e, 4800);
    // Freeze arrives while the instrument is running, and the state is copied after it, so the
    // exact comparisons cover just the frozen frames.
    e->apply_patch(with({{value::freeze, 1.0}}));
    const auto before = e->cells;
    const double time = e->sim_time;
    const Played r = run(*e, 9600);
    EXPECT_GT(r.energy, 0.0);
    for (std::size_t k = 0; k < ember::cell_count; ++k) {
        EXPECT_EQ(e->cells[k].temperature, before[k].temperature);
        EXPECT_EQ(e->cells[k].fuel, before[k].fuel);
    }
    EXPECT_EQ(e->sim_time, time);
}

TEST(EmberFire, MoistureChangesWetEveryPiece) {
    Patch p = with({});
    auto e = made(p);
    run(*e, 480);
    const auto before = e->cells;
    p.values[value::water] = 0.52;
    e->apply_patch(p);
    for (std::size_t k = 0; k < ember::cell_count; ++k) {
        // The expected rise is 0.8 · 0.2 = 0.16 for every piece, held within 0 to 1: a piece at
        // 0.9 ends at 1.0. It happens inside apply_patch, with no frame played in between.
        EXPECT_NEAR(e->cells[k].moisture, std::clamp(before[k].moisture + 0.8 * 0.2, 0.0, 1.0),
                    1e-12);
    }
}

TEST(EmberSeed, EqualSeedsPlayAlikeAndSeedZeroIsSeedOne) {
    auto output = [](const Patch& p) {
        auto e = made(p);
        std::vector<double> out;
        for (int i = 0; i < 4800; ++i) {
            const Pair s = e->sample(Patch{});
            out.push_back(s.left);
        }
        return out;
    };
    // Seed 0 is replaced by 1, so the two patches must give identical samples. The 77 and 78 pair
    // guards against a seed that has no effect at all.
    EXPECT_EQ(output(with({}, 0)), output(with({}, 1)));
    EXPECT_EQ(output(with({}, 77)), output(with({}, 77)));
    EXPECT_NE(output(with({}, 77)), output(with({}, 78)));

    auto e = made(with({}));
    e->fuel(0);
    const auto zero = e->cells;
    EXPECT_EQ(e->fuel_seed, 1u);
    e->fuel(1);
    for (std::size_t k = 0; k < ember::cell_count; ++k)
        EXPECT_EQ(e->cells[k].toughness, zero[k].toughness);

    e->action(EngineAction::simple(op::reseed), Patch{});
    // Reseeding derives the next seed from the current one, so a series of reseeds is repeatable.
    // From 1 it gives 1015568748.
    EXPECT_EQ(e->fuel_seed, 1u * 1664525u + 1013904223u);
}

TEST(EmberOutput, LimitedFiniteForAnyPatch) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    Patch loud = with({});
    for (std::size_t k = 0; k < 15; ++k) loud.values[k] = 1.0;
    loud.values[value::body] = 0.0;
    Patch broken = with({});
    // Cycles NaN, +infinity and -infinity through all values, so every setting is unusable at
    // once.
    for (std::size_t k = 0; k < ember::value_count; ++k)
        broken.values[k] = k % 3 == 0 ? nan : (k % 3 == 1 ? inf : -inf);
    for (const Patch& p : {loud, broken}) {
        auto e = made(p);
        e->action(EngineAction::with_f64(op::trigger, -1.0), p);
        const Played r = run(*e, 96000);
        EXPECT_TRUE(r.finite);
        EXPECT_LE(r.peak, 0.88 + 1e-12);
        if (&p == &loud) {
            EXPECT_GT(r.peak, 0.87); // the limiter was at work
        }
    }
}

TEST(EmberView, CellsCountersAndPeakReadOnce) {
    auto e = made(with({}));
    run(*e, 4800);
    View v;
    e->view(v, nullptr);
    ASSERT_EQ(v.primary.size(), 224u);
    // Each cell takes seven consecutive numbers, 32 · 7 = 224 in total. Cell 3 starts at index 21,
    // with the temperature first and the flash last, at 27.
    EXPECT_EQ(v.primary[7 * 3 + 0], e->cells[3].temperature);
    EXPECT_EQ(v.primary[7 * 3 + 6], e->cells[3].flash);
    ASSERT_EQ(v.secondary.size(), 4u);
    EXPECT_EQ(v.secondary[1], static_cast<double>(0xC1A17E26u));
    EXPECT_GT(v.secondary[3], 0.0);
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(v.text.rfind("Heat ", 0), 0u);
    EXPECT_NE(v.text.find(" fractures"), std::string::npos);
    // No frames are played between the two views. Reading the peak clears it, so the second view
    // reports 0.
    e->view(v, nullptr);
    EXPECT_EQ(v.secondary[3], 0.0);
}

TEST(EmberHost, HeatSignalAndNoteHandOver) {
    Rack rack(rate);
    EXPECT_EQ(rack.graph_tap(Signal::Heat), 0.0);
    rack.configure(Engine::Ember, Patch::for_engine(Engine::Ember), true);
    testing::render(rack, 480);
    auto& e = dynamic_cast<Instrument&>(*rack.engine_instance(Engine::Ember));
    double sum = 0.0;
    for (const auto& c : e.cells) sum += c.temperature;
    // 76.8 is 32 cells times the temperature ceiling of 2.4, so the signal is the mean temperature
    // as a share of the hottest possible fire.
    EXPECT_DOUBLE_EQ(rack.graph_tap(Signal::Heat), sum / 76.8);

    rack.action(EngineAction::note_on(55, 1.0));
    const auto driven = e.note_driven();
    ASSERT_TRUE(driven);
    EXPECT_EQ(driven->note, 55.0);
    // Beside the played note, the Note setting in force at the time is kept. While a configure
    // brings that same 48, the played 55 stays.
    EXPECT_EQ(driven->param, 48.0);
    // A later configure with the unchanged Note keeps the played one.
    rack.configure(Engine::Ember, Patch::for_engine(Engine::Ember), true);
    EXPECT_EQ(e.params[value::note], 55.0);
    e.set_note_driven({50.0, 48.0});
    EXPECT_EQ(e.params[value::note], 50.0);
}

} // namespace
} // namespace sarnet::dsp
