#include "modules/sarnet-dsp/engines/material_piano.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace sarnet::dsp {
namespace {

using piano::Instrument;

constexpr double rate = 48000.0;

const Patch defaults = Patch::for_engine(Engine::MaterialPiano);

Patch with(std::size_t k, double v) {
    Patch p = defaults;
    p.values[k] = v;
    return p;
}

Instrument configured(const Patch& p = defaults) {
    Instrument piano(rate);
    piano.apply_patch(p);
    return piano;
}

void note_on(Instrument& piano, std::uint8_t n, double v, const Patch& p = defaults) {
    piano.action(EngineAction::note_on(n, v), p);
}

// Renders `frames` frames; returns the largest |sample|, or NaN when a
// sample was not finite.
double run(Instrument& piano, std::size_t frames, const Patch& p = defaults) {
    double peak = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const Pair s = piano.sample(p);
        if (!std::isfinite(s.left) || !std::isfinite(s.right)) return std::nan("");
        peak = std::max({peak, std::fabs(s.left), std::fabs(s.right)});
    }
    return peak;
}

TEST(PianoStrike, VelocityFromTheNoteValue) {
    struct Case {
        double value;
        double velocity;
    };
    const double nan = std::nan("");
    for (const Case c : {Case{0.0, 0.65}, Case{0.01, 0.04}, Case{-3.0, 0.04}, Case{0.5, 0.5},
                         Case{7.0, 1.0}, Case{nan, 0.65}}) {
        Instrument piano = configured();
        note_on(piano, 60, c.value);
        EXPECT_DOUBLE_EQ(piano.key_memory[60], 0.32 * c.velocity * c.velocity) << c.value;
    }
}

TEST(PianoStrike, StrikingARingingKeyKeepsItsVoiceAndBuildsMemory) {
    Instrument piano = configured();
    note_on(piano, 60, 0.5);
    run(piano, 480);
    note_on(piano, 60, 0.5);
    EXPECT_EQ(piano.voice_count(), 1u);
    EXPECT_EQ(piano.voice(0).cursor, 0u);
    EXPECT_NEAR(piano.key_memory[60], 2 * 0.32 * 0.25, 1e-3); // the fade over 10 ms is small
    EXPECT_EQ(piano.counts[60], 2);
}

