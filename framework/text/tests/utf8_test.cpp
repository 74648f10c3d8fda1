/*
 * Checks the UTF-8 and UTF-16 codec with tables of inputs and the results they must give. The
 * decoding tests look at a single sequence at the start of a text, where length 0 means refusal.
 * The repair test runs three readers over the same bytes, since all of them rest on the same
 * sequence decoder and must agree on what is valid. The encoding test goes from a code point to
 * its units and back in both encodings. The tests share only the hex helper and keep no state.
 */
#include "framework/text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::framework::text {
namespace {

using namespace std::string_view_literals;

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // The cast has to come before the shift: where char is signed, a byte such as 0xE2 is
        // negative and would give a negative index into kDigits. As unsigned it splits into 14 and
        // 2, printed as "E2 ".
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
    return out;
}

TEST(Utf8, DecodesShortestFormsAndRefusesEveryOtherSequence) {
    // Rows sit on both edges of each length, where a wrong comparison would show. The NUL row
    // needs the sv suffix, because a plain literal would be measured up to its first NUL and
    // become the empty text. "\xE2" and "A\xAC" are separate literals because a hex escape takes
    // in every hex digit that follows it, and A is one.
    const struct {
        std::string_view bytes;
        char32_t code;      // of the first sequence
        std::size_t length; // 0: no valid sequence starts here
    } cases[] = {
        {"A", U'A', 1},
        {"\0"sv, 0, 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xC3\xA9", 0xE9, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3}, // the last value below the surrogates
        {"\xEE\x80\x80", 0xE000, 3}, // the first above them
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF0\x9F\x8E\xB9", 0x1F3B9, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xE2\x82\xAC"
         "rest",
         0x20AC, 3}, // only the first sequence counts
        // Overlong forms.
        {"\xC0\x80", 0, 0},
        {"\xC1\xBF", 0, 0},
        {"\xE0\x80\x80", 0, 0},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xF0\x80\x80\x80", 0, 0},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        // Surrogates.
        {"\xED\xA0\x80", 0, 0},
        {"\xED\xBF\xBF", 0, 0},
        // Beyond U+10FFFF, and bytes that start nothing.
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xF8\x88\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\x80", 0, 0},
        {"\xBF", 0, 0},
        // Cut short, or broken by a byte that is not a continuation.
        {"\xC3", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xF0\x9F\x8E", 0, 0},
        {"\xE2"
         "A\xAC",
         0, 0},
        {"\xF0\x9F\xC3\xA9", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const Sequence s = utf8_sequence_at(c.bytes);
        EXPECT_EQ(s.length, c.length) << hex(c.bytes);
        // The code of a refused row is only a filler, so a refusal is judged by its length alone.
        if (c.length != 0) {
            EXPECT_EQ(std::uint32_t(s.code), std::uint32_t(c.code)) << hex(c.bytes);
        }
    }
}

// Replacement goes byte by byte, not once per broken sequence. ED A0 80 gives three U+FFFD: the
// surrogate is refused at ED, reading resumes one byte later, and A0 and 80 are then refused as
// stray continuation bytes.
TEST(Utf8, ReplacesEachByteThatStartsNoSequence) {
    const struct {
        std::string_view bytes;
        std::u32string codes;
        std::string_view repaired;
        bool valid;
    } cases[] = {
        {"a\xE2\x82\xAC", U"a\u20AC", "a\xE2\x82\xAC", true},
        {"", U"", "", true},
        {"a\xFF"
         "b",
         U"a\uFFFD"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         false},
        {"\xE2\x82", U"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"\xC0\xAF", U"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"\xED\xA0\x80"
         "x",
         U"\uFFFD\uFFFD\uFFFDx", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx", false},
        {"\xF0\x9F\x8E\xB9\x80", U"\U0001F3B9\uFFFD", "\xF0\x9F\x8E\xB9\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        std::u32string codes;
        // The loop has no step of its own: next_code_point moves i by at least one, even on a
        // refused byte, so it ends.
        for (std::size_t i = 0; i < c.bytes.size();) codes.push_back(next_code_point(c.bytes, i));
        EXPECT_EQ(codes, c.codes) << hex(c.bytes);
        EXPECT_EQ(valid_utf8(c.bytes), c.repaired) << hex(c.bytes);
        const auto decoded = decode_utf8(c.bytes);
        // Empty text counts as valid, so it must give an empty vector and not nullopt.
        ASSERT_EQ(decoded.has_value(), c.valid) << hex(c.bytes);
        if (decoded) {
            EXPECT_EQ(std::u32string(decoded->begin(), decoded->end()), c.codes);
        }
    }
}

// The UTF-16 column can be checked by hand: 0x1F3B9 less 0x10000 is 0xF3B9, whose upper bits 0x3C
// give D83C and whose low ten bits 0x3B9 give DFB9.
TEST(Utf8, EncodesEachLengthAndDecodesItBack) {
    const struct {
        char32_t code;
        std::string_view utf8;
        std::u16string_view utf16;
    } cases[] = {
        {0x0, "\0"sv, u"\0"sv},
        {0x41, "A", u"A"},
        {0x7F, "\x7F", u"\x7F"},
        {0x80, "\xC2\x80", u"\x80"},
        {0x7FF, "\xDF\xBF", u"\x7FF"},
        {0x800, "\xE0\xA0\x80", u"\x800"},
        {0xFFFD, "\xEF\xBF\xBD", u"\xFFFD"},
        {0xFFFF, "\xEF\xBF\xBF", u"\xFFFF"},
        {0x10000, "\xF0\x90\x80\x80", u"\xD800\xDC00"},
        {0x1F3B9, "\xF0\x9F\x8E\xB9", u"\xD83C\xDFB9"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    };
    for (const auto& c : cases) {
        std::string utf8;
        append_utf8(utf8, c.code);
        EXPECT_EQ(utf8, c.utf8) << std::hex << std::uint32_t(c.code);
        const Sequence back = utf8_sequence_at(utf8);
        EXPECT_EQ(std::uint32_t(back.code), std::uint32_t(c.code));
        // A length equal to the whole string shows that exactly one sequence was written. It also
        // tells a real U+FFFD, which decodes with length 3, from a refusal.
        EXPECT_EQ(back.length, utf8.size());

        std::u16string utf16;
        append_utf16(utf16, c.code);
        EXPECT_EQ(utf16, c.utf16) << std::hex << std::uint32_t(c.code);
        const Sequence back16 = utf16_sequence_at(utf16);
        EXPECT_EQ(std::uint32_t(back16.code), std::uint32_t(c.code));
        EXPECT_EQ(back16.length, utf16.size());
    }
}

// Covers the units on either side of the surrogate range, then each way a pair can be broken. In
// the valid pair the trailing x must not count towards the length of 2.
TEST(Utf16, PairsEverySurrogateOrRefusesIt) {
    const struct {
        std::u16string_view units;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {u"A", U'A', 1},
        {u"\xD7FF", 0xD7FF, 1},
        {u"\xE000", 0xE000, 1},
        {u"\xD83C\xDFB9"
         "x",
         0x1F3B9, 2},
        {u"\xD83C", 0, 0}, // a high surrogate at the end
        {u"\xD83C"
         "A",
         0, 0},                  // followed by no low one
        {u"\xD83C\xD83C", 0, 0}, // followed by another high one
        {u"\xDFB9", 0, 0},       // a low surrogate first
        {u"\xDC00\xD800", 0, 0}, // a pair the wrong way round
        {u"", 0, 0},
    };
    for (const auto& c : cases) {
        const Sequence s = utf16_sequence_at(c.units);
        EXPECT_EQ(s.length, c.length) << std::u16string(c.units).size();
        if (c.length != 0) {
            EXPECT_EQ(std::uint32_t(s.code), std::uint32_t(c.code));
        }
    }
}

} // namespace
} // namespace quillory::framework::text
