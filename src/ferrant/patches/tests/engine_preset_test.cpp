/*
 * Checks engine presets along their whole path: controls are captured into a preset, written as
 * text, parsed back, applied to other controls, and saved to and loaded from files. The reader
 * tests start from a valid captured document and damage or extend it, so a refusal can only come
 * from the edit. Capture and parse differ on purpose in what they do with a padded name and in the
 * text they give for a bad one. The file tests work in a temporary folder of their own, and a
 * recording context takes the place of the host when a preset is applied.
 */
#include "src/ferrant/patches/engine_preset.hpp"

#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ferrant;
using namespace ferrant::presets;
namespace fw = quillory::framework;
using TempFolder = quillory::testing::TemporaryFolder;

namespace {

// The capture is dereferenced unchecked, which holds because "Bright" passes the name rule. The
// document is returned by value, so a caller may edit it freely.
Json captured(const Controls& engine) {
    return Preset::capture("Bright", engine)->json();
}

// Keeps the calls in order as a letter and a parameter: 'b' for begin, 's' for set, 'e' for end.
// One complete gesture therefore adds three entries.
struct RecordingContext {
    std::vector<std::pair<char, fw::ParamPtr>> calls;
    void raw_begin_set_parameter(fw::ParamPtr p) { calls.emplace_back('b', p); }
    void raw_set_parameter_normalized(fw::ParamPtr p, float n) {
        calls.emplace_back('s', p);
        // The control must really change here, because the apply test reads the target's values
        // afterwards.
        p.set_normalized_value(n);
    }
    void raw_end_set_parameter(fw::ParamPtr p) { calls.emplace_back('e', p); }
};

} // namespace

// Ties the key table to the controls. The controls are indexed by id first, then each table key is
// looked up and its parameter asked for the type that its kind promises.
TEST(EnginePresetKeys, EveryKeyIsAnEngineParameterOfItsKind) {
    Controls engine;
    std::map<std::string, fw::ParamPtr> params;
    for (const auto& e : engine.param_map()) params.emplace(e.id, e.param);
    for (const EngineKey& k : kEngineKeys) {
        const auto it = params.find(std::string(k.key));
        // Must be an ASSERT: the next line dereferences the iterator, which would be the end for
        // an unknown key.
        ASSERT_NE(it, params.end()) << k.key;
        const fw::ParamPtr p = it->second;
        switch (k.kind) {
        case KeyKind::Number:
            EXPECT_NE(p.as_float(), nullptr) << k.key;
            break;
        case KeyKind::Integer:
            EXPECT_NE(p.as_int(), nullptr) << k.key;
            break;
        case KeyKind::Boolean:
            EXPECT_NE(p.as_bool(), nullptr) << k.key;
            break;
        case KeyKind::VariantIndex:
            ASSERT_NE(p.as_enum(), nullptr) << k.key;
            // The table's count has to follow the enum, or indices would be judged against the
            // wrong end. The reader tests show the effect: engine_mode takes 1 and refuses 2,
            // source takes 3 and refuses 4.
            EXPECT_EQ(p.as_enum()->variant_count(), k.variants) << k.key;
            break;
        }
    }
    // The 40 keys are the engine's parameters besides the 22 firmware bytes.
    EXPECT_EQ(kEngineKeys.size() + kFirmwareParamCount, kEngineParamCount);
}

// Pins the exact text layout by searching for fragments that include their line breaks and
// indentation, so a change of order, spacing or number form shows up here.
TEST(EnginePresetWriter, WritesSortedMembersTwoSpacesAndShortestNumbers) {
    Controls engine;
    engine.rate.set_plain_value(220.0f);
    const std::string text = Preset::capture("Bright", engine)->text();

    // Top-level members in byte order, two spaces, no final line break.
    std::vector<std::size_t> at;
    // The line break and exactly two spaces tie each fragment to the top level, since a nested
    // member is indented further. The fragments are listed in byte order.
    for (const char* key :
         {"\n  \"firmware\": {", "\n  \"format\": \"ferrant-preset\"", "\n  \"name\": \"Bright\"",
          "\n  \"parameters\": {", "\n  \"version\": 1"}) {
        at.push_back(text.find(key));
        EXPECT_NE(at.back(), std::string::npos) << key;
    }
    // The positions were collected in the listed order, so an ascending sequence means that the
    // members stand in that order in the text.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(text.back(), '}');
    // One level down the indent is four spaces and the order is again by bytes, with "feedback"
    // directly before "knobs".
    EXPECT_NE(text.find("\n    \"feedback\": 0,\n    \"knobs\": ["), std::string::npos);
    EXPECT_NE(text.find("\"a\": 0,\n        \"b\": 1,\n        \"op\": 0"), std::string::npos);
    // The 32-bit values widened to 64 bits, in their shortest form.
    EXPECT_NE(text.find("\"su3_level\": 0.07999999821186066"), std::string::npos);
    // A whole number held as a float keeps its ".0", so it reads back as a float and not as an
    // integer.
    EXPECT_NE(text.find("\"rate\": 220.0"), std::string::npos);
}

