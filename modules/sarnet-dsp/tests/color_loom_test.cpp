/*
 * Plays the Color Loom instrument frame by frame and checks what it weaves, how it moves from one
 * weave to the next, and that broken input leaves it sounding. A patch sets the parameters, the
 * first sample makes the first weave, and later frames bring scheduled rebuilds whose banks are
 * crossfaded, so tests of the first weave apply their patch before calling `run`. Several tests
 * call the core, the shuttle or the rack directly. Comparisons of two routes to one result, such
 * as wide against plain or shared against alone, ask for equal values without a tolerance.
 */
#include "modules/sarnet-dsp/engines/color_loom.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <tuple>
#include <vector>

namespace sarnet::dsp {
namespace {

using loom::Instrument;
namespace param = loom::param;

// This is the sample rate in Hz, while `param::rate` is the rebuild speed, a value from 0 to 1 in
// these tests.
constexpr double rate = 48000.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Patch with(std::initializer_list<std::pair<std::size_t, double>> values) {
    return sarnet::dsp::testing::patch_with(Engine::ColorLoom, values);
}

// The flags start true and can only fall, so one bad frame marks the whole run, and a run of no
// frames passes with a peak of 0.
struct Played {
    double peak = 0.0;
    bool finite = true;
    bool on_grid = true;
    bool equal_sides = true;
};

Played run(Instrument& x, std::size_t frames) {
    Played r;
    for (std::size_t i = 0; i < frames; ++i) {
        const Pair s = x.sample(Patch{});
        r.equal_sides = r.equal_sides && s.left == s.right;
        for (double v : {s.left, s.right}) {
            // Finiteness needs its own flag: std::max keeps the old peak when the new value is
            // NaN, so the peak alone would hide it.
            r.finite = r.finite && std::isfinite(v);
            r.peak = std::max(r.peak, std::fabs(v));
            // Scaling by 2^23 is exact in a double, so a value on the 24-bit grid becomes a whole
            // number: 0.5 gives 4194304. A value between two steps keeps a fraction and differs
            // from its floor.
            const double code = v * 8388608.0;
            r.on_grid = r.on_grid && code == std::floor(code);
        }
    }
    return r;
}

TEST(LoomView, FirstFrameWeavesPassOneWith32Points) {
    Instrument x(rate);
    View v;
    x.view(v, nullptr);
    EXPECT_EQ(v.primary.size(), 5u); // nothing woven yet
    run(x, 1);
    x.view(v, nullptr);
    EXPECT_EQ(v.text, "110.0 Hz · pass 1 · 32 points");
    // The default bottleneck has 4 levels, which makes five stages counting the full-length one: 5
    // + 68 * 5 = 345 values.
    EXPECT_EQ(v.primary.size(), 5u + 68u * 5u);
    EXPECT_EQ(v.secondary.size(), 512u);
    EXPECT_TRUE(v.segments.empty());
}

TEST(LoomView, PrimaryHoldsFivePlus68ValuesPerStage) {
    struct Case {
        double bottleneck;
        std::size_t levels;
        const char* points;
    };
    // The cases pin rounding to the nearest level and the limits 3 and 6: 4.4 gives 4, 4.5 gives
    // 5, -9 gives 3 and 99 gives 6. The points shown are 512 / 2^levels, so 6 levels leave 8.
    for (const Case k :
         {Case{3.0, 3, "64 points"}, Case{4.4, 4, "32 points"}, Case{4.5, 5, "16 points"},
          Case{6.0, 6, "8 points"}, Case{-9.0, 3, "64 points"}, Case{99.0, 6, "8 points"}}) {
        Instrument x(rate);
        x.apply_patch(with({{param::bottleneck, k.bottleneck}}));
        run(x, 1);
        View v;
        x.view(v, nullptr);
        EXPECT_EQ(x.core.levels, k.levels);
        EXPECT_EQ(v.primary.size(), 5 + 68 * (k.levels + 1)) << k.bottleneck;
        EXPECT_NE(v.text.find(k.points), std::string::npos) << v.text;
        // Encoder entry k has 512 / 2^k points and the bottleneck repeats the last.
        for (std::size_t s = 0; s <= k.levels; ++s) {
            EXPECT_EQ(x.core.encoder[s].size(), 512u >> std::min(s, k.levels));
            EXPECT_EQ(x.core.decoder[s].size(), 512u >> std::min(s, k.levels));
        }
        // This is the first value of the last stage's group of 68; with 3 levels it is index 209
        // of 277.
        EXPECT_EQ(v.primary[5 + 68 * k.levels], 0.0); // no skip at the bottleneck
    }
}

TEST(LoomRebuild, RatePeriodsAndCrossfades) {
    struct Case {
        double rate_value;
        double period_ms;
        double fade_ms;
    };
    // Periods run from 2 s down to 1/30 s on a geometric scale: the middle setting gives sqrt(2000
    // * 33.333) = 258.2 ms. The expected fades fit 85% of the period with a ceiling of 160 ms:
    // 0.85 * 33.333 = 28.333, while 0.85 * 258.2 would be 219.
    for (const Case k :
         {Case{1.0, 33.333, 28.333}, Case{0.0, 2000.0, 160.0}, Case{0.5, 258.2, 160.0}}) {
        Instrument x(rate);
        x.apply_patch(with({{param::rate, k.rate_value}}));
        EXPECT_NEAR(x.period() * 1000.0, k.period_ms, 0.1) << k.rate_value;
        run(x, 1);
        // The step is the share of the fade covered per frame, so its inverse is a length in
        // frames: 1360 frames at 48 kHz are 28.333 ms.
        EXPECT_NEAR(1.0 / x.player.step() / rate * 1000.0, k.fade_ms, 0.01) << k.rate_value;
    }
    // At rate 1 rebuilds fall on about every second 20 ms tick.
    Instrument x(rate);
    x.apply_patch(with({{param::rate, 1.0}}));
    run(x, 48000);
    // One second over a 33.3 ms period gives 30 passes, with one to spare on either side. Time
    // left over at a tick has to count towards the next rebuild; starting from zero each time
    // would space rebuilds 40 ms apart and give about 25.
    EXPECT_GE(x.core.passes, 29u);
    EXPECT_LE(x.core.passes, 31u);
}

TEST(LoomRebuild, BanksMatchTheSharedBankBuilder) {
    Instrument x(rate);
    run(x, 1);
    for (std::size_t side = 0; side < 2; ++side) {
        // The incoming bank is compared with one built afresh from the same table, so a change to
        // either way of building shows up here.
        const std::unique_ptr<Bank> expected = make_bank(x.tables[side]);
        EXPECT_EQ(x.player.next(side).levels, expected->levels) << side;
    }
    double peak = 0.0, mean = 0.0;
    for (float s : x.tables[0]) {
        peak = std::max(peak, std::fabs(double(s)));
        mean += s;
    }
    // The tolerance allows for the table being stored as floats.
    EXPECT_NEAR(peak, 0.84, 1e-6);
    EXPECT_NEAR(mean / 512.0, 0.0, 1e-6);
}

TEST(LoomRebuild, RecursionZeroRestartsFromThePureSeed) {
    for (double feedback : {0.0, 1.0}) {
        Instrument x(rate);
        // With motion at 0 the clock has no effect on the seed field, so feedback alone decides
        // whether the second weave can differ from the first.
        x.apply_patch(with({{param::feedback, feedback}, {param::motion, 0.0}}));
        run(x, 1);
        const auto first = x.core.fields;
        // Calling the rebuild directly avoids waiting for a tick and keeps the two weaves next to
        // each other.
        x.rebuild(0.02);
        EXPECT_EQ(x.core.fields[0].red == first[0].red, feedback == 0.0) << feedback;
    }
}

// The shuttle reads both banks of a side at one tap of the phase: the same
// bits as two separate reads mixed by the crossfade, through a replacement.
TEST(LoomRebuild, ShuttleSideSampleMatchesTwoSeparateReadsMixed) {
    loom::Shuttle shuttle;
    for (std::size_t side = 0; side < 2; ++side) {
        // The curve depends on the side, so reading the wrong side's bank would change the result.
        for (auto& level : shuttle.spare(side).levels) {
            for (std::size_t i = 0; i < wave_length; ++i)
                level[i] =
                    static_cast<float>(std::tanh(0.01 * static_cast<double>(i * (side + 2))));
        }
    }
    shuttle.replace(29.0);
    for (int n = 0; n < 35; ++n) {
        for (std::size_t side = 0; side < 2; ++side) {
            // The phases cover negative values, several turns, and values with no usable fraction.
            // NaN never equals itself, so the assertion also requires a NaN phase to give a sample
            // that is not NaN.
            for (double phase : {0.0, 0.4, -0.6, 0.9999999, 3.25, nan, inf, 1e300}) {
                const double c = Player::sample(shuttle.current(side), 2, 3, 0.4, phase);
                const double x = Player::sample(shuttle.next(side), 2, 3, 0.4, phase);
                // The mix must keep this form: weighting the two banks by 1 - p and p is equal on
                // paper but can round to other bits.
                ASSERT_EQ(shuttle.side_sample(side, 2, 3, 0.4, phase),
                          c + shuttle.progress() * (x - c))
                    << n << " " << side << " " << phase;
            }
        }
        shuttle.advance();
    }
}

// Frames rendered with the AVX2 encodings (where the processor has them)
// carry the same bits as the plain build, every row moving at every block.
TEST(LoomOutput, WideAndPlainBuildsGiveTheSameBits) {
    for (double sr : {44100.0, 96000.0}) {
        Instrument wide(sr), plain(sr);
        plain.use_wide(false);
        if (!wide.wide()) GTEST_SKIP() << "no AVX2 on this processor";
        std::uint64_t state = 12345;
        for (std::size_t block = 0; block < 250; ++block) {
            Patch p = with({});
            for (std::size_t k = 0; k < param::count; ++k) {
                // Freeze holds back the scheduled rebuilds, so a random value there could stop the
                // weaving that this test is meant to compare.
                if (k == param::freeze) continue;
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                // The top 53 bits scaled by 2^-53 give an exact double from 0 up to but not
                // including 1.
                const double u = static_cast<double>(state >> 11) * 0x1.0p-53;
                p.values[k] = graph::denormalize(Engine(Engine::ColorLoom).index(), k, u);
            }
            wide.apply_patch(p);
            plain.apply_patch(p);
            for (std::size_t f = 0; f < 64; ++f) {
                const Pair a = wide.sample(p);
                const Pair b = plain.sample(p);
                ASSERT_EQ(a.left, b.left) << sr << " " << block << " " << f;
                ASSERT_EQ(a.right, b.right) << sr << " " << block << " " << f;
            }
        }
        // Guards against a comparison that passes with hardly any weaving: 250 blocks of 64 frames
        // last only 0.167 s at 96 kHz.
        EXPECT_GT(wide.core.passes, 5u);
    }
}

// Seed fields take the sines of their fixed angles from a table made at
// start-up: the same bits as the plain formula, for every side, seed and
// setting tried.
TEST(LoomFields, SeedFieldsMatchThePlainFormula) {
    loom::Core core;
    for (std::uint32_t seed : {17u, 1013904240u, 4294967295u}) {
        for (auto [motion, detail, width, clock] :
             {std::tuple{0.0, 0.0, 0.0, 0.0}, {0.7, 0.4, 0.9, 3.3}, {1.0, 1.0, -0.5, 1e4}}) {
            core.seed = seed;
            core.clock = clock;
            loom::Params p{};
            p[param::motion] = motion;
            p[param::detail] = detail;
            p[param::width] = width;
            // One field is reused for both sides, so seed_field_into must overwrite each point and
            // not add to what is there.
            loom::ColorField f = loom::field(loom::points);
            for (std::size_t side = 0; side < 2; ++side) {
                core.seed_field_into(f, side, p);
                // The sides are offset by equal and opposite amounts, so they coincide at width 0.
                const double s = side == 1 ? width : -width;
                // Both multipliers are whole numbers, 2 to 6 here and 7 to 15 below, so the waves
                // close on themselves after 512 points. Seed 17 gives 17 % 5 + 2 = 4 and 2 % 9 + 7
                // = 9.
                const double a = static_cast<double>(seed % 5 + 2);
                const double b = static_cast<double>((seed >> 3) % 9 + 7);
                const double c = static_cast<double>(seed % 997) * 0.013;
                const double shift[3] = {0.0, 1.7, 3.4};
                const auto channels = f.channels();
                for (std::size_t k = 0; k < 3; ++k) {
                    const double kd = static_cast<double>(k);
                    const double m = motion * 0.65 * std::sin(clock * 0.51 + kd + s);
                    const double q = c + shift[k] + 0.24 * s;
                    for (std::size_t i = 0; i < loom::points; ++i) {
                        const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / 512.0 +
                                         2.0 * std::numbers::pi * kd / 3.0;
                        // The grouping of the terms is part of what is tested, since another order
                        // of additions can change the last bit.
                        const double want = 0.7 * std::sin(x) +
                                            detail * (0.21 * std::sin(a * x + q + m) +
                                                      0.11 * std::sin(b * x - 0.6 * q - 0.7 * m));
                        ASSERT_EQ((*channels[k])[i], want)
                            << seed << " " << side << " " << k << " " << i;
                    }
                }
            }
        }
    }
}

TEST(LoomFields, NormalizeCentresAndLimitsThePeak) {
    loom::ColorField f = loom::field(8);
    // Red runs from 3 to 10 and centres to -3.5 to 3.5, green centres to -0.35 to 0.35, and the
    // constant blue centres to 0. The largest value, 3.5, is scaled to 0.88, and green over red
    // stays 0.35 / 3.5 = 0.1.
    for (std::size_t i = 0; i < 8; ++i) {
        f.red[i] = 3.0 + static_cast<double>(i);
        f.green[i] = 0.1 * static_cast<double>(i);
        f.blue[i] = -1.0;
    }
    loom::normalize(f);
    double peak = 0.0;
    for (const std::vector<double>* c : f.channels()) {
        double mean = 0.0;
        for (double v : *c) {
            mean += v;
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_NEAR(mean, 0.0, 1e-12);
    }
    EXPECT_NEAR(peak, 0.88, 1e-12);
    EXPECT_NEAR(f.green[7] / f.red[7], 0.1, 1e-12); // one scale for all channels
}

TEST(LoomFields, LayersStayWithinTheirClampForEveryMode) {
    loom::Core core;
    loom::Params p{};
    for (std::size_t k = 0; k < param::count; ++k)
        p[k] = spec_table(Engine::ColorLoom)[k].default_value;
    p[param::color] = 1.0;
    p[param::detail] = 1.0;
    loom::ColorField in = core.seed_field(0, p);
    // Tripling one channel drives the layer harder, so the limit of 1.5 is tested with a large
    // input.
    for (double& v : in.red) v *= 3.0;
    for (double mode : {0.0, 1.0, 2.0, 3.0, 7.0}) {
        p[param::mode] = mode;
        for (bool up : {false, true}) {
            const loom::ColorField out = core.layer(in, 2, 1, up, p, 0.5);
            ASSERT_EQ(out.size(), in.size());
            for (const std::vector<double>* c : out.channels()) {
                for (double v : *c) ASSERT_LE(std::fabs(v), 1.5) << mode;
            }
        }
    }
    p[param::mode] = 7.0;
    const loom::ColorField beyond = core.layer(in, 2, 1, false, p, 0.5);
    p[param::mode] = 0.0;
    // A mode past the last one tried falls back to mode 0; it is not held at 3.
    EXPECT_EQ(beyond.red, core.layer(in, 2, 1, false, p, 0.5).red);
}

TEST(LoomActions, EngineActionZeroFreezesAndWeavesOnce) {
    Instrument x(rate);
    x.apply_patch(with({{param::rate, 1.0}}));
    run(x, 1);
    x.action(EngineAction::with_index(op::engine_action, 1), Patch{});
    EXPECT_EQ(x.core.passes, 1u);
    // The extra pass happens inside the action itself, as no frame is rendered between the two
    // counts.
    x.action(EngineAction::with_index(op::engine_action, 0), Patch{});
    EXPECT_EQ(x.core.passes, 2u);
    EXPECT_EQ(x.params[param::freeze], 1.0);
    // A patch row takes effect when it differs from the previous patch. Freeze is still 0 there,
    // so the freeze set by the action survives, while the new bottleneck is noted as pending and
    // waits.
    x.apply_patch(
        with({{param::rate, 1.0}, {param::bottleneck, 6.0}})); // freeze unchanged in the patch
    run(x, 24000);
    EXPECT_EQ(x.core.passes, 2u);
    EXPECT_TRUE(x.pending);
    EXPECT_EQ(x.core.levels, 4u);
    // Freeze off in the patch: the new structure is woven at the next tick.
    x.apply_patch(with({{param::rate, 1.0}, {param::bottleneck, 6.0}, {param::freeze, 0.0}}));
    EXPECT_EQ(x.params[param::freeze], 1.0); // the patch value did not change
    // The patch has to go to 1 and back to 0 before its freeze counts as changed and releases the
    // weave.
    x.apply_patch(with({{param::rate, 1.0}, {param::bottleneck, 6.0}, {param::freeze, 1.0}}));
    x.apply_patch(with({{param::rate, 1.0}, {param::bottleneck, 6.0}, {param::freeze, 0.0}}));
    // 960 frames are 20 ms, the length of one tick.
    run(x, 960);
    EXPECT_EQ(x.core.levels, 6u);
    EXPECT_FALSE(x.pending);
}

TEST(LoomActions, ResetAndReseedRestartTheWeave) {
    Instrument x(rate);
    run(x, 48000);
    ASSERT_GT(x.core.passes, 2u);
    x.action(EngineAction::simple(op::reset), Patch{});
    // Reset weaves at once, so the count restarts at 1 and not at 0.
    EXPECT_EQ(x.core.passes, 1u);
    EXPECT_EQ(x.core.seed, 17u);
    const auto reset_field = x.core.fields[0].red;
    x.action(EngineAction::simple(op::reseed), Patch{});
    // The seed steps by a linear congruential rule: 17 becomes 1042201148.
    EXPECT_EQ(x.core.seed, 17u * 1664525u + 1013904223u);
    EXPECT_NE(x.core.fields[0].red, reset_field);
    Instrument y(rate);
    // This instrument has rendered nothing, so equal fields show that reset leaves no trace of the
    // second played by the first one.
    y.action(EngineAction::simple(op::reset), Patch{});
    EXPECT_EQ(y.core.fields[0].red, reset_field); // same seed, same weave
}

TEST(LoomActions, NotesAreClampedAndNoteOffsChangeNothing) {
    struct Case {
        std::uint8_t note;
        std::uint8_t on;
        double pitch;
    };
    Instrument x(rate);
    // The cases share one instrument and depend on their order. Note 57 is 220 Hz, 127 would be
    // about 12544 Hz and is held at 2000, the note-off leaves 2000 in place, and 0 would be about
    // 8.2 Hz and is raised to 25.
    for (const Case k :
         {Case{57, 1, 220.0}, Case{127, 1, 2000.0}, Case{60, 0, 2000.0}, Case{0, 1, 25.0}}) {
        x.action({op::note, k.note, k.on, 0}, Patch{});
        EXPECT_DOUBLE_EQ(x.params[param::pitch], k.pitch) << int(k.note);
    }
    x.apply_patch(with({}));
    EXPECT_EQ(x.params[param::pitch], 25.0); // the patch pitch did not change
    const std::optional<NoteDriven> v = x.note_driven();
    ASSERT_TRUE(v);
    // The pitch being played and the pitch in the patch are reported separately.
    EXPECT_EQ(v->note, 25.0);
    EXPECT_EQ(v->param, 110.0);
}

TEST(LoomOutput, DronesOnThe24BitGridAndWidthZeroIsMono) {
    Instrument x(rate);
    const Played r = run(x, 24000);
    EXPECT_TRUE(r.finite);
    EXPECT_TRUE(r.on_grid);
    EXPECT_GT(r.peak, 0.01);
    EXPECT_FALSE(r.equal_sides);

    Instrument mono(rate);
    mono.apply_patch(with({{param::width, 0.0}}));
    run(mono, 48000); // until the smoothed width has arrived at 0
    // Exact equality means the smoothing must land on its target; creeping ever closer would leave
    // the sides slightly different.
    EXPECT_EQ(mono.smoothed[param::width], 0.0);
    EXPECT_TRUE(run(mono, 4800).equal_sides);
}

TEST(LoomFaults, NonFiniteValuesKeepThePreviousValueAndStartNoRebuilds) {
    Instrument x(rate);
    x.apply_patch(with({{param::rate, 0.0}}));
    run(x, 1);
    const auto params = x.params;
    for (double bad : {nan, inf, -inf}) {
        Patch p;
        p.values.fill(bad);
        x.apply_patch(p);
        // A NaN that got in would also fail here, because it does not equal itself.
        EXPECT_EQ(x.params, params) << bad;
        EXPECT_FALSE(x.pending) << bad;
    }
    run(x, 24000);
    EXPECT_EQ(x.core.passes, 1u); // a 2 s period: no rebuild in half a second
    for (double bad : {nan, 0.0, -inf}) {
        // Smoothing starts from its own last value, so a broken one would persist. Writing it
        // directly checks that the control step recovers a finite pitch above 0.
        x.smoothed[param::pitch] = bad;
        x.controls();
        EXPECT_TRUE(std::isfinite(x.smoothed[param::pitch])) << bad;
        EXPECT_GT(x.smoothed[param::pitch], 0.0) << bad;
    }
    EXPECT_GT(run(x, 4800).peak, 0.01);
}

// Every patch value NaN, infinite, huge or zero: the rack never mutes, and
// back on the defaults each engine plays again.
TEST(GardenPrismLoomFaults, NoNonFiniteOutputForAnyPatchValues) {
    for (const Engine e :
         {Engine(Engine::StateGarden), Engine(Engine::PrismAttention), Engine(Engine::ColorLoom)}) {
        for (double bad : {nan, inf, -inf, 1e300, -1e300, 0.0}) {
            Rack rack(rate);
            Patch p;
            p.values.fill(bad);
            rack.configure(e, p, true);
            rack.action(EngineAction::simple(op::trigger));
            // Key 200 lies beyond the MIDI range of 0 to 127, so an out-of-range note is tested
            // along with the bad patch.
            rack.action(EngineAction::note_on(200, 1.0));
            EXPECT_TRUE(testing::all_finite(testing::render(rack, 9600)))
                << e.index() << " " << bad;
            EXPECT_FALSE(rack.muted) << e.index() << " " << bad;
            // The same rack goes on with good values, so any damage kept in an engine's state
            // would show as silence or a low peak.
            rack.configure(e, Patch::for_engine(e), true);
            const std::vector<Frame> after = testing::render(rack, 9600);
            double peak = 0.0;
            for (const Frame& f : after) peak = std::max(peak, double(std::fabs(f.left)));
            EXPECT_GT(peak, 1e-3) << e.index() << " " << bad;
        }
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

struct Heard {
    std::vector<double> samples;
    std::vector<double> view;
};

// Engine `k` of a chord: its note, and whether it is struck late.
struct Member {
    std::uint8_t note;
    // Until this block the engine is not stepped at all, so a late member returns fewer samples: a
    // start at 9 leaves 151 blocks of 128 values.
    std::size_t start_block;
};

// Renders `members` side by side on the calling thread, the patch's woven
// values moving at every block.
std::vector<Heard> play_chord(const std::vector<Member>& members) {
    std::vector<std::unique_ptr<Instrument>> engines;
    for (std::size_t k = 0; k < members.size(); ++k)
        engines.push_back(std::make_unique<Instrument>(48000.0));
    std::vector<Heard> out(members.size());
    Patch p = Patch::for_engine(Engine::ColorLoom);
    for (std::size_t block = 0; block < 160; ++block) {
        // In each block the members get the same patch, which lets voices in step weave alike, and
        // its moving values make successive weaves differ.
        p.values[param::color] = 0.2 + 0.004 * static_cast<double>(block % 97);
        p.values[param::feedback] = 0.5 + 0.002 * static_cast<double>(block);
        p.values[param::rate] = 0.9;
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (block < members[k].start_block) continue;
            Instrument& e = *engines[k];
            if (block == members[k].start_block)
                e.action(EngineAction::note_on(members[k].note, 0.9), p);
            e.apply_patch(p);
            for (std::size_t i = 0; i < 64; ++i) {
                const Pair s = e.sample(p);
                out[k].samples.push_back(s.left);
                out[k].samples.push_back(s.right);
            }
        }
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
        View v;
        engines[k]->view(v, nullptr);
        out[k].view = v.primary;
    }
    return out;
}

// Voices struck together share their rebuilds on one thread; each sounds
// and shows exactly what it does alone on a thread of its own.
TEST(LoomRebuild, VoicesSharingTheirRebuildsSoundAsEachAlone) {
    // The last voice starts nine blocks late, so its rebuilds need not line up with those of the
    // other three.
    const std::vector<Member> chord{{48, 0}, {55, 0}, {60, 0}, {64, 9}};
    const std::vector<Heard> together = play_chord(chord);
    for (std::size_t k = 0; k < chord.size(); ++k) {
        std::vector<Heard> alone;
        // A new thread begins with nothing shared from the chord. Joining at once makes `alone`
        // ready to read and keeps the runs one after another. The member keeps its start block, so
        // it meets the same patch values as in the chord.
        std::thread([&] { alone = play_chord({chord[k]}); }).join();
        EXPECT_EQ(together[k].samples, alone[0].samples) << k;
        EXPECT_EQ(together[k].view, alone[0].view) << k;
    }
}

} // namespace
} // namespace sarnet::dsp
