#pragma once
// The number-text grammar shared by every parameter: fixed-point texts with a
// given number of decimals, the shortest text that reads back to the same
// 32-bit float (never in exponent form), and the strict number parsers used
// by text entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::framework {

// Fixed-point text with exactly `decimals` digits after the point (no point
// for 0), rounding the exact value of the float with ties to even. Negative
// values, negative zero included, carry a leading "-".
std::string format_fixed(float value, unsigned decimals);

// The shortest decimal text that reads back as the same 32-bit float, in
// plain notation: whole numbers without a point, never an exponent.
// Non-finite values give "inf", "-inf" or "nan".
std::string format_shortest(float value);

// Appends format_shortest(value) to out (no allocation when out has room).
void append_shortest(std::string& out, float value);

// A 32-bit float from text: optional sign, digits with an optional point and
// fraction (one side may be empty, not both), an optional exponent, or the
// words "inf", "infinity" and "nan" in any letter case. Anything else,
// blanks included, gives nothing. Values beyond the float range give an
// infinity or zero of the right sign.
std::optional<float> parse_f32(std::string_view text);

// A signed 32-bit integer from text: optional "+" or "-", one or more decimal
// digits, within the 32-bit range.
std::optional<int32_t> parse_i32(std::string_view text);

// The text without white space (Unicode White_Space) at either end.
std::string_view trim_whitespace(std::string_view text);

// The text with every repetition of suffix removed from its end. An empty
// suffix removes nothing.
std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix);

// ASCII letter case is ignored; other bytes must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

} // namespace quillory::framework
