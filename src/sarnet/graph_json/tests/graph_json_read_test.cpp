/*
 * Reads JSON texts into graph patches and compares the outcome with an exact patch or an exact
 * error message, position included. Texts that must be refused go through read_error, which runs
 * the byte reader and the text reader and demands the same message from both. Texts that must be
 * taken go mostly through read, which uses the byte reader and hands back a patch for comparison.
 * Positions in the messages are part of what is checked, so a change in when a reader consumes a
 * byte shows up here even if it still refuses the same texts.
 */
#include "src/sarnet/graph_json/graph_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace sarnet::graph_json;
using sarnet::dsp::Signal;
using sarnet::dsp::graph::Face;
using sarnet::dsp::graph::Mapping;
using sarnet::dsp::graph::Route;
using sarnet::dsp::graph::RouteKind;
using sarnet::dsp::graph::Slot;

namespace {

// One row of the table of refused texts: the text goes to both readers, and the message must match
// to the last character, line and column included.
struct Refused {
    // Printed when the row fails, since the text alone does not show which fault was meant.
    const char* what;
    // Owned, because some rows are put together at run time, such as those with 127 or 128 nested
    // brackets.
    std::string text;
    const char* message;
};

// The error of both readers, which must agree; empty when a reader took
// the text.
std::string read_error(const std::string& text) {
    // The same bytes go to both readers, so any difference between the two messages comes from the
    // readers and not from the input.
    const auto bytes = from_json_bytes(text);
    const auto as_text = from_json_text(text);
    // A disagreement is recorded with the text and the function still returns, so the caller's
    // comparison then shows which message the byte reader gave.
    EXPECT_EQ(bytes.error(), as_text.error()) << text;
    // Copied into a string of its own, as the result object it comes from ends with this function.
    return std::string(bytes.error());
}

// Reads a text that must be accepted, through the byte reader alone. ASSERT_TRUE cannot be used in
// a function that returns a value, so a refusal is recorded as a failure and a default-constructed
// patch is returned; the caller's own comparisons still run after that.
GraphPatch read(const std::string& text) {
    auto p = from_json_bytes(text);
    EXPECT_TRUE(p) << text << ": " << p.error();
    return p ? *p : GraphPatch{};
}

// Levels of nested arrays as the value of an unknown key of the patch, whose
// object is one more level.
std::string nested_under_patch(std::size_t arrays) {
    // The part before the first nested bracket is 19 bytes long, so bracket n stands at column 19
    // + n. The object is level 1 and bracket n opens level n + 1: with 127 arrays the last bracket
    // opens level 128 at column 146, the column the recursion messages name.
    return "{\"slots\":[],\"deep\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

} // namespace

// Each text leaves out as much as the format allows, so the values checked here are those the
// reader fills in by itself. They are spelled out rather than compared with a default-constructed
// patch, which may hold a different graph.
TEST(GraphJsonRead, MissingKeysTakeTheFormatsValuesNotTheDefaultGraph) {
    const GraphPatch p = read(R"({"version":1,"slots":[{"id":0,"engine":0}]})");
    EXPECT_EQ(p.version, 1u);
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.layers, 1u);
    EXPECT_TRUE(p.routes.empty());
    EXPECT_TRUE(p.faces.empty());
    // Asserted rather than expected, because the lines below index the first slot and must not run
    // on an empty list.
    ASSERT_EQ(p.slots.size(), 1u);
    const Slot& s = p.slots[0];
    EXPECT_EQ(s.id, 0u);
    EXPECT_EQ(s.engine, 0u);
    EXPECT_TRUE(s.params.empty());
    // The seed is compared with the library's own default, while the rhythm below is written out
    // step by step, so a changed default rhythm fails here.
    EXPECT_EQ(s.seed, sarnet::dsp::graph::seed());
    EXPECT_EQ(s.rhythm,
              (sarnet::dsp::graph::Steps{2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(s.gain, 1.0);
    EXPECT_EQ(s.pan, 0.0);
    EXPECT_TRUE(s.output);
    EXPECT_FALSE(s.x);
    EXPECT_FALSE(s.y);

    // Without "version" the format's version 1; an empty slot list reads
    // (validation refuses it).
    const GraphPatch empty = read(R"({"slots":[]})");
    EXPECT_EQ(empty.version, 1u);
    EXPECT_TRUE(empty.slots.empty());

    // The route gives only its two ends and its kind, and the mapping only its slot and parameter.
    // The rest must come out as parameter 0, amount 1.0, source mix and no feedback for the route,
    // and 0.0 and 1.0 as the last two members of the mapping.
    const GraphPatch with_route = read(R"({"slots":[],"routes":[{"from":1,"to":0,"kind":"excite"}],
                 "faces":[{"index":3,"targets":[{"slot":1,"param":2}]}]})");
    ASSERT_EQ(with_route.routes.size(), 1u);
    EXPECT_EQ(with_route.routes[0], (Route{1, 0, RouteKind::Excite, 0, 1.0, Signal::Mix, false}));
    ASSERT_EQ(with_route.faces.size(), 1u);
    // The face's name is absent from the text and must read as empty, with 0.0 for the member
    // after the index.
    EXPECT_EQ(with_route.faces[0], (Face{"", 3, 0.0, {Mapping{1, 2, 0.0, 1.0}}}));
}

// Columns count bytes from 1 and start afresh on each line; the empty text stops at column 0, as
// nothing was read. A missing field is reported at the brace that closes its record, a bad integer
// at its last digit. A repeated key is reported at the byte before its colon: column 49 when that
// is the closing quote, 50 when a blank stands between them.
TEST(GraphJsonRead, RefusedTextsNameTheFaultAndWhereReadingStopped) {
    // Arrays fill members by position, and the length in a message is the first position that has
    // no default. For a patch that is the slots at position 3, so both "[]" and a three-element
    // array give "invalid length 3". An array that is too long fails at its first surplus element:
    // the 7 in the rhythm of 17 is at column 72. The 128 arrays at the top never reach the depth
    // limit, because the second bracket already stands where the version, a u32, is expected.
    std::vector<Refused> cases = {
        {"no slots", "{\"version\":1}", "missing field `slots` at line 1 column 13"},
        {"route without kind", "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1}]}",
         "missing field `kind` at line 1 column 39"},
        {"kind Audio", "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":\"Audio\"}]}",
         "unknown variant `Audio`, expected one of `audio`, `mod`, `excite` at line 1 column 53"},
        {"source Mix",
         "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":\"mod\",\"source\":\"Mix\"}]}",
         "unknown variant `Mix`, expected one of `mix`, `left`, `right`, `envelope`, "
         "`displacement`, `strain`, `heat`, `state`, `attention` at line 1 column 66"},
        {"name twice", "{\"slots\":[],\"faces\":[{\"index\":0,\"name\":\"a\",\"name\":\"b\"}]}",
         "duplicate field `name` at line 1 column 49"},
        {"name twice, blank",
         "{\"slots\":[],\"faces\":[{\"index\":0,\"name\":\"a\",\"name\" : \"b\"}]}",
         "duplicate field `name` at line 1 column 50"},
        {"rhythm of 15",
         "{\"slots\":[{\"id\":0,\"engine\":0,\"rhythm\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}]}",
         "invalid length 15, expected an array of length 16 at line 1 column 69"},
        {"rhythm of 17",
         "{\"slots\":[{\"id\":0,\"engine\":0,\"rhythm\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7]}]}",
         "trailing characters at line 1 column 72"},
        {"step 256",
         "{\"slots\":[{\"id\":0,\"engine\":0,\"rhythm\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,256]}]}",
         "invalid value: integer `256`, expected u8 at line 1 column 72"},
        {"seed word 2^32", "{\"slots\":[{\"id\":0,\"engine\":0,\"seed\":[1,2,4294967296,4]}]}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 51"},
        {"seed of 3", "{\"slots\":[{\"id\":0,\"engine\":0,\"seed\":[1,2,3]}]}",
         "invalid length 3, expected an array of length 4 at line 1 column 43"},
        {"engine 1.0", "{\"slots\":[{\"id\":0,\"engine\":1.0}]}",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 30"},
        {"gain null", "{\"slots\":[{\"id\":0,\"engine\":0,\"gain\":null}]}",
         "invalid type: null, expected f64 at line 1 column 40"},
        {"invalid UTF-8",
         "{\"name\":\"a\xff"
         "b\",\"slots\":[]}",
         "invalid unicode code point at line 1 column 13"},
        {"encoded surrogate",
         "{\"name\":\"\xed"
         "\xa0"
         "\x80"
         "\",\"slots\":[]}",
         "invalid unicode code point at line 1 column 13"},
        {"character after the value", "{\"slots\":[]} x",
         "trailing characters at line 1 column 14"},
        {"second value", "{\"slots\":[]}{}", "trailing characters at line 1 column 13"},
        {"slot array [0]", "{\"slots\":[[0]]}",
         "invalid length 1, expected struct Slot with 10 elements at line 1 column 13"},
        {"patch array without slots", "[1,\"n\",1]",
         "invalid length 3, expected struct GraphPatch with 6 elements at line 1 column 9"},
        {"empty patch array", "[]",
         "invalid length 3, expected struct GraphPatch with 6 elements at line 1 column 2"},
        {"route array without kind", "{\"slots\":[],\"routes\":[[0,1]]}",
         "invalid length 2, expected struct Route with 7 elements at line 1 column 27"},
        {"slot array of 11",
         "{\"slots\":[[0,0,[],[1,2,3,4],[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],1,0,true,null,null,5]]}",
         "trailing characters at line 1 column 82"},
        {"face array empty", "{\"slots\":[],\"faces\":[[]]}",
         "invalid length 0, expected struct Face with 4 elements at line 1 column 23"},
        {"mapping array [3]", "{\"slots\":[],\"faces\":[{\"index\":0,\"targets\":[[3]]}]}",
         "invalid length 1, expected struct Mapping with 4 elements at line 1 column 46"},
        {"mapping without param",
         "{\"slots\":[],\"faces\":[{\"index\":0,\"targets\":[{\"slot\":1}]}]}",
         "missing field `param` at line 1 column 53"},
        {"slot without engine", "{\"slots\":[{\"id\":0}]}",
         "missing field `engine` at line 1 column 18"},
        {"missing key on line 3", "{\n  \"slots\": [\n    {\"id\": 0}\n  ]\n}",
         "missing field `engine` at line 3 column 13"},
        {"id twice", "{\"slots\":[{\"engine\":0,\"id\":0,\"id\":0}]}",
         "duplicate field `id` at line 1 column 33"},
        {"negative layers", "{\"layers\":-1,\"slots\":[]}",
         "invalid value: integer `-1`, expected u64 at line 1 column 12"},
        {"version 2^32", "{\"version\":4294967296,\"slots\":[]}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {"id beyond 64 bits", "{\"slots\":[{\"id\":18446744073709551616,\"engine\":0}]}",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 36"},
        {"id beyond signed 64 bits", "{\"slots\":[{\"id\":-9223372036854775809,\"engine\":0}]}",
         "invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 column 36"},
        {"id -0", "{\"slots\":[{\"id\":-0,\"engine\":0}]}",
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 18"},
        {"id with exponent", "{\"slots\":[{\"id\":1e2,\"engine\":0}]}",
         "invalid type: floating point `100.0`, expected u64 at line 1 column 19"},
        {"engine string", "{\"slots\":[{\"id\":0,\"engine\":\"1\"}]}",
         "invalid type: string \"1\", expected u64 at line 1 column 30"},
        {"engine boolean", "{\"slots\":[{\"id\":0,\"engine\":true}]}",
         "invalid type: boolean `true`, expected u64 at line 1 column 31"},
        {"name integer", "{\"name\":5,\"slots\":[]}",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"slots map", "{\"name\":\"a\",\"slots\":{}}",
         "invalid type: map, expected a sequence at line 1 column 20"},
        {"slot integer", "{\"slots\":[5]}",
         "invalid type: integer `5`, expected struct Slot at line 1 column 11"},
        {"seed string", "{\"slots\":[{\"id\":0,\"engine\":0,\"seed\":\"a\\n\\\"b\"}]}",
         "invalid type: string \"a\\n\\\"b\", expected an array of length 4 at line 1 column 44"},
        {"rhythm map", "{\"slots\":[{\"id\":0,\"engine\":0,\"rhythm\":{}}]}",
         "invalid type: map, expected an array of length 16 at line 1 column 38"},
        {"output integer", "{\"slots\":[{\"id\":0,\"engine\":0,\"output\":1}]}",
         "invalid type: integer `1`, expected a boolean at line 1 column 39"},
        {"params string", "{\"slots\":[{\"id\":0,\"engine\":0,\"params\":[1,\"2\"]}]}",
         "invalid type: string \"2\", expected f64 at line 1 column 44"},
        {"x sequence", "{\"slots\":[{\"id\":0,\"engine\":0,\"x\":[]}]}",
         "invalid type: sequence, expected f64 at line 1 column 33"},
        {"pan out of range", "{\"slots\":[{\"id\":0,\"engine\":0,\"pan\":1e400}]}",
         "number out of range at line 1 column 40"},
        {"kind integer", "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":1}]}",
         "expected value at line 1 column 47"},
        {"kind object not null",
         "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":{\"mod\":1}}]}",
         "invalid type: integer `1`, expected unit at line 1 column 54"},
        {"kind object of two",
         "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":{\"mod\":null,\"audio\":null}}]}",
         "expected value at line 1 column 57"},
        {"kind object unknown",
         "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":{\"Mod\":null}}]}",
         "unknown variant `Mod`, expected one of `audio`, `mod`, `excite` at line 1 column 52"},
        {"kind empty object", "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":{}}]}",
         "expected value at line 1 column 48"},
        {"feedback string",
         "{\"slots\":[],\"routes\":[{\"from\":0,\"to\":1,\"kind\":{\"mod\":null}, "
         "\"feedback\":\"yes\"}]}",
         "invalid type: string \"yes\", expected a boolean at line 1 column 76"},
        {"EOF in a list", "{\"slots\":[", "EOF while parsing a list at line 1 column 10"},
        {"EOF in an object", "{\"slots\":[]", "EOF while parsing an object at line 1 column 11"},
        {"EOF in a string", "{\"name\":\"ab", "EOF while parsing a string at line 1 column 11"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"EOF before a value",
         "{\"slots\":[],\"x\":", "EOF while parsing a value at line 1 column 16"},
        {"EOF after a comma", "{\"slots\":[],", "EOF while parsing a value at line 1 column 12"},
        {"no colon", "{\"slots\" []}", "expected `:` at line 1 column 10"},
        {"no comma in a list", "{\"slots\":[{\"id\":0,\"engine\":0} {}]}",
         "expected `,` or `]` at line 1 column 31"},
        {"no comma in an object", "{\"slots\":[] \"x\":1}",
         "expected `,` or `}` at line 1 column 13"},
        {"broken null", "{\"slots\":[],\"x\":nul}", "expected ident at line 1 column 20"},
        {"EOF in true", "{\"slots\":[],\"x\":tru", "EOF while parsing a value at line 1 column 19"},
        {"no value", "{\"slots\":[],\"x\":?}", "expected value at line 1 column 17"},
        {"leading zero", "{\"slots\":[],\"x\":01}", "invalid number at line 1 column 18"},
        {"lone minus", "{\"slots\":[],\"x\":-}", "invalid number at line 1 column 18"},
        {"no decimals", "{\"slots\":[],\"x\":1.}", "invalid number at line 1 column 19"},
        {"no exponent digits", "{\"slots\":[],\"x\":1e}", "invalid number at line 1 column 19"},
        {"EOF in an exponent", "{\"slots\":[],\"x\":1e+",
         "EOF while parsing a value at line 1 column 19"},
        {"invalid UTF-8 in an unknown key",
         "{\"slots\":[],\"x\":\"\xff"
         "\"}",
         "invalid unicode code point at line 1 column 19"},
        {"invalid escape", "{\"name\":\"a\\qb\",\"slots\":[]}",
         "invalid escape at line 1 column 12"},
        {"invalid hex digit", "{\"name\":\"\\u00g0\",\"slots\":[]}",
         "invalid escape at line 1 column 14"},
        {"EOF in a hex escape", "{\"name\":\"\\u00",
         "EOF while parsing a string at line 1 column 13"},
        {"tab in a string", "{\"name\":\"a\tb\",\"slots\":[]}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {"number key", "{1:2}", "key must be a string at line 1 column 2"},
        {"lone trailing surrogate", "{\"name\":\"\\udc00\",\"slots\":[]}",
         "lone leading surrogate in hex escape at line 1 column 15"},
        {"surrogate and a letter", "{\"name\":\"\\ud800\\u0041\",\"slots\":[]}",
         "lone leading surrogate in hex escape at line 1 column 21"},
        {"surrogate alone", "{\"name\":\"\\ud800x\",\"slots\":[]}",
         "unexpected end of hex escape at line 1 column 16"},
        {"trailing comma in an object", "{\"slots\":[],}", "trailing comma at line 1 column 13"},
        {"trailing comma in a list", "{\"slots\":[{\"id\":0,\"engine\":0,\"params\":[1,]}]}",
         "trailing comma at line 1 column 42"},
        {"trailing comma after a seed", "{\"slots\":[{\"id\":0,\"engine\":0,\"seed\":[1,2,3,4,]}]}",
         "trailing comma at line 1 column 46"},
        {"trailing comma in an unknown value", "{\"slots\":[],\"x\":[1,]}",
         "trailing comma at line 1 column 20"},
        {"128 levels", nested_under_patch(127), "recursion limit exceeded at line 1 column 146"},
        {"128 arrays at the top", std::string(128, '[') + std::string(128, ']'),
         "invalid type: sequence, expected u32 at line 1 column 1"},
    };
    // Failures here do not stop the loop, so one run lists all the rows that changed.
    for (const Refused& c : cases) {
        EXPECT_EQ(read_error(c.text), c.message) << c.what;
    }
}

// Checks both sides of the limit, then a text of about two megabytes. Its message names the same
// column as that of 127 arrays, since both stop at the 127th bracket, at 19 + 127 = 146, however
// much follows.
TEST(GraphJsonRead, NestingStopsAtTheLimitAndNotBefore) {
    // The patch object and 126 arrays: 127 levels.
    EXPECT_TRUE(from_json_bytes(nested_under_patch(126)));
    // One array more makes 128 levels, the first depth refused. The brackets are balanced, so
    // depth is the only reason to refuse it.
    EXPECT_FALSE(from_json_bytes(nested_under_patch(127)));
    // Far deeper than any stack could recurse: refused at the limit.
    EXPECT_EQ(read_error(nested_under_patch(1'000'000)),
              "recursion limit exceeded at line 1 column 146");
}

// Different spellings of one patch must give equal patches, so the comparison covers all that the
// patch's equality looks at, including members the texts leave out.
TEST(GraphJsonRead, AcceptedFormsReadLikeTheirPlainEquivalents) {
    // The gain is 2.0 and not the default 1.0, so a spelling whose gain got lost on the way would
    // not compare equal.
    const GraphPatch plain = read(R"({"slots":[{"id":0,"engine":0,"gain":2.0}]})");
    struct Same {
        const char* what;
        const char* text;
    };
    // The slot array has to write out parameters, seed and rhythm to reach the gain at position 5.
    // Its four seed words must therefore stay equal to the default seed that the plain text leaves
    // out, and its rhythm to the default rhythm. In the last row, 1e400 passes under an unknown
    // key though it is out of range for a gain or a pan, and "slots" and "id" inside an unknown
    // value do not count as keys of the patch.
    const Same same[] = {
        {"an integer for a number", R"({"slots":[{"id":0,"engine":0,"gain":2}]})"},
        {"x and y null", R"({"slots":[{"id":0,"engine":0,"gain":2,"x":null,"y":null}]})"},
        {"white space everywhere",
         " \r\n\t{ \"slots\" :\n[ { \"id\" : 0 , \"engine\" : 0 , \"gain\" : 2e0 } ] }\n "},
        {"keys in any order", R"({"slots":[{"gain":20e-1,"engine":0,"id":0}],"version":1})"},
        {"escaped key names", R"({"sl\u006fts":[{"id":0,"engine":0,"g\u0061in":2}]})"},
        {"slot as an array", R"({"slots":[[0,0,[],[3248586278,2207319468,424880046,2309737967],)"
                             R"([2,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0],2]]})"},
        {"patch as an array", R"([1,"",1,[{"id":0,"engine":0,"gain":2}],[],[]])"},
        {"unknown keys with any value",
         R"({"comment":"x","slots":[{"id":0,"color":{"r":[1,{"g":null}],"a":-1.5e-3},"engine":0,)"
         R"("gain":2,"notes":[true,false,"\ud83c\udfb9",{}]}],"extra":{"slots":5,"id":"x"},)"
         R"("big":1e400,"deep":[[[[[]]]]]})"},
    };
    // Only the spelling varies between rows; the expected patch was read once, above.
    for (const Same& c : same) {
        EXPECT_EQ(read(c.text), plain) << c.what;
    }

    // Unknown keys in every record, whatever their value.
    EXPECT_EQ(read(R"({"slots":[{"id":0,"engine":0}],"routes":[{"from":1,"to":0,"kind":"mod",)"
                   R"("color":[1,2]}],"faces":[{"index":2,"note":{"a":null},"targets":[)"
                   R"({"slot":1,"param":3,"curve":"log","min":0.5}]}]})"),
              read(R"({"slots":[{"id":0,"engine":0}],"routes":[{"from":1,"to":0,"kind":"mod"}],)"
                   R"("faces":[{"index":2,"targets":[{"slot":1,"param":3,"min":0.5}]}]})"));

    // The slot array [0, 0] is the slot object with only "id" and "engine".
    EXPECT_EQ(read(R"({"slots":[[0,0]]})"), read(R"({"slots":[{"id":0,"engine":0}]})"));

    // An enumeration value as text or as a one-key object with null.
    const GraphPatch kinds = read(R"({"slots":[],"routes":[
        {"from":1,"to":0,"kind":{"mod":null},"source":{ "attention" : null }},
        {"from":1,"to":0,"kind":"audio","source":"right","feedback":true,"param":7,"amount":-0.5},
        [2,0,"excite",1]]})");
    // The three routes are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(kinds.routes.size(), 3u);
    // The one-key object form works for the kind and the source alike, with blanks inside the
    // braces.
    EXPECT_EQ(kinds.routes[0], (Route{1, 0, RouteKind::Mod, 0, 1.0, Signal::Attention, false}));
    // The keys stand in another order than the members, and none of the values after the kind is a
    // default, so a swapped or dropped member shows.
    EXPECT_EQ(kinds.routes[1], (Route{1, 0, RouteKind::Audio, 7, -0.5, Signal::Right, true}));
    // The array form ends after the parameter, so amount, source and feedback take their defaults.
    EXPECT_EQ(kinds.routes[2], (Route{2, 0, RouteKind::Excite, 1, 1.0, Signal::Mix, false}));

    // Escapes and UTF-8 in strings.
    const GraphPatch named = read(
        "{\"name\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83c\\udfb9 caf\xC3\xA9\",\"slots\":[]}");
    EXPECT_EQ(named.name, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\xB9 caf\xC3\xA9");

    // Widths: the largest value of each fits.
    const GraphPatch widest = read(R"({"version":4294967295,"layers":18446744073709551615,)"
                                   R"("slots":[{"id":0,"engine":0,"seed":[4294967295,0,0,1],)"
                                   R"("rhythm":[255,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3]}]})");
    EXPECT_EQ(widest.version, 4294967295u);
    // 2^64 - 1 has no exact double; going through one would round it to 2^64, so this holds only
    // if integers are read as integers.
    EXPECT_EQ(widest.layers, 18446744073709551615u);
    // 255 is the largest step; 256 is among the refused texts.
    EXPECT_EQ(widest.slots[0].rhythm[0], 255);
    EXPECT_EQ(widest.slots[0].rhythm[15], 3);
    // Seed words are little-endian bytes.
    EXPECT_EQ(widest.slots[0].seed,
              (sarnet::dsp::graph::Seed{255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

// Compares exactly, without a tolerance: the literal beside each text is the double it must read
// to, so an error of one unit in the last place fails.
TEST(GraphJsonRead, NumbersReadToTheNearestDouble) {
    struct Case {
        const char* text;
        double value;
    };
    // The rows sit at the edges of the range: underflow to a zero that keeps its sign, the
    // smallest subnormal, the largest finite double, and integers at or past the 64-bit limits. In
    // the row of many zeros the fraction and the exponent cancel out to 1.0, so neither may be
    // rounded or cut off before the other is applied.
    const Case cases[] = {
        {"0.1", 0.1},
        {"-2.5", -2.5},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775808", -9223372036854775808.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.000000000000000000000000000001e30", 1.0},
        {"1E+2", 100.0},
    };
    for (const Case& c : cases) {
        // The gain serves as the carrier because it takes any finite double; reading does not hold
        // it to a narrower range.
        const GraphPatch p =
            read(std::string(R"({"slots":[{"id":0,"engine":0,"gain":)") + c.text + "}]}");
        ASSERT_EQ(p.slots.size(), 1u);
        EXPECT_EQ(p.slots[0].gain, c.value) << c.text;
        // 0.0 and -0.0 compare equal, so the line above would let "-1e-400" lose its sign; the
        // sign bit tells them apart.
        EXPECT_EQ(std::signbit(p.slots[0].gain), std::signbit(c.value)) << c.text;
    }
    // Overflow is an error and not an infinity, unlike underflow, which reads as zero. The number
    // starts at column 37 and its eight characters end at 44.
    EXPECT_EQ(read_error(R"({"slots":[{"id":0,"engine":0,"gain":-1.8e308}]})"),
              "number out of range at line 1 column 44");
}

// The text reader's result has two layers: the outer one says whether the text could be read, the
// inner one whether it held a patch. "null" succeeds in the outer layer and leaves the inner one
// empty.
TEST(GraphJsonRead, TheTextReaderTakesNullAsNoPatchTheByteReaderRefusesIt) {
    for (const char* text : {"null", " null ", "\n\tnull\r\n"}) {
        const auto p = from_json_text(text);
        // Must hold before the next line looks inside the result.
        ASSERT_TRUE(p) << text << ": " << p.error();
        EXPECT_FALSE(p->has_value()) << text;
    }
    // The word is read to its end before its type is refused, hence column 4.
    EXPECT_EQ(from_json_bytes("null").error(),
              "invalid type: null, expected struct GraphPatch at line 1 column 4");
    // A text that merely starts like null is still an error and not an absent patch: cut short it
    // is an EOF, with a wrong letter it is a bad word, and with something after it the surplus is
    // refused.
    EXPECT_EQ(from_json_text("nul").error(), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(from_json_text("null x").error(), "trailing characters at line 1 column 6");
    EXPECT_EQ(from_json_text("nulL").error(), "expected ident at line 1 column 4");
    EXPECT_EQ(from_json_text("  ").error(), "EOF while parsing a value at line 1 column 2");

    // The counterpart of null: even a patch with no slots fills the inner layer.
    const auto some = from_json_text(R"({"slots":[]})");
    ASSERT_TRUE(some) << some.error();
    ASSERT_TRUE(some->has_value());
    // The star reaches the inner layer and the arrow the patch in it, which is why both layers are
    // asserted first.
    EXPECT_TRUE((*some)->slots.empty());
}

// The bad sequences are an overlong slash in two and in three bytes, a code point above U+10FFFF,
// a continuation byte on its own, and a lead byte with nothing to continue it.
TEST(GraphJsonRead, TheTextReaderChecksUtf8LikeTheByteReader) {
    // A text holds whatever bytes its writer put there.
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\x80", "\xC3"}) {
        // The text ends in a quote and a brace, so the closing quote is at column size - 1. The
        // error is expected there and not at the bad byte: with "\x80" the bad byte is at column
        // 21 and the message says 22. After "\xC3" the quote must still end the string rather than
        // be taken as part of the character.
        const std::string text = std::string("{\"slots\":[],\"name\":\"") + bad + "\"}";
        EXPECT_EQ(from_json_text(text).error(),
                  "invalid unicode code point at line 1 column " + std::to_string(text.size() - 1))
            << text;
    }
}
