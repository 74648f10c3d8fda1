// The flattened modulation settings: sanitised envelopes and LFOs, engine
// routes with their drop rules, voice amplitudes and parameter masks.

#include "src/sarnet/zephyl_modulation.hpp"

#include "testing/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sarnet::zephyl {
namespace {

using Kind = EngineRoute::Kind;

// Its parameters on oscillator A begin at engine destination 33, the bare number some cases use: 1
// + 0 + 1 * 32 + 0.
constexpr std::int32_t kKick = 1;
// Also the default engine, so oscillator A plays it in a case that sets no engine.
constexpr std::int32_t kLearning = 12;

// Builds the number a route stores for parameter k of an engine on an oscillator. The leading 1
// keeps 0 free for "no engine destination", which the level and master routes below store. With 32
// numbers to an engine, parameter 2 of engine 1 on oscillator A is 1 + 32 + 2 = 35.
std::int32_t engine_target(std::uint32_t oscillator, std::uint32_t engine, std::uint32_t k) {
    return static_cast<std::int32_t>(1 + oscillator * kOscillatorBlock + engine * kEngineBlock + k);
}

// Fills route slot n. The synth destination and the engine destination are separate parameters,
// and the cases rely on their precedence: the engine part counts while the synth destination is 0.
// Envelope sources count from 1, so source 3 is the envelope at index 2.
void route(ZephylControls& c, std::size_t n, std::int32_t source, std::int32_t destination,
           std::int32_t engine_dest, float depth) {
    ModRoute& r = c.modulation[n];
    r.mod_source.set_plain_value(source);
    r.mod_target.set_plain_value(destination);
    r.mod_engine_target.set_plain_value(engine_dest);
    r.mod_amount.set_plain_value(depth);
}

// The first parameter of `engine` that is its output level.
std::uint32_t output_param(std::uint32_t engine) {
    // Asking the engine table keeps the cases valid if the output level moves to another index.
    for (std::uint32_t k = 0; k < kEngineParamLimit; ++k) {
        if (engine_target_is_output(engine, k)) return k;
    }
    // FAIL would not compile in a function that returns a value. ADD_FAILURE records the error and
    // lets the cases go on with parameter 0.
    ADD_FAILURE() << "engine " << engine << " has no output parameter";
    return 0;
}

// The defaults describe a configuration with nothing routed, so a case whose route must be dropped
// expects just {}.
struct Expect {
    // Indexed by route slot, not packed: a route in slot 1 leaves slot 0 empty.
    std::array<EngineRoute, 2> engine_routes{};
    // One mask per oscillator, with bit k set for a routed parameter k. Parameter 2 gives 4.
    std::array<std::uint32_t, 3> masks{};
    std::array<std::uint64_t, 3> amp_kinds{dsp::VoiceAmp::absent, dsp::VoiceAmp::absent,
                                           dsp::VoiceAmp::absent};
    // Summed route depths by oscillator, then by envelope index.
    std::array<std::array<float, 4>, 3> amp_depths{};
};

struct Case {
    std::string name;
    std::function<void(ZephylControls&)> set;
    Expect expect;
};

TEST(ModulationConfig, RoutesMasksAndVoiceAmplitudes) {
    const std::uint32_t kick_out = output_param(kKick);
    const std::uint32_t kick_bit = 1u << kick_out;
    const std::vector<Case> cases = {
        {"envelope to Kick Foundry Body",
         [](ZephylControls& c) {
             // Oscillator A is on by default, so selecting the engine is enough for the route to
             // take effect.
             c.instances[0]->engine.set_plain_value(kKick);
             route(c, 0, 1, 0, 33, 0.5f);
         },
         {{EngineRoute{Kind::Direct, 1, 0, 0, 0.5f}}, {1u, 0, 0}}},
        {"the same route while A plays another engine",
         [](ZephylControls& c) { route(c, 0, 1, 0, 33, 0.5f); },
         {}},
        {"a synth destination hides the engine destination",
         [](ZephylControls& c) {
             c.instances[0]->engine.set_plain_value(kKick);
             route(c, 0, 5, 1, 33, 0.5f);
         },
         {}},
        {"depth 0 has no engine part",
         [](ZephylControls& c) {
             c.instances[0]->engine.set_plain_value(kKick);
             route(c, 0, 1, 0, 33, 0.0f);
         },
         {}},
        {"oscillator B switched off",
         [](ZephylControls& c) {
             c.instances[1]->engine.set_plain_value(kKick);
             // The engine matches the destination here, so what drops the route is the oscillator
             // being off.
             route(c, 0, 5, 0, engine_target(1, kKick, 0), 0.5f);
         },
         {}},
        {"an LFO on oscillator B's engine",
         [](ZephylControls& c) {
             c.oscillators[1].osc_enabled.set_plain_value(true);
             c.instances[1]->engine.set_plain_value(kKick);
             route(c, 1, 6, 0, engine_target(1, kKick, 2), -0.25f);
         },
         {{EngineRoute{}, EngineRoute{Kind::Direct, 6, 1, 2, -0.25f}}, {0, 4u, 0}}},
        {"a MIDI-played Learning Oscillator keeps its frequency",
         [](ZephylControls& c) { route(c, 0, 5, 0, engine_target(0, kLearning, 0), 0.5f); },
         {}},
        {"a free-running Learning Oscillator's frequency is modulated",
         [](ZephylControls& c) {
             // Running is the one difference from the case before: without it the same route
             // leaves neither a route nor a mask bit.
             c.instances[0]->running.set_plain_value(true);
             route(c, 0, 5, 0, engine_target(0, kLearning, 0), 0.5f);
         },
         {{EngineRoute{Kind::Direct, 5, 0, 0, 0.5f}}, {1u, 0, 0}}},
        {"envelope 2 to the master and to B's level",
         [](ZephylControls& c) {
             // The master route reaches the three oscillators and the level route adds to B alone,
             // giving B 0.7 + 0.3 = 1.0. The gate kind applies to B and C as well, although
             // neither was switched on.
             route(c, 0, 2, 11, 0, 0.7f);
             route(c, 1, 2, 3, 0, 0.3f);
         },
         {{},
          {},
          {dsp::VoiceAmp::gate, dsp::VoiceAmp::gate, dsp::VoiceAmp::gate},
          {{{0, 0.7f, 0, 0}, {0, 1.0f, 0, 0}, {0, 0.7f, 0, 0}}}}},
        {"an envelope on a MIDI-played engine's output shapes its voices",
         [kick_out](ZephylControls& c) {
             c.instances[0]->engine.set_plain_value(kKick);
             // An envelope on the output of a MIDI-played engine moves into the voice amplitude
             // and leaves no engine route, but the parameter's mask bit stays set. Sources 3 and 1
             // land at depth indices 2 and 0.
             route(c, 0, 3, 0, engine_target(0, kKick, kick_out), 0.5f);
             route(c, 1, 1, 0, engine_target(0, kKick, kick_out), -0.5f);
         },
         {{},
          {kick_bit, 0, 0},
          {dsp::VoiceAmp::amplitude, dsp::VoiceAmp::absent, dsp::VoiceAmp::absent},
          {{{-0.5f, 0, 0.5f, 0}}}}},
        {"plus and minus from one envelope cancel",
         [kick_out](ZephylControls& c) {
             c.instances[0]->engine.set_plain_value(kKick);
             // The depths sum to 0, so no voice amplitude remains, yet the mask still marks the
             // output as routed.
             route(c, 0, 1, 0, engine_target(0, kKick, kick_out), 0.5f);
             route(c, 1, 1, 0, engine_target(0, kKick, kick_out), -0.5f);
         },
         {{}, {kick_bit, 0, 0}}},
        {"a free-running engine's output gets an output route",
         [kick_out](ZephylControls& c) {
             c.instances[0]->engine.set_plain_value(kKick);
             // With the engine running freely, the envelope stays an engine route, of kind Output
             // instead of Direct.
             c.instances[0]->running.set_plain_value(true);
             route(c, 0, 1, 0, engine_target(0, kKick, kick_out), 0.5f);
         },
         {{EngineRoute{Kind::Output, 1, 0, kick_out, 0.5f}}, {kick_bit, 0, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ZephylControls controls;
        test.set(controls);
        const ModulationConfig config = ModulationConfig::from_controls(controls);
        for (std::size_t n = 0; n < kModRouteCount; ++n) {
            // Slots past the two a case can describe must be empty too.
            const EngineRoute want = n < 2 ? test.expect.engine_routes[n] : EngineRoute{};
            EXPECT_EQ(config.engine_routes[n], want) << "route " << n;
        }
        EXPECT_EQ(config.masks, test.expect.masks);
        for (std::size_t o = 0; o < 3; ++o) {
            EXPECT_EQ(config.voice_amps[o].kind, test.expect.amp_kinds[o]) << "oscillator " << o;
            // Depths and envelopes are compared just for an amplitude that is in use.
            if (test.expect.amp_kinds[o] == dsp::VoiceAmp::absent) continue;
            for (std::size_t e = 0; e < 4; ++e) {
                // Depths can be sums such as 0.7 + 0.3, so they are compared with a tolerance for
                // rounding.
                EXPECT_FLOAT_EQ(config.voice_amps[o].depths[e], test.expect.amp_depths[o][e]);
                EXPECT_EQ(config.voice_amps[o].envelopes[e].release, config.envelopes[e].release);
            }
        }
    }
}

// Values beyond a range must arrive at its nearest limit, untouched ones at their defaults, and
// building the configuration must not touch the heap.
TEST(ModulationConfig, SanitisesEnvelopesLfosAndRoutesWithoutAllocating) {
    ZephylControls controls;
    controls.envelopes[0].env_release.set_plain_value(45.0f);
    controls.lfos[0].lfo_hz.set_plain_value(0.001f);
    controls.lfos[1].lfo_beats.set_plain_value(100.0f);
    controls.lfos[2].lfo_shape.set_plain_value(4);
    controls.modulation[0].mod_amount.set_plain_value(2.0f);
    // Constructed before the counting starts, so that the count covers the conversion and the
    // assignment alone.
    ModulationConfig config;
    {
        const quillory::testing::CountingScope counting(quillory::testing::Threads::This);
        config = ModulationConfig::from_controls(controls);
        EXPECT_EQ(counting.allocations(), 0);
    }
    EXPECT_EQ(config.envelopes[0].release, 30.0f);
    // Envelope 1 was not set, so these two are default values.
    EXPECT_EQ(config.envelopes[1].attack, 0.01f);
    EXPECT_EQ(config.envelopes[1].sustain, 0.7f);
    EXPECT_EQ(config.lfos[0].rate, 0.01f);
    EXPECT_EQ(config.lfos[1].beats, 32.0f);
    // Shape 4 is a valid choice and must pass through unchanged, unlike the four values set out of
    // range.
    EXPECT_EQ(config.lfos[2].shape, 4);
    EXPECT_EQ(config.routes[0].depth, 1.0f);
}

} // namespace
} // namespace sarnet::zephyl
