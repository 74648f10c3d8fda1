// Applying factory presets to host parameters (through recorded edit
// gestures) and to graph nodes, the follow-up actions, and the Learning
// Oscillator's selected preset.

#include "src/sarnet/preset_apply.hpp"

#include "modules/rack-modulation/testing/recording_context.hpp"

#include "src/sarnet/tests/lookup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace sarnet::zephyl;
using sarnet::dsp::Engine;
using sarnet::dsp::EngineAction;
namespace op = sarnet::dsp::op;
using factory::FactoryPreset;
using rack_modulation::testing::Gesture;
using rack_modulation::testing::RecordingContext;
using sarnet::zephyl::testing::index_of;
using sarnet::zephyl::testing::preset_named;

// Moves every parameter of the engine off its default.
void scramble(EngineControls& controls, Engine engine) {
    // Picks the far side of the range: a default of 0.5 or less goes to 0.9 and a higher one to
    // 0.1. The target is thus at least 0.4 from the default in normalized terms, far more than the
    // tolerances used below.
    for (fw::FloatParam& p : controls.params_of(engine)) {
        p.set_normalized_value(p.default_normalized_value() > 0.5f ? 0.1f : 0.9f);
    }
}

// Walks through all engine indexes and pins the action for each. Indexes 1 to 8 reset, Ember
// reseeds, 14 to 16 trigger, and the rest return nothing. A new engine index falls into the last
// branch unless it is given one of its own.
TEST(PresetFollowUp, DependsOnTheEngine) {
    for (unsigned e = 0; e < Engine::count; ++e) {
        const Engine engine = *Engine::from_index(e);
        const std::optional<EngineAction> a = preset_follow_up(engine);
        SCOPED_TRACE(std::string(engine.name()));
        if (e >= 1 && e <= 8) {
            ASSERT_TRUE(a);
            EXPECT_EQ(a->op, op::reset);
        } else if (engine == Engine::Ember) {
            ASSERT_TRUE(a);
            EXPECT_EQ(a->op, op::reseed);
        } else if (e >= 14 && e <= 16) {
            ASSERT_TRUE(a);
            EXPECT_EQ(a->op, op::trigger);
            // A trigger also carries a value, which has to be 1.
            EXPECT_EQ(a->value_f64(), 1.0);
        } else {
            EXPECT_FALSE(a);
        }
    }
}

// Ties the recorded gestures to the plan. Write w takes up entries 3w, 3w+1 and 3w+2, so write 2
// is expected at 6, 7 and 8 as begin, set and end. This rules out gestures that overlap or that
// stay open.
TEST(PresetToHost, OneWholeGesturePerWrittenParameterInPlanOrder) {
    EngineControls controls;
    // Without this, a parameter the preset ought to return to its default would pass even if it
    // were never written.
    scramble(controls, Engine::KickFoundry);
    RecordingContext context;
    const FactoryPreset& palm = preset_named(Engine::KickFoundry, "Palm on Oak");
    const PresetPlan plan = plan_preset(Engine::KickFoundry, palm);
    const std::optional<EngineAction> action =
        apply_to_host(context, controls, Engine::KickFoundry, palm);

    const auto params = controls.params_of(Engine::KickFoundry);
    // Both sizes are asserted first because the loop below indexes the parameters and the gestures
    // by them.
    ASSERT_EQ(plan.writes.size(), params.size());
    ASSERT_EQ(context.gestures.size(), 3 * plan.writes.size());
    for (std::size_t w = 0; w < plan.writes.size(); ++w) {
        fw::FloatParam& p = params[plan.writes[w].index];
        const fw::ParamPtr ptr(p);
        // The plan holds 64-bit plain values while a gesture carries a 32-bit normalized one, so
        // the expected number goes through the same narrowing and the parameter's own mapping.
        const float normalized = p.preview_normalized(static_cast<float>(plan.writes[w].value));
        EXPECT_EQ(context.gestures[3 * w], (Gesture{Gesture::Kind::Begin, ptr}));
        EXPECT_EQ(context.gestures[3 * w + 1], (Gesture{Gesture::Kind::Set, ptr, normalized}));
        EXPECT_EQ(context.gestures[3 * w + 2], (Gesture{Gesture::Kind::End, ptr}));
        EXPECT_EQ(plan.writes[w].index, w); // every parameter, in index order
    }
    // Named parameters take the preset's values, the others their defaults.
    const auto rows = engine_rows(Engine::KickFoundry);
    // Builds the expected values without using the plan: the defaults of all rows first, then the
    // preset's pairs on top. The order matters, because defaults laid down last would erase the
    // preset.
    std::vector<double> expected;
    for (const auto& row : rows) expected.push_back(row.default_value);
    for (const auto& pair : palm.values) expected[pair.index] = pair.value;
    for (std::size_t k = 0; k < params.size(); ++k) {
        EXPECT_FLOAT_EQ(params[k].value(), static_cast<float>(expected[k])) << rows[k].id;
    }
    // Literal numbers here, so the check does not rest on the same preset table the applier reads.
    EXPECT_EQ(params[index_of(Engine::KickFoundry, "body")].value(), 1.0f);
    EXPECT_EQ(params[index_of(Engine::KickFoundry, "beater")].value(), 4.0f);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->op, op::reset);
}

