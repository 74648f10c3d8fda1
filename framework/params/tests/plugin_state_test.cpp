/*
 * Tests for the saved plugin state, a record of a version, typed parameter values and text fields
 * that is written as JSON. A small parameter tree is turned into a record, and values are applied
 * back to such a tree to see which kinds each parameter takes. Other tests build records by hand
 * or feed raw text to the reader, to pin the exact bytes written, the bit patterns of floats and
 * the inputs that are refused. Reading and writing exist both as text and as a nlohmann value
 * tree, and several tests require the two to agree.
 */
#include "framework/params/plugin_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace quillory::framework;

namespace {

// Parameters of each kind used here, listed in param_map() in an order that is not alphabetical,
// so that the sorted output can't come from the listing order by chance.
struct Tree final : Params {
    FloatParam gain{"Gain", 0.25f, FloatRange::linear(0.0f, 1.0f)};
    IntParam count{"Count", -3, IntRange::linear(-10, 10)};
    BoolParam on{"On", true};
    EnumParamInner mode{"Mode", 0, {"Tape", "Clean"}, {"tape", "clean"}};
    // Without a list of ids this one is saved by index: the default 3 becomes {"i32":3}, while
    // mode is saved as the text "tape".
    EnumParamInner speed{"Speed", 3, {"a", "b", "c", "d", "e"}};
    ParamList param_map() override {
        return {{"on", on, ""},
                {"gain", gain, ""},
                {"mode", mode, ""},
                {"count", count, ""},
                {"speed", speed, ""}};
    }
    // The first value needs each sort of escape: quotes, a line feed, a backslash and a control
    // character. The keys are given in reverse order, so the writer's sorting shows here too.
    FieldMap serialize_fields() const override {
        return {{"name", "Warm \"pad\"\n\\\x01"}, {"cald_state", "00ff"}};
    }
};

// Keeps the id and the parameter of each entry and drops the third member. The handles refer to
// the tree's own parameters, so the tree has to outlive the result.
std::vector<std::pair<std::string, ParamPtr>> ids_of(Params& tree) {
    std::vector<std::pair<std::string, ParamPtr>> out;
    for (const auto& e : tree.param_map()) out.emplace_back(e.id, e.param);
    return out;
}

// Gives depth arrays inside each other, the innermost one empty: nested(3) is "[[[]]]".
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Comparing bits tells -0.0f from 0.0f, which == treats as equal.
uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

} // namespace

TEST(PluginState, WritesTheCompactRecordInKeyOrder) {
    Tree tree;
    const auto ids = ids_of(tree);
    const PluginState state = serialize_object(tree, ids);
    const std::string text = state.serialize();
    // The whole text is fixed byte for byte: version, params, fields, with sorted keys inside the
    // last two and no white space. Changing the version that is written means changing this text
    // as well.
    EXPECT_EQ(text, R"({"version":"0.6.3","params":{"count":{"i32":-3},"gain":{"f32":0.25},)"
                    R"("mode":{"string":"tape"},"on":{"bool":true},"speed":{"i32":3}},)"
                    R"("fields":{"cald_state":"00ff","name":"Warm \"pad\"\n\\\u0001"}})");
    EXPECT_EQ(serialize_object(tree, ids).serialize(), text);
    // The reader returns an optional, so this fails both when the text is refused and when any
    // part of the record differs.
    EXPECT_EQ(deserialize_json(text), state);
    EXPECT_EQ(state.clone(), state);
}