// Changes controls of several kinds, a float, an integer, a variant index and firmware bytes, then
// compares the preset read back with the captured one. Exact equality works because the shortest
// form of a number still reads back as the same 64-bit value.
TEST(EnginePresetWriter, CaptureWriteReadGivesTheSamePreset) {
    Controls engine;
    engine.su3_twist.set_plain_value(-0.37f);
    engine.voice_limit.set_plain_value(3);
    engine.source.inner().set_plain_value(2);
    engine.fw_n2_op.set_plain_value(7);
    engine.fw_knob_3.set_plain_value(0);
    const auto preset = Preset::capture("  Night Bell  ", engine);
    ASSERT_TRUE(preset);
    // Capture trims the name before it is stored. Parsing does not, as the test with the empty
    // parameters shows.
    EXPECT_EQ(preset->name, "Night Bell");
    EXPECT_EQ(preset->parameters.size(), 40u);
    const auto back = Preset::load(preset->text(), engine);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->name, preset->name);
    EXPECT_EQ(back->parameters, preset->parameters);
    EXPECT_EQ(back->firmware, preset->firmware);
    // The control ids count from 1 and the array from 0, so the value set through fw_n2_op is
    // found at index 1.
    EXPECT_EQ(back->firmware.modules[1].op, 7);
}

