/*
 * Joins the per-engine parameter sets to the engine index that selects them. The constructor
 * records a span over each set's parameters, and later lookups by engine read that table instead
 * of naming a set. The spans point into this object's own members, so it must stay at one address.
 */
#include "src/sarnet/engine_controls.hpp"

#include <string>

namespace sarnet::zephyl {

// The call order here becomes the order of the host parameter list; the index table does not
// depend on it, since each set carries its own engine.
template <typename F> void EngineControls::for_each_set(F&& f) {
    f(kick);
    f(chain);
    f(airtrace);
    f(egress);
    f(snow);
    f(tube);
    f(excitable);
    f(soliton);
    f(omni);
    f(piano);
    f(ember);
    f(learning);
    f(contact);
    f(garden);
    f(prism);
    f(loom);
    f(percolation);
    f(ubiquitin);
}

EngineControls::EngineControls() {
    for_each_set([this](auto& set) { sets_[set.engine.index()] = set.params(); });
}

fw::ParamList EngineControls::param_map() {
    fw::ParamList list;
    for_each_set([&list](auto& set) { fw::append_nested(list, set, "", set.engine.name()); });
    return list;
}

fw::FieldMap EngineControls::serialize_fields() const {
    return {};
}

void EngineControls::deserialize_fields(const fw::FieldMap& fields) {
    for_each_set([&fields](auto& set) { set.deserialize_fields(fields); });
}

std::vector<fw::FloatParam*> EngineControls::floats(dsp::Engine engine) {
    std::vector<fw::FloatParam*> out;
    for (fw::FloatParam& p : params_of(engine)) out.push_back(&p);
    return out;
}

dsp::Patch EngineControls::patch(dsp::Engine engine, const Seed& seed) const noexcept {
    dsp::Patch p = dsp::Patch::for_engine(engine);
    p.seed = seed;
    const auto params = params_of(engine);
    for (std::size_t k = 0; k < params.size() && k < dsp::Patch::value_count; ++k) {
        p.values[k] = static_cast<double>(params[k].value());
    }
    return p;
}

} // namespace sarnet::zephyl
