#pragma once
// An on/off host parameter.

#include "framework/params/builder.hpp"
#include "framework/params/formatters.hpp"
#include "framework/params/param_flags.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::framework {

struct BoolParamOptions {
    using Self = BoolParamOptions;

    ParamFlags flags = ParamFlags::None;
    ValueToStringBool value_to_string;
    StringToValueBool string_to_value;

    BoolParamOptions with_flags(ParamFlags f) const { return changed(*this, &Self::flags, f); }
    BoolParamOptions with_value_to_string(ValueToStringBool f) const {
        return changed(*this, &Self::value_to_string, std::move(f));
    }
    BoolParamOptions with_string_to_value(StringToValueBool f) const {
        return changed(*this, &Self::string_to_value, std::move(f));
    }
};

// Owned by its parameter tree and never moved or copied. No unit, no smoother.
class BoolParam {
  public:
    using Options = BoolParamOptions;

    BoolParam(std::string name, bool default_value, Options options = {});
    BoolParam(const BoolParam&) = delete;
    BoolParam& operator=(const BoolParam&) = delete;

    const std::string& name() const noexcept { return name_; }
    ParamFlags flags() const noexcept { return options_.flags; }
    bool default_plain_value() const noexcept { return default_; }
    float default_normalized_value() const noexcept { return default_ ? 1.0f : 0.0f; }

    bool value() const noexcept { return value_.load(std::memory_order_relaxed); }
    float normalized_value() const noexcept { return normalized_.load(std::memory_order_relaxed); }
    bool unmodulated_plain_value() const noexcept { return value(); }
    float modulated_normalized_value() const noexcept { return normalized_value(); }

    bool set_plain_value(bool plain) noexcept;
    // On when the position is above 0.5; a non-finite position is refused.
    bool set_normalized_value(float normalized) noexcept;

    std::string normalized_value_to_string(float normalized, bool include_unit) const;
    // Without a text function "on" and "true" (any letter case) give 1 and
    // every other text 0: a switch never refuses a text.
    std::optional<float> string_to_normalized_value(std::string_view text) const;

  private:
    std::string name_;
    bool default_;
    Options options_;
    std::atomic<bool> value_;
    std::atomic<float> normalized_;
};

} // namespace quillory::framework