TEST(PianoStrike, StringsPerKeyRegister) {
    struct Case {
        std::uint8_t note;
        std::size_t partials;
    };
    // Low keys: 36 single strings; 40..57: nine doubled; from 58: nine tripled.
    for (const Case c : {Case{30, 36}, Case{40, 45}, Case{57, 37}, Case{60, 46}}) {
        Instrument piano = configured();
        note_on(piano, c.note, 1.0);
        EXPECT_EQ(piano.voice(0).partials.size(), c.partials) << int(c.note);
        double sum = 0.0;
        for (const piano::Partial& p : piano.voice(0).partials) sum += p.amp * p.amp;
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

// Every partial's coefficient is its own decay and turn, bit for bit: a
// string's two or three partials of one k share the decay worked out once,
// and the single strings beside them each take their own. Keys of every
// register (single, doubled and tripled strings), decays across the range
// (the 0.12 s floor included) and rates, struck and then retuned by the
// control steps as the pitch glides and the decay moves.
// The plain build and the wide one (which tunes on the fused kernels where
// the processor has them) both give the library's bits, the exchange
// angles' cosines and sines of the coupled partials too.
TEST(PianoTune, EveryPartialTakesTheDecayAndTurnOfItsOwnK) {
    const std::uint8_t notes[] = {21, 30, 40, 45, 57, 58, 60, 88, 108};
    const double decays[] = {0.0, 0.37, 1.0};
    const double couplings[] = {0.0, 0.35, 1.0};
    for (const double r : {44100.0, 48000.0, 96000.0}) {
        for (const std::uint8_t note : notes) {
            for (std::size_t d = 0; d < std::size(decays); ++d) {
                for (const bool wide : {false, true}) {
                    const double decay = decays[d];
                    const double coupling = couplings[(d + note) % std::size(couplings)];
                    Instrument piano(r);
                    piano.set_wide(wide);
                    Patch struck = with(piano::value::decay, decay);
                    struck.values[piano::value::coupling] = coupling;
                    piano.apply_patch(struck);
                    note_on(piano, note, 0.9, struck);
                    // Retuned at each control step by the other decay.
                    Patch moved = with(piano::value::decay, 1.0 - decay);
                    moved.values[piano::value::coupling] = 1.0 - coupling;
                    piano.apply_patch(moved);
                    for (int n = 0; n < 700; ++n) piano.sample(moved);
                    const piano::Voice& v = piano.voice(0);
                    const double t =
                        v.decay_scale *
                        (11.0 * piano::controls_from(moved)[piano::value::decay] + 2.0);
                    ASSERT_FALSE(v.partials.empty());
                    for (std::size_t i = 0; i < v.partials.size(); ++i) {
                        const piano::Partial& p = v.partials[i];
                        const double t60 = std::max(t / p.decay_divisor, 0.12);
                        const double rho = std::exp(-6.9078 / (t60 * r));
                        const double w = 2.0 * std::numbers::pi * (p.freq * v.ratio) / r;
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(v.bank.coefficient_re[i]),
                                  std::bit_cast<std::uint64_t>(rho * std::cos(w)))
                            << r << " " << int(note) << " " << decay << " " << i;
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(v.bank.coefficient_im[i]),
                                  std::bit_cast<std::uint64_t>(rho * std::sin(w)))
                            << r << " " << int(note) << " " << decay << " " << i;
                        if (!p.coupled) continue;
                        const double angle = (0.65 * p.k + 1.5) * 2.0 * std::numbers::pi *
                                             piano::controls_from(moved)[piano::value::coupling] /
                                             r;
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.exchange_cos),
                                  std::bit_cast<std::uint64_t>(std::cos(angle)))
                            << r << " " << int(note) << " " << coupling << " " << i;
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(p.exchange_sin),
                                  std::bit_cast<std::uint64_t>(std::sin(angle)))
                            << r << " " << int(note) << " " << coupling << " " << i;
                    }
                }
            }
        }
    }
}

TEST(PianoVoices, ThirteenthKeyStealsTheQuietestReleasedVoice) {
    Instrument piano = configured();
    note_on(piano, 60, 1.0); // loud, but released
    for (std::uint8_t n = 62; n < 73; ++n) note_on(piano, n, 0.05);
    piano.action(EngineAction::note_off(60), defaults);
    run(piano, 256);
    ASSERT_EQ(piano.voice_count(), 12u);
    note_on(piano, 80, 0.5);
    EXPECT_EQ(piano.voice_count(), 12u);
    EXPECT_EQ(piano.voice_for(60), nullptr);
    EXPECT_NE(piano.voice_for(80), nullptr);
    EXPECT_NE(piano.thump.left, 0.0);

    // With every key held the quietest one goes.
    Instrument held = configured();
    for (std::uint8_t n = 60; n < 72; ++n) note_on(held, n, n == 65 ? 0.05 : 1.0);
    run(held, 256);
    note_on(held, 80, 0.5);
    EXPECT_EQ(held.voice_for(65), nullptr);
}

TEST(PianoDamper, KeysAbove88AreNeverDamped) {
    struct Case {
        std::uint8_t note;
        bool damped;
    };
    for (const Case c : {Case{80, true}, Case{88, true}, Case{89, false}, Case{100, false}}) {
        Instrument piano = configured();
        note_on(piano, c.note, 1.0);
        piano.action(EngineAction::note_off(c.note), defaults);
        run(piano, 4800);
        ASSERT_EQ(piano.voice_count(), 1u);
        EXPECT_EQ(piano.voice(0).damp < 1.0, c.damped) << int(c.note);
    }
    // The pedal holds the damper off.
    Instrument piano = configured();
    piano.action(EngineAction::simple(op::sustain, 1), defaults);
    note_on(piano, 60, 1.0);
    piano.action(EngineAction::note_off(60), defaults);
    run(piano, 4800);
    EXPECT_EQ(piano.voice(0).damp, 1.0);
}

