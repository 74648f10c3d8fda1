#pragma once
// Parameter builders shared by the engine group and the slot's groups:
// the two named builders (`transform_amount`, `logarithmic`), the
// labelled-integer text (`labels`), the glissando texts, and the row
// builders that turn a table row into its parameter object.

#include "framework/params/bool_param.hpp"
#include "framework/params/enum_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "src/ferrant/param_row.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ferrant {

namespace fw = quillory::framework;

// Shows the text at the value's index, the value clamped to the list (so
// negatives show the first text and values past the end the last). An
// empty list shows the number.
fw::ValueToStringI32 labels(std::span<const std::string_view> texts);

// A 0..1 amount, default 1, unit "%", shown and entered in percent.
fw::FloatParam transform_amount(std::string name);

// Skewed range (factor 0.25), three decimals, no unit, no parsing of its own.
fw::FloatParam logarithmic(std::string name, float def, float min, float max);

// Glissando texts: "Off" at exactly 0, else the value with no decimals and
// " ms". Entry: "off" in any case gives 0, else the number before the first
// "ms" (letter case ignored); anything else is refused.
std::string glissando_text(float ms);
std::optional<float> parse_glissando(std::string_view text);

// Parameters from table rows; the default and, for integers, the value
// text may be given instead of the row's.
fw::FloatParam float_param(const ParamRow& row, std::optional<float> def = {});
fw::IntParam int_param(const ParamRow& row, std::optional<int32_t> def = {},
                       fw::ValueToStringI32 text = {});
fw::BoolParam bool_param(const ParamRow& row, std::optional<bool> def = {});

std::vector<std::string> to_strings(std::span<const std::string_view> texts);

template <typename E>
requires std::is_enum_v<E> fw::EnumParam<E> enum_param(const ParamRow& row) {
    return fw::EnumParam<E>(std::string(row.name), static_cast<E>(static_cast<int>(row.def)),
                            to_strings(row.labels), {}, row.flags);
}

} // namespace ferrant
