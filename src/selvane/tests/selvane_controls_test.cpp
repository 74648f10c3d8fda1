// The Selvane parameter tree: the nineteen host parameters, their texts,
// their saved forms and the knobs' smoothing.

#include "src/selvane/selvane_controls.hpp"

#include "framework/params/param_ptr.hpp"
#include "framework/params/plugin_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillory::selvane {
namespace {

using framework::ParamKind;
using framework::ParamPtr;
using framework::ParamValue;

// Rows and parameter list are matched by index, so the order of the list is checked along with its
// content.
TEST(SelvaneControls, ListsNineteenParametersWithTheirDefaults) {
    struct Row {
        const char* id;
        const char* name;
        ParamKind kind;
        // Switches and choices are given as plain numbers: 1 for on, and the index for an enum,
        // where 0 is Tape.
        float default_plain;
        const char* unit;
        // The tape speed has no unit, so its "ips" comes from the value's own text and not from
        // the unit column.
        const char* default_text; // with the unit
    };
    const Row rows[] = {
        {"mode", "Saturation", ParamKind::Enum, 0, "", "Tape"},
        {"input", "Input Trim", ParamKind::Float, 0, " dB", "0.00 dB"},
        {"output", "Output Trim", ParamKind::Float, 0, " dB", "0.00 dB"},
        {"mix", "Mix", ParamKind::Float, 100, "%", "100.00%"},
        {"drive", "Tape Drive", ParamKind::Float, 35, "%", "35.00%"},
        {"speed", "Tape Speed", ParamKind::Int, 3, "", "30 ips"},
        {"bias", "Bias", ParamKind::Float, 1, "", "1.00"},
        {"mat", "Refined Material", ParamKind::Bool, 0, "", "Off"},
        {"temp", "Temperature", ParamKind::Float, 293.15f, " K", "293.15 K"},
        {"color", "Tape Color", ParamKind::Float, 35, "%", "35.00%"},
        {"auto", "Tape Auto Gain", ParamKind::Bool, 1, "", "On"},
        {"delta", "Tape Delta", ParamKind::Bool, 0, "", "Off"},
        {"link", "Link Trims", ParamKind::Bool, 0, "", "Off"},
        {"bypass", "Bypass Selvane", ParamKind::Bool, 0, "", "Off"},
        {"xdrive", "Transformer Drive", ParamKind::Float, 12, " dB", "12.00 dB"},
        {"xtone", "Transformer Tone", ParamKind::Float, 50, "%", "50.00%"},
        {"limit", "True-Peak Limiter", ParamKind::Bool, 0, "", "Off"},
        {"ceil", "Ceiling", ParamKind::Float, -1, " dBTP", "-1.00 dBTP"},
        {"rel", "Release", ParamKind::Float, 80, " ms", "80.00 ms"},
    };
    SelvaneControls controls;
    const framework::ParamList list = controls.param_map();
    // This has to stop the test: the loop runs over the list, and a longer list would read past
    // the end of the rows.
    ASSERT_EQ(list.size(), std::size(rows));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Row& r = rows[i];
        const ParamPtr p = list[i].param;
        EXPECT_EQ(list[i].id, r.id);
        EXPECT_EQ(list[i].group, "");
        EXPECT_EQ(p.name(), r.name);
        EXPECT_EQ(p.kind(), r.kind) << r.id;
        EXPECT_EQ(p.unit(), r.unit) << r.id;
        EXPECT_EQ(p.flags(), framework::ParamFlags::None) << r.id;
        EXPECT_EQ(p.unmodulated_plain_value(), r.default_plain) << r.id;
        EXPECT_EQ(p.normalized_value_to_string(p.default_normalized_value(), true), r.default_text);
    }
    // The module has no saved state apart from its parameters.
    EXPECT_TRUE(controls.serialize_fields().empty());
}

// The ranges are linear, so a normalized value is a plain fraction of the way from min to max; the
// text entry test builds on this with -9 in -18..0 giving 0.5.
TEST(SelvaneControls, FloatRangesAreTheKnobs) {
    SelvaneControls c;
    const struct {
        const framework::FloatParam* param;
        float min, max;
    } knobs[] = {{&c.input, -10, 10}, {&c.output, -10, 10},   {&c.mix, 0, 100},
                 {&c.drive, 0, 100},  {&c.bias, 0.5f, 1.42f}, {&c.temp, 0, 400},
                 {&c.color, 0, 100},  {&c.xdrive, 0, 30},     {&c.xtone, 0, 100},
                 {&c.ceil, -18, 0},   {&c.rel, 10, 500}};
    for (const auto& k : knobs) {
        EXPECT_EQ(k.param->range().kind(), framework::FloatRange::Kind::Linear) << k.param->name();
        EXPECT_EQ(k.param->range().min(), k.min) << k.param->name();
        EXPECT_EQ(k.param->range().max(), k.max) << k.param->name();
        EXPECT_EQ(k.param->smoothed().style(), framework::SmoothingStyle::linear(10.0f));
        // Without a step size a knob takes values in between instead of snapping to a grid.
        EXPECT_FALSE(k.param->step_size().has_value());
    }
}

