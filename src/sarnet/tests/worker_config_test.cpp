/*
 * Checks when two worker configurations count as equal and how a parameter modulation turns one
 * configuration into another. The equality tests share one list of setters, which lets them put
 * NaN, signed zeros or a changed number into one field at a time. The modulation tests look up a
 * suitable row in the engine tables, build a configuration and a modulation for it, and compare
 * the result of apply with the input. They rely on that same equality to show that nothing else
 * moved, so a fault in the comparison also affects the later tests.
 */
#include "src/sarnet/worker_config.hpp"

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace sarnet::zephyl {
namespace {

using dsp::Engine;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A configuration with a distinct value in every field.
WorkerConfig sample_config() {
    WorkerConfig c;
    c.voice_amp.kind = dsp::VoiceAmp::amplitude;
    c.voice_amp.param = 12;
    c.voice_amp.engine = 2;
    for (std::size_t e = 0; e < 4; ++e) {
        // The attacks run 0, 0.01, 0.02 and 0.03 and the depths 0, 0.25, 0.5 and 0.75, so the four
        // engines' entries can be told apart.
        c.voice_amp.envelopes[e] = {0.01f * e, 0.2f, 0.7f, 0.3f};
        c.voice_amp.depths[e] = 0.25f * e;
    }
    c.engine = 2;
    c.material = {200.0, 0.5, 0.4, 0.6, 0.1, 0.02, 0.2};
    // The test that changes one field at a time sets running to false, sustain to true and voices
    // to 5. A sample that already held those values would make its cases fail.
    c.running = true;
    c.sustain = false;
    c.voices = 4;
    c.patch = dsp::Patch::for_engine(Engine::Chain);
    c.generation = 9;
    // The group 2, 0, 1, 0 repeats three times and the last group ends in 1, so the final step is
    // not just a copy of the pattern.
    c.rhythm = {2, 0, 1, 0, 2, 0, 1, 0, 2, 0, 1, 0, 2, 0, 1, 1};
    c.drone_trigger = true;
    c.drone_note = 60;
    c.drone = true;
    return c;
}

// Pairs a label for failure messages with a function that writes one field. The later list of
// changes reuses it for fields of other types, whose functions ignore the number.
struct FloatField {
    std::string name;
    std::function<void(WorkerConfig&, double)> set;
};

// Every floating-point field of a configuration.
std::vector<FloatField> float_fields() {
    // The list is put together by hand: five setters for each of the four voice amp entries, then
    // the material and the patch values. A floating-point field added to the configuration must be
    // added here too, or the equality tests pass it by.
    std::vector<FloatField> out;
    for (std::size_t e = 0; e < 4; ++e) {
        const std::string n = "envelope " + std::to_string(e);
        // The index is captured by value because the function runs long after the loop variable is
        // gone. The number is narrowed to float, as these fields are 32-bit; the material and
        // patch setters store it without a cast.
        out.push_back({n + " attack", [e](WorkerConfig& c, double v) {
                           c.voice_amp.envelopes[e].attack = static_cast<float>(v);
                       }});
        out.push_back({n + " decay", [e](WorkerConfig& c, double v) {
                           c.voice_amp.envelopes[e].decay = static_cast<float>(v);
                       }});
        out.push_back({n + " sustain", [e](WorkerConfig& c, double v) {
                           c.voice_amp.envelopes[e].sustain = static_cast<float>(v);
                       }});
        out.push_back({n + " release", [e](WorkerConfig& c, double v) {
                           c.voice_amp.envelopes[e].release = static_cast<float>(v);
                       }});
        out.push_back({"depth " + std::to_string(e), [e](WorkerConfig& c, double v) {
                           c.voice_amp.depths[e] = static_cast<float>(v);
                       }});
    }
    for (std::size_t i = 0; i < WorkerConfig::material_count; ++i) {
        out.push_back({"material " + std::to_string(i),
                       [i](WorkerConfig& c, double v) { c.material[i] = v; }});
    }
    for (std::size_t i = 0; i < dsp::Patch::value_count; ++i) {
        out.push_back({"patch value " + std::to_string(i),
                       [i](WorkerConfig& c, double v) { c.patch.values[i] = v; }});
    }
    return out;
}

// Equality must follow floating-point rules field by field. A comparison of raw bytes, or a
// shortcut for comparing an object with itself, would call these configurations equal and fail
// here.
TEST(WorkerConfig, NaNInAnyFloatFieldIsUnequalEvenToItself) {
    for (const FloatField& f : float_fields()) {
        SCOPED_TRACE(f.name);
        WorkerConfig c = sample_config();
        f.set(c, kNaN);
        const WorkerConfig copy = c;
        EXPECT_FALSE(c == c);
        EXPECT_FALSE(c == copy);
        EXPECT_FALSE(copy == sample_config());
    }
}

// The two zeros differ in their sign bit, so this also fails for a comparison of raw bytes.
// Together with the NaN test it pins value comparison for each listed field.
TEST(WorkerConfig, ZeroAndNegativeZeroAreEqualInEveryFloatField) {
    for (const FloatField& f : float_fields()) {
        SCOPED_TRACE(f.name);
        WorkerConfig a = sample_config();
        WorkerConfig b = sample_config();
        f.set(a, 0.0);
        f.set(b, -0.0);
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(a == a);
    }
}

// Shows that no field is left out of the comparison. Each case starts from the same base, changes
// one field and expects inequality in both directions.
TEST(WorkerConfig, EachFieldChangedAloneDiffers) {
    std::vector<FloatField> changes = float_fields();
    for (FloatField& f : changes) {
        // The old function is copied into the new one before the assignment takes place. Capturing
        // f by reference instead would make the function call itself without end. 1234.5 has an
        // exact 32-bit form, so the narrowing setters store it unchanged.
        f.set = [set = f.set](WorkerConfig& c, double) { set(c, 1234.5); };
    }
    // Wraps a change that needs no number into the same type as the floating-point setters, so a
    // single loop can run them all.
    const auto add = [&](std::string name, std::function<void(WorkerConfig&)> change) {
        changes.push_back({std::move(name), [change](WorkerConfig& c, double) { change(c); }});
    };
    add("voice amp kind", [](WorkerConfig& c) { c.voice_amp.kind = dsp::VoiceAmp::gate; });
    add("voice amp param", [](WorkerConfig& c) { c.voice_amp.param = 3; });
    add("voice amp engine", [](WorkerConfig& c) { c.voice_amp.engine = 5; });
    add("engine", [](WorkerConfig& c) { c.engine = 5; });
    add("running", [](WorkerConfig& c) { c.running = false; });
    add("sustain", [](WorkerConfig& c) { c.sustain = true; });
    add("voices", [](WorkerConfig& c) { c.voices = 5; });
    for (unsigned k = 0; k < 16; ++k) {
        // Flipping a bit changes the byte whatever the seed holds, so the case does not depend on
        // the seed's contents.
        add("seed byte " + std::to_string(k), [k](WorkerConfig& c) { c.patch.seed[k] ^= 0x40; });
        // Turns 0 into 3, 1 into 2 and 2 into 1, so a step always differs from the sample.
        add("rhythm step " + std::to_string(k), [k](WorkerConfig& c) { c.rhythm[k] ^= 3; });
    }
    add("generation", [](WorkerConfig& c) { c.generation = 10; });
    add("drone trigger", [](WorkerConfig& c) { c.drone_trigger = false; });
    add("drone note", [](WorkerConfig& c) { c.drone_note = 61; });
    add("drone", [](WorkerConfig& c) { c.drone = false; });

    const WorkerConfig base = sample_config();
    // If the base were unequal to itself, for instance through a NaN, all the inequality checks
    // below would pass without proving anything.
    ASSERT_TRUE(base == base);
    for (const FloatField& f : changes) {
        SCOPED_TRACE(f.name);
        WorkerConfig c = base;
        f.set(c, 0.0);
        EXPECT_FALSE(c == base);
        EXPECT_FALSE(base == c);
        // The changed configuration still equals itself, so the inequality above comes from the
        // change and not from a NaN.
        EXPECT_TRUE(c == c);
    }
}

// The first row of any engine 1..18 that is linear over exactly 0 to 1.
struct Row {
    // Engine 0 has no row behind it in these searches; a default Row is what they return after
    // reporting a failure.
    std::uint64_t engine = 0;
    std::size_t index = 0;
};

// Looks for a row where the normalized and the plain value are the same number, so the tests can
// add offsets to plain values directly. Rows with a log scale or a list of choices are passed over
// because that would not hold for them.
Row unit_row() {
    for (unsigned e = 1; e < Engine::count; ++e) {
        const auto table = dsp::spec_table(*Engine::from_index(e));
        for (std::size_t i = 0; i < table.size(); ++i) {
            const dsp::ParamSpec& r = table[i];
            if (r.min == 0.0 && r.max == 1.0 && !r.log && r.choices.empty()) return {e, i};
        }
    }
    ADD_FAILURE() << "no linear 0-to-1 row";
    return {};
}

// A decibel output row: an engine's "level" row with a negative minimum.
Row decibel_row() {
    // Takes the first row that fits. Its range starts below zero, so the floor of the shaping is
    // the row's minimum and not 0, a difference the 0-to-1 row can't show.
    for (unsigned e = 1; e < Engine::count; ++e) {
        const auto table = dsp::spec_table(*Engine::from_index(e));
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].id == "level" && table[i].min < 0.0) return {e, i};
        }
    }
    ADD_FAILURE() << "no decibel row";
    return {};
}

