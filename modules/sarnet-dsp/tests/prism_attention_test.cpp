#include "modules/numeric/cpu_features.hpp"
#include "modules/sarnet-dsp/engines/color_helpers.hpp"
#include "modules/sarnet-dsp/engines/color_lanes.hpp"
#include "modules/sarnet-dsp/engines/prism_attention.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <vector>

namespace sarnet::dsp {
namespace {

using prism::Instrument;
namespace param = prism::param;

constexpr double rate = 48000.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Patch with(std::initializer_list<std::pair<std::size_t, double>> values) {
    return sarnet::dsp::testing::patch_with(Engine::PrismAttention, values);
}

using testing::Played;

Played run(Instrument& x, std::size_t frames) {
    return testing::play_samples(x, frames);
}

TEST(PrismView, DefaultWindowIs76TokensOf101Ms) {
    Instrument x(rate);
    View v;
    x.view(v, nullptr);
    EXPECT_EQ(v.text, "110.0 Hz · 76 tokens · 101 ms");
    EXPECT_EQ(v.primary.size(), 256u);
    ASSERT_EQ(v.secondary.size(), 5u);
    EXPECT_EQ(v.secondary[3], 76.0);
    EXPECT_NEAR(v.secondary[4], 101.333, 1e-3);
    EXPECT_EQ(v.segments.size(), 256u);
}

TEST(PrismControls, ContextSetsTheWindow) {
    struct Case {
        double context;
        std::size_t window;
    };
    for (const Case k :
         {Case{0.0, 8}, Case{0.65, 76}, Case{1.0, 256}, Case{-3.0, 8}, Case{9.0, 256}}) {
        Instrument x(rate);
        x.apply_patch(with({{param::context, k.context}}));
        x.controls(true);
        EXPECT_EQ(x.window, k.window) << k.context;
    }
}

// The controls keep what depends on one row until it changes: each value
// follows its row through a run of changes (and back to where it was).
TEST(PrismControls, FollowEveryChangeOfTheirRows) {
    Instrument x(rate);
    for (const double u : {0.0, 1.0, 0.3, 0.3, 0.55, 0.0}) {
        SCOPED_TRACE(u);
        const double level = -48.0 + 42.0 * u, detune = 35.0 * u;
        x.apply_patch(with({{param::focus, u},
                            {param::decay, u},
                            {param::level, level},
                            {param::detune, detune},
                            {param::width, 1.0 - u}}));
        x.controls(true);
        EXPECT_EQ(x.sharpness, 0.55 * std::pow(30.0, u));
        EXPECT_EQ(x.excite_decay,
                  std::exp(-6.907755278982137 / (0.035 * std::pow(300.0, u) * rate)));
        EXPECT_EQ(x.out_level, std::pow(10.0, level / 20.0));
        const double cents = detune * (1.0 - u) / 2400.0;
        const double base = 2.0 * std::numbers::pi * 110.0 / (2.0 * rate);
        EXPECT_EQ(x.increment[0], std::exp2(-cents) * base);
        EXPECT_EQ(x.increment[1], std::exp2(cents) * base);
    }
}

// A block's controls glide every continuous row and the drone a step of
// the way to its target and take the other rows at once, each row on its
// own: at several rates, from rows all moved apart.
TEST(PrismControls, GlideTheContinuousRowsAndTakeTheOthers) {
    for (const double at : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(at);
        Instrument x(at);
        for (std::size_t k = 0; k < param::count; ++k) {
            x.current[k] = 0.1 * static_cast<double>(k) - 0.3;
            x.target[k] = 0.05 * static_cast<double>(k * k) + 0.7;
        }
        x.target[param::pitch] = x.current[param::pitch] = 220.0;
        const auto before = x.current;
        x.controls(false);
        const double smooth = 1.0 - std::exp(-(32.0 / at) / 0.065);
        for (std::size_t k = 1; k < param::count; ++k) {
            const bool glides = k <= param::level || k == param::drone;
            const double want =
                glides ? before[k] + (x.target[k] - before[k]) * smooth : x.target[k];
            EXPECT_EQ(std::bit_cast<std::uint64_t>(x.current[k]),
                      std::bit_cast<std::uint64_t>(want))
                << k;
        }
    }
}

TEST(PrismAttentionBlock, SamplesAtMostThirtyTwoTokensAndNormalisesWeights) {
    struct Case {
        double context;
        std::size_t sampled;
    };
    for (const Case k : {Case{0.0, 8}, Case{0.65, 32}, Case{1.0, 32}}) {
        Instrument x(rate);
        x.apply_patch(with({{param::context, k.context}}));
        x.controls(true);
        run(x, 640);
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t h = 0; h < prism::heads; ++h) {
                const auto& w = x.attention_map[c][h];
                EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-5);
                for (std::size_t i = k.sampled; i < w.size(); ++i) EXPECT_EQ(w[i], 0.0f);
            }
        }
        EXPECT_GT(x.tap(Signal::Attention), 0.0);
        EXPECT_LE(x.tap(Signal::Attention), 1.0);
    }
}

