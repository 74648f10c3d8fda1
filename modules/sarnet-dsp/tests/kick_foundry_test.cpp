#include "modules/numeric/cpu_features.hpp"
#include "modules/sarnet-dsp/engines/kick_foundry.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "testing/counting_allocator.hpp"
#include "testing/sarnet_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sarnet::dsp {
namespace {

using kick::Kick;
namespace value = kick::value;

Patch kick_patch() {
    return Patch::for_engine(Engine::KickFoundry);
}

Patch with(std::size_t k, double v) {
    Patch p = kick_patch();
    p.values[k] = v;
    return p;
}

float peak_of(const kick::Buffer& b) {
    float peak = 0.0f;
    for (float v : b) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Samples until the engine has appended a voice (position 0 before the step).
bool started_voice(const Kick& k, double advance) {
    for (const kick::Voice& v : k.voices()) {
        if (v.position == advance && !v.fade) return true;
    }
    return false;
}

// Starts the hit of the patch early into `hit`, reserved for the longest.
void start_early(kick::HitBuilder& builder, const Patch& p, bool wide, kick::Buffer& hit) {
    builder.use_wide_vectors(wide);
    hit.reserve(kick::hit_length_max());
    builder.start_early(kick::SoundValues::from(p), hit);
}

// The hit of the patch rendered at once on the wide build (with its vector
// math) or on the plain one.
kick::Buffer rendered(const Patch& p, bool wide) {
    kick::HitBuilder builder;
    builder.use_wide_vectors(wide);
    kick::Buffer hit;
    builder.start(p, hit);
    builder.advance(std::numeric_limits<std::size_t>::max());
    return hit;
}

TEST(KickRender, HitLengthFollowsTheDecay) {
    struct Case {
        double decay;
        std::size_t synthesised;
        std::size_t rendered;
    };
    for (const Case c :
         {Case{0.65, 86976, 43488}, Case{0.12, 26881, 13440}, Case{2.2, 271488, 135744}}) {
        const Patch p = with(value::decay, c.decay);
        EXPECT_EQ(kick::synthesise(kick::SoundValues::from(p)).size(), c.synthesised) << c.decay;
        EXPECT_EQ(kick::render(p).size(), c.rendered) << c.decay;
    }
}

TEST(KickRender, DefaultHitIsTheSameAtEveryHostRate) {
    for (double rate : {48000.0, 96000.0}) {
        Kick k(rate);
        View v;
        k.view(v, nullptr);
        EXPECT_EQ(v.text, "55.0 Hz \u00b7 0.91 s rendered hit \u00b7 0 active voices") << rate;
        EXPECT_EQ(k.hit()->size(), 43488u);
        EXPECT_EQ(v.primary.size(), (43488u - 1) / 84 + 1); // thinned by 43488 / 512
        EXPECT_EQ(v.secondary,
                  std::vector<double>({2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    }
}

TEST(KickRender, RendersAreBitIdenticalAndPeakAtTheForceCurve) {
    struct Case {
        double body, beater, force;
    };
    for (const Case c :
         {Case{0, 0, 0.85}, Case{1, 3, 1.0}, Case{2, 4, 0.25}, Case{3, 1, 0.5}, Case{4, 5, 0.7}}) {
        Patch p = kick_patch();
        p.values[value::body] = c.body;
        p.values[value::beater] = c.beater;
        p.values[value::force] = c.force;
        const kick::Buffer a = kick::render(p);
        EXPECT_EQ(a, kick::render(p)) << c.body;
        EXPECT_NEAR(peak_of(a), 0.88 * std::pow(c.force, 1.35), 1e-6) << c.body;
    }
}

TEST(KickRender, BesselSeriesMatchesTheLibrary) {
    for (unsigned m : {0u, 1u, 2u, 5u}) {
        EXPECT_EQ(kick::bessel_j(m, 0.0), m == 0 ? 1.0 : 0.0);
        for (double x : {0.3, 2.404826, 7.5, 15.9}) {
            EXPECT_NEAR(kick::bessel_j(m, x), std::cyl_bessel_j(double(m), x), 1e-9)
                << m << " " << x;
        }
        // Past 16 the large-argument form stands in.
        EXPECT_NEAR(kick::bessel_j(m, 40.0), std::cyl_bessel_j(double(m), 40.0), 0.01);
    }
}

TEST(KickFaults, ChoiceIndicesOutsideTheTablesTakeTheNearestEntry) {
    struct Case {
        std::size_t k;
        double raw;
        double same_as;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c :
         {Case{value::body, 7.0, 4.0}, Case{value::body, inf, 4.0}, Case{value::body, -3.0, 0.0},
          Case{value::body, nan, 0.0}, Case{value::beater, 9.5, 5.0},
          Case{value::beater, 1e300, 5.0}, Case{value::beater, -inf, 0.0}}) {
        const kick::SoundValues s = kick::SoundValues::from(with(c.k, c.raw));
        EXPECT_EQ(c.k == value::body ? s.body : s.beater, c.same_as) << c.k << " " << c.raw;
        EXPECT_EQ(kick::render(with(c.k, c.raw)), kick::render(with(c.k, c.same_as)))
            << c.k << " " << c.raw;
        Kick k(48000.0);
        k.configure(with(c.k, c.raw));
        View v;
        k.view(v, nullptr);
        EXPECT_FALSE(v.text.empty());
    }
}

TEST(KickFaults, NotANumberRendersOnceNotAtEveryConfigure) {
    Rack rack(48000.0);
    const Patch p = with(value::decay, std::nan(""));
    rack.configure(Engine::KickFoundry, p, true);
    auto& k = dynamic_cast<Kick&>(*rack.engine_instance(Engine::KickFoundry));
    const auto renders = k.renders();
    for (int i = 0; i < 3; ++i) {
        rack.configure(Engine::KickFoundry, p, true);
        rack.action(EngineAction::with_f64(op::trigger, 1.0));
    }
    EXPECT_EQ(k.renders(), renders);
    // The not-a-number decay plays as the default one.
    EXPECT_EQ(*k.hit(), kick::render(kick_patch()));
}

TEST(KickFaults, TempoIsHeldBetween40And240Bpm) {
    struct Case {
        double bpm;
        std::size_t step_samples; // a sixteenth at the held tempo, 48 kHz
    };
    for (const Case c :
         {Case{0.0, 18000}, Case{-50.0, 18000}, Case{1e9, 3000}, Case{std::nan(""), 6000}}) {
        Kick k(48000.0);
        std::array<std::uint8_t, 16> all{};
        all.fill(1);
        k.set_rhythm(all);
        Patch p = with(value::bpm, c.bpm);
        p.values[value::loop_on] = 1.0;
        p.values[value::choke] = 0.0;
        k.configure(p);
        std::vector<std::size_t> starts;
        for (std::size_t n = 0; n < 3 * c.step_samples + 10; ++n) {
            k.sample(p);
            if (started_voice(k, 1.0)) starts.push_back(n);
        }
        ASSERT_EQ(starts.size(), 4u) << c.bpm;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            EXPECT_NEAR(double(starts[i] - starts[i - 1]), double(c.step_samples), 1.0) << c.bpm;
        }
    }
}

TEST(KickEngine, NoSampleIsEverNonFinite) {
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (std::size_t k = 0; k < 23; ++k) {
        for (double x : values) {
            Kick engine(48000.0);
            Patch p = with(k, x);
            p.values[value::loop_on] = k == value::loop_on ? x : 1.0;
            engine.configure(p);
            engine.action(EngineAction::with_f64(op::trigger, x), p);
            for (int n = 0; n < 600; ++n) {
                const Pair s = engine.sample(p);
                ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right))
                    << k << " " << x << " " << n;
            }
        }
    }
}

TEST(KickEngine, OnlySoundValuesRenderAgain) {
    for (std::size_t k = 0; k < Patch::value_count; ++k) {
        Kick engine(48000.0);
        Patch p = kick_patch();
        const auto row = spec_row(Engine::KickFoundry, k);
        if (row) {
            p.values[k] = p.values[k] == row->max ? row->min : row->max;
        } else {
            p.values[k] = 1.0; // an unused position
        }
        engine.configure(p);
        for (int n = 0; n < 48000 && engine.rebuilding(); ++n) engine.sample(p);
        EXPECT_EQ(engine.renders(), k < value::sound_count ? 2u : 1u) << k;
    }
    Kick engine(48000.0);
    Patch reseeded = kick_patch();
    reseeded.set_seed_words({1, 2, 3, 4});
    engine.configure(reseeded);
    EXPECT_EQ(engine.renders(), 1u);
}

// Every sound value moving at every 64-sample block: the hit playing now plays
// on, a new one is rendered spread over the samples against the engine's own
// buffers (the newest values only), and once the modulation stops the hit is
// the one of the final values, bit for bit. A struck note sounds its values.
TEST(KickEngine, ModulatedSoundValuesRebuildSpreadAndSettleOnTheFinalHit) {
    Kick k(48000.0);
    Patch p = kick_patch();
    const auto renders_before = k.renders();
    const kick::SharedBuffer first = k.hit();
    int blocks_with_a_change = 0;
    kick::SharedBuffer last = k.hit();
    for (int b = 0; b < 750; ++b) { // one second
        const double x = 0.5 + 0.5 * std::sin(0.05 * b);
        p.values[value::decay] = 0.2 + 0.8 * x;
        p.values[value::drop] = 30.0 * x;
        p.values[value::tone] = x;
        k.configure(p);
        for (int n = 0; n < 64; ++n) k.sample(p);
        if (k.hit() != last) ++blocks_with_a_change;
        last = k.hit();
    }
    // A few hits in a second, never one per block.
    EXPECT_GE(blocks_with_a_change, 2);
    EXPECT_LT(k.renders() - renders_before, 20u);
    EXPECT_NE(k.hit(), first);

    for (int n = 0; n < 48000 && k.rebuilding(); ++n) k.sample(p);
    EXPECT_FALSE(k.rebuilding());
    EXPECT_EQ(*k.hit(), kick::render(p));

    p.values[value::decay] = 1.5;
    k.configure(p);
    k.action(EngineAction::with_f64(op::trigger, 1.0), p);
    // The struck hit, finished (its voice may play it while the rest is
    // still synthesised), is the one of its values.
    EXPECT_EQ(k.hit(), k.voices().back().buffer);
    EXPECT_EQ(*k.hit(), kick::render(p));
}

// Sound values moving at every 64-sample block with the audition loop off:
// no trigger plays a spread-built hit before it is stale, so the hits follow
// the modulation at about the pace of their own playback, not eight times
// as fast; with the loop playing them they are built at full speed.
TEST(KickEngine, ContinuingModulationBuildsHitsAtThePaceOfTheirPlayback) {
    struct Case {
        double rate;
        bool loop;
        double min_per_duration; // new hits per hit duration
        double max_per_duration;
    };
    for (const Case c : {Case{44100.0, false, 0.5, 2.0}, Case{48000.0, false, 0.5, 2.0},
                         Case{96000.0, false, 0.5, 2.0}, Case{48000.0, true, 4.0, 9.0}}) {
        Kick k(c.rate);
        Patch p = kick_patch();
        p.values[value::decay] = 0.3; // every hit the same length
        p.values[value::loop_on] = c.loop ? 1.0 : 0.0;
        const double duration = static_cast<double>(kick::render(p).size()) / kick::hit_rate;
        const auto before = k.renders();
        const int blocks = static_cast<int>(4.0 * c.rate / 64.0);
        for (int b = 0; b < blocks; ++b) {
            p.values[value::tone] = 0.5 + 0.4 * std::sin(0.01 * b);
            k.configure(p);
            for (int n = 0; n < 64; ++n) k.sample(p);
        }
        const double per_duration = static_cast<double>(k.renders() - before) * duration / 4.0;
        EXPECT_GE(per_duration, c.min_per_duration) << c.rate << " " << c.loop;
        EXPECT_LE(per_duration, c.max_per_duration) << c.rate << " " << c.loop;
    }
}

// Modulation stops in the middle of a build at the pace of playback: once
// the values hold still the newest hit is built at full speed, and it is the
// hit of the final values, bit for bit, long before a paced build of the
// longest hit would have ended.
TEST(KickEngine, ValuesHeldStillAfterModulationGetTheirHitAtFullSpeed) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        Kick k(rate);
        Patch p = kick_patch();
        p.values[value::decay] = 2.2; // the longest hit: 2.8 s
        for (int b = 0; b < static_cast<int>(0.5 * rate / 64.0); ++b) {
            p.values[value::drop] = 18.0 + 10.0 * std::sin(0.02 * b);
            k.configure(p);
            for (int n = 0; n < 64; ++n) k.sample(p);
        }
        ASSERT_TRUE(k.rebuilding());
        const kick::Buffer wanted = kick::render(p);
        // Settling (0.05 s), then the longest hit at 16 synthesis samples
        // per 48 kHz sample and its scaling (0.38 s).
        const int bound = static_cast<int>(std::ceil(0.45 * rate));
        int n = 0;
        for (; n < bound && k.rebuilding(); ++n) k.sample(p);
        EXPECT_FALSE(k.rebuilding()) << rate;
        EXPECT_GT(n, static_cast<int>(Kick::settle_seconds * rate)) << rate;
        EXPECT_EQ(*k.hit(), wanted) << rate;
    }
}