TEST(PianoQuantum, StepsOfAnEighthUpTo2Point5Semitones) {
    struct Case {
        double quantum, energy, semitones;
    };
    for (const Case c : {Case{1.0, 1.0, 2.5}, Case{1.0, 4.0, 2.5}, Case{1.0, 0.8, 2.5 * 7 / 8},
                         Case{1.0, 0.25, 2.5 * 4 / 8}, Case{1.0, 0.01, 0.0}, Case{0.5, 1.0, 1.25},
                         Case{0.0, 1.0, 0.0}}) {
        // g = sqrt(energy / 1)
        EXPECT_DOUBLE_EQ(piano::stepped_ratio(c.quantum, c.energy, 1.0),
                         std::exp2(c.semitones / 12.0))
            << c.quantum << " " << c.energy;
    }
    for (double q : {0.0, 1.0}) {
        Instrument piano = configured(with(piano::value::quantum, q));
        note_on(piano, 60, 1.0, with(piano::value::quantum, q));
        double highest = 1.0;
        for (int block = 0; block < 200; ++block) {
            run(piano, 128, with(piano::value::quantum, q));
            highest = std::max(highest, piano.voice(0).ratio);
        }
        if (q == 0.0) {
            EXPECT_EQ(highest, 1.0);
        } else {
            EXPECT_GT(highest, std::exp2(0.3 / 12.0));
            EXPECT_LE(highest, std::exp2(2.5 / 12.0));
        }
    }
}

TEST(PianoPedal, SympatheticExchangeIs21Point25TimesFasterWithThePedalDown) {
    Instrument piano = configured();
    run(piano, 1);
    const double up = std::atan2(piano.sympathetic_sin, piano.sympathetic_cos);
    EXPECT_LT(piano.sympathetic_damping, 1.0);
    piano.action(EngineAction::simple(op::sustain, 1), defaults);
    run(piano, 128);
    const double down = std::atan2(piano.sympathetic_sin, piano.sympathetic_cos);
    EXPECT_NEAR(down / up, 21.25, 1e-9);
    EXPECT_EQ(piano.sympathetic_damping, 1.0);
}

TEST(PianoPanic, ANonFiniteOutputResetsTheEngine) {
    Instrument piano = configured();
    note_on(piano, 60, 1.0);
    run(piano, 200);
    piano.board.re[3] = std::numeric_limits<double>::infinity();
    const Pair s = piano.sample(defaults);
    EXPECT_EQ(s.left, 0.0);
    EXPECT_EQ(s.right, 0.0);
    EXPECT_EQ(piano.voice_count(), 0u);
    EXPECT_EQ(piano.counts[60], 0);
    EXPECT_EQ(piano.key_memory[60], 0.0);
    EXPECT_EQ(run(piano, 1000), 0.0);
}

TEST(PianoHost, StackedNotesReleaseWithOneNoteOffPerKey) {
    Rack rack(rate);
    rack.set_midi_mode(true);
    rack.configure(Engine::MaterialPiano, defaults, true);
    for (int k = 0; k < 3; ++k) rack.action(EngineAction::note_on(64, 0.8));
    auto& piano = dynamic_cast<Instrument&>(*rack.engine_instance(Engine::MaterialPiano));
    EXPECT_EQ(piano.counts[64], 3);
    rack.action(EngineAction::simple(op::all_notes_off));
    EXPECT_EQ(piano.counts[64], 0);

    // The engine alone: the stacked count and one note-off free the key.
    Instrument alone = configured();
    for (int k = 0; k < 3; ++k) note_on(alone, 64, 0.8);
    alone.release_stacked(64, 2);
    EXPECT_EQ(alone.counts[64], 1);
    alone.action(EngineAction::note_off(64), defaults);
    run(alone, 960);
    EXPECT_LT(alone.voice(0).damp, 1.0);
    alone.release_stacked(64, 100); // more than were stacked
    EXPECT_EQ(alone.counts[64], 0);
}

