/*
 * Holds a switch as two atomics, the plain bool and its position 0 or 1, and converts between
 * states, positions and texts. Both setters end in set_plain_value(), the one place that stores to
 * the atomics after construction.
 */
#include "framework/params/bool_param.hpp"

#include "framework/params/number_text.hpp"

#include <cmath>

namespace quillory::framework {

BoolParam::BoolParam(std::string name, bool default_value, Options options)
    : name_(std::move(name)), default_(default_value), options_(std::move(options)),
      value_(default_value), normalized_(default_value ? 1.0f : 0.0f) {}

bool BoolParam::set_plain_value(bool plain) noexcept {
    // Setting the current value again stores nothing and returns false.
    if (value_.load(std::memory_order_relaxed) == plain) return false;
    // These are two separate relaxed stores, so a reader on another thread may briefly see the new
    // bool with the old position.
    value_.store(plain, std::memory_order_relaxed);
    normalized_.store(plain ? 1.0f : 0.0f, std::memory_order_relaxed);
    return true;
}

bool BoolParam::set_normalized_value(float normalized) noexcept {
    // Without this check NaN would compare as not above 0.5 and turn the switch off, and positive
    // infinity would turn it on.
    if (!std::isfinite(normalized)) return false;
    return set_plain_value(normalized > 0.5f);
}

std::string BoolParam::normalized_value_to_string(float normalized, bool /*include_unit*/) const {
    const bool on = normalized > 0.5f;
    if (options_.value_to_string) return (*options_.value_to_string)(on);
    return on ? "On" : "Off";
}

std::optional<float> BoolParam::string_to_normalized_value(std::string_view text) const {
    const std::string_view trimmed = trim_whitespace(text);
    if (options_.string_to_value) {
        const std::optional<bool> on = (*options_.string_to_value)(trimmed);
        // A custom text function may refuse a text, and the refusal is passed on as no value.
        if (!on) return std::nullopt;
        return *on ? 1.0f : 0.0f;
    }
    const bool on =
        equals_ignore_ascii_case(trimmed, "on") || equals_ignore_ascii_case(trimmed, "true");
    return on ? 1.0f : 0.0f;
}

} // namespace quillory::framework