// A preset that differs from the defaults in one parameter. The scramble beforehand means each of
// the other parameters has to be actively written back to its default.
TEST(PresetToHost, OpposingFrontsIsTheDefaultRingWithTheCollisionPattern) {
    EngineControls controls;
    scramble(controls, Engine::ExcitableRing);
    RecordingContext context;
    const auto action = apply_to_host(context, controls, Engine::ExcitableRing,
                                      preset_named(Engine::ExcitableRing, "Opposing fronts"));
    const std::uint32_t pattern = index_of(Engine::ExcitableRing, "pattern");
    const auto params = controls.params_of(Engine::ExcitableRing);
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (k == pattern) {
            EXPECT_EQ(params[k].value(), 2.0f);
        } else {
            EXPECT_FLOAT_EQ(params[k].value(), params[k].default_plain_value()) << k;
        }
    }
    ASSERT_TRUE(action);
    EXPECT_EQ(action->op, op::reset);
}

// For this engine the applier writes just the pairs the preset names and leaves the other
// parameters where the player had them. Two named parameters give two gestures of three entries
// each, hence six.
TEST(PresetToHost, FromOmniSynthOnOnlyTheNamedParametersChange) {
    EngineControls controls;
    scramble(controls, Engine::PercolationOscillator);
    const auto params = controls.params_of(Engine::PercolationOscillator);
    // Copies the values after the scramble, since the parameters themselves are about to change.
    std::vector<float> before;
    for (const auto& p : params) before.push_back(p.value());

    RecordingContext context;
    const auto action =
        apply_to_host(context, controls, Engine::PercolationOscillator,
                      preset_named(Engine::PercolationOscillator, "Inspect burn / 2 Hz"));
    const std::uint32_t rate = index_of(Engine::PercolationOscillator, "rate");
    const std::uint32_t fresh = index_of(Engine::PercolationOscillator, "fresh");
    const auto sets = context.sets();
    ASSERT_EQ(context.gestures.size(), 6u);
    ASSERT_EQ(sets.size(), 2u);
    // The sets come in the order rate, then fresh, and are matched by parameter and not only by
    // number.
    EXPECT_EQ(sets[0].first, fw::ParamPtr(params[rate]));
    EXPECT_EQ(sets[1].first, fw::ParamPtr(params[fresh]));
    // The rate passes through a 32-bit normalized value and back, so it can miss 2 by a rounding
    // error. The zero below is compared exactly.
    EXPECT_NEAR(params[rate].value(), 2.0f, 2e-5f);
    EXPECT_EQ(params[fresh].value(), 0.0f);
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (k != rate && k != fresh) {
            EXPECT_EQ(params[k].value(), before[k]) << k;
        }
    }
    EXPECT_FALSE(action);
}

