/*
 * Formats doubles as decimal text and measures UTF-8 sequences. Both number formats handle zero
 * and non-finite values themselves, then take their digits from shortest_digits;
 * append_json_number picks plain or scientific notation by the exponent, while plain_number stays
 * plain at any size.
 */
#include "src/sarnet/graph_json/json_text.hpp"

#include "framework/text/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace sarnet::graph_json::detail {

namespace {

// The shortest round-trip digits of a finite, non-zero value and the
// decimal exponent of the first one.
struct Digits {
    bool negative = false;
    // At most 17 significant digits.
    char digits[24];
    std::size_t count = 0;
    int exponent = 0;
};

// Splits the scientific form to_chars gives: 0.018 prints as "1.8e-02", which leaves digits "18"
// and exponent -2.
Digits shortest_digits(double v) {
    // "-d.ddde-xxx" at most.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    Digits d;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; *p != 'e'; ++p) {
        if (*p != '.') d.digits[d.count++] = *p;
    }
    ++p;
    // from_chars accepts a minus sign but not a plus.
    if (*p == '+') ++p;
    std::from_chars(p, res.ptr, d.exponent);
    return d;
}

void append_plain(std::string& out, const Digits& d) {
    if (d.negative) out += '-';
    const std::string_view digits(d.digits, d.count);
    // For 0.018 the exponent -2 puts one zero between "0." and "18".
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += digits;
        return;
    }
    const auto whole = static_cast<std::size_t>(d.exponent) + 1;
    // 180 has digits "18" and whole = 3, so one zero is added before ".0". Equality belongs here
    // too, or 12 would end in a bare point; 12.5 goes to the other branch and splits after two
    // digits.
    if (d.count <= whole) {
        out += digits;
        out.append(whole - d.count, '0');
        out += ".0";
    } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
    }
}

} // namespace

void append_json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Negative zero also compares equal to 0.0, so only signbit can keep its sign.
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    const Digits d = shortest_digits(v);
    if (d.exponent >= -5 && d.exponent <= 15) {
        append_plain(out, d);
        return;
    }
    if (d.negative) out += '-';
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, d.count - 1);
    }
    out += d.exponent < 0 ? "e-" : "e+";
    char exp[8];
    // The sign is already written, so only the magnitude follows, without the zero padding of
    // to_chars' scientific form: "e-7", not "e-07".
    const auto res = std::to_chars(exp, exp + sizeof exp, std::abs(d.exponent));
    out.append(exp, res.ptr);
}

std::string json_number(double v) {
    std::string out;
    append_json_number(out, v);
    return out;
}

std::string plain_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    std::string out;
    append_plain(out, shortest_digits(v));
    return out;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t at) noexcept {
    // The bounds test comes first because substr throws past the end, which would terminate in a
    // noexcept function.
    return at < s.size() ? quillory::framework::text::utf8_sequence_at(s.substr(at)).length : 0;
}

} // namespace sarnet::graph_json::detail
