#pragma once
// The strict readers and writers of the Sarnet module's persisted field
// texts: a field is one JSON value with nothing but JSON white space around
// it, whole numbers are written in plain decimal, and a number with a sign,
// fraction or exponent, or out of range, does not read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarnet::zephyl::field_text {

// The whole number 0 .. 4294967295 that the text holds, or nothing.
std::optional<std::uint32_t> read_u32(std::string_view text);

// An array of exactly `count` whole numbers from 0 to `max`, or nothing.
std::optional<std::vector<std::uint32_t>> read_u32_array(std::string_view text, std::size_t count,
                                                         std::uint32_t max);

// An array of any length whose elements are arrays of exactly four whole
// numbers 0 .. 4294967295, or nothing.
std::optional<std::vector<std::array<std::uint32_t, 4>>> read_word_quads(std::string_view text);

// "[a,b,...]" in plain decimal.
void append_u32_array(std::string& out, std::span<const std::uint32_t> values);

} // namespace sarnet::zephyl::field_text
