#include "framework/files/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace quillory::framework::files {

namespace {

// Length and value of the valid UTF-8 sequence at the start of s; length 0
// when the first byte does not begin one.
std::size_t sequence_at(std::string_view s, char32_t& out) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1)) return 0;
        out = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0; // overlong
        if (c == 0xED && b(1) > 0x9F) return 0; // surrogate
        out = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0; // overlong
        if (c == 0xF4 && b(1) > 0x8F) return 0; // beyond U+10FFFF
        out = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
              (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        return 4;
    }
    return 0;
}

void append_utf8(std::string& out, char32_t c) {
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

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The C library's Unicode case tables, independent of the process locale.
locale_t utf8_locale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return loc;
}

char32_t to_lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const locale_t loc = utf8_locale();
    if (loc == locale_t{}) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

} // namespace

std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = sequence_at(text, c);
        if (n == 0) return std::nullopt;
        out.push_back(c);
        text.remove_prefix(n);
    }
    return out;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = sequence_at(text, c);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
    const auto chars = decode_utf8(text);
    if (!chars) {
        while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
        return std::string(text);
    }
    std::size_t first = 0;
    std::size_t last = chars->size();
    while (first < last && is_unicode_white_space((*chars)[first])) ++first;
    while (last > first && is_unicode_white_space((*chars)[last - 1])) --last;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = first; i < last; ++i) append_utf8(out, (*chars)[i]);
    return out;
}

std::string lower_case_key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = sequence_at(text, c);
        if (n == 0) {
            out.push_back(text.front());
            text.remove_prefix(1);
            continue;
        }
        append_utf8(out, to_lower(c));
        text.remove_prefix(n);
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) {
    return valid_utf8(path.native());
}

bool is_safe_file_name(std::string_view name, SafeNameRule rule) noexcept {
    if (name.empty() || name == "." || name == "..") return false;
    if (!rule.allow_leading_dot && name.front() == '.') return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

} // namespace quillory::framework::files