TEST(PrismAttentionBlock, AllHeadsOffGlideToZeroWithinABlock) {
    Instrument x(rate);
    run(x, 3200);
    ASSERT_NE(x.attention[0][0], 0.0);
    x.apply_patch(with({{12, 0.0}, {13, 0.0}, {14, 0.0}, {15, 0.0}}));
    while (x.sample_count % prism::block != 0) x.sample(Patch{});
    run(x, prism::block); // the block that sees the heads off
    for (const auto& a : x.attention) {
        for (double v : a) EXPECT_NEAR(v, 0.0, 1e-12);
    }
    for (const auto& channel : x.attention_map) {
        for (const auto& head : channel) {
            for (float w : head) EXPECT_EQ(w, 0.0f);
        }
    }
}

TEST(PrismMemory, TokensAreWrittenOnEveryOtherBlockUnlessHeld) {
    Instrument x(rate);
    run(x, 1);
    EXPECT_EQ(x.write_pos, 1u); // the first block writes
    run(x, 32);
    EXPECT_EQ(x.write_pos, 1u);
    run(x, 32);
    EXPECT_EQ(x.write_pos, 2u);

    Instrument held(rate);
    held.apply_patch(with({{param::hold, 1.0}}));
    const auto before = held.memory;
    run(held, 1);
    const auto map = held.attention_map;
    run(held, 6400);
    EXPECT_EQ(held.write_pos, 0u);
    EXPECT_EQ(held.memory, before);
    EXPECT_NE(held.attention_map, map);

    // Op 10 sets the hold switch from the pedal byte.
    x.action(EngineAction::simple(op::sustain, 1), Patch{});
    EXPECT_EQ(x.target[param::hold], 1.0);
}

TEST(PrismActions, ResetFadesOutInAbout57MsThenReseeds) {
    Instrument x(rate);
    run(x, 24000);
    const double level = x.gain;
    x.action(EngineAction::simple(op::reset), Patch{});
    std::size_t n = 0;
    while (x.reset_pending && n < 48000) {
        x.sample(Patch{});
        ++n;
    }
    EXPECT_FALSE(x.reset_pending);
    const double ms = static_cast<double>(n) * 1000.0 / rate;
    EXPECT_GT(ms, 50.0);
    EXPECT_LT(ms, 62.0);
    run(x, 9600);
    EXPECT_NEAR(x.gain, level, 1e-3 * level);
}

TEST(PrismActions, ReseedChangesTheSeedPhaseOffset) {
    Instrument a(rate), b(rate);
    b.action(EngineAction::simple(op::reseed), Patch{});
    EXPECT_EQ(b.seed, 17u * 1664525u + 1013904223u);
    run(a, 4000);
    run(b, 4000);
    // Same phase history, different content offsets.
    EXPECT_EQ(a.memory[0][200][0], b.memory[0][200][0]);
    EXPECT_NE(a.memory[0][200][2], b.memory[0][200][2]);
}

