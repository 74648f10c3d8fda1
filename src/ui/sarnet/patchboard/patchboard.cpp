/*
 * Draws the patchboard over a working copy of the board store's graph and turns input into graph
 * replacements, parameter changes and worker commands. In each frame show takes a snapshot, hands
 * it to board_view inside an Edit and stores it again if board_view reports a change. With a host
 * context, front values live in host parameters and the bus comes from the display state; without
 * one, they live in UiState and a preview worker, started on demand, supplies the bus. The board
 * is drawn only while its front engine matches the selected engine, so header_click and apply must
 * bring the two into line.
 */
#include "src/ui/sarnet/patchboard/patchboard.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>

#include <imgui_internal.h>

#include "framework/gui/gui_context.hpp"
#include "framework/params/param_ptr.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/faces.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/patch_library.hpp"
#include "src/sarnet/worker.hpp"
#include "src/ui/sarnet/ui_state.hpp"

namespace quillory::ui::sarnet::patchboard {

namespace dsp = ::sarnet::dsp;
namespace fw = quillory::framework;
namespace library = ::sarnet::zephyl::patch_library;

namespace {

// The position in this array is the number of semitones above the octave's C, which keyboard_row
// adds to the note number, so the order matters. The thirteenth key is the C of the next octave.
constexpr std::array<const char*, 13> kKeys{"C", "C\u266f", "D", "E\u266d", "E", "F", "F\u266f",
                                            "G", "A\u266d", "A", "B\u266d", "B", "C"};

// Anything outside 1..18 becomes MemoryMaterial, so 0 and 40 give the same engine. The range check
// must come first because the optional is dereferenced unchecked.
dsp::Engine clamp_engine(std::int64_t value) noexcept {
    if (value < 1 || value > 18) return dsp::Engine::MemoryMaterial;
    return *dsp::Engine::from_index(static_cast<std::uint64_t>(value));
}

// Non-finite input is replaced first, because std::clamp would let a NaN through. Rows with
// choices are then rounded to a whole number: 1.6 in a 0..3 row becomes 2.
double clamp_to_row(const dsp::ParamSpec& spec, double v) noexcept {
    if (!std::isfinite(v)) v = spec.default_value;
    v = std::clamp(v, spec.min, spec.max);
    if (!spec.choices.empty()) v = std::round(v);
    return v;
}

// The bus the patchboard already has, without starting a preview worker.
std::shared_ptr<sz::Bus> existing_bus(UiState& ui, sz::DisplayState& display,
                                      const HostContext* context) {
    // The result can be null when no preview worker runs; push ignores a null bus.
    if (context) return display.bus();
    return ui.preview_worker ? ui.preview_worker->bus() : nullptr;
}

void push(sz::Bus* bus, const sz::WorkerCommand& command) {
    // A full queue drops the command.
    if (bus) (void)bus->commands.try_push(command);
}

void graph_action(sz::Bus* bus, const dsp::EngineAction& action) {
    sz::WorkerCommand command;
    command.payload = sz::command::GraphAction{action, 0};
    push(bus, command);
}

// The first face with this index wins if there are several. The pointer is into graph.faces and
// lasts only until that vector changes.
const graph::Face* face_of(const GraphPatch& graph, std::size_t index) noexcept {
    for (const graph::Face& f : graph.faces) {
        if (f.index == index) return &f;
    }
    return nullptr;
}

const graph::Slot* front_of(const GraphPatch& graph) noexcept {
    return graph.slot(0);
}

// The normalized value of front value i: its face's, else the node's own.
double front_normalized(const GraphPatch& graph, const graph::Slot& front, std::size_t i) {
    // A face's value is stored normalized and returned as it is; a node's own value is in the
    // parameter's units and gets converted. A missing entry counts as 0.0 in those units.
    if (const graph::Face* f = face_of(graph, i)) return f->value;
    return graph::normalize(front.engine, i, i < front.params.size() ? front.params[i] : 0.0);
}

// One untimed configuration for the preview worker, from the working copy.
void feed_preview(sz::Bus& bus, const GraphPatch& graph, sz::Controls& controls, UiState& ui,
                  dsp::Engine engine) {
    const graph::Slot* front = front_of(graph);
    if (!front) return;
    sz::WorkerConfig config;
    config.engine = engine.index();
    config.patch = dsp::Patch::for_engine(engine);
    // Bounded by both lists. Values past n keep what Patch::for_engine gave them.
    const std::size_t n = std::min(front->params.size(), dsp::Patch::value_count);
    for (std::size_t i = 0; i < n; ++i) {
        config.patch.values[i] =
            graph::denormalize(front->engine, i, front_normalized(graph, *front, i));
    }
    // For this engine the first value is the sustain switch, stored as 0 or 1, and the material
    // values follow it, hence the offset of one. Other engines take both from the controls
    // instead.
    if (engine == dsp::Engine::MemoryMaterial) {
        for (std::size_t i = 0; i < config.material.size(); ++i) {
            config.material[i] = config.patch.values[i + 1];
        }
        config.sustain = config.patch.values[0] >= 0.5;
    } else {
        const auto floats = controls.memory_floats();
        for (std::size_t i = 0; i < config.material.size(); ++i) {
            config.material[i] = floats[i]->value();
        }
        config.sustain = controls.sustain.value();
    }
    config.running = ui.local_free_rate;
    // The negative case is cut off before the cast, since -1 would turn into a huge unsigned
    // count.
    config.voices = static_cast<std::uint64_t>(std::max(0, controls.voices.value()));
    config.generation = 0;
    config.rhythm = front->rhythm;
    config.drone_trigger = true;
    config.drone_note = static_cast<std::uint8_t>(controls.free_note.value() & 0xFF);
    config.drone = ui.local_free_rate;
    sz::WorkerCommand command;
    command.payload = sz::command::ConfigureNow{config};
    push(&bus, command);
    // The preview's audio is not heard; draining keeps it rendering.
    sz::AudioFrame frame;
    while (bus.audio.try_pop(frame)) {
    }
}

void vertical_separator() {
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0f, 6.0f);
}

// ImGui adds ItemSpacing.y after each item, so the dummy supplies only the rest of the 6 pixels:
// with a spacing of 4 it is 2 high.
void spaced_separator() {
    ImGui::Dummy({0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y});
    ImGui::Separator();
    ImGui::Dummy({0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y});
}

// One layer with two slots reads "1 layer · 2 engines". The engine count is the number of slots.
std::string layer_text(const GraphPatch& graph) {
    std::string s = std::to_string(graph.layers) + " layer";
    if (graph.layers != 1) s += "s";
    return s + " \u00b7 " + std::to_string(graph.slots.size()) + " engines";
}

void header_row(UiState& ui, sz::Controls& controls, HostContext* context, GraphPatch& work,
                sz::Bus* bus) {
    State& st = ui.patchboard;
    const bool running = context ? controls.running.value() : ui.local_free_rate;
    const char* free = "Free / MIDI";
    // The explicit size keeps the selectable as wide as its text; by default it would take up the
    // rest of the row.
    const bool flip = ImGui::Selectable(free, running, 0, ImGui::CalcTextSize(free));
    note(st, free);
    if (flip) {
        const bool now = !running;
        if (context) {
            // The three calls give the host one complete edit gesture, with 1 for on and 0 for
            // off.
            const fw::ParamPtr p(controls.running);
            context->raw_begin_set_parameter(p);
            context->raw_set_parameter_normalized(p, now ? 1.0f : 0.0f);
            context->raw_end_set_parameter(p);
        }
        // Written with a host as well, so the local flag follows the switch in both modes.
        ui.local_free_rate = now;
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(work.name.c_str());
    vertical_separator();
    ImGui::TextUnformatted(layer_text(work).c_str());
    ImGui::SameLine();
    const bool solo = ImGui::Button("Solo instrument");
    note(st, "Solo instrument");
    if (solo) {
        // The parked copy lets header_click bring this graph back, provided the same engine is
        // still selected. The held key is released as well, because show does not reach the
        // keyboard row after this.
        st.parked = work.clone();
        (void)controls.board.replace(std::nullopt);
        release_note(st, bus);
        st.open = false;
    }
    // Still refers to the Solo button: nothing since then has submitted another ImGui item.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kSoloHover);
}

// Plays notes from changes rather than from the state in each frame: a note starts when the key
// under the mouse differs from the held one, and ends when another key takes over or all mouse
// buttons are up.
void keyboard_row(State& st, sz::Bus* bus) {
    if (!st.board_octave) st.board_octave = 3;
    std::uint8_t& octave = *st.board_octave;
    if (ImGui::Button("\u2212")) octave = static_cast<std::uint8_t>(std::max(octave - 1, 1));
    note(st, "\u2212");
    ImGui::SameLine();
    if (ImGui::Button("+")) octave = static_cast<std::uint8_t>(std::min(octave + 1, 6));
    note(st, "+");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::Text("C%d", static_cast<int>(octave));
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    std::optional<std::uint8_t> pressed;
    ImGui::PushID("board-keys");
    // The IDs are worked out before any key is drawn. When the mouse slides from key 5 down to key
    // 2, key 2 is drawn first and must already know that a press on the keyboard is in progress.
    std::array<ImGuiID, kKeys.size()> ids{};
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        ImGui::PushID(static_cast<int>(k));
        // Must match the "###key" ending of the button labels and sit under the same pushed IDs,
        // or the comparison with ActiveId would fail.
        ids[k] = ImGui::GetID("###key");
        ImGui::PopID();
    }
    const bool keys_active =
        std::find(ids.begin(), ids.end(), g.ActiveId) != ids.end() && g.ActiveId != 0;
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        // Octave 3 starts at 12 * 4 = 48. The highest key, octave 6 with k = 12, is 96, so the
        // later cast to one byte loses nothing.
        const int key_note = 12 * (octave + 1) + static_cast<int>(k);
        const bool held = st.board_note && *st.board_note == key_note;
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(k));
        if (held) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_Header));
        const std::string label = std::string(kKeys[k]) + "###key";
        ImGui::Button(label.c_str());
        if (held) ImGui::PopStyleColor();
        note(st, "key " + std::to_string(k));
        // While one key is held down, ImGui normally reports other items as not hovered. The flag
        // lifts that, so a drag can move from key to key.
        const bool over = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        // A key counts as pressed only if the mouse press began on the keyboard; dragging in from
        // elsewhere plays nothing.
        if (down && over && (keys_active || ImGui::IsItemActive())) {
            pressed = static_cast<std::uint8_t>(key_note);
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    // The old note is switched off before the new one starts. Sliding from 48 to 50 sends off 48
    // and then on 50; resting on 50 sends nothing more.
    if (pressed && st.board_note != pressed) {
        if (st.board_note) graph_action(bus, dsp::EngineAction::note_off(*st.board_note));
        graph_action(bus, dsp::EngineAction::note_on(*pressed, kKeyVelocity));
        st.board_note = pressed;
    }
    // Leaving the keys with a button still down keeps the note sounding; it ends only once no
    // mouse button is pressed.
    bool any_down = false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) any_down = any_down || ImGui::IsMouseDown(b);
    if (!any_down) release_note(st, bus);
}

} // namespace

