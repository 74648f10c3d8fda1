/*
 * Pins the engine controls down to their ids, order, ranges, defaults and texts, and checks the
 * CNOT mapping and the writing of a firmware configuration. The expected rows are written out by
 * hand in kEngine and compared with the live list, so a change to a parameter has to be made in
 * both places. Small helpers go through the normalized form of a value, and a recording context
 * takes the place of an editor to capture the gestures. No Controls object is shared between
 * tests, so nothing set in one reaches the next.
 */
#include "src/ferrant/controls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace ferrant;
namespace fw = quillory::framework;
using fw::ParamFlags;
using fw::ParamKind;

namespace {

// min and max are plain values, compared with what the two ends of the normalized range give. The
// last three members have defaults, so a row names them only where it differs, but they go by
// position: a skewed rate has to spell out its unit and flags first.
struct Expected {
    const char* id;
    const char* name;
    ParamKind kind;
    float min;
    float max;
    float def;
    const char* unit = "";
    ParamFlags flags = ParamFlags::None;
    bool skewed = false;
};

constexpr ParamKind I = ParamKind::Int;
constexpr ParamKind F = ParamKind::Float;
constexpr ParamKind B = ParamKind::Bool;
constexpr ParamKind E = ParamKind::Enum;

// The engine group as `Controls::default` builds it, in host order.
const Expected kEngine[] = {
    {"fw_n1_op", "FW Node 1 Operation", I, 0, 8, 0},
    {"fw_n1_a", "FW Node 1 A", I, 0, 9, 0},
    {"fw_n1_b", "FW Node 1 B", I, 0, 9, 1},
    {"fw_n2_op", "FW Node 2 Operation", I, 0, 8, 0},
    {"fw_n2_a", "FW Node 2 A", I, 0, 9, 1},
    {"fw_n2_b", "FW Node 2 B", I, 0, 9, 0},
    {"fw_n3_op", "FW Node 3 Operation", I, 0, 8, 0},
    {"fw_n3_a", "FW Node 3 A", I, 0, 9, 0},
    {"fw_n3_b", "FW Node 3 B", I, 0, 9, 1},
    {"fw_n4_op", "FW Node 4 Operation", I, 0, 8, 0},
    {"fw_n4_a", "FW Node 4 A", I, 0, 9, 1},
    {"fw_n4_b", "FW Node 4 B", I, 0, 9, 0},
    {"fw_out_l", "FW Output L", I, 0, 9, 0},
    {"fw_out_r", "FW Output R", I, 0, 9, 1},
    {"fw_feedback", "FW Feedback", I, 0, 8, 0},
    {"fw_knob_0", "FW Knob Rate", I, 0, 6, 0},
    {"fw_knob_1", "FW Knob Feedback", I, 0, 6, 1},
    {"fw_knob_2", "FW Knob Color", I, 0, 6, 2},
    {"fw_knob_3", "FW Knob Twist", I, 0, 6, 3},
    {"fw_knob_4", "FW Knob Drive", I, 0, 6, 4},
    {"fw_knob_5", "FW Knob Wet", I, 0, 6, 5},
    {"fw_knob_6", "FW Knob Output", I, 0, 6, 6},
    {"midi_trigger", "MIDI triggered circuit", B, 0, 1, 0},
    {"voice_limit", "Voices", I, 1, 16, 16},
    {"glissando_ms", "Glissando", F, 0, 2000, 0},
    {"mpe", "MPE", B, 0, 1, 1},
    {"bend_range", "Pitch bend range", F, 0, 96, 2, " st"},
    {"mpe_bend_range", "MPE bend range", F, 0, 96, 48, " st"},
    {"subhex", "Subhex", B, 0, 1, 0},
    {"dyn_mode", "DYN", I, 0, 7, 0},
    {"lab_mode", "LAB", I, 0, 11, 0},
    {"lab_clip_enabled", "Lab Clip", B, 0, 1, 0},
    {"lab_clip_l", "Lab Clip L* Offset", F, -100, 100, 20},
    {"lab_clip_a", "Lab Clip a* Offset", F, -128, 127, 45},
    {"lab_clip_b", "Lab Clip b* Offset", F, -128, 127, 0},
    {"color_order", "RGB byte order", I, 0, 5, 0},
    {"palette21", "21 Colors", B, 0, 1, 0},
    {"octave_down", "Octave Down", B, 0, 1, 0},
    {"anna", "8D", B, 0, 1, 0},
    {"moth_mode", "Moth Dance", I, 0, 2, 0},
    {"icosik", "Icosik color encoding", B, 0, 1, 0},
    {"engine_mode", "Synthesis engine", E, 0, 1, 0},
    {"su3_rate", "SU(3) Circuit rate", F, 2, 2000, 160, " Hz", ParamFlags::None, true},
    {"su3_feedback", "SU(3) State feedback", F, 0, 1, 0.42f},
    {"su3_mix", "SU(3) Mixing", F, 0, 1, 0.62f},
    {"su3_twist", "SU(3) Phase twist", F, -1, 1, 0.22f},
    {"su3_drive", "SU(3) Input influence", F, 0, 1, 0.28f},
    {"su3_wet", "SU(3) Dry / wet", F, 0, 1, 1.0f},
    {"su3_level", "SU(3) Output level", F, 0, 0.3f, 0.08f},
    {"rate", "Circuit rate", F, 2, 4000, 2, " Hz", ParamFlags::None, true},
    {"feedback", "B feedback", F, 0, 1, 0.65f},
    {"wet", "Dry / wet", F, 0, 1, 0.5f},
    {"gain", "Output level", F, 0, 0.35f, 0.0f},
    {"source", "Input source", E, 0, 3, 0},
    {"cnot", "CNOT", F, 0, 1, 1.0f},
    {"cnot_toggle_ui", "CNOT toggle control", B, 0, 1, 1, "", ParamFlags::NotAutomatable},
    {"bypass", "Bypass", B, 0, 1, 0, "", ParamFlags::Bypass},
    {"engine_blend", "SU(3) Engine Blend", F, 0, 1, 1, "%"},
    {"anna_amount", "8D Amount", F, 0, 1, 1, "%"},
    {"palette21_amount", "21 Colors Amount", F, 0, 1, 1, "%"},
    {"subhex_amount", "Subhex Amount", F, 0, 1, 1, "%"},
    {"transform_knobs", "Transform knob controls", B, 0, 1, 0, "", ParamFlags::NotAutomatable},
};

// Starts from the normalized default and not from the stored plain one, so an error in the
// conversion to or from the normalized form shows up.
float plain_default(fw::ParamPtr p) {
    return p.preview_plain(p.default_normalized_value());
}

// A refused text returns 0, which is also what "Off" gives for the glissando, so the caller has to
// look at the flag before it uses the result. The flag is written on every call and must not be
// null.
float text_to_plain(fw::ParamPtr p, std::string_view text, bool* refused) {
    const std::optional<float> n = p.string_to_normalized_value(text);
    *refused = !n;
    return n ? p.preview_plain(*n) : 0.0f;
}

// The formatter takes a normalized value, so the plain one is converted first; an expected text
// therefore depends on the parameter's range as well as on its text function.
std::string text_of(fw::ParamPtr p, float plain) {
    return p.normalized_value_to_string(p.preview_normalized(plain), true);
}

// Records the gestures an editor context would send.
struct RecordingContext {
    struct Call {
        char what; // 'b' begin, 's' set, 'e' end
        fw::ParamPtr param;
        // Has a meaning only for 's'; begin and end calls store 0 here.
        float normalized;
    };
    std::vector<Call> calls;
    // When false, calls are only recorded and the parameters keep their values. When true, a set
    // call also reaches the parameter, so a test can read the result back from the controls.
    bool apply = false;