TEST(PrismActions, NotesSetTheFrequencyAndExcite) {
    Instrument x(rate);
    x.apply_patch(with({{param::drone, 0.0}}));
    run(x, 96000);
    EXPECT_LT(x.envelope, 1e-3);
    x.action(EngineAction::note_on(57, 0.5), Patch{});
    EXPECT_DOUBLE_EQ(x.target[param::pitch], 220.0);
    EXPECT_EQ(x.excite, 1.0);
    x.apply_patch(with({{param::drone, 0.0}}));
    EXPECT_DOUBLE_EQ(x.target[param::pitch], 220.0);
    x.apply_patch(with({{param::drone, 0.0}, {param::pitch, 330.0}}));
    EXPECT_DOUBLE_EQ(x.target[param::pitch], 330.0);
    struct Case {
        std::uint8_t note;
        std::uint8_t on;
        double pitch;
    };
    for (const Case k : {Case{127, 1, 2000.0}, Case{0, 1, 25.0}, Case{69, 0, 25.0}}) {
        x.action({op::note, k.note, k.on, 0}, Patch{});
        EXPECT_DOUBLE_EQ(x.target[param::pitch], k.pitch) << int(k.note);
    }
    const std::optional<NoteDriven> v = x.note_driven();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->note, 25.0);
    EXPECT_EQ(v->param, 330.0);
}

TEST(PrismOutput, DroneHoldsTheEnvelopeAndSamplesSitOnThe24BitGrid) {
    Instrument x(rate);
    const Played r = run(x, 48000);
    EXPECT_TRUE(r.finite);
    EXPECT_TRUE(r.on_grid);
    EXPECT_GT(r.rms, 1e-3);
    EXPECT_NEAR(x.envelope, 1.0, 1e-6);
}

TEST(PrismOutput, WithoutDroneTheExcitationFalls60DbInTheTail) {
    struct Case {
        double decay;
        double seconds; // 0.035 x 300^decay
    };
    for (const Case k : {Case{0.0, 0.035}, Case{0.5, 0.035 * std::sqrt(300.0)}}) {
        Instrument x(rate);
        x.apply_patch(with({{param::drone, 0.0}, {param::decay, k.decay}}));
        x.controls(true);
        x.action(EngineAction::simple(op::trigger), Patch{});
        std::size_t n = 0;
        while (x.excite > 1e-3 && n < 480000) {
            x.sample(Patch{});
            ++n;
        }
        EXPECT_NEAR(static_cast<double>(n) / rate, k.seconds, 2.0 / rate) << k.decay;
    }
}

TEST(PrismOutput, TransformIndicesOutsideTheChoicesReadAsPrism) {
    Instrument x(rate);
    run(x, 3000);
    const auto saved_state = x.state;
    auto read = [&](double mode) {
        x.current[param::mode] = mode;
        x.state = saved_state;
        return std::pair{x.readout(0), x.readout(1)};
    };
    const auto prism_out = read(0.0);
    for (double mode : {4.0, 7.0, -1.0, nan, 0.9}) EXPECT_EQ(read(mode), prism_out) << mode;
    EXPECT_NE(read(3.0), prism_out);
    EXPECT_EQ(read(2.5), read(2.0));
}

TEST(PrismFaults, NonFinitePatchValuesKeepThePreviousValue) {
    Instrument x(rate);
    x.apply_patch(with({{param::pitch, 330.0}}));
    const auto targets = x.target;
    for (double bad : {nan, inf, -inf}) {
        Patch p;
        p.values.fill(bad);
        x.apply_patch(p);
        EXPECT_EQ(x.target, targets) << bad;
    }
    for (double bad : {nan, 0.0, -inf}) {
        x.current[param::pitch] = bad;
        x.controls(false);
        EXPECT_EQ(x.current[param::pitch], x.target[param::pitch]) << bad;
    }
    const Played r = run(x, 9600);
    EXPECT_TRUE(r.finite);
    EXPECT_GT(r.rms, 1e-3);
}

// The AVX2 build (scores, weights and sums of the attention block on
// vectors, both half-rate readouts together, the sines, cosines and
// exponentials from the four-lane kernels) gives the plain build's bits,
// sample for sample and in its whole state, while every row moves: windows
// of every size (token counts that are not a multiple of four), each mode,
// heads switched off and on, notes, resets and tokens that are not numbers.
#if defined(__GNUC__) && defined(__x86_64__)
// Each pair of the table through the two-lane wrap of a turn.
__attribute__((target("avx2"))) std::vector<double> wrapped_in_lanes(const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (std::size_t k = 0; k + 1 < x.size(); k += 2) {
        const color::lanes::V2 w = color::lanes::wrap_turn(color::lanes::V2{x[k], x[k + 1]});
        y[k] = w[0];
        y[k + 1] = w[1];
    }
    return y;
}

