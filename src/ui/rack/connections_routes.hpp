#pragma once
// The vocabulary and the edits of the "Rack connections" window: each
// module's named modulation sources and rack targets, the modules a route's
// end may be moved to, and the changes the window makes to a route, each a
// sequence of complete gestures (begin, set, end) through the given context.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/rack-modulation/gestures.hpp"
#include "src/rack/rack.hpp"

namespace quillory::ui {

// What a key drop-down shows for a key its list does not hold.
inline constexpr const char* kUnavailable = "Unavailable";

struct Choice {
    std::uint32_t key = 0;
    std::string name;
    friend bool operator==(const Choice&, const Choice&) = default;
};
using ChoiceList = std::vector<Choice>;

// The module's modulation sources, keyed by the signal number the rack
// records for it; empty for an index above 4.
ChoiceList sources(std::size_t module);
// The module's rack targets, keyed by target id, built anew from the rack's
// trees on every call; empty for an index above 4 and for a module whose
// tree names no targets.
ChoiceList targets(const rack::Rack& rack, std::size_t module);
// The name of the key's entry, or "Unavailable".
const std::string& choice_name(const ChoiceList& list, std::uint32_t key);

// The modules a route end may be moved to: those switched on, without the
// excluded one (the route's other end), in index order.
std::vector<std::size_t> offered_modules(const rack::Rack& rack, std::size_t excluded);

// At least two modules are switched on.
bool can_add_connection(const rack::Rack& rack);
// A route from the first source of the first switched-on module to the first
// target of the second (depth 0.25), or the identical route when one is on.
// False when fewer than two modules are on, the second has no targets, or
// the connections refuse (every route in use).
bool add_connection(rack::Rack& rack, rack_modulation::GestureContext& context);

// Moves the route's source end to the module: off, source module, source
// generation, the module's first source, on.
void point_source(rack::Rack& rack, std::size_t route, std::size_t module,
                  rack_modulation::GestureContext& context);
// Moves the route's target end to the module: off, target module, target
// generation, the module's first target (kept when it has none), on.
void point_target(rack::Rack& rack, std::size_t route, std::size_t module,
                  rack_modulation::GestureContext& context);

// The depth the host has been told (a value still waiting for the processor,
// else the parameter's own).
float reported_depth(const rack_modulation::GestureContext& context, framework::FloatParam& depth);

} // namespace quillory::ui
