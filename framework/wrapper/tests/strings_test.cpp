#include <gtest/gtest.h>

#include <string>

#include "framework/wrapper/strings.hpp"

namespace {

using quillory::framework::strlcpy8;
using quillory::framework::u16strlcpy;

TEST(U16strlcpy, CopiesCutsAndRefuses) {
    using namespace std::string_view_literals;
    const struct {
        std::size_t dest_len;
        std::string_view src;
        std::u16string expected; // what the field holds afterwards, up to its zero
        bool written;
    } cases[] = {
        {4, "abcdef", u"abc", true},
        {4, "abc", u"abc", true},
        {4, "a\0b"sv, u"", false}, // a zero character anywhere: nothing written
        {0, "abc", u"", false},    // no room at all
        {1, "abc", u"", true},     // room only for the zero
        {8, "Gr\xC3\xBC\xC3\x9F", u"Gr\u00FC\u00DF", true},
        {8, "\xF0\x9F\x8E\xB9", u"\U0001F3B9", true}, // a surrogate pair
        {2, "\xF0\x9F\x8E\xB9", u"\xD83C", true},     // the cut splits the pair
        {8,
         "a\xFF"
         "b",
         u"a\uFFFD"
         "b",
         true}, // malformed input
    };
    for (const auto& c : cases) {
        char16_t field[8];
        std::fill(std::begin(field), std::end(field), u'#');
        u16strlcpy(field, c.dest_len, c.src);
        if (!c.written) {
            EXPECT_EQ(field[0], u'#') << c.src;
            continue;
        }
        EXPECT_EQ(std::u16string(field), c.expected) << c.src;
        EXPECT_EQ(field[c.expected.size()], u'\0');
    }
}

TEST(Strlcpy8, CutsBytesAndTerminates) {
    char field[4];
    strlcpy8(field, "abcdef");
    EXPECT_STREQ(field, "abc");
    strlcpy8(field, "");
    EXPECT_STREQ(field, "");
}

} // namespace
