/*
 * Draws the instrument panel's oscillator controls with ImGui: the oscillator buttons, the master
 * row, the selected engine's rows and knob grid, and the bottom strip with lanes and phase/ring
 * tables. engine_context gathers one oscillator's engine, knob parameters, specs and flags, and
 * the row functions and grid draw from that snapshot. Parameter edits go through the gestures
 * object, while note-offs and resets go through the display state's queue, request bits or worker
 * bus. Switching engine runs through change_engine, which silences and clears what belonged to the
 * old engine before it writes the engine parameter. Sizes are computed in points and become pixels
 * through frame.px or frame.unit.
 */
#include "src/ui/sarnet/lanes.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>

#include <imgui_internal.h>

#include "modules/sarnet-dsp/engines/engine_action.hpp"
#include "src/sarnet/bus.hpp"
#include "src/sarnet/display_state.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/sarnet/zephyl_controls.hpp"
#include "src/ui/sarnet/places.hpp"
#include "src/ui/sarnet/workspace_tools.hpp"

namespace quillory::ui::sarnet {

namespace {

// Indexed by oscillator number, and shared by the header buttons and the lane headings.
constexpr std::array<const char*, 3> kOscillatorNames{"Oscillator A", "Oscillator B",
                                                      "Oscillator C"};

// A button drawn as selected while `selected`: the selection fill inside a
// one-point border.
bool selectable_button(const char* label, bool selected, float unit) {
    // Three colours and one style variable are pushed here, and the second block must pop exactly
    // as many. Both blocks test the same by-value flag, so a click cannot unbalance the stacks.
    if (selected) {
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_Header]);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_HeaderHovered]);
        ImGui::PushStyleColor(ImGuiCol_Border, kSelectionBorder);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, unit);
    }
    const bool clicked = ImGui::Button(label);
    if (selected) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
    }
    return clicked;
}

// A selectable label as wide as its text.
bool tab_label(const char* label, bool selected) {
    // A Selectable given zero width would stretch across the rest of the row, so the measured text
    // size is passed, which lets several labels sit side by side. The final true leaves out any
    // part of the label after "##".
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    return ImGui::Selectable(label, selected, 0, size);
}

void push_queue(sz::DisplayState& display, std::uint64_t engine, const dsp::EngineAction& action) {
    // A full queue drops the action.
    (void)display.actions.try_push(sz::QueuedAction{engine, action});
}

// The worker bus an editor action reaches: the live worker's with a host
// context, else the oscillator's preview worker's.
std::shared_ptr<sz::Bus> action_bus(UiState& ui, sz::DisplayState& display,
                                    const Gestures& gestures) {
    if (gestures.connected()) return display.bus();
    if (ui.preview_worker) return ui.preview_worker->bus();
    return nullptr;
}

} // namespace

// Moves the cursor directly instead of adding a spacer item, so the gap is exactly `points` after
// scaling, with no extra item spacing.
void add_space(const PanelFrame& frame, float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + frame.px(points));
}

// Keeps the next item on the current row only if it fits; otherwise nothing is done and ImGui
// starts a new line. Call it right after the previous item, since it measures from that item's
// right edge. With that edge at 300, a spacing of 8 and a width of 90, the item needs 398 pixels
// and stays if the content ends at 398 or beyond.
void flow_next(float width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // GetWindowContentRegionMax is relative to the window, while item rectangles are in screen
    // coordinates, so the window position is added before they are compared.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + spacing + width <= right) ImGui::SameLine();
}

// The width ImGui::Button will take for this label: the visible text plus the frame padding on
// both sides. It lets flow_next decide before the button is drawn.
float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Turns a stored number into an engine. The range check is what makes dereferencing the optional
// from from_index valid: 18 is looked up, while 0, 19 and negative numbers all give
// MemoryMaterial.
dsp::Engine engine_of(std::int64_t value) noexcept {
    if (value < 1 || value > 18) return dsp::Engine::MemoryMaterial;
    return *dsp::Engine::from_index(static_cast<std::uint64_t>(value));
}