TEST(PianoOutput, FiniteBoundedAndDeterministicForAnyPatch) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    Patch loud = defaults;
    loud.values = {1, 1, 1, 1, 1, 1, 1, 1};
    Patch broken = defaults;
    broken.values = {nan, inf, -inf, nan, inf, nan, -inf, inf};
    for (const Patch& p : {loud, broken}) {
        Instrument a = configured(p);
        Instrument b = configured(p);
        for (Instrument* x : {&a, &b}) {
            x->action(EngineAction::simple(op::sustain, 1), p);
            for (std::uint8_t n = 21; n < 109; n += 7) x->action(EngineAction::note_on(n, 1.0), p);
        }
        bool same = true;
        double peak = 0.0;
        for (int i = 0; i < 24000; ++i) {
            const Pair x = a.sample(p);
            const Pair y = b.sample(p);
            same = same && x.left == y.left && x.right == y.right;
            ASSERT_TRUE(std::isfinite(x.left) && std::isfinite(x.right));
            peak = std::max({peak, std::fabs(x.left), std::fabs(x.right)});
        }
        EXPECT_TRUE(same);
        EXPECT_LE(peak, 0.88 + 1e-12);
        EXPECT_GT(peak, 0.01);
    }
}

TEST(PianoView, KeysMemoryAndText) {
    Instrument piano = configured();
    View v;
    piano.view(v, nullptr);
    EXPECT_EQ(v.text, "Body 0 · Sympathetic 0 · 0 voices");
    note_on(piano, 21, 1.0);
    note_on(piano, 108, 1.0);
    run(piano, 100);
    piano.view(v, nullptr);
    ASSERT_EQ(v.primary.size(), 88u);
    ASSERT_EQ(v.secondary.size(), 88u);
    EXPECT_GT(v.primary[0], 0.0);
    EXPECT_GT(v.primary[87], 0.0);
    EXPECT_EQ(v.primary[40], 0.0);
    EXPECT_EQ(v.secondary[0], piano.key_memory[21]);
    EXPECT_NE(v.text.find(" · 2 voices"), std::string::npos);
}

TEST(PianoVoices, SilentReleasedVoicesLeaveAfterASecond) {
    Instrument piano = configured(with(piano::value::decay, 0.0));
    note_on(piano, 30, 0.3);
    piano.action(EngineAction::note_off(30), defaults);
    run(piano, 48000 * 4);
    EXPECT_EQ(piano.voice_count(), 0u);
}

// A chord of twelve keys with every continuous row moved at every 64-frame
// block (a slow sweep plus a random step), some keys released and struck
// again on the way, rendered with the partials stepped in AVX2 registers or
// one lane at a time: the two must give the same bits.
// How a chord is rendered: the vector build, and frame by frame or in runs.
struct Way {
    bool wide = false;
    bool eight_lanes = false;
    bool runs = false;
};

std::vector<Pair> modulated_chord(double sample_rate, Way way) {
    const bool wide = way.wide, eight_lanes = way.eight_lanes;
    Instrument piano(sample_rate);
    piano.set_wide(wide, eight_lanes);
    Patch p = defaults;
    piano.apply_patch(p);
    piano.action(EngineAction::simple(op::sustain, 1), p);
    for (std::uint8_t v = 0; v < 12; ++v)
        note_on(piano, static_cast<std::uint8_t>(33 + 5 * v), 0.9, p);
    const auto table = spec_table(Engine::MaterialPiano);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<Pair> out;
    for (std::size_t b = 0; b < 400; ++b) {
        for (std::size_t k = 0; k < 8; ++k) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const double random = static_cast<double>(state >> 11) * 0x1.0p-53;
            const double x =
                0.5 + 0.3 * std::sin(0.02 * static_cast<double>(b) + static_cast<double>(k)) +
                0.2 * (random - 0.5);
            p.values[k] = table[k].min + x * (table[k].max - table[k].min);
        }
        piano.apply_patch(p);
        if (b == 150) piano.action(EngineAction::simple(op::sustain, 0), p);
        if (b % 50 == 25) {
            const auto n = static_cast<std::uint8_t>(33 + 5 * (b / 50));
            piano.action(EngineAction::note_off(n), p);
            note_on(piano, static_cast<std::uint8_t>(n + 2), 0.6, p);
        }
        if (!way.runs) {
            for (std::size_t i = 0; i < 64; ++i) out.push_back(piano.sample(p));
            continue;
        }
        // Runs of 1, 3, 17 and 43 frames.
        for (const std::size_t length : {1u, 3u, 17u, 43u}) {
            std::vector<Pair> run(length);
            piano.sample_run(p, run);
            out.insert(out.end(), run.begin(), run.end());
        }
    }
    return out;
}

