// The parameters of the small test plug-ins: one float.
#pragma once

#include "framework/params/float_param.hpp"
#include "framework/params/params.hpp"

namespace quillory::framework::testing {

class OneParam final : public Params {
  public:
    ParamList param_map() override { return {{"gain", ParamPtr(gain), ""}}; }
    FloatParam gain{"Gain", 0.25f, FloatRange::linear(0.0f, 1.0f)};
};

} // namespace quillory::framework::testing
