/*
 * Makes, counts and switches off modulation routes. A route copies the generations of both its
 * modules when it is made; once either module's generation moves on, the route stops counting even
 * with its switch on. connect and invalidate read reported values and write through the gesture
 * context, while connected reads the parameters' own values, so it can lag behind edits that are
 * still parked.
 */
#include "src/rack/connections.hpp"

#include <algorithm>
#include <string>

namespace quillory::rack {

namespace rm = rack_modulation;

fw::ParamList Link::param_map() {
    return {
        {"link_enabled", enabled, ""},
        {"link_source_module", source_module, ""},
        {"link_source", source, ""},
        {"link_target_module", target_module, ""},
        {"link_target", target, ""},
        {"link_depth", depth, ""},
        {"link_source_generation", source_generation, ""},
        {"link_target_generation", target_generation, ""},
    };
}

fw::ParamList Connections::param_map() {
    fw::ParamList out;
    out.reserve(kRoutes * 8 + kModules);
    for (std::size_t i = 0; i < kRoutes; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string group = "Rack connections " + n;
        for (auto& e : links_[i].param_map()) {
            // The ids from Link carry no number, so the suffix is what keeps the routes apart: the
            // first route's "link_depth" becomes "link_depth_1". clear_legacy_state builds the
            // same numbered ids by hand, so the two must change together.
            out.push_back({e.id + "_" + n, e.param, fw::join_group(group, e.group)});
        }
    }
    for (std::size_t m = 0; m < kModules; ++m) {
        out.push_back({"link_generation_" + std::to_string(m + 1), generations_[m], ""});
    }
    return out;
}

bool Connections::connect(const ConnectionRequest& request, rm::GestureContext& context) {
    // The range checks have to come first, because the module numbers index generations_ just
    // below.
    if (request.source_module >= kModules || request.target_module >= kModules ||
        request.source_module == request.target_module || request.source >= kSources) {
        return false;
    }
    const std::int64_t source_generation =
        rm::reported(context, generations_[request.source_module]);
    const std::int64_t target_generation =
        rm::reported(context, generations_[request.target_module]);
    // The request names the generations its maker saw. A difference means that a module was
    // replaced since then, and the request must not attach to the new content.
    if (request.source_generation != source_generation ||
        request.target_generation != target_generation) {
        return false;
    }
    // A generation outside 0..16,777,215 (only a loaded state sets one)
    // cannot be written exactly through a normalized value, and the new
    // route would be stale from the start.
    const auto writable = [](std::int64_t g) { return g >= 0 && g <= kLastGeneration; };
    if (!writable(source_generation) || !writable(target_generation)) return false;

    // One pass looks for both the first switched-off route and an equal live one. It cannot stop
    // at the free route, since the equal one may come later, and stopping early would make a
    // duplicate.
    Link* free_route = nullptr;
    for (auto& l : links_) {
        if (!rm::reported(context, l.enabled)) {
            if (free_route == nullptr) free_route = &l;
            continue;
        }
        // All six fields must match. A route with the same ends but older generations is stale and
        // does not count as existing, though it keeps its place until it is switched off.
        if (rm::reported(context, l.source_module) ==
                static_cast<std::int64_t>(request.source_module) &&
            rm::reported(context, l.source) == static_cast<std::int64_t>(request.source) &&
            rm::reported(context, l.target_module) ==
                static_cast<std::int64_t>(request.target_module) &&
            rm::reported(context, l.target) == static_cast<std::int64_t>(request.target) &&
            rm::reported(context, l.source_generation) == source_generation &&
            rm::reported(context, l.target_generation) == target_generation) {
            // The existing route keeps its depth.
            return true;
        }
    }
    if (free_route == nullptr) return false;

    Link& l = *free_route;
    // The switch goes off first and on last, so the route is not switched on while its ends and
    // generations are only partly written.
    rm::set(context, l.enabled, false);
    rm::set(context, l.source_module, static_cast<std::int32_t>(request.source_module));
    rm::set(context, l.target_module, static_cast<std::int32_t>(request.target_module));
    rm::set(context, l.source, static_cast<std::int32_t>(request.source));
    // Ids beyond the parameter's range clamp in the normalization.
    rm::set(context, l.target,
            static_cast<std::int32_t>(std::min<std::uint32_t>(request.target, 2147483647u)));
    rm::set(context, l.source_generation, static_cast<std::int32_t>(source_generation));
    rm::set(context, l.target_generation, static_cast<std::int32_t>(target_generation));
    // A reused route starts at the default depth and not at the one its former connection had.
    rm::set(context, l.depth, 0.25f);
    rm::set(context, l.enabled, true);
    return true;
}

// A live route from module 2 to module 4 adds one to the first count when asked about module 2,
// one to the second when asked about module 4, and nothing for the others.
std::pair<std::size_t, std::size_t> Connections::connected(std::size_t module) const {
    std::size_t from = 0;
    std::size_t to = 0;
    for (const auto& l : links_) {
        const std::int32_t s = l.source_module.value();
        const std::int32_t t = l.target_module.value();
        // These bounds also protect the indexing of generations_ in the next check.
        if (!l.enabled.value() || s == t || s < 0 || t < 0 ||
            s >= static_cast<std::int32_t>(kModules) || t >= static_cast<std::int32_t>(kModules)) {
            continue;
        }
        if (l.source_generation.value() != generations_[static_cast<std::size_t>(s)].value() ||
            l.target_generation.value() != generations_[static_cast<std::size_t>(t)].value()) {
            continue;
        }
        from += static_cast<std::size_t>(s) == module ? 1 : 0;
        to += static_cast<std::size_t>(t) == module ? 1 : 0;
    }
    return {from, to};
}

void Connections::invalidate(std::size_t module, rm::GestureContext& context) {
    if (module >= kModules) return;
    const auto m = static_cast<std::int32_t>(module);
    // Matches on the module numbers alone, so stale and switched-off routes are written too.
    // Unused routes hold module 0 by default and therefore match when module 0 is invalidated,
    // which leaves them off as before.
    for (auto& l : links_) {
        if (rm::reported(context, l.source_module) == m ||
            rm::reported(context, l.target_module) == m) {
            rm::set(context, l.enabled, false);
        }
    }
    // Also makes connect refuse requests prepared with the old generation. After 16,777,215 comes
    // 0.
    rm::set(context, generations_[module],
            next_generation(rm::reported(context, generations_[module])));
}

void Connections::clear_legacy_state(fw::PluginState& state) {
    for (std::size_t n = 1; n <= kRoutes; ++n) {
        // try_emplace adds the switch only where the state has none; a stored switch keeps its
        // value.
        state.params.try_emplace("link_enabled_" + std::to_string(n),
                                 fw::ParamValue::boolean(false));
    }
}

} // namespace quillory::rack