TEST(KickEngine, TheThirtyThirdHitDropsTheOldest) {
    Kick k(48000.0);
    const Patch p = with(value::choke, 0.0);
    for (int i = 0; i < 33; ++i) {
        k.action(EngineAction::with_f64(op::trigger, 0.2 + 0.02 * i), p);
        k.sample(p);
    }
    ASSERT_EQ(k.voices().size(), 32u);
    EXPECT_EQ(k.voices().front().gain, std::pow(0.22, 1.4));
    EXPECT_EQ(k.voices().back().gain, std::pow(0.2 + 0.02 * 32, 1.4));
    EXPECT_EQ(k.voices().front().position, 32.0);
}

TEST(KickEngine, ChokeFadesEarlierHitsInFiveMillisecondsAndRemovesThemAtSix) {
    const Patch choke = kick_patch(); // choke is on by default
    const std::size_t lead = 100;
    // a: first hit, then a choking second hit; b: the second hit alone;
    // alone: the first hit ringing on.
    Kick a(48000.0), b(48000.0), alone(48000.0);
    a.action(EngineAction::with_f64(op::trigger, 1.0), choke);
    alone.action(EngineAction::with_f64(op::trigger, 1.0), choke);
    for (std::size_t n = 0; n < lead; ++n) {
        a.sample(choke);
        alone.sample(choke);
    }
    a.action(EngineAction::with_f64(op::trigger, 1.0), choke);
    b.action(EngineAction::with_f64(op::trigger, 1.0), choke);
    std::size_t removed_at = 0;
    for (std::size_t n = 0; n < 400; ++n) {
        const double first = a.sample(choke).left - b.sample(choke).left;
        const double ringing = alone.sample(choke).left;
        const double expected = ringing * std::max(0.0, 1.0 - double(n + 1) / 240.0);
        ASSERT_NEAR(first, expected, 1e-12) << n;
        if (removed_at == 0 && a.voices().size() == 1) removed_at = n + 1;
    }
    EXPECT_NEAR(double(removed_at), 288.0, 1.0);

    const Patch ring_on = with(value::choke, 0.0);
    Kick c(48000.0);
    c.action(EngineAction::with_f64(op::trigger, 1.0), ring_on);
    c.action(EngineAction::with_f64(op::trigger, 1.0), ring_on);
    for (int n = 0; n < 1000; ++n) c.sample(ring_on);
    EXPECT_EQ(c.voices().size(), 2u);
}

TEST(KickEngine, LoopAccentsTheFirstSampleAndHitsEveryHalfSecond) {
    Kick k(48000.0);
    Patch p = kick_patch();
    p.values[value::loop_on] = 1.0;
    struct Start {
        std::size_t at;
        double gain;
    };
    std::vector<Start> starts;
    for (std::size_t n = 0; n < 80000; ++n) {
        k.sample(p);
        if (started_voice(k, 1.0)) starts.push_back({n, k.voices().back().gain});
    }
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0].at, 0u);
    EXPECT_EQ(starts[0].gain, 1.0);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_NEAR(double(starts[i].at), 24000.0 * double(i), 1.0) << i;
        EXPECT_EQ(starts[i].gain, std::pow(0.76, 1.4));
    }
    // Off and on again starts over at step 0 on the next sample.
    p.values[value::loop_on] = 0.0;
    k.sample(p);
    p.values[value::loop_on] = 1.0;
    k.sample(p);
    EXPECT_EQ(k.voices().back().gain, 1.0);
    EXPECT_EQ(k.voices().back().position, 1.0);
}

TEST(KickEngine, StepActionCyclesAndIsLimitedToTheLastStep) {
    Kick k(48000.0);
    const Patch p = kick_patch();
    const auto before = k.rhythm();
    k.action(EngineAction::with_index(op::step, 40), p);
    EXPECT_EQ(k.rhythm()[15], 1);
    k.action(EngineAction::with_index(op::step, 15), p);
    EXPECT_EQ(k.rhythm()[15], 2);
    k.action(EngineAction::with_index(op::step, 15), p);
    EXPECT_EQ(k.rhythm(), before);
}

TEST(KickEngine, ResetDropsVoicesAndKeepsRhythmAndCompressor) {
    for (std::uint8_t code : {op::reset, op::rearm}) {
        Kick k(48000.0);
        const Patch p = with(value::choke, 0.0);
        k.action(EngineAction::with_f64(op::trigger, 1.0), p);
        k.action(EngineAction::with_index(op::step, 3), p);
        k.action(EngineAction::simple(code), p);
        EXPECT_TRUE(k.voices().empty());
        EXPECT_EQ(k.rhythm()[3], 1);
        EXPECT_EQ(k.sample(p).left, 0.0);
    }
}

TEST(KickEngine, NinetySixKilohertzReadsHalfASamplePerOutputSample) {
    Kick k(96000.0);
    const Patch p = kick_patch();
    k.action(EngineAction::with_f64(op::trigger, 1.0), p);
    std::vector<double> out;
    for (int n = 0; n < 4; ++n) out.push_back(k.sample(p).left);
    EXPECT_EQ(k.voices().front().position, 2.0);
    const kick::Buffer& hit = *k.hit();
    const double gain = std::pow(10.0, -9.0 / 20.0) * std::pow(1.0, 1.4);
    EXPECT_NEAR(out[1], 0.5 * (hit[0] + hit[1]) * gain, 1e-12);
    EXPECT_NEAR(out[2], hit[1] * gain, 1e-12);
}