// Reads the parameter through the gestures object, converts the normalized value to its plain one,
// and rounds, so a value such as 2.9999 still selects engine 2.
dsp::Engine engine_of(sz::Controls& controls, const Gestures& gestures) noexcept {
    const fw::ParamPtr p(controls.engine);
    return engine_of(std::lround(p.preview_plain(gestures.current(p))));
}

// With a host connection the engine parameter decides; without one, the editor's own
// current_engine does, so the parameter is not consulted there.
dsp::Engine editor_engine(sz::Controls& controls, const UiState& ui,
                          const Gestures& gestures) noexcept {
    if (gestures.connected()) return engine_of(controls, gestures);
    return engine_of(ui.current_engine);
}

// Builds the snapshot used by the engine rows and the grid. `floats` and `specs` run in parallel
// and end up the same length, so one knob index is valid in both; a spec may be null and must be
// checked. The snapshot does not follow later changes by itself.
EngineContext engine_context(std::size_t oscillator, sz::Controls& controls, const UiState& ui,
                             const Gestures& gestures) {
    EngineContext e;
    e.oscillator = oscillator;
    e.controls = &controls;
    e.engine = editor_engine(controls, ui, gestures);
    e.patch = workspace::patch_for(controls, e.engine);
    const std::span<const dsp::ParamSpec> table = dsp::spec_table(e.engine);
    if (e.memory()) {
        for (fw::FloatParam* p : controls.memory_floats()) e.floats.push_back(p);
        // For the memory engine, entry 0 of the spec table has no knob here, so knob k belongs to
        // table entry k + 1. live_knob_value and knob_destination apply the same shift, and all
        // three must agree.
        for (std::size_t k = 1; k < table.size() && e.specs.size() < e.floats.size(); ++k) {
            e.specs.push_back(&table[k]);
        }
    } else {
        e.floats = controls.engines.floats(e.engine);
        for (std::size_t k = 0; k < e.floats.size(); ++k) {
            // Other engines pair knob and spec index for index. A knob beyond the end of the table
            // gets a null spec, and the grid then falls back to the parameter's own name and
            // formatting.
            e.specs.push_back(k < table.size() ? &table[k] : nullptr);
        }
    }
    // The cap keeps knob indices within the grid's limit, and resizing `specs` to match pads a
    // shorter list with null.
    e.floats.resize(std::min(e.floats.size(), kGridKnobs));
    e.specs.resize(e.floats.size(), nullptr);
    const fw::ParamPtr running(controls.running);
    // `running` is a normalized on/off value, so one half is the threshold; engine_row writes
    // exactly 0 or 1 to it.
    e.free_rate = gestures.current(running) >= 0.5f;
    // The board numbers its front engine from one while Engine::index starts at zero, hence the +
    // 1. The patchboard counts as active only when its front engine is the one shown here.
    e.patchboard_active =
        controls.board.front_engine() == static_cast<std::uint64_t>(e.engine.index()) + 1;
    return e;
}

// An oscillator number above 2 falls back to the first name instead of reading past the array.
std::string oscillator_button_text(std::size_t oscillator, dsp::Engine engine) {
    return std::string(kOscillatorNames[oscillator < 3 ? oscillator : 0]) + "  \u2022  " +
           std::string(engine.name());
}

// Formats a gain as a whole percentage, so 0.5 gives "Applied 50%". A NaN or infinite gain gives
// no text, and master_row then leaves the readout out.
std::optional<std::string> applied_text(float gain) {
    if (!std::isfinite(gain)) return std::nullopt;
    const double percent = std::round(static_cast<double>(gain) * 100.0);
    char buffer[48];
    // A tiny negative gain such as -0.001 rounds to negative zero, which would print as "-0%";
    // comparing with 0.0 catches it and substitutes plain zero.
    std::snprintf(buffer, sizeof buffer, "Applied %.0f%%", percent == 0.0 ? 0.0 : percent);
    return std::string(buffer);
}

// The note slider matters only while the rate is free, and then only for the engines listed; a new
// engine stays without it until it gets a case here.
bool shows_free_note(dsp::Engine engine, bool free_rate) noexcept {
    if (!free_rate) return false;
    switch (engine.id()) {
    case dsp::Engine::Chain:
    case dsp::Engine::Snowflake:
    case dsp::Engine::OmniSynth:
    case dsp::Engine::MaterialPiano:
    case dsp::Engine::Contact:
    case dsp::Engine::Ubiquitin:
        return true;
    default:
        return false;
    }
}

