/*
 * Carries values between a graph face and the host parameter behind it. `face_param` resolves the
 * pair; reading then goes from host value to row position, and writing from row position to
 * normalized host value. Both pass through the plain value, because the row's scale and the
 * parameter's range are separate mappings.
 */
#include "src/sarnet/faces.hpp"

#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <cassert>

namespace sarnet::zephyl {

std::optional<fw::ParamPtr> face_param(Controls& controls, std::uint64_t engine,
                                       std::uint64_t index) noexcept {
    if (engine == 0) {
        if (index == 0) return fw::ParamPtr(controls.sustain);
        const auto floats = controls.memory_floats();
        // Index 0 has already returned, so `index - 1` cannot wrap: index 3 reads `floats[2]`.
        if (index - 1 < floats.size()) return fw::ParamPtr(*floats[index - 1]);
    } else if (const std::optional<dsp::Engine> e = dsp::Engine::from_index(engine)) {
        const auto params = controls.engines.params_of(*e);
        if (index < params.size()) return fw::ParamPtr(params[index]);
    }
    // A negated string literal is always false, so reaching this line stops a debug build.
    assert(!"face_param: the pair addresses no face of the front panel");
    return std::nullopt;
}

double host_face(Controls& controls, std::uint64_t engine, std::uint64_t index) noexcept {
    const std::optional<fw::ParamPtr> param = face_param(controls, engine, index);
    if (!param) return 0.0;
    double plain = 0.0;
    if (const fw::BoolParam* b = param->as_bool()) {
        plain = b->value() ? 1.0 : 0.0;
    } else if (const fw::FloatParam* f = param->as_float()) {
        plain = static_cast<double>(f->value());
    }
    return dsp::graph::normalize(engine, index, plain);
}

float face_host_normalized(fw::ParamPtr param, std::uint64_t engine, std::uint64_t index,
                           double value) noexcept {
    const double plain = dsp::graph::denormalize(engine, index, value);
    if (param.as_bool()) return plain >= 0.5 ? 1.0f : 0.0f;
    if (const fw::FloatParam* f = param.as_float()) {
        return f->range().normalize(static_cast<float>(plain));
    }
    return param.preview_normalized(static_cast<float>(plain));
}

} // namespace sarnet::zephyl
