#include "src/rack/rack.hpp"

namespace quillory::rack {

std::shared_ptr<Rack> Rack::create(bool instrument) {
    return std::make_shared<Rack>(instrument);
}

// Members are built in declaration order: connections, the switches, the
// chain order, the module trees, then the display objects.
Rack::Rack(bool instrument)
    : ferrant1(::ferrant::rack_controls_for(instrument)),
      ferrant2(::ferrant::rack_controls_for(instrument)), instrument_(instrument) {}

fw::Params& Rack::module_params(std::size_t module) noexcept {
    switch (module) {
    case kFerrant1:
        return *ferrant1;
    case kFerrant2:
        return *ferrant2;
    case kSarnet:
        return *sarnet;
    case kSelvane:
        return *selvane;
    default:
        return *caldris;
    }
}

void Rack::move_position(std::size_t from, std::size_t to,
                         rack_modulation::GestureContext& context) {
    if (from >= kModuleCount || to >= kModuleCount) return;
    // From the order the host was last told, so a second move before the
    // host delivered the first builds on it.
    const std::int32_t current = rack_modulation::reported(context, module_order);
    const std::int32_t code =
        encode_chain_order(move_in_chain(decode_chain_order(current), from, to));
    if (code == current) return;
    rack_modulation::set(context, module_order, code);
}

fw::ParamList Rack::param_map() {
    fw::ParamList out;
    fw::append_nested(out, *connections, "", "Cross-module modulation");
    out.push_back({"bypass", bypass, ""});
    out.push_back({"load1", load1, ""});
    out.push_back({"load2", load2, ""});
    out.push_back({"loads", loads, ""});
    out.push_back({"loadsv", loadsv, ""});
    out.push_back({"loadcald", loadcald, ""});
    out.push_back({"module_order", module_order, ""});
    for (std::size_t m = 0; m < kModuleCount; ++m) {
        fw::append_nested(out, module_params(m), kModulePrefixes[m], kModuleGroups[m]);
    }
    return out;
}

fw::FieldMap Rack::serialize_fields() const {
    fw::FieldMap out;
    fw::append_prefixed_fields(out, ferrant1->serialize_fields(), kModulePrefixes[kFerrant1]);
    fw::append_prefixed_fields(out, ferrant2->serialize_fields(), kModulePrefixes[kFerrant2]);
    fw::append_prefixed_fields(out, sarnet->serialize_fields(), kModulePrefixes[kSarnet]);
    fw::append_prefixed_fields(out, selvane->serialize_fields(), kModulePrefixes[kSelvane]);
    fw::append_prefixed_fields(out, caldris->serialize_fields(), kModulePrefixes[kCaldris]);
    return out;
}

void Rack::deserialize_fields(const fw::FieldMap& fields) {
    connections->deserialize_fields(fields);
    for (std::size_t m = 0; m < kModuleCount; ++m) {
        module_params(m).deserialize_fields(fw::fields_with_prefix(fields, kModulePrefixes[m]));
    }
    // After the values: whoever sees the count move sees the whole state.
    state_loads_.fetch_add(1, std::memory_order_release);
}

} // namespace quillory::rack