// The phases' wrap on two lanes gives the scalar helper's bits on both
// sides of every edge, a lane outside the selects' range beside one inside.
TEST(PrismEngine, WrapOfATurnOnLanesGivesTheScalarBits) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    constexpr double turn = 2.0 * std::numbers::pi;
    const double below = std::nextafter(turn, 0.0), above = std::nextafter(turn, 10.0);
    const double top = std::nextafter(2.0 * turn, 0.0);
    const std::vector<double> x = {
        0.0, -0.0, below, turn, above, top,   1.0, 2.0 * turn,  -1e-300,    -3.0,       5.0, 1e6,
        nan, 0.5,  inf,   -inf, turn,  -turn, top, 2.0 * above, 3.0 * turn, 0.25 * turn};
    const std::vector<double> y = wrapped_in_lanes(x);
    for (std::size_t k = 0; k < x.size(); ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(y[k]),
                  std::bit_cast<std::uint64_t>(color::wrap_turn(x[k])))
            << x[k];
    }
}
#endif

TEST(PrismEngine, WideVectorsGiveThePlainBuildsBits) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const double at : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(at);
        Instrument wide(at);
        Instrument plain(at);
        plain.use_wide_vectors(false);
        // And the wide build with its readout sines four at a time only.
        Instrument four(at);
        four.use_wide_vectors(true, false);
        ASSERT_FALSE(four.eight_lanes());
        ASSERT_EQ(wide.eight_lanes(), quillory::numeric::avx512_available());
        ASSERT_TRUE(wide.wide_vectors());
        // Where the processor has fused multiply-add the wide build takes
        // its sines, cosines and exponentials from the four-lane kernels.
        ASSERT_EQ(wide.fused_math(), quillory::numeric::avx2_fma_available());
        ASSERT_FALSE(plain.fused_math());
        Patch p = Patch::for_engine(Engine::PrismAttention);
        for (int n = 0; n < 24000; ++n) {
            if (n % 64 == 0) {
                const double t = static_cast<double>(n) / at;
                p.values[param::context] = 0.5 + 0.5 * std::sin(7.0 * t);
                p.values[param::focus] = 0.5 + 0.5 * std::sin(5.0 * t + 1.0);
                p.values[param::depth] = 0.5 + 0.5 * std::sin(3.0 * t + 2.0);
                p.values[param::feedback] = 0.5 + 0.5 * std::sin(2.0 * t);
                p.values[param::color] = 0.5 + 0.5 * std::sin(4.0 * t + 0.5);
                p.values[param::motion] = 0.5 + 0.5 * std::sin(6.0 * t + 0.3);
                p.values[param::width] = 0.5 + 0.5 * std::sin(1.5 * t);
                for (std::size_t h = 0; h < prism::heads; ++h) {
                    p.values[param::head0 + h] = (n / 3000 + h) % 3 == 0 ? 0.0 : 0.9;
                }
                p.values[param::mode] = static_cast<double>((n / 2000) % 4);
                p.values[param::hold] = (n / 5000) % 2 == 0 ? 0.0 : 1.0;
            }
            for (Instrument* x : {&wide, &plain, &four}) {
                if (n % 64 == 0) x->apply_patch(p);
                if (n % 4000 == 100) {
                    x->action(EngineAction::note_on(static_cast<std::uint8_t>(40 + n / 4000), 0.9),
                              p);
                }
                if (n == 15000) x->action(EngineAction::simple(op::reset), p);
                if (n == 9000) {
                    // Tokens that are not numbers (their scores left out).
                    for (std::size_t j = 0; j < prism::tokens; j += 9) {
                        x->memory[j % 2][j][j % prism::features] = nan;
                    }
                }
            }
            const Pair a = wide.sample(p);
            const Pair b = plain.sample(p);
            const Pair c = four.sample(p);
            ASSERT_EQ(a.left, b.left) << n;
            ASSERT_EQ(a.right, b.right) << n;
            ASSERT_EQ(c.left, b.left) << n;
            ASSERT_EQ(c.right, b.right) << n;
            // Every block's map, whatever the window.
            if (n % prism::block == 0) {
                ASSERT_EQ(wide.attention_map, plain.attention_map) << n;
            }
        }
        EXPECT_EQ(four.state, plain.state);
        EXPECT_EQ(wide.attention_map, plain.attention_map);
        EXPECT_EQ(wide.attention, plain.attention);
        EXPECT_EQ(wide.state, plain.state);
        EXPECT_EQ(wide.memory, plain.memory);
    }
}

