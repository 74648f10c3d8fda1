// The patchboard's "Faceplate mapping" tab: names a face knob, maps it to
// node parameters anywhere in the graph and gives a knob back its own
// parameter.
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "src/ui/sarnet/patchboard/patchboard.hpp"

namespace quillory::ui::sarnet::patchboard {

namespace dsp = ::sarnet::dsp;

namespace {

// An unknown engine index gives an empty table, so callers that loop over it simply get no rows.
std::span<const dsp::ParamSpec> specs_of(std::uint64_t engine) noexcept {
    const std::optional<dsp::Engine> e = dsp::Engine::from_index(engine);
    return e ? dsp::spec_table(*e) : std::span<const dsp::ParamSpec>{};
}

// Names keep the table's order, so a position in this list is also the parameter index that a
// mapping stores.
std::vector<std::string> param_names(std::uint64_t engine) {
    std::vector<std::string> out;
    for (const dsp::ParamSpec& s : specs_of(engine)) out.emplace_back(s.name);
    return out;
}

} // namespace

// One caption for each parameter of slot 0's engine, in index order, with a face's name taking the
// place of the table's name. If only knob 2 has a face, called "Bright", entry 2 reads "Bright"
// and the others keep their table names. Without slot 0 the list is empty.
std::vector<std::string> face_captions(const GraphPatch& graph) {
    std::vector<std::string> out;
    const graph::Slot* front = graph.slot(0);
    if (!front) return out;
    for (std::size_t k = 0; k < specs_of(front->engine).size(); ++k) {
        const auto face = std::find_if(graph.faces.begin(), graph.faces.end(),
                                       [&](const graph::Face& f) { return f.index == k; });
        out.push_back(face != graph.faces.end() ? face->name
                                                : std::string(specs_of(front->engine)[k].name));
    }
    return out;
}

// Edits the faces of the working graph in place and reports it through edit.changed. Adding a
// mapping is the exception: it is tried on a clone and taken over only if the graph validates.
void mapping_inspector(Edit& edit) {
    GraphPatch& g = edit.graph;
    State& st = edit.state;
    // Points into g.slots. It stays valid throughout because this function changes only g.faces.
    const graph::Slot* front = g.slot(0);
    if (!front) return;
    const std::vector<std::string> captions = face_captions(g);
    if (captions.empty()) return;
    selector("face knob", st.face_knob, captions);
    const std::size_t k = std::min(st.face_knob, captions.size() - 1);
    // Read before any edit, so a face created below starts at the value the knob has now.
    const double current = face_value(g, edit.controls, edit.context, k);
    auto face = std::find_if(g.faces.begin(), g.faces.end(),
                             [&](const graph::Face& f) { return f.index == k; });
    if (face != g.faces.end()) {
        bool remove_face = false;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Knob label");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::InputText("##knob-label", &face->name)) edit.changed = true;
        ImGui::SameLine();
        if (ImGui::Button("Restore original mapping")) remove_face = true;
        note(st, "Restore original mapping");
        // Removal waits until the loop is over, because erasing inside it would shift the
        // remaining targets and leave the reference map pointing at the wrong one.
        std::optional<std::size_t> remove_mapping;
        for (std::size_t m = 0; m < face->targets.size(); ++m) {
            graph::Mapping& map = face->targets[m];
            const graph::Slot* node = g.slot(map.slot);
            // A mapping whose slot is not found is still listed, with the bare slot number and
            // "?", so it can be removed.
            const std::vector<std::string> names =
                node ? param_names(node->engine) : std::vector<std::string>{};
            const std::string label =
                (node ? node_label(*node) : std::to_string(map.slot)) + " / " +
                (map.param < names.size() ? names[map.param] : std::string("?"));
            ImGui::PushID(static_cast<int>(m));
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(label.c_str());
            ImGui::SameLine();
            constexpr double kMin = 0.0, kMax = 1.0;
            ImGui::SetNextItemWidth(120.0f);
            // AlwaysClamp also holds typed-in numbers to 0..1. Nothing here orders the two ends,
            // so From 0.8 with To 0.2 can be entered.
            if (ImGui::SliderScalar("From", ImGuiDataType_Double, &map.min, &kMin, &kMax, "%.3f",
                                    ImGuiSliderFlags_AlwaysClamp)) {
                edit.changed = true;
            }
            ImGui::SameLine();
            ImGui::SetNextItemWidth(120.0f);
            if (ImGui::SliderScalar("To", ImGuiDataType_Double, &map.max, &kMin, &kMax, "%.3f",
                                    ImGuiSliderFlags_AlwaysClamp)) {
                edit.changed = true;
            }
            ImGui::SameLine();
            if (ImGui::Button("Remove mapping")) remove_mapping = m;
            note(st, "Remove mapping " + std::to_string(m));
            ImGui::PopID();
        }
        if (remove_mapping) {
            face->targets.erase(face->targets.begin() +
                                static_cast<std::ptrdiff_t>(*remove_mapping));
            edit.changed = true;
            // A face without targets is dropped entirely, which gives the knob its own parameter
            // back, just like "Restore original mapping".
            if (face->targets.empty()) remove_face = true;
        }
        if (remove_face) {
            std::erase_if(g.faces, [&](const graph::Face& f) { return f.index == k; });
            edit.changed = true;
            // The erase invalidated face, and captions still holds the old label, so the mapping
            // row is left out for this frame.
            return;
        }
    } else {
        const std::optional<dsp::Engine> e = dsp::Engine::from_index(front->engine);
        const std::string text = captions[k] + " controls its original " +
                                 std::string(e ? e->name() : "?") + " parameter.";
        ImGui::TextWrapped("%s", text.c_str());
    }
    const std::vector<std::string> nodes = node_labels(g.slots);
    selector("mapped slot", st.pick_slot, nodes);
    // The subtraction cannot wrap: slot 0 was found above, so g.slots is not empty.
    const graph::Slot& target = g.slots[std::min(st.pick_slot, g.slots.size() - 1)];
    const std::vector<std::string> names = param_names(target.engine);
    ImGui::SameLine();
    // pick_param survives a change of node; selector pulls it into the new node's range, for
    // example from 9 to 5 when there are six names.
    selector("mapped param", st.pick_param, names);
    ImGui::SameLine();
    const bool map_clicked = ImGui::Button("Map knob");
    note(st, "Map knob");
    if (map_clicked) {
        GraphPatch copy = g.clone();
        auto it = std::find_if(copy.faces.begin(), copy.faces.end(),
                               [&](const graph::Face& f) { return f.index == k; });
        if (it == copy.faces.end()) {
            copy.faces.push_back(graph::Face{captions[k], k, current, {}});
            // push_back may have moved the elements, so the iterator is taken again.
            it = copy.faces.end() - 1;
        }
        // A new mapping starts with the full range, 0 to 1, which the From and To sliders can then
        // narrow.
        it->targets.push_back(graph::Mapping{target.id, st.pick_param, 0.0, 1.0});
        if (std::optional<std::string> error = copy.validate()) {
            st.status = std::move(*error);
        } else {
            // Only the faces differ between the clone and g, so only they are moved back. A
            // rejected clone is discarded and its error shown.
            g.faces = std::move(copy.faces);
            st.status.clear();
            edit.changed = true;
        }
    }
}

} // namespace quillory::ui::sarnet::patchboard