// Ten milliseconds at 48 kHz are 480 samples, so going from 12 to 24 dB takes 0.025 dB per sample
// and passes 18 dB at sample 240.
TEST(SelvaneControls, AKnobGlidesToAHostChangeOverTenMilliseconds) {
    SelvaneControls c;
    // With true the smoother stands at the default of 12 dB at once. The later call with false
    // starts the glide from there.
    c.xdrive.update_smoother(48000.0f, true);
    ASSERT_TRUE(c.xdrive.set_plain_value(24.0f));
    c.xdrive.update_smoother(48000.0f, false);
    float v = 0.0f;
    for (int i = 1; i <= 480; ++i) {
        v = c.xdrive.smoothed().next();
        if (i == 240) {
            EXPECT_NEAR(v, 18.0f, 1e-3f); // halfway along a straight line
        }
        if (i < 480) {
            EXPECT_LT(v, 24.0f);
        }
    }
    // The last step has to land on the target exactly, not close to it, and the next call must
    // stay there.
    EXPECT_EQ(v, 24.0f);
    EXPECT_EQ(c.xdrive.smoothed().next(), 24.0f);
}

// The saved form of the saturation is the id, so it does not depend on the position in the list,
// whereas the speed is stored as its index, 3 for 30 ips.
TEST(SelvaneControls, SavesSaturationByIdAndSpeedByIndex) {
    SelvaneControls c;
    ASSERT_TRUE(c.mode.inner().set_from_id("transformer"));
    EXPECT_EQ(c.mode.value(), Saturation::Transformer);
    EXPECT_EQ(framework::saved_value(c.mode), ParamValue::string("transformer"));
    EXPECT_EQ(framework::saved_value(c.speed), ParamValue::i32(3));
    EXPECT_EQ(framework::saved_value(c.temp), ParamValue::f32(293.15f));
    EXPECT_EQ(framework::saved_value(c.autogain), ParamValue::boolean(true));
    // Three choices lie at 0, 0.5 and 1, so 0.5 is the second one. The text is the display name
    // with a capital, unlike the saved id.
    EXPECT_EQ(ParamPtr(c.mode).normalized_value_to_string(0.5f, true), "Transformer");
}

// Entered text is turned into the normalized value: -5 dB in -10..10 is 5 / 20 = 0.25, and 15 ips
// is index 2 of 0..4, or 0.5.
TEST(SelvaneControls, TextEntry) {
    SelvaneControls c;
    struct Case {
        ParamPtr param;
        const char* text;
        // Empty where the text has to be refused instead of turned into some nearby value.
        std::optional<float> normalized;
    };
    const Case cases[] = {
        {c.input, "-5 dB", 0.25f},
        {c.input, " 5 ", 0.75f},
        {c.input, "20", 1.0f}, // clamped
        {c.input, "loud", std::nullopt},
        {c.mix, "50%", 0.5f},
        {c.ceil, "-9 dBTP", 0.5f},
        {c.speed, "15 ips", 0.5f},
        {c.speed, "7.5 IPS", 0.25f},
        {c.speed, "60", 1.0f},
        {c.speed, "0", 0.0f}, // the index
        {c.speed, "120 ips", std::nullopt},
        {c.mode, "Clean", 1.0f},
        {c.mode, "clean", std::nullopt}, // display names only, exact
    };
    for (const Case& k : cases) {
        const std::optional<float> got = k.param.string_to_normalized_value(k.text);
        // Checked before the values are compared, since the expected value may be read only when
        // both sides have one.
        ASSERT_EQ(got.has_value(), k.normalized.has_value()) << k.param.name() << " " << k.text;
        if (got) {
            EXPECT_NEAR(*got, *k.normalized, 1e-6f) << k.param.name() << " " << k.text;
        }
    }
    // Each of the five speeds must survive the way to text and back. Quarters are exact in a
    // float, so the comparison can be exact too.
    for (int i = 0; i < 5; ++i) {
        const float n = static_cast<float>(i) / 4.0f;
        const std::string text = ParamPtr(c.speed).normalized_value_to_string(n, true);
        EXPECT_EQ(text, kTapeSpeedNames[static_cast<std::size_t>(i)]);
        EXPECT_EQ(ParamPtr(c.speed).string_to_normalized_value(text), n);
    }
}

} // namespace
} // namespace quillory::selvane
