#pragma once
// What the patchboard keeps for one oscillator between frames: the graph
// parked by "Solo instrument", the choices of its tabs, the library's name
// field and saved names, the status line, the drags on the board, the note
// held on its keyboard and whether its window is open.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "src/ui/browser_widgets.hpp"

namespace quillory::ui::sarnet::patchboard {

// A node being moved on the board: its position, its centre when the drag
// started and where the pointer was pressed (screen points).
struct NodeDrag {
    std::uint64_t node = 0;
    std::array<float, 2> start{};
    std::array<float, 2> press{};
};

struct State {
    // Amount of the next cable.
    std::optional<double> cable_amount;
    std::optional<NodeDrag> node_drag;
    // The node whose output jack is being dragged.
    std::optional<std::uint64_t> cable_drag;
    // The library's name field and the user's saved graph patches.
    std::string patch_name;
    std::vector<std::string> saved_patches;
    // Shown below the board when not empty.
    std::string status;
    std::optional<::sarnet::dsp::graph::GraphPatch> parked;
    // Selected node position, 0..7.
    std::uint64_t selected = 0;
    // 0 Engine, 1 Cables, 2 Faceplate mapping, 3 Preset library.
    std::size_t tab = 0;
    std::size_t face_knob = 0;
    std::size_t pick_slot = 0;
    std::size_t pick_param = 0;
    std::size_t pick_kind = 0;
    std::size_t pick_signal = 0;
    // The note the keyboard holds; whoever clears it sends its note-off.
    std::optional<std::uint8_t> board_note;
    // 1..6; 3 the first time the keyboard is drawn.
    std::optional<std::uint8_t> board_octave;
    bool open = false;
    // Feedback flag of new cables.
    bool delayed_feedback = false;
    // The next save replaces the file of that name.
    bool replace_saved = false;
    // Where the board's controls were drawn in the last frame, by label.
    std::vector<DrawnControl> drawn;
    // The board canvas of the last frame (screen points).
    std::pair<ImVec2, ImVec2> canvas{};
};

// Records the item drawn last under `label`, replacing an older record.
void note(State& state, std::string_view label);

} // namespace quillory::ui::sarnet::patchboard
