/*
 * Runs the parser on short literal texts and on generated deep nesting, checking accepted values,
 * refusals and the wording of errors.
 */
#include "framework/files/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quillory::framework::files;

namespace {

// A depth of 2 gives "[[]]"; the innermost array is empty.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

} // namespace

TEST(JsonReader, TakesOneValueWithWhiteSpaceAround) {
    const auto doc = parse_json(" {\"a\": [1, 2.5, \"x\", null, true]} \n");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ((*doc)["a"][1].get<double>(), 2.5);
    // Numbers without a minus sign are stored as unsigned; -1 is a signed integer.
    EXPECT_TRUE((*doc)["a"][0].is_number_unsigned());
    EXPECT_TRUE(parse_json("-1")->is_number_integer());
    // A repeated member keeps its last value.
    EXPECT_EQ((*parse_json("{\"k\": 1, \"k\": 2}"))["k"], 2);
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneJsonValue) {
    const char* bad[] = {
        "",                  // nothing
        "{} x",              // trailing characters
        "{} {}",             // two values
        "\xEF\xBB\xBF{}",    // byte order mark
        "{\"a\": \"\xFF\"}", // invalid UTF-8
        "{\"a\": 1,}",       // trailing comma
        "// note\n{}",       // comments
        "[1, 2",             // unterminated
    };
    for (const char* text : bad) {
        const auto doc = parse_json(text);
        EXPECT_FALSE(doc) << text;
        EXPECT_FALSE(doc.error().empty()) << text;
        // The builder strips the library's bracketed tag from the text.
        EXPECT_EQ(doc.error().find("[json.exception"), std::string::npos) << doc.error();
    }
}

TEST(JsonReader, NestingBeyondTheLimitIsRefusedWithoutRecursion) {
    EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
    const auto deeper = parse_json(nested(kMaxJsonDepth + 1));
    ASSERT_FALSE(deeper);
    EXPECT_NE(deeper.error().find("nesting deeper than 128"), std::string::npos);
    // Far deeper than any stack could recurse: refused all the same.
    EXPECT_FALSE(parse_json(nested(2'000'000)));
    // No closing bracket is needed for the refusal: the 129th opening one already stops the
    // parser.
    EXPECT_FALSE(parse_json(std::string(2'000'000, '[')));
    // The object counts as a level as well, so 128 arrays inside it make 129.
    EXPECT_FALSE(parse_json(std::string("{\"a\":").append(nested(kMaxJsonDepth)).append("}")));
}
