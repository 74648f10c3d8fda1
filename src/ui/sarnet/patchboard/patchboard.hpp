#pragma once
// The patchboard of one Sarnet oscillator: a graph of up to eight engine
// nodes in up to four layers, cables between them and front-panel knobs
// ("faces") that drive node parameters. The graph that sounds is the one in
// the oscillator's board store; the board edits a working copy taken from
// the store every frame and commits a changed copy back, which validates
// it. The oscillator's engine worker (or, without a host context, a preview
// worker of the patchboard's own) renders it.
//
// Everything here runs on the editor thread. Host writes are whole
// gestures (begin, set, end) through the host context; worker commands go
// into the worker bus's bounded queue and are dropped when it is full.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "modules/sarnet-dsp/engines/param_rows.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"
#include "modules/sarnet-dsp/graph/signal.hpp"
#include "src/ui/sarnet/patchboard/state.hpp"

namespace quillory::framework {
class GuiContext;
}

namespace sarnet::zephyl {
class Controls;
struct Bus;
struct DisplayState;
} // namespace sarnet::zephyl

namespace quillory::ui::sarnet {

struct UiState;

namespace patchboard {

namespace graph = ::sarnet::dsp::graph;
namespace sz = ::sarnet::zephyl;
using GraphPatch = graph::GraphPatch;
using HostContext = quillory::framework::GuiContext;

inline constexpr const char* kOpen = "Open patchboard";
inline constexpr const char* kClose = "Close faceplate";
inline constexpr const char* kSoloHover =
    "Return to the original instrument panel. Open patchboard to resume this patch.";
inline constexpr double kKeyVelocity = 0.8;
inline constexpr std::size_t kPreviewFrames = 1024;
inline constexpr double kPreviewRate = 48000.0;

// Memory Material's values kept without a host context: rate, drive,
// yield, coupling, recovery, loss and level, the running and sustain flags.
struct LocalMemory {
    std::array<double, 7> values{};
    bool running = false;
    bool sustain = true;
};

// The engine an oscillator's editor works on: the host's `engine` with a
// context, else the editor state's; anything outside 1..18 is Memory
// Material.
::sarnet::dsp::Engine oscillator_engine(const sz::Controls& controls, const UiState& ui,
                                        const HostContext* context) noexcept;
// Whether the board store holds a graph whose front engine is `engine`.
bool holds(const sz::Controls& controls, ::sarnet::dsp::Engine engine) noexcept;

// The graph a fresh patchboard of `engine` opens with: one front node named
// after the engine, carrying the host's (or the local) values clamped to
// their rows and choices rounded, the stored seed and the Kick pattern.
GraphPatch default_graph(sz::Controls& controls, const UiState& ui, const HostContext* context,
                         ::sarnet::dsp::Engine engine, const LocalMemory* local = nullptr);

// The engine row's button ("Open patchboard" / "Close faceplate") and what
// a click does: resume the parked graph of the same engine or store the
// default graph, open the window, refresh the saved names.
// `bus`: where the note-off of a note the keyboard still holds goes when a
// new graph is opened.
void header_button(UiState& ui, sz::Controls& controls, HostContext* context,
                   sz::Bus* bus = nullptr, const LocalMemory* local = nullptr);
// What a click of the header button does (for callers without a button).
void header_click(UiState& ui, sz::Controls& controls, HostContext* context, sz::Bus* bus = nullptr,
                  const LocalMemory* local = nullptr);

// The bus the patchboard talks to: the live worker's through the display
// exchange with a context; without one the preview worker's, started on the
// first call. Null when there is none.
std::shared_ptr<sz::Bus> board_bus(UiState& ui, sz::Controls& controls, sz::DisplayState& display,
                                   const HostContext* context);

// Lets go of the keyboard's note: its note-off goes to every node of the
// graph (when there is a bus) before the note is forgotten.
void release_note(State& state, sz::Bus* bus);

// The patchboard frame; false when nothing was drawn (the store holds no
// graph of the oscillator's engine), in which case a held note is released.
bool show(UiState& ui, sz::Controls& controls, sz::DisplayState& display, HostContext* context);

// The front node's values and engine to the host (or the local values), the
// editor's engine, then the graph into the store. The error text of a graph
// that does not validate, with nothing changed.
std::optional<std::string> apply(sz::Controls& controls, HostContext* context, UiState& ui,
                                 GraphPatch graph);

// The value 0..1 of front knob `index`.
double face_value(const GraphPatch& graph, sz::Controls& controls, const HostContext* context,
                  std::size_t index);

// The jacks a node of `engine` offers to a cable (`modulation`: a mod cable).
std::vector<::sarnet::dsp::Signal> signals(std::uint64_t engine, bool modulation);
// "Stereo / mix", "Left", ... "Attention".
const char* signal_name(::sarnet::dsp::Signal signal) noexcept;

// A combo box over `labels` keyed by `id`; the index is first limited to
// the last label. True when another label was chosen. Nothing for no labels.
bool selector(const char* id, std::size_t& index, std::span<const std::string> labels);

// "1.L Memory Material" for each slot in list order.
std::string node_label(const graph::Slot& slot);
std::vector<std::string> node_labels(std::span<const graph::Slot> slots);

// The slot at position `id`, or null.
graph::Slot* slot_at(GraphPatch& graph, std::uint64_t id) noexcept;

// What the board and its tabs share in one frame.
struct Edit {
    GraphPatch& graph;
    State& state;
    sz::Bus* bus;
    sz::Controls& controls;
    UiState& ui;
    HostContext* context;
    // Raised by any edit of the working copy.
    bool changed = false;
};

// Pushes one action to node `node` of the graph (nothing without a bus).
void node_action(sz::Bus* bus, std::uint64_t node, std::uint8_t op, std::uint64_t value = 0);

// --- Board ---------------------------------------------------------------------

struct BoardGeometry {
    ImVec2 min;
    ImVec2 max;
    std::uint64_t columns = 2;
    float column = 0.0f;
    float box = 0.0f; // node width; height 54
    ImVec2 area_min;  // placement area for moved nodes
    ImVec2 area_max;
    float text_size = 13.0f;
    // The node's centre at position `id` (slot may be null).
    ImVec2 centre(std::uint64_t id, const graph::Slot* slot) const noexcept;
    ImVec2 jack(ImVec2 centre) const noexcept { return {centre.x + box / 2 - 9, centre.y + 27}; }
    ImVec2 cable_end(ImVec2 centre) const noexcept { return {centre.x - 7, centre.y - 27}; }
    float lane(std::size_t cable) const noexcept {
        return min.y + 35.0f + 7.0f * static_cast<float>(cable % 5);
    }
};
inline constexpr float kBoardHeight = 220.0f;
BoardGeometry board_geometry(ImVec2 top_left, float width, std::uint64_t layers) noexcept;

// Tries a new audio cable from `from` to `to`; false with the reason in
// `status` when the graph refuses it.
bool connect(Edit& edit, const graph::Route& route);

// Rebuilds position `id` of the graph for an engine (none: the node is
// removed), as the Engine tab's engine choice does; the front node's change
// goes through `apply` at once.
void choose_engine(Edit& edit, std::uint64_t id, std::optional<std::uint64_t> engine);

// The board, its tabs and the status line; true when it changed the graph.
bool board_view(Edit& edit);

// The tabs.
void engine_inspector(Edit& edit);
void cable_inspector(Edit& edit);
void mapping_inspector(Edit& edit);
// The caption of every face knob: its face's name, else its row's name.
std::vector<std::string> face_captions(const GraphPatch& graph);
void library_tab(Edit& edit);

// The library's steps apart from drawing.
void save_patch(Edit& edit);
void load_saved(Edit& edit, std::optional<GraphPatch>& picked, const std::string& name);
void apply_picked(Edit& edit, GraphPatch picked);
// Reads the saved names anew; the error's text when the folder cannot be
// located or listed (the list is then left as it was).
std::optional<std::string> refresh_saved(State& state);

} // namespace patchboard
} // namespace quillory::ui::sarnet
