// The patchboard's "Engine" tab (the selected node's engine, mixer
// settings, actions, Kick steps, starting settings and parameters) and its
// "Cables" tab (every cable with its amount, and the form that connects a
// new one from the selected node).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "framework/gui/gui_context.hpp"
#include "src/sarnet/faces.hpp"
#include "src/sarnet/factory.hpp"
#include "src/sarnet/instance_controls.hpp"
#include "src/ui/sarnet/patchboard/patchboard.hpp"
#include "src/ui/sarnet/ui_state.hpp"

namespace quillory::ui::sarnet::patchboard {

namespace dsp = ::sarnet::dsp;

namespace {

// The label is more than the text on the button. action_row compares it to decide which parameters
// to set, so a label changed here must be changed there too.
struct ActionButton {
    const char* label;
    std::uint8_t op;
};

// Chooses only the wording. Whatever the label says, action_row sends the reset operation for this
// button.
const char* first_action(std::uint64_t engine) noexcept {
    switch (engine) {
    case 9:
    case 10:
    case 13:
        return "Panic";
    case 12:
        return "Rebirth / sine";
    case 14:
    case 15:
        return "Clear memory";
    case 16:
        return "Reset thread";
    default:
        return "Reset";
    }
}

std::vector<ActionButton> own_actions(std::uint64_t engine) {
    switch (engine) {
    case 11:
        return {{"New fuel", dsp::op::reseed}};
    case 12:
        return {{"New trajectory", dsp::op::reseed}};
    case 14:
    case 15:
        return {{"New seed", dsp::op::reseed}};
    case 16:
        return {{"One step", dsp::op::engine_action}, {"New seed", dsp::op::reseed}};
    case 17:
        return {{"Restart", dsp::op::reset}};
    default:
        return {};
    }
}

// An unknown engine index gives an empty span, so callers can loop over it or test its size
// without a separate check.
std::span<const dsp::ParamSpec> specs_of(std::uint64_t engine) noexcept {
    const std::optional<dsp::Engine> e = dsp::Engine::from_index(engine);
    return e ? dsp::spec_table(*e) : std::span<const dsp::ParamSpec>{};
}

std::string engine_name(std::uint64_t engine) {
    const std::optional<dsp::Engine> e = dsp::Engine::from_index(engine);
    return e ? std::string(e->name()) : std::string("?");
}

// Grows a short list up to index k, and the entries between are filled with 0 rather than with the
// engine's defaults.
void set_param(graph::Slot& slot, std::size_t k, double v) {
    if (slot.params.size() <= k) slot.params.resize(k + 1, 0.0);
    slot.params[k] = v;
}

// Layer k of the row in a wrapping row: on the line of the item before when
// it fits.
void wrap_next(float width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The right edge the next item would have if it stayed on this line. If the last item ends at
    // 300, the spacing is 8 and the width 60, it needs the edge to be at 368 or beyond. Both sides
    // are in screen coordinates, which is why the window position is added below.
    const float right = ImGui::GetItemRectMax().x + spacing + width;
    const float edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (right <= edge) ImGui::SameLine();
}
float button_size(const char* label) {
    // Passing true leaves out any part of the label after a double hash, as the button itself
    // does, so the width matches what is drawn.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

} // namespace

// Puts a new engine on a node, or removes the node when engine is empty. In both cases the old
// settings, cables and face targets of the node go, and only its place on the board is carried
// over to a new engine. Pointers into g.slots do not survive the call.
void choose_engine(Edit& edit, std::uint64_t id, std::optional<std::uint64_t> engine) {
    GraphPatch& g = edit.graph;
    std::optional<double> x;
    std::optional<double> y;
    if (const graph::Slot* old = g.slot(id)) {
        x = old->x;
        y = old->y;
    }
    std::erase_if(g.slots, [&](const graph::Slot& s) { return s.id == id; });
    std::erase_if(g.routes, [&](const graph::Route& r) { return r.from == id || r.to == id; });
    for (graph::Face& f : g.faces) {
        std::erase_if(f.targets, [&](const graph::Mapping& m) { return m.slot == id; });
    }
    // A face that has just lost its last target would control nothing, so it goes as well. This
    // has to follow the loop that removes the targets.
    std::erase_if(g.faces, [](const graph::Face& f) { return f.targets.empty(); });
    if (engine) {
        graph::Slot s = graph::Slot::make(id, *engine);
        s.x = x;
        s.y = y;
        // A new engine on node 0 drops all faces, including those that target other nodes.
        if (id == 0) g.faces.clear();
        g.slots.push_back(std::move(s));
        // Keeps the slots in id order. With nodes 0, 1 and 3, a new node 2 is appended last and
        // then moved before 3. Code that holds an index into the slots, such as pick_slot, may
        // find another node there afterwards.
        std::stable_sort(g.slots.begin(), g.slots.end(),
                         [](const graph::Slot& a, const graph::Slot& b) { return a.id < b.id; });
    }
    // A change to node 0 is applied at once with a clone of the graph. If that fails, the message
    // goes to the status line and the edited graph is kept.
    if (id == 0) {
        if (std::optional<std::string> error =
                apply(edit.controls, edit.context, edit.ui, g.clone())) {
            edit.state.status = std::move(*error);
        }
    }
    edit.changed = true;
}

namespace {

void action_row(Edit& edit, graph::Slot& slot) {
    // The buttons only note their operation. It is sent at the end, after the parameter changes
    // that belong to it have been made in the slot.
    std::optional<std::uint8_t> send;
    const char* first = first_action(slot.engine);
    const bool first_clicked = ImGui::Button(first);
    note(edit.state, first);
    if (first_clicked) {
        if (slot.engine == 13) {
            set_param(slot, 12, 0.0);
            edit.changed = true;
        } else if (slot.engine == 12) {
            const auto table = specs_of(slot.engine);
            for (std::size_t k = 0; k < table.size(); ++k) {
                // Everything but parameter 12 goes back to its default, and that one keeps its
                // current value.
                if (k != 12) set_param(slot, k, table[k].default_value);
            }
            edit.changed = true;
        }
        send = dsp::op::reset;
    }
    for (const ActionButton& b : own_actions(slot.engine)) {
        wrap_next(button_size(b.label));
        const bool clicked = ImGui::Button(b.label);
        note(edit.state, b.label);
        if (!clicked) continue;
        // Made a string so that the comparisons below look at the text. Comparing two character
        // pointers would compare addresses.
        const std::string label = b.label;
        if (label == "One step") {
            set_param(slot, 17, 1.0);
            edit.changed = true;
        } else if (label == "New trajectory") {
            set_param(slot, 15, 0.0);
            // Raises parameter 3 to 0.55 only when it is below 0.12. A value of 0.3 stays as it
            // is.
            if (slot.params.size() > 3 && slot.params[3] < 0.12) slot.params[3] = 0.55;
            edit.changed = true;
        }
        send = b.op;
    }
    if (send) node_action(edit.bus, slot.id, *send);
}

// Draws one button for each entry of the rhythm, and each click moves the entry from rest to hit
// to accent and back to rest.
void kick_steps(Edit& edit, graph::Slot& slot) {
    static constexpr std::array<const char*, 3> kStep{"Rest", "Hit", "Accent"};
    for (std::size_t k = 0; k < slot.rhythm.size(); ++k) {
        const std::string label = std::to_string(k + 1);
        if (k > 0) wrap_next(button_size(label.c_str()));
        // The value is copied before the button. A click changes the entry, and the colour must be
        // popped under the same condition it was pushed under.
        const std::uint8_t v = slot.rhythm[k];
        if (v != 0)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_Header));
        ImGui::PushID(static_cast<int>(k));
        const bool clicked = ImGui::Button(label.c_str());
        ImGui::PopID();
        note(edit.state, "step " + label);
        if (v != 0) ImGui::PopStyleColor();
        // Entries above 2 have no name in the table, so they are shown as an accent instead of
        // reading past its end.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v < 3 ? kStep[v] : "Accent");
        if (clicked) {
            slot.rhythm[k] = static_cast<std::uint8_t>((v + 1) % 3);
            edit.changed = true;
        }
    }
}

// Lists the presets as plain buttons, which leave the popup open when clicked, so several can be
// tried in a row.
void preset_menu(Edit& edit, graph::Slot& slot) {
    ImGui::SetNextItemWidth(200.0f);
    const bool open = ImGui::BeginCombo("##node-preset", "Engine presets");
    note(edit.state, "Engine presets");
    // EndCombo may be called only when BeginCombo returned true.
    if (!open) return;
    const bool initial = ImGui::Button("Initial settings");
    note(edit.state, "Initial settings");
    if (initial) {
        // Takes just the parameters from a fresh slot. Gain, pan, output, rhythm and place on the
        // board are kept.
        slot.params = graph::Slot::make(slot.id, slot.engine).params;
        edit.changed = true;
    }
    const auto presets = ::sarnet::zephyl::factory::preset_view(slot.engine);
    for (std::size_t p = 0; p < presets.size(); ++p) {
        const std::string name(presets[p].name);
        ImGui::PushID(static_cast<int>(p));
        const bool clicked = ImGui::Button(name.c_str());
        ImGui::PopID();
        note(edit.state, "preset " + name);
        if (!clicked) continue;
        // For engines 0 to 8 a preset starts from the initial settings, so parameters it does not
        // list return to them. For the other engines the unlisted ones keep their current values.
        if (slot.engine <= 8) slot.params = graph::Slot::make(slot.id, slot.engine).params;
        for (const auto& pair : presets[p].values) {
            // Pairs that point past the slot's parameters are skipped, and the list is not grown
            // for them.
            if (pair.index < slot.params.size()) slot.params[pair.index] = pair.value;
        }
        // The engine ranges below do not overlap, so at most one operation is chosen. Engines 9,
        // 10, 12, 13 and 17 get new values without one.
        std::optional<std::uint8_t> op;
        if (slot.engine == 11) op = dsp::op::reseed;
        if (slot.engine >= 14 && slot.engine <= 16) op = dsp::op::trigger;
        if (slot.engine <= 8) op = dsp::op::reset;
        // The argument travels as a 64 bit integer that holds the bit pattern of the double 1.0. A
        // plain conversion would send the integer 1 instead.
        if (op) node_action(edit.bus, slot.id, *op, std::bit_cast<std::uint64_t>(1.0));
        edit.changed = true;
    }
    ImGui::EndCombo();
}

bool has_face(const GraphPatch& g, std::size_t k) noexcept {
    return std::any_of(g.faces.begin(), g.faces.end(),
                       [&](const graph::Face& f) { return f.index == k; });
}

// The choice index a plain value stands for (halves away from zero).
std::int64_t choice_index(const dsp::ParamSpec& spec, double v) noexcept {
    // Choices lie one apart starting at spec.min. With a minimum of 1, a value of 3.4 gives index
    // 2. A value that is not finite gives -1, which the caller shows as a question mark.
    const double i = std::round(v - spec.min);
    return std::isfinite(i) ? static_cast<std::int64_t>(i) : -1;
}

// Draws one row per parameter and edits the slot in place. For node 0 it also passes values on
// outside the graph. If tab_changed is already true on entry, because a preset or an action has
// changed values, every row is passed on and not just one touched here.
void param_grid(Edit& edit, graph::Slot& slot, bool& tab_changed) {
    const auto table = specs_of(slot.engine);
    // The rows index the parameters by table position, so a short list is filled up first. With 15
    // stored values and a table of 18, entries 15 to 17 come from the engine's initial settings.
    if (slot.params.size() < table.size()) {
        const graph::Slot fresh = graph::Slot::make(slot.id, slot.engine);
        for (std::size_t k = slot.params.size(); k < table.size(); ++k) {
            slot.params.push_back(fresh.params[k]);
        }
    }
    if (!ImGui::BeginTable("node-params", 2, ImGuiTableFlags_SizingStretchProp)) return;
    for (std::size_t k = 0; k < table.size(); ++k) {
        const dsp::ParamSpec& spec = table[k];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        const std::string name(spec.name);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(name.c_str());
        ImGui::TableNextColumn();
        ImGui::PushID(static_cast<int>(k));
        // A reference into the list, so the widgets write straight to the slot. The list must not
        // be resized while the rows are drawn.
        double& v = slot.params[k];
        bool changed = false;
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (!spec.choices.empty()) {
            const std::int64_t i = choice_index(spec, v);
            const std::string shown = i >= 0 && static_cast<std::size_t>(i) < spec.choices.size()
                                          ? std::string(spec.choices[static_cast<std::size_t>(i)])
                                          : std::string("?");
            if (ImGui::BeginCombo("##choice", shown.c_str())) {
                for (std::size_t c = 0; c < spec.choices.size(); ++c) {
                    const std::string entry(spec.choices[c]);
                    ImGui::PushID(static_cast<int>(c));
                    if (ImGui::Selectable(entry.c_str(), static_cast<std::int64_t>(c) == i)) {
                        // The inverse of choice_index, so the entry picked here is the one shown
                        // in the next frame.
                        v = spec.min + static_cast<double>(c);
                        changed = true;
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        } else {
            // AlwaysClamp also holds values typed into the slider within the range, which dragging
            // alone would not ensure.
            const ImGuiSliderFlags flags =
                ImGuiSliderFlags_AlwaysClamp | (spec.log ? ImGuiSliderFlags_Logarithmic : 0);
            changed = ImGui::SliderScalar("##value", ImGuiDataType_Double, &v, &spec.min, &spec.max,
                                          "%.4f", flags);
        }
        ImGui::PopID();
        if (changed) {
            edit.changed = true;
            tab_changed = true;
        }
        // Only node 0 passes its values on, and a row is left alone when the graph has a face with
        // that index. With a host context the value is sent normalised to the host face. Without
        // one the plain value is stored in the local engine values.
        if (tab_changed && slot.id == 0 && !has_face(edit.graph, k)) {
            if (edit.context) {
                ::sarnet::zephyl::set_host_face_during_gesture(edit.controls, slot.engine, k,
                                                               *edit.context, false,
                                                               graph::normalize(slot.engine, k, v));
            } else if (k < edit.ui.local_engine_values.size()) {
                edit.ui.local_engine_values[k] = static_cast<float>(v);
            }
        }
    }
    ImGui::EndTable();
}

// The meaning of r.param depends on the kind. Audio ignores it, modulation looks it up in the
// table of the target's engine, and excitation counts from zero, so 0 reads as Excitation 1.
std::string destination_name(const GraphPatch& g, const graph::Route& r) {
    switch (r.kind) {
    case graph::RouteKind::Audio:
        return "Mix input";
    case graph::RouteKind::Mod: {
        const graph::Slot* to = g.slot(r.to);
        const auto table = to ? specs_of(to->engine) : std::span<const dsp::ParamSpec>{};
        return r.param < table.size() ? std::string(table[r.param].name) : std::string("?");
    }
    default:
        return "Excitation " + std::to_string(r.param + 1);
    }
}

} // namespace

// Shows the engine choice for the selected cell and, if the cell is filled, the node's controls.
// The parameter grid comes last so that it sees what the mixer settings, actions and presets above
// it have changed in this frame.
void engine_inspector(Edit& edit) {
    GraphPatch& g = edit.graph;
    const std::uint64_t id = edit.state.selected;
    const graph::Slot* node = g.slot(id);
    const std::string heading =
        "Layer " + std::to_string(id / 2 + 1) + " \u00b7 " + (id % 2 == 0 ? "Left" : "Right");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(heading.c_str());
    ImGui::SameLine();
    // The choice: unchanged, an engine, or removed (none).
    std::optional<std::optional<std::uint64_t>> choice;
    ImGui::PushID("engine");
    ImGui::PushID(static_cast<int>(id));
    ImGui::SetNextItemWidth(200.0f);
    const std::string shown = node ? engine_name(node->engine) : "Choose an engine";
    if (ImGui::BeginCombo("##engine", shown.c_str())) {
        for (unsigned e = 0; e < dsp::Engine::count; ++e) {
            const std::string name = engine_name(e);
            const bool current = node && node->engine == e;
            // Picking the engine already in place does nothing. Otherwise the node would be
            // rebuilt and lose its settings and cables.
            if (ImGui::Selectable(name.c_str(), current) && !current) choice = e;
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
    ImGui::PopID();
    // Node 0 gets no remove button, so here it can only change its engine.
    if (node && id != 0) {
        ImGui::SameLine();
        // The inner optional is spelled out because assigning std::nullopt would clear the outer
        // one, which means that nothing was chosen.
        if (ImGui::Button("Remove")) choice = std::optional<std::uint64_t>{};
        note(edit.state, "Remove");
    }
    if (choice) choose_engine(edit, id, *choice);
    // Looked up again because choose_engine erases and sorts slots, which leaves the earlier node
    // pointer stale. An empty or just removed cell gives null and ends the tab here.
    graph::Slot* slot = slot_at(g, id);
    if (!slot) return;
    ImGui::PushID("node");
    ImGui::PushID(static_cast<int>(id));
    bool tab_changed = false;
    bool output = slot->output;
    if (ImGui::Checkbox("Mix to output", &output)) {
        slot->output = output;
        tab_changed = true;
    }
    ImGui::SameLine();
    constexpr double kGainMin = 0.0, kGainMax = 2.0, kPanMin = -1.0, kPanMax = 1.0;
    ImGui::SetNextItemWidth(140.0f);
    // The combined assignment always runs the slider. A short circuit would skip drawing it in a
    // frame where the checkbox had changed.
    tab_changed |= ImGui::SliderScalar("Gain", ImGuiDataType_Double, &slot->gain, &kGainMin,
                                       &kGainMax, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140.0f);
    tab_changed |= ImGui::SliderScalar("Pan", ImGuiDataType_Double, &slot->pan, &kPanMin, &kPanMax,
                                       "%.2f", ImGuiSliderFlags_AlwaysClamp);
    if (tab_changed) edit.changed = true;
    // The flag may already be set by the controls above, so its value is kept to tell whether the
    // actions, steps or presets are what set it.
    const bool before = edit.changed;
    action_row(edit, *slot);
    if (slot->engine == 1) kick_steps(edit, *slot);
    preset_menu(edit, *slot);
    tab_changed = tab_changed || (edit.changed && !before);
    param_grid(edit, *slot, tab_changed);
    ImGui::PopID();
    ImGui::PopID();
}

// Lists the cables with their amounts, then shows the form for a new one. The form starts from the
// node selected on the board, and its picks live in the state, so they last from frame to frame
// and can be set by a drop on the canvas.
void cable_inspector(Edit& edit) {
    GraphPatch& g = edit.graph;
    State& st = edit.state;
    // The removal waits until the loop is over, because erasing a cable inside it would shift the
    // list under the index and the reference in use.
    std::optional<std::size_t> disconnect;
    for (std::size_t i = 0; i < g.routes.size(); ++i) {
        graph::Route& r = g.routes[i];
        // A cable may name a node that is not in the graph. It is then listed by its bare id, so
        // it can still be disconnected.
        const graph::Slot* from = g.slot(r.from);
        const graph::Slot* to = g.slot(r.to);
        std::string text = (from ? node_label(*from) : std::to_string(r.from)) + " / " +
                           signal_name(r.source) + "  \u2192  " +
                           (to ? node_label(*to) : std::to_string(r.to)) + " / " +
                           destination_name(g, r);
        if (r.feedback) text += " (feedback)";
        // The rows use the same labels, so the index keeps their sliders and buttons apart for
        // ImGui.
        ImGui::PushID(static_cast<int>(i));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(text.c_str());
        ImGui::SameLine();
        constexpr double kMin = -1.0, kMax = 1.0;
        ImGui::SetNextItemWidth(140.0f);
        if (ImGui::SliderScalar("Amount", ImGuiDataType_Double, &r.amount, &kMin, &kMax, "%.2f",
                                ImGuiSliderFlags_AlwaysClamp)) {
            edit.changed = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Disconnect")) disconnect = i;
        note(edit.state, "Disconnect " + std::to_string(i));
        ImGui::PopID();
    }
    if (disconnect) {
        g.routes.erase(g.routes.begin() + static_cast<std::ptrdiff_t>(*disconnect));
        edit.changed = true;
    }
    const graph::Slot* node = g.slot(st.selected);
    // Past this point the graph holds at least one slot, so the size minus one used for the
    // destination cannot wrap around.
    if (!node) {
        ImGui::TextUnformatted("Choose an engine to connect.");
        return;
    }
    ImGui::TextUnformatted(("Connect from " + node_label(*node)).c_str());
    // The position in this list is cast to a RouteKind when connecting, so the order has to match
    // that enumeration.
    static const std::vector<std::string> kKinds{"Audio mix", "Modulation", "Excitation"};
    selector("route kind", st.pick_kind, kKinds);
    const std::vector<dsp::Signal> jacks = signals(node->engine, st.pick_kind == 1);
    // Built in the same order as jacks, so one index picks both the name shown and the signal
    // used.
    std::vector<std::string> jack_names;
    for (dsp::Signal s : jacks) jack_names.emplace_back(signal_name(s));
    ImGui::SameLine();
    selector("signal", st.pick_signal, jack_names);
    const std::vector<std::string> nodes = node_labels(g.slots);
    ImGui::SameLine();
    selector("destination", st.pick_slot, nodes);
    // The stored pick may be left over from a longer list. With three slots left and a pick of 5,
    // the last one at index 2 is used.
    const graph::Slot& dest = g.slots[std::min(st.pick_slot, g.slots.size() - 1)];
    if (st.pick_kind == 1) {
        std::vector<std::string> names;
        for (const dsp::ParamSpec& s : specs_of(dest.engine)) names.emplace_back(s.name);
        ImGui::SameLine();
        selector("target parameter", st.pick_param, names);
    } else if (st.pick_kind == 2) {
        static const std::vector<std::string> kExcitations{"Excitation 1", "Excitation 2",
                                                           "Excitation 3", "Excitation 4",
                                                           "Excitation 5", "Excitation 6"};
        ImGui::SameLine();
        selector("excitation", st.pick_param, kExcitations);
    }
    // The first visit starts at 0.5. After that the last amount stays for the next cable.
    if (!st.cable_amount) st.cable_amount = 0.5;
    constexpr double kMin = -1.0, kMax = 1.0;
    ImGui::SetNextItemWidth(140.0f);
    ImGui::SliderScalar("Amount##next", ImGuiDataType_Double, &*st.cable_amount, &kMin, &kMax,
                        "%.2f", ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine();
    ImGui::Checkbox("Delayed feedback", &st.delayed_feedback);
    ImGui::SameLine();
    const bool connect_clicked = ImGui::Button("Connect");
    note(st, "Connect");
    if (connect_clicked) {
        graph::Route r;
        r.from = node->id;
        r.to = dest.id;
        r.kind = static_cast<graph::RouteKind>(std::min<std::size_t>(st.pick_kind, 2));
        // The parameter pick is shared by modulation and excitation and may hold a leftover from
        // either, so audio cables get 0.
        r.param = st.pick_kind == 0 ? 0 : st.pick_param;
        r.amount = *st.cable_amount;
        // The pick may come from a node or kind with more signals, so it is limited to the last
        // one on offer.
        r.source = jacks[std::min(st.pick_signal, jacks.size() - 1)];
        r.feedback = st.delayed_feedback;
        (void)connect(edit, r);
    }
}

} // namespace quillory::ui::sarnet::patchboard