TEST(PluginState, SavedValuesApplyOnlyToTheirKind) {
    Tree tree;
    struct Case {
        ParamPtr p;
        ParamValue v;
        bool taken;
    };
    // The rows run in order on one tree, so a refused row meets the value that an earlier row set.
    // For mode the id "clean" is taken, but the display name "Clean" is not.
    const Case cases[] = {
        {tree.gain, ParamValue::f32(0.75f), true},
        {tree.gain, ParamValue::i32(1), false},
        {tree.gain, ParamValue::f32(std::numeric_limits<float>::quiet_NaN()), false},
        {tree.gain, ParamValue::f32(std::numeric_limits<float>::infinity()), false},
        {tree.count, ParamValue::i32(7), true},
        {tree.count, ParamValue::f32(7.0f), false},
        {tree.on, ParamValue::boolean(false), true},
        {tree.on, ParamValue::string("true"), false},
        {tree.mode, ParamValue::string("clean"), true},
        {tree.mode, ParamValue::string("Clean"), false},
        {tree.speed, ParamValue::i32(1), true},
        {tree.speed, ParamValue::boolean(true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_saved_value(c.p, c.v), c.taken) << c.p.name();
    }
    // Still 0.75 after an integer, a NaN and an infinity were offered, so a refused value leaves
    // the parameter as it was.
    EXPECT_EQ(tree.gain.value(), 0.75f);
    EXPECT_EQ(tree.count.value(), 7);
    EXPECT_FALSE(tree.on.value());
    EXPECT_EQ(tree.mode.index(), 1);
    EXPECT_EQ(tree.speed.index(), 1);
    EXPECT_EQ(saved_value(tree.mode), ParamValue::string("clean"));
    EXPECT_EQ(saved_value(tree.speed), ParamValue::i32(1));
}

TEST(PluginState, EveryFiniteFloatRoundTripsBitExactly) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    std::vector<float> values = {
        -0.0f, 0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
        // Its shortest text rounds to another float when read through a double.
        std::bit_cast<float>(0x15ae43fdu), std::bit_cast<float>(0x95ae43fdu)};
    const size_t total = 1'000'000;
    while (values.size() < total) {
        // Random bit patterns spread over all exponents, where random numbers from a range would
        // hardly touch the tiny ones. Patterns that are NaN or infinite are drawn again.
        const float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        if (std::isfinite(f)) values.push_back(f);
    }
    // Has to divide total evenly, here into 50 records, or the inner loops would read past the end
    // of values.
    const size_t per_record = 20'000;
    for (size_t start = 0; start < total; start += per_record) {
        PluginState state;
        char key[16];
        for (size_t n = start; n < start + per_record; ++n) {
            // Zero padding makes the text order of the keys equal to their number order: p0000009
            // comes before p0000010, while p9 would come after p10. The check below relies on this
            // when it walks the map and values in step.
            std::snprintf(key, sizeof key, "p%07zu", n);
            state.params.emplace(key, ParamValue::f32(values[n]));
        }
        const auto back = deserialize_json(state.serialize());
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(back->params.size(), per_record);
        auto it = back->params.begin();
        for (size_t n = start; n < start + per_record; ++n, ++it) {
            ASSERT_NE(it->second.if_f32(), nullptr);
            ASSERT_EQ(bits(*it->second.if_f32()), bits(values[n])) << it->first;
        }
        // The first record is enough here, since it holds the hand-picked edge values from the
        // head of the list.
        if (start == 0) {
            // The value-tree form, directly and through its own text.
            const nlohmann::json tree = state.serialize_json();
            for (const auto& read :
                 {PluginState::deserialize(tree), deserialize_json(tree.dump())}) {
                ASSERT_TRUE(read.has_value());
                auto a = read->params.begin();
                for (auto b = state.params.begin(); b != state.params.end(); ++a, ++b) {
                    ASSERT_EQ(bits(*a->second.if_f32()), bits(*b->second.if_f32())) << a->first;
                }
            }
        }
    }
}