    // The struct has no base class: apply_firmware accepts it because it has the three raw
    // methods, so their names and signatures have to stay as they are.
    void raw_begin_set_parameter(fw::ParamPtr p) { calls.push_back({'b', p, 0.0f}); }
    void raw_set_parameter_normalized(fw::ParamPtr p, float n) {
        calls.push_back({'s', p, n});
        if (apply) p.set_normalized_value(n);
    }
    void raw_end_set_parameter(fw::ParamPtr p) { calls.push_back({'e', p, 0.0f}); }
};

} // namespace

TEST(EngineControls, ListsEveryParameterInTableOrder) {
    Controls c;
    const fw::ParamList list = c.param_map();
    // Ends the test on a size mismatch, since the loop uses positions of the live list to index
    // kEngine and could run past its end.
    ASSERT_EQ(list.size(), std::size(kEngine));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Expected& x = kEngine[i];
        const fw::ParamEntry& e = list[i];
        SCOPED_TRACE(x.id);
        EXPECT_EQ(e.id, x.id);
        EXPECT_EQ(e.group, "");
        EXPECT_EQ(e.param.name(), x.name);
        EXPECT_EQ(e.param.kind(), x.kind);
        EXPECT_EQ(e.param.unit(), x.unit);
        EXPECT_EQ(e.param.flags(), x.flags);
        // Compared with a float tolerance, because this default has been through the normalized
        // form and back. The stored default further down has not, and must match exactly.
        EXPECT_FLOAT_EQ(plain_default(e.param), x.def);
        EXPECT_EQ(e.param.preview_plain(0.0f), x.min);
        EXPECT_EQ(e.param.preview_plain(1.0f), x.max);
        // The pointer is null for int, bool and enum parameters, which have no skew to check. For
        // a float row that leaves skewed at false, the range must not be of the Skewed kind.
        if (const fw::FloatParam* f = e.param.as_float()) {
            EXPECT_EQ(f->default_plain_value(), x.def);
            EXPECT_EQ(f->range().kind() == fw::FloatRange::Kind::Skewed, x.skewed);
        }
    }
}