// The engine number is stored and also used to build the patch, so the two agree. It must be a
// valid engine index, because the lookup's result is dereferenced unchecked.
WorkerConfig config_for(std::uint64_t engine) {
    WorkerConfig c;
    c.engine = engine;
    c.patch = dsp::Patch::for_engine(*Engine::from_index(engine));
    return c;
}

// An offset needs both its value and its bit in the mask: for index 3 the mask is 8. The index
// must stay below 32, the width of the shifted number.
EngineParameterModulation offset_of(const Row& row, float offset) {
    EngineParameterModulation m;
    m.engine = row.engine;
    m.offsets[row.index] = offset;
    m.mask = 1u << row.index;
    return m;
}

// 0.95 plus 0.1 would be 1.05 and stops at 1; 0.3 minus 0.5 would be -0.2 and stops at 0. The
// other two cases stay inside the range and simply add up.
TEST(EngineParameterModulation, OffsetMovesTheNormalizedValueAndStopsAtTheEnd) {
    const Row row = unit_row();
    struct Case {
        double value;
        float offset;
        double expected;
    };
    const Case cases[] = {
        {0.5, 0.1f, 0.6}, {0.95, 0.1f, 1.0}, {0.3, -0.5f, 0.0}, {0.2, 0.25f, 0.45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WorkerConfig config = config_for(row.engine);
        config.patch.values[row.index] = c.value;
        const WorkerConfig out = offset_of(row, c.offset).apply(config);
        EXPECT_NEAR(out.patch.values[row.index], c.expected, 1e-6);
        // Nothing else moves.
        WorkerConfig rest = out;
        // Putting the input value back in the one modulated place must give the whole input
        // configuration again.
        rest.patch.values[row.index] = c.value;
        EXPECT_TRUE(rest == config);
    }
}

// Each case has one reason for having no effect, and the result is compared as a whole. The value
// 0.5 lies in the middle of the range, so a wrongly applied offset could not be hidden by the stop
// at either end.
TEST(EngineParameterModulation, LeavesTheConfigurationAsItWasWhenThereIsNothingToApply) {
    const Row row = unit_row();
    WorkerConfig config = config_for(row.engine);
    config.patch.values[row.index] = 0.5;

    struct Case {
        const char* name;
        EngineParameterModulation m;
    };
    EngineParameterModulation other_engine = offset_of(row, 0.2f);
    // Picks an engine that differs from the configuration's, whichever one the row search found.
    other_engine.engine = row.engine == 1 ? 2 : 1;
    EngineParameterModulation no_mask = offset_of(row, 0.2f);
    no_mask.mask = 0;
    EngineParameterModulation other_bit = offset_of(row, 0.2f);
    // The mask points at the next row while the offset sits in this one, so neither row has both.
    other_bit.mask = 1u << (row.index + 1);
    EngineParameterModulation beyond_rows = offset_of(row, 0.2f);
    beyond_rows.offsets.fill(0.2f);
    // Clears one low bit for each row: with 10 rows, bits 0 to 9 are off and the higher ones on.
    // All offsets are filled, so the row count is the only thing that keeps these bits from having
    // an effect.
    beyond_rows.mask = ~0u << dsp::spec_table(*Engine::from_index(row.engine)).size();
    const Case cases[] = {
        {"zero offset", offset_of(row, 0.0f)},
        {"not-a-number offset", offset_of(row, static_cast<float>(kNaN))},
        {"infinite offset", offset_of(row, static_cast<float>(kInf))},
        {"other engine", other_engine},
        {"empty mask", no_mask},
        {"bit of another row", other_bit},
        {"bits beyond the engine's rows", beyond_rows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.m.apply(config) == config);
    }
}

// Engine 0 has a layout of its own: offset 0 belongs to sustain and offset k to material value
// k-1. The mask 0b101 selects sustain and material value 1.
TEST(EngineParameterModulation, MemoryMaterialValuesAreSustainThenTheMaterial) {
    WorkerConfig config;
    config.engine = 0;
    config.sustain = false;
    EngineParameterModulation m;
    m.engine = 0;
    m.offsets[0] = 0.6f;
    m.offsets[2] = 0.1f; // drive, material value 1
    m.mask = 0b101;
    const WorkerConfig out = m.apply(config);
    // Sustain is a switch, so its offset counts from 0 for off. 0.6 is enough to turn it on, while
    // 0.4 further down is not.
    EXPECT_TRUE(out.sustain);
    EXPECT_NEAR(out.material[1], config.material[1] + 0.1, 1e-6);
    for (std::size_t i = 0; i < WorkerConfig::material_count; ++i) {
        if (i != 1) {
            EXPECT_EQ(out.material[i], config.material[i]) << i;
        }
    }

    // 0.4 above off is still off.
    m.offsets[0] = 0.4f;
    m.mask = 1;
    EXPECT_FALSE(m.apply(config).sustain);
}

// Sets the row's mask bit but leaves its plain offset alone, so what the result shows comes from
// the source. The source names its target by row index and carries amount, envelope and offset in
// that order.
EngineParameterModulation shaping(const Row& row, float amount, float envelope, float offset) {
    EngineParameterModulation m;
    m.engine = row.engine;
    m.mask = 1u << row.index;
    m.source = {ModulationSource::shapes, row.index, amount, envelope, offset};
    return m;
}

// Amount zero must mean no shaping even with the envelope closed, at the ends of the range as well
// as inside it. The linear row has to come back exactly; the decibel row is allowed a difference
// of 1e-9.
TEST(EngineParameterModulation, ShapingSourceOfZerosChangesNothing) {
    const Row linear = unit_row();
    for (double value : {0.0, 0.3, 1.0}) {
        WorkerConfig config = config_for(linear.engine);
        config.patch.values[linear.index] = value;
        EXPECT_TRUE(shaping(linear, 0.0f, 0.0f, 0.0f).apply(config) == config) << value;
    }
    const Row db = decibel_row();
    const dsp::ParamSpec& r = *dsp::spec_row(*Engine::from_index(db.engine), db.index);
    for (double value : {r.min, 0.5 * (r.min + r.max), r.max}) {
        WorkerConfig config = config_for(db.engine);
        config.patch.values[db.index] = value;
        const WorkerConfig out = shaping(db, 0.0f, 0.0f, 0.0f).apply(config);
        EXPECT_NEAR(out.patch.values[db.index], value, 1e-9);
    }
}

// Checks the two ends of the envelope at full depth, then the bounds over a grid of 48 settings
// for each start value. The grid contains an amount above full depth and a NaN offset, and the
// result must still lie in the row's range.
TEST(EngineParameterModulation, ShapingFollowsTheEnvelopeWithinTheRow) {
    for (const Row& row : {unit_row(), decibel_row()}) {
        const dsp::ParamSpec& r = *dsp::spec_row(*Engine::from_index(row.engine), row.index);
        SCOPED_TRACE(std::string(r.id));
        for (double value : {r.min, 0.5 * (r.min + r.max), r.max}) {
            WorkerConfig config = config_for(row.engine);
            config.patch.values[row.index] = value;
            // At full depth the closed envelope gives the floor, the open one the top.
            EXPECT_NEAR(shaping(row, 1.0f, 0.0f, 0.0f).apply(config).patch.values[row.index], r.min,
                        1e-9);
            EXPECT_NEAR(shaping(row, 1.0f, 1.0f, 0.0f).apply(config).patch.values[row.index], r.max,
                        1e-9);
            for (float amount : {0.0f, 0.5f, 1.0f, 3.0f}) {
                for (float envelope : {0.0f, 0.5f, 1.0f}) {
                    for (float offset : {0.0f, 0.5f, 1.0f, static_cast<float>(kNaN)}) {
                        const double out = shaping(row, amount, envelope, offset)
                                               .apply(config)
                                               .patch.values[row.index];
                        // A NaN result fails as well, since both comparisons are false for it.
                        EXPECT_TRUE(out >= r.min && out <= r.max)
                            << value << " " << amount << " " << envelope << " " << offset
                            << " gave " << out;
                    }
                }
            }
        }
    }
}

// The two orders give different numbers, which is what makes this test tell them apart. Offset
// first gives 0.6, and half of that is 0.3; shaping first would give 0.2, and adding the offset
// then 0.4.
TEST(EngineParameterModulation, OffsetIsAppliedBeforeTheShaping) {
    const Row row = unit_row();
    WorkerConfig config = config_for(row.engine);
    config.patch.values[row.index] = 0.4;
    EngineParameterModulation m = shaping(row, 0.5f, 0.0f, 0.0f);
    m.offsets[row.index] = 0.2f;
    // 0.4 + 0.2, then half of it kept with the envelope closed.
    EXPECT_NEAR(m.apply(config).patch.values[row.index], 0.3, 1e-6);
}

} // namespace
} // namespace sarnet::zephyl
