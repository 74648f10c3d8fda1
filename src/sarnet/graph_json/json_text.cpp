#include "src/sarnet/graph_json/json_text.hpp"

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
    std::string digits;
    int exponent = 0;
};

Digits shortest_digits(double v) {
    // "-d.ddde-xxx" at most.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    Digits d;
    std::size_t k = 0;
    if (text[k] == '-') {
        d.negative = true;
        ++k;
    }
    const std::size_t e = text.find('e');
    for (; k < e; ++k) {
        if (text[k] != '.') d.digits.push_back(text[k]);
    }
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    d.exponent);
    return d;
}

std::string plain(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
        return out;
    }
    const int whole = d.exponent + 1;
    if (n <= whole) {
        out += d.digits;
        out.append(static_cast<std::size_t>(whole - n), '0');
        out += ".0";
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(whole));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(whole));
    }
    return out;
}

} // namespace

std::string json_number(double v) {
    if (!std::isfinite(v)) return "null";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    const Digits d = shortest_digits(v);
    if (d.exponent >= -5 && d.exponent <= 15) return plain(d);
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += d.exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(d.exponent));
    return out;
}

std::string plain_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    return plain(shortest_digits(v));
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t at) noexcept {
    const auto byte = [&](std::size_t k) {
        return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0u;
    };
    const unsigned c = byte(0);
    if (c < 0x80) return at < s.size() ? 1 : 0;
    // The allowed range of the second byte depends on the first; the
    // others are always continuation bytes.
    unsigned lo = 0x80, hi = 0xBF;
    std::size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    const unsigned second = byte(1);
    if (second < lo || second > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    return n;
}

} // namespace sarnet::graph_json::detail
