#pragma once
// What the graph patch writer and reader share: the keys of every record in
// the order they are written, the texts of the two enumerations and the
// number texts.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace sarnet::graph_json::detail {

using namespace std::string_view_literals;

inline constexpr std::array patch_keys{"version"sv, "name"sv,   "layers"sv,
                                       "slots"sv,   "routes"sv, "faces"sv};
inline constexpr std::array slot_keys{"id"sv,   "engine"sv, "params"sv, "seed"sv, "rhythm"sv,
                                      "gain"sv, "pan"sv,    "output"sv, "x"sv,    "y"sv};
inline constexpr std::array route_keys{"from"sv,   "to"sv,     "kind"sv,    "param"sv,
                                       "amount"sv, "source"sv, "feedback"sv};
inline constexpr std::array face_keys{"index"sv, "name"sv, "value"sv, "targets"sv};
inline constexpr std::array mapping_keys{"slot"sv, "param"sv, "min"sv, "max"sv};

// In the order of `RouteKind` and `Signal`.
inline constexpr std::array kind_texts{"audio"sv, "mod"sv, "excite"sv};
inline constexpr std::array signal_texts{"mix"sv,      "left"sv,         "right"sv,
                                         "envelope"sv, "displacement"sv, "strain"sv,
                                         "heat"sv,     "state"sv,        "attention"sv};

// The shortest text that reads back as the same value: plain notation with
// at least one decimal for decimal exponents -5 to 15 ("0.018", "180.0"),
// scientific otherwise ("1e+16", "2.5e-7"); "null" when not finite.
std::string json_number(double v);
void append_json_number(std::string& out, double v);

// The same digits always in plain notation with at least one decimal
// ("1e+20" is "100000000000000000000.0"), as error messages show a number
// that was found.
std::string plain_number(double v);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4),
// or 0 when the bytes there are not one (overlong forms, surrogates and
// code points above U+10FFFF are not).
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) noexcept;

} // namespace sarnet::graph_json::detail
