#pragma once
// The small copyable handle through which the registry, the editor contexts
// and the state code reach a parameter of any kind. The parameter tree owns
// the object, which outlives every handle; handles compare and hash by the
// object's address.

#include "framework/params/bool_param.hpp"
#include "framework/params/enum_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/param_flags.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::framework {

enum class ParamKind : uint8_t { Float, Int, Bool, Enum };

class ParamPtr {
  public:
    ParamPtr(FloatParam& p) noexcept : kind_(ParamKind::Float), ptr_(&p) {}
    ParamPtr(IntParam& p) noexcept : kind_(ParamKind::Int), ptr_(&p) {}
    ParamPtr(BoolParam& p) noexcept : kind_(ParamKind::Bool), ptr_(&p) {}
    ParamPtr(EnumParamInner& p) noexcept : kind_(ParamKind::Enum), ptr_(&p) {}
    template <typename E> ParamPtr(EnumParam<E>& p) noexcept : ParamPtr(p.inner()) {}

    ParamKind kind() const noexcept { return kind_; }
    // The object when it is of that kind, else null.
    FloatParam* as_float() const noexcept { return of<FloatParam>(ParamKind::Float); }
    IntParam* as_int() const noexcept { return of<IntParam>(ParamKind::Int); }
    BoolParam* as_bool() const noexcept { return of<BoolParam>(ParamKind::Bool); }
    EnumParamInner* as_enum() const noexcept { return of<EnumParamInner>(ParamKind::Enum); }

    const std::string& name() const noexcept;
    // The unit text of a float or integer parameter; empty for the others.
    std::string_view unit() const noexcept;
    ParamFlags flags() const noexcept;
    // Nothing for a continuous (float) parameter, even with a step size.
    std::optional<int32_t> step_count() const noexcept;

    float preview_plain(float normalized) const noexcept;
    float preview_normalized(float plain) const noexcept;
    // Non-finite input is refused (false). True when the value changed.
    bool set_normalized_value(float normalized) const noexcept;

    float default_normalized_value() const noexcept;
    float modulated_normalized_value() const noexcept;
    float unmodulated_normalized_value() const noexcept { return modulated_normalized_value(); }
    float unmodulated_plain_value() const noexcept;

    // Editor nudges, on plain values (integers and variants as floats).
    float previous_step(float from, bool finer) const noexcept;
    float next_step(float from, bool finer) const noexcept;

    std::string normalized_value_to_string(float normalized, bool include_unit) const;
    std::optional<float> string_to_normalized_value(std::string_view text) const;

    void update_smoother(float sample_rate, bool reset) const noexcept;

    const void* address() const noexcept { return ptr_; }
    bool operator==(const ParamPtr& other) const noexcept { return ptr_ == other.ptr_; }

  private:
    template <typename T> T* of(ParamKind k) const noexcept {
        return kind_ == k ? static_cast<T*>(ptr_) : nullptr;
    }
    // The integer parameter of an int or enum handle, else null.
    IntParam* integer() const noexcept;

    ParamKind kind_;
    void* ptr_;
};

} // namespace quillory::framework

template <> struct std::hash<quillory::framework::ParamPtr> {
    size_t operator()(const quillory::framework::ParamPtr& p) const noexcept {
        return std::hash<const void*>{}(p.address());
    }
};
