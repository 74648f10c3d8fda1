/*
 * Builds the text functions that parameters share through const pointers; each captures its
 * settings by value, so it depends on nothing the caller must keep alive.
 */
#include "framework/params/formatters.hpp"

#include "framework/params/number_text.hpp"
#include "modules/numeric/numeric.hpp"

namespace quillory::framework {

ValueToStringF32 v2s_f32_rounded(unsigned decimals) {
    float multiplier = 1.0f;
    for (unsigned i = 0; i < decimals; ++i) multiplier *= 10.0f;
    return make_value_to_string<float>([decimals, multiplier](float v) {
        // The rounded value only decides whether the text would be zero; the digits come from v
        // itself. With 2 decimals, -0.004 rounds to zero and is replaced by a plain 0.
        const float r = numeric::round_half_away(v * multiplier) / multiplier;
        return format_fixed(r == 0.0f ? 0.0f : v, decimals);
    });
}

ValueToStringF32 v2s_f32_percentage(unsigned decimals) {
    return make_value_to_string<float>(
        [decimals](float v) { return format_fixed(v * 100.0f, decimals); });
}

StringToValueF32 s2v_f32_percentage() {
    // Created on the first call, then shared by every caller, as it has no settings.
    static const StringToValueF32 shared =
        make_string_to_value<float>([](std::string_view text) -> std::optional<float> {
            while (!text.empty() && (text.back() == ' ' || text.back() == '%')) {
                text.remove_suffix(1);
            }
            const auto v = parse_f32(text);
            if (!v) return std::nullopt;
            return *v / 100.0f;
        });
    return shared;
}

} // namespace quillory::framework
