#pragma once
// Value ranges of host parameters: conversion between a plain value and its
// normalized position in 0..1, clamping, step grids and the editor's nudges.
// All operations are pure; they are called from the audio thread as well.

#include <cstdint>
#include <memory>
#include <optional>

namespace quillory::framework {

class FloatRange {
  public:
    enum class Kind : uint8_t { Linear, Skewed, SymmetricalSkewed, Reversed };

    // Plain value proportional to the position.
    static FloatRange linear(float min, float max);
    // Position = (linear proportion) raised to the factor.
    static FloatRange skewed(float min, float max, float factor);
    // Each side of the centre is skewed by the factor; the centre sits at 0.5.
    static FloatRange symmetrical_skewed(float min, float max, float factor, float center);
    // The inner range with its direction inverted.
    static FloatRange reversed(FloatRange inner);

    Kind kind() const noexcept { return kind_; }
    // Bounds of the innermost non-reversed range.
    float min() const noexcept;
    float max() const noexcept;

    float normalize(float plain) const noexcept;
    float unnormalize(float normalized) const noexcept;
    float snap_to_step(float value, float step_size) const noexcept;
    float previous_step(float from, std::optional<float> step_size, bool finer) const noexcept;
    float next_step(float from, std::optional<float> step_size, bool finer) const noexcept;

  private:
    FloatRange() = default;
    const FloatRange& innermost() const noexcept;
    float step(float from, std::optional<float> step_size, bool finer, bool up) const noexcept;

    Kind kind_ = Kind::Linear;
    float min_ = 0.0f;
    float max_ = 1.0f;
    float factor_ = 1.0f;
    float center_ = 0.0f;
    std::shared_ptr<const FloatRange> inner_; // set for Kind::Reversed only
};

// True when the value lies between the range's bounds, both included; false
// for not-a-number. A reversed range is tested on the range it reverses.
bool float_range_contains(const FloatRange& range, float value) noexcept;

class IntRange {
  public:
    static IntRange linear(int32_t min, int32_t max);
    static IntRange reversed(IntRange inner);

    bool is_reversed() const noexcept { return inner_ != nullptr; }
    // Bounds of the innermost non-reversed range.
    int32_t min() const noexcept;
    int32_t max() const noexcept;
    // max - min of the innermost range, saturated to 32 bits.
    int32_t step_count() const noexcept;

    float normalize(int32_t plain) const noexcept;
    int32_t unnormalize(float normalized) const noexcept;
    int32_t previous_step(int32_t from) const noexcept;
    int32_t next_step(int32_t from) const noexcept;

  private:
    IntRange() = default;
    const IntRange& innermost() const noexcept;
    int32_t step(int32_t from, bool up) const noexcept;

    int32_t min_ = 0;
    int32_t max_ = 1;
    std::shared_ptr<const IntRange> inner_;
};

} // namespace quillory::framework
