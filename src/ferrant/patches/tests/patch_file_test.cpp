/*
 * Exercises reading and writing of preset documents, the byte limits on preset and pack files, and
 * the checks on pack descriptions. The tests share one schema, and many start from a valid
 * document that they spoil in one or two places. The error tables pair an input with the exact
 * error text, where an empty text means success, so both the wording and the order of the checks
 * are fixed. Rows with two faults show which check comes first. The file tests write to a
 * temporary folder, because the limits count bytes on disk.
 */
#include "src/ferrant/patches/patch_file.hpp"

#include "framework/log/log.hpp"
#include "testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using namespace ferrant;
namespace fw = quillory::framework;
using TempFolder = quillory::testing::TemporaryFolder;
using Json = nlohmann::json;

namespace {

// The function-local static is built on the first call and lives until the program ends, so
// references into its bounds and defaults stay valid in every test. Tests must treat it as
// read-only, hence the const reference.
const StateSchema& schema() {
    static const StateSchema s = [] {
        const auto tree = ZephylControls::for_profile(kEffectProfile, true, false);
        return StateSchema::from_tree(*tree);
    }();
    return s;
}

// Returns a new document on each call, so one test's edits cannot reach another. The name field
// holds JSON text inside a string: its value includes the quotation marks, and a bare Init there
// is refused.
Json good_patch() {
    return {{"format", "ferrant-zephyl-preset"},
            {"version", 1},
            {"name", "Init"},
            {"category", "Utility"},
            {"description", "Plain."},
            {"state",
             {{"params", {{"engine_rate_1", {{"f32", 220.0}}}}},
              {"fields", {{"zephyl_preset_name", "\"Init\""}}}}}};
}

// A file's checks in their order: format, then the patch itself.
Result<Preset> read(const Json& doc) {
    // The error is wrapped anew because a Status cannot be returned as a Result<Preset>. Stopping
    // here means that a document of the wrong format never has its contents examined.
    if (const Status s = check_format(doc, kPatchFormat, kPatchKind); !s) return Error{s.error()};
    return read_patch(doc, schema());
}

// Counts copies, not bytes: a 3-byte character repeated 66 times gives 198 bytes. Zero or a
// negative count gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(s);
    return out;
}

} // namespace

// Builds a second tree with the same arguments as the schema's own, so the defaults are compared
// with values that did not pass through the schema. A change to the set of parameters must update
// the count of 345 here.
TEST(StateSchema, CoversEverySlotParameterWithItsDefault) {
    const auto tree = ZephylControls::for_profile(kEffectProfile, true, false);
    const StateSchema& s = schema();
    EXPECT_EQ(s.bounds.size(), 345u);
    EXPECT_EQ(s.defaults.params.size(), 345u);
    EXPECT_EQ(s.defaults.version, "0.2.20");
    EXPECT_EQ(s.defaults.fields, (fw::FieldMap{{"zephyl_preset_name", "\"\""}}));
    for (const auto& e : tree->param_map()) {
        // The lookup throws for an id that the schema lacks, so a lost parameter fails the test as
        // surely as a wrong default does.
        EXPECT_EQ(s.defaults.params.at(e.id), fw::saved_value(e.param)) << e.id;
    }
    const Bounds& rate = s.bounds.find("engine_rate_1")->second;
    EXPECT_EQ(rate.kind, Bounds::Kind::Float);
    EXPECT_FLOAT_EQ(rate.float_min, 2.0f);
    EXPECT_FLOAT_EQ(rate.float_max, 4000.0f);
    const Bounds& mode = s.bounds.find("engine_engine_mode_2")->second;
    EXPECT_EQ(mode.kind, Bounds::Kind::Int);
    EXPECT_EQ(mode.int_max, 1);
}

// Release builds keep the check: defaults that cannot be read back abort
// with the error's own text.
TEST(StateSchemaDeathTest, DefaultsThatDoNotReadBackAreFatal) {
    // The untouched defaults must pass first. This shows that the later abort comes from the one
    // edited parameter and not from the defaults as a whole.
    Json defaults = schema().defaults.serialize_json();
    require_valid_defaults(defaults);
    // An empty object names no type and holds no value, so this parameter can no longer be read
    // back.
    defaults["params"]["engine_rate_1"] = Json::object();
    // The statement runs in a child process, so the environment change and the logger setup do not
    // leak into other tests. The log is sent to stderr because that is the stream the death test
    // matches against the expected text.
    EXPECT_DEATH(
        {
            ::setenv(quillory::log::kDestinationVariable, "stderr", 1);
            quillory::log::setup_logger();
            require_valid_defaults(defaults);
        },
        "panicked at 'Zephyl parameter defaults must form a valid plugin state'");
}

