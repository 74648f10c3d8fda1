// Sarnet Zephyl presets: the state transfer with the host, the preset
// file's exact text and its reader's checks.
#include "src/sarnet/zephyl_presets.hpp"

#include "framework/params/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sarnet::zephyl::zephyl_presets {
namespace {

using fw::ParamValue;
using fw::PluginState;

// A host that keeps one whole state and counts the loads.
class FakeHost final : public fw::GuiContext {
  public:
    // Takes the state by value and moves it in, so a test can compare against its own copy later.
    explicit FakeHost(PluginState s) : state(std::move(s)) {}
    fw::PluginApi plugin_api() const override { return fw::PluginApi::Vst3; }
    bool request_resize() override { return true; }
    // The three single-parameter calls do nothing. A preset that reached the host through them
    // would leave the state unchanged and fail the comparisons, so the tests accept a whole-state
    // transfer only.
    void raw_begin_set_parameter(fw::ParamPtr) override {}
    void raw_set_parameter_normalized(fw::ParamPtr, float) override {}
    void raw_end_set_parameter(fw::ParamPtr) override {}
    PluginState get_state() override {
        ++reads;
        return state;
    }
    // Counting the calls lets a test tell one combined load from several, and a refused preset
    // from one that loaded identical values.
    void set_state(PluginState s) override {
        ++loads;
        state = std::move(s);
    }
    std::optional<float> pending_normalized_value(fw::ParamPtr) const override {
        return std::nullopt;
    }
    PluginState state;
    int reads = 0;
    int loads = 0;
};

// The module's default state behind "s1_", beside entries of the rack and
// another slot.
PluginState host_state() {
    // Default controls give a complete set of entries without a list of ids to keep up to date
    // here.
    ZephylControls controls;
    const PluginState own = read_controls(controls);
    PluginState host;
    // Differs from the module's own version, so a test can tell which of the two ended up in a
    // preset.
    host.version = "9.9.9";
    for (const auto& [id, v] : own.params) host.params.emplace("s1_" + id, v);
    for (const auto& [k, t] : own.fields) host.fields.emplace("s1_" + k, t);
    // These entries lack the "s1_" prefix. They must neither get into a captured preset nor change
    // when one is applied.
    host.params.emplace("bypass", ParamValue::boolean(false));
    host.params.emplace("z1_level", ParamValue::f32(0.25f));
    host.fields.emplace("z1_zephyl_preset_name", "\"Other\"");
    return host;
}

TEST(PresetState, ReadControlsListsEveryParameterAndField) {
    ZephylControls controls;
    const PluginState state = read_controls(controls);
    EXPECT_EQ(state.version, "0.12.0");
    // Comparing the sizes catches a parameter that is later added to the map but not read.
    EXPECT_EQ(state.params.size(), controls.param_map().size());
    EXPECT_EQ(state.fields, controls.serialize_fields());
    // Two spot checks that values keep their type: the engine is an integer and the bypass a
    // boolean, not a normalised float.
    EXPECT_EQ(state.params.at("engine"), ParamValue::i32(12));
    EXPECT_EQ(state.params.at("sz_bypass"), ParamValue::boolean(false));
}

TEST(PresetState, NamesAreStoredAsJsonStrings) {
    PluginState state;
    // Field values are themselves JSON text, so the name is stored with its quotes and with inner
    // quotes and backslashes escaped.
    set_name(state, "Say \"hi\" \\ there");
    EXPECT_EQ(state.fields.at("sarnet_zephyl_preset"), R"("Say \"hi\" \\ there")");
    // A second call replaces the stored name instead of keeping the first.
    set_name(state, "Plain");
    EXPECT_EQ(state.fields.at("sarnet_zephyl_preset"), "\"Plain\"");
}

TEST(PresetState, ApplyReplacesOnlyTheModulesKnownEntries) {
    FakeHost host(host_state());
    const PluginState before = host.state;
    PluginState preset;
    // An older version than the host's. The expected state keeps "9.9.9", so the preset's version
    // must not reach the host.
    preset.version = "0.1.0";
    preset.params.emplace("sz_master", ParamValue::f32(0.5f));
    // An id the host does not hold under the prefix is skipped without failing the load.
    preset.params.emplace("from_the_future", ParamValue::f32(1.0f));
    preset.fields.emplace("sz_state_version", "2");
    preset.fields.emplace("unknown_field", "1");

    ASSERT_TRUE(apply(host, "s1_", std::move(preset), "Night \"Air\""));
    // Value and name must arrive in a single load.
    EXPECT_EQ(host.loads, 1);
    // Starting from the earlier state and changing two entries makes the final comparison cover
    // the rest as well: the rack's bypass, the other slot, the host version and the unknown ids.
    PluginState expected = before;
    expected.params.at("s1_sz_master") = ParamValue::f32(0.5f);
    expected.fields.at("s1_sarnet_zephyl_preset") = R"("Night \"Air\"")";
    EXPECT_EQ(host.state, expected);
}

