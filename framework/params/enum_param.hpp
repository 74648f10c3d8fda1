#pragma once
// A choice among named variants: an integer parameter over 0..n-1 with the
// variants' display names and, optionally, stable text ids that the host
// state saves instead of the index.

#include "framework/params/int_param.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillory::framework {

class EnumParamInner {
  public:
    // `ids` is empty for an enum without text ids, else one id per name.
    EnumParamInner(std::string name, int32_t default_index, std::vector<std::string> names,
                   std::vector<std::string> ids = {}, ParamFlags flags = ParamFlags::None);
    EnumParamInner(const EnumParamInner&) = delete;
    EnumParamInner& operator=(const EnumParamInner&) = delete;

    const std::string& name() const noexcept { return int_param_.name(); }
    ParamFlags flags() const noexcept { return int_param_.flags(); }
    int32_t variant_count() const noexcept { return static_cast<int32_t>(names_.size()); }
    const std::vector<std::string>& variant_names() const noexcept { return names_; }
    bool has_ids() const noexcept { return !ids_.empty(); }
    const std::vector<std::string>& ids() const noexcept { return ids_; }

    // The integer parameter underneath; its plain value is the index.
    IntParam& int_param() noexcept { return int_param_; }
    const IntParam& int_param() const noexcept { return int_param_; }

    // The stored index, as set (a state record may hold one outside 0..n-1).
    int32_t index() const noexcept { return int_param_.value(); }
    // The stored index clamped to a variant: what readers should act on.
    int32_t variant_index() const noexcept;
    float normalized_value() const noexcept { return int_param_.normalized_value(); }

    bool set_plain_value(int32_t index) noexcept { return int_param_.set_plain_value(index); }
    bool set_normalized_value(float normalized) noexcept {
        return int_param_.set_normalized_value(normalized);
    }
    // Selects the variant whose id equals the text byte for byte; true when
    // one does, whether or not the value changed.
    bool set_from_id(std::string_view id) noexcept;
    bool has_id(std::string_view id) const noexcept;
    // The id of the current variant (index clamped into the list), or
    // nothing for an enum without ids.
    std::optional<std::string_view> unmodulated_plain_id() const noexcept;

    // The variant's display name; never a unit.
    std::string normalized_value_to_string(float normalized, bool include_unit) const;
    // The trimmed text must equal a display name exactly; ids are not taken.
    std::optional<float> string_to_normalized_value(std::string_view text) const;

  private:
    IntParam int_param_;
    std::vector<std::string> names_;
    std::vector<std::string> ids_;
};

// Typed view of an enum parameter for module code: value() gives the
// variant as E, whose underlying values must be 0..n-1 in variant order.
template <typename E>
requires std::is_enum_v<E>
class EnumParam {
  public:
    EnumParam(std::string name, E default_value, std::vector<std::string> names,
              std::vector<std::string> ids = {}, ParamFlags flags = ParamFlags::None)
        : inner_(std::move(name), static_cast<int32_t>(default_value), std::move(names),
                 std::move(ids), flags) {}

    E value() const noexcept { return static_cast<E>(inner_.variant_index()); }
    EnumParamInner& inner() noexcept { return inner_; }
    const EnumParamInner& inner() const noexcept { return inner_; }

  private:
    EnumParamInner inner_;
};

} // namespace quillory::framework