TEST(PianoWide, EverySympatheticStringHasItsOwnSlotUnderItsNearestMode) {
    const Instrument piano(rate);
    const piano::SympatheticStrings& st = piano.sympathetic;
    std::array<int, piano::SympatheticStrings::slots> owners{};
    std::array<std::size_t, piano::board_modes> last_rank{};
    for (std::size_t i = 0; i < piano::sympathetic_strings; ++i) {
        const double f = 440.0 * std::exp2((static_cast<double>(36 + i) - 69.0) / 12.0);
        const std::size_t slot = st.slot[i];
        ASSERT_LT(slot, st.rounds * piano::SympatheticStrings::lanes) << i;
        EXPECT_EQ(++owners[slot], 1) << i;
        EXPECT_EQ(slot, piano::SympatheticStrings::fixed_slot[i]) << i;
        EXPECT_EQ(st.live[slot], -1) << i;
        EXPECT_EQ(st.board[i], piano::nearest(f)) << i;
        EXPECT_EQ(slot % piano::SympatheticStrings::lanes, st.board[i]) << i;
        // The strings of a mode keep their order: the lower string, the earlier round.
        const std::size_t rank = slot / piano::SympatheticStrings::lanes + 1;
        EXPECT_GT(rank, last_rank[st.board[i]]) << i;
        last_rank[st.board[i]] = rank;
        // The step goes through every round that holds a string, in the
        // plain and the wide grouping of the modes.
        EXPECT_LE(rank, st.pair_rounds[st.board[i] / 2]) << i;
        EXPECT_LE(rank, st.quad_rounds[st.board[i] / 4]) << i;
    }
    for (std::size_t k = 0; k < owners.size(); ++k) {
        if (owners[k] == 0) {
            EXPECT_EQ(st.live[k], 0) << k;
        }
    }
}

TEST(PianoWide, SteppingPartialsInVectorsKeepsTheBits) {
    Instrument probe(rate);
    probe.set_wide(true);
    if (!probe.wide()) GTEST_SKIP() << "no AVX2 on this processor";
    // Four lanes always, eight where the processor has AVX-512, frame by
    // frame and in runs; the reference is the plain build frame by frame.
    std::vector<Way> ways{{true, false, false}, {true, false, true}, {false, false, true}};
    if (probe.eight_lanes()) ways.push_back({true, true, true});
    for (const double r : {44100.0, 48000.0, 96000.0}) {
        const std::vector<Pair> plain = modulated_chord(r, Way{});
        for (const Way way : ways) {
            const bool eight = way.eight_lanes;
            const std::vector<Pair> wide = modulated_chord(r, way);
            ASSERT_EQ(plain.size(), wide.size());
            double peak = 0.0;
            std::size_t differ = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) {
                peak = std::max({peak, std::fabs(plain[i].left), std::fabs(plain[i].right)});
                if (std::bit_cast<std::uint64_t>(plain[i].left) !=
                        std::bit_cast<std::uint64_t>(wide[i].left) ||
                    std::bit_cast<std::uint64_t>(plain[i].right) !=
                        std::bit_cast<std::uint64_t>(wide[i].right))
                    ++differ;
            }
            EXPECT_EQ(differ, 0u) << r << (eight ? " eight lanes" : " four lanes")
                                  << (way.runs ? " in runs" : "");
            EXPECT_GT(peak, 1e-3) << r; // the chord sounds
        }
    }
}

// The vector builds this processor runs (none without AVX2): four lanes, and
// eight where it has AVX-512, frame by frame or in runs.
std::vector<Way> vector_ways(bool runs) {
    Instrument probe(rate);
    probe.set_wide(true);
    if (!probe.wide()) return {};
    std::vector<Way> ways{{true, false, runs}};
    if (probe.eight_lanes()) ways.push_back({true, true, runs});
    return ways;
}

