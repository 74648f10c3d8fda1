#pragma once
// A stepped host parameter with a signed 32-bit plain value.

#include "framework/params/builder.hpp"
#include "framework/params/float_range.hpp"
#include "framework/params/formatters.hpp"
#include "framework/params/param_flags.hpp"
#include "framework/params/smoother.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::framework {

struct IntParamOptions {
    using Self = IntParamOptions;

    std::string unit;
    ParamFlags flags = ParamFlags::None;
    ValueToStringI32 value_to_string;
    StringToValueI32 string_to_value;

    IntParamOptions with_unit(std::string u) const {
        return changed(*this, &Self::unit, std::move(u));
    }
    IntParamOptions with_flags(ParamFlags f) const { return changed(*this, &Self::flags, f); }
    IntParamOptions with_value_to_string(ValueToStringI32 f) const {
        return changed(*this, &Self::value_to_string, std::move(f));
    }
    IntParamOptions with_string_to_value(StringToValueI32 f) const {
        return changed(*this, &Self::string_to_value, std::move(f));
    }
};

// Owned by its parameter tree and never moved or copied. Every integer is a
// step; the smoother never ramps (its target follows the value).
class IntParam {
  public:
    using Options = IntParamOptions;

    IntParam(std::string name, int32_t default_value, IntRange range, Options options = {});
    IntParam(const IntParam&) = delete;
    IntParam& operator=(const IntParam&) = delete;

    const std::string& name() const noexcept { return name_; }
    const std::string& unit() const noexcept { return options_.unit; }
    const IntRange& range() const noexcept { return range_; }
    ParamFlags flags() const noexcept { return options_.flags; }
    int32_t default_plain_value() const noexcept { return default_; }
    float default_normalized_value() const noexcept { return range_.normalize(default_); }

    int32_t value() const noexcept { return value_.load(std::memory_order_relaxed); }
    float normalized_value() const noexcept { return normalized_.load(std::memory_order_relaxed); }
    int32_t unmodulated_plain_value() const noexcept { return value(); }
    float modulated_normalized_value() const noexcept { return normalized_value(); }
    Smoother<int32_t>& smoothed() noexcept { return smoother_; }

    // Stores the value as given (not clamped) with its clamped normalized
    // value; true when it changed.
    bool set_plain_value(int32_t plain) noexcept;
    // A non-finite position is refused (false, nothing changes).
    bool set_normalized_value(float normalized) noexcept;
    void update_smoother(float sample_rate, bool reset) noexcept;

    float preview_plain(float normalized) const noexcept {
        return static_cast<float>(range_.unnormalize(normalized));
    }
    // The plain value truncated toward zero (saturating, NaN gives 0).
    float preview_normalized(float plain) const noexcept;

    int32_t previous_step(int32_t from, bool /*finer*/ = false) const noexcept {
        return range_.previous_step(from);
    }
    int32_t next_step(int32_t from, bool /*finer*/ = false) const noexcept {
        return range_.next_step(from);
    }

    std::string normalized_value_to_string(float normalized, bool include_unit) const;
    std::optional<float> string_to_normalized_value(std::string_view text) const;

  private:
    std::string name_;
    int32_t default_;
    IntRange range_;
    Options options_;
    std::atomic<int32_t> value_;
    std::atomic<float> normalized_;
    Smoother<int32_t> smoother_;
};

} // namespace quillory::framework