// Voices stepped side by side through the bank's call (groups of four, their
// output stages on lanes, and a group of three) keep the plain build's bits
// and leave each output stage as the plain build does: last codes, trace
// ring and its position. Each voice has its own rows, notes, level, width,
// drone and resets; runs are uneven and cross the attention blocks.
TEST(PrismEngine, VoicesSteppedTogetherKeepThePlainBits) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    constexpr std::size_t voices = 11;
    const std::pair<std::size_t, double> moved[] = {
        {param::context, 7.0}, {param::focus, 5.0},  {param::depth, 3.0}, {param::feedback, 2.0},
        {param::color, 4.0},   {param::motion, 6.0}, {param::width, 1.5}, {param::level, 2.5},
        {param::detune, 0.9},  {param::phase, 0.7}};
    const std::size_t runs[] = {64, 37, 1, 32, 90, 16, 3, 128, 31};
    for (const double at : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(at);
        std::vector<std::unique_ptr<Instrument>> wide, plain;
        std::vector<Patch> patches(voices, Patch::for_engine(Engine::PrismAttention));
        for (std::size_t v = 0; v < voices; ++v) {
            wide.push_back(std::make_unique<Instrument>(at));
            ASSERT_EQ(wide.back()->lockstep_width(), Instrument::lockstep);
            plain.push_back(std::make_unique<Instrument>(at));
            plain.back()->use_wide_vectors(false);
        }
        std::vector<std::vector<Pair>> out(voices, std::vector<Pair>(128));
        std::size_t n = 0;
        for (std::size_t b = 0; n < 9000; ++b) {
            const std::size_t length = runs[b % std::size(runs)];
            const double t = static_cast<double>(n) / at;
            for (std::size_t v = 0; v < voices; ++v) {
                Patch& p = patches[v];
                const double offset = 0.7 * static_cast<double>(v);
                testing::move_rows(p, moved, t, offset);
                p.values[param::drone] = (n / 2500 + v) % 2 == 0 ? 1.0 : 0.0;
                p.values[param::mode] = static_cast<double>((n / 1500 + v / 2) % 4);
                for (Instrument* x : {wide[v].get(), plain[v].get()}) {
                    x->apply_patch(p);
                    if (b % 13 == v % 13) {
                        x->action(EngineAction::note_on(
                                      static_cast<std::uint8_t>(30 + (b + 3 * v) % 50), 0.8),
                                  p);
                    }
                    if (b % 41 == v + 5) x->action(EngineAction::simple(op::reset), p);
                    if (b == 40 && v % 3 == 1) {
                        for (std::size_t j = 0; j < prism::tokens; j += 9) {
                            x->memory[j % 2][j][j % prism::features] = nan;
                        }
                    }
                }
            }
            testing::step_in_groups(wide, patches, out, length, Instrument::lockstep);
            for (std::size_t v = 0; v < voices; ++v) {
                ASSERT_EQ(testing::first_other_sample(out[v], *plain[v], patches[v], length),
                          length)
                    << "voice " << v << " from sample " << n;
                ASSERT_EQ(wide[v]->stereo.code(), plain[v]->stereo.code()) << v;
                ASSERT_EQ(wide[v]->stereo.ring_pos(), plain[v]->stereo.ring_pos()) << v;
                ASSERT_EQ(wide[v]->state, plain[v]->state) << v;
            }
            n += length;
        }
        for (std::size_t v = 0; v < voices; ++v) {
            const auto &a = wide[v]->stereo.ring(), &c = plain[v]->stereo.ring();
            EXPECT_EQ(0, std::memcmp(a.data(), c.data(), sizeof a)) << v;
        }
    }
}