// Records the rectangle of the last submitted ImGui item, so it must be called directly after the
// widget. A label that is already present is overwritten, so two widgets sharing a label leave
// only the later rectangle.
void note(State& state, std::string_view label) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    for (DrawnControl& c : state.drawn) {
        if (c.label == label) {
            c.min = min;
            c.max = max;
            return;
        }
    }
    state.drawn.push_back(DrawnControl{std::string(label), min, max, true});
}

// With a host the engine parameter decides, without one the UI's own selection. Both pass through
// clamp_engine, so out-of-range values become MemoryMaterial.
dsp::Engine oscillator_engine(const sz::Controls& controls, const UiState& ui,
                              const HostContext* context) noexcept {
    return clamp_engine(context ? controls.engine.value() : ui.current_engine);
}

// front_engine is the engine index plus one: index 4 matches a stored 5, and a stored 0 matches no
// engine.
bool holds(const sz::Controls& controls, dsp::Engine engine) noexcept {
    return controls.board.front_engine() == static_cast<std::uint64_t>(engine.index()) + 1;
}

// Builds a graph of one layer with a single slot from the current settings, in the parameters' own
// units. Later sources override earlier ones: first the controls, then the UI's local values when
// there is no host, and for MemoryMaterial the passed local memory. A last pass brings every value
// into its row's range.
GraphPatch default_graph(sz::Controls& controls, const UiState& ui, const HostContext* context,
                         dsp::Engine engine, const LocalMemory* local) {
    GraphPatch g;
    g.name = std::string(engine.name());
    g.layers = 1;
    g.routes.clear();
    g.faces.clear();
    graph::Slot s = graph::Slot::make(0, engine.index());
    const sz::SeedList seeds = controls.seeds();
    // Without an entry in the seed list, the slot keeps the seed that Slot::make gave it.
    if (engine.index() < seeds.size()) s.seed = seeds[engine.index()];
    s.rhythm = controls.kick_pattern();
    const std::span<const dsp::ParamSpec> table = dsp::spec_table(engine);
    s.params.assign(table.size(), 0.0);
    if (engine == dsp::Engine::MemoryMaterial) {
        const auto floats = controls.memory_floats();
        s.params[0] = controls.sustain.value() ? 1.0 : 0.0;
        // The floats start at parameter 1 because parameter 0 holds sustain. Both lengths are
        // checked, so the shorter list ends the loop.
        for (std::size_t i = 0; i < floats.size() && i + 1 < s.params.size(); ++i) {
            s.params[i + 1] = floats[i]->value();
        }
    } else {
        const dsp::Patch patch = controls.engines.patch(engine, s.seed);
        for (std::size_t i = 0; i < table.size() && i < dsp::Patch::value_count; ++i) {
            s.params[i] = patch.values[i];
            if (!context && i < ui.local_engine_values.size() && ui.local_engine_values[i]) {
                s.params[i] = *ui.local_engine_values[i];
            }
        }
    }
    if (engine == dsp::Engine::MemoryMaterial && local) {
        s.params[0] = local->sustain ? 1.0 : 0.0;
        for (std::size_t i = 0; i < local->values.size() && i + 1 < s.params.size(); ++i) {
            s.params[i + 1] = local->values[i];
        }
    }
    // params was sized from this same table, so both can share the index.
    for (std::size_t i = 0; i < table.size(); ++i)
        s.params[i] = clamp_to_row(table[i], s.params[i]);
    g.slots = {std::move(s)};
    return g;
}

