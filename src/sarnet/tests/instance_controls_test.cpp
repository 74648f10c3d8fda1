// The engine instance's parameter root: initial values, the host list, the
// host texts, the one engine read, and the seed list and kick pattern with
// their editor writes and restores.

#include "src/sarnet/instance_controls.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sarnet::zephyl {
namespace {

// Goes through Patch so that the order of bytes within the words is the engine code's own and is
// not repeated here.
Seed seed_from_words(const std::array<std::uint32_t, 4>& words) {
    dsp::Patch p;
    p.set_seed_words(words);
    return p.seed;
}

// Four words that the default seed of engine 3 must equal. Engine 17 is expected to have a seed of
// its own.
constexpr std::array<std::uint32_t, 4> kCommonSeedWords{3248586278u, 2207319468u, 424880046u,
                                                        2309737967u};

// The optional is dereferenced unchecked, so e must be below dsp::Engine::count.
dsp::Engine engine_at(unsigned e) {
    return *dsp::Engine::from_index(e);
}

TEST(InstanceControls, FreshInstanceHoldsEveryDefault) {
    const auto c = Controls::with_engine(12);
    EXPECT_EQ(c->engine.value(), 12);
    // The engine passed in becomes the parameter's default as well as its value, so a reset
    // returns to 12 and not to a fixed engine.
    EXPECT_EQ(c->engine.default_plain_value(), 12);
    EXPECT_EQ(c->current_engine(), dsp::Engine::LearningOscillator);
    EXPECT_FALSE(c->running.value());
    EXPECT_EQ(c->voices.value(), 8);
    EXPECT_EQ(c->free_note.value(), 60);
    EXPECT_TRUE(c->sustain.value());
    EXPECT_FLOAT_EQ(c->rate.value(), 180.0f);
    EXPECT_FLOAT_EQ(c->drive.value(), 0.46f);
    EXPECT_FLOAT_EQ(c->yield.value(), 0.42f);
    EXPECT_FLOAT_EQ(c->coupling.value(), 0.58f);
    EXPECT_FLOAT_EQ(c->recovery.value(), 0.0f);
    EXPECT_FLOAT_EQ(c->loss.value(), 0.018f);
    EXPECT_FLOAT_EQ(c->level.value(), 0.18f);

    // Every parameter of the tree sits at its own default.
    for (const fw::ParamEntry& e : c->param_map()) {
        // Compares normalized values through the whole map, which covers the engines' own
        // parameters without naming them.
        EXPECT_EQ(e.param.modulated_normalized_value(), e.param.default_normalized_value()) << e.id;
    }

    EXPECT_FALSE(c->board.snapshot());
    EXPECT_EQ(c->board.version(), 0u);
    EXPECT_EQ(c->board.front_engine(), 0u);

    const SeedList seeds = c->seeds();
    // One seed per engine, indexed by the engine's number. Entry 17 belongs to
    // PercolationOscillator, as the read by engine below confirms.
    ASSERT_EQ(seeds.size(), 19u);
    EXPECT_EQ(seeds[17], seed_from_words({9, 0, 0, 0}));
    EXPECT_EQ(seeds[3], seed_from_words(kCommonSeedWords));
    EXPECT_EQ(c->seed(dsp::Engine::PercolationOscillator), seed_from_words({9, 0, 0, 0}));

    const Steps kick = c->kick_pattern();
    // The literal steps hold the pattern itself in place: 2 is an accent, 1 a hit and 0 a rest.
    // Comparing with the constant alone would let a change to the constant pass.
    EXPECT_EQ((std::array<std::uint8_t, 5>{kick[0], kick[1], kick[2], kick[3], kick[4]}),
              (std::array<std::uint8_t, 5>{2, 0, 0, 0, 1}));
    EXPECT_EQ(kick, kDefaultKickPattern);
}

// These seven parameters sit directly in the root, yet their ranges and defaults must equal rows 1
// to 7 of the Memory Material table. A change to a row has to reach both places.
TEST(InstanceControls, MemoryParametersFollowTheirRows) {
    const auto c = Controls::with_engine(0);
    struct Case {
        fw::FloatParam* param;
        std::size_t row;
        const char* name;
        fw::FloatRange::Kind kind;
    };
    const Case cases[] = {
        {&c->rate, 1, "Material rate", fw::FloatRange::Kind::Skewed},
        {&c->drive, 2, "Excitation", fw::FloatRange::Kind::Linear},
        {&c->yield, 3, "Yield resistance", fw::FloatRange::Kind::Linear},
        {&c->coupling, 4, "Coupling", fw::FloatRange::Kind::Linear},
        {&c->recovery, 5, "Recovery", fw::FloatRange::Kind::Linear},
        {&c->loss, 6, "Damping", fw::FloatRange::Kind::Skewed},
        {&c->level, 7, "Output level", fw::FloatRange::Kind::Linear},
    };
    for (const Case& k : cases) {
        const dsp::ParamSpec& row = dsp::spec_table(dsp::Engine::MemoryMaterial)[k.row];
        // The names are spelled out here because hosts show them; the numbers come from the row,
        // so they are not repeated.
        EXPECT_EQ(k.param->name(), k.name);
        EXPECT_EQ(k.param->range().kind(), k.kind) << k.name;
        EXPECT_EQ(k.param->range().min(), static_cast<float>(row.min)) << k.name;
        EXPECT_EQ(k.param->range().max(), static_cast<float>(row.max)) << k.name;
        EXPECT_EQ(k.param->default_plain_value(), static_cast<float>(row.default_value)) << k.name;
        EXPECT_FALSE(k.param->step_size()) << k.name;
        EXPECT_EQ(k.param->flags(), fw::ParamFlags::None) << k.name;
    }
    // A skew of 0.25: a quarter of the way is (1/4)^4 of the span.
    EXPECT_NEAR(c->rate.range().unnormalize(0.5f), 20.0f + 1180.0f * 0.0625f, 1e-3f);
    EXPECT_EQ(c->rate.unit(), " / s");
    EXPECT_EQ(c->loss.unit(), "");
}

TEST(InstanceControls, EngineIsClampedToTheEnumeration) {
    EXPECT_EQ(Controls::with_engine(-3)->engine.value(), 0);
    // Indexes run from 0 to 18, so 40 becomes 18 and -3 becomes 0. Clamping keeps the later
    // conversion to an engine valid.
    EXPECT_EQ(Controls::with_engine(40)->engine.value(), 18);
    EXPECT_EQ(Controls::with_engine(18)->current_engine(), dsp::Engine::Ubiquitin);
}

TEST(InstanceControls, ParamMapListsEveryParameterOnceInOrder) {
    const auto c = Controls::with_engine(12);
    const fw::ParamList list = c->param_map();
    // 1 engine choice, 220 parameters of the engines at positions 1 to 220 and 11 of the root's
    // own from 221 on make 232.
    ASSERT_EQ(list.size(), 232u);
    EXPECT_EQ(list.front().id, "engine");
    EXPECT_EQ(list.front().group, "");
    EXPECT_EQ(list.front().param, fw::ParamPtr(c->engine));
    EXPECT_EQ(list[1].id, "kick_body");
    EXPECT_EQ(list[1].group, "Kick Foundry");
    EXPECT_EQ(list[220].id, "ubiquitin_release");
    EXPECT_EQ(list[220].group, "Ubiquitin");
    EXPECT_EQ(list.back().id, "level");
    EXPECT_EQ(list.back().param, fw::ParamPtr(c->level));

    // The order matters as much as the names: the eleven ids must fill positions 221 to 231
    // exactly as listed.
    const char* const own[] = {"running", "voices",   "free_note", "sustain", "rate", "drive",
                               "yield",   "coupling", "recovery",  "loss",    "level"};
    for (std::size_t k = 0; k < std::size(own); ++k) {
        EXPECT_EQ(list[221 + k].id, own[k]);
        EXPECT_EQ(list[221 + k].group, "");
    }

    std::set<std::string> ids;
    // Ids and addresses are checked apart, since one parameter listed under two ids would pass the
    // id check alone.
    std::set<const void*> objects;
    for (const fw::ParamEntry& e : list) {
        EXPECT_TRUE(ids.insert(e.id).second) << e.id;
        EXPECT_TRUE(objects.insert(e.param.address()).second) << e.id;
    }
    // The handles point into this root.
    EXPECT_EQ(list[1].param, fw::ParamPtr(c->engines.kick.params()[0]));
}

TEST(InstanceControls, HostTextsAreTheFrameworkDefaults) {
    const auto c = Controls::with_engine(12);
    const fw::ParamPtr rate(c->rate);
    EXPECT_EQ(rate.normalized_value_to_string(rate.default_normalized_value(), false), "180");
    EXPECT_EQ(rate.normalized_value_to_string(rate.default_normalized_value(), true), "180 / s");
    const fw::ParamPtr engine(c->engine);
    // The host sees the engine as its bare number, not as a name.
    EXPECT_EQ(engine.normalized_value_to_string(c->engine.range().normalize(9), false), "9");
    ASSERT_TRUE(c->engine.set_plain_value(9));
    EXPECT_EQ(engine.normalized_value_to_string(c->engine.normalized_value(), true), "9");
    const fw::ParamPtr sustain(c->sustain);
    EXPECT_EQ(sustain.normalized_value_to_string(1.0f, false), "On");
    EXPECT_EQ(sustain.normalized_value_to_string(0.0f, false), "Off");
}

TEST(InstanceControls, CurrentEngineTakesOnlyRealEngines) {
    const auto c = Controls::with_engine(0);
    struct Case {
        std::int32_t set;
        dsp::Engine read;
    };
    const Case cases[] = {
        {0, dsp::Engine::MemoryMaterial},
        {1, dsp::Engine::KickFoundry},
        {9, dsp::Engine::OmniSynth},
        {18, dsp::Engine::Ubiquitin},
    };
    for (const Case& k : cases) {
        // The first case sets 0 on an instance that already holds 0, so the call's result is not
        // enough by itself and an unchanged value is accepted too.
        ASSERT_TRUE(c->engine.set_plain_value(k.set) || k.set == c->engine.value());
        EXPECT_EQ(c->current_engine(), k.read) << k.set;
    }
}

// The seeds every engine reads, through both the waiting and the trying read.
std::vector<Seed> read_all(const Controls& c) {
    std::vector<Seed> out;
    for (unsigned e = 0; e < dsp::Engine::count; ++e) {
        const Seed s = c.seed(engine_at(e));
        // Nothing else uses the list during the test, so the trying read has to succeed and return
        // the same seed.
        EXPECT_EQ(c.try_seed(engine_at(e)), s) << e;
        out.push_back(s);
    }
    return out;
}

std::vector<Seed> every_default() {
    std::vector<Seed> out;
    for (unsigned e = 0; e < dsp::Engine::count; ++e) out.push_back(default_seed(engine_at(e)));
    return out;
}

// Fills all bytes with one mark, so a seed in a failed comparison shows which write it came from.
Seed marked(std::uint8_t mark) {
    Seed s{};
    s.fill(mark);
    return s;
}

TEST(InstanceControls, ShortSeedListsLeaveTheRestOnDefaults) {
    const auto c = Controls::with_engine(0);
    EXPECT_EQ(read_all(*c), every_default());

    c->restore_seeds({});
    // An empty list is stored as it is. The defaults are supplied when a seed is read and are not
    // written into the list.
    EXPECT_TRUE(c->seeds().empty());
    EXPECT_EQ(read_all(*c), every_default());

    // Five entries cover engines 0 to 4, so engine 7 lies past the end and still reads its
    // default.
    c->restore_seeds(SeedList(5, marked(0x11)));
    EXPECT_EQ(c->seed(engine_at(4)), marked(0x11));
    EXPECT_EQ(c->seed(engine_at(7)), default_seed(engine_at(7)));

    const Seed mine = marked(0x77);
    // Writing past the end grows the list to all 19 engines. The gaps must be filled with each
    // engine's own default, or engines 5 and 6 would change their sound because 7 was edited.
    c->set_seed(engine_at(7), mine);
    const SeedList grown = c->seeds();
    ASSERT_EQ(grown.size(), 19u);
    for (unsigned e = 0; e < 19; ++e) {
        // Entries 0 to 4 keep the restored mark, 7 holds the new seed, and 5, 6 and 8 to 18 are
        // defaults.
        const Seed want = e < 5 ? marked(0x11) : e == 7 ? mine : default_seed(engine_at(e));
        EXPECT_EQ(grown[e], want) << e;
    }
    EXPECT_EQ(c->seed(engine_at(7)), mine);
    EXPECT_EQ(grown[17], default_seed(dsp::Engine::PercolationOscillator));
}

TEST(InstanceControls, LongSeedListsKeepTheirTail) {
    const auto c = Controls::with_engine(0);
    // 25 entries are six more than there are engines. The extra ones have no reader here, but a
    // write to engine 2 must carry them along and not cut the list to 19.
    SeedList long_list(25, marked(0x22));
    long_list[24] = marked(0x99);
    c->restore_seeds(long_list);
    c->set_seed(engine_at(2), marked(0x33));
    const SeedList after = c->seeds();
    ASSERT_EQ(after.size(), 25u);
    EXPECT_EQ(after[2], marked(0x33));
    EXPECT_EQ(after[24], marked(0x99));
    EXPECT_EQ(c->seed(dsp::Engine::Ubiquitin), marked(0x22));
}

TEST(InstanceControls, KickStepsAdvanceThroughRestHitAccent) {
    const auto c = Controls::with_engine(1);
    struct Case {
        std::uint8_t stored;
        std::uint8_t advanced;
    };
    // The step advances as (stored + 1) modulo 3. 7 gives 8 % 3 = 2, and 255 gives 256 % 3 = 1.
    // The sum must be wider than eight bits, or 255 + 1 would wrap to 0 and yield a rest.
    const Case cases[] = {{0, 1}, {1, 2}, {2, 0}, {7, 2}, {255, 1}};
    for (const Case& k : cases) {
        Steps p = kDefaultKickPattern;
        p[5] = k.stored;
        c->restore_kick_pattern(p);
        // A stored value stays as it is until the step is advanced.
        EXPECT_EQ(c->kick_pattern()[5], k.stored);
        EXPECT_EQ(c->try_kick_pattern(), p);
        c->advance_kick_step(5);
        p[5] = k.advanced;
        // The whole pattern is compared, so a change to a neighbouring step would show too.
        EXPECT_EQ(c->kick_pattern(), p) << int(k.stored);
    }
    // The default first step is an accent; once advanced it rests.
    c->restore_kick_pattern(kDefaultKickPattern);
    c->advance_kick_step(0);
    EXPECT_EQ(c->kick_pattern()[0], 0);
    // A step past the pattern changes nothing.
    const Steps before = c->kick_pattern();
    c->advance_kick_step(16);
    EXPECT_EQ(c->kick_pattern(), before);
}

} // namespace
} // namespace sarnet::zephyl