// Everything the frame step carries from one frame to the next, as bits.
std::vector<std::uint64_t> state_bits(const Instrument& piano) {
    std::vector<std::uint64_t> out;
    const auto add = [&out](double x) { out.push_back(std::bit_cast<std::uint64_t>(x)); };
    out.push_back(piano.voice_count());
    out.push_back(piano.block_counter);
    for (std::size_t j = 0; j < piano.voice_count(); ++j) {
        const piano::Voice& v = piano.voice(j);
        out.push_back(v.key);
        out.push_back(v.cursor);
        for (const double x : v.bank.re) add(x);
        for (const double x : v.bank.im) add(x);
        for (const double x : {v.output, v.damp, v.ratio, v.energy, v.age}) add(x);
    }
    for (std::size_t m = 0; m < piano::BoardModes::padded; ++m) {
        add(piano.board.re[m]);
        add(piano.board.im[m]);
    }
    for (std::size_t k = 0; k < piano::SympatheticStrings::slots; ++k) {
        add(piano.sympathetic.re[k]);
        add(piano.sympathetic.im[k]);
    }
    for (const piano::RoomLine& line : piano.room) {
        add(line.state);
        out.push_back(line.index);
    }
    for (const double x :
         {piano.dc_in.left, piano.dc_in.right, piano.dc_out.left, piano.dc_out.right,
          piano.thump.left, piano.thump.right, piano.limiter, piano.gain})
        add(x);
    return out;
}

// Runs of every length the host may ask for, across the 128-frame control
// step, with keys struck, released and voices leaving between runs: the
// output and everything the step carries must match the plain build's after
// every run, with the strings stepped four or eight lanes at a time.
TEST(PianoWide, RunsOfAnyLengthKeepTheOutputAndTheState) {
    const std::vector<Way> ways = vector_ways(true);
    if (ways.empty()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        std::vector<std::size_t> lengths;
        bool pedal;
    };
    const std::vector<Case> cases{{{1}, true},
                                  {{2}, false},
                                  {{3}, true},
                                  {{127}, true},
                                  {{128}, false},
                                  {{129}, true},
                                  {{1, 127, 2, 129, 3, 128, 64, 63, 65}, false}};
    for (const double r : {44100.0, 96000.0}) {
        for (const Case& c : cases) {
            bool left_voice = false;
            const auto render = [&](Way way, std::vector<std::vector<std::uint64_t>>& trace) {
                Instrument piano(r);
                piano.set_wide(way.wide, way.eight_lanes);
                Patch p = defaults;
                piano.apply_patch(p);
                piano.action(EngineAction::simple(op::sustain, c.pedal ? 1 : 0), p);
                for (std::uint8_t k = 0; k < 3; ++k)
                    note_on(piano, static_cast<std::uint8_t>(36 + 19 * k), 0.8, p);
                std::size_t frames = 0;
                for (std::size_t n = 0; frames < 2400; ++n) {
                    const std::size_t length = c.lengths[n % c.lengths.size()];
                    p.values[piano::value::coupling] = 0.2 + 0.05 * static_cast<double>(n % 9);
                    piano.apply_patch(p);
                    if (n % 4 == 1)
                        note_on(piano, static_cast<std::uint8_t>(40 + 7 * (n % 9)), 0.5, p);
                    if (n % 4 == 3 && piano.voice_count() > 1) {
                        // The oldest voice released, silenced and cut off
                        // from the board: the next control step, in the run
                        // or after it, takes it away.
                        piano::Voice& v = piano.voice(0);
                        piano.action(EngineAction::note_off(v.key), p);
                        piano.counts[v.key] = 0;
                        v.bank.re.fill(0.0);
                        v.bank.im.fill(0.0);
                        v.coupled_count = 0;
                        v.cursor = v.hammer_pulse.size();
                        v.age = 2.0;
                    }
                    std::vector<Pair> out(length);
                    const std::size_t voices = piano.voice_count();
                    if (way.runs) {
                        piano.sample_run(p, out);
                    } else {
                        for (Pair& s : out) s = piano.sample(p);
                    }
                    left_voice = left_voice || piano.voice_count() < voices;
                    std::vector<std::uint64_t> bits = state_bits(piano);
                    for (const Pair& s : out) {
                        bits.push_back(std::bit_cast<std::uint64_t>(s.left));
                        bits.push_back(std::bit_cast<std::uint64_t>(s.right));
                    }
                    trace.push_back(std::move(bits));
                    frames += length;
                }
            };
            std::vector<std::vector<std::uint64_t>> plain;
            render(Way{}, plain);
            EXPECT_TRUE(left_voice) << r << " first run of " << c.lengths.front();
            for (const Way way : ways) {
                std::vector<std::vector<std::uint64_t>> wide;
                render(way, wide);
                ASSERT_EQ(plain.size(), wide.size());
                std::size_t first_differing = plain.size();
                for (std::size_t i = 0; i < plain.size() && first_differing == plain.size(); ++i)
                    if (plain[i] != wide[i]) first_differing = i;
                EXPECT_EQ(first_differing, plain.size())
                    << r << " first run of " << c.lengths.front()
                    << (way.eight_lanes ? ", eight lanes" : ", four lanes");
            }
        }
    }
}

