#include "modules/sarnet-dsp/engines/contact.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace sarnet::dsp {
namespace {

using contact::Instrument;

constexpr double rate = 48000.0;

Patch with(std::initializer_list<std::pair<std::size_t, double>> values) {
    return sarnet::dsp::testing::patch_with(Engine::Contact, values);
}

// Renders `frames` frames and returns the largest flash and |sample| seen.
struct Played {
    double flash = 0.0;
    double peak = 0.0;
    bool finite = true;
};
Played run(Instrument& c, std::size_t frames) {
    Played r;
    const Patch p{};
    for (std::size_t i = 0; i < frames; ++i) {
        const Pair s = c.sample(p);
        r.finite = r.finite && std::isfinite(s.left) && std::isfinite(s.right);
        r.peak = std::max({r.peak, std::fabs(s.left), std::fabs(s.right)});
        r.flash = std::max(r.flash, c.flash);
    }
    return r;
}

TEST(ContactView, ReadyWithoutVoicesThenAStateWord) {
    Instrument c(rate);
    View v;
    c.view(v, nullptr);
    EXPECT_EQ(v.text, "Ready · charge 0% · depth 72%");
    ASSERT_EQ(v.primary.size(), 5u);
    EXPECT_EQ(v.primary[4], 0.0);

    struct Case {
        double depth;
        const char* word;
    };
    for (const Case k : {Case{0.03, "Disconnected"}, Case{1.0, "Seated"}}) {
        Instrument d(rate);
        d.apply_patch(with({{contact::value::depth, k.depth}, {contact::value::motion, 0.0}}));
        d.action(EngineAction::note_on(60, 1.0), Patch{});
        run(d, 4800);
        d.view(v, nullptr);
        EXPECT_EQ(v.text.rfind(k.word, 0), 0u) << v.text;
        EXPECT_EQ(v.primary[4], 1.0);
    }
}

TEST(ContactArcs, FireOnlyBetweenInsertionAndFullDepth) {
    struct Case {
        double depth;
        bool arcs;
    };
    for (const Case k :
         {Case{0.03, false}, Case{0.3, true}, Case{0.84, false}, Case{0.95, false}}) {
        Instrument c(rate);
        c.apply_patch(with({{contact::value::depth, k.depth}, {contact::value::motion, 0.0}}));
        c.action(EngineAction::note_on(57, 1.0), Patch{});
        const Played r = run(c, 9600);
        EXPECT_EQ(r.flash > 0.0, k.arcs) << k.depth;
        if (k.depth < 0.045) {
            EXPECT_EQ(c.insertion, 0.0);
            EXPECT_EQ(c.voices[0].charge, 0.0);
            EXPECT_EQ(c.voices[0].heat, 0.0);
        }
    }
}

TEST(ContactVoices, SeventhHeldNoteQuickReleasesTheQuietestAndNinthIsRemoved) {
    Instrument c(rate);
    for (std::uint8_t n = 60; n < 66; ++n) {
        c.action(EngineAction::note_on(n, 1.0), Patch{});
        run(c, 48); // later notes have had less attack
    }
    ASSERT_EQ(c.held_count(), 6u);
    c.action(EngineAction::note_on(70, 1.0), Patch{});
    EXPECT_EQ(c.held_count(), 6u);
    ASSERT_EQ(c.voices.size(), 7u);
    EXPECT_FALSE(c.voices[5].gate); // key 65, the newest before 70, had the smallest envelope
    EXPECT_TRUE(c.voices[5].quick);
    EXPECT_EQ(c.voices[5].key, 65);

    c.action(EngineAction::note_on(71, 1.0), Patch{});
    ASSERT_EQ(c.voices.size(), 8u);
    const double quietest =
        std::min_element(c.voices.begin(), c.voices.end(), [](auto& a, auto& b) {
            return a.env < b.env;
        })->env;
    const std::uint32_t quietest_serial =
        std::min_element(c.voices.begin(), c.voices.end(), [](auto& a, auto& b) {
            return a.env < b.env;
        })->serial;
    c.action(EngineAction::note_on(72, 1.0), Patch{});
    EXPECT_EQ(c.voices.size(), 8u);
    for (const auto& v : c.voices) {
        EXPECT_NE(v.serial, quietest_serial) << quietest;
    }
}

TEST(ContactReset, FadesOutAndClearsUnlessANoteComesWithin35Ms) {
    for (bool note_after : {false, true}) {
        Instrument c(rate);
        c.action(EngineAction::note_on(60, 1.0), Patch{});
        run(c, 2400);
        c.action(EngineAction::simple(op::reset), Patch{});
        EXPECT_EQ(c.reset_countdown, static_cast<std::uint64_t>(std::ceil(0.035 * rate)));
        run(c, 960); // 20 ms
        EXPECT_LT(c.gain, 0.01);
        if (note_after) c.action(EngineAction::note_on(62, 1.0), Patch{});
        run(c, 960);
        if (note_after) {
            EXPECT_EQ(c.reset_countdown, 0u);
            EXPECT_FALSE(c.voices.empty());
            EXPECT_GT(c.gain, 0.99);
        } else {
            EXPECT_TRUE(c.voices.empty());
            EXPECT_EQ(c.gain, 0.0);
        }
    }
}

TEST(ContactNotes, LatchDroneAndTrigger) {
    Instrument c(rate);
    c.action(EngineAction::simple(op::sustain, 1), Patch{});
    c.action(EngineAction::note_on(60, 1.0), Patch{});
    c.action(EngineAction::note_off(60), Patch{});
    EXPECT_TRUE(c.voices.back().gate); // latched notes ignore their note-off
    c.action(EngineAction::note_on(60, 1.0), Patch{});
    EXPECT_FALSE(c.voices.back().gate); // a second note-on unlatches
    c.action(EngineAction::note_on(64, 1.0), Patch{});
    c.action(EngineAction::simple(op::sustain, 0), Patch{});
    EXPECT_EQ(c.held_count(), 0u);

    Instrument d(rate);
    d.apply_patch(with({{contact::value::drone, 1.0}}));
    ASSERT_EQ(d.voices.size(), 1u);
    EXPECT_EQ(d.voices[0].key, contact::free_key);
    d.action(EngineAction::note_on(67, 1.0), Patch{});
    ASSERT_EQ(d.voices.size(), 3u);
    EXPECT_FALSE(d.voices[0].gate); // the earlier drone voice, quickly released
    EXPECT_EQ(d.voices[1].key, contact::free_key);
    EXPECT_EQ(d.voices[2].key, 67);
    EXPECT_EQ(d.voices[1].freq, d.voices[2].freq);
    d.apply_patch(with({{contact::value::drone, 0.0}}));
    EXPECT_FALSE(d.voices[1].gate);

    d.action(EngineAction::with_f64(op::trigger, 1.0), Patch{});
    EXPECT_EQ(d.voices.back().key, contact::free_key);
    EXPECT_NEAR(d.voices.back().freq, 392.0, 0.01); // the last note, 67
}

TEST(ContactPatch, AppliesAtOnceBeforeTheFirstNoteAndGlidesAfter) {
    Instrument c(rate);
    c.apply_patch(with({{contact::value::level, 0.2}}));
    EXPECT_EQ(c.params[contact::value::level], 0.2);
    c.action(EngineAction::note_on(60, 1.0), Patch{});
    c.apply_patch(with({{contact::value::level, 1.0}}));
    EXPECT_EQ(c.params[contact::value::level], 0.2);
    run(c, 4800); // 100 ms against a 12 ms glide
    EXPECT_NEAR(c.params[contact::value::level], 1.0, 1e-3);
}

TEST(ContactOutput, BoundedFiniteAndDeterministic) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const Patch loud = with({{contact::value::voltage, 1.0},
                             {contact::value::resonance, 1.0},
                             {contact::value::level, 1.0},
                             {contact::value::space, 1.0},
                             {contact::value::depth, 0.3}});
    Patch broken = Patch::for_engine(Engine::Contact);
    for (std::size_t k = 0; k < 13; ++k)
        broken.values[k] = k % 3 == 0 ? nan : (k % 3 == 1 ? inf : -inf);
    for (const Patch& p : {loud, broken}) {
        Instrument a(rate);
        Instrument b(rate);
        for (Instrument* c : {&a, &b}) {
            c->apply_patch(p);
            for (std::uint8_t n : {30, 60, 90, 127})
                c->action(EngineAction::note_on(n, 1.0), Patch{});
        }
        bool same = true;
        Played r;
        for (int i = 0; i < 9600; ++i) {
            const Pair x = a.sample(Patch{});
            const Pair y = b.sample(Patch{});
            same = same && x.left == y.left && x.right == y.right;
            r.finite = r.finite && std::isfinite(x.left) && std::isfinite(x.right);
            r.peak = std::max({r.peak, std::fabs(x.left), std::fabs(x.right)});
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(r.finite);
        EXPECT_LE(r.peak, 0.94);
        EXPECT_GT(r.peak, 0.0);
    }
}

bool wide_available() {
    Instrument probe(rate);
    probe.set_wide(true);
    return probe.wide();
}

// Every row of `p` at block `b`: a slow sweep plus a random step.
void move_rows(Patch& p, testing::RandomSteps& random, std::size_t b) {
    const auto table = spec_table(Engine::Contact);
    for (std::size_t k = 0; k < 12; ++k) {
        const double x = 0.5 + 0.3 * std::sin(0.03 * static_cast<double>(b + 7 * k)) +
                         0.2 * (random.next() - 0.5);
        p.values[k] = table[k].min + x * (table[k].max - table[k].min);
    }
}

// Steps `a` and `b` side by side over a modulated run (notes, the drone,
// every row moved each block by a slow sweep plus a random step, releases
// and a reset) and expects the same bits from both.
void expect_same_run(Instrument& a, Instrument& b, double r) {
    testing::RandomSteps random;
    Patch p = Patch::for_engine(Engine::Contact);
    double peak = 0.0;
    for (std::size_t blk = 0; blk < 600; ++blk) {
        move_rows(p, random, blk);
        p.values[contact::value::drone] = blk % 200 < 60 ? 1.0 : 0.0;
        const auto note = static_cast<std::uint8_t>(30 + (blk * 7) % 60);
        for (Instrument* c : {&a, &b}) {
            c->apply_patch(p);
            if (blk % 9 == 0) c->action(EngineAction::note_on(note, 0.8), p);
            if (blk % 9 == 5) c->action(EngineAction::note_off(note), p);
            if (blk == 450) c->action(EngineAction::simple(op::reset), p);
        }
        for (std::size_t i = 0; i < 64; ++i) {
            const Pair x = a.sample(p);
            const Pair y = b.sample(p);
            ASSERT_TRUE(testing::same_bits(x, y)) << r << " block " << blk << " frame " << i;
            peak = std::max({peak, std::fabs(x.left), std::fabs(x.right)});
        }
    }
    EXPECT_GT(peak, 1e-3) << r; // the run sounds
}

// The AVX2 build of the sample step against the plain one.
TEST(ContactWide, TheAvx2StepKeepsTheBits) {
    if (!wide_available()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const double r : {44100.0, 48000.0, 96000.0}) {
        Instrument wide(r);
        wide.set_vector_math(false); // the library's own sines
        Instrument plain(r);
        plain.set_wide(false);
        plain.set_exact_control(false);
        expect_same_run(wide, plain, r);
    }
}

// The control step's exact sines and exponentials against the library's
// calls, on the plain build and on the default wide build with its vector
// tone sines.
TEST(ContactControl, ExactKernelsKeepTheBits) {
    Instrument probe(rate);
    if (!probe.exact_control()) GTEST_SKIP() << "no AVX2 with FMA on this processor";
    for (const double r : {44100.0, 48000.0, 96000.0}) {
        for (const bool wide : {false, true}) {
            Instrument exact(r);
            Instrument library(r);
            library.set_exact_control(false);
            for (Instrument* c : {&exact, &library}) c->set_wide(wide);
            expect_same_run(exact, library, r);
        }
    }
}

// The tone sines on the library's vector math stay within -120 dBFS of the
// plain build through ten seconds of every row moved each block, sixteen
// notes with their releases over all eight voices, the drone and a reset;
// and two runs on the vector math give the same bits. The first run steps
// side by side with three more instances, each a few keys above the last
// (their sines sharing vectors), and those stay within -120 dBFS of their
// own plain builds too.
TEST(ContactWide, VectorMathStaysWithin120DbOfThePlainBuild) {
    if (!wide_available()) GTEST_SKIP() << "no AVX2 on this processor";
    constexpr std::size_t group = Instrument::lockstep;
    constexpr std::size_t block = 64;
    for (const double r : {44100.0, 48000.0, 96000.0}) {
        // [0, group): stepped together, `fast` first; then the plain builds
        // of each, then `again` alone.
        std::vector<std::unique_ptr<Instrument>> all;
        for (std::size_t k = 0; k < 2 * group + 1; ++k) {
            all.push_back(std::make_unique<Instrument>(r));
            if (k >= group && k < 2 * group) all.back()->set_wide(false);
        }
        Instrument& fast = *all[0];
        Instrument& again = *all[2 * group];
        ASSERT_TRUE(fast.vector_math());
        ASSERT_EQ(fast.lockstep_width(), group);
        testing::RandomSteps random;
        Patch p = Patch::for_engine(Engine::Contact);
        const auto blocks = static_cast<std::size_t>(10.0 * r / 64.0);
        const std::size_t note_blocks = blocks / 16;
        std::array<double, group> worst{}, peak{};
        std::vector<std::vector<Pair>> got(group, std::vector<Pair>(block));
        std::vector<HostedEngine*> stepped;
        std::vector<const Patch*> patches(group, &p);
        std::vector<std::span<Pair>> runs;
        for (std::size_t k = 0; k < group; ++k) {
            stepped.push_back(all[k].get());
            runs.emplace_back(got[k]);
        }
        for (std::size_t b = 0; b < blocks; ++b) {
            move_rows(p, random, b);
            p.values[contact::value::drone] = b % 1500 < 300 ? 1.0 : 0.0;
            const std::size_t which = b / note_blocks;
            for (std::size_t k = 0; k < all.size(); ++k) {
                Instrument& c = *all[k];
                const std::size_t up = 5 * (k == 2 * group ? 0 : k % group);
                const auto key = [&](std::size_t w) {
                    return static_cast<std::uint8_t>(30 + (w * 7 + up) % 60);
                };
                c.apply_patch(p);
                if (b % note_blocks == 0) c.action(EngineAction::note_on(key(which), 0.8), p);
                // Each note released after four more have begun.
                if (b % note_blocks == 3 && which >= 4) {
                    c.action(EngineAction::note_off(key(which - 4)), p);
                }
                if (b == blocks * 9 / 10) c.action(EngineAction::simple(op::reset), p);
            }
            fast.sample_runs(stepped, patches, runs);
            for (std::size_t i = 0; i < block; ++i) {
                const Pair y = again.sample(p);
                ASSERT_TRUE(testing::same_bits(got[0][i], y))
                    << r << " block " << b << " frame " << i;
                for (std::size_t k = 0; k < group; ++k) {
                    const Pair x = got[k][i];
                    const Pair z = all[group + k]->sample(p);
                    worst[k] = std::max(
                        {worst[k], std::fabs(x.left - z.left), std::fabs(x.right - z.right)});
                    peak[k] = std::max({peak[k], std::fabs(z.left), std::fabs(z.right)});
                }
            }
        }
        for (std::size_t k = 0; k < group; ++k) {
            const double db = 20.0 * std::log10(std::max(worst[k], 1e-300));
            RecordProperty("peak_difference_dbfs_" + std::to_string(static_cast<int>(r)) + "_" +
                               std::to_string(k),
                           std::to_string(db));
            EXPECT_LT(db, -120.0) << r << " instance " << k;
            EXPECT_GT(peak[k], 1e-3) << r << " instance " << k; // the run sounds
        }
    }
}

// Instances stepped together keep, sample for sample, the bits each twin
// gives stepped alone on the same build: groups of two to four, each with
// its own rows moving every block, staggered notes filling one to eight
// voices and released again, a reset, and a lone step that puts an
// instance off the group's step for a while and then back on it.
TEST(ContactWide, GroupedInstancesKeepTheBitsOfEachAlone) {
    if (!wide_available()) GTEST_SKIP() << "no AVX2 on this processor";
    constexpr std::size_t block = 64;
    for (const double r : {44100.0, 48000.0, 96000.0}) {
        for (std::size_t size = 2; size <= Instrument::lockstep; ++size) {
            std::vector<std::unique_ptr<Instrument>> grouped, alone;
            std::vector<testing::RandomSteps> randoms(size);
            std::vector<Patch> patches(size, Patch::for_engine(Engine::Contact));
            std::vector<std::vector<Pair>> got(size, std::vector<Pair>(block));
            std::vector<HostedEngine*> stepped;
            std::vector<const Patch*> applied;
            std::vector<std::span<Pair>> runs;
            for (std::size_t k = 0; k < size; ++k) {
                grouped.push_back(std::make_unique<Instrument>(r));
                alone.push_back(std::make_unique<Instrument>(r));
                stepped.push_back(grouped.back().get());
                applied.push_back(&patches[k]);
                runs.emplace_back(got[k]);
            }
            ASSERT_EQ(grouped[0]->lockstep_width(), Instrument::lockstep);
            double peak = 0.0;
            for (std::size_t b = 0; b < 400; ++b) {
                for (std::size_t k = 0; k < size; ++k) {
                    move_rows(patches[k], randoms[k], b + 31 * k);
                    // Up to eight voices: a note every few blocks, released
                    // a while later, more often on the later instances.
                    const std::size_t every = 3 + k;
                    const auto key = [&](std::size_t w) {
                        return static_cast<std::uint8_t>(28 + (w * 11 + 5 * k) % 64);
                    };
                    // The reset on the second instance runs its fade out
                    // and clears: no notes there for a while.
                    const bool quiet = k == 1 && b >= 300 && b < 340;
                    for (Instrument* c : {grouped[k].get(), alone[k].get()}) {
                        c->apply_patch(patches[k]);
                        if (b % every == 0 && !quiet)
                            c->action(EngineAction::note_on(key(b), 0.8), {});
                        if (b % every == 1 && b > 40 + 10 * k) {
                            c->action(EngineAction::note_off(key(b - 1 - 40 - 10 * k)), {});
                        }
                        if (k == 1 && b == 300) c->action(EngineAction::simple(op::reset), {});
                        // A lone step off the group's step, another back.
                        if (k == size - 1 && (b == 120 || b == 170)) (void)c->substep();
                    }
                }
                grouped[0]->sample_runs(stepped, applied, runs);
                for (std::size_t k = 0; k < size; ++k) {
                    for (std::size_t i = 0; i < block; ++i) {
                        const Pair y = alone[k]->sample(patches[k]);
                        ASSERT_TRUE(testing::same_bits(got[k][i], y))
                            << r << " Hz, group of " << size << ", instance " << k << ", block "
                            << b << ", frame " << i;
                        peak = std::max({peak, std::fabs(y.left), std::fabs(y.right)});
                    }
                    EXPECT_EQ(grouped[k]->voices.size(), alone[k]->voices.size());
                }
            }
            EXPECT_GT(peak, 1e-3) << r << " Hz, group of " << size; // the runs sound
        }
    }
}

// A band retuned over and over (the same frequency with new damping, a new
// frequency, a new rate, frequencies past the clamp) holds the bits of a
// band tuned once to the latest values.
TEST(ContactBand, RetuningMatchesAFreshTune) {
    struct Tune {
        double frequency, damping, rate;
    };
    const std::vector<Tune> tunes = {
        {220.0, 0.5, 96000.0},   {220.0, 0.3, 96000.0},   {220.0, 0.3, 96000.0},
        {442.2, 0.3, 96000.0},   {442.2, 0.7, 88200.0},   {220.0, 0.7, 88200.0},
        {30000.0, 0.2, 96000.0}, {40000.0, 0.2, 96000.0}, {30000.0, 0.2, 192000.0},
        {32.7, 0.05, 192000.0},
    };
    contact::Band kept;
    for (const Tune& t : tunes) {
        kept.tune(t.frequency, t.damping, t.rate);
        contact::Band fresh;
        fresh.tune(t.frequency, t.damping, t.rate);
        EXPECT_TRUE(std::bit_cast<std::uint64_t>(kept.g) == std::bit_cast<std::uint64_t>(fresh.g) &&
                    std::bit_cast<std::uint64_t>(kept.k) == std::bit_cast<std::uint64_t>(fresh.k) &&
                    std::bit_cast<std::uint64_t>(kept.h) == std::bit_cast<std::uint64_t>(fresh.h))
            << t.frequency << " Hz, " << t.damping << ", " << t.rate;
    }
}

TEST(ContactRack, PlaysThroughTheHost) {
    Rack rack(rate);
    rack.configure(Engine::Contact, Patch::for_engine(Engine::Contact), true);
    rack.action(EngineAction::note_on(60, 1.0));
    const auto frames = testing::render(rack, 4800);
    EXPECT_TRUE(testing::all_finite(frames));
    double energy = 0.0;
    for (const Frame& f : frames) energy += f.left * f.left;
    EXPECT_GT(energy, 0.0);
    const View v = rack.view();
    EXPECT_EQ(v.primary.size(), 5u);
}

} // namespace
} // namespace sarnet::dsp
