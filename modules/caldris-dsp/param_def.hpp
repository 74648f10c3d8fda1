#pragma once
// One row of the Caldris parameter table: which slot it names, its plain
// range and default, and how a normalized slot value maps to a plain one.

#include <cstdint>
#include <string_view>

namespace caldris::params {

inline constexpr std::size_t kSlotCount = 192;

enum class ParamKind : std::uint8_t {
    Linear = 0,      // continuous control
    Exponential = 1, // continuous control on a logarithmic scale (min > 0)
    Choice = 2,      // integer choice
    Switch = 3,      // on/off
    Command = 4,     // one-shot action, fires on a rising edge, never stored
    Hidden = 5,      // stored value without a host parameter
};

struct ParamDef {
    std::string_view name;
    std::string_view label;
    std::string_view unit;
    std::uint32_t slot;
    double min;
    double max;
    double default_value;
    ParamKind kind;

    // Plain value of a normalized v (non-finite counts as 0, clamped to 0..1;
    // every kind but Linear and Exponential rounds half away from zero).
    double plain(double v) const noexcept;
    // Normalized value of a plain p (clamped to min..max, not rounded).
    double normalized(double p) const noexcept;

    bool is_rounded() const noexcept {
        return kind != ParamKind::Linear && kind != ParamKind::Exponential;
    }
};

} // namespace caldris::params
