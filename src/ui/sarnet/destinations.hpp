#pragma once
// What the Sarnet Zephyl editor calls its modulation sources and
// destinations, and what it says about a route: the destination numbers
// (module controls 0..27, and the engine parameters of each oscillator as
// 1 + 2048 × oscillator + 32 × engine + parameter), their labels, the
// engines' manual tuning controls, the destination list of the matrix, the
// depth a drop starts with, and the status word and message of a route.
// Pure rules, apart from reading the parameters (`module_view`,
// `route_values`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "modules/sarnet-dsp/engines/param_rows.hpp"

namespace sarnet::zephyl {
class ZephylControls;
class ModRoute;
} // namespace sarnet::zephyl

namespace quillory::ui::sarnet {

class Gestures;
namespace sz = ::sarnet::zephyl;

// A modulation destination: a module control (engine clear) or an engine
// parameter (engine set).
struct Destination {
    bool engine = false;
    std::uint64_t number = 0;
    friend bool operator==(const Destination&, const Destination&) = default;

    // "Osc A mix level", "Filter A Cutoff", "Osc B · Kick Foundry · Fine
    // tuning"; "Unavailable" / "Unavailable engine control" for a number
    // that names nothing.
    static std::string label(bool engine, std::uint64_t number);
    std::string label() const { return label(engine, number); }
};

// An engine destination taken apart.
struct EngineDestination {
    std::size_t oscillator = 0;
    ::sarnet::dsp::Engine engine = ::sarnet::dsp::Engine::MemoryMaterial;
    std::size_t parameter = 0;
};
// None unless the number names a parameter of an engine on an oscillator.
std::optional<EngineDestination> decode_engine_destination(std::uint64_t number) noexcept;
std::uint64_t engine_destination(std::size_t oscillator, ::sarnet::dsp::Engine engine,
                                 std::size_t parameter) noexcept;
// The parameters a destination can name in an engine (8 for Memory
// Material, its table for the others, at most 24).
std::size_t engine_parameter_count(::sarnet::dsp::Engine engine) noexcept;

// The engine's parameter that only acts while its oscillator runs free
// ("Rate: Free"), when it has one.
std::optional<std::size_t> tuning_parameter(::sarnet::dsp::Engine engine) noexcept;

// "Off", "Envelope 1" .. "LFO 4" (index = source value; "Off" beyond).
std::string_view source_name(std::uint64_t source) noexcept;
// The right bank's buttons: "Env 1" .. "Env 4", "LFO 1" .. "LFO 4" (ids 1..8).
inline constexpr std::array<std::string_view, 8> kSourceShortNames{
    "Env 1", "Env 2", "Env 3", "Env 4", "LFO 1", "LFO 2", "LFO 3", "LFO 4"};
inline constexpr std::array<const char*, 3> kOscillatorTitles{"Oscillator A", "Oscillator B",
                                                              "Oscillator C"};

// One route's values as the host was told them.
struct RouteValues {
    std::int32_t source = 0;
    std::int32_t target = 0;
    std::int32_t engine_target = 0;
    float amount = 0.0f;
    // The engine destination when the module destination is 0 and the
    // engine one is not, else the module destination.
    Destination destination() const noexcept;
    // Source, destinations and depth (of either sign) all 0.
    bool free() const noexcept;
};

// What the status of a route depends on besides the route.
struct ModuleView {
    std::array<bool, 3> enabled{true, false, false};
    std::array<::sarnet::dsp::Engine, 3> engines{::sarnet::dsp::Engine::MemoryMaterial,
                                                 ::sarnet::dsp::Engine::MemoryMaterial,
                                                 ::sarnet::dsp::Engine::MemoryMaterial};
    // Each oscillator's "Rate: Free" switch.
    std::array<bool, 3> running{};
    std::array<bool, 2> filter_enabled{};
    bool bypass = false;
};

enum class StatusKind : std::uint8_t { Off, Active, Paused };
struct RouteStatus {
    std::string word;
    std::string message;
    StatusKind kind = StatusKind::Off;
    friend bool operator==(const RouteStatus&, const RouteStatus&) = default;
};
RouteStatus route_status(const RouteValues& route, const ModuleView& module);
// The colour of a status word; "Off" takes `weak`.
ImU32 status_colour(StatusKind kind, ImU32 weak) noexcept;

// The values reported to the host (a value still on its way first).
ModuleView module_view(sz::ZephylControls& controls, const Gestures& gestures);
RouteValues route_values(sz::ModRoute& route, const Gestures& gestures);

// The depth a dropped route starts with: 1.0 for an envelope on an
// amplitude (a mix level, the master, an engine's output level), else 0.25.
float default_depth(std::uint64_t source, const Destination& destination) noexcept;

// The destination list of a matrix row, top to bottom.
struct DestinationEntry {
    enum class Kind : std::uint8_t { Choice, Heading, Separator };
    Kind kind = Kind::Choice;
    std::string text;
    Destination destination;
    const char* hover = nullptr;
};
std::vector<DestinationEntry> destination_entries(const ModuleView& module);

} // namespace quillory::ui::sarnet