bool shows_engine_tools(dsp::Engine engine, bool patchboard_active) noexcept {
    return engine != dsp::Engine::MemoryMaterial && !patchboard_active;
}

// Lays out n knobs in points for the given area. Eight knobs in 400 by 400 give 3 columns and 3
// rows: the width allows 123.3, the cap is 116, and the height allows (400 - 6) / 3 - 28 = 103.3,
// so the height decides. In a small area the knob size can come out zero or negative, which the
// caller must check.
GridGeometry grid_geometry(std::size_t n, float width, float height) noexcept {
    GridGeometry g;
    g.columns = n < 10 ? 3 : (n < 17 ? 4 : 5);
    // Integer division rounded up: 12 knobs in 4 columns give 15 / 4 = 3 rows, and 13 give 4.
    g.rows = static_cast<int>((n + static_cast<std::size_t>(g.columns) - 1) /
                              static_cast<std::size_t>(g.columns));
    g.cell_width = width / static_cast<float>(g.columns);
    const float rows = static_cast<float>(std::max(g.rows, 1));
    // Each row needs 28 points below the knob for the name and value labels, and rows are 3 points
    // apart. Those numbers also appear in cell_height and in the grid's row positions, so change
    // them together.
    g.knob =
        std::min({g.cell_width - 10.0f, 116.0f, (height - 3.0f * (rows - 1.0f)) / rows - 28.0f});
    g.cell_height = g.knob + 28.0f;
    return g;
}

// Text for a knob at a normalized position. The memory engine has its own formatter, a spec with
// choices shows the choice's name, and the rest use the parameter's formatter.
std::string knob_value_text(bool memory, std::size_t k, const dsp::ParamSpec* spec,
                            const fw::FloatParam& param, float normalized) {
    float plain = param.preview_plain(normalized);
    // Snapping first makes the memory and choice texts show the stepped value, not the raw
    // position under the pointer.
    if (const std::optional<float> step = param.step_size(); step && *step > 0.0f) {
        plain = param.range().snap_to_step(plain, *step);
    }
    if (memory) return memory_knob_value(k, static_cast<double>(plain));
    if (spec != nullptr && !spec->choices.empty()) {
        // Choices are numbered from the spec's minimum: with a minimum of 1, a plain value of 3
        // gives index 2, the third name. The negated comparison also rejects NaN, which must not
        // reach the cast to size_t; a value out of range shows a dash.
        const double index = std::round(static_cast<double>(plain) - spec->min);
        if (!(index >= 0.0) || index >= static_cast<double>(spec->choices.size())) {
            return "\u2014";
        }
        return std::string(spec->choices[static_cast<std::size_t>(index)]);
    }
    return param.normalized_value_to_string(normalized, true);
}

// The value the worker reports for knob k, normalized to 0..1, or none when there is no bus, the
// bus is announcing another engine, or the number is not finite. The grid then shows the base
// value instead.
std::optional<float> live_knob_value(const sz::Bus* bus, dsp::Engine engine, std::size_t k,
                                     const fw::FloatParam& param) {
    if (bus == nullptr) return std::nullopt;
    const std::size_t index = engine == dsp::Engine::MemoryMaterial ? k + 1 : k;
    const std::uint64_t tag = static_cast<std::uint64_t>(engine.index()) + 1;
    // The upper 32 bits of the announcement hold the engine index plus one, so index 4 is
    // announced as 5. The check comes before the readout so that a slot is not read as belonging
    // to the wrong engine just after a switch.
    if (bus->announcement.load(std::memory_order_acquire) >> 32 != tag) return std::nullopt;
    const std::optional<float> value = bus->readout(index);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    const float normalized = param.range().normalize(*value);
    if (!std::isfinite(normalized)) return std::nullopt;
    return std::clamp(normalized, 0.0f, 1.0f);
}

