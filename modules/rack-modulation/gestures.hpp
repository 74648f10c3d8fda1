#pragma once
// The edit gestures through which the editor side changes a parameter, and
// the one read it needs back: the value the host has been told. While the
// host is processing, a value sent by a gesture is parked until the host
// delivers it to the processor, so the parameter object still holds the old
// one; code that reads its own earlier writes (the rack connections picking a
// free route) must read the reported value instead.
//
// The plug-in adapts the framework's GUI context to this interface; tests use
// a recording fake.

#include "framework/params/bool_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/param_ptr.hpp"

#include <cstdint>
#include <optional>

namespace rack_modulation {

namespace fw = quillory::framework;

class GestureContext {
  public:
    virtual ~GestureContext() = default;
    virtual void raw_begin_set_parameter(fw::ParamPtr param) = 0;
    virtual void raw_set_parameter_normalized(fw::ParamPtr param, float normalized) = 0;
    virtual void raw_end_set_parameter(fw::ParamPtr param) = 0;
    // The normalized value parked for the parameter while it waits for the
    // processor (the value reported to the host), or nothing.
    virtual std::optional<float> pending_normalized_value(fw::ParamPtr param) const = 0;
};

// One whole gesture (begin, set, end) with the value normalized by the
// parameter's range; the normalization clamps to the range.
void set(GestureContext& context, fw::FloatParam& param, float plain);
void set(GestureContext& context, fw::IntParam& param, std::int32_t plain);
void set(GestureContext& context, fw::BoolParam& param, bool on);

// The value reported to the host, in plain units: the parked value when one
// waits, else the parameter's own (exact, whatever its range).
std::int32_t reported(const GestureContext& context, fw::IntParam& param);
bool reported(const GestureContext& context, fw::BoolParam& param);

} // namespace rack_modulation