TEST(StateSchema, DecodesOverTheDefaultsOrNamesTheFirstFault) {
    // The limits come from the schema, so the rows at and past the ends follow it when a range
    // changes.
    const Bounds& voices = schema().bounds.find("engine_voice_limit_1")->second;
    const Bounds& cutoff = schema().bounds.find("filter_cutoff_1")->second;
    struct Case {
        const char* what;
        Json state;
        std::string error; // empty: decodes
    };
    const std::string missing = "Missing Zephyl patch parameters";
    // Number types are strict in one direction: integer 220 is accepted as f32, but 1.0 is refused
    // as i32 and 1 as bool. A retired id passes even with a bare 5, while an unknown id fails with
    // a well-formed value. With two bad values env_attack_1 is reported, although osc_level_1 is
    // written first, since the JSON object sorts its keys. The factor 1.001 is large enough to
    // survive rounding to 32 bits.
    const Case cases[] = {
        {"null", Json(), missing},
        {"{}", Json::object(), missing},
        {"params []", {{"params", Json::array()}}, missing},
        {"params {}", {{"params", Json::object()}}, ""},
        {"a retired id", {{"params", {{"engine_palette_r_2", 5}}}}, ""},
        {"an unknown id",
         {{"params", {{"engine_palette_r_4", {{"i32", 1}}}}}},
         "Unknown Zephyl parameter engine_palette_r_4"},
        {"f32 as an integer", {{"params", {{"engine_rate_1", {{"f32", 220}}}}}}, ""},
        {"i32 as 1.0",
         {{"params", {{"engine_voice_limit_1", {{"i32", 1.0}}}}}},
         "Invalid value for engine_voice_limit_1"},
        {"two members",
         {{"params", {{"engine_voice_limit_1", {{"i32", 1}, {"f32", 1}}}}}},
         "Invalid value for engine_voice_limit_1"},
        {"a string",
         {{"params", {{"engine_voice_limit_1", {{"string", "1"}}}}}},
         "Invalid value for engine_voice_limit_1"},
        {"bool as 1",
         {{"params", {{"osc_enabled_1", {{"bool", 1}}}}}},
         "Invalid value for osc_enabled_1"},
        {"int at its ends",
         {{"params",
           {{"engine_voice_limit_1", {{"i32", voices.int_max}}},
            {"engine_voice_limit_2", {{"i32", voices.int_min}}}}}},
         ""},
        {"int one past its end",
         {{"params", {{"engine_voice_limit_1", {{"i32", voices.int_max + 1}}}}}},
         "Invalid value for engine_voice_limit_1"},
        {"float at its ends",
         {{"params",
           {{"filter_cutoff_1", {{"f32", double(cutoff.float_min)}}},
            {"filter_cutoff_2", {{"f32", double(cutoff.float_max)}}}}}},
         ""},
        {"float beyond its end",
         {{"params", {{"filter_cutoff_1", {{"f32", double(cutoff.float_max) * 1.001}}}}}},
         "Invalid value for filter_cutoff_1"},
        {"float beyond the 32-bit range",
         {{"params", {{"filter_cutoff_1", {{"f32", 1e300}}}}}},
         "Invalid value for filter_cutoff_1"},
        {"two faults: the first id in byte order",
         {{"params", {{"osc_level_1", {{"f32", "x"}}}, {"env_attack_1", {{"f32", "x"}}}}}},
         "Invalid value for env_attack_1"},
        {"fields []",
         {{"params", Json::object()}, {"fields", Json::array()}},
         "Invalid Zephyl patch fields"},
        {"a bad value before bad fields",
         {{"params", {{"osc_level_1", Json::object()}}}, {"fields", Json::array()}},
         "Invalid value for osc_level_1"},
        {"an unknown field holding a number",
         {{"params", Json::object()}, {"fields", {{"anything", 1}}}},
         "Invalid persisted Zephyl field"},
        {"an unknown field holding text",
         {{"params", Json::object()}, {"fields", {{"anything", "not json"}}}},
         ""},
        {"the name field without JSON",
         {{"params", Json::object()}, {"fields", {{"zephyl_preset_name", "Init"}}}},
         "Invalid persisted value for zephyl_preset_name"},
    };
    for (const auto& c : cases) {
        // The error is read from successful results too, and must then be empty to match the rows
        // that decode.
        const auto decoded = schema().decode(c.state);
        EXPECT_EQ(decoded.error(), c.error) << c.what;
    }
    // The retired id leaves no trace: the decoded state equals the defaults, with no extra entry
    // for it.
    const auto plain = schema().decode({{"params", {{"engine_palette_r_2", 5}}}});
    EXPECT_EQ(*plain, schema().defaults);
    // Values that are given replace the defaults one by one. The version is kept as written,
    // integer 220 becomes a 32-bit float, and the field keeps its outer spaces, so its text is
    // checked as JSON but stored unchanged.
    const auto versioned = schema().decode({{"version", "0.6.3"},
                                            {"params", {{"engine_rate_1", {{"f32", 220}}}}},
                                            {"fields", {{"zephyl_preset_name", " \"Bell\" "}}}});
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->version, "0.6.3");
    EXPECT_EQ(versioned->params.at("engine_rate_1"), fw::ParamValue::f32(220.0f));
    EXPECT_EQ(versioned->fields.at("zephyl_preset_name"), " \"Bell\" ");
}