// The modulation destination number of an engine knob: one plus the oscillator's block, the
// engine's block and the slot. Knob 2 of a non-memory engine with index 3 on the second oscillator
// gets 1 + kOscillatorBlock + 3 * kEngineBlock + 2.
std::optional<std::uint32_t> knob_destination(std::size_t oscillator, dsp::Engine engine,
                                              std::size_t k) noexcept {
    const bool memory = engine == dsp::Engine::MemoryMaterial;
    const std::size_t index = memory ? k + 1 : k;
    const std::size_t count = memory ? 8 : dsp::spec_table(engine).size();
    // Slots above 23 or beyond the engine's parameters have no destination. For the memory engine
    // the slots in use are 1 to 7, so knobs 0 to 6 qualify.
    if (index > 23 || index >= count) return std::nullopt;
    return static_cast<std::uint32_t>(1 + sz::kOscillatorBlock * oscillator +
                                      sz::kEngineBlock * engine.index() + index);
}

// Moves an oscillator from one engine to another. It does nothing for the same engine or without a
// host connection. Everything aimed at the old engine is sent before the engine parameter is
// written, so a sounding note or hold is not left behind. Callers holding an EngineContext must
// rebuild it afterwards.
void change_engine(UiState& ui, sz::Controls& controls, sz::DisplayState& display,
                   Gestures& gestures, dsp::Engine from, dsp::Engine to) {
    if (from == to || !gestures.connected()) return;
    // 1. The engine keyboard's note goes to the engine that got it.
    const std::uint8_t recorded = ui.held_engine_note.engine;
    // The record is copied above and cleared here whether or not a note is held. If a note is held
    // with no engine recorded, the note-off goes to `from`.
    ui.held_engine_note.engine = HeldNote::kNoEngine;
    if (ui.held_engine_note.held) {
        ui.held_engine_note.held = false;
        const std::uint64_t engine = recorded == HeldNote::kNoEngine ? from.index() : recorded;
        push_queue(display, engine, dsp::EngineAction::note_off(ui.held_engine_note.note));
    }
    // 2. Its hold is released on the old engine.
    if (ui.hold) push_queue(display, from.index(), dsp::EngineAction::simple(dsp::op::sustain, 0));
    // 3. The patchboard keyboard's note goes to the whole graph.
    if (ui.patchboard.note_held) {
        // Cleared even if there is no bus or its queue is full, so the editor does not go on
        // treating the note as held.
        ui.patchboard.note_held = false;
        if (const std::shared_ptr<sz::Bus> bus = action_bus(ui, display, gestures)) {
            sz::WorkerCommand command;
            command.payload =
                sz::command::GraphAction{dsp::EngineAction::note_off(ui.patchboard.note), 0};
            (void)bus->commands.try_push(command);
        }
    }
    // 4. The graph belongs to the old engine.
    (void)controls.board.replace(std::nullopt);
    ui.patchboard.open = false;
    // 5. The editor state starts afresh for the new engine.
    ui.contact_drag_start.reset();
    // Local values, the seed text and knob drags are tied to the old engine's parameters, and a
    // knob index means something else in the new one, so none may carry over.
    ui.local_engine_values.fill(std::nullopt);
    ui.seed_text_engine = -1;
    ui.knob_drags.fill(KnobDrag{});
    // Chain starts with hold on and the others with it off. Only the editor's flag is set; no
    // sustain action is sent to the new engine.
    ui.hold = to == dsp::Engine::Chain;
    ui.current_engine = static_cast<int>(to.index());
    // 6. The engine itself.
    set_int(gestures, controls.engine, static_cast<std::int32_t>(to.index()));
}

// --- Header -----------------------------------------------------------------------

void oscillator_buttons(PanelFrame& frame) {
    // Each button is followed by SameLine, so the final NewLine is needed to end the row.
    for (std::size_t i = 0; i < 3; ++i) {
        sz::Controls& controls = *frame.controls.instances[i];
        const std::string text = oscillator_button_text(i, engine_of(controls, frame.gestures));
        ImGui::PushID(static_cast<int>(i));
        if (selectable_button(text.c_str(), frame.state.selected_oscillator == i, frame.unit)) {
            frame.state.selected_oscillator = i;
        }
        ImGui::PopID();
        ImGui::SameLine();
    }
    ImGui::NewLine();
}

