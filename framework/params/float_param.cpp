/*
 * Keeps a float parameter's plain value and its normalized position in step, using the range for
 * every conversion. A normalized position passes through preview_plain, which snaps it, and then
 * set_plain_value, which stores both forms. Text output uses the same preview, so it shows the
 * value that position would store. The setters leave the smoother alone, so update_smoother has to
 * follow a change for the smoothed value to move.
 */
#include "framework/params/float_param.hpp"

#include "framework/params/number_text.hpp"
#include "modules/numeric/numeric.hpp"

#include <cmath>

namespace quillory::framework {

unsigned decimals_for_step_size(float step_size) noexcept {
    const float t = numeric::round_half_away(step_size * 1'000'000.0f) / 1'000'000.0f;
    if (t >= 1.0f) return 0;
    float power = 1.0f;
    for (unsigned n = 1; n <= 5; ++n) {
        power *= 10.0f;
        if (t * power >= 1.0f) return n;
    }
    return 0;
}

// Member order matters: default_normalized_ is worked out from the argument before range_ moves
// from it, and smoother_ reads options_ once that is filled.
FloatParam::FloatParam(std::string name, float default_value, FloatRange range, Options options)
    : name_(std::move(name)), default_(default_value),
      default_normalized_(range.normalize(default_value)), range_(std::move(range)),
      options_(std::move(options)), value_(default_value), normalized_(default_normalized_),
      smoother_(options_.smoothing) {
    if (options_.step_size) step_decimals_ = decimals_for_step_size(*options_.step_size);
}

bool FloatParam::set_plain_value(float plain) noexcept {
    if (!std::isfinite(plain)) return false;
    if (value_.load(std::memory_order_relaxed) == plain) return false;
    value_.store(plain, std::memory_order_relaxed);
    normalized_.store(range_.normalize(plain), std::memory_order_relaxed);
    return true;
}

float FloatParam::preview_plain(float normalized) const noexcept {
    const float v = range_.unnormalize(normalized);
    return options_.step_size ? range_.snap_to_step(v, *options_.step_size) : v;
}

bool FloatParam::set_normalized_value(float normalized) noexcept {
    // Tested before the conversion, because the range would clamp an infinity to one end and it
    // would then pass as a finite plain value.
    if (!std::isfinite(normalized)) return false;
    return set_plain_value(preview_plain(normalized));
}

void FloatParam::update_smoother(float sample_rate, bool reset) noexcept {
    if (reset) {
        smoother_.reset(value());
    } else {
        smoother_.set_target(sample_rate, value());
    }
}

float FloatParam::previous_step(float from, bool finer) const noexcept {
    return range_.previous_step(from, options_.step_size, finer);
}

float FloatParam::next_step(float from, bool finer) const noexcept {
    return range_.next_step(from, options_.step_size, finer);
}

std::string FloatParam::normalized_value_to_string(float normalized, bool include_unit) const {
    const float v = preview_plain(normalized);
    std::string text;
    if (options_.value_to_string) {
        text = (*options_.value_to_string)(v);
    } else if (options_.step_size) {
        text = format_fixed(v, step_decimals_);
    } else {
        text = format_shortest(v);
    }
    if (include_unit) text += options_.unit;
    return text;
}

std::optional<float> FloatParam::string_to_normalized_value(std::string_view text) const {
    const std::string_view trimmed = trim_whitespace(text);
    // An installed function gets the trimmed text with any unit still on it and has to deal with
    // that itself.
    const std::optional<float> plain =
        options_.string_to_value ? (*options_.string_to_value)(trimmed)
                                 : parse_f32(strip_repeated_suffix(trimmed, options_.unit));
    if (!plain) return std::nullopt;
    // Normalizing clamps, so a number beyond the range is accepted as the nearest end.
    const float normalized = range_.normalize(*plain);
    if (std::isnan(normalized)) return std::nullopt;
    return normalized;
}

} // namespace quillory::framework