// The order pinned here is format, then the types of name and category, then the state with its
// parameters before its fields, and last the text rules for name, category and description. A name
// can therefore be refused at two points: 42 fails before the state is looked at, ".hidden" only
// after it.
TEST(PatchDocument, ChecksRunInOrderAndTheFirstFailureWins) {
    using Edit = std::function<void(Json&)>;
    struct Case {
        const char* what;
        Edit edit;
        std::string error;
    };
    const std::string bad_format = "Expected a version 1 Zephyl preset file";
    // The literal is split because a hex escape takes in every hex digit that follows it. Joined,
    // the 80 would become part of the escape after \x93.
    const std::string bad_name = "Use a preset name of 1\xE2\x80\x93"
                                 "80 characters without path separators.";
    const Case cases[] = {
        {"version 1.0", [](Json& d) { d["version"] = 1.0; }, bad_format},
        {"version \"1\"", [](Json& d) { d["version"] = "1"; }, bad_format},
        {"version -1", [](Json& d) { d["version"] = -1; }, bad_format},
        {"another format", [](Json& d) { d["format"] = "ferrant-preset"; }, bad_format},
        {"an array", [](Json& d) { d = Json::array({d}); }, bad_format},
        {"no name and no category",
         [](Json& d) {
             // Both members are at fault, and the name must be the one reported.
             d.erase("name");
             d["category"] = nullptr;
         },
         "Missing preset name"},
        {"name 42", [](Json& d) { d["name"] = 42; }, "Missing preset name"},
        {"category null before a bad state",
         [](Json& d) {
             // Null does not count as absent: it is refused, whereas a category that is erased
             // altogether falls back to "Other".
             d["category"] = nullptr;
             d.erase("state");
         },
         "Invalid preset category"},
        {"description 5", [](Json& d) { d["description"] = 5; }, "Invalid preset description"},
        {"no state before a bad name",
         [](Json& d) {
             // The leading full stop would fail the name rule, but the missing state is found
             // first.
             d.erase("state");
             d["name"] = ".hidden";
         },
         "Missing Zephyl patch parameters"},
        {"state {}", [](Json& d) { d["state"] = Json::object(); },
         "Missing Zephyl patch parameters"},
        {"a bad value before bad fields",
         [](Json& d) {
             // The value 1e9 lies far above this parameter's maximum of 4000, and it is reported
             // although the fields are the wrong type as well.
             d["state"]["params"]["engine_rate_1"] = {{"f32", 1e9}};
             d["state"]["fields"] = Json::array();
         },
         "Invalid value for engine_rate_1"},
        {"bad fields", [](Json& d) { d["state"]["fields"] = Json::array(); },
         "Invalid Zephyl patch fields"},
        {"a bad name field before a bad name",
         [](Json& d) {
             // Without its inner quotation marks the text is not JSON, so the state fails before
             // the empty name is judged.
             d["state"]["fields"]["zephyl_preset_name"] = "Init";
             d["name"] = "";
         },
         "Invalid persisted value for zephyl_preset_name"},
        {"a leading full stop", [](Json& d) { d["name"] = ".Init"; }, bad_name},
        {"a solidus", [](Json& d) { d["name"] = "a/b"; }, bad_name},
        {"a colon", [](Json& d) { d["name"] = "a:b"; }, bad_name},
        {"an empty name", [](Json& d) { d["name"] = "   "; }, bad_name},
        {"81 characters", [](Json& d) { d["name"] = std::string(81, 'n'); }, bad_name},
        {"a bad category before a bad description",
         [](Json& d) {
             d["category"] = "";
             d["description"] = "\r";
         },
         "Use a category of 1\xE2\x80\x93"
         "80 characters."},
        {"a carriage return", [](Json& d) { d["description"] = "one\rtwo"; },
         "Use a description of at most 400 characters."},
        {"401 characters", [](Json& d) { d["description"] = std::string(401, 'd'); },
         "Use a description of at most 400 characters."},
    };
    for (const auto& c : cases) {
        // Each row edits its own copy, so an erased member is back for the next row.
        Json doc = good_patch();
        c.edit(doc);
        EXPECT_EQ(read(doc).error(), c.error) << c.what;
    }
}