// Runs through the bank's call that end anywhere inside an attention block
// (the wide build takes the last sample's state at the end of each) leave
// every voice's attention, phases and components with the plain build's
// bits, and the next run starts from them: one voice alone and a group of
// four, at several rates, with notes struck, heads dropping out and back,
// resets whose fade ends inside a run, and the fused kernels four lanes at
// a time (their exponentials of every head in one call) as well as on as
// many lanes as the processor has.
TEST(PrismEngine, RunsEndingInsideABlockLeaveThePlainState) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    const std::pair<std::size_t, double> moved[] = {{param::context, 9.0}, {param::focus, 4.0},
                                                    {param::depth, 3.0},   {param::color, 5.0},
                                                    {param::motion, 6.0},  {param::width, 2.0}};
    const std::size_t runs[] = {1, 31, 2, 33, 63, 5, 32, 17, 64, 3};
    struct Case {
        double rate;
        std::size_t voices;
        bool eight_lanes;
    };
    const Case cases[] = {{44100.0, 1, true},  {48000.0, 4, true},  {96000.0, 4, false},
                          {48000.0, 1, false}, {44100.0, 4, false}, {96000.0, 1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.rate << " Hz, " << k.voices << " voices, "
                                          << (k.eight_lanes ? "eight" : "four") << " lanes");
        std::vector<std::unique_ptr<Instrument>> wide, plain;
        std::vector<Patch> patches(k.voices, Patch::for_engine(Engine::PrismAttention));
        for (std::size_t v = 0; v < k.voices; ++v) {
            wide.push_back(std::make_unique<Instrument>(k.rate));
            wide.back()->use_wide_vectors(true, k.eight_lanes);
            plain.push_back(std::make_unique<Instrument>(k.rate));
            plain.back()->use_wide_vectors(false);
        }
        std::vector<std::vector<Pair>> out(k.voices, std::vector<Pair>(64));
        std::size_t n = 0;
        for (std::size_t b = 0; n < 5000; ++b) {
            const std::size_t length = runs[b % std::size(runs)];
            for (std::size_t v = 0; v < k.voices; ++v) {
                Patch& p = patches[v];
                testing::move_rows(p, moved, static_cast<double>(n) / k.rate,
                                   0.9 * static_cast<double>(v));
                p.values[param::head0 + (b / 7 + v) % prism::heads] = (b / 5) % 3 == 0 ? 0.0 : 0.8;
                p.values[param::mode] = static_cast<double>((b / 11 + v) % 4);
                const auto note = static_cast<std::uint8_t>(36 + (b + v) % 40);
                for (Instrument* x : {wide[v].get(), plain[v].get()}) {
                    x->apply_patch(p);
                    if (b % 9 == v) x->action(EngineAction::note_on(note, 0.8), p);
                    if (b % 37 == 3 + v) x->action(EngineAction::simple(op::reset), p);
                }
            }
            testing::step_in_groups(wide, patches, out, length, Instrument::lockstep);
            for (std::size_t v = 0; v < k.voices; ++v) {
                ASSERT_EQ(testing::first_other_sample(out[v], *plain[v], patches[v], length),
                          length)
                    << "voice " << v << " from sample " << n;
                const Instrument &x = *wide[v], &y = *plain[v];
                ASSERT_EQ(x.attention, y.attention) << "voice " << v << " after sample " << n;
                ASSERT_EQ(x.osc_phase, y.osc_phase) << v;
                ASSERT_EQ(x.read_phase, y.read_phase) << v;
                ASSERT_EQ(x.state, y.state) << v;
                ASSERT_EQ(x.attention_map, y.attention_map) << v;
            }
            n += length;
        }
    }
}