// Returns the error text, or nothing on success. A failure leaves the previous list in place, and
// the caller decides whether to clear it.
std::optional<std::string> refresh_saved(State& state) {
    const auto folder = library::application_patch_dir(library::kGraphLibrary);
    if (!folder) return std::string(folder.error());
    auto names = library::list_at(*folder);
    if (!names) return std::string(names.error());
    state.saved_patches = std::move(*names);
    return std::nullopt;
}

// If the board already holds the selected engine, a click only toggles the window. Otherwise it
// stores a graph for that engine and opens the window. The saved list is read again on opening but
// not on closing.
void header_click(UiState& ui, sz::Controls& controls, HostContext* context, sz::Bus* bus,
                  const LocalMemory* local) {
    State& st = ui.patchboard;
    const dsp::Engine e = oscillator_engine(controls, ui, context);
    if (holds(controls, e)) {
        st.open = !st.open;
        if (!st.open) return;
    } else {
        // The exchange empties the parked slot whether or not the graph fits, so one parked for a
        // different engine is dropped here.
        std::optional<GraphPatch> parked = std::exchange(st.parked, std::nullopt);
        GraphPatch graph;
        const graph::Slot* front = parked ? parked->slot(0) : nullptr;
        if (front && front->engine == e.index()) {
            graph = std::move(*parked);
        } else {
            graph = default_graph(controls, ui, context, e, local);
            if (e == dsp::Engine::MemoryMaterial && local) ui.local_free_rate = local->running;
        }
        // Read before the graph is moved into the board store.
        st.patch_name = graph.name;
        st.selected = 0;
        st.face_knob = 0;
        release_note(st, bus);
        if (std::optional<std::string> error = controls.board.replace(std::move(graph))) {
            st.status = std::move(*error);
            // A rejected graph leaves the open flag as it was, with the reason in the status.
            return;
        }
        st.open = true;
    }
    if (std::optional<std::string> error = refresh_saved(st)) st.status = std::move(*error);
}

