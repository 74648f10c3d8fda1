/*
 * Converts Caldris slot values to display text and typed text back to normalized values. Both
 * directions look up the slot's table row first and give up early when there is none. They then
 * test in the same order: engine slots, the colour mode slot, on/off kinds, and last plain
 * numbers. Formatting goes from normalized to plain to text, while parsing goes from text to plain
 * to normalized, so a scale applied in one function has its inverse in the other.
 */
#include "src/caldris/value_text.hpp"

#include "framework/params/number_text.hpp"
#include "modules/caldris-dsp/params.hpp"

#include <array>
#include <cmath>

namespace quillory::caldris {
namespace {

namespace params = ::caldris::params;
using params::ParamKind;

// The position of each letter is its plain value, and realm_letter returns those same positions as
// literals, so the two must change together.
constexpr std::array<std::string_view, 3> kRealmLetters{"Q", "R", "T"};
constexpr std::array<std::string_view, 4> kColorModes{"Prism", "Orbit", "Fold", "Braid"};
constexpr std::uint32_t kMotionSpeedSlot = 68;
constexpr std::uint32_t kColorModeSlot = 76;

// Commands share the On/Off texts with switches, for display and for entry.
bool is_on_off(ParamKind kind) {
    return kind == ParamKind::Switch || kind == ParamKind::Command;
}

// Fixed-point text of the value narrowed to 32 bits. A value that rounds
// to zero shows as zero without a sign ("0 dB", never "-0 dB").
std::string fixed(double value, unsigned decimals) {
    std::string text = framework::format_fixed(static_cast<float>(value), decimals);
    // The search starts after the sign: "-0.00" holds nothing but zeros and a point and becomes
    // "0.00", while "-0.50" stops at the 5 and keeps its sign.
    if (!text.empty() && text.front() == '-' &&
        text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

// The index of a rounded plain value within a list of names.
std::size_t index_of(double plain) {
    // The cast drops any fraction, and the callers index their arrays without a bounds check, so
    // the value must be non-negative and below the list's size.
    return static_cast<std::size_t>(plain);
}

std::optional<double> realm_letter(std::string_view text) {
    if (text.size() != 1) return std::nullopt;
    switch (text.front()) {
    case 'q':
    case 'Q':
        return 0.0;
    case 'r':
    case 'R':
        return 1.0;
    case 't':
    case 'T':
        return 2.0;
    default:
        return std::nullopt;
    }
}

// Returns the matching position in kColorModes, so "fold" gives 2.0 and reordering that table
// changes both display and entry.
std::optional<double> color_mode(std::string_view text) {
    for (std::size_t i = 0; i < kColorModes.size(); ++i) {
        if (framework::equals_ignore_ascii_case(text, kColorModes[i])) {
            return static_cast<double>(i);
        }
    }
    return std::nullopt;
}

std::optional<double> on_off(std::string_view text) {
    if (framework::equals_ignore_ascii_case(text, "on")) return 1.0;
    if (framework::equals_ignore_ascii_case(text, "off")) return 0.0;
    return std::nullopt;
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A number followed by anything (usually a unit): the plain value of the row.
std::optional<double> number_text(const params::ParamDef& row, std::string_view text) {
    // Splits the text at the first character that cannot belong to a number: "6.5 kHz" becomes
    // "6.5" and " kHz".
    std::size_t end = 0;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::optional<float> read = framework::parse_f32(text.substr(0, end));
    // The finite check keeps infinities and NaN out of the scaling below.
    if (!read || !std::isfinite(*read)) return std::nullopt;
    double number = *read;
    const std::string_view rest = text.substr(end);

    if (row.unit == "%") number /= 100.0;
    if (row.slot == kMotionSpeedSlot) {
        // The logarithm needs a positive argument, so zero and negative speeds are refused, not
        // clamped.
        if (number <= 0.0) return std::nullopt;
        // Inverse of 0.1 * 120^p in format_value: 0.1 gives 0, 12 gives 1, and 1.2 gives about
        // 0.52.
        number = std::log(number / 0.1) / std::log(120.0);
    }
    // A k in either case anywhere after the number means kilohertz, so "6.5k" and "6.5 kHz" both
    // give 6500, while a bare "700" stays 700.
    if (row.unit == "Hz" && rest.find_first_of("kK") != std::string_view::npos) {
        number *= 1000.0;
    }
    return number;
}

} // namespace

std::string format_value(std::uint32_t slot, double normalized) {
    const params::ParamDef* row = params::row_of(slot);
    if (row == nullptr) return "?";
    const double p = row->plain(normalized);

    switch (slot) {
    case params::slot::kLegacyEngine:
    case params::slot::kEngine:
        return std::string(kRealmLetters[index_of(p)]);
    case params::slot::kPreviousEngine:
        // Plain values from 3 up have no letter in kRealmLetters, so they must not reach the
        // index. "Removed" is display text only, since realm_letter accepts single letters.
        return p < 3.0 ? std::string(kRealmLetters[index_of(p)]) : "Removed";
    case kColorModeSlot:
        return std::string(kColorModes[index_of(p)]);
    default:
        break;
    }
    if (is_on_off(row->kind)) return p > 0.5 ? "On" : "Off";
    // The plain value is an exponent, not the speed: p = 0.5 gives 0.1 * 10.95, shown as "1.10 x".
    if (slot == kMotionSpeedSlot) return fixed(0.1 * std::pow(120.0, p), 2) + " x";

    const std::string_view unit = row->unit;
    if (unit.empty()) return fixed(p, 2);
    if (unit == "%") return fixed(100.0 * p, 0) + "%";
    if (unit == "s") return fixed(p, 2) + " s";
    // The unit switches at 1000, so 6500 shows as "6.5 kHz" with one decimal, while lower values
    // keep two.
    if (unit == "Hz") return p < 1000.0 ? fixed(p, 2) + " Hz" : fixed(p / 1000.0, 1) + " kHz";
    return fixed(p, 0) + " " + std::string(unit);
}

std::optional<double> parse_value(std::uint32_t slot, std::string_view text) {
    const params::ParamDef* row = params::row_of(slot);
    if (row == nullptr) return std::nullopt;
    text = framework::trim_whitespace(text);

    std::optional<double> plain;
    if (slot == params::slot::kLegacyEngine || slot == params::slot::kPreviousEngine ||
        slot == params::slot::kEngine) {
        plain = realm_letter(text);
    } else if (slot == kColorModeSlot) {
        plain = color_mode(text);
    } else if (is_on_off(row->kind)) {
        plain = on_off(text);
    } else {
        plain = number_text(*row, text);
    }
    if (!plain) return std::nullopt;
    return row->normalized(*plain);
}

} // namespace quillory::caldris