// Oscillator phases anywhere, in or out of the turns the wide build wraps
// by a select (either channel alone outside, both, edges, not a number),
// are wrapped and read out with the plain build's bits from the first
// sample on, on either channel.
TEST(PrismEngine, PhasesOutsideTheSelectsWrapAsThePlainBuild) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    constexpr double turn = 2.0 * std::numbers::pi;
    const double top = std::nextafter(2.0 * turn, 0.0);
    const std::array<double, 2> starts[] = {{0.5, 1.0},
                                            {-3.0, 1.0},
                                            {1.0, 1e6},
                                            {-1e-300, 2.0 * turn},
                                            {top, -0.0},
                                            {turn, std::nextafter(turn, 0.0)},
                                            {nan, 0.25},
                                            {3.0 * turn, -turn},
                                            {2.0 * turn, 1e9},
                                            // Inside the turn (no lane needs the scalar
                                            // helper all block), at its edges.
                                            {std::nextafter(turn, 0.0), std::nextafter(turn, 0.0)},
                                            {-0.0, 0.0},
                                            {0x1p-1074, std::nextafter(turn, 0.0)}};
    for (const auto& start : starts) {
        SCOPED_TRACE(::testing::Message() << start[0] << ", " << start[1]);
        Instrument wide(rate);
        Instrument plain(rate);
        plain.use_wide_vectors(false);
        wide.osc_phase = start;
        plain.osc_phase = start;
        const Patch p = with({{param::width, 0.8}, {param::phase, 0.3}});
        for (int n = 0; n < 200; ++n) {
            const Pair a = wide.sample(p);
            const Pair b = plain.sample(p);
            ASSERT_TRUE(testing::same_bits(a, b)) << n;
            ASSERT_EQ(0, std::memcmp(wide.osc_phase.data(), plain.osc_phase.data(),
                                     sizeof wide.osc_phase))
                << n;
        }
    }
}

// The wide build works a block's readouts out ahead; whatever moves their
// inputs inside a block must be followed from that sample on: a reset (its
// fade ends anywhere), controls taken at once, the wide build switched on
// and off. Each case runs against an instance on the plain build alone.
TEST(PrismEngine, ReadoutsWorkedOutAheadFollowChangesInsideABlock) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    enum class Change { reset, controls, switching };
    for (const Change change : {Change::reset, Change::controls, Change::switching}) {
        SCOPED_TRACE(static_cast<int>(change));
        Instrument x(rate);
        Instrument plain(rate);
        plain.use_wide_vectors(false);
        Patch p = Patch::for_engine(Engine::PrismAttention);
        for (int n = 0; n < 6000; ++n) {
            p.values[param::depth] = 0.5 + 0.4 * std::sin(0.01 * n);
            p.values[param::width] = 0.5 + 0.4 * std::sin(0.003 * n);
            for (Instrument* e : {&x, &plain}) {
                e->apply_patch(p);
                if (n % 1000 == 500 && change == Change::reset) {
                    e->action(EngineAction::simple(op::reset), p);
                }
                if (n % 45 == 17 && change == Change::controls) e->controls(true);
            }
            // Off and on again inside one block.
            if (change == Change::switching && (n % 64 == 5 || n % 64 == 20)) {
                x.use_wide_vectors(n % 64 == 20);
            }
            const Pair a = x.sample(p);
            const Pair b = plain.sample(p);
            ASSERT_EQ(a.left, b.left) << n;
            ASSERT_EQ(a.right, b.right) << n;
            ASSERT_EQ(x.state, plain.state) << n;
            ASSERT_EQ(x.attention, plain.attention) << n;
            ASSERT_EQ(x.osc_phase, plain.osc_phase) << n;
        }
    }
}

// Windows that sample a last group of one to three tokens (and whole
// groups), with tokens that are not numbers placed inside the window, at
// its last sampled token and just past it: the wide build's scores, tops
// and weights leave out what lies past the last token as the plain build
// does, block by block (the map) and sample by sample.
TEST(PrismEngine, PartLastGroupsAndTokensThatAreNotNumbersKeepThePlainBits) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        std::size_t window; // the tokens sampled while under 32
        std::size_t bad;    // how far back the token that is not a number lies (none: 0)
        std::size_t feature;
    };
    const Case cases[] = {{9, 0, 0},   {9, 8, 2},   {10, 9, 3},  {11, 10, 4}, {12, 11, 1},
                          {13, 12, 6}, {14, 3, 5},  {15, 15, 0}, {31, 30, 2}, {29, 29, 4},
                          {30, 0, 0},  {16, 15, 3}, {40, 39, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.window << " back " << k.bad);
        // The context row that gives the window: 8 2^(5 context) tokens.
        const double context = std::log2(static_cast<double>(k.window) / 8.0) / 5.0;
        Instrument wide(rate);
        Instrument plain(rate);
        plain.use_wide_vectors(false);
        const Patch p = with({{param::context, context}, {param::focus, 0.8}});
        for (Instrument* x : {&wide, &plain}) {
            x->apply_patch(p);
            x->controls(true);
        }
        ASSERT_EQ(wide.window, k.window);
        for (int n = 0; n < 64 * 12; ++n) {
            if (n % prism::block == 0 && k.bad != 0) {
                // Both channels, behind the token the next block writes.
                for (Instrument* x : {&wide, &plain}) {
                    const std::size_t at =
                        (x->write_pos + 2 * prism::tokens - 1 - k.bad) % prism::tokens;
                    x->memory[(n / 64) % 2][at][k.feature] = nan;
                }
            }
            const Pair a = wide.sample(p);
            const Pair b = plain.sample(p);
            ASSERT_TRUE(testing::same_bits(a, b)) << n;
            if (n % prism::block == 1) {
                ASSERT_EQ(wide.attention_map, plain.attention_map) << n;
            }
        }
        EXPECT_EQ(wide.state, plain.state);
    }
}

