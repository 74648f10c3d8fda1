/*
 * Checks the parameter types from the outside: setting by position, plain value, text or id, the
 * texts they show, smoothing, and trees of nested parameters. Most tests build a few parameters
 * and run a table through them, often through ParamPtr, a handle that refers to a parameter and
 * lets the four kinds be treated alike. Setters report whether something changed, and the tests
 * check that result as well as the stored value. The smoothing tests follow the order the code
 * needs: set a value, call update_smoother, then take samples with next().
 */
#include "framework/params/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace quillory::framework;

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Over the range 0 to 1 the position equals the plain value, so the expected texts can be read
// straight from the table. The result is built directly in the caller's variable, without a copy
// or move.
FloatParam stepped(float step, std::string unit = "") {
    return FloatParam("p", 0.0f, FloatRange::linear(0.0f, 1.0f),
                      FloatParamOptions{}.with_step_size(step).with_unit(std::move(unit)));
}

} // namespace

TEST(FloatParam, SetNormalizedSnapsAndReportsChanges) {
    FloatParam p("Level", 0.0f, FloatRange::linear(0.0f, 100.0f),
                 FloatParamOptions{}.with_step_size(1.0f));
    // 0.503 stands for 50.3, which snaps to 50 and so reads back as 0.5. Setting the same position
    // again snaps to the same value and reports no change.
    EXPECT_TRUE(p.set_normalized_value(0.503f));
    EXPECT_EQ(p.value(), 50.0f);
    EXPECT_EQ(p.normalized_value(), 0.5f);
    EXPECT_FALSE(p.set_normalized_value(0.503f));

    // A plain value outside the range is kept; its position is clamped.
    EXPECT_TRUE(p.set_plain_value(150.0f));
    EXPECT_EQ(p.value(), 150.0f);
    EXPECT_EQ(p.normalized_value(), 1.0f);
    EXPECT_TRUE(p.set_plain_value(-20.0f));
    EXPECT_EQ(p.normalized_value(), 0.0f);
}

TEST(Params, NonFiniteInputNeverReachesAValue) {
    FloatParam f("f", 2.0f, FloatRange::linear(0.0f, 10.0f));
    IntParam i("i", 3, IntRange::linear(0, 10));
    BoolParam b("b", true);
    EnumParamInner e("e", 1, {"A", "B", "C"});
    // NaN would pass through clamping and comparisons unpredictably, so each setter has to refuse
    // it before storing. Only the float parameter also takes a plain value that can be non-finite.
    for (float bad : {kNan, kInf, -kInf}) {
        EXPECT_FALSE(f.set_plain_value(bad)) << bad;
        for (ParamPtr p : {ParamPtr(f), ParamPtr(i), ParamPtr(b), ParamPtr(e)}) {
            EXPECT_FALSE(p.set_normalized_value(bad)) << p.name() << " " << bad;
        }
    }
    // The starting values are all non-default for their type, so a refused input that reset a
    // parameter to zero would show up here.
    EXPECT_EQ(f.value(), 2.0f);
    EXPECT_EQ(f.normalized_value(), 0.2f);
    EXPECT_EQ(i.value(), 3);
    EXPECT_TRUE(b.value());
    EXPECT_EQ(e.index(), 1);
    // Text that names no number gives no position either.
    EXPECT_EQ(f.string_to_normalized_value("nan"), std::nullopt);
    // Infinity does have a place on the range: it clamps to the top, so as typed text it is
    // accepted, although the same value is refused by the setters.
    EXPECT_EQ(f.string_to_normalized_value("inf"), 1.0f);
}