TEST(KickEngine, CompressorReducesOnlyAboveMinusOneDecibel) {
    // Quiet: the output is the hit times the level, exactly.
    Kick quiet(48000.0);
    const Patch soft = with(value::level, -24.0);
    quiet.action(EngineAction::with_f64(op::trigger, 1.0), soft);
    const kick::Buffer& hit = *quiet.hit();
    const double gain = std::pow(10.0, -24.0 / 20.0);
    for (std::size_t n = 0; n < 2000; ++n) ASSERT_EQ(quiet.sample(soft).left, hit[n] * gain) << n;
    EXPECT_EQ(quiet.reduction_db(), 0.0);

    // Loud: four stacked hits at 0 dB are held well below their sum.
    Kick loud(48000.0);
    Patch hot = with(value::level, 0.0);
    hot.values[value::choke] = 0.0;
    for (int i = 0; i < 4; ++i) loud.action(EngineAction::with_f64(op::trigger, 1.0), hot);
    double peak = 0.0;
    double deepest = 0.0;
    for (std::size_t n = 0; n < 4000; ++n) {
        peak = std::max(peak, std::fabs(loud.sample(hot).left));
        deepest = std::min(deepest, loud.reduction_db());
    }
    // About 10 dB over the threshold at the start: 20:1 takes off most of it.
    EXPECT_LT(deepest, -6.0);
    EXPECT_LT(peak, 0.7 * 4.0 * double(peak_of(*loud.hit())));
}