TEST(PresetState, ApplyWithoutTheModuleLeavesTheHostAlone) {
    FakeHost host(host_state());
    const PluginState before = host.state;
    // The preset itself is complete; what fails is the prefix, under which this host has no
    // entries. The temporary controls live until the call has returned.
    const Status s = apply(host, "s2_", read_controls(*std::make_unique<ZephylControls>()), "X");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), kNoStateToRestore);
    EXPECT_EQ(s.error_kind(), ErrorKind::InvalidData);
    // The refusal has to come before set_state, not be undone after it.
    EXPECT_EQ(host.loads, 0);
    EXPECT_EQ(host.state, before);

    // Without the name field the values still load, unnamed.
    host.state.fields.erase("s1_sarnet_zephyl_preset");
    PluginState preset;
    preset.params.emplace("sz_master", ParamValue::f32(0.25f));
    ASSERT_TRUE(apply(host, "s1_", std::move(preset), "Y"));
    EXPECT_EQ(host.state.params.at("s1_sz_master"), ParamValue::f32(0.25f));
    // The name is written over an existing field and is not added where the host has none.
    EXPECT_FALSE(host.state.fields.contains("s1_sarnet_zephyl_preset"));
}

TEST(PresetCapture, TakesThePrefixedShareAndTheTrimmedName) {
    const auto file = capture_preset(host_state(), "s1_", "  My Pad ");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format, "sarnet-zephyl");
    EXPECT_EQ(file->version, 1u);
    // The module's version, not the host's "9.9.9".
    EXPECT_EQ(file->state.version, "0.12.0");
    ZephylControls controls;
    // The exact count shows that nothing from outside the prefix came along and that no parameter
    // was left out.
    EXPECT_EQ(file->state.params.size(), controls.param_map().size());
    EXPECT_FALSE(file->state.params.contains("bypass"));
    // The blanks around the name are trimmed before it is stored, and the prefix is gone from the
    // key.
    EXPECT_EQ(file->state.fields.at("sarnet_zephyl_preset"), "\"My Pad\"");
    EXPECT_FALSE(file->state.fields.contains("z1_zephyl_preset_name"));

    const auto none = capture_preset(host_state(), "s3_", "x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoStateToSave);
}

TEST(PresetCapture, RefusesAValueNoFileCouldLoad) {
    PluginState host = host_state();
    // Infinity lies outside the parameter's range of 0 to 1, so a file holding it would be refused
    // on reading. The capture fails early instead.
    host.params.at("s1_sz_master") = ParamValue::f32(std::numeric_limits<float>::infinity());
    const auto file = capture_preset(host, "s1_", "x");
    ASSERT_FALSE(file);
    // The message uses the id without the host's prefix.
    EXPECT_EQ(file.error(), "Invalid value for sz_master.");
}