TEST(PluginState, WhatIsWrittenAlwaysReadsBack) {
    PluginState state;
    state.version = "0.6.3";
    // JSON has no number for NaN or infinity, so these two entries are left out of the text
    // instead of making it unreadable.
    state.params.emplace("nan", ParamValue::f32(std::numeric_limits<float>::quiet_NaN()));
    state.params.emplace("inf", ParamValue::f32(-std::numeric_limits<float>::infinity()));
    state.params.emplace("ok", ParamValue::f32(0.1f));
    state.params.emplace("bad\xff", ParamValue::string("x\xc3"));
    // An encoded surrogate, then a code point above U+10FFFF, then a valid euro sign. The bad
    // bytes are replaced one by one, giving three and four replacement characters, and the euro
    // sign stays.
    state.fields.emplace("blob", "\xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82\xac");
    const std::string text = state.serialize();
    EXPECT_EQ(text, "{\"version\":\"0.6.3\",\"params\":{\"bad\xef\xbf\xbd\":{\"string\":"
                    "\"x\xef\xbf\xbd\"},\"ok\":{\"f32\":0.1}},\"fields\":{\"blob\":\"\xef\xbf\xbd"
                    "\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
                    "\xe2\x82\xac\"}}");
    const auto back = deserialize_json(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->params.size(), 2u);
    EXPECT_EQ(back->params.count("nan"), 0u);
    const nlohmann::json tree = state.serialize_json();
    // nlohmann sorts object keys, so both sides go through its dump to get the same member order.
    // This also pins the number in the tree: 0.1f simply widened to a double would print as
    // 0.10000000149011612, not 0.1.
    EXPECT_EQ(tree.dump(), nlohmann::json::parse(text).dump());
    // Compared with back, not with state, because state still holds the non-finite values and the
    // invalid bytes.
    EXPECT_EQ(PluginState::deserialize(tree), back);
}