// Four voices stepped together step their gains, excitations and envelopes
// side by side between the frames where one of them starts an attention
// block or has a reset pending: each voice keeps the plain build's levels
// and samples, whatever its drone (not a number, below, above or at its
// excitation), triggers between runs, resets, and however far apart the
// voices' blocks start.
TEST(PrismEngine, VoicesSteppedTogetherKeepTheirLevels) {
    if (!color::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        std::array<double, 4> drone;
        std::array<std::size_t, 4> ahead; // samples each voice plays alone first
        bool resets;
    };
    const Case cases[] = {
        {{nan, 0.0, 0.5, 1.0}, {0, 0, 0, 0}, false},
        {{nan, nan, nan, nan}, {1, 7, 31, 32}, true},
        {{0.0, -inf, 2.0, 0.25}, {5, 0, 17, 63}, true},
        {{1.0, nan, -0.0, 0.9}, {33, 2, 0, 12}, false},
    };
    const std::size_t runs[] = {64, 5, 1, 32, 77, 31, 2, 128};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.drone[0] << " " << k.ahead[1]);
        std::vector<std::unique_ptr<Instrument>> wide, plain;
        std::vector<Patch> patches;
        for (std::size_t v = 0; v < 4; ++v) {
            patches.push_back(with({{param::decay, 0.2 * static_cast<double>(v)},
                                    {param::level, -6.0 * static_cast<double>(v)}}));
            for (auto* list : {&wide, &plain}) {
                list->push_back(std::make_unique<Instrument>(rate));
                Instrument& x = *list->back();
                x.apply_patch(patches[v]);
                x.controls(true);
                x.current[param::drone] = x.target[param::drone] = k.drone[v];
            }
            plain.back()->use_wide_vectors(false);
            for (std::size_t i = 0; i < k.ahead[v]; ++i) {
                for (auto* list : {&wide, &plain}) (*list)[v]->sample(patches[v]);
            }
        }
        std::vector<std::vector<Pair>> out(4, std::vector<Pair>(128));
        for (std::size_t b = 0; b < 60; ++b) {
            const std::size_t length = runs[b % std::size(runs)];
            for (std::size_t v = 0; v < 4; ++v) {
                for (auto* list : {&wide, &plain}) {
                    Instrument& x = *(*list)[v];
                    if (b % 5 == v) x.action(EngineAction::simple(op::trigger), patches[v]);
                    if (k.resets && b % 17 == 2 * v + 1) {
                        x.action(EngineAction::simple(op::reset), patches[v]);
                    }
                }
            }
            testing::step_in_groups(wide, patches, out, length, Instrument::lockstep);
            for (std::size_t v = 0; v < 4; ++v) {
                ASSERT_EQ(testing::first_other_sample(out[v], *plain[v], patches[v], length),
                          length)
                    << "voice " << v << " run " << b;
                const Instrument &x = *wide[v], &y = *plain[v];
                ASSERT_TRUE(testing::same_bits(Pair{x.gain, x.excite}, Pair{y.gain, y.excite}))
                    << v;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(x.envelope),
                          std::bit_cast<std::uint64_t>(y.envelope))
                    << v;
            }
        }
    }
}

} // namespace
} // namespace sarnet::dsp
