#pragma once
// How an engine worker turns a configuration into calls on its engine host
// and on its graph renderer. Everything here runs on the worker thread.
//
// A drone is the way an engine plays without MIDI: with `drone` set the
// engine host leaves MIDI mode, and Chain, Snowflake, Omni Synth, Material
// Piano, CONTACT and Ubiquitin hold `drone_note` while `drone_trigger` is
// set; Percolation Oscillator always holds note 48. The held note is
// released when the drone ends or changes.

#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/graph/graph_renderer.hpp"
#include "src/sarnet/worker_config.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace sarnet::zephyl {

// Drone notes are struck at this velocity and released at 0.
inline constexpr double drone_velocity = 0.8;
// The note Percolation Oscillator holds while it drones.
inline constexpr std::uint8_t percolation_drone_note = 48;

// The voice limit of the graph's front node and of the engine host: the
// configured voices, and at least one while a voice amplitude drives them.
std::uint64_t front_voice_limit(const WorkerConfig& config) noexcept;

// The worker's graph side.
struct BoardAudio {
    // None while no graph is stored.
    std::unique_ptr<dsp::graph::GraphRenderer> renderer;
    // The graph's front engine, 0 to 18.
    std::uint64_t front_engine = 0;
    // The worker's engine host is lent to the graph as its front node.
    bool swapped = false;

    // Passes `config` to the renderer (nothing without one): voice limits,
    // running and MIDI mode; and, while the graph's front engine is the
    // configured engine, the front voice amplitude and the faces that follow
    // the engine's parameters (after a configuration of the same engine only
    // the faces whose values changed).
    void update_controls(const WorkerConfig& config, const std::optional<WorkerConfig>& previous);
};

// Applies `config` to `rack` and to the graph, releasing and striking drone
// notes as the change from `applied` asks; `applied` then holds `config`.
// A configuration for an engine index beyond the last engine changes nothing.
void configure(dsp::Rack& rack, BoardAudio& board, std::optional<WorkerConfig>& applied,
               const WorkerConfig& config);

} // namespace sarnet::zephyl