void header_button(UiState& ui, sz::Controls& controls, HostContext* context, sz::Bus* bus,
                   const LocalMemory* local) {
    const dsp::Engine e = oscillator_engine(controls, ui, context);
    const bool close = holds(controls, e) && ui.patchboard.open;
    const bool clicked = ImGui::Button(close ? kClose : kOpen);
    // Recorded under a fixed label whichever caption is shown; show keeps exactly this entry when
    // it clears the others.
    note(ui.patchboard, "header");
    if (clicked) header_click(ui, controls, context, bus, local);
}

std::shared_ptr<sz::Bus> board_bus(UiState& ui, sz::Controls& controls, sz::DisplayState& display,
                                   const HostContext* context) {
    if (context) return display.bus();
    if (!ui.preview_worker) {
        // Started on first need and then kept in UiState. After a failed start preview_worker is
        // still empty, so the next call tries again.
        std::optional<sz::Worker> worker =
            sz::Worker::spawn(controls.board, false, false, kPreviewFrames, kPreviewRate);
        if (!worker) return nullptr;
        ui.preview_worker = std::make_unique<sz::Worker>(std::move(*worker));
    }
    return ui.preview_worker->bus();
}

// Can be called repeatedly, since board_note is empty after the first call. With a null bus the
// note is forgotten without a command being sent.
void release_note(State& state, sz::Bus* bus) {
    if (!state.board_note) return;
    graph_action(bus, dsp::EngineAction::note_off(*state.board_note));
    state.board_note.reset();
}

