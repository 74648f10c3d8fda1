/*
 * Keeps an integer parameter's plain value and normalized position in step, using an IntRange for
 * the conversions. Normalized input is first turned into an integer, and the stored position is
 * recomputed from that integer. Setting a value does not touch the smoother; update_smoother hands
 * it the current value.
 */
#include "framework/params/int_param.hpp"

#include "framework/params/number_text.hpp"
#include "modules/numeric/numeric.hpp"

#include <cmath>

namespace quillory::framework {

// normalized_ is computed from the member range_, as the argument has been moved from by then;
// range_ must therefore stay declared before it.
IntParam::IntParam(std::string name, int32_t default_value, IntRange range, Options options)
    : name_(std::move(name)), default_(default_value), range_(std::move(range)),
      options_(std::move(options)), value_(default_value),
      normalized_(range_.normalize(default_value)) {}

bool IntParam::set_plain_value(int32_t plain) noexcept {
    if (value_.load(std::memory_order_relaxed) == plain) return false;
    value_.store(plain, std::memory_order_relaxed);
    normalized_.store(range_.normalize(plain), std::memory_order_relaxed);
    return true;
}

bool IntParam::set_normalized_value(float normalized) noexcept {
    if (!std::isfinite(normalized)) return false;
    // The position kept may differ from the one given: in 0..3, 0.4 selects 1 and is stored as
    // about 0.333.
    return set_plain_value(range_.unnormalize(normalized));
}

void IntParam::update_smoother(float sample_rate, bool reset) noexcept {
    if (reset) {
        smoother_.reset(value());
    } else {
        smoother_.set_target(sample_rate, value());
    }
}

float IntParam::preview_normalized(float plain) const noexcept {
    return range_.normalize(numeric::saturating_cast<int32_t>(plain));
}

std::string IntParam::normalized_value_to_string(float normalized, bool include_unit) const {
    const int32_t v = range_.unnormalize(normalized);
    std::string text =
        options_.value_to_string ? (*options_.value_to_string)(v) : std::to_string(v);
    if (include_unit) text += options_.unit;
    return text;
}

std::optional<float> IntParam::string_to_normalized_value(std::string_view text) const {
    const std::string_view trimmed = trim_whitespace(text);
    const std::optional<int32_t> plain =
        options_.string_to_value ? (*options_.string_to_value)(trimmed)
                                 : parse_i32(strip_repeated_suffix(trimmed, options_.unit));
    if (!plain) return std::nullopt;
    // An integer outside the range is not refused but lands on the nearest end.
    return range_.normalize(*plain);
}

} // namespace quillory::framework
