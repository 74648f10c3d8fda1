#pragma once
// The graph renderer: up to eight engine hosts, one per slot of a graph
// patch, rendered in the graph's order in 64-frame blocks and joined by
// audio, modulation, excitation and feedback cables.
//
// Parameters, modulation and the nodes' signals are computed once per
// block; audio runs in bulk chunks, except into nodes with excitation
// inputs, which render frame by frame. Configuration may allocate (it is
// where engine hosts are made and dropped); rendering and the controls that
// run between render calls allocate nothing.

#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "modules/sarnet-dsp/engines/frame.hpp"
#include "modules/sarnet-dsp/engines/rack.hpp"
#include "modules/sarnet-dsp/engines/view.hpp"
#include "modules/sarnet-dsp/engines/voice_amp.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sarnet::dsp::graph {

inline constexpr std::size_t block_frames = 64;
inline constexpr std::size_t signal_count = 9;

// One slot's finished output of a block and the signals its cables read.
struct BlockRecord {
    std::array<Frame, block_frames> frames{};
    // In `Signal` order.
    std::array<double, signal_count> signals{};
};

struct NoteOverride {
    std::size_t row = 0;
    double value = 0.0;
};

// Memory Material's parameters from its patch rows 0..7 (sustain, rate,
// drive, yield, coupling, recovery, loss, level), sanitized, running or not:
// what a node, or a host driven the same way, gives the rack's renderer.
Params memory_params(const Patch& patch, bool running) noexcept;

struct Node {
    explicit Node(double sample_rate) : rack(sample_rate) {}

    // The last patch given to the rack; none forces the next application.
    std::optional<Patch> applied;
    // A value set by a played note in place of the stored value of its row.
    std::optional<NoteOverride> override;
    // Rows that some face mapping drives.
    std::array<bool, Patch::value_count> face_driven{};
    Rack rack;
    // What the slot plays before modulation: its stored values, moved by faces.
    Patch target;
    std::array<std::uint16_t, 128> held{};
    double peak = 0.0;
    // A Kick Foundry node modulated on a row 0..18 takes its patch without
    // the engine's parameter step (the hit is rebuilt only when played).
    bool kick_direct = false;

    // The target with the override's row replaced.
    Patch unmodulated() const noexcept;
    void apply(Engine engine, const Patch& patch, bool running);
    void action(const EngineAction& action);
    // Sets target row `row` (a face); a real change drops an override of it.
    void set_target(std::size_t row, double value) noexcept;
};

class GraphRenderer {
  public:
    static constexpr std::size_t scope_size = 256;

    // Holds the default graph, stopped. The caller guarantees a finite,
    // positive sample rate.
    explicit GraphRenderer(double sample_rate);

    // No text on success; otherwise the validation text, and nothing changes.
    std::optional<std::string> configure(const GraphPatch& graph);
    // Writes exactly `out.size()` frames.
    void render(std::span<Frame> out);

    // Controls, between render calls.
    void set_face(std::uint64_t index, double value);
    void action(std::uint64_t slot, const EngineAction& action);
    void broadcast(const EngineAction& action);
    void midi_pedal(bool down);
    void all_notes_off();
    void set_running(bool flag);
    void set_midi_mode(bool flag);
    void set_voice_limits(std::uint64_t others, std::uint64_t front);
    void set_omni_realtime(bool flag);
    void set_front_voice_amp(const VoiceAmp& setting);
    std::optional<std::pair<std::uint64_t, double>> front_voice_amp_readout() const;
    // Exchanges the front node's engine host with `rack` when both play the
    // same engine at the same rate; false (and no change) otherwise.
    bool swap_front_rack(Rack& rack);

    // Views for the editor.
    std::optional<View> view(std::uint64_t slot);
    View mix_view() const;

    const BlockRecord& current(std::size_t slot) const noexcept { return records_[now_][slot]; }
    const BlockRecord& previous(std::size_t slot) const noexcept {
        return records_[now_ ^ 1][slot];
    }

    // Open to the worker and the tests, as the engine host's fields are.
    std::array<std::optional<Node>, max_slots> nodes;
    GraphPatch patch;
    std::vector<std::uint64_t> order;
    std::array<std::vector<Route>, max_slots> inputs;
    double sample_rate;
    std::size_t block_pos = 0;
    std::uint64_t block_count = 0;
    // Blocks in 45 ms.
    std::uint64_t grid;
    // 40 ms peak fall.
    double meter_decay;
    std::array<double, max_slots> meters{};
    std::array<float, scope_size> scope{};
    std::size_t scope_pos = 0;
    bool running = false;
    bool omni_realtime = false;

  private:
    void parameter_stage(std::size_t slot, Node& node);
    void render_node(std::size_t slot, Node& node, std::span<Frame> out, bool block_start);
    const BlockRecord& source_record(const Route& route) const noexcept;
    void clear_history(std::size_t slot) noexcept;

    std::array<std::array<BlockRecord, max_slots>, 2> records_{};
    std::size_t now_ = 0;
    std::array<Frame, block_frames> scratch_{};
    bool configured_ = false;
};

} // namespace sarnet::dsp::graph