TEST(PluginState, ReaderAcceptsExactlyTheRecord) {
    // Lacks the opening brace, so each case that uses it puts one in front.
    const std::string ok_tail = R"("params":{},"fields":{}})";
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    };
    // Limits are tested from both sides: 2147483647 reads as i32 and 2147483648 does not; 1e-50
    // reads as f32 although it is too small for a float, but 1e39 is too large. The enclosing
    // object counts as a level, so 127 arrays inside it make 128 levels and pass, and 128 arrays
    // fail. A repeated member of the record itself is refused, even an unknown one, while a
    // repeated parameter key is allowed.
    const Case cases[] = {
        {"no version", R"({"params":{},"fields":{}})", true},
        {"any member order", R"({"fields":{"k":"v"},"params":{},"version":"v"})", true},
        {"array form", R"(["0.6.3",{"p":{"bool":false}},{"k":"v"}])", true},
        {"extra member skipped", R"({"version":"x","params":{},"fields":{},"extra":[1,2,3]})",
         true},
        {"white space around", " \t\r\n{\"params\":{},\"fields\":{}}\n", true},
        {"trailing line feed", "{\"version\":\"x\"," + ok_tail + "\n", true},
        {"f32 from an integer", R"({"params":{"p":{"f32":2}},"fields":{}})", true},
        {"f32 below the float range", R"({"params":{"p":{"f32":1e-50}},"fields":{}})", true},
        {"i32 bounds", R"({"params":{"a":{"i32":-2147483648},"b":{"i32":2147483647}},"fields":{}})",
         true},
        {"later key replaces", R"({"params":{"p":{"i32":1},"p":{"i32":2}},"fields":{}})", true},
        {"nesting at the limit", R"({"params":{},"fields":{},"x":)" + nested(127) + "}", true},
        {"escapes", R"({"version":"\u00e9\ud83d\ude00\/","params":{},"fields":{}})", true},

        {"no fields", R"({"version":"0.6.3","params":{}})", false},
        {"no params", R"({"version":"0.6.3","fields":{}})", false},
        {"duplicate version", R"({"version":"1","version":"2","params":{},"fields":{}})", false},
        {"duplicate params", R"({"params":{},"params":{},"fields":{}})", false},
        {"duplicate extra member", R"({"x":1,"x":1,"params":{},"fields":{}})", false},
        {"version not a string", R"({"version":1,"params":{},"fields":{}})", false},
        {"i32 with a fraction", R"({"params":{"p":{"i32":1.5}},"fields":{}})", false},
        {"i32 with an exponent", R"({"params":{"p":{"i32":1e2}},"fields":{}})", false},
        {"i32 out of range", R"({"params":{"p":{"i32":2147483648}},"fields":{}})", false},
        {"i32 below range", R"({"params":{"p":{"i32":-2147483649}},"fields":{}})", false},
        {"tag in upper case", R"({"params":{"p":{"F32":2}},"fields":{}})", false},
        {"f32 null", R"({"params":{"p":{"f32":null}},"fields":{}})", false},
        {"f32 text", R"({"params":{"p":{"f32":"1"}},"fields":{}})", false},
        {"f32 beyond the float range", R"({"params":{"p":{"f32":1e39}},"fields":{}})", false},
        {"bool from a number", R"({"params":{"p":{"bool":1}},"fields":{}})", false},
        {"string from a number", R"({"params":{"p":{"string":5}},"fields":{}})", false},
        {"bare tag", R"({"params":{"p":"f32"},"fields":{}})", false},
        {"empty value", R"({"params":{"p":{}},"fields":{}})", false},
        {"two tags", R"({"params":{"p":{"f32":1,"i32":1}},"fields":{}})", false},
        {"field not a string", R"({"params":{},"fields":{"k":1}})", false},
        {"params an array", R"({"params":[],"fields":{}})", false},
        {"trailing data", "{\"version\":\"x\"," + ok_tail + " x", false},
        {"array of two", R"(["0.6.3",{}])", false},
        {"array of four", R"(["0.6.3",{},{},{}])", false},
        {"array version a number", R"([1,{},{}])", false},
        {"a text", R"("record")", false},
        {"empty", "", false},
        {"cut short", R"({"params":{},"fields":{})", false},
        {"nesting past the limit", R"({"params":{},"fields":{},"x":)" + nested(128) + "}", false},
        {"invalid UTF-8", "{\"version\":\"\xff\"," + ok_tail, false},
        {"lone surrogate", R"({"version":"\ud800","params":{},"fields":{}})", false},
        {"byte order mark", "\xEF\xBB\xBF{" + ok_tail, false},
        {"comment", "/**/{" + ok_tail, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deserialize_json(c.text).has_value(), c.reads) << c.what;
    }

    // A missing version leaves the member at its default, so the result equals a fresh record.
    const auto minimal = deserialize_json(R"({"params":{},"fields":{}})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, PluginState{});
    const auto array = deserialize_json(R"(["0.6.3",{},{}])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->version, "0.6.3");
    // The later entry replaces kind and value together: the f32 is gone and only the string
    // remains.
    const auto replaced =
        deserialize_json(R"({"params":{"p":{"f32":2},"p":{"string":"t"}},"fields":{}})");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->params.at("p"), ParamValue::string("t"));
    // The tag decides the kind, not the way the number is written: 2 under "f32" becomes the float
    // 2.0.
    EXPECT_EQ(deserialize_json(R"({"params":{"p":{"f32":2}},"fields":{}})")->params.at("p"),
              ParamValue::f32(2.0f));
}

TEST(PluginState, ValueTreeReadKeepsTheRules) {
    using nlohmann::json;
    EXPECT_TRUE(PluginState::deserialize(json::parse(R"({"params":{},"fields":{}})")));
    EXPECT_FALSE(PluginState::deserialize(json::parse(R"({"params":{}})")));
    // nlohmann parses 1.0 as a floating-point number, and that is refused for i32 even though its
    // value is whole.
    EXPECT_FALSE(
        PluginState::deserialize(json::parse(R"({"params":{"p":{"i32":1.0}},"fields":{}})")));
    // The root is an array with one element, not the three of the array form, and 201 arrays deep
    // in total. The read has to come back empty.
    EXPECT_FALSE(PluginState::deserialize(json::parse("[" + nested(200) + "]")));
}
