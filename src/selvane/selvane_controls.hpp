#pragma once
// The Selvane module's parameter tree: nineteen host parameters shared by
// its faceplate and its audio side. The rack lists them behind "sv_" in the
// group "Selvane"; the tree persists no fields of its own.

#include "framework/params/bool_param.hpp"
#include "framework/params/enum_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/params.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillory::selvane {

// "Saturation": which path the signal runs through. Saved by its text id.
enum class Saturation : int32_t { Tape = 0, Transformer = 1, Clean = 2 };

// "Tape Speed" shows these names and is saved as the index.
inline constexpr std::array<std::string_view, 5> kTapeSpeedNames{"3.75 ips", "7.5 ips", "15 ips",
                                                                 "30 ips", "60 ips"};

// Smoothing time of every float control.
inline constexpr float kKnobSmoothingMs = 10.0f;

// A float control: linear range, linear 10 ms smoothing, the unit kept
// apart from a two-decimal value text, and the framework's own text entry.
framework::FloatParam knob(std::string name, std::string unit, float default_value, float min,
                           float max);

class SelvaneControls final : public framework::Params {
  public:
    using Mode = Saturation;

    SelvaneControls();

    // The nineteen parameters in host order, ids without the rack's prefix,
    // empty group paths.
    framework::ParamList param_map() override;

    framework::EnumParam<Saturation> mode;
    framework::FloatParam input;  // dB
    framework::FloatParam output; // dB
    framework::FloatParam mix;    // %
    framework::FloatParam drive;  // %
    framework::IntParam speed;    // index into kTapeSpeedNames
    framework::FloatParam bias;
    framework::BoolParam mat;
    framework::FloatParam temp;  // K
    framework::FloatParam color; // %
    framework::BoolParam autogain;
    framework::BoolParam delta;
    framework::BoolParam link; // read by the faceplate only
    framework::BoolParam bypass;
    framework::FloatParam xdrive; // dB
    framework::FloatParam xtone;  // %
    framework::BoolParam limit;
    framework::FloatParam ceil; // dBTP
    framework::FloatParam rel;  // ms
};

} // namespace quillory::selvane