// The context holds values back here, so the applier must go through gestures and must not write
// parameters directly. The cutoff stays at 16000 after the call and becomes about 850 once the
// pending values are delivered.
TEST(PresetToHost, ParkedValuesReachTheParametersOnlyWhenDelivered) {
    EngineControls controls;
    RecordingContext context(/*park_values=*/true);
    // Through the rack's gesture interface, as the module's context gives it.
    rack_modulation::GestureContext& gestures = context;
    apply_to_host(gestures, controls, Engine::OmniSynth, preset_named(Engine::OmniSynth, "Bass"));
    const auto params = controls.params_of(Engine::OmniSynth);
    const std::uint32_t cutoff = index_of(Engine::OmniSynth, "cutoff");
    EXPECT_EQ(params[cutoff].value(), 16000.0f);
    context.deliver_pending();
    EXPECT_NEAR(params[cutoff].value(), 850.0f, 0.01f);
}

// The order of calls matters. The module is selected in the drag memory before the preset is
// applied, so the replacement is recorded for module 2. The selection is then cleared and the
// record taken out.
TEST(PresetToHost, MarksTheModuleReplacedForTheRackModulation) {
    EngineControls controls;
    RecordingContext context;
    rack_modulation::DragMemory memory;
    rack_modulation::set_module(memory, 2);
    const auto action = apply_to_host(context, controls, Engine::StateGarden,
                                      preset_named(Engine::StateGarden, "Glass Choir"), &memory);
    rack_modulation::set_module(memory, std::nullopt);
    EXPECT_EQ(rack_modulation::take_replacements(memory), std::vector<std::size_t>{2});
    ASSERT_TRUE(action);
    EXPECT_EQ(action->op, op::trigger);
}

// Runs through the presets of each engine from index 1 up and checks only the values a preset
// names; the tests above cover what happens to the rest.
TEST(PresetToHost, EveryPresetLandsOnItsParameters) {
    for (unsigned e = 1; e < Engine::count; ++e) {
        const Engine engine = *Engine::from_index(e);
        for (const FactoryPreset& preset : factory::preset_view(e)) {
            // New controls for each preset, so that a value left by the previous preset can't pass
            // for one that was written.
            EngineControls controls;
            scramble(controls, engine);
            RecordingContext context;
            apply_to_host(context, controls, engine, preset);
            const auto params = controls.params_of(engine);
            for (const auto& pair : preset.values) {
                const double v = params[pair.index].value();
                // The tolerance is relative above 1 and absolute below it: a value of 850 may be
                // off by 0.00085 and a value of 0.3 by 0.000001. That leaves room for 32-bit
                // storage of 64-bit preset values.
                EXPECT_LE(std::fabs(v - pair.value), 1e-6 * std::max(1.0, std::fabs(pair.value)))
                    << preset.name << " value " << pair.index;
            }
        }
    }
}

// New controls already match the first name, so that preset equals the defaults as far as matching
// goes. Changing freeze keeps the match, which shows it is not part of the comparison, while
// changing tension breaks it.
TEST(LearningPresetMenu, SelectsTheMatchingPresetOrCustom) {
    EngineControls controls;
    EXPECT_EQ(selected_learning_preset(controls), "Newborn \xE2\x80\x94 pure sine");
    const auto params = controls.params_of(Engine::LearningOscillator);
    params[index_of(Engine::LearningOscillator, "freeze")].set_plain_value(1.0f);
    EXPECT_EQ(selected_learning_preset(controls), "Newborn \xE2\x80\x94 pure sine");
    params[index_of(Engine::LearningOscillator, "tension")].set_plain_value(0.5f);
    EXPECT_EQ(selected_learning_preset(controls), "Custom");

    // Each preset, once applied, is the one selected: the tolerance covers
    // the 32-bit parameters holding 64-bit values.
    for (const FactoryPreset& preset : factory::preset_view(Engine::LearningOscillator)) {
        // The controls are not reset between presets, so applying one must overwrite whatever the
        // previous one left in the compared parameters.
        RecordingContext context;
        apply_to_host(context, controls, Engine::LearningOscillator, preset);
        EXPECT_EQ(selected_learning_preset(controls), preset.name);
    }
}

