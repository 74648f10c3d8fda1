#pragma once
// The rack's 32 cross-module modulation routes and the five module
// generations, all host parameters. A route is made by `connect`, switched
// off by `invalidate` (or by the user), and is live while switched on with
// both remembered generations current.
//
// Generations travel through the host as normalized 32-bit floats. They
// count up to 16,777,215 and wrap to 0 there, so every generation the rack
// writes is exact in a float; the parameters keep their full 0..2147483647
// range so saved states stay as they were.
//
// The edit operations read the value reported to the host (a value parked
// while the host is processing, else the parameter's own), so operations
// that follow each other before the host delivered the first see its
// writes: two connections never pick the same free route.

#include "framework/params/bool_param.hpp"
#include "framework/params/float_param.hpp"
#include "framework/params/int_param.hpp"
#include "framework/params/params.hpp"
#include "framework/params/plugin_state.hpp"
#include "modules/rack-modulation/gestures.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quillory::rack {

namespace fw = quillory::framework;

struct ConnectionRequest {
    std::size_t source_module = 0;
    std::size_t target_module = 0;
    std::uint32_t source = 0; // signal number 0..63
    std::uint32_t target = 0; // the target module's rack target id
    std::uint32_t source_generation = 0;
    std::uint32_t target_generation = 0;
};

// One route's eight parameters.
class Link final : public fw::Params {
  public:
    fw::ParamList param_map() override;

    fw::BoolParam enabled{"Enable rack connection", false, kHidden};
    fw::IntParam source_module{"Source module", 0, fw::IntRange::linear(0, 4), kInternal};
    fw::IntParam source{"Source signal", 0, fw::IntRange::linear(0, 63), kInternal};
    fw::IntParam target_module{"Destination module", 0, fw::IntRange::linear(0, 4), kInternal};
    fw::IntParam target{"Destination", 0, fw::IntRange::linear(0, 131071), kInternal};
    fw::FloatParam depth{"Connection depth", 0.25f, fw::FloatRange::linear(-1.0f, 1.0f)};
    fw::IntParam source_generation{"Source identity", 0, fw::IntRange::linear(0, 2147483647),
                                   kInternal};
    fw::IntParam target_generation{"Destination identity", 0, fw::IntRange::linear(0, 2147483647),
                                   kInternal};

  private:
    static inline const fw::BoolParamOptions kHidden =
        fw::BoolParamOptions{}.with_flags(fw::ParamFlags::Hidden);
    static inline const fw::IntParamOptions kInternal =
        fw::IntParamOptions{}.with_flags(fw::ParamFlags::NotAutomatable | fw::ParamFlags::Hidden);
};

class Connections final : public fw::Params {
  public:
    static constexpr std::size_t kRoutes = 32;
    static constexpr std::size_t kModules = 5;
    static constexpr std::uint32_t kSources = 64;
    // The largest generation; the next one is 0.
    static constexpr std::int32_t kLastGeneration = 16777215;

    // 261 entries: link_*_1 .. link_*_32 in groups "Rack connections n",
    // then link_generation_1 .. link_generation_5.
    fw::ParamList param_map() override;
    // Routes and generations persist nothing beyond their parameters.
    void deserialize_fields(const fw::FieldMap& /*fields*/) override {}

    // True when the route exists or was made; false when refused.
    bool connect(const ConnectionRequest& request, rack_modulation::GestureContext& context);
    // (live routes starting at the module, live routes ending at it).
    std::pair<std::size_t, std::size_t> connected(std::size_t module) const;
    // Switches off every route from or to the module and advances its
    // generation.
    void invalidate(std::size_t module, rack_modulation::GestureContext& context);
    // A state without route switches loads with every route off.
    static void clear_legacy_state(fw::PluginState& state);

    static std::int32_t next_generation(std::int32_t generation) noexcept {
        return generation >= kLastGeneration ? 0 : generation + 1;
    }

    Link& link(std::size_t route) noexcept { return links_[route]; }
    const Link& link(std::size_t route) const noexcept { return links_[route]; }
    fw::IntParam& generation(std::size_t module) noexcept { return generations_[module]; }
    const fw::IntParam& generation(std::size_t module) const noexcept {
        return generations_[module];
    }

  private:
    struct GenerationParam : fw::IntParam {
        GenerationParam()
            : fw::IntParam("Module identity", 0, fw::IntRange::linear(0, 2147483647),
                           fw::IntParamOptions{}.with_flags(fw::ParamFlags::NotAutomatable |
                                                            fw::ParamFlags::Hidden)) {}
    };

    std::array<Link, kRoutes> links_;
    std::array<GenerationParam, kModules> generations_;
};

} // namespace quillory::rack
