/*
 * Converts between plain values and normalized positions for float and integer ranges, and finds
 * snapped and neighbouring values. A reversed range holds no bounds of its own: it passes each
 * conversion to the range it wraps, with the position mirrored or the direction flipped, so nested
 * reversals cancel out. Bounds and step grids are read from the innermost range. Conversions clamp
 * their input, so callers may pass values outside the bounds.
 */
#include "framework/params/float_range.hpp"

#include "modules/numeric/numeric.hpp"

#include <cmath>
#include <limits>

namespace quillory::framework {

namespace num = quillory::numeric;

namespace {

// The linear proportion of a value within min..max; a range without width
// maps everything to 0 rather than to 0/0.
float linear_proportion(float v, float min, float max) noexcept {
    const float span = max - min;
    if (span == 0.0f) return 0.0f;
    // Clamping first keeps the result within 0..1 when min is below max, so the powers taken of it
    // never see a negative base.
    return (num::clamp(v, min, max) - min) / span;
}

float clamp_unit(float x) noexcept {
    return num::clamp(x, 0.0f, 1.0f);
}

} // namespace

FloatRange FloatRange::linear(float min, float max) {
    FloatRange r;
    r.kind_ = Kind::Linear;
    r.min_ = min;
    r.max_ = max;
    return r;
}

// With 0..100 and factor 0.5, plain 25 has proportion 0.25 and sits at position 0.5. Factors below
// 1 thus give the low end more travel, factors above 1 the high end.
FloatRange FloatRange::skewed(float min, float max, float factor) {
    FloatRange r = linear(min, max);
    r.kind_ = Kind::Skewed;
    r.factor_ = factor;
    return r;
}

FloatRange FloatRange::symmetrical_skewed(float min, float max, float factor, float center) {
    FloatRange r = skewed(min, max, factor);
    r.kind_ = Kind::SymmetricalSkewed;
    r.center_ = center;
    return r;
}

// min_ and max_ keep their 0..1 defaults here and mean nothing for this kind, so code that needs
// bounds must go through innermost() or hand over to inner_ first.
FloatRange FloatRange::reversed(FloatRange inner) {
    FloatRange r;
    r.kind_ = Kind::Reversed;
    r.inner_ = std::make_shared<const FloatRange>(std::move(inner));
    return r;
}

const FloatRange& FloatRange::innermost() const noexcept {
    const FloatRange* r = this;
    while (r->kind_ == Kind::Reversed) r = r->inner_.get();
    return *r;
}

float FloatRange::min() const noexcept {
    return innermost().min_;
}
float FloatRange::max() const noexcept {
    return innermost().max_;
}

float FloatRange::normalize(float plain) const noexcept {
    if (kind_ == Kind::Reversed) return 1.0f - inner_->normalize(plain);
    const float p = linear_proportion(plain, min_, max_);
    switch (kind_) {
    case Kind::Linear:
        return p;
    case Kind::Skewed:
        return std::pow(p, factor_);
    // Each side is scaled to 0..1 by its distance from the centre, then skewed into its own half.
    // For -10..30 with centre 0 and factor 0.5, plain 7.5 has p = 0.4375 and q = 0.25; 0.1875 /
    // 0.75 = 0.25, whose root 0.5 gives position 0.75.
    case Kind::SymmetricalSkewed: {
        const float q = linear_proportion(center_, min_, max_);
        if (p > q) return 0.5f + 0.5f * std::pow((p - q) * (1.0f / (1.0f - q)), factor_);
        return 0.5f * (1.0f - std::pow((q - p) * (1.0f / q), factor_));
    }
    case Kind::Reversed:
        break;
    }
    return p;
}

float FloatRange::unnormalize(float normalized) const noexcept {
    float x = clamp_unit(normalized);
    if (kind_ == Kind::Reversed) return inner_->unnormalize(1.0f - x);
    const float span = max_ - min_;
    float proportion = x;
    switch (kind_) {
    case Kind::Linear:
    case Kind::Reversed:
        break;
    case Kind::Skewed:
        proportion = std::pow(x, 1.0f / factor_);
        break;
    // Undoes normalize with the inverse exponent. In the same -10..30 example, position 0.75 gives
    // 0.5 squared = 0.25, proportion 0.25 + 0.75 * 0.25 = 0.4375, and plain 7.5 again.
    case Kind::SymmetricalSkewed: {
        const float q = linear_proportion(center_, min_, max_);
        if (x > 0.5f) {
            proportion = q + (1.0f - q) * std::pow((x - 0.5f) * 2.0f, 1.0f / factor_);
        } else {
            proportion = q * (1.0f - std::pow((0.5f - x) * 2.0f, 1.0f / factor_));
        }
        break;
    }
    }
    return min_ + proportion * span;
}

float FloatRange::snap_to_step(float value, float step_size) const noexcept {
    const FloatRange& r = innermost();
    // A step that is not a positive finite size has no grid to snap to.
    if (!(step_size > 0.0f) || !std::isfinite(step_size)) return num::clamp(value, r.min_, r.max_);
    // The grid is counted from zero, not from min. The clamp comes last because rounding can leave
    // the range: in 0..10 with step 4, the value 10 rounds to 12 and comes back as 10, an end that
    // is off the grid.
    const float snapped = num::round_half_away(value / step_size) * step_size;
    return num::clamp(snapped, r.min_, r.max_);
}

float FloatRange::step(float from, std::optional<float> step_size, bool finer,
                       bool up) const noexcept {
    // "Up" means a rising position, which in a reversed range is a falling plain value, so the
    // direction flips on the way in.
    if (kind_ == Kind::Reversed) return inner_->step(from, step_size, finer, !up);
    const float d = finer ? 0.005f : 0.02f;
    const float n = clamp_unit(normalize(from) + (up ? d : -d));
    const float u = unnormalize(n);
    float result = u;
    if (step_size) {
        const float s = *step_size;
        // The nudge is 2% of the travel, or 0.5% when finer, but at least one step. From 50 in a
        // linear 0..100 the target is 52: step 1 is smaller than that move, so 52 is snapped,
        // while step 5 is larger, so the result is 55.
        result = s < std::fabs(u - from) ? snap_to_step(u, s) : (up ? from + s : from - s);
    }
    return num::clamp(result, min_, max_);
}

float FloatRange::previous_step(float from, std::optional<float> step_size,
                                bool finer) const noexcept {
    return step(from, step_size, finer, false);
}

float FloatRange::next_step(float from, std::optional<float> step_size, bool finer) const noexcept {
    return step(from, step_size, finer, true);
}

bool float_range_contains(const FloatRange& range, float value) noexcept {
    return value >= range.min() && value <= range.max();
}

IntRange IntRange::linear(int32_t min, int32_t max) {
    IntRange r;
    r.min_ = min;
    r.max_ = max;
    return r;
}

IntRange IntRange::reversed(IntRange inner) {
    IntRange r;
    r.inner_ = std::make_shared<const IntRange>(std::move(inner));
    return r;
}

const IntRange& IntRange::innermost() const noexcept {
    const IntRange* r = this;
    while (r->inner_) r = r->inner_.get();
    return *r;
}

int32_t IntRange::min() const noexcept {
    return innermost().min_;
}
int32_t IntRange::max() const noexcept {
    return innermost().max_;
}

int32_t IntRange::step_count() const noexcept {
    const IntRange& r = innermost();
    // Taken in 64 bits since the full 32-bit span does not fit an int32_t. Bounds in the wrong
    // order give 0 steps.
    const int64_t span = int64_t{r.max_} - int64_t{r.min_};
    return static_cast<int32_t>(num::clamp<int64_t>(span, 0, std::numeric_limits<int32_t>::max()));
}

float IntRange::normalize(int32_t plain) const noexcept {
    if (inner_) return clamp_unit(1.0f - inner_->normalize(plain));
    const float span = static_cast<float>(int64_t{max_} - int64_t{min_});
    if (span == 0.0f) return 0.0f;
    // The clamp matters because IntParam stores plain values unclamped, so one outside the bounds
    // can arrive here.
    return clamp_unit(static_cast<float>(int64_t{plain} - int64_t{min_}) / span);
}

int32_t IntRange::unnormalize(float normalized) const noexcept {
    const float x = clamp_unit(normalized);
    if (inner_) return inner_->unnormalize(1.0f - x);
    // The difference as a 32-bit integer (wrapping, as the range is built
    // from constants that never come near the limits), then in floats.
    const auto span =
        static_cast<int32_t>(static_cast<uint32_t>(max_) - static_cast<uint32_t>(min_));
    // Rounding lets each position pick a nearby integer: in 0..3, position 0.4 gives 1.2 and so
    // offset 1.
    const int32_t offset = num::round_to_int<int32_t>(static_cast<float>(span) * x);
    return static_cast<int32_t>(static_cast<uint32_t>(min_) + static_cast<uint32_t>(offset));
}

int32_t IntRange::step(int32_t from, bool up) const noexcept {
    if (inner_) return inner_->step(from, !up);
    const int64_t moved = int64_t{from} + (up ? 1 : -1);
    // The 64-bit sum cannot overflow at the int32_t limits, and the clamp also pulls in a start
    // outside the range: up from 12 in 0..7 gives 7.
    return static_cast<int32_t>(num::clamp<int64_t>(moved, min_, max_));
}

int32_t IntRange::previous_step(int32_t from) const noexcept {
    return step(from, false);
}
int32_t IntRange::next_step(int32_t from) const noexcept {
    return step(from, true);
}

} // namespace quillory::framework