TEST(PatchDocument, TrimsTextsAndFilesAMissingCategoryUnderOther) {
    Json doc = good_patch();
    doc["name"] = "  Init  ";
    doc.erase("category");
    // The 398 letters, the tab and the line feed make 400 characters, and trimming the ends leaves
    // 398.
    doc["description"] = std::string(398, 'd') + "\t\n";
    auto preset = read(doc);
    ASSERT_TRUE(preset) << preset.error();
    EXPECT_EQ(preset->name, "Init");
    EXPECT_EQ(preset->category, "Other");
    EXPECT_EQ(preset->description.size(), 398u);
    // A preset read from a document alone has no file behind it, so its path stays unset.
    EXPECT_FALSE(preset->path);
    // Tabs and line feeds inside the text are kept, unlike a carriage return, which is refused.
    // The same document is edited further from here, so its category is still missing.
    doc["description"] = "tab\tand\nline feed stay";
    EXPECT_EQ(read(doc)->description, "tab\tand\nline feed stay");
    // The limits are inclusive: 400 characters pass here and 401 fail in the table above, as do 80
    // and 81 for the name.
    doc["description"] = std::string(400, 'd');
    EXPECT_TRUE(read(doc));
    doc["name"] = std::string(80, 'n');
    EXPECT_TRUE(read(doc));
    doc["name"] = "Ends in a full stop.";
    EXPECT_TRUE(read(doc));
}