TEST(EngineControls, SkewedRatesUseFactorQuarter) {
    Controls c;
    // normalized = proportion ^ 0.25: a quarter of the way is 0.25^0.25.
    EXPECT_FLOAT_EQ(c.rate.preview_normalized(2.0f + 0.25f * 3998.0f), std::pow(0.25f, 0.25f));
    // su3_rate spans 1998 Hz, so 2 + 0.0625 x 1998 = 126.875 Hz is 1/16 of the way, and the fourth
    // root of 1/16 is 0.5. Half of the control's travel thus covers the lowest sixteenth of the
    // range.
    EXPECT_FLOAT_EQ(c.su3_rate.preview_normalized(2.0f + 0.0625f * 1998.0f), 0.5f);
}

TEST(EngineControls, FirmwareDefaultsAreTheFactoryWiring) {
    Controls c;
    // Two separate sets of defaults have to agree here: those of the parameters and those of a
    // plain FirmwareConfig. If one changed alone, applying the factory wiring would no longer
    // restore the controls' defaults.
    EXPECT_EQ(c.firmware(), quorl::firmware::FirmwareConfig{});
    EXPECT_TRUE(c.firmware().knobs_are_identity());
    EXPECT_FALSE(c.firmware().is_bent());
}

// The glissando has an empty unit in the expected table, so its " ms" and its "Off" at 0 have to
// come from its own text function. That text is also rounded to whole milliseconds: 12.6 is
// written as "13 ms".
TEST(EngineControls, ValueTexts) {
    Controls c;
    struct Case {
        fw::ParamPtr param;
        float plain;
        const char* text;
    };
    const Case cases[] = {
        {c.glissando_ms, 0.0f, "Off"},    {c.glissando_ms, 120.0f, "120 ms"},
        {c.glissando_ms, 12.6f, "13 ms"}, {c.glissando_ms, 250.0f, "250 ms"},
        {c.engine_blend, 0.5f, "50.0%"},  {c.fw_n1_op, 8.0f, "Icosik fold"},
        {c.fw_out_r, 9.0f, "Module 4"},   {c.fw_feedback, 0.0f, "Native"},
        {c.fw_knob_2, 2.0f, "Colour"},    {c.color_order, 5.0f, "BRG"},
        {c.moth_mode, 1.0f, "JI"},        {c.engine_mode, 1.0f, "SU(3)"},
        {c.source, 3.0f, "Side"},         {c.mpe, 1.0f, "On"},
        {c.bend_range, 2.0f, "2 st"},     {c.voice_limit, 16.0f, "16"},
        {c.lab_clip_l, 20.0f, "20.0"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(text_of(k.param, k.plain), k.text) << k.param.name() << " " << k.plain;
    }
}

TEST(EngineControls, LabelsClampOutOfRangeValues) {
    // The list has names for 0..9, so -3 takes the first and 42 the last. An empty list has no
    // name to fall back on, and the number itself is written, as the last check shows.
    const auto text = labels(engine_labels::kSignals);
    EXPECT_EQ((*text)(-3), "Circuit A");
    EXPECT_EQ((*text)(0), "Circuit A");
    EXPECT_EQ((*text)(9), "Module 4");
    EXPECT_EQ((*text)(42), "Module 4");
    EXPECT_EQ((*labels({}))(3), "3");
}

// Entry is more lenient than the written texts: upper or lower case, outer spaces and a missing
// unit are all accepted. A unit without a number, a word that is not "off" and a number that is
// not finite are refused. A percentage is divided by 100, so "75 %" becomes 0.75.
TEST(EngineControls, TextEntry) {
    Controls c;
    struct Case {
        fw::ParamPtr param;
        const char* text;
        std::optional<float> plain; // nothing: refused
    };
    const Case cases[] = {
        {c.glissando_ms, "OFF", 0.0f},         {c.glissando_ms, " off ", 0.0f},
        {c.glissando_ms, "250ms", 250.0f},     {c.glissando_ms, "250 MS", 250.0f},
        {c.glissando_ms, "250", 250.0f},       {c.glissando_ms, "ms", std::nullopt},
        {c.glissando_ms, "abc", std::nullopt}, {c.glissando_ms, "inf ms", std::nullopt},
        {c.engine_blend, "75 %", 0.75f},       {c.engine_blend, "75%", 0.75f},
    };
    for (const Case& k : cases) {
        bool refused = false;
        const float plain = text_to_plain(k.param, k.text, &refused);
        EXPECT_EQ(refused, !k.plain) << k.text;
        if (k.plain) {
            EXPECT_FLOAT_EQ(plain, *k.plain) << k.text;
        }
    }
}

// By default the colour knob names control 2, the CNOT itself, and its value has to come back
// exactly, with no rounding from a trip through another scale. The other controls get values
// unlike the three CNOT ones, so reading a wrong control would show.
TEST(MappedCnot, IdentityAssignmentReturnsCnotExactly) {
    Controls c;
    for (float cnot : {0.0f, 0.123456f, 1.0f}) {
        c.cnot.set_plain_value(cnot);
        c.rate.set_plain_value(3000.0f);
        c.gain.set_plain_value(0.3f);
        c.wet.set_plain_value(0.1f);
        EXPECT_EQ(c.mapped_cnot(), cnot);
    }
}

// The rate is mapped by logarithm over 2..4000 Hz: 200 Hz gives log(200 / 2) / log(4000 / 2),
// about 0.606. The output level is divided by its maximum, so 0.07 gives 0.2, and the twist is
// moved from -1..1 to 0..1.
TEST(MappedCnot, FollowsTheControlTheColourKnobNames) {
    struct Case {
        int32_t knob;
        float rate, gain, twist;
        double expected;
    };
    const Case cases[] = {
        {0, 2.0f, 0.0f, 0.0f, 0.0},
        {0, 4000.0f, 0.0f, 0.0f, 1.0},
        {0, 200.0f, 0.0f, 0.0f, std::log(100.0) / std::log(2000.0)},
        {0, 1.0f, 0.0f, 0.0f, 0.0},  // below the range: clamped to 2 Hz
        {6, 2.0f, 0.35f, 0.0f, 1.0}, // output level / 0.35
        {6, 2.0f, 0.07f, 0.0f, 0.2},
        {3, 2.0f, 0.0f, -0.5f, 0.25}, // (twist + 1) / 2
        {9, 2.0f, 0.35f, 0.0f, 1.0},  // above 6 counts as 6
        {-1, 2.0f, 0.35f, 0.0f, 1.0}, // low byte 255: counts as 6
    };
    for (const Case& k : cases) {
        Controls c;
        c.fw_knob_2.set_plain_value(k.knob);
        c.rate.set_plain_value(k.rate);
        c.gain.set_plain_value(k.gain);
        c.su3_twist.set_plain_value(k.twist);
        // No case expects 0.5, so a mapping that returned the CNOT control instead of the one the
        // knob names would fail in every case.
        c.cnot.set_plain_value(0.5f);
        EXPECT_NEAR(c.mapped_cnot(), k.expected, 1e-6) << k.knob << " " << k.rate;
    }
}

TEST(ApplyFirmware, SendsOneGesturePerParameterInByteOrder) {
    Controls c;
    RecordingContext g;
    c.apply_firmware(g, quorl::firmware::FirmwareConfig{});
    const auto params = c.firmware_params();
    // The call count has to be exact before the loop starts, as it reads up to index 3 x size - 1.
    ASSERT_EQ(g.calls.size(), 3 * params.size());
    for (std::size_t k = 0; k < params.size(); ++k) {
        for (std::size_t j = 0; j < 3; ++j) {
            // Indexing the literal with j gives 'b', 's' and 'e' in turn. The gesture of the third
            // parameter must therefore fill calls 6, 7 and 8, with no other parameter's call
            // between them.
            EXPECT_EQ(g.calls[3 * k + j].what, "bse"[j]) << k;
            EXPECT_EQ(g.calls[3 * k + j].param, fw::ParamPtr(*params[k])) << k;
        }
    }
    EXPECT_EQ(c.param_map()[0].id, "fw_n1_op");
}

TEST(ApplyFirmware, FactoryWiringRestoresTheDefaults) {
    Controls c;
    // Takes one below the maximum, which is in range and mostly not the factory value: 7 for an
    // operation, 8 for a signal. fw_knob_5 stays as it is, since its default is already 6 - 1 = 5.
    // fw_knob_2 becomes 5 as well, so the colour stops following the CNOT.
    for (fw::IntParam* p : c.firmware_params()) p->set_plain_value(p->range().max() - 1);
    c.cnot.set_plain_value(0.3f);
    // Makes sure the wiring really was changed; otherwise the last check could pass with nothing
    // restored.
    ASSERT_NE(c.mapped_cnot(), 0.3f);
    RecordingContext g;
    g.apply = true;
    c.apply_firmware(g, quorl::firmware::FirmwareConfig{});
    for (fw::IntParam* p : c.firmware_params()) EXPECT_EQ(p->value(), p->default_plain_value());
    EXPECT_EQ(c.mapped_cnot(), 0.3f);
}

TEST(ApplyFirmware, WritesValidatedBytes) {
    Controls c;
    quorl::firmware::FirmwareConfig f;
    // Each of these three bytes lies above its range and has to come out as the highest usable
    // value: operation 200 as 8, signal 12 as 9 and knob 9 as 6.
    f.modules[0].op = 200;
    f.modules[1].b = 12;
    f.knobs[4] = 9;
    RecordingContext g;
    g.apply = true;
    c.apply_firmware(g, f);
    EXPECT_EQ(c.fw_n1_op.value(), 8);
    EXPECT_EQ(c.fw_n2_b.value(), 9);
    EXPECT_EQ(c.fw_knob_4.value(), 6);
    // Every written position lands exactly on an integer of its range.
    for (const auto& call : g.calls) {
        // Begin and end calls carry no position, only the 0 the recorder puts there.
        if (call.what != 's') continue;
        const float plain = call.param.preview_plain(call.normalized);
        // Equality is exact on purpose: a position that moved on its way to the plain value and
        // back would lie between two integers of the range.
        EXPECT_EQ(call.param.preview_normalized(plain), call.normalized);
    }
}