// The vector strings step takes every lane's new values and leaves a mode
// without a string in that round alone through the cosine and sines kept for
// an empty slot. A mode at -0 or +0 must stay as the plain step leaves it,
// and the empty slots at +0, with a key sounding and without.
TEST(PianoWide, FullRoundsOfFourHoldAStringInEverySlot) {
    // A round counted full for a run of four modes takes the step's own
    // cosine and sine in every lane: each of its slots must hold a string,
    // and the round after it must not be full.
    for (const double sample_rate : {44100.0, 48000.0, 96000.0}) {
        const Instrument piano(sample_rate);
        const piano::SympatheticStrings& st = piano.sympathetic;
        constexpr std::size_t lanes = piano::SympatheticStrings::lanes;
        for (std::size_t q = 0; q < st.full_quad_rounds.size(); ++q) {
            const std::size_t full = st.full_quad_rounds[q];
            ASSERT_LE(full, st.quad_rounds[q]) << q;
            for (std::size_t g = 0; g <= full && g < st.rounds; ++g) {
                bool all = true;
                for (std::size_t l = 0; l < 4; ++l)
                    all = all && st.live[g * lanes + 4 * q + l] != 0;
                EXPECT_EQ(all, g < full) << sample_rate << " run " << q << " round " << g;
            }
        }
    }
}

TEST(PianoWide, ModesWithoutStringsKeepTheirSignedZeros) {
    const std::vector<Way> ways = vector_ways(false);
    if (ways.empty()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Start {
        double re;
        double im;
        bool struck;
    };
    const double tiny = -std::numeric_limits<double>::denorm_min();
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    for (const Start start : {Start{-0.0, -0.0, false}, Start{-0.0, -0.0, true},
                              Start{-0.0, 0.0, true}, Start{tiny, -0.0, true}}) {
        const auto render = [&](Way way) {
            Instrument piano(rate);
            piano.set_wide(way.wide, way.eight_lanes);
            piano.action(EngineAction::simple(op::sustain, 1), defaults);
            if (start.struck) note_on(piano, 40, 0.8);
            piano.board.re.fill(start.re);
            piano.board.im.fill(start.im);
            std::vector<std::uint64_t> trace;
            for (std::size_t i = 0; i < 300; ++i) {
                const Pair s = piano.sample(defaults);
                trace.push_back(bits(s.left));
                for (std::size_t m = 0; m < piano::board_modes; ++m) {
                    trace.push_back(bits(piano.board.re[m]));
                    trace.push_back(bits(piano.board.im[m]));
                }
                for (std::size_t k = 0; k < piano::SympatheticStrings::slots; ++k) {
                    trace.push_back(bits(piano.sympathetic.re[k]));
                    trace.push_back(bits(piano.sympathetic.im[k]));
                }
            }
            return trace;
        };
        const std::vector<std::uint64_t> plain = render(Way{});
        // The silent modes above the key's partials hold their -0.
        EXPECT_NE(std::find(plain.begin(), plain.end(), bits(-0.0)), plain.end())
            << start.re << " " << start.im;
        for (const Way way : ways) {
            EXPECT_TRUE(render(way) == plain)
                << start.re << " " << start.im << (start.struck ? " struck" : "")
                << (way.eight_lanes ? " eight lanes" : " four lanes");
        }
    }
}

} // namespace
} // namespace sarnet::dsp
