/*
 * Converts floats and 32-bit integers to and from text with std::to_chars and std::from_chars,
 * which ignore the locale, and offers small text helpers for number entry. Formatting takes its
 * digits from to_chars; append_shortest then moves the decimal point itself, and format_shortest
 * wraps it. The parsers check what from_chars would let pass or refuse, such as a leading "+" or
 * trailing characters, before they accept a result. The trimming functions return views into the
 * caller's text, so that text must outlive the result.
 */
#include "framework/params/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace quillory::framework {

std::string format_fixed(float value, unsigned decimals) {
    // Largest float has 39 integer digits; add sign, point and the decimals.
    std::string out(48 + static_cast<size_t>(decimals), '\0');
    // An exact tie goes to the even digit: 0.125 with two decimals gives "0.12".
    const auto r = std::to_chars(out.data(), out.data() + out.size(), value,
                                 std::chars_format::fixed, static_cast<int>(decimals));
    // Cuts the unused tail of the buffer, which would otherwise stay in the text as NUL
    // characters. A failed conversion gives an empty string.
    out.resize(r.ec == std::errc{} ? static_cast<size_t>(r.ptr - out.data()) : 0);
    return out;
}

void append_shortest(std::string& out, float value) {
    // The shortest round-trip digits come in scientific form; they are then
    // laid out in plain notation, padded with zeros.
    std::array<char, 32> sci{};
    // The longest finite result has a sign, nine digits, a point and a four-character exponent, 15
    // in all, so 32 characters suffice and the error code is not looked at.
    const auto r =
        std::to_chars(sci.data(), sci.data() + sci.size(), value, std::chars_format::scientific);
    const std::string_view text(sci.data(), static_cast<size_t>(r.ptr - sci.data()));
    // These words contain no "e", so the digit loop below would run to the end and the exponent
    // would be read past the text.
    if (!std::isfinite(value)) {
        out.append(text);
        return;
    }
    size_t pos = 0;
    if (text[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    std::array<char, 16> digits{};
    size_t n = 0;
    // Gathers the digits without the point and stops on the "e": "1.25e-03" leaves "125" in digits
    // with n = 3.
    for (; pos < text.size() && text[pos] != 'e'; ++pos) {
        if (text[pos] != '.') digits[n++] = text[pos];
    }
    // Exponent: "e+XX" or "e-XX".
    const bool negative_exp = text[pos + 1] == '-';
    int exp = 0;
    // from_chars does not accept "+", so the number is read from behind the sign and the sign
    // applied afterwards.
    std::from_chars(text.data() + pos + 2, text.data() + text.size(), exp);
    if (negative_exp) exp = -exp;
    // The value is 0.d1d2...dn x 10^(exp + 1); point_pos digits lie before
    // the decimal point.
    const int point_pos = exp + 1;
    // 0.00125 has exp -3 and point_pos -2: "0.", two zeros, then "125".
    if (point_pos <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-point_pos), '0');
        out.append(digits.data(), n);
    } else if (static_cast<size_t>(point_pos) >= n) {
        // 1500 is "1.5e+03": point_pos 4 and n 2 give "15" and two zeros. Zero has one digit and
        // point_pos 1, so it comes out as "0".
        out.append(digits.data(), n);
        out.append(static_cast<size_t>(point_pos) - n, '0');
    } else {
        // 12.5 is "1.25e+01": two digits go before the point and one after it.
        out.append(digits.data(), static_cast<size_t>(point_pos));
        out.push_back('.');
        out.append(digits.data() + point_pos, n - static_cast<size_t>(point_pos));
    }
}