// A preset of engine 1 over a list of values whose canary entries lie past
// the part the applier is given.
TEST(PresetToValues, AShortListIsWrittenOnlyInsideIt) {
    const FactoryPreset& palm = preset_named(Engine::KickFoundry, "Palm on Oak");
    std::vector<double> storage(30, -7.0);
    // The applier sees entries 0 to 4 of the thirty. The other 25 hold -7 and must still hold it
    // afterwards, which shows that values for later rows are dropped and not written past the end.
    const std::span<double> list(storage.data(), 5);
    const auto action = apply_to_values(list, Engine::KickFoundry, palm);
    EXPECT_EQ(storage[0], 1.0); // body
    EXPECT_EQ(storage[1], 4.0); // beater
    EXPECT_EQ(storage[2], 1.03);
    EXPECT_EQ(storage[3], 0.0);  // tune: back to its default
    EXPECT_EQ(storage[4], 0.48); // decay
    for (std::size_t k = 5; k < storage.size(); ++k) EXPECT_EQ(storage[k], -7.0) << k;
    // The follow-up depends on the engine and not on the list's length, so a short list still gets
    // its reset.
    ASSERT_TRUE(action);
    EXPECT_EQ(action->op, op::reset);
}

// Two steps have to happen in order: the node is first filled up to the engine's row count with
// defaults, then the preset's pairs are written. In the other order, pairs with an index of 3 or
// more would find no entry to go to.
TEST(PresetToNode, AShortNodeIsCompletedWithItsDefaultsBeforeThePresetLands) {
    sarnet::dsp::graph::Slot node = sarnet::dsp::graph::Slot::make(3, Engine::OmniSynth);
    node.params.resize(3);
    node.params[2] = 999.0; // an out-of-range value the preset replaces
    const FactoryPreset& bass = preset_named(Engine::OmniSynth, "Bass");
    const auto action = apply_to_node(node, bass);
    const auto rows = engine_rows(Engine::OmniSynth);
    // Asserted first, so that a node left at three values is reported as a size error.
    ASSERT_EQ(node.params.size(), rows.size());
    std::vector<double> expected;
    for (const auto& row : rows) expected.push_back(row.default_value);
    for (const auto& pair : bass.values) expected[pair.index] = pair.value;
    EXPECT_EQ(node.params, expected); // 64-bit values, exactly
    EXPECT_FALSE(action);
}

// Covers the engines whose rows are all reset. The 0.3 put in each row must give way to the row's
// default, and this preset's result is exactly the defaults. The extra entry checks the upper
// bound of the writing.
TEST(PresetToNode, ResetsEveryRowBelowOmniSynthAndLeavesForeignNodesAlone) {
    sarnet::dsp::graph::Slot node = sarnet::dsp::graph::Slot::make(1, Engine::ThermoacousticTube);
    for (double& v : node.params) v = 0.3;
    node.params.push_back(5.0); // past the engine's rows: not the applier's to touch
    const auto action = apply_to_node(node, preset_named(Engine::ThermoacousticTube, "Warm tube"));
    const auto rows = engine_rows(Engine::ThermoacousticTube);
    ASSERT_EQ(node.params.size(), rows.size() + 1);
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(node.params[k], rows[k].default_value);
    EXPECT_EQ(node.params.back(), 5.0);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->op, op::reset);

    sarnet::dsp::graph::Slot stranger;
    // 99 is not an engine index, so there are no rows to complete or write. The call returns no
    // action and leaves the single value as it was.
    stranger.engine = 99;
    stranger.params = {0.5};
    EXPECT_FALSE(apply_to_node(stranger, preset_named(Engine::OmniSynth, "Bass")));
    EXPECT_EQ(stranger.params, std::vector<double>{0.5});
}

} // namespace
