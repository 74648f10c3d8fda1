#pragma once
// The commands an engine worker takes from the audio thread and the editor.
// A command is one trivially copyable tagged record, so pushing it into the
// worker's queue and popping it out never allocates.
//
// A timed command's `time` is, for a paced worker, the frame at which it
// takes effect, counted like the index of the worker's audio frames; for an
// unpaced worker the number of frames from now.

#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "src/sarnet/worker_config.hpp"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

namespace sarnet::zephyl {

namespace command {

// Store and apply a configuration at once.
struct ConfigureNow {
    WorkerConfig config;
};
// Store and apply a configuration at `time`.
struct Configure {
    WorkerConfig config;
    std::uint64_t time = 0;
};
// Replace the parameter modulation and apply it again.
struct Modulation {
    EngineParameterModulation modulation;
    std::uint64_t time = 0;
};
// To the playing engine: the graph's front node while a graph plays, else
// the engine host.
struct Action {
    dsp::EngineAction action;
};
// To one engine of the engine host, or to the graph's front node when that
// engine is the graph's swapped-in front.
struct ToEngine {
    std::uint64_t engine = 0;
    dsp::EngineAction action;
    std::uint64_t time = 0;
};
// To every node of the graph.
struct GraphAction {
    dsp::EngineAction action;
    std::uint64_t time = 0;
};
// The graph's sustain pedal.
struct Pedal {
    std::uint64_t time = 0;
    bool on = false;
};
// All notes off in every engine of the engine host and in the graph.
struct AllNotesOff {
    std::uint64_t time = 0;
};
// To one node (0 to 7) of the graph.
struct NodeAction {
    dsp::EngineAction action;
    std::uint64_t node = 0;
};

} // namespace command

struct WorkerCommand {
    // In the order of the payload's alternatives.
    enum class Kind : std::uint8_t {
        ConfigureNow,
        Configure,
        Modulation,
        Action,
        ToEngine,
        GraphAction,
        Pedal,
        AllNotesOff,
        NodeAction,
    };

    using Payload = std::variant<command::ConfigureNow, command::Configure, command::Modulation,
                                 command::Action, command::ToEngine, command::GraphAction,
                                 command::Pedal, command::AllNotesOff, command::NodeAction>;

    Payload payload;

    Kind kind() const noexcept { return static_cast<Kind>(payload.index()); }

    // The command's time; none for the kinds that take effect at once.
    std::optional<std::uint64_t> time() const noexcept {
        return std::visit(
            [](const auto& c) -> std::optional<std::uint64_t> {
                if constexpr (requires { c.time; }) {
                    return c.time;
                } else {
                    return std::nullopt;
                }
            },
            payload);
    }
};

static_assert(std::is_trivially_copyable_v<WorkerCommand>);
static_assert(std::is_nothrow_default_constructible_v<WorkerCommand>);

} // namespace sarnet::zephyl