// Returns false when no board is drawn because the selected engine does not match or the snapshot
// is empty, and true otherwise, even in the frame where Solo removes the graph.
bool show(UiState& ui, sz::Controls& controls, sz::DisplayState& display, HostContext* context) {
    State& st = ui.patchboard;
    const dsp::Engine e = oscillator_engine(controls, ui, context);
    if (!holds(controls, e)) {
        // Uses existing_bus rather than board_bus, so a board that is not shown never starts a
        // preview worker just to release a note.
        release_note(st, existing_bus(ui, display, context).get());
        return false;
    }
    std::optional<GraphPatch> snapshot = controls.board.snapshot();
    if (!snapshot) {
        release_note(st, existing_bus(ui, display, context).get());
        return false;
    }
    GraphPatch work = std::move(*snapshot);
    // The header button is drawn before the window.
    std::erase_if(st.drawn, [](const DrawnControl& c) { return c.label != "header"; });
    // Each layer counts two nodes, so two layers allow selections 0 to 3. A selection beyond that
    // falls back to 0.
    if (st.selected >= 2 * work.layers) st.selected = 0;
    // Kept for the frame, so a relink cannot take the bus away while it is used.
    const std::shared_ptr<sz::Bus> held = board_bus(ui, controls, display, context);
    sz::Bus* bus = held.get();
    if (!context && bus) feed_preview(*bus, work, controls, ui, e);

    header_row(ui, controls, context, work, bus);
    // The Solo button may just have taken the graph off the board. Going on would let an edit
    // store the working copy again.
    if (!holds(controls, e)) return true;
    spaced_separator();
    // Height kept free below the scrolling area for the separator and the keyboard row. The board
    // gets at least 120 pixels even in a very low window.
    const float keyboard = ImGui::GetFrameHeightWithSpacing() + 14.0f;
    const float height = std::max(ImGui::GetContentRegionAvail().y - keyboard, 120.0f);
    if (ImGui::BeginChild("board-scroll", {0.0f, height})) {
        Edit edit{work, st, bus, controls, ui, context};
        if (board_view(edit)) {
            // A rejected edit only sets the status; the next frame starts again from the board's
            // own snapshot.
            if (std::optional<std::string> error = controls.board.replace(work.clone())) {
                st.status = std::move(*error);
            }
        }
    }
    // ImGui requires EndChild even when BeginChild returns false, so it stands outside the if.
    ImGui::EndChild();
    spaced_separator();
    keyboard_row(st, bus);
    return true;
}

// Sets the front values, then the engine selection, and finally the board. The graph is moved away
// only in the last statement, because front points into it until then.
std::optional<std::string> apply(sz::Controls& controls, HostContext* context, UiState& ui,
                                 GraphPatch graph) {
    if (std::optional<std::string> error = sz::complete_params(graph)) return error;
    const graph::Slot* front = graph.slot(0);
    if (!front) return std::string("The front-panel slot (0) must exist.");
    const std::uint64_t e = front->engine;
    // Engine 0 has 8 front values here; the test must come first because clamp_engine would handle
    // 0 as out of range.
    const std::size_t n =
        e == 0 ? 8 : dsp::spec_table(clamp_engine(static_cast<std::int64_t>(e))).size();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = front_normalized(graph, *front, i);
        if (context) {
            sz::set_host_face_during_gesture(controls, e, i, *context, false, v);
        } else if (i < ui.local_engine_values.size()) {
            // The UI's own store holds values in the parameter's units, whereas the host call
            // above takes the normalized one.
            ui.local_engine_values[i] = static_cast<float>(graph::denormalize(e, i, v));
        }
    }
    // show draws the board only while the engine parameter and the board's front engine agree, so
    // the parameter has to follow the new graph.
    if (context) {
        const fw::ParamPtr p(controls.engine);
        context->raw_begin_set_parameter(p);
        context->raw_set_parameter_normalized(
            p, controls.engine.range().normalize(static_cast<std::int32_t>(e)));
        context->raw_end_set_parameter(p);
    }
    ui.current_engine = static_cast<int>(e);
    return controls.board.replace(std::move(graph));
}