// Compares the whole text, so a change in indentation, key order or number format shows up here.
TEST(PresetText, IsTheExactPrettyForm) {
    PresetFile file;
    file.state.version = "0.12.0";
    // Inserted out of order on purpose: the text lists the ids sorted, from "coupling" to
    // "running".
    file.state.params.emplace("running", ParamValue::boolean(true));
    // Must print as 0.7, the shortest text for this float, not as the longer digits of its value
    // widened to double.
    file.state.params.emplace("coupling", ParamValue::f32(0.7f));
    file.state.params.emplace("engine", ParamValue::i32(-3));
    file.state.params.emplace("mode", ParamValue::string("a\"b"));
    // JSON has no NaN, so it is written as null. The reader refuses a null float.
    file.state.params.emplace("nan", ParamValue::f32(std::nanf("")));
    // The field already holds JSON text and is written as a JSON string, which escapes its quotes
    // once more.
    file.state.fields.emplace("sarnet_zephyl_preset", "\"Initialize\"");
    file.state.fields.emplace("sz_state_version", "2");
    const std::string expected = R"({
  "format": "sarnet-zephyl",
  "version": 1,
  "state": {
    "version": "0.12.0",
    "params": {
      "coupling": {
        "f32": 0.7
      },
      "engine": {
        "i32": -3
      },
      "mode": {
        "string": "a\"b"
      },
      "nan": {
        "f32": null
      },
      "running": {
        "bool": true
      }
    },
    "fields": {
      "sarnet_zephyl_preset": "\"Initialize\"",
      "sz_state_version": "2"
    }
  }
})";
    EXPECT_EQ(preset_text(file), expected);

    // An empty map is written as {} on one line, with no line break inside the braces.
    file.state.fields.clear();
    const std::string bare = preset_text(file);
    EXPECT_NE(bare.find("\"fields\": {}\n"), std::string::npos);
    // The text ends at the closing brace, without a final newline.
    EXPECT_TRUE(bare.ends_with("}"));
}

TEST(PresetFileRoundTrip, ReadsBackWhatWasCaptured) {
    PluginState host = host_state();
    // Needs its digits written out exactly: the final comparison is for equality, so a number
    // rounded in the text would fail.
    host.params.at("s1_sz_master") = ParamValue::f32(0.123456f);
    // Differs from the default 12, so a reader that took the engine from its defaults would be
    // noticed.
    host.params.at("s1_engine") = ParamValue::i32(15);
    const auto file = capture_preset(host, "s1_", "Round");
    ASSERT_TRUE(file);
    const auto read = read_preset(preset_text(*file));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, file->state);
}

// A small file around the given members of "params" and "fields".
std::string doc(std::string_view params, std::string_view fields = "",
                std::string_view head = R"("format":"sarnet-zephyl","version":1)") {
    // Puts the head first and closes fields, state and file with the last three braces. The
    // state's version is "x", which the reader accepts and replaces by its own.
    return "{" + std::string(head) + R"(,"state":{"version":"x","params":{)" + std::string(params) +
           R"(},"fields":{)" + std::string(fields) + "}}}";
}

TEST(PresetRead, ChecksEveryValueAgainstTheReference) {
    // The smallest float above 1, in its shortest text, shows that the upper limit is exact: 1
    // loads and the very next value does not.
    const std::string above_one = quillory::framework::format_shortest(std::nextafter(1.0f, 2.0f));
    const std::string below_zero = "-0.000001";
    const std::string unsupported = kUnsupportedFile;
    struct Case {
        std::string text;
        std::string error; // empty: loads; "reader": the JSON reader's own text
    };
    // The pairs of cases pin the limits: engine 18 loads and 19 does not, and sz_master takes both
    // 0 and 1. A value of the wrong type is refused even if its number would fit. Unknown ids,
    // fields and members are ignored, but a file without parameters is unsupported. Parameters are
    // checked before fields, so the case with both wrong names the engine. The last case shows
    // that records may also be written as arrays.
    const Case cases[] = {
        {doc(R"("engine":{"i32":3})"), ""},
        {doc(R"("engine":{"i32":3})", "", R"("format":"Sarnet-zephyl","version":1)"), unsupported},
        {doc(R"("engine":{"i32":3})", "", R"("format":"sarnet-zephyl ","version":1)"), unsupported},
        {doc(R"("engine":{"i32":3})", "", R"("format":"sarnet-zephyl","version":2)"), unsupported},
        {doc(""), unsupported},
        {doc(R"("engine":{"i32":3})", "", R"("format":"sarnet-zephyl","version":"1")"), "reader"},
        {doc(R"("engine":{"i32":3})", "", R"("format":"sarnet-zephyl","version":-1)"), "reader"},
        {doc(R"("engine":{"i32":3})", "",
             R"("format":"sarnet-zephyl","format":"sarnet-zephyl","version":1)"),
         "reader"},
        {doc(R"("engine":{"i32":3})") + " x", "reader"},
        {doc(R"("engine":{"i32":3})") + " \n\t\r", ""},
        {doc(R"("engine":{"i32":3},"no_such_id":{"f32":9})", R"("no_such_field":"nope")",
             R"("name":"ignored","format":"sarnet-zephyl","version":1)"),
         ""},
        {doc(R"("sz_master":{"f32":0})"), ""},
        {doc(R"("sz_master":{"f32":1})"), ""},
        {doc(R"("sz_master":{"f32":)" + above_one + "}"), "Invalid value for sz_master."},
        {doc(R"("sz_master":{"f32":)" + below_zero + "}"), "Invalid value for sz_master."},
        {doc(R"("sz_master":{"f32":null})"), "reader"},
        {doc(R"("engine":{"i32":18})"), ""},
        {doc(R"("engine":{"i32":19})"), "Invalid value for engine."},
        {doc(R"("engine":{"f32":3})"), "Invalid value for engine."},
        {doc(R"("sz_bypass":{"i32":1})"), "Invalid value for sz_bypass."},
        {doc(R"("engine":{"i32":3})", R"("sz_state_version":"[1]")"), ""},
        {doc(R"("engine":{"i32":3})", R"("sz_state_version":"\"text\"")"), ""},
        {doc(R"("engine":{"i32":3})", R"("sz_state_version":"bare")"),
         "Invalid saved field sz_state_version."},
        {doc(R"("engine":{"i32":30})", R"("sz_state_version":"bare")"),
         "Invalid value for engine."},
        {R"(["sarnet-zephyl",1,{"params":{"engine":{"i32":3}},"fields":{}}])", ""},
    };
    for (const Case& c : cases) {
        const auto read = read_preset(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.text << "\n" << read.error();
        } else if (c.error == "reader") {
            // ASSERT, because the lines below read the error, which a successful result does not
            // have. It ends the test at the first file wrongly accepted.
            ASSERT_FALSE(read) << c.text;
            EXPECT_NE(read.error(), unsupported) << c.text;
            // The comparison is case-sensitive. The reader's own messages, such as "invalid type",
            // begin in lower case, while the value and field checks begin with "Invalid ".
            EXPECT_FALSE(std::string(read.error()).starts_with("Invalid ")) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error(), c.error) << c.text;
        }
    }
}