// Stacked hits that push the output over the threshold again and again,
// at 48 kHz (whole read positions): every output sample has the bits of
// the compressor's formula on the voices' sum, through attack, release and
// the quiet stretches between (where the gain is not worked out again).
TEST(KickEngine, TheCompressorGivesTheBitsOfItsFormulaThroughAttackAndRelease) {
    constexpr double level_db = 0.0;
    Kick k(48000.0);
    Patch hot = with(value::level, level_db);
    hot.values[value::choke] = 0.0;
    hot.values[value::decay] = 0.12;
    k.configure(hot);
    k.action(EngineAction::with_f64(op::trigger, 1.0), hot); // renders the hit
    const kick::Buffer hit = *k.hit();
    k.action(EngineAction::with_f64(op::reset, 0.0), hot);
    struct Strike {
        std::size_t at;
        double velocity;
    };
    const std::vector<Strike> strikes{{0, 1.0},     {40, 0.9},     {900, 0.5},   {4000, 1.0},
                                      {4003, 1.0},  {4100, 0.7},   {20000, 0.3}, {30000, 1.0},
                                      {30500, 0.8}, {31000, 0.95}, {45000, 1.0}};
    const double level = std::pow(10.0, level_db / 20.0);
    const double attack = std::exp(-1.0 / (0.002 * 48000.0));
    const double release = std::exp(-1.0 / (0.08 * 48000.0));
    double reduction = 0.0;
    double deepest = 0.0;
    std::size_t differing = 0, quiet = 0;
    std::size_t next = 0;
    for (std::size_t n = 0; n < 60000; ++n) {
        for (; next < strikes.size() && strikes[next].at == n; ++next)
            k.action(EngineAction::with_f64(op::trigger, strikes[next].velocity), hot);
        double sum = 0.0;
        for (std::size_t i = 0; i < next; ++i) {
            const std::size_t j = n - strikes[i].at;
            if (j >= hit.size()) continue;
            const double s0 = hit[j];
            const double s1 = j + 1 < hit.size() ? hit[j + 1] : 0.0;
            sum += (s0 + 0.0 * (s1 - s0)) * std::pow(strikes[i].velocity, 1.4) * 1.0;
        }
        const double x = sum * level;
        const double over = 20.0 * std::log10(std::max(std::fabs(x), 1e-12)) + 1.0;
        const double target = over > 0.0 ? over * (1.0 / 20.0 - 1.0) : 0.0;
        const double factor = reduction <= target ? release : attack;
        reduction = (1.0 - factor) * target + factor * reduction;
        const double y = x * std::pow(10.0, reduction / 20.0);
        const double got = k.sample(hot).left;
        if (std::memcmp(&got, &y, sizeof y) != 0) ++differing;
        if (reduction == 0.0) ++quiet;
        deepest = std::min(deepest, reduction);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_LT(deepest, -3.0);
    EXPECT_GT(quiet, 100u); // the gain was back at exactly 1 before a strike
}

TEST(KickEngine, HeldNoteRetunesTheHitThroughTheHost) {
    Rack rack(48000.0);
    rack.set_midi_mode(true);
    rack.configure(Engine::KickFoundry, kick_patch(), true);
    rack.action(EngineAction::note_on(60, 1.0));
    auto& k = dynamic_cast<Kick&>(*rack.engine_instance(Engine::KickFoundry));
    EXPECT_EQ(k.patch().values[value::tune], 12.0);
    EXPECT_EQ(k.voices().size(), 1u);
    const View v = rack.view();
    EXPECT_EQ(v.text, "110.0 Hz \u00b7 0.91 s rendered hit \u00b7 1 active voices");
    const auto frames = testing::render(rack, 4800);
    EXPECT_TRUE(testing::all_finite(frames));
    float peak = 0.0f;
    for (const Frame& f : frames) peak = std::max(peak, std::fabs(f.left));
    EXPECT_GT(peak, 0.1f);
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// A hit built in small steps, its scaling to the peak spread over several
// calls too, has the bits of the hit rendered at once; the builder reports
// it complete only once it is scaled.
// The hit at 48 kHz is the 96 kHz synthesis through the half-band filter,
// each output's taps summed in order, faded in over 12 and out over 960
// outputs and scaled to its peak: every bit, for hits of either parity of
// length, every body and beater.
TEST(KickRender, TheHitIsTheSynthesisDecimatedTapByTap) {
    const std::span<const double> taps = kick::half_band_taps();
    ASSERT_EQ(taps.size(), 95u);
    struct Case {
        double decay, force;
        unsigned body, beater;
    };
    for (const Case c : {Case{0.35, 0.6, 0, 0}, Case{0.05, 1.0, 1, 1}, Case{0.061, 0.3, 2, 3},
                         Case{0.8, 0.8, 3, 5}, Case{0.12, 0.45, 4, 2}}) {
        Patch p = kick_patch();
        p.values[value::decay] = c.decay;
        p.values[value::force] = c.force;
        p.values[value::body] = c.body;
        p.values[value::beater] = c.beater;
        const kick::SoundValues s = kick::SoundValues::from(p);
        const kick::Buffer in = kick::synthesise(s);
        const std::size_t half = in.size() / 2;
        kick::Buffer expected(half);
        double peak = 0.0;
        for (std::size_t j = 0; j < half; ++j) {
            double acc = 0.0;
            for (std::size_t k = 0; k < taps.size(); ++k) {
                const std::ptrdiff_t idx = static_cast<std::ptrdiff_t>(2 * j + k) - 47;
                if (idx < 0) continue;
                if (static_cast<std::size_t>(idx) >= in.size()) break;
                acc += taps[k] * static_cast<double>(in[static_cast<std::size_t>(idx)]);
            }
            const double jd = static_cast<double>(j);
            const double fade_in = std::min(1.0, jd / 12.0);
            const double fade_out = std::min(1.0, (static_cast<double>(half) - 1.0 - jd) / 960.0);
            expected[j] = static_cast<float>(acc * fade_in * fade_out);
            peak = std::max(peak, std::fabs(static_cast<double>(expected[j])));
        }
        const double scale =
            peak > 1e-8 ? std::min(0.88 / peak, 20.0) * std::pow(s.v[value::force], 1.35) : 0.0;
        for (float& v : expected) v = static_cast<float>(static_cast<double>(v) * scale);
        EXPECT_EQ(rendered(p, false), expected) << c.decay << " " << in.size();
    }
}

// Hits built on AVX2 registers (the library calls one by one) and on the
// plain build's have the same bits, at once and in steps, for every body and
// beater.
TEST(KickRender, WideAndPlainBuildsGiveTheSameHit) {
    for (unsigned body = 0; body < 5; ++body) {
        Patch p = kick_patch();
        p.values[value::body] = body;
        p.values[value::beater] = (body * 2) % 6;
        p.values[value::decay] = 0.05 + 0.1 * body;
        p.values[value::drive] = 0.2 * body;
        std::vector<kick::Buffer> hits;
        for (const bool wide : {true, false}) {
            for (const std::size_t step :
                 {std::numeric_limits<std::size_t>::max(), std::size_t{7}}) {
                kick::HitBuilder builder;
                builder.use_wide_vectors(wide);
                builder.set_vector_math(false);
                kick::Buffer hit;
                builder.start(p, hit);
                while (!builder.advance(step)) {
                }
                hits.push_back(std::move(hit));
            }
        }
        for (std::size_t k = 1; k < hits.size(); ++k) EXPECT_EQ(hits[k], hits[0]) << body << k;
    }
}

// Starts the hit of the patch on the wide build without its vector math
// (the plain build's bits), early or not, into `hit`.
void start_wide(kick::HitBuilder& builder, const Patch& p, bool early, kick::Buffer& hit) {
    builder.use_wide_vectors(true);
    builder.set_vector_math(false);
    hit.reserve(kick::hit_length_max());
    if (early) {
        builder.start_early(kick::SoundValues::from(p), hit);
    } else {
        builder.start(p, hit);
    }
}

// Each sample's sum takes the modes' parts in mode order, however many modes
// a hit keeps (the stiffest drumhead with the deepest drop keeps 20, 19, 18
// or 17 as the fundamental rises: four-wide, two-wide and single modes
// left over) and however a run of steps cuts the rotation's stretches of
// 16 samples: the wide build, started at once or early, makes the plain
// build's hit.
TEST(KickRender, WideAndPlainBuildsGiveTheSameHitWhateverTheModesLeftOver) {
    struct Case {
        double tune, size; // fundamentals 24, 60, 100 and 180 Hz
    };
    const Case cases[] = {{-12.0, 1.15}, {1.5, 1.0}, {12.0, 1.1}, {12.0, 0.6}};
    const std::size_t steps[] = {std::numeric_limits<std::size_t>::max(), 1, 3, 16, 33};
    for (const Case c : cases) {
        Patch p = kick_patch();
        p.values[value::shape] = 1.0;
        p.values[value::drop] = 36.0;
        p.values[value::decay] = 0.3;
        p.values[value::tune] = c.tune;
        p.values[value::size] = c.size;
        const kick::Buffer plain = rendered(p, false);
        for (const std::size_t step : steps) {
            for (const bool early : {false, true}) {
                kick::HitBuilder builder;
                kick::Buffer hit;
                start_wide(builder, p, early, hit);
                while (builder.busy()) builder.advance(step);
                EXPECT_EQ(hit, plain) << c.tune << " " << c.size << " " << step << " " << early;
            }
        }
    }
}

// The wide build decimates sixteen outputs at a time where the plain one
// takes eight: hits whose lengths end each grouping at another place, built
// at once and in steps, early or not, make the plain build's outputs, and
// every output an early build calls final is the plain hit's already.
TEST(KickRender, WideDecimationInLargerGroupsGivesThePlainBuildsOutputs) {
    const double decays[] = {0.12, 0.1601, 0.16021, 0.16033, 0.16046, 0.16058, 0.1607, 0.9};
    const std::size_t steps[] = {std::numeric_limits<std::size_t>::max(), 1, 5, 17, 300};
    for (const double decay : decays) {
        Patch p = kick_patch();
        p.values[value::decay] = decay;
        p.values[value::drive] = 0.4;
        const kick::Buffer plain = rendered(p, false);
        for (const std::size_t step : steps) {
            for (const bool early : {false, true}) {
                kick::HitBuilder builder;
                kick::Buffer hit;
                start_wide(builder, p, early, hit);
                ASSERT_EQ(hit.size(), plain.size()) << decay;
                std::size_t checked = 0; // outputs final from here on stay as they are
                while (builder.busy()) {
                    const std::size_t ready = std::min(builder.final_outputs(), hit.size());
                    if (ready > checked) {
                        ASSERT_EQ(std::memcmp(hit.data() + checked, plain.data() + checked,
                                              (ready - checked) * sizeof(float)),
                                  0)
                            << decay << " " << step << " " << early << " " << checked;
                        checked = ready;
                    }
                    builder.advance(step);
                }
                EXPECT_EQ(hit, plain) << decay << " " << step << " " << early;
            }
        }
    }
}

TEST(KickRender, AHitBuiltInStepsIsTheHitRenderedAtOnce) {
    Patch p = Patch::for_engine(Engine::KickFoundry);
    p.values[kick::value::decay] = 0.35;
    p.values[kick::value::force] = 0.6;
    const kick::Buffer whole = kick::render(p);
    for (const std::size_t step : {1u, 16u, 1000u}) {
        kick::HitBuilder builder;
        kick::Buffer hit;
        builder.start(p, hit);
        std::size_t calls = 0;
        while (!builder.advance(step)) {
            ASSERT_TRUE(builder.busy());
            ++calls;
        }
        EXPECT_FALSE(builder.busy());
        EXPECT_GT(calls, 0u);
        EXPECT_EQ(hit, whole) << step;
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// The thread keeps its last contact pulse: hits of other beaters and
// contact lengths rendered in between leave every hit as a thread that
// renders it first makes it.
TEST(KickRender, HitsRenderedInAnyOrderOnOneThreadAreTheHitsOfAFreshThread) {
    std::vector<Patch> patches;
    for (const double beater : {0.0, 3.0, 4.0, 0.0}) {
        for (const double mass : {0.1, 0.9}) {
            Patch p = Patch::for_engine(Engine::KickFoundry);
            p.values[kick::value::beater] = beater;
            p.values[kick::value::mass] = mass;
            p.values[kick::value::decay] = 0.3;
            patches.push_back(p);
        }
    }
    std::vector<kick::Buffer> here;
    for (const Patch& p : patches) here.push_back(kick::render(p));
    for (std::size_t k = 0; k < patches.size(); ++k) {
        kick::Buffer fresh;
        std::thread([&] { fresh = kick::render(patches[k]); }).join();
        EXPECT_EQ(here[k], fresh) << k;
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// A chord of Kick Foundry voices on one thread, each its own engine, as the
// rack's voices are: every 64-sample block modulates the sound values of
// all of them alike (the tune apart, which each voice's note sets), and
// notes strike now and then. Voices with the same values share one hit
// synthesis; the output must be the bits of voices that synthesise alone.
struct Chord {
    std::vector<std::unique_ptr<Kick>> voices;
    std::vector<double> tunes;
    // The audition loop, and blocks over which the values hold still.
    bool loop = true;
    std::size_t still_from = 0, still_to = 0;

    Chord(const std::vector<double>& voice_tunes, bool sharing) : tunes(voice_tunes) {
        for (std::size_t v = 0; v < tunes.size(); ++v) {
            voices.push_back(std::make_unique<Kick>(48000.0));
            voices.back()->set_sharing(sharing);
            voices.back()->set_rhythm({2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1});
        }
    }

    static Patch modulated(std::size_t block, double tune, bool loop = true) {
        Patch p = Patch::for_engine(Engine::KickFoundry);
        const auto rows = spec_table(Engine::KickFoundry);
        for (std::size_t row = value::size; row < value::sound_count; ++row) {
            const double lfo = 0.5 + 0.45 * std::sin(0.05 * static_cast<double>(block) +
                                                     0.7 * static_cast<double>(row));
            p.values[row] = rows[row].min + lfo * (rows[row].max - rows[row].min);
        }
        // Short hits, so that many rebuilds finish in the run.
        p.values[value::decay] = 0.1 + 0.1 * std::sin(0.03 * static_cast<double>(block));
        p.values[value::tune] = tune;
        // The audition loop plays whichever hit is ready, at every step.
        p.values[value::loop_on] = loop ? 1.0 : 0.0;
        p.values[value::bpm] = 240.0;
        return p;
    }

    // Blocks `first` .. `last` - 1, voice after voice, appended to `out`.
    void render(std::size_t first, std::size_t last, std::vector<std::vector<double>>& out) {
        out.resize(voices.size());
        for (std::size_t b = first; b < last; ++b) {
            for (std::size_t v = 0; v < voices.size(); ++v) {
                Kick& k = *voices[v];
                const bool still = b >= still_from && b < still_to;
                const Patch p = modulated(still ? still_from : b, tunes[v], loop);
                k.apply_patch(p);
                if (b % 37 == 0) k.action(EngineAction::with_f64(op::trigger, 0.9), p);
                for (std::size_t n = 0; n < 64; ++n) {
                    out[v].push_back(k.sample(p).left);
                    // The hit changes at the same sample.
                    out[v].push_back(static_cast<double>(k.renders()));
                }
            }
        }
    }
};

// Bits, not values: a signed zero or a NaN differing counts.
void expect_same_bits(const std::vector<std::vector<double>>& a,
                      const std::vector<std::vector<double>>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t v = 0; v < a.size(); ++v) {
        ASSERT_EQ(a[v].size(), b[v].size());
        std::size_t differing = 0;
        for (std::size_t n = 0; n < a[v].size(); ++n) {
            if (std::memcmp(&a[v][n], &b[v][n], sizeof(double)) != 0) ++differing;
        }
        EXPECT_EQ(differing, 0u) << "voice " << v;
    }
}

TEST(KickSharing, AModulatedChordSharingItsHitsPlaysTheBitsOfVoicesAlone) {
    // Eight voices alike, six tuned apart, and a tune of -0 beside one of
    // +0 (equal as numbers, not as bits); then more distinct hits than the
    // thread keeps builds of.
    const std::vector<std::vector<double>> chords{
        {12.0, 12.0, 12.0, 12.0, 12.0, 12.0, 12.0, 12.0, -12.0, -9.0, -6.0, -3.0, 3.0, 6.0, 0.0,
         -0.0},
        [] {
            std::vector<double> t;
            for (int v = 0; v < 20; ++v) t.push_back(-12.0 + 1.1 * v);
            t.push_back(-12.0);
            return t;
        }(),
    };
    for (const std::vector<double>& tunes : chords) {
        Chord shared(tunes, true);
        Chord alone(tunes, false);
        std::vector<std::vector<double>> a, b;
        shared.render(0, 300, a);
        alone.render(0, 300, b);
        expect_same_bits(a, b);
        std::uint64_t renders = 0;
        for (std::size_t v = 0; v < tunes.size(); ++v) {
            EXPECT_EQ(shared.voices[v]->renders(), alone.voices[v]->renders()) << v;
            EXPECT_EQ(*shared.voices[v]->hit(), *alone.voices[v]->hit()) << v;
            renders += shared.voices[v]->renders();
        }
        EXPECT_GT(renders, 5 * tunes.size());
    }
}

// Without the loop, builds under modulation run at the pace of playback and
// are dropped when the values hold still: voices sharing them keep the bits
// of voices alone through two stops, with more distinct hits than the thread
// keeps builds of.
TEST(KickSharing, PacedBuildsDroppedWhenTheValuesHoldStillKeepTheBitsOfVoicesAlone) {
    std::vector<double> tunes{7.0, 7.0, 7.0, -7.0, -7.0};
    for (int v = 0; v < 14; ++v) tunes.push_back(-11.0 + 1.5 * v);
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{90, 150}, {240, 300}}) {
        Chord shared(tunes, true);
        Chord alone(tunes, false);
        for (Chord* c : {&shared, &alone}) {
            c->loop = false;
            c->still_from = from;
            c->still_to = to;
        }
        std::vector<std::vector<double>> a, b;
        shared.render(0, 400, a);
        alone.render(0, 400, b);
        expect_same_bits(a, b);
        for (std::size_t v = 0; v < tunes.size(); ++v)
            EXPECT_EQ(*shared.voices[v]->hit(), *alone.voices[v]->hit()) << v;
    }
}

// A voice moved to another thread in the middle of a shared build goes on
// alone from where the build was, at the same samples.
TEST(KickSharing, AVoiceMovedToAnotherThreadMidBuildKeepsItsBits) {
    const std::vector<double> tunes{5.0, 5.0, 5.0, -4.0};
    Chord shared(tunes, true);
    Chord alone(tunes, false);
    std::vector<std::vector<double>> a, b;
    shared.render(0, 3, a);
    std::thread([&] { shared.render(3, 40, a); }).join();
    shared.render(40, 120, a);
    alone.render(0, 120, b);
    expect_same_bits(a, b);
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// A hit started early plays once its peak is known: the outputs final at
// that moment, and the whole hit once complete, are the bits of the hit
// rendered at once, for every body, long and short decays, with and without
// drive, on the wide and the plain build. A long hit is playable well before
// its synthesis ends.
TEST(KickEarly, AHitStartedEarlyIsFinalAsFarAsItIsPlayableAndWholeTheRenderedHit) {
    struct Case {
        unsigned body;
        double decay, drive, force, air;
    };
    const Case cases[] = {
        {0, 0.65, 0.12, 0.85, 0.25}, {0, 2.2, 0.0, 1.0, 1.0},  {1, 1.2, 0.9, 0.25, 0.5},
        {2, 0.12, 0.5, 0.6, 0.0},    {3, 1.8, 0.3, 0.85, 0.8}, {4, 0.9, 1.0, 0.4, 0.25},
    };
    for (const Case& c : cases) {
        Patch p = kick_patch();
        p.values[value::body] = c.body;
        p.values[value::decay] = c.decay;
        p.values[value::drive] = c.drive;
        p.values[value::force] = c.force;
        p.values[value::air] = c.air;
        for (const bool wide : {true, false}) {
            const kick::Buffer whole = rendered(p, wide);
            kick::HitBuilder builder;
            kick::Buffer hit;
            start_early(builder, p, wide, hit);
            const std::size_t ready = std::min(builder.final_outputs(), whole.size());
            ASSERT_GT(ready, 0u) << c.body << c.decay;
            ASSERT_EQ(hit.size(), whole.size());
            EXPECT_EQ(std::memcmp(hit.data(), whole.data(), ready * sizeof(float)), 0)
                << c.body << " " << c.decay << " " << wide;
            if (c.decay >= 0.65) {
                EXPECT_TRUE(builder.busy()) << c.body << c.decay;
            }
            while (!builder.advance(2048)) {
            }
            EXPECT_EQ(hit, whole) << c.body << " " << c.decay << " " << wide;
        }
    }
}

// One engine striking early and one synthesising every struck hit at once,
// under modulation of every sound value at every block with notes struck
// every few blocks, then with the modulation stopped and notes struck after
// the values settled: the same bits at every sample, at several host rates.
TEST(KickEarly, StruckHitsPlayedEarlyGiveTheBitsOfHitsSynthesisedAtTheStrike) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        Kick early(rate);
        Kick at_once(rate);
        at_once.set_early_strikes(false);
        std::size_t differing = 0, samples = 0;
        for (Kick* k : {&early, &at_once}) k->set_sharing(false);
        for (std::size_t b = 0; b < 400; ++b) {
            const bool still = b >= 200;
            Patch p = kick_patch();
            const std::size_t at = still ? 200 : b;
            const double x = 0.5 + 0.5 * std::sin(0.07 * static_cast<double>(at));
            p.values[value::decay] = 0.3 + 1.2 * x;
            p.values[value::drop] = 30.0 * x;
            p.values[value::tone] = x;
            p.values[value::drive] = 0.6 * (1.0 - x);
            p.values[value::tune] = static_cast<double>(b % 7) - 3.0;
            p.values[value::choke] = b % 2 == 0 ? 1.0 : 0.0;
            for (Kick* k : {&early, &at_once}) {
                k->configure(p);
                if (b % 8 == 0 || b == 350) k->action(EngineAction::with_f64(op::trigger, 0.9), p);
            }
            for (std::size_t n = 0; n < 64; ++n, ++samples) {
                const Pair a = early.sample(p);
                const Pair o = at_once.sample(p);
                if (std::memcmp(&a.left, &o.left, sizeof(double)) != 0) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u) << rate << " of " << samples;
        EXPECT_EQ(*early.hit(), *at_once.hit()) << rate;
    }
}

// Notes struck under modulation, once the engine is made, allocate nothing
// (struck further apart than a choke takes to remove the voice before: a
// choke restarts the fade of a voice still fading).
TEST(KickEarly, StrikesUnderModulationAllocateNothing) {
    Kick k(48000.0);
    Patch p = kick_patch();
    k.action(EngineAction::with_f64(op::trigger, 0.9), p);
    for (std::size_t n = 0; n < 64; ++n) k.sample(p);
    const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
    for (std::size_t b = 0; b < 200; ++b) {
        p.values[value::decay] = 0.4 + 0.3 * std::sin(0.1 * static_cast<double>(b));
        p.values[value::tune] = static_cast<double>(b % 5);
        k.configure(p);
        if (b % 8 == 0) k.action(EngineAction::with_f64(op::trigger, 0.9), p);
        for (std::size_t n = 0; n < 64; ++n) k.sample(p);
    }
    EXPECT_EQ(counting.allocations(), 0);
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// The view of a hit still synthesised ahead of its voice shows the final
// samples of the hit and nothing of what is not final yet.
TEST(KickEarly, TheViewOfAHitStillBuiltShowsOnlyItsFinalSamples) {
    Kick k(48000.0);
    const Patch p = with(value::decay, 2.2);
    const kick::Buffer whole = kick::render(p);
    k.action(EngineAction::with_f64(op::trigger, 1.0), p);
    for (std::size_t n = 0; n < 4800; ++n) k.sample(p);
    View v;
    k.view(v, nullptr);
    const std::size_t step = std::max<std::size_t>(1, whole.size() / 512);
    ASSERT_EQ(v.primary.size(), (whole.size() + step - 1) / step);
    std::size_t shown = 0, blank = 0;
    for (std::size_t e = 0; e < v.primary.size(); ++e) {
        if (v.primary[e] == whole[e * step] && whole[e * step] != 0.0f) {
            ++shown;
        } else {
            EXPECT_EQ(v.primary[e], 0.0f) << e;
            ++blank;
        }
    }
    EXPECT_GT(shown, 0u);
    EXPECT_GT(blank, 0u);
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// Sound values drawn uniformly over their ranges from a xorshift state.
Patch drawn_sound(std::uint64_t& state) {
    const auto rows = spec_table(Engine::KickFoundry);
    Patch p = kick_patch();
    for (std::size_t k = 0; k < value::sound_count; ++k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double u = static_cast<double>(state >> 11) * 0x1.0p-53;
        p.values[k] = rows[k].min + u * (rows[k].max - rows[k].min);
    }
    return p;
}

// Sound values drawn over their whole ranges (a fixed seed): every hit
// started early is, as far as it is playable, the hit rendered at once; a
// bound of the hit's rest that fell below a later output would scale the
// early part by another peak.
TEST(KickEarly, HitsOfValuesAcrossTheirRangesArePlayableOnlyWhereFinal) {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    std::size_t early = 0;
    for (int n = 0; n < 32; ++n) {
        const Patch p = drawn_sound(state);
        const kick::Buffer whole = kick::render(p);
        kick::HitBuilder builder;
        kick::Buffer hit;
        hit.reserve(kick::hit_length_max());
        builder.start_early(kick::SoundValues::from(p), hit);
        const std::size_t ready = std::min(builder.final_outputs(), whole.size());
        ASSERT_EQ(hit.size(), whole.size());
        EXPECT_EQ(std::memcmp(hit.data(), whole.data(), ready * sizeof(float)), 0) << n;
        if (builder.busy()) ++early;
        while (!builder.advance(4096)) {
        }
        EXPECT_EQ(hit, whole) << n;
    }
    // Most hits play well before their synthesis ends.
    EXPECT_GT(early, 24u);
}

// Every bound of the rest taken while `p`'s hit is synthesised in steps
// holds for the outputs from its first one on, in the hit's own scale (as
// outputs keep their ratios once scaled to the peak), taken every `steps`
// synthesis samples; the number of bounds checked.
// Where `late` is given, it counts the bounds that hold only from a later
// output than the first that reads the next input (the blocker's steady
// bound), and `closest` takes the largest ratio of a rest to such a bound.
std::size_t check_rest_bounds(const Patch& p, bool wide, const std::string& where,
                              std::size_t steps = 3001, std::size_t* late = nullptr,
                              double* closest = nullptr) {
    kick::HitBuilder builder;
    builder.use_wide_vectors(wide);
    kick::Buffer hit;
    builder.start(p, hit);
    std::vector<kick::HitBuilder::RestBound> taken;
    std::vector<std::size_t> inputs;
    for (std::size_t made = steps; !builder.advance(steps); made += steps) {
        if (builder.busy()) {
            taken.push_back(builder.rest_bound());
            inputs.push_back(made);
        }
    }
    std::size_t bounds = 0;
    for (std::size_t t = 0; t < taken.size(); ++t) {
        const auto& r = taken[t];
        if (!std::isfinite(r.bound) || r.from >= hit.size() || r.made == 0) continue;
        double made = 0.0, later = 0.0;
        for (std::size_t j = 0; j < r.made; ++j)
            made = std::max(made, std::fabs(static_cast<double>(hit[j])));
        for (std::size_t j = r.from; j < hit.size(); ++j)
            later = std::max(later, std::fabs(static_cast<double>(hit[j])));
        const double bound = r.bound / r.peak * made;
        EXPECT_LE(later, bound * 1.00001) << where << " from " << r.from;
        ++bounds;
        if (late && r.from > (inputs[t] + 48) / 2) {
            ++*late;
            if (closest) *closest = std::max(*closest, later / bound);
        }
    }
    return bounds;
}

// The bound the early start proves the peak from holds: no output from its
// first one on is larger, taken at many points of hits across the values'
// ranges (a fixed seed), in the hit's own scale, on the wide build (its
// bound taken from its own vector math's state) and on the plain one.
TEST(KickEarly, TheBoundOfAHitsRestHoldsForEveryLaterOutput) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::size_t bounds = 0;
    for (int n = 0; n < 48; ++n)
        bounds += check_rest_bounds(drawn_sound(state), n % 2 == 0, std::to_string(n));
    EXPECT_GT(bounds, 1000u);
}

// The same where the bound leans on the drive's saturation and the air
// cavity most: both at either end, the cavity tuned above and below the
// body, the low-pass at its lowest and highest, a long and a short decay,
// on every body, both builds.
TEST(KickEarly, TheBoundOfAHitsRestHoldsWhereTheDriveAndTheCavityWeighMost) {
    struct Case {
        double air, drive, depth, tone, decay, low;
    };
    constexpr Case cases[] = {
        {1.0, 1.0, 0.0, 0.5, 0.6, 0.5}, {1.0, 0.0, 1.0, 0.5, 0.6, 0.5},
        {1.0, 0.3, 0.5, 0.0, 1.2, 1.0}, {0.0, 1.0, 0.5, 1.0, 0.3, 0.0},
        {1.0, 0.6, 0.0, 0.0, 2.2, 1.0}, {1.0, 0.05, 1.0, 1.0, 0.12, 0.2},
    };
    std::size_t bounds = 0;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        for (unsigned body = 0; body < 5; ++body) {
            Patch p = kick_patch();
            p.values[value::body] = body;
            p.values[value::air] = cases[c].air;
            p.values[value::drive] = cases[c].drive;
            p.values[value::depth] = cases[c].depth;
            p.values[value::tone] = cases[c].tone;
            p.values[value::decay] = cases[c].decay;
            p.values[value::low] = cases[c].low;
            const std::string where = std::to_string(c) + ", body " + std::to_string(body);
            for (const bool wide : {true, false}) bounds += check_rest_bounds(p, wide, where);
        }
    }
    EXPECT_GT(bounds, 1000u);
}

// The same for the sounds (values 0..18) whose rest came closest to its
// bound among many drawn over their ranges: a steel shell struck with a
// stick and a deep pitch drop, a steel shell with the air at full and a
// drop of 32 semitones, a low glass bottle, a short bucket struck by hand
// (the closest of all, at 0.88 of its bound); both builds.
TEST(KickEarly, TheBoundOfAHitsRestHoldsWhereItIsTightest) {
    constexpr std::array<std::array<double, value::sound_count>, 4> sounds{{
        {4, 4, 0.65531241486989567, 11.941642029697128, 1.8326506538626011, 0.63331671128414269,
         0.062172515901778747, 0.60529356050905503, 0.0075799259119500029, 0.12922143742608394,
         0.65342461823116649, 0.73341711670550969, 0.99347270804880372, 0.91889269298150078,
         0.63674005652455523, 11.038298833801697, 0.10995349287823911, 0.58441784038207412,
         0.47871866236265892},
        {4, 1, 0.83166107476233431, 10.742220871786259, 1.903257584125043, 0.75310579438475245,
         0.57318180326645185, 0.43615623877226606, 1, 0.49648143143178569, 0.19857105747494722,
         0.63692669100267163, 0.77566515008333381, 0.78553002848720921, 0.3936659697250775,
         32.386052685416963, 0.17340552220210412, 0.76817853332437203, 0.064117246181860654},
        {3, 1, 1.7915975442809253, -11.080031996870458, 0.12206177562341175, 0.082537202959582667,
         0.012313502751538641, 0.43790084233490167, 0.46683619552251931, 0.77470039921693967,
         0.062464614630438987, 0.90470683338425162, 0.88167725136253394, 0.53584374181231831,
         0.046750903070894356, 18.721285318781355, 0.016864723899011204, 0.54204024438927012,
         0.2482096724973939},
        {2, 4, 0.74592112063470872, 7.613541955975105, 0.20393542306138637, 0.23954407477542594,
         0.23066276858867896, 0.64221881133603165, 0.82128657195749621, 0.67535485639559134,
         0.77734490396129152, 0.082974376776049241, 0.92124832034055026, 0.53292883934387558,
         0.6124319461945269, 14.36910735823141, 0.063283351811292896, 0.47694370638169481,
         0.028560644227573762},
    }};
    std::size_t bounds = 0;
    for (std::size_t c = 0; c < sounds.size(); ++c) {
        Patch p = kick_patch();
        std::copy(sounds[c].begin(), sounds[c].end(), p.values.begin());
        for (const bool wide : {true, false})
            bounds += check_rest_bounds(p, wide, "sound " + std::to_string(c), 331);
    }
    EXPECT_GT(bounds, 2000u);
}

// The bound through the DC blocker's steady gain (which holds from a little
// later than the next input, once the low-pass's free response has died
// down) holds for every later output: cases across the drive (none, a
// little, much), the decay, the low-pass, the air cavity (tuned onto the
// body and off it) and the pitch drop (still falling at the bound, or none),
// on every body, both builds, bounds taken at every phase of the rotations'
// stretches. The steady bound is taken in every case.
TEST(KickEarly, TheSteadyBoundOfAHitsRestHoldsForEveryLaterOutput) {
    constexpr std::array<std::size_t, 7> rows{value::drive, value::decay, value::tone, value::air,
                                              value::depth, value::drop,  value::fall};
    constexpr double cases[][rows.size()] = {
        {0.0, 0.9, 1.0, 0.0, 0.5, 0.0, 0.05},   {0.0, 2.2, 0.2, 1.0, 0.5, 24.0, 0.3},
        {0.05, 0.4, 0.6, 0.5, 0.0, 12.0, 0.12}, {0.3, 1.5, 0.05, 0.8, 1.0, 6.0, 0.6},
        {0.7, 0.8, 0.9, 0.3, 0.77, 10.0, 0.12}, {1.0, 1.2, 0.4, 1.0, 0.5, 36.0, 0.02},
    };
    std::size_t bounds = 0;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        std::size_t late = 0;
        for (unsigned body = 0; body < 5; ++body) {
            Patch p = with(value::body, body);
            for (std::size_t k = 0; k < rows.size(); ++k) p.values[rows[k]] = cases[c][k];
            const std::string where = std::to_string(c) + ", body " + std::to_string(body);
            for (const bool wide : {true, false})
                bounds += check_rest_bounds(p, wide, where, 331, &late);
        }
        EXPECT_GT(late, 20u) << c;
    }
    EXPECT_GT(bounds, 2000u);
}

// Hits built to sit at the steady bound: no drive, no cavity, no pitch drop
// and an open low-pass leave only the blocker's and the low-pass's gains
// between the modes' magnitudes and the bound, and the rest comes within a
// quarter of it; and the sounds whose rest came closest to a steady bound
// among many drawn over their ranges. Every bound holds, taken every 97
// samples, both builds.
TEST(KickEarly, TheSteadyBoundOfAHitsRestHoldsWhereItIsTightest) {
    double closest = 0.0;
    std::size_t late = 0;
    for (const double decay : {0.5, 1.4}) {
        for (const double low : {0.4, 1.0}) {
            Patch p = kick_patch();
            p.values[value::drive] = 0.0;
            p.values[value::air] = 0.0;
            p.values[value::drop] = 0.0;
            p.values[value::tone] = 1.0;
            p.values[value::decay] = decay;
            p.values[value::low] = low;
            for (const bool wide : {true, false})
                check_rest_bounds(p, wide, "open " + std::to_string(decay), 97, &late, &closest);
        }
    }
    EXPECT_GT(late, 200u);
    EXPECT_GT(closest, 0.75);
    // (seed, draw)
    constexpr std::array<std::array<std::uint64_t, 2>, 3> drawn{{
        {0x2545F4914F6CDD1Dull, 1190},
        {0x2545F4914F6CDD1Dull, 422},
        {0xD1B54A32D192ED03ull, 279},
    }};
    for (const auto& [seed, n] : drawn) {
        std::uint64_t state = seed;
        Patch p;
        for (std::uint64_t k = 0; k <= n; ++k) p = drawn_sound(state);
        std::size_t own = 0;
        for (const bool wide : {true, false})
            check_rest_bounds(p, wide, "drawn " + std::to_string(n), 97, &own);
        EXPECT_GT(own, 10u) << n;
    }
}

// Every sound value drawn anew over its whole range at every block, a note
// struck every few blocks: the engine striking early plays the bits of one
// synthesising every struck hit at once, at every host rate.
TEST(KickEarly, StrikesWhileEveryValueMovesPlayTheBitsOfHitsSynthesisedAtTheStrike) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        std::uint64_t state = 0xD1B54A32D192ED03ull;
        Kick early(rate);
        Kick at_once(rate);
        at_once.set_early_strikes(false);
        std::size_t differing = 0;
        for (std::size_t b = 0; b < 160; ++b) {
            Patch p = drawn_sound(state);
            p.values[value::choke] = b % 8 < 4 ? 1.0 : 0.0;
            for (Kick* k : {&early, &at_once}) {
                k->configure(p);
                if (b % 4 == 0) {
                    const double velocity = 0.4 + 0.05 * static_cast<double>(b % 12);
                    k->action(EngineAction::with_f64(op::trigger, velocity), p);
                }
            }
            for (std::size_t n = 0; n < 64; ++n) {
                const Pair a = early.sample(p);
                const Pair o = at_once.sample(p);
                if (std::memcmp(&a, &o, sizeof a) != 0) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u) << rate;
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// A hit whose loudest output comes well after its start (a short strike of
// a low, slow body): no bound taken before its peak is made proves the peak, so
// the early start plays nothing before the peak is synthesised, and what it
// plays is the rendered hit, on the wide and the plain build.
TEST(KickEarly, AHitLouderLaterThanAtItsStartIsNotPlayedBeforeItsPeak) {
    for (const double tone : {0.0, 0.5}) {
        Patch p = kick_patch();
        p.values[value::beater] = 3;
        p.values[value::mass] = 0.0;
        p.values[value::hard] = 1.0;
        p.values[value::tune] = -12.0;
        p.values[value::size] = 1.8;
        p.values[value::decay] = 1.0;
        p.values[value::low] = 1.0;
        p.values[value::air] = 1.0;
        p.values[value::depth] = 0.0;
        p.values[value::drop] = 0.0;
        p.values[value::impact] = 0.0;
        p.values[value::tone] = tone;
        const kick::Buffer whole = kick::render(p);
        std::size_t loudest = 0;
        for (std::size_t j = 0; j < whole.size(); ++j) {
            if (std::fabs(whole[j]) > std::fabs(whole[loudest])) loudest = j;
        }
        float start = 0.0f;
        for (std::size_t j = 0; j < 500; ++j) start = std::max(start, std::fabs(whole[j]));
        ASSERT_GT(loudest, 1000u) << tone;
        ASSERT_LT(start, 0.9f * std::fabs(whole[loudest])) << tone;
        {
            kick::HitBuilder builder;
            kick::Buffer hit;
            builder.start(p, hit);
            std::size_t taken = 0;
            while (!builder.advance(64)) {
                const auto r = builder.rest_bound();
                if (r.made > loudest) break;
                if (std::isfinite(r.bound)) {
                    EXPECT_GT(r.bound, r.peak) << tone << " at " << r.made;
                    ++taken;
                }
            }
            EXPECT_GT(taken, 10u) << tone;
        }
        for (const bool wide : {true, false}) {
            const kick::Buffer own = rendered(p, wide);
            kick::HitBuilder builder;
            kick::Buffer hit;
            start_early(builder, p, wide, hit);
            const std::size_t ready = builder.final_outputs();
            EXPECT_GT(ready, loudest) << tone << " " << wide;
            ASSERT_LT(ready, whole.size()) << tone << " " << wide;
            EXPECT_EQ(std::memcmp(hit.data(), own.data(), ready * sizeof(float)), 0)
                << tone << " " << wide;
        }
    }
}

// Notes struck at once on engines of one thread whose values synthesise the
// same hit: the first strike synthesises it early, the others follow that
// build and copy its final outputs as their voices reach them. Values that
// differ only where the synthesis cannot tell them apart (a tune and a size
// whose fundamentals are both held at 24 or 180 Hz) share too. Every voice
// plays the bits of a voice alone, at every rate.
TEST(KickSharing, NotesStruckTogetherShareOneEarlySynthesisAndKeepTheBitsOfVoicesAlone) {
    const auto rows = spec_table(Engine::KickFoundry);
    struct Voicing {
        unsigned body;
        double size;
        std::vector<double> tunes;
    };
    const double small = rows[value::size].min;
    const double large = rows[value::size].max;
    const std::vector<Voicing> voicings{
        {0, 1.0, {5.0, 5.0, 5.0, 5.0, 5.0}},
        // Held at 180 Hz, and at 24 Hz.
        {1, small, {12.0, 11.0, 10.0, 12.0}},
        {4, large, {-12.0, -11.5, -11.0}},
    };
    for (const Voicing& voicing : voicings) {
        for (const double rate : {44100.0, 48000.0}) {
            std::vector<std::unique_ptr<Kick>> shared, alone;
            for (std::size_t v = 0; v < voicing.tunes.size(); ++v) {
                shared.push_back(std::make_unique<Kick>(rate));
                alone.push_back(std::make_unique<Kick>(rate));
                alone.back()->set_sharing(false);
            }
            const auto patch = [&](std::size_t b, std::size_t v) {
                Patch p = kick_patch();
                p.values[value::body] = voicing.body;
                p.values[value::size] = voicing.size;
                p.values[value::tune] = voicing.tunes[v];
                const double x = 0.5 + 0.5 * std::sin(0.11 * static_cast<double>(b));
                p.values[value::decay] = 0.2 + 0.6 * x;
                p.values[value::drop] = 20.0 * x;
                p.values[value::tone] = 1.0 - x;
                return p;
            };
            {
                const kick::SoundValues first = kick::SoundValues::from(patch(0, 0));
                for (std::size_t v = 1; v < voicing.tunes.size(); ++v) {
                    const kick::SoundValues other = kick::SoundValues::from(patch(0, v));
                    ASSERT_EQ(kick::fundamental(other), kick::fundamental(first));
                }
            }
            std::size_t differing = 0, strikes = 0;
            for (std::size_t b = 0; b < 240; ++b) {
                const bool strike = b % 12 == 0;
                strikes += strike ? 1 : 0;
                for (std::size_t v = 0; v < voicing.tunes.size(); ++v) {
                    const Patch p = patch(b, v);
                    for (Kick* k : {shared[v].get(), alone[v].get()}) {
                        k->configure(p);
                        if (strike) k->action(EngineAction::with_f64(op::trigger, 0.9), p);
                    }
                    for (std::size_t n = 0; n < 64; ++n) {
                        const Pair a = shared[v]->sample(p);
                        const Pair o = alone[v]->sample(p);
                        if (std::memcmp(&a.left, &o.left, sizeof(double)) != 0) ++differing;
                    }
                }
            }
            EXPECT_EQ(differing, 0u) << voicing.body << " at " << rate;
            std::uint64_t followed = 0;
            for (std::size_t v = 0; v < voicing.tunes.size(); ++v) {
                EXPECT_EQ(*shared[v]->hit(), *alone[v]->hit()) << v;
                // Different raw values, the same synthesis: the same hit.
                EXPECT_EQ(*alone[v]->hit(), *alone[0]->hit()) << v;
                EXPECT_EQ(shared[v]->renders(), alone[v]->renders()) << v;
                EXPECT_EQ(alone[v]->shared_strikes(), 0u);
                followed += shared[v]->shared_strikes();
            }
            EXPECT_EQ(followed, strikes * (voicing.tunes.size() - 1)) << voicing.body;
        }
    }
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// Engines of one thread striking the same values together, once made,
// allocate nothing: neither the shared early build nor the copies of it.
TEST(KickSharing, NotesStruckTogetherUnderModulationAllocateNothing) {
    std::vector<std::unique_ptr<Kick>> chord;
    for (int v = 0; v < 3; ++v) chord.push_back(std::make_unique<Kick>(48000.0));
    Patch p = kick_patch();
    for (auto& k : chord) {
        k->action(EngineAction::with_f64(op::trigger, 0.9), p);
        for (std::size_t n = 0; n < 64; ++n) k->sample(p);
    }
    const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
    std::uint64_t followed = 0;
    for (std::size_t b = 0; b < 200; ++b) {
        p.values[value::decay] = 0.4 + 0.3 * std::sin(0.1 * static_cast<double>(b));
        p.values[value::tune] = static_cast<double>(b % 5);
        for (auto& k : chord) {
            k->configure(p);
            if (b % 8 == 0) k->action(EngineAction::with_f64(op::trigger, 0.9), p);
            for (std::size_t n = 0; n < 64; ++n) k->sample(p);
        }
    }
    EXPECT_EQ(counting.allocations(), 0);
    for (const auto& k : chord) followed += k->shared_strikes();
    EXPECT_EQ(followed, 2u * 25u);
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// Chords of one to four notes struck in one block on one thread, each with
// its own values (every value drawn anew over its range), while the held
// voices' values move at every block: each voice striking early plays the
// bits of a voice synthesising every struck hit at once, at every host rate,
// on the vector math and on the plain build, and allocates nothing (every
// other chord chokes the hits before it, so that the buffers made at
// creation always suffice).
TEST(KickEarly, ChordsOfDistinctStrikesPlayTheBitsOfHitsSynthesisedAtTheStrike) {
    constexpr std::size_t voices = 4;
    for (const bool vector_math : {true, false}) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            for (std::size_t chord = 1; chord <= voices; ++chord) {
                std::uint64_t state = 0x9E3779B97F4A7C15ull ^ chord;
                std::vector<std::unique_ptr<Kick>> early, at_once;
                for (std::size_t v = 0; v < voices; ++v) {
                    early.push_back(std::make_unique<Kick>(rate));
                    at_once.push_back(std::make_unique<Kick>(rate));
                    at_once.back()->set_early_strikes(false);
                    early.back()->set_vector_math(vector_math);
                    at_once.back()->set_vector_math(vector_math);
                }
                std::size_t differing = 0, struck = 0;
                long allocations = 0;
                for (std::size_t b = 0; b < 48; ++b) {
                    const bool strike = b % 8 == 0;
                    std::vector<Patch> patches;
                    for (std::size_t v = 0; v < voices; ++v) {
                        Patch p = drawn_sound(state);
                        p.values[value::level] = 0.0;
                        p.values[value::choke] = b % 16 == 8 ? 1.0 : 0.0;
                        patches.push_back(p);
                        struck += strike && v < chord ? 1 : 0;
                    }
                    const auto configure = [&](std::vector<std::unique_ptr<Kick>>& engines) {
                        for (std::size_t v = 0; v < voices; ++v) {
                            engines[v]->configure(patches[v]);
                            if (strike && v < chord)
                                engines[v]->action(EngineAction::with_f64(op::trigger, 0.9),
                                                   patches[v]);
                        }
                    };
                    std::vector<Pair> played;
                    played.reserve(voices * 64);
                    {
                        const quillory::testing::CountingScope counting(
                            quillory::testing::Threads::This);
                        configure(early);
                        for (std::size_t v = 0; v < voices; ++v) {
                            for (std::size_t n = 0; n < 64; ++n)
                                played.push_back(early[v]->sample(patches[v]));
                        }
                        allocations += counting.allocations();
                    }
                    configure(at_once);
                    for (std::size_t v = 0; v < voices; ++v) {
                        for (std::size_t n = 0; n < 64; ++n) {
                            const Pair o = at_once[v]->sample(patches[v]);
                            const Pair& a = played[v * 64 + n];
                            if (std::memcmp(&a, &o, sizeof a) != 0) ++differing;
                        }
                    }
                }
                const std::string where = std::to_string(chord) + " at " + std::to_string(rate) +
                                          (vector_math ? ", vector math" : ", plain");
                EXPECT_EQ(struck, 6 * chord);
                EXPECT_EQ(differing, 0u) << where;
                EXPECT_EQ(allocations, 0) << where;
                for (std::size_t v = 0; v < voices; ++v)
                    EXPECT_EQ(*early[v]->hit(), *at_once[v]->hit()) << v << ", " << where;
            }
        }
    }
}

// -120 dBFS: what the vector math may move any sample by.
constexpr double vector_tolerance = 1e-6;

double largest_difference(const kick::Buffer& a, const kick::Buffer& b) {
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        worst = std::max(worst, std::fabs(static_cast<double>(a[k]) - static_cast<double>(b[k])));
    return worst;
}

class KickVectorMath : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!quillory::numeric::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
    }
};

// Every body with every beater, at the defaults and with every value at its
// lowest and at its highest, and each value alone at either end of its
// range: the wide build's hit on its vector math stays within -120 dBFS of
// the plain build's at every sample (the hit has no feedback through the
// library's values that could magnify their few ulps), and is its own hit
// again in steps and started early.
TEST_F(KickVectorMath, HitsStayWithinTheirToleranceOfThePlainBuild) {
    const auto rows = spec_table(Engine::KickFoundry);
    std::vector<Patch> patches;
    for (unsigned body = 0; body < 5; ++body) {
        for (unsigned beater = 0; beater < 6; ++beater) {
            for (int end = 0; end < 3; ++end) {
                Patch p = kick_patch();
                for (std::size_t k = 0; k < value::sound_count && end > 0; ++k)
                    p.values[k] = end == 1 ? rows[k].min : rows[k].max;
                p.values[value::body] = body;
                p.values[value::beater] = beater;
                patches.push_back(p);
            }
        }
    }
    for (std::size_t k = 0; k < value::sound_count; ++k) {
        for (const bool high : {false, true}) {
            Patch p = kick_patch();
            p.values[k] = high ? rows[k].max : rows[k].min;
            p.values[value::drive] = k == value::drive ? p.values[k] : 0.6;
            patches.push_back(p);
        }
    }
    double worst = 0.0;
    for (std::size_t n = 0; n < patches.size(); ++n) {
        const Patch& p = patches[n];
        const kick::Buffer vector = rendered(p, true);
        const double difference = largest_difference(vector, rendered(p, false));
        EXPECT_LT(difference, vector_tolerance) << n;
        worst = std::max(worst, difference);
        if (n % 7 == 0) {
            kick::HitBuilder steps;
            ASSERT_TRUE(steps.vector_math());
            kick::Buffer hit;
            steps.start(p, hit);
            while (!steps.advance(7)) {
            }
            EXPECT_EQ(hit, vector) << n;
            kick::HitBuilder early;
            start_early(early, p, true, hit);
            while (!early.advance(1000)) {
            }
            EXPECT_EQ(hit, vector) << n;
        }
    }
    RecordProperty("largest_difference_dbfs",
                   std::to_string(worst > 0.0 ? 20.0 * std::log10(worst) : -400.0));
}

// An engine on the vector math and one on the plain build, every sound value
// drawn anew at every block, notes struck and choked: their outputs stay
// within -120 dBFS of each other at every sample, at every host rate.
TEST_F(KickVectorMath, EnginesUnderModulationPlayWithinTheToleranceOfThePlainBuild) {
    double worst = 0.0;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        std::uint64_t state = 0x2F1D3C4B5A697887ull;
        Kick vector(rate);
        Kick plain(rate);
        plain.set_vector_math(false);
        for (std::size_t b = 0; b < 240; ++b) {
            Patch p = drawn_sound(state);
            p.values[value::choke] = b % 16 < 8 ? 1.0 : 0.0;
            for (Kick* k : {&vector, &plain}) {
                k->configure(p);
                if (b % 5 == 0) k->action(EngineAction::with_f64(op::trigger, 1.0), p);
            }
            for (std::size_t n = 0; n < 64; ++n) {
                const Pair a = vector.sample(p);
                const Pair o = plain.sample(p);
                const double d = std::max(std::fabs(a.left - o.left), std::fabs(a.right - o.right));
                ASSERT_LT(d, vector_tolerance) << rate << " block " << b;
                worst = std::max(worst, d);
            }
        }
        EXPECT_GT(vector.renders(), 40u);
        // Held still, each engine settles on its own build's hit (values
        // whose hits differ between the builds in a few samples).
        std::uint64_t held = 0x2545F4914F6CDD1Dull;
        const Patch last = drawn_sound(held);
        for (std::size_t b = 0; b < 800; ++b) {
            for (Kick* k : {&vector, &plain}) {
                k->configure(last);
                for (std::size_t n = 0; n < 64; ++n) k->sample(last);
            }
        }
        const kick::Buffer own = rendered(last, true);
        const kick::Buffer reference = rendered(last, false);
        EXPECT_NE(own, reference);
        EXPECT_EQ(*vector.hit(), own) << rate;
        EXPECT_EQ(*plain.hit(), reference) << rate;
    }
    RecordProperty("largest_difference_dbfs",
                   std::to_string(worst > 0.0 ? 20.0 * std::log10(worst) : -400.0));
}

} // namespace
} // namespace sarnet::dsp