// Returns a normalized value. With a host it is the live parameter, which may have moved since the
// graph was stored; otherwise it comes from the working copy. Without slot 0 it is 0.0.
double face_value(const GraphPatch& graph, sz::Controls& controls, const HostContext* context,
                  std::size_t index) {
    const graph::Slot* front = graph.slot(0);
    if (!front) return 0.0;
    if (context) {
        return sz::host_face(controls,
                             clamp_engine(static_cast<std::int64_t>(front->engine)).index(), index);
    }
    return front_normalized(graph, *front, index);
}

std::vector<dsp::Signal> signals(std::uint64_t engine, bool modulation) {
    using dsp::Signal;
    std::vector<Signal> out{Signal::Mix, Signal::Left, Signal::Right};
    if (!modulation) return out;
    out.push_back(Signal::Envelope);
    // Indices above 18 are handled like engine 0, in line with clamp_engine, which sends both to
    // MemoryMaterial.
    if (engine == 0 || engine > 18) {
        out.push_back(Signal::Displacement);
        out.push_back(Signal::Strain);
    } else if (engine == 11) {
        out.push_back(Signal::Heat);
    } else if (engine == 14) {
        out.push_back(Signal::State);
    } else if (engine == 15) {
        out.push_back(Signal::Attention);
    }
    return out;
}

const char* signal_name(dsp::Signal signal) noexcept {
    // Indexed by the enum's numeric value, so the order must follow dsp::Signal. A value past the
    // end shows "?".
    static constexpr std::array<const char*, 9> kNames{"Stereo / mix", "Left",         "Right",
                                                       "Envelope",     "Displacement", "Strain",
                                                       "Heat",         "State",        "Attention"};
    const auto i = static_cast<std::size_t>(signal);
    return i < kNames.size() ? kNames[i] : "?";
}

// Returns true only when a different entry is picked. The index may change even when it returns
// false, because it is first pulled into range: 5 with three labels becomes 2. An empty list draws
// nothing and leaves the index alone.
bool selector(const char* id, std::size_t& index, std::span<const std::string> labels) {
    if (labels.empty()) return false;
    index = std::min(index, labels.size() - 1);
    bool changed = false;
    ImGui::PushID(id);
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::CalcTextSize(labels[index].c_str()).x + 40.0f));
    if (ImGui::BeginCombo("##selector", labels[index].c_str())) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(labels[i].c_str(), i == index) && i != index) {
                index = i;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    return changed;
}

// Ids pair up into layers, with even for left and odd for right: id 5 gives 5 / 2 + 1 = 3 and
// reads "3.R" followed by the engine's name.
std::string node_label(const graph::Slot& slot) {
    const std::optional<dsp::Engine> e = dsp::Engine::from_index(slot.engine);
    return std::to_string(slot.id / 2 + 1) + "." + (slot.id % 2 == 0 ? "L" : "R") + " " +
           std::string(e ? e->name() : "?");
}

// Entries follow the order of the slots, so a picked index is a position in that list and not a
// slot id.
std::vector<std::string> node_labels(std::span<const graph::Slot> slots) {
    std::vector<std::string> out;
    out.reserve(slots.size());
    for (const graph::Slot& s : slots) out.push_back(node_label(s));
    return out;
}

// Searches by id, since the position in the vector need not equal it. The pointer is lost once
// graph.slots changes.
graph::Slot* slot_at(GraphPatch& graph, std::uint64_t id) noexcept {
    for (graph::Slot& s : graph.slots) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Addresses a single node by id. As with the other commands, it is dropped if the bus is null or
// its queue is full.
void node_action(sz::Bus* bus, std::uint64_t node, std::uint8_t op, std::uint64_t value) {
    sz::WorkerCommand command;
    command.payload = sz::command::NodeAction{dsp::EngineAction{op, 0, 0, value}, node};
    push(bus, command);
}

} // namespace quillory::ui::sarnet::patchboard
