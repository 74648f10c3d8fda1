/*
 * Turns table rows into framework parameter objects and supplies the text conversions they use.
 * float_param, int_param and bool_param are the common end point: the named builders make a
 * temporary row and pass it to float_param, which takes its range and options from the two local
 * helpers. A default given by the caller replaces the row's, and integer text given by the caller
 * takes precedence over the row's labels. Names, units and label texts are copied into owned
 * strings on the way.
 */
#include "src/ferrant/builders.hpp"

#include "framework/params/formatters.hpp"
#include "framework/params/number_text.hpp"

#include <algorithm>
#include <cmath>

namespace ferrant {

namespace {

fw::FloatRange range_of(const ParamRow& row) {
    return row.skewed ? fw::FloatRange::skewed(row.min, row.max, kSkewFactor)
                      : fw::FloatRange::linear(row.min, row.max);
}

// Unit and flags apply to every row, a step size only when it is positive. The row's text kind
// then decides which conversions are attached.
fw::FloatParamOptions options_of(const ParamRow& row) {
    auto options = fw::FloatParamOptions{}.with_unit(std::string(row.unit)).with_flags(row.flags);
    if (row.step > 0.0f) options = options.with_step_size(row.step);
    switch (row.text) {
    case RowText::Glissando: {
        // Static, so the two converters are built on the first glissando row and reused for later
        // ones.
        static const auto to_text = fw::make_value_to_string<float>(glissando_text);
        static const auto from_text = fw::make_string_to_value<float>(parse_glissando);
        return options.with_value_to_string(to_text).with_string_to_value(from_text);
    }
    case RowText::Percentage:
        return options.with_value_to_string(fw::v2s_f32_percentage(1))
            .with_string_to_value(fw::s2v_f32_percentage());
    case RowText::Rounded3:
        return options.with_value_to_string(fw::v2s_f32_rounded(3));
    // Neither kind attaches a converter here. Labels take effect in int_param, so a float row
    // marked Labels is treated like Number.
    case RowText::Number:
    case RowText::Labels:
        break;
    }
    return options;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

std::vector<std::string> to_strings(std::span<const std::string_view> texts) {
    return {texts.begin(), texts.end()};
}

fw::ValueToStringI32 labels(std::span<const std::string_view> texts) {
    // The lambda owns a copy of the texts, so the returned function stays valid after the caller's
    // span is gone.
    return fw::make_value_to_string<int32_t>([list = to_strings(texts)](int32_t v) {
        // This test must come before the clamp: an empty list would make last -1, and std::clamp
        // requires its low bound not to exceed its high one. With three texts, -1 shows the first
        // and 7 the third.
        if (list.empty()) return std::to_string(v);
        const int32_t last = static_cast<int32_t>(list.size()) - 1;
        return list[static_cast<std::size_t>(std::clamp(v, 0, last))];
    });
}

fw::FloatParam transform_amount(std::string name) {
    return float_param(rows::transform({}, name));
}

fw::FloatParam logarithmic(std::string name, float def, float min, float max) {
    // The default comes second in this signature but last in the row's, and all three are floats,
    // so a swapped order would still compile.
    return float_param(rows::log({}, name, min, max, def));
}

std::string glissando_text(float ms) {
    // Only exact zero reads "Off"; 0.3 rounds to "0 ms".
    if (ms == 0.0f) return "Off";
    return fw::format_fixed(ms, 0) + " ms";
}

std::optional<float> parse_glissando(std::string_view text) {
    const std::string lower = lower_ascii(fw::trim_whitespace(text));
    if (lower == "off") return 0.0f;
    // A view into lower, which must therefore live until parsing is done. "25 MS" is lowered to
    // "25 ms", cut to "25 " and trimmed before parsing; a bare "25" works too. The range is not
    // checked here.
    std::string_view number = lower;
    if (const auto at = number.find("ms"); at != std::string_view::npos) {
        number = number.substr(0, at);
    }
    const std::optional<float> v = fw::parse_f32(fw::trim_whitespace(number));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

fw::FloatParam float_param(const ParamRow& row, std::optional<float> def) {
    return fw::FloatParam(std::string(row.name), def.value_or(row.def), range_of(row),
                          options_of(row));
}

fw::IntParam int_param(const ParamRow& row, std::optional<int32_t> def, fw::ValueToStringI32 text) {
    // Fills in the row's labels only when the caller passed no text. If neither exists, no
    // converter is attached below.
    if (!text && row.text == RowText::Labels) text = labels(row.labels);
    auto options = fw::IntParamOptions{}.with_unit(std::string(row.unit)).with_flags(row.flags);
    if (text) options = options.with_value_to_string(std::move(text));
    return fw::IntParam(
        std::string(row.name), def.value_or(static_cast<int32_t>(row.def)),
        fw::IntRange::linear(static_cast<int32_t>(row.min), static_cast<int32_t>(row.max)),
        options);
}

fw::BoolParam bool_param(const ParamRow& row, std::optional<bool> def) {
    // Rows store defaults as floats, so any non-zero default means on.
    return fw::BoolParam(std::string(row.name), def.value_or(row.def != 0.0f),
                         fw::BoolParamOptions{}.with_flags(row.flags));
}

} // namespace ferrant