std::string format_shortest(float value) {
    std::string out;
    append_shortest(out, value);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // Equal lengths are also what keeps b[i] in range in the loop.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<float> parse_f32(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // The sign is taken off here because from_chars refuses "+". A second sign, as in "+-5", then
    // fails as a non-digit.
    const std::string_view body = text.substr(pos);
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (equals_ignore_ascii_case(body, "inf") || equals_ignore_ascii_case(body, "infinity")) {
        return negative ? -inf : inf;
    }
    if (equals_ignore_ascii_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();

    // Validate the grammar and find the order of magnitude of the first
    // significant digit, which decides between infinity and zero when the
    // value lies beyond the float range.
    size_t i = 0;
    size_t int_digits = 0, frac_digits = 0;
    bool any_nonzero = false;
    int leading_frac_zeros = 0; // zeros after the point before the first other digit
    size_t int_significant = 0; // integer digits from the first non-zero one
    for (; i < body.size() && is_digit(body[i]); ++i, ++int_digits) {
        // Leading zeros do not count, so "0012" gives 2.
        if (body[i] != '0' || any_nonzero) {
            any_nonzero = true;
            ++int_significant;
        }
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        for (; i < body.size() && is_digit(body[i]); ++i, ++frac_digits) {
            if (!any_nonzero) {
                if (body[i] == '0') {
                    ++leading_frac_zeros;
                } else {
                    any_nonzero = true;
                }
            }
        }
    }
    // Refuses "", "." and "e5", which have no digit before the exponent.
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        const size_t exp_start = i;
        for (; i < body.size() && is_digit(body[i]); ++i) {
            // Stops growing after at most seven digits, so a long exponent cannot overflow; its
            // remaining digits are still consumed and checked.
            if (exponent < 1'000'000) exponent = exponent * 10 + (body[i] - '0');
        }
        // An exponent mark needs digits: "1e" and "1e+" are refused.
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != body.size()) return std::nullopt;

    float value = 0.0f;
    const auto r =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // from_chars leaves value untouched here and does not tell overflow from underflow.
    if (r.ec == std::errc::result_out_of_range) {
        // The value is about 10^(magnitude - 1): beyond the float range it is
        // either far above 1 or far below.
        const long long magnitude =
            int_significant > 0 ? static_cast<long long>(int_significant) : -leading_frac_zeros;
        // "1e39" has magnitude 1, and 1 + 39 > 0 gives infinity; "0.001e-50" has magnitude -2, and
        // -52 gives zero.
        value = magnitude + exponent > 0 ? inf : 0.0f;
    } else if (r.ec != std::errc{} || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating at the end also turns "-0" into negative zero.
    return negative ? -value : value;
}

std::optional<int32_t> parse_i32(std::string_view text) {
    size_t pos = 0;
    if (!text.empty() && text[0] == '+') pos = 1;
    // from_chars takes a "-" itself but refuses "+".
    if (pos == 1 && text.size() > 1 && text[1] == '-') return std::nullopt;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    if (first == last) return std::nullopt;
    int32_t value = 0;
    const auto r = std::from_chars(first, last, value, 10);
    // "2147483648" fails by the error code, "12a" because the conversion stops before the end.
    if (r.ec != std::errc{} || r.ptr != last) return std::nullopt;
    return value;
}

namespace {

// UTF-8 encodings of the Unicode White_Space characters.
constexpr std::string_view kWhitespace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Gives the byte length of one white-space character at the start, 0 for none. The entries are
// complete UTF-8 sequences, none a prefix of another, so their order does not matter.
size_t leading_space(std::string_view t) {
    for (auto w : kWhitespace) {
        if (t.starts_with(w)) return w.size();
    }
    return 0;
}

size_t trailing_space(std::string_view t) {
    for (auto w : kWhitespace) {
        if (t.ends_with(w)) return w.size();
    }
    return 0;
}

} // namespace

std::string_view trim_whitespace(std::string_view text) {
    while (size_t n = leading_space(text)) text.remove_prefix(n);
    while (size_t n = trailing_space(text)) text.remove_suffix(n);
    // Text made up of white space alone ends as an empty view.
    return text;
}

std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix) {
    // Every text ends with the empty suffix, so the loop below would not end.
    if (suffix.empty()) return text;
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

} // namespace quillory::framework
