#pragma once
// Reading an engine view. The numbers come from another thread and from
// engines that may misbehave: any of them may be missing, not a number,
// infinite or huge. Every read here gives a number the views can use: a
// list entry past the end or not finite reads 0, and every number that
// becomes an integer (a colour code, a note, a count, an index, a bit mask)
// goes through `to_int`, which saturates at the type's bounds.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/numeric/numeric.hpp"

namespace quillory::ui::sarnet {

// Truncation toward zero held at the type's bounds; not finite gives 0.
template <std::integral I, std::floating_point F> constexpr I to_int(F x) noexcept {
    return std::isfinite(x) ? numeric::saturating_cast<I>(x) : I{0};
}

// Entry i of a list, 0 when the list is shorter or the entry is not finite.
template <std::floating_point F>
constexpr F at(const std::vector<F>& list, std::size_t i) noexcept {
    return i < list.size() && std::isfinite(list[i]) ? list[i] : F(0);
}

// A colour code: the number held in 0 .. 2^32 - 1 and truncated.
constexpr std::uint32_t colour_code(double x) noexcept {
    return to_int<std::uint32_t>(x);
}

// Clamp after the not-finite check (the bounds are finite).
template <std::floating_point F> constexpr F clamped(F x, F lo, F hi) noexcept {
    return numeric::clamp(std::isfinite(x) ? x : F(0), lo, hi);
}

// A number with the given decimals as printf writes it (not finite
// included: "nan", "inf").
inline std::string decimal_text(double v, int decimals) {
    const int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, "%.*f", decimals, v);
    return s;
}

} // namespace quillory::ui::sarnet
