/*
 * Defines the module's parameters with their names, defaults, ranges and text forms, and lists
 * them under their ids. Float controls are built through knob, while the tape speed is an integer
 * that turns into text and back through kTapeSpeedNames. The audio side reads the resulting values
 * by member.
 */
#include "src/selvane/selvane_controls.hpp"

#include "framework/params/formatters.hpp"
#include "framework/params/number_text.hpp"

#include <optional>

namespace quillory::selvane {
namespace {

using framework::FloatParam;
using framework::FloatRange;
using framework::IntParam;
using framework::IntRange;

// The speed names read back ("15 ips", any letter case, with or without
// " ips"), as does the bare index.
std::optional<int32_t> parse_speed(std::string_view text) {
    // Names are tried before the index, so "15" gives 2 through "15 ips", while "3" matches no
    // name and falls through to index 3, "30 ips". This stays unambiguous only as long as no
    // speed's number is itself a valid index.
    for (std::size_t i = 0; i < kTapeSpeedNames.size(); ++i) {
        const std::string_view name = kTapeSpeedNames[i];
        const std::string_view number = name.substr(0, name.find(' '));
        if (framework::equals_ignore_ascii_case(text, name) || text == number) {
            return static_cast<int32_t>(i);
        }
    }
    const std::optional<int32_t> index = framework::parse_i32(text);
    // An index outside the table is refused here, so "5" gives no value.
    if (index && *index >= 0 && *index < static_cast<int32_t>(kTapeSpeedNames.size())) return index;
    return std::nullopt;
}

IntParam::Options speed_options() {
    return IntParam::Options{}
        .with_value_to_string(framework::make_value_to_string<int32_t>([](int32_t i) {
            // Showing a value must always produce text, so an index outside the table is pulled to
            // the nearest end: 7 reads "60 ips". The sign is tested before the cast, because -1 as
            // an unsigned size would land on the last name instead of the first.
            const std::size_t last = kTapeSpeedNames.size() - 1;
            const std::size_t index =
                i < 0 ? 0
                      : (static_cast<std::size_t>(i) > last ? last : static_cast<std::size_t>(i));
            return std::string(kTapeSpeedNames[index]);
        }))
        .with_string_to_value(framework::make_string_to_value<int32_t>(parse_speed));
}

} // namespace

FloatParam knob(std::string name, std::string unit, float default_value, float min, float max) {
    // The default is in plain units like the limits: 293.15 on 0 to 400 sits at about 0.733
    // normalized.
    return FloatParam(std::move(name), default_value, FloatRange::linear(min, max),
                      FloatParam::Options{}
                          .with_unit(std::move(unit))
                          .with_smoother(framework::SmoothingStyle::linear(kKnobSmoothingMs))
                          .with_value_to_string(framework::v2s_f32_rounded(2)));
}

// Ids in host order; the members follow the same order.
SelvaneControls::SelvaneControls()
    : mode("Saturation", Saturation::Tape, {"Tape", "Transformer", "Clean"},
           {"tape", "transformer", "clean"}),
      input(knob("Input Trim", " dB", 0.0f, -10.0f, 10.0f)),
      output(knob("Output Trim", " dB", 0.0f, -10.0f, 10.0f)),
      mix(knob("Mix", "%", 100.0f, 0.0f, 100.0f)),
      drive(knob("Tape Drive", "%", 35.0f, 0.0f, 100.0f)),
      speed("Tape Speed", 3, IntRange::linear(0, 4), speed_options()),
      bias(knob("Bias", "", 1.0f, 0.5f, 1.42f)), mat("Refined Material", false),
      temp(knob("Temperature", " K", 293.15f, 0.0f, 400.0f)),
      color(knob("Tape Color", "%", 35.0f, 0.0f, 100.0f)), autogain("Tape Auto Gain", true),
      delta("Tape Delta", false), link("Link Trims", false), bypass("Bypass Selvane", false),
      xdrive(knob("Transformer Drive", " dB", 12.0f, 0.0f, 30.0f)),
      xtone(knob("Transformer Tone", "%", 50.0f, 0.0f, 100.0f)), limit("True-Peak Limiter", false),
      ceil(knob("Ceiling", " dBTP", -1.0f, -18.0f, 0.0f)),
      rel(knob("Release", " ms", 80.0f, 10.0f, 500.0f)) {}

// The ids are not always the member names: autogain is listed as "auto", which the rack shows as
// "sv_auto".
framework::ParamList SelvaneControls::param_map() {
    return {
        {"mode", mode, ""},   {"input", input, ""},   {"output", output, ""}, {"mix", mix, ""},
        {"drive", drive, ""}, {"speed", speed, ""},   {"bias", bias, ""},     {"mat", mat, ""},
        {"temp", temp, ""},   {"color", color, ""},   {"auto", autogain, ""}, {"delta", delta, ""},
        {"link", link, ""},   {"bypass", bypass, ""}, {"xdrive", xdrive, ""}, {"xtone", xtone, ""},
        {"limit", limit, ""}, {"ceil", ceil, ""},     {"rel", rel, ""},
    };
}

} // namespace quillory::selvane