TEST(FloatParam, ValueTextsFollowStepSizeUnitAndFunction) {
    const FloatParam hz = stepped(0.01f, " Hz");
    const FloatParam quarter = stepped(0.25f);
    const FloatParam twentieth = stepped(0.05f);
    const FloatParam two("p", 0.0f, FloatRange::linear(0.0f, 10.0f),
                         FloatParamOptions{}.with_step_size(2.0f));
    const FloatParam tiny = stepped(0.000001f);
    const FloatParam free("p", 0.0f, FloatRange::linear(0.0f, 1.0f),
                          FloatParamOptions{}.with_unit(" dB"));
    const FloatParam free10("p", 0.0f, FloatRange::linear(0.0f, 10.0f),
                            FloatParamOptions{}.with_unit(" dB"));
    const FloatParam rounded(
        "p", 0.0f, FloatRange::linear(-1.0f, 1.0f),
        FloatParamOptions{}.with_unit(" dB").with_value_to_string(v2s_f32_rounded(2)));
    struct Case {
        const FloatParam* p;
        float normalized;
        bool unit;
        const char* text;
    };
    // The step size sets the decimals: 0.01 and 0.05 give two, 0.25 gives one, so 0.25 itself
    // shows as 0.2 by ties to even. With step 2, position 0.5 is 5, or 2.5 steps, which snaps up
    // to 6. Without a step the shortest text is used. The last row is -0.001, which must show
    // without a minus sign.
    const Case cases[] = {
        {&hz, 0.5f, true, "0.50 Hz"},
        {&hz, 0.5f, false, "0.50"},
        {&quarter, 0.25f, false, "0.2"},
        {&twentieth, 0.5f, false, "0.50"},
        {&two, 0.5f, false, "6"},
        {&tiny, 0.5f, false, "0"},
        {&free, 0.1f, false, "0.1"},
        {&free10, 0.5f, true, "5 dB"},
        {&free, 0.0000001f, false, "0.0000001"},
        {&rounded, 0.4995f, true, "0.00 dB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.p->normalized_value_to_string(c.normalized, c.unit), c.text) << c.text;
    }
}

TEST(Params, TextEntryOfEveryKind) {
    FloatParam db("Gain", 0.0f, FloatRange::linear(0.0f, 24.0f),
                  FloatParamOptions{}.with_unit(" dB"));
    FloatParam pct("Mix", 0.0f, FloatRange::linear(0.0f, 1.0f),
                   FloatParamOptions{}.with_unit("%").with_string_to_value(s2v_f32_percentage()));
    IntParam count("Count", 0, IntRange::linear(0, 10), IntParamOptions{}.with_unit(" st"));
    BoolParam sw("Switch", false);
    EnumParamInner mode("Mode", 0, {"Tape", "Transformer", "Clean"},
                        {"tape", "transformer", "clean"});
    struct Case {
        ParamPtr p;
        const char* text;
        std::optional<float> normalized;
    };
    // Text is trimmed and the unit removed as often as it repeats, so " 12 dB dB" is 12 of 24, or
    // 0.5. The unit " dB" includes its space, which is why "12dB" is refused. A switch takes "on"
    // or "true" in any case and reads other text as off, never as an error. An enum matches its
    // shown names, not its ids, so "clean" finds nothing.
    const Case cases[] = {
        {db, "12 dB", 0.5f},
        {db, " 12 dB dB\t", 0.5f},
        {db, "12dB", std::nullopt},
        {db, "12", 0.5f},
        {db, "48", 1.0f},
        {db, "loud", std::nullopt},
        {pct, "50 %", 0.5f},
        {count, "5 st", 0.5f},
        {count, "+5", 0.5f},
        {count, "5.0", std::nullopt},
        {sw, "ON", 1.0f},
        {sw, "True", 1.0f},
        {sw, " on ", 1.0f},
        {sw, "off", 0.0f},
        {sw, "no", 0.0f},
        {sw, "1", 0.0f},
        {sw, "", 0.0f},
        {mode, "Clean", 1.0f},
        {mode, " Transformer ", 0.5f},
        {mode, "clean", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.p.string_to_normalized_value(c.text), c.normalized)
            << c.p.name() << " '" << c.text << "'";
    }
}

TEST(Params, ValueTextsOfIntBoolAndEnum) {
    IntParam semis("Semis", 0, IntRange::linear(-12, 12), IntParamOptions{}.with_unit(" st"));
    IntParam speed("Speed", 3, IntRange::linear(0, 4),
                   IntParamOptions{}.with_value_to_string(make_value_to_string<int32_t>(
                       [](int32_t v) { return "speed " + std::to_string(v); })));
    BoolParam sw("Switch", false);
    EnumParamInner mode("Mode", 0, {"Tape", "Transformer", "Clean"});
    EXPECT_EQ(semis.normalized_value_to_string(0.0f, true), "-12 st");
    // The middle of -12 to 12 is 0; without the unit flag " st" is left off.
    EXPECT_EQ(semis.normalized_value_to_string(0.5f, false), "0");
    // 0.75 * 4 is 3, which is passed to the custom function as an integer.
    EXPECT_EQ(speed.normalized_value_to_string(0.75f, false), "speed 3");
    EXPECT_EQ(sw.normalized_value_to_string(0.6f, true), "On");
    // A switch is on only above 0.5, so exactly 0.5 is off.
    EXPECT_EQ(sw.normalized_value_to_string(0.5f, true), "Off");
    EXPECT_EQ(mode.normalized_value_to_string(1.0f, true), "Clean");
}

TEST(EnumParam, IdsSelectVariantsAndReadersSeeAValidVariant) {
    enum class Saturation { Tape, Transformer, Clean };
    EnumParam<Saturation> with_ids("Saturation", Saturation::Tape, {"Tape", "Transformer", "Clean"},
                                   {"tape", "transformer", "clean"});
    EnumParamInner& e = with_ids.inner();
    // The result tells whether the id exists, not whether the value changed, unlike the other
    // setters. Ids match by exact case.
    EXPECT_TRUE(e.set_from_id("transformer"));
    EXPECT_EQ(with_ids.value(), Saturation::Transformer);
    EXPECT_TRUE(e.set_from_id("transformer")); // no change, still found
    EXPECT_FALSE(e.set_from_id("Transformer"));
    EXPECT_EQ(e.unmodulated_plain_id(), "transformer");
    EXPECT_TRUE(e.has_id("clean"));
    EXPECT_FALSE(e.has_id("Clean"));

    // A state record may carry an index beyond the list; it is kept, and
    // readers see the nearest variant.
    EXPECT_TRUE(e.set_plain_value(7));
    // index() gives the stored number unchanged, while value() and the id clamp it to the last
    // variant, 2. Without that clamp, code that reads the enum would get a value that names no
    // variant.
    EXPECT_EQ(e.index(), 7);
    EXPECT_EQ(with_ids.value(), Saturation::Clean);
    EXPECT_EQ(e.unmodulated_plain_id(), "clean");

    EnumParamInner no_ids("Mode", 0, {"A", "B"});
    EXPECT_FALSE(no_ids.set_from_id("a"));
    EXPECT_FALSE(no_ids.has_id("a"));
    // With no id to give, a saved record has to hold the index instead.
    EXPECT_EQ(no_ids.unmodulated_plain_id(), std::nullopt);
}

TEST(ParamPtr, ConversionsByKind) {
    FloatParam f("f", 2.5f, FloatRange::linear(0.0f, 10.0f),
                 FloatParamOptions{}.with_step_size(0.5f));
    IntParam i("i", 1, IntRange::linear(0, 4));
    BoolParam b("b", true);
    EnumParamInner e("e", 2, {"A", "B", "C"});
    struct Case {
        ParamPtr p;
        std::optional<int32_t> steps;
        float default_normalized;
        float plain_now;
        float preview_plain_of_0_6;
        float preview_normalized_of_1_7;
    };
    // The last two columns show how the kinds differ. preview_plain(0.6) rounds: 2.4 gives 2 for
    // the integer and 1.2 gives 1 for the enum. preview_normalized(1.7) drops the fraction for
    // both, so 1 of 4 is 0.25 and 1 of 2 is 0.5. The float is not snapped there, or 1.7 would
    // become 1.5 and give 0.15. The switch passes numbers through unchanged.
    const Case cases[] = {
        {f, std::nullopt, 0.25f, 2.5f, 6.0f, 0.17f},
        {i, 4, 0.25f, 1.0f, 2.0f, 0.25f},
        {b, 1, 1.0f, 1.0f, 0.6f, 1.7f},
        {e, 2, 1.0f, 2.0f, 1.0f, 0.5f},
    };
    for (const auto& c : cases) {
        // Steps count the moves, not the values: 0 to 4 has five values and four steps. A float
        // reports none even when it has a step size.
        EXPECT_EQ(c.p.step_count(), c.steps) << c.p.name();
        EXPECT_EQ(c.p.default_normalized_value(), c.default_normalized) << c.p.name();
        EXPECT_EQ(c.p.unmodulated_plain_value(), c.plain_now) << c.p.name();
        EXPECT_FLOAT_EQ(c.p.preview_plain(0.6f), c.preview_plain_of_0_6) << c.p.name();
        EXPECT_FLOAT_EQ(c.p.preview_normalized(1.7f), c.preview_normalized_of_1_7) << c.p.name();
    }
    // This writes through the handle into b, so it has to come after the table, which expects b to
    // be on. It returns true because b changes.
    EXPECT_TRUE(ParamPtr(b).set_normalized_value(0.5f)); // not above 0.5: off
    EXPECT_FALSE(b.value());
    EXPECT_EQ(ParamPtr(e).next_step(2.0f, false), 2.0f);
    // An integer moves by one whole value even when a finer step is asked for.
    EXPECT_EQ(ParamPtr(i).previous_step(1.0f, true), 0.0f);
    // Two handles made separately are equal when they refer to the same parameter.
    EXPECT_EQ(ParamPtr(f), ParamPtr(f));
    EXPECT_FALSE(ParamPtr(f) == ParamPtr(i));
    EXPECT_EQ(ParamPtr(f).as_int(), nullptr);
    EXPECT_EQ(ParamPtr(e).as_enum(), &e);
}

TEST(Smoother, LinearRampEndsExactlyOnTarget) {
    FloatParam p("p", 0.0f, FloatRange::linear(0.0f, 1.0f),
                 FloatParamOptions{}.with_smoother(SmoothingStyle::linear(10.0f)));
    // The reset flag puts the smoother at the current value, 0, so the ramp below has a known
    // start.
    p.update_smoother(44100.0f, true);
    p.set_plain_value(1.0f);
    p.update_smoother(44100.0f, false);
    // 44100 * 10 / 1000 gives 441 samples for the 10 ms ramp.
    EXPECT_EQ(p.smoothed().steps_left(), 441);
    EXPECT_EQ(p.smoothed().next(), 1.0f / 441.0f);
    float last = 0.0f;
    // Counting starts at 2 because the first sample was taken above. The 441st returns the target
    // itself instead of another sum, so the rounding error of the additions does not remain and
    // the exact comparison holds.
    for (int n = 2; n <= 441; ++n) last = p.smoothed().next();
    EXPECT_EQ(last, 1.0f);
    EXPECT_FALSE(p.smoothed().is_smoothing());
    EXPECT_EQ(p.smoothed().next(), 1.0f);

    // A change mid-ramp restarts from where the ramp is.
    p.set_plain_value(0.0f);
    p.update_smoother(48000.0f, false);
    // At 48000 the ramp takes 480 samples, so 240 of them bring it from 1 down to about 0.5.
    for (int n = 0; n < 240; ++n) p.smoothed().next();
    p.set_plain_value(1.0f);
    p.update_smoother(48000.0f, false);
    // The new ramp covers the remaining 0.5 in 480 samples. The tolerance is for the rounding
    // error gathered by the 240 additions before it.
    EXPECT_NEAR(p.smoothed().next(), 0.5f + 0.5f / 480.0f, 1e-5f);

    // Too few samples for a single step: the target comes at once.
    p.set_plain_value(0.25f);
    // 10 * 10 / 1000 is 0.1 and rounds to 0 steps, so next() returns the target without dividing
    // by the step count.
    p.update_smoother(10.0f, false);
    EXPECT_EQ(p.smoothed().next(), 0.25f);
}

TEST(Smoother, NoneAndResetJumpToTheValue) {
    FloatParam p("p", 0.0f, FloatRange::linear(0.0f, 1.0f));
    p.update_smoother(48000.0f, true);
    p.set_plain_value(0.75f);
    p.update_smoother(48000.0f, false);
    // Without smoothing set_target still counts one step, and next() answers that step with the
    // target.
    EXPECT_EQ(p.smoothed().next(), 0.75f);

    FloatParam q("q", 0.0f, FloatRange::linear(0.0f, 1.0f),
                 FloatParamOptions{}.with_smoother(SmoothingStyle::linear(10.0f)));
    q.set_plain_value(0.5f);
    // Because of the reset no ramp starts; otherwise the first sample would be 0.5 / 480.
    ParamPtr(q).update_smoother(48000.0f, true);
    EXPECT_EQ(q.smoothed().next(), 0.5f);
}

namespace {

struct Child final : Params {
    FloatParam gain{"Gain", 0.0f, FloatRange::linear(0.0f, 1.0f)};
    BoolParam on{"On", false};
    // Keeps what the last restore delivered, so the test can see which fields reached this child.
    FieldMap restored;
    // The list holds handles to this object's own members, so it must not be used after the object
    // is gone.
    ParamList param_map() override { return {{"gain", gain, ""}, {"on", on, "Switches"}}; }
    FieldMap serialize_fields() const override { return {{"preset", "Warm"}}; }
    void deserialize_fields(const FieldMap& f) override { restored = f; }
};

struct Parent final : Params {
    IntParam order{"Order", 0, IntRange::linear(0, 119)};
    Child a, b;
    // Both children use the same ids, so each needs its own prefix to keep the ids of the whole
    // tree unique.
    ParamList param_map() override {
        ParamList out{{"order", order, ""}};
        append_nested(out, a, "a_", "Slot A");
        append_nested(out, b, "b_", "");
        return out;
    }
    FieldMap serialize_fields() const override {
        FieldMap out;
        append_prefixed_fields(out, a.serialize_fields(), "a_");
        append_prefixed_fields(out, b.serialize_fields(), "b_");
        return out;
    }
    // Each child gets only its own fields with the prefix removed. The prefixes must match those
    // used when saving, or the fields would not find their way back.
    void deserialize_fields(const FieldMap& f) override {
        a.deserialize_fields(fields_with_prefix(f, "a_"));
        b.deserialize_fields(fields_with_prefix(f, "b_"));
    }
};

} // namespace

TEST(Params, NestedTreesPrefixIdsGroupsAndFields) {
    Parent tree;
    const ParamList list = tree.param_map();
    struct Want {
        const char* id;
        ParamPtr p;
        const char* group;
    };
    // Outer and inner groups are joined with a slash only when both are present: "Slot A" and
    // "Switches" become "Slot A/Switches", while slot b, which has no group, leaves "Switches"
    // alone.
    const Want want[] = {{"order", tree.order, ""},
                         {"a_gain", tree.a.gain, "Slot A"},
                         {"a_on", tree.a.on, "Slot A/Switches"},
                         {"b_gain", tree.b.gain, ""},
                         {"b_on", tree.b.on, "Switches"}};
    // Must stop the test on a mismatch, since the loop uses the list's size to index the table.
    ASSERT_EQ(list.size(), std::size(want));
    for (size_t n = 0; n < list.size(); ++n) {
        EXPECT_EQ(list[n].id, want[n].id);
        EXPECT_EQ(list[n].param, want[n].p) << want[n].id;
        EXPECT_EQ(list[n].group, want[n].group) << want[n].id;
    }
    EXPECT_EQ(tree.serialize_fields(), (FieldMap{{"a_preset", "Warm"}, {"b_preset", "Warm"}}));
    // A key equal to the prefix is kept with an empty name, while "a", shorter than the prefix,
    // and "c_x", which belongs to neither child, are dropped.
    tree.deserialize_fields(
        {{"a_", "empty key"}, {"a_x", "1"}, {"b_x", "2"}, {"c_x", "3"}, {"a", "no prefix"}});
    EXPECT_EQ(tree.a.restored, (FieldMap{{"", "empty key"}, {"x", "1"}}));
    EXPECT_EQ(tree.b.restored, (FieldMap{{"x", "2"}}));
}
