#pragma once
// The faces of a graph's front panel and the host parameters behind them. A
// face is addressed by the front slot's engine and a parameter index of that
// engine: for Memory Material (engine 0) index 0 is the `sustain` switch and
// 1 to 7 are `rate` to `level`; for engines 1 to 18 index k is the engine's
// parameter k. Face values are 0..1 positions on the engine's parameter row,
// which the operations carry to the host parameter's own normalized form.
//
// A graph that passed validation only names existing faces, but a state load
// can replace the graph between the editor's read of it and its call, so an
// index past the table can still arrive: debug builds stop on it, release
// builds read 0.0 and set nothing.
//
// The gesture operations take any context with the editor context's three
// raw gesture calls on a `ParamPtr` (`rack_modulation::GestureContext`, or
// the rack's module context).

#include "framework/params/param_ptr.hpp"
#include "src/sarnet/instance_controls.hpp"

#include <cstdint>
#include <optional>

namespace sarnet::zephyl {

// The host parameter behind the face, or nothing (and a debug assertion)
// when the pair addresses no face.
std::optional<fw::ParamPtr> face_param(Controls& controls, std::uint64_t engine,
                                       std::uint64_t index) noexcept;

// The face's position: the host parameter's current value (the switch as 1
// or 0) on the engine row's 0..1 scale. 0.0 for a pair that names no face.
double host_face(Controls& controls, std::uint64_t engine, std::uint64_t index) noexcept;

// The host parameter's normalized value for face position `value`: the
// position mapped onto the engine row (a non-finite one gives the row's
// default), then normalized by the parameter's own range; the switch is on
// from a row value of 0.5.
float face_host_normalized(fw::ParamPtr param, std::uint64_t engine, std::uint64_t index,
                           double value) noexcept;

// Opens (begin) or closes the host edit gesture on the face's parameter.
template <typename Context>
void host_face_gesture(Controls& controls, std::uint64_t engine, std::uint64_t index,
                       Context& context, bool begin) {
    const std::optional<fw::ParamPtr> param = face_param(controls, engine, index);
    if (!param) return;
    if (begin) {
        context.raw_begin_set_parameter(*param);
    } else {
        context.raw_end_set_parameter(*param);
    }
}

// Sets the face's parameter from face position `value`: the set alone when
// the caller holds a gesture open, else wrapped in its own begin and end.
template <typename Context>
void set_host_face_during_gesture(Controls& controls, std::uint64_t engine, std::uint64_t index,
                                  Context& context, bool gesture_open, double value) {
    const std::optional<fw::ParamPtr> param = face_param(controls, engine, index);
    if (!param) return;
    const float normalized = face_host_normalized(*param, engine, index, value);
    if (!gesture_open) context.raw_begin_set_parameter(*param);
    context.raw_set_parameter_normalized(*param, normalized);
    if (!gesture_open) context.raw_end_set_parameter(*param);
}

} // namespace sarnet::zephyl
