#pragma once
// UTF-8 and UTF-16, one codec for the whole project: VST3's UTF-16 text
// fields, preset names and files, the state document and the text the
// editor draws all decode and encode here.
//
// Valid UTF-8 is the shortest form of a Unicode scalar value: overlong forms,
// surrogates (U+D800..U+DFFF), values beyond U+10FFFF, stray continuation
// bytes and sequences cut short are not. Valid UTF-16 pairs every surrogate.
// Each caller chooses what to do with invalid input (refuse the text, or
// take U+FFFD for each byte or unit that starts no valid sequence).
//
// Header-only, no allocation except in the functions that return or append
// to strings; usable on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::framework::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of the sequence at the start of a text and its length in
// code units; length 0 when no valid sequence starts there (or the text is
// empty).
struct Sequence {
    char32_t code = 0;
    std::size_t length = 0;
};

constexpr Sequence utf8_sequence_at(std::string_view s) noexcept {
    if (s.empty()) return {};
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return {c, 1};
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1)) return {};
        return {(char32_t(c & 0x1F) << 6) | (b(1) & 0x3F), 2};
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return {};
        if (c == 0xE0 && b(1) < 0xA0) return {}; // overlong
        if (c == 0xED && b(1) > 0x9F) return {}; // surrogate
        return {(char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return {};
        if (c == 0xF0 && b(1) < 0x90) return {}; // overlong
        if (c == 0xF4 && b(1) > 0x8F) return {}; // beyond U+10FFFF
        return {(char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                    (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F),
                4};
    }
    return {};
}

// The code point at text[i] (i < text.size()), advancing i past it; a byte
// that starts no valid sequence gives U+FFFD and advances i by one.
constexpr char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
    const Sequence s = utf8_sequence_at(text.substr(i));
    if (s.length == 0) {
        ++i;
        return kReplacementCharacter;
    }
    i += s.length;
    return s.code;
}

// The scalar values of valid UTF-8; nothing when the text is not valid.
inline std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Sequence s = utf8_sequence_at(text);
        if (s.length == 0) return std::nullopt;
        out.push_back(s.code);
        text.remove_prefix(s.length);
    }
    return out;
}

// The text with each byte that starts no valid sequence replaced by U+FFFD.
inline std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = utf8_sequence_at(text).length;
        out.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(0, n));
        text.remove_prefix(n == 0 ? 1 : n);
    }
    return out;
}

// Appends the UTF-8 form of a scalar value.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The code point of the UTF-16 sequence at the start of a text: one unit, or
// a high and a low surrogate; length 0 for a surrogate that is not half of
// a pair (or an empty text).
constexpr Sequence utf16_sequence_at(std::u16string_view s) noexcept {
    if (s.empty()) return {};
    const char32_t unit = s[0];
    if (unit < 0xD800 || unit > 0xDFFF) return {unit, 1};
    if (unit >= 0xDC00 || s.size() < 2) return {};
    const char32_t low = s[1];
    if (low < 0xDC00 || low > 0xDFFF) return {};
    return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 2};
}

// Appends the UTF-16 form of a scalar value.
inline void append_utf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

} // namespace quillory::framework::text
