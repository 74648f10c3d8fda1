/*
 * Trims, lowers and checks short UTF-8 texts that come from users and files. Trimming decodes the
 * whole text first and works on code points, while key building walks the bytes sequence by
 * sequence, so a bad byte affects only itself. Non-ASCII case mapping goes through one locale
 * object, created on first use and never freed.
 */
#include "framework/files/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace quillory::framework::files {

using text::append_utf8;
using text::utf8_sequence_at;

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The C library's Unicode case tables, independent of the process locale.
locale_t utf8_locale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return loc;
}

char32_t to_lower(char32_t c) {
    // ASCII needs no locale lookup: 'A' (65) plus 32 gives 'a' (97).
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const locale_t loc = utf8_locale();
    // Without a C.UTF-8 locale only ASCII letters are lowered; other characters pass unchanged.
    if (loc == locale_t{}) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

} // namespace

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
    // The kept range is half-open. A text of nothing but white space ends with first == last and
    // gives an empty string.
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
        const auto [c, n] = utf8_sequence_at(text);
        // Length 0 marks a byte that starts no valid sequence. It is copied raw and dropped from
        // the view, so the loop still advances.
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
        // A string_view can hold NUL in the middle, where a C path call would stop reading and see
        // a shorter name.
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

} // namespace quillory::framework::files