namespace sarnet::dsp {
namespace {

// Values switching between two sounds at every block keep builds at the
// pace of playback running; strikes land on either sound (often one whose
// paced build is the current hit), the audition loop starts on such a hit,
// and the view is read now and then. An engine that only steps through its
// paced builds, synthesising a hit once a voice or the view reads it, plays
// the bits of one that synthesises every paced build as it goes, at every
// host rate, and allocates nothing on the sample path; its view shows the
// eager engine's hit wherever it shows one.
TEST(KickPaced, BuildsSteppedThroughUntilReadPlayTheBitsOfBuildsSynthesised) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        Kick deferred(rate);
        Kick eager(rate);
        eager.set_deferred_paced_builds(false);
        Patch sounds[2] = {kick_patch(), kick_patch()};
        for (Patch& p : sounds) p.values[value::decay] = 0.0; // the shortest hit
        sounds[0].values[value::tone] = 0.3;
        sounds[1].values[value::tone] = 0.7;
        sounds[1].values[value::drive] = 0.6;
        std::size_t differing = 0, unsynthesised_strikes = 0, views = 0, shown = 0;
        std::size_t loop_from = 0;
        long allocations = 0;
        for (std::size_t b = 0; b < 4000; ++b) {
            // Strikes now and then, and on hits not synthesised yet (every
            // other block, so either sound), as is the loop's start.
            const bool waiting = !deferred.hit_synthesised();
            if (b >= 2000 && loop_from == 0 && waiting) loop_from = b;
            Patch p = sounds[b % 2];
            p.values[value::loop_on] = loop_from != 0 && b < loop_from + 60 ? 1.0 : 0.0;
            const bool strike = b % 613 == 0 || (waiting && b % 2 == 0 && b < 2000);
            if ((strike || b == loop_from) && waiting) ++unsynthesised_strikes;
            {
                const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
                for (Kick* k : {&deferred, &eager}) {
                    k->configure(p);
                    if (strike) k->action(EngineAction::with_f64(op::trigger, 0.9), p);
                }
                for (std::size_t n = 0; n < 64; ++n) {
                    const Pair a = deferred.sample(p);
                    const Pair o = eager.sample(p);
                    if (std::memcmp(&a, &o, sizeof a) != 0) ++differing;
                }
                allocations += counting.allocations();
            }
            if (b % 41 == 5) {
                View seen, wanted;
                deferred.view(seen, nullptr);
                eager.view(wanted, nullptr);
                ++views;
                EXPECT_EQ(seen.text, wanted.text) << rate << " block " << b;
                ASSERT_EQ(seen.primary.size(), wanted.primary.size());
                for (std::size_t k = 0; k < seen.primary.size(); ++k) {
                    if (seen.primary[k] == 0.0 && wanted.primary[k] != 0.0) continue;
                    EXPECT_EQ(seen.primary[k], wanted.primary[k]) << rate << " block " << b;
                    ++shown;
                }
            }
        }
        EXPECT_EQ(differing, 0u) << rate;
        EXPECT_EQ(allocations, 0) << rate;
        EXPECT_EQ(*deferred.hit(), *eager.hit()) << rate;
        EXPECT_EQ(deferred.renders(), eager.renders()) << rate;
        EXPECT_GE(unsynthesised_strikes, 3u) << rate;
        EXPECT_NE(loop_from, 0u) << rate;
        EXPECT_GT(shown, views * 100) << rate;
    }
}

} // namespace
} // namespace sarnet::dsp
