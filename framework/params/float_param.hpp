#pragma once
// A continuous host parameter with a 32-bit float plain value.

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

// Everything about a float parameter besides name, default and range. The
// with_ builders return a changed copy, so a declaration reads as one chain:
//   FloatParam gain{"Gain", 0.0f, FloatRange::linear(-10.0f, 10.0f),
//                   FloatParamOptions{}.with_unit(" dB").with_step_size(0.1f)};
struct FloatParamOptions {
    using Self = FloatParamOptions;

    std::string unit; // appended to value texts, with its own leading blank
    std::optional<float> step_size;
    ParamFlags flags = ParamFlags::None;
    SmoothingStyle smoothing;
    ValueToStringF32 value_to_string;
    StringToValueF32 string_to_value;

    FloatParamOptions with_unit(std::string u) const {
        return changed(*this, &Self::unit, std::move(u));
    }
    FloatParamOptions with_step_size(float s) const { return changed(*this, &Self::step_size, s); }
    FloatParamOptions with_flags(ParamFlags f) const { return changed(*this, &Self::flags, f); }
    FloatParamOptions with_smoother(SmoothingStyle s) const {
        return changed(*this, &Self::smoothing, s);
    }
    FloatParamOptions with_value_to_string(ValueToStringF32 f) const {
        return changed(*this, &Self::value_to_string, std::move(f));
    }
    FloatParamOptions with_string_to_value(StringToValueF32 f) const {
        return changed(*this, &Self::string_to_value, std::move(f));
    }
};

// Owned by its parameter tree and never moved or copied: handles (ParamPtr)
// point at it for the life of the plug-in.
class FloatParam {
  public:
    using Options = FloatParamOptions;

    FloatParam(std::string name, float default_value, FloatRange range, Options options = {});
    FloatParam(const FloatParam&) = delete;
    FloatParam& operator=(const FloatParam&) = delete;

    const std::string& name() const noexcept { return name_; }
    const std::string& unit() const noexcept { return options_.unit; }
    const FloatRange& range() const noexcept { return range_; }
    std::optional<float> step_size() const noexcept { return options_.step_size; }
    ParamFlags flags() const noexcept { return options_.flags; }
    float default_plain_value() const noexcept { return default_; }
    float default_normalized_value() const noexcept { return default_normalized_; }

    // Lock-free reads for any thread, the audio thread included.
    float value() const noexcept { return value_.load(std::memory_order_relaxed); }
    float normalized_value() const noexcept { return normalized_.load(std::memory_order_relaxed); }
    float unmodulated_plain_value() const noexcept { return value(); }
    float modulated_normalized_value() const noexcept { return normalized_value(); }

    // The smoothed value for the sound code: smoothed().next() once per sample.
    Smoother<float>& smoothed() noexcept { return smoother_; }
    const Smoother<float>& smoothed() const noexcept { return smoother_; }

    // Setters, for the wrapper only. A non-finite value is refused: nothing
    // changes and the result is false. Otherwise the plain value is stored
    // as given (not clamped) with its clamped normalized value; the result
    // tells whether the value changed.
    bool set_plain_value(float plain) noexcept;
    // Unnormalize, snap to the step size when one is set, then set.
    bool set_normalized_value(float normalized) noexcept;
    // With reset the smoother jumps to the current value; without, it ramps
    // towards it at the given sample rate.
    void update_smoother(float sample_rate, bool reset) noexcept;

    // The plain value a normalized position stands for (snapped), and back.
    float preview_plain(float normalized) const noexcept;
    float preview_normalized(float plain) const noexcept { return range_.normalize(plain); }

    float previous_step(float from, bool finer) const noexcept;
    float next_step(float from, bool finer) const noexcept;

    std::string normalized_value_to_string(float normalized, bool include_unit) const;
    // White space trimmed; the unit (repeated or not) stripped unless a text
    // function is installed. Nothing when the text does not parse or names
    // no position (not-a-number).
    std::optional<float> string_to_normalized_value(std::string_view text) const;

  private:
    std::string name_;
    float default_;
    float default_normalized_;
    FloatRange range_;
    Options options_;
    unsigned step_decimals_ = 0;
    std::atomic<float> value_;
    std::atomic<float> normalized_;
    Smoother<float> smoother_;
};

// Decimals shown for a step size: 0 for steps of 1 or more, up to 5 for
// steps down to 0.00001, and 0 for anything finer.
unsigned decimals_for_step_size(float step_size) noexcept;

} // namespace quillory::framework