// Each case names the single error expected. The cases with two faults fix the order of the
// checks: format and version, name, parameters, then the firmware. Within the firmware the nodes
// come first, then the lengths of outputs and knobs, then the selector values, and the knob
// assignments last.
TEST(EnginePresetReader, FirstFailingCheckWins) {
    Controls engine;
    using Edit = std::function<void(Json&)>;
    // Writes the last of the seven knobs. The inner lambda copies the value, so the edit stays
    // valid after this call has returned.
    const auto set_knob = [](int v) { return [v](Json& d) { d["firmware"]["knobs"][6] = v; }; };
    struct Case {
        const char* what;
        Edit edit;
        std::string error;
    };
    const std::string not_preset = "This is not a version 1 Ferrant preset.";
    // The numeric cases test the JSON type as well as the value: 1.0 is no version, 3.0 no voice
    // limit and 2.0 no output, although each equals an integer. "41 entries" adds one key to the
    // 40 captured ones.
    const Case cases[] = {
        {"version 1.0", [](Json& d) { d["version"] = 1.0; }, not_preset},
        {"version \"1\"", [](Json& d) { d["version"] = "1"; }, not_preset},
        {"version -1", [](Json& d) { d["version"] = -1; }, not_preset},
        {"no format", [](Json& d) { d.erase("format"); }, not_preset},
        {"an array", [](Json& d) { d = Json::array({d}); }, not_preset},
        {"and a bad name",
         [](Json& d) {
             // Both members are bad, and the version's text must win because it is checked before
             // the name.
             d["version"] = 2;
             d["name"] = "..";
         },
         not_preset},
        {"name \"..\"", [](Json& d) { d["name"] = ".."; }, "Invalid preset name"},
        {"name 5", [](Json& d) { d["name"] = 5; }, "Invalid preset name"},
        {"parameters []", [](Json& d) { d["parameters"] = Json::array(); },
         "Invalid preset parameters"},
        {"41 entries", [](Json& d) { d["parameters"]["zzz"] = 1; }, "Invalid preset parameters"},
        {"unknown key, first in byte order",
         [](Json& d) {
             // Two keys go and two come, so the count stays at 40 and the size check passes. Only
             // then can the unknown keys be reached, and "alpha" is reported before "zeta".
             d["parameters"].erase("rate");
             d["parameters"].erase("wet");
             d["parameters"]["zeta"] = 1;
             d["parameters"]["alpha"] = 1;
         },
         "Unknown preset parameter: alpha"},
        {"rate \"220\"", [](Json& d) { d["parameters"]["rate"] = "220"; },
         "Invalid value for rate"},
        {"rate beyond its range", [](Json& d) { d["parameters"]["rate"] = 4000.001; },
         "Invalid value for rate"},
        {"voice_limit 3.0", [](Json& d) { d["parameters"]["voice_limit"] = 3.0; },
         "Invalid value for voice_limit"},
        {"mpe 1", [](Json& d) { d["parameters"]["mpe"] = 1; }, "Invalid value for mpe"},
        {"engine_mode 2", [](Json& d) { d["parameters"]["engine_mode"] = 2; },
         "Invalid value for engine_mode"},
        {"source 4", [](Json& d) { d["parameters"]["source"] = 4; }, "Invalid value for source"},
        {"bad value and bad firmware",
         [](Json& d) {
             // The parameter's error is expected although the firmware is gone altogether, so
             // parameters are checked first.
             d["parameters"]["anna"] = 0;
             d.erase("firmware");
         },
         "Invalid value for anna"},
        {"no firmware", [](Json& d) { d.erase("firmware"); },
         "Firmware array has the wrong length"},
        {"three nodes", [](Json& d) { d["firmware"]["nodes"].erase(3); },
         "Firmware array has the wrong length"},
        {"op 9", [](Json& d) { d["firmware"]["nodes"][0]["op"] = 9; },
         "Firmware selector is out of range"},
        {"a 10", [](Json& d) { d["firmware"]["nodes"][2]["a"] = 10; },
         "Firmware selector is out of range"},
        {"node without b", [](Json& d) { d["firmware"]["nodes"][1].erase("b"); },
         "Firmware selector is out of range"},
        {"bad node and short outputs",
         [](Json& d) {
             // A node that is no object is reported before the outputs' wrong length, so the nodes
             // are checked completely before the other arrays are measured.
             d["firmware"]["nodes"][3] = 0;
             d["firmware"]["outputs"] = {1};
         },
         "Firmware selector is out of range"},
        {"one output", [](Json& d) { d["firmware"]["outputs"] = {1}; },
         "Firmware array has the wrong length"},
        {"six knobs", [](Json& d) { d["firmware"]["knobs"].erase(0); },
         "Firmware array has the wrong length"},
        {"bad output and six knobs",
         [](Json& d) {
             // The reverse of the node case: the knobs' length is reported before the bad output
             // value, so both lengths are checked before the output values.
             d["firmware"]["outputs"][0] = 10;
             d["firmware"]["knobs"].erase(0);
         },
         "Firmware array has the wrong length"},
        {"output 10", [](Json& d) { d["firmware"]["outputs"][0] = 10; },
         "Firmware selector is out of range"},
        {"output 2.0", [](Json& d) { d["firmware"]["outputs"][1] = 2.0; },
         "Firmware selector is out of range"},
        {"feedback 9", [](Json& d) { d["firmware"]["feedback"] = 9; },
         "Firmware selector is out of range"},
        {"feedback 9 and knob 7",
         [](Json& d) {
             // The feedback selector is checked before the knob assignments, which have a text of
             // their own.
             d["firmware"]["feedback"] = 9;
             d["firmware"]["knobs"][0] = 7;
         },
         "Firmware selector is out of range"},
        {"knob 7", set_knob(7), "Invalid knob assignment"},
        {"knob -1", set_knob(-1), "Invalid knob assignment"},
    };
    for (const auto& c : cases) {
        // A new document for each case keeps one edit from reaching the next.
        Json doc = captured(engine);
        c.edit(doc);
        const auto result = Preset::parse(doc, engine);
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

TEST(EnginePresetReader, AcceptsWhatEachKindAllows) {
    Controls engine;
    // Normalized 0 gives the lower end of the range, so the test follows the control if that range
    // changes.
    const float rate_min = engine.rate.preview_plain(0.0f);
    // Replaces one value in a fresh valid document and parses it, so the outcome depends on that
    // value alone.
    const auto with = [&](const char* key, Json value) {
        Json doc = captured(engine);
        doc["parameters"][key] = std::move(value);
        return Preset::parse(doc, engine);
    };
    EXPECT_TRUE(with("rate", rate_min));
    // A 64-bit value 1e-8 below the end still passes, while 1e-6 below fails. The range check thus
    // has a little play at its ends and is not an exact 64-bit comparison.
    EXPECT_TRUE(with("rate", double(rate_min) - 1e-8));
    EXPECT_FALSE(with("rate", double(rate_min) - 1e-6));
    EXPECT_TRUE(with("rate", 220)); // an integer is a number too
    EXPECT_TRUE(with("voice_limit", 3));
    EXPECT_TRUE(with("source", 3));
    EXPECT_TRUE(with("engine_mode", 1));
    // The retired keys are dropped whatever their values.
    Json doc = captured(engine);
    // These five bring the object to 45 entries, above the 40 allowed, so they have to be dropped
    // before the entries are counted.
    for (const char* key :
         {"palette_enabled", "palette_r", "palette_g", "palette_b", "vision_mode"}) {
        doc["parameters"][key] = "anything";
    }
    const auto all = Preset::parse(doc, engine);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->parameters.size(), 40u);
}

// A missing key is no error. Keys marked as filled get a fixed value, and the others stay absent
// from the preset, which makes apply leave their controls alone.
TEST(EnginePresetReader, EmptyParametersGetExactlyTheFifteenFilledKeys) {
    Controls engine;
    Json doc = captured(engine);
    doc["parameters"] = Json::object();
    doc["name"] = "  spaced  ";
    const auto preset = Preset::parse(doc, engine);
    ASSERT_TRUE(preset) << preset.error();
    EXPECT_EQ(preset->name, "  spaced  ");
    std::map<std::string, Json> expected;
    for (const EngineKey& k : kEngineKeys) {
        if (!k.filled) continue;
        // The fill is stored as one number for every kind, so the expected value is built in the
        // JSON type of the kind: false, a float, or a 64-bit integer.
        expected.emplace(k.key, k.kind == KeyKind::Boolean  ? Json(false)
                                : k.kind == KeyKind::Number ? Json(k.fill)
                                                            : Json(std::int64_t(k.fill)));
    }
    EXPECT_EQ(expected.size(), 15u);
    EXPECT_EQ(preset->parameters, expected);
    // JSON equality treats 0 and 0.0 as equal, so the map comparison cannot see a wrong number
    // type. These two lines check it separately.
    EXPECT_TRUE(preset->parameters.at("lab_clip_l").is_number_float());
    EXPECT_TRUE(preset->parameters.at("color_order").is_number_integer());
}

// A cut-off document fails in the JSON library, whose message is passed on. Only a part of it is
// compared, because the rest describes the position.
TEST(EnginePresetReader, BadJsonGivesTheReadersOwnText) {
    Controls engine;
    const auto result = Preset::load("{\"format\": ", engine);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
}

// This rule is not the one for patch names: it counts bytes where that one counts characters, and
// it accepts a leading full stop as in ".x".
TEST(EnginePresetNames, FollowTheirOwnRule) {
    const std::string three_byte = "\xE2\x82\xAC";
    std::string twenty_seven;
    // 27 characters of three bytes make 81 bytes, one more than the limit of 80, so the name is
    // refused although it is short in characters.
    for (int i = 0; i < 27; ++i) twenty_seven += three_byte;
    struct Case {
        std::string name;
        bool valid;
    };
    // "\xC2\x85" is a control character outside ASCII. Outer spaces are accepted as they stand,
    // but a name of nothing but spaces is not.
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a:b", false},
        {"a\\b", false},
        {"tab\there", false},
        {"\xC2\x85", false},
        {std::string(81, 'x'), false},
        {twenty_seven, false},
        {".x", true},
        {std::string(80, 'x'), true},
        {"inner spaces", true},
        {" padded ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_name(c.name), c.valid) << c.name;
    // Capture explains the rule to the user, where parse says "Invalid preset name". The literal
    // is split after the dash so that the digits of "80" are not read as part of the hex escape.
    EXPECT_EQ(Preset::capture("a/b", Controls()).error(), "Use a preset name of 1\xE2\x80\x93"
                                                          "80 characters without path separators.");
}

TEST(EnginePresetApply, OneGesturePerHeldKeyThenTheFirmware) {
    Controls source;
    source.feedback.set_plain_value(0.25f);
    source.engine_mode.inner().set_plain_value(1);
    source.fw_out_l.set_plain_value(6);
    auto preset = *Preset::capture("Copy", source);
    preset.parameters.erase("mpe"); // a key the preset lacks stays as it is

    Controls target;
    target.mpe.set_plain_value(false);
    RecordingContext context;
    apply(context, target, preset);
    // 39 keys, the 40 without "mpe", and 22 firmware bytes make 61 gestures of three calls, 183 in
    // all.
    EXPECT_EQ(context.calls.size(), 3u * (39 + kFirmwareParamCount));
    EXPECT_EQ(context.calls[0].first, 'b');
    // Keys are applied in the order of the table, not of the preset's sorted map, where "feedback"
    // would come before "rate".
    EXPECT_EQ(context.calls[0].second, fw::ParamPtr(target.rate));
    EXPECT_FLOAT_EQ(target.feedback.value(), 0.25f);
    EXPECT_EQ(target.engine_mode.value(), EngineMode::Su3);
    EXPECT_FALSE(target.mpe.value());
    EXPECT_EQ(target.firmware(), source.firmware());
}

TEST(EnginePresetFiles, SavedPresetsLoadBackAndReplaceTheirNamesake) {
    TempFolder dir;
    // The folder does not exist yet, so save has to create it.
    const auto folder = dir.path() / "Presets";
    Controls engine;
    const auto saved = save(folder, *Preset::capture("Bell", engine), engine);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, folder / "Bell.json");
    engine.gain.set_plain_value(0.3f);
    ASSERT_TRUE(save(folder, *Preset::capture("Bell", engine), engine));
    const auto back = load_file(folder / "Bell.json", engine);
    ASSERT_TRUE(back) << back.error();
    // The float 0.3f widened to 64 bits is not the double 0.3, so the expected value takes the
    // same route.
    EXPECT_DOUBLE_EQ(back->parameters.at("gain").get<double>(), double(0.3f));
    // Only the preset itself is left in the folder.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    EXPECT_EQ(n, 1u);
}

TEST(EnginePresetFiles, ANumberThatIsNotFiniteRefusesTheSave) {
    TempFolder dir;
    Controls engine;
    // The bad value is put straight into the captured preset, since save must check what it is
    // given and not rely on capture.
    auto preset = *Preset::capture("Broken", engine);
    // The writer would turn it into null, which no reader takes.
    for (const Json& bad : {Json(std::numeric_limits<double>::quiet_NaN()),
                            Json(std::numeric_limits<double>::infinity()), Json(nullptr)}) {
        preset.parameters["su3_mix"] = bad;
        const auto saved = save(dir.path(), preset, engine);
        EXPECT_EQ(saved.error(), "Invalid value for su3_mix: not a finite number");
        // The refusal has to come before anything is stored under the preset's name.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "Broken.json"));
    }
}

TEST(EnginePresetFiles, FilesAboveTheLimitAreRefused) {
    TempFolder dir;
    Controls engine;
    const std::string text = Preset::capture("Big", engine)->text();
    // The limit is inclusive: a file of exactly that size loads, and one more byte is refused.
    for (const std::size_t size : {kEnginePresetLimit, kEnginePresetLimit + 1}) {
        // Spaces after the JSON value are legal, so only the size differs between the two files.
        // The temporary stream closes at the end of the statement, which puts all bytes on disk
        // before the file is read.
        std::ofstream(dir.path() / "big.json", std::ios::binary)
            << text << std::string(size - text.size(), ' ');
        const auto result = load_file(dir.path() / "big.json", engine);
        EXPECT_EQ(result.has_value(), size == kEnginePresetLimit) << result.error();
        if (!result) {
            EXPECT_EQ(result.error(), "Preset exceeds 128 KiB");
        }
    }
}
