/*
 * Tables and literal byte strings pin down the file name check, white space trimming, lower-case
 * keys and UTF-8 decoding, with invalid bytes included for the text helpers.
 */
#include "framework/files/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace quillory::framework::files;

TEST(SafeFileName, NoNameLeavesItsFolder) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        bool plain;  // with leading dots allowed
        bool hidden; // with leading dots refused
    };
    // Among names made of dots only "." and ".." are special; "..." is an ordinary one. The s
    // suffix keeps the bytes after the NUL, which a plain literal would lose on conversion.
    const Case cases[] = {
        {"Init", true, true},   {"Warm pad.", true, true}, {".x", true, false},
        {"...", true, false},   {"", false, false},        {".", false, false},
        {"..", false, false},   {"a/b", false, false},     {"../up", false, false},
        {"/abs", false, false}, {"a\\b", false, false},    {"a\0b"s, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_file_name(c.name), c.plain) << c.name;
        EXPECT_EQ(is_safe_file_name(c.name, {.allow_leading_dot = false}), c.hidden) << c.name;
    }
}

TEST(TextHelpers, TrimmingRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space(" \t\nInit\r "), "Init");
    // NO-BREAK SPACE, EM SPACE and IDEOGRAPHIC SPACE are white space; the
    // ZERO WIDTH SPACE is not.
    EXPECT_EQ(trim_white_space("\xC2\xA0\xE2\x80\x83Pad\xE3\x80\x80"), "Pad");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8BPad"), "\xE2\x80\x8BPad");
    EXPECT_EQ(trim_white_space("  a b  "), "a b");
    // An invalid byte is kept as it is while the spaces around it still go.
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
}

TEST(TextHelpers, LowerCaseKeysFoldBeyondAscii) {
    EXPECT_EQ(lower_case_key("Pad"), "pad");
    EXPECT_EQ(lower_case_key("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9"); // ÉTÉ
    EXPECT_EQ(lower_case_key("\xCE\xA3"), "\xCF\x83");                   // Greek sigma
    EXPECT_EQ(lower_case_key("a\xFF"), "a\xFF");
}

TEST(TextHelpers, Utf8IsDecodedStrictly) {
    // One ASCII letter and the three-byte euro sign make two code points.
    EXPECT_EQ(decode_utf8("a\xE2\x82\xAC")->size(), 2u);
    EXPECT_FALSE(decode_utf8("\xC0\xAF"));         // overlong solidus
    EXPECT_FALSE(decode_utf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(decode_utf8("\xF4\x90\x80\x80")); // beyond U+10FFFF
    // The invalid byte becomes U+FFFD. The literals are split because \xFFb would be read as one
    // longer hex escape.
    EXPECT_EQ(valid_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
}
