#pragma once
// Shared, immutable text functions that parameters install, and the
// factories that make the common ones.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::framework {

template <typename T> using ValueToString = std::shared_ptr<const std::function<std::string(T)>>;
template <typename T>
using StringToValue = std::shared_ptr<const std::function<std::optional<T>(std::string_view)>>;

using ValueToStringF32 = ValueToString<float>;
using StringToValueF32 = StringToValue<float>;
using ValueToStringI32 = ValueToString<int32_t>;
using StringToValueI32 = StringToValue<int32_t>;
using ValueToStringBool = ValueToString<bool>;
using StringToValueBool = StringToValue<bool>;

template <typename T, typename F> ValueToString<T> make_value_to_string(F&& f) {
    return std::make_shared<const std::function<std::string(T)>>(std::forward<F>(f));
}

template <typename T, typename F> StringToValue<T> make_string_to_value(F&& f) {
    return std::make_shared<const std::function<std::optional<T>(std::string_view)>>(
        std::forward<F>(f));
}

// The value with `decimals` decimals; a value that rounds to zero at that
// precision shows as zero without a minus sign ("0.00", never "-0.00").
ValueToStringF32 v2s_f32_rounded(unsigned decimals);

// The value times 100 with `decimals` decimals. No "%" is added: the
// parameter's unit supplies it.
ValueToStringF32 v2s_f32_percentage(unsigned decimals);

// Trailing blanks and "%" signs removed, the rest parsed and divided by 100.
// Leading blanks are not removed (text entry trims before calling).
StringToValueF32 s2v_f32_percentage();

} // namespace quillory::framework