// SameLine is called before the optional readout, so Bypass stays on the row with or without it.
void master_row(PanelFrame& frame) {
    slider("Master", frame.controls.master, frame.gestures, frame.px(110.0f));
    places::destination(frame, 11, false);
    ImGui::SameLine();
    if (const std::optional<std::string> applied =
            applied_text(frame.displays[0]->master.load(std::memory_order_relaxed))) {
        ImGui::PushStyleColor(ImGuiCol_Text, kHeadingText);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(applied->c_str());
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kAppliedHover);
        ImGui::SameLine();
    }
    toggle("Bypass", frame.controls.bypass, frame.gestures);
}

// --- Left column --------------------------------------------------------------------

bool engine_selector(PanelFrame& frame, EngineContext& engine) {
    // The pick is only noted while the combo is open and applied after the combo and the disabled
    // scope are closed. A true result tells the caller that `engine` still describes the old
    // engine.
    sz::Controls& controls = *engine.controls;
    dsp::Engine picked = engine.engine;
    ImGui::BeginDisabled(!frame.connected());
    ImGui::SetNextItemWidth(frame.px(184.0f));
    const std::string face(engine.engine.name());
    if (ImGui::BeginCombo("##sarnet-engine", face.c_str())) {
        for (unsigned e = 0; e < dsp::Engine::count; ++e) {
            const dsp::Engine candidate = *dsp::Engine::from_index(e);
            const std::string name(candidate.name());
            if (ImGui::Selectable(name.c_str(), candidate == engine.engine)) picked = candidate;
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (picked != engine.engine && frame.connected()) {
        UiState& ui = *frame.state.ui_states[engine.oscillator];
        change_engine(ui, controls, *frame.displays[engine.oscillator], frame.gestures,
                      engine.engine, picked);
        return true;
    }
    return false;
}

void engine_row(PanelFrame& frame, EngineContext& engine) {
    sz::Controls& controls = *engine.controls;
    workspace::pick_voices(controls, engine.engine, frame.gestures, frame.px(98.0f));
    // Connected, the rate is a clickable label as wide as its text; unconnected, it is a disabled
    // button, whose width includes padding. Each branch gives flow_next the matching width.
    const char* rate = engine.free_rate ? "Rate: Free" : "Rate: MIDI";
    if (frame.connected()) {
        flow_next(ImGui::CalcTextSize(rate).x);
        if (tab_label(rate, engine.free_rate)) {
            frame.gestures.discrete(fw::ParamPtr(controls.running), engine.free_rate ? 0.0f : 1.0f);
        }
        places::patchboard_button(frame, engine);
        // The patchboard button can change the board, so the flag is read again before deciding
        // whether "Engine tools" belongs in this frame.
        engine.patchboard_active =
            controls.board.front_engine() == static_cast<std::uint64_t>(engine.engine.index()) + 1;
    } else {
        flow_next(button_width(rate));
        ImGui::BeginDisabled();
        ImGui::Button(rate);
        ImGui::EndDisabled();
    }
    if (shows_engine_tools(engine.engine, engine.patchboard_active)) {
        flow_next(button_width("Engine tools"));
        UiState& ui = *frame.state.ui_states[engine.oscillator];
        if (ImGui::Button("Engine tools")) ui.engine_tools_open = !ui.engine_tools_open;
    }
}

void material_row(PanelFrame& frame, EngineContext& engine) {
    sz::Controls& controls = *engine.controls;
    if (engine.memory()) {
        toggle("Sustain motor", controls.sustain, frame.gestures);
        flow_next(button_width("Reset material"));
        ImGui::BeginDisabled(!frame.connected());
        if (ImGui::Button("Reset material") && frame.connected()) {
            // The reset is one bit in a shared atomic mask; fetch_or adds it without erasing other
            // requests still waiting.
            frame.displays[engine.oscillator]->requests.fetch_or(sz::DisplayState::reset_request,
                                                                 std::memory_order_acq_rel);
        }
        ImGui::EndDisabled();
        return;
    }
    ImGui::BeginDisabled(!frame.connected());
    places::engine_actions(frame, engine);
    ImGui::EndDisabled();
}

void free_note_row(PanelFrame& frame, EngineContext& engine) {
    if (!shows_free_note(engine.engine, engine.free_rate)) return;
    fw::IntParam& param = engine.controls->free_note;
    const fw::ParamPtr p(param);
    // The slider works on a local copy, and the parameter is written only on a change. AlwaysClamp
    // holds typed input to 12..108 as well.
    int note = static_cast<int>(std::lround(p.preview_plain(frame.gestures.current(p))));
    ImGui::BeginDisabled(!frame.connected());
    ImGui::SetNextItemWidth(frame.px(180.0f));
    const bool changed =
        ImGui::SliderInt("Free note", &note, 12, 108, "%d", ImGuiSliderFlags_AlwaysClamp);
    ImGui::EndDisabled();
    if (changed && frame.connected()) set_int(frame.gestures, param, note);
}

// Draws the engine's knobs and handles their input. For each knob, input is applied first, so the
// pointer and text drawn below already show this frame's edit. The live value moves the picture,
// while the base value remains what a drag edits.
void engine_knob_grid(PanelFrame& frame, EngineContext& engine) {
    const std::size_t n = engine.floats.size();
    if (n == 0) return;
    UiState& ui = *frame.state.ui_states[engine.oscillator];
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const GridGeometry g = grid_geometry(n, avail.x / frame.unit, avail.y / frame.unit);
    // Written as a negation so that a NaN size is refused along with zero and negative ones.
    if (!(g.knob > 0.0f)) return;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImTextureID face = zephyl_ceramic_knob(frame.scene.textures());
    ImFont* label_font = frame.scene.font_for(11.5f, FontFamily::Proportional);
    // Held for the whole loop, so the bus stays alive while raw pointers to it are passed to
    // live_knob_value.
    std::shared_ptr<sz::Bus> bus = frame.displays[engine.oscillator]->bus();
    const float scale = g.knob / 104.0f;

    frame.state.knob_centres.clear();
    frame.state.knob_size = g.knob;
    ImGui::PushID("engine-knobs");
    // With the engine in the ID stack, the knob at the same position in another engine gets a
    // different ID, so an active press does not carry over.
    ImGui::PushID(static_cast<int>(engine.engine.index()));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (std::size_t k = 0; k < n; ++k) {
        fw::FloatParam& param = *engine.floats[k];
        const dsp::ParamSpec* spec = engine.specs[k];
        const int row = static_cast<int>(k) / g.columns;
        const int column = static_cast<int>(k) % g.columns;
        const float top = origin.y + frame.px(static_cast<float>(row) * (g.cell_height + 3.0f));
        const ImVec2 centre{origin.x + frame.px((static_cast<float>(column) + 0.5f) * g.cell_width),
                            top + frame.px(g.knob * 0.5f)};
        const float half = frame.px(g.knob * 0.5f);
        frame.state.knob_centres.push_back(frame.scene.panel(centre));
        ImGui::SetCursorScreenPos({centre.x - half, centre.y - half});
        ImGui::PushID(static_cast<int>(k));
        // InvisibleButton does not accept a zero size, so each side is at least one pixel.
        const ImVec2 size{std::max(2.0f * half, 1.0f), std::max(2.0f * half, 1.0f)};
        if (frame.connected()) {
            ImGui::InvisibleButton("knob", size);
        } else {
            // Without a connection the knob takes the same space and still reports hovering for
            // the tooltip, but it cannot be pressed.
            ImGui::Dummy(size);
        }
        const ImGuiID key = ImGui::GetItemID();
        const float current = frame.gestures.current(fw::ParamPtr(param));
        knob_interaction::Input input;
        if (frame.connected()) {
            input = knob_interaction::from_last_item(frame.unit);
        } else {
            input.hovered = ImGui::IsItemHovered();
        }
        const bool hovered = input.hovered;
        // A wheel turned over a knob scrolls nothing else.
        if (input.scroll != 0.0f) ImGui::GetIO().MouseWheel = 0.0f;
        const knob_interaction::Result r = knob_interaction::update(
            input, param, ui.knob_drags[k], frame.gestures, key, current, scale);
        const bool interacting = ImGui::IsItemActive();
        const std::optional<float> live = live_knob_value(bus.get(), engine.engine, k, param);

        painter->AddImage(face, {centre.x - half, centre.y - half},
                          {centre.x + half, centre.y + half});
        const float shown = draw_knob_pointer(painter, live.has_value(), interacting, centre,
                                              frame.px(scale), r.value, live.value_or(r.value));
        const std::string name(spec != nullptr ? spec->name : std::string_view(param.name()));
        workspace::centered_label(painter, label_font, frame.unit, name, kKnobName,
                                  {centre.x, centre.y + half + frame.px(4.0f)}, g.cell_width);
        // "Value" follows the position the pointer was drawn at, which can be the live one; "Base"
        // in the tooltip is the parameter's own value. They differ when the worker reports
        // something else.
        const std::string value = knob_value_text(engine.memory(), k, spec, param, shown);
        workspace::centered_label(painter, label_font, frame.unit, value,
                                  live ? kKnobLive : kKnobValue,
                                  {centre.x, centre.y + half + frame.px(17.0f)}, g.cell_width);
        if (hovered) {
            const std::string base = knob_value_text(engine.memory(), k, spec, param, r.value);
            const std::string tip = name + "\nValue: " + value + " \u00b7 Base: " + base +
                                    "\nDrag to adjust. Shift: fine control. Double-click: default.";
            ImGui::SetTooltip("%s", tip.c_str());
        }
        if (frame.connected()) {
            if (const std::optional<std::uint32_t> dest =
                    knob_destination(engine.oscillator, engine.engine, k)) {
                places::destination(frame, *dest, true);
            }
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::PopID();
    // The layout continues under the grid.
    ImGui::SetCursorScreenPos(origin);
    // The loop placed items at absolute positions, so one item covering the grid tells ImGui its
    // extent. The subtraction drops the gap after the last row: three rows of 131.3 give 3 * 134.3
    // - 3 = 400.
    ImGui::Dummy({frame.px(g.cell_width * static_cast<float>(g.columns)),
                  frame.px(static_cast<float>(g.rows) * (g.cell_height + 3.0f) - 3.0f)});
}

// --- Bottom strip -------------------------------------------------------------------

void bottom_tabs(PanelFrame& frame) {
    constexpr std::array<const char*, 3> kTabs{"Modulation", "Oscillators & Routing",
                                               "Phase & Ring"};
    // Only the index of the chosen tab is stored here.
    for (std::size_t t = 0; t < kTabs.size(); ++t) {
        if (t > 0) ImGui::SameLine();
        if (tab_label(kTabs[t], frame.state.bottom_tab == t)) {
            frame.state.bottom_tab = static_cast<std::uint8_t>(t);
        }
    }
    places::mod_drag_feedback(frame);
}

// Three equal lanes side by side, each on a filled background as tall as its own contents. With
// 900 pixels and a spacing of 6, each lane is (900 - 12) / 3 = 296 wide.
void oscillator_lanes(PanelFrame& frame) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float width = (ImGui::GetContentRegionAvail().x - 2.0f * spacing) / 3.0f;
    const float margin = frame.px(13.0f);
    ImFont* heading = frame.scene.font_for(19.0f, FontFamily::Proportional);
    float bottom = origin.y;
    // A lane's height is known only after its contents are laid out, so its background is drawn
    // last. Contents go to channel 1 and backgrounds to channel 0, and the merge puts the
    // backgrounds underneath.
    painter->ChannelsSplit(2);
    for (std::size_t i = 0; i < 3; ++i) {
        painter->ChannelsSetCurrent(1);
        const float left = origin.x + static_cast<float>(i) * (width + spacing);
        ImGui::SetCursorScreenPos({left + margin, origin.y + margin});
        ImGui::PushID(static_cast<int>(i));
        // The group makes the lane one item, so new lines start at the lane's left edge and
        // GetItemRectMax below gives the bottom of the whole lane.
        ImGui::BeginGroup();
        ImGui::PushItemWidth(width - 2.0f * margin);
        // The heading: 19 points, strong.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float size = frame.px(19.0f);
        painter->AddText(heading, size, at, kHeadingText, kOscillatorNames[i]);
        // A second copy half a point to the right thickens the strokes. Drawing text on the list
        // takes no layout space, so the Dummy that follows reserves the heading's height.
        painter->AddText(heading, size, {at.x + frame.px(0.5f), at.y}, kHeadingText,
                         kOscillatorNames[i]);
        ImGui::Dummy({width - 2.0f * margin, size});
        add_space(frame, 7.0f);

        sz::OscillatorControls& lane = frame.controls.oscillators[i];
        sz::Controls& controls = *frame.controls.instances[i];
        toggle("Enabled", lane.osc_enabled, frame.gestures);
        ImGui::SameLine();
        workspace::pick_voices(controls, engine_of(controls, frame.gestures), frame.gestures,
                               frame.px(98.0f));
        choices("Output", lane.osc_route, sz::kOscillatorRoutes, frame.px(124.0f), frame.gestures);
        add_space(frame, 5.0f);
        slider("Mix level", lane.osc_level, frame.gestures, frame.px(168.0f));
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::SetTooltip("%s", kMixLevelHover);
        }
        // Level and pan take destinations in pairs: 1 and 2 for the first oscillator, 3 and 4 for
        // the second, 5 and 6 for the third.
        places::destination(frame, static_cast<std::uint32_t>(2 * i + 1), false);
        slider("Pan", lane.osc_pan, frame.gestures, frame.px(168.0f));
        places::destination(frame, static_cast<std::uint32_t>(2 * i + 2), false);
        ImGui::PopItemWidth();
        ImGui::EndGroup();
        ImGui::PopID();
        const float lane_bottom = ImGui::GetItemRectMax().y + margin;
        // The tallest lane sets the height reserved at the end, so whatever follows starts below
        // all three.
        bottom = std::max(bottom, lane_bottom);
        painter->ChannelsSetCurrent(0);
        painter->AddRectFilled({left, origin.y}, {left + width, lane_bottom}, kLaneFill,
                               frame.px(4.0f));
    }
    painter->ChannelsMerge();
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({3.0f * width + 2.0f * spacing, bottom - origin.y});
}

// Shows the six oscillator pairs as two tables of three rows. Both tables are named "pairs", so
// the column number in the ID stack is what keeps them apart.
void phase_ring_columns(PanelFrame& frame) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float width = (ImGui::GetContentRegionAvail().x - spacing) / 2.0f;
    for (int column = 0; column < 2; ++column) {
        if (column > 0) ImGui::SameLine();
        ImGui::PushID("sarnet-zephyl-phase");
        ImGui::PushID(column);
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {frame.px(9.0f), frame.px(5.0f)});
        if (ImGui::BeginTable("pairs", 3, ImGuiTableFlags_RowBg, {width, 0.0f})) {
            ImGui::TableNextRow();
            ImGui::PushStyleColor(ImGuiCol_Text, kHeadingText);
            for (const char* heading : {"Direction", "Phase modulation", "Ring modulation"}) {
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(heading);
            }
            ImGui::PopStyleColor();
            for (int row = 0; row < 3; ++row) {
                // Column 1, row 2 is pair 5. Its phase depth is destination 12 + 5 = 17 and its
                // ring depth 18 + 5 = 23, so the two ranges, 12 to 17 and 18 to 23, meet without
                // overlapping.
                const std::size_t p = static_cast<std::size_t>(3 * column + row);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(kPairNames[p]);
                ImGui::TableNextColumn();
                slider("", frame.controls.cross_fm[p].fm_depth, frame.gestures, frame.px(150.0f));
                places::destination(frame, static_cast<std::uint32_t>(12 + p), false);
                ImGui::TableNextColumn();
                slider("", frame.controls.ring[p].ring_depth, frame.gestures, frame.px(150.0f));
                places::destination(frame, static_cast<std::uint32_t>(18 + p), false);
            }
            // EndTable may be called only when BeginTable returned true, while the style variable
            // and both IDs were pushed before it and are popped either way.
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
        ImGui::PopID();
        ImGui::PopID();
    }
}

} // namespace quillory::ui::sarnet