TEST(PresetRead, NamesTheRecordInShapeErrors) {
    // A bare number is valid JSON, so the error must come from the shape and name the record that
    // was expected.
    const auto number = read_preset("5");
    ASSERT_FALSE(number);
    EXPECT_NE(std::string(number.error()).find("struct PresetFile"), std::string::npos);
    // In array form the file needs its three elements: format, version and state.
    const auto short_array = read_preset(R"(["sarnet-zephyl",1])");
    ASSERT_FALSE(short_array);
    EXPECT_NE(std::string(short_array.error()).find("struct PresetFile with 3 elements"),
              std::string::npos);
    const auto twice = read_preset("{\"format\":\"sarnet-zephyl\",\n \"format\":\"x\"}");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `format` at line 2, column 2");
    // Column 37 is the opening quote of "1": the head takes 25 characters up to the end of the
    // format, then the comma, the key and the colon fill 26 to 36.
    const auto version = read_preset(doc("", "", R"("format":"sarnet-zephyl","version":"1")"));
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), "invalid type: string \"1\", expected u32 at line 1, column 37");
    // The empty state raises no error before the version is found to be lacking. That shows at the
    // closing brace of the file, its 37th character.
    const auto missing = read_preset(R"({"format":"sarnet-zephyl","state":{}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `version` at line 1, column 37");
    // The text stops where a value should follow, so the error has to point to the second line.
    const auto broken = read_preset("{\n  \"format\": ");
    ASSERT_FALSE(broken);
    EXPECT_NE(std::string(broken.error()).find("line 2"), std::string::npos) << broken.error();
}

TEST(PresetRead, FillsWhatTheFileLacksFromTheReference) {
    const auto read = read_preset(
        doc(R"("sz_master":{"f32":0.5})", "", R"("format":"sarnet-zephyl","version":1)"));
    ASSERT_TRUE(read);
    // The result carries the module's version, not the "x" that doc() writes.
    EXPECT_EQ(read->version, "0.12.0");
    ZephylControls reference;
    PluginState expected = read_controls(reference);
    // The engine is the exception to filling from the defaults: the default controls have 12, but
    // a file that does not mention the engine is read as 0.
    expected.params.at("engine") = ParamValue::i32(0);
    expected.params.at("sz_master") = ParamValue::f32(0.5f);
    EXPECT_EQ(*read, expected);
}

} // namespace
} // namespace sarnet::zephyl::zephyl_presets
