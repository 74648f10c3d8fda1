/*
 * Wraps each parameter change in one begin, set, end sequence, so the host sees a complete edit,
 * and reads values back with a parked one taking precedence over the parameter's own.
 */
#include "modules/rack-modulation/gestures.hpp"

namespace rack_modulation {

namespace {

void gesture(GestureContext& context, fw::ParamPtr param, float normalized) {
    context.raw_begin_set_parameter(param);
    context.raw_set_parameter_normalized(param, normalized);
    context.raw_end_set_parameter(param);
}

} // namespace

void set(GestureContext& context, fw::FloatParam& param, float plain) {
    gesture(context, param, param.range().normalize(plain));
}

void set(GestureContext& context, fw::IntParam& param, std::int32_t plain) {
    gesture(context, param, param.range().normalize(plain));
}

void set(GestureContext& context, fw::BoolParam& param, bool on) {
    gesture(context, param, on ? 1.0f : 0.0f);
}

std::int32_t reported(const GestureContext& context, fw::IntParam& param) {
    const auto pending = context.pending_normalized_value(param);
    return pending ? param.range().unnormalize(*pending) : param.value();
}

// The parked value is a float and needs a threshold: anything above 0.5 is on, exactly 0.5 is off.
// The values `set` sends, 1 and 0, fall clearly on either side.
bool reported(const GestureContext& context, fw::BoolParam& param) {
    const auto pending = context.pending_normalized_value(param);
    return pending ? *pending > 0.5f : param.value();
}

} // namespace rack_modulation