// Two limits apply at once. 67 euro signs are well under 80 characters but take 201 bytes and
// fail, while 66 take 198 and pass.
TEST(PatchNames, BoundCharactersAndBytes) {
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string name;
        bool valid;
    };
    // The bytes C2 9F encode the control character U+009F, refused like the tab, and FF can never
    // occur in UTF-8. A full stop is refused only at the start.
    const Case cases[] = {
        {"Init", true},
        {std::string(80, 'x'), true},
        {std::string(81, 'x'), false},
        {repeat(euro, 66), true},  // 198 bytes
        {repeat(euro, 67), false}, // 201 bytes
        {".Init", false},
        {"Init.", true},
        {"", false},
        {"tab\t", false},
        {"\xC2\x9F", false},
        {"\xFF", false},
        {"a\"b", false},
        {"a*b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a\\b", false},
        {"a|b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_name(c.name), c.valid) << c.name;
}

// The state still carries the name field "Init" while the preset is called "Bell". The writer
// leaves the field out, so the file holds one name only.
TEST(PatchWriter, WritesWhatReadsBackWithoutTheNameField) {
    auto state = schema().decode(good_patch()["state"]);
    ASSERT_TRUE(state);
    const auto preset = Preset::create("Bell", "Keys", "Two lines.\nSecond.", *state);
    ASSERT_TRUE(preset);
    const auto text = patch_text(*preset);
    ASSERT_TRUE(text) << text.error();
    const Json doc = Json::parse(*text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    // The parsed object iterates in sorted order whatever the order in the text, so this checks
    // which members exist, not how they were laid out.
    EXPECT_EQ(keys, (std::vector<std::string>{"category", "description", "format", "name", "state",
                                              "version"}));
    EXPECT_TRUE(doc["state"]["fields"].empty());
    // Searches the raw text, because the two-space indentation is lost once it is parsed.
    EXPECT_NE(text->find("\n  \"category\": \"Keys\""), std::string::npos);
    const auto back = read(doc);
    ASSERT_TRUE(back) << back.error();
    // Only the parameters are compared, since the name field was not written and cannot come back
    // from the text.
    EXPECT_EQ(back->state.params, preset->state.params);

    auto huge = *preset;
    // The version alone fills the whole limit, so the JSON around it is certain to push the text
    // over.
    huge.state.version = std::string(kPatchLimit, 'v');
    EXPECT_EQ(patch_text(huge).error(), "Zephyl preset exceeds 256 KiB");
}

TEST(PatchFiles, SizeLimitsHoldToTheByte) {
    TempFolder dir;
    const std::string text = good_patch().dump();
    // Trailing spaces are valid JSON whitespace, so the file reaches an exact size without
    // changing its meaning. The size must not be less than the body's length, or the unsigned
    // subtraction wraps.
    const auto padded = [&](const std::string& body, std::size_t size) {
        const auto path = dir.path() / "file";
        // Binary mode keeps the byte count exact on each platform. The unnamed stream closes at
        // the end of the statement, so the file is complete before the path is returned.
        std::ofstream(path, std::ios::binary) << body << std::string(size - body.size(), ' ');
        return path;
    };
    EXPECT_TRUE(read_patch_file(padded(text, kPatchLimit), schema()));
    EXPECT_EQ(read_patch_file(padded(text, kPatchLimit + 1), schema()).error(),
              "File exceeds the allowed size");

    const std::string pack = R"({"format": "ferrant-zephyl-expansion", "version": 1,
                                  "name": "Alpha", "id": "alpha-2"})";
    const auto pack_file = dir.path() / "pack.json";
    std::ofstream(pack_file, std::ios::binary)
        << pack << std::string(kPackLimit - pack.size(), ' ');
    // The reader is given the folder and finds pack.json in it. A file of exactly the limit is
    // accepted, and one more space is refused.
    EXPECT_EQ(read_pack(dir.path())->id, "alpha-2");
    std::ofstream(pack_file, std::ios::binary)
        << pack << std::string(kPackLimit + 1 - pack.size(), ' ');
    EXPECT_EQ(read_pack(dir.path()).error(), "File exceeds the allowed size");

    // Deep nesting anywhere in the file is the reader's fault, not a crash.
    Json deep = good_patch();
    // The 129 arrays alone pass the limit of 128, and the enclosing object adds one more level.
    std::string nested = std::string(129, '[') + std::string(129, ']');
    std::string body = deep.dump();
    // Position 1 is just after the opening brace, so the new member comes first and its comma
    // joins it to the rest. No preset member is called "x", which shows that the depth limit
    // covers ignored parts too.
    body.insert(1, std::string("\"x\": ").append(nested).append(", "));
    const auto result = read_patch_file(padded(body, body.size()), schema());
    EXPECT_NE(result.error().find("nesting deeper than 128"), std::string::npos) << result.error();
}

TEST(PackDescription, ChecksFormatNameAndIdInOrder) {
    TempFolder dir;
    const std::string bad_id =
        "Use an expansion ID with lowercase ASCII letters, digits, and hyphens";
    struct Case {
        Json pack;
        std::string error;
    };
    const Json good = {
        {"format", "ferrant-zephyl-expansion"}, {"version", 1}, {"name", " Alpha "}, {"id", "a-1"}};
    // Returns a changed copy and leaves the good description alone, so each row holds a single
    // fault.
    const auto with = [&](const char* key, Json value) {
        Json p = good;
        p[key] = std::move(value);
        return p;
    };
    // An id may have 64 characters but not 65, and capitals are refused. The format row uses the
    // preset's own format, so a preset file cannot pass as a pack.
    const Case cases[] = {
        {good, ""},
        {with("format", "ferrant-zephyl-preset"), "Expected a version 1 Zephyl expansion file"},
        {with("version", 1.0), "Expected a version 1 Zephyl expansion file"},
        {with("name", ""), "Invalid expansion name"},
        {with("name", 3), "Invalid expansion name"},
        {with("id", "Alpha"), bad_id},
        {with("id", ""), bad_id},
        {with("id", std::string(65, 'a')), bad_id},
        {with("id", std::string(64, 'a')), ""},
        {with("id", 7), bad_id},
    };
    for (const auto& c : cases) {
        // Opening the file empties it, so a shorter description leaves no remains of a longer one.
        // The stream is closed again before the pack is read.
        std::ofstream(dir.path() / "pack.json") << c.pack.dump();
        const auto pack = read_pack(dir.path());
        EXPECT_EQ(pack.error(), c.error) << c.pack.dump();
        if (pack) {
            // The good description has spaces around the name, so this also proves that they are
            // trimmed.
            EXPECT_EQ(pack->name, "Alpha");
        }
    }
}
